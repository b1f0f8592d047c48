'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../ui/js/voice/ox-place-match.js');

const place = (n, lat, lon, c = 'village', l = 'place') => ({ n, lat, lon, c, l });

// Settlements of the Meshchera lowland and around it, as an area's place list holds them.
const MESHCHERA = [
  place('Касимов', 54.9373, 41.3914, 'town'), place('Солотча', 54.7935, 39.8312), place('Спас-Клепики', 55.1289, 40.1746, 'town'),
  place('Ушмор', 55.0212, 40.9881), place('Рязань', 54.6269, 39.6916, 'city'), place('Шилово', 54.3141, 40.8874, 'town'),
  place('Ермишь', 54.7320, 42.2610), place('Сасово', 54.3500, 41.9167, 'town'), place('Тума', 55.1565, 40.5531, 'town'),
  place('Гусь-Железный', 55.0588, 41.1671), place('Елатьма', 54.9647, 41.7481), place('Деулино', 54.8510, 40.1480),
  place('Брыкин Бор', 54.8211, 40.2214, 'hamlet'), place('Лашма', 54.9161, 41.5419), place('Забелино', 54.9930, 40.2830),
  place('Пустынь', 55.0416, 40.6390), place('Полково', 54.9713, 41.4380), place('Гиблицы', 54.9888, 41.1010),
  place('Клетино', 54.8730, 41.2160), place('Бельково', 55.0720, 41.3205), place('Ерахтур', 54.7450, 41.0930),
  place('Сынтул', 55.1510, 41.1230), place('Озерки', 54.9280, 41.8910), place('Дмитриево', 55.0330, 40.7120),
  place('Криуша', 54.9700, 41.6230), place('Ибердус', 54.8780, 41.5540), place('Жабки', 54.8900, 40.4730),
  place('Крутояр', 54.9980, 41.5010), place('Гавриловское', 55.0110, 40.8900), place('Задубровье', 54.9400, 40.5900),
  place('Ока', 54.9, 41.3, '', 'water_name'), place('Мещерский бор', 55.05, 40.7, 'wood', 'outdoor'),
];
const CENTRE = { lat: 54.94, lon: 41.0 };
const best = (q, o = {}) => (P.rank([MESHCHERA], q, { center: CENTRE, ...o })[0] || {}).name;

test('spoken and misheard names find their place', () => {
  const cases = [
    ['Солочя', 'Солотча'], ['у шмор', 'Ушмор'], ['Поехали в Касимов!', 'Касимов'], ['найди деревню у шмор', 'Ушмор'],
    ['поехали в касимове', 'Касимов'], ['до касимова', 'Касимов'], ['в солотчу', 'Солотча'], ['спас', 'Спас-Клепики'],
    ['с пас клепики', 'Спас-Клепики'], ['гусь железный', 'Гусь-Железный'], ['елатьме', 'Елатьма'], ['брыкин бор', 'Брыкин Бор'],
    ['ЕРМИШЬ', 'Ермишь'], ['Рязани', 'Рязань'], ['Шилова', 'Шилово'], ['посёлок Тума', 'Тума'],
  ];
  for (const [q, want] of cases) assert.equal(best(q), want, q);
});

// Misspellings made the way people write what they hear and the way speech
// recognition mangles words: a letter dropped, a voiced consonant heard as its
// unvoiced pair (and back), an unstressed о written as а, a name split in two.
const PAIRS = { б: 'п', п: 'б', в: 'ф', ф: 'в', г: 'к', к: 'г', д: 'т', т: 'д', з: 'с', с: 'з', ж: 'ш', ш: 'ж' };
function misspellings(name) {
  const w = name.toLowerCase();
  const out = [];
  // The middle letter, or the next one when dropping it would run two vowels together.
  const vowel = (ch) => /[аеёиоуыэюя]/.test(ch || '');
  let mid = Math.floor(w.length / 2);
  if (vowel(w[mid - 1]) && vowel(w[mid + 1])) mid++;
  if (w.length >= 6 && /[а-я]/.test(w[mid])) out.push(['dropped', w.slice(0, mid) + w.slice(mid + 1)]);
  const c = [...w].findIndex((ch, i) => i > 0 && PAIRS[ch]);
  if (c > 0) out.push(['voicing', w.slice(0, c) + PAIRS[w[c]] + w.slice(c + 1)]);
  const o = w.indexOf('о', 1);
  if (o > 0) out.push(['akanye', w.slice(0, o) + 'а' + w.slice(o + 1)]);
  if (w.length >= 6 && !/[- ]/.test(w)) out.push(['split', w.slice(0, 2) + ' ' + w.slice(2)]);
  return out;
}

test('generated misspellings of real place names still find the place', () => {
  let count = 0;
  const misses = [];
  for (const p of MESHCHERA.filter((x) => x.l === 'place')) {
    for (const [how, q] of misspellings(p.n)) {
      count++;
      const got = best(q);
      if (got !== p.n) misses.push(`${how} «${q}» → ${got} (want ${p.n})`);
    }
  }
  assert.ok(count >= 60, `only ${count} cases generated`);
  assert.deepEqual(misses, []);
});

test('nothing alike is found, and a weak match needs a higher threshold to pass', () => {
  assert.deepEqual(P.rank([MESHCHERA], 'Владивосток', { center: CENTRE }), []);
  assert.deepEqual(P.rank([MESHCHERA], '   ', { center: CENTRE }), []);
  // «Клепино» is two letters from «Клетино»: enough for typing, not for a voice jump at 0.8.
  assert.equal(best('Клепино'), 'Клетино');
  assert.equal(best('Клепино', { min: 0.9 }), undefined);
});

test('sound keys fold what is spelt differently but sounds the same', () => {
  const same = [['Солочя', 'Солотча', 'салача'], ['Ушмор', 'у шмор', 'ушмар'], ['Пустынь', 'пустын', 'пустин'],
    ['Ёлкино', 'елкина', 'илкина'], ['Жабки', 'шапки', 'шапки'], ['Подборье', 'патпорье', 'патпари'],
    ['Гусь-Железный', 'гузь железный', 'кусшилисний']];
  for (const [a, b, key] of same) {
    assert.equal(P.soundKey(a), key, a);
    assert.equal(P.soundKey(b), key, b);
  }
  assert.notEqual(P.soundKey('Касимов'), P.soundKey('Сасово'));
});

test('similarity: exact, prefix bonus, bounded distance and its give-up', () => {
  assert.equal(P.similarity('салача', 'салача'), 1);
  assert.equal(P.similarity('', 'салача'), 0);
  // «спас» opens «спасклипики»: 0.85 + 0.15 × 4 / 11 whatever the threshold.
  assert.equal(P.similarity('спас', 'спасклипики', 0.72), 0.85 + 0.15 * 4 / 11);
  assert.equal(P.similarity('спас', 'спасклипики', 0), 0.85 + 0.15 * 4 / 11);
  // A prefix under 4 letters earns nothing.
  assert.equal(P.similarity('спа', 'спасклипики', 0.72), 0);
  // One edit in six: 5/6 without a threshold, and under a threshold it passes.
  assert.equal(P.similarity('салача', 'салача'.replace('ч', 'ш')), 1 - 1 / 6);
  assert.equal(P.similarity('салача', 'салаша', 0.8), 1 - 1 / 6);
  // Too far for the threshold: 0, though the unbounded score is positive.
  assert.ok(P.similarity('касимаф', 'ушмар') > 0);
  assert.equal(P.similarity('касимаф', 'ушмар', 0.72), 0);
  // Same letters in another order: the letter count cannot stop it, the distance does.
  assert.equal(P.similarity('абвгд', 'дгвба', 0.72), 0);
  assert.equal(P.similarity('абвгд', 'дгвба'), 1 - 4 / 5);
});

test('phrases lose command and kind words but never their last word', () => {
  const cases = [
    ['Поехали в Касимов!', 'касимов'], ['найди деревню у шмор', 'у шмор'], ['Покажи, пожалуйста, село Ёлкино.', 'елкино'],
    ['поехали туда', 'туда'], ['деревня', 'деревня'], ['с по склипике', 'с по склипике'], ['хутор брыкин бор', 'брыкин бор'],
    ['Гусь-Железный', 'гусь-железный'], ['  ', ''],
  ];
  for (const [q, want] of cases) assert.equal(P.cleanPhrase(q), want, q);
});

test('case variants turn the last word back towards the nominative', () => {
  assert.deepEqual(P.caseVariants('касимове'), ['касимове', 'касимова', 'касимов', 'касимово']);
  assert.deepEqual(P.caseVariants('солотчу'), ['солотчу', 'солотча']);
  assert.deepEqual(P.caseVariants('брыкином бору'), ['брыкином бору', 'брыкином бора']);
  assert.deepEqual(P.caseVariants('деулиной'), ['деулиной', 'деулин', 'деулина']);
  // Nothing shorter than three letters, nothing for a Latin word.
  assert.deepEqual(P.caseVariants('ое'), ['ое']);
  assert.deepEqual(P.caseVariants('moskva'), ['moskva']);
});

test('ranking: class weight, distance from the centre, repeats within 1/50 degree once', () => {
  const lists = [[place('Никольское', 55.00, 41.00, 'hamlet'), place('Никольское', 55.005, 41.005, 'hamlet')],
    [place('Никольское', 55.50, 41.00, 'village'), place('Никольское', 56.50, 41.00, 'town')]];
  const r = P.rank(lists, 'никольское', { center: { lat: 55, lon: 41 } });
  // The town weighs more, but 166 km away it loses to the village 56 km away.
  assert.deepEqual(r.map((x) => [x.lat, x.cls]), [[55.5, 'village'], [56.5, 'town'], [55, 'hamlet']]);
  assert.equal(r[2].score, 0.9);
  assert.ok(Math.abs(r[0].km - 55.6) < 0.1);
  assert.equal(r[0].score, 0.95 - r[0].km / 5000);
  // The penalty stops at 500 km.
  const far = P.rank([[place('Никольское', 0, 41, 'city')]], 'никольское', { center: { lat: 55, lon: 41 } });
  assert.equal(far[0].score, 1 - 0.1);
  assert.equal(P.rank(lists, 'никольское', { limit: 1 }).length, 1);
  // Other layers and unknown classes weigh less than settlements.
  const kinds = P.rank([[place('Ока', 54.9, 41.3, '', 'water_name'), place('Ока', 55.9, 42.3, 'allotments')]], 'ока');
  assert.deepEqual(kinds.map((x) => x.score), [0.85, 0.8]);
});

test('nearby names: settlements only, nearest first, each once', () => {
  const list = [place('Тума', 55.15, 40.55), place('Ока', 54.95, 41.0, '', 'water_name'), place('Касимов', 54.94, 41.39),
    place('Касимов', 54.945, 41.395), place('Ушмор', 55.02, 40.99)];
  assert.deepEqual(P.nearbyNames([list], { lat: 54.95, lon: 41.0 }, 60), ['Ушмор', 'Касимов', 'Тума']);
  assert.deepEqual(P.nearbyNames([list], { lat: 54.95, lon: 41.0 }, 1), ['Ушмор']);
});
