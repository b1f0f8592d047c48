// Waypoints on the map: markers with their labels and radius circles, the
// quick rename popup, the properties dialog, outside web maps, copying
// coordinates and the undo button. The data live in OxWaypointStore.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var G = root.OxGeo;
  var S = root.OxWaypointStore;
  var NAME_MAX = 16;

  var markers = new Map();    // record -> {marker, circle}
  var look = { colorRadiusFill: '#4a8adf', colorRadiusStroke: '#4a8adf', radiusOpacity: 15, iconSize: 16 };

  function map() { return OxMap.map; }
  function locked() { return root.OxModes ? root.OxModes.isLocked() : true; }

  // ---- markers ----

  function iconFor(p) {
    var color = escapeHtml(G.safeCssColor(p.color));
    var symbol = G.markerSymbol(p.icon);
    // The plain dot symbol takes the point's colour, so the default marker reads as a filled dot.
    var ink = symbol === '⬤' ? ';color:' + color : '';
    var html = '<div class="wp-marker"><span class="wp-dot" style="background:' + color + ink + '">' +
      escapeHtml(symbol) + '</span><span class="wp-label">' + escapeHtml(p.name) + '</span></div>';
    return L.divIcon({ className: 'wp-icon', html: html, iconSize: [24, 24], iconAnchor: [12, 12] });
  }

  function circleFor(p) {
    if (!(p.radius > 0)) return null;
    return L.circle([p.lat, p.lng], {
      radius: p.radius, pane: 'waypointRadius', interactive: false, weight: 1, opacity: 0.75,
      color: G.safeCssColor(look.colorRadiusStroke, '#4a8adf'), fillColor: G.safeCssColor(look.colorRadiusFill, '#4a8adf'),
      fillOpacity: look.radiusOpacity / 100
    });
  }

  function entry(p) { return markers.get(p) || null; }

  function makeMarker(p) {
    var m = L.marker([p.lat, p.lng], { icon: iconFor(p), pane: 'waypointMarkers', zIndexOffset: 1200, riseOnHover: true,
      riseOffset: 500, draggable: !locked(), keyboard: false, title: '' });
    var drag = null;
    m.on('click', function (e) {
      L.DomEvent.stopPropagation(e);
      if (root.OxModes && root.OxModes.waypointClickTaken(p, e)) return;
      openQuickRename(p);
    });
    // Stopped here, a double click on a point never reaches the map's zoom.
    m.on('dblclick', function (e) {
      L.DomEvent.stopPropagation(e);
      if (root.OxModes) root.OxModes.waypointDblClick(p);
    });
    m.on('contextmenu', function (e) {
      L.DomEvent.stopPropagation(e);
      if (root.OxModes) root.OxModes.showCtxMenu(e.originalEvent, p);
    });
    m.on('dragstart', function () {
      drag = { from: { lat: p.lat, lng: p.lng }, meta: { updatedAt: p.updatedAt, source: p.source, syncedAt: p.syncedAt } };
    });
    m.on('drag', function () {
      var ll = m.getLatLng();
      p.lat = ll.lat; p.lng = ll.lng;
      var e = entry(p);
      if (e && e.circle) e.circle.setLatLng(ll);
    });
    m.on('dragend', function () {
      var ll = m.getLatLng();
      if (drag) S.moveWaypoint(p, drag.from, drag.meta, ll.lat, ll.lng);
      drag = null;
    });
    return m;
  }

  function show(p) {
    var e = entry(p);
    if (!e) { e = { marker: makeMarker(p), circle: null }; markers.set(p, e); }
    if (!S.isShown(p)) return;
    e.marker.addTo(map());
    if (e.marker.dragging) { if (locked()) e.marker.dragging.disable(); else e.marker.dragging.enable(); }
    if (e.circle) e.circle.remove();
    e.circle = circleFor(p);
    if (e.circle) e.circle.addTo(map());
  }
  function hide(p) {
    var e = entry(p);
    if (!e) return;
    e.marker.remove();
    if (e.circle) { e.circle.remove(); e.circle = null; }
  }

  // Rebuilds what the map shows of a point from its record.
  function refreshWaypoint(p) {
    var e = entry(p);
    if (!e) return show(p);
    e.marker.setIcon(iconFor(p));
    e.marker.setLatLng([p.lat, p.lng]);
    if (S.isShown(p)) show(p); else hide(p);
  }

  function setDraggable(on) {
    markers.forEach(function (e) { if (e.marker.dragging && e.marker._map) { if (on) e.marker.dragging.enable(); else e.marker.dragging.disable(); } });
  }
  function markerOf(p) { var e = entry(p); return e ? e.marker : null; }
  // Every layer of every point, for hiding all working objects at once.
  function workingLayers() {
    var out = [];
    markers.forEach(function (e) { out.push(e.marker); if (e.circle) out.push(e.circle); });
    return out;
  }
  function saveSoon() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }

  // ---- the undo button ----

  function updateUndoButton() {
    var b = doc.getElementById('btn-undo');
    if (!b) return;
    var st = OxUndo.buttonState();
    b.title = st.title;
    b.setAttribute('aria-label', st.title);
    b.setAttribute('aria-disabled', st.enabled ? 'false' : 'true');
    b.classList.toggle('dim', !st.enabled);
  }
  function undoLastAction() {
    showToast(OxUndo.undoLast());
    updateUndoButton();
    if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon();
  }

  // ---- adding ----

  function addWaypoint(latlng, nameHint, extras) {
    var x = extras || {};
    if (root.OxSession && typeof root.OxSession.showAllIfHidden === 'function') root.OxSession.showAllIfHidden();
    var p = S.addWaypoint(latlng.lat, latlng.lng, nameHint, x);
    if (!x.silent && !nameHint) showToast('Добавлена точка ' + p.name);
    return p;
  }

  // ---- references held by routes ----

  function syncWaypointReferences(p, oldName, withRadius) {
    if (root.OxRoutes && typeof root.OxRoutes.syncWaypointReferences === 'function') root.OxRoutes.syncWaypointReferences(p, oldName, withRadius);
  }
  function selectWp(p) {
    if (root.OxWidgets && typeof root.OxWidgets.selectWp === 'function') root.OxWidgets.selectWp(p);
  }

  // ---- quick rename ----

  var popup = null, renaming = null;
  // The point whose quick rename is open, or null.
  function quickRenamePoint() { return renaming && popup && popup.isOpen() ? renaming : null; }
  function closeQuickRename() { if (quickRenamePoint()) map().closePopup(popup); }
  function openQuickRename(p) {
    selectWp(p);
    var box = doc.createElement('form');
    box.className = 'wp-rename';
    var title = doc.createElement('div');
    title.className = 'wp-rename-title';
    title.textContent = 'Быстрое переименование';
    var input = doc.createElement('input');
    input.type = 'text'; input.maxLength = NAME_MAX; input.value = p.name.slice(0, NAME_MAX); input.id = 'wp-rename-input';
    // The name is offered for typing over, but until the user works in the
    // field Delete deletes the point (the map's shortcuts read this mark).
    input.dataset.offered = '1';
    var takeUp = function () { delete input.dataset.offered; };
    input.addEventListener('pointerdown', takeUp);
    input.addEventListener('input', takeUp);
    input.addEventListener('keydown', function (e) { if (root.OxModeModel.keyTakesUpField(e)) takeUp(); });
    var save = doc.createElement('button');
    save.type = 'submit'; save.className = 'btn-primary'; save.textContent = 'Сохранить';
    var props = doc.createElement('button');
    props.type = 'button'; props.className = 'btn-secondary'; props.textContent = 'Свойства';
    var row = doc.createElement('div');
    row.className = 'wp-rename-buttons';
    row.append(save, props);
    box.append(title, input, row);
    box.addEventListener('submit', function (e) {
      e.preventDefault();
      // A closed popup fades out for a moment with the focus still in its field: Enter there renames nothing.
      if (quickRenamePoint() !== p) return;
      var text = input.value.trim().slice(0, NAME_MAX);
      var old = p.name;
      // A point without a name cannot be found in the list or on the map: refused, the old name comes back.
      if (!text) {
        input.value = old.slice(0, NAME_MAX);
        input.select();
        showToast('⚠ Пустое название не сохранено — у точки осталось имя «' + old + '»');
        return;
      }
      p.name = text;
      S.touchPoint(p);
      syncWaypointReferences(p, old, false);
      map().closePopup();
      showToast('Название точки обновлено');
      if (root.OxWpTable) root.OxWpTable.refresh();
    });
    props.addEventListener('click', function () { map().closePopup(); openProperties(p); });
    renaming = p;
    popup = L.popup({ offset: [0, -10], className: 'wp-rename-popup', autoPan: true, closeButton: true })
      .setLatLng([p.lat, p.lng]).setContent(box).openOn(map());
    setTimeout(function () { input.focus(); input.select(); }, 0);
  }

  // ---- properties dialog ----

  var editing = null;
  var chosenIcon = '⬤';

  function buildIconGrid() {
    var grid = doc.getElementById('wp-p-icons');
    G.ICON_GROUPS.forEach(function (g) {
      var h = doc.createElement('div');
      h.className = 'wp-icon-group';
      h.textContent = g[0];
      grid.appendChild(h);
      g[1].forEach(function (cell) {
        var b = doc.createElement('button');
        b.type = 'button'; b.className = 'wp-icon-cell'; b.textContent = cell[0]; b.title = cell[1]; b.dataset.icon = cell[0];
        grid.appendChild(b);
      });
    });
    grid.addEventListener('click', function (e) {
      var b = e.target.closest('.wp-icon-cell');
      if (b) selectIcon(b.dataset.icon);
    });
  }
  function selectIcon(icon) {
    chosenIcon = icon;
    doc.querySelectorAll('#wp-p-icons .wp-icon-cell').forEach(function (c) { c.classList.toggle('selected', c.dataset.icon === icon); });
  }
  function openProperties(p) {
    editing = p;
    selectWp(p);
    doc.getElementById('wp-p-name').value = p.name.slice(0, NAME_MAX);
    doc.getElementById('wp-p-desc').value = p.desc || '';
    G.showColor(doc.getElementById('wp-p-color'), p.color, G.DEFAULT_WP_COLOR);
    doc.getElementById('wp-p-radius').value = String(p.radius || 0);
    doc.getElementById('wp-p-lat').value = G.formatDm(p.lat, 'N', 'S');
    doc.getElementById('wp-p-lng').value = G.formatDm(p.lng, 'E', 'W');
    selectIcon(G.markerSymbol(p.icon));
    OxWindows.openModal('wp-props-modal');
  }

  function saveProperties() {
    var p = editing;
    if (!p || S.state.waypoints.indexOf(p) < 0) { OxWindows.closeModal('wp-props-modal'); showToast('Точка уже недоступна'); return; }
    var latText = doc.getElementById('wp-p-lat').value, lngText = doc.getElementById('wp-p-lng').value;
    if (!latText.trim() || !lngText.trim()) { showToast('⚠ Укажите широту и долготу — точка не сохранена'); return; }
    var lat = G.parseCoordinateInput(latText, 'N', 'S'), lng = G.parseCoordinateInput(lngText, 'E', 'W');
    if (!G.validPair(lat, lng)) { showToast('⚠ Некорректные координаты точки — точка не сохранена'); return; }
    var old = p.name;
    var name = doc.getElementById('wp-p-name').value.trim().slice(0, NAME_MAX);
    if (name) p.name = name;
    p.desc = doc.getElementById('wp-p-desc').value.trim();
    p.color = G.readColor(doc.getElementById('wp-p-color'));
    var r = parseInt(doc.getElementById('wp-p-radius').value, 10);
    p.radius = isFinite(r) && r > 0 ? r : 0;
    p.icon = chosenIcon || '⬤';
    p.lat = lat; p.lng = lng;
    S.touchPoint(p);
    syncWaypointReferences(p, old, true);
    OxWindows.closeModal('wp-props-modal');
    showToast('Точка сохранена');
    if (root.OxWpTable) root.OxWpTable.refresh();
  }

  // ---- outside maps and the clipboard ----

  function outsideHosts() {
    var c = OxUtil.config();
    return c.outsideMaps && typeof c.outsideMaps === 'object' ? c.outsideMaps : {};
  }

  function openOutsideMap(kind, lat, lng, label) {
    if (!G.validPair(lat, lng)) { showToast('Некорректные координаты точки'); return Promise.resolve(false); }
    var url = G.outsideMapUrl(kind, lat, lng, outsideHosts());
    var title = G.outsideMapTitle(kind, label, lat, lng);
    var shell = root.OxShell;
    return Promise.resolve()
      .then(function () { return invokeBackend('open_map_viewer', { url: url, title: title }); })
      .then(function () { showToast('Открываю окно карты'); return true; }, function (err) {
        console.warn('map viewer:', err);
        return Promise.resolve()
          .then(function () {
            if (shell && shell.opener) return shell.opener.openUrl(url);
            if (!root.open(url, '_blank', 'noopener')) throw new Error('blocked');
            return null;
          })
          .then(function () { showToast('Открываю карту во внешнем браузере'); return true; },
            function (e) { console.warn('browser:', e); showToast('Не удалось открыть карту'); return false; });
      });
  }

  function copyCoordinates(lat, lng) {
    var text = Number(lat).toFixed(5) + ', ' + Number(lng).toFixed(5);
    var clip = root.navigator && root.navigator.clipboard;
    var write = clip && clip.writeText ? clip.writeText(text) : Promise.reject(new Error('no clipboard'));
    return write.then(function () { showToast('Скопировано: ' + text); return text; }, function (err) {
      console.warn('clipboard:', err);
      showToast('Не удалось скопировать координаты');
      return null;
    });
  }

  function fitBoundsPoints() {
    return S.state.waypoints.map(function (p) { return [p.lat, p.lng]; });
  }

  function init() {
    buildIconGrid();
    doc.getElementById('wp-p-save').addEventListener('click', saveProperties);
    doc.getElementById('wp-props-modal').addEventListener('click', function (e) {
      var b = e.target.closest('[data-outside]');
      if (!b || !editing) return;
      var lat = G.parseCoordinateInput(doc.getElementById('wp-p-lat').value, 'N', 'S');
      var lng = G.parseCoordinateInput(doc.getElementById('wp-p-lng').value, 'E', 'W');
      openOutsideMap(b.dataset.outside, lat, lng, editing.name);
    });
    S.setView({
      pointAdded: show,
      pointRemoved: function (p) { if (quickRenamePoint() === p) closeQuickRename(); hide(p); markers.delete(p); if (root.OxWpTable) root.OxWpTable.forget(p); },
      pointChanged: function (p) {
        refreshWaypoint(p);
        // A moved or renamed point changes its row and maybe its place in a sorted table.
        if (root.OxWpTable) root.OxWpTable.refresh();
        saveSoon();
        updateUndoButton();
        if (root.OxRoutes && typeof root.OxRoutes.waypointChanged === 'function') root.OxRoutes.waypointChanged(p);
      },
      // A loaded file whose objects are all gone leaves the register.
      pointsDeleted: function () { if (root.OxImported) root.OxImported.pruneToLive(); },
      setVisibility: function (set) { set.waypoints.forEach(function (p) { if (set.visible) show(p); else hide(p); }); },
      // Every change of points or sets ends here, so this is where the session is saved.
      listChanged: function () { if (root.OxWpTable) root.OxWpTable.refresh(); updateUndoButton(); saveSoon(); }
    });
    OxToolbar.registerAction('undo', undoLastAction);
    updateUndoButton();
  }

  var OxWaypoints = {
    init: init, addWaypoint: addWaypoint, refreshWaypoint: refreshWaypoint, markerOf: markerOf, setDraggable: setDraggable,
    openQuickRename: openQuickRename, quickRenamePoint: quickRenamePoint, closeQuickRename: closeQuickRename, openProperties: openProperties, openOutsideMap: openOutsideMap,
    copyCoordinates: copyCoordinates, undoLastAction: undoLastAction, updateUndoButton: updateUndoButton,
    syncWaypointReferences: syncWaypointReferences, fitBoundsPoints: fitBoundsPoints, look: look,
    workingLayers: workingLayers
  };
  root.OxWaypoints = OxWaypoints;
  ['addWaypoint', 'refreshWaypoint', 'undoLastAction', 'updateUndoButton'].forEach(function (n) { root[n] = OxWaypoints[n]; });
  root.findWaypointMatch = function (latlng, label) { return S.findWaypointMatch(latlng.lat, latlng.lng, label); };
  root.pushUndo = function (a) { OxUndo.push(a); updateUndoButton(); };
  root.clearUndoStack = function () {
    OxUndo.clear();
    if (root.OxTracks && typeof root.OxTracks.cancelJoinPick === 'function') root.OxTracks.cancelJoinPick();
    updateUndoButton();
  };
  if (typeof module !== 'undefined') module.exports = OxWaypoints;
})(typeof window !== 'undefined' ? window : globalThis);
