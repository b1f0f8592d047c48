// Whether a downloaded area is behind the server: per file and per area, and
// the texts of the marks that tell the user. Pure: takes the local records and
// the catalogue it is given.
(function (root) {
  'use strict';

  var TERRAIN_KINDS = ['dem', 'slope'];
  var RUNNING = ['start', 'download', 'verify'];

  // "update" when the file must be fetched again, "verify" when only its size
  // is known to match (no sidecar digest), null when it is the server's build.
  function fileState(localFile, served) {
    if (!localFile) return 'update';
    if (!served || localFile.size !== served.size) return 'update';
    if (typeof served.sha256 !== 'string' || !served.sha256) return null;
    if (typeof localFile.sha256 !== 'string' || !localFile.sha256) return 'verify';
    return localFile.sha256 === served.sha256.toLowerCase() ? null : 'update';
  }

  function areaState(local, entry) {
    if (!local || !entry) return null;
    var states = [fileState(local, entry)];
    (Array.isArray(entry.terrain) ? entry.terrain : []).forEach(function (t) {
      if (t && TERRAIN_KINDS.indexOf(t.kind) >= 0) states.push(fileState(local[t.kind], t));
    });
    if (states.indexOf('update') >= 0) return 'update';
    return states.indexOf('verify') >= 0 ? 'verify' : null;
  }

  function isRunning(download) { return !!download && RUNNING.indexOf(download.phase) >= 0; }

  // Ids of the areas on disk (without error, not downloading) that have a newer build.
  function outdatedIds(state) {
    var catalog = state && state.catalog;
    if (!catalog || !Array.isArray(catalog.maps)) return [];
    var downloads = state.downloads || {};
    return (state.local || []).filter(function (rec) {
      if (!rec || rec.error || isRunning(downloads[rec.id])) return false;
      var entry = catalog.maps.find(function (m) { return m && m.id === rec.id; });
      return areaState(rec, entry) === 'update';
    }).map(function (rec) { return rec.id; });
  }

  // The texts of the marks for the names of the outdated areas, or null.
  function markTexts(names) {
    if (!names || !names.length) return null;
    var tooltip = 'Новая версия карты: ' + names.join(', ');
    return {
      tooltip: tooltip,
      status: names.length === 1 ? '⟳ Новая версия карты: ' + names[0] : '⟳ Новые версии карт: ' + names.length,
      statusTitle: tooltip + ' — открыть «Карты областей»'
    };
  }

  var OrvexMapsMarks = {
    fileState: fileState, areaState: areaState, isRunning: isRunning, outdatedIds: outdatedIds, markTexts: markTexts,
    TERRAIN_KINDS: TERRAIN_KINDS
  };
  root.OrvexMapsMarks = OrvexMapsMarks;
  if (typeof module !== 'undefined') module.exports = OrvexMapsMarks;
})(typeof window !== 'undefined' ? window : globalThis);
