#!/usr/bin/env node
// Cold start: from the moment the program is started to the first map tile
// on the screen, in serve mode with Chromium and in the real window (when a
// display is there), against a bare Leaflet page with one tile layer served by
// the same door of the same program in the same run. Tiles come from the
// local fake tile server; every start has a fresh home folder.
// Usage: OXD_BINARY=build-bench/src/orvex-desktop node bench/cold_start_bench.js
// (the binary must be built with -DOXD_BUILD_BENCH=ON, which packs bench/pages).
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startApp, launchBrowser } = require('../tests/e2e/support/app');
const { startFakes } = require('../tests/e2e/fakes');

const RUNS = Number(process.env.OXD_BENCH_RUNS || 5);
const BINARY = path.resolve(process.env.OXD_BINARY || 'build-bench/src/orvex-desktop');

// Runs in the page: when a tile of the map is loaded, the epoch time its
// bytes arrived (the resource entry's end), else null.
function firstTileAt() {
  const loaded = Array.from(document.querySelectorAll('#map img.leaflet-tile-loaded')).map((i) => i.dataset.tileUrl || i.src);
  if (!loaded.length) return null;
  const ends = performance.getEntriesByName ? loaded.flatMap((src) => performance.getEntriesByName(src).map((e) => e.responseEnd)) : [];
  const end = ends.length ? Math.min(...ends) : performance.now();
  return performance.timeOrigin + end;
}

function barePage(fakes) {
  const q = new URLSearchParams({ tiles: fakes.tiles.base + '/osm-{s}/{z}/{x}/{y}.png', lat: '55.75', lng: '37.62', zoom: '10' });
  return 'bench/cold-start.html?' + q;
}

async function serveRun(browser, fakes, bare) {
  const started = Date.now();
  const app = await startApp({ config: fakes.config });
  const page = await browser.context.newPage();
  try {
    await page.addInitScript(() => localStorage.setItem('oxd-onboarding-done', '1'));
    if (bare) {
      // The door trades its token for a cookie first, as it does for the program's page.
      await browser.context.request.get(app.url, { maxRedirects: 0 });
      await page.goto(app.origin + '/' + barePage(fakes), { waitUntil: 'commit' });
    } else {
      await page.goto(app.url, { waitUntil: 'commit' });
    }
    const at = await (await page.waitForFunction(firstTileAt, null, { polling: 10, timeout: 30000 })).jsonValue();
    return at - started;
  } finally {
    await page.close();
    await app.stop();
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// The window, driven through its test control port.
async function windowRun(fakes, bare) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-bench-'));
  const config = path.join(home, 'config.json');
  fs.writeFileSync(config, JSON.stringify(fakes.config));
  const port = await freePort();
  const started = Date.now();
  const child = spawn(BINARY, ['--test-control-port', String(port), '--config', config], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'c'), XDG_DATA_HOME: path.join(home, 'd'),
      XDG_CACHE_HOME: path.join(home, 'k'), XDG_RUNTIME_DIR: path.join(home, 'r'), MESA_SHADER_CACHE_DISABLE: 'true' },
    stdio: 'ignore',
  });
  const evaluate = async (expr) => {
    const res = await fetch(`http://127.0.0.1:${port}/eval`, { method: 'POST', body: expr });
    return res.status === 200 ? res.json() : null;
  };
  try {
    const deadline = Date.now() + 30000;
    let navigated = false;
    for (;;) {
      if (Date.now() > deadline) throw new Error('no tile in the window within 30 s');
      let at = null;
      try {
        if (bare && !navigated) {
          // The window always opens on the program's page; the bare page is
          // opened from it at once, and timed from its own navigation.
          navigated = (await evaluate(`(location.replace('oxd://app/${barePage(fakes)}'), true)`)) === true;
        } else {
          at = await evaluate(`(${firstTileAt})()`);
          if (at && bare && !(await evaluate('location.pathname.includes("cold-start")'))) at = null;
        }
      } catch (e) { /* the control port is not up yet */ }
      if (at) {
        const navStart = await evaluate('performance.timeOrigin');
        return { fromStart: at - started, fromNavigation: at - navStart };
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const ms = (x) => `${Math.round(x)} ms`;

(async () => {
  const fakes = await startFakes();
  try {
    const browser = await launchBrowser();
    const serve = { program: [], bare: [] };
    try {
      for (let i = 0; i < RUNS; i++) {
        for (const bare of i % 2 ? [true, false] : [false, true]) serve[bare ? 'bare' : 'program'].push(await serveRun(browser, fakes, bare));
      }
    } finally {
      await browser.close();
    }
    const p = median(serve.program), b = median(serve.bare);
    console.log(`serve mode, start to first tile: program ${ms(p)} · bare Leaflet page ${ms(b)} · ratio ${(p / b).toFixed(2)}× (median of ${RUNS})`);

    if (!process.env.DISPLAY) {
      console.log('window: no display (run under xvfb-run to time the window)');
      return;
    }
    const win = { program: [], bare: [] };
    for (let i = 0; i < RUNS; i++) {
      for (const bare of i % 2 ? [true, false] : [false, true]) win[bare ? 'bare' : 'program'].push(await windowRun(fakes, bare));
    }
    const ps = median(win.program.map((r) => r.fromStart));
    const pn = median(win.program.map((r) => r.fromNavigation)), bn = median(win.bare.map((r) => r.fromNavigation));
    console.log(`window, start to first tile: program ${ms(ps)}`);
    console.log(`window, page navigation to first tile: program ${ms(pn)} · bare Leaflet page ${ms(bn)} · ratio ${(pn / bn).toFixed(2)}× (median of ${RUNS})`);
  } finally {
    await fakes.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
