// What the race report puts on the map: the race coloured by speed, its
// stops, the time at each taken control point, the missed points, and the
// cursor the speed chart moves. All of it lives in one group that goes as a
// whole when the report closes or is made again.
(function (root) {
  'use strict';

  var M = root.OxRaceModel;
  var group = null, cursor = null;
  var CHUNK = 5, LINE_TOL_M = 1;

  function map() { return root.OxMap && root.OxMap.map; }
  function L() { return root.L; }
  function ll(p, i) { return [p.lat[i], p.lng[i]]; }

  // A boxed label made of text nodes, so a name never becomes markup. It
  // stands to the left of its point: a control point's own name is written
  // to the right of its marker, and the two must not cover each other.
  function boxIcon(text, cls) {
    var box = root.document.createElement('div');
    box.className = 'race-label ' + cls;
    box.textContent = text;
    return L().divIcon({ html: box, className: 'race-label-anchor', iconSize: [0, 0], iconAnchor: [0, 0] });
  }

  // The labels and stops at once, the coloured race one colour per task
  // afterwards, so a long race never holds the page; resolves true once all
  // is drawn (false when cleared meanwhile).
  var SLICE_MS = 30, showing = 0;
  function show(rep) {
    clear();
    var m = map(), token = showing;
    if (!m) return Promise.resolve(false);
    var p = rep.prepared;
    group = L().layerGroup().addTo(m);
    rep.overall.stops.forEach(function (s) {
      var text = root.document.createElement('div');
      text.textContent = 'Стоянка ' + M.fmtDuration(s.duration);
      L().circleMarker([s.lat, s.lng], { radius: 8, color: '#e07070', fillColor: '#e07070', fillOpacity: 0.7, weight: 2, className: 'race-stop' })
        .bindPopup(text).addTo(group);
    });
    rep.taken.forEach(function (h) {
      L().marker(ll(p, h.trackIdx), { icon: boxIcon(h.label + ' ' + M.fmtClock(h.time), 'race-label-hit'), interactive: false, keyboard: false }).addTo(group);
    });
    rep.hits.forEach(function (h) {
      if (h.hit) return;
      var cp = rep.route.points[h.cpIdx];
      L().marker([cp.lat, cp.lng], { icon: boxIcon('✕ ' + h.label, 'race-label-missed'), interactive: false, keyboard: false }).addTo(group);
    });
    // One line of many pieces per colour: a long race has thousands of
    // chunks but only a few dozen colours. Both the lines and their drawing
    // go in slices.
    var byColor = {}, colors = [], chunks = M.speedChunks(rep), k = 0;
    var renderer = root.OxMap.trackLineRenderer, g = group;
    function lineOf(c) {
      var line = [], last = -1;
      for (var s = c.fromIdx; s < c.toIdx; s += CHUNK) {
        M.chunkLine(p, s, Math.min(c.toIdx, s + CHUNK), LINE_TOL_M).forEach(function (i) {
          if (i !== last) line.push([p.lat[i], p.lng[i]]);
          last = i;
        });
      }
      if (!byColor[c.color]) { byColor[c.color] = []; colors.push(c.color); }
      byColor[c.color].push(line);
    }
    return new Promise(function (resolve) {
      root.setTimeout(function next() {
        if (token !== showing) { resolve(false); return; }
        var until = Date.now() + SLICE_MS;
        while (k < chunks.length && Date.now() < until) {
          for (var end = Math.min(chunks.length, k + 64); k < end; k++) lineOf(chunks[k]);
        }
        while (k >= chunks.length && colors.length && Date.now() < until) {
          var color = colors.shift();
          L().polyline(byColor[color], { renderer: renderer, color: color, weight: 5, opacity: 0.85, interactive: false, smoothFactor: 1 }).addTo(g);
        }
        if (k < chunks.length || colors.length) root.setTimeout(next, 0); else resolve(true);
      }, 0);
    });
  }

  function showCursor(rep, i) {
    var m = map();
    if (!m || !rep || i < 0 || i >= rep.prepared.n) { hideCursor(); return; }
    var at = ll(rep.prepared, i);
    if (!cursor) {
      cursor = L().circleMarker(at, { radius: 6, weight: 2, color: '#ffffff', fillColor: '#4a8adf', fillOpacity: 1, interactive: false, pane: 'markerPane' }).addTo(m);
    } else cursor.setLatLng(at);
  }
  function hideCursor() { if (cursor) { cursor.remove(); cursor = null; } }

  function clear() {
    showing++;
    if (group) { group.remove(); group = null; }
    hideCursor();
  }

  // Fits the map to points from…to with 15 % more around them, above
  // whatever covers the map's bottom `bottomPx` (the panel, the widget bar),
  // leaving room for the labels above the top and below the bottom point.
  var LABEL_ROOM = 24;
  function zoomTo(rep, from, to, bottomPx) {
    var m = map();
    if (!m || !rep) return;
    var p = rep.prepared, a = Math.max(0, Math.min(from, to)), b = Math.min(p.n - 1, Math.max(from, to));
    var s = Infinity, n = -Infinity, w = Infinity, e = -Infinity;
    for (var i = a; i <= b; i++) {
      if (p.lat[i] < s) s = p.lat[i]; if (p.lat[i] > n) n = p.lat[i];
      if (p.lng[i] < w) w = p.lng[i]; if (p.lng[i] > e) e = p.lng[i];
    }
    if (!(n >= s)) return;
    m.fitBounds(L().latLngBounds([s, w], [n, e]).pad(0.15),
      { animate: false, paddingTopLeft: [0, LABEL_ROOM], paddingBottomRight: [0, (bottomPx || 0) + LABEL_ROOM] });
  }

  var OxRaceOverlays = {
    show: show, clear: clear, showCursor: showCursor, hideCursor: hideCursor, zoomTo: zoomTo,
    layerCount: function () { return group ? group.getLayers().length : 0; },
    layers: function () { return group ? group.getLayers() : []; },
    cursor: function () { return cursor ? cursor.getLatLng() : null; }
  };
  root.OxRaceOverlays = OxRaceOverlays;
})(typeof window !== 'undefined' ? window : globalThis);
