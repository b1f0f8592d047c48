'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../ui/js/analysis/ox-player-model.js');

const at = (lat, lng) => ({ lat, lng });

test('the arrow points to the next point that moved and keeps its way while standing', () => {
  const east = [at(55, 37), at(55, 37.001)];
  const standing = [at(55, 37), ...Array(30).fill(at(55, 37.001)), at(55.001, 37.001)];
  const cases = [
    { name: 'north', pts: [at(55, 37), at(55.001, 37)], i: 0, prev: 123, want: 0 },
    { name: 'east', pts: east, i: 0, prev: 0, want: 90 },
    { name: 'last point keeps the previous bearing', pts: east, i: 1, prev: 77, want: 77 },
    // at a point inside a 30-point halt the next movement is north, 30 points on
    { name: 'halt: looks past the standing points', pts: standing, i: 2, prev: 90, want: 0 },
    { name: 'a move below 1e-7° is standing', pts: [at(55, 37), at(55 + 5e-8, 37), at(55, 37.001)], i: 0, prev: 0, want: 90 },
    // 60 standing points: nothing moves within 49 points ahead
    { name: 'beyond the look-ahead', pts: [...Array(60).fill(at(55, 37)), at(56, 37)], i: 0, prev: 200, want: 200 }
  ];
  for (const c of cases) {
    const got = P.bearingAt(c.pts, c.i, c.prev);
    assert.ok(Math.abs(got - c.want) < 0.01, `${c.name}: ${got}`);
  }
});

test('turning takes the short way and accumulates the rotation', () => {
  const cases = [[359, 1, 361], [1, 359, -1], [0, 180, 180], [720 + 350, 10, 720 + 370], [-10, 200, -160], [90, 90, 90]];
  for (const [from, to, want] of cases) assert.equal(P.turn(from, to), want, `${from} -> ${to}`);
});

test('a player steps one point per tick, counts distance and finishes on its last point', () => {
  // 100-point and 1000-point tracks at speed 10: 10 ms a tick, 99 and 999 steps
  assert.equal(P.intervalMs(10), 10);
  assert.equal(P.intervalMs(0), 100);
  assert.equal(P.intervalMs(99), 2);
  const line = (n) => ({ id: 1, points: Array.from({ length: n }, (_, i) => at(55 + i * 0.001, 37)) });
  for (const n of [100, 1000]) {
    const t = line(n), p = P.newPlayer(t);
    let ticks = 0;
    while (P.step(p, t) === 'moved') ticks++;
    assert.equal(ticks, n - 1);
    assert.equal(p.pointIdx, n - 1, 'stays on the last point');
    assert.ok(Math.abs(p.dist - (n - 1) * 111.19) < n * 0.1, String(p.dist));
    assert.equal(p.finished, true);
  }
  // a U-turn: the arrow turns by 180°, not by -180° then back
  const u = { id: 2, points: [at(55, 37), at(55.001, 37), at(55, 37)] };
  const p = P.newPlayer(u);
  P.step(p, u);
  assert.ok(Math.abs(Math.abs(p.rotation) - 180) < 0.01, String(p.rotation));
});

test('cursor preferences: size clamped to 16–64, colour only as #rrggbb', () => {
  const cases = [
    [{ size: 100, color: 'red' }, { trackColor: true, color: '#ff6a00', size: 64 }],
    [{ size: 3, color: '#00Aa11', trackColor: false }, { trackColor: false, color: '#00Aa11', size: 16 }],
    [{ size: 'x' }, { trackColor: true, color: '#ff6a00', size: 32 }],
    [null, { trackColor: true, color: '#ff6a00', size: 32 }]
  ];
  for (const [raw, want] of cases) assert.deepEqual(P.normalisePrefs(raw), want, JSON.stringify(raw));
  const store = (text) => ({ getItem: () => text });
  assert.deepEqual(P.readPrefs(store('{broken')), P.normalisePrefs(null));
  assert.equal(P.cursorColor({ trackColor: true, color: '#000000' }, { color: '' }), '#ff6a00');
  assert.equal(P.cursorColor({ trackColor: false, color: '#000000' }, { color: '#123456' }), '#000000');
});

test('the arrow takes a track colour only when it is a colour', () => {
  const prefs = { trackColor: true, color: '#000000' };
  const cases = [
    ['#123456', '#123456'], ['#abc', '#abc'], ['Magenta', 'Magenta'], ['rgb(10, 20, 30)', 'rgb(10, 20, 30)'],
    ['red"/><circle r="9"/><path fill="red', '#ff6a00'], ['url(http://127.0.0.1/x)', '#ff6a00'],
    ['#12345g', '#ff6a00'], ['', '#ff6a00'], [undefined, '#ff6a00'], [42, '#ff6a00']
  ];
  for (const [color, want] of cases) assert.equal(P.cursorColor(prefs, { color }), want, JSON.stringify(color));
});

test('a track trimmed under a player leaves it on the new last point', () => {
  const line = (n) => ({ id: 1, points: Array.from({ length: n }, (_, i) => at(55 + i * 0.001, 37)) });
  const cases = [
    // [points before, steps taken, points after trimming, index shown, index after the next step]
    [10, 7, 10, 7, 8],
    [10, 7, 3, 2, 2],
    [10, 7, 8, 7, 7],
    [10, 0, 2, 0, 1]
  ];
  for (const [before, steps, after, shown, next] of cases) {
    const t = line(before), p = P.newPlayer(t);
    for (let k = 0; k < steps; k++) P.step(p, t);
    t.points = t.points.slice(0, after);
    assert.equal(P.pointIndex(p, t), shown, `${before}→${after} after ${steps}: shown`);
    P.step(p, t);
    assert.equal(p.pointIdx, next, `${before}→${after} after ${steps}: next`);
    assert.ok(t.points[p.pointIdx], 'stands on a point of the track');
  }
});

test('the popup speed: recorded, else from the step before, else none', () => {
  const pts = [at(55, 37), at(55.001, 37), at(55.002, 37)];
  const data = [{ time: '2026-05-01T08:00:00Z' }, { time: '2026-05-01T08:00:10Z' }, { speed: 5 }];
  assert.ok(Math.abs(P.pointSpeedKmh(pts, data, 1) - 111.195 / 10 * 3.6) < 0.01);
  assert.equal(P.pointSpeedKmh(pts, data, 2), 18);
  assert.ok(Number.isNaN(P.pointSpeedKmh(pts, data, 0)));
});
