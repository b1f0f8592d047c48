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
const { longestMainLoopWait } = require('./main-loop-wait');

const repoRoot = path.resolve(__dirname, '..', '..');
const binary = path.resolve(repoRoot, process.env.OXD_BINARY || 'build/src/orvex-desktop');
const artifacts = path.join(repoRoot, 'build', 'test-artifacts');

let home;
let holdDir;
let holdLibrary;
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

async function control(method, route, body, timeoutMs) {
  const signal = timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined;
  const res = await fetch(`http://127.0.0.1:${port}${route}`, { method, body, signal });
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
      // Notes which thread writes a session file and can keep that write waiting.
      LD_PRELOAD: holdLibrary,
      OXD_HOLD_DIR: holdDir,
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
  holdDir = path.join(home, 'hold');
  fs.mkdirSync(holdDir);
  holdLibrary = path.join(home, 'hold-session-writes.so');
  require('node:child_process').execFileSync('cc', ['-shared', '-fPIC', '-O1', '-o', holdLibrary,
    path.join(__dirname, 'hold-session-writes.c'), '-ldl']);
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

// The process and thread that last flushed a session file, as the preloaded
// library noted them; null before any did.
function sessionWriter() {
  try {
    const [pid, tid] = fs.readFileSync(path.join(holdDir, 'writer'), 'utf8').trim().split(' ').map(Number);
    return { pid, tid };
  } catch (e) {
    return null;
  }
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
      fs.rmSync(path.join(holdDir, 'writer'), { force: true });
      await control('GET', '/main-loop');
      const saved = page(call);
      const mainLoop = await longestMainLoopWait(control, saved);
      assert.deepEqual(await saved, { value: null }, how);
      assert.equal(fs.statSync(file).size, size, how);
      // The main thread (whose id is the process id) runs the window: the file goes out from another.
      const writer = sessionWriter();
      assert.equal(writer && writer.pid, child.pid, `${how}: the program wrote the file`);
      assert.notEqual(writer.tid, writer.pid, `${how}: the file was written on the main thread`);
      // The loop's own view: its longest stretch between two waits (and of
      // it, the time the thread had no core), the main thread's CPU time in
      // its busiest stretch, and the longest it stood blocked in one.
      const loop = (await control('GET', '/main-loop')).json;
      assert.ok(loop.turns > 0, `${how}: the main loop's watch saw the loop turn`);
      figures[how] = { mainLoopMs: Math.round(mainLoop), loopStretchMs: Math.round(loop.longestMs), loopQueuedMs: Math.round(loop.longestQueuedOfItMs),
        loopCpuMs: Math.round(loop.longestCpuMs), loopBlockedMs: Math.round(loop.longestBlockedMs),
        pageTimerGapMs: Math.round((await page('window.__ticks.worst')).value) };
    }
    console.log('longest waits while saving 50 MB:', JSON.stringify(figures));
    // The aim is well under 100 ms; the benchmark measures it. Writing the
    // file on the main loop stood it still for seconds (11 s for the JSON
    // call on a busy machine), and a Blob body crashed the web view; what
    // remains is the web view handing the 50 MB over, which a loaded test
    // machine stretches to between 0.5 and 1.7 s (at a load of 15 on 2
    // cores). A window stalled past the bound is one a person sees frozen;
    // the next test shows the write itself never stalls it. The page's
    // timers wait while it hands a Blob over (up to 3.5 s at that load);
    // as JSON the page first builds the 50 MB text itself, which the load
    // stretches without bound: that figure is only printed.
    for (const [how, f] of Object.entries(figures)) {
      assert.ok(f.mainLoopMs < 3000, `${how}: the main loop stood still for ${f.mainLoopMs} ms`);
    }
    assert.ok(figures.raw.pageTimerGapMs < 10000, `raw: the page's timers stood still for ${figures.raw.pageTimerGapMs} ms`);
  } finally {
    await page('(clearInterval(window.__ticker), delete window.__bigSession, delete window.__bigBlob, true)');
  }
});

// A disk that stalls on a session write: the write waits as long as the test
// holds it, and the window, its main loop and the page meanwhile answer as
// at rest. A write on the main loop would leave them silent until released.
test('while a session write is held on disk the window and the page go on answering', async () => {
  // A file of its own: the page's own session saves, held and released with
  // this one, may finish in either order.
  const file = path.join(home, 'Documents', 'Orvex', 'held', 'session.json');
  const hold = path.join(holdDir, 'hold');
  const data = JSON.stringify({ saved: `задержано ${Date.now()}` });
  fs.rmSync(path.join(holdDir, 'writer'), { force: true });
  fs.writeFileSync(hold, '');
  let finished = false;
  let saved;
  try {
    saved = page(`OxShell.invoke('save_state_atomic', ${JSON.stringify({ path: file, data })})`);
    saved.finally(() => { finished = true; }).catch(() => {});
    await waitFor('the session write to reach the disk', async () => sessionWriter(), 20000);
    let longest = 0;
    for (let i = 0; i < 10; i++) {
      const started = performance.now();
      const ready = await control('GET', '/ready', undefined, 5000).catch((e) => ({ failed: e.message }));
      assert.deepEqual(ready.json, true, `the window did not answer while the write was held: ${JSON.stringify(ready)}`);
      longest = Math.max(longest, performance.now() - started);
    }
    const started = performance.now();
    assert.deepEqual(await page('document.documentElement.dataset.ready'), { value: '1' }, 'the page answers');
    longest = Math.max(longest, performance.now() - started);
    console.log(`longest answer of the window while a session write was held: ${Math.round(longest)} ms`);
    // At rest an answer takes milliseconds; the bound leaves room for a loaded
    // machine. A held main loop does not answer at all.
    assert.ok(longest < 1000, `the window took ${Math.round(longest)} ms to answer`);
    assert.equal(finished, false, 'the save finished although its write was held');
    assert.notEqual(fs.existsSync(file) && fs.readFileSync(file, 'utf8'), data, 'the file was replaced before its write was done');
  } finally {
    fs.rmSync(hold, { force: true });
  }
  assert.deepEqual(await saved, { value: null });
  assert.equal(fs.readFileSync(file, 'utf8'), data);
  const writer = sessionWriter();
  assert.equal(writer.pid, child.pid);
  assert.notEqual(writer.tid, writer.pid, 'the file was written on the main thread');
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

// WebKitGTK under Xvfb may or may not offer WebGL. With it the area is drawn
// through the oxmap scheme with its Russian labels; without it the raster map
// stays and the page says exactly that. Any other outcome, a failure toast
// above all, is a failure.
test('a downloaded vector area becomes the base map, or the raster map stays for want of WebGL', async () => {
  const fixtures = process.env.OXD_FIXTURES_DIR || path.join(repoRoot, 'build', 'fixtures', 'vector');
  require('node:child_process').execFileSync(path.join(repoRoot, 'tests', 'fixtures', 'vector', 'build.sh'), [fixtures], { stdio: 'inherit' });
  const vectorDir = path.join(home, 'Documents', 'Orvex', 'maps', 'vector');
  fs.copyFileSync(path.join(fixtures, 'meshchera.mbtiles'), path.join(vectorDir, 'meshchera.mbtiles'));
  const webgl = (await page('OrvexMaps.hasWebGL()')).value;
  assert.equal(typeof webgl, 'boolean');
  await page(`OrvexMaps.refreshLocal().then(() => { OxMap.map.setView([54.937, 41.391], 13, { animate: false });
    return OrvexMaps.showRegion('meshchera'); }).then(() => true)`);
  const noWebGL = '⚠ Векторные Orvex Maps недоступны: в этой системе нет WebGL (видеодрайвер). Остаётся растровая карта.';
  const seen = await waitFor(webgl ? 'the area drawn with its labels' : 'the reason in a toast', async () => {
    const got = (await page(`(() => {
      const toast = document.getElementById('toast').textContent;
      const g = OrvexMaps.activeMap();
      const labels = g && g.loaded() && !g.isMoving() ? g.queryRenderedFeatures().filter((f) => f.layer.type === 'symbol')
        .map((f) => f.properties['name:ru'] || f.properties.name).filter(Boolean) : [];
      return { toast, labels, base: OxMap.state.currentBaseLayerName };
    })()`)).value;
    // A warning ends the wait at once: it is the outcome, right or wrong.
    return /^⚠/.test(got.toast) || (webgl && got.labels.includes('Касимов')) ? got : null;
  }, 60000);
  if (webgl) {
    // The window shows a frame a little after the renderer drew it: one more drawn and shown frame.
    await page(`new Promise((r) => { const g = OrvexMaps.activeMap(); g.once('render', () =>
      requestAnimationFrame(() => requestAnimationFrame(() => r(true)))); g.triggerRepaint(); })`);
  }
  const shot = await control('GET', '/screenshot');
  fs.mkdirSync(artifacts, { recursive: true });
  fs.writeFileSync(path.join(artifacts, 'desktop-vector-base.png'), shot.bytes);
  if (webgl) {
    console.log('# the window has WebGL');
    assert.ok(seen.labels.includes('Касимов'), `the window has WebGL, yet: ${seen.toast}`);
    assert.equal(seen.base, 'oxmap:meshchera');
    assert.ok(seen.labels.every((l) => /[А-Яа-яЁё]/.test(l)), seen.labels.join(', '));
  } else {
    console.log(`# the window has no WebGL: ${seen.toast}`);
    assert.equal(seen.toast, noWebGL);
    assert.ok(!seen.base.startsWith('oxmap:'), seen.base);
  }
});

// The web view hands a request's body to the main loop whole, so a large
// body goes ahead in pieces: none of the page's requests may carry more than
// one piece, and the back end must get the body back exactly.
test('a large body goes to the back end in pieces and arrives whole', async () => {
  const file = path.join(home, 'Documents', 'Orvex', 'session.json');
  const got = await page(`(async () => {
    const sizes = [];
    const plain = window.fetch;
    const size = (b) => b == null ? 0 : typeof b === 'string' ? new TextEncoder().encode(b).length : (b.byteLength ?? b.size);
    window.fetch = (url, init) => { sizes.push([String(url), size(init && init.body)]); return plain(url, init); };
    try {
      const raw = '{"raw":"' + 'Ж1'.repeat(900000) + '"}';
      await OxShell.invokeRaw('save_state_atomic', new Blob([raw]), { 'X-Ox-Path': ${JSON.stringify(encodeURIComponent(file))} });
      const rawSizes = sizes.splice(0);
      await OxShell.invoke('save_state_atomic', { path: ${JSON.stringify(file)}, data: '{"json":"' + 'д😀'.repeat(500000) + '"}' });
      return { raw: rawSizes, json: sizes.splice(0) };
    } finally {
      window.fetch = plain;
    }
  })()`);
  assert.equal(got.rejected, undefined, got.rejected);
  assert.equal(fs.readFileSync(file, 'utf8'), '{"json":"' + 'д😀'.repeat(500000) + '"}');
  for (const [how, sizes] of Object.entries(got.value)) {
    const largest = Math.max(...sizes.map(([, n]) => n));
    assert.ok(largest <= 1024 * 1024, `${how}: one request carried ${largest} bytes`);
    assert.ok(sizes.filter(([url]) => url.startsWith('ipc://localhost/body/')).length >= 3, `${how}: ${JSON.stringify(sizes)}`);
  }
  // The raw body, written first, was whole too: its size is in the pieces.
  const rawBytes = Buffer.byteLength('{"raw":"' + 'Ж1'.repeat(900000) + '"}');
  assert.equal(got.value.raw.reduce((sum, [, n]) => sum + n, 0), rawBytes);
});

// Offline raster tiles are plain images of the window's own scheme, read
// under the page's file scope.
test('offline raster tiles load as images through the oxraster scheme', async () => {
  const { tilePng } = require('../e2e/fakes/png');
  const mbtiles = (file, rows) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const sql = ['CREATE TABLE metadata (name TEXT, value TEXT);', 'CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);',
      "INSERT INTO metadata VALUES ('format','png'),('minzoom','3'),('maxzoom','3');",
      ...rows.map((r) => `INSERT INTO tiles VALUES (3, ${r.x}, ${7 - r.y}, X'${r.png.toString('hex')}');`)].join('\n');
    require('node:child_process').execFileSync('sqlite3', [file], { input: sql });
  };
  const png = tilePng(['окно', '3/4/2']);
  const inside = path.join(home, 'Documents', 'Orvex', 'maps', 'окно карта.mbtiles');
  const outside = path.join(home, 'elsewhere', 'x.mbtiles');
  mbtiles(inside, [{ x: 4, y: 2, png }]);
  mbtiles(outside, [{ x: 4, y: 2, png }]);
  const got = await page(`(async () => {
    const image = (src) => new Promise((r) => { const i = new Image(); i.onload = () => r(i.naturalWidth); i.onerror = () => r('error'); i.src = src; });
    const url = OxShell.offlineTileUrl(${JSON.stringify(inside)}, 3, 4, 2);
    const answer = await fetch(url);
    return {
      scheme: new URL(url).protocol,
      status: answer.status,
      type: answer.headers.get('Content-Type'),
      bytes: Array.from(new Uint8Array(await answer.arrayBuffer())),
      width: await image(url),
      missing: await image(OxShell.offlineTileUrl(${JSON.stringify(inside)}, 3, 4, 3)),
      outside: (await fetch(OxShell.offlineTileUrl(${JSON.stringify(outside)}, 3, 4, 2))).status,
    };
  })()`);
  assert.equal(got.rejected, undefined, got.rejected);
  const { bytes, ...rest } = got.value;
  assert.deepEqual(rest, { scheme: 'oxraster:', status: 200, type: 'image/png', width: 256, missing: 'error', outside: 403 });
  assert.deepEqual(Buffer.from(bytes), png);
});
