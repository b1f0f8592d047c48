// GPX 1.1 files: reading waypoints, tracks and routes from files of any
// writer (elements matched by local name, so extension elements of any
// namespace are found), and writing them with the program's own extension
// elements. The readers return plain records in the shapes the editors keep;
// ids, numbers and timestamps are given by the editors when they add them.
(function (root) {
  'use strict';

  var X = root.OxXml || (typeof require !== 'undefined' ? require('./ox-xml.js') : null);
  var G = root.OxGeoFormat || (typeof require !== 'undefined' ? require('./ox-geo-format.js') : null);
  var Geo = root.OxGeo || (typeof require !== 'undefined' ? require('../geodata/ox-geo.js') : null);
  var Slices = root.OxSlices || (typeof require !== 'undefined' ? require('../shell/ox-slices.js') : null);

  var GPX_NS = 'http://www.topografix.com/GPX/1/1';
  var OXD_NS = 'urn:orvex:desktop:gpx-extensions:1';
  var DEFAULT_LINE_COLOR = '#4a8adf';
  var DEFAULT_DASH = '8 4';

  function trimmed(node) { return node ? X.textContent(node).trim() : ''; }

  // The extensions block of an element: its direct child, else the first one below it.
  function extensionsOf(node) {
    if (node.ext !== undefined) return node.ext;
    node.ext = X.child(node, 'extensions') || X.descendant(node, 'extensions');
    return node.ext;
  }
  // An extension value: the first descendant of the block with one of the names, tried in order.
  function extValue(node, names) {
    var ext = extensionsOf(node);
    if (!ext) return null;
    for (var i = 0; i < names.length; i++) {
      var found = X.descendant(ext, names[i]);
      if (found) return found;
    }
    return null;
  }
  function extText(node, names) {
    var v = extValue(node, names);
    return v ? trimmed(v) : null;
  }
  function positiveNumber(text) {
    var v = G.parseDecimal(text);
    return v > 0 ? v : null;
  }
  function intOr(text, fallback) {
    var v = parseInt(text, 10);
    return Number.isFinite(v) ? v : fallback;
  }
  function attrNumber(node, name) {
    var v = node.attrs[name];
    return v === undefined || v.trim() === '' ? NaN : Number(v);
  }

  var NUMBER_FIELDS = ['ele', 'hdop', 'vdop', 'pdop', 'speed', 'course'];
  var TEXT_FIELDS = ['time', 'name', 'desc'];
  var EXT_INTEGER_FIELDS = ['hr', 'cad', 'power'];

  // Point data of one trkpt from its direct children and extension values.
  function trackPointData(node) {
    var data = {};
    for (var i = 0; i < node.children.length; i++) {
      var c = node.children[i];
      if (NUMBER_FIELDS.indexOf(c.name) !== -1) {
        var v = G.parseDecimal(X.textContent(c));
        if (Number.isFinite(v) && data[c.name] === undefined) data[c.name] = v;
      } else if (TEXT_FIELDS.indexOf(c.name) !== -1) {
        var t = trimmed(c);
        if (t && data[c.name] === undefined) data[c.name] = t;
      } else if (c.name === 'sat') {
        var s = parseInt(X.textContent(c), 10);
        if (Number.isFinite(s) && data.sat === undefined) data.sat = s;
      }
    }
    if (extensionsOf(node)) {
      EXT_INTEGER_FIELDS.forEach(function (f) {
        var t = extText(node, [f]);
        var n = t == null ? NaN : parseInt(t, 10);
        if (Number.isFinite(n)) data[f] = n;
      });
      var temp = G.parseDecimal(extText(node, ['atemp']));
      if (Number.isFinite(temp)) data.temp = temp;
    }
    return data;
  }

  // Decodes a track point as soon as it is closed and keeps only the small
  // record in its parent: a file of a million points then holds no element
  // tree for them.
  function keepTrackPoint(node, parent) {
    if (node.name !== 'trkpt') return true;
    (parent.trkpts || (parent.trkpts = [])).push(
      { lat: attrNumber(node, 'lat'), lng: attrNumber(node, 'lon'), data: trackPointData(node) });
    return false;
  }

  function broken(e) { return new Error('Файл GPX повреждён: ' + e.message); }

  // Reads a GPX text. Options: defaultRadius, defaultColor (waypoints),
  // nextTrackId, nextRouteId (for unnamed objects), matchWaypoint(lat, lng,
  // label) → {id, radius} or null (links route points to existing waypoints),
  // kinds {waypoints, tracks, routes}. Returns {waypoints, tracks, routes,
  // skippedTrackPoints}; throws an Error with a Russian message when the text
  // is not a well-formed XML document.
  function read(text, options) {
    var doc;
    try {
      doc = X.parseTree(G.stripBom(text), keepTrackPoint);
    } catch (e) {
      throw broken(e);
    }
    return build(doc, options || {});
  }

  // The same result, read in slices of about `sliceMs` with `schedule(fn)`
  // between them, so that the page stays responsive while a large file is
  // read; the records are built in slices too.
  function readSliced(text, options, schedule, sliceMs) {
    return X.parseTreeSliced(G.stripBom(text), keepTrackPoint, schedule, sliceMs)
      .then(null, function (e) { throw broken(e); })
      .then(function (doc) {
        var b = builder(doc, options || {});
        return Slices.run(b.step, schedule, sliceMs).then(function () { return b.out; });
      });
  }

  function build(doc, opts) {
    var b = builder(doc, opts);
    b.step(null);
    return b.out;
  }

  // Builds the records of a document: waypoints, then the tracks point by
  // point (the step gives up its slice when more() says so), then routes.
  function builder(doc, opts) {
    var kinds = opts.kinds || { waypoints: true, tracks: true, routes: true };
    var out = { waypoints: [], tracks: [], routes: [], skippedTrackPoints: 0 };
    var tracks = kinds.tracks !== false ? trackBuilder(doc, opts) : null;
    var started = false;
    return {
      out: out,
      step: function (more) {
        if (!started) {
          started = true;
          if (kinds.waypoints !== false) out.waypoints = readWaypoints(doc, opts);
        }
        if (tracks) {
          if (!tracks.step(more)) return false;
          out.tracks = tracks.tracks;
          out.skippedTrackPoints = tracks.skipped;
        }
        if (kinds.routes !== false) out.routes = readRoutes(doc, opts);
        return true;
      }
    };
  }

  function readWaypoints(doc, opts) {
    var defaultRadius = opts.defaultRadius == null ? G.DEFAULT_RADIUS : opts.defaultRadius;
    var list = [];
    X.descendants(doc, 'wpt').forEach(function (w) {
      var lat = attrNumber(w, 'lat'), lng = attrNumber(w, 'lon');
      if (!Number.isFinite(lat) || !Number.isFinite(lng)) return;
      var color = extText(w, ['color', 'displaycolor']);
      var radius = positiveNumber(extText(w, ['radius', 'proximity']));
      list.push({
        name: trimmed(X.descendant(w, 'name')),
        desc: trimmed(X.descendant(w, 'desc')),
        icon: trimmed(X.descendant(w, 'sym')) || '⬤',
        color: color && /^#[0-9a-f]{6}$/i.test(color) ? color : (opts.defaultColor || G.DEFAULT_WAYPOINT_COLOR),
        radius: radius == null ? defaultRadius : radius,
        lat: lat,
        lng: lng
      });
    });
    return list;
  }

  // The tracks, one point at a time: its pieces flattened with seg = 1 on
  // each piece start, invalid points skipped and counted, and speed and
  // course filled in from the previous point. step(more) answers true when
  // every track is built.
  function trackBuilder(doc, opts) {
    var nextId = opts.nextTrackId || 1;
    var self = { tracks: [], skipped: 0, step: step };
    var trks = X.descendants(doc, 'trk');
    var ti = 0, segs = null, si = 0, pi = 0, cur = null, count = 0;
    function step(more) {
      while (ti < trks.length) {
        var trk = trks[ti];
        if (!cur) {
          segs = X.childrenNamed(trk, 'trkseg');
          if (!segs.length) segs = [trk];
          si = 0; pi = 0;
          cur = { points: [], pointsData: [], prevMs: NaN, pieceStart: true };
        }
        while (si < segs.length) {
          var list = segs[si].trkpts || [];
          while (pi < list.length) {
            addTrackPoint(cur, list[pi++]);
            if (more && ++count % 4096 === 0 && !more()) return false;
          }
          si++; pi = 0; cur.pieceStart = true;
        }
        finishTrack(trk, cur);
        cur = null;
        ti++;
      }
      return true;
    }
    function addTrackPoint(c, p) {
      if (!G.isTrackCoord(p.lat, p.lng)) { self.skipped++; return; }
      var n = c.points.length, d = p.data;
      if (c.pieceStart && n) d.seg = 1;
      c.pieceStart = false;
      var ms = d.time ? Date.parse(d.time) : NaN;
      if (n) {
        // Receivers often leave out speed and course; both follow from the previous point.
        var a = c.points[n - 1];
        if (d.speed === undefined && !d.seg && ms - c.prevMs > 0) {
          d.speed = Geo.haversine(a.lat, a.lng, p.lat, p.lng) / ((ms - c.prevMs) / 1000);
        }
        if (d.course === undefined) d.course = Geo.calcBearing(a.lat, a.lng, p.lat, p.lng);
      }
      c.prevMs = ms;
      c.points.push({ lat: p.lat, lng: p.lng });
      c.pointsData.push(d);
    }
    function finishTrack(trk, c) {
      if (c.points.length < 2) return;
      var nameNode = X.child(trk, 'name');
      var track = {
        name: nameNode ? trimmed(nameNode) : 'Трек ' + nextId,
        width: intOr(extText(trk, ['width']), 3),
        pointSize: intOr(extText(trk, ['pointsize']), 3),
        points: c.points,
        pointsData: c.pointsData
      };
      var color = Geo.safeCssColor(extText(trk, ['color', 'displaycolor']), null);
      if (color) track.color = color;
      nextId++;
      self.tracks.push(track);
    }
    return self;
  }

  function readRoutes(doc, opts) {
    var nextId = opts.nextRouteId || 1;
    var routes = [];
    X.descendants(doc, 'rte').forEach(function (rte) {
      var route = { points: [], labels: [], pointRadii: [], pointWaypointIds: [] };
      X.childrenNamed(rte, 'rtept').forEach(function (pt, k) {
        var lat = attrNumber(pt, 'lat'), lng = attrNumber(pt, 'lon');
        if (!Number.isFinite(lat) || !Number.isFinite(lng)) return;
        var nameNode = X.child(pt, 'name');
        var label = nameNode ? trimmed(nameNode) : '';
        if (!label) label = 'КП' + (k + 1);
        var match = opts.matchWaypoint ? opts.matchWaypoint(lat, lng, label) : null;
        var radius = positiveNumber(extText(pt, ['radius', 'proximity']));
        var wpId = extText(pt, ['waypointid']);
        route.points.push({ lat: lat, lng: lng });
        route.labels.push(label);
        route.pointRadii.push(radius != null ? radius : (match && match.radius > 0 ? match.radius : 0));
        route.pointWaypointIds.push(wpId || (match && match.id) || null);
      });
      if (route.points.length < 2) return;
      var nameNode = X.child(rte, 'name');
      route.name = nameNode ? trimmed(nameNode) : 'Маршрут ' + nextId;
      var color = Geo.safeCssColor(extText(rte, ['color', 'displaycolor']), null);
      if (color) route.color = color;
      route.width = intOr(extText(rte, ['width']), 3);
      var dash = extValue(rte, ['dasharray']);
      route.dashArray = dash ? trimmed(dash) : DEFAULT_DASH;
      nextId++;
      routes.push(route);
    });
    return routes;
  }

  function fixed6(v) { return Number(v).toFixed(6); }

  // Writes waypoints, tracks and routes (records as the editors keep them) as
  // one GPX 1.1 document.
  function write(data) {
    var e = X.escape;
    var out = [
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<gpx version="1.1" creator="OXD" xmlns="' + GPX_NS + '" xmlns:oxd="' + OXD_NS + '">'
    ];
    (data.waypoints || []).forEach(function (w) {
      out.push('  <wpt lat="' + fixed6(w.lat) + '" lon="' + fixed6(w.lng) + '">');
      out.push('    <name>' + e(w.name) + '</name>');
      if (w.desc) out.push('    <desc>' + e(w.desc) + '</desc>');
      out.push('    <sym>' + e(w.icon || '⬤') + '</sym>');
      out.push('    <extensions><oxd:color>' + e(w.color || G.DEFAULT_WAYPOINT_COLOR) + '</oxd:color>'
        + '<oxd:radius>' + e(w.radius || 0) + '</oxd:radius></extensions>');
      out.push('  </wpt>');
    });
    (data.tracks || []).forEach(function (t) {
      out.push('  <trk>');
      out.push('    <name>' + e(t.name) + '</name>');
      out.push('    <extensions><oxd:color>' + e(t.color || DEFAULT_LINE_COLOR) + '</oxd:color>'
        + '<oxd:width>' + e(t.width == null ? 3 : t.width) + '</oxd:width>'
        + '<oxd:pointSize>' + e(t.pointSize == null ? 3 : t.pointSize) + '</oxd:pointSize></extensions>');
      var pd = t.pointsData || [];
      var open = false;
      (t.points || []).forEach(function (p, i) {
        var d = pd[i] || {};
        if (!open || (i > 0 && d.seg)) {
          if (open) out.push('    </trkseg>');
          out.push('    <trkseg>');
          open = true;
        }
        var inner = '';
        if (typeof d.ele === 'number' && Number.isFinite(d.ele)) inner += '<ele>' + d.ele.toFixed(1) + '</ele>';
        if (d.time != null && d.time !== '') inner += '<time>' + e(d.time) + '</time>';
        out.push('      <trkpt lat="' + fixed6(p.lat) + '" lon="' + fixed6(p.lng) + '">' + inner + '</trkpt>');
      });
      if (open) out.push('    </trkseg>');
      out.push('  </trk>');
    });
    (data.routes || []).forEach(function (r) {
      out.push('  <rte>');
      out.push('    <name>' + e(r.name) + '</name>');
      out.push('    <extensions><oxd:color>' + e(r.color || DEFAULT_LINE_COLOR) + '</oxd:color>'
        + '<oxd:width>' + e(r.width == null ? 3 : r.width) + '</oxd:width>'
        + '<oxd:dashArray>' + e(r.dashArray == null ? '' : r.dashArray) + '</oxd:dashArray></extensions>');
      (r.points || []).forEach(function (p, i) {
        var label = r.labels && r.labels[i] ? r.labels[i] : 'КП' + (i + 1);
        var radius = r.pointRadii ? Number(r.pointRadii[i]) : 0;
        var wpId = r.pointWaypointIds ? r.pointWaypointIds[i] : null;
        var ext = '';
        if (radius > 0) ext += '<oxd:radius>' + e(radius) + '</oxd:radius>';
        if (wpId) ext += '<oxd:waypointId>' + e(wpId) + '</oxd:waypointId>';
        out.push('    <rtept lat="' + fixed6(p.lat) + '" lon="' + fixed6(p.lng) + '"><name>' + e(label) + '</name>'
          + (ext ? '<extensions>' + ext + '</extensions>' : '') + '</rtept>');
      });
      out.push('  </rte>');
    });
    out.push('</gpx>');
    return out.join('\n') + '\n';
  }

  var OxGpx = { read: read, readSliced: readSliced, write: write, NAMESPACE: OXD_NS };
  root.OxGpx = OxGpx;
  if (typeof module !== 'undefined') module.exports = OxGpx;
})(typeof window !== 'undefined' ? window : globalThis);
