// The session on the page: the compact copy in local storage after every
// change, the complete copy in session.json in the work folder through the
// back end's atomic write, the start-up restore from the newer of the two,
// GPX files left in the work folder loaded back, and the map view.
(function (root) {
  'use strict';

  var S = root.OxSessionState;
  var JsonText = root.OxJsonText || (typeof require !== 'undefined' ? require('./ox-json-text.js') : null);
  var Slices = root.OxSlices || (typeof require !== 'undefined' ? require('../shell/ox-slices.js') : null);
  var FILE_DELAY = 8000;
  var FILE_PERIOD = 60000;
  var LOCAL_PERIOD = 30000;
  var BUSY_RETRY = 2000;
  var PROBLEM_DELAY = 2800;     // start-up problems are told after start-up's own notices
  var PROBLEM_GAP = 2600;       // and one toast's life apart
  var TEXT_SLICE_MS = 30;       // the session file's text is made in slices of about this long
  // From this many characters the session text is sent raw rather than in JSON. Tests lower it.
  var limits = { rawTextFrom: 16 * 1024 * 1024 };

  var st = {
    restoreDone: false,     // file writes wait for the start-up restore
    applying: false,        // a state being applied is not saved half-way
    writing: false,
    failedSinceSuccess: false,
    fileTimer: 0,
    soonTimer: 0,
    savedOffline: null,     // the state's offline list until the offline maps took it
    offlineHandedOver: false,
    keepAside: null,        // {path, tag}: a session.json not applied, still to be moved out of the way
    fileBlocked: null,      // why session.json could not be read at start-up; nothing replaces it then
    hadUserData: false
  };

  function log() { if (root.console) root.console.warn.apply(root.console, arguments); }
  function errorText(err) {
    if (err == null) return 'неизвестная ошибка';
    if (typeof err === 'string') return err;
    return err.message || String(err);
  }
  function call(obj, fn) {
    var o = root[obj];
    if (!o || typeof o[fn] !== 'function') return undefined;
    return o[fn].apply(o, Array.prototype.slice.call(arguments, 2));
  }

  function shell() {
    var sh = root.OxShell;
    return root.OxBackend && root.OxBackend.hasShell() && sh && sh.fs ? sh : null;
  }
  function sessionPath() {
    var wf = root.OxWorkFolder && root.OxWorkFolder.path();
    return wf ? root.OxWorkFolder.join(wf, 'session.json') : null;
  }
  function storage() {
    return {
      setItem: function (k, v) { root.localStorage.setItem(k, v); },
      removeItem: function (k) { root.localStorage.removeItem(k); }
    };
  }

  // ---- collecting ----

  function mapPart() {
    var out = {};
    var map = root.OxMap && root.OxMap.map;
    if (map) {
      var c = map.getCenter();
      out.center = { lat: c.lat, lng: c.lng };
      out.zoom = map.getZoom();
    }
    // A base that waits for the catalogue is still the user's choice.
    var ms = root.OxMap && root.OxMap.state;
    if (ms) out.layer = ms.pendingCatalogLayer && ms.pendingCatalogLayer.name ? ms.pendingCatalogLayer.name : ms.currentBaseLayerName;
    // The offline map list answers even when start-up handed it nothing: a
    // map switched on in a first session must be remembered too.
    var live = call('OxOfflineMaps', 'getOfflineMapPathsForState');
    out.offline = Array.isArray(live) ? live : (st.savedOffline || []).slice();
    var stack = call('OxLayers', 'serialize');
    if (stack !== undefined) out.stack = stack;
    return out;
  }

  function collectState(opts) {
    var o = opts || {};
    var compact = !!o.localStorageCompact;
    var gpxContent = o.gpxContent !== false;
    return S.buildState({
      waypoints: root.OxWaypointStore.toSession(),
      tracks: root.OxTrackStore.toSession(),
      routes: root.OxRouteStore.toSession(),
      imported: root.OxImported.toSession({ compact: compact || !gpxContent }),
      map: mapPart(),
      settings: root.OxSettings ? root.OxSettings.current() : {}
    }, { localStorageCompact: compact });
  }

  // ---- saving ----

  // Before the start-up restore has read the stored copy nothing may
  // overwrite it; the restore itself rewrites it with `restoring`.
  function saveState(opts) {
    var o = opts || {};
    if (st.applying || (!st.restoreDone && !o.restoring)) return;
    try {
      var state = collectState({ gpxContent: false, localStorageCompact: true });
      var store = storage();
      S.writeLocalCopy(store, state, log);
      S.updatePresence(store, state);
      if (o.file !== false) scheduleStateFileSave(o.fileDelay == null ? FILE_DELAY : o.fileDelay);
    } catch (e) {
      log('Save state failed:', e);
    }
  }

  // After a user change: the change also brings hidden objects back, and a
  // burst of changes (a list deleted point by point) is written once.
  function saveSoon() {
    if (st.applying) return;
    if (root.OxHideAll) root.OxHideAll.showAllIfHidden();
    clearTimeout(st.soonTimer);
    st.soonTimer = setTimeout(function () { saveState(); }, 0);
  }

  function canWriteFile() { return !!(shell() && sessionPath() && st.restoreDone && !st.fileBlocked); }

  function scheduleStateFileSave(delay) {
    if (!canWriteFile()) return;
    clearTimeout(st.fileTimer);
    st.fileTimer = setTimeout(saveStateToFile, delay == null ? FILE_DELAY : delay);
  }

  // A session.json that was not applied (unparsable, another version) is
  // moved aside before anything replaces it, under a name not taken yet.
  var ASIDE_TRIES = 10;
  function moveAside() {
    var k = st.keepAside;
    if (!k) return Promise.resolve();
    var fs = shell().fs;
    var base = S.asideName(k.path, k.tag, Date.now());
    function attempt(n) {
      var target = n ? base + '-' + (n + 1) : base;
      return Promise.resolve(fs.exists(target)).then(function (taken) {
        if (taken && n + 1 < ASIDE_TRIES) return attempt(n + 1);
        if (taken) throw new Error('нет свободного имени для ' + base);
        return Promise.resolve(fs.rename(k.path, target)).then(function () {
          log('Session file that was not applied kept as ' + target);
          st.keepAside = null;
        }, function (err) {
          // Gone meanwhile: nothing is left to keep.
          return Promise.resolve(fs.exists(k.path)).then(function (still) {
            if (still) throw err;
            st.keepAside = null;
          });
        });
      });
    }
    return attempt(0);
  }

  // A large text goes as raw pieces: as one string, and wrapped in the
  // call's JSON once more, it may not even fit the page's memory.
  function writeSessionText(path, text) {
    var sh = shell();
    if (text.length() >= limits.rawTextFrom && typeof sh.invokeRaw === 'function' && typeof Blob === 'function') {
      return sh.invokeRaw('save_state_atomic', new Blob(text.pieces(), { type: 'application/octet-stream' }),
        { 'X-Ox-Path': encodeURIComponent(path) });
    }
    return root.invokeBackend('save_state_atomic', { path: path, data: text.text() });
  }

  function saveStateToFile() {
    if (!canWriteFile()) return Promise.resolve(false);
    if (st.writing) { scheduleStateFileSave(BUSY_RETRY); return Promise.resolve(false); }
    st.writing = true;
    var path = sessionPath();
    return Promise.resolve()
      .then(function () {
        // A session with a million track points takes seconds to write out;
        // the text is made in slices so that the window stays responsive.
        var text = JsonText.stringifier(collectState({ gpxContent: true }), 2);
        return Slices.runNow(text.step, function (fn) { setTimeout(fn, 0); }, TEXT_SLICE_MS).then(function () {
          return text;
        });
      })
      .then(function (text) {
        return moveAside().then(function () { return writeSessionText(path, text); });
      })
      .then(function () {
        st.failedSinceSuccess = false;
        return true;
      }, function (err) {
        log('Auto-save to file failed:', err);
        if (!st.failedSinceSuccess) {
          st.failedSinceSuccess = true;
          root.OxNotices.showToast('Не удалось сохранить сессию в ' + path + ': ' + errorText(err), 'error');
        }
        return false;
      })
      .then(function (ok) { st.writing = false; return ok; });
  }

  // ---- applying ----

  function clearCurrent() {
    call('OxModes', 'cancelPendingWork');
    if (root.OxModes && root.OxModes.currentMode() !== 'hand') root.OxModes.setMode('hand');
    if (root.OxHideAll) root.OxHideAll.forget();
    var W = root.OxWaypointStore;
    if (W.state.waypoints.length) W.deleteWaypoints(W.state.waypoints.slice());
    call('OxRoadRoutes', 'clearAll');
    call('OxRuler', 'clear');
    call('OxSearch', 'clearResult');
    call('OxDownloadArea', 'clearArea');
    root.OxImported.clear();
    root.OxUndo.clear();
  }

  function applyMap(m, startup) {
    var map = root.OxMap && root.OxMap.map;
    if (!m || typeof m !== 'object' || !map) return;
    if (typeof m.layer === 'string' && m.layer && m.layer !== root.OxMap.state.currentBaseLayerName) {
      root.OxMap.setLayer(m.layer, null, { quiet: true });
    }
    if (m.stack && typeof m.stack === 'object') call('OxLayers', 'restore', m.stack);
    if (startup && !st.offlineHandedOver && Array.isArray(m.offline)) {
      st.savedOffline = m.offline.filter(function (p) { return typeof p === 'string'; });
      if (call('OxOfflineMaps', 'restoreOfflineMapsFromState', st.savedOffline) !== undefined) st.offlineHandedOver = true;
    }
    var c = m.center;
    if (c && isFinite(Number(c.lat)) && isFinite(Number(c.lng)) && isFinite(Number(m.zoom))) {
      map.setView([Number(c.lat), Number(c.lng)], Number(m.zoom), { animate: false });
    }
  }

  function applyState(state, opts) {
    var startup = !!(opts && opts.startup);
    if (!state || state.version !== S.APP_STATE_VERSION || state.localStorageMinimal) return false;
    st.applying = true;
    try {
      clearCurrent();
      // Settings first: restored objects are drawn once, with the restored look and defaults.
      if (state.settings && typeof state.settings === 'object' && root.OxSettings) root.OxSettings.apply(state.settings, true);
      var counters = state.counters && typeof state.counters === 'object' ? state.counters : {};
      root.OxWaypointStore.fromSession(state);
      var tracks = Array.isArray(state.tracks) ? state.tracks : [];
      root.OxTrackStore.fromSession({ tracks: tracks, trackIdCounter: tracks.length ? counters.trackIdCounter : undefined });
      var routes = Array.isArray(state.routes) ? state.routes : [];
      root.OxRouteStore.fromSession({ routes: routes, routeIdCounter: routes.length ? counters.routeIdCounter : undefined });
      root.OxImported.fromSession(state);
      // Tracks read from PLT files by older versions carry local wall-clock
      // times written as UTC text; they are re-read as local time once.
      call('OxGeoImport', 'migratePltTimes');
      root.OxUndo.clear();
      call('OxWaypoints', 'updateUndoButton');
      call('OxWpTable', 'refresh');
      call('OxTrackWindow', 'refresh');
      call('OxRoutes', 'refreshWindow');
      applyMap(state.map, startup);
    } finally {
      st.applying = false;
    }
    return true;
  }

  // ---- reading ----

  function readLocalState() { return S.localCandidate(root.OxUtil.getItem(S.STATE_KEY)); }

  function restoreState() {
    try {
      var local = readLocalState();
      if (!local) return false;
      applyState(local, { startup: true });
      st.hadUserData = S.hasUserData(local);
      return true;
    } catch (e) {
      log('Restore state failed:', e);
      return false;
    }
  }

  // A read that failed for another reason than a missing file.
  function ReadFailure(cause) { this.cause = cause; }

  // The file's state, null when there is none. A file that is not applied
  // is remembered for moving aside; one that cannot be read now (its
  // permissions, a lock) rejects with a ReadFailure: it may hold the only
  // copy of the user's work, so nothing may replace it.
  function readFileState() {
    var sh = shell(), path = sessionPath();
    if (!sh || !path) return Promise.resolve(null);
    return Promise.resolve().then(function () { return sh.fs.exists(path); }).then(function (exists) {
      if (!exists) return null;
      return Promise.resolve().then(function () { return sh.fs.readTextFile(path); }).then(function (text) {
        var judged = S.judgeFileText(text);
        if (judged.aside) {
          log('Session file not applied (' + judged.aside + '); it is kept aside before the next save: ' + path);
          st.keepAside = { path: path, tag: judged.aside };
        }
        return judged.state;
      }, function (err) {
        // Removed between the two calls: as good as never there.
        return Promise.resolve().then(function () { return sh.fs.exists(path); }).then(function (still) {
          if (still) throw new ReadFailure(err);
          return null;
        }, function () { throw new ReadFailure(err); });
      });
    }, function (err) { throw new ReadFailure(err); });
  }

  // Local copy and file: the newer wins (the file on a tie). Answers whether
  // a state was applied.
  function loadStateFromFile() {
    var local = readLocalState();
    var path = sessionPath();
    return readFileState().then(function (file) {
      var choice = S.chooseState(local, file);
      if (!choice.state) return false;
      try {
        applyState(choice.state, { startup: true });
      } catch (e) {
        // A file whose state breaks on the way in is not applied either.
        if (choice.from === 'file') st.keepAside = { path: path, tag: 'unreadable' };
        throw e;
      }
      st.hadUserData = S.hasUserData(choice.state);
      saveState({ file: false, restoring: true });
      return true;
    }).catch(function (e) {
      if (e instanceof ReadFailure) {
        st.fileBlocked = errorText(e.cause);
        log('Session file cannot be read; it is left as it is:', e.cause);
      } else {
        log('Load state from file failed:', e);
      }
      return false;
    });
  }

  // Start-up step: restore, then allow saving. Answers what start-up found.
  function restore() {
    return loadStateFromFile().then(function (applied) {
      if (!applied) restoreState();
      st.restoreDone = true;
      startTimers();
      if (applied) {
        root.OxNotices.showToast('✓ Сессия восстановлена');
        scheduleStateFileSave(500);
      }
      // Problems are told once start-up's own notices are over, one after the other.
      var problems = [];
      var wfError = root.OxWorkFolder && root.OxWorkFolder.error();
      if (wfError) problems.push('Рабочая папка: ' + wfError);
      if (st.fileBlocked) {
        problems.push('Не удалось прочитать файл сессии ' + sessionPath() + ': ' + st.fileBlocked
          + '. Файл не будет перезаписан до перезапуска программы');
      }
      problems.forEach(function (text, i) {
        setTimeout(function () { root.OxNotices.showToast(text, 'error'); }, PROBLEM_DELAY + i * PROBLEM_GAP);
      });
      return { restoredUserData: st.hadUserData, objectsLoaded: false };
    });
  }

  // ---- GPX files left in the work folder ----

  var LOADERS = { waypoints: 'loadGPXWaypoints', tracks: 'loadGPXTracks', routes: 'loadGPXRoutes' };
  function kindSize(kind) {
    if (kind === 'waypoints') return root.OxWaypointStore.state.waypoints.length;
    if (kind === 'tracks') return root.OxTrackStore.state.tracks.length;
    return root.OxRouteStore.state.routes.length;
  }

  function recoverPersistedGpxIfNeeded() {
    var sh = shell();
    if (!sh || !root.OxWorkFolder.path()) return Promise.resolve(0);
    var importer = root.OxGeoImport;
    var kinds = S.kindsToRecover({ waypoints: kindSize('waypoints'), tracks: kindSize('tracks'), routes: kindSize('routes') });
    var counted = 0;
    var chain = Promise.resolve();
    kinds.forEach(function (kind) {
      var dir = root.OxWorkFolder.subfolder(kind);
      chain = chain.then(function () { return sh.fs.readDir(dir); }).then(function (entries) {
        var names = S.gpxEntries(entries);
        if (names.length && (!importer || typeof importer[LOADERS[kind]] !== 'function')) {
          log('Failed to recover persisted GPX: no GPX loader for ' + kind);
          return;
        }
        return names.reduce(function (p, name) {
          var path = root.OxWorkFolder.join(dir, name);
          return p.then(function () { return sh.fs.readTextFile(path); }).then(function (text) {
            var before = kindSize(kind);
            // Large files are read in slices; their objects exist once `done` settles.
            return Promise.resolve(importer[LOADERS[kind]](text, name, { path: path, format: 'gpx', silent: true }))
              .then(function (result) { return result && result.done; })
              .then(function () { if (S.fileCounted(before, kindSize(kind))) counted++; });
          }).catch(function (e) { log('Failed to recover persisted GPX:', path, e); });
        }, Promise.resolve());
      }).catch(function (e) { log('Failed to recover persisted GPX:', dir, e); });
    });
    return chain.then(function () {
      if (counted > 0) {
        st.hadUserData = true;
        call('OxWpTable', 'refresh');
        call('OxTrackWindow', 'refresh');
        call('OxRoutes', 'refreshWindow');
        saveState({ fileDelay: 1000 });
        root.OxNotices.showToast('✓ Восстановлены данные из файлов: ' + counted);
      }
      return counted;
    });
  }

  // ---- map view ----

  var viewWatched = false;
  // What the map opens on: {view: {lat, lng, zoom} or null, layer: name or ''}.
  function savedMapView() {
    return { view: S.parseMapView(root.OxUtil.readJSON(S.VIEW_KEY, null)), layer: root.OxUtil.getItem(S.BASE_KEY) || '' };
  }

  function baseLayerName() {
    var ms = root.OxMap && root.OxMap.state;
    if (!ms) return '';
    return ms.pendingCatalogLayer && ms.pendingCatalogLayer.name ? ms.pendingCatalogLayer.name : ms.currentBaseLayerName || '';
  }

  function rememberBase() { root.OxUtil.setItem(S.BASE_KEY, baseLayerName()); }

  function restoreMapView() {
    var map = root.OxMap && root.OxMap.map;
    if (!map) return;
    var v = savedMapView().view;
    if (v) map.setView([v.lat, v.lng], v.zoom, { animate: false });
    if (viewWatched) return;
    viewWatched = true;
    map.on('moveend', function () {
      var c = map.getCenter();
      root.OxUtil.writeJSON(S.VIEW_KEY, { lat: c.lat, lng: c.lng, zoom: map.getZoom() });
      call('OxTileCache', 'clearPrefetchQueue');
    });
    map.on('baselayerchange', rememberBase);
    rememberBase();
  }

  // ---- timers and closing ----

  var timersStarted = false;
  function startTimers() {
    if (timersStarted) return;
    timersStarted = true;
    setInterval(function () { saveState({ file: false }); }, LOCAL_PERIOD);
    setInterval(saveStateToFile, FILE_PERIOD);
    // Closing: the local copy is written synchronously; the file is at most a minute old.
    var closing = function () { if (st.restoreDone) saveState({ file: false }); };
    root.addEventListener('beforeunload', closing);
    root.addEventListener('pagehide', closing);
  }

  var OxSession = {
    collectState: collectState, saveState: saveState, saveSoon: saveSoon, limits: limits,
    scheduleStateFileSave: scheduleStateFileSave, saveStateToFile: saveStateToFile,
    loadStateFromFile: loadStateFromFile, restoreState: restoreState, applyState: applyState,
    readLocalState: readLocalState, restore: restore,
    recoverPersistedGpxIfNeeded: recoverPersistedGpxIfNeeded, recoverUnsaved: recoverPersistedGpxIfNeeded,
    restoreMapView: restoreMapView, savedMapView: savedMapView, sessionPath: sessionPath,
    initWorkingDirectory: function () { return root.OxWorkFolder.init(); },
    openWorkDir: function () { return root.OxWorkFolder.openInFileManager(); },
    showAllIfHidden: function () { if (root.OxHideAll) root.OxHideAll.showAllIfHidden(); },
    restoreFinished: function () { return st.restoreDone; }
  };
  root.OxSession = OxSession;
  ['collectState', 'saveState', 'scheduleStateFileSave', 'saveStateToFile', 'loadStateFromFile', 'restoreState',
    'applyState', 'readLocalState', 'recoverPersistedGpxIfNeeded'].forEach(function (n) { root[n] = OxSession[n]; });
  if (typeof module !== 'undefined') module.exports = OxSession;
})(typeof window !== 'undefined' ? window : globalThis);
