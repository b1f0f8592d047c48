'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { screenshotOnFailure } = require('./support/app');
const { openReady, withoutSession, loadedTiles, mapView, programSuite, toast } = require('./support/page');

async function waitForTiles(page, pattern) {
  await page.waitForFunction((src) => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
    .some((img) => img.complete && img.naturalWidth === 256 && new RegExp(src).test(img.dataset.tileUrl || img.src)), pattern.source, { timeout: 10000 });
}

const rowTexts = (page, list) => page.$$eval(`#${list} .layer-row .layer-text`, (els) => els.map((e) => e.textContent));

test.describe('map view without the server catalogue', () => {
  const ctx = programSuite(test, { fail: true });
  let page;
  test.before(async () => { page = await openReady(ctx.browser, ctx.app); });
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-map-' + t.name.replace(/\W+/g, '-')); });

  test('start-up shows OpenStreetMap tiles from its configured host at the default view', async () => {
    await waitForTiles(page, /\/osm-[abc]\/10\//);
    const tiles = await loadedTiles(page);
    assert.ok(tiles.length >= 6, tiles.join(' '));
    assert.ok(tiles.every((t) => /^\/osm-[abc]\/10\/6\d\d\/3\d\d\.png$/.test(t)), tiles.join(' '));
    const view = await mapView(page);
    assert.deepEqual([view.lat.toFixed(2), view.lng.toFixed(2), view.zoom, view.crs, view.base], ['55.75', '37.62', 10, 'EPSG:3857', 'OpenStreetMap']);
    assert.equal(await page.textContent('#status-base'), 'OpenStreetMap');
    assert.equal(await page.textContent('#base-layer-label'), 'OpenStreetMap');
    assert.equal(await page.textContent('#status-zoom'), 'z10');
    assert.equal(await page.textContent('#status-mode'), 'Обзор');
    await page.mouse.move(640, 400);
    assert.match(await page.textContent('#status-pos'), /^55°4\d\.\d{3}'N {2}37°3\d\.\d{3}'E$/);
    assert.ok(ctx.fakes.app.state.catalogRequests >= 1, 'the catalogue was asked for');
  });

  test('the layer window lists every built-in map while no catalogue is loaded', async () => {
    await page.keyboard.press('l');
    await page.locator('#layers-modal.open').waitFor();
    assert.deepEqual(await rowTexts(page, 'list-free'), ['OpenStreetMap', 'OpenTopoMap', 'CyclOSM', 'OSM Humanitarian']);
    const premium = await rowTexts(page, 'list-premium');
    assert.equal(premium.length, 24);
    for (const name of ['2GIS', 'LoMaps', 'Michelin', 'Космоснимки', 'Генштаб 250м']) assert.ok(premium.includes(name), name);
    assert.equal(await page.textContent('#list-overlay'),
      'Каталог карт не загружен: ошибка сервера (HTTP 500). Повторить — кнопка «Обновить каталог с сервера».');
    assert.equal(await page.getAttribute('#list-free .layer-row.active', 'data-label'), 'OpenStreetMap');
  });

  test('"Яндекс Схема" switches to EPSG:3395 keeping centre and zoom, and back again', async () => {
    await page.evaluate(() => {
      OxMap.map.setView([60.1, 30.3], 9, { animate: false });
      window.__marker = L.marker([60.2, 30.4]).addTo(OxMap.map);
      window.__line = L.polyline([[60.0, 30.0], [60.3, 30.6]], { renderer: OxMap.trackLineRenderer }).addTo(OxMap.map);
    });
    // Where the marker and the line are drawn, against where the current projection puts them.
    const drawnOff = () => page.evaluate(() => {
      const m = OxMap.map;
      const want = m.latLngToLayerPoint(window.__marker.getLatLng()).round();
      const at = window.__marker._icon._leaflet_pos;
      const first = m.latLngToLayerPoint(window.__line.getLatLngs()[0]);
      const drawn = window.__line._rings[0][0];
      return Math.max(Math.abs(at.x - want.x), Math.abs(at.y - want.y), Math.abs(drawn.x - first.x), Math.abs(drawn.y - first.y));
    });
    if (!(await page.isVisible('#layers-modal'))) await page.click('#btn-layers');
    await page.click('#list-premium .layer-row[data-label="Яндекс Схема"]');
    await page.getByText('Карта: Яндекс Схема').waitFor();
    assert.equal(await page.isVisible('#layers-modal'), false, 'the window closes on a choice');
    let view = await mapView(page);
    assert.equal(view.crs, 'EPSG:3395');
    assert.ok(Math.abs(view.lat - 60.1) < 1e-6 && Math.abs(view.lng - 30.3) < 1e-6 && view.zoom === 9, JSON.stringify(view));
    await waitForTiles(page, /\/ymap\/tiles\?l=map/);
    const tiles = await loadedTiles(page);
    assert.ok(tiles.every((t) => t.startsWith('/ymap/tiles?l=map&x=') && t.endsWith('&z=9&scale=1&lang=ru_RU')), tiles.join(' '));
    // The ellipsoidal projection puts 60.1° N in another tile row than the spherical one.
    const row3395 = await page.evaluate(() => OxMap.map.project([60.1, 30.3], 9).y);
    assert.equal(await page.textContent('#status-base'), 'Яндекс Схема');
    assert.ok(await drawnOff() < 1, 'marker and line re-projected');

    await page.click('#btn-layers');
    await page.click('#list-free .layer-row[data-label="OpenStreetMap"]');
    await page.getByText('Карта: OpenStreetMap').waitFor();
    view = await mapView(page);
    assert.equal(view.crs, 'EPSG:3857');
    assert.ok(Math.abs(view.lat - 60.1) < 1e-6 && Math.abs(view.lng - 30.3) < 1e-6 && view.zoom === 9, JSON.stringify(view));
    const row3857 = await page.evaluate(() => OxMap.map.project([60.1, 30.3], 9).y);
    assert.ok(row3395 - row3857 > 100, `${row3395} vs ${row3857}`);
    assert.ok(await drawnOff() < 1, 'marker and line re-projected back');
    await page.evaluate(() => { window.__marker.remove(); window.__line.remove(); });
    await waitForTiles(page, /\/osm-[abc]\/9\//);
  });

  test('Bing, TMS and keyed sources ask for the right addresses', async () => {
    await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 3, { animate: false }));
    await page.evaluate(() => setLayer('Спутник Bing', null, { quiet: true }));
    await waitForTiles(page, /\/bing\/tiles\/a\d{3}\?g=14000/);
    await page.evaluate(() => setLayer('ГГЦ 1км', null, { quiet: true }));
    await waitForTiles(page, /\/topo\/ggc1000\/3\//);
    // Moscow at zoom 3 lies in XYZ row 2, TMS row 5.
    assert.ok((await loadedTiles(page)).includes('/topo/ggc1000/3/4/5'));
    await page.evaluate(() => setLayer('TF Outdoors', null, { quiet: true }));
    await waitForTiles(page, /\/tf-[abc]\/outdoors\/3\/.*apikey=0123456789abcdef0123456789abcdef/);
    await page.evaluate(() => setLayer('OpenStreetMap', null, { quiet: true }));
  });

  test('a pinch zooms the map around its point, but not when it starts on a control', async () => {
    await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 10, { animate: false }));
    // The map eases towards the pinch's zoom; the answer is read once it has settled.
    const pinch = (steps) => page.evaluate(async (list) => {
      const m = OxMap.map;
      let shownAtCancel = null;
      for (const [phase, scale, x, y] of list) {
        if (phase === 3) shownAtCancel = m.getZoom();
        oxdPinch(phase, scale, x, y);
        await new Promise((r) => requestAnimationFrame(() => r()));
      }
      while (OxMap.smoothZoom.isActive()) await new Promise((r) => setTimeout(r, 20));
      return { zoom: m.getZoom(), shownAtCancel, at: m.containerPointToLatLng(m.mouseEventToContainerPoint({ clientX: 700, clientY: 450 })) };
    }, steps);
    const before = await page.evaluate(() => OxMap.map.containerPointToLatLng(OxMap.map.mouseEventToContainerPoint({ clientX: 700, clientY: 450 })));
    const after = await pinch([[0, 1, 700, 450], [1, 1.5, 700, 450], [1, 2, 700, 450], [2, 2, 700, 450]]);
    assert.ok(Math.abs(after.zoom - 11) < 1e-9, String(after.zoom));
    // The point under the fingers stays put.
    assert.ok(Math.abs(after.at.lat - before.lat) < 1e-9 && Math.abs(after.at.lng - before.lng) < 1e-9, JSON.stringify([before, after.at]));
    const onControl = await pinch([[0, 1, 27, 76], [1, 3, 27, 76], [2, 3, 27, 76]]);
    assert.equal(onControl.zoom, after.zoom);
    const cancelled = await pinch([[0, 1, 700, 450], [1, 0.5, 700, 450], [3, 0.5, 700, 450]]);
    assert.ok(cancelled.shownAtCancel < 11 && cancelled.shownAtCancel > 10, String(cancelled.shownAtCancel));
    assert.equal(cancelled.zoom, cancelled.shownAtCancel, 'a change is applied per frame; cancel keeps what was shown');
  });

  test('a dropped file of a format nobody loads yet says so', async () => {
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'Заметки.TXT', { type: 'text/plain' }));
      const map = document.getElementById('map');
      map.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
      window.__outlined = map.classList.contains('drop-target');
      map.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.getByText('Формат не поддерживается: .txt').waitFor();
    assert.equal(await page.evaluate(() => window.__outlined), true);
    assert.equal(await page.evaluate(() => document.getElementById('map').classList.contains('drop-target')), false);
  });

  test('refreshing a catalogue that fails says so and keeps the built-in maps', async () => {
    await page.click('#btn-layers');
    await page.click('#btn-catalog-refresh');
    await page.getByText('Ошибка обновления каталога').waitFor();
    assert.equal((await rowTexts(page, 'list-premium')).length, 24);
    assert.deepEqual(page.__errors, []);
  });

  test('a failed catalogue names its reason in the window and in the refresh notice', async () => {
    await page.click('#btn-layers');
    for (const [fail, reason] of [[true, 'ошибка сервера (HTTP 500)'], ['close', 'нет связи с сервером']]) {
      ctx.fakes.app.state.fail = fail;
      await page.click('#btn-catalog-refresh');
      await toast(page, 'Ошибка обновления каталога: ' + reason);
      assert.equal(await page.textContent('#list-overlay'),
        `Каталог карт не загружен: ${reason}. Повторить — кнопка «Обновить каталог с сервера».`);
    }
    ctx.fakes.app.state.fail = true;
    await page.keyboard.press('Escape');
  });

  test('the zoom buttons and the scale bar speak Russian', async () => {
    assert.deepEqual(await page.$$eval('.leaflet-control-zoom a', (els) => els.map((a) => a.title)), ['Приблизить', 'Отдалить']);
    assert.match(await page.textContent('.leaflet-control-scale-line'), /^\d+ (м|км)$/);
  });
});

test.describe('start-up', () => {
  // The catalogue answers only after the test: nothing at start may wait for it.
  const ctx = programSuite(test, { catalogDelayMs: 8000 });

  // A fresh page that remembers `view`; every tile and script it asks for is listed.
  async function startWith(view) {
    const page = await ctx.browser.context.newPage();
    page.__errors = [];
    page.on('pageerror', (e) => page.__errors.push(e.message));
    const tiles = [], scripts = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (r.url().startsWith(ctx.fakes.tiles.base)) tiles.push(url.pathname + url.search);
      else if (r.resourceType() === 'script') scripts.push(url.pathname);
    });
    // No session of the pages before: only the remembered view speaks.
    await withoutSession(page);
    await page.addInitScript((v) => {
      localStorage.setItem('oxd-onboarding-done', '1');
      localStorage.setItem('oxd-map-view', JSON.stringify({ lat: v.lat, lng: v.lng, zoom: v.zoom }));
      localStorage.setItem('oxd-map-base', v.layer);
    }, view);
    await page.goto(ctx.app.url, { waitUntil: 'commit' });
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    return { page, tiles, scripts };
  }

  test('the first tiles asked for are those of the remembered view and base map, and the catalogue is not waited for', async (t) => {
    const cases = [
      { layer: 'OpenTopoMap', crs: 'EPSG:3857', tile: /^\/otm-[abc]\/12\/23\d\d\/11\d\d\.png$/ },
      { layer: 'Яндекс Схема', crs: 'EPSG:3395', tile: /^\/ymap\/tiles\?l=map&x=23\d\d&y=11\d\d&z=12&/ },
    ];
    for (const c of cases) {
      const { page, tiles, scripts } = await startWith({ lat: 59.94, lng: 30.31, zoom: 12, layer: c.layer });
      try {
        assert.equal(await page.evaluate(() => OxMap.state.tileCatalog), null, 'ready before the catalogue arrived');
        await waitForTiles(page, c.layer === 'OpenTopoMap' ? /\/otm-[abc]\/12\// : /\/ymap\/tiles\?l=map/);
        assert.ok(tiles.length >= 4, tiles.join(' '));
        assert.deepEqual(tiles.filter((p) => !c.tile.test(p)), [], c.layer + ': no tile of another map or view');
        const view = await mapView(page);
        assert.deepEqual([view.lat.toFixed(2), view.lng.toFixed(2), view.zoom, view.crs, view.base], ['59.94', '30.31', 12, c.crs, c.layer]);
        // The page's own code arrives as one file after the theme's.
        assert.deepEqual(scripts.filter((s) => !s.startsWith('/__oxd/')), ['/js/theme-boot.js', '/js/page.bundle.js']);
        assert.deepEqual(page.__errors, []);
      } catch (e) {
        await screenshotOnFailure(t, page, 'e2e-start-remembered-' + c.crs);
        throw e;
      } finally {
        await page.close();
      }
    }
  });

  test('a remembered map that only the catalogue knows leaves OpenStreetMap shown once the session is read', async (t) => {
    const { page, tiles } = await startWith({ lat: 59.94, lng: 30.31, zoom: 12, layer: 'Только в каталоге' });
    try {
      await waitForTiles(page, /\/osm-[abc]\/12\//);
      assert.deepEqual(tiles.filter((p) => !/^\/osm-[abc]\/12\/23\d\d\/11\d\d\.png$/.test(p)), []);
      assert.equal(await page.textContent('#status-base'), 'OpenStreetMap');
      // The base map shown is what the next start opens on.
      assert.equal(await page.evaluate(() => localStorage.getItem('oxd-map-base')), 'OpenStreetMap');
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-start-catalogue-only');
      throw e;
    } finally {
      await page.close();
    }
  });
});

test.describe('map view with the server catalogue', () => {
  const ctx = programSuite(test, { catalogDelayMs: 1500 });

  test('a late catalogue applies a pending choice quietly and replaces the built-in rows', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      // A restored session asks for a map that only the catalogue knows.
      const applied = await page.evaluate(() => setLayer('Только в каталоге', null, {}));
      assert.equal(applied, false);
      assert.deepEqual(await page.evaluate(() => OxMap.state.pendingCatalogLayer), { name: 'Только в каталоге', options: {} });
      assert.equal((await mapView(page)).base, 'OpenStreetMap');

      await page.waitForFunction(() => OxMap.state.currentBaseLayerName === 'Только в каталоге', null, { timeout: 10000 });
      assert.equal(await page.evaluate(() => OxMap.state.pendingCatalogLayer), null);
      assert.equal(await page.isVisible('#toast'), false, 'no toast for a quiet switch');
      assert.equal(await page.textContent('#status-base'), 'Только в каталоге');
      // Catalogue TMS entry: rows flipped.
      await waitForTiles(page, /\/cat-only\/10\/6\d\d\/70\d\.png/);

      await page.click('#btn-layers');
      assert.deepEqual(await rowTexts(page, 'list-free'), ['OSM Стандарт', 'OpenTopoMap']);
      assert.deepEqual(await rowTexts(page, 'list-premium'),
        ['Только в каталоге', 'Яндекс Схема', 'Яндекс Гибрид', 'Google Спутник', 'Спутник Bing', 'ГГЦ 500м']);
      assert.deepEqual(await page.$$eval('#list-premium .layer-heading', (els) => els.map((e) => e.textContent.split(' (')[0])),
        ['Яндекс', 'Google / Bing / ESRI', 'ГГЦ / Генштаб']);
      assert.deepEqual(await page.$$eval('#list-overlay .overlay-row', (els) => els.map((e) => e.querySelector('.layer-text').textContent
        + ' ' + e.querySelector('output').textContent)), ['Wikimapia 80%', 'OSM GPS треки 70%']);

      // The precise hybrid is shown as "Яндекс Гибрид" but stays in Web Mercator, on the server's proxy.
      await page.click('#list-premium .layer-row[data-label="Яндекс Гибрид (точный)"]');
      await page.getByText('Карта: Яндекс Гибрид').waitFor();
      assert.equal((await mapView(page)).crs, 'EPSG:3857');
      await page.waitForFunction((base) => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
        .some((img) => img.complete && img.naturalWidth === 256 && (img.dataset.tileUrl || img.src).startsWith(base + '/tiles/yhyb/10/')), ctx.fakes.app.base);

      await page.click('#btn-layers');
      await page.click('#btn-catalog-refresh');
      await page.getByText('✅ Каталог обновлён: 8 карт, 2 оверлея').waitFor({ timeout: 10000 });
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-map-late-catalogue');
      throw e;
    } finally {
      await page.close();
    }
  });

  test('a built-in choice moves to its catalogue entry without a toast', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await page.waitForFunction(() => OxMap.state.tileCatalog !== null, null, { timeout: 10000 });
      assert.equal((await mapView(page)).base, 'OSM Стандарт');
      assert.equal(await page.isVisible('#toast'), false);
      await waitForTiles(page, /\/cat-osm\/10\//);
      assert.equal(await page.evaluate(() => getTileUrl('Google Спутник', 1, 2, 3)).then((u) => /\/cat-gsat-[01]\/3\/1\/2$/.test(u)), true);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-map-migration');
      throw e;
    } finally {
      await page.close();
    }
  });
});

// Tile services that fail in the ways a user meets: a server error, a
// connection dropped at once, nobody listening, a key that is not set.
test.describe('map tiles that do not arrive', () => {
  const http = require('node:http');
  const fs = require('node:fs');
  const path = require('node:path');
  const { startApp, launchBrowser, ARTIFACTS } = require('./support/app');
  const { startFakes } = require('./fakes');
  const ctx = {};
  const servers = [];
  const serve = (handler) => new Promise((resolve) => {
    const server = http.createServer(handler);
    servers.push(server);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
  test.before(async () => {
    ctx.fakes = await startFakes({ fail: true });
    const failing = await serve((req, res) => { res.writeHead(500, { 'Access-Control-Allow-Origin': '*' }); res.end('down'); });
    const closing = await serve((req) => req.socket.destroy());
    const nobody = await serve(() => {});
    await new Promise((r) => { const s = servers.pop(); s.close(r); });
    const config = JSON.parse(JSON.stringify(ctx.fakes.config));
    Object.assign(config.tileHosts, { osm: failing + '/osm-{s}', opentopomap: closing + '/otm-{s}', osmFrance: nobody + '/osmfr-{s}' });
    config.keys.thunderforest = '';
    ctx.app = await startApp({ config });
    ctx.browser = await launchBrowser();
  });
  test.after(async () => {
    if (ctx.browser) await ctx.browser.close();
    if (ctx.app) await ctx.app.stop();
    if (ctx.fakes) await ctx.fakes.close();
    for (const s of servers) { s.closeAllConnections(); await new Promise((r) => s.close(r)); }
  });

  test('the status bar says quietly why the current map does not load, and clears for a map that does', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    const indicator = (text) => page.waitForFunction((want) => {
      const el = document.getElementById('status-tiles');
      return want ? !el.hidden && el.textContent === want : el.hidden;
    }, text, { timeout: 10000 }).catch(async () => {
      const seen = await page.evaluate(() => { const el = document.getElementById('status-tiles'); return el ? el.textContent : 'no indicator'; });
      throw new Error(`indicator "${text}" not shown; saw "${seen}"`);
    });
    try {
      await indicator('⚠ Карта не загружается: ошибка сервера (HTTP 500)');
      await page.click('#btn-layers');
      await page.locator('#list-overlay .catalog-failure').waitFor();
      await page.$eval('#list-overlay', (e) => e.scrollIntoView());
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, 'map-does-not-load.png') });
      await page.keyboard.press('Escape');
      for (const [name, text] of [
        ['OpenTopoMap', '⚠ Карта не загружается: нет связи с сервером'],
        ['CyclOSM', '⚠ Карта не загружается: нет связи с сервером'],
        ['TF Outdoors', '⚠ Карта не загружается: не задан ключ API'],
        ['Спутник ESRI', null],
      ]) {
        await page.evaluate((n) => setLayer(n, null, { quiet: true }), name);
        await indicator(text);
      }
      assert.equal(await page.isVisible('#toast'), false, 'no notice pops up for it');
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-map-tiles-fail');
      throw e;
    } finally {
      await page.close();
    }
  });

  test('the map lists are there while the session is still being restored', async (t) => {
    const page = await ctx.browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem('oxd-onboarding-done', '1'));
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/ipc/shell/fs.exists', async (route) => {
      const p = String((route.request().postDataJSON() || {}).path || '');
      if (!/[\\/]session\.json$/.test(p)) return route.fallback();
      await held;
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'false' });
    });
    try {
      await page.goto(ctx.app.url);
      await page.waitForSelector('#list-free .layer-row', { state: 'attached', timeout: 5000 });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.ready), undefined, 'restore still runs');
      assert.deepEqual(await rowTexts(page, 'list-free'), ['OpenStreetMap', 'OpenTopoMap', 'CyclOSM', 'OSM Humanitarian']);
      assert.equal((await rowTexts(page, 'list-premium')).length, 24);
      release();
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    } catch (e) {
      release();
      await screenshotOnFailure(t, page, 'e2e-map-lists-early');
      throw e;
    } finally {
      await page.close();
    }
  });
});

// Every canvas of the map stays within the margin rule, whatever the window
// and its pixel ratio: tracks and routes included, also after a resize.
test.describe('map canvases on large screens', () => {
  const ctx = programSuite(test, { fail: true });

  const canvases = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#map canvas')).map((c) => c.width * c.height));
  // Worked by hand from the rule (a margin on each side that brings the
  // window's pixels to 8 MP, at least 10 % and at most 50 %):
  // 3440 × 1440 at 1 takes a margin of 13.5 %, 4372 × 1830 px = 8.0 MP for the
  // whole window; 3840 × 2160 at 1.5 is past 8 MP already, the margin stays at
  // 10 %: 6912 × 3888 px = 26.9 MP. The map is a little lower than the window,
  // so its largest canvas comes a little under those, but above the lowest.
  const SCREENS = [
    { w: 3440, h: 1440, dpr: 1, most: 8.01e6, least: 7.2e6 },
    { w: 3840, h: 2160, dpr: 1.5, most: 26.9e6, least: 24.5e6 },
  ];
  const mp = (areas) => areas.map((a) => (a / 1e6).toFixed(2)).join(', ') + ' MP';
  async function screen(page, cdp, width, height, dpr) {
    await cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: dpr, mobile: false });
    await page.waitForFunction(([w, r]) => window.innerWidth === w && window.devicePixelRatio === r, [width, dpr]);
  }
  async function drawObjects(page) {
    await page.evaluate(() => {
      const c = OxMap.map.getCenter();
      const pts = [0, 1, 2].map((i) => ({ lat: c.lat + 0.01 * i, lng: c.lng + 0.02 * i }));
      const t = OxTrackStore.createTrackFromPoints(pts, 'Большой экран');
      t.pointSize = 4;
      OxTracks.restyle(t);
      OxRouteStore.createRouteFromPoints(pts.map((p) => ({ lat: p.lat - 0.01, lng: p.lng })), 'Маршрут');
      OxWaypoints.addWaypoint({ lat: c.lat, lng: c.lng }, 'Центр', { radius: 300 });
      OxMap.map.panBy([5, 5], { animate: false });
    });
  }

  test('3440 × 1440, a resize to it, and 4K at 1.5: no canvas beyond the margin rule', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    const cdp = await page.context().newCDPSession(page);
    try {
      await drawObjects(page);
      assert.ok((await canvases(page)).length >= 3, 'map, track line, track points and route canvases exist');
      // The window grows after start: the margin follows it. The map takes
      // its new size once the resize has settled, and says so with a moveend.
      await page.evaluate(() => {
        window.__resized = false;
        OxMap.map.once('resize', () => OxMap.map.once('moveend', () => { window.__resized = true; }));
      });
      await screen(page, cdp, 3440, 1440, 1);
      await page.waitForFunction(() => window.__resized);
      const grown = await canvases(page);
      assert.ok(grown.every((a) => a <= SCREENS[0].most) && Math.max(...grown) >= SCREENS[0].least, `after a resize: ${mp(grown)}`);
      for (const { w, h, dpr, most, least } of SCREENS) {
        await screen(page, cdp, w, h, dpr);
        await page.reload();
        await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
        await drawObjects(page);
        const areas = await canvases(page);
        assert.ok(areas.length >= 3 && areas.every((a) => a <= most) && Math.max(...areas) >= least, `${w}×${h}@${dpr}: ${mp(areas)}`);
      }
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-map-canvases');
      throw e;
    } finally {
      await cdp.send('Emulation.clearDeviceMetricsOverride').catch(() => {});
      await page.close();
    }
  });
});
