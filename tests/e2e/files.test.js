'use strict';
// Geodata files end to end: dropped on the map and chosen in the file dialog,
// listed under "Загружено", written through the save dialog in every format
// and checked on disk, and a save dialog that never answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, programSuite, toast } = require('./support/page');
const Gpx = require('../../ui/js/files/ox-gpx.js');
const Ozi = require('../../ui/js/files/ox-ozi.js');

const M = 1 / 111195;
const RAID = `\uFEFF<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="someone" xmlns="http://www.topografix.com/GPX/1/1" xmlns:gx="urn:vendor:ext">
  <wpt lat="55.750000" lon="37.610000"><name>Старт</name><desc>У ворот, слева</desc>
    <extensions><gx:DisplayColor>#00ff00</gx:DisplayColor><gx:Proximity>150</gx:Proximity></extensions></wpt>
  <wpt lat="55.760000" lon="37.630000"><name>КП2</name></wpt>
  <trk><name>Разведка</name>
    <trkseg><trkpt lat="55.75" lon="37.61"><ele>150.5</ele><time>2026-05-01T08:00:00Z</time></trkpt>
      <trkpt lat="55.755" lon="37.62"><ele>152</ele><time>2026-05-01T08:01:00Z</time></trkpt></trkseg>
    <trkseg><trkpt lat="55.757" lon="37.625"/><trkpt lat="55.76" lon="37.63"/></trkseg>
  </trk>
  <rte><name>Гонка</name>
    <rtept lat="${(55.76 + 20 * M).toFixed(7)}" lon="37.63"><name>КП2</name></rtept>
    <rtept lat="55.77" lon="37.64"><name>Финиш</name></rtept>
  </rte>
</gpx>`;

test.describe('geodata files', () => {
  const ctx = programSuite(test);
  let page;
  let work;
  const out = (name) => path.join(ctx.app.home, 'out', name);
  const answer = (a) => page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), a);
  const dialogsShown = () => page.evaluate(() => fetch('/__test/dialogs').then((r) => r.json()));
  const logPhases = () => fs.readFileSync(path.join(work, 'export.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  // The log is appended after the user was told, so wait until its last line
  // is the one awaited: a phase, or a test of the line (an earlier save's
  // line of the same phase is not the one).
  const logUntil = async (last, ms = 30000) => {
    const wanted = typeof last === 'function' ? last : (l) => l.phase === last;
    const end = Date.now() + ms;
    for (;;) {
      let log = [];
      // The program rewrites the whole log on each line; a read may catch it half written.
      try { log = logPhases(); } catch (e) { log = []; }
      if (log.length && wanted(log[log.length - 1])) return log;
      if (Date.now() > end) return log;
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const importRaid = () => page.evaluate((t) => OxGeoImport.loadGPXFile(t, 'raid.gpx', { path: null, format: 'gpx' }) && true, RAID);

  test.before(async () => {
    page = await openReady(ctx.browser, ctx.app);
    work = await page.evaluate(() => OxWorkFolder.path());
    fs.mkdirSync(path.join(ctx.app.home, 'out'), { recursive: true });
  });
  test.beforeEach(async () => {
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-files-' + t.name.replace(/\W+/g, '-'));
  });

  test('a GPX dropped on the map brings points, tracks and routes and is listed under "Загружено"', async () => {
    const outline = await page.evaluate((text) => {
      const dt = new DataTransfer();
      dt.items.add(new File([text], 'raid.gpx', { type: 'application/gpx+xml' }));
      const map = document.getElementById('map');
      map.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
      const s = getComputedStyle(map);
      const seen = [s.outlineStyle, s.outlineWidth];
      map.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return seen.concat(map.classList.contains('drop-target'));
    }, RAID);
    assert.deepEqual(outline, ['dashed', '3px', false]);
    await toast(page, '✓ GPX: 2 точки, 1 трек, 1 маршрут — raid.gpx');
    const state = await page.evaluate(() => ({
      sets: OxWaypointStore.state.waypointSets.map((s) => s.name),
      points: OxWaypointStore.state.waypoints.map((p) => [p.name, p.desc, p.color, p.radius]),
      track: OxTrackStore.state.tracks.map((t) => [t.name, t.points.length, t.pointsData[2].seg]),
      route: OxRouteStore.state.routes.map((r) => [r.name, r.pointWaypointIds[0] === OxWaypointStore.state.waypoints[1].id]),
      open: ['wp-modal', 'tracks-modal', 'routes-modal'].map((id) => OxWindows.isOpen(id)),
    }));
    assert.deepEqual(state, {
      sets: ['raid'], points: [['Старт', 'У ворот, слева', '#00ff00', 150], ['КП2', '', '#df7a4a', 30]],
      track: [['Разведка', 4, 1]], route: [['Гонка', true]], open: [true, true, true],
    });

    // an unknown file says so
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'notes.kml'));
      document.getElementById('map').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await toast(page, 'Формат не поддерживается: .kml');

    await page.click('#btn-files');
    await page.waitForSelector('#files-modal.open');
    assert.deepEqual(await page.$$eval('.files-loaded-row', (rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim())),
      ['raid.gpx GPX 2 тчк · 1 трек · 1 марш']);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'files-window.png') });

    // deleting every object drops the entry on "Обновить"
    await page.evaluate(() => {
      OxWaypointStore.state.waypointSets.slice().forEach((s) => OxWaypointStore.deleteWaypointSet(s.id));
      OxTrackStore.state.tracks.slice().forEach((t) => OxTrackStore.removeTrackObject(t));
      OxRouteStore.state.routes.slice().forEach((r) => OxRouteStore.removeRouteObject(r));
      OxImported.removeGpx(OxImported.gpxFiles().map((d) => d.id));
    });
    await page.click('#files-loaded-refresh');
    assert.equal(await page.$$eval('.files-loaded-row', (r) => r.length), 0);
    assert.equal(await page.isVisible('text=Импортированных файлов пока нет'), true);
  });

  test('the Points window loads a GPX through the file dialog, starting in the work folder', async () => {
    const file = path.join(ctx.app.home, 'in', 'Рейд.GPX');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, RAID);
    await answer({ kind: 'open', answer: [file] });
    await page.click('#btn-wp-list');
    await page.click('#wp-modal .file-load');
    await toast(page, '✓ GPX: 2 точки, 1 трек, 1 маршрут — Рейд.GPX');
    const shown = (await dialogsShown()).filter((d) => d.kind === 'open').pop();
    assert.deepEqual([shown.title, shown.defaultPath, shown.filters, shown.multiple],
      ['Открыть файлы WPT, GPX', path.join(work, 'waypoints'), [{ name: 'Файлы', extensions: ['wpt', 'WPT', 'gpx', 'GPX'] }], true]);
    assert.deepEqual(await page.evaluate(() => OxImported.sources().map((e) => [e.key, e.entityCounts])),
      [['gpx::' + file, { waypoints: 2, tracks: 1, routes: 1 }]]);
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-last-open-dir:gpx')), path.dirname(file));
    // the "Файлы" window's PLT tile: a file without the header lines, bare pairs
    const plt = path.join(ctx.app.home, 'in', 'ход.plt');
    fs.writeFileSync(plt, '55.1,37.1\r\n55.2,37.2\r\n55.3,37.3\r\n');
    await answer({ kind: 'open', answer: [plt] });
    await page.evaluate(() => OxWindows.closeAllModals());
    await page.click('#btn-files');
    await page.click('#files-modal [data-file-load="plt"]');
    await toast(page, '✓ Загружено 1 трек из ход.plt');
    assert.deepEqual((await dialogsShown()).pop().filters, [{ name: 'Файлы', extensions: ['plt', 'PLT'] }]);
    assert.deepEqual(await page.evaluate(() => OxTrackStore.state.tracks.map((t) => [t.name, t.points.length])), [['Разведка', 4], ['ход 1', 3]]);
    await page.click('#files-loaded-refresh');
    assert.deepEqual(await page.$$eval('.files-loaded-row', (rows) => rows.map((r) => r.innerText.replace(/\s+/g, ' ').trim())),
      ['ход.plt PLT 1 трек ' + plt, 'Рейд.GPX GPX 2 тчк · 1 трек · 1 марш ' + file]);
    await page.screenshot({ path: path.join(ARTIFACTS, 'files-window-loaded.png') });

    // an entry leaves the register as soon as none of its objects is left
    const wpt = path.join(ctx.app.home, 'in', 'склад.wpt');
    fs.writeFileSync(wpt, 'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n'
      + '1,Склад,55.500000,37.500000,1,1,0,0,255,,0,0,,30,-777,,,,,,\r\n');
    await answer({ kind: 'open', answer: [wpt] });
    await page.evaluate(() => OxWindows.closeAllModals());
    await page.click('#btn-files');
    await page.click('#files-modal [data-file-load="wpt"]');
    await toast(page, '✓ Загружено 1 точка из склад.wpt');
    const formats = () => page.evaluate(() => OxImported.sources().map((e) => e.format).sort());
    assert.deepEqual(await formats(), ['gpx', 'plt', 'wpt']);
    await page.evaluate(() => OxWaypointStore.deleteWaypoints(OxWaypointStore.state.waypoints.filter((p) => p.name === 'Склад')));
    assert.deepEqual(await formats(), ['gpx', 'plt']);
    // the GPX file keeps its entry while its track and route remain
    await page.evaluate(() => OxWaypointStore.deleteWaypoints(OxWaypointStore.state.waypoints.slice()));
    assert.deepEqual(await formats(), ['gpx', 'plt']);
  });

  test('every writer saves through the dialog, and the files read back as the objects', async () => {
    await importRaid();
    const model = await page.evaluate(() => ({
      points: OxWaypointStore.state.waypoints.map((p) => ({ name: p.name, lat: p.lat, lng: p.lng, desc: p.desc, radius: p.radius })),
      tracks: OxTrackStore.state.tracks.map((t) => ({ name: t.name, points: t.points, ele: t.pointsData.map((d) => d.ele) })),
      routes: OxRouteStore.state.routes.map((r) => ({ name: r.name, points: r.points, labels: r.labels })),
    }));
    const cases = [
      { win: 'wp-modal', btn: '#btn-wp-list', ext: 'gpx', name: 'raid.gpx', folder: 'gpx', filter: 'Файлы GPX' },
      { win: 'wp-modal', btn: '#btn-wp-list', ext: 'wpt', name: 'raid.wpt', folder: 'waypoints', filter: 'Файлы точек (WPT)' },
      { win: 'tracks-modal', btn: '#btn-tracks', ext: 'gpx', name: 'tracks.gpx', folder: 'gpx', filter: 'Файлы GPX' },
      { win: 'tracks-modal', btn: '#btn-tracks', ext: 'plt', name: 'tracks.plt', folder: 'tracks', filter: 'Файлы треков (PLT)' },
      { win: 'routes-modal', btn: '#btn-routes', ext: 'gpx', name: 'routes.gpx', folder: 'gpx', filter: 'Файлы GPX' },
      { win: 'routes-modal', btn: '#btn-routes', ext: 'rte', name: 'routes.rte', folder: 'routes', filter: 'Файлы маршрутов (RTE)' },
    ];
    // The first save of an extension starts in its type folder, later ones
    // in the folder that extension was last saved to.
    const savedBefore = new Set();
    for (const c of cases) {
      const target = out('w-' + c.name);
      await answer({ kind: 'save', answer: target });
      await page.evaluate(() => OxWindows.closeAllModals());
      await page.click(c.btn);
      await page.click(`#${c.win} .file-save`);
      await page.waitForSelector('#file-save-menu:not([hidden])');
      if (c.win === 'tracks-modal') await page.screenshot({ path: path.join(ARTIFACTS, 'files-footer-menu.png') });
      assert.deepEqual(await page.$$eval('#file-save-menu .menu-item', (i) => i.map((x) => x.textContent)), ['в .gpx', 'в .' + (c.ext === 'gpx' ? { 'wp-modal': 'wpt', 'tracks-modal': 'plt', 'routes-modal': 'rte' }[c.win] : c.ext)]);
      await page.click(`#file-save-menu .menu-item:has-text("в .${c.ext}")`);
      await toast(page, '✓ Сохранено и проверено: w-' + c.name);
      const shown = (await dialogsShown()).filter((d) => d.kind === 'save').pop();
      const startFolder = savedBefore.has(c.ext) ? path.dirname(target) : path.join(work, c.folder);
      savedBefore.add(c.ext);
      assert.deepEqual([shown.title, shown.defaultPath, shown.filters[0].name],
        ['Сохранить файл ' + c.ext.toUpperCase(), path.join(startFolder, c.name), c.filter], c.name);
      const text = fs.readFileSync(target, 'utf8');
      if (c.ext === 'gpx') {
        const back = Gpx.read(text, {});
        assert.equal(text.split('\n')[1].startsWith('<gpx version="1.1" creator="OXD"'), true);
        if (c.win === 'wp-modal') assert.deepEqual(back.waypoints.map((w) => ({ name: w.name, lat: w.lat, lng: w.lng, desc: w.desc, radius: w.radius })), model.points);
        if (c.win === 'tracks-modal') {
          assert.equal((text.match(/<trkseg>/g) || []).length, 2, 'two pieces stay two trkseg');
          assert.deepEqual(back.tracks.map((t) => t.points), model.tracks.map((t) => t.points));
        }
        if (c.win === 'routes-modal') assert.deepEqual(back.routes.map((r) => [r.name, r.labels]), model.routes.map((r) => [r.name, r.labels]));
      } else if (c.ext === 'wpt') {
        assert.equal(text.split('\r\n').length, 6);
        assert.deepEqual(Ozi.readWpt(text, {}).map((w) => ({ name: w.name, lat: w.lat, lng: w.lng, desc: w.desc, radius: w.radius })), model.points);
      } else if (c.ext === 'plt') {
        const lines = text.split('\r\n');
        assert.deepEqual(lines.slice(4, 6), ['0,2,' + lines[4].split(',')[2] + ',Разведка,1,0,2,8421376', '4']);
        assert.equal(lines[8].split(',')[3], '-777', 'a point without elevation keeps "no value"');
        const back = Ozi.readPlt(text, 'tracks.plt');
        assert.deepEqual(back[0].points.map((p) => [p.lat.toFixed(6), p.lng.toFixed(6)]), model.tracks[0].points.map((p) => [p.lat.toFixed(6), p.lng.toFixed(6)]));
        assert.equal(back[0].pointsData[0].ele.toFixed(1), '150.5');
      } else {
        assert.deepEqual(Ozi.readRte(text, {}).map((r) => [r.name, r.labels, r.points.map((p) => [p.lat.toFixed(6), p.lng.toFixed(6)])]),
          model.routes.map((r) => [r.name, r.labels, r.points.map((p) => [p.lat.toFixed(6), p.lng.toFixed(6)])]));
      }
    }
    const log = await logUntil((l) => l.phase === 'success' && l.exportType === 'rte');
    assert.deepEqual(log.slice(-4).map((l) => [l.phase, l.exportType]), [['validate', 'rte'], ['dialog_pending', 'rte'], ['write', 'rte'], ['success', 'rte']]);
    assert.ok(!fs.readFileSync(path.join(work, 'export.log'), 'utf8').includes('Разведка'), 'the log holds no saved text');
  });

  test('the save menu: arrow keys move, Esc closes it and gives the focus back, Tab or a press outside closes it', async () => {
    await page.click('#btn-routes');
    const button = '#routes-modal .file-save';
    const focused = () => page.evaluate(() => document.activeElement.textContent);
    await page.click(button);
    assert.equal(await focused(), 'в .gpx');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'в .rte');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'в .gpx', 'wraps around');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'в .rte');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#file-save-menu'), true);
    assert.equal(await focused(), 'Сохранить ▾');
    assert.equal(await page.evaluate(() => OxWindows.isOpen('routes-modal')), true, 'Esc closed only the menu');
    await page.click(button);
    await page.keyboard.press('Tab');
    assert.equal(await page.isHidden('#file-save-menu'), true);
    await page.click(button);
    await page.mouse.click(200, 400);
    assert.equal(await page.isHidden('#file-save-menu'), true);
  });

  test('the selection dialog writes what is checked; an invalid object stops the save before the dialog', async () => {
    await importRaid();
    await page.click('#map');
    await page.keyboard.press('Control+s');
    await page.waitForSelector('#gpx-select-modal.open');
    assert.equal(await page.textContent('#gpx-select-summary'), 'Будет записано: 2 точки, 1 трек, 1 маршрут');
    await page.click('#gpx-select-groups .gpx-select-row:has-text("Разведка") input');
    assert.equal(await page.textContent('#gpx-select-summary'), 'Будет записано: 2 точки, 0 треков, 1 маршрут');
    await page.screenshot({ path: path.join(ARTIFACTS, 'files-gpx-selection.png') });
    const target = out('selection.gpx');
    await answer({ kind: 'save', answer: target });
    await page.click('#gpx-select-save');
    await toast(page, '✓ Сохранено и проверено: selection.gpx');
    const shown = (await dialogsShown()).filter((d) => d.kind === 'save').pop();
    assert.equal(path.basename(shown.defaultPath), 'oxd-export.gpx');
    const back = Gpx.read(fs.readFileSync(target, 'utf8'), {});
    assert.deepEqual([back.waypoints.length, back.tracks.length, back.routes.length], [2, 0, 1]);

    // nothing checked
    await page.evaluate(() => OxGeoExport.showSaveGPXDialog());
    await page.$$eval('#gpx-select-groups input:checked', (boxes) => boxes.forEach((b) => b.click()));
    await page.click('#gpx-select-save');
    await toast(page, 'Выберите хотя бы один объект');
    await page.click('#gpx-select-modal [data-action="close-modal"]');

    // a broken elevation
    await page.evaluate(() => { OxTrackStore.state.tracks[0].pointsData[1].ele = NaN; });
    const before = (await dialogsShown()).length;
    await page.evaluate(() => OxGeoExport.saveTracksGPX());
    await toast(page, 'Ошибка сохранения: Некорректные данные: Трек «Разведка», точка 2: высота');
    assert.equal((await dialogsShown()).length, before, 'no dialog opened');
    assert.deepEqual((await logUntil('error')).slice(-1).map((l) => [l.phase, l.step, l.errorCode]), [['error', 'validate', 'validation_failed']]);
  });

  test('a save dialog that never answers: emergency copy in backup, the notice, and the late answer still saved', async () => {
    await importRaid();
    await page.evaluate(() => OxFileIo.setTimeouts({ focusedMs: 700, hardMs: 1200, pollMs: 50 }));
    const late = out('late.rte');
    await answer({ kind: 'save', answer: late, delayMs: 3500 });
    await page.evaluate(() => { OxGeoExport.saveRoutesRTE(); });
    await page.waitForFunction(() => /^✓ Аварийная копия сохранена: export-rte-\d{8}-\d{6}-\d{3}-\d+\.rte$/.test(document.getElementById('toast').textContent));
    const copyName = (await page.textContent('#toast')).split(': ')[1];
    const copy = path.join(work, 'backup', copyName);
    await page.waitForSelector('#oxd-dialog.open');
    assert.deepEqual(await page.$$eval('#oxd-dialog-title, #oxd-dialog-message, #oxd-dialog-ok', (e) => e.map((x) => x.textContent)), [
      'Файл сохранён автоматически',
      'Окно выбора файла не ответило. Данные автоматически сохранены и проверены:\n' + copy
        + '\nЕсли окно появится позже, можно выбрать файл: он тоже будет сохранён, пока вы не начали новый экспорт.',
      'Понятно',
    ]);
    assert.equal(await page.isVisible('#oxd-dialog-cancel'), false);
    const text = fs.readFileSync(copy, 'utf8');
    assert.ok(text.startsWith('OziExplorer Route File Version 1.0\r\n'));
    await page.click('#oxd-dialog-ok');

    await page.waitForFunction(() => document.getElementById('toast').textContent === '✓ Поздно выбранный файл сохранён и проверен: late.rte',
      null, { timeout: 8000 });
    assert.equal(fs.readFileSync(late, 'utf8'), text);
    const phases = (await logUntil('dialog_late_success')).map((l) => l.phase);
    assert.deepEqual(phases.slice(-5), ['validate', 'dialog_pending', 'dialog_timeout', 'backup_success', 'dialog_late_success']);
  });
  // A name cut in the middle of an emoji holds half a surrogate pair, which
  // no file can store: it is written as U+FFFD instead of failing the save.
  test('a point named with half an emoji is exported to GPX and saved in the session', async () => {
    await page.evaluate(() => OxWaypoints.addWaypoint({ lat: 55.75, lng: 37.61 }, 'Привал ' + '😀'.slice(0, 1), { silent: true }));
    const target = out('half-emoji.gpx');
    await answer({ kind: 'save', answer: target });
    await page.evaluate(() => { OxGeoExport.saveWaypointsGPX(); });
    await toast(page, '✓ Сохранено и проверено: half-emoji.gpx');
    assert.deepEqual(Gpx.read(fs.readFileSync(target, 'utf8'), {}).waypoints.map((w) => w.name), ['Привал \uFFFD']);

    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), true);
    const session = JSON.parse(fs.readFileSync(path.join(work, 'session.json'), 'utf8'));
    assert.deepEqual(session.waypoints.map((w) => w.name.toWellFormed()), ['Привал \uFFFD']);
  });
});

// The disk is nearly full: no file of the program may grow past 96 KiB. An
// export over an earlier file that does not fit fails, and the earlier file
// must still be there as it was.
test.describe('an export that does not fit', () => {
  const ctx = programSuite(test, {}, { fileSizeLimit: 96 * 1024 });
  let page;
  test.before(async () => { page = await openReady(ctx.browser, ctx.app); });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-files-' + t.name.replace(/\W+/g, '-'));
  });

  test('a failed export over an earlier file keeps that file and says so', async () => {
    // Each "&" of the note takes one byte in the session and five in a GPX
    // file: the session fits, the export does not.
    const note = '&amp;'.repeat(40000);
    const gpx = `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="someone" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.75" lon="37.61"><name>Склад</name><desc>${note}</desc></wpt>
</gpx>`;
    await page.evaluate((t) => OxGeoImport.loadGPXFile(t, 'big.gpx', { path: null, format: 'gpx' }) && true, gpx);
    const target = path.join(ctx.app.home, 'out', 'points.gpx');
    fs.mkdirSync(path.dirname(target), { recursive: true });
    const earlier = '<gpx>the export of yesterday</gpx>\n';
    fs.writeFileSync(target, earlier);

    await page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }),
      { kind: 'save', answer: target });
    await page.click('#btn-wp-list');
    await page.click('#wp-modal .file-save');
    await page.click('#file-save-menu .menu-item:has-text("в .gpx")');
    await toast(page, 'Ошибка сохранения: Не удалось записать файл: File too large');
    assert.equal(fs.readFileSync(target, 'utf8'), earlier);
    assert.deepEqual(fs.readdirSync(path.dirname(target)), ['points.gpx'], 'no temporary file is left beside it');
  });
});
