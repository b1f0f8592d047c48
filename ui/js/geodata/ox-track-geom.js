// Pure operations on a track's point list and its parallel per-point data:
// pieces, lengths, split, join, reverse, insert and delete. A piece starts at
// a point whose data say seg = 1; that flag has to travel with its point
// through every edit, or gaps appear or vanish in the drawn line.
(function (root) {
  'use strict';

  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);

  var R = 6371000;
  function rad(d) { return d * Math.PI / 180; }
  function meters(a, b) {
    var dp = rad(b.lat - a.lat), dl = rad(b.lng - a.lng);
    var h = Math.sin(dp / 2) * Math.sin(dp / 2) + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dl / 2) * Math.sin(dl / 2);
    return 2 * R * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
  }

  function isSegStart(data, i) { return i > 0 && !!(data && data[i] && Number(data[i].seg) === 1); }

  // The line's geometry: one list, or one list per piece.
  function pieces(points, data) {
    var out = [[]];
    for (var i = 0; i < points.length; i++) {
      if (isSegStart(data, i) && out[out.length - 1].length) out.push([]);
      out[out.length - 1].push(points[i]);
    }
    return out.length === 1 ? out[0] : out;
  }

  // Kilometres along the line; a step into a piece start is no line.
  function lengthKm(points, data) {
    var m = 0;
    for (var i = 1; i < points.length; i++) if (!isSegStart(data, i)) m += meters(points[i - 1], points[i]);
    return m / 1000;
  }
  // Straight kilometres from the first point to point i, gaps included.
  function fromStartKm(points, i) {
    var m = 0;
    for (var k = 1; k <= i && k < points.length; k++) m += meters(points[k - 1], points[k]);
    return m / 1000;
  }

  function copyData(d) { return d ? Object.assign({}, d) : {}; }
  function copyPoint(p) { return { lat: p.lat, lng: p.lng }; }

  // Removes the seg flag without leaving an empty key behind.
  function withoutSeg(d) { var c = copyData(d); delete c.seg; return c; }

  // Reverses in place; a piece starting at j now starts at n - j (the old
  // piece end becomes the new piece start).
  function reverse(points, data) {
    var n = points.length;
    var hasData = data.length > 0;
    var starts = [];
    if (hasData) for (var j = 1; j < n; j++) if (isSegStart(data, j)) starts.push(n - j);
    points.reverse();
    if (!hasData) return;
    data.reverse();
    for (var i = 0; i < n; i++) data[i] = withoutSeg(data[i]);
    starts.forEach(function (k) { data[k].seg = 1; });
  }

  // Deletes point i in place; a piece start passes to the next point.
  function deletePoint(points, data, i) {
    if (i < 0 || i >= points.length) return false;
    var wasStart = isSegStart(data, i);
    points.splice(i, 1);
    if (data.length) {
      data.splice(i, 1);
      if (wasStart && i < data.length && i > 0) data[i] = Object.assign(copyData(data[i]), { seg: 1 });
      if (data.length) data[0] = withoutSeg(data[0]);
    }
    return true;
  }

  function interpolateData(a, b, t) {
    var d = {};
    if (a && b && typeof a.ele === 'number' && typeof b.ele === 'number') d.ele = a.ele + (b.ele - a.ele) * t;
    var ta = a && a.time ? Date.parse(a.time) : NaN, tb = b && b.time ? Date.parse(b.time) : NaN;
    if (isFinite(ta) && isFinite(tb)) d.time = new Date(Math.round(ta + (tb - ta) * t)).toISOString();
    return d;
  }
  // Inserts a point after index i at fraction t of the step i → i+1.
  function insertAfter(points, data, i, latlng, t) {
    if (i < 0 || i >= points.length - 1) return false;
    points.splice(i + 1, 0, copyPoint(latlng));
    if (data.length) data.splice(i + 1, 0, interpolateData(data[i], data[i + 1], t));
    return true;
  }

  // Projection of p onto segment a-b in any plane coordinates: {t, dist}.
  function projectOnSegment(p, a, b) {
    var dx = b.x - a.x, dy = b.y - a.y;
    var len2 = dx * dx + dy * dy;
    var t = len2 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = Math.max(0, Math.min(1, t));
    var x = a.x + dx * t, y = a.y + dy * t;
    return { t: t, dist: Math.hypot(p.x - x, p.y - y), x: x, y: y };
  }

  // Cuts at k (0 < k < n-1): the point k belongs to both halves.
  function split(points, data, k) {
    if (!(k > 0 && k < points.length - 1)) return null;
    var second = { points: points.slice(k).map(copyPoint), data: data.length ? data.slice(k).map(copyData) : [] };
    if (second.data.length) second.data[0] = withoutSeg(second.data[0]);
    return {
      first: { points: points.slice(0, k + 1).map(copyPoint), data: data.length ? data.slice(0, k + 1).map(copyData) : [] },
      second: second
    };
  }

  // Joins B to A at the nearest pair of ends. Answers the joined lists and the
  // gap in metres; A's start stays A's start unless B goes in front.
  var JOIN_TOUCH_M = 0.5;
  function join(aPoints, aData, bPoints, bData) {
    var aS = aPoints[0], aE = aPoints[aPoints.length - 1], bS = bPoints[0], bE = bPoints[bPoints.length - 1];
    var pairings = [
      { d: meters(aE, bS), reverseB: false, bFirst: false },
      { d: meters(aE, bE), reverseB: true, bFirst: false },
      { d: meters(aS, bE), reverseB: false, bFirst: true },
      { d: meters(aS, bS), reverseB: true, bFirst: true }
    ];
    var best = pairings[0];
    for (var i = 1; i < pairings.length; i++) if (pairings[i].d < best.d) best = pairings[i];
    var withData = aData.length > 0 || bData.length > 0;
    function lists(pts, dat) {
      return { points: pts.map(copyPoint), data: withData ? pts.map(function (_, k) { return copyData(dat[k]); }) : [] };
    }
    var A = lists(aPoints, aData), B = lists(bPoints, bData);
    if (best.reverseB) reverse(B.points, B.data);
    var head = best.bFirst ? B : A, tail = best.bFirst ? A : B;
    if (best.d < JOIN_TOUCH_M) {
      // The two halves of an earlier split meet again: one joint point.
      tail.points.shift();
      if (withData) tail.data.shift();
    } else if (withData) {
      tail.data[0] = withoutSeg(tail.data[0]);
    }
    var out = { points: head.points.concat(tail.points), data: withData ? head.data.concat(tail.data) : [], gap: best.d };
    if (out.data.length) out.data[0] = withoutSeg(out.data[0]);
    return out;
  }

  // ", разрыв 120 м — прямой линией" for a real gap, '' when the ends met.
  function gapText(m) {
    if (!(m >= JOIN_TOUCH_M)) return '';
    var d = m < 1000 ? Math.round(m) + ' м' : Tx.fixed(m / 1000, 2) + ' км';
    return ', разрыв ' + d + ' — прямой линией';
  }

  // Latitude within ±90, longitude within ±180, and not the (0, 0) of a receiver without a fix.
  function validPoint(lat, lng) {
    return typeof lat === 'number' && typeof lng === 'number' && isFinite(lat) && isFinite(lng) &&
      Math.abs(lat) <= 90 && Math.abs(lng) <= 180 && !(lat === 0 && lng === 0);
  }

  var PALETTE = ['#df4a4a', '#4adf7a', '#4a8adf', '#dfdf4a', '#df7a4a', '#df4adf', '#4adfe0', '#7a4adf'];
  // The colour of a new track (or, with its own palette, of a new route).
  function newColor(id, mode, fixedColor, palette) {
    var p = palette || PALETTE;
    if (mode === 'palette') return p[(Math.max(1, id) - 1) % p.length];
    return fixedColor || '#4adf7a';
  }

  // Which points of a track get markers. Answers 'none', 'all' or 'viewport'
  // (only from the detail zoom, only the visible area).
  var FULL_RENDER_LIMIT = 600, GLOBAL_FULL_RENDER_LIMIT = 1200, DETAIL_ZOOM = 17;
  function markerPolicy(t) {
    if (!t.visible) return 'none';
    if (t.editing) return 'all';
    if (!(t.pointSize > 0)) return 'none';
    if (t.count <= FULL_RENDER_LIMIT && t.totalShown <= GLOBAL_FULL_RENDER_LIMIT) return 'all';
    return t.zoom >= DETAIL_ZOOM ? 'viewport' : 'none';
  }

  var OxTrackGeom = {
    meters: meters, isSegStart: isSegStart, pieces: pieces, lengthKm: lengthKm, fromStartKm: fromStartKm,
    reverse: reverse, deletePoint: deletePoint, insertAfter: insertAfter, projectOnSegment: projectOnSegment,
    split: split, join: join, gapText: gapText, JOIN_TOUCH_M: JOIN_TOUCH_M, validPoint: validPoint,
    PALETTE: PALETTE, newColor: newColor, markerPolicy: markerPolicy,
    FULL_RENDER_LIMIT: FULL_RENDER_LIMIT, GLOBAL_FULL_RENDER_LIMIT: GLOBAL_FULL_RENDER_LIMIT, DETAIL_ZOOM: DETAIL_ZOOM,
    copyData: copyData, copyPoint: copyPoint, withoutSeg: withoutSeg
  };
  root.OxTrackGeom = OxTrackGeom;
  if (typeof module !== 'undefined') module.exports = OxTrackGeom;
})(typeof window !== 'undefined' ? window : globalThis);
