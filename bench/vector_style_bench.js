#!/usr/bin/env node
// Times the first fully drawn frame (the renderer's `idle`) of the test area
// at zoom 14 with the built-in style pack, plain and with its heaviest theme,
// against the same area drawn with a minimal style (background and roads)
// in the same page and run; alternating runs, median of each. Also prints
// the bytes of the built-in pack: its manifest's files and the glyph ranges.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/vector_style_bench.js
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { onProgramPage } = require('./program-page');

const ROOT = path.join(__dirname, '..');
const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');
const RUNS = 7;

// Runs in the page: builds the style of one kind and times map creation to
// its first idle.
function drawOnce(kind) {
  return (async () => {
    const base = location.origin + '/oxmap';
    const text = (name) => fetch(base + '/assets/' + name).then((r) => r.text());
    const local = await invokeBackend('oxmaps_local');
    const map = local.maps.find((m) => m.id === 'meshchera');
    let style;
    if (kind === 'minimal') {
      style = { version: 8, sources: { openmaptiles: { type: 'vector', tiles: [base + '/vector/meshchera/{z}/{x}/{y}.pbf'], maxzoom: 14 } },
        layers: [{ id: 'background', type: 'background', paint: { 'background-color': '#f4f1ea' } },
          { id: 'roads', type: 'line', source: 'openmaptiles', 'source-layer': 'transportation', paint: { 'line-color': '#888', 'line-width': 3 } }] };
    } else {
      style = OrvexMapsCore.buildStyle({ template: await text('style-liberty.json'), map, base,
        theme: kind === 'normal' ? null : JSON.parse(await text('theme-' + kind + '.json')) });
    }
    if (window.benchMap) window.benchMap.remove();
    const el = document.getElementById('bench-map') || document.body.appendChild(Object.assign(document.createElement('div'),
      { id: 'bench-map', style: 'position:fixed;inset:0;z-index:100000' }));
    const start = performance.now();
    const m = new maplibregl.Map({ container: el, center: [41.391, 54.937], zoom: 14, style, fadeDuration: 0, attributionControl: false });
    window.benchMap = m;
    m.on('styleimagemissing', (e) => {
      const img = e.id.startsWith('topo-') && OrvexSymbols.topoImages(1)[e.id];
      if (img) m.addImage(e.id, img.data, { pixelRatio: img.pixelRatio });
    });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(kind + ': no idle within 60 s')), 60000);
      m.once('idle', () => { clearTimeout(timer); resolve(); });
    });
    return performance.now() - start;
  })();
}

function packBytes() {
  return (async () => {
    const manifest = await (await fetch('/oxmap/assets/manifest.json')).json();
    const files = Object.values(manifest.files).reduce((s, f) => s + f.size, 0)
      + (await (await fetch('/oxmap/assets/manifest.json')).arrayBuffer()).byteLength;
    let glyphs = 0;
    for (const stack of ['Roboto Regular', 'Roboto Medium', 'Roboto Condensed Italic']) {
      for (const range of ['0-255', '256-511', '1024-1279', '8192-8447']) {
        glyphs += (await (await fetch(`/oxmap/assets/fonts/${stack}/${range}.pbf`)).arrayBuffer()).byteLength;
      }
    }
    return { files, glyphs };
  })();
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
onProgramPage(async (page) => {
  await page.addStyleTag({ url: '/vendor/maplibre-gl/maplibre-gl.css' });
  for (const src of ['/vendor/maplibre-gl/maplibre-gl.js', '/js/vector/orvex-maps-core.js', '/js/vector/orvex-symbols.js']) {
    await page.addScriptTag({ url: src });
  }
  const kinds = ['minimal', 'normal', 'offroad'];
  const times = Object.fromEntries(kinds.map((k) => [k, []]));
  await page.evaluate(drawOnce, 'normal');   // warm-up: the renderer's workers and shaders
  for (let i = 0; i < RUNS; i++) {
    for (const kind of i % 2 ? [...kinds].reverse() : kinds) times[kind].push(await page.evaluate(drawOnce, kind));
  }
  const base = median(times.minimal);
  console.log(`first idle frame at z14, median of ${RUNS}: minimal style (background + roads) ${base.toFixed(0)} ms`);
  for (const kind of ['normal', 'offroad']) {
    const t = median(times[kind]);
    console.log(`  built-in style${kind === 'normal' ? '' : ' + theme ' + kind}: ${t.toFixed(0)} ms, ratio ${(t / base).toFixed(2)}`);
  }
  const bytes = await page.evaluate(packBytes);
  console.log(`built-in style pack: ${bytes.files} bytes in the manifest and its files, ${bytes.glyphs} bytes of glyph ranges, `
    + `${bytes.files + bytes.glyphs} bytes in all`);
}, (app) => {
  const dir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
  for (const file of ['meshchera.mbtiles', 'meshchera.dem.mbtiles', 'meshchera.slope.mbtiles']) {
    fs.copyFileSync(path.join(FIXTURES, file), path.join(dir, file));
  }
});
