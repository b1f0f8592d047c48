'use strict';
// The manual start is a local clock time: run everything in a zone far from UTC.
process.env.TZ = 'Asia/Yekaterinburg';
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../ui/js/analysis/ox-race-model.js');
const Stats = require('../../../ui/js/analysis/ox-track-stats.js');
const X = require('../../../ui/js/analysis/ox-race-export.js');
const Routes = require('../../../ui/js/geodata/ox-route-store.js');
const { makeRace } = require('../../fixtures/make-race.js');
const Gpx = require('../../../ui/js/files/ox-gpx.js');

// Points along a meridian: each step is [metres north, seconds, extra data];
// a control point is given by its metres north (and east).
const M_PER_DEG = 6371000 * Math.PI / 180;
const T0 = Date.UTC(2026, 5, 1, 8, 0, 0);
function track(steps, { t0 = T0, first = {} } = {}) {
  const points = [{ lat: 55, lng: 37 }], pointsData = [Object.assign({ time: new Date(t0).toISOString() }, first)];
  let m = 0, s = 0;
  for (const [dm, ds, extra] of steps) {
    m += dm; s += ds;
    points.push({ lat: 55 + m / M_PER_DEG, lng: 37 });
    const d = Object.assign({}, extra);
    if (ds !== null && !(extra && extra.noTime)) d.time = new Date(t0 + s * 1000).toISOString();
    delete d.noTime;
    pointsData.push(d);
  }
  return { name: 'Трек', points, pointsData };
}
const cp = (north, east = 0) => ({ lat: 55 + north / M_PER_DEG, lng: 37 + east / (M_PER_DEG * Math.cos(55 * Math.PI / 180)) });
function route(cps, labels = [], pointRadii = []) {
  return { name: 'Маршрут', points: cps.map((c) => cp(...[].concat(c))), labels, pointRadii, pointWaypointIds: cps.map(() => null) };
}
// n steps of 10 m in `sec` seconds each
const go = (n, sec = 1, m = 10) => Array.from({ length: n }, () => [m, sec]);
const stand = (n) => Array.from({ length: n }, () => [0, 1]);

test('matching: chronological, closest inside the circle, first of equals', () => {
  const cases = [
    { name: 'a point passed only before an earlier one is missed',
      steps: go(100), cps: [0, 800, 400], want: [0, 80, -1] },
    { name: 'the closest point of the pass wins, not the entry into the circle',
      steps: go(20), cps: [[103, 0]], want: [10] },
    { name: 'of two equally close points the first is taken',
      steps: [...go(5), [0, 1], ...go(5)], cps: [[50, 20]], want: [5] },
    { name: 'only the first pass counts, even when a later pass comes closer',
      steps: [...go(10), ...go(10, 1, -10), ...go(10)], cps: [[52, 25]], radius: 30, want: [5] },
    { name: 'a missed point leaves the search where it was',
      steps: go(100), cps: [100, [500, 900], 300], want: [10, -1, 30] },
    { name: 'a route visited backwards takes only its first point',
      steps: go(100), cps: [900, 100], want: [90, -1] },
    { name: 'two points at one place are never taken at one track point',
      steps: go(10), cps: [50, 50], want: [5, 6] },
    { name: 'nothing inside the radius',
      steps: go(10), cps: [[50, 45]], want: [-1] },
  ];
  for (const c of cases) {
    const t = track(c.steps), p = R.prepare(t.points, t.pointsData);
    const hits = R.matchTrackToRoute(p, route(c.cps), () => c.radius || 30);
    assert.deepEqual(hits.map((h) => h.trackIdx), c.want, c.name);
    hits.forEach((h, i) => {
      assert.equal(h.hit, c.want[i] >= 0, c.name);
      assert.equal(h.label, 'КП' + (i + 1));
      if (h.hit) assert.equal(h.time, Date.parse(t.pointsData[h.trackIdx].time), c.name);
    });
  }
});

test('radius of a control point: its own, else its waypoint\'s, else the dialog\'s', () => {
  const wps = [{ id: 7, name: 'Брод', lat: cp(300).lat, lng: cp(300).lng, radius: 100 }, { id: 8, name: 'Без радиуса', lat: cp(600).lat, lng: 37, radius: 0 }];
  Routes.setWaypointSource(() => wps);
  const r = route([[100, 80], [300, 80], [600, 80], [800, 80]], ['A', 'Брод', 'Без радиуса', 'D'], [100, 0, 0, 0]);
  r.pointWaypointIds = [null, null, 8, null];
  // B links to "Брод" by name though it lies 80 m away? No: linking needs 2 m, so move it onto the waypoint.
  r.points[1] = { lat: wps[0].lat, lng: wps[0].lng + 80 / (M_PER_DEG * Math.cos(55 * Math.PI / 180)) };
  r.pointWaypointIds[1] = 7;
  const t = track(go(100));
  const rep = R.buildReport({ track: t, route: r, radius: 30, radiusOf: (i, fb) => Routes.getRoutePointRadius(r, i, fb) });
  assert.deepEqual(rep.hits.map((h) => [h.radius, h.hit]), [[100, true], [100, true], [30, false], [30, false]]);
  near(rep.hits[0].dist, 80, 0.5, 'the own radius of 100 m takes the point at 80 m');
  // an invalid dialog radius falls back to 30 m
  for (const bad of ['', 'abc', 5, 5000, -1]) assert.equal(R.buildReport({ track: t, route: route([100, 500]), radius: bad }).radius, 30, String(bad));
  assert.equal(R.buildReport({ track: t, route: route([100, 500]), radius: '250' }).radius, 250);
  Routes.setWaypointSource(() => []);
});

function near(a, b, eps, msg) { assert.ok(Math.abs(a - b) <= eps, `${msg}: ${a} vs ${b}`); }

test('slice statistics: distance, elevation, speeds, stops at the edges and in between', () => {
  const cases = [
    { name: 'a 25 s halt is no stop, a 40 s one is',
      steps: [...go(10), ...stand(25), ...go(10), ...stand(40), ...go(10)], dist: 300, stops: [[45, 85, 40]], total: 95 },
    { name: 'exactly 30 s is a stop',
      steps: [...go(10), ...stand(30), ...go(10)], dist: 200, stops: [[10, 40, 30]], total: 50 },
    { name: 'standing at the start edge',
      steps: [...stand(60), ...go(10)], dist: 100, stops: [[0, 60, 60]], total: 70 },
    { name: 'standing at the end edge is closed at the last point',
      steps: [...go(10), ...stand(35)], dist: 100, stops: [[10, 45, 35]], total: 45 },
    { name: 'a crawl under 1 km/h is standing', steps: [...go(5), ...Array.from({ length: 40 }, () => [0.25, 1]), ...go(5)],
      dist: 110, stops: [[5, 45, 40]], total: 50 },
    { name: 'a crawl just over 1 km/h is driving', steps: [...go(5), ...Array.from({ length: 40 }, () => [0.31, 1]), ...go(5)],
      dist: 112.4, stops: [], total: 50 },
    { name: 'a recorded speed wins over the computed one',
      steps: [...go(5), ...Array.from({ length: 40 }, () => [10, 1, { speed: 0.1 }]), ...go(5)], dist: 500, stops: [[5, 45, 40]], total: 50 },
    { name: 'a halt whose points have no time is no stop', steps: [...go(5), ...stand(40).map(([m]) => [m, null]), ...go(5)],
      dist: 100, stops: [], total: 10 },
  ];
  for (const c of cases) {
    const t = track(c.steps), p = R.prepare(t.points, t.pointsData), s = R.analyzeSlice(p, 0, p.n - 1);
    near(s.dist, c.dist, 0.01, c.name);
    assert.deepEqual(s.stops.map((x) => [x.fromIdx, x.toIdx, x.duration]), c.stops, c.name);
    assert.equal(s.totalTime, c.total, c.name);
    assert.equal(s.stopTime, c.stops.reduce((a, x) => a + x[2], 0), c.name);
    assert.equal(s.moveTime, c.total - s.stopTime, c.name);
  }
});

test('slice statistics: elevation with the 2 m rule, speeds, straightness, missing times', () => {
  const t = track([[10, 1, { ele: 100.5 }], [10, 1, { ele: 100 }], [10, 1, { ele: 103 }], [10, 1], [10, 2, { ele: 101, speed: 20 }], [0, 1, { ele: 101 }]], { first: { ele: 100 } });
  const p = R.prepare(t.points, t.pointsData), s = R.analyzeSlice(p, 0, p.n - 1);
  assert.equal(s.elevGain, 3, 'the half metre up and down is noise; 100 → 103 counts');
  assert.equal(s.elevLoss, 2, '103 → 101 across the point without height');
  assert.equal(s.maxSpeed, 20, 'the recorded 20 m/s over the computed 10');
  assert.equal(s.totalTime, 7);
  near(s.avgSpeed, 50 / 7, 1e-9, 'avg');
  near(s.efficiency, 100, 1e-6, 'a straight line');
  // There and back: straight distance 0 of 200 m
  const back = track([...go(10), ...go(10, 1, -10)]), pb = R.prepare(back.points, back.pointsData), sb = R.analyzeSlice(pb, 0, pb.n - 1);
  near(sb.efficiency, 0, 1e-6, 'back where it started');
  // One point: nothing driven, 100 % efficient
  const one = R.analyzeSlice(pb, 4, 4);
  assert.deepEqual([one.dist, one.efficiency, one.totalTime, one.avgSpeed, one.moveSpeed], [0, 100, 0, 0, 0]);
  // No times at all: the times are none and print as a dash
  const bare = { points: back.points, pointsData: back.points.map(() => ({})) };
  const sn = R.analyzeSlice(R.prepare(bare.points, bare.pointsData), 0, back.points.length - 1);
  assert.deepEqual([sn.totalTime, sn.moveTime, sn.avgSpeed, R.fmtDuration(sn.totalTime), sn.maxSpeed], [null, null, 0, '—', 0]);
});

// The climb a user reads must not depend on the panel that shows it: the race
// report, the analysis panel and the widgets count a track's elevations by
// one rule (a change counts once it reaches 2 m from the last counted level).
test('one climb rule: the report, the analysis panel and the widgets agree on the same track', () => {
  const cases = [
    // elevations, one point each 10 m and 1 s; [up, down] by the 2 m rule (summing every step's rise would give the comment)
    { name: 'a standing receiver\'s jitter is no climb', ele: [100, 101, 100, 101.5, 100, 101, 100], want: [0, 0] },      // +3.5 / −4.5
    { name: 'a climb with a wobble', ele: [100, 102, 101, 104, 103, 106, 105, 108], want: [8, 0] },                    // +11 / −3
    { name: 'a point without height does not break the count', ele: [110, null, 106, 106.5, 112], want: [6, 4] },    // +6 / 0
    { name: 'a plain climb and descent count in full', ele: [100, 105, 110, 104, 98], want: [10, 12] },
  ];
  for (const c of cases) {
    const t = track(c.ele.slice(1).map((e) => [10, 1, e == null ? {} : { ele: e }]), { first: { ele: c.ele[0] } });
    const n = t.points.length;
    const report = R.analyzeSlice(R.prepare(t.points, t.pointsData), 0, n - 1);
    const panel = Stats.stats(Stats.series(t.points, t.pointsData), 0, n - 1);
    const widget = Stats.trackFigures(t.points, t.pointsData);
    assert.deepEqual([report.elevGain, report.elevLoss], c.want, c.name + ': report');
    assert.deepEqual([panel.up, panel.down], c.want, c.name + ': analysis panel');
    assert.deepEqual([widget.up, widget.down], c.want, c.name + ': widgets');
  }
});

test('generation: messages, the three start modes, legs and the race time', () => {
  // 60 s standing, then 10 m/s; control points at 200 m, 1000 m, 2000 m; the track runs on to 3000 m
  const t = track([...stand(60), ...go(300)], { t0: Date.UTC(2026, 4, 1, 20, 0, 0) });
  const r = route([200, 1000, 2000], ['Старт', 'Середина', 'Финиш']);
  const errors = [
    [{ track: null, route: r }, 'Выберите трек с таймштампами'],
    [{ track: t, route: null }, 'Выберите маршрут'],
    [{ track: t, route: route([[500, 300]]) }, 'Трек не проходит через КП маршрута. Увеличьте радиус.'],
    [{ track: t, route: route([[500, 300], 1000], ['a', 'Середина']) }, 'Найден только 1 КП (Середина). Нужно минимум 2 для анализа.'],
  ];
  for (const [o, msg] of errors) assert.equal(R.buildReport(o).error, msg);

  // First timed point 20:00Z is 01:00 on 2 May in Yekaterinburg (UTC+5);
  // 01:01:30 there is the point 90 s in.
  const modes = [
    { mode: 'auto', startIdx: 80, race: 180 },
    { mode: 'track', startIdx: 0, race: 260 },
    { mode: 'manual', manual: { h: 1, m: 1, s: 30 }, startIdx: 90, race: 170 },
    // a start after every point begins at the first point, the race time still from the clock
    { mode: 'manual', manual: { h: 23, m: 0, s: 0 }, startIdx: 0, race: 260 - 22 * 3600 },
    { mode: 'manual', manual: { h: 'x', m: 0, s: 0 }, startIdx: 0, race: 260 - 9 * 3600, note: 'fields out of range fall back to 10:00:00' },
  ];
  for (const c of modes) {
    const rep = R.buildReport({ track: t, route: r, radius: 30, mode: c.mode, manual: c.manual });
    assert.equal(rep.startIdx, c.startIdx, c.mode);
    assert.equal(rep.endIdx, 260, 'the race ends at the last control point, not the end of the track');
    assert.equal(rep.raceTimeSec, c.race, c.mode + ' ' + JSON.stringify(c.manual));
    assert.equal(rep.overall.fromIdx, c.startIdx);
  }
  const track60 = R.buildReport({ track: t, route: r, mode: 'track' });
  assert.deepEqual(track60.overall.stops.map((s) => [s.fromIdx, s.duration]), [[0, 60]], 'the standing before the start is a stop of the track-mode race');
  assert.equal(R.cards(track60).race, '4:20');

  // Two taken points: one leg, and in auto mode the overall slice equals it
  const two = R.buildReport({ track: t, route: route([200, [1500, 400], 2000], ['A', 'B', 'C']) });
  assert.equal(two.legs.length, 1);
  assert.deepEqual(two.missed, ['B']);
  const { num, fromLabel, toLabel, pace, ...leg } = two.legs[0];
  assert.deepEqual([num, fromLabel, toLabel], [1, 'A', 'C']);
  assert.deepEqual(two.overall, leg);
  assert.equal(R.cards(two).missed, 'B');
});

test('fast and slow legs, bars, timeline and the map colours', () => {
  // legs at 10, 20 and 10 m/s with a 40 s stop in the first
  const t = track([...go(20), ...stand(40), ...go(20), ...go(40, 1, 20), ...go(40)]);
  const rep = R.buildReport({ track: t, route: route([0, 400, 1200, 1600]) });
  assert.deepEqual(rep.legs.map((l) => l.pace), ['slow', 'fast', '']);
  assert.deepEqual(R.legBars(rep).map((b) => [b.label, b.color]), [['КП1→КП2', '#e07070'], ['КП2→КП3', '#4adf7a'], ['КП3→КП4', '#e0b04a']]);
  assert.deepEqual(R.legRow(rep.legs[0]), { num: '1', part: 'КП1 → КП2', dist: '0,40 км', time: '1:20', avg: '18,0', stops: '0:40', gain: '+0м', eff: '100%', pace: 'slow' });
  assert.equal(R.legRow(rep.legs[1]).stops, '—');
  const tl = R.timeline(rep);
  assert.deepEqual(tl.items.map((i) => [i.kind, i.fromIdx, i.toIdx, +i.width.toFixed(3)]),
    [['drive', 0, 20, 12.5], ['stop', 20, 60, 25], ['drive', 60, 80, 12.5], ['drive', 80, 120, 25], ['drive', 120, 160, 25]]);
  assert.equal(tl.items[1].title, 'Стоянка 0:40');
  assert.deepEqual(tl.labels.map((l) => [l.label, l.left]), [['КП1', 0], ['КП2', 50], ['КП3', 75], ['КП4', 100]]);
  const noTime = R.buildReport({ track: { points: t.points, pointsData: t.points.map(() => ({})) }, route: route([0, 400]) });
  assert.deepEqual(R.timeline(noTime), { empty: 'Недостаточно данных' });
  // colour ends and chunks of five steps; the fastest chunk is green, the standing one reddish
  assert.equal(R.speedColor(0), 'rgb(224, 112, 112)');
  assert.equal(R.speedColor(1), 'rgb(74, 223, 122)');
  const chunks = R.speedChunks(rep);
  assert.equal(chunks[0].fromIdx, 0);
  assert.equal(chunks[chunks.length - 1].toIdx, 160);
  assert.ok(chunks.some((c) => c.color === 'rgb(224, 112, 112)' && c.fromIdx >= 20 && c.toIdx <= 60), 'the stop is reddish');
  assert.ok(chunks.some((c) => c.color === 'rgb(74, 223, 122)' && c.fromIdx >= 80), 'the 20 m/s leg is green');
  for (let k = 1; k < chunks.length; k++) assert.equal(chunks[k].fromIdx, chunks[k - 1].toIdx, 'chunks share their end points');
  // a chunk is drawn with its ends and the points off its chord
  const bend = track([[10, 1], [10, 1], [10, 1], [10, 1], [10, 1]]);
  bend.points[3] = { lat: bend.points[3].lat, lng: 37 + 2 / (M_PER_DEG * Math.cos(55 * Math.PI / 180)) };
  const pb = R.prepare(bend.points, bend.pointsData);
  for (const [from, to, tol, want] of [[0, 5, 1, [0, 3, 5]], [0, 5, 3, [0, 5]], [0, 2, 1, [0, 2]], [2, 2, 1, [2]]]) {
    assert.deepEqual(R.chunkLine(pb, from, to, tol), want, `${from}-${to} within ${tol} m`);
  }
  // the speed series of a long race keeps its peaks when thinned
  const peak = track([...go(3000), [100, 1], ...go(3000)]), rp = R.buildReport({ track: peak, route: route([0, 60000]) });
  const thin = R.speedSeries(rp, 200);
  assert.ok(thin.length <= 202 && thin.some((p) => p.y > 359.9), 'the one 100 m/s step survives thinning');
});

test('formatting and the file name', () => {
  for (const [sec, want] of [[0, '0:00'], [59.4, '0:59'], [61, '1:01'], [3599, '59:59'], [3600, '1:00:00'], [36005, '10:00:05'], [-1, '—'], [null, '—'], [NaN, '—']]) {
    assert.equal(R.fmtDuration(sec), want, String(sec));
  }
  for (const [name, want] of [['Гонка 1', 'report_Гонка_1.html'], ['Ёлки/ёж: a<b>', 'report_Ёлки_ёж__a_b_.html'], ['../x.y', 'report____x_y.html'], ['Straße', 'report_Stra_e.html']]) {
    assert.equal(R.fileName(name), want, name);
  }
});

// An outside check of the arithmetic: the race planned in tests/fixtures/make-race.js.
test('a recorded race of some thousand points matches its plan to the second and the metre', () => {
  const race = makeRace();
  const doc = Gpx.read(race.gpx, {});
  const t = doc.tracks[0], r = Object.assign({ pointRadii: [], pointWaypointIds: [] }, doc.routes[0]);
  assert.equal(t.points.length, race.points);
  assert.ok(race.points > 2000);
  const exp = race.expected;
  for (const mode of ['auto', 'track']) {
    const rep = R.buildReport({ track: t, route: r, radius: 30, mode });
    assert.deepEqual(rep.taken.map((h) => [h.label, h.trackIdx, h.time]), exp.taken.map((h) => [h.label, h.idx, h.time]));
    assert.deepEqual(rep.missed, exp.missed);
    assert.deepEqual(rep.legs.map((l) => ({ from: l.fromLabel, to: l.toLabel, dist: Math.round(l.dist), totalTime: l.totalTime, stopTime: l.stopTime,
      moveTime: l.moveTime, stops: l.stops.map((s) => s.duration), elevGain: Math.round(l.elevGain), elevLoss: Math.round(l.elevLoss), maxKmh: (l.maxSpeed * 3.6).toFixed(1),
      avgKmh: (l.avgSpeed * 3.6).toFixed(2) })),
    exp.legs.map((l) => ({ from: l.from, to: l.to, dist: l.dist, totalTime: l.totalTime, stopTime: l.stopTime, moveTime: l.moveTime, stops: l.stops,
      elevGain: Math.round(l.elevGain), elevLoss: Math.round(l.elevLoss), maxKmh: (l.maxSpeed * 3.6).toFixed(1), avgKmh: l.avgKmh.toFixed(2) })));
    const o = rep.overall, e = exp[mode];
    assert.deepEqual([rep.raceTimeSec, Math.round(o.dist), o.stopTime, o.moveTime, Math.round(o.elevGain), Math.round(o.elevLoss)],
      [e.raceTimeSec, e.dist, e.stopTime, e.moveTime, Math.round(e.elevGain), Math.round(e.elevLoss)], mode);
  }
});

test('the exported file: figures, names as text, nothing fetched', () => {
  const race = makeRace();
  const doc = Gpx.read(race.gpx, {});
  const rep = R.buildReport({ track: doc.tracks[0], route: Object.assign({ pointRadii: [], pointWaypointIds: [] }, doc.routes[0]), radius: 30 });
  const html = X.build(rep, Date.UTC(2026, 5, 14, 12, 0, 0));
  const c = R.cards(rep);
  assert.match(html, /<title>Race Report: Гонка &lt;img src=x onerror=&quot;window.__owned=1&quot;&gt;<\/title>/);
  assert.ok(html.includes('<h2>Гонка &lt;img src=x onerror=&quot;window.__owned=1&quot;&gt; × Маршрут &lt;b&gt;жирный&lt;/b&gt;</h2>'));
  assert.ok(html.includes('&lt;i&gt;КП2&lt;/i&gt;') && !html.includes('<i>') && !/<img|<b>/.test(html), 'labels stay text');
  assert.ok(html.includes(`<div class="k">Время</div><div class="v">${c.race}</div>`));
  assert.ok(html.includes('<p class="missed">Пропущенные КП: Обход</p>'));
  const legsTable = html.slice(html.indexOf('<table class="legs">'), html.indexOf('</table>'));
  assert.equal((legsTable.match(/<tr class="(fast|slow)"|<tr>/g) || []).length, 1 + rep.legs.length);
  assert.ok(legsTable.includes('<th title="Эффективность: расстояние по прямой между КП ÷ пройденное по треку">Эфф.</th>'));
  // the day of the race and each control point's pass time, in route order, the missed one said so
  const clock = (ms) => new Date(ms).toLocaleTimeString('ru-RU');
  const start = race.expected.taken[0].time;
  assert.ok(html.includes(`<p class="when">Дата гонки: 14.06.2026 · старт ${clock(start)}</p>`));
  const passes = html.slice(html.indexOf('<table class="passes">'));
  const rows = [...passes.slice(0, passes.indexOf('</table>')).matchAll(/<tr><td>(.*?)<\/td><td[^>]*>(.*?)<\/td><td>(.*?)<\/td><\/tr>/g)].map((m) => m.slice(1));
  const t = race.expected.taken, dur = (ms) => R.fmtDuration((ms - start) / 1000);
  assert.deepEqual(rows, [['Старт', clock(t[0].time), '0:00'], ['КП1', clock(t[1].time), dur(t[1].time)], ['Обход', 'не взят', '—'],
    ['&lt;i&gt;КП2&lt;/i&gt;', clock(t[2].time), dur(t[2].time)], ['Финиш', clock(t[3].time), dur(t[3].time)]]);
  assert.ok(!/<script|https?:\/\/(?!www\.w3\.org)|src=["']?http|url\(/i.test(html.replace(/&lt;img src=x/g, '')), 'nothing to fetch');
  assert.match(html, /Content-Security-Policy" content="default-src 'none'/);
  assert.match(html, /<footer>Orvex Desktop · 14\.06\.2026, 17:00:00<\/footer>/);
});
