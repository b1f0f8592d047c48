// What the ruler measures and says, free of the map: legs with their
// lengths and bearings, the texts of labels, panel, preview and toasts, and
// the snapping rules (a waypoint's centre first, then the exact closest
// position on a track line, else the cursor). The map module ox-ruler.js
// feeds it positions, pixels and the map's projection.
(function (root) {
  'use strict';

  var G = root.OxGeo || (typeof require !== 'undefined' ? require('./ox-geo.js') : null);
  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);
  var TG = root.OxTrackGeom || (typeof require !== 'undefined' ? require('./ox-track-geom.js') : null);

  var SNAP_PX = 12;
  // Markers outside this box around the cursor are not measured in pixels at all.
  var SNAP_BOX_PX = 13;
  // Track positions are found in the projection at this zoom, where a pixel
  // is a few centimetres, so that the point lands on the line at any view.
  var EXACT_ZOOM = 22;
  var COLOR = '#ff6a00';

  // ---- measuring ----

  function legs(points) {
    var out = [];
    for (var i = 1; i < points.length; i++) {
      var a = points[i - 1], b = points[i];
      out.push({
        from: a, to: b,
        length: G.haversine(a.lat, a.lng, b.lat, b.lng),
        bearing: G.calcBearing(a.lat, a.lng, b.lat, b.lng),
        mid: { lat: (a.lat + b.lat) / 2, lng: (a.lng + b.lng) / 2 }
      });
    }
    return out;
  }
  function total(points) {
    var m = 0;
    legs(points).forEach(function (l) { m += l.length; });
    return m;
  }

  // ---- texts ----

  function formatRulerDistance(m) {
    var r = Math.round(m * 10) / 10;
    if (r < 1000) return Tx.fixed(r, 1) + ' м';
    return Tx.fixed(r / 1000, 2) + ' км';
  }
  function pointCount(n) { return Tx.counted(n, 'points'); }
  // 359.6° reads 0°, not 360°.
  function wholeDegrees(b) { return Math.round(b) % 360; }
  function legLabel(leg) { return formatRulerDistance(leg.length) + ' · ' + wholeDegrees(leg.bearing) + '°'; }

  var CLICK_SNAP = { point: ' · в центр точки', track: ' · на линию трека' };
  var PREVIEW_SNAP = { point: ' · центр точки', track: ' · линия трека' };

  function clickToast(points, kind) {
    return '📐 Линейка: ' + formatRulerDistance(total(points)) + ' · ' + pointCount(points.length) + (CLICK_SNAP[kind] || '');
  }
  // From the last point to the cursor, and the total with it once there are legs.
  function previewText(points, cursor, kind) {
    var last = points[points.length - 1];
    var d = G.haversine(last.lat, last.lng, cursor.lat, cursor.lng);
    var text = formatRulerDistance(d);
    if (points.length >= 2) text += ' · всего ' + formatRulerDistance(total(points) + d);
    return text + (PREVIEW_SNAP[kind] || '');
  }

  // ---- snapping ----

  function inBox(p, box) { return p.lat >= box.s && p.lat <= box.n && p.lng >= box.w && p.lng <= box.e; }

  // The nearest candidate within reach on screen: {point, dist} or null.
  // candidates: positions {lat, lng}; box: degrees around the cursor that may
  // hold a candidate; toPixel(position) → container pixel.
  function nearestWaypoint(cursorPx, candidates, box, toPixel, reach) {
    var limit = reach == null ? SNAP_PX : reach;
    var best = null;
    for (var i = 0; i < candidates.length; i++) {
      var c = candidates[i];
      if (box && !inBox(c, box)) continue;
      var q = toPixel(c);
      var d = Math.hypot(q.x - cursorPx.x, q.y - cursorPx.y);
      if (d <= limit && (!best || d < best.dist)) best = { point: c, dist: d };
    }
    return best;
  }

  // The closest position to `cursor` on the segment a–b, reckoned in the
  // map's projection at EXACT_ZOOM. project(pos, zoom) → {x, y}; unproject
  // the reverse.
  function onSegment(cursor, a, b, project, unproject) {
    var r = TG.projectOnSegment(project(cursor, EXACT_ZOOM), project(a, EXACT_ZOOM), project(b, EXACT_ZOOM));
    if (r.t === 0) return { lat: a.lat, lng: a.lng };
    if (r.t === 1) return { lat: b.lat, lng: b.lng };
    var ll = unproject({ x: r.x, y: r.y }, EXACT_ZOOM);
    return { lat: ll.lat, lng: ll.lng };
  }

  // where: {free, hidden, cursor, cursorPx, waypoints, box, toPixel,
  //         trackSegment: () → {a, b} | null, project, unproject}
  // → {lat, lng, kind: 'point' | 'track' | null}
  function snap(where) {
    var c = where.cursor;
    if (where.free || where.hidden) return { lat: c.lat, lng: c.lng, kind: null };
    var wp = nearestWaypoint(where.cursorPx, where.waypoints || [], where.box, where.toPixel, SNAP_PX);
    if (wp) return { lat: wp.point.lat, lng: wp.point.lng, kind: 'point' };
    var seg = where.trackSegment ? where.trackSegment() : null;
    if (seg) {
      var p = onSegment(c, seg.a, seg.b, where.project, where.unproject);
      return { lat: p.lat, lng: p.lng, kind: 'track' };
    }
    return { lat: c.lat, lng: c.lng, kind: null };
  }

  // A ruler becomes a track with these properties.
  function trackOptions(points) {
    return { color: COLOR, width: 3, pointSize: 3, source: 'ruler', pointsData: points.map(function () { return {}; }) };
  }

  var OxRulerModel = {
    SNAP_PX: SNAP_PX, SNAP_BOX_PX: SNAP_BOX_PX, EXACT_ZOOM: EXACT_ZOOM, COLOR: COLOR,
    legs: legs, total: total, formatRulerDistance: formatRulerDistance, pointCount: pointCount,
    legLabel: legLabel, clickToast: clickToast, previewText: previewText,
    nearestWaypoint: nearestWaypoint, onSegment: onSegment, snap: snap, trackOptions: trackOptions
  };
  root.OxRulerModel = OxRulerModel;
  if (typeof module !== 'undefined') module.exports = OxRulerModel;
})(typeof window !== 'undefined' ? window : globalThis);
