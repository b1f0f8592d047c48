'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, reloadReady, programSuite, toast } = require('./support/page');

const orvex = (app) => path.join(app.home, 'Documents', 'Orvex');
const sessionFile = (app) => path.join(orvex(app), 'session.json');

async function waitForFile(file, accept, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const text = fs.readFileSync(file, 'utf8');
      const json = JSON.parse(text);
      if (accept(json)) return { text, json };
    } catch (e) { /* not written yet */ }
    if (Date.now() > end) throw new Error('session file not written as expected: ' + file);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Two sets (the second hidden), a track, a route, an imported package and its register entry.
function fillWorkingData(page) {
  return page.evaluate(() => {
    const W = OxWaypointStore;
    OxWaypoints.addWaypoint({ lat: 55.70, lng: 37.50 }, 'Старт', { silent: true, radius: 40 });
    OxWaypoints.addWaypoint({ lat: 55.72, lng: 37.60 }, 'Брод', { silent: true });
    W.createWaypointSet('Запас');
    OxWaypoints.addWaypoint({ lat: 55.74, lng: 37.70 }, 'Склад', { silent: true });
    W.toggleSetVisibility(W.getActiveSet().id);
    const t = OxTrackStore.createTrackFromPoints([{ lat: 55.7, lng: 37.5 }, { lat: 55.71, lng: 37.52 }, { lat: 55.73, lng: 37.55 }], 'Утро', { color: '#aa3300' });
    OxTrackStore.createTrackFromPoints([{ lat: 55.6, lng: 37.4 }, { lat: 55.61, lng: 37.41 }], 'Вечер');
    OxRouteStore.createRouteFromPoints([{ lat: 55.70, lng: 37.50 }, { lat: 55.72, lng: 37.60 }], 'СУ-1', ['Старт', 'Брод'], { dashArray: '' });
    OxImported.keepGpx('day.gpx', '<gpx version="1.1"><trk><name>Утро</name></trk></gpx>');
    OxImported.register({ name: 'day.gpx', path: '/data/day.gpx', format: 'gpx', counts: { tracks: 1 }, ids: { tracks: [String(t.id)] } });
    OxSession.saveSoon();
  });
}

const restored = (page) => page.evaluate(() => ({
  points: OxWaypointStore.state.waypoints.map((p) => [p.name, OxWaypointStore.setOf(p).name, !!OxWaypoints.markerOf(p)._map, p.radius]),
  sets: OxWaypointStore.state.waypointSets.map((s) => [s.name, s.visible]),
  tracks: OxTrackStore.state.tracks.map((t) => [t.name, t.points.length, t.color]),
  routes: OxRouteStore.state.routes.map((r) => [r.name, r.labels.join(',')]),
  gpx: OxImported.gpxFiles().map((d) => [d.name, d.content.length > 0]),
  register: OxImported.sources().map((s) => s.key),
  settings: { colorWpt: OxWaypointStore.settings.colorWpt, defaultRadius: OxWaypointStore.settings.defaultRadius,
    opacity: OxWaypoints.look.radiusOpacity, trackMode: OxTrackStore.state.settings.trackColorMode },
  base: OxMap.state.currentBaseLayerName,
  view: { lat: +OxMap.map.getCenter().lat.toFixed(4), lng: +OxMap.map.getCenter().lng.toFixed(4), zoom: OxMap.map.getZoom() },
}));

test.describe('session restore across a restart', () => {
  const ctx = programSuite(test);
  let page;
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-session-' + t.name.replace(/\W+/g, '-')); });

  test('data, map view, base map and settings come back after the program is killed and started again', async () => {
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await fillWorkingData(page);

    // Settings through their window.
    await page.click('#btn-settings');
    await page.click('#settings-modal .tab[data-tab="tab-colors"]');
    await page.fill('#set-colorWpt', '#112233');
    await page.selectOption('#set-trackColorMode', 'palette');
    await page.$eval('#set-radiusOpacity', (e) => { e.value = '40'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal(await page.textContent('#set-radiusOpacity-out'), '40%');
    await page.click('#settings-modal .tab[data-tab="tab-display"]');
    await page.$eval('#settings-modal details.spoiler', (d) => { d.open = true; });
    await page.fill('#set-defaultRadius', '55');
    await page.click('#settings-save');
    await toast(page, 'Настройки сохранены');

    await page.evaluate(() => { OxMap.setLayer('OpenTopoMap', null, { quiet: true }); OxMap.map.setView([56.1, 38.2], 12.5, { animate: false }); });

    // The complete copy reaches session.json through the back end, indented, with the GPX text.
    const { text, json } = await waitForFile(sessionFile(ctx.app), (j) => j.map && j.map.layer === 'OpenTopoMap' && j.settings.colorWpt === '#112233');
    assert.match(text, /^\{\n {2}"version": 1,\n/);
    assert.equal(json.localStorageCompact, false);
    assert.deepEqual(json.waypoints.map((w) => w.name), ['Старт', 'Брод', 'Склад']);
    assert.deepEqual(json.gpxFiles.map((d) => d.content), ['<gpx version="1.1"><trk><name>Утро</name></trk></gpx>']);
    assert.equal(fs.existsSync(sessionFile(ctx.app) + '.tmp'), false, 'no temporary file left');
    const local = await page.evaluate(() => JSON.parse(localStorage.getItem('oxd-state')));
    assert.equal(local.localStorageCompact, true);
    assert.deepEqual(local.gpxFiles.map((d) => [d.content, d.contentOmitted, d.contentBytes]), [['', true, 53]]);

    const before = await restored(page);
    assert.deepEqual(before.view, { lat: 56.1, lng: 38.2, zoom: 12.5 });
    await page.close();

    await ctx.app.restart();
    page = await openReady(ctx.browser, ctx.app, { session: true });
    const after = await restored(page);
    assert.deepEqual(after, before);
    assert.deepEqual(after.points, [['Старт', 'Набор 1', true, 40], ['Брод', 'Набор 1', true, 30], ['Склад', 'Запас', false, 30]]);
    assert.deepEqual(after.sets, [['Набор 1', true], ['Запас', false]]);
    assert.deepEqual(after.settings, { colorWpt: '#112233', defaultRadius: 55, opacity: 40, trackMode: 'palette' });
    assert.equal(await page.textContent('#status-base'), 'OpenTopoMap');
    // The restored settings are in effect, not just stored.
    const added = await page.evaluate(() => {
      OxWaypointStore.setActiveSet(OxWaypointStore.state.waypointSets[0].id);
      const p = OxWaypoints.addWaypoint({ lat: 56.1, lng: 38.2 }, 'Проверка', { silent: true });
      const circle = OxWaypoints.workingLayers().find((l) => l instanceof L.Circle && l.getLatLng().lat === 56.1);
      const id = OxTrackStore.createTrackFromPoints([{ lat: 56, lng: 38 }, { lat: 56.1, lng: 38.1 }], 'Новый').id;
      return { color: p.color, radius: p.radius, fill: circle.options.fillOpacity, trackColor: OxTrackStore.byId(id).color };
    });
    assert.deepEqual(added.color + ' ' + added.radius + ' ' + added.fill, '#112233 55 0.4');
    assert.notEqual(added.trackColor, '#4adf7a', 'new tracks take the palette');
    await page.evaluate(() => { OxWaypoints.undoLastAction(); OxTrackStore.removeTrackObject(OxTrackStore.state.tracks[2]); });

    // Without the local copy the file alone brings it all back, and says so.
    await page.evaluate(() => { localStorage.removeItem('oxd-state'); localStorage.removeItem('oxd-map-view'); });
    await reloadReady(page);
    await toast(page, '✓ Сессия восстановлена');
    const fromFile = await restored(page);
    assert.deepEqual(fromFile, before);
    assert.deepEqual(page.__errors, []);
    await page.close();
  });
});

test.describe('session file failures', () => {
  const ctx = programSuite(test);
  let page;
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-session-file-' + t.name.replace(/\W+/g, '-')); });
  test.after(async () => { if (page) await page.close(); });

  test('a failing write shows its message once until a write succeeds', async () => {
    page = await openReady(ctx.browser, ctx.app, { session: true });
    const file = sessionFile(ctx.app);
    fs.rmSync(file, { recursive: true, force: true });
    fs.mkdirSync(path.join(file, 'blocker'), { recursive: true });   // a folder where the file should be
    await page.evaluate(() => OxWaypoints.addWaypoint({ lat: 55.7, lng: 37.6 }, 'КП1', { silent: true }));

    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), false);
    const shown = await page.textContent('#toast');
    assert.ok(shown.startsWith('Не удалось сохранить сессию в ' + file + ': Не удалось сохранить файл сессии: '), shown);
    assert.ok(await page.$eval('#toast', (t) => t.classList.contains('toast-error')));

    await page.evaluate(() => showToast('метка'));
    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), false);
    assert.equal(await page.textContent('#toast'), 'метка', 'a second failure stays silent');

    fs.rmSync(file, { recursive: true, force: true });
    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), true);
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).waypoints.map((w) => w.name), ['КП1']);

    fs.rmSync(file);
    fs.mkdirSync(path.join(file, 'blocker'), { recursive: true });
    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), false);
    assert.ok((await page.textContent('#toast')).startsWith('Не удалось сохранить сессию в '), 'after a success the next failure is shown again');
    fs.rmSync(file, { recursive: true, force: true });
  });

  test('an unreadable session file is kept aside before a new one replaces it', async () => {
    const file = sessionFile(ctx.app);
    fs.mkdirSync(orvex(ctx.app), { recursive: true });
    fs.readdirSync(orvex(ctx.app)).filter((n) => n.startsWith('session.json.unreadable-')).forEach((n) => fs.rmSync(path.join(orvex(ctx.app), n)));
    fs.writeFileSync(file, '{"version": 1, "waypoints": [');
    if (page) await page.close();
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.evaluate(() => OxWaypoints.addWaypoint({ lat: 55.7, lng: 37.6 }, 'Новая', { silent: true }));
    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), true);
    const kept = fs.readdirSync(orvex(ctx.app)).filter((n) => /^session\.json\.unreadable-\d{8}T\d{6}Z$/.test(n));
    assert.equal(kept.length, 1, 'the broken file is kept under a stamped name');
    assert.equal(fs.readFileSync(path.join(orvex(ctx.app), kept[0]), 'utf8'), '{"version": 1, "waypoints": [');
    assert.ok(JSON.parse(fs.readFileSync(file, 'utf8')).waypoints.some((w) => w.name === 'Новая'));
  });
});

test.describe('hiding working objects and deleting data', () => {
  const ctx = programSuite(test);
  let page;
  test.before(async () => { page = await openReady(ctx.browser, ctx.app); });
  test.beforeEach(() => reloadReady(page));
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-session-data-' + t.name.replace(/\W+/g, '-')); });
  test.after(async () => { assert.deepEqual(page.__errors, []); await page.close(); });

  const onMap = (page) => page.evaluate(() => ({
    markers: document.querySelectorAll('#map .wp-icon').length,
    circles: OxWaypoints.workingLayers().filter((l) => l instanceof L.Circle && OxMap.map.hasLayer(l)).length,
    tracks: OxTracks.workingLayers().filter((l) => l instanceof L.Polyline && OxMap.map.hasLayer(l)).length,
    routes: OxRoutes.workingLayers().filter((l) => OxMap.map.hasLayer(l)).length,
  }));

  test('the eye hides every working object without deleting it and shows what still exists', async () => {
    await page.click('#btn-hide-all');
    await toast(page, 'На карте нет видимых рабочих объектов');
    await fillWorkingData(page);
    const shown = await onMap(page);
    assert.deepEqual(shown, { markers: 2, circles: 2, tracks: 2, routes: 1 }, 'the hidden set draws nothing');

    await page.click('#btn-hide-all');
    await toast(page, '👁 Рабочие объекты скрыты. Данные не удалены');
    assert.deepEqual(await onMap(page), { markers: 0, circles: 0, tracks: 0, routes: 0 });
    assert.equal(await page.getAttribute('#btn-hide-all', 'title'), 'Показать рабочие объекты на карте');
    assert.equal(await page.getAttribute('#btn-hide-all use', 'href'), '#ox-i-eye-off');
    assert.equal(await page.evaluate(() => OxWaypointStore.state.waypoints.length + OxTrackStore.state.tracks.length), 5, 'nothing deleted');

    // A track deleted meanwhile stays gone.
    await page.evaluate(() => OxTrackStore.removeTrackObject(OxTrackStore.state.tracks[1]));
    await page.click('#btn-hide-all');
    await toast(page, 'Рабочие объекты снова показаны');
    assert.deepEqual(await onMap(page), { markers: 2, circles: 2, tracks: 1, routes: 1 });
    assert.equal(await page.getAttribute('#btn-hide-all', 'title'), 'Скрыть все рабочие объекты с карты');

    // Starting an edit brings them back too (the new point joins the hidden set).
    await page.click('#btn-hide-all');
    await page.evaluate(() => OxWaypoints.addWaypoint({ lat: 55.75, lng: 37.62 }, 'Новая', { silent: true }));
    assert.deepEqual(await onMap(page), { markers: 2, circles: 2, tracks: 1, routes: 1 });
    assert.equal(await page.getAttribute('#btn-hide-all', 'title'), 'Скрыть все рабочие объекты с карты');
  });

  test('"Удалить данные" removes the ticked rows and the chosen category, nothing else', async () => {
    await fillWorkingData(page);
    await page.click('#btn-clear');
    await page.waitForSelector('#clear-dialog.open');
    assert.equal(await page.textContent('#clear-counts'), 'Точек: 3 · Треков: 2 · По КП: 1 · По дорогам: 0 · GPX: 1');
    assert.deepEqual(await page.$$eval('#clear-quick button', (b) => b.map((x) => [x.textContent, x.disabled])),
      [['Точки (3)', false], ['Треки (2)', false], ['Маршруты по КП (1)', false], ['По дорогам (0)', true]]);
    const rows = await page.$$eval('#clear-rows li', (li) => li.map((x) => [x.querySelector('.clear-title').textContent, x.querySelector('input').checked]));
    assert.deepEqual(rows.map((r) => r[0]), ['Точки: Набор 1', 'Точки: Запас', 'Трек: Утро', 'Трек: Вечер', 'Маршрут по КП: СУ-1',
      'GPX пакет: day.gpx', 'Список загруженных файлов']);
    assert.ok(rows.every((r) => r[1]), 'all ticked at first');
    assert.equal(await page.textContent('#clear-delete'), 'Удалить (7)');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'session-clear-dialog.png') });

    await page.click('#clear-none');
    assert.equal(await page.textContent('#clear-delete'), 'Удалить');
    assert.equal(await page.$eval('#clear-delete', (b) => b.disabled), true);
    await page.check('#clear-rows li:has-text("Точки: Запас") input');
    await page.check('#clear-rows li:has-text("Трек: Утро") input');
    assert.equal(await page.textContent('#clear-delete'), 'Удалить (2)');
    await page.click('#clear-delete');
    await toast(page, '🗑 Удалено: 2');
    assert.equal(await page.$eval('#clear-scrim', (e) => e.hidden), true);
    let left = await page.evaluate(() => ({
      points: OxWaypointStore.state.waypoints.map((p) => p.name),
      sets: OxWaypointStore.state.waypointSets.map((s) => s.name),
      active: OxWaypointStore.getActiveSet() && OxWaypointStore.getActiveSet().name,
      tracks: OxTrackStore.state.tracks.map((t) => t.name),
      routes: OxRouteStore.state.routes.map((r) => r.name),
      gpx: OxImported.gpxFiles().length, register: OxImported.sources().length,
      undo: document.getElementById('btn-undo').getAttribute('aria-disabled'),
    }));
    assert.deepEqual(left, { points: ['Старт', 'Брод'], sets: ['Набор 1'], active: 'Набор 1', tracks: ['Вечер'], routes: ['СУ-1'],
      gpx: 1, register: 0, undo: 'true' }, 'the register entry of the deleted track went with it');

    // A quick button deletes a whole category after the danger confirmation.
    await page.click('#btn-clear');
    await page.click('#clear-quick button[data-quick="points"]');
    await page.waitForSelector('#oxd-dialog.open.danger');
    assert.equal(await page.textContent('#oxd-dialog-title'), 'Удалить точки');
    assert.equal(await page.textContent('#oxd-dialog-message'), 'Удалить все точки (2)?\n\nЭто действие нельзя отменить.');
    await page.click('#oxd-dialog-ok');
    await toast(page, '🗑 Точки удалены: 2');
    assert.equal(await page.textContent('#clear-counts'), 'Точек: 0 · Треков: 1 · По КП: 1 · По дорогам: 0 · GPX: 1');
    left = await page.evaluate(() => ({ points: OxWaypointStore.state.waypoints.length, sets: OxWaypointStore.state.waypointSets.map((s) => s.name),
      tracks: OxTrackStore.state.tracks.length, routes: OxRouteStore.state.routes.length }));
    assert.deepEqual(left, { points: 0, sets: ['Основной'], tracks: 1, routes: 1 });

    // Escape closes the dialog; everything else goes, then the map is empty.
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#clear-scrim', (e) => e.hidden), true);
    await page.click('#btn-clear');
    await page.click('#clear-delete');
    await toast(page, '🗑 Удалено: 3');
    await page.click('#btn-clear');
    await toast(page, 'Карта уже пуста');
    assert.equal(await page.$eval('#clear-scrim', (e) => e.hidden), true);
  });

  test('the settings window shows the work folder and opens it', async () => {
    await page.click('#btn-settings');
    const folder = orvex(ctx.app);
    assert.equal(await page.textContent('#work-folder-path'), folder);
    assert.match(await page.textContent('.work-folder-card'), /Подпапки: waypoints, tracks, routes, maps, gpx, backup/);
    await page.$eval('#settings-modal details.spoiler', (d) => { d.open = true; });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'session-settings-display.png') });
    await page.click('#settings-modal .tab[data-tab="tab-colors"]');
    await page.screenshot({ path: path.join(ARTIFACTS, 'session-settings-colors.png') });
    await page.click('#work-folder-open');
    const opened = await page.evaluate(() => fetch('/__test/opened').then((r) => r.json()));
    assert.deepEqual(opened.slice(-1), [{ kind: 'uri', target: 'file://' + folder }]);
    await page.keyboard.press('Escape');
  });
});
