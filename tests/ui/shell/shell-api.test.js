'use strict';
// The page's shell object as each front door sets it up, over a recording
// fetch: offline raster tiles are image addresses.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const source = fs.readFileSync(path.join(__dirname, '../../../src/shell/common/shell-api.js'), 'utf8');

const WINDOW = { ipcBase: 'ipc://localhost/', events: 'native', eventsUrl: '', configUrl: '', rasterBase: 'oxraster://localhost/', pieceSize: 10 };
const SERVE = { ipcBase: '/ipc/', events: 'sse', eventsUrl: '/events', configUrl: '/__oxd/config', rasterBase: '/oxraster/', pieceSize: 0 };

// `answer(url, request)` gives [status, body] for each request.
function loadShell(transport, answer = () => [200, 'null']) {
  const requests = [];
  const window = {};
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
    { transport, config: {}, platform: { os: 'linux', sep: '/' } }, window, fetch, location, localStorage,
    { state: null, replaceState() {} }, XMLHttpRequest, undefined);
  return { shell: window.OxShell, requests };
}

test('offline raster tiles are image addresses of the door, with the page key in a browser', () => {
  const file = '/home/a b/карта#1.mbtiles';
  assert.equal(loadShell(WINDOW).shell.offlineTileUrl(file, 12, 2475, 1280),
    'oxraster://localhost/12/2475/1280?path=%2Fhome%2Fa%20b%2F%D0%BA%D0%B0%D1%80%D1%82%D0%B0%231.mbtiles');
  assert.equal(loadShell(SERVE).shell.offlineTileUrl(file, 3, 4, 2),
    '/oxraster/3/4/2?path=%2Fhome%2Fa%20b%2F%D0%BA%D0%B0%D1%80%D1%82%D0%B0%231.mbtiles&key=00ff');
});
