// The three Ozi text formats: WPT (waypoints), PLT (tracks) and RTE
// (routes), read and written field by field. Readers return plain records in
// the shapes the editors keep; writers take those records.
(function (root) {
  'use strict';

  var G = root.OxGeoFormat || (typeof require !== 'undefined' ? require('./ox-geo-format.js') : null);
  var T = root.OxOziTime || (typeof require !== 'undefined' ? require('./ox-ozi-time.js') : null);

  var FEET_PER_METRE = 3.28084;
  var NO_ALTITUDE = -777;
  var CRLF = '\r\n';

  function fixed6(v) { return Number(v).toFixed(6); }

  // A radius field: a number ≥ 0 other than the Ozi "no value" −777.
  function radiusField(text) {
    if (text == null || text === '') return null;
    var v = G.parseDecimal(text);
    return Number.isFinite(v) && v >= 0 && v !== NO_ALTITUDE ? v : null;
  }

  // WPT: fields (1-based) 2 name, 3/4 position, 9 colour, 10 description, 14 radius.
  function readWpt(text, options) {
    var opts = options || {};
    var defaultRadius = opts.defaultRadius == null ? G.DEFAULT_RADIUS : opts.defaultRadius;
    var defaultColor = opts.defaultColor || G.DEFAULT_WAYPOINT_COLOR;
    var list = [];
    G.splitRecords(text).slice(4).forEach(function (line) {
      var f = G.csvSplit(line);
      if (f.length < 4) return;
      var pos = G.parseLatLng(f[2], f[3]);
      if (!pos) return;
      var radius = radiusField(f[13]);
      // Early versions of this program wrote the radius in field 17 and left 13–16 empty.
      if (radius == null && !f[12] && !f[13] && !f[14] && !f[15]) radius = radiusField(f[16]);
      list.push({
        name: f[1] || '',
        desc: f[9] || '',
        icon: '⬤',
        color: G.fromOziColor(f[8]) || defaultColor,
        radius: radius == null ? defaultRadius : radius,
        lat: pos.lat,
        lng: pos.lng
      });
    });
    return list;
  }

  function writeWpt(waypoints) {
    if (!waypoints || !waypoints.length) throw new Error('Нет точек для сохранения');
    var lines = ['OziExplorer Waypoint File Version 1.1', 'WGS 84', 'Reserved 2', 'Reserved 3'];
    waypoints.forEach(function (w, i) {
      var radius = Math.max(0, Number(w.radius) || 0);
      lines.push([
        w.num == null ? i + 1 : w.num, G.csvField(w.name), fixed6(w.lat), fixed6(w.lng), 1, 1, 0, 0,
        G.toOziColor(w.color || G.DEFAULT_WAYPOINT_COLOR), G.csvField(w.desc), 0, 0, '', radius, NO_ALTITUDE,
        '', '', '', '', '', ''
      ].join(','));
    });
    return lines.join(CRLF);
  }

  var INT_RE = /^-?\d+$/;
  var UINT_RE = /^\d+$/;
  function isNumberText(s) { return Number.isFinite(G.parseDecimal(s)); }

  // A PLT line that starts a track: "<int>,<int>,<colour>,<name>,…".
  function isTrackHeader(f) {
    if (f.length < 4 || !INT_RE.test(f[0]) || !INT_RE.test(f[1]) || !UINT_RE.test(f[2])) return false;
    var textual = f[3] !== '' && !isNumberText(f[3]);
    if (textual) return true;
    var tailOk = f.length >= 7 && [f[4], f[5], f[6]].every(function (v) { return v === '' || INT_RE.test(v); });
    // A point line "lat,lon,0|1,alt,…" with whole-number values looks the same; its third field is a break flag.
    return tailOk && Number(f[2]) > 1;
  }

  function readPlt(text, fileName) {
    var lines = G.splitRecords(text);
    if (lines.length && lines[0].indexOf('OziExplorer Track Point File Version') !== -1) lines = lines.slice(4);
    var base = G.baseName(fileName) || 'Трек';
    var tracks = [];
    var started = 0;
    var cur = null;
    function finish() {
      if (cur && cur.points.length >= 2) {
        var t = { name: cur.name, points: cur.points, pointsData: cur.pointsData };
        if (cur.color) t.color = cur.color;
        tracks.push(t);
      }
      cur = null;
    }
    function start(name, color) {
      finish();
      started++;
      cur = { name: name || base + ' ' + started, color: color, points: [], pointsData: [] };
    }
    lines.forEach(function (line) {
      if (!line.trim()) return;
      var f = G.csvSplit(line);
      if (isTrackHeader(f)) { start(f[3], G.fromOziColor(f[2])); return; }
      if (cur && f.length === 1 && INT_RE.test(f[0])) return;
      var lat = G.parseDecimal(f[0]), lng = G.parseDecimal(f[1]);
      if (f.length < 2 || !G.isTrackCoord(lat, lng)) return;
      if (!cur) start('', null);
      var data = {};
      var feet = G.parseDecimal(f[3]);
      if (Number.isFinite(feet) && feet !== NO_ALTITUDE) data.ele = feet / FEET_PER_METRE;
      var time = f[5] && f[6] ? T.fromTexts(f[5], f[6]) : null;
      if (!time && G.parseDecimal(f[4]) > 0) time = T.fromSerial(G.parseDecimal(f[4]));
      if (time) data.time = time;
      cur.points.push({ lat: lat, lng: lng });
      cur.pointsData.push(data);
    });
    finish();
    return tracks;
  }

  function writePlt(tracks) {
    if (!tracks || !tracks.length) throw new Error('Нет треков для сохранения');
    var usable = [];
    tracks.forEach(function (t) {
      var pd = t.pointsData || [];
      var pts = [];
      (t.points || []).forEach(function (p, i) {
        if (p && G.isTrackCoord(p.lat, p.lng)) pts.push({ p: p, d: pd[i] || {} });
      });
      if (pts.length >= 2) usable.push({ track: t, pts: pts });
    });
    if (!usable.length) throw new Error('Нет корректных треков для сохранения');
    var first = usable[0].track;
    var name = usable.length === 1 ? first.name
      : (first.name || 'Треки') + ' + ' + (usable.length - 1);
    var total = usable.reduce(function (n, u) { return n + u.pts.length; }, 0);
    var lines = ['OziExplorer Track Point File Version 2.1', 'WGS 84', 'Altitude is in Feet', 'Reserved 3',
      '0,2,' + G.toOziColor(first.color) + ',' + G.csvField(name == null ? '' : name) + ',1,0,2,8421376',
      String(total)];
    usable.forEach(function (u, ti) {
      u.pts.forEach(function (x, i) {
        var ele = x.d.ele;
        // A point without elevation says so with the format's own "no value",
        // so that it is not read back as sea level.
        var alt = typeof ele === 'number' && Number.isFinite(ele) ? (ele * FEET_PER_METRE).toFixed(8) : String(NO_ALTITUDE);
        var t = T.toOzi(x.d.time);
        lines.push([x.p.lat.toFixed(8), x.p.lng.toFixed(8), ti > 0 && i === 0 ? 1 : 0, alt, t.serial, t.date, t.time].join(','));
      });
    });
    return lines.join(CRLF);
  }

  // RTE. Options: nextRouteId (names of unnamed routes), matchWaypoint(lat,
  // lng, label) → {id, radius} or null.
  function readRte(text, options) {
    var opts = options || {};
    var nextId = opts.nextRouteId || 1;
    var routes = [];
    var cur = null;
    function finish() {
      if (cur && cur.points.length >= 2) {
        if (!cur.name) cur.name = 'Маршрут ' + nextId;
        nextId++;
        routes.push(cur);
      }
      cur = null;
    }
    G.splitRecords(text).forEach(function (line) {
      var f = G.csvSplit(line);
      if (f[0] === 'R') {
        finish();
        cur = { name: f[2] || '', width: 3, dashArray: '8 4', points: [], labels: [], pointRadii: [], pointWaypointIds: [] };
        var color = G.fromOziColor(f[4]);
        if (color) cur.color = color;
        return;
      }
      if (!cur || f[0] !== 'W') return;
      var label = f[4], pos = G.parseLatLng(f[5], f[6]);
      // Early versions of this program left out one number: label, lat, lon in fields 4–6.
      if (!pos) { label = f[3]; pos = G.parseLatLng(f[4], f[5]); }
      if (!pos) return;
      label = label || 'КП' + (cur.points.length + 1);
      var match = opts.matchWaypoint ? opts.matchWaypoint(pos.lat, pos.lng, label) : null;
      cur.points.push({ lat: pos.lat, lng: pos.lng });
      cur.labels.push(label);
      cur.pointRadii.push(match && match.radius > 0 ? match.radius : 0);
      cur.pointWaypointIds.push(match && match.id ? match.id : null);
    });
    finish();
    return routes;
  }

  function writeRte(routes) {
    if (!routes || !routes.length) throw new Error('Нет маршрутов для сохранения');
    var lines = ['OziExplorer Route File Version 1.0', 'WGS 84', 'Reserved 1', 'Reserved 2'];
    routes.forEach(function (r, i) {
      lines.push('R,' + i + ',' + G.csvField(r.name) + ',,' + G.toOziColor(r.color));
      (r.points || []).forEach(function (p, k) {
        var n = k + 1;
        var label = r.labels && r.labels[k] ? r.labels[k] : 'КП' + n;
        lines.push(['W', i, n, n, G.csvField(label), fixed6(p.lat), fixed6(p.lng)].join(','));
      });
    });
    return lines.join(CRLF);
  }

  var OxOzi = {
    readWpt: readWpt, writeWpt: writeWpt, readPlt: readPlt, writePlt: writePlt, readRte: readRte, writeRte: writeRte
  };
  root.OxOzi = OxOzi;
  if (typeof module !== 'undefined') module.exports = OxOzi;
})(typeof window !== 'undefined' ? window : globalThis);
