'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/geodata/ox-ruler-model.js');
const oracle = require('../../fixtures/ruler-oracle.json');
const { project, unproject } = require('../support/web-mercator.js');

const angleGap = (a, b) => Math.abs(((a - b + 540) % 360) - 180);

// Legs checked against GeodSolve on the same sphere (tests/fixtures/make-ruler-oracle.js).
test('leg lengths, bearings and totals agree with GeodSolve', () => {
  let legs = 0;
  for (const pl of oracle.polylines) {
    const got = M.legs(pl.points);
    assert.equal(got.length, pl.legs.length, pl.name);
    got.forEach((leg, i) => {
      const want = pl.legs[i];
      assert.ok(Math.abs(leg.length - want.meters) <= Math.max(1e-4, want.meters * 1e-10), `${pl.name} leg ${i + 1}: ${leg.length} vs ${want.meters}`);
      assert.ok(angleGap(leg.bearing, want.bearing) < 1e-6, `${pl.name} leg ${i + 1}: ${leg.bearing}° vs ${want.bearing}°`);
      assert.ok(leg.bearing >= 0 && leg.bearing < 360);
      legs++;
    });
    assert.ok(Math.abs(M.total(pl.points) - pl.totalMeters) < 1e-3, pl.name);
    assert.equal(M.formatRulerDistance(M.total(pl.points)), M.formatRulerDistance(pl.totalMeters), pl.name);
  }
  assert.ok(legs > 100, `${legs} legs`);
});

test('distances, counts and labels as the user reads them', () => {
  for (const [m, text] of [
    [0, '0,0 м'], [30.5, '30,5 м'], [30.44, '30,4 м'], [999.94, '999,9 м'], [999.96, '1,00 км'], [1000, '1,00 км'],
    [1234.5, '1,23 км'], [2213.085623, '2,21 км'], [12345678.9, '12345,68 км'],
  ]) assert.equal(M.formatRulerDistance(m), text, String(m));
  for (const [n, text] of [
    [0, '0 точек'], [1, '1 точка'], [2, '2 точки'], [4, '4 точки'], [5, '5 точек'], [11, '11 точек'], [12, '12 точек'],
    [14, '14 точек'], [21, '21 точка'], [22, '22 точки'], [101, '101 точка'], [111, '111 точек'], [112, '112 точек'],
  ]) assert.equal(M.pointCount(n), text, String(n));
  const [wp] = oracle.polylines;
  assert.equal(M.legLabel(M.legs(wp.points)[0]), '2,21 км · 114°');
  // 359.6° rounds to north, never to 360°.
  assert.equal(M.legLabel({ length: 12.34, bearing: 359.6 }), '12,3 м · 0°');
  assert.deepEqual(M.legs(wp.points)[0].mid, { lat: (55.7512 + 55.7431) / 2, lng: (37.6184 + 37.6507) / 2 });
});

test('click toasts and the preview text', () => {
  const [, tr] = oracle.polylines;
  const p = tr.points;
  assert.equal(M.clickToast(p.slice(0, 1), null), '📐 Линейка: 0,0 м · 1 точка');
  assert.equal(M.clickToast(p.slice(0, 2), 'point'), '📐 Линейка: 2,15 км · 2 точки · в центр точки');
  assert.equal(M.clickToast(p, 'track'), '📐 Линейка: 4,27 км · 3 точки · на линию трека');
  // One point: the distance to the cursor alone; from two on, the total with it.
  assert.equal(M.previewText(p.slice(0, 1), p[1], null), '2,15 км');
  assert.equal(M.previewText(p.slice(0, 2), p[2], 'track'), '2,12 км · всего 4,27 км · линия трека');
  assert.equal(M.previewText(p.slice(0, 2), p[1], 'point'), '0,0 м · всего 2,15 км · центр точки');
});

// A view of the map's projection: container pixels around a centre.
// Like the map's, pixels of positions are whole (the map rounds projected points).
function view(center, zoom) {
  const p = project(center, zoom), c = { x: Math.round(p.x), y: Math.round(p.y) };
  return {
    toPixel: (ll) => { const q = project(ll, zoom); return { x: Math.round(q.x) - c.x + 640, y: Math.round(q.y) - c.y + 400 }; },
    toLatLng: (px) => unproject({ x: px.x + c.x - 640, y: px.y + c.y - 400 }, zoom),
  };
}
// The situation around a cursor pixel, as the map module hands it over.
function where(v, cursorPx, extra) {
  const sw = v.toLatLng({ x: cursorPx.x - 13, y: cursorPx.y + 13 }), ne = v.toLatLng({ x: cursorPx.x + 13, y: cursorPx.y - 13 });
  return Object.assign({ cursor: v.toLatLng(cursorPx), cursorPx, toPixel: v.toPixel, project, unproject,
    box: { s: sw.lat, w: sw.lng, n: ne.lat, e: ne.lng }, waypoints: [], trackSegment: () => null }, extra);
}
const at = (v, px) => v.toLatLng(px);

test('snapping: the nearest waypoint within 12 px wins and gives its exact centre', () => {
  const v = view({ lat: 55.75, lng: 37.62 }, 14);
  const c = { x: 500, y: 300 };
  const wp = (dx, dy) => at(v, { x: c.x + dx, y: c.y + dy });
  const line = () => ({ a: wp(-200, 2), b: wp(200, 2) });
  const cases = [
    // [what, extra, expected kind, expected position or null for the cursor]
    ['10 px away', { waypoints: [wp(6, 8)] }, 'point', wp(6, 8)],
    ['exactly 12 px', { waypoints: [wp(12, 0)] }, 'point', wp(12, 0)],
    ['12.5 px away', { waypoints: [wp(12.5, 0)] }, null, null],
    ['the nearer of two', { waypoints: [wp(9, 0), wp(0, -4), wp(-11, 0)] }, 'point', wp(0, -4)],
    ['Alt held', { free: true, waypoints: [wp(3, 0)], trackSegment: line }, null, null],
    ['objects hidden', { hidden: true, waypoints: [wp(3, 0)], trackSegment: line }, null, null],
    ['a waypoint beats a nearer track line', { waypoints: [wp(10, 0)], trackSegment: line }, 'point', wp(10, 0)],
    ['no waypoint: the track line', { waypoints: [wp(30, 0)], trackSegment: line }, 'track', undefined],
    ['nothing near', { waypoints: [wp(40, 40)] }, null, null],
  ];
  for (const [what, extra, kind, pos] of cases) {
    const s = M.snap(where(v, c, extra));
    assert.equal(s.kind, kind, what);
    if (pos) assert.deepEqual({ lat: s.lat, lng: s.lng }, { lat: pos.lat, lng: pos.lng }, what);
    if (pos === null) assert.deepEqual({ lat: s.lat, lng: s.lng }, at(v, c), what);
  }
});

test('snapping: markers outside the degree box are never measured in pixels', () => {
  const v = view({ lat: 10, lng: 10 }, 12);
  const c = { x: 300, y: 300 };
  let measured = 0;
  const toPixel = (ll) => { measured++; return v.toPixel(ll); };
  const near = at(v, { x: 305, y: 300 });
  const far = Array.from({ length: 50 }, (_, i) => at(v, { x: 300 + 20 + i, y: 300 - 30 }));
  const s = M.snap(where(v, c, { waypoints: far.concat([near]), toPixel }));
  assert.equal(s.kind, 'point');
  assert.equal(measured, 1);
});

test('snapping onto a track lands on the line itself at any zoom, and on a vertex beyond its ends', () => {
  for (const zoom of [5, 9, 15]) {
    const v = view({ lat: 55.75, lng: 37.62 }, zoom);
    // Vertices between whole pixels, as real tracks have them.
    const a = at(v, { x: 200.37, y: 500.41 }), b = at(v, { x: 900.52, y: 150.33 });
    // Five pixels beside the middle of the segment.
    const c = { x: 550 + 5 * 0.447, y: 325 + 5 * 0.894 };
    const s = M.snap(where(v, c, { trackSegment: () => ({ a, b }) }));
    assert.equal(s.kind, 'track');
    const P = project(s, 22), A = project(a, 22), B = project(b, 22);
    const off = Math.abs((B.x - A.x) * (P.y - A.y) - (B.y - A.y) * (P.x - A.x)) / Math.hypot(B.x - A.x, B.y - A.y);
    assert.ok(off < 1e-3, `zoom ${zoom}: ${off} px at zoom 22 beside the line`);
    // Beyond an end, the end itself, to the last digit.
    const beyond = M.snap(where(v, { x: 195, y: 506 }, { trackSegment: () => ({ a, b }) }));
    assert.deepEqual({ lat: beyond.lat, lng: beyond.lng }, { lat: a.lat, lng: a.lng });
  }
});

test('a ruler becomes a track in the ruler colour with one empty data entry per point', () => {
  const pts = oracle.polylines[1].points;
  assert.deepEqual(M.trackOptions(pts), { color: '#ff6a00', width: 3, pointSize: 3, source: 'ruler', pointsData: [{}, {}, {}] });
});
