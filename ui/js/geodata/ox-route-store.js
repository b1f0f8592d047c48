// Routes by control points: the records, their four per-point lists kept
// aligned through every edit, building and continuing, and the link to
// waypoints that keeps labels, radii and positions in step with them.
// Nothing here touches the document.
(function (root) {
  'use strict';

  var G = root.OxTrackGeom || (typeof require !== 'undefined' ? require('./ox-track-geom.js') : null);
  var Undo = root.OxUndo || (typeof require !== 'undefined' ? require('./ox-undo.js') : null);

  var LINK_M = 2;              // a waypoint this close counts as the point's waypoint
  var PALETTE = ['#df4a4a', '#4a8adf', '#dfdf4a', '#4adf7a', '#df7a4a', '#df4adf'];
  // The line styles a route can take, as the windows name them.
  var LINE_STYLES = [['8 4', 'Пунктир'], ['', 'Сплошная'], ['3 6', 'Редкий пунктир'], ['2 8', 'Точки']];
  var state = { routes: [], routeIdCounter: 1, settings: { routeColorMode: 'fixed', colorRoute: '#4a8adf' } };
  var noop = function () {};
  var view = { changed: noop, added: noop, removed: noop };
  var clock = function () { return Date.now(); };
  var waypoints = function () { return root.OxWaypointStore ? root.OxWaypointStore.state.waypoints : []; };
  var building = null;         // {route, token, snapshot or null for a new route}
  var tokenCounter = 0;

  function setView(v) { view = Object.assign({}, view, v); }
  function setClock(fn) { clock = fn; }
  function setWaypointSource(fn) { waypoints = fn; }
  function touch(r) { r.updatedAt = new Date(clock()).toISOString(); r.source = 'desktop'; r.syncedAt = null; }
  function alive(r) { return state.routes.indexOf(r) >= 0; }
  function norm(s) { return String(s == null ? '' : s).trim().toLowerCase(); }

  function createRouteFromPoints(points, name, labels, options) {
    var o = options || {};
    var id = Number(o.id) > 0 ? Math.floor(Number(o.id)) : state.routeIdCounter;
    if (id >= state.routeIdCounter) state.routeIdCounter = id + 1;
    var now = new Date(clock()).toISOString();
    var n = (points || []).length;
    var w = Math.round(Number(o.width));
    var r = {
      id: id,
      name: name || 'Маршрут ' + id,
      color: o.color || G.newColor(id, state.settings.routeColorMode, state.settings.colorRoute || '#4a8adf', PALETTE),
      width: w >= 1 && w <= 8 ? w : 3,
      dashArray: o.dashArray == null ? '8 4' : String(o.dashArray),
      points: (points || []).map(function (p) { return { lat: p.lat, lng: p.lng }; }),
      labels: [], pointRadii: [], pointWaypointIds: [],
      visible: o.visible !== false,
      createdAt: o.createdAt || o.updatedAt || now, updatedAt: o.updatedAt || o.createdAt || now,
      source: o.source || 'desktop', syncedAt: o.syncedAt == null ? null : o.syncedAt
    };
    for (var i = 0; i < n; i++) {
      var label = labels && labels[i] != null && String(labels[i]).trim() !== '' ? String(labels[i]) : 'КП' + (i + 1);
      var rad = o.pointRadii ? Number(o.pointRadii[i]) : 0;
      r.labels.push(label);
      r.pointRadii.push(rad > 0 ? rad : 0);
      r.pointWaypointIds.push(o.pointWaypointIds && o.pointWaypointIds[i] != null ? o.pointWaypointIds[i] : null);
    }
    if (o.isNew) r.isNew = true;
    if (o.index != null && o.index >= 0 && o.index <= state.routes.length) state.routes.splice(o.index, 0, r);
    else state.routes.push(r);
    view.added(r);
    return r;
  }

  function routeLen(r) { return G.lengthKm(r.points, []); }

  // By id; else a waypoint within 2 m, the one named like the label winning over the nearest.
  function findWaypointForRoutePoint(r, i) {
    if (i < 0 || i >= r.points.length) return null;
    var list = waypoints(), id = r.pointWaypointIds[i];
    if (id != null) for (var k = 0; k < list.length; k++) if (list[k].id === id) return list[k];
    var p = r.points[i], label = norm(r.labels[i]), near = null, nearD = Infinity, named = null;
    list.forEach(function (w) {
      var d = G.meters(p, w);
      if (d > LINK_M) return;
      if (d < nearD) { near = w; nearD = d; }
      if (label && norm(w.name) === label && !named) named = w;
    });
    return named || near;
  }

  function getRoutePointRadius(r, i, fallback) {
    if (Number(r.pointRadii[i]) > 0) return Number(r.pointRadii[i]);
    var w = findWaypointForRoutePoint(r, i);
    if (w && Number(w.radius) > 0) return Number(w.radius);
    return Number(fallback) > 0 ? Number(fallback) : 30;
  }

  // After a waypoint was renamed (or its properties saved, withRadius):
  // every route point that refers to it takes its name, id and maybe radius.
  function syncWaypointReferences(w, oldName, withRadius) {
    var changed = [];
    state.routes.forEach(function (r) {
      var hit = false;
      for (var i = 0; i < r.points.length; i++) {
        var id = r.pointWaypointIds[i];
        var match = (id != null && id === w.id) ||
          (G.meters(r.points[i], w) <= LINK_M && (id == null || norm(r.labels[i]) === norm(oldName) || norm(r.labels[i]) === norm(w.name)));
        if (!match) continue;
        r.labels[i] = w.name;
        r.pointWaypointIds[i] = w.id;
        if (withRadius) r.pointRadii[i] = Math.max(0, Number(w.radius) || 0);
        hit = true;
      }
      if (hit) { touch(r); changed.push(r); view.changed(r); }
    });
    return changed;
  }

  // A moved waypoint takes the route points linked to it by id along.
  function waypointMoved(w) {
    var changed = [];
    state.routes.forEach(function (r) {
      var hit = false;
      for (var i = 0; i < r.points.length; i++) {
        if (r.pointWaypointIds[i] == null || r.pointWaypointIds[i] !== w.id) continue;
        if (r.points[i].lat === w.lat && r.points[i].lng === w.lng) continue;
        r.points[i] = { lat: w.lat, lng: w.lng };
        hit = true;
      }
      if (hit) { touch(r); changed.push(r); view.changed(r); }
    });
    return changed;
  }

  // ---- per-point edits: the four lists move together ----

  var LISTS = ['points', 'labels', 'pointRadii', 'pointWaypointIds'];
  function movePoint(r, from, to) {
    var n = r.points.length;
    if (from < 0 || from >= n || to < 0 || to >= n || from === to) return false;
    LISTS.forEach(function (k) { var x = r[k].splice(from, 1)[0]; r[k].splice(to, 0, x); });
    touch(r); view.changed(r);
    return true;
  }
  function deletePoint(r, i) {
    if (i < 0 || i >= r.points.length) return null;
    if (r.points.length <= 2) return 'Минимум 2 точки в маршруте';
    LISTS.forEach(function (k) { r[k].splice(i, 1); });
    touch(r); view.changed(r);
    return 'Точка маршрута удалена';
  }
  function setLabel(r, i, text) {
    if (i < 0 || i >= r.points.length) return;
    var v = String(text == null ? '' : text).trim();
    r.labels[i] = v || 'КП' + (i + 1);
    touch(r); view.changed(r);
  }
  function setRadius(r, i, value) {
    if (i < 0 || i >= r.points.length) return;
    var v = Number(value);
    r.pointRadii[i] = isFinite(v) && v > 0 ? v : 0;
    touch(r); view.changed(r);
  }
  function appendPoint(r, lat, lng, label, radius, waypointId) {
    r.points.push({ lat: lat, lng: lng });
    r.labels.push(label || 'КП' + r.points.length);
    r.pointRadii.push(Number(radius) > 0 ? Number(radius) : 0);
    r.pointWaypointIds.push(waypointId == null ? null : waypointId);
    touch(r); view.changed(r);
  }
  function removeLastPoint(r) {
    if (!r.points.length) return false;
    LISTS.forEach(function (k) { r[k].pop(); });
    view.changed(r);
    return true;
  }

  // ---- building ----

  function snapshot(r) {
    var s = JSON.parse(JSON.stringify({ name: r.name, color: r.color, width: r.width, dashArray: r.dashArray, points: r.points,
      labels: r.labels, pointRadii: r.pointRadii, pointWaypointIds: r.pointWaypointIds, visible: r.visible,
      updatedAt: r.updatedAt, source: r.source, syncedAt: r.syncedAt }));
    return s;
  }
  function restore(r, s) { Object.keys(s).forEach(function (k) { r[k] = JSON.parse(JSON.stringify(s[k])); }); view.changed(r); }

  function startBuilding() {
    var r = createRouteFromPoints([], null, [], { isNew: true });
    building = { route: r, token: 'route-' + (++tokenCounter), snapshot: null };
    return r;
  }
  function continueBuilding(r) {
    if (!alive(r)) return null;
    building = { route: r, token: 'route-' + (++tokenCounter), snapshot: snapshot(r) };
    r.visible = true;
    view.changed(r);
    return r;
  }
  // Each point added while building can be taken back with the shared undo,
  // until the building ends; cancelling drops these actions from the stack.
  function recordBuildPoint() {
    var r = building.route;
    Undo.push({ type: 'addRoutePoint', route: r, sessionToken: building.token, count: r.points.length });
  }
  function addWaypointToBuild(w) {
    if (!building) return false;
    appendPoint(building.route, w.lat, w.lng, w.name, w.radius, w.id);
    recordBuildPoint();
    return true;
  }
  function addFreePoint(lat, lng) {
    if (!building) return false;
    appendPoint(building.route, lat, lng, null, 0, null);
    recordBuildPoint();
    return true;
  }
  // The last point while building, with its undo action (the map menu's
  // "Убрать последнюю точку маршрута" and the double click's second click).
  function removeLastBuildPoint() {
    if (!building || !removeLastPoint(building.route)) return false;
    var last = Undo.lastApplicable();
    if (last && last.type === 'addRoutePoint' && last.route === building.route) Undo.removeLast();
    return true;
  }
  // The building panel's arrows and delete. Reordering or removing makes the
  // build's point actions meaningless, so they leave the undo stack.
  function moveBuildPoint(from, to) {
    if (!building || !movePoint(building.route, from, to)) return false;
    Undo.removeSession(building.token);
    return true;
  }
  function deleteBuildPoint(i) {
    if (!building) return false;
    var r = building.route;
    if (i < 0 || i >= r.points.length) return false;
    LISTS.forEach(function (k) { r[k].splice(i, 1); });
    Undo.removeSession(building.token);
    touch(r); view.changed(r);
    return true;
  }
  // Colour, width and line style from the building panel or the window.
  function setStyle(r, color, width, dashArray) {
    var w = Math.round(Number(width));
    r.color = color;
    r.width = w >= 1 && w <= 8 ? w : 3;
    r.dashArray = dashArray == null ? '' : String(dashArray);
    touch(r); view.changed(r);
  }
  // {error} or {route, continued}
  function finishBuilding(name) {
    if (!building) return null;
    var r = building.route;
    if (r.points.length < 2) return { error: '⚠ Нужно минимум 2 КП' };
    var continued = !!building.snapshot;
    if (name && String(name).trim()) r.name = String(name).trim();
    delete r.isNew;
    touch(r);
    building = null;
    view.changed(r);
    return { route: r, continued: continued };
  }
  function cancelBuilding() {
    if (!building) return null;
    var b = building;
    building = null;
    Undo.removeSession(b.token);
    if (b.snapshot) { restore(b.route, b.snapshot); return 'Редактирование маршрута отменено'; }
    removeRouteObject(b.route);
    return 'Создание маршрута отменено';
  }

  function removeRouteObject(r) {
    var i = state.routes.indexOf(r);
    if (i < 0) return -1;
    if (building && building.route === r) { Undo.removeSession(building.token); building = null; }
    state.routes.splice(i, 1);
    view.removed(r);
    return i;
  }
  function deleteRoute(r) {
    var i = state.routes.indexOf(r);
    if (i < 0) return null;
    if (!r.isNew) Undo.push({ type: 'deleteRoute', route: r, index: i, snapshot: snapshot(r) });
    removeRouteObject(r);
    return 'Маршрут удалён (Ctrl+Z — вернуть)';
  }

  function registerUndo() {
    Undo.registerKind('deleteRoute', {
      gone: function (a) { return alive(a.route); },
      apply: function (a) {
        restore(a.route, a.snapshot);
        state.routes.splice(Math.min(a.index, state.routes.length), 0, a.route);
        view.added(a.route);
        return '↩ Маршрут восстановлен: ' + a.route.name;
      },
      name: function (a) { return a.route.name; }
    });
    // Only while that route is still being built and still ends with that point.
    Undo.registerKind('addRoutePoint', {
      gone: function (a) { return !building || building.route !== a.route || a.route.points.length !== a.count; },
      apply: function (a) { removeLastPoint(a.route); return '↩ Отменено: точка маршрута'; },
      name: function (a) { return a.route.name; }
    });
  }

  // ---- session ----

  function toSession() {
    return {
      routeIdCounter: state.routeIdCounter,
      routes: state.routes.filter(function (r) { return !r.isNew; }).map(function (r) {
        var s = snapshot(r);
        s.id = r.id; s.createdAt = r.createdAt;
        return s;
      })
    };
  }
  function fromSession(s) {
    state.routes.slice().forEach(removeRouteObject);
    building = null;
    state.routeIdCounter = 1;
    ((s && s.routes) || []).forEach(function (x) {
      var keep = [];
      (x.points || []).forEach(function (p, i) { if (p && G.validPoint(p.lat, p.lng)) keep.push(i); });
      if (keep.length < 2) return;
      function pick(list) { return Array.isArray(list) ? keep.map(function (i) { return list[i]; }) : null; }
      createRouteFromPoints(pick(x.points), x.name, pick(x.labels),
        Object.assign({}, x, { pointRadii: pick(x.pointRadii), pointWaypointIds: pick(x.pointWaypointIds) }));
    });
    var stored = Number(s && s.routeIdCounter);
    if (stored > state.routeIdCounter) state.routeIdCounter = Math.floor(stored);
  }

  var OxRouteStore = {
    state: state, setView: setView, setClock: setClock, setWaypointSource: setWaypointSource, alive: alive, touch: touch,
    createRouteFromPoints: createRouteFromPoints, routeLen: routeLen,
    findWaypointForRoutePoint: findWaypointForRoutePoint, getRoutePointRadius: getRoutePointRadius,
    syncWaypointReferences: syncWaypointReferences, waypointMoved: waypointMoved,
    movePoint: movePoint, deletePoint: deletePoint, setLabel: setLabel, setRadius: setRadius, removeLastPoint: removeLastPoint,
    removeLastBuildPoint: removeLastBuildPoint, moveBuildPoint: moveBuildPoint, deleteBuildPoint: deleteBuildPoint, setStyle: setStyle, PALETTE: PALETTE, LINE_STYLES: LINE_STYLES,
    startBuilding: startBuilding, continueBuilding: continueBuilding, addWaypointToBuild: addWaypointToBuild,
    addFreePoint: addFreePoint, finishBuilding: finishBuilding, cancelBuilding: cancelBuilding,
    building: function () { return building; },
    removeRouteObject: removeRouteObject, deleteRoute: deleteRoute, registerUndo: registerUndo,
    toSession: toSession, fromSession: fromSession
  };
  root.OxRouteStore = OxRouteStore;
  if (typeof module !== 'undefined') module.exports = OxRouteStore;
})(typeof window !== 'undefined' ? window : globalThis);
