'use strict';
// The session module's saving and restoring against a fake shell, fake
// storage and controlled timers.
const test = require('node:test');
const assert = require('node:assert/strict');

require('../../../ui/js/shell/ox-util.js');
require('../../../ui/js/session/ox-session-state.js');
const W = require('../../../ui/js/geodata/ox-waypoint-store.js');
const T = require('../../../ui/js/geodata/ox-track-store.js');
const R = require('../../../ui/js/geodata/ox-route-store.js');
const I = require('../../../ui/js/files/ox-imported.js');

const WF = '/home/u/Documents/Orvex';
const SESSION = WF + '/session.json';
const flush = () => new Promise((r) => setImmediate(r));

function memoryStorage() {
  const m = new Map();
  return { map: m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

// Fresh globals and a fresh copy of the module for each case.
function setup({ files = {}, dirs = {}, local = null } = {}) {
  const calls = { writes: [], renames: [], toasts: [], reads: [] };
  const fsFake = {
    exists: async (p) => p in files,
    readTextFile: async (p) => { calls.reads.push(p); if (!(p in files)) throw new Error('нет файла'); return files[p]; },
    readDir: async (p) => { if (!(p in dirs)) throw new Error('Не удалось прочитать папку'); return dirs[p].map((name) => ({ name, isFile: true, isDirectory: false })); },
    rename: async (a, b) => { calls.renames.push([a, b]); if (fsFake.failRename) throw new Error('нет доступа'); files[b] = files[a]; delete files[a]; },
  };
  let backend = async (name, args) => { calls.writes.push(args); files[args.path] = args.data; return null; };
  Object.assign(globalThis, {
    localStorage: memoryStorage(),
    OxShell: { fs: fsFake, invoke: () => null },
    OxBackend: { hasShell: () => true },
    invokeBackend: (name, args) => backend(name, args),
    OxWorkFolder: { path: () => WF, error: () => '', join: (a, b) => a + '/' + b, subfolder: (n) => WF + '/' + n },
    OxNotices: { showToast: (m, type) => calls.toasts.push(type ? [m, type] : m) },
    addEventListener: () => {},
  });
  if (local) globalThis.localStorage.setItem('oxd-state', JSON.stringify(local));
  W.fromSession({}); T.fromSession({}); R.fromSession({}); I.clear();
  delete globalThis.OxGeoImport;
  delete require.cache[require.resolve('../../../ui/js/session/ox-session.js')];
  const S = require('../../../ui/js/session/ox-session.js');
  return { S, calls, files, fsFake, setBackend: (fn) => { backend = fn; } };
}

const iso = (s) => new Date(Date.UTC(2026, 4, 1, 12, 0, s)).toISOString();
function doc(extra) {
  return Object.assign({ version: 1, savedAt: iso(0), map: {}, counters: {}, waypointSets: [{ id: 1, name: 'Основной', visible: true }],
    activeSetId: 1, waypoints: [], tracks: [], routes: [], gpxFiles: [], loadedSourceFiles: [] }, extra);
}

test('nothing is saved before the restore; a newer local copy wins, takes the file\'s GPX text and is written back after 500 ms', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const file = doc({ savedAt: iso(0), waypoints: [{ id: 'wp-a', name: 'старая', lat: 55, lng: 37, setId: 1 }],
    gpxFiles: [{ id: 'gpx-1', name: 'day.gpx', content: '<gpx/>', importedAt: iso(0) }] });
  const local = doc({ savedAt: iso(5), localStorageCompact: true, waypoints: [{ id: 'wp-b', name: 'новая', lat: 55, lng: 37, setId: 1 }],
    gpxFiles: [{ id: 'gpx-1', name: 'day.gpx', content: '', contentOmitted: true, contentBytes: 6, importedAt: iso(0) }] });
  const { S, calls } = setup({ files: { [SESSION]: JSON.stringify(file) }, local });

  S.saveState();
  assert.equal(JSON.parse(localStorage.getItem('oxd-state')).savedAt, iso(5), 'the stored copy is not overwritten before it was read');

  const found = await S.restore();
  assert.deepEqual(found, { restoredUserData: true, objectsLoaded: false });
  assert.deepEqual(W.state.waypoints.map((p) => p.name), ['новая']);
  assert.deepEqual(I.gpxFiles().map((d) => d.content), ['<gpx/>']);
  assert.deepEqual(calls.toasts, ['✓ Сессия восстановлена']);
  assert.equal(localStorage.getItem('oxd-session-present') !== null, true);

  t.mock.timers.tick(499);
  await flush();
  assert.equal(calls.writes.length, 0);
  t.mock.timers.tick(1);
  await flush(); await flush();
  assert.equal(calls.writes.length, 1);
  const written = JSON.parse(calls.writes[0].data);
  assert.equal(calls.writes[0].path, SESSION);
  assert.deepEqual(written.waypoints.map((p) => p.name), ['новая']);
  assert.deepEqual(written.gpxFiles.map((d) => d.content), ['<gpx/>']);
});

test('file writes: 8 s after a change, a new change replaces the pending write, a busy write retries in 2 s, one error toast until a success', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const { S, calls, setBackend } = setup();
  await S.restore();
  assert.deepEqual(calls.toasts, [], 'nothing to restore, nothing said');

  W.addWaypoint(55, 37, 'КП1');
  S.saveState();
  t.mock.timers.tick(5000);
  S.saveState();                         // replaces the pending write
  t.mock.timers.tick(7999);
  await flush();
  assert.equal(calls.writes.length, 0);
  t.mock.timers.tick(1);
  await flush(); await flush();
  assert.equal(calls.writes.length, 1);

  // A write in progress: the next request waits 2 s.
  let release;
  setBackend((name, args) => new Promise((resolve) => { calls.writes.push(args); release = resolve; }));
  const first = S.saveStateToFile();
  assert.equal(await S.saveStateToFile(), false);
  await flush();
  assert.equal(calls.writes.length, 2, 'no second write while one runs');
  release(null);
  assert.equal(await first, true);
  t.mock.timers.tick(2000);
  await flush(); await flush();
  assert.equal(calls.writes.length, 3, 'the postponed write ran');
  release(null);
  await flush();

  setBackend(async () => { throw 'Не удалось сохранить файл сессии: Is a directory'; });
  assert.equal(await S.saveStateToFile(), false);
  assert.equal(await S.saveStateToFile(), false);
  const error = ['Не удалось сохранить сессию в ' + SESSION + ': Не удалось сохранить файл сессии: Is a directory', 'error'];
  assert.deepEqual(calls.toasts, [error]);
  setBackend(async () => null);
  assert.equal(await S.saveStateToFile(), true);
  setBackend(async () => { throw new Error('Не удалось записать временный файл: No space left on device'); });
  await S.saveStateToFile();
  assert.deepEqual(calls.toasts.map((x) => x[0]), [error[0], 'Не удалось сохранить сессию в ' + SESSION + ': Не удалось записать временный файл: No space left on device']);
});

test('an unparsable session file is moved aside before the first write; if that fails, nothing is written', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: Date.UTC(2026, 4, 1, 12, 0, 0) });
  const { S, calls, files, fsFake } = setup({ files: { [SESSION]: '{"version":1,"waypoints":[' }, local: doc({ waypoints: [{ id: 'wp-1', name: 'из копии', lat: 1, lng: 2, setId: 1 }] }) });
  await S.restore();
  assert.deepEqual(W.state.waypoints.map((p) => p.name), ['из копии'], 'the local copy stands in');
  assert.deepEqual(calls.toasts, [], 'the local copy alone restores quietly');

  fsFake.failRename = true;
  assert.equal(await S.saveStateToFile(), false);
  assert.equal(calls.writes.length, 0, 'the unreadable file is not replaced');
  assert.equal(files[SESSION], '{"version":1,"waypoints":[');
  assert.match(calls.toasts[0][0], /^Не удалось сохранить сессию в .*: нет доступа$/);

  fsFake.failRename = false;
  assert.equal(await S.saveStateToFile(), true);
  assert.deepEqual(calls.renames[1], [SESSION, SESSION + '.unreadable-20260501T120000Z']);
  assert.equal(files[SESSION + '.unreadable-20260501T120000Z'], '{"version":1,"waypoints":[');
  assert.equal(JSON.parse(files[SESSION]).waypoints[0].name, 'из копии');
  await S.saveStateToFile();
  assert.equal(calls.renames.length, 2, 'moved aside once');
});

test('a session.json that is not applied is moved aside under a name that says why, before the first write', async (t) => {
  const NOW = Date.UTC(2026, 4, 1, 12, 0, 0);
  const STAMP = '20260501T120000Z';
  const cases = [
    ['a newer version', JSON.stringify({ version: 2, waypoints: [{ name: 'из будущего' }] }), 'version-2'],
    ['a version that names no number', JSON.stringify({ version: '2.1-beta', tracks: [] }), 'version-2.1-beta'],
    ['no version at all', JSON.stringify({ waypoints: [] }), 'unreadable'],
    ['not a JSON object', '[1, 2]', 'unreadable'],
    ['a state that breaks while applied', JSON.stringify(doc({ tracks: [null] })), 'unreadable'],
  ];
  for (const [what, text, tag] of cases) {
    t.mock.timers.reset();
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: NOW });
    const { S, calls, files } = setup({ files: { [SESSION]: text } });
    await S.restore();
    assert.deepEqual(calls.writes, [], what);
    assert.equal(await S.saveStateToFile(), true, what);
    assert.deepEqual(calls.renames, [[SESSION, SESSION + '.' + tag + '-' + STAMP]], what);
    assert.equal(files[SESSION + '.' + tag + '-' + STAMP], text, what);
    assert.equal(JSON.parse(files[SESSION]).version, 1, what);
  }

  // A name already taken is not written over.
  t.mock.timers.reset();
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: NOW });
  const taken = SESSION + '.version-3-' + STAMP;
  const { S, calls, files } = setup({ files: { [SESSION]: '{"version":3}', [taken]: 'older copy' } });
  await S.restore();
  await S.saveStateToFile();
  assert.deepEqual(calls.renames, [[SESSION, taken + '-2']]);
  assert.deepEqual([files[taken], files[taken + '-2']], ['older copy', '{"version":3}']);
});

test('a session.json that cannot be read now is never written over, and the user is told', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const local = doc({ savedAt: iso(9), waypoints: [{ id: 'wp-1', name: 'из копии', lat: 1, lng: 2, setId: 1 }] });
  const { S, calls, files, fsFake } = setup({ files: { [SESSION]: '{"version":1,"waypoints":[…]}' }, local });
  fsFake.readTextFile = async () => { throw 'Не удалось прочитать файл: Permission denied'; };
  await S.restore();
  assert.deepEqual(W.state.waypoints.map((p) => p.name), ['из копии'], 'the local copy stands in');
  W.addWaypoint(55, 37, 'КП1');
  S.saveState();
  t.mock.timers.tick(60000);
  await flush(); await flush();
  assert.equal(await S.saveStateToFile(), false);
  assert.deepEqual([calls.writes, calls.renames], [[], []]);
  assert.equal(files[SESSION], '{"version":1,"waypoints":[…]}');
  assert.equal(JSON.parse(localStorage.getItem('oxd-state')).waypoints.length, 2, 'the local copy is still kept');
  assert.deepEqual(calls.toasts, [['Не удалось прочитать файл сессии ' + SESSION + ': Не удалось прочитать файл: Permission denied'
    + '. Файл не будет перезаписан до перезапуска программы', 'error']]);

  // A file removed between the check and the read was simply not there.
  const gone = setup({ files: { [SESSION]: 'x' } });
  gone.fsFake.readTextFile = async (p) => { delete gone.files[p]; throw 'Не удалось прочитать файл: No such file or directory'; };
  await gone.S.restore();
  assert.equal(await gone.S.saveStateToFile(), true);
  assert.equal(JSON.parse(gone.files[SESSION]).version, 1);
});

test('leftover GPX files: only kinds the session lacks, name order, a file counts when it added objects', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const local = doc({ waypoints: [{ id: 'wp-1', name: 'есть', lat: 1, lng: 2, setId: 1 }] });
  const { S, calls } = setup({
    local,
    dirs: { [WF + '/waypoints']: ['a.gpx'], [WF + '/tracks']: ['Юг.gpx', 'notes.txt', 'пустой.gpx', 'Авария.GPX', 'сломан.gpx'] },
    files: { [WF + '/tracks/Юг.gpx']: 'trk', [WF + '/tracks/пустой.gpx']: 'none', [WF + '/tracks/Авария.GPX']: 'trk' },
  });
  const loaded = [];
  globalThis.OxGeoImport = {
    loadGPXWaypoints: () => { throw new Error('must not run: the session has waypoints'); },
    loadGPXTracks: async (text, name, meta) => {
      loaded.push([name, meta]);
      if (text === 'trk') T.createTrackFromPoints([{ lat: 1, lng: 1 }, { lat: 2, lng: 2 }], name.replace(/\.gpx$/i, ''));
    },
    loadGPXRoutes: () => { throw new Error('the routes folder is unreadable and skipped'); },
  };
  await S.restore();
  const n = await S.recoverPersistedGpxIfNeeded();
  assert.equal(n, 2);
  assert.deepEqual(loaded.map((x) => x[0]), ['Авария.GPX', 'пустой.gpx', 'Юг.gpx'], 'the unreadable file is skipped');
  assert.deepEqual(loaded[0][1], { path: WF + '/tracks/Авария.GPX', format: 'gpx', silent: true });
  assert.deepEqual(T.state.tracks.map((x) => x.name), ['Авария', 'Юг']);
  assert.deepEqual(calls.toasts, ['✓ Восстановлены данные из файлов: 2']);
  assert.equal(JSON.parse(localStorage.getItem('oxd-state')).tracks.length, 2, 'saved at once');
  t.mock.timers.tick(1000);
  await flush(); await flush();
  assert.equal(JSON.parse(calls.writes[0].data).tracks.length, 2, 'and written to the file a second later');
});

test('a work folder problem is repeated 2.8 s after start-up; without a folder nothing is written to a file', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const { S, calls } = setup();
  globalThis.OxWorkFolder.error = () => 'не созданы папки: maps, gpx';
  await S.restore();
  t.mock.timers.tick(2799);
  assert.deepEqual(calls.toasts, []);
  t.mock.timers.tick(1);
  assert.deepEqual(calls.toasts, [['Рабочая папка: не созданы папки: maps, gpx', 'error']]);

  globalThis.OxWorkFolder.path = () => null;
  W.addWaypoint(55, 37, 'КП1');
  S.saveState();
  assert.equal(JSON.parse(localStorage.getItem('oxd-state')).waypoints.length, 1, 'the local copy is still kept');
  t.mock.timers.tick(60000);
  await flush();
  assert.equal(await S.saveStateToFile(), false);
  assert.deepEqual(calls.writes, []);
});

test('map: base and view from the state, then the last seen view; the offline list is kept until offline maps take it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const local = doc({ map: { center: { lat: 50, lng: 30 }, zoom: 9.5, layer: 'OpenTopoMap', offline: ['/m/a.sqlitedb', 7, '/m/b.sqlitedb'] } });
  const { S } = setup({ local });
  const views = [], layers = [], handlers = {};
  let center = { lat: 55.75, lng: 37.62 }, zoom = 10;
  globalThis.OxMap = {
    state: { currentBaseLayerName: 'OpenStreetMap' },
    setLayer: (name, row, options) => { layers.push([name, options]); globalThis.OxMap.state.currentBaseLayerName = name; return true; },
    map: {
      getCenter: () => center, getZoom: () => zoom,
      setView: (ll, z) => { views.push([ll[0], ll[1], z]); center = { lat: ll[0], lng: ll[1] }; zoom = z; },
      on: (name, fn) => { handlers[name] = fn; },
    },
  };
  t.after(() => { delete globalThis.OxMap; });
  localStorage.setItem('oxd-map-view', JSON.stringify({ lat: 51, lng: 31, zoom: 12 }));

  await S.restore();
  assert.deepEqual(layers, [['OpenTopoMap', { quiet: true }]]);
  assert.deepEqual(views, [[50, 30, 9.5]]);
  S.restoreMapView();
  assert.deepEqual(views, [[50, 30, 9.5], [51, 31, 12]], 'the view last seen wins');

  center = { lat: 52, lng: 32 }; zoom = 7.25;
  handlers.moveend();
  assert.deepEqual(JSON.parse(localStorage.getItem('oxd-map-view')), { lat: 52, lng: 32, zoom: 7.25 });
  // The base map shown is remembered apart, so that the next start opens on it.
  assert.equal(localStorage.getItem('oxd-map-base'), 'OpenTopoMap');
  assert.deepEqual(S.savedMapView(), { view: { lat: 52, lng: 32, zoom: 7.25 }, layer: 'OpenTopoMap' });
  const state = S.collectState();
  assert.deepEqual(state.map, { center: { lat: 52, lng: 32 }, zoom: 7.25, layer: 'OpenTopoMap', offline: ['/m/a.sqlitedb', '/m/b.sqlitedb'] });
  globalThis.OxMap.state.pendingCatalogLayer = { name: 'Карта из каталога', options: {} };
  assert.equal(S.collectState().map.layer, 'Карта из каталога', 'a base waiting for the catalogue is kept');
  handlers.baselayerchange();
  assert.equal(localStorage.getItem('oxd-map-base'), 'Карта из каталога');
});

test('a large session text goes raw in pieces with its path in a header; the file holds the same text', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const { S, calls, files } = setup();
  await S.restore();
  const raws = [];
  OxShell.invokeRaw = async (name, blob, headers) => { raws.push({ name, headers, text: await blob.text() }); return null; };
  for (let i = 0; i < 30; i++) W.addWaypoint(55 + i / 100, 37, 'КП «' + i + '»');
  const wanted = JSON.stringify(S.collectState({ gpxContent: true }), null, 2);
  try {
    S.limits.rawTextFrom = wanted.length;
    assert.equal(await S.saveStateToFile(), true);
    assert.equal(raws.length, 1);
    assert.equal(calls.writes.length, 0, 'nothing went the JSON way');
    assert.equal(raws[0].name, 'save_state_atomic');
    assert.deepEqual(raws[0].headers, { 'X-Ox-Path': encodeURIComponent(SESSION) });
    const savedAt = JSON.parse(raws[0].text).savedAt;
    assert.equal(raws[0].text, wanted.replace(/"savedAt": "[^"]*"/, `"savedAt": "${savedAt}"`));

    S.limits.rawTextFrom = wanted.length + 1000;
    assert.equal(await S.saveStateToFile(), true);
    assert.equal(raws.length, 1);
    assert.equal(calls.writes.length, 1, 'a smaller text goes in JSON');
    assert.deepEqual(JSON.parse(files[SESSION]).waypoints.map((w) => w.name), JSON.parse(raws[0].text).waypoints.map((w) => w.name));
  } finally {
    S.limits.rawTextFrom = 16 * 1024 * 1024;
    delete OxShell.invokeRaw;
  }
});
