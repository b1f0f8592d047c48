// Start-up of the interface, in a fixed order. Steps whose modules have not
// landed are named no-ops below, so the order stays visible and each later
// module takes its place.
(function (root) {
  'use strict';

  var doc = root.document;

  function guarded(name, fn) {
    try { return fn(); } catch (e) { console.error('start-up step failed: ' + name, e); return undefined; }
  }

  function firstPaint() {
    return new Promise(function (resolve) { requestAnimationFrame(function () { setTimeout(resolve, 0); }); });
  }

  // ---- steps that wait for later modules ----
  function initLayerStack() { if (root.OxLayers && typeof root.OxLayers.init === 'function') return root.OxLayers.init(); }
  function prepareWorkFolder() { return root.OxWorkFolder.init(); }
  // Answers what start-up found: {restoredUserData, objectsLoaded}.
  function restoreSession() {
    if (root.OxSession && typeof root.OxSession.restore === 'function') return root.OxSession.restore();
    return { restoredUserData: false, objectsLoaded: false };
  }
  function recoverUnsavedFiles() { if (root.OxSession && typeof root.OxSession.recoverUnsaved === 'function') return root.OxSession.recoverUnsaved(); }
  function restoreMapView() { if (root.OxSession && typeof root.OxSession.restoreMapView === 'function') return root.OxSession.restoreMapView(); }
  function loadSyncSettings() { if (root.OxSync && typeof root.OxSync.loadSettings === 'function') return root.OxSync.loadSettings(); }
  function scanOfflineMaps() { if (root.OxOfflineMaps && typeof root.OxOfflineMaps.scan === 'function') return root.OxOfflineMaps.scan(); }
  function startVectorMaps() { if (root.OrvexMaps && typeof root.OrvexMaps.start === 'function') return root.OrvexMaps.start(); }
  function checkForUpdate() { if (root.OxUpdate && typeof root.OxUpdate.check === 'function') return root.OxUpdate.check(); }

  function fillAbout() {
    doc.getElementById('about-platform').textContent = OxPlatform.label();
    if (!OxBackend.hasShell()) return;
    invokeBackend('get_app_version').then(function (v) {
      doc.getElementById('about-version').textContent = 'Версия: ' + v;
    }).catch(function (err) { console.warn('version:', err); });
  }

  var started = false;
  function initApp() {
    if (started) return Promise.resolve();
    started = true;
    guarded('icons', function () { OxIcons.installSprite(doc); });
    guarded('click fallback', OxPlatform.initPlatform);
    guarded('theme', OxTheme.initTheme);
    guarded('windows', OxWindows.initWindows);
    guarded('dialogs', OxNotices.initDialogs);
    guarded('toolbar', OxToolbar.initToolbar);
    guarded('full screen', OxFullscreen.initFullscreen);
    guarded('page zoom', OxMap.blockPageZoom);
    guarded('layer window', OxLayerWindow.initLayerWindow);
    guarded('about', fillAbout);
    // The cache opens first, so that the first tiles already find it.
    guarded('tile cache', function () { OxTileCache.open(); OxCacheTab.init(); });
    // The base map exists before anything else is restored onto it.
    var startView = guarded('saved view', function () { return OxSession.savedMapView(); });
    guarded('map', function () { OxMap.createMap(startView); });
    guarded('map lists', OxMap.buildBuiltinLists);
    guarded('waypoints', OxWaypoints.init);
    guarded('point table', OxWpTable.init);
    guarded('modes', OxModes.init);
    guarded('tracks', OxTracks.init);
    guarded('track analysis', OxTrackAnalysis.init);
    guarded('track player', OxTrackPlayer.init);
    guarded('race report', OxRaceReport.init);
    guarded('widget bar', OxWidgets.init);
    guarded('routes', OxRoutes.init);
    guarded('road routes', OxRoadRoutes.init);
    guarded('ruler', OxRuler.init);
    guarded('settings', OxSettings.init);
    guarded('hide all', OxHideAll.init);
    guarded('clear data', OxClearData.init);
    guarded('files', OxFilesWindow.init);
    guarded('search', OxSearch.init);
    guarded('voice', OxVoice.init);
    guarded('offline maps', OxOfflineMaps.init);
    guarded('download window', OxDownload.init);
    guarded('vector maps', startVectorMaps);
    guarded('vector areas', OrvexMaps.initWindow);
    guarded('custom maps', function () { if (root.OxCustomMaps) root.OxCustomMaps.init(); });

    var startState = {};
    return firstPaint()
      .then(function () { return initLayerStack(); })
      .then(function () { return prepareWorkFolder(); })
      .then(function () { return restoreSession(); })
      .then(function (found) {
        startState = found || {};
        return recoverUnsavedFiles();
      })
      .then(function () {
        guarded('map view', restoreMapView);
        OxMap.loadTileCatalog();
        return loadSyncSettings();
      })
      .catch(function (e) { console.error('start-up:', e); })
      .then(function () {
        guarded('base map', OxMap.releaseHeldBase);
        setTimeout(function () { OxHelp.maybeShowOnboarding(startState); }, 500);
        setTimeout(scanOfflineMaps, 1500);
        setTimeout(checkForUpdate, 4000);
        doc.documentElement.dataset.ready = '1';
      });
  }

  var OxApp = { initApp: initApp };
  root.OxApp = OxApp;
  root.initApp = initApp;
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', initApp);
  else initApp();
  if (typeof module !== 'undefined') module.exports = OxApp;
})(typeof window !== 'undefined' ? window : globalThis);
