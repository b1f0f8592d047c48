'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { screenshotOnFailure } = require('./support/app');
const { openReady, loadedTiles, mapView, programSuite } = require('./support/page');

async function waitForTiles(page, pattern) {
  await page.waitForFunction((src) => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
    .some((img) => img.complete && img.naturalWidth === 256 && new RegExp(src).test(img.src)), pattern.source, { timeout: 10000 });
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
    assert.equal(await page.textContent('#list-overlay'), 'Загрузка каталога...');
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
    const pinch = (steps) => page.evaluate(async (list) => {
      for (const [phase, scale, x, y] of list) {
        oxdPinch(phase, scale, x, y);
        await new Promise((r) => requestAnimationFrame(() => r()));
      }
      const m = OxMap.map;
      return { zoom: m.getZoom(), at: m.containerPointToLatLng(m.mouseEventToContainerPoint({ clientX: 700, clientY: 450 })) };
    }, steps);
    const before = await page.evaluate(() => OxMap.map.containerPointToLatLng(OxMap.map.mouseEventToContainerPoint({ clientX: 700, clientY: 450 })));
    const after = await pinch([[0, 1, 700, 450], [1, 1.5, 700, 450], [1, 2, 700, 450], [2, 2, 700, 450]]);
    assert.ok(Math.abs(after.zoom - 11) < 1e-9, String(after.zoom));
    // The point under the fingers stays put.
    assert.ok(Math.abs(after.at.lat - before.lat) < 1e-9 && Math.abs(after.at.lng - before.lng) < 1e-9, JSON.stringify([before, after.at]));
    const onControl = await pinch([[0, 1, 27, 76], [1, 3, 27, 76], [2, 3, 27, 76]]);
    assert.equal(onControl.zoom, after.zoom);
    const cancelled = await pinch([[0, 1, 700, 450], [1, 0.5, 700, 450], [3, 0.5, 700, 450]]);
    assert.ok(Math.abs(cancelled.zoom - 10) < 1e-9, 'a change is applied per frame; cancel keeps what was shown');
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
      assert.deepEqual(await page.$$eval('#list-overlay .overlay-row', (els) => els.map((e) => e.textContent)),
        ['Wikimapia', 'OSM GPS треки']);

      // The precise hybrid is shown as "Яндекс Гибрид" but stays in Web Mercator, on the server's proxy.
      await page.click('#list-premium .layer-row[data-label="Яндекс Гибрид (точный)"]');
      await page.getByText('Карта: Яндекс Гибрид').waitFor();
      assert.equal((await mapView(page)).crs, 'EPSG:3857');
      await page.waitForFunction((base) => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
        .some((img) => img.complete && img.naturalWidth === 256 && img.src.startsWith(base + '/tiles/yhyb/10/')), ctx.fakes.app.base);

      await page.click('#btn-layers');
      await page.click('#btn-catalog-refresh');
      await page.getByText('✅ Каталог обновлён: 8 карт, 2 оверлеев').waitFor({ timeout: 10000 });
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
