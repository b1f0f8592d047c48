// Routes by control points on the page: their lines, building and
// continuing from map and waypoint clicks, the building panel and the
// "Маршруты по КП" window. Records and the waypoint link live in OxRouteStore.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var S = root.OxRouteStore;
  var G = root.OxGeo;

  var DBL_CLICK_PX = 6;
  var map, renderer;
  var lines = new Map();      // route -> polyline
  var selected = null;

  function el(id) { return doc.getElementById(id); }
  function save() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }
  function building() { var b = S.building(); return b ? b.route : null; }
  function mode() { return root.OxModes ? root.OxModes.currentMode() : 'hand'; }
  function km1(r) { return S.routeLen(r).toFixed(1); }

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
  function onRemoved(r) {
    var line = lines.get(r);
    if (line) line.remove();
    lines.delete(r);
    if (selected === r) selected = null;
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
    return true;
  }
  function addFreePoint(latlng) { if (building()) S.addFreePoint(latlng.lat, latlng.lng); }
  function finishBuilding(cp) {
    var r = building();
    if (!r) return;
    var n = r.points.length;
    if (cp && n >= 2) {
      var a = map.latLngToContainerPoint(r.points[n - 1]), b = map.latLngToContainerPoint(r.points[n - 2]);
      if (Math.hypot(a.x - b.x, a.y - b.y) <= DBL_CLICK_PX) S.removeLastPoint(r);
    }
    var res = S.finishBuilding(el('route-build-name').value);
    if (res.error) { showToast(res.error); return; }
    hidePanel();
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
    save();
    root.OxModes.setMode('hand');
    showToast(text);
    return true;
  }
  function activeSession() {
    var r = building();
    if (!r) return null;
    var b = S.building();
    return { name: 'построение маршрута', mode: b.snapshot ? 'routeedit' : 'route', focus: function () { showPanel(!!b.snapshot); } };
  }

  // ---- the building panel ----

  function showPanel(continuing) {
    el('route-build-title').textContent = continuing ? '✎ Редактирование маршрута по КП' : '⚑ Создание маршрута по КП';
    el('route-build-hint').textContent = continuing
      ? 'Клик по карте — добавить произвольную КП · клик по существующей точке — добавить её в маршрут · двойной клик — завершить'
      : 'Кликайте по существующим точкам (КП) для добавления · двойной клик — завершить';
    el('route-build-name').value = building() ? building().name : '';
    el('route-build-panel').hidden = false;
    refreshPanel();
  }
  function hidePanel() { el('route-build-panel').hidden = true; }
  function refreshPanel() {
    var r = building();
    if (!r || el('route-build-panel').hidden) return;
    el('route-build-stats').textContent = 'КП: ' + r.points.length + ' · Длина: ' + km1(r) + ' км';
    var list = el('route-build-points');
    list.textContent = '';
    r.points.forEach(function (p, i) {
      var li = doc.createElement('li');
      li.textContent = (i + 1) + '. ' + r.labels[i] + ' ' + p.lat.toFixed(4) + ', ' + p.lng.toFixed(4) +
        (r.pointRadii[i] > 0 ? ' · ' + r.pointRadii[i] + 'м' : '');
      list.appendChild(li);
    });
  }

  // ---- the window ----

  function refreshWindow() { if (OxWindows.isOpen('routes-modal')) renderList(); }
  function btn(text, cls, handler, disabled) {
    var b = doc.createElement('button');
    b.className = cls;
    b.textContent = text;
    b.disabled = !!disabled;
    b.addEventListener('click', function (e) { e.stopPropagation(); handler(); });
    return b;
  }
  function pointLine(r, i) {
    var li = doc.createElement('li');
    li.className = 'route-point';
    var label = doc.createElement('input');
    label.className = 'route-point-label';
    label.value = r.labels[i];
    label.setAttribute('aria-label', 'Название КП');
    label.addEventListener('change', function () { S.setLabel(r, i, label.value); save(); });
    var pos = doc.createElement('span');
    pos.className = 'route-point-pos muted';
    var p = r.points[i];
    pos.textContent = p.lat.toFixed(4) + '°N ' + p.lng.toFixed(4) + '°E';
    var leg = doc.createElement('span');
    leg.className = 'route-point-leg muted';
    if (i === 0) leg.textContent = '—';
    else {
      var q = r.points[i - 1];
      leg.textContent = (G.haversine(q.lat, q.lng, p.lat, p.lng) / 1000).toFixed(1) + ' км · ' + Math.round(G.calcBearing(q.lat, q.lng, p.lat, p.lng)) + '°';
    }
    var radius = doc.createElement('input');
    radius.type = 'number';
    radius.min = '0';
    radius.className = 'route-point-radius';
    radius.title = 'Радиус КП, м';
    radius.value = String(r.pointRadii[i]);
    radius.addEventListener('change', function () { S.setRadius(r, i, radius.value); save(); });
    var n = r.points.length;
    li.append(label, pos, leg, radius,
      btn('Выше', 'btn-secondary', function () { S.movePoint(r, i, i - 1); save(); }, i === 0),
      btn('Ниже', 'btn-secondary', function () { S.movePoint(r, i, i + 1); save(); }, i === n - 1),
      btn('Удалить', 'btn-secondary danger-text', function () { var t = S.deletePoint(r, i); if (t) showToast(t); save(); }));
    return li;
  }
  function renderList() {
    var list = el('route-rows');
    list.textContent = '';
    S.state.routes.forEach(function (r) {
      if (r.isNew) return;
      var li = doc.createElement('li');
      li.className = 'track-row route-row' + (r === selected ? ' selected' : '');
      var sw = doc.createElement('span');
      sw.className = 'track-swatch';
      sw.style.background = G.safeCssColor(r.color, '#888');
      var name = doc.createElement('input');
      name.className = 'track-name route-name';
      name.value = r.name;
      name.setAttribute('aria-label', 'Название маршрута');
      name.addEventListener('click', function (e) { e.stopPropagation(); });
      name.addEventListener('change', function () {
        var v = name.value.trim();
        if (v) { r.name = v; S.touch(r); save(); showToast('Маршрут переименован: ' + v); }
        renderList();
      });
      var head = doc.createElement('div');
      head.className = 'track-row-head';
      head.append(sw, name,
        btn(r.visible ? 'Скрыть' : 'Показать', 'btn-secondary route-eye', function () {
          r.visible = !r.visible; S.touch(r); onChanged(r); save();
          showToast((r.visible ? 'Маршрут показан: ' : 'Маршрут скрыт: ') + r.name);
        }),
        btn('Удалить', 'btn-secondary danger-text route-delete', function () {
          var text = S.deleteRoute(r);
          if (text) { root.OxWaypoints.updateUndoButton(); save(); showToast(text); }
        }));
      var meta = doc.createElement('span');
      meta.className = 'track-meta muted';
      meta.textContent = r.points.length + ' КП · ' + km1(r) + ' км · ' + r.width + 'px' + (r.source && r.source !== 'desktop' ? ' · ' + r.source : '');
      li.append(head, meta);
      if (r === selected) {
        var pts = doc.createElement('ol');
        pts.className = 'route-points';
        for (var i = 0; i < r.points.length; i++) pts.appendChild(pointLine(r, i));
        pts.addEventListener('click', function (e) { e.stopPropagation(); });
        li.appendChild(pts);
      }
      li.addEventListener('click', function () { selected = selected === r ? null : r; renderList(); });
      list.appendChild(li);
    });
    el('route-empty').hidden = S.state.routes.some(function (r) { return !r.isNew; });
    fillProps();
  }

  // ---- properties of the selected route: previewed live, taken back unless saved ----

  var preview = null;      // {route, name, color, width, dashArray} as before the preview
  var propsFor = null;
  function revertPreview() {
    var p = preview;
    preview = null;
    if (p && S.alive(p.route)) { p.route.color = p.color; p.route.width = p.width; p.route.dashArray = p.dashArray; onChanged(p.route); }
  }
  function fillProps() {
    if (propsFor === selected) return;
    if (preview && preview.route !== selected) revertPreview();
    propsFor = selected;
    el('route-props').hidden = !selected;
    if (!selected) return;
    el('route-p-name').value = selected.name;
    el('route-p-color').value = /^#[0-9a-f]{6}$/i.test(selected.color) ? selected.color : '#4adf7a';
    el('route-p-width').value = String(selected.width);
    var dash = el('route-p-dash');
    if (!Array.prototype.some.call(dash.options, function (o) { return o.value === selected.dashArray; })) {
      var o = doc.createElement('option');
      o.value = selected.dashArray;
      o.textContent = selected.dashArray;
      dash.appendChild(o);
    }
    dash.value = selected.dashArray;
  }
  function widthInput() { var w = Math.round(Number(el('route-p-width').value)); return w >= 1 && w <= 8 ? w : 3; }
  function previewProps() {
    var r = selected;
    if (!r) return;
    if (!preview) preview = { route: r, color: r.color, width: r.width, dashArray: r.dashArray };
    r.color = el('route-p-color').value; r.width = widthInput(); r.dashArray = el('route-p-dash').value;
    var line = lines.get(r);
    if (line) line.setStyle(style(r));
  }
  function saveProps() {
    var r = selected;
    if (!r) return;
    preview = null;
    var name = el('route-p-name').value.trim();
    if (name) r.name = name;
    r.color = el('route-p-color').value; r.width = widthInput(); r.dashArray = el('route-p-dash').value;
    S.touch(r);
    propsFor = null;
    onChanged(r);
    save();
    showToast('Свойства маршрута сохранены');
  }

  // ---- waypoints in step ----

  function syncWaypointReferences(p, oldName, withRadius) { S.syncWaypointReferences(p, oldName, withRadius); save(); }
  function waypointChanged(p) { if (S.waypointMoved(p).length) save(); }

  function init() {
    map = OxMap.map;
    renderer = L.canvas({ padding: 0.5 });
    S.setView({ added: onChanged, changed: onChanged, removed: onRemoved });
    S.registerUndo();
    S.state.routes.forEach(onChanged);
    OxWindows.onOpen('routes-modal', function () { propsFor = undefined; renderList(); });
    if (OxWindows.onClose) OxWindows.onClose('routes-modal', function () { revertPreview(); propsFor = undefined; });
    ['route-p-color', 'route-p-width', 'route-p-dash'].forEach(function (id) { el(id).addEventListener('input', previewProps); });
    el('route-p-save').addEventListener('click', saveProps);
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
    removeLastBuildPoint: function () { var r = building(); if (r) S.removeLastPoint(r); },
    syncWaypointReferences: syncWaypointReferences, waypointChanged: waypointChanged,
    visiblePoints: function () {
      var out = [];
      S.state.routes.forEach(function (r) { if (r.visible) r.points.forEach(function (p) { out.push([p.lat, p.lng]); }); });
      return out;
    },
    select: function (r) { selected = r; refreshWindow(); }
  };
  root.OxRoutes = OxRoutes;
  if (typeof module !== 'undefined') module.exports = OxRoutes;
})(typeof window !== 'undefined' ? window : globalThis);
