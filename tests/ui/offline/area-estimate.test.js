'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const A = require('../../../ui/js/offline/ox-area-math.js');

// An independent count: a convex area and a tile touch when no axis of
// either shape separates them (a separating axis with a gap, not a shared
// edge). The page counts with corner, vertex and edge tests; for the convex
// hulls the window makes, both must agree tile for tile.
function tileBox(x, y, z) {
  const n = 2 ** z;
  const lng = (c) => c / n * 360 - 180;
  const lat = (r) => Math.atan(Math.sinh(Math.PI * (1 - 2 * r / n))) * 180 / Math.PI;
  return [{ lng: lng(x), lat: lat(y) }, { lng: lng(x + 1), lat: lat(y) }, { lng: lng(x + 1), lat: lat(y + 1) }, { lng: lng(x), lat: lat(y + 1) }];
}
function separated(a, b) {
  for (const shape of [a, b]) {
    for (let i = 0; i < shape.length; i++) {
      const p = shape[i], q = shape[(i + 1) % shape.length];
      const ax = { x: -(q.lat - p.lat), y: q.lng - p.lng };
      const span = (s) => s.map((v) => v.lng * ax.x + v.lat * ax.y);
      const sa = span(a), sb = span(b);
      if (Math.max(...sa) < Math.min(...sb) || Math.max(...sb) < Math.min(...sa)) return true;
    }
  }
  return false;
}
function independentCounts(polygon, zMin, zMax) {
  const lats = polygon.map((p) => p.lat), lngs = polygon.map((p) => p.lng);
  const out = [];
  for (let z = zMin; z <= zMax; z++) {
    const n = 2 ** z;
    const col = (lng) => Math.floor((lng + 180) / 360 * n);
    const row = (lat) => { const r = lat * Math.PI / 180; return Math.floor((1 - Math.asinh(Math.tan(r)) / Math.PI) / 2 * n); };
    let count = 0;
    for (let x = col(Math.min(...lngs)); x <= col(Math.max(...lngs)); x++) {
      for (let y = row(Math.max(...lats)); y <= row(Math.min(...lats)); y++) if (!separated(polygon, tileBox(x, y, z))) count++;
    }
    out.push(count);
  }
  return out;
}

const P = (pairs) => pairs.map(([lat, lng]) => ({ lat, lng }));
const AREAS = [
  { name: 'a triangle over Moscow', points: P([[55.70, 37.40], [55.86, 37.62], [55.66, 37.81]]), zooms: [8, 14] },
  { name: 'eight clicks with two inside the hull', points: P([[54.60, 39.50], [54.72, 39.62], [54.80, 39.85], [54.74, 40.10],
    [54.58, 40.12], [54.49, 39.90], [54.65, 39.80], [54.62, 39.70]]), zooms: [9, 13] },
  { name: 'a long thin strip along a road', points: P([[56.10, 38.00], [56.101, 38.001], [55.60, 39.40], [55.599, 39.399]]), zooms: [10, 13] },
  { name: 'a wide area across the Urals', points: P([[60.5, 56.0], [61.2, 61.5], [57.0, 62.0], [56.4, 57.5]]), zooms: [5, 9] },
  { name: 'a tiny area inside one tile at low zoom', points: P([[55.751, 37.611], [55.752, 37.613], [55.750, 37.614]]), zooms: [1, 6] },
];

test('the estimate per zoom equals an independent separating-axis count over the same area', () => {
  for (const area of AREAS) {
    const hull = A.grahamScan(area.points);
    const [zMin, zMax] = area.zooms;
    const est = A.estimateTiles(A.boundsOf(hull), zMin, zMax, hull);
    const expected = independentCounts(hull, zMin, zMax);
    assert.deepEqual(est.ranges.map((r) => r.count), expected, area.name);
    assert.equal(est.total, expected.reduce((a, b) => a + b, 0), area.name);
    // The tiles a download takes are exactly the counted ones.
    let listed = 0;
    A.eachAreaTile(est, hull, () => { listed++; });
    assert.equal(listed, est.total, area.name);
  }
});

test('an area that crosses no tile boundary counts one tile per zoom; without a polygon the whole rectangle counts', () => {
  const tiny = A.grahamScan(AREAS[4].points);
  assert.deepEqual(A.estimateTiles(A.boundsOf(tiny), 1, 6, tiny).ranges.map((r) => r.count), [1, 1, 1, 1, 1, 1]);
  const triangle = A.grahamScan(AREAS[0].points);
  const box = A.estimateTiles(A.boundsOf(triangle), 12, 12, null).ranges[0];
  assert.equal(box.count, (box.xMax - box.xMin + 1) * (box.yMax - box.yMin + 1));
  assert.ok(A.estimateTiles(A.boundsOf(triangle), 12, 12, triangle).total < box.count, 'the triangle leaves corners out');
});

test('the hull keeps the outer points in turn and drops inner and collinear ones', () => {
  const eight = A.grahamScan(AREAS[1].points);
  assert.equal(eight.length, 6);
  for (const inner of [AREAS[1].points[6], AREAS[1].points[7]]) assert.ok(!eight.includes(inner));
  // Three points on one line leave no area: the window asks for another point.
  assert.equal(A.grahamScan(P([[55, 37], [55.1, 37.1], [55.2, 37.2]])).length, 2);
  assert.equal(A.grahamScan(P([[55, 37], [55.2, 37.2], [55.1, 37.1], [55.3, 37.0]])).length, 3);
  // Whatever the click order, the hull walks one way round (positive turns).
  const hull = A.grahamScan(P([[55.3, 37.0], [55, 37], [55.2, 37.4], [55.05, 37.3]]));
  for (let i = 0; i < hull.length; i++) {
    const a = hull[i], b = hull[(i + 1) % hull.length], c = hull[(i + 2) % hull.length];
    assert.ok((b.lng - a.lng) * (c.lat - a.lat) - (b.lat - a.lat) * (c.lng - a.lng) > 0);
  }
});
