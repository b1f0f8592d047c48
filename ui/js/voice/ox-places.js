// The place names of every downloaded vector area, loaded from the back end
// once per area, and the tolerant search over them that the search bar and
// the microphone share. The overview map names regions, not places: never loaded.
(function (root) {
  'use strict';

  var M = root.OxPlaceMatch;
  var OVERVIEW = 'russia-overview';
  var AREA_LIST_TTL_MS = 10000;   // a download in between shows up soon after

  var lists = {};          // area id → {stamp, list} (an empty list when it failed)
  var loading = {};        // area id → {stamp, promise}
  var areaList = null;     // {at, promise of [{id, stamp}]}
  var current = null;      // the areas last known to be on disk

  function invoke(name, args) { return root.invokeBackend(name, args); }
  function canAsk() { return !!(root.OxBackend && root.OxBackend.hasShell()); }

  // An area's file as it is now: a new download (an update) has another
  // size or time, and its places are read again.
  function areasOf(maps) {
    return (maps || []).filter(function (m) { return m && m.id && m.id !== OVERVIEW && !m.error; })
      .map(function (m) { return { id: m.id, stamp: m.size + ':' + m.modified }; });
  }
  function areaIds() {
    var now = Date.now();
    if (areaList && now - areaList.at < AREA_LIST_TTL_MS) return areaList.promise;
    var promise = invoke('oxmaps_local').then(function (local) { return keepOnly(areasOf(local && local.maps)); },
      function (e) { console.warn('place lists: no area list:', e); areaList = null; return []; });
    areaList = { at: now, promise: promise };
    return promise;
  }
  // Lists of areas no longer on disk, or replaced since, go.
  function keepOnly(areas) {
    current = areas;
    Object.keys(lists).forEach(function (id) {
      if (!areas.some(function (a) { return a.id === id && a.stamp === lists[id].stamp; })) delete lists[id];
    });
    return areas;
  }
  // The vector module refreshes its list after every download and deletion.
  function onLocal(e) {
    var areas = keepOnly(areasOf(e && e.detail && e.detail.maps));
    areaList = { at: Date.now(), promise: Promise.resolve(areas) };
  }
  if (root.document) root.document.addEventListener('oxmaps:local', onLocal);

  function loadArea(area) {
    var id = area.id, stamp = area.stamp;
    if (lists[id] && lists[id].stamp === stamp) return Promise.resolve(lists[id].list);
    if (!loading[id] || loading[id].stamp !== stamp) {
      var promise = invoke('oxmaps_places', { id: id }).then(function (places) {
        return Array.isArray(places) ? places.filter(function (p) {
          return p && p.n && isFinite(p.lat) && isFinite(p.lon);
        }) : [];
      }, function (e) {
        console.warn('place list of ' + id + ' not loaded:', e);
        return [];
      }).then(function (list) {
        list.forEach(function (p) { p.k = M.soundKey(p.n); });
        if (loading[id] && loading[id].promise === promise) {
          delete loading[id];
          // Only while the area is still the one asked for: a deletion or update meanwhile wins.
          if (!current || current.some(function (a) { return a.id === id && a.stamp === stamp; })) lists[id] = { stamp: stamp, list: list };
        }
        return list;
      });
      loading[id] = { stamp: stamp, promise: promise };
    }
    return loading[id].promise;
  }

  // Resolves once every downloaded area has its list.
  function loadPlaces() {
    if (!canAsk()) return Promise.resolve([]);
    return areaIds().then(function (ids) { return Promise.all(ids.map(loadArea)); });
  }

  function loaded() { return Object.keys(lists).map(function (id) { return lists[id].list; }); }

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
