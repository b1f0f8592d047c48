'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../../../ui/js/geodata/ox-track-geom.js');

// Points along a meridian: 0.001° of latitude is about 111.2 m.
const P = (n, lat0 = 55) => Array.from({ length: n }, (_, i) => ({ lat: lat0 + i * 0.001, lng: 37 }));
const segs = (data) => data.map((d, i) => (d.seg ? i : -1)).filter((i) => i >= 0);
const lats = (pts) => pts.map((p) => Math.round((p.lat - 55) * 1000));

test('lengths in km: steps into a piece start count for "from start" only', () => {
  const cases = [
    { name: 'one degree of latitude', pts: [{ lat: 0, lng: 10 }, { lat: 1, lng: 10 }], data: [], km: 111.195, fromStart: 111.195 },
    { name: 'equator quarter', pts: [{ lat: 0, lng: 0.0001 }, { lat: 0, lng: 90 }], data: [], km: 10007.54, fromStart: 10007.54 },
    // three pieces, two gaps of 0.001° each
    { name: 'three pieces', pts: P(6), data: [{}, {}, { seg: 1 }, {}, { seg: 1 }, {}], km: 3 * 0.1112, fromStart: 5 * 0.1112 }
  ];
  for (const c of cases) {
    assert.ok(Math.abs(G.lengthKm(c.pts, c.data) - c.km) < 0.01 * c.km, `${c.name}: ${G.lengthKm(c.pts, c.data)}`);
    assert.ok(Math.abs(G.fromStartKm(c.pts, c.pts.length - 1) - c.fromStart) < 0.01 * c.fromStart, c.name);
  }
  const pieces = G.pieces(P(6), [{}, {}, { seg: 1 }, {}, { seg: 1 }, {}]);
  assert.deepEqual(pieces.map((p) => p.length), [2, 2, 2]);
  assert.equal(G.pieces(P(3), [{ seg: 1 }, {}, {}]).length, 3, 'a flag on the first point starts no piece');
});

test('reverse moves each piece start from j to n - j, twice gives the original', () => {
  const cases = [
    { data: [{}, {}, { seg: 1 }, {}, {}], starts: [3] },
    { data: [{}, { seg: 1 }, {}, { seg: 1 }, {}], starts: [2, 4] },
    { data: [], starts: [] }
  ];
  for (const c of cases) {
    const pts = P(5), data = c.data.map((d) => ({ ...d }));
    const before = G.lengthKm(pts, data);
    G.reverse(pts, data);
    assert.deepEqual(lats(pts), [4, 3, 2, 1, 0]);
    assert.deepEqual(segs(data), c.starts);
    assert.ok(Math.abs(G.lengthKm(pts, data) - before) < 1e-9, 'the same gaps stay gaps');
    G.reverse(pts, data);
    assert.deepEqual(data, c.data);
  }
});

test('delete point: the piece start passes on, a flag never lands on the first point', () => {
  const cases = [
    { i: 2, data: [{}, {}, { seg: 1 }, {}, {}], starts: [2], left: [0, 1, 3, 4] },
    { i: 1, data: [{}, { seg: 1 }, {}, {}], starts: [1], left: [0, 2, 3] },
    { i: 0, data: [{}, { seg: 1 }, {}, {}], starts: [], left: [1, 2, 3] },
    { i: 3, data: [{}, {}, {}, { seg: 1 }], starts: [], left: [0, 1, 2] },
    { i: 1, data: [], starts: [], left: [0, 2, 3] }
  ];
  for (const c of cases) {
    const pts = P(c.data.length || 4), data = c.data.map((d) => ({ ...d }));
    G.deletePoint(pts, data, c.i);
    assert.deepEqual(lats(pts), c.left, JSON.stringify(c));
    assert.deepEqual(segs(data), c.starts, JSON.stringify(c));
  }
});

test('insert interpolates elevation and time only when both neighbours have them', () => {
  const pts = P(2);
  const data = [{ ele: 100, time: '2026-05-01T10:00:00Z' }, { ele: 200, time: '2026-05-01T10:10:00+00:00' }];
  G.insertAfter(pts, data, 0, { lat: 55.00025, lng: 37 }, 0.25);
  assert.deepEqual(data[1], { ele: 125, time: '2026-05-01T10:02:30.000Z' });
  const pts2 = P(2), data2 = [{ ele: 100, time: 'вчера' }, { time: '2026-05-01T10:10:00Z' }];
  G.insertAfter(pts2, data2, 0, { lat: 55.0005, lng: 37 }, 0.5);
  assert.deepEqual(data2[1], {});
  const pts3 = P(2), data3 = [];
  G.insertAfter(pts3, data3, 0, { lat: 55.0005, lng: 37 }, 0.5);
  assert.deepEqual([pts3.length, data3.length], [3, 0], 'a drawn track without data stays without');
  assert.equal(G.insertAfter(P(2), [], 1, { lat: 1, lng: 1 }, 0), false, 'no step after the last point');
});

test('split shares the split point, clears the flag on the second half, refuses the ends', () => {
  const data = [{}, {}, { seg: 1, ele: 5 }, {}, { seg: 1 }];
  const r = G.split(P(5), data, 2);
  assert.deepEqual([lats(r.first.points), lats(r.second.points)], [[0, 1, 2], [2, 3, 4]]);
  assert.deepEqual(r.second.data[0], { ele: 5 });
  assert.deepEqual(segs(r.second.data), [2]);
  assert.equal(data[2].seg, 1, 'the source lists are not changed');
  assert.equal(G.split(P(5), [], 0), null);
  assert.equal(G.split(P(5), [], 4), null);
});

test('join: the nearest pair of ends wins, in the documented order on ties', () => {
  // A runs 0..2; B placed by each case. Gap 0 means the ends meet.
  const A = P(3);
  const cases = [
    { name: 'end of A to start of B', B: P(3, 55.002), out: [0, 1, 2, 3, 4], gap: 0 },
    { name: 'end of A to end of B', B: P(3, 55.002).reverse(), out: [0, 1, 2, 3, 4], gap: 0 },
    { name: 'B in front', B: P(3, 54.998), out: [-2, -1, 0, 1, 2], gap: 0 },
    { name: 'B reversed in front', B: P(3, 54.998).reverse(), out: [-2, -1, 0, 1, 2], gap: 0 },
    { name: '120 m gap', B: [{ lat: 55.002 + 120 / 111195, lng: 37 }, { lat: 55.004, lng: 37 }], out: [0, 1, 2, 3, 4], gap: 120 }
  ];
  for (const c of cases) {
    const j = G.join(A, [], c.B, []);
    assert.deepEqual(lats(j.points), c.out, c.name);
    assert.ok(Math.abs(j.gap - c.gap) < 0.5, `${c.name}: gap ${j.gap}`);
    assert.deepEqual(j.data, [], 'no data invented');
  }
  // Equal distances: end-to-start beats start-to-end.
  const tie = G.join(P(2), [], [{ lat: 55.001, lng: 37.001 }, { lat: 55.0005, lng: 37.002 }], []);
  assert.equal(tie.points[0].lat, 55);
});

test('join carries data from either track, keeps inner piece starts, rejoins a split', () => {
  const data = [{ ele: 1 }, {}, { seg: 1 }, {}, {}, { ele: 6 }];
  const halves = G.split(P(6), data, 3);
  const j = G.join(halves.first.points, halves.first.data, halves.second.points, halves.second.data);
  assert.deepEqual(lats(j.points), [0, 1, 2, 3, 4, 5], 'no duplicate point at the joint');
  assert.deepEqual(j.data, data);
  // Gap bridged: the second part's first point loses its flag; A had no data.
  const far = G.join(P(2), [], P(2, 55.01), [{ seg: 1, ele: 3 }, { ele: 4 }]);
  assert.deepEqual(far.data, [{}, {}, { ele: 3 }, { ele: 4 }]);
  assert.equal(G.gapText(far.gap), ', разрыв 1,00 км — прямой линией');
});

test('gap text and new colours', () => {
  const cases = [[0.2, ''], [120.4, ', разрыв 120 м — прямой линией'], [999.4, ', разрыв 999 м — прямой линией'],
    [1234, ', разрыв 1,23 км — прямой линией']];
  for (const [m, text] of cases) assert.equal(G.gapText(m), text, String(m));
  assert.deepEqual([1, 8, 9, 0, -3].map((id) => G.newColor(id, 'palette')), ['#df4a4a', '#7a4adf', '#df4a4a', '#df4a4a', '#df4a4a']);
  assert.equal(G.newColor(3, 'fixed', '#123456'), '#123456');
});

test('marker rule: detail mode past 600 points or 1200 shown in all, from zoom 17', () => {
  const base = { visible: true, editing: false, pointSize: 3, count: 100, totalShown: 100, zoom: 10 };
  const cases = [
    [{}, 'all'], [{ visible: false, editing: true }, 'none'], [{ editing: true, count: 5000 }, 'all'],
    [{ pointSize: 0 }, 'none'], [{ count: 601 }, 'none'], [{ count: 601, zoom: 17 }, 'viewport'],
    [{ count: 600, totalShown: 1200 }, 'all'], [{ totalShown: 1201 }, 'none'], [{ totalShown: 1201, zoom: 18 }, 'viewport']
  ];
  for (const [over, want] of cases) assert.equal(G.markerPolicy({ ...base, ...over }), want, JSON.stringify(over));
});

test('coordinate check', () => {
  const cases = [[[55, 37], true], [[0, 0], false], [[90, 180], true], [[90.1, 0], false], [[0, -180.5], false], [[NaN, 1], false], [['55', 37], false]];
  for (const [[lat, lng], ok] of cases) assert.equal(G.validPoint(lat, lng), ok, `${lat},${lng}`);
});
