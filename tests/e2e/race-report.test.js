'use strict';
// The race report end to end: the planned race of tests/fixtures/make-race.js
// loaded as GPX, the report made through its dialog, its cards, legs, charts
// and timeline, a leg shown on the map, and the exported HTML file opened in
// a browser that may fetch nothing, showing the same figures.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ARTIFACTS, launchBrowser } = require('./support/app');
const { reloadedPageSuite, toast } = require('./support/page');
const { loadTrackAndRoute, generateReport, reportCards, legRows: raceLegRows } = require('./support/race-page');
const { makeRace, TRACK_NAME, ROUTE_NAME } = require('../fixtures/make-race.js');

const race = makeRace();
const exp = race.expected;
// The figures as a person reads them, from the plan's numbers.
function dur(sec) {
  const h = Math.floor(sec / 3600), m = Math.floor(sec % 3600 / 60), s = sec % 60, p = (v) => String(v).padStart(2, '0');
  return h ? `${h}:${p(m)}:${p(s)}` : `${m}:${p(s)}`;
}
const comma = (s) => s.replace('.', ',');
const km = (m) => comma((m / 1000).toFixed(2)) + ' км';
const kmh = (ms) => comma((ms * 3.6).toFixed(1)) + ' км/ч';
const a = exp.auto;
const CARDS = {
  'Дистанция': km(a.dist), 'Время гонки': dur(a.raceTimeSec), 'В движении': dur(a.moveTime), 'Стоянки': dur(a.stopTime),
  'Ср. скорость': kmh(a.dist / a.raceTimeSec), 'Ср. в движении': kmh(a.dist / a.moveTime), 'Макс. скорость': kmh(a.maxSpeed),
  'Набор ↑': Math.round(a.elevGain) + ' м', 'Сброс ↓': Math.round(a.elevLoss) + ' м', 'Пропущено КП': exp.missed.join(', '),
};
const LEGS = exp.legs.map((l, i) => [String(i + 1), `${l.from} → ${l.to}`, km(l.dist), dur(l.totalTime), comma(l.avgKmh.toFixed(1)),
  l.stopTime ? dur(l.stopTime) : '—', '+' + Math.round(l.elevGain) + 'м', '100%']);

test.describe('race report', () => {
  let page;
  const ctx = reloadedPageSuite(test, 'race-report', (p) => { page = p; });
  const answer = (body) => page.evaluate((b) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(b) }), body);
  const dialogsShown = () => page.evaluate(() => fetch('/__test/dialogs').then((r) => r.json()));

  const loadRace = () => loadTrackAndRoute(page, race.gpx);
  const generate = (mode) => generateReport(page, mode);
  const cards = () => reportCards(page);
  const legRows = () => raceLegRows(page);
  // Share of the visible map (above the panel) the points from…to take in height.
  const legShare = (from, to) => page.evaluate(([f, t]) => {
    const m = OxMap.map, pts = OxTrackStore.state.tracks[0].points.slice(f, t + 1);
    const top = m.latLngToContainerPoint([Math.max(...pts.map((p) => p.lat)), pts[0].lng]).y;
    const bottom = m.latLngToContainerPoint([Math.min(...pts.map((p) => p.lat)), pts[0].lng]).y;
    const visible = m.getSize().y - document.getElementById('race-panel').offsetHeight;
    return { share: (bottom - top) / visible, inside: top >= 0 && bottom <= visible };
  }, [from, to]);

  test('the planned race: cards, legs, charts, timeline, a leg on the map, and the HTML file read offline', async (t) => {
    await loadRace();
    await page.click('#btn-tracks');
    await page.click('#track-race-report');
    await page.waitForSelector('#race-modal.open');
    assert.equal(await page.isVisible('#tracks-modal'), false);
    // the whole track: the race and the minute at 10 m/s after the finish
    assert.deepEqual(await page.$$eval('#race-track option', (o) => o.map((x) => x.textContent)), [`${TRACK_NAME} (${comma(((exp.track.dist + 600) / 1000).toFixed(1))} км)`]);
    assert.deepEqual(await page.$$eval('#race-route option', (o) => o.map((x) => x.textContent)), [`${ROUTE_NAME} (5 КП)`]);
    assert.equal(await page.inputValue('#race-radius'), '30');
    await page.click('#race-generate');
    await page.waitForSelector('#race-panel:not([hidden])');
    assert.equal(await page.isVisible('#race-modal'), false);

    assert.equal(await page.textContent('#race-subtitle'), `${TRACK_NAME} × ${ROUTE_NAME} · 4/5 КП`);
    assert.deepEqual(await cards(), CARDS);
    assert.deepEqual(await legRows(), LEGS);
    assert.deepEqual(await page.$$eval('#race-legs tr', (rs) => rs.map((r) => r.className)), ['', 'fast', 'slow']);
    // names with markup are text: no element made of them, nothing run
    assert.equal(await page.$$eval('#race-panel i, #race-panel b, #race-panel img, .race-label i', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.deepEqual(await page.$$eval('.race-label', (l) => l.map((x) => x.textContent.replace(/\s[\d:]+$/, ''))),
      ['Старт', 'КП1', '<i>КП2</i>', 'Финиш', '✕ Обход']);
    const clock = await page.evaluate((t) => new Date(t).toLocaleTimeString('ru-RU'), exp.taken[1].time);
    assert.equal(await page.textContent('.race-label-hit >> nth=1'), 'КП1 ' + clock);
    assert.deepEqual(await page.evaluate(() => OxRaceOverlays.layers().filter((l) => l.options.color === '#e07070' && l.getRadius && l.getRadius() === 8).map((l) => l.getPopup().getContent().textContent)),
      ['Стоянка 0:45', 'Стоянка 2:00'], 'the stops of the race on the map');
    await page.screenshot({ path: path.join(ARTIFACTS, 'race-report-legs.png') });

    // a leg clicked fills the map above the panel
    await page.click('#race-legs tr >> nth=1');
    const leg = await page.evaluate(() => OxRaceReport.report().legs[1]);
    const shown = await legShare(leg.fromIdx, leg.toIdx);
    assert.ok(shown.inside && shown.share > 0.5, JSON.stringify(shown));

    await page.click('[data-race-tab="charts"]');
    await page.waitForFunction(() => OxRaceReport.hasCharts());
    assert.equal(await page.isVisible('#race-legs'), false);
    const speed = await page.evaluate(() => {
      const c = OxRaceReport.chart('speed'), notes = c.options.plugins.annotation.annotations;
      return { lines: Object.values(notes).map((n) => [n.label.content, n.xMin]), last: c.data.datasets[0].data.slice(-1)[0].x,
        x: c.options.scales.x.title.text, y: c.options.scales.y.title.text };
    });
    assert.deepEqual(speed.lines.map((l) => l[0]), exp.taken.map((t) => t.label));
    assert.equal(speed.lines[1][1], exp.legs[0].dist / 1000);
    assert.equal(speed.last, a.dist / 1000);
    assert.deepEqual([speed.x, speed.y], ['км', 'км/ч']);
    // hovering the speed chart puts the cursor on the map
    const box = await page.$eval('#race-speed-chart', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.move(box.x + box.w * 0.5, box.y + box.h * 0.5);
    await page.waitForFunction(() => OxRaceOverlays.cursor() !== null);
    const at = await page.evaluate(() => { const c = OxRaceOverlays.cursor(), pts = OxTrackStore.state.tracks[0].points; return pts.findIndex((p) => p.lat === c.lat && p.lng === c.lng); });
    assert.ok(at > exp.taken[1].idx && at < exp.taken[3].idx, 'the cursor sits on the track near the middle of the race: ' + at);
    await page.screenshot({ path: path.join(ARTIFACTS, 'race-report-charts.png') });
    // a bar clicked shows its leg
    const bar = await page.evaluate(() => { const c = OxRaceReport.chart('bars'), b = c.getDatasetMeta(0).data[2], r = c.canvas.getBoundingClientRect(); return { x: r.left + b.x, y: r.top + (b.y + b.base) / 2 }; });
    await page.mouse.click(bar.x, bar.y);
    const leg3 = await page.evaluate(() => OxRaceReport.report().legs[2]);
    await page.waitForFunction(([f, t]) => {
      const m = OxMap.map, pts = OxTrackStore.state.tracks[0].points;
      return m.getBounds().contains([pts[f].lat, pts[f].lng]) && m.getBounds().contains([pts[t].lat, pts[t].lng]) && !m.getBounds().contains([pts[0].lat, pts[0].lng]);
    }, [leg3.fromIdx, leg3.toIdx]);

    await page.click('[data-race-tab="timeline"]');
    const items = await page.$$eval('#race-timeline .race-tl-item', (it) => it.map((x) => [x.classList.contains('race-tl-stop') ? 'stop' : 'drive', x.title, parseFloat(x.style.width)]));
    assert.deepEqual(items.map((i) => i[0]), ['drive', 'stop', 'drive', 'drive', 'drive', 'stop', 'drive']);
    assert.deepEqual(items.filter((i) => i[0] === 'stop').map((i) => i[1]), ['Стоянка 0:45', 'Стоянка 2:00']);
    assert.ok(Math.abs(items.reduce((s, i) => s + i[2], 0) - 100) < 1e-3, 'the legs fill the race');
    assert.ok(Math.abs(items[1][2] - 45 / a.raceTimeSec * 100) < 1e-3);
    assert.deepEqual(await page.$$eval('.race-tl-label', (l) => l.map((x) => x.textContent)), exp.taken.map((t) => t.label));
    await page.screenshot({ path: path.join(ARTIFACTS, 'race-report-timeline.png') });

    // the export through the save dialog
    const target = path.join(ctx.app.home, 'out', 'report.html');
    fs.mkdirSync(path.dirname(target), { recursive: true });
    await answer({ kind: 'save', answer: target });
    await page.click('#race-export');
    await toast(page, '✓ Сохранено и проверено: report.html');
    const dialog = (await dialogsShown()).filter((d) => d.kind === 'save').pop();
    assert.equal(path.basename(dialog.defaultPath), 'report_Гонка__img_src_x_onerror__window___owned_1__.html');
    assert.equal(dialog.filters[0].name, 'Отчёты HTML');

    // opened where nothing can be fetched
    const reader = await launchBrowser();
    t.after(() => reader.close());             // also when a check below fails, or the run would wait on it
    const context = reader.context;
    await context.setOffline(true);
    const asked = [];
    await context.route('**/*', (r) => { asked.push(r.request().url()); return r.request().url().startsWith('file:') ? r.continue() : r.abort(); });
    const view = await context.newPage();
    const errors = [];
    view.on('pageerror', (e) => errors.push(e.message));
    await view.goto('file://' + target);
    assert.equal(await view.title(), `Race Report: ${TRACK_NAME}`);
    assert.equal(await view.textContent('h2'), `${TRACK_NAME} × ${ROUTE_NAME}`);
    const fileCards = await view.$$eval('.card', (cs) => Object.fromEntries(cs.map((c) => [c.children[0].textContent, c.children[1].textContent])));
    assert.deepEqual(fileCards, { 'Дистанция': CARDS['Дистанция'], 'Время': CARDS['Время гонки'], 'В движении': CARDS['В движении'], 'Стоянки': CARDS['Стоянки'],
      'Ср. скорость': CARDS['Ср. скорость'], 'Макс. скорость': CARDS['Макс. скорость'], 'Набор ↑': CARDS['Набор ↑'] });
    assert.deepEqual(await view.$$eval('.legs tbody tr', (rs) => rs.map((r) => Array.from(r.children, (td) => td.textContent))), LEGS);
    assert.equal(await view.textContent('.missed'), 'Пропущенные КП: Обход');
    assert.equal(await view.$$eval('svg.chart', (s) => s.length), 2, 'both charts inside the file');
    assert.equal(await view.$$eval('i, b, img, script', (e) => e.length), 0);
    assert.equal(await view.evaluate(() => window.__owned), undefined);
    assert.deepEqual(asked.filter((u) => !u.startsWith('file:')), [], 'the file asks for nothing');
    assert.deepEqual(errors, []);
    await view.screenshot({ path: path.join(ARTIFACTS, 'race-report-export.png'), fullPage: true });
  });

  test('messages, the dialog lists, a second report replaces the first, and the report goes with its track', async () => {
    await page.click('#btn-tracks');
    await page.click('#track-race-report');
    await page.waitForSelector('#race-modal.open');
    assert.deepEqual(await page.$$eval('#race-track option, #race-route option', (o) => o.map((x) => x.textContent)), ['Нет треков с таймштампами', 'Нет маршрутов']);
    await page.click('#race-generate');
    await toast(page, 'Выберите трек с таймштампами');
    await page.evaluate(() => OxWindows.closeModal('race-modal'));

    await loadRace();
    // a track without times is not offered; routes that miss the track say so
    await page.evaluate(() => {
      OxTrackStore.createTrackFromPoints([{ lat: 55, lng: 37 }, { lat: 55.01, lng: 37 }], 'Без времени');
      const p = OxTrackStore.state.tracks[0].points;
      OxRouteStore.createRouteFromPoints([{ lat: 56, lng: 38 }, { lat: 56.1, lng: 38 }], 'Далеко');
      OxRouteStore.createRouteFromPoints([p[1000], { lat: 56, lng: 38 }], 'Один КП', ['Мост']);
    });
    await page.click('#btn-routes');
    await page.click('#route-race-report');
    await page.waitForSelector('#race-modal.open');
    assert.equal(await page.$$eval('#race-track option', (o) => o.length), 1);
    for (const [routeName, text] of [['Далеко', 'Трек не проходит через КП маршрута. Увеличьте радиус.'], ['Один КП', 'Найден только 1 КП (Мост). Нужно минимум 2 для анализа.']]) {
      await page.selectOption('#race-route', { label: `${routeName} (2 КП)` });
      await page.click('#race-generate');
      await toast(page, text);
      assert.equal(await page.isHidden('#race-panel'), true);
    }
    // the track mode and a radius out of range (taken as 30 m)
    await page.selectOption('#race-route', { index: 0 });
    await page.check('input[name="race-mode"][value="track"]');
    await page.fill('#race-radius', '5');
    await page.click('#race-generate');
    await page.waitForSelector('#race-panel:not([hidden])');
    assert.equal((await cards())['Время гонки'], dur(exp.track.raceTimeSec));
    assert.equal((await cards())['Стоянки'], dur(exp.track.stopTime));
    await page.click('[data-race-tab="charts"]');
    await page.waitForFunction(() => OxRaceReport.hasCharts());
    await generate('auto');
    assert.equal((await cards())['Время гонки'], dur(exp.auto.raceTimeSec));
    const layers = await page.evaluate(() => OxRaceOverlays.layerCount());
    await generate();
    assert.equal(await page.evaluate(() => OxRaceOverlays.layerCount()), layers, 'the second report replaces the overlays of the first');
    assert.equal(await page.isVisible('[data-race-pane="legs"]'), true, 'a new report opens on its legs');

    // the panel resizes between its limits
    const grip = await page.$eval('#race-resize', (g) => { const r = g.getBoundingClientRect(); return { x: r.left + 200, y: r.top + 2 }; });
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    await page.mouse.move(grip.x, grip.y - 2000, { steps: 4 });
    await page.mouse.up();
    const heights = await page.evaluate(() => [document.getElementById('race-panel').offsetHeight, Math.round(innerHeight * 0.7)]);
    assert.ok(Math.abs(heights[0] - heights[1]) <= 1, JSON.stringify(heights));

    await page.evaluate(() => OxTrackStore.deleteTrack(OxTrackStore.state.tracks.find((t) => t.name !== 'Без времени')));
    assert.equal(await page.isHidden('#race-panel'), true);
    assert.equal(await page.evaluate(() => [OxRaceOverlays.layerCount(), OxRaceReport.isOpen()].join()), '0,false');
  });

  test('the panel keeps its clicks in the ruler mode', async () => {
    await loadRace();
    await generate();
    await page.keyboard.press('m');
    await toast(page, 'Режим: Линейка');
    await page.click('[data-race-tab="timeline"]');
    assert.equal(await page.isVisible('[data-race-pane="timeline"]'), true, 'the tab opened');
    assert.equal(await page.evaluate(() => OxRuler.pointCount()), 0, 'the press measured nothing');
    await page.keyboard.press('m');
    await toast(page, 'Обзор');
  });

  test('a deleted route takes its report along', async () => {
    await loadRace();
    await generate();
    await page.click('#btn-routes');
    await page.click('#route-rows .route-delete');
    await toast(page, 'Маршрут удалён (Ctrl+Z — вернуть)');
    assert.equal(await page.isHidden('#race-panel'), true);
    assert.equal(await page.evaluate(() => [OxRaceOverlays.layerCount(), OxRaceReport.isOpen()].join()), '0,false');
  });

  test('without the charting library the charts say so and the other tabs still work; the analysis panel takes the place', async () => {
    await page.route('**/vendor/chart.js/**', (r) => r.abort());
    try {
      await loadRace();
      await generate();
      await page.click('[data-race-tab="charts"]');
      await page.waitForSelector('#race-charts-empty:not([hidden])');
      assert.equal(await page.textContent('#race-charts-empty'), 'Графики временно недоступны: не загрузился Chart.js');
      await page.click('[data-race-tab="timeline"]');
      assert.equal(await page.$$eval('#race-timeline .race-tl-item', (it) => it.length), 7);
      await page.click('[data-race-tab="legs"]');
      assert.deepEqual(await legRows(), LEGS);
      await page.evaluate(() => OxTrackAnalysis.open(OxTrackStore.state.tracks[0].id));
      await page.waitForSelector('#analysis-panel:not([hidden])');
      assert.equal(await page.isHidden('#race-panel'), true);
      assert.equal(await page.evaluate(() => OxRaceOverlays.layerCount()), 0);
    } finally {
      await page.unroute('**/vendor/chart.js/**');
    }
  });
});
