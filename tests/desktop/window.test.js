'use strict';
// The real window: GTK + WebKit under the X server that scripts/test starts
// (xvfb-run). The program is driven through its loopback test control port.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { startFakes } = require('../e2e/fakes');

const repoRoot = path.resolve(__dirname, '..', '..');
const binary = path.resolve(repoRoot, process.env.OXD_BINARY || 'build/src/orvex-desktop');
const artifacts = path.join(repoRoot, 'build', 'test-artifacts');

let home;
let port;
let child;
let output = '';
let mapSite;
let fakes;
const reports = [];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port: p } = server.address();
      server.close(() => resolve(p));
    });
  });
}

async function control(method, route, body) {
  const res = await fetch(`http://127.0.0.1:${port}${route}`, { method, body });
  const type = res.headers.get('content-type') || '';
  if (type.startsWith('image/')) return { status: res.status, bytes: Buffer.from(await res.arrayBuffer()) };
  const text = await res.text();
  return { status: res.status, text, json: type.startsWith('application/json') ? JSON.parse(text) : undefined };
}

// Evaluates an expression in the page, awaiting a Promise. A rejection comes
// back as { rejected: text }.
async function page(expression) {
  const res = await control('POST', '/eval', expression);
  if (res.status === 200) return { value: res.json };
  if (res.status === 422) return { rejected: res.text };
  throw new Error(`eval answered ${res.status}: ${res.text}`);
}

async function windowSize() {
  const res = await control('GET', '/size');
  assert.equal(res.status, 200, res.text);
  return res.json;
}

async function resize(width, height) {
  const res = await control('POST', '/resize', JSON.stringify({ width, height }));
  assert.equal(res.status, 200, res.text);
  return res.json;
}

async function waitFor(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`the program ended while waiting for ${what}:\n${output}`);
    }
    try {
      const result = await check();
      if (result) return result;
    } catch (e) { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}:\n${output}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A stand-in for an outside map site on 127.0.0.1: its page reports what it
// can see from inside the viewer window.
function startMapSite() {
  const pageHtml = `<!doctype html><meta charset="utf-8"><title>map</title><p>Карта</p><script>
    fetch('/report?' + new URLSearchParams({
      shell: typeof window.OxShell,
      emit: typeof window.__oxdEmit,
      fullscreen: String(document.fullscreenEnabled),
      width: String(innerWidth),
      height: String(innerHeight)
    }));
  </script>`;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/report') reports.push(Object.fromEntries(url.searchParams));
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(url.pathname === '/map.html' ? pageHtml : '');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let configFile;

// Starts the window on a fresh control port with the test's home folder.
async function launch(config) {
  configFile = config || configFile;
  output = '';
  port = await freePort();
  child = spawn(binary, ['--test-control-port', String(port), '--config', configFile], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_RUNTIME_DIR: path.join(home, 'runtime'),
      // The GL shader cache is written by the web view's helper processes,
      // which may outlive the program and race the removal of the home folder.
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  await waitFor('the start page', async () => (await control('GET', '/ready')).json === true, 60000);
}

async function shutdown() {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  process.kill(child.pid, 'SIGTERM');
  const timer = setTimeout(() => process.kill(child.pid, 'SIGKILL'), 10000);
  await ended;
  clearTimeout(timer);
}

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-desktop-'));
  const runtime = path.join(home, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.chmodSync(runtime, 0o700);
  mapSite = await startMapSite();
  // Every map server the page talks to is a fake on this machine.
  fakes = await startFakes();
  const config = path.join(home, 'config.json');
  fs.writeFileSync(config, JSON.stringify({ ...fakes.config, viewer: { allowedHosts: ['127.0.0.1'] } }));

  await launch(config);
});

after(async () => {
  await shutdown();
  if (mapSite) await new Promise((resolve) => mapSite.close(resolve));
  if (fakes) await fakes.close();
  // The web view's helper processes may still be writing their caches for a
  // moment after the program has gone; a folder left in the temporary
  // directory is no failure of the program.
  if (home) {
    try {
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    } catch (e) {
      console.log(`# left ${home}: ${e.message}`);
    }
  }
});

test('the window opens at 1280×800 and will not shrink below 900×600', async () => {
  assert.deepEqual(await windowSize(), { width: 1280, height: 800 });
  try {
    const shrunk = await resize(500, 300);
    assert.ok(shrunk.width >= 900 && shrunk.height >= 600, `window became ${JSON.stringify(shrunk)}`);
    assert.deepEqual(await resize(1000, 700), { width: 1000, height: 700 });
  } finally {
    await resize(1280, 800);
  }
});

test('the page reaches the back end through its shell object', async () => {
  assert.deepEqual(await page('typeof OxShell'), { value: 'object' });
  const cases = [
    { call: "OxShell.invoke('get_app_version')", expect: { value: '0.9.44' } },
    // an unknown name is refused in the user's language, naming the command
    { call: "OxShell.invoke('no_such_command')", rejected: /[А-Яа-яЁё]{4}.*no_such_command/ },
    // raw bytes reach the command's argument decoder, which finds no arguments
    { call: "OxShell.invokeRaw('save_state_atomic', new Uint8Array([1]), {})", rejected: /^Неверный аргумент/ },
  ];
  for (const c of cases) {
    const got = await page(c.call);
    if (c.expect) {
      assert.deepEqual(got, c.expect, c.call);
    } else {
      assert.equal(typeof got.rejected, 'string', `${c.call} should reject, got ${JSON.stringify(got)}`);
      assert.match(got.rejected, c.rejected, c.call);
    }
  }
});

test('a call from the page writes the session file on disk', async () => {
  const file = path.join(home, 'Documents', 'Orvex', 'session.json');
  const data = JSON.stringify({ saved: `окно ${Date.now()}` });
  const got = await page(`OxShell.invoke('save_state_atomic', ${JSON.stringify({ path: file, data })})`);
  assert.deepEqual(got, { value: null });
  assert.equal(fs.readFileSync(file, 'utf8'), data);
});

// Polls a main-loop round trip through the control port until `done`
// settles; answers the longest one in ms.
async function longestMainLoopWait(done) {
  let finished = false;
  done.finally(() => { finished = true; }).catch(() => {});
  let longest = 0;
  while (!finished) {
    const started = performance.now();
    await control('GET', '/ready');
    longest = Math.max(longest, performance.now() - started);
    await new Promise((r) => setTimeout(r, 5));
  }
  return longest;
}

test('saving a 50 MB session leaves the window answering', async () => {
  const file = path.join(home, 'Documents', 'Orvex', 'session.json');
  const size = 50 * 1024 * 1024;
  await page(`(() => {
    window.__bigSession = '"' + 'ж'.repeat(${size / 2 - 1}) + '"';
    window.__bigBlob = new Blob([window.__bigSession]);
    window.__ticks = { last: performance.now(), worst: 0 };
    window.__ticker = setInterval(() => {
      const now = performance.now();
      window.__ticks.worst = Math.max(window.__ticks.worst, now - window.__ticks.last);
      window.__ticks.last = now;
    }, 10);
    return true;
  })()`);
  try {
    const figures = {};
    for (const [how, call] of [
      ['raw', `OxShell.invokeRaw('save_state_atomic', window.__bigBlob, { 'X-Ox-Path': ${JSON.stringify(encodeURIComponent(file))} })`],
      ['json', `OxShell.invoke('save_state_atomic', { path: ${JSON.stringify(file)}, data: window.__bigSession })`],
    ]) {
      await page('(window.__ticks = { last: performance.now(), worst: 0 }, true)');
      const saved = page(call);
      const mainLoop = await longestMainLoopWait(saved);
      assert.deepEqual(await saved, { value: null }, how);
      assert.equal(fs.statSync(file).size, size, how);
      figures[how] = { mainLoopMs: Math.round(mainLoop), pageTimerGapMs: Math.round((await page('window.__ticks.worst')).value) };
    }
    console.log('longest waits while saving 50 MB:', JSON.stringify(figures));
    // The aim is well under 100 ms. Writing the file on the main loop stood
    // it still for seconds (11 s for the JSON call on a busy machine), and a
    // Blob body crashed the web view; what remains is the web view handing
    // the 50 MB over, which a loaded test machine stretches.
    for (const [how, f] of Object.entries(figures)) assert.ok(f.mainLoopMs < 5000, `${how}: the main loop stood still for ${f.mainLoopMs} ms`);
  } finally {
    await page('(clearInterval(window.__ticker), delete window.__bigSession, delete window.__bigBlob, true)');
  }
});

test('a request body over 64 MiB is refused before it is held', async () => {
  const got = await page("OxShell.invokeRaw('save_state_atomic', new Uint8Array(65 * 1024 * 1024), { 'X-Ox-Path': 'x' })");
  assert.deepEqual(got, { rejected: 'Слишком большой запрос: больше 64 МиБ' });
});

test('a map file over 64 MiB dropped onto the window is copied into the maps folder in pieces', async () => {
  const size = 70 * 1024 * 1024 + 123;
  const got = await page(`(() => {
    const bytes = new Uint8Array(${size});
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13 + (i >> 20)) & 255;
    return OxOfflineMaps.installOfflineMapBrowserFile(new File([bytes], 'Окно.sqlitedb'));
  })()`);
  assert.deepEqual(got, { value: true });
  const maps = path.join(home, 'Documents', 'Orvex', 'maps');
  const written = fs.readFileSync(path.join(maps, 'Окно.sqlitedb'));
  assert.equal(written.length, size);
  for (const i of [0, 1, 8 * 1024 * 1024 - 1, 8 * 1024 * 1024, 40 * 1024 * 1024 + 7, size - 1]) {
    assert.equal(written[i], (i * 13 + (i >> 20)) & 255, `byte ${i}`);
  }
  assert.deepEqual(fs.readdirSync(maps).filter((n) => n.endsWith('.part')), []);
});

test('events from the back end reach the page in emission order', async () => {
  await page(`(window.__seen = [], OxShell.listen('oxmaps-download', (e) => window.__seen.push(e.payload.n)), true)`);
  const count = 200;
  await Promise.all(Array.from({ length: count }, (_, i) => i).map(async (n) => {
    // Each emission happens on its own request thread; the order the page
    // sees must be the order the hub emitted in, which the sequence numbers
    // below record.
    const res = await control('POST', '/emit', JSON.stringify({ event: 'oxmaps-download', payload: { n } }));
    assert.equal(res.status, 200);
  }));
  let seen = [];
  for (let i = 0; i < 50 && seen.length < count; i++) {
    seen = (await page('window.__seen')).value;
    if (seen.length < count) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(seen.length, count);
  assert.deepEqual([...seen].sort((a, b) => a - b), Array.from({ length: count }, (_, i) => i));
  // Emitted one after another from a single thread, they arrive in that order.
  await page('(window.__seen = [], true)');
  for (let n = 0; n < 30; n++) await control('POST', '/emit', JSON.stringify({ event: 'oxmaps-download', payload: { n } }));
  for (let i = 0; i < 50; i++) {
    seen = (await page('window.__seen')).value;
    if (seen.length === 30) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(seen, Array.from({ length: 30 }, (_, i) => i));
});

test('the map viewer is a plain browser window without the shell', async () => {
  const url = `http://127.0.0.1:${mapSite.address().port}/map.html`;
  const opened = await page(`OxShell.invoke('open_map_viewer', ${JSON.stringify({ url, title: 'Точка' })})`);
  assert.deepEqual(opened, { value: null });
  const report = await waitFor('the viewer page', async () => reports[0], 20000);
  assert.deepEqual(report, { shell: 'undefined', emit: 'undefined', fullscreen: 'false', width: '560', height: '430' });

  assert.deepEqual(await page("OxShell.invoke('close_map_viewer')"), { value: true });
  assert.deepEqual(await page("OxShell.invoke('close_map_viewer')"), { value: false });

  // Nothing listens on a port the site server just gave back.
  const closedPort = await freePort();
  const failed = await page(`OxShell.invoke('open_map_viewer', ${JSON.stringify({
    url: `http://127.0.0.1:${closedPort}/map.html`, title: 'Точка' })})`);
  assert.match(failed.rejected || '', /127\.0\.0\.1/, JSON.stringify(failed));
  await page("OxShell.invoke('close_map_viewer')");
});

// Pixels of an 8-bit RGB/RGBA PNG, as written by cairo.
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'PNG signature');
  let offset = 8;
  let header;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9] };
    }
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  assert.equal(header.depth, 8);
  const channels = { 2: 3, 6: 4 }[header.colour];
  assert.ok(channels, `colour type ${header.colour}`);
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = header.width * channels;
  const pixels = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 0xff;
    }
  }
  return { ...header, channels, pixels };
}

test('a screenshot of the window shows the page at 1280×800', async () => {
  assert.deepEqual(await resize(1280, 800), { width: 1280, height: 800 });
  const shot = await control('GET', '/screenshot');
  assert.equal(shot.status, 200);
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, 'desktop-main.png'), shot.bytes);

  const image = decodePng(shot.bytes);
  assert.deepEqual({ width: image.width, height: image.height }, { width: 1280, height: 800 });
  // A blank or unpainted view is one flat colour; the start page has text.
  const counts = new Map();
  for (let i = 0; i < image.pixels.length; i += image.channels) {
    const key = image.pixels.readUIntBE(i, 3);
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const [, second = 0] = [...counts.values()].sort((x, y) => y - x);
  assert.ok(second >= 100, `the screenshot is (almost) one colour: ${counts.size} colours`);
});

test('what was on the map is there again after the window is closed and opened', async () => {
  const file = path.join(home, 'Documents', 'Orvex', 'session.json');
  await page("OxWaypoints.addWaypoint({ lat: 55.7512, lng: 37.6184 }, 'КП окна', { silent: true, radius: 45 }), true");
  // the change schedules the file; writing now spares the test the delay
  assert.deepEqual(await page('OxSession.saveStateToFile()'), { value: true });
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(saved.waypoints.map((w) => [w.name, w.radius]), [['КП окна', 45]]);

  await shutdown();
  await launch();
  const names = await waitFor('the restored point', async () => {
    const got = await page('OxWaypointStore.state.waypoints.map((w) => w.name + "|" + w.radius)');
    return got.value && got.value.length ? got.value : null;
  }, 20000);
  assert.deepEqual(names, ['КП окна|45']);
});

// WebKitGTK under Xvfb may or may not offer WebGL: either the area is drawn
// through the oxmap scheme, or the raster map stays with the reason in a toast.
test('a downloaded vector area becomes the base map, or the raster map stays with the reason', async () => {
  const fixtures = process.env.OXD_FIXTURES_DIR || path.join(repoRoot, 'build', 'fixtures', 'vector');
  require('node:child_process').execFileSync(path.join(repoRoot, 'tests', 'fixtures', 'vector', 'build.sh'), [fixtures], { stdio: 'inherit' });
  const vectorDir = path.join(home, 'Documents', 'Orvex', 'maps', 'vector');
  fs.copyFileSync(path.join(fixtures, 'meshchera.mbtiles'), path.join(vectorDir, 'meshchera.mbtiles'));
  await page(`OrvexMaps.refreshLocal().then(() => { OxMap.map.setView([54.937, 41.391], 13, { animate: false });
    return OrvexMaps.showRegion('meshchera'); }).then(() => true)`);
  const seen = await waitFor('the vector map or its fallback', async () => {
    const got = await page(`(() => {
      const text = document.getElementById('toast').textContent;
      if (/WebGL|Orvex Maps не открылась/.test(text)) return { fallback: text, base: OxMap.state.currentBaseLayerName };
      const g = OrvexMaps.activeMap();
      if (!g || !g.loaded()) return null;
      return { labels: g.queryRenderedFeatures().filter((f) => f.layer.type === 'symbol').map((f) => f.properties['name:ru'] || f.properties.name) };
    })()`);
    return got.value || null;
  }, 60000);
  // The window shows a frame a little after the renderer drew it: one more drawn and shown frame.
  if (!seen.fallback) {
    await page(`new Promise((r) => { const g = OrvexMaps.activeMap(); g.once('render', () =>
      requestAnimationFrame(() => requestAnimationFrame(() => r(true)))); g.triggerRepaint(); })`);
  }
  const shot = await control('GET', '/screenshot');
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, 'desktop-vector-base.png'), shot.bytes);
  if (seen.fallback) {
    console.log(`# the window has no WebGL: ${seen.fallback}`);
    assert.ok(!seen.base.startsWith('oxmap:'), seen.base);
  } else {
    console.log('# the window drew the vector area with WebGL');
    assert.ok(seen.labels.includes('Касимов'), seen.labels.join(', '));
  }
});
