#!/usr/bin/env node
// Times the frames of a 5 s pan over the downloaded test area drawn as the
// vector base map at zoom 14, against the same pan over a raster base map of
// the same place served by the local fake tile server, in the same page and
// run; and the time from choosing the area to the renderer's first idle
// frame. Prints frame-time median and 90th percentile of both and the ratios.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/vector_base_bench.js
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { onProgramPage } = require('./program-page');

const ROOT = path.resolve(__dirname, '..');
const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');
const KASIMOV = [54.937, 41.391];
const PAN_MS = 5000;

// Runs in the page: a pan of `ms` along a circle of 300 px, one step a frame;
// the frame intervals.
function pan(ms) {
  const map = OxMap.map;
  return new Promise((resolve) => {
    const stamps = [];
    const start = performance.now();
    let last = { x: 0, y: 0 };
    (function step(t) {
      stamps.push(t);
      const a = ((t - start) / 2500) * 2 * Math.PI;
      const next = { x: Math.round(300 * Math.sin(a)), y: Math.round(300 * (1 - Math.cos(a))) };
      map.panBy([next.x - last.x, next.y - last.y], { animate: false });
      last = next;
      if (t - start < ms) requestAnimationFrame(step);
      else resolve(stamps.slice(1).map((s, i) => s - stamps[i]));
    })(performance.now());
  });
}

function settle() {
  return new Promise((r) => setTimeout(r, 800)).then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

function stats(intervals) {
  const s = intervals.slice().sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { frames: s.length, median: at(0.5), p90: at(0.9) };
}

const fmt = (ms) => ms.toFixed(1) + ' ms';

onProgramPage(async (page) => {
  page.setDefaultTimeout(60000);
  await page.evaluate(() => OrvexMaps.refreshLocal());
  // Raster: the fake tile server's map at the same place.
  await page.evaluate(({ c }) => {
    OxMap.setLayer('OpenStreetMap', null, { quiet: true });
    OxMap.map.setView(c, 14, { animate: false });
  }, { c: KASIMOV });
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#map img.leaflet-tile')).filter((i) => i.complete).length >= 6);
  await page.evaluate(settle);
  const raster = stats(await page.evaluate(pan, PAN_MS));

  // Vector: from the choice to the first idle frame, then the same pan.
  await page.evaluate(({ c }) => OxMap.map.setView(c, 14, { animate: false }), { c: KASIMOV });
  const firstIdle = await page.evaluate(() => new Promise((resolve, reject) => {
    const t0 = performance.now();
    OrvexMaps.showRegion('meshchera');
    const timer = setTimeout(() => reject(new Error('no idle frame within 60 s')), 60000);
    (function wait() {
      const g = OrvexMaps.activeMap();
      if (!g) { requestAnimationFrame(wait); return; }
      g.once('idle', () => { clearTimeout(timer); resolve(performance.now() - t0); });
    })();
  }));
  await page.evaluate(({ c }) => OxMap.map.setView(c, 14, { animate: false }), { c: KASIMOV });
  await page.evaluate(() => new Promise((r) => { const g = OrvexMaps.activeMap(); if (g.loaded()) r(); else g.once('idle', r); }));
  await page.evaluate(settle);
  const vector = stats(await page.evaluate(pan, PAN_MS));

  console.log(`pan 5 s at z14, raster base (fake tile server): ${raster.frames} frames, median ${fmt(raster.median)}, p90 ${fmt(raster.p90)}`);
  console.log(`pan 5 s at z14, vector base (test area):        ${vector.frames} frames, median ${fmt(vector.median)}, p90 ${fmt(vector.p90)}`);
  console.log(`ratio vector/raster: median ${(vector.median / raster.median).toFixed(2)}, p90 ${(vector.p90 / raster.p90).toFixed(2)}`);
  console.log(`choosing the area to its first idle frame: ${fmt(firstIdle)} (${(firstIdle / raster.median).toFixed(0)} raster pan frames)`);
}, (app) => {
  execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
  const dir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
  fs.mkdirSync(dir, { recursive: true });
  for (const f of ['meshchera.mbtiles', 'meshchera.dem.mbtiles', 'meshchera.slope.mbtiles']) {
    fs.copyFileSync(path.join(FIXTURES, f), path.join(dir, f));
  }
});
