// The vector map areas this computer has and the server offers: the module
// state of OrvexMaps, the names shown for areas, loading the local list and
// the catalogue, and downloading an area with its progress in the status bar.
// The map view side of OrvexMaps (layers, switching, themes) and the windows
// build on this file; it is loaded first and touches neither.
(function (root) {
  'use strict';

  var doc = root.document;
  var T = root.OrvexMapsTexts;
  var Marks = root.OrvexMapsMarks;

  var state = {
    local: [], partial: {}, dir: '', catalog: null, catalogFromCache: false, catalogSavedAt: null, catalogError: null,
    downloads: {}, fetched: {}, filter: '', applyingTheme: null
  };

  var ATTRIBUTION = '© OpenMapTiles © OpenStreetMap contributors';

  function maps() { return root.OrvexMaps; }

  function changed(what, id, extra) {
    if (!doc) return;
    doc.dispatchEvent(new CustomEvent('oxmaps:changed', { detail: Object.assign({ what: what, id: id || null }, extra || {}) }));
  }

  function cssId(id) { return root.CSS && typeof root.CSS.escape === 'function' ? root.CSS.escape(id) : id; }
  function toast(text) { if (typeof root.showToast === 'function') root.showToast(text); }

  function errorText(err) {
    if (err && typeof err === 'object' && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function hasBackend() { return !!(root.OxBackend && root.OxBackend.hasShell()); }

  // ---- names ----

  function isOverview(idOrEntry) { return T.isOverview(idOrEntry, state.catalog); }
  function isLayerName(name) { return typeof name === 'string' && name.indexOf('oxmap:') === 0; }
  function regionName(id) { return T.regionName(state, id); }
  function label(id) { return 'Orvex Maps · ' + regionName(id); }
  function labelFor(name) { return isLayerName(name) ? label(name.slice(6)) : name; }
  function localEntry(id) { return T.localOf(state.local, id); }
  function catalogEntry(id) { return T.entryOf(state.catalog, id); }
  function areaBytes(id) { return T.areaBytes(state, id); }

  // ---- the local list and the catalogue ----

  var localSeq = 0;
  function refreshLocal() {
    if (!hasBackend()) return Promise.resolve(state.local);
    var my = ++localSeq;
    return root.invokeBackend('oxmaps_local').then(function (r) {
      if (my !== localSeq) return state.local;
      state.local = r && Array.isArray(r.maps) ? r.maps : [];
      state.partial = r && r.partial && typeof r.partial === 'object' ? r.partial : {};
      state.dir = r && typeof r.dir === 'string' ? r.dir : '';
      if (doc) doc.dispatchEvent(new CustomEvent('oxmaps:local', { detail: { maps: state.local } }));
      changed('local');
      return state.local;
    }, function (err) {
      console.warn('Orvex Maps: список скачанных карт:', err);
      return state.local;
    });
  }

  var catalogLoad = null;
  // One load at a time; a known catalogue is kept unless `force`.
  function loadCatalog(opts) {
    opts = opts || {};
    if (catalogLoad) return catalogLoad;
    if (state.catalog && !opts.force) return Promise.resolve(state.catalog);
    if (!hasBackend()) return Promise.resolve(state.catalog);
    catalogLoad = root.invokeBackend('oxmaps_catalog').then(function (r) {
      var catalog = r && r.catalog;
      if (!catalog || !Array.isArray(catalog.maps)) throw new Error('в каталоге нет списка карт');
      state.catalog = catalog;
      state.catalogFromCache = !!r.fromCache;
      state.catalogSavedAt = typeof r.savedAt === 'number' ? r.savedAt : null;
      state.catalogError = null;
    }).catch(function (err) {
      state.catalogError = errorText(err);
      if (!opts.quiet) console.warn('Orvex Maps: каталог:', state.catalogError);
    }).then(function () {
      catalogLoad = null;
      changed('catalog');
      return state.catalog;
    });
    return catalogLoad;
  }

  // Forgets the catalogue in memory, so that the next load asks the server.
  function dropCatalog() {
    state.catalog = null;
    state.catalogFromCache = false;
    state.catalogSavedAt = null;
    state.catalogError = null;
  }

  // ---- downloads ----

  var listening = null;
  function listenProgress() {
    if (listening) return listening;
    if (!root.OxShell || typeof root.OxShell.listen !== 'function') return Promise.resolve();
    listening = Promise.resolve(root.OxShell.listen('oxmaps-download', function (e) {
      onProgress((e && e.payload) || e || {});
    })).catch(function (err) { listening = null; console.warn('Orvex Maps: события загрузки:', err); });
    return listening;
  }

  function onProgress(p) {
    var id = p.id;
    if (typeof id !== 'string' || !id) return;
    var before = state.downloads[id];
    // Events travel apart from the command's answer: one that arrives after
    // the download settled must not bring it back.
    var settled = !Marks.isRunning(before);
    if (settled && p.phase !== 'cancelled') return;
    if (p.phase === 'done') {
      delete state.downloads[id];
    } else if (p.phase === 'cancelled') {
      delete state.downloads[id];
      toast('Загрузка «' + regionName(id) + '» остановлена — её можно докачать');
    } else {
      if (p.phase === 'download') state.fetched[id] = true;
      state.downloads[id] = { phase: p.phase, done: p.done || 0, total: p.total || 0, message: p.message || null };
    }
    // The same running phase only moves the numbers: the open item updates
    // them in place, so its "Остановить" is not rebuilt under the pointer.
    var inPlace = !!before && before.phase === p.phase && (p.phase === 'download' || p.phase === 'verify');
    renderStatus();
    changed('downloads', id, { inPlace: inPlace });
  }

  // Resolves true when every file of the area is on disk and verified.
  function startDownload(id, opts) {
    opts = opts || {};
    if (Marks.isRunning(state.downloads[id])) return Promise.resolve(false);
    state.downloads[id] = { phase: 'start', done: 0, total: 0, message: null };
    state.fetched[id] = false;
    renderStatus();
    changed('downloads', id);
    return listenProgress().then(function () {
      // A quiet download is the one nobody clicked for: the back end holds it
      // to a smaller size and clears what it leaves unfinished.
      return root.invokeBackend('oxmaps_download', opts.quiet ? { id: id, unattended: true } : { id: id });
    }).then(function () {
      delete state.downloads[id];
      renderStatus();
      changed('downloads', id);
      return refreshLocal().then(function () {
        if (!opts.quiet) {
          toast(state.fetched[id] ? '✓ ' + regionName(id) + ': карта скачана'
            : '✓ ' + regionName(id) + ': карта проверена, совпадает с сервером');
        }
        warmAddresses();
        var m = maps();
        if (m && typeof m.onAreaDownloaded === 'function') {
          try { m.onAreaDownloaded(id); } catch (e) { console.error(e); }
        }
        return true;
      });
    }, function (err) {
      var message = errorText(err);
      var stopped = message.indexOf('остановлена') >= 0;
      if (stopped) delete state.downloads[id];
      else state.downloads[id] = { phase: 'error', done: 0, total: 0, message: message };
      if (!stopped && !opts.quiet) toast('⚠ ' + regionName(id) + ': ' + message);
      if (opts.quiet && !stopped) console.warn('Orvex Maps: ' + id + ': ' + message);
      renderStatus();
      changed('downloads', id);
      return refreshLocal().then(function () { return false; });
    });
  }

  // ---- the address index ----

  // The first address search of an area would otherwise build its index and
  // run out of its time: the back end builds (or reads) the index of every
  // area on disk in the background. One run at a time; a call meanwhile runs
  // once more afterwards, for the files that changed since the run began.
  var WARM_AT_START_MS = 15000;
  var warming = null, warmAgain = false;
  function warmAddresses() {
    if (!hasBackend()) return Promise.resolve();
    if (warming) { warmAgain = true; return warming; }
    warming = Promise.resolve().then(function () { return root.invokeBackend('oxmaps_address_warm'); })
      .catch(function (err) { console.warn('Orvex Maps: адресный поиск не подготовлен:', err); })
      .then(function () {
        warming = null;
        if (warmAgain) { warmAgain = false; return warmAddresses(); }
      });
    return warming;
  }

  function cancelDownload(id) {
    if (!hasBackend()) return Promise.resolve();
    return Promise.resolve(root.invokeBackend('oxmaps_cancel', { id: id })).catch(function (err) {
      toast('⚠ ' + errorText(err));
    });
  }

  // ---- the status bar ----

  function statusHost() {
    if (!doc) return null;
    var host = doc.getElementById('status-oxmaps');
    if (host) return host;
    var bar = doc.getElementById('statusbar');
    if (!bar) return null;
    host = doc.createElement('span');
    host.id = 'status-oxmaps';
    host.className = 'status-oxmaps';
    bar.insertBefore(host, doc.getElementById('status-base'));
    host.addEventListener('click', function (e) {
      var stop = e.target.closest('[data-oxmaps-stop]');
      if (stop) cancelDownload(stop.dataset.oxmapsStop);
    });
    return host;
  }

  // One entry per download that has not ended with an error; the entries are
  // kept and their numbers changed, so the cross under the pointer stays.
  function renderStatus() {
    var host = statusHost();
    if (!host) return;
    var ids = Object.keys(state.downloads).filter(function (id) { return Marks.isRunning(state.downloads[id]); });
    Array.prototype.slice.call(host.children).forEach(function (el) {
      if (ids.indexOf(el.dataset.id) < 0) el.remove();
    });
    ids.forEach(function (id) {
      var el = host.querySelector('.status-oxmaps-item[data-id="' + cssId(id) + '"]');
      if (!el) {
        el = doc.createElement('span');
        el.className = 'status-oxmaps-item';
        el.dataset.id = id;
        el.innerHTML = '<span class="status-oxmaps-text"></span><span class="oxmaps-bar"><span class="oxmaps-bar-fill"></span></span>' +
          '<button type="button" class="status-oxmaps-stop" title="Остановить (можно докачать)" aria-label="Остановить (можно докачать)">×</button>';
        el.querySelector('button').dataset.oxmapsStop = id;
        host.appendChild(el);
      }
      var p = T.statusProgress(state, id);
      el.querySelector('.status-oxmaps-text').textContent = p.text;
      el.querySelector('.oxmaps-bar-fill').style.width = p.percent + '%';
    });
    host.hidden = !ids.length;
  }

  function initAreas() {
    listenProgress();
    if (hasBackend()) setTimeout(warmAddresses, WARM_AT_START_MS);
  }

  root.OrvexMaps = Object.assign(root.OrvexMaps || {}, {
    state: state, OVERVIEW_ID: T.OVERVIEW_ID, ATTRIBUTION: ATTRIBUTION,
    isOverview: isOverview, isLayerName: isLayerName, label: label, labelFor: labelFor, regionName: regionName,
    formatSize: T.formatSize, areaBytes: areaBytes, localEntry: localEntry, catalogEntry: catalogEntry,
    refreshLocal: refreshLocal, loadCatalog: loadCatalog, dropCatalog: dropCatalog,
    startDownload: startDownload, cancelDownload: cancelDownload, warmAddresses: warmAddresses, initAreas: initAreas
  });
  if (typeof module !== 'undefined') module.exports = root.OrvexMaps;
})(typeof window !== 'undefined' ? window : globalThis);
