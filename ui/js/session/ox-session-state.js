// The rules of the session document that need neither the page nor the
// shell: assembling a state from the stores' parts, the smaller copies kept
// in local storage, which of two copies wins at start-up, the display
// settings with their ranges, and which leftover GPX files start-up loads.
(function (root) {
  'use strict';

  var G = root.OxGeo || (typeof require === 'function' ? require('../geodata/ox-geo.js') : null);
  var I = root.OxImported || (typeof require === 'function' ? require('../files/ox-imported.js') : null);

  var APP_STATE_VERSION = 1;
  var STATE_KEY = 'oxd-state';
  var PRESENT_KEY = 'oxd-session-present';
  var VIEW_KEY = 'oxd-map-view';
  // The base map last shown, for the next start to open on before the
  // session is read. Apart from the view: a stored view tells the first-run
  // introduction that the program was used, a base map switched by the
  // catalogue's arrival does not.
  var BASE_KEY = 'oxd-map-base';

  // ---- display settings ----

  // key, kind, limits or values, default; `absent` is what a stored state
  // that predates the key restores (older states always used the palette).
  var SETTINGS = [
    { key: 'defaultRadius', kind: 'int', min: 0, max: 5000, def: 30 },
    { key: 'colorWpt', kind: 'color', def: '#df7a4a' },
    { key: 'trackColorMode', kind: 'enum', values: ['fixed', 'palette'], def: 'fixed', absent: 'palette' },
    { key: 'colorTrack', kind: 'color', def: '#4adf7a' },
    { key: 'routeColorMode', kind: 'enum', values: ['fixed', 'palette'], def: 'fixed', absent: 'palette' },
    { key: 'colorRoute', kind: 'color', def: '#4a8adf' },
    { key: 'colorRadiusFill', kind: 'color', def: '#4a8adf' },
    { key: 'colorRadiusStroke', kind: 'color', def: '#4a8adf' },
    { key: 'radiusOpacity', kind: 'int', min: 5, max: 80, step: 5, def: 15 },
    { key: 'colorOsrm', kind: 'color', def: '#4a8adf' },
    { key: 'colorSearch', kind: 'color', def: '#4a8adf' },
    { key: 'iconSize', kind: 'int', min: 8, max: 32, def: 16 },
    { key: 'trackWidth', kind: 'int', min: 1, max: 8, def: 3 },
    { key: 'trackPointPopup', kind: 'enum', values: ['click', 'hover'], def: 'click' },
    { key: 'trackEditPointSize', kind: 'int', min: 3, max: 14, def: 6 },
    { key: 'liveMarkerSize', kind: 'int', min: 1, max: 10, def: 3 },
    { key: 'liveLabelSize', kind: 'int', min: 1, max: 10, def: 3 },
    { key: 'theme', kind: 'enum', values: ['dark', 'light'], def: 'dark' }
  ];

  function settingValue(rule, raw) {
    if (raw === undefined || raw === null || raw === '') return rule.def;
    if (rule.kind === 'color') {
      var c = String(raw).trim().toLowerCase();
      if (/^#[0-9a-f]{6}$/.test(c)) return c;
      if (/^#[0-9a-f]{3}$/.test(c)) return '#' + c.slice(1).split('').map(function (x) { return x + x; }).join('');
      return rule.def;
    }
    if (rule.kind === 'enum') return rule.values.indexOf(String(raw)) >= 0 ? String(raw) : rule.def;
    var n = Number(raw);
    if (!isFinite(n)) return rule.def;
    if (rule.step) n = Math.round(n / rule.step) * rule.step;
    n = Math.round(n);
    return Math.max(rule.min, Math.min(rule.max, n));
  }

  // Every key present and within its range. fromState: the object comes
  // from a stored state, where a missing colour mode means the palette.
  function normaliseSettings(raw, fromState) {
    var src = raw && typeof raw === 'object' ? raw : {};
    var out = {};
    SETTINGS.forEach(function (rule) {
      var v = src[rule.key];
      if (fromState && rule.absent !== undefined && (v === undefined || v === null || v === '')) { out[rule.key] = rule.absent; return; }
      out[rule.key] = settingValue(rule, v);
    });
    return out;
  }

  function defaultSettings() { return normaliseSettings({}, false); }

  // ---- collecting ----

  function completeMeta(rec, prefix, nowMs) {
    var copy = Object.assign({}, rec);
    if (copy.id === undefined || copy.id === null || copy.id === '') copy.id = G.makeEntityId(prefix, nowMs);
    var nowIso = new Date(nowMs).toISOString();
    if (!copy.createdAt) copy.createdAt = copy.updatedAt || nowIso;
    if (!copy.updatedAt) copy.updatedAt = copy.createdAt;
    if (!copy.source) copy.source = 'desktop';
    if (copy.syncedAt === undefined) copy.syncedAt = null;
    return copy;
  }

  // parts: {waypoints: store doc, tracks: store doc, routes: store doc,
  // imported: OxImported.toSession(), map, settings}; opts:
  // {localStorageCompact, now}.
  function buildState(parts, opts) {
    var o = opts || {};
    var now = o.now == null ? Date.now() : o.now;
    var wp = parts.waypoints || {}, tr = parts.tracks || {}, rt = parts.routes || {}, imp = parts.imported || {};
    var wc = wp.counters || {};
    var state = {
      version: APP_STATE_VERSION,
      savedAt: new Date(now).toISOString(),
      localStorageCompact: !!o.localStorageCompact,
      map: parts.map || {},
      counters: {
        wpCounter: wc.wpCounter || 1,
        trackIdCounter: tr.trackIdCounter || 1,
        routeIdCounter: rt.routeIdCounter || 1,
        waypointSetIdCounter: wc.waypointSetIdCounter || 1
      },
      waypointSets: (wp.waypointSets || []).map(function (s) { return { id: s.id, name: s.name, visible: s.visible !== false }; }),
      activeSetId: wp.activeSetId == null ? null : wp.activeSetId,
      waypoints: (wp.waypoints || []).map(function (w) { return completeMeta(w, 'wp', now); }),
      tracks: (tr.tracks || []).map(function (t) { return completeMeta(t, 'trk', now); }),
      routes: (rt.routes || []).filter(function (r) { return Array.isArray(r.points) && r.points.length >= 2; })
        .map(function (r) { return completeMeta(r, 'rte', now); }),
      settings: normaliseSettings(parts.settings, false),
      gpxFiles: (imp.gpxFiles || []).slice(),
      loadedSourceFiles: (imp.loadedSourceFiles || []).slice()
    };
    return state;
  }

  // What is left when the compact copy does not fit.
  function minimalCopy(state) {
    return {
      version: state.version, savedAt: state.savedAt, localStorageCompact: true, localStorageMinimal: true,
      map: state.map, settings: state.settings,
      loadedSourceFiles: (state.loadedSourceFiles || []).map(function (e) {
        return { id: e.id, key: e.key, name: e.name, path: e.path == null ? null : e.path, format: e.format,
          importedAt: e.importedAt, updatedAt: e.updatedAt, source: e.source,
          entityCounts: e.entityCounts, entityIds: e.entityIds };
      })
    };
  }

  function hasUserData(state) {
    if (!state) return false;
    return ['waypoints', 'tracks', 'routes', 'gpxFiles', 'loadedSourceFiles'].some(function (k) {
      return Array.isArray(state[k]) && state[k].length > 0;
    });
  }

  // store: {setItem, removeItem} that may throw. Answers which copy was
  // written: 'compact', 'minimal' or null.
  function writeLocalCopy(store, state, log) {
    var say = log || function () {};
    if (surelyLongerThan(state, LOCAL_COPY_MAX_CHARS)) {
      say('Compact state skipped: too large for the local copy');
      return writeMinimal(store, state, say);
    }
    try {
      store.setItem(STATE_KEY, JSON.stringify(state));
      return 'compact';
    } catch (first) {
      // A full quota sometimes frees up once the old copy is gone.
      say('Save compact state retried after:', first);
    }
    try {
      store.removeItem(STATE_KEY);
      store.setItem(STATE_KEY, JSON.stringify(state));
      return 'compact';
    } catch (second) { /* falls back to the minimal copy */ }
    return writeMinimal(store, state, say);
  }
  function writeMinimal(store, state, say) {
    try {
      store.setItem(STATE_KEY, JSON.stringify(minimalCopy(state)));
      return 'minimal';
    } catch (third) {
      say('Save state failed:', third);
      return null;
    }
  }

  // No browser keeps more characters than this in its local storage; a
  // compact copy surely longer is not even made (its text alone would hold
  // the page for seconds, only to be refused).
  var LOCAL_COPY_MAX_CHARS = 10 * 1024 * 1024;
  // Each track point takes at least {"lat":0,"lng":0} in the copy's text.
  function surelyLongerThan(state, chars) {
    var n = 0;
    (state.tracks || []).forEach(function (t) { n += (Array.isArray(t.points) ? t.points.length : 0) * 17; });
    return n > chars;
  }

  function updatePresence(store, state) {
    try {
      if (hasUserData(state)) store.setItem(PRESENT_KEY, state.savedAt);
      else store.removeItem(PRESENT_KEY);
    } catch (e) { /* the marker is a hint only */ }
  }

  // ---- reading and choosing ----

  // A state object of this version, or null.
  function parseState(text) {
    if (text == null || text === '') return null;
    var v;
    try { v = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { return null; }
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    if (v.version !== APP_STATE_VERSION) return null;
    return v;
  }

  // The local copy as a restore candidate: a minimal copy never counts.
  function localCandidate(text) {
    var s = parseState(text);
    if (!s || s.localStorageMinimal) return null;
    return s;
  }

  function stateTime(state) {
    if (!state) return 0;
    var t = Date.parse(state.savedAt || state.updatedAt || '');
    return isFinite(t) ? t : 0;
  }

  // Start-up choice between the local copy and the file's state. The local
  // copy's packages without text borrow it from the file first. The local
  // copy wins only when strictly newer; on a tie the complete file does.
  function chooseState(local, file) {
    var filled = 0;
    if (local && file && local.localStorageCompact) {
      filled = I.fillOmitted(local.gpxFiles, file.gpxFiles);
      if (filled) local.localStorageCompact = false;
    }
    if (local && file) {
      return stateTime(local) > stateTime(file) ? { state: local, from: 'local', filled: filled } : { state: file, from: 'file', filled: filled };
    }
    if (file) return { state: file, from: 'file', filled: 0 };
    return { state: null, from: null, filled: 0 };
  }

  // ---- the work folder ----

  // What start-up makes of the text of session.json: the state to apply, or
  // why the file is not applied, which also names the copy it is kept as
  // ("unreadable", "version-2"): such a file is moved aside, never written over.
  function judgeFileText(text) {
    var v;
    try { v = JSON.parse(text); } catch (e) { return { state: null, aside: 'unreadable' }; }
    if (!v || typeof v !== 'object' || Array.isArray(v)) return { state: null, aside: 'unreadable' };
    if (v.version === APP_STATE_VERSION) return { state: v, aside: null };
    var n = v.version;
    if (typeof n === 'number' && Number.isSafeInteger(n)) return { state: null, aside: 'version-' + n };
    if (typeof n === 'string' && /^[0-9A-Za-z._-]{1,16}$/.test(n)) return { state: null, aside: 'version-' + n };
    return { state: null, aside: 'unreadable' };
  }

  function asideName(path, tag, nowMs) {
    var stamp = new Date(nowMs).toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
    return path + '.' + tag + '-' + stamp;
  }
  function unreadableName(path, nowMs) { return asideName(path, 'unreadable', nowMs); }

  var RECOVERY_KINDS = ['waypoints', 'tracks', 'routes'];
  var ruCollator = typeof Intl !== 'undefined' ? new Intl.Collator('ru') : null;

  // Folder entries ({name} or names) that are GPX files, in Russian order.
  function gpxEntries(entries) {
    var names = [];
    (entries || []).forEach(function (e) {
      var name = e && typeof e === 'object' ? e.name : e;
      if (typeof name !== 'string' || !/\.gpx$/i.test(name)) return;
      if (e && typeof e === 'object' && (e.isDirectory === true || e.isFile === false)) return;
      names.push(name);
    });
    return names.sort(function (a, b) { return ruCollator ? ruCollator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0); });
  }

  // The kinds whose folders are read: those the session holds none of.
  function kindsToRecover(counts) {
    return RECOVERY_KINDS.filter(function (k) { return !(Number(counts && counts[k]) > 0); });
  }

  // A file counted when the number of its kind's objects changed.
  function fileCounted(before, after) { return Number(before) !== Number(after); }

  // The view remembered at the last move, or null when it is missing or not numbers.
  function parseMapView(v) {
    if (!v || typeof v !== 'object') return null;
    var n = [v.lat, v.lng, v.zoom].map(function (x) { return typeof x === 'number' || typeof x === 'string' ? Number(x) : NaN; });
    if (!n.every(isFinite) || String(v.lat).trim() === '' || String(v.lng).trim() === '' || String(v.zoom).trim() === '') return null;
    return { lat: n[0], lng: n[1], zoom: n[2] };
  }

  var OxSessionState = {
    APP_STATE_VERSION: APP_STATE_VERSION, STATE_KEY: STATE_KEY, PRESENT_KEY: PRESENT_KEY, VIEW_KEY: VIEW_KEY, BASE_KEY: BASE_KEY,
    SETTINGS: SETTINGS, RECOVERY_KINDS: RECOVERY_KINDS,
    normaliseSettings: normaliseSettings, defaultSettings: defaultSettings, settingValue: settingValue,
    completeMeta: completeMeta, buildState: buildState, minimalCopy: minimalCopy, hasUserData: hasUserData,
    writeLocalCopy: writeLocalCopy, updatePresence: updatePresence,
    parseState: parseState, localCandidate: localCandidate, stateTime: stateTime, chooseState: chooseState,
    judgeFileText: judgeFileText, asideName: asideName, unreadableName: unreadableName, gpxEntries: gpxEntries, kindsToRecover: kindsToRecover, fileCounted: fileCounted,
    parseMapView: parseMapView
  };
  root.OxSessionState = OxSessionState;
  if (typeof module !== 'undefined') module.exports = OxSessionState;
})(typeof window !== 'undefined' ? window : globalThis);
