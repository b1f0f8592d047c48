'use strict';
// Looking at a driven track: the analysis panel with its chart modes,
// figures, a stretch chosen on the chart and its edits, the saved stretch
// read back by gpsbabel, and the track coloured on the map.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { ARTIFACTS } = require('./support/app');
const { reloadedPageSuite, toast } = require('./support/page');

// 121 points every 10 s heading north at 18 km/h (50 m a step), a hill of
// 40 m in the middle and a 3-minute halt at point 80.
const M = 1 / 111195;
// `vary` makes the speed swing between 7 and 29 km/h instead.
function runGpx(vary = false) {
  const pts = [];
  let north = 0, t = Date.UTC(2026, 4, 1, 8, 0, 0);
  for (let i = 0; i <= 120; i++) {
    if (i > 0) {
      if (i > 80 && i <= 98) { t += 10000; } else { north += vary ? 50 + 30 * Math.sin(i / 8) : 50; t += 10000; }
    }
    const ele = 150 + 40 * Math.sin(Math.PI * Math.min(1, north / 5000));
    pts.push(`<trkpt lat="${(55.7 + north * M).toFixed(7)}" lon="37.6"><ele>${ele.toFixed(1)}</ele><time>${new Date(t).toISOString().replace('.000', '')}</time></trkpt>`);
  }
  return `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Заезд</name><trkseg>
${pts.join('\n')}
</trkseg></trk></gpx>`;
}

test.describe('track analysis', () => {
  let page;
  const ctx = reloadedPageSuite(test, 'analysis', (p) => { page = p; });
  const names = () => page.evaluate(() => OxTrackStore.state.tracks.map((t) => `${t.name}:${t.points.length}`));
  const analysis = () => page.evaluate(() => OxTrackAnalysis.state());

  async function openAnalysis(vary) {
    await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'run.gpx', { path: null, format: 'gpx' }) && true, runGpx(vary));
    await page.evaluate(() => { OxTracks.select(OxTrackStore.state.tracks[0]); OxTracks.fitTrack(OxTrackStore.state.tracks[0]); OxWindows.openModal('tracks-modal'); });
    await page.click('#track-analyse');
    await page.waitForSelector('#analysis-panel:not([hidden])');
    await page.waitForFunction(() => OxTrackAnalysis.hasChart());
    assert.equal(await page.isVisible('#tracks-modal'), false, 'the tracks window closed');
    // the whole track above the panel
    await page.evaluate(() => {
      const b = OxTrackStore.state.tracks[0].points.map((p) => [p.lat, p.lng]);
      OxMap.map.fitBounds(b, { paddingTopLeft: [30, 30], paddingBottomRight: [30, 290], animate: false });
    });
  }
  // Drags across the chart from one share of its width to another.
  async function dragChart(from, to) {
    const box = await page.$eval('#analysis-chart', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    const left = box.x + 52, width = box.w - 64;
    await page.mouse.move(left + width * from, box.y + box.h / 2);
    await page.mouse.down();
    await page.mouse.move(left + width * (from + to) / 2, box.y + box.h / 2, { steps: 3 });
    await page.mouse.move(left + width * to, box.y + box.h / 2, { steps: 3 });
    await page.mouse.up();
  }
  const statRows = () => page.$$eval('#analysis-stats .analysis-row', (rows) => Object.fromEntries(rows.map((r) => [r.children[0].textContent, r.children[1].textContent])));

  test('figures and chart modes; map and chart follow each other', async () => {
    await openAnalysis();
    assert.equal(await page.textContent('#analysis-title'), 'Анализ: Заезд');
    const rows = await statRows();
    assert.equal(rows['Длина'], '5,10 км');
    assert.equal(rows['Всего'], '20 мин');
    assert.equal(rows['На стоянках'], '3 мин');
    assert.equal(rows['Средняя в движении'], '18,0 км/ч');
    assert.equal(rows['Набор / сброс'], '+39 / −39 м');
    assert.deepEqual(await page.$$eval('#analysis-stats h4', (h) => h.map((x) => x.textContent)),
      ['Время', 'Расстояние и скорость', 'Высота', 'Остановки: 1', 'По километрам: 6']);
    assert.deepEqual(await page.$$eval('.analysis-splits tbody td:first-child', (c) => c.map((x) => x.textContent)), ['1', '2', '3', '4', '5', '6*']);

    const active = () => page.$$eval('.analysis-seg button.active', (b) => b.map((x) => x.textContent));
    assert.deepEqual(await active(), ['Высота', 'Расстояние']);
    await page.screenshot({ path: path.join(ARTIFACTS, 'analysis-panel-light.png') });
    for (const [button, want] of [['#analysis-m-speed', ['Скорость', 'Расстояние']], ['#analysis-x-time', ['Скорость', 'Время']], ['#analysis-m-slope', ['Уклон', 'Время']]]) {
      await page.click(button);
      assert.deepEqual(await active(), want);
      await page.waitForFunction(() => OxTrackAnalysis.hasChart());
    }
    // the time axis is labelled with clock times
    assert.equal(await page.evaluate(() => OxTrackAnalysis.state().axis), 'time');

    // hovering the chart puts the dot on the map; hovering the map moves the chart's pointer
    const box = await page.$eval('#analysis-chart', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.move(box.x + 52 + (box.w - 64) * 0.25, box.y + box.h / 2);
    await page.waitForFunction(() => OxTrackAnalysis.state().hover > 0);
    assert.equal(await page.isVisible('#analysis-tip'), true);
    assert.match(await page.textContent('#analysis-tip'), /км · \d\d:\d\d · \d+ м · \d+,\d км\/ч/);
    const onMap = await page.evaluate(() => {
      const t = OxTrackStore.state.tracks[0], q = OxTracks.pointPixel(t, 40), r = OxMap.map.getContainer().getBoundingClientRect();
      return { x: r.left + q.x + 5, y: r.top + q.y };
    });
    await page.mouse.move(onMap.x, onMap.y);
    await page.waitForFunction(() => Math.abs(OxTrackAnalysis.state().hover - 40) <= 1);
  });

  test('a stretch chosen on the chart: cut with undo, then saved apart and read back by gpsbabel', async () => {
    await openAnalysis();
    await dragChart(0.3, 0.6);
    const sel = (await analysis()).sel;
    assert.ok(sel && sel[0] > 20 && sel[1] < 100 && sel[1] - sel[0] > 20, JSON.stringify(sel));
    assert.match(await page.textContent('#analysis-sel-text'), /^1,\d\d км · \d+ мин · ср\. \d+,\d км\/ч · \+\d+ \/ −\d+ м · уклон [+−]\d+,\d%$/);

    await page.click('#analysis-cut');
    await toast(page, '✓ Трек разрезан на 3 части (Ctrl+Z — вернуть)');
    assert.deepEqual(await names(), [`Заезд (1):${sel[0] + 1}`, `Заезд (2):${sel[1] - sel[0] + 1}`, `Заезд (3):${121 - sel[1]}`]);
    const followed = await analysis();
    assert.equal(await page.textContent('#analysis-title'), 'Анализ: Заезд (2)', 'the panel follows the part holding the stretch');
    assert.equal(followed.sel, null);
    await page.click('#map', { position: { x: 20, y: 20 } });
    await page.keyboard.press('Control+z');
    assert.deepEqual(await names(), ['Заезд:121']);
    // the analysed part is gone: the panel closes on its next check
    await page.waitForSelector('#analysis-panel', { state: 'hidden' });

    await page.evaluate(() => { OxTracks.select(OxTrackStore.state.tracks[0]); OxTrackAnalysis.open(); });
    await page.waitForFunction(() => OxTrackAnalysis.hasChart());
    await dragChart(0.3, 0.6);
    const apart = (await analysis()).sel;
    await page.click('#analysis-apart');
    await toast(page, '✓ Участок сохранён отдельным треком «Заезд — участок» (Ctrl+Z — убрать)');
    assert.deepEqual(await names(), ['Заезд:121', `Заезд — участок:${apart[1] - apart[0] + 1}`]);

    // write the new track alone through the save dialog
    const target = path.join(ctx.app.home, 'stretch.gpx');
    await page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), { kind: 'save', answer: target });
    await page.evaluate(() => OxGeoExport.showSaveGPXDialog());
    await page.click('#gpx-select-groups .gpx-select-row:has-text("Заезд") >> nth=0 >> input');
    assert.equal(await page.textContent('#gpx-select-summary'), 'Будет записано: 0 точек, 1 трек, 0 маршрутов');
    await page.click('#gpx-select-save');
    await toast(page, '✓ Сохранено и проверено: stretch.gpx');
    const csv = execFileSync('gpsbabel', ['-t', '-i', 'gpx', '-f', target, '-o', 'unicsv,utc=0', '-F', '-'], { encoding: 'utf8' }).trim().split(/\r?\n/);
    const head = csv[0].split(','), rows = csv.slice(1).map((l) => l.split(','));
    assert.equal(rows.length, apart[1] - apart[0] + 1, 'every point of the stretch');
    const col = (name) => head.indexOf(name);
    const expectLat = (i) => 55.7 + Math.min(i, 80) * 50 * M + Math.max(0, i - 98) * 50 * M;
    assert.ok(Math.abs(Number(rows[0][col('Latitude')]) - expectLat(apart[0])) < 1e-6, rows[0].join(','));
    const t0 = Date.UTC(2026, 4, 1, 8, 0, 0) + apart[0] * 10000;
    assert.equal(`${rows[0][col('Date')]} ${rows[0][col('Time')]}`.replace(/\//g, '-'), new Date(t0).toISOString().slice(0, 19).replace('T', ' '));
  });

  test('colouring by speed with its legend; the dark theme redraws the panel', async () => {
    await openAnalysis(true);
    await page.selectOption('#analysis-color', 'speed');
    await page.waitForFunction(() => OxTrackAnalysis.colorLayerCount() > 1);
    assert.equal(await page.textContent('#analysis-legend-text'), 'медленно … быстро');
    assert.equal(await page.isVisible('#analysis-legend'), true);
    // the track's own line is dimmed under the colours
    assert.equal(await page.evaluate(() => OxTracks.workingLayers()[0].options.opacity), 0.25);
    // and its point markers step aside, or they would cover the colours
    await page.waitForFunction(() => OxTracks.markerCount(OxTrackStore.state.tracks[0]) === 0);
    await page.screenshot({ path: path.join(ARTIFACTS, 'analysis-colored-track.png') });
    await page.evaluate(() => OxTheme.setTheme('dark'));
    await page.waitForFunction(() => OxTrackAnalysis.hasChart());
    await page.screenshot({ path: path.join(ARTIFACTS, 'analysis-panel-dark.png') });
    await page.click('#analysis-close');
    assert.equal(await page.evaluate(() => OxTrackAnalysis.colorLayerCount()), 0);
    assert.equal(await page.evaluate(() => OxTracks.workingLayers()[0].options.opacity), 0.85);
    await page.waitForFunction(() => OxTracks.markerCount(OxTrackStore.state.tracks[0]) === 121);
    await page.evaluate(() => OxTheme.setTheme('light'));
  });

  test('a track without times: no time axis, no speed chart, dashes for time figures', async () => {
    await page.evaluate(() => {
      const pts = [0, 1, 2, 3].map((i) => ({ lat: 55.7 + i * 0.001, lng: 37.6 }));
      const t = OxTrackStore.createTrackFromPoints(pts, 'Нарисован', { pointsData: pts.map((_, i) => ({ ele: 100 + i })) });
      OxTracks.select(t);
      OxTrackAnalysis.open();
    });
    await page.waitForSelector('#analysis-panel:not([hidden])');
    await page.evaluate(() => OxTrackAnalysis.ready());
    assert.equal(await page.isDisabled('#analysis-x-time'), true);
    assert.equal(await page.isDisabled('#analysis-m-speed'), true);
    assert.equal(await page.getAttribute('#analysis-m-speed', 'title'), 'В треке нет времени точек');
    const rows = await statRows();
    assert.deepEqual([rows['Всего'], rows['В движении'], rows['Средняя'], rows['Старт — финиш']], ['—', '—', '—', '—']);
    // a two-point selection is enough to trim; the whole track is not
    await page.evaluate(() => OxTrackAnalysis.select(0, 3));
    await page.click('#analysis-trim');
    await toast(page, 'Выделен весь трек — обрезать нечего');
    await page.evaluate(() => OxTrackAnalysis.select(1, 2));
    await page.click('#analysis-trim');
    await toast(page, '✓ Трек обрезан по участку (Ctrl+Z — вернуть)');
    assert.deepEqual(await names(), ['Нарисован:2']);
    await page.evaluate(() => OxWaypoints.undoLastAction());
    assert.deepEqual(await names(), ['Нарисован:4']);
  });
  test('a cut keeps the colouring; the next track without times shows its elevation, not an empty speed chart', async () => {
    await openAnalysis(true);
    await page.click('#analysis-m-speed');
    await page.selectOption('#analysis-color', 'speed');
    await page.waitForFunction(() => OxTrackAnalysis.colorLayerCount() > 1);
    await dragChart(0.3, 0.6);
    await page.click('#analysis-cut');
    await toast(page, '✓ Трек разрезан на 3 части (Ctrl+Z — вернуть)');
    assert.equal(await page.textContent('#analysis-title'), 'Анализ: Заезд (2)');
    await page.evaluate(() => OxTrackAnalysis.ready());
    await page.waitForFunction(() => OxTrackAnalysis.colorLayerCount() > 1);
    assert.equal(await page.inputValue('#analysis-color'), 'speed', 'the colouring stays chosen');
    assert.equal(await page.isVisible('#analysis-legend'), true);

    await page.evaluate(() => {
      const pts = [0, 1, 2, 3].map((i) => ({ lat: 55.7 + i * 0.001, lng: 37.62 }));
      OxTracks.select(OxTrackStore.createTrackFromPoints(pts, 'Без времени', { pointsData: pts.map((_, i) => ({ ele: 100 + i })) }));
    });
    await page.waitForFunction(() => document.getElementById('analysis-title').textContent === 'Анализ: Без времени');
    await page.evaluate(() => OxTrackAnalysis.ready());
    assert.equal((await analysis()).metric, 'ele');
    assert.deepEqual(await page.$$eval('#analysis-panel [id^="analysis-m-"]', (b) => b.map((x) => [x.id, x.classList.contains('active'), x.disabled])),
      [['analysis-m-ele', true, false], ['analysis-m-speed', false, true], ['analysis-m-slope', false, false]]);
  });
});
