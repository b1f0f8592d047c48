// Waypoints and waypoint sets as data: the ordered lists, the counters,
// numbering and naming, set operations, the table's rows and orders, and
// the undo rules of the waypoint edits. The map view listens through
// setView() and draws; nothing here touches the document.
(function (root) {
  'use strict';

  var G = root.OxGeo || require('./ox-geo.js');
  var U = root.OxUndo || require('./ox-undo.js');

  var state = {
    waypoints: [],          // ordered records; the table's unsorted order and the export order
    waypointSets: [],       // {id, name, visible, waypoints: [records]}
    activeSetId: null,
    wpCounter: 1,
    waypointSetIdCounter: 1
  };
  var settings = { colorWpt: G.DEFAULT_WP_COLOR, defaultRadius: 30 };

  var noop = function () {};
  // pointAdded(p), pointRemoved(p), pointChanged(p), setVisibility(set), listChanged()
  var view = { pointAdded: noop, pointRemoved: noop, pointChanged: noop, setVisibility: noop, listChanged: noop, pointsDeleted: noop };
  function setView(v) { view = Object.assign({}, view, v); }
  var clock = function () { return Date.now(); };

  function reset() {
    state.waypoints = []; state.waypointSets = []; state.activeSetId = null;
    state.wpCounter = 1; state.waypointSetIdCounter = 1;
  }

  // ---- sets ----

  function setById(id) { return state.waypointSets.find(function (s) { return s.id === id; }) || null; }
  function getActiveSet() { return setById(state.activeSetId); }
  function setOf(p) { return state.waypointSets.find(function (s) { return s.waypoints.indexOf(p) >= 0; }) || null; }
  function isShown(p) { var s = setOf(p); return !s || s.visible; }

  function createWaypointSet(name) {
    var id = state.waypointSetIdCounter++;
    var set = { id: id, name: name || ('Набор ' + id), visible: true, waypoints: [] };
    state.waypointSets.push(set);
    state.activeSetId = id;
    view.listChanged();
    return set;
  }
  function ensureActiveSet() {
    var s = getActiveSet();
    if (s) return s;
    if (state.waypointSets.length) { state.activeSetId = state.waypointSets[0].id; return state.waypointSets[0]; }
    return createWaypointSet();
  }
  function setActiveSet(id) {
    if (!setById(id)) return false;
    state.activeSetId = id;
    view.listChanged();
    return true;
  }
  function toggleSetVisibility(id) {
    var s = setById(id);
    if (!s) return null;
    s.visible = !s.visible;
    view.setVisibility(s);
    view.listChanged();
    return s;
  }
  function renameWaypointSet(id, name) {
    var s = setById(id);
    var n = String(name == null ? '' : name).trim();
    if (!s || !n) return null;
    s.name = n;
    view.listChanged();
    return s;
  }
  // Not undoable: its points' deletions drop out of the undo offer too.
  function deleteWaypointSet(id) {
    var s = setById(id);
    if (!s) return null;
    s.waypoints.slice().forEach(function (p) { detach(p); });
    state.waypointSets.splice(state.waypointSets.indexOf(s), 1);
    if (state.activeSetId === id) state.activeSetId = state.waypointSets.length ? state.waypointSets[0].id : null;
    afterDeletion();
    return s;
  }

  // ---- points ----

  function nameTaken(name) { return state.waypoints.some(function (p) { return p.name === name; }); }

  // extras: id, desc, icon, color, radius, createdAt/importedAt, updatedAt, source, syncedAt
  function addWaypoint(lat, lng, nameHint, extras) {
    var x = extras || {};
    var hint = nameHint == null ? '' : String(nameHint);
    if (!hint) { while (nameTaken('wp' + state.wpCounter)) state.wpCounter++; }
    var num = state.wpCounter++;
    var radius = x.radius !== undefined ? Number(x.radius) : Number(settings.defaultRadius);
    var p = {
      id: x.id, name: hint || ('wp' + num), desc: x.desc != null ? String(x.desc) : '',
      icon: x.icon ? String(x.icon) : '⬤', color: x.color ? String(x.color) : settings.colorWpt,
      radius: isFinite(radius) && radius >= 0 ? radius : 30,
      lat: lat, lng: lng, num: num,
      createdAt: x.createdAt || x.importedAt, updatedAt: x.updatedAt, source: x.source, syncedAt: x.syncedAt
    };
    G.ensureMeta(p, 'wp', clock());
    state.waypoints.push(p);
    ensureActiveSet().waypoints.push(p);
    U.push({ type: 'addWaypoint', point: p });
    view.pointAdded(p);
    view.listChanged();
    return p;
  }

  function detach(p) {
    var i = state.waypoints.indexOf(p);
    if (i < 0) return false;
    state.waypoints.splice(i, 1);
    state.waypointSets.forEach(function (s) {
      var j = s.waypoints.indexOf(p);
      if (j >= 0) s.waypoints.splice(j, 1);
    });
    view.pointRemoved(p);
    return true;
  }
  function afterDeletion() { if (!state.waypoints.length) state.wpCounter = 1; view.pointsDeleted(); view.listChanged(); }

  function deleteWaypoint(p) {
    var set = setOf(p);
    if (!detach(p)) return false;
    U.push({ type: 'deleteWaypoint', point: p, hadCircle: p.radius > 0, setId: set ? set.id : null });
    afterDeletion();
    return true;
  }
  function deleteWaypoints(points) {
    var items = [];
    points.forEach(function (p) {
      var set = setOf(p);
      if (detach(p)) items.push({ point: p, hadCircle: p.radius > 0, setId: set ? set.id : null });
    });
    if (!items.length) return 0;
    U.push({ type: 'deleteWaypoints', items: items });
    afterDeletion();
    return items.length;
  }

  function touchPoint(p) { G.touch(p, clock()); view.pointChanged(p); }

  // A finished drag; recorded only when the point really moved.
  function moveWaypoint(p, from, meta, lat, lng) {
    p.lat = lat; p.lng = lng;
    if (from.lat === lat && from.lng === lng) { view.pointChanged(p); return false; }
    G.touch(p, clock());
    U.push({ type: 'moveWaypoint', point: p, from: { lat: from.lat, lng: from.lng }, meta: meta,
      touchedAt: p.updatedAt, to: { lat: lat, lng: lng } });
    view.pointChanged(p);
    return true;
  }

  // Put back a deleted point at the end of the list and of its set.
  function reinsert(item) {
    var set = item.setId == null ? null : setById(item.setId);
    if (item.setId != null && !set) return false;
    if (state.waypoints.indexOf(item.point) >= 0) return false;
    state.waypoints.push(item.point);
    if (set) set.waypoints.push(item.point);
    view.pointAdded(item.point);
    return true;
  }

  var setGone = function (item) { return item.setId != null && !setById(item.setId); };
  U.registerKind('addWaypoint', {
    gone: function (a) { return state.waypoints.indexOf(a.point) < 0; },
    apply: function (a) { detach(a.point); afterDeletion(); return '↩ Отменено: добавление точки'; },
    name: function (a) { return a.point.name; }
  });
  U.registerKind('deleteWaypoint', {
    gone: function (a) { return setGone(a) || state.waypoints.indexOf(a.point) >= 0; },
    apply: function (a) { reinsert(a); view.listChanged(); return '↩ Восстановлена точка: ' + a.point.name; },
    name: function (a) { return a.point.name; }
  });
  U.registerKind('deleteWaypoints', {
    gone: function (a) { return a.items.every(setGone); },
    apply: function (a) {
      var n = a.items.filter(reinsert).length;
      view.listChanged();
      return '↩ Восстановлено точек: ' + n;
    },
    name: function (a) { return a.items.length; }
  });
  U.registerKind('moveWaypoint', {
    gone: function (a) {
      return state.waypoints.indexOf(a.point) < 0 || a.point.lat !== a.to.lat || a.point.lng !== a.to.lng;
    },
    apply: function (a) {
      var p = a.point;
      p.lat = a.from.lat; p.lng = a.from.lng;
      if (a.meta && p.updatedAt === a.touchedAt) {
        p.updatedAt = a.meta.updatedAt; p.source = a.meta.source; p.syncedAt = a.meta.syncedAt;
      } else {
        G.touch(p, clock());
      }
      view.pointChanged(p);
      view.listChanged();
      return '↩ Точка возвращена: ' + p.name;
    },
    name: function (a) { return a.point.name; }
  });

  // The waypoint a route point stands on: a same-named one within 25 m,
  // else the nearest within 60 m.
  function findWaypointMatch(lat, lng, label) {
    var best = null, bestD = Infinity, named = null, namedD = Infinity;
    state.waypoints.forEach(function (p) {
      var d = G.haversine(lat, lng, p.lat, p.lng);
      if (d > 60) return;
      if (d < bestD) { best = p; bestD = d; }
      if (label != null && p.name === String(label) && d <= 25 && d < namedD) { named = p; namedD = d; }
    });
    return named || best;
  }

  // ---- the table ----

  function tableRows(search) {
    var set = getActiveSet();
    var list = set ? set.waypoints : state.waypoints;
    var q = String(search || '').trim().toLowerCase();
    if (!q) return list.slice();
    return list.filter(function (p) {
      return p.name.toLowerCase().indexOf(q) >= 0 || String(p.desc || '').toLowerCase().indexOf(q) >= 0;
    });
  }

  var ORDERS = {
    num: function (a, b) { return (a.num - b.num) || G.naturalCompare(a.name, b.name); },
    name: function (a, b) { return G.naturalCompare(a.name, b.name); },
    coords: function (a, b) { return (b.lat - a.lat) || (a.lng - b.lng); }
  };
  // key: num | name | coords | dist (needs center {lat, lng}); dir 1 or -1
  function sortRows(rows, key, dir, center) {
    var cmp = ORDERS[key];
    if (key === 'dist') {
      var d = new Map(rows.map(function (p) { return [p, G.haversine(center.lat, center.lng, p.lat, p.lng)]; }));
      cmp = function (a, b) { return d.get(a) - d.get(b); };
    }
    if (!cmp) return rows.slice();
    return rows.slice().sort(function (a, b) { return dir * cmp(a, b); });
  }

  function setOptionLabel(s) {
    return s.name + ' (' + s.waypoints.length + ')' + (s.visible ? '' : ' [скрыт]');
  }

  // What the session document keeps of waypoints and sets.
  function toSession() {
    return {
      counters: { wpCounter: state.wpCounter, waypointSetIdCounter: state.waypointSetIdCounter },
      waypointSets: state.waypointSets.map(function (s) { return { id: s.id, name: s.name, visible: s.visible }; }),
      activeSetId: state.activeSetId,
      waypoints: state.waypoints.map(function (p) {
        var set = setOf(p);
        return { id: p.id, lat: p.lat, lng: p.lng, name: p.name, desc: p.desc, icon: G.markerSymbol(p.icon),
          color: p.color, radius: p.radius, num: p.num, setId: set ? set.id : null, createdAt: p.createdAt || null,
          updatedAt: p.updatedAt || null, source: p.source || 'desktop', syncedAt: p.syncedAt == null ? null : p.syncedAt };
      })
    };
  }

  // Rebuilds the lists from a session document; answers the restored points.
  function fromSession(doc) {
    reset();
    var d = doc && typeof doc === 'object' ? doc : {};
    var counters = d.counters && typeof d.counters === 'object' ? d.counters : {};
    (Array.isArray(d.waypointSets) ? d.waypointSets : []).forEach(function (s) {
      if (!s || !isFinite(Number(s.id))) return;
      state.waypointSets.push({ id: Number(s.id), name: s.name != null ? String(s.name) : 'Набор ' + s.id, visible: s.visible !== false, waypoints: [] });
    });
    var maxSet = state.waypointSets.reduce(function (m, s) { return Math.max(m, s.id); }, 0);
    state.waypointSetIdCounter = Math.max(Number(counters.waypointSetIdCounter) || 1, maxSet + 1);
    state.activeSetId = setById(d.activeSetId) ? d.activeSetId : (state.waypointSets.length ? state.waypointSets[0].id : null);
    var maxNum = 0;
    (Array.isArray(d.waypoints) ? d.waypoints : []).forEach(function (w) {
      if (!w || !G.validPair(Number(w.lat), Number(w.lng))) return;
      var radius = Number(w.radius);
      var num = Number(w.num);
      var p = { id: w.id, name: w.name != null ? String(w.name) : '', desc: w.desc != null ? String(w.desc) : '',
        icon: w.icon ? String(w.icon) : '⬤', color: w.color ? String(w.color) : settings.colorWpt,
        radius: isFinite(radius) && radius >= 0 ? radius : 0, lat: Number(w.lat), lng: Number(w.lng),
        num: isFinite(num) ? num : 0, createdAt: w.createdAt, updatedAt: w.updatedAt, source: w.source, syncedAt: w.syncedAt };
      G.ensureMeta(p, 'wp', clock());
      maxNum = Math.max(maxNum, p.num);
      state.waypoints.push(p);
      var set = setById(w.setId);
      if (set) set.waypoints.push(p);
    });
    var stored = Number(counters.wpCounter);
    state.wpCounter = isFinite(stored) && stored >= 1 ? Math.floor(stored) : Math.max(1, maxNum + 1);
    state.waypoints.forEach(function (p) { view.pointAdded(p); });
    view.listChanged();
    return state.waypoints.slice();
  }

  var OxWaypointStore = {
    state: state, settings: settings, setView: setView, reset: reset,
    setClock: function (fn) { clock = fn; },
    setById: setById, getActiveSet: getActiveSet, ensureActiveSet: ensureActiveSet, setOf: setOf, isShown: isShown,
    createWaypointSet: createWaypointSet, setActiveSet: setActiveSet, toggleSetVisibility: toggleSetVisibility,
    renameWaypointSet: renameWaypointSet, deleteWaypointSet: deleteWaypointSet,
    addWaypoint: addWaypoint, deleteWaypoint: deleteWaypoint, deleteWaypoints: deleteWaypoints,
    moveWaypoint: moveWaypoint, touchPoint: touchPoint,
    tableRows: tableRows, sortRows: sortRows, setOptionLabel: setOptionLabel, findWaypointMatch: findWaypointMatch,
    toSession: toSession, fromSession: fromSession
  };
  root.OxWaypointStore = OxWaypointStore;
  if (typeof module !== 'undefined') module.exports = OxWaypointStore;
})(typeof window !== 'undefined' ? window : globalThis);
