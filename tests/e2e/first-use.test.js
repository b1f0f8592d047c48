'use strict';
// What a new crew member meets in the first hours: the introduction that
// waits for "Начать работу", a settings window that keeps its size between
// tabs, an area downloaded at the zoom it was outlined at and offered to be
// switched on, a map switch that names what it does, and tracks and routes
// drawn in the same order after a restart.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, reloadReady, programSuite, toast, outlineArea } = require('./support/page');

test.describe('the introduction', () => {
  const ctx = programSuite(test);

  test('shown once and left without "Начать работу", it comes back at the next start', async () => {
    const page = await openReady(ctx.browser, ctx.app, { intro: true, session: true });
    await page.waitForSelector('#onboarding-sheet');
    // The first session writes its own view and state, as any session does.
    await page.evaluate(() => OxMap.map.setView([56.2, 38.1], 9, { animate: false }));
    await page.waitForFunction(() => !!localStorage.getItem('oxd-map-view'));
    await reloadReady(page);
    await page.waitForSelector('#onboarding-sheet', { timeout: 5000 });
    await page.click('#onboarding-sheet .btn-primary');
    assert.equal(await page.isVisible('#onboarding-sheet'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-onboarding-done')), '1');
    assert.deepEqual(page.__errors, []);
    await page.close();
  });
});

test.describe('first hours with the program', () => {
  const ctx = programSuite(test);
  let page;
  test.before(async () => {
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.waitForFunction(() => !!OxMap.state.tileCatalog);
  });
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-first-use-' + t.name.replace(/\W+/g, '-')); });
  test.after(() => assert.deepEqual(page.__errors, []));

  test('the settings window keeps one size whichever tab is shown', async () => {
    await page.click('#btn-settings');
    await page.waitForSelector('#settings-modal.open');
    const sizes = {};
    for (const tab of ['tab-display', 'tab-colors', 'tab-cache', 'tab-widgets', 'tab-display']) {
      await page.click(`#settings-modal .tab[data-tab="${tab}"]`);
      sizes[tab] = await page.$eval('#settings-modal', (w) => { const r = w.getBoundingClientRect(); return [r.top, r.height]; });
    }
    await page.$eval('#settings-modal details.spoiler', (d) => { d.open = true; });
    sizes.spoiler = await page.$eval('#settings-modal', (w) => { const r = w.getBoundingClientRect(); return [r.top, r.height]; });
    assert.equal(new Set(Object.values(sizes).map(String)).size, 1, JSON.stringify(sizes));
    await page.$eval('#settings-modal details.spoiler', (d) => { d.open = false; });
    await page.evaluate(() => OxWindows.closeAllModals());
  });

  test('an area outlined close up is offered from that zoom; the finished map is offered to be switched on', async () => {
    await outlineArea(page, { center: [55.75, 37.62], zoom: 15, offsets: [[-60, -40], [50, -50], [60, 40], [-50, 50]] });
    // From the zoom the area was outlined at, up to where the sliders end (18).
    assert.deepEqual([await page.inputValue('#dl-zoom-min'), await page.inputValue('#dl-zoom-max')], ['15', '18']);
    assert.match(await page.inputValue('#dl-filename'), /_z15-18\.sqlitedb$/);
    await page.evaluate(() => {
      const hi = document.getElementById('dl-zoom-max');
      hi.value = '15'; hi.dispatchEvent(new Event('input'));
    });
    const file = path.join(ctx.app.home, 'Documents', 'Orvex', 'maps', 'close.sqlitedb');
    await page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), { kind: 'save', answer: file });
    await page.click('#dl-start');
    await page.waitForSelector('#dl-done:not([hidden])', { timeout: 60000 });
    assert.equal(await page.textContent('#dl-done-text'), 'Карта «close.sqlitedb» скачана');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'first-use-download-offer.png') });
    const key = file.replace(/\\/g, '/');
    assert.equal(await page.evaluate((k) => !!OxOfflineMaps.entries()[k] && OxOfflineMaps.entries()[k].active, key), false, 'not switched on by itself');
    await page.click('#dl-done-on');
    await toast(page, '✅ Карта close.sqlitedb подключена (z15-15)');
    assert.equal(await page.evaluate((k) => OxOfflineMaps.entries()[k].active, key), true);
    assert.equal(await page.isVisible('#dl-done'), false);

    // The card's switch says what a press does.
    await page.evaluate(() => { OxOfflineMaps.openWindow(); OxOfflineMaps.showTab('offline-tab-list'); });
    const toggle = page.locator('#offline-modal .offline-card', { hasText: 'close.sqlitedb' }).locator('.offline-toggle');
    assert.equal(await toggle.textContent(), 'Выключить');
    await toggle.click();
    await toast(page, 'Карта close.sqlitedb отключена');
    assert.equal(await toggle.textContent(), 'Включить');
    await page.evaluate(() => OxWindows.closeAllModals());
  });

  test('every window offers the same maps under the same names', async () => {
    await page.evaluate(() => OxWindows.openModal('layers-modal'));
    const inLayerWindow = await page.$$eval('#list-free .layer-row, #list-premium .layer-row', (rows) => rows.map((r) => r.dataset.label));
    await page.evaluate(() => OxWindows.closeAllModals());
    assert.ok(inLayerWindow.includes('OSM Стандарт') && !inLayerWindow.includes('OpenStreetMap'), inLayerWindow.join(', '));
    await outlineArea(page, { center: [55.75, 37.62], zoom: 12, offsets: [[-60, -40], [50, -50], [60, 40], [-50, 50]] });
    assert.deepEqual(await page.$$eval('#dl-layer-radios input', (rs) => rs.map((r) => r.value)), inLayerWindow);
    assert.deepEqual(await page.$$eval('#dl-layer2-select option', (os) => os.slice(1).map((o) => o.value)), inLayerWindow);
    await page.click('#dl-cancel');

    // Tiles stored before the catalogue came (built-in name) and after (its label): one map.
    await page.evaluate(async () => {
      await OxTileCache.open();
      await OxTileCache.put('https://tiles.test/a/1/0/0.png', new Blob([new Uint8Array(100)]), 'OpenStreetMap');
      await OxTileCache.put('https://tiles.test/b/1/0/0.png', new Blob([new Uint8Array(200)]), 'OSM Стандарт');
    });
    await page.click('#btn-settings');
    await page.click('#settings-modal .tab[data-tab="tab-cache"]');
    await page.waitForFunction(() => document.querySelectorAll('#cache-layer-stats li').length > 0 && !/Кэш пуст/.test(document.getElementById('cache-layer-stats').textContent));
    const names = await page.$$eval('#cache-layer-stats li > span:first-child', (s) => s.map((x) => x.textContent));
    assert.equal(names.filter((n) => n === 'OSM Стандарт').length, 1, names.join(', '));
    assert.ok(!names.includes('OpenStreetMap'), names.join(', '));
    await page.evaluate(() => OxWindows.closeAllModals());
  });

  test('a route drawn over a track stays over it after a restart', async () => {
    // A long track is drawn only once its levels of detail are ready, later
    // than a route restored with it.
    const pts = Array.from({ length: 20001 }, (_, i) => `<trkpt lat="${(55.70 + i * 1e-5).toFixed(6)}" lon="${(37.60 + (i % 2) * 1e-5).toFixed(6)}"/>`);
    const gpx = (body) => `<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">${body}</gpx>`;
    // the track first, the route drawn over it afterwards
    await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'long.gpx', { path: null, format: 'gpx' }) && true,
      gpx(`<trk><name>Длинный</name><trkseg>${pts.join('')}</trkseg></trk>`));
    await page.waitForFunction(() => !!OxMap.trackLineRenderer._container);
    await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'plan.gpx', { path: null, format: 'gpx' }) && true,
      gpx('<rte><name>План</name><rtept lat="55.70" lon="37.59"/><rtept lat="55.90" lon="37.61"/></rte>'));
    await page.waitForFunction(() => OxTrackStore.state.tracks.length === 1 && OxRouteStore.state.routes.length === 1);
    await page.evaluate(() => { OxWindows.closeAllModals(); OxTracks.fitTrack(OxTrackStore.state.tracks[0]); });
    // Which of the two line layers is drawn later (on top) in the map's pane.
    const order = () => page.evaluate(() => {
      const canvases = [...document.querySelectorAll('#map .leaflet-overlay-pane canvas')];
      const at = (r) => canvases.indexOf(r && r._container);
      return { track: at(OxMap.trackLineRenderer), route: at(OxRoutes.workingLayers()[0]._renderer) };
    });
    await page.waitForFunction(() => OxMap.trackLineRenderer._container && (OxRoutes.workingLayers()[0] || {})._renderer);
    const before = await order();
    assert.ok(before.track >= 0 && before.route > before.track, JSON.stringify(before));
    await page.waitForFunction(() => { try { return JSON.parse(localStorage.getItem('oxd-state')).routes.length === 1; } catch (e) { return false; } });
    await page.close();

    await ctx.app.restart();
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.waitForFunction(() => OxTrackStore.state.tracks.length === 1 && OxRouteStore.state.routes.length === 1);
    await page.waitForFunction(() => OxMap.trackLineRenderer._container && (OxRoutes.workingLayers()[0] || {})._renderer);
    const after = await order();
    assert.ok(after.track >= 0 && after.route > after.track, JSON.stringify(after));
  });
});
