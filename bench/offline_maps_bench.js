#!/usr/bin/env node
// Two timings of offline raster maps, each beside its baseline from the same
// run:
// 1. Downloading an area of about 2 000 tiles from the local fake tile
//    service (one pre-painted tile per source, see below): composed (a base
//    with one overlay, the back end fetching and composing batches of tiles
//    for the page, through the writer) against the back end's native
//    download of the base alone.
//    Prints both rates in tiles per second and their ratio, and where the
//    composed download's time goes: per stage (batches fetched and composed,
//    tiles a page worker composes, writer batches) the calls, their summed time and the mean,
//    beside the download's wall time.
// 2. Panning over the downloaded map: tiles per second the map layer gets
//    through its tile route (images of /oxraster/...), the whole pan counted,
//    against the same tiles read by the sqlite3 shell straight from the file.
//    Prints both rates and the ratio.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/offline_maps_bench.js
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, launchBrowser } = require('../tests/e2e/support/app');
const { startFakes } = require('../tests/e2e/fakes');
const { tileLines } = require('../tests/e2e/fakes/tile-server');
const { tilePng } = require('../tests/e2e/fakes/png');
const { openReady } = require('../tests/e2e/support/page');

const TARGET_TILES = 2000;

// Runs in the page: outlines an area around the centre whose estimate at
// zooms zMin..zMax comes nearest to the target, and opens the window.
function outline([target]) {
  const map = OxMap.map;
  map.setView([55.75, 37.62], 11, { animate: false });
  let best = null;
  for (let half = 0.02; half < 0.5; half *= 1.15) {
    const poly = [[55.75 - half * 0.6, 37.62 - half], [55.75 - half * 0.5, 37.62 + half], [55.75 + half * 0.6, 37.62 + half * 0.8], [55.75 + half * 0.55, 37.62 - half * 0.9]]
      .map(([lat, lng]) => ({ lat, lng }));
    const total = OxAreaMath.estimateTiles(OxAreaMath.boundsOf(poly), 10, 15, poly).total;
    if (!best || Math.abs(total - target) < Math.abs(best.total - target)) best = { poly, total };
  }
  OxDownloadArea.start();
  best.poly.forEach((p) => map.fire('click', { latlng: L.latLng(p.lat, p.lng) }));
  OxDownloadArea.finish();
  const lo = document.getElementById('dl-zoom-min'), hi = document.getElementById('dl-zoom-max');
  hi.value = '15'; hi.dispatchEvent(new Event('input'));
  lo.value = '10'; lo.dispatchEvent(new Event('input'));
  return best.total;
}

// Runs in the page: times every call of the stages of a composed tile into
// window.__oxdStages (name -> {calls, ms}); calls overlap, so a stage's sum
// may exceed the wall time.
function watchStages() {
  window.__oxdStages = {};
  const add = (name, t0) => {
    const stages = window.__oxdStages;
    const s = stages[name] || (stages[name] = { calls: 0, ms: 0 });
    s.calls++;
    s.ms += performance.now() - t0;
  };
  const timed = (name, fn) => function (...args) {
    const t0 = performance.now();
    return fn.apply(this, args).then((v) => { add(name, t0); return v; }, (e) => { add(name, t0); throw e; });
  };
  if (window.__oxdStagesOn) return;
  window.__oxdStagesOn = true;
  const fetch0 = window.fetch;
  window.fetch = function (url, init) {
    const u = String(url && url.url ? url.url : url);
    const name = /offline_writer_put/.test(u) ? 'writer batch' : /fetch_tile_batch/.test(u) ? 'tile batch fetched and composed (back end)'
      : /\/ipc\//.test(u) ? 'other bridge calls' : 'tile fetch (to headers)';
    return timed(name, fetch0).call(this, url, init);
  };
  const read0 = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = timed('response body', read0);
  window.createImageBitmap = timed('image decode', window.createImageBitmap);
  if (typeof OffscreenCanvas !== 'undefined') OffscreenCanvas.prototype.convertToBlob = timed('encode', OffscreenCanvas.prototype.convertToBlob);
  const blobRead = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = timed('encoded bytes', blobRead);
  // A tile composed in a worker (decode, draw, encode there): from the
  // message out to the answer back, waiting in the worker's queue included.
  const Base = window.Worker;
  window.Worker = class extends Base {
    constructor(...args) {
      super(...args);
      const sent = new Map();
      const post = this.postMessage;
      this.postMessage = (m, t) => { if (m && m.id) sent.set(m.id, performance.now()); return post.call(this, m, t); };
      this.addEventListener('message', (e) => {
        const t0 = e.data && sent.get(e.data.id);
        if (t0 === undefined) return;
        sent.delete(e.data.id);
        add('tile composed in a worker (queue + decode + draw + encode)', t0);
      });
    }
  };
}

async function timedDownload(page, file, overlay) {
  const total = await page.evaluate(outline, [TARGET_TILES]);
  await page.evaluate((on) => {
    const box = document.querySelector('#dl-overlay-checks .dl-overlay[data-name="OSM GPS треки"] input[type=checkbox]');
    box.checked = on;
    box.dispatchEvent(new Event('change', { bubbles: true }));
  }, overlay);
  await page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), { kind: 'save', answer: file });
  await page.evaluate(watchStages);
  const start = Date.now();
  await page.click('#dl-start');
  await page.waitForFunction(() => /^✅ Сохранено: /.test(document.getElementById('toast').textContent), null, { timeout: 600000 });
  const seconds = (Date.now() - start) / 1000;
  const stages = await page.evaluate(() => JSON.parse(JSON.stringify(window.__oxdStages)));
  const stored = Number(execFileSync('sqlite3', [file, 'SELECT COUNT(*) FROM tiles'], { encoding: 'utf8' }).trim());
  return { total, stored, seconds, rate: total / seconds, stages };
}

// Runs in the page: switches the map on and pans across it at zoom 15,
// waiting at each stop for the layer's tiles; answers the tiles delivered.
function pan([file]) {
  const key = Object.keys(OxOfflineMaps.entries()).find((k) => k === file);
  return OxOfflineMaps.toggleOfflineMap(key, null, { quiet: true }).then(() => {
    const entry = OxOfflineMaps.entries()[key];
    const layer = entry.layer;
    const map = OxMap.map;
    const [n, s, e, w] = entry.info.bounds;
    const seen = [];
    layer.on('tileload', (ev) => seen.push([ev.coords.x, ev.coords.y, ev.coords.z]));
    const stops = [];
    for (let i = 0; i < 5; i++) for (let j = 0; j < 6; j++) stops.push([s + (n - s) * (i + 0.5) / 5, w + (e - w) * (j + 0.5) / 6]);
    const loaded = () => new Promise((r) => { if (!layer.isLoading()) r(); else layer.once('load', r); });
    const start = performance.now();
    return stops.reduce((chain, c) => chain.then(() => {
      map.setView(c, 15, { animate: false });
      return new Promise((r) => setTimeout(r, 0)).then(loaded);
    }), Promise.resolve()).then(() => ({ ms: performance.now() - start, tiles: seen }));
  });
}

(async () => {
  const fakes = await startFakes();
  // The fake service paints every tile it answers, several ms of CPU each on
  // the thread that also drives the browser: both downloads would wait for
  // the painter, and the composed one, asking two sources per tile, twice as
  // long, whatever the program does. Each source answers one tile painted
  // once instead (OXD_BENCH_PAINTED_TILES=1: every tile painted, as before).
  const painted = process.env.OXD_BENCH_PAINTED_TILES === '1';
  if (!painted) {
    const made = new Map();
    fakes.tiles.state.reply = (url) => {
      const [source] = tileLines(url);
      if (!made.has(source)) made.set(source, tilePng([source, 'bench']));
      return { status: 200, type: 'image/png', body: made.get(source) };
    };
  }
  const app = await startApp({ config: fakes.config });
  const browser = await launchBrowser();
  try {
    const page = await openReady(browser, app, { session: true });
    await page.waitForFunction(() => !!OxMap.state.tileCatalog);
    const maps = path.join(app.home, 'Documents', 'Orvex', 'maps');
    fs.mkdirSync(maps, { recursive: true });

    const native = await timedDownload(page, path.join(maps, 'native.sqlitedb'), false);
    const composed = await timedDownload(page, path.join(maps, 'composed.sqlitedb'), true);
    console.log(`download, ${native.total} tiles z10-15: native ${native.rate.toFixed(0)} tiles/s (${native.seconds.toFixed(1)} s, ${native.stored} stored); ` +
      `composed base + overlay ${composed.rate.toFixed(0)} tiles/s (${composed.seconds.toFixed(1)} s, ${composed.stored} stored); ` +
      `composed / native = ${(composed.rate / native.rate).toFixed(2)} (goal ≥ 0.5; ${painted ? 'every tile painted by the fake service' : 'one pre-painted tile per source'})`);
    console.log(`composed download stages (wall ${(composed.seconds * 1000).toFixed(0)} ms; calls overlap): ` +
      Object.entries(composed.stages).map(([name, s]) => `${name} ${s.calls} calls, ${s.ms.toFixed(0)} ms, ${(s.ms / s.calls).toFixed(2)} ms each`).join('; '));

    await page.evaluate(() => OxOfflineMaps.scan());
    const file = path.join(maps, 'native.sqlitedb');
    const panned = await page.evaluate(pan, [file]);
    const bridgeRate = panned.tiles.length / (panned.ms / 1000);
    // The same tiles straight from the file (RMaps rows: z stored as 17 − zoom).
    const sql = '.output /dev/null\n' + panned.tiles.map(([x, y, z]) => `SELECT image FROM tiles WHERE x=${x} AND y=${y} AND z=${17 - z};`).join('\n') + '\n';
    const t0 = process.hrtime.bigint();
    execFileSync('sqlite3', ['-readonly', file], { input: sql });
    const bareMs = Number(process.hrtime.bigint() - t0) / 1e6;
    const bareRate = panned.tiles.length / (bareMs / 1000);
    console.log(`panning, ${panned.tiles.length} tiles at z15: through the tile route to the map ${bridgeRate.toFixed(0)} tiles/s; ` +
      `bare sqlite3 reads ${bareRate.toFixed(0)} tiles/s; map / bare = ${(bridgeRate / bareRate).toFixed(3)} (goal ≥ 0.25)`);
  } finally {
    await browser.close();
    await app.stop();
    await fakes.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
