// The geometry of a download area: tile numbers in the spherical Web
// Mercator grid, the convex hull of the clicked points, which tiles an area
// touches and how many there are per zoom. The back end's native download
// filters its tiles by the same touch rule, so the estimate the window shows
// is the count the download queues.
(function (root) {
  'use strict';

  function lng2tile(lng, z) { return Math.floor((lng + 180) / 360 * Math.pow(2, z)); }
  function lat2tile(lat, z) {
    var r = lat * Math.PI / 180;
    return Math.floor((1 - Math.log(Math.tan(r) + 1 / Math.cos(r)) / Math.PI) / 2 * Math.pow(2, z));
  }
  // West edge of a column, north edge of a row.
  function tile2lng(x, z) { return x / Math.pow(2, z) * 360 - 180; }
  function tile2lat(y, z) {
    var n = Math.PI - 2 * Math.PI * y / Math.pow(2, z);
    return Math.atan(Math.sinh(n)) * 180 / Math.PI;
  }

  // Convex hull; collinear points are dropped, so three points on a line
  // leave fewer than three.
  function grahamScan(points) {
    if (!points || points.length < 3) return (points || []).slice();
    var pivot = points.reduce(function (best, p) {
      return p.lat < best.lat || (p.lat === best.lat && p.lng < best.lng) ? p : best;
    });
    var rest = points.filter(function (p) { return p !== pivot; });
    function angle(p) { return Math.atan2(p.lat - pivot.lat, p.lng - pivot.lng); }
    function dist(p) { var a = p.lat - pivot.lat, b = p.lng - pivot.lng; return a * a + b * b; }
    rest.sort(function (a, b) { return angle(a) - angle(b) || dist(a) - dist(b); });
    function turn(a, b, c) { return (b.lng - a.lng) * (c.lat - a.lat) - (b.lat - a.lat) * (c.lng - a.lng); }
    var stack = [pivot, rest[0]];
    for (var i = 1; i < rest.length; i++) {
      var c = rest[i];
      while (stack.length >= 2 && turn(stack[stack.length - 2], stack[stack.length - 1], c) <= 0) stack.pop();
      stack.push(c);
    }
    return stack;
  }

  // Even-odd rule along a line of constant latitude.
  function pointInPolygon(lat, lng, polygon) {
    var inside = false;
    for (var i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
      var a = polygon[i], b = polygon[j];
      if ((a.lat > lat) !== (b.lat > lat) && lng < (b.lng - a.lng) * (lat - a.lat) / (b.lat - a.lat) + a.lng) inside = !inside;
    }
    return inside;
  }

  // Side of point c against the line a→b (in lng/lat as x/y).
  function side(a, b, c) { return (b.lng - a.lng) * (c.lat - a.lat) - (b.lat - a.lat) * (c.lng - a.lng); }
  function onSegment(a, b, p) {
    return side(a, b, p) === 0 && Math.min(a.lng, b.lng) <= p.lng && p.lng <= Math.max(a.lng, b.lng)
      && Math.min(a.lat, b.lat) <= p.lat && p.lat <= Math.max(a.lat, b.lat);
  }
  function segmentsMeet(a, b, c, d) {
    var d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    return onSegment(c, d, a) || onSegment(c, d, b) || onSegment(a, b, c) || onSegment(a, b, d);
  }

  function tileTouchesPolygon(x, y, z, polygon) {
    if (!polygon || polygon.length < 3) return true;
    var west = tile2lng(x, z), east = tile2lng(x + 1, z), north = tile2lat(y, z), south = tile2lat(y + 1, z);
    var corners = [{ lat: north, lng: west }, { lat: north, lng: east }, { lat: south, lng: east }, { lat: south, lng: west }];
    var i;
    for (i = 0; i < 4; i++) if (pointInPolygon(corners[i].lat, corners[i].lng, polygon)) return true;
    for (i = 0; i < polygon.length; i++) {
      var p = polygon[i];
      if (p.lat >= south && p.lat <= north && p.lng >= west && p.lng <= east) return true;
    }
    for (i = 0; i < polygon.length; i++) {
      var a = polygon[i], b = polygon[(i + 1) % polygon.length];
      for (var k = 0; k < 4; k++) {
        if (segmentsMeet(a, b, corners[k], corners[(k + 1) % 4])) return true;
      }
    }
    return false;
  }

  function boundsOf(points) {
    var b = { north: -Infinity, south: Infinity, east: -Infinity, west: Infinity };
    points.forEach(function (p) {
      b.north = Math.max(b.north, p.lat); b.south = Math.min(b.south, p.lat);
      b.east = Math.max(b.east, p.lng); b.west = Math.min(b.west, p.lng);
    });
    return b;
  }

  // An outline clicked on a copy of the world beside the first one (the map
  // scrolled past the 180th meridian) is moved whole by turns of 360° so that
  // its western edge lies in the world; an area across the meridian then
  // reaches past 180° east, and its columns past the last one are the first
  // columns of the world again (see wrapColumn).
  function wrapOutline(points) {
    if (!points || !points.length) return points;
    var west = Math.min.apply(null, points.map(function (p) { return p.lng; }));
    var turns = Math.floor((west + 180) / 360);
    if (!turns) return points;
    return points.map(function (p) { return { lat: p.lat, lng: p.lng - turns * 360 }; });
  }
  function wrapColumn(x, z) { var n = Math.pow(2, z); return ((x % n) + n) % n; }

  function isConvex(polygon) {
    var sign = 0;
    for (var i = 0; i < polygon.length; i++) {
      var t = side(polygon[i], polygon[(i + 1) % polygon.length], polygon[(i + 2) % polygon.length]);
      if (t === 0) continue;
      if (sign && (t > 0) !== (sign > 0)) return false;
      sign = t;
    }
    return true;
  }

  // The columns of row y at zoom z whose tiles touch a convex polygon, as
  // [first, last] within xMin…xMax, or null. The tiles of one row that a
  // convex area touches are one run: those whose longitudes meet the part
  // of the area inside the row's band of latitude. The result is the touch
  // rule's, row by row instead of tile by tile.
  function rowRun(polygon, y, z, xMin, xMax) {
    var north = tile2lat(y, z), south = tile2lat(y + 1, z);
    var lo = Infinity, hi = -Infinity;
    for (var i = 0; i < polygon.length; i++) {
      var a = polygon[i], b = polygon[(i + 1) % polygon.length];
      if (a.lat >= south && a.lat <= north) { if (a.lng < lo) lo = a.lng; if (a.lng > hi) hi = a.lng; }
      for (var k = 0; k < 2; k++) {
        var edge = k ? south : north;
        if ((a.lat - edge) * (b.lat - edge) < 0) {
          var lng = a.lng + (b.lng - a.lng) * (edge - a.lat) / (b.lat - a.lat);
          if (lng < lo) lo = lng;
          if (lng > hi) hi = lng;
        }
      }
    }
    if (lo > hi) return null;
    var first = Math.max(xMin, lng2tile(lo, z)), last = Math.min(xMax, lng2tile(hi, z));
    // A run that ends exactly on a column edge also touches the column beside it.
    while (first > xMin && tile2lng(first, z) >= lo) first--;
    while (first < last && tile2lng(first + 1, z) < lo) first++;
    while (last < xMax && tile2lng(last + 1, z) <= hi) last++;
    while (last > first && tile2lng(last, z) > hi) last--;
    if (first > last || tile2lng(first + 1, z) < lo || tile2lng(last, z) > hi) return null;
    return [first, last];
  }

  // The runs of every row of a zoom's rectangle: a function of the row that
  // answers a list of [first, last]. A polygon that is not convex (the
  // window only makes convex ones) is tested tile by tile.
  function rowRuns(range, polygon) {
    if (!polygon || polygon.length < 3) return function () { return [[range.xMin, range.xMax]]; };
    if (isConvex(polygon)) {
      return function (y) { var run = rowRun(polygon, y, range.z, range.xMin, range.xMax); return run ? [run] : []; };
    }
    return function (y) {
      var runs = [], open = null;
      for (var x = range.xMin; x <= range.xMax; x++) {
        if (tileTouchesPolygon(x, y, range.z, polygon)) {
          if (open) open[1] = x; else runs.push(open = [x, x]);
        } else {
          open = null;
        }
      }
      return runs;
    };
  }

  function zoomRange(bounds, z) {
    return { z: z, xMin: lng2tile(bounds.west, z), xMax: lng2tile(bounds.east, z),
      yMin: lat2tile(bounds.north, z), yMax: lat2tile(bounds.south, z), count: 0 };
  }

  // One zoom's rectangle and the tiles of it the area touches.
  function countZoom(bounds, z, polygon) {
    var r = zoomRange(bounds, z);
    if (!polygon || polygon.length < 3) {
      r.count = (r.xMax - r.xMin + 1) * (r.yMax - r.yMin + 1);
      return r;
    }
    var runsOf = rowRuns(r, polygon);
    for (var y = r.yMin; y <= r.yMax; y++) {
      runsOf(y).forEach(function (run) { r.count += run[1] - run[0] + 1; });
    }
    return r;
  }

  // bounds: {north, south, east, west}; polygon may be null. `known` (a
  // plain object, optional) keeps the ranges already counted for this
  // outline by zoom, so moving a slider counts only the zooms not yet seen.
  function estimateTiles(bounds, zMin, zMax, polygon, known) {
    var ranges = [];
    var total = 0;
    for (var z = zMin; z <= zMax; z++) {
      var r = known && known[z] ? known[z] : countZoom(bounds, z, polygon);
      if (known) known[z] = r;
      total += r.count;
      ranges.push(r);
    }
    return { total: total, ranges: ranges };
  }

  // The tiles of an estimate that a download fetches, one at a time, zoom
  // by zoom and row by row, so a large area never sits in memory as a list.
  // next() answers [x, y, z] (the column wrapped into the world) or null.
  function areaTileWalker(estimate, polygon) {
    var ri = -1, range = null, runsOf = null, y = 0, runs = [], k = 0, x = 0, last = -1;
    function nextRun() {
      for (;;) {
        if (k < runs.length) { x = runs[k][0]; last = runs[k][1]; k++; return true; }
        if (range && y < range.yMax) {
          y++;
        } else {
          ri++;
          if (ri >= estimate.ranges.length) return false;
          range = estimate.ranges[ri];
          runsOf = rowRuns(range, polygon);
          y = range.yMin;
        }
        runs = runsOf(y);
        k = 0;
      }
    }
    return {
      next: function () {
        if (x > last && !nextRun()) return null;
        var t = [wrapColumn(x, range.z), y, range.z];
        x++;
        return t;
      }
    };
  }

  function eachAreaTile(estimate, polygon, fn) {
    var w = areaTileWalker(estimate, polygon);
    for (var t = w.next(); t; t = w.next()) fn(t[0], t[1], t[2]);
  }

  // Tiles in the rectangles of an estimate: what the download limit counts.
  function rectangleTiles(estimate) {
    return estimate.ranges.reduce(function (sum, r) { return sum + (r.xMax - r.xMin + 1) * (r.yMax - r.yMin + 1); }, 0);
  }

  var OxAreaMath = {
    lng2tile: lng2tile, lat2tile: lat2tile, tile2lng: tile2lng, tile2lat: tile2lat,
    grahamScan: grahamScan, pointInPolygon: pointInPolygon, tileTouchesPolygon: tileTouchesPolygon,
    boundsOf: boundsOf, estimateTiles: estimateTiles, eachAreaTile: eachAreaTile, areaTileWalker: areaTileWalker,
    countZoom: countZoom, rectangleTiles: rectangleTiles, wrapOutline: wrapOutline, wrapColumn: wrapColumn
  };
  root.OxAreaMath = OxAreaMath;
  if (typeof module !== 'undefined') module.exports = OxAreaMath;
})(typeof window !== 'undefined' ? window : globalThis);
