'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, programSuite } = require('./support/page');

function toast(page, text) {
  return page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 3000 })
    .catch(async () => { throw new Error(`toast "${text}" not shown; saw "${await page.textContent('#toast')}"`); });
}
async function markerCenter(page, name) {
  return page.evaluate((n) => {
    const p = OxWaypointStore.state.waypoints.find((w) => w.name === n);
    const r = OxWaypoints.markerOf(p).getElement().querySelector('.wp-dot').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, name);
}
const routes = (page) => page.evaluate(() => OxRouteStore.state.routes.map((r) => ({
  name: r.name, labels: r.labels.slice(), points: r.points.map((p) => [p.lat, p.lng]) })));

test.describe('routes by control points', () => {
  const ctx = programSuite(test);
  let page;
  test.before(async () => { page = await openReady(ctx.browser, ctx.app); });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-routes-' + t.name.replace(/\W+/g, '-'));
  });
  test.after(() => assert.deepEqual(page.__errors, []));

  test('a route from waypoints follows their renames and moves and survives their deletion', async () => {
    await page.evaluate(() => {
      const c = OxMap.map.getCenter();
      [['Старт', -0.02], ['КП1', 0], ['Финиш', 0.02]].forEach(([n, d]) => OxWaypoints.addWaypoint({ lat: c.lat, lng: c.lng + d }, n, { silent: true }));
    });
    await page.keyboard.press('r');
    await toast(page, '⚑ Кликайте по точкам (КП) для добавления в маршрут. Двойной клик — завершить');
    // An empty map click only reminds.
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    await page.mouse.click(box.x + 40, box.y + box.height - 60);
    await toast(page, '⚠ Кликайте по существующим точкам (КП)');
    for (const n of ['Старт', 'КП1']) {
      const c = await markerCenter(page, n);
      await page.mouse.click(c.x, c.y);
    }
    assert.match(await page.textContent('#route-build-stats'), /^КП: 2 · Длина: \d+\.\d км$/);
    const f = await markerCenter(page, 'Финиш');
    await page.mouse.dblclick(f.x, f.y);
    await page.waitForFunction(() => /^✓ Маршрут: Маршрут 1 · \d+\.\d км · 3 КП$/.test(document.getElementById('toast').textContent));
    let r = (await routes(page))[0];
    assert.deepEqual(r.labels, ['Старт', 'КП1', 'Финиш'], 'no duplicate end point from the double click');
    assert.equal(await page.textContent('#status-mode'), 'Обзор');
    assert.equal(await page.isVisible('#routes-modal'), true);

    // Rename КП1 by the quick rename: the route point follows.
    await page.keyboard.press('Escape');
    let c = await markerCenter(page, 'КП1');
    await page.mouse.click(c.x, c.y);
    await page.fill('#wp-rename-input', 'КП1а');
    await page.keyboard.press('Enter');
    await toast(page, 'Название точки обновлено');
    r = (await routes(page))[0];
    assert.deepEqual(r.labels, ['Старт', 'КП1а', 'Финиш']);

    // Move it: the route point moves along.
    await page.click('#btn-lock');
    c = await markerCenter(page, 'КП1а');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y + 60, { steps: 5 });
    await page.mouse.up();
    const wp = await page.evaluate(() => { const p = OxWaypointStore.state.waypoints.find((w) => w.name === 'КП1а'); return [p.lat, p.lng]; });
    r = (await routes(page))[0];
    assert.deepEqual(r.points[1], wp);

    // Delete it: the route keeps its point and label.
    c = await markerCenter(page, 'КП1а');
    await page.mouse.click(c.x, c.y, { button: 'right' });
    await page.click('#ctx-wp .menu-item:has-text("Удалить")');
    const after = (await routes(page))[0];
    assert.deepEqual(after, r);

    // The window: point list of the selected route, reorder, delete down to two.
    await page.click('#btn-routes');
    await page.click('#route-rows .route-row');
    assert.deepEqual(await page.$$eval('.route-point-label', (l) => l.map((x) => x.value)), ['Старт', 'КП1а', 'Финиш']);
    await page.click('.route-point >> nth=0 >> button:has-text("Ниже")');
    assert.deepEqual((await routes(page))[0].labels, ['КП1а', 'Старт', 'Финиш']);
    await page.click('.route-point >> nth=0 >> button:has-text("Удалить")');
    await toast(page, 'Точка маршрута удалена');
    await page.click('.route-point >> nth=0 >> button:has-text("Удалить")');
    await toast(page, 'Минимум 2 точки в маршруте');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-routes-window.png') });
    await page.click('.route-row .route-delete');
    await toast(page, 'Маршрут удалён (Ctrl+Z — вернуть)');
    assert.equal(await page.isVisible('#route-empty'), true);
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Отменено: удаление маршрута');
    assert.equal((await routes(page)).length, 1);
  });
});
