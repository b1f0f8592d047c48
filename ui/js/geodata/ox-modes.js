// The map's modes on the page: the toolbar and status bar follow the mode,
// map clicks go where the mode says, the object lock, the shortcuts and the
// three context menus. Tracks, routes, the ruler and the download area plug
// in through their modules (OxTracks, OxRoutes, OxRuler, OxDownloadArea)
// when those exist; until then their keys say so and their menu entries wait.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var M = root.OxModeModel;
  var S = root.OxWaypointStore;

  var objectsLocked = true;          // closed at every start, never stored
  var ctxTarget = null;              // {kind: 'wp'|'map'|'track', point?, latlng, track?}
  var rightClickHandled = false;     // set by a map object's own menu, reset at every right click

  var MODE_BUTTONS = { hand: 'btn-hand', waypoint: 'btn-wp-add', track: 'btn-track-draw', route: 'btn-route-new', routeedit: 'btn-route-new', ruler: 'btn-ruler' };
  // Modes whose control can leave the toolbar for its overflow menu.
  var MENU_ENTRIES = { ruler: 'menu-ruler' };
  var TRANSIENT_WINDOWS = ['layers-modal', 'offline-modal', 'download-modal', 'live-modal', 'live-share-modal'];

  function plugged(name, fn) { var m = root[name]; return m && typeof m[fn] === 'function' ? m : null; }
  function call(name, fn) {
    var m = plugged(name, fn);
    return m ? m[fn].apply(m, Array.prototype.slice.call(arguments, 2)) : undefined;
  }
  function waits(feature) { showToast('⚠ ' + feature + ': функция пока недоступна'); }

  // ---- modes ----

  function entered(mode, previous) {
    call('OxRoutes', 'cancelEndpointPick');
    call('OxTracks', 'cancelJoinPick');
    if (previous === 'ruler' && mode !== 'ruler') call('OxRuler', 'clear');
    // An area being outlined for download gives way to any editing mode, or both would take the map's clicks.
    if (mode !== 'hand' && call('OxDownloadArea', 'picking')) call('OxDownloadArea', 'cancel');
    if (mode !== 'hand') TRANSIENT_WINDOWS.forEach(function (id) { if (doc.getElementById(id)) OxWindows.closeModal(id); });
    Object.keys(MODE_BUTTONS).forEach(function (m) {
      var b = doc.getElementById(MODE_BUTTONS[m]);
      if (b) b.classList.toggle('active', m === mode || (mode === 'routeedit' && m === 'route'));
    });
    Object.keys(MENU_ENTRIES).forEach(function (m) {
      var item = doc.getElementById(MENU_ENTRIES[m]);
      if (item) item.classList.toggle('active', m === mode);
    });
    doc.querySelectorAll('.tb-group').forEach(function (g) {
      var on = mode !== 'hand' && !!g.querySelector('#' + MODE_BUTTONS[mode]);
      g.classList.toggle('mode-on', on);
      var caption = g.querySelector('.tb-captioned');
      if (caption) caption.classList.toggle('active', on);
    });
    doc.getElementById('status-mode').textContent = M.MODE_NAMES[mode];
    OxMap.map.getContainer().classList.toggle('mode-crosshair', mode !== 'hand');
    // A double click finishes a drawing; it must not also zoom the map.
    if (OxMap.map.doubleClickZoom) OxMap.map.doubleClickZoom[M.CLICK_FINISHES[mode] ? 'disable' : 'enable']();
    call('OxRuler', 'refreshPanel');
  }

  function activeSession() {
    return call('OxTracks', 'activeSession') || call('OxRoutes', 'activeSession') || null;
  }

  // ---- the lock ----

  function updateLockButton() {
    var b = doc.getElementById('btn-lock');
    b.innerHTML = oxIcon(objectsLocked ? 'lock' : 'lock-open');
    b.classList.toggle('warn', objectsLocked);
    b.setAttribute('aria-pressed', objectsLocked ? 'true' : 'false');
  }
  function toggleLock() {
    objectsLocked = !objectsLocked;
    if (objectsLocked) call('OxTracks', 'cancelJoinPick');
    OxWaypoints.setDraggable(!objectsLocked);
    call('OxTracks', 'lockChanged', objectsLocked);
    OxMap.map.getContainer().style.cursor = '';
    updateLockButton();
    showToast(objectsLocked ? '🔒 Объекты заблокированы' : '🔓 Объекты разблокированы');
  }

  // ---- context menus ----

  var MENUS = { wp: 'ctx-wp', map: 'ctx-map', track: 'ctx-track' };
  function menuOpen(kind) { return !doc.getElementById(MENUS[kind]).hidden; }
  function closeCtxMenu() {
    var was = false;
    Object.keys(MENUS).forEach(function (k) {
      var m = doc.getElementById(MENUS[k]);
      if (!m.hidden) { m.hidden = true; was = true; }
    });
    if (was) ctxTarget = null;
    return was;
  }
  function openMenu(kind, event, target) {
    closeCtxMenu();
    ctxTarget = target;
    var m = doc.getElementById(MENUS[kind]);
    if (kind === 'map') {
      var undoPoint = m.querySelector('[data-ctx="route-undo-point"]');
      undoPoint.hidden = !call('OxRoutes', 'buildingHasPoints');
    }
    if (kind === 'track') call('OxTracks', 'prepareMenu', m, target.hit);
    var pos = M.menuPosition(event.clientX, event.clientY, root.innerWidth, root.innerHeight, kind);
    m.style.left = pos.left + 'px';
    m.style.top = pos.top + 'px';
    m.hidden = false;
  }

  function showCtxMenu(event, p) {
    rightClickHandled = true;
    if (event.preventDefault) event.preventDefault();
    openMenu('wp', event, { kind: 'wp', point: p });
  }
  function showCtxMenuTable(event, index) {
    var p = OxWpTable.rowPoint(index);
    if (p) showCtxMenu(event, p);
  }
  function showMapCtxMenuAt(event, latlng) { openMenu('map', event, { kind: 'map', latlng: latlng }); }
  function showTrackCtxMenuAt(event, track, hit) {
    rightClickHandled = true;
    openMenu('track', event, { kind: 'track', track: track, hit: hit });
    call('OxTracks', 'select', track);
  }

  function onMapContextMenu(e) {
    if (rightClickHandled) return;
    if (menuOpen('wp')) return;
    var hit = call('OxTracks', 'hitTest', e.latlng, e.containerPoint);
    if (hit) { showTrackCtxMenuAt(e.originalEvent, hit.track, hit); return; }
    showMapCtxMenuAt(e.originalEvent, e.latlng);
  }

  function pointAlive(p) { return S.state.waypoints.indexOf(p) >= 0; }

  function ctxAction(action, target) {
    var p = target.point;
    if (!pointAlive(p)) { showToast('Точка уже недоступна'); return; }
    switch (action) {
      case 'props': OxWaypoints.openProperties(p); break;
      case 'move': {
        if (objectsLocked) { showToast('🔒 Объекты заблокированы'); break; }
        var marker = OxWaypoints.markerOf(p);
        if (marker && marker.dragging) marker.dragging.enable();
        OxMap.map.panTo([p.lat, p.lng]);
        showToast('Перетащите точку в нужное место');
        break;
      }
      case 'center': OxMap.map.panTo([p.lat, p.lng]); break;
      case 'copy': OxWaypoints.copyCoordinates(p.lat, p.lng); break;
      case 'delete': deleteTargetPoint(p); break;
      default: OxWaypoints.openOutsideMap(action, p.lat, p.lng, p.name);
    }
  }
  function deleteTargetPoint(p) {
    if (S.deleteWaypoint(p)) showToast('Точка удалена (Ctrl+Z — отменить)');
  }

  function ctxMapAction(action, target) {
    var ll = target.latlng;
    switch (action) {
      case 'add': OxWaypoints.addWaypoint(ll); break;
      case 'center': OxMap.map.panTo(ll); break;
      case 'copy': OxWaypoints.copyCoordinates(ll.lat, ll.lng); break;
      case 'ruler': call('OxRuler', 'startAt', ll); break;
      case 'route-undo-point': call('OxRoutes', 'removeLastBuildPoint'); break;
      case 'road-from': call('OxRoutes', 'setRoadStart', ll); break;
      case 'road-to': call('OxRoutes', 'setRoadFinish', ll); break;
      default: OxWaypoints.openOutsideMap(action, ll.lat, ll.lng, 'точка на карте');
    }
  }
  function ctxTrackAction(action, target) { call('OxTracks', 'contextAction', action, target); }

  function onMenuClick(e) {
    var item = e.target.closest('[data-ctx]');
    if (!item || item.disabled) return;
    var menu = item.closest('.ctx-menu');
    var target = ctxTarget;
    closeCtxMenu();
    if (!target) return;
    if (menu.id === 'ctx-wp') ctxAction(item.dataset.ctx, target);
    else if (menu.id === 'ctx-map') ctxMapAction(item.dataset.ctx, target);
    else ctxTrackAction(item.dataset.ctx, target);
  }

  // ---- map clicks ----

  // Where the last click of a drawing landed, to know the second click of a double click.
  var lastDrawClick = null;
  function drawClickAdds(ev) {
    if (!ev) return true;
    var at = { x: ev.clientX, y: ev.clientY };
    var adds = M.drawClickAdds({ x: at.x, y: at.y, detail: ev.detail }, lastDrawClick);
    lastDrawClick = at;
    return adds;
  }

  function onMapClick(e) {
    closeCtxMenu();
    // Flagged so that later listeners of the same click (track lines) leave it alone.
    if (call('OxRoutes', 'takesMapClick', e.latlng)) { e.oxTaken = true; return; }
    if (M.CLICK_FINISHES[M.mode()] && !drawClickAdds(e.originalEvent)) return;
    switch (M.clickAction()) {
      case 'addWaypoint': OxWaypoints.addWaypoint(e.latlng); break;
      case 'routeNeedsWaypoint': showToast('⚠ Кликайте по существующим точкам (КП)'); break;
      case 'addTrackPoint': call('OxTracks', 'addDrawPoint', e.latlng, e.containerPoint); break;
      case 'addRoutePoint': call('OxRoutes', 'addFreePoint', e.latlng); break;
      default: break;
    }
  }
  // A double click, Enter or the panel's button end a drawing the same way:
  // every click of the double click has already placed its point.
  function finishDrawing() {
    var mode = M.mode();
    if (mode === 'track') call('OxTracks', 'finishDrawing');
    else if (mode === 'route' || mode === 'routeedit') call('OxRoutes', 'finishBuilding');
  }
  // A click on a waypoint while drawing is a click on the map at its centre.
  function waypointClickTaken(p, e) {
    if (M.CLICK_FINISHES[M.mode()] && !drawClickAdds(e && e.originalEvent)) return true;
    if (call('OxRoutes', 'takesWaypointClick', p)) return true;
    if (M.clickAction() !== 'addTrackPoint') return false;
    closeCtxMenu();
    call('OxTracks', 'addDrawPoint', L.latLng(p.lat, p.lng));
    return true;
  }
  // A waypoint's double click never zooms the map (the marker stops it); while
  // drawing it finishes like one on the map.
  function waypointDblClick() { if (M.CLICK_FINISHES[M.mode()]) finishDrawing(); }

  // ---- shortcuts ----

  function fitAll() {
    var pts = OxWaypoints.fitBoundsPoints()
      .concat(call('OxTracks', 'visiblePoints') || [])
      .concat(call('OxRoutes', 'visiblePoints') || []);
    if (!pts.length) { showToast('Нет объектов на карте'); return; }
    OxMap.map.fitBounds(L.latLngBounds(pts).pad(0.1), { maxZoom: 16 });
  }

  function startOr(moduleName, fn, feature) {
    if (plugged(moduleName, fn)) { if (!M.focusActiveGeometrySession()) root[moduleName][fn](); } else waits(feature);
  }

  var KEY_ACTIONS = {
    hand: function () { M.requestHandMode(); },
    waypoint: function () { M.toggleMode('waypoint'); },
    newTrack: function () { startOr('OxTracks', 'startNew', 'Треки'); },
    newRoute: function () { startOr('OxRoutes', 'startNew', 'Маршруты'); },
    ruler: function () { if (plugged('OxRuler', 'clear')) M.toggleMode('ruler'); else waits('Линейка'); },
    downloadArea: function () { if (plugged('OxDownloadArea', 'start')) root.OxDownloadArea.start(); else waits('Офлайн-карты'); },
    layers: function () { OxWindows.openModal('layers-modal'); },
    lock: toggleLock,
    fitAll: fitAll,
    // The point of the open waypoint menu, else the one a click opened the quick rename for.
    deleteTarget: function () {
      var p = ctxTarget && ctxTarget.kind === 'wp' && menuOpen('wp') ? ctxTarget.point : OxWaypoints.quickRenamePoint();
      if (!p) return;
      closeCtxMenu();
      OxWaypoints.closeQuickRename();
      if (pointAlive(p)) deleteTargetPoint(p);
    },
    finishDrawing: finishDrawing,
    undo: function () { OxWaypoints.undoLastAction(); },
    saveGpx: function () { if (plugged('OxGeoFiles', 'openSaveGpxDialog')) root.OxGeoFiles.openSaveGpxDialog(); else waits('Сохранить в GPX'); }
  };

  // false, 'offered' (a field the program focused that the user has not taken up) or true.
  function textFieldState(t) {
    if (!(t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName)))) return false;
    return t.dataset && t.dataset.offered === '1' ? 'offered' : true;
  }
  function onKey(e) {
    if (e.defaultPrevented || OxNotices.dialogOpen()) return;
    var action = M.keyAction(e, textFieldState(e.target));
    if (!action || action === 'escape') return;
    // Space on a button reached from the keyboard presses that button; Enter on any button does.
    if (action === 'hand' && e.code === 'Space' && e.target && e.target.closest && e.target.closest('button') &&
        e.target.matches(':focus-visible')) return;
    if (action === 'finishDrawing' && e.target && e.target.closest && e.target.closest('button, a')) return;
    e.preventDefault();
    KEY_ACTIONS[action]();
  }

  // Escape, after the overflow menu: a pending pick or drawing is cancelled
  // first, and only then windows close and the hand mode returns.
  function cancelPendingWork() {
    if (call('OxTracks', 'cancelJoinPick')) { showToast('Соединение треков отменено'); return true; }
    if (call('OxRoutes', 'cancelEndpointPick')) { showToast('Выбор точки маршрута отменён'); return true; }
    if (call('OxTracks', 'cancelDrawing')) return true;
    if (call('OxRoutes', 'cancelBuilding')) return true;
    return false;
  }

  function init() {
    M.setHooks({ activeSession: activeSession, entered: entered, toast: showToast });
    M.reset();
    var map = OxMap.map;
    map.on('click', onMapClick);
    map.on('dblclick', finishDrawing);
    map.on('contextmenu', onMapContextMenu);
    // A closed popup fades out for a moment and, until it is gone, would take
    // the right click meant for the map under it (it stops the menu event).
    map.on('popupclose', function (e) { var box = e.popup.getElement(); if (box) box.style.pointerEvents = 'none'; });
    map.on('popupopen', function (e) { var box = e.popup.getElement(); if (box) box.style.pointerEvents = ''; });
    doc.addEventListener('contextmenu', function () { rightClickHandled = false; }, true);
    doc.addEventListener('pointerdown', function (e) {
      if (!e.target.closest('.ctx-menu') && e.button !== 2) closeCtxMenu();
    }, true);
    Object.keys(MENUS).forEach(function (k) { doc.getElementById(MENUS[k]).addEventListener('click', onMenuClick); });
    doc.addEventListener('keydown', onKey);
    OxToolbar.registerAction('toggle-lock', toggleLock);
    OxToolbar.registerAction('mode-waypoint', function () { M.toggleMode('waypoint'); });
    updateLockButton();
    entered('hand', 'hand');
  }

  var OxModes = {
    init: init, isLocked: function () { return objectsLocked; }, toggleLock: toggleLock,
    setMode: M.setMode, toggleMode: M.toggleMode, requestHandMode: M.requestHandMode,
    focusActiveGeometrySession: M.focusActiveGeometrySession, currentMode: M.mode,
    showCtxMenu: showCtxMenu, showCtxMenuTable: showCtxMenuTable, showMapCtxMenuAt: showMapCtxMenuAt,
    showTrackCtxMenuAt: showTrackCtxMenuAt, closeCtxMenu: closeCtxMenu,
    ctxAction: ctxAction, ctxMapAction: ctxMapAction, ctxTrackAction: ctxTrackAction,
    waypointClickTaken: waypointClickTaken, waypointDblClick: waypointDblClick, cancelPendingWork: cancelPendingWork, fitAll: fitAll,
    LOCK_HINT: M.LOCK_HINT
  };
  root.OxModes = OxModes;
  ['setMode', 'toggleMode', 'requestHandMode', 'toggleLock', 'closeCtxMenu'].forEach(function (n) { root[n] = OxModes[n]; });
  if (typeof module !== 'undefined') module.exports = OxModes;
})(typeof window !== 'undefined' ? window : globalThis);
