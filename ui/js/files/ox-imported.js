// What was imported from files: the whole GPX documents kept for server
// synchronisation, and the register of loaded files shown under "Загружено".
// Both live in the session. Pure state: callers render and save.
(function (root) {
  'use strict';

  var G = root.OxGeo || (typeof require === 'function' ? require('../geodata/ox-geo.js') : null);
  var Tx = root.OxTexts || (typeof require === 'function' ? require('../shell/ox-texts.js') : null);

  var KINDS = ['waypoints', 'tracks', 'routes', 'gpxFiles'];
  var state = { gpxFiles: [], sources: [] };
  var clock = function () { return Date.now(); };
  var warn = function (msg) { if (typeof console !== 'undefined') console.warn(msg); };

  function nowIso() { return new Date(clock()).toISOString(); }

  function extensionOf(name) {
    var m = /\.([^./\\]+)$/.exec(String(name || ''));
    return m ? m[1].toLowerCase() : '';
  }

  // De-duplicated id lists of every kind, blanks dropped.
  function normaliseIds(ids) {
    var out = {};
    KINDS.forEach(function (k) {
      var seen = {};
      out[k] = [];
      ((ids && ids[k]) || []).forEach(function (id) {
        var s = id == null ? '' : String(id).trim();
        if (s && !seen[s]) { seen[s] = true; out[k].push(s); }
      });
    });
    return out;
  }

  function mergeIds(a, b) {
    var out = {};
    KINDS.forEach(function (k) { out[k] = (a[k] || []).concat(b[k] || []); });
    return normaliseIds(out);
  }

  function counts(c) {
    var n = function (v) { v = Number(v); return isFinite(v) && v > 0 ? Math.floor(v) : 0; };
    c = c || {};
    return { waypoints: n(c.waypoints), tracks: n(c.tracks), routes: n(c.routes) };
  }

  function keyOf(format, path, name) { return format + '::' + (path || name || ''); }

  // Completes an entry from a file, an old session or the server.
  function completeEntry(e) {
    var t = nowIso();
    var format = String(e.format || extensionOf(e.name || e.path) || '').toLowerCase();
    var out = {
      id: e.id || G.makeEntityId('src', clock()),
      key: e.key || keyOf(format, e.path, e.name),
      name: String(e.name || ''),
      path: e.path || null,
      format: format,
      importedAt: e.importedAt || t,
      updatedAt: e.updatedAt || e.importedAt || t,
      source: e.source || 'desktop',
      entityCounts: counts(e.entityCounts),
      entityIds: normaliseIds(e.entityIds)
    };
    // The times of this file's tracks are in their lasting form: an old
    // session's PLT times get re-read once, never the ones edits add later.
    if (e.timesMigrated === true) out.timesMigrated = true;
    return out;
  }

  // Registers a loaded file; a file loaded again keeps its first id and
  // import time, merges its object ids and takes the new counts.
  function register(file) {
    var entry = completeEntry({
      name: file.name, path: file.path, format: file.format,
      entityCounts: file.counts, entityIds: file.ids, timesMigrated: file.timesMigrated
    });
    var old = state.sources.find(function (s) { return s.key === entry.key; });
    if (!old) { state.sources.push(entry); return entry; }
    if (entry.timesMigrated) old.timesMigrated = true;
    old.entityIds = mergeIds(old.entityIds, entry.entityIds);
    old.entityCounts = entry.entityCounts;
    old.updatedAt = entry.updatedAt;
    old.name = entry.name;
    return old;
  }

  // Keeps a whole GPX document from which something was imported.
  function keepGpx(name, content) {
    var t = nowIso();
    var doc = {
      id: G.makeEntityId('gpx', clock()), name: String(name || ''), content: String(content || ''),
      importedAt: t, createdAt: t, updatedAt: t, source: 'desktop', syncedAt: null
    };
    state.gpxFiles.push(doc);
    return doc;
  }

  // Drops the entries none of whose objects still exist. An entry that
  // recorded no ids at all stays while anything exists.
  function prune(live) {
    var has = {};
    ['waypoints', 'tracks', 'routes'].forEach(function (k) {
      has[k] = {};
      ((live && live[k]) || []).forEach(function (id) { has[k][String(id)] = true; });
    });
    has.gpxFiles = {};
    state.gpxFiles.forEach(function (d) { has.gpxFiles[d.id] = true; });
    var anything = KINDS.some(function (k) { return Object.keys(has[k]).length > 0; });
    var before = state.sources.length;
    state.sources = state.sources.filter(function (s) {
      var recorded = KINDS.some(function (k) { return s.entityIds[k].length > 0; });
      if (!recorded) return anything;
      return KINDS.some(function (k) { return s.entityIds[k].some(function (id) { return has[k][id]; }); });
    });
    return before - state.sources.length;
  }

  // After the user deleted an object: prune against what the editors hold now.
  function pruneToLive() {
    function ids(store, key) { return store ? store.state[key].map(function (o) { return o.id; }) : []; }
    return prune({
      waypoints: ids(root.OxWaypointStore, 'waypoints'),
      tracks: ids(root.OxTrackStore, 'tracks'),
      routes: ids(root.OxRouteStore, 'routes')
    });
  }

  function byRecency(a, b) {
    var ta = Date.parse(a.updatedAt || a.importedAt) || 0;
    var tb = Date.parse(b.updatedAt || b.importedAt) || 0;
    return tb - ta;
  }

  // The register newest first, as the "Загружено" list shows it.
  function listNewestFirst() { return state.sources.slice().sort(byRecency); }

  function removeGpx(ids) {
    var drop = {};
    (ids || []).forEach(function (id) { drop[id] = true; });
    var before = state.gpxFiles.length;
    state.gpxFiles = state.gpxFiles.filter(function (d) { return !drop[d.id]; });
    return before - state.gpxFiles.length;
  }

  function clearRegister() { var n = state.sources.length; state.sources = []; return n; }
  function clear() { state.gpxFiles = []; state.sources = []; }

  // Session form. The compact copy leaves the texts out and says so; a
  // document whose text is not known here (restored from such a copy and
  // never filled) is left out of a full copy rather than written empty.
  function toSession(opts) {
    var compact = !!(opts && opts.compact);
    var gpxFiles = [];
    state.gpxFiles.forEach(function (d) {
      var copy = {
        id: d.id, name: d.name, importedAt: d.importedAt, createdAt: d.createdAt, updatedAt: d.updatedAt,
        source: d.source, syncedAt: d.syncedAt
      };
      if (compact) {
        var text = d.content || '';
        copy.content = '';
        copy.contentOmitted = !!text || !!d.contentOmitted;
        copy.contentBytes = text ? text.length : (d.contentBytes || 0);
      } else if (d.contentOmitted && !d.content) {
        warn('GPX package left out of the session file: its text is not available (' + (d.name || d.id) + ')');
        return;
      } else {
        copy.content = d.content || '';
      }
      gpxFiles.push(copy);
    });
    return {
      gpxFiles: gpxFiles,
      loadedSourceFiles: state.sources.map(function (s) { return JSON.parse(JSON.stringify(s)); })
    };
  }

  function fromSession(s) {
    clear();
    ((s && s.gpxFiles) || []).forEach(function (d) {
      if (!d || typeof d !== 'object') return;
      var imported = d.importedAt || nowIso();
      var doc = {
        id: d.id || G.makeEntityId('gpx', clock()), name: String(d.name || ''), content: String(d.content || ''),
        importedAt: imported, createdAt: d.createdAt || imported, updatedAt: d.updatedAt || imported,
        source: d.source || 'desktop', syncedAt: d.syncedAt === undefined ? null : d.syncedAt
      };
      if (!doc.content && d.contentOmitted) { doc.contentOmitted = true; doc.contentBytes = d.contentBytes || 0; }
      state.gpxFiles.push(doc);
    });
    ((s && s.loadedSourceFiles) || []).forEach(function (e) {
      if (e && typeof e === 'object') state.sources.push(completeEntry(e));
    });
  }

  // Fills texts a compact copy left out from another copy's documents,
  // matching by id, then by name. Answers how many were filled.
  function fillOmitted(compactDocs, fullDocs) {
    var filled = 0;
    (compactDocs || []).forEach(function (d) {
      if (!d || d.content || !d.contentOmitted) return;
      var src = (fullDocs || []).find(function (f) { return f && f.content && f.id === d.id; })
        || (fullDocs || []).find(function (f) { return f && f.content && f.name === d.name; });
      if (!src) return;
      d.content = src.content;
      delete d.contentOmitted;
      delete d.contentBytes;
      filled++;
    });
    return filled;
  }

  var FORMAT_LABELS = { wpt: 'WPT', rte: 'RTE', plt: 'PLT', gpx: 'GPX' };

  // One row of the "Загружено" list.
  function describe(entry) {
    var c = entry.entityCounts || {};
    var parts = [];
    if (c.waypoints) parts.push(c.waypoints + ' тчк');
    if (c.tracks) parts.push(Tx.counted(c.tracks, 'tracks'));
    if (c.routes) parts.push(c.routes + ' марш');
    var format = String(entry.format || '');
    return {
      name: String(entry.name || ''),
      format: FORMAT_LABELS[format] || format.toUpperCase(),
      counts: parts.length ? parts.join(' · ') : 'без объектов',
      path: entry.path || ''
    };
  }

  var OxImported = {
    register: register, describe: describe, keepGpx: keepGpx, prune: prune, removeGpx: removeGpx,
    clearRegister: clearRegister, clear: clear, pruneToLive: pruneToLive,
    gpxFiles: function () { return state.gpxFiles.slice(); },
    sources: function () { return state.sources.slice(); },
    markTimesMigrated: function (entry) { if (state.sources.indexOf(entry) >= 0) entry.timesMigrated = true; },
    listNewestFirst: listNewestFirst,
    toSession: toSession, fromSession: fromSession, fillOmitted: fillOmitted,
    normaliseIds: normaliseIds, extensionOf: extensionOf,
    setClock: function (fn) { clock = fn; },
    setWarn: function (fn) { warn = fn; }
  };
  root.OxImported = OxImported;
  if (typeof module !== 'undefined') module.exports = OxImported;
})(typeof window !== 'undefined' ? window : globalThis);
