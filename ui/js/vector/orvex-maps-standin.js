// The least of the area data the map view needs when the module that keeps
// the area list, the catalogue and downloads is not loaded: every member is
// defined only when missing, so the full module always wins.
(function (root) {
  'use strict';

  var M = root.OrvexMaps = root.OrvexMaps || {};
  var doc = root.document;
  var OVERVIEW_ID = 'russia-overview';

  function define(name, value) { if (M[name] === undefined) M[name] = value; }

  define('state', {
    local: [], partial: {}, dir: '', catalog: null, catalogFromCache: false, catalogSavedAt: 0, catalogError: '',
    downloads: {}, fetched: {}, filter: '', applyingTheme: null
  });
  define('OVERVIEW_ID', OVERVIEW_ID);
  define('ATTRIBUTION', '© OpenMapTiles © OpenStreetMap contributors');

  function send(name, detail) { doc.dispatchEvent(new CustomEvent(name, { detail: detail })); }

  function catalogEntry(id) {
    var c = M.state.catalog;
    return c && Array.isArray(c.maps) ? c.maps.find(function (m) { return m && m.id === id; }) || null : null;
  }

  define('isOverview', function (x) {
    var id = typeof x === 'string' ? x : x && x.id;
    if (x && typeof x === 'object' && x.kind === 'overview') return true;
    if (id === OVERVIEW_ID) return true;
    var e = catalogEntry(id);
    return !!(e && e.kind === 'overview');
  });
  define('isLayerName', function (name) { return typeof name === 'string' && name.indexOf('oxmap:') === 0; });
  define('localEntry', function (id) {
    return (M.state.local || []).find(function (m) { return m && m.id === id; }) || null;
  });
  define('regionName', function (id) {
    var e = catalogEntry(id);
    if (e && typeof e.name === 'string' && e.name) return e.name;
    if (id === OVERVIEW_ID) return 'Обзорная карта России';
    var l = M.localEntry(id);
    return l && typeof l.name === 'string' && l.name && !/openmaptiles/i.test(l.name) ? l.name : id;
  });
  define('labelFor', function (name) {
    return M.isLayerName(name) ? 'Orvex Maps · ' + M.regionName(name.slice(6)) : name;
  });
  define('formatSize', function (bytes) {
    var n = Number(bytes) || 0;
    if (n >= 1073741824) return (n / 1073741824).toFixed(1).replace('.', ',') + ' ГБ';
    if (n >= 1048576) return Math.round(n / 1048576) + ' МБ';
    return Math.max(1, Math.round(n / 1024)) + ' КБ';
  });
  define('areaBytes', function (id) {
    var l = M.localEntry(id);
    if (l) return (l.size || 0) + ((l.dem && l.dem.size) || 0) + ((l.slope && l.slope.size) || 0);
    var e = catalogEntry(id);
    if (!e) return 0;
    return (e.size || 0) + (Array.isArray(e.terrain) ? e.terrain.reduce(function (s, t) { return s + (t.size || 0); }, 0) : 0);
  });

  define('refreshLocal', function () {
    return invokeBackend('oxmaps_local').then(function (res) {
      M.state.local = res && Array.isArray(res.maps) ? res.maps : [];
      M.state.partial = (res && res.partial) || {};
      M.state.dir = (res && res.dir) || '';
      send('oxmaps:local', {});
      send('oxmaps:changed', { what: 'local' });
      return M.state.local;
    });
  });
  define('loadCatalog', function () {
    return invokeBackend('oxmaps_catalog').then(function (res) {
      M.state.catalog = res && res.catalog ? res.catalog : null;
      M.state.catalogFromCache = !!(res && res.fromCache);
      M.state.catalogError = '';
      send('oxmaps:changed', { what: 'catalog' });
      return M.state.catalog;
    }, function (err) {
      M.state.catalogError = String(err && err.message || err);
      return null;
    });
  });
  // Resolves true when the area is on disk and matches the server.
  define('startDownload', function (id, opts) {
    var quiet = !!(opts && opts.quiet);
    M.state.downloads[id] = { phase: 'start', done: 0, total: 0, message: '' };
    return invokeBackend('oxmaps_download', { id: id }).then(function () {
      delete M.state.downloads[id];
      return M.refreshLocal().then(function () {
        if (!quiet) OxNotices.showToast('✓ ' + M.regionName(id) + ': карта скачана');
        if (typeof M.onAreaDownloaded === 'function') M.onAreaDownloaded(id);
        return true;
      });
    }, function (err) {
      var text = String(err && err.message || err);
      M.state.downloads[id] = { phase: 'error', done: 0, total: 0, message: text };
      if (!quiet && text.indexOf('остановлена') < 0) OxNotices.showToast('⚠ ' + M.regionName(id) + ': ' + text);
      return M.refreshLocal().then(function () { return false; }, function () { return false; });
    });
  });

  if (typeof module !== 'undefined') module.exports = M;
})(typeof window !== 'undefined' ? window : globalThis);
