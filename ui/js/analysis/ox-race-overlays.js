// What the race report puts on the map: the race coloured by speed, its
// stops, the time at each taken control point, the missed points, and the
// cursor the speed chart moves. All of it lives in one group that goes as a
// whole when the report closes or is made again.
(function (root) {
  'use strict';

  var M = root.OxRaceModel;
  var group = null, cursor = null;

  function map() { return root.OxMap && root.OxMap.map; }
  function L() { return root.L; }
  function ll(p, i) { return [p.lat[i], p.lng[i]]; }

  // A boxed label made of text nodes, so a name never becomes markup.
  function boxIcon(text, cls) {
    var box = root.document.createElement('div');
    box.className = 'race-label ' + cls;
    box.textContent = text;
    return L().divIcon({ html: box, className: 'race-label-anchor', iconSize: null, iconAnchor: [-8, 10] });
  }

  function show(rep) {
    clear();
    var m = map();
    if (!m) return;
    var p = rep.prepared;
    group = L().layerGroup().addTo(m);
    var renderer = root.OxMap.trackLineRenderer;
    M.speedChunks(rep).forEach(function (c) {
      var line = [];
      for (var i = c.fromIdx; i <= c.toIdx; i++) line.push(ll(p, i));
      L().polyline(line, { renderer: renderer, color: c.color, weight: 5, opacity: 0.85, interactive: false, smoothFactor: 1 }).addTo(group);
    });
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
    if (group) { group.remove(); group = null; }
    hideCursor();
  }

  // Fits the map to points from…to with 15 % more around them, above a
  // panel `bottomPx` high.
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
    m.fitBounds(L().latLngBounds([s, w], [n, e]).pad(0.15), { animate: false, paddingBottomRight: [0, bottomPx || 0] });
  }

  var OxRaceOverlays = {
    show: show, clear: clear, showCursor: showCursor, hideCursor: hideCursor, zoomTo: zoomTo,
    layerCount: function () { return group ? group.getLayers().length : 0; }
  };
  root.OxRaceOverlays = OxRaceOverlays;
})(typeof window !== 'undefined' ? window : globalThis);
