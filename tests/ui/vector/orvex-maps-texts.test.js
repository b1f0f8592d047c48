'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../../ui/js/vector/orvex-maps-texts.js');

const H = 'c'.repeat(64);
const MIB = 1024 * 1024;

test('sizes: gigabytes with a decimal comma, whole megabytes, at least one kilobyte', () => {
  const cases = [
    [0, '1 КБ'], [300, '1 КБ'], [1536, '2 КБ'], [MIB - 1, '1024 КБ'], [MIB, '1 МБ'], [1.5 * MIB, '2 МБ'],
    [1023 * MIB, '1023 МБ'], [1024 * MIB, '1,0 ГБ'], [2.26 * 1024 * MIB, '2,3 ГБ']
  ];
  for (const [bytes, text] of cases) assert.equal(T.formatSize(bytes), text, String(bytes));
});

test('long area names are shortened, each rule once', () => {
  const cases = [
    ['Ленинградская область', 'ЛО'],
    ['Санкт-Петербург и Ленинградская обл.', 'Санкт-Петербург и ЛО'],
    ['Москва и Московская область', 'Москва и МО'],
    ['Ханты-Мансийский автономный округ — Югра', 'ХМАО'],
    ['Ханты-Мансийский АО', 'ХМАО'],
    ['Ямало-Ненецкий автономный округ', 'ЯНАО'],
    ['Тверская область', 'Тверская обл.'],
    ['Тверская область и Псковская область', 'Тверская обл. и Псковская область'],
    ['Областной центр', 'Областной центр'],
    ['Мещёра', 'Мещёра']
  ];
  for (const [name, short] of cases) assert.equal(T.shortName(name), short, name);
});

test('an area is named by the catalogue, else the overview text, else its own metadata unless generic, else its id', () => {
  const state = {
    catalog: { maps: [{ id: 'tver', name: 'Тверская область' }, { id: 'big', kind: 'overview' }] },
    local: [{ id: 'a', name: 'Мещёра' }, { id: 'b', name: 'OpenMapTiles' }, { id: 'c', name: null }]
  };
  const cases = [['tver', 'Тверская обл.'], ['big', 'Обзорная карта России'], ['russia-overview', 'Обзорная карта России'],
    ['a', 'Мещёра'], ['b', 'b'], ['c', 'c'], ['nowhere', 'nowhere']];
  for (const [id, name] of cases) assert.equal(T.regionName(state, id), name, id);
});

function world(extra = {}) {
  return {
    catalog: { maps: [
      { id: 'russia-overview', name: 'Россия (обзор)', kind: 'overview', size: 5 * MIB, sha256: H },
      { id: 'tver', name: 'Тверская область', size: 100 * MIB, sha256: H, built: '2026-11',
        terrain: [{ kind: 'dem', size: 50 * MIB, sha256: H }] },
      { id: 'pskov', name: 'Псковская область', size: 80 * MIB, sha256: H, built: '2026-11', terrain: [] },
      { id: 'moscow', name: 'Москва и Московская область', size: 200 * MIB, sha256: H, built: '2026-12', terrain: [] },
      { id: 'altai', name: 'Алтай', size: 70 * MIB, sha256: H, terrain: [] }
    ] },
    local: [{ id: 'pskov', size: 80 * MIB, sha256: H, dem: null, slope: null, error: null }],
    partial: {}, downloads: {},
    ...extra
  };
}
const titles = (gs) => gs.map((g) => [g.title, g.ids]);

test('groups: overview alone, on this computer (also arriving), can be downloaded, by Russian name order; search by name or id', () => {
  const state = world({ downloads: { altai: { phase: 'download', done: 1, total: 2 }, tver: { phase: 'start' } } });
  assert.deepEqual(titles(T.groups(state, '')), [
    ['Обзорная карта страны', ['russia-overview']],
    ['На этом компьютере', ['altai', 'pskov']],
    ['Можно скачать', ['moscow', 'tver']]
  ]);
  // "Москва и МО" no longer holds the word: the shortened name is searched.
  assert.deepEqual(titles(T.groups(state, '  ОБЛ ')), [['На этом компьютере', ['pskov']], ['Можно скачать', ['tver']]],
    'the overview is left out while searching');
  assert.deepEqual(titles(T.groups(state, 'alt')), [['На этом компьютере', ['altai']]], 'the id matches too');
  assert.deepEqual(titles(T.groups(state, 'нет такого')), [['Ничего не найдено', []]]);
  // Without the overview anywhere, no overview group; a local area unknown to the server is listed.
  const bare = { catalog: null, local: [{ id: 'home', name: 'Дом' }], partial: {}, downloads: {} };
  assert.deepEqual(titles(T.groups(bare, '')), [['На этом компьютере', ['home']]]);
});

test('each state of an item has its lines and buttons', () => {
  const lines = (v) => v.lines.map((l) => (l.error ? '!' : '') + l.text);
  const buttons = (v) => v.buttons.map((b) => b.text);
  const cases = [
    ['not downloaded, with terrain', {}, 'tver', ['150 МБ', 'с рельефом', 'сборка 2026-11'], ['Скачать']],
    ['a .part of 40 %', { partial: { tver: 40 * MIB + 5 } }, 'tver', ['150 МБ', 'с рельефом', 'сборка 2026-11', 'скачано 40%'], ['Докачать']],
    ['a .part as large as the file', { partial: { tver: 100 * MIB } }, 'tver', ['150 МБ', 'с рельефом', 'сборка 2026-11', 'скачано 99%'], ['Докачать']],
    ['a failed attempt without text', { downloads: { altai: { phase: 'error', message: null } } }, 'altai', ['70 МБ', '!ошибка'], ['Скачать']],
    ['downloaded and current', {}, 'pskov', ['✓ скачана · 80 МБ', 'сборка 2026-11'], ['Показать', 'Удалить']],
    ['downloaded, other size on the server', { local: [{ id: 'pskov', size: 79 * MIB, sha256: H }] }, 'pskov',
      ['✓ скачана · 79 МБ', 'сборка 2026-11', 'есть новая версия'], ['Показать', 'Обновить', 'Удалить']],
    ['downloaded without sidecar', { local: [{ id: 'pskov', size: 80 * MIB, sha256: null }] }, 'pskov',
      ['✓ скачана · 80 МБ', 'сборка 2026-11', 'версия не подтверждена'], ['Показать', 'Проверить', 'Удалить']],
    ['downloaded with terrain, last update failed', {
      local: [{ id: 'pskov', size: 80 * MIB, sha256: H, dem: { size: 20 * MIB, sha256: H } }],
      downloads: { pskov: { phase: 'error', message: 'нет связи с сервером карт: timeout' } } }, 'pskov',
    ['✓ скачана · 100 МБ', 'рельеф', 'сборка 2026-11', '!нет связи с сервером карт: timeout'], ['Показать', 'Удалить']],
    ['a database that does not open', { local: [{ id: 'pskov', size: 80 * MIB, sha256: H, error: 'файл не открывается' }] }, 'pskov',
      ['!файл не открывается', 'сборка 2026-11'], ['Удалить']],
    ['the overview is never deleted', { local: [{ id: 'russia-overview', size: 5 * MIB, sha256: H }] }, 'russia-overview',
      ['✓ скачана · 5 МБ'], ['Показать']]
  ];
  for (const [what, extra, id, wantLines, wantButtons] of cases) {
    const view = T.item(world(extra), id);
    assert.equal(view.progress, null, what);
    assert.deepEqual(lines(view), wantLines, what);
    assert.deepEqual(buttons(view), wantButtons, what);
  }
});

test('a running download shows its phase and percentage, capped and with the catalogue total as fallback', () => {
  const cases = [
    [{ phase: 'start', done: 0, total: 0 }, 'Подключение к серверу карт…', 0, '⬇ Тверская обл.: подключение…'],
    [{ phase: 'verify', done: 0, total: 0 }, 'Проверка контрольной суммы…', 0, '⬇ Тверская обл.: проверка…'],
    [{ phase: 'download', done: 30 * MIB, total: 120 * MIB }, 'Скачивание 25% · 30 МБ из 120 МБ', 25, '⬇ Тверская обл.: 25% · 30 МБ из 120 МБ'],
    [{ phase: 'download', done: 75 * MIB, total: 0 }, 'Скачивание 50% · 75 МБ из 150 МБ', 50, '⬇ Тверская обл.: 50% · 75 МБ из 150 МБ'],
    [{ phase: 'download', done: 200 * MIB, total: 120 * MIB }, 'Скачивание 100% · 200 МБ из 120 МБ', 100, '⬇ Тверская обл.: 100% · 200 МБ из 120 МБ']
  ];
  for (const [d, text, percent, status] of cases) {
    const state = world({ downloads: { tver: d } });
    const view = T.item(state, 'tver');
    assert.deepEqual(view.progress, { text, percent }, JSON.stringify(d));
    assert.deepEqual(view.buttons.map((b) => b.text), ['Остановить']);
    assert.equal(T.statusProgress(state, 'tver').text, status);
  }
  const unknown = { catalog: null, local: [], partial: {}, downloads: { x: { phase: 'download', done: 5, total: 0 } } };
  assert.equal(T.itemProgress(unknown, 'x').percent, 0, 'no total, no percentage');
});

test('the status line of the window: no catalogue, from cache with its date, or the number of areas', () => {
  const date = (d) => d.toISOString();
  assert.deepEqual(T.statusLine({ catalog: null, catalogError: 'нет связи с сервером карт: 503' }, date),
    { text: 'Список карт недоступен: нет связи с сервером карт: 503', warn: true });
  assert.deepEqual(T.statusLine({ ...world(), catalogFromCache: true, catalogSavedAt: 1765000000 }, date),
    { text: 'Нет связи с сервером — список от 2025-12-06T05:46:40.000Z. Скачанные карты работают без интернета.', warn: true });
  assert.deepEqual(T.statusLine({ ...world(), catalogFromCache: false }, date),
    { text: '4 области на сервере. Карта области работает без интернета.', warn: false });
});

test('a press acts on release over the same action, once, however the row was rebuilt in between', () => {
  const cases = [
    // [what, steps, acted actions]
    ['press and release, then the browser click', [['down', 'row:a', 0], ['up', 'row:a', 100], ['click', 'row:a', 1, 101]], ['row:a']],
    ['released over another action', [['down', 'row:a', 0], ['up', 'row:b', 100], ['click', 'row:b', 1, 101]], ['row:b']],
    ['right button', [['down', 'row:a', 2], ['up', 'row:a', 100]], []],
    ['a click inside the press (click fallback)', [['down', 'row:a', 0], ['click', 'row:a', 1, 50], ['up', 'row:a', 100]], ['row:a']],
    ['a keyboard click right after', [['down', 'row:a', 0], ['up', 'row:a', 100], ['click', 'row:a', 0, 150]], ['row:a', 'row:a']],
    ['a mouse click a second later', [['down', 'row:a', 0], ['up', 'row:a', 100], ['click', 'row:a', 1, 1200]], ['row:a', 'row:a']],
    ['a click that no press saw', [['click', 'theme:topo', 1, 10]], ['theme:topo']]
  ];
  for (const [what, steps, want] of cases) {
    const gate = T.actionGate(1000);
    const acted = [];
    for (const [kind, action, a, b] of steps) {
      if (kind === 'down') gate.down(action, a);
      if (kind === 'up' && gate.up(action, a)) acted.push(action);
      if (kind === 'click' && gate.click(action, a, b)) acted.push(action);
    }
    assert.deepEqual(acted, want, what);
  }
});
