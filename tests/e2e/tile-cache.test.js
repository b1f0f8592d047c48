// The persistent tile cache in the browser's own IndexedDB: what a crew saw
// once shows again without the tile server, the cache keeps to its limit, and
// its tab tells what it holds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, reloadReady, loadedTiles, programSuite, toast } = require('./support/page');

// Every tile image of the map has loaded and none is still waiting.
function tilesSettled(page) {
  return page.waitForFunction(() => {
    const imgs = Array.from(document.querySelectorAll('#map img.leaflet-tile'));
    return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth === 256);
  }, null, { timeout: 15000 }).catch(async (e) => {
    const seen = await page.evaluate(() => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
      .map((i) => `${i.dataset.tileUrl || i.src} ${i.src.slice(0, 5)} ${i.complete} ${i.naturalWidth}`));
    throw new Error(e.message + '\n' + seen.join('\n'));
  });
}

// The map's tiles have loaded and every save they caused has reached the cache.
// The catalogue's arrival swaps the base map for its own source; the map is
// settled once that has happened and every tile of it has loaded.
async function mapSettled(page) {
  await page.waitForFunction(() => OxMap.state.tileCatalog, null, { timeout: 15000 });
  await tilesSettled(page);
}

async function cacheSettled(page) {
  await mapSettled(page);
  await page.waitForFunction(() => OxTileCache.pendingSaves() === 0, null, { timeout: 20000, polling: 200 });
}

function cachedCount(page) {
  return page.evaluate(async () => { await OxTileCache.flushAccess(); return (await OxTileCache.totals()).tileCount; });
}

async function openCacheTab(page) {
  await page.click('#btn-settings');
  await page.click('[data-tab="tab-cache"]');
  await page.waitForFunction(() => document.getElementById('tab-cache').dataset.refreshed);
}

async function cacheTab(page) {
  return page.evaluate(() => ({
    used: document.getElementById('cache-used').textContent,
    session: document.getElementById('cache-session').textContent,
    layers: Array.from(document.querySelectorAll('#cache-layer-stats li')).map((li) => li.textContent),
  }));
}

test.describe('tiles seen once, with the tile server gone', () => {
  const ctx = programSuite(test);

  test('the map shows them again from the cache after a reload, and the cache tab counts them', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      // The background saves fetch each missed tile once more, a second after it was drawn.
      await cacheSettled(page);
      const shown = (await loadedTiles(page)).sort();
      assert.ok(shown.length >= 4, shown.join(' '));
      assert.deepEqual(await page.evaluate(async () => {
        const missing = [];
        for (const img of document.querySelectorAll('#map img.leaflet-tile')) {
          if (!(await OxTileCache.has(img.dataset.tileUrl))) missing.push(img.dataset.tileUrl);
        }
        return missing;
      }), [], 'every tile shown is in the cache');

      await openCacheTab(page);
      const before = await cacheTab(page);
      assert.match(before.used, new RegExp(`^Занято: \\d+ КБ · ${await cachedCount(page)} тайл(а|ов)?$`));
      assert.match(before.session, /^Сессия: 0 попаданий \/ \d+ промахов$/);
      // The built-in source shows first, then the catalogue's own.
      assert.ok(before.layers.length >= 1 && before.layers.every((l) => /^(OpenStreetMap|OSM Стандарт)\d+ КБ · \d+ т\.$/.test(l)),
        before.layers.join(' / '));
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.locator('#settings-modal').screenshot({ path: path.join(ARTIFACTS, 'tile-cache-tab.png') });
      await page.keyboard.press('Escape');

      await ctx.fakes.tiles.close();
      const asked = ctx.fakes.tiles.requests.length;
      await reloadReady(page);
      await mapSettled(page);
      assert.deepEqual((await loadedTiles(page)).sort(), shown, 'the same tiles, by their own addresses');
      const sources = await page.evaluate(() => Array.from(document.querySelectorAll('#map img.leaflet-tile')).map((i) => i.src.slice(0, 5)));
      assert.ok(sources.every((s) => s === 'blob:'), 'every tile drawn from the cache: ' + sources.join(' '));
      assert.equal(ctx.fakes.tiles.requests.length, asked);
      await page.screenshot({ path: path.join(ARTIFACTS, 'tile-cache-offline.png') });

      await openCacheTab(page);
      // The built-in source may draw before the catalogue's replaces it, so it may add hits or misses of its own.
      const hits = Number(/^Сессия: (\d+) попаданий \/ \d+ промахов$/.exec((await cacheTab(page)).session)[1]);
      assert.ok(hits >= shown.length, `${hits} hits for ${shown.length} tiles`);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-offline');
      throw e;
    } finally {
      await page.close();
    }
  });
});

test.describe('the cache keeps to its limit and its switches', () => {
  const ctx = programSuite(test);
  const servers = [];
  const serve = (handler) => new Promise((resolve) => {
    const server = http.createServer(handler);
    servers.push(server);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
  test.after(async () => { for (const s of servers) { s.closeAllConnections(); await new Promise((r) => s.close(r)); } });

  test('a small limit evicts the least recently read tiles first, down to 85 %', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await cacheSettled(page);
      const left = await page.evaluate(async () => {
        const C = OxTileCache;
        const pause = () => new Promise((r) => setTimeout(r, 5));
        const blob = () => new Blob([new Uint8Array(3000)], { type: 'image/png' });
        await C.clearAll();
        await C.totals();
        C.setLimit(10000);
        for (const u of ['t1', 't2', 't3']) { await C.put(u, blob(), 'test'); await pause(); }
        // Reading t1 makes it the most recently used once the access times are written.
        await C.get('t1');
        await C.flushAccess();
        await pause();
        // The eviction this write sets off opens its transaction before the
        // write settles: the reads below queue behind it.
        await C.put('t4', blob(), 'test');
        const out = {};
        for (const u of ['t1', 't2', 't3', 't4']) out[u] = await C.has(u);
        out.totals = await C.totals();
        C.setLimit(3 * 1073741824);
        return out;
      });
      assert.deepEqual(left, { t1: true, t2: false, t3: false, t4: true, totals: { totalSize: 6000, tileCount: 2 } });
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-limit');
      throw e;
    } finally {
      await page.close();
    }
  });

  test('switched off, tiles still show and nothing is stored; clearing asks first and empties it', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await cacheSettled(page);
      assert.ok(await cachedCount(page) > 0);
      await openCacheTab(page);
      await page.uncheck('#cache-enabled');
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('oxd-cache-settings'))),
        { enabled: false, maxSizeGB: 3, prefetch: false });
      await page.keyboard.press('Escape');
      const stored = await cachedCount(page);
      await page.evaluate(() => OxMap.map.setView([59.94, 30.31], 11, { animate: false }));
      await tilesSettled(page);
      const srcs = await page.evaluate(() => Array.from(document.querySelectorAll('#map img.leaflet-tile')).map((i) => i.src));
      assert.ok(srcs.every((s) => s.startsWith('http://127.0.0.1')), 'drawn straight from the server');
      // Nothing is on its way into the cache either: a tile drawn while off
      // is not kept for later.
      assert.equal(await page.evaluate(() => OxTileCache.pendingSaves()), 0, 'no save scheduled while off');
      assert.equal(await cachedCount(page), stored, 'nothing stored while off');
      assert.equal(await page.evaluate(async () => (await OxTileCache.get(document.querySelector('#map img.leaflet-tile').src))), null);

      await openCacheTab(page);
      await page.check('#cache-enabled');
      await page.click('#cache-clear');
      await page.locator('#oxd-dialog-ok').waitFor();
      assert.deepEqual(await page.evaluate(() => [document.getElementById('oxd-dialog-title').textContent,
        document.getElementById('oxd-dialog-message').textContent, document.getElementById('oxd-dialog-ok').textContent]),
      ['Очистить', 'Очистить весь кэш карт?', 'Удалить']);
      await page.click('#oxd-dialog-ok');
      await toast(page, '🗑 Кэш карт очищен');
      await page.waitForFunction(() => document.getElementById('cache-layer-stats').textContent === 'Кэш пуст');
      assert.match((await cacheTab(page)).used, /^Занято: 0 КБ · 0 тайлов$/);
      assert.equal(await cachedCount(page), 0);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-switches');
      throw e;
    } finally {
      await page.close();
    }
  });

  test('with prefetch on, the eight neighbours of a missed tile are stored as well', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await cacheSettled(page);
      await openCacheTab(page);
      await page.check('#cache-prefetch');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('oxd-cache-settings')).prefetch), true);
      // A small map at a fresh place: its few missed tiles queue fewer neighbours than the
      // prefetch queue holds, so none is dropped. The resize settles before the move.
      await page.setViewportSize({ width: 300, height: 300 });
      await page.waitForFunction(() => OxMap.map.getSize().x <= 300);
      await cacheSettled(page);
      await page.evaluate(() => OxMap.map.setView([45.03, 38.97], 14, { animate: false }));
      await cacheSettled(page);
      const stored = await page.evaluate(async () => {
        // The north-west corner tile: its outer neighbours are off the map, so only the prefetch brings them.
        const tiles = Array.from(document.querySelectorAll('#map img.leaflet-tile')).map((i) => {
          const [z, x, y] = new URL(i.dataset.tileUrl).pathname.split('/').slice(-3).map((v) => parseInt(v, 10));
          return { z, x, y, url: i.dataset.tileUrl };
        }).filter((c) => c.z === 14).sort((a, b) => a.x - b.x || a.y - b.y);
        const { z, x, y, url } = tiles[0];
        const base = url.slice(0, url.lastIndexOf('/' + z + '/'));
        const out = [];
        for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {
          out.push(await OxTileCache.has(`${base}/${z}/${x + dx}/${y + dy}.png`));
        }
        return out;
      });
      assert.deepEqual(stored, Array(9).fill(true));
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-prefetch');
      throw e;
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.close();
    }
  });

  test('the probe tells a missing tile from a broken server, through the back end where the page may not read', async (t) => {
    const { tilePng } = require('./fakes/png');
    const png = tilePng(['probe', 'ok']);
    const base = await serve((req, res) => {
      const cors = { 'Access-Control-Allow-Origin': '*' };
      switch (req.url) {
        case '/tile.png': res.writeHead(200, { ...cors, 'Content-Type': 'image/png' }); res.end(png); break;
        case '/empty.png': res.writeHead(200, cors); res.end(); break;
        case '/none.png': res.writeHead(204, cors); res.end(); break;
        case '/down.png': res.writeHead(500, cors); res.end('down'); break;
        // No CORS header: the page cannot read these and asks the back end.
        case '/gone.png': res.writeHead(410); res.end('gone'); break;
        case '/private.png': res.writeHead(200, { 'Content-Type': 'image/png' }); res.end(png); break;
        default: res.writeHead(503); res.end();
      }
    });
    const page = await openReady(ctx.browser, ctx.app);
    try {
      const answers = await page.evaluate(async (b) => {
        const out = {};
        for (const p of ['tile', 'empty', 'none', 'down', 'gone', 'private']) out[p] = await probeTileStatus(`${b}/${p}.png`);
        out.ftp = await probeTileStatus('ftp://127.0.0.1/x.png');
        return out;
      }, base);
      assert.deepEqual(answers, { tile: 'ok', empty: 'missing', none: 'missing', down: 'error', gone: 'missing', private: 'ok', ftp: 'error' });

      const topo = (from) => ctx.fakes.tiles.requests.slice(from).filter((u) => /ggc|topo001m/.test(u));
      const before = ctx.fakes.tiles.requests.length;
      assert.equal(await page.evaluate(() => coverageAlternatives('OpenStreetMap', 55.75, 37.62, 12)), null);
      assert.deepEqual(topo(before), [], 'no probe for a map outside the family');
      const others = await page.evaluate(() => coverageAlternatives('ГГЦ 1км', 55.75, 37.62, 12));
      assert.deepEqual(others, ['ГГЦ 250м', 'ГГЦ 500м', 'ГГЦ 2км', 'Генштаб 250м']);
      // One tile each, at zoom 12 with the row counted from the south as these maps do.
      assert.deepEqual(topo(before).sort(), ['/cat-ggc500/12/2476/2815', '/topo/ggc2000/12/2476/2815',
        '/topo/ggc250/12/2476/2815', '/topo/topo001m/12/2476/2815']);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-probe');
      throw e;
    } finally {
      await page.close();
    }
  });
});

test.describe('a browser out of room for the cache', () => {
  const ctx = programSuite(test);

  test('a browser out of room: the cache first makes room, then stops writing with one warning, and the map goes on', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await cacheSettled(page);
      // The browser's refusal as IndexedDB gives it: the write's transaction
      // aborts with a QuotaExceededError. Small tiles and deletions still pass.
      await page.evaluate(() => {
        const put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function (record, ...rest) {
          const req = put.call(this, record, ...rest);
          if (record && record.size > 50000) {
            const tx = this.transaction;
            Object.defineProperty(tx, 'error', { get: () => new DOMException('Quota exceeded', 'QuotaExceededError') });
            tx.abort();
          }
          return req;
        };
      });
      const full = await page.evaluate(async () => {
        const before = await OxTileCache.totals();
        const shown = [];
        const original = OxNotices.showToast;
        OxNotices.showToast = (text, type) => { shown.push(text); return original(text, type); };
        for (let i = 0; i < 4; i++) await OxTileCache.put('big' + i, new Blob([new Uint8Array(100000).fill(i + 1)]), 'test');
        OxNotices.showToast = original;
        let big = 0;
        for (let i = 0; i < 4; i++) if (await OxTileCache.has('big' + i)) big++;
        return { shown, big, before, after: await OxTileCache.totals() };
      });
      assert.ok(full.before.tileCount >= 4, 'the map filled the cache first: ' + JSON.stringify(full.before));
      assert.deepEqual(full.shown,
        ['⚠ Кэш карт: браузеру не хватает места — новые тайлы не сохраняются до перезапуска. Уже сохранённые показываются как прежде.']);
      assert.equal(full.big, 0);
      assert.ok(full.after.totalSize <= full.before.totalSize * 0.75 && full.after.tileCount > 0,
        'the least recently read quarter made room first: ' + JSON.stringify(full));
      await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 12, { animate: false }));
      await tilesSettled(page);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-quota');
      throw e;
    } finally {
      await page.close();
    }
  });
});

// What the store really holds, read past the cache object (whose running
// totals are what is under test).
function storedBytes(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('oxd-tile-cache', 1);
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      let sum = 0;
      const cursor = req.result.transaction('tiles', 'readonly').objectStore('tiles').openCursor();
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (!c) { req.result.close(); resolve(sum); return; }
        sum += c.value.size || 0;
        c.continue();
      };
      cursor.onerror = () => reject(cursor.error);
    };
  }));
}

test.describe('the cache limit in a run that never opens the cache tab', () => {
  const ctx = programSuite(test);

  test('writes past the limit evict the least recently read tiles at once', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await cacheSettled(page);
      const mapBytes = await storedBytes(page);
      assert.ok(mapBytes > 0, 'the map stored its tiles');
      const limit = mapBytes + 20000;
      await page.evaluate(async (lim) => {
        OxTileCache.setLimit(lim);
        for (const u of ['n1', 'n2', 'n3', 'n4']) await OxTileCache.put(u, new Blob([new Uint8Array(9000)]), 'test');
      }, limit);
      const held = await storedBytes(page);
      assert.ok(held <= limit, `the store keeps to its limit of ${limit} bytes: ${held}`);
      assert.equal(await page.evaluate(() => OxTileCache.has('n4')), true, 'the newest tile stays');
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-limit-untouched-tab');
      throw e;
    } finally {
      await page.close();
    }
  });

  // WebKit refuses a write for want of room on the write's own request; the
  // transaction then aborts without an error of its own.
  test('a browser out of room that says so on the write itself: room is made, then writing stops with one warning', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await cacheSettled(page);
      const before = await storedBytes(page);
      await page.evaluate(() => {
        const put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function (record, ...rest) {
          if (!(record && record.size > 50000)) return put.call(this, record, ...rest);
          put.call(this, record, ...rest);
          // A second write of the same key fails for real, on its request,
          // and aborts the transaction: the refusal is given the quota's name.
          const refused = this.add(record, ...rest);
          Object.defineProperty(refused, 'error', { get: () => new DOMException('Quota exceeded', 'QuotaExceededError') });
          Object.defineProperty(this.transaction, 'error', { get: () => null });
          return refused;
        };
      });
      const seen = await page.evaluate(async () => {
        const shown = [];
        const original = OxNotices.showToast;
        OxNotices.showToast = (text, type) => { shown.push(text); return original(text, type); };
        for (let i = 0; i < 3; i++) await OxTileCache.put('huge' + i, new Blob([new Uint8Array(80000).fill(7)]), 'test');
        OxNotices.showToast = original;
        let kept = 0;
        for (let i = 0; i < 3; i++) if (await OxTileCache.has('huge' + i)) kept++;
        return { shown, kept };
      });
      assert.deepEqual(seen, { kept: 0, shown: ['⚠ Кэш карт: браузеру не хватает места — новые тайлы не сохраняются до перезапуска. Уже сохранённые показываются как прежде.'] });
      const after = await storedBytes(page);
      assert.ok(after > 0 && after <= before * 0.75, `the least recently read quarter made way: ${before} → ${after}`);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-tile-cache-quota-on-write');
      throw e;
    } finally {
      await page.close();
    }
  });
});
