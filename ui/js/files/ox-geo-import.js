// Geodata files brought into the session: GPX (all kinds or one kind) and the
// three Ozi formats. The texts are read by the format modules; here the
// records become waypoints, tracks and routes through the stores' own
// constructors (new ids, never the file's), the file is registered under
// "Загружено", whole GPX documents are kept for synchronisation, and the user
// sees the result.
(function (root) {
  'use strict';

  function need(name, file) { return root[name] || (typeof require !== 'undefined' ? require(file) : null); }
  var Gpx = need('OxGpx', './ox-gpx.js');
  var Ozi = need('OxOzi', './ox-ozi.js');
  var GF = need('OxGeoFormat', './ox-geo-format.js');
  var Imported = need('OxImported', './ox-imported.js');
  var WS = need('OxWaypointStore', '../geodata/ox-waypoint-store.js');
  var TS = need('OxTrackStore', '../geodata/ox-track-store.js');
  var RS = need('OxRouteStore', '../geodata/ox-route-store.js');
  var Tx = need('OxTexts', '../shell/ox-texts.js');

  var WINDOWS = { waypoints: 'wp-modal', tracks: 'tracks-modal', routes: 'routes-modal' };

  // What the user sees of an import. Tests replace it.
  var ui = {
    toast: function (text, type) { if (root.OxNotices) root.OxNotices.showToast(text, type); },
    openWindow: function (kind) { if (root.OxWindows) root.OxWindows.openModal(WINDOWS[kind]); },
    fit: function (bounds) {
      var map = root.OxMap && root.OxMap.map;
      if (map && bounds) map.fitBounds([[bounds.s, bounds.w], [bounds.n, bounds.e]], { padding: [30, 30], maxZoom: 16 });
    },
    addWaypoint: function (lat, lng, name, extras) {
      if (root.OxWaypoints) return root.OxWaypoints.addWaypoint({ lat: lat, lng: lng }, name, Object.assign({ silent: true }, extras));
      return WS.addWaypoint(lat, lng, name, extras);
    },
    // The windows, the fit and the notice come in a task of their own, so a
    // large import does not hold the page in one piece.
    later: function (fn) { return new Promise(function (done) { root.setTimeout(function () { fn(); done(); }, 0); }); },
    // Files from this size on are read in slices of about sliceMs, one task each.
    slicedFrom: 2 * 1024 * 1024,
    sliceMs: 40,
    schedule: function (fn) { root.setTimeout(fn, 0); },
    // The point table is rebuilt once after a file's points, not after each.
    batch: function (fn) {
      var table = root.OxWpTable;
      if (table) table.beginBatch();
      try { return fn(); } finally { if (table) table.endBatch(); }
    },
    registryChanged: function () { if (root.OxFilesWindow && typeof root.OxFilesWindow.refresh === 'function') root.OxFilesWindow.refresh(); }
  };
  function setUi(over) { ui = Object.assign({}, ui, over); }

  // ---- helpers ----

  function fileFormat(fileName, meta, fallback) {
    return String((meta && meta.format) || GF.extensionOf(fileName) || fallback).toLowerCase();
  }

  function growBounds(b, points) {
    for (var i = 0; i < points.length; i++) {
      var p = points[i];
      if (p.lat < b.s) b.s = p.lat; if (p.lat > b.n) b.n = p.lat;
      if (p.lng < b.w) b.w = p.lng; if (p.lng > b.e) b.e = p.lng;
    }
  }
  function boundsOf(result) {
    var b = { s: 90, n: -90, w: 180, e: -180 };
    growBounds(b, result.waypoints);
    result.tracks.forEach(function (t) { growBounds(b, t.points); });
    result.routes.forEach(function (r) { growBounds(b, r.points); });
    return b.s <= b.n ? b : null;
  }

  function emptyResult() { return { waypoints: [], tracks: [], routes: [], skipped: 0 }; }
  // Every loader's result says when its objects exist; Ozi files are small and done at once.
  function settled(result) { result.done = Promise.resolve(result); return result; }
  function total(r) { return r.waypoints.length + r.tracks.length + r.routes.length; }

  // ---- adding records through the stores ----

  function addWaypoints(records, setName) {
    if (setName != null) WS.createWaypointSet(setName);
    return ui.batch(function () {
      return records.map(function (w) {
        return ui.addWaypoint(w.lat, w.lng, w.name, { desc: w.desc, icon: w.icon, color: w.color, radius: w.radius });
      });
    });
  }

  function addTracks(records) {
    return records.map(function (r) {
      return TS.createTrackFromPoints(r.points, r.name,
        { color: r.color, width: r.width, pointSize: r.pointSize, pointsData: r.pointsData });
    });
  }

  // Route points stand on the session's waypoints (those just imported too):
  // a point without its own radius or reference takes the matched waypoint's.
  function addRoutes(records) {
    return records.map(function (r) {
      var radii = [], ids = [];
      r.points.forEach(function (p, i) {
        var radius = r.pointRadii ? Number(r.pointRadii[i]) : 0;
        var id = r.pointWaypointIds ? r.pointWaypointIds[i] : null;
        if (!(radius > 0) || !id) {
          var m = WS.findWaypointMatch(p.lat, p.lng, r.labels ? r.labels[i] : null);
          if (m && !(radius > 0) && m.radius > 0) radius = m.radius;
          if (m && !id) id = m.id;
        }
        radii.push(radius > 0 ? radius : 0);
        ids.push(id || null);
      });
      return RS.createRouteFromPoints(r.points, r.name, r.labels, {
        color: r.color, width: r.width, dashArray: r.dashArray, pointRadii: radii, pointWaypointIds: ids
      });
    });
  }

  function matcher(lat, lng, label) {
    var m = WS.findWaypointMatch(lat, lng, label);
    return m ? { id: m.id, radius: m.radius } : null;
  }

  // ---- showing and registering ----

  function register(fileName, meta, format, result, gpxDoc, extra) {
    Imported.register(Object.assign({
      name: fileName, path: (meta && meta.path) || null, format: format,
      counts: { waypoints: result.waypoints.length, tracks: result.tracks.length, routes: result.routes.length },
      ids: {
        waypoints: result.waypoints.map(function (w) { return w.id; }),
        tracks: result.tracks.map(function (t) { return t.id; }),
        routes: result.routes.map(function (r) { return r.id; }),
        gpxFiles: gpxDoc ? [gpxDoc.id] : []
      }
    }, extra));
    ui.registryChanged();
  }

  var pending = Promise.resolve();   // reading, building and showing still under way

  function show(result, meta, message) {
    if (meta && meta.silent) return;
    pending = Promise.all([pending, ui.later(function () {
      ['waypoints', 'tracks', 'routes'].forEach(function (k) { if (result[k].length) ui.openWindow(k); });
      if (total(result)) ui.fit(boundsOf(result));
      if (message) ui.toast(message);
    })]);
  }
  // Resolves once the imports so far are read, built and on screen.
  function idle() {
    var before = pending;
    return before.then(function () { return pending === before ? undefined : idle(); }, function () { return idle(); });
  }

  // A file that cannot be read yields no objects and says why.
  function failed(err, meta) {
    if (!(meta && meta.silent)) ui.toast('⚠ ' + (err && err.message ? err.message : String(err)), 'error');
    return emptyResult();
  }

  // The counters are read when the objects are built, which for a large file
  // is after the last slice of reading.
  function gpxOptions(kinds) {
    return {
      kinds: kinds, defaultRadius: WS.settings.defaultRadius, defaultColor: WS.settings.colorWpt,
      get nextTrackId() { return TS.state.trackIdCounter; },
      get nextRouteId() { return RS.state.routeIdCounter; }
    };
  }

  function setNameFrom(fileName, fallback) { return GF.baseName(fileName) || fallback; }

  // ---- GPX ----

  // Parses once and adds the requested kinds, in the order waypoints, tracks,
  // routes, then hands the result to `finish`. A small file is done when this
  // returns; a large one is read in slices so that the page stays responsive,
  // and its result fills in when `result.done` resolves. Route points are
  // matched after the file's own waypoints were added.
  function importGpx(text, fileName, meta, kinds, finish) {
    function complete(parsed) {
      var result = emptyResult();
      if (kinds.waypoints && parsed.waypoints.length) result.waypoints = addWaypoints(parsed.waypoints, setNameFrom(fileName, 'GPX'));
      if (kinds.tracks) { result.tracks = addTracks(parsed.tracks); result.skipped = parsed.skippedTrackPoints; }
      if (kinds.routes) result.routes = addRoutes(parsed.routes);
      finish(result);
      return result;
    }
    var result;
    if (String(text == null ? '' : text).length < ui.slicedFrom) {
      try { result = complete(Gpx.read(text, gpxOptions(kinds))); } catch (e) { result = failed(e, meta); }
      return settled(result);
    }
    result = emptyResult();
    result.done = Gpx.readSliced(text, gpxOptions(kinds), ui.schedule, ui.sliceMs)
      .then(function (parsed) {
        // The objects are made in a task of their own, after the reading.
        return new Promise(function (resolve) { ui.schedule(function () { resolve(complete(parsed)); }); });
      }, function (e) { return failed(e, meta); })
      .then(function (full) { Object.assign(result, full); return result; });
    pending = Promise.all([pending, result.done]);
    return result;
  }

  function loadGPXFile(text, fileName, meta) {
    return importGpx(text, fileName, meta, { waypoints: true, tracks: true, routes: true }, function (result) {
      if (total(result)) {
        var doc = Imported.keepGpx(fileName, GF.stripBom(text));
        register(fileName, meta, 'gpx', result, doc);
      }
      show(result, meta, '✓ GPX: ' + Tx.counted(result.waypoints.length, 'points') + ', ' + Tx.counted(result.tracks.length, 'tracks') + ', '
        + Tx.counted(result.routes.length, 'routes') + ' — ' + fileName);
    });
  }

  function loadGPXWaypoints(text, fileName, meta) {
    return importGpx(text, fileName, meta, { waypoints: true, tracks: false, routes: false }, function (result) {
      show(result, meta, '✓ Загружено ' + Tx.counted(result.waypoints.length, 'points') + ' из ' + fileName);
    });
  }

  function loadGPXTracks(text, fileName, meta) {
    return importGpx(text, fileName, meta, { waypoints: false, tracks: true, routes: false }, function (result) {
      register(fileName, meta, fileFormat(fileName, meta, 'gpx'), result, null);
      show(result, meta, '✓ Загружено ' + Tx.counted(result.tracks.length, 'tracks') + ' из ' + fileName
        + (result.skipped ? ' · пропущено некорр. точек: ' + result.skipped : ''));
    });
  }

  function loadGPXRoutes(text, fileName, meta) {
    return importGpx(text, fileName, meta, { waypoints: false, tracks: false, routes: true }, function (result) {
      register(fileName, meta, fileFormat(fileName, meta, 'gpx'), result, null);
      show(result, meta, '✓ Загружено ' + Tx.counted(result.routes.length, 'routes') + ' из ' + fileName);
    });
  }

  // ---- Ozi ----

  function loadWPT(text, fileName, meta) {
    var records = Ozi.readWpt(text, { defaultRadius: WS.settings.defaultRadius, defaultColor: WS.settings.colorWpt });
    var result = emptyResult();
    // The set is made even for a file without points: the user sees where they would have gone.
    result.waypoints = addWaypoints(records, setNameFrom(fileName, 'Импорт'));
    register(fileName, meta, fileFormat(fileName, meta, 'wpt'), result, null);
    show(result, meta, '✓ Загружено ' + Tx.counted(result.waypoints.length, 'points') + ' из ' + fileName);
    return settled(result);
  }

  function loadPLT(text, fileName, meta) {
    var result = emptyResult();
    result.tracks = addTracks(Ozi.readPlt(text, fileName));
    // Read here, the times already carry the local offset: nothing to re-read later.
    register(fileName, meta, fileFormat(fileName, meta, 'plt'), result, null, { timesMigrated: true });
    show(result, meta, '✓ Загружено ' + Tx.counted(result.tracks.length, 'tracks') + ' из ' + fileName);
    return settled(result);
  }

  function loadRTE(text, fileName, meta) {
    var result = emptyResult();
    result.routes = addRoutes(Ozi.readRte(text, { nextRouteId: RS.state.routeIdCounter, matchWaypoint: matcher }));
    register(fileName, meta, fileFormat(fileName, meta, 'rte'), result, null);
    show(result, meta, '✓ Загружено ' + Tx.counted(result.routes.length, 'routes') + ' из ' + fileName);
    return settled(result);
  }

  // Older versions kept PLT times as UTC text although they were local
  // wall-clock times; after a restore the tracks of such PLT files are
  // re-read once, and their entries marked. Times that edits add later
  // (an inserted point, a joined GPX piece) are real UTC and stay.
  function migratePltTimes() {
    var T = root.OxOziTime || (typeof require !== 'undefined' ? require('./ox-ozi-time.js') : null);
    var ids = {};
    Imported.sources().forEach(function (e) {
      if (e.format !== 'plt' || e.timesMigrated) return;
      e.entityIds.tracks.forEach(function (id) { ids[id] = true; });
      Imported.markTimesMigrated(e);
    });
    var changed = 0;
    TS.state.tracks.forEach(function (t) {
      if (!ids[String(t.id)]) return;
      var touched = false;
      (t.pointsData || []).forEach(function (d) {
        if (!d || !d.time) return;
        var local = T.migrateUtcText(d.time);
        if (local !== d.time) { d.time = local; touched = true; }
      });
      if (touched) changed++;
    });
    return changed;
  }

  // The loader a window's "Загрузить" uses for a file: its own format, or GPX.
  var WINDOW_LOADERS = {
    waypoints: { own: 'wpt', ownLoader: loadWPT, gpxLoader: loadGPXFile },
    tracks: { own: 'plt', ownLoader: loadPLT, gpxLoader: loadGPXTracks },
    routes: { own: 'rte', ownLoader: loadRTE, gpxLoader: loadGPXRoutes }
  };
  function windowAccept(kind) {
    var own = WINDOW_LOADERS[kind].own;
    return '.' + own + ',.' + own.toUpperCase() + ',.gpx,.GPX';
  }
  function windowLoader(kind) {
    var w = WINDOW_LOADERS[kind];
    return function (text, fileName, meta) {
      var ext = GF.extensionOf(fileName);
      if (ext === w.own) return w.ownLoader(text, fileName, meta);
      if (ext === 'gpx') return w.gpxLoader(text, fileName, meta);
      ui.toast('⚠ Формат файла не поддерживается: ' + fileName, 'warning');
      return emptyResult();
    };
  }

  // Files dropped on the map: the extension decides.
  var DROP_LOADERS = { gpx: loadGPXFile, wpt: loadWPT, plt: loadPLT, rte: loadRTE };

  var OxGeoImport = {
    loadGPXFile: loadGPXFile, loadGPXWaypoints: loadGPXWaypoints, loadGPXTracks: loadGPXTracks, loadGPXRoutes: loadGPXRoutes,
    loadWPT: loadWPT, loadPLT: loadPLT, loadRTE: loadRTE,
    windowAccept: windowAccept, windowLoader: windowLoader, DROP_LOADERS: DROP_LOADERS,
    migratePltTimes: migratePltTimes, boundsOf: boundsOf, setUi: setUi, idle: idle
  };
  root.OxGeoImport = OxGeoImport;
  ['loadGPXFile', 'loadGPXWaypoints', 'loadGPXTracks', 'loadGPXRoutes', 'loadWPT', 'loadPLT', 'loadRTE']
    .forEach(function (n) { root[n] = OxGeoImport[n]; });
  if (typeof module !== 'undefined') module.exports = OxGeoImport;
})(typeof window !== 'undefined' ? window : globalThis);
