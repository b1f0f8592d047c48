// The ruler on the map: in the ruler mode a click adds a point (snapped to a
// waypoint's centre or onto a track line), each leg carries its length and
// bearing, a panel shows the total, and a preview runs from the last point
// to the cursor. It is a temporary object: nothing is stored, and leaving the
// mode clears it. The measuring and the texts live in OxRulerModel.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var M = root.OxRulerModel;

  var PAN_PX = 5;     // a press and release further apart than this were a pan

  var map, renderer;
  var points = [];          // {lat, lng}
  var markers = [], legLines = [], legLabels = [];
  var preview = { ring: null, line: null, label: null, frame: 0, event: null };
  var press = null;

  function modes() { return root.OxModes; }
  function inRulerMode() { return !!modes() && modes().currentMode() === 'ruler'; }
  function objectsHidden() { return !!(root.OxHideAll && root.OxHideAll.isHidden()); }
  function el(id) { return doc.getElementById(id); }

  // ---- snapping ----

  function shownWaypoints() {
    var out = [];
    root.OxWaypointStore.state.waypoints.forEach(function (p) {
      var m = root.OxWaypoints.markerOf(p);
      if (m && map.hasLayer(m)) out.push(p);
    });
    return out;
  }

  // position: where the cursor is; free: Alt held. → {lat, lng, kind}
  function snapRulerLatLng(position, free, cursorPx) {
    var cp = cursorPx || map.latLngToContainerPoint(position);
    var r = M.SNAP_BOX_PX;
    var sw = map.containerPointToLatLng([cp.x - r, cp.y + r]);
    var ne = map.containerPointToLatLng([cp.x + r, cp.y - r]);
    return M.snap({
      free: !!free,
      hidden: objectsHidden(),
      cursor: { lat: position.lat, lng: position.lng },
      cursorPx: cp,
      waypoints: free ? [] : shownWaypoints(),
      box: { s: sw.lat, w: sw.lng, n: ne.lat, e: ne.lng },
      toPixel: function (p) { return map.latLngToContainerPoint([p.lat, p.lng]); },
      trackSegment: function () {
        var hit = root.OxTracks && root.OxTracks.lineNear(cp, M.SNAP_PX);
        if (!hit) return null;
        return { a: hit.track.points[hit.segment], b: hit.track.points[hit.segment + 1] };
      },
      project: function (p, zoom) { return map.project(L.latLng(p.lat, p.lng), zoom); },
      unproject: function (p, zoom) { return map.unproject(L.point(p.x, p.y), zoom); }
    });
  }

  // ---- drawing ----

  // Points and legs measured while all objects are hidden stay hidden with them.
  function place(layer) { return root.OxHideAll ? root.OxHideAll.addLayer(layer) : layer.addTo(map); }
  function pointMarker(p) {
    return place(L.circleMarker([p.lat, p.lng], { renderer: renderer, interactive: false, radius: 5, weight: 2,
      color: M.COLOR, fillColor: M.COLOR, fillOpacity: 0.9 }));
  }
  function label(position, text, className, options) {
    return L.tooltip(Object.assign({ permanent: true, interactive: false, className: className }, options))
      .setLatLng([position.lat, position.lng]).setContent(text);
  }
  function drawLeg(leg) {
    legLines.push(place(L.polyline([[leg.from.lat, leg.from.lng], [leg.to.lat, leg.to.lng]], { renderer: renderer, interactive: false,
      color: M.COLOR, weight: 2, dashArray: '6 4', opacity: 0.8 })));
    legLabels.push(place(label(leg.mid, M.legLabel(leg), 'ruler-label', { direction: 'center' })));
  }
  function removeDrawn() {
    markers.concat(legLines, legLabels).forEach(function (l) { l.remove(); });
    markers = []; legLines = []; legLabels = [];
  }
  function redraw() {
    removeDrawn();
    points.forEach(function (p) { markers.push(pointMarker(p)); });
    M.legs(points).forEach(drawLeg);
  }

  // ---- the preview to the cursor ----

  function removePreview() {
    ['ring', 'line', 'label'].forEach(function (k) { if (preview[k]) { preview[k].remove(); preview[k] = null; } });
  }
  function showPreview(e) {
    var cp = map.mouseEventToContainerPoint(e);
    var s = snapRulerLatLng(map.containerPointToLatLng(cp), e.altKey, cp);
    var at = [s.lat, s.lng];
    if (s.kind) {
      if (!preview.ring) {
        preview.ring = L.circleMarker(at, { renderer: renderer, interactive: false, radius: 8, weight: 2, color: M.COLOR, fill: false }).addTo(map);
      } else preview.ring.setLatLng(at);
    } else if (preview.ring) { preview.ring.remove(); preview.ring = null; }
    if (!points.length) {
      ['line', 'label'].forEach(function (k) { if (preview[k]) { preview[k].remove(); preview[k] = null; } });
      return;
    }
    var last = points[points.length - 1];
    if (!preview.line) {
      preview.line = L.polyline([[last.lat, last.lng], at], { renderer: renderer, interactive: false, color: M.COLOR, weight: 2,
        dashArray: '2 5', opacity: 0.7 }).addTo(map);
    } else preview.line.setLatLngs([[last.lat, last.lng], at]);
    var text = M.previewText(points, s, s.kind);
    if (!preview.label) preview.label = label(s, text, 'ruler-label ruler-preview', { direction: 'right', offset: [14, 0] }).addTo(map);
    else { preview.label.setLatLng(at); preview.label.setContent(text); }
  }
  function onMouseMove(e) {
    if (!inRulerMode() || objectsHidden() || OxMap.isNotTheMap(e.target)) {
      preview.event = null;
      removePreview();
      return;
    }
    preview.event = e;
    if (preview.frame) return;
    preview.frame = root.requestAnimationFrame(function () {
      preview.frame = 0;
      if (preview.event && inRulerMode()) showPreview(preview.event);
    });
  }
  function onMouseLeave() { preview.event = null; removePreview(); }

  // ---- points ----

  function addRulerPoint(s) {
    points.push({ lat: s.lat, lng: s.lng });
    markers.push(pointMarker(s));
    var all = M.legs(points);
    if (all.length) drawLeg(all[all.length - 1]);
    if (preview.line) preview.line.setLatLngs([[s.lat, s.lng], [s.lat, s.lng]]);
    updateRulerPanel();
  }

  function undoRulerPoint() {
    if (!points.length) return;
    points.pop();
    redraw();
    removePreview();
    updateRulerPanel();
    showToast(points.length ? 'Убрана последняя точка линейки' : 'Линейка очищена');
  }

  function clearRuler() {
    points = [];
    removeDrawn();
    removePreview();
    updateRulerPanel();
  }

  // From the map menu's "Измерить расстояние отсюда".
  function startRulerFrom(position) {
    if (modes() && modes().focusActiveGeometrySession()) return;
    clearRuler();
    if (!inRulerMode()) modes().setMode('ruler');
    var s = snapRulerLatLng(position, false);
    addRulerPoint(s);
    showToast(M.clickToast(points, s.kind));
  }

  function saveRulerAsTrack() {
    if (points.length < 2) { showToast('Нужно минимум 2 точки линейки'); return null; }
    var S = root.OxTrackStore;
    var pts = points.slice();
    var t = S.createTrackFromPoints(pts, 'Линейка ' + S.state.trackIdCounter, M.trackOptions(pts));
    root.OxTracks.select(t);
    clearRuler();
    if (modes().currentMode() !== 'hand') modes().setMode('hand');
    OxWindows.openModal('tracks-modal');
    if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon();
    showToast('✓ Трек создан из линейки: ' + t.name + ' · ' + OxTexts.fixed(S.lengthKm(t), 2) + ' км');
    return t;
  }

  // ---- clicks: in the ruler mode the ruler takes them before any map object ----

  function onPointerDown(e) { press = e.button === 0 ? { x: e.clientX, y: e.clientY } : null; }
  function onClick(e) {
    if (!inRulerMode() || e.button !== 0) return;
    var p = press;
    press = null;
    if (root.OxTracks && root.OxTracks.joinPicking()) return;
    if (root.OxRoadRoutes && root.OxRoadRoutes.picking()) return;
    if (OxMap.isNotTheMap(e.target)) return;
    if (p && Math.hypot(e.clientX - p.x, e.clientY - p.y) > PAN_PX) return;
    e.stopPropagation();
    e.preventDefault();
    var cp = map.mouseEventToContainerPoint(e);
    var s = snapRulerLatLng(map.containerPointToLatLng(cp), e.altKey, cp);
    modes().closeCtxMenu();
    addRulerPoint(s);
    showToast(M.clickToast(points, s.kind));
  }

  // ---- the panel ----

  function updateRulerPanel() {
    var panel = el('ruler-panel');
    if (!panel) return;
    panel.hidden = !(inRulerMode() || points.length);
    el('ruler-total').textContent = M.formatRulerDistance(M.total(points));
    el('ruler-count').textContent = M.pointCount(points.length);
    el('ruler-to-track').disabled = points.length < 2;
    el('ruler-undo').disabled = !points.length;
    el('ruler-clear').disabled = !points.length;
  }

  function init() {
    map = OxMap.map;
    renderer = OxMap.canvasRenderer();
    var box = map.getContainer();
    box.addEventListener('pointerdown', onPointerDown, true);
    box.addEventListener('click', onClick, true);
    box.addEventListener('mousemove', onMouseMove);
    box.addEventListener('mouseleave', onMouseLeave);
    el('ruler-to-track').addEventListener('click', saveRulerAsTrack);
    el('ruler-undo').addEventListener('click', undoRulerPoint);
    el('ruler-clear').addEventListener('click', function () { clearRuler(); showToast('Линейка очищена'); });
    el('ruler-close').addEventListener('click', function () { modes().requestHandMode(); });
    OxToolbar.registerAction('toggle-ruler', function () { OxToolbar.closeMore(); modes().toggleMode('ruler'); });
    updateRulerPanel();
  }

  var OxRuler = {
    init: init,
    startAt: startRulerFrom, addPoint: addRulerPoint, undoPoint: undoRulerPoint, clear: clearRuler,
    saveAsTrack: saveRulerAsTrack, refreshPanel: updateRulerPanel, snap: snapRulerLatLng,
    pointCount: function () { return points.length; },
    points: function () { return points.map(function (p) { return { lat: p.lat, lng: p.lng }; }); },
    totalMeters: function () { return M.total(points); },
    workingLayers: function () { return markers.concat(legLines, legLabels); }
  };
  root.OxRuler = OxRuler;
  if (typeof module !== 'undefined') module.exports = OxRuler;
})(typeof window !== 'undefined' ? window : globalThis);
