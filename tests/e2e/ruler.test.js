'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { ARTIFACTS } = require('./support/app');
const { reloadedPageSuite, toast, markerCenter } = require('./support/page');
// Leg lengths from GeodSolve on the ruler's sphere (tests/fixtures/make-ruler-oracle.js).
const oracle = require('../fixtures/ruler-oracle.json');

const WAYPOINTS = oracle.polylines.find((p) => p.name === 'waypoints');
const TRACK = oracle.polylines.find((p) => p.name === 'track');
// The panel's way of writing a distance, applied to the oracle's figure.
const km = (m) => (Math.round(m * 10) / 10 / 1000).toFixed(2).replace('.', ',') + ' км';

async function mapBox(page) {
  return page.$eval('#map', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
}
async function pageXY(page, ll) {
  const b = await mapBox(page);
  const p = await page.evaluate((x) => { const q = OxMap.map.latLngToContainerPoint(x); return { x: q.x, y: q.y }; }, ll);
  return { x: b.x + p.x, y: b.y + p.y };
}
const ruler = (page) => page.evaluate(() => ({ points: OxRuler.points(), total: OxRuler.totalMeters(),
  onMap: OxRuler.workingLayers().filter((l) => OxMap.map.hasLayer(l)).length }));
// Leg labels on show (a removed one fades out before it leaves the page).
const labels = (page) => page.$$eval('.leaflet-tooltip.ruler-label:not(.ruler-preview)',
  (els) => els.filter((e) => e.style.opacity !== '0').map((e) => e.textContent));
const panel = async (page) => ({
  shown: await page.isVisible('#ruler-panel'),
  total: await page.textContent('#ruler-total'),
  count: await page.textContent('#ruler-count'),
  toTrack: await page.isEnabled('#ruler-to-track'),
});

test.describe('ruler', () => {
  let page;
  reloadedPageSuite(test, 'ruler', (p) => { page = p; });

  test('M, the toolbar button and the map menu start the ruler; leaving the mode clears it', async () => {
    await page.keyboard.press('m');
    await toast(page, 'Режим: Линейка');
    assert.equal(await page.textContent('#status-mode'), 'Линейка');
    assert.ok(await page.$eval('#btn-ruler', (b) => b.classList.contains('active')));
    assert.deepEqual(await panel(page), { shown: true, total: '0,0 м', count: '0 точек', toTrack: false });
    await page.keyboard.press('m');
    await toast(page, 'Обзор');
    assert.equal(await page.isVisible('#ruler-panel'), false);
    assert.equal(await page.$eval('#btn-ruler', (b) => b.classList.contains('active')), false);

    // At this width the ruler's button waits in the overflow menu.
    const b = await mapBox(page);
    await page.click('#btn-more');
    await page.click('#menu-ruler');
    assert.equal(await page.textContent('#status-mode'), 'Линейка');
    assert.equal(await page.isVisible('#more-menu'), false);
    assert.ok(await page.$eval('#menu-ruler', (m) => m.classList.contains('active')));
    await page.mouse.click(b.x + 300, b.y + 300);
    await toast(page, '📐 Линейка: 0,0 м · 1 точка');
    await page.mouse.click(b.x + 500, b.y + 300);
    // A pan adds no point.
    await page.mouse.move(b.x + 600, b.y + 500);
    await page.mouse.down();
    await page.mouse.move(b.x + 640, b.y + 520, { steps: 4 });
    await page.mouse.up();
    let r = await ruler(page);
    assert.equal(r.points.length, 2);
    assert.equal(r.onMap, 4, 'two points, one leg and its label');
    assert.equal((await labels(page)).length, 1);
    await page.click('#btn-more');
    await page.click('#menu-ruler');
    await toast(page, 'Обзор');
    r = await ruler(page);
    assert.deepEqual([r.points.length, r.onMap], [0, 0], 'leaving the mode cleared the ruler');
    assert.deepEqual(await labels(page), []);
    assert.equal(await page.isVisible('#ruler-panel'), false);

    // "Измерить расстояние отсюда" starts a new ruler at the clicked place.
    await page.mouse.click(b.x + 400, b.y + 200, { button: 'right' });
    await page.click('#ctx-map >> text=Измерить расстояние отсюда');
    await toast(page, '📐 Линейка: 0,0 м · 1 точка');
    assert.equal(await page.textContent('#status-mode'), 'Линейка');
    const start = await page.evaluate(() => OxRuler.points()[0]);
    const clicked = await page.evaluate(([x, y]) => OxMap.map.containerPointToLatLng([x, y]), [400, 200]);
    assert.ok(Math.abs(start.lat - clicked.lat) < 1e-9 && Math.abs(start.lng - clicked.lng) < 1e-9, JSON.stringify(start));
    await page.keyboard.press('Escape');
    assert.equal((await ruler(page)).points.length, 0);
  });

  test('between two waypoints: clicks beside them land on their centres and the total is GeodSolve\'s', async () => {
    await page.evaluate((pts) => {
      pts.forEach((p, i) => OxWaypoints.addWaypoint({ lat: p.lat, lng: p.lng }, 'КП' + (i + 1)));
      OxMap.map.setView([(pts[0].lat + pts[1].lat) / 2, (pts[0].lng + pts[1].lng) / 2], 14, { animate: false });
    }, WAYPOINTS.points);
    await page.keyboard.press('m');
    const c1 = await markerCenter(page, 'КП1');
    await page.mouse.click(c1.x + 6, c1.y + 8);
    await toast(page, '📐 Линейка: 0,0 м · 1 точка · в центр точки');
    assert.equal(await page.isVisible('.leaflet-popup'), false, 'the click did not open the rename popup');
    const c2 = await markerCenter(page, 'КП2');
    await page.mouse.click(c2.x - 9, c2.y + 4);
    await toast(page, `📐 Линейка: ${km(WAYPOINTS.totalMeters)} · 2 точки · в центр точки`);
    const r = await ruler(page);
    assert.deepEqual(r.points, WAYPOINTS.points.map((p) => ({ lat: p.lat, lng: p.lng })));
    assert.ok(Math.abs(r.total - WAYPOINTS.totalMeters) < 1e-3, `${r.total} vs ${WAYPOINTS.totalMeters}`);
    assert.deepEqual(await panel(page), { shown: true, total: km(WAYPOINTS.totalMeters), count: '2 точки', toTrack: true });
    assert.deepEqual(await labels(page), [`${km(WAYPOINTS.legs[0].meters)} · ${Math.round(WAYPOINTS.legs[0].bearing)}°`]);

    // With Alt held the click stays where it is; the panel's undo takes it back.
    await page.keyboard.down('Alt');
    await page.mouse.click(c1.x + 6, c1.y + 8);
    await page.keyboard.up('Alt');
    await page.waitForFunction(() => OxRuler.pointCount() === 3);
    assert.doesNotMatch(await page.textContent('#toast'), /центр/);
    const free = await page.evaluate(() => OxRuler.points()[2]);
    assert.ok(Math.abs(free.lat - WAYPOINTS.points[0].lat) > 1e-5, 'not snapped');
    await page.click('#ruler-undo');
    await toast(page, 'Убрана последняя точка линейки');
    assert.equal(await page.textContent('#ruler-count'), '2 точки');
    await page.click('#ruler-clear');
    assert.deepEqual(await panel(page), { shown: true, total: '0,0 м', count: '0 точек', toTrack: false });
    await page.click('#ruler-close');
    await toast(page, 'Обзор');
    assert.equal(await page.isVisible('#ruler-panel'), false);
  });

  test('along a track: clicks land on its vertices, the preview follows the cursor, "В трек" makes a track', async () => {
    await page.evaluate((pts) => {
      OxTrackStore.createTrackFromPoints(pts, 'Дорога');
      OxMap.map.setView([55.775, 37.609], 14, { animate: false });
    }, TRACK.points);
    await page.keyboard.press('m');
    // Six pixels outside each vertex, away from the line: the nearest position on the line is the vertex.
    const px = [];
    for (const p of TRACK.points) px.push(await pageXY(page, p));
    const out = (i) => {
      const dirs = [];
      if (i > 0) dirs.push({ x: px[i - 1].x - px[i].x, y: px[i - 1].y - px[i].y });
      if (i < px.length - 1) dirs.push({ x: px[i + 1].x - px[i].x, y: px[i + 1].y - px[i].y });
      const u = dirs.map((d) => { const n = Math.hypot(d.x, d.y); return { x: d.x / n, y: d.y / n }; });
      const s = u.reduce((a, d) => ({ x: a.x + d.x, y: a.y + d.y }), { x: 0, y: 0 });
      const n = Math.hypot(s.x, s.y);
      return { x: px[i].x - 6 * s.x / n, y: px[i].y - 6 * s.y / n };
    };
    for (let i = 0; i < px.length; i++) {
      const p = out(i);
      await page.mouse.click(p.x, p.y);
      await page.waitForFunction((n) => OxRuler.pointCount() === n, i + 1);
      assert.match(await page.textContent('#toast'), / · на линию трека$/);
    }
    const r = await ruler(page);
    r.points.forEach((p, i) => {
      assert.ok(Math.abs(p.lat - TRACK.points[i].lat) < 1e-9 && Math.abs(p.lng - TRACK.points[i].lng) < 1e-9, `vertex ${i}: ${JSON.stringify(p)}`);
    });
    assert.ok(Math.abs(r.total - TRACK.totalMeters) < 1e-3, `${r.total} vs ${TRACK.totalMeters}`);
    assert.equal(await page.textContent('#ruler-total'), km(TRACK.totalMeters));
    assert.deepEqual(await labels(page), TRACK.legs.map((l) => `${km(l.meters)} · ${Math.round(l.bearing)}°`));

    // The preview: a dotted line to the cursor and its distance with the total.
    const free = { x: (px[2].x + px[1].x) / 2 + 80, y: (px[2].y + px[1].y) / 2 + 90 };
    await page.mouse.move(free.x, free.y, { steps: 2 });
    await page.waitForSelector('.ruler-preview');
    assert.match(await page.textContent('.ruler-preview'), /^[\d,]+ (м|км) · всего [\d,]+ км$/);
    await page.screenshot({ path: path.join(ARTIFACTS, 'ruler-measurement.png') });
    await page.mouse.move(px[1].x + 40, px[1].y + 4, { steps: 2 });
    await page.mouse.move((px[0].x + px[1].x) / 2 + 3, (px[0].y + px[1].y) / 2 + 4);
    await page.waitForFunction(() => / · линия трека$/.test(document.querySelector('.ruler-preview').textContent));

    // The ruler's canvas lies over the track's: a right click on the line still opens the track's menu.
    const mid = { x: (px[0].x + px[1].x) / 2, y: (px[0].y + px[1].y) / 2 };
    await page.mouse.click(mid.x, mid.y, { button: 'right' });
    await page.waitForSelector('#ctx-track:not([hidden])');
    assert.equal(await page.isVisible('#ctx-map'), false);
    await page.evaluate(() => OxModes.closeCtxMenu());
    assert.equal(await page.evaluate(() => OxRuler.pointCount()), 3, 'the right click added no point');

    await page.click('#ruler-to-track');
    await toast(page, `✓ Трек создан из линейки: Линейка 2 · ${(TRACK.totalMeters / 1000).toFixed(2).replace('.', ',')} км`);
    const made = await page.evaluate(() => {
      const t = OxTrackStore.state.tracks.find((x) => x.name === 'Линейка 2');
      return t && { points: t.points, color: t.color, width: t.width, pointSize: t.pointSize, source: t.source, data: t.pointsData,
        selected: OxTracks.selected() === t };
    });
    assert.deepEqual(made, { points: TRACK.points, color: '#ff6a00', width: 3, pointSize: 3, source: 'ruler', data: [{}, {}, {}], selected: true });
    await page.locator('#tracks-modal.open').waitFor();
    assert.equal(await page.textContent('#status-mode'), 'Обзор');
    const after = await ruler(page);
    assert.deepEqual([after.points.length, after.onMap], [0, 0]);
    // The preview, a tooltip, fades out for a moment before it leaves the page.
    await page.waitForSelector('.ruler-preview', { state: 'detached' });
    assert.equal(await page.isVisible('#ruler-panel'), false);
    await page.waitForFunction(() => (JSON.parse(localStorage.getItem('oxd-state') || '{}').tracks || []).some((t) => t.name === 'Линейка 2'));
  });

  test('panels and bars on the map keep their clicks in the ruler mode', async () => {
    const b = await mapBox(page);
    await page.evaluate(() => {
      const c = OxMap.map.getCenter();
      const t = OxTrackStore.createTrackFromPoints([0, 1, 2, 3].map((i) => ({ lat: c.lat - 0.02, lng: c.lng + i * 0.002 })), 'Под панелью',
        { pointsData: [0, 1, 2, 3].map((i) => ({ ele: 100 + i * 5, time: new Date(Date.UTC(2026, 4, 1, 8, 0, i * 20)).toISOString() })) });
      OxTrackAnalysis.open(t.id);
    });
    await page.waitForSelector('#analysis-panel:not([hidden])');
    await page.keyboard.press('m');
    await toast(page, 'Режим: Линейка');
    const barShown = () => page.$eval('#widget-bar', (bar) => !bar.hidden && bar.offsetHeight > 0);
    const shown = await barShown();
    // Each press does what its control says, and none of them measures.
    for (const [control, done] of [
      ['#analysis-m-speed', () => page.evaluate(() => OxTrackAnalysis.state().metric === 'speed')],
      ['#analysis-x-time', () => page.evaluate(() => OxTrackAnalysis.state().axis === 'time')],
      ['#widget-toggle', async () => (await barShown()) !== shown],
    ]) {
      await page.click(control);
      assert.ok(await done(), control + ' did its work');
      assert.equal((await ruler(page)).points.length, 0, control + ' added no ruler point');
    }
    await page.click('#analysis-close');
    assert.equal(await page.isVisible('#analysis-panel'), false);
    assert.equal((await ruler(page)).points.length, 0);
    await page.mouse.click(b.x + 300, b.y + 200);
    await page.waitForFunction(() => OxRuler.pointCount() === 1);
  });

  test('points measured while all objects are hidden stay hidden until they are shown', async () => {
    const b = await mapBox(page);
    await page.keyboard.press('m');
    await page.mouse.click(b.x + 300, b.y + 200);
    await page.mouse.click(b.x + 500, b.y + 250);
    assert.equal((await ruler(page)).onMap, 4);
    await page.click('#btn-hide-all');
    await toast(page, '👁 Рабочие объекты скрыты. Данные не удалены');
    await page.mouse.click(b.x + 600, b.y + 320);
    await page.waitForFunction(() => OxRuler.pointCount() === 3);
    assert.equal((await ruler(page)).onMap, 0, 'the new point and leg are not drawn while hidden');
    assert.deepEqual(await labels(page), []);
    await page.click('#btn-hide-all');
    await toast(page, 'Рабочие объекты снова показаны');
    assert.equal((await ruler(page)).onMap, 7, 'three points, two legs and their labels');
    assert.equal((await labels(page)).length, 2);
  });

  test('hiding all working objects hides the ruler and brings back only the current one', async () => {
    const b = await mapBox(page);
    await page.keyboard.press('m');
    await page.mouse.click(b.x + 300, b.y + 300);
    await page.mouse.click(b.x + 500, b.y + 350);
    await page.click('#btn-hide-all');
    await toast(page, '👁 Рабочие объекты скрыты. Данные не удалены');
    assert.equal((await ruler(page)).onMap, 0);
    assert.deepEqual(await labels(page), []);
    await page.click('#btn-hide-all');
    await toast(page, 'Рабочие объекты снова показаны');
    assert.equal((await ruler(page)).onMap, 4);
    await page.click('#btn-hide-all');
    await page.click('#ruler-clear');
    await page.mouse.click(b.x + 700, b.y + 300);
    await page.click('#btn-hide-all');
    const r = await ruler(page);
    assert.deepEqual([r.points.length, r.onMap], [1, 1], 'the cleared measurement stayed away');
  });
});
