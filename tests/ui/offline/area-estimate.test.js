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

// The touch rule tile by tile, over the whole rectangle: what the count row by
// row must give.
function tileByTile(bounds, z, polygon) {
  const r = { xMin: A.lng2tile(bounds.west, z), xMax: A.lng2tile(bounds.east, z), yMin: A.lat2tile(bounds.north, z), yMax: A.lat2tile(bounds.south, z) };
  const tiles = [];
  for (let x = r.xMin; x <= r.xMax; x++) for (let y = r.yMin; y <= r.yMax; y++) if (A.tileTouchesPolygon(x, y, z, polygon)) tiles.push(`${x}/${y}`);
  return tiles;
}

test('counted row by row, every zoom gives the touch rule\'s tiles, whatever the shape', () => {
  const shapes = [
    ...AREAS.map((a) => ({ name: a.name, polygon: A.grahamScan(a.points), zooms: a.zooms })),
    // Vertices exactly on tile edges: the rows and columns beside them touch too.
    { name: 'a square on tile edges', polygon: P([[A.tile2lat(1320, 12), A.tile2lng(2470, 12)], [A.tile2lat(1320, 12), A.tile2lng(2474, 12)],
      [A.tile2lat(1324, 12), A.tile2lng(2474, 12)], [A.tile2lat(1324, 12), A.tile2lng(2470, 12)]]), zooms: [11, 13] },
    { name: 'a needle crossing many rows', polygon: A.grahamScan(P([[54.0, 37.0], [57.0, 37.001], [57.0, 37.0005]])), zooms: [8, 12] },
    // Not convex (the window never makes one): still the touch rule.
    { name: 'a notched outline', polygon: P([[55.0, 37.0], [55.0, 38.0], [55.6, 38.0], [55.2, 37.5], [55.6, 37.0]]), zooms: [9, 11] },
  ];
  for (const s of shapes) {
    const bounds = A.boundsOf(s.polygon);
    const est = A.estimateTiles(bounds, s.zooms[0], s.zooms[1], s.polygon);
    for (const r of est.ranges) {
      const expected = tileByTile(bounds, r.z, s.polygon);
      assert.equal(r.count, expected.length, `${s.name} z${r.z}`);
      const walked = [];
      A.eachAreaTile({ ranges: [r] }, s.polygon, (x, y) => walked.push(`${x}/${y}`));
      assert.deepEqual(walked.sort(), expected.sort(), `${s.name} z${r.z}`);
    }
  }
});

test('each zoom of an outline is counted once: a slider that moves again only adds up known counts', () => {
  const hull = A.grahamScan(AREAS[0].points);
  const bounds = A.boundsOf(hull);
  const known = {};
  const first = A.estimateTiles(bounds, 10, 12, hull, known);
  assert.deepEqual(Object.keys(known).map(Number), [10, 11, 12]);
  // What is known is used as it stands: a marked entry shows it was not counted again.
  known[11] = { ...known[11], count: 1 };
  const again = A.estimateTiles(bounds, 9, 12, hull, known);
  assert.deepEqual(again.ranges.map((r) => r.z), [9, 10, 11, 12]);
  assert.equal(again.ranges[2].count, 1);
  assert.equal(again.total, first.total - first.ranges[1].count + 1 + again.ranges[0].count);
  assert.ok(known[9], 'the new zoom is kept for the next move');
});

test('a zoom-18 estimate of a 200 km area holds per row, not per tile, and its walk yields exactly the count', () => {
  const hull = A.grahamScan(P([[55.0, 36.5], [56.0, 37.2], [55.9, 39.6], [54.9, 39.3]]));
  const est = A.estimateTiles(A.boundsOf(hull), 18, 18, hull);
  const r = est.ranges[0];
  assert.ok((r.xMax - r.xMin + 1) * (r.yMax - r.yMin + 1) > 2e6, 'a rectangle of millions of tiles');
  // Spot rows against the rule tile by tile.
  for (const y of [r.yMin, r.yMin + 1, Math.floor((r.yMin + r.yMax) / 2), r.yMax]) {
    let inRow = 0;
    A.eachAreaTile({ ranges: [{ ...r, yMin: y, yMax: y }] }, hull, () => { inRow++; });
    let byTile = 0;
    for (let x = r.xMin; x <= r.xMax; x++) if (A.tileTouchesPolygon(x, y, 18, hull)) byTile++;
    assert.equal(inRow, byTile, `row ${y}`);
  }
  assert.equal(A.rectangleTiles(est), (r.xMax - r.xMin + 1) * (r.yMax - r.yMin + 1));
});

test('an outline clicked past the 180th meridian is moved into the world, and its tiles past the last column wrap to the first', () => {
  const cases = [
    // [clicked points, their first longitude once moved]
    [P([[65, 185], [66, 190], [64, 195]]), -175],
    [P([[65, -190], [66, -185], [64, -170]]), 170],
    [P([[65, 545], [66, 550], [64, 555]]), -175],
    [P([[65, 170], [66, 175], [64, 179]]), 170],
  ];
  for (const [points, lng] of cases) {
    const moved = A.wrapOutline(points);
    assert.equal(moved[0].lng, lng, JSON.stringify(points));
    assert.ok(A.boundsOf(moved).west >= -180 && A.boundsOf(moved).west < 180);
  }
  // Chukotka across the meridian: 170° to 190° east at zoom 3 is the last column and the first.
  const across = A.grahamScan(A.wrapOutline(P([[10, -190], [20, -170], [10, -170]])));
  const est = A.estimateTiles(A.boundsOf(across), 3, 3, across);
  assert.deepEqual([est.ranges[0].xMin, est.ranges[0].xMax], [7, 8]);
  const tiles = [];
  A.eachAreaTile(est, across, (x, y, z) => tiles.push([x, y, z]));
  assert.deepEqual(tiles.sort(), [[0, 3, 3], [7, 3, 3]]);
  assert.equal(est.total, 2);
});
