// The place names of every downloaded vector area, loaded from the back end
// once per area, and the tolerant search over them that the search bar and
// the microphone share. The overview map names regions, not places: never loaded.
(function (root) {
  'use strict';

  var M = root.OxPlaceMatch;
  var OVERVIEW = 'russia-overview';
  var AREA_LIST_TTL_MS = 10000;   // a download in between shows up soon after

  var lists = {};          // area id → place list (empty when it failed)
  var loading = {};        // area id → promise
  var areaList = null;     // {at, promise}

  function invoke(name, args) { return root.invokeBackend(name, args); }
  function canAsk() { return !!(root.OxBackend && root.OxBackend.hasShell()); }

  function areaIds() {
    var now = Date.now();
    if (areaList && now - areaList.at < AREA_LIST_TTL_MS) return areaList.promise;
    var promise = invoke('oxmaps_local').then(function (local) {
      return ((local && local.maps) || []).filter(function (m) { return m && m.id && m.id !== OVERVIEW && !m.error; })
        .map(function (m) { return m.id; });
    }, function (e) { console.warn('place lists: no area list:', e); areaList = null; return []; });
    areaList = { at: now, promise: promise };
    return promise;
  }

  function loadArea(id) {
    if (lists[id]) return Promise.resolve(lists[id]);
    if (!loading[id]) {
      loading[id] = invoke('oxmaps_places', { id: id }).then(function (places) {
        return Array.isArray(places) ? places.filter(function (p) {
          return p && p.n && isFinite(p.lat) && isFinite(p.lon);
        }) : [];
      }, function (e) {
        console.warn('place list of ' + id + ' not loaded:', e);
        return [];
      }).then(function (list) {
        list.forEach(function (p) { p.k = M.soundKey(p.n); });
        lists[id] = list;
        delete loading[id];
        return list;
      });
    }
    return loading[id];
  }

  // Resolves once every downloaded area has its list.
  function loadPlaces() {
    if (!canAsk()) return Promise.resolve([]);
    return areaIds().then(function (ids) { return Promise.all(ids.map(loadArea)); });
  }

  function loaded() { return Object.keys(lists).map(function (id) { return lists[id]; }); }

  function mapCenter() {
    var map = root.OxMap && root.OxMap.map;
    if (!map) return undefined;
    var c = map.getCenter();
    return { lat: c.lat, lon: c.lng };
  }

  // [{name, lat, lon, cls, layer, score, sim, km}] best first.
  function searchLocal(query, options) {
    var o = Object.assign({}, options || {});
    if (!o.center) o.center = mapCenter();
    return loadPlaces().then(function () { return M.rank(loaded(), query, o); });
  }

  function nearbyNames(n) { return M.nearbyNames(loaded(), mapCenter(), n); }

  var OxPlaces = {
    searchLocal: searchLocal, loadPlaces: loadPlaces, nearbyNames: nearbyNames,
    cleanPhrase: M.cleanPhrase, caseVariants: M.caseVariants, soundKey: M.soundKey, similarity: M.similarity
  };
  root.OxPlaces = OxPlaces;
})(typeof window !== 'undefined' ? window : globalThis);
