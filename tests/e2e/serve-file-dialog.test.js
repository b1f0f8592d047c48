'use strict';
// The program served to a browser with nothing behind it to show a system
// dialog (as a person starts it with --serve): every feature that asks for a
// file or a folder gets the page's own dialog over the work folder, and what
// it saves lands where the person chose, checked, with the emergency copy in
// "backup" when the dialog is left open; a raster download ends in the maps
// folder and in "Мои карты".
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, programSuite, toast } = require('./support/page');
const Gpx = require('../../ui/js/files/ox-gpx.js');
const { makeRace } = require('../fixtures/make-race.js');

const RAID = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="someone" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.750000" lon="37.610000"><name>Старт</name></wpt>
  <wpt lat="55.760000" lon="37.630000"><name>КП2</name></wpt>
  <trk><name>Разведка</name><trkseg><trkpt lat="55.75" lon="37.61"/><trkpt lat="55.755" lon="37.62"/></trkseg></trk>
</gpx>`;

const toastMatching = (page, re, timeout = 20000) => page.waitForFunction((src) => new RegExp(src).test(document.getElementById('toast').textContent),
  re.source, { timeout }).catch(async () => { throw new Error(`no toast like ${re}; saw "${await page.textContent('#toast')}"`); });

test.describe('serve mode without a screen: the page\'s own file dialog', () => {
  const ctx = programSuite(test, {}, { testHooks: false });
  let page;
  let work;
  const chooser = {
    // Without it a person would see only what the toast says.
    // Open, with the folder it starts in shown.
    open: () => page.waitForSelector('#file-chooser-layer:not([hidden]) #file-chooser[data-folder]:not([aria-busy])', { timeout: 15000 })
      .catch(async () => { throw new Error(`no file dialog in the page; the toast says "${await page.textContent('#toast')}"`); }),
    closed: () => page.waitForSelector('#file-chooser-layer', { state: 'hidden' }),
    crumbs: () => page.$$eval('#fc-crumbs .fc-crumb', (b) => b.map((x) => x.textContent)),
    entries: () => page.$$eval('#fc-list .fc-entry', (b) => b.map((x) => (x.classList.contains('fc-folder') ? x.dataset.name + '/' : x.dataset.name))),
    message: () => page.$eval('#fc-message', (m) => (m.hidden ? '' : m.textContent)),
    enter: (name) => page.click(`#fc-list .fc-entry[data-name="${name}"]`),
    up: (label) => page.click(`#fc-crumbs .fc-crumb:text-is("${label}")`),
    name: async (text) => { await page.fill('#fc-name', text); },
  };
  const importRaid = () => page.evaluate((t) => OxGeoImport.loadGPXFile(t, 'raid.gpx', { path: null, format: 'gpx' }) && true, RAID);
  // At this window width the toolbar's button lives in its overflow menu.
  async function openMyMaps() {
    await page.click('#btn-more');
    await page.click('#more-menu [data-action="open-offline"]');
    await page.waitForSelector('#offline-modal.open');
    await page.click('[data-tab="offline-tab-list"]');
  }
  async function saveGpxWithCtrlS() {
    await page.locator('#map').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press('Control+s');
    await page.waitForSelector('#gpx-select-modal.open');
    await page.click('#gpx-select-save');
    await chooser.open();
  }

  test.before(async () => {
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.setViewportSize({ width: 1366, height: 768 });
    work = await page.evaluate(() => OxWorkFolder.path());
  });
  test.afterEach(async (t) => {
    if (t.passed !== false) return;
    await screenshotOnFailure(t, page, 'e2e-serve-dialog-' + t.name.replace(/\W+/g, '-'));
    // A dialog left open by a failed case would stand in front of the next one.
    if (await page.isVisible('#file-chooser')) await page.keyboard.press('Escape');
    await page.evaluate(() => OxWindows.closeAllModals());
    if (await page.isVisible('#race-panel')) await page.click('#race-close');
  });
  test.after(() => assert.deepEqual(page.__errors, []));

  test('Ctrl+S saves GPX into the folder chosen in the page, refuses bad names, asks before replacing', async () => {
    await importRaid();
    await saveGpxWithCtrlS();
    // It starts where the window's dialog would: the GPX folder, the offered name.
    assert.deepEqual(await chooser.crumbs(), ['Рабочая папка', 'gpx']);
    assert.equal(await page.inputValue('#fc-name'), 'oxd-export.gpx');
    assert.deepEqual(await page.$$eval('#fc-places .fc-place', (b) => b.map((x) => x.textContent)), ['Рабочая папка']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'fc-name');

    await chooser.up('Рабочая папка');
    await page.waitForFunction(() => document.querySelectorAll('#fc-crumbs .fc-crumb').length === 1);
    assert.deepEqual((await chooser.entries()).filter((e) => e.endsWith('/')),
      ['backup/', 'gpx/', 'maps/', 'routes/', 'tracks/', 'waypoints/']);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'serve-file-dialog.png') });
    await chooser.enter('tracks');
    await page.waitForFunction(() => document.querySelectorAll('#fc-crumbs .fc-crumb').length === 2);
    assert.deepEqual(await chooser.crumbs(), ['Рабочая папка', 'tracks']);

    // Names that are no file in this folder are refused in words, the dialog stays.
    const refusals = [
      ['', 'Введите имя файла'],
      ['../../../outside.gpx', 'Имя файла не может содержать «/»'],
      ['..', 'Имя «..» не годится для файла'],
    ];
    for (const [name, text] of refusals) {
      await chooser.name(name);
      await page.keyboard.press('Enter');
      await page.waitForFunction((t) => document.getElementById('fc-message').textContent === t, text);
      assert.equal(await page.isVisible('#file-chooser'), true, name);
    }
    await chooser.name('Гонка');
    await page.keyboard.press('Enter');
    await toast(page, '✓ Сохранено и проверено: Гонка.gpx');
    await chooser.closed();
    const saved = path.join(work, 'tracks', 'Гонка.gpx');
    const first = fs.readFileSync(saved, 'utf8');
    const back = Gpx.read(first, {});
    assert.deepEqual([back.waypoints.map((w) => w.name), back.tracks.map((t) => t.name)], [['Старт', 'КП2'], ['Разведка']]);
    assert.deepEqual(fs.readdirSync(path.dirname(work)).sort(), ['Orvex'], 'nothing written beside the work folder');

    // The next save starts in the folder used last; the same name asks first.
    await saveGpxWithCtrlS();
    assert.deepEqual(await chooser.crumbs(), ['Рабочая папка', 'tracks']);
    assert.deepEqual(await chooser.entries(), ['Гонка.gpx']);
    await chooser.enter('Гонка.gpx');
    assert.equal(await page.inputValue('#fc-name'), 'Гонка.gpx');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('fc-message').textContent === 'Файл «Гонка.gpx» уже есть в этой папке. Заменить его?');
    assert.equal(await page.textContent('#fc-ok'), 'Заменить');
    await page.screenshot({ path: path.join(ARTIFACTS, 'serve-file-dialog-replace.png') });
    await page.keyboard.press('Escape');
    await toast(page, 'Сохранение отменено');
    await chooser.closed();
    assert.equal(fs.readFileSync(saved, 'utf8'), first);

    await page.evaluate(() => { OxWaypointStore.state.waypoints[0].name = 'Старт-2'; });
    await saveGpxWithCtrlS();
    await chooser.name('Гонка.gpx');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('fc-ok').textContent === 'Заменить');
    await page.keyboard.press('Enter');
    await toast(page, '✓ Сохранено и проверено: Гонка.gpx');
    assert.deepEqual(Gpx.read(fs.readFileSync(saved, 'utf8'), {}).waypoints.map((w) => w.name), ['Старт-2', 'КП2']);
  });

  test('a dialog left open leaves the emergency copy in backup, and the name chosen later is still saved', async () => {
    await importRaid();
    await page.evaluate(() => OxFileIo.setTimeouts({ focusedMs: 600, hardMs: 1500, pollMs: 50 }));
    await saveGpxWithCtrlS();
    const folder = await page.getAttribute('#file-chooser', 'data-folder');
    await chooser.name('Поздно');
    await toastMatching(page, /^✓ Аварийная копия сохранена: export-gpx-\d{8}-\d{6}-\d{3}-\d+\.gpx$/);
    const copy = path.join(work, 'backup', (await page.textContent('#toast')).split(': ')[1]);
    // Time spent in the page's dialog counts as time in a dialog, as with the
    // system's: only the wall-clock limit ended the wait, not focused time.
    const timeouts = fs.readFileSync(path.join(work, 'export.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l))
      .filter((l) => l.phase === 'dialog_timeout');
    assert.deepEqual(timeouts.map((l) => l.reason), ['hard_deadline']);
    // The notice comes over the page's dialog, which stays open under it.
    await page.waitForSelector('#oxd-dialog.open');
    assert.equal(await page.textContent('#oxd-dialog-title'), 'Файл сохранён автоматически');
    await page.click('#oxd-dialog-ok');
    assert.equal(await page.isVisible('#file-chooser'), true);
    await page.focus('#fc-name');
    await page.keyboard.press('Enter');
    await toast(page, '✓ Поздно выбранный файл сохранён и проверен: Поздно.gpx');
    const late = fs.readFileSync(path.join(folder, 'Поздно.gpx'), 'utf8');
    assert.equal(late, fs.readFileSync(copy, 'utf8'));
    assert.ok(late.includes('<name>Разведка</name>'));
    await page.evaluate(() => OxFileIo.setTimeouts({ focusedMs: 30000, hardMs: 90000, pollMs: 250 }));
  });

  test('the race report is exported through the page\'s dialog', async () => {
    const race = makeRace();
    await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'race.gpx', { path: null, format: 'gpx' }) && true, race.gpx);
    await page.evaluate(() => OxWindows.closeAllModals());
    await page.click('#btn-tracks');
    await page.click('#track-race-report');
    await page.waitForSelector('#race-modal.open');
    await page.click('#race-generate');
    await page.waitForSelector('#race-panel:not([hidden])');
    await page.click('#race-export');
    await chooser.open();
    assert.deepEqual(await chooser.crumbs(), ['Рабочая папка']);
    const offered = await page.inputValue('#fc-name');
    assert.match(offered, /^report_.+\.html$/);
    await chooser.name('отчёт');
    await page.click('#fc-ok');
    await toast(page, '✓ Сохранено и проверено: отчёт.html');
    const html = fs.readFileSync(path.join(work, 'отчёт.html'), 'utf8');
    assert.match(html, /^<!DOCTYPE html>/i);
    assert.ok(html.includes('</html>'));
    await page.click('#race-close');
  });

  test('"Подключить файл" attaches a map chosen in the page\'s dialog; "Открыть в проводнике" shows the folder', async () => {
    const sub = path.join(work, 'maps', 'регионы');
    fs.mkdirSync(sub, { recursive: true });
    const file = path.join(sub, 'Поле.mbtiles');
    execFileSync('sqlite3', [file], { input: ['CREATE TABLE metadata (name TEXT, value TEXT);',
      'CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);',
      "INSERT INTO metadata VALUES ('name','Поле'),('format','png'),('minzoom','12'),('maxzoom','12');",
      "INSERT INTO tiles VALUES (12, 2475, 2814, X'89504E470D0A1A0A');"].join('\n') });
    fs.writeFileSync(path.join(sub, 'заметки.txt'), 'not a map');
    await openMyMaps();
    await page.click('#offline-connect');
    await chooser.open();
    assert.deepEqual(await chooser.crumbs(), ['Рабочая папка', 'maps']);
    await chooser.enter('регионы');
    await page.waitForFunction(() => document.querySelectorAll('#fc-crumbs .fc-crumb').length === 3);
    assert.deepEqual(await chooser.entries(), ['Поле.mbtiles'], 'only map files are offered');
    await page.click('#fc-ok');
    assert.equal(await chooser.message(), 'Выберите файл');
    await chooser.enter('Поле.mbtiles');
    await page.keyboard.press('Enter');
    await toast(page, '✓ Карта подключена: Поле.mbtiles');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#offline-list .offline-card-name')).some((e) => e.textContent === 'Поле.mbtiles'));
    await page.evaluate(() => OxWindows.closeAllModals());

    fs.writeFileSync(path.join(work, 'план.txt'), 'every file shows when looking into a folder');
    await page.evaluate(() => OxWindows.openModal('settings-modal'));
    await page.click('#work-folder-open');
    await chooser.open();
    assert.equal(await page.textContent('#fc-title'), 'Папка: Orvex');
    assert.equal(await page.textContent('#fc-ok'), 'Закрыть');
    assert.equal(await page.isVisible('#fc-name'), false);
    const entries = await chooser.entries();
    assert.ok(entries.includes('maps/') && entries.includes('план.txt'), entries.join(', '));
    await page.keyboard.press('Escape');
    await chooser.closed();
    await page.evaluate(() => OxWindows.closeAllModals());
  });

  test('a raster download writes into the maps folder through the program and ends in "Мои карты"', async () => {
    await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 11, { animate: false }));
    await page.locator('#map').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press('KeyD');
    await page.waitForSelector('#area-bar:not([hidden])');
    const box = await page.locator('#map').boundingBox();
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    for (const [dx, dy] of [[-120, -80], [120, -80], [0, 90]]) await page.mouse.click(cx + dx, cy + dy);
    await page.click('#area-done');
    await page.waitForSelector('#download-modal.open');
    await page.evaluate(() => {
      const lo = document.getElementById('dl-zoom-min'), hi = document.getElementById('dl-zoom-max');
      hi.value = '11'; hi.dispatchEvent(new Event('input'));
      lo.value = '10'; lo.dispatchEvent(new Event('input'));
    });
    const offered = await page.inputValue('#dl-filename');
    await page.click('#dl-start');
    await chooser.open();
    assert.deepEqual(await chooser.crumbs(), ['Рабочая папка', 'maps']);
    assert.equal(await page.inputValue('#fc-name'), offered);
    await chooser.name('Москва');
    await page.keyboard.press('Enter');
    await toastMatching(page, /^✅ Сохранено: Москва\.sqlitedb \(\d+ тайлов\)$/, 60000);
    const file = path.join(work, 'maps', 'Москва.sqlitedb');
    assert.equal(execFileSync('sqlite3', [file, 'PRAGMA integrity_check'], { encoding: 'utf8' }).trim(), 'ok');
    assert.ok(Number(execFileSync('sqlite3', [file, 'SELECT COUNT(*) FROM tiles'], { encoding: 'utf8' })) > 0);
    await openMyMaps();
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#offline-list .offline-card-name')).some((e) => e.textContent === 'Москва.sqlitedb'));
  });
});
