'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const A = require('../../../ui/js/analysis/ox-track-stats.js');

// A track built from steps along a meridian: each step is [metres, seconds,
// elevation or undefined, extra point data]. Metres are exact to well under
// a millimetre, times are whole seconds from T0.
const M_PER_DEG = A.R_EARTH * Math.PI / 180;
const T0 = Date.UTC(2026, 5, 1, 8, 0, 0);
function track(steps, first = {}) {
  const points = [{ lat: 55, lng: 37 }], data = [Object.assign({ time: new Date(T0).toISOString() }, first)];
  let m = 0, s = 0;
  for (const [dm, ds, ele, extra] of steps) {
    m += dm; s += ds;
    points.push({ lat: 55 + m / M_PER_DEG, lng: 37 });
    const d = Object.assign({}, extra);
    if (ds !== null) d.time = new Date(T0 + s * 1000).toISOString();
    if (ele !== undefined) d.ele = ele;
    data.push(d);
  }
  return { points, data };
}
// n steps of `sec` seconds at `kmh`
const drive = (n, kmh, sec = 10) => Array.from({ length: n }, () => [kmh / 3.6 * sec, sec]);
const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg}: ${a} vs ${b}`);

test('stops: standing speed and shortest stop under the panel and race-report rules', () => {
  // 100 s of driving at 36 km/h, a halt of `dur` s at `kmh`, 100 s of driving
  const cases = [
    { rule: 'panel', kmh: 1.9, dur: 60, stops: [60] },
    { rule: 'panel', kmh: 2.1, dur: 60, stops: [], movingAll: true },
    { rule: 'panel', kmh: 1.9, dur: 50, stops: [], stoppedMs: 50000 },
    { rule: 'report', kmh: 0.95, dur: 30, stops: [30] },
    { rule: 'report', kmh: 1.05, dur: 30, stops: [], movingAll: true },
    { rule: 'report', kmh: 0.95, dur: 25, stops: [], stoppedMs: 25000 },
    { rule: 'report', kmh: 0.95, dur: 40, stops: [40] },
    // the panel's rule counts a 1.5 km/h crawl as standing, the report's does not
    { rule: 'report', kmh: 1.5, dur: 120, stops: [], movingAll: true },
    { rule: 'panel', kmh: 1.5, dur: 120, stops: [120] }
  ];
  for (const c of cases) {
    const { points, data } = track([...drive(10, 36), ...drive(c.dur / 5, c.kmh, 5), ...drive(10, 36)]);
    const s = A.series(points, data);
    const st = A.stats(s, 0, s.n - 1, A.STOP_RULES[c.rule]);
    const name = `${c.rule} ${c.kmh} km/h ${c.dur} s`;
    assert.deepEqual(st.stops.map((x) => x.durMs / 1000), c.stops, name);
    if (c.stops.length) {
      assert.equal(st.stops[0].from, 10, `${name}: stop begins at the last driven point`);
      assert.equal(st.stops[0].to, 10 + c.dur / 5, name);
      assert.equal(st.stoppedMs, c.dur * 1000, name);
    }
    if (c.movingAll) assert.equal(st.stoppedMs, 0, name);
    if (c.stoppedMs !== undefined) assert.equal(st.stoppedMs, c.stoppedMs, name);
    assert.equal(st.totalMs, (200 + c.dur) * 1000, name);
  }
});

test('a long recording gap counts as standing only when it covers little ground', () => {
  const cases = [
    { gapM: 300, standing: true },    // 7 min over 300 m: about 2.6 km/h
    { gapM: 1000, standing: false }   // 7 min over 1 km: about 8.6 km/h
  ];
  for (const c of cases) {
    const { points, data } = track([...drive(6, 36), [c.gapM, 420], ...drive(6, 36)]);
    const s = A.series(points, data);
    const st = A.stats(s, 0, s.n - 1);
    assert.equal(st.stoppedMs, c.standing ? 420000 : 0, `${c.gapM} m`);
    assert.equal(st.stops.length, c.standing ? 1 : 0, `${c.gapM} m`);
    near(st.movingKmh, c.standing ? 36 : (1200 + c.gapM) / (540) * 3.6, 1e-6, `${c.gapM} m moving speed`);
  }
});

test('a jittering receiver standing ten minutes is one stop and no moving time', () => {
  // 1 km/h back and forth in 10 s steps: 2.78 m forth, 2.78 m back
  const jitter = Array.from({ length: 60 }, (_, i) => [i % 2 ? -1 / 3.6 * 10 : 1 / 3.6 * 10, 10]);
  const { points, data } = track([...drive(5, 30), ...jitter, ...drive(5, 30)]);
  const s = A.series(points, data);
  const st = A.stats(s, 0, s.n - 1);
  assert.deepEqual(st.stops.map((x) => x.durMs), [600000]);
  assert.equal(st.movingMs, 100000);
});

test('pieces: the step into a piece start adds no distance and no moving time', () => {
  const { points, data } = track([...drive(5, 36), [5000, 600, undefined, { seg: 1 }], ...drive(5, 36)]);
  const s = A.series(points, data);
  near(s.dist[s.n - 1], 1000, 1e-6, 'distance skips the 5 km gap');
  const st = A.stats(s, 0, s.n - 1);
  near(st.distM, 1000, 1e-6, 'distM');
  // a gap of 10 min with no distance stands
  assert.equal(st.stoppedMs, 600000);
  assert.equal(st.stops.length, 1);
  // the map colouring draws no line across the gap
  const runs = A.coloredRuns(s, s.speed);
  assert.ok(runs.every((r) => !(r.from < 6 && r.to >= 6)), JSON.stringify(runs));
});

test('points without time or elevation: figures that need them are absent, the rest stand', () => {
  const noTime = track(drive(5, 36).map(([m]) => [m, null, 100]), { time: undefined });
  delete noTime.data[0].time;
  let s = A.series(noTime.points, noTime.data);
  let st = A.stats(s, 0, s.n - 1);
  assert.equal(s.hasTime, false);
  for (const k of ['totalMs', 'movingMs', 'stoppedMs', 'avgKmh', 'movingKmh', 'maxKmh']) assert.equal(st[k], undefined, k);
  assert.deepEqual(st.stops, []);
  assert.ok(A.kmSplits(s).every((x) => x.durMs === undefined));

  // a hole of times in the middle is filled by distance between its neighbours
  const holed = track([[100, 10, 100], [300, null, undefined], [100, 30, 104]]);
  s = A.series(holed.points, holed.data);
  near(A.timeAtIndex(s, 2) - T0, 10000 + 300 / 400 * 30000, 1e-3, 'interpolated time');
  st = A.stats(s, 0, s.n - 1);
  assert.equal(st.eleMin, 100); assert.equal(st.eleMax, 104);
  near(st.avgSlopePct, 4 / 400 * 100, 1e-9, 'avg slope skips the point without elevation and the first point');
  assert.equal(s.hasEle, true);

  // a track whose last point has no time has no time axis
  const open = track([[100, 10], [100, null]]);
  assert.equal(A.series(open.points, open.data).hasTime, false);
});

test('gain and loss move only after 2 m from the last counted level', () => {
  const cases = [
    { ele: [100, 101, 101.9, 100.1, 98.1], up: 0, down: 0 },
    { ele: [100, 102, 104, 103, 101], up: 4, down: 3 },
    { ele: [100, 101, 102, 103, 104], up: 4, down: 0 },
    { ele: [100, NaN, 97, 99.5, 101], up: 2.5, down: 3 },
    { ele: [NaN, NaN], up: 0, down: 0, any: false }
  ];
  for (const c of cases) {
    const g = A.gainLoss(c.ele, 0, c.ele.length - 1);
    assert.deepEqual([g.up, g.down], [c.up, c.down], c.ele.join(','));
    if (c.any === false) assert.equal(g.any, false);
  }
});

test('kilometre splits end at the track length, exact kilometre ends make no sliver', () => {
  const cases = [
    { steps: drive(20, 36), km: [1000, 1000], times: [100, 100] },               // exactly 2000 m
    { steps: drive(25, 36), km: [1000, 1000, 500], times: [100, 100, 50] },       // 2.5 km
    { steps: [[1500, 100], [1500, 200]], km: [1000, 1000, 1000], times: [66.667, 100, 133.333] }
  ];
  for (const c of cases) {
    const { points, data } = track(c.steps);
    const s = A.series(points, data);
    const sp = A.kmSplits(s);
    assert.deepEqual(sp.map((x) => Math.round(x.toM - x.fromM)), c.km, JSON.stringify(c.km));
    sp.forEach((x, i) => near(x.durMs / 1000, c.times[i], 1e-3, `split ${i + 1}`));
    assert.deepEqual(sp.map((x) => x.km), c.km.map((_, i) => i + 1));
  }
  // gain of a split comes from its own index range
  const hill = track([[500, 50, 110], [500, 50, 120], [500, 50, 110], [500, 50, 100]], { ele: 100 });
  const sp = A.kmSplits(A.series(hill.points, hill.data));
  assert.deepEqual(sp.map((x) => [x.up, x.down]), [[20, 0], [0, 20]]);
});

test('computed speed spans at least 10 s; a recorded speed wins', () => {
  // 1 Hz at 18 km/h with one 30 m jump in one second (noise)
  const steps = drive(30, 18, 1);
  steps[15] = [30, 1];
  steps[5] = [5, 1, undefined, { speed: 20 }];
  const { points, data } = track(steps);
  const s = A.series(points, data);
  near(s.speed[6], 72, 1e-9, 'recorded 20 m/s');
  // a window of 10 s around the jump: (9 × 5 + 30) m in 10 s = 27 km/h, not 108
  near(s.speed[15], 27, 1e-6, 'speed at the jump');
  near(s.speed[25], 18, 1e-6, 'steady stretch');
  const st = A.stats(s, 0, s.n - 1);
  near(st.maxKmh, 72, 1e-9, 'max takes the recorded speed');
});

test('slope: a steady grade is found, a standing receiver\'s drifting elevation is not a slope', () => {
  const grade = track(Array.from({ length: 30 }, (_, i) => [10, 2, (i + 1) * 0.5]), { ele: 0 });
  let s = A.series(grade.points, grade.data);
  near(s.slope[15], 5, 1e-6, 'steady 5 %');
  assert.ok(Number.isNaN(A.series(track([[10, 1, 1]], { ele: 0 }).points, track([[10, 1, 1]], { ele: 0 }).data).slope[0]),
    'a 10 m track is too short for a slope');

  // flat road, then 20 readings on one spot whose elevation creeps up 6 m, then flat again
  const standing = Array.from({ length: 20 }, (_, i) => [0.01, 5, 100 + i * 0.3]);
  const flat = (n) => Array.from({ length: n }, () => [10, 2, 100]);
  const drift = track([...flat(10), ...standing, ...flat(10)], { ele: 100 });
  s = A.series(drift.points, drift.data);
  for (const i of [10, 20, 30]) assert.ok(Math.abs(s.slope[i]) < 4, `slope at ${i}: ${s.slope[i]}`);
  const st = A.stats(s, 0, s.n - 1);
  assert.ok(st.climbPct < 6, `steepest climb ${st.climbPct}`);
});

test('colour scale between the 5th and 95th percentiles, 24 steps from blue to red', () => {
  const values = Float64Array.from([NaN, ...Array.from({ length: 100 }, (_, i) => i)]);
  const r = A.rampRange(values);
  assert.deepEqual(r, { min: 5, max: 94 });
  const cases = [[-10, 0], [5, 0], [94, 23], [1000, 23], [49.5, 12]];
  for (const [v, k] of cases) assert.equal(A.rampBucket(v, r), k, `value ${v}`);
  assert.equal(A.rampColor(0), 'hsl(220, 85%, 48%)');
  assert.equal(A.rampColor(23), 'hsl(0, 85%, 48%)');
  assert.deepEqual(A.rampRange(Float64Array.from([NaN, 7, 7, 7])), { min: 7, max: 8 });
  assert.deepEqual(A.rampRange(Float64Array.from([0, 1, ...Array(30).fill(5), 9])), { min: 1, max: 9 }, 'equal percentiles fall back to min and max');
  assert.equal(A.rampRange(Float64Array.from([NaN, NaN])), null);

  // 1000 steps of slowly rising speed merge into at most 24 runs
  const s = { n: 1001, seg: new Uint8Array(1001) };
  const speed = Float64Array.from({ length: 1001 }, (_, i) => i / 10);
  const runs = A.coloredRuns(s, speed);
  assert.ok(runs.length <= 24, String(runs.length));
  assert.equal(runs[0].from, 0);
  assert.equal(runs[runs.length - 1].to, 1000);
  for (let i = 1; i < runs.length; i++) assert.equal(runs[i].from, runs[i - 1].to, 'runs join');
  // a step without a value takes its first point's value; two missing in a row leave a hole
  const holes = Float64Array.from([1, 2, NaN, NaN, 5, 6]);
  const hr = A.coloredRuns({ n: 6, seg: new Uint8Array(6) }, holes);
  assert.ok(hr.every((x) => !(x.from <= 2 && x.to >= 4)), JSON.stringify(hr));
  assert.ok(hr.some((x) => x.from <= 1 && x.to >= 2), 'step 1→2 drawn with the value at 1');
});

test('nice ticks and nearest index', () => {
  const cases = [
    [0, 10, 4, [0, 5, 10]],          // 3 ticks miss by one, 6 by two
    [0, 47.3, 6, [0, 10, 20, 30, 40]],
    [0, 1, 6, [0, 0.2, 0.4, 0.6, 0.8, 1]],
    [93, 187, 4, [100, 120, 140, 160, 180]],
    [-7.3, 12.1, 4, [-5, 0, 5, 10]]
  ];
  for (const [lo, hi, want, ticks] of cases) assert.deepEqual(A.niceTicks(lo, hi, want), ticks, `${lo}..${hi}`);
  const xs = Float64Array.from([0, 10, 20, 40]);
  assert.deepEqual([-5, 4, 6, 15, 31, 100].map((x) => A.nearestIndex(xs, x)), [0, 0, 1, 1, 3, 3]);
});

test('widget track figures: length without gaps, time between timed points, 2 m hysteresis', () => {
  const { points, data } = track([[1000, 100, 100], [3000, 600, 100, { seg: 1 }], [1000, 50, 103]], { ele: 101 });
  const f = A.trackFigures(points, data);
  near(f.lengthM, 2000, 1e-6, 'length');
  assert.equal(f.durationMs, 750000);
  near(f.avgKmh, 2000 / 750 * 3.6, 1e-9, 'average');
  near(f.maxKmh, 72, 1e-6, 'max is the fastest step that is not a piece start');
  assert.deepEqual([f.up, f.down], [2, 0]);
});

test('formatting', () => {
  const cases = [
    [A.fmtDist(999.4), '999 м'], [A.fmtDist(1234), '1,23 км'], [A.fmtDist(12345), '12,3 км'], [A.fmtDist(NaN), '—'],
    [A.fmtDuration(59 * 60000), '59 мин'], [A.fmtDuration(3 * 3600000 + 5 * 60000), '3 ч 5 мин'], [A.fmtDuration(undefined), '—'],
    [A.fmtPct(3.24), '+3,2%'], [A.fmtPct(-0.04), '−0,0%'], [A.fmtKmh(12.25), '12,3 км/ч']
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('clock ticks fall on whole local steps, at most six of them', () => {
  const H = 3600000, base = Date.UTC(2026, 5, 1, 0, 0, 0);
  const cases = [
    // 08:03–08:52 UTC at UTC+3: 10 min steps from 11:10 local
    { from: base + 8 * H + 3 * 60000, to: base + 8 * H + 52 * 60000, off: 180, first: '11:10', step: 10 },
    { from: base + 8 * H, to: base + 13 * H, off: 0, first: '08:00', step: 60 },
    // a zone half an hour off keeps the ticks on the local hour
    { from: base + 8 * H, to: base + 13 * H, off: 330, first: '14:00', step: 60 },
    { from: base, to: base + 3 * 24 * H, off: 0, first: '00:00', step: 1440 }
  ];
  for (const c of cases) {
    const ticks = A.timeTicks(c.from, c.to, c.off);
    const local = (v) => new Date(v + c.off * 60000).toISOString().slice(11, 16);
    assert.ok(ticks.length <= 6 && ticks.length >= 2, `${ticks.length} ticks`);
    assert.equal(local(ticks[0]), c.first);
    assert.equal((ticks[1] - ticks[0]) / 60000, c.step);
    assert.ok(ticks[0] >= c.from && ticks[ticks.length - 1] <= c.to);
  }
});

test('the series made in short slices equals the series made at once', () => {
  const { points, data } = track([...drive(3000, 30, 1), [0, 60, 120], ...drive(3000, 50, 1).map(([m, s], i) => [m, s, 100 + i / 10])]);
  const whole = A.series(points, data);
  const steps = A.seriesSteps(points, data);
  let slices = 0;
  while (!steps.step(() => false)) slices++;
  assert.ok(slices > 3, `${slices} slices`);
  const sliced = steps.result();
  for (const k of ['dist', 't', 'ti', 'ele', 'speed', 'slope', 'seg']) assert.deepEqual(Array.from(sliced[k]), Array.from(whole[k]), k);
  assert.deepEqual([sliced.hasTime, sliced.hasEle, sliced.hasSpeed], [whole.hasTime, whole.hasEle, whole.hasSpeed]);
});

// The speed window in the words of the rule, round by round from nothing:
// the sweep that skips rounds must land on the same window for every point.
function ruleSpeed(points, data, i) {
  const s = A.series(points, []);
  const t = data.map((d) => (d && d.time ? Date.parse(d.time) : NaN));
  if (!(t[i] === t[i])) return NaN;
  const n = points.length;
  for (let r = 0; ; r++) {
    const a = Math.max(0, i - r), b = Math.min(n - 1, i + r);
    const done = (t[a] === t[a] && t[b] === t[b] && t[b] - t[a] >= A.SPEED_WINDOW_MS) || (a === 0 && b === n - 1);
    if (done) return t[a] === t[a] && t[b] === t[b] && t[b] > t[a] ? (s.dist[b] - s.dist[a]) / (t[b] - t[a]) * 3600 : NaN;
  }
}

test('computed speed: the window of every point as the rule finds it, on tracks that bunch, stall and skip', () => {
  const cases = [
    ['steady 1 s fixes', drive(60, 36, 1)],
    ['bursts of fixes sharing one time stamp', Array.from({ length: 80 }, (_, k) => [3, k % 7 === 0 ? 4 : 0])],
    ['every point the same time', Array.from({ length: 40 }, () => [5, 0])],
    ['a halt between drives', [...drive(20, 50, 2), ...Array.from({ length: 15 }, () => [0.2, 3]), ...drive(20, 20, 2)]],
    ['points without time among timed ones', Array.from({ length: 50 }, (_, k) => [4, k % 5 === 2 ? null : 1])],
    ['a clock that steps back once', Array.from({ length: 50 }, (_, k) => [4, k === 25 ? -30 : 2])],
    ['shorter than the window', drive(4, 36, 1)],
  ];
  for (const [name, steps] of cases) {
    const { points, data } = track(steps);
    const s = A.series(points, data);
    for (let i = 0; i < points.length; i++) {
      const want = ruleSpeed(points, data, i);
      if (want !== want) assert.ok(s.speed[i] !== s.speed[i], `${name} #${i}: no speed, got ${s.speed[i]}`);
      else near(s.speed[i], want, 1e-9, `${name} #${i}`);
    }
  }
});

test('the chart keeps its metric when the next track has it, else elevation, else speed', () => {
  const has = (hasEle, hasTime, hasSpeed) => ({ hasEle, hasTime, hasSpeed });
  for (const [metric, series, want] of [
    ['speed', has(true, true, true), 'speed'],
    ['slope', has(true, false, false), 'slope'],
    ['speed', has(true, false, false), 'ele'],
    ['slope', has(false, true, true), 'speed'],
    ['ele', has(false, true, false), 'speed'],
    ['ele', has(false, false, true), 'speed'],
    ['slope', has(false, false, false), 'slope'],
  ]) assert.equal(A.chartMetric(metric, series), want, `${metric} on ${JSON.stringify(series)}`);
});
