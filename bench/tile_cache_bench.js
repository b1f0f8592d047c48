// The tile cache against what it stands in for, in one run on the program's
// page in headless Chromium:
//  1. showing 500 tiles through the cached tile layer from a filled cache,
//     against the plain tile layer fetching the same tiles from the local fake
//     tile server (which forbids HTTP caching);
//  2. the cache's put and get against bare IndexedDB puts and gets of the same
//     blobs, one transaction each, in a database of the same shape.
// Prints the medians of alternating rounds and the ratios (above 1: the cache
// is faster).
'use strict';
const { onProgramPage } = require('./program-page');

const TILES = 500;
const ROUNDS = 5;

function median(xs) { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }

onProgramPage(async (page) => {
  const result = await page.evaluate(async ({ count, rounds }) => {
    const C = OxTileCache;
    await C.open();
    await C.clearAll();
    const template = OxMap.getTileUrl('OpenStreetMap', 0, 0, 0).replace(/\/0\/0\/0(\.png)?$/, '/{z}/{x}/{y}.png');
    const coords = [];
    for (let i = 0; coords.length < count; i++) coords.push({ x: 39000 + (i % 25), y: 20000 + Math.floor(i / 25), z: 16 });

    function layerAt(layer) { layer._map = OxMap.map; layer._tileZoom = 16; return layer; }
    // Draws every tile through the layer's own tile creation; resolves when the last one is in.
    function show(layer) {
      const t0 = performance.now();
      return Promise.all(coords.map((c) => new Promise((resolve, reject) => {
        layer.createTile(c, (err) => (err ? reject(err) : resolve()));
      }))).then(() => performance.now() - t0);
    }

    // Every round shows tiles of addresses not shown before on either side, so
    // that neither draws from the browser's own memory of decoded images. The
    // cache is filled with its rounds' tiles first.
    const cachedLayers = [];
    for (let r = 0; r < rounds; r++) {
      const layer = layerAt(C.layer(template + '?r=c' + r, {}, 'bench'));
      const urls = coords.map((c) => layer.getTileUrl(c));
      for (let i = 0; i < urls.length; i += 25) {
        await Promise.all(urls.slice(i, i + 25).map(async (u) => C.put(u, await C.fetchTileBlobForCache(u), 'bench')));
      }
      cachedLayers.push(layer);
    }
    const urls = coords.map((c) => cachedLayers[0].getTileUrl(c));
    const fromServer = [];
    const fromCache = [];
    for (let r = 0; r < rounds; r++) {
      fromServer.push(await show(layerAt(new OxMap.TileLayer(template + '?r=s' + r, {}))));
      fromCache.push(await show(cachedLayers[r]));
    }

    // Put and get throughput on the same blobs.
    const blobs = urls.map((u, i) => new Blob([new Uint8Array(20000 + (i % 7) * 1000).fill(i % 251)], { type: 'image/png' }));
    const bare = await new Promise((resolve, reject) => {
      const req = indexedDB.open('bench-bare-tiles', 1);
      req.onupgradeneeded = () => {
        const s = req.result.createObjectStore('tiles', { keyPath: 'url' });
        s.createIndex('by-access', 'lastAccess');
        s.createIndex('by-layer', 'layerName');
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const tx = (mode, fn) => new Promise((resolve) => {
      const t = bare.transaction('tiles', mode);
      const r = fn(t.objectStore('tiles'));
      t.oncomplete = () => resolve(r && r.result);
      t.onerror = t.onabort = () => resolve(null);
    });
    const timed = async (fn) => { const t0 = performance.now(); await fn(); return performance.now() - t0; };
    const rows = { cachePut: [], barePut: [], cacheGet: [], bareGet: [] };
    for (let r = 0; r < rounds; r++) {
      const keys = urls.map((u) => u + '?r=' + r);
      const runs = {
        barePut: () => Promise.all(keys.map((u, i) => tx('readwrite', (s) => s.put({
          url: u, blob: blobs[i], size: blobs[i].size, layerName: 'bench', lastAccess: Date.now(), accessCount: 1, createdAt: Date.now(),
        })))),
        cachePut: () => Promise.all(keys.map((u, i) => C.put(u, blobs[i], 'bench'))),
        bareGet: () => Promise.all(keys.map((u) => tx('readonly', (s) => s.get(u)))),
        cacheGet: () => Promise.all(keys.map((u) => C.get(u))),
      };
      // Alternate which goes first, and write the queued access times outside the timings.
      const order = r % 2 ? ['cachePut', 'barePut', 'cacheGet', 'bareGet'] : ['barePut', 'cachePut', 'bareGet', 'cacheGet'];
      for (const name of order) {
        await C.flushAccess();
        rows[name].push(await timed(runs[name]));
      }
    }
    bare.close();
    indexedDB.deleteDatabase('bench-bare-tiles');
    await C.clearAll();
    return { fromServer, fromCache, rows };
  }, { count: TILES, rounds: ROUNDS });

  const server = median(result.fromServer);
  const cache = median(result.fromCache);
  console.log(`tile cache: ${TILES} tiles shown, median of ${ROUNDS} alternating rounds`);
  console.log(`  from the local tile server  ${server.toFixed(0)} ms`);
  console.log(`  from the cache              ${cache.toFixed(0)} ms   ratio ${(server / cache).toFixed(2)} (goal >= 1: the cache at least as fast)`);
  const r = result.rows;
  for (const [what, ours, bare] of [['put', r.cachePut, r.barePut], ['get', r.cacheGet, r.bareGet]]) {
    const o = median(ours);
    const b = median(bare);
    console.log(`  ${what} of ${TILES} blobs: cache ${o.toFixed(0)} ms (${(TILES / o * 1000).toFixed(0)}/s), bare IndexedDB ${b.toFixed(0)} ms (${(TILES / b * 1000).toFixed(0)}/s)   ratio ${(b / o).toFixed(2)} (goal >= 0.8)`);
  }
});
