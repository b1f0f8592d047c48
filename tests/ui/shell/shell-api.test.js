'use strict';
// The page's shell object as each front door sets it up, over a recording
// fetch: large bodies in the window go ahead in pieces, offline raster tiles
// are image addresses.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const source = fs.readFileSync(path.join(__dirname, '../../../src/shell/common/shell-api.js'), 'utf8');

const WINDOW = { ipcBase: 'ipc://localhost/', events: 'native', eventsUrl: '', configUrl: '', rasterBase: 'oxraster://localhost/', pieceSize: 10 };
const SERVE = { ipcBase: '/ipc/', events: 'sse', eventsUrl: '/events', configUrl: '/__oxd/config', rasterBase: '/oxraster/', pieceSize: 0 };

// `answer(url, request)` gives [status, body] for each request.
function loadShell(transport, answer = () => [200, 'null'], platform = { os: 'linux', sep: '/' }, window = {}) {
  const requests = [];
  const fetch = (url, init = {}) => {
    const body = init.body == null ? null : Buffer.from(typeof init.body === 'string' ? Buffer.from(init.body) : init.body);
    const request = { url, headers: init.headers || {}, body };
    requests.push(request);
    const [status, text] = answer(url, request);
    return Promise.resolve(new Response(status === 204 ? null : text, { status, headers: { 'Content-Type': 'application/json' } }));
  };
  class XMLHttpRequest {
    open() {}
    setRequestHeader() {}
    send() { this.status = 200; this.responseText = '{}'; }
  }
  const storage = new Map();
  const localStorage = { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) };
  const location = { hash: '#oxd-key=00ff', pathname: '/', search: '' };
  new Function('OXD_BOOT', 'window', 'fetch', 'location', 'localStorage', 'history', 'XMLHttpRequest', 'EventSource', source)(
    { transport, config: {}, platform }, window, fetch, location, localStorage,
    { state: null, replaceState() {} }, XMLHttpRequest, undefined);
  return { shell: window.OxShell, requests };
}

const joined = (requests) => Buffer.concat(requests.map((r) => r.body));

test('in the window a body past the piece size goes ahead in pieces and the call names it', async () => {
  const bytes = Uint8Array.from({ length: 25 }, (_, i) => i);
  const text = '{"data":"жжжж"}';  // 19 bytes in UTF-8, 15 characters
  const cases = [
    { what: 'raw bytes', call: (s) => s.invokeRaw('save_state_atomic', bytes, { 'x-ox-path': 'p' }), body: Buffer.from(bytes),
      type: 'application/octet-stream', url: 'ipc://localhost/save_state_atomic' },
    { what: 'a raw Blob', call: (s) => s.invokeRaw('save_state_atomic', new Blob([bytes]), { 'x-ox-path': 'p' }), body: Buffer.from(bytes),
      type: 'application/octet-stream', url: 'ipc://localhost/save_state_atomic' },
    { what: 'JSON', call: (s) => s.invoke('save_state_atomic', { data: 'жжжж' }), body: Buffer.from(text),
      type: 'application/json', url: 'ipc://localhost/save_state_atomic' },
    { what: 'a facility', call: (s) => s.fs.writeFile('/a/b', bytes), body: Buffer.from(bytes),
      type: 'application/octet-stream', url: 'ipc://localhost/shell/fs.writeFile' },
  ];
  for (const c of cases) {
    const { shell, requests } = loadShell(WINDOW);
    assert.equal(await c.call(shell), null, c.what);
    const pieces = requests.slice(0, -1), call = requests[requests.length - 1];
    const id = /^ipc:\/\/localhost\/body\/([0-9a-f]{32})$/.exec(pieces[0].url)[1];
    const total = c.body.length;
    assert.deepEqual(pieces.map((r) => [r.url, r.headers['X-Oxd-Piece'], r.headers['Content-Type']]),
      Array.from({ length: Math.ceil(total / 10) }, (_, i) => [`ipc://localhost/body/${id}`, `${i * 10} ${total}`, 'application/octet-stream']), c.what);
    assert.ok(pieces.every((r) => r.body.length <= 10), c.what);
    assert.deepEqual(joined(pieces), c.body, c.what);
    assert.equal(call.url, c.url, c.what);
    assert.equal(call.body, null, c.what);
    assert.equal(call.headers['X-Oxd-Body'], id, c.what);
    assert.equal(call.headers['Content-Type'], c.type, c.what);
    if (c.type === 'application/octet-stream' && c.what !== 'a facility') assert.equal(call.headers['x-ox-path'], 'p', c.what);
  }
  // Each body has an id of its own.
  const { shell, requests } = loadShell(WINDOW);
  await shell.invokeRaw('save_state_atomic', bytes, {});
  await shell.invokeRaw('save_state_atomic', bytes, {});
  assert.equal(new Set(requests.filter((r) => r.url.includes('/body/')).map((r) => r.url)).size, 2);
});

test('a body within the piece size, and every body in a browser, goes as it is', async () => {
  for (const [transport, size] of [[WINDOW, 10], [SERVE, 1000]]) {
    const { shell, requests } = loadShell(transport);
    await shell.invokeRaw('save_state_atomic', new Uint8Array(size), {});
    await shell.invoke('get_app_version');
    assert.deepEqual(requests.map((r) => [r.url.replace(/^.*\//, ''), r.body.length]), [['save_state_atomic', size], ['get_app_version', 2]]);
    assert.equal(requests[0].headers['X-Oxd-Body'], undefined);
  }
});

test('a refused piece ends the call with its answer and sends nothing more', async () => {
  const { shell, requests } = loadShell(WINDOW, (url) => url.includes('/body/')
    ? [413, 'Слишком большой запрос: больше 64 МиБ'] : [200, 'null']);
  await assert.rejects(shell.invokeRaw('save_state_atomic', new Uint8Array(25), {}), (e) => e === 'Слишком большой запрос: больше 64 МиБ');
  assert.equal(requests.length, 1);
});

test('offline raster tiles are image addresses of the door, with the page key in a browser', () => {
  const file = '/home/a b/карта#1.mbtiles';
  assert.equal(loadShell(WINDOW).shell.offlineTileUrl(file, 12, 2475, 1280),
    'oxraster://localhost/12/2475/1280?path=%2Fhome%2Fa%20b%2F%D0%BA%D0%B0%D1%80%D1%82%D0%B0%231.mbtiles');
  assert.equal(loadShell(SERVE).shell.offlineTileUrl(file, 3, 4, 2),
    '/oxraster/3/4/2?path=%2Fhome%2Fa%20b%2F%D0%BA%D0%B0%D1%80%D1%82%D0%B0%231.mbtiles&key=00ff');
});

test('without a screen behind the door every file and folder dialog is the page\'s own, and no dialog call reaches the program', async () => {
  const PAGE = { os: 'linux', sep: '/', door: 'serve', dialogs: 'page' };
  const asked = [];
  const chooser = {};
  for (const m of ['save', 'open', 'show', 'message']) chooser[m] = (...args) => { asked.push([m, ...args]); return m === 'save' ? '/w/a.gpx' : null; };
  const opened = [];
  const window = { OxFileChooser: chooser, open: (...a) => opened.push(a) };
  const { shell, requests } = loadShell(SERVE, () => [200, 'null'], PAGE, window);
  assert.equal(await shell.dialog.save({ defaultPath: '/w/x.gpx' }), '/w/a.gpx');
  await shell.dialog.open({ multiple: true });
  await shell.dialog.open();
  await shell.opener.openPath('/w');
  await shell.opener.revealItemInDir('/w/a.gpx');
  await shell.dialog.ask('Удалить?', { title: 'Т' });
  await shell.opener.openUrl('https://example.org/a b');
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'nonsense']) {
    await assert.rejects(shell.opener.openUrl(url), (e) => e === 'Открыть можно только http/https ссылки', url);
  }
  assert.deepEqual(asked, [
    ['save', { defaultPath: '/w/x.gpx' }], ['open', { multiple: true }], ['open', {}], ['show', '/w'],
    ['show', '/w/a.gpx', { reveal: true }], ['message', 'Удалить?', { title: 'Т' }, 'yesNo'],
  ]);
  assert.deepEqual(opened, [['https://example.org/a%20b', '_blank', 'noopener,noreferrer']]);
  assert.deepEqual(requests, []);

  // The page's dialog asks the program for its places and targets.
  await shell.dialog.places();
  await shell.dialog.target('/w/gpx', 'a.gpx');
  assert.deepEqual(requests.map((r) => [r.url, r.body.toString()]),
    [['/ipc/shell/dialog.places', '{}'], ['/ipc/shell/dialog.target', '{"folder":"/w/gpx","name":"a.gpx"}']]);

  // A page without the dialog module says why instead of hanging.
  const bare = loadShell(SERVE, () => [200, 'null'], PAGE).shell;
  await assert.rejects(bare.dialog.save({}), (e) => e === 'Нет экрана: окна и диалоги недоступны в этом режиме');

  // With a screen (or the test's answers) the program's dialogs are asked.
  const native = loadShell(SERVE, () => [200, '"/x.gpx"'], { os: 'linux', sep: '/', door: 'serve', dialogs: 'native' }, { OxFileChooser: chooser });
  assert.equal(await native.shell.dialog.save({}), '/x.gpx');
  assert.equal(native.requests[0].url, '/ipc/shell/dialog.save');
});
