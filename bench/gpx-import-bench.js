#!/usr/bin/env node
// Imports a GPX of a million track points into the running program's page
// the way a user does (the "GPX файл" loader through the file dialog) and
// reports the time, the page's peak JS heap and the longest main-thread task
// after the parse; gpsbabel converting the same file GPX → GPX in the same
// run is the baseline.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/gpx-import-bench.js [points]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startApp, launchBrowser } = require('../tests/e2e/support/app');
const { startFakes } = require('../tests/e2e/fakes');
const { openReady } = require('../tests/e2e/support/page');
const { writeBigGpx } = require('./gpx-fixture.js');

const POINTS = Number(process.argv[2]) || 1000000;

function babel(input, dir) {
  const out = path.join(dir, 'babel-out.gpx');
  const t0 = process.hrtime.bigint();
  const r = spawnSync('/usr/bin/time', ['-f', '%M', 'gpsbabel', '-i', 'gpx', '-f', input, '-o', 'gpx', '-F', out], { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error('gpsbabel failed: ' + r.stderr);
  return { ms, peakMb: Number(r.stderr.trim().split('\n').pop()) / 1024 };
}

// Runs in the page: records long tasks and when the parse ended, imports
// through the file dialog, and waits until the page is idle again.
function importInPage(points) {
  return new Promise((resolve, reject) => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push([e.startTime, e.duration])));
    observer.observe({ type: 'longtask', buffered: false });
    // "The parse" is reading the text into records: OxGpx.read for a small
    // file, the slices of OxGpx.readSliced for a large one.
    const read = OxGpx.read, readSliced = OxGpx.readSliced;
    let parseStart = 0, parseEnd = 0;
    OxGpx.read = function () {
      parseStart = performance.now();
      try { return read.apply(this, arguments); } finally { parseEnd = performance.now(); }
    };
    OxGpx.readSliced = function () {
      parseStart = performance.now();
      return readSliced.apply(this, arguments).then((r) => { parseEnd = performance.now(); return r; });
    };
    const restore = () => { OxGpx.read = read; OxGpx.readSliced = readSliced; };
    const t0 = performance.now();
    OxFileIo.openFile('.gpx,.GPX', OxGeoImport.loadGPXFile).then((r) => {
      if (r.status !== 'loaded') throw new Error('import: ' + JSON.stringify(r));
      const n = OxTrackStore.state.tracks.reduce((s, t) => s + t.points.length, 0);
      if (n !== points) throw new Error(`imported ${n} points, expected ${points}`);
      // Idle: two frames and a quiet second after the last task.
      const idle = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 1000))));
      return OxGeoImport.idle().then(idle).then(() => {
        const done = performance.now();
        observer.disconnect();
        restore();
        const after = tasks.map(([start, d]) => (start + d <= parseEnd ? 0 : start >= parseEnd ? d : start + d - parseEnd));
        const during = tasks.filter(([start, d]) => start + d > parseStart && start < parseEnd).map(([, d]) => d);
        resolve({ totalMs: done - t0 - 1000, parseMs: parseEnd - parseStart, longestAfterParse: Math.max(0, ...after),
          longTasksAfterParse: after.filter((d) => d > 50).length, longestDuringParse: Math.max(0, ...during) });
      });
    }).catch((e) => { restore(); reject(e); });
  });
}

(async () => {
  const fakes = await startFakes();
  const app = await startApp({ config: fakes.config });
  const browser = await launchBrowser();
  const dir = path.join(app.home, 'bench');
  fs.mkdirSync(dir, { recursive: true });
  const input = path.join(dir, 'big.gpx');
  try {
    writeBigGpx(input, POINTS);
    const mb = fs.statSync(input).size / 1048576;
    const b = babel(input, dir);

    const page = await openReady(browser, app);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    let peak = 0, sampling = true;
    const heap = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value;
    const base = await heap();
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, await heap().catch(() => 0));
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    await page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), { kind: 'open', answer: [input] });
    const o = await page.evaluate(importInPage, POINTS);
    sampling = false;
    await sampler;
    peak = Math.max(peak, await heap());

    console.log(`gpx-import: ${POINTS} track points, ${mb.toFixed(1)} MB, into the running page`);
    console.log(`  gpsbabel GPX→GPX:   ${(b.ms / 1000).toFixed(2)} s  (peak memory ${b.peakMb.toFixed(0)} MB)`);
    console.log(`  import in the page: ${(o.totalMs / 1000).toFixed(2)} s  (of which the parse ${(o.parseMs / 1000).toFixed(2)} s; ` +
      `peak JS heap ${(peak / 1048576).toFixed(0)} MB, ${((peak - base) / 1048576).toFixed(0)} MB above the idle page)`);
    console.log(`  longest main-thread task after the parse: ${o.longestAfterParse.toFixed(0)} ms ` +
      `(${o.longTasksAfterParse} tasks over 50 ms); during the parse: ${o.longestDuringParse.toFixed(0)} ms`);
    console.log(`  ratio import/gpsbabel: ${(o.totalMs / b.ms).toFixed(2)}`);
  } finally {
    await browser.close();
    await app.stop();
    await fakes.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
