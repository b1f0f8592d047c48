'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../../../ui/js/session/ox-session-state.js');
const I = require('../../../ui/js/files/ox-imported.js');
const TS = require('../../../ui/js/geodata/ox-track-store.js');

const T0 = Date.UTC(2026, 4, 1, 12, 0, 0);

function state(extra) {
  return Object.assign({ version: 1, savedAt: new Date(T0).toISOString(), map: {}, waypoints: [], tracks: [], routes: [],
    gpxFiles: [], loadedSourceFiles: [] }, extra);
}

// A storage whose writes fail while the text is longer than `limit`
// characters, or always when limit is 0.
function quotaStore(limit, { failRemove = false } = {}) {
  const items = new Map();
  return {
    items,
    setItem(k, v) { if (limit === 0 || v.length > limit) throw new Error('QuotaExceededError'); items.set(k, v); },
    removeItem(k) { if (failRemove) throw new Error('no access'); items.delete(k); },
  };
}

test('the start-up choice: the local copy only when strictly newer, minimal and foreign copies never', () => {
  const at = (ms) => new Date(T0 + ms).toISOString();
  const cases = [
    { name: 'local newer', local: { savedAt: at(1000) }, file: { savedAt: at(0) }, from: 'local' },
    { name: 'equal times', local: { savedAt: at(0) }, file: { savedAt: at(0) }, from: 'file' },
    { name: 'file newer', local: { savedAt: at(0) }, file: { savedAt: at(5) }, from: 'file' },
    { name: 'local time invalid counts 0', local: { savedAt: 'вчера' }, file: { savedAt: at(0) }, from: 'file' },
    { name: 'file without savedAt uses updatedAt', local: { savedAt: at(10) }, file: { savedAt: undefined, updatedAt: at(20) }, from: 'file' },
    { name: 'file without any time', local: { savedAt: at(0) }, file: { savedAt: undefined }, from: 'local' },
    { name: 'no file: nothing chosen here', local: { savedAt: at(0) }, file: null, from: null },
  ];
  for (const c of cases) {
    const local = S.localCandidate(JSON.stringify(state(c.local)));
    const file = c.file ? S.parseState(JSON.stringify(state(c.file))) : null;
    assert.equal(S.chooseState(local, file).from, c.from, c.name);
  }
  // Copies that never take part.
  const rejected = [
    ['minimal copy', JSON.stringify(state({ localStorageCompact: true, localStorageMinimal: true }))],
    ['other version', JSON.stringify(state({ version: 2 }))],
    ['no version', JSON.stringify({ savedAt: 'x', waypoints: [] })],
    ['broken JSON', '{"version":1,'],
    ['a list', '[1]'],
    ['empty', ''],
    ['absent', null],
  ];
  for (const [name, text] of rejected) assert.equal(S.localCandidate(text), null, name);
  assert.equal(S.parseState(JSON.stringify(state({ version: 0 }))), null);
});

test('a newer compact copy takes its GPX texts from the file by id, then by name; unmatched ones stay omitted', () => {
  const local = state({
    savedAt: new Date(T0 + 1000).toISOString(), localStorageCompact: true,
    gpxFiles: [
      { id: 'gpx-a', name: 'a.gpx', content: '', contentOmitted: true, contentBytes: 5 },
      { id: 'gpx-new', name: 'b.gpx', content: '', contentOmitted: true, contentBytes: 6 },
      { id: 'gpx-c', name: 'c.gpx', content: '', contentOmitted: true, contentBytes: 9 },
    ],
  });
  const file = state({ gpxFiles: [{ id: 'gpx-a', name: 'other.gpx', content: '<gpx a/>' }, { id: 'gpx-old', name: 'b.gpx', content: '<gpx b/>' }] });
  const choice = S.chooseState(local, file);
  assert.equal(choice.from, 'local');
  assert.equal(choice.filled, 2);
  assert.equal(choice.state.localStorageCompact, false, 'a filled copy counts as complete');
  assert.deepEqual(choice.state.gpxFiles.map((d) => d.content), ['<gpx a/>', '<gpx b/>', '']);
  assert.equal(choice.state.gpxFiles[2].contentOmitted, true);

  // The package still without text survives a restore and is never written empty.
  I.fromSession(choice.state);
  const full = I.toSession({ compact: false });
  assert.deepEqual(full.gpxFiles.map((d) => d.id), ['gpx-a', 'gpx-new']);
  const compact = I.toSession({ compact: true });
  assert.deepEqual(compact.gpxFiles.map((d) => [d.id, d.contentOmitted, d.contentBytes]),
    [['gpx-a', true, 8], ['gpx-new', true, 8], ['gpx-c', true, 9]]);
  I.clear();
});

test('the local copy degrades: compact, compact after removing the old copy, minimal, nothing', () => {
  const big = state({
    waypoints: Array.from({ length: 50 }, (_, i) => ({ id: 'wp-' + i, lat: 55, lng: 37, name: 'wp' + i })),
    settings: S.defaultSettings(), map: { center: { lat: 1, lng: 2 }, zoom: 7, layer: 'OpenTopoMap', offline: [] },
    loadedSourceFiles: [{ id: 'src-1', key: 'gpx::/d/a.gpx', name: 'a.gpx', path: '/d/a.gpx', format: 'gpx', importedAt: 'x', updatedAt: 'x',
      source: 'desktop', entityCounts: { waypoints: 50, tracks: 0, routes: 0 }, entityIds: { waypoints: ['wp-1'] } }],
  });
  const size = JSON.stringify(big).length;
  const minimalSize = JSON.stringify(S.minimalCopy(big)).length;

  const logs = [];
  const log = (...a) => logs.push(a[0]);
  let store = quotaStore(size + 10);
  assert.equal(S.writeLocalCopy(store, big, log), 'compact');
  assert.deepEqual(logs, []);

  // The old copy held the quota: removing it lets the new one in.
  store = quotaStore(size + 10);
  let calls = 0;
  const real = store.setItem;
  store.setItem = (k, v) => { calls++; if (calls === 1) throw new Error('QuotaExceededError'); real(k, v); };
  assert.equal(S.writeLocalCopy(store, big, log), 'compact');
  assert.deepEqual(logs, ['Save compact state retried after:']);

  logs.length = 0;
  store = quotaStore(minimalSize + 10);
  assert.equal(S.writeLocalCopy(store, big, log), 'minimal');
  const minimal = JSON.parse(store.items.get('oxd-state'));
  assert.deepEqual(Object.keys(minimal).sort(),
    ['loadedSourceFiles', 'localStorageCompact', 'localStorageMinimal', 'map', 'savedAt', 'settings', 'version']);
  assert.equal(minimal.map.layer, 'OpenTopoMap');
  assert.deepEqual(minimal.loadedSourceFiles[0].entityCounts, { waypoints: 50, tracks: 0, routes: 0 });
  assert.equal(S.localCandidate(store.items.get('oxd-state')), null, 'a minimal copy is never restored');

  // A copy that cannot fit any local storage is not made at all: the minimal copy goes in at once.
  logs.length = 0;
  const huge = Object.assign({}, big, { tracks: [{ id: 1, points: Array.from({ length: 700000 }, () => ({ lat: 0, lng: 0 })) }] });
  store = quotaStore(1e9);
  const tried = [];
  const put = store.setItem;
  store.setItem = (k, v) => { tried.push(v.length); put(k, v); };
  assert.equal(S.writeLocalCopy(store, huge, log), 'minimal');
  assert.deepEqual(tried, [JSON.stringify(S.minimalCopy(huge)).length]);
  assert.deepEqual(logs, ['Compact state skipped: too large for the local copy']);
  assert.equal(S.writeLocalCopy(store, Object.assign({}, huge, { tracks: [{ id: 1, points: huge.tracks[0].points.slice(0, 600000) }] }), log), 'compact');

  logs.length = 0;
  store = quotaStore(0, { failRemove: true });
  assert.equal(S.writeLocalCopy(store, big, log), null);
  assert.deepEqual(logs, ['Save compact state retried after:', 'Save state failed:']);
});

test('presence marker: set to savedAt with user data of any kind, removed without', () => {
  const kinds = ['waypoints', 'tracks', 'routes', 'gpxFiles', 'loadedSourceFiles'];
  for (const k of kinds) {
    const store = quotaStore(1e9);
    S.updatePresence(store, state({ [k]: [{ id: 'x' }] }));
    assert.equal(store.items.get('oxd-session-present'), new Date(T0).toISOString(), k);
  }
  const store = quotaStore(1e9);
  store.items.set('oxd-session-present', 'old');
  S.updatePresence(store, state({ settings: S.defaultSettings() }));
  assert.equal(store.items.has('oxd-session-present'), false);
});

test('collecting completes metadata without touching update times and leaves out short routes', () => {
  const s = S.buildState({
    waypoints: { counters: { wpCounter: 4, waypointSetIdCounter: 2 }, waypointSets: [{ id: 1, name: 'Основной', visible: true }], activeSetId: 1,
      waypoints: [{ id: null, name: 'wp1', lat: 1, lng: 2, updatedAt: '2026-01-02T00:00:00.000Z' }] },
    tracks: { trackIdCounter: 3, tracks: [{ id: 2, name: 'T', points: [{ lat: 1, lng: 1 }, { lat: 2, lng: 2 }], createdAt: '2025-12-01T00:00:00.000Z', source: 'server', syncedAt: '2025-12-02T00:00:00.000Z' }] },
    routes: { routeIdCounter: 5, routes: [{ id: 3, points: [{ lat: 1, lng: 1 }] }, { id: 4, points: [{ lat: 1, lng: 1 }, { lat: 2, lng: 2 }] }] },
    imported: { gpxFiles: [], loadedSourceFiles: [] },
    map: { center: { lat: 1, lng: 2 }, zoom: 3.5, layer: 'OpenStreetMap', offline: [] },
    settings: { colorWpt: '#ABC', radiusOpacity: 17, theme: 'light' },
  }, { localStorageCompact: true, now: T0 });
  assert.equal(s.version, 1);
  assert.equal(s.savedAt, new Date(T0).toISOString());
  assert.equal(s.localStorageCompact, true);
  assert.deepEqual(s.counters, { wpCounter: 4, trackIdCounter: 3, routeIdCounter: 5, waypointSetIdCounter: 2 });
  const wp = s.waypoints[0];
  assert.match(wp.id, /^wp-[0-9a-z]+-[0-9a-z]{8}$/);
  assert.equal(wp.updatedAt, '2026-01-02T00:00:00.000Z');
  assert.equal(wp.createdAt, '2026-01-02T00:00:00.000Z');
  assert.equal(wp.source, 'desktop');
  assert.equal(wp.syncedAt, null);
  const tr = s.tracks[0];
  assert.deepEqual([tr.createdAt, tr.updatedAt, tr.source, tr.syncedAt],
    ['2025-12-01T00:00:00.000Z', '2025-12-01T00:00:00.000Z', 'server', '2025-12-02T00:00:00.000Z']);
  assert.deepEqual(s.routes.map((r) => r.id), [4]);
  assert.equal(s.settings.colorWpt, '#aabbcc');
  assert.equal(s.settings.radiusOpacity, 15, 'opacity moves to its 5 % steps');
  assert.equal(s.settings.theme, 'light');
});

test('settings: ranges, defaults for empty controls, older states restore the palette', () => {
  const d = S.defaultSettings();
  assert.deepEqual(d, {
    defaultRadius: 30, colorWpt: '#df7a4a', trackColorMode: 'fixed', colorTrack: '#4adf7a', routeColorMode: 'fixed',
    colorRoute: '#4a8adf', colorRadiusFill: '#4a8adf', colorRadiusStroke: '#4a8adf', radiusOpacity: 15, colorOsrm: '#4a8adf',
    colorSearch: '#4a8adf', iconSize: 16, trackWidth: 3, trackPointPopup: 'click', trackEditPointSize: 6,
    liveMarkerSize: 3, liveLabelSize: 3, theme: 'dark',
  });
  const cases = [
    ['defaultRadius', '7000', 5000], ['defaultRadius', '-3', 0], ['defaultRadius', '', 30], ['defaultRadius', 'abc', 30],
    ['radiusOpacity', '2', 5], ['radiusOpacity', '81', 80], ['radiusOpacity', '33', 35],
    ['iconSize', '40', 32], ['trackWidth', '0', 1], ['trackEditPointSize', '20', 14], ['liveLabelSize', '0', 1],
    ['colorTrack', 'red', '#4adf7a'], ['colorTrack', '#FF0000', '#ff0000'],
    ['trackPointPopup', 'hover', 'hover'], ['trackPointPopup', 'always', 'click'], ['theme', 'blue', 'dark'],
    ['trackColorMode', 'palette', 'palette'], ['routeColorMode', 'nope', 'fixed'],
  ];
  for (const [key, raw, want] of cases) assert.equal(S.normaliseSettings({ [key]: raw })[key], want, key + '=' + raw);
  const old = S.normaliseSettings({ colorTrack: '#111111' }, true);
  assert.equal(old.trackColorMode, 'palette');
  assert.equal(old.routeColorMode, 'palette');
  assert.equal(S.normaliseSettings({ trackColorMode: 'fixed' }, true).trackColorMode, 'fixed');
});

test('restoring tracks drops invalid points with their data and tracks left with one point', () => {
  TS.fromSession({ tracks: [
    { id: 1, name: 'один', points: [{ lat: 55, lng: 37 }, { lat: 95, lng: 37 }], pointsData: [{ ele: 1 }, { ele: 2 }] },
    { id: 2, name: 'два', points: [{ lat: 55, lng: 37 }, { lat: 'x', lng: 1 }, { lat: 56, lng: 38 }], pointsData: [{ ele: 1 }, { ele: 2 }, { ele: 3 }] },
  ], trackIdCounter: 9 });
  assert.deepEqual(TS.state.tracks.map((t) => t.name), ['два']);
  assert.deepEqual(TS.state.tracks[0].pointsData.map((d) => d.ele), [1, 3]);
  assert.equal(TS.state.trackIdCounter, 9);
  TS.fromSession({ tracks: [] });
});

test('leftover GPX files: any-case extension, files only, Russian order; folders read only for empty kinds', () => {
  const entries = [
    { name: 'яма.GPX', isFile: true, isDirectory: false }, { name: 'Бор.gpx', isFile: true }, { name: 'арка.gpx', isFile: true },
    { name: 'ёлка.gpx', isFile: true }, { name: 'notes.txt', isFile: true }, { name: 'old.gpx', isFile: false, isDirectory: true },
    { name: 'Zeta.gpx', isFile: true }, { name: 'track.gpx.bak', isFile: true }, 'ёж.gpx',
  ];
  assert.deepEqual(S.gpxEntries(entries), ['арка.gpx', 'Бор.gpx', 'ёж.gpx', 'ёлка.gpx', 'яма.GPX', 'Zeta.gpx']);
  assert.deepEqual(S.kindsToRecover({ waypoints: 0, tracks: 0, routes: 0 }), ['waypoints', 'tracks', 'routes']);
  assert.deepEqual(S.kindsToRecover({ waypoints: 3, tracks: 0, routes: 1 }), ['tracks']);
  assert.equal(S.fileCounted(2, 2), false);
  assert.equal(S.fileCounted(2, 3), true);
  assert.equal(S.unreadableName('/h/Orvex/session.json', T0), '/h/Orvex/session.json.unreadable-20260501T120000Z');
});

test('the remembered view is read only when it holds numbers', () => {
  const cases = [
    [{ lat: 60.1, lng: 30.2, zoom: 12.5 }, { lat: 60.1, lng: 30.2, zoom: 12.5 }],
    [{ lat: '60', lng: '30', zoom: '9', layer: 'x' }, { lat: 60, lng: 30, zoom: 9 }],
    [{ lat: null, lng: 30, zoom: 9 }, null],
    [{ lat: '', lng: 30, zoom: 9 }, null],
    [{ lat: 60, lng: 30 }, null],
    [{ lat: 60, lng: Infinity, zoom: 9 }, null],
    [{ lat: [60], lng: 30, zoom: 9 }, null],
    [null, null], ['60,30,9', null],
  ];
  for (const [stored, want] of cases) assert.deepEqual(S.parseMapView(stored), want, JSON.stringify(stored));
});
