'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, programSuite, toast, markerCenter } = require('./support/page');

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
      const m = OxMap.map, s = m.getSize();
      [['Старт', -200], ['КП1', 0], ['Финиш', 200]].forEach(([n, d]) => OxWaypoints.addWaypoint(m.containerPointToLatLng([s.x / 2 + d, s.y / 2]), n, { silent: true }));
    });
    await page.keyboard.press('r');
    await toast(page, '⚑ Кликайте по точкам (КП) для добавления в маршрут. Двойной клик — завершить');
    // An empty map click only reminds.
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2 - 150);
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
    // Properties preview live and go back unless saved.
    await page.fill('#route-p-width', '7');
    await page.dispatchEvent('#route-p-width', 'input');
    await page.click('#route-rows .route-row .track-meta');
    await page.click('#route-rows .route-row .track-meta');
    assert.equal(await page.evaluate(() => OxRouteStore.state.routes[0].width), 3, 'the unsaved preview went back');
    await page.fill('#route-p-name', 'Гонка');
    await page.fill('#route-p-width', '6');
    await page.click('#route-p-save');
    await toast(page, 'Свойства маршрута сохранены');
    assert.deepEqual(await page.evaluate(() => [OxRouteStore.state.routes[0].name, OxRouteStore.state.routes[0].width]), ['Гонка', 6]);
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-routes-window.png') });
    await page.click('.route-row .route-delete');
    await toast(page, 'Маршрут удалён (Ctrl+Z — вернуть)');
    assert.equal(await page.isVisible('#route-empty'), true);
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Маршрут восстановлен: Гонка');
    assert.equal((await routes(page)).length, 1);
  });
  test('a road route A→B from the routing service with alternatives, kept as a track; failures say so', async () => {
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    const osrm = ctx.fakes.osrm;
    osrm.state.fail = null;
    // The toolbar button stands in the overflow menu at this window width.
    await page.click('#btn-more');
    await page.click('#more-menu .menu-item:has-text("Маршрут по дорогам")');
    await page.click('#road-build');
    await toast(page, 'Укажите обе точки маршрута');
    await page.click('#road-pick-a');
    await toast(page, 'Укажите старт маршрута');
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    await page.mouse.click(box.x + box.width / 2 - 250, box.y + box.height / 2);
    await toast(page, 'Старт выбран. Теперь укажите финиш');
    await page.mouse.click(box.x + box.width / 2 - 50, box.y + box.height / 2 + 100);
    await toast(page, 'Старт и финиш выбраны');
    assert.equal(await page.$$eval('.road-pin', (p) => p.length), 2, 'draft pins');
    await page.click('#road-build');
    await toast(page, '✓ Построено 3 вариантов маршрута');
    const [a, b] = await page.$$eval('#road-a, #road-b', (f) => f.map((x) => x.value.split(', ').map(Number)));
    const last = osrm.state.requests[osrm.state.requests.length - 1];
    const m = /^\/route\/v1\/driving\/(-?[\d.]+),(-?[\d.]+);(-?[\d.]+),(-?[\d.]+)\?overview=full&geometries=geojson&alternatives=true$/.exec(last);
    assert.ok(m, last);
    [a[1], a[0], b[1], b[0]].forEach((v, i) => assert.ok(Math.abs(Number(m[i + 1]) - v) < 1e-5, 'longitude first'));
    const names = await page.$$eval('#road-rows .road-name', (n) => n.map((x) => x.textContent));
    assert.deepEqual(names.map((n) => n.replace(/^.* · /, '')), ['вариант 1', 'вариант 2', 'вариант 3']);
    assert.equal(await page.textContent('#road-distance'), '10.0 км');
    assert.equal(await page.textContent('#road-duration'), '10 мин');
    assert.equal(await page.textContent('#road-speed'), '60 км/ч');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-road-routes.png') });

    await page.click('#road-rows .road-row >> nth=1 >> .road-to-track');
    await toast(page, 'Маршрут сохранён как трек');
    const t = await page.evaluate(() => { const x = OxTrackStore.state.tracks[0]; return [x.name, x.points.length, x.width, x.pointSize, x.color]; });
    assert.deepEqual(t, [names[1], 11, 4, 0, '#4adf7a']);

    for (const [fail, text] of [['network', 'Ошибка запроса маршрута'], ['noroute', 'Маршрут не найден']]) {
      osrm.state.fail = fail;
      await page.click('#road-build');
      await toast(page, text);
      assert.equal(await page.$$eval('#road-rows .road-row', (r) => r.length), 3, 'existing routes stay');
    }
    osrm.state.fail = null;
    await page.click('#road-clear');
    assert.equal(await page.isVisible('#road-empty'), true);
    await page.mouse.click(box.x + box.width / 2 - 200, box.y + box.height / 2 - 100, { button: 'right' });
    await page.click('#ctx-map .menu-item:has-text("Маршрут отсюда")');
    await toast(page, 'Точка A выбрана');
    await page.mouse.click(box.x + box.width / 2 - 100, box.y + box.height / 2 + 100, { button: 'right' });
    await page.click('#ctx-map .menu-item:has-text("Маршрут сюда")');
    await toast(page, '✓ Построено 3 вариантов маршрута');
    await page.click('#road-clear');
    assert.equal(await page.isVisible('#road-empty'), true);
  });
});
