#!/usr/bin/env node
// Times the search bar from the keystroke that completes a query to the
// first offline rows on screen (painted), over the queries of the address
// benchmarks against their generated area, against the bare
// oxmaps_address_search round trip of the same queries from the same page.
// The fixed typing pause (the bar waits for typing to stop) is left out of
// the figure and named beside it. Prints p50 and p99 of both and the ratios.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/search_bar_bench.js AREA.mbtiles QUERIES.json
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { onProgramPage } = require('./program-page');

const [areaFile, queriesFile] = process.argv.slice(2);
if (!areaFile || !queriesFile) {
  console.error('usage: search_bar_bench.js AREA.mbtiles QUERIES.json');
  process.exit(2);
}
const queries = JSON.parse(fs.readFileSync(queriesFile, 'utf8'));
const AREA_ID = 'bench-addresses';

// Runs in the page: the view a query is typed in (its centre ranks the
// answers), settled before typing starts, as the user's map is.
function viewFor(q) {
  OxMap.map.setView([q.lat, q.lon], 14, { animate: false });
  OxSearch.clearSearch();
  document.getElementById('search-input').focus();
  return new Promise((r) => setTimeout(r, 300))
    .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

// Runs in the page: one query typed into the field; resolves with the time
// from its last keystroke to the first frame that shows the offline rows.
function typeOne(q) {
  const field = document.getElementById('search-input');
  const list = document.getElementById('search-results');
  return new Promise((resolve) => {
    const offlineShown = () => !list.hidden && /Ищу в интернете|Ничего не найдено|Нет связи/.test(list.textContent) ||
      list.querySelector('.sr-row') && !/Поиск\.\.\./.test(list.textContent);
    const watch = new MutationObserver(() => {
      if (!offlineShown()) return;
      watch.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - t0));
    });
    watch.observe(list, { childList: true, subtree: true, characterData: true, attributes: true });
    field.value = q.text;
    const t0 = performance.now();
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// Runs in the page: the bare back-end search of one query, round trip.
function bareOne(q) {
  const t0 = performance.now();
  return invokeBackend('oxmaps_address_search', { query: q.text, lat: q.lat, lon: q.lon })
    .then((r) => ({ ms: performance.now() - t0, n: r.length }));
}

function percentile(v, p) {
  const s = v.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

onProgramPage(async (page, app) => {
  const vectorDir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
  fs.mkdirSync(vectorDir, { recursive: true });
  fs.symlinkSync(path.resolve(areaFile), path.join(vectorDir, AREA_ID + '.mbtiles'));
  // The index and the place lists are ready, as they are once the program has
  // warmed up. The base map goes: each query moves the view, and the tiles
  // that would load there are not what is timed.
  await page.evaluate(() => OxMap.map.eachLayer((l) => { if (l instanceof L.TileLayer) l.remove(); }));
  await page.evaluate(() => invokeBackend('oxmaps_address_warm'));
  await page.evaluate(() => OxPlaces.loadPlaces());
  const pause = await page.evaluate(() => OxSearch.TYPING_PAUSE_MS);
  for (const q of queries.slice(0, 5)) { await page.evaluate(viewFor, q); await page.evaluate(typeOne, q); await page.evaluate(bareOne, q); }

  const bar = [], bare = [];
  let answers = 0;
  // Each query typed, then asked bare, in turn: on a shared machine both
  // meet the same load.
  for (const q of queries) {
    await page.evaluate(viewFor, q);
    bar.push((await page.evaluate(typeOne, q)) - pause);
    await page.evaluate(viewFor, q);
    const r = await page.evaluate(bareOne, q);
    bare.push(r.ms);
    answers += r.n;
  }
  const rows = (v) => [percentile(v, 0.5), percentile(v, 0.99)];
  const [b50, b99] = rows(bar), [a50, a99] = rows(bare);
  console.log(`== search bar: ${queries.length} queries, keystroke to offline rows shown, after the ${pause} ms typing pause ` +
    `(${answers} address answers)`);
  console.log(`  p50 ${b50.toFixed(1)} ms   bare oxmaps_address_search p50 ${a50.toFixed(1)} ms   ratio ${(b50 / a50).toFixed(2)}`);
  console.log(`  p99 ${b99.toFixed(1)} ms   bare oxmaps_address_search p99 ${a99.toFixed(1)} ms   ratio ${(b99 / a99).toFixed(2)}` +
    `   goal p99 < 100 ms: ${b99 < 100 ? 'ok' : 'MISSED'}`);
});
