// Routes by control points on the page: their lines, building and
// continuing from map and waypoint clicks, and the building panel. Records
// and the waypoint link live in OxRouteStore, the window in OxRouteWindow.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var S = root.OxRouteStore;
  var G = root.OxGeo;

  var map, renderer;
  var lines = new Map();      // route -> polyline
  var selected = null;

  function el(id) { return doc.getElementById(id); }
  function save() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }
  function building() { var b = S.building(); return b ? b.route : null; }
  function mode() { return root.OxModes ? root.OxModes.currentMode() : 'hand'; }
  function km1(r) { return OxTexts.fixed(S.routeLen(r), 1); }

  // ---- lines ----

  function style(r) { return { color: r.color, weight: r.width, opacity: 0.9, dashArray: r.dashArray || null }; }
  function onChanged(r) {
    var line = lines.get(r);
    var ll = r.points.map(function (p) { return [p.lat, p.lng]; });
    var show = r.visible && ll.length > 0;
    if (!show) { if (line) { line.remove(); lines.delete(r); } }
    else if (!line) lines.set(r, L.polyline(ll, Object.assign({ renderer: renderer, interactive: false }, style(r))).addTo(map));
    else { line.setLatLngs(ll); line.setStyle(style(r)); }
    refreshPanel();
    refreshWindow();
  }
  function refreshWindow() { if (root.OxRouteWindow) root.OxRouteWindow.refresh(); }
  function undoButton() { if (root.OxWaypoints) root.OxWaypoints.updateUndoButton(); }
  function onRemoved(r) {
    var line = lines.get(r);
    if (line) line.remove();
    lines.delete(r);
    if (selected === r) selected = null;
    if (root.OxRaceReport) root.OxRaceReport.onRouteRemoved(r);
    refreshWindow();
  }

  // ---- building ----

  function startNew() {
    var r = S.startBuilding();
    OxWindows.closeModal('routes-modal');
    root.OxModes.setMode('route');
    showPanel(false);
    showToast('⚑ Кликайте по точкам (КП) для добавления в маршрут. Двойной клик — завершить');
    return r;
  }
  function requestNew() { if (!root.OxModes.focusActiveGeometrySession()) startNew(); }
  function continueSelected() {
    if (!selected) { showToast('Сначала выберите маршрут'); return; }
    if (root.OxModes.focusActiveGeometrySession()) return;
    if (root.OxRouteWindow) root.OxRouteWindow.revertPreview();
    S.continueBuilding(selected);
    OxWindows.closeModal('routes-modal');
    root.OxModes.setMode('routeedit');
    showPanel(true);
    showToast('Продолжение маршрута: щёлкайте по точкам — КП добавятся в конец. Двойной щелчок — сохранить');
  }
  function road() { return root.OxRoadRoutes; }
  function takesWaypointClick(p) {
    if (road() && road().takesWaypointClick(p)) return true;
    var m = mode();
    if ((m !== 'route' && m !== 'routeedit') || !building()) return false;
    S.addWaypointToBuild(p);
    undoButton();
    return true;
  }
  function addFreePoint(latlng) { if (building() && S.addFreePoint(latlng.lat, latlng.lng)) undoButton(); }
  function finishBuilding() {
    var r = building();
    if (!r) return;
    var res = S.finishBuilding(el('route-build-name').value);
    if (res.error) { showToast(res.error); return; }
    hidePanel();
    undoButton();
    root.OxModes.setMode('hand');
    selected = r;
    save();
    OxWindows.openModal('routes-modal');
    showToast((res.continued ? '✓ Маршрут обновлён: ' : '✓ Маршрут: ') + r.name + ' · ' + km1(r) + ' км · ' + r.points.length + ' КП');
  }
  function cancelBuilding() {
    if (!building()) return false;
    var text = S.cancelBuilding();
    hidePanel();
    undoButton();
    save();
    root.OxModes.setMode('hand');
    showToast(text);
    return true;
  }
  function activeSession() {
    var r = building();
    if (!r) return null;
    var b = S.building();
    return { name: b.snapshot ? 'редактирование маршрута' : 'создание маршрута', mode: b.snapshot ? 'routeedit' : 'route',
      focus: function () { showPanel(!!b.snapshot); } };
  }

  // ---- the building panel ----

  function showPanel(continuing) {
    var r = building();
    el('route-build-title').textContent = continuing ? '✎ Редактирование маршрута по КП' : '⚑ Создание маршрута по КП';
    el('route-build-hint').textContent = continuing
      ? 'Клик по карте — добавить произвольную КП · клик по существующей точке — добавить её в маршрут · двойной клик — завершить'
      : 'Кликайте по существующим точкам (КП) для добавления · двойной клик — завершить';
    el('route-build-name').value = r ? r.name : '';
    if (r) {
      G.showColor(el('route-build-color'), r.color, '#4a8adf');
      el('route-build-width').value = String(r.width);
      fillStyleSelect(el('route-build-dash'), r.dashArray, true);
    }
    el('route-build-panel').hidden = false;
    refreshPanel();
  }
  function hidePanel() { el('route-build-panel').hidden = true; }

  // The line styles as options; the building panel uses the short names.
  function fillStyleSelect(select, value, short) {
    select.textContent = '';
    S.LINE_STYLES.forEach(function (st) {
      var o = doc.createElement('option');
      o.value = st[0];
      o.textContent = short && st[0] === '3 6' ? 'Редкий' : st[1];
      select.appendChild(o);
    });
    // A pattern from a file that none of the styles names stays selectable.
    if (!S.LINE_STYLES.some(function (st) { return st[0] === value; })) {
      var extra = doc.createElement('option');
      extra.value = value;
      extra.textContent = value;
      select.appendChild(extra);
    }
    select.value = value;
  }
  function panelStyleChanged() {
    var r = building();
    if (!r) return;
    S.setStyle(r, G.readColor(el('route-build-color')), el('route-build-width').value, el('route-build-dash').value);
  }
  function panelPointButton(text, cls, handler, disabled) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = 'btn-secondary ' + cls;
    b.textContent = text;
    b.disabled = !!disabled;
    b.addEventListener('click', handler);
    return b;
  }
  function refreshPanel() {
    var r = building();
    if (!r || el('route-build-panel').hidden) return;
    el('route-build-stats').textContent = 'КП: ' + r.points.length + ' · Длина: ' + km1(r) + ' км';
    el('route-build-width-out').textContent = r.width + 'px';
    var list = el('route-build-points');
    list.textContent = '';
    var n = r.points.length;
    r.points.forEach(function (p, i) {
      var li = doc.createElement('li');
      li.className = 'route-build-point';
      var text = doc.createElement('span');
      text.className = 'route-build-point-text';
      text.textContent = (i + 1) + '. ' + r.labels[i] + ' ' + p.lat.toFixed(4) + ', ' + p.lng.toFixed(4) +
        (r.pointRadii[i] > 0 ? ' · ' + r.pointRadii[i] + 'м' : '');
      li.append(text,
        panelPointButton('Выше', 'route-build-up', function () { S.moveBuildPoint(i, i - 1); }, i === 0),
        panelPointButton('Ниже', 'route-build-down', function () { S.moveBuildPoint(i, i + 1); }, i === n - 1),
        panelPointButton('Удалить', 'danger-text route-build-delete', function () { S.deleteBuildPoint(i); }));
      list.appendChild(li);
    });
    list.scrollTop = list.scrollHeight;
  }

  // ---- the window's actions ----

  function fitRoute(r) {
    if (!r.points.length) return;
    var w = el('routes-modal');
    var pad = root.OxViewMath.fitPadding(map.getContainer().getBoundingClientRect(),
      OxWindows.isOpen('routes-modal') ? w.getBoundingClientRect() : null, { base: 30, extra: 20, maxShare: 0.7 });
    map.fitBounds(L.latLngBounds(r.points.map(function (p) { return [p.lat, p.lng]; })),
      { paddingTopLeft: [pad.left, pad.top], paddingBottomRight: [pad.right, pad.bottom], maxZoom: 16 });
  }
  function continueRoute(r) {
    if (!r) { showToast('Сначала выберите маршрут'); return; }
    selected = r;
    continueSelected();
  }
  function deleteRoute(r) {
    var wasBuilding = building() === r;
    var text = S.deleteRoute(r);
    if (!text) return;
    if (wasBuilding) { hidePanel(); root.OxModes.setMode('hand'); }
    root.OxWaypoints.updateUndoButton();
    if (root.OxImported) root.OxImported.pruneToLive();
    save();
    showToast(text);
  }
  function restyle(r, lineOnly) {
    if (lineOnly) { var line = lines.get(r); if (line) line.setStyle(style(r)); return; }
    onChanged(r);
  }

  // ---- waypoints in step ----

  function syncWaypointReferences(p, oldName, withRadius) {
    S.syncWaypointReferences(p, oldName, withRadius);
    if (road()) road().followRename(p, oldName);
    save();
  }
  function waypointChanged(p) { if (S.waypointMoved(p).length) save(); }

  // Routes are the plan laid over what was driven: their canvas stays after
  // the tracks' one in the map's pane whichever was made first. (A long track
  // is drawn only once its levels of detail are ready: after a restart, later
  // than the routes restored with it.)
  function keepOverTracks() {
    var own = renderer._container, tracks = OxMap.trackLineRenderer && OxMap.trackLineRenderer._container;
    if (!own || !tracks || own.parentNode !== tracks.parentNode) return;
    if (tracks.compareDocumentPosition(own) & Node.DOCUMENT_POSITION_PRECEDING) tracks.parentNode.insertBefore(own, tracks.nextSibling);
  }

  function init() {
    map = OxMap.map;
    renderer = OxMap.canvasRenderer();
    renderer.on('add', keepOverTracks);
    if (OxMap.trackLineRenderer) OxMap.trackLineRenderer.on('add', keepOverTracks);
    S.setView({ added: onChanged, changed: onChanged, removed: onRemoved });
    S.registerUndo();
    S.state.routes.forEach(onChanged);
    if (root.OxRouteWindow) root.OxRouteWindow.init();
    ['route-build-color', 'route-build-width', 'route-build-dash'].forEach(function (id) { el(id).addEventListener('input', panelStyleChanged); });
    el('route-build-name').addEventListener('keydown', function (e) { if (e.key === 'Enter') finishBuilding(null); });
    OxToolbar.registerAction('open-routes', function () { OxWindows.openModal('routes-modal'); });
    OxToolbar.registerAction('new-route', requestNew);
    el('route-new').addEventListener('click', requestNew);
    el('route-continue').addEventListener('click', continueSelected);
    el('route-build-done').addEventListener('click', function () { finishBuilding(null); });
    el('route-build-cancel').addEventListener('click', cancelBuilding);
  }

  var OxRoutes = {
    init: init, startNew: startNew, requestNew: requestNew, continueSelected: continueSelected,
    takesWaypointClick: takesWaypointClick, addFreePoint: addFreePoint,
    takesMapClick: function (ll) { return !!(road() && road().takesMapClick(ll)); },
    cancelEndpointPick: function () { return !!(road() && road().cancelEndpointPick()); },
    setRoadStart: function (ll) { if (road()) road().setRoadStart(ll); },
    setRoadFinish: function (ll) { if (road()) road().setRoadFinish(ll); },
    finishBuilding: finishBuilding, cancelBuilding: cancelBuilding, activeSession: activeSession,
    refreshWindow: refreshWindow, workingLayers: function () { return Array.from(lines.values()); },
    buildingHasPoints: function () { var r = building(); return !!(r && r.points.length); },
    removeLastBuildPoint: function () { if (S.removeLastBuildPoint()) undoButton(); },
    syncWaypointReferences: syncWaypointReferences, waypointChanged: waypointChanged,
    visiblePoints: function () {
      var out = [];
      S.state.routes.forEach(function (r) { if (r.visible) r.points.forEach(function (p) { out.push([p.lat, p.lng]); }); });
      return out;
    },
    select: function (r) { selected = r && S.alive(r) ? r : null; refreshWindow(); },
    selected: function () { return selected; },
    continueRoute: continueRoute, fitRoute: fitRoute, deleteRoute: deleteRoute, restyle: restyle, fillStyleSelect: fillStyleSelect
  };
  root.OxRoutes = OxRoutes;
  if (typeof module !== 'undefined') module.exports = OxRoutes;
})(typeof window !== 'undefined' ? window : globalThis);
