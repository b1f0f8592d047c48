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
    assert.match(await page.textContent('#route-build-stats'), /^КП: 2 · Длина: \d+,\d км$/);
    const f = await markerCenter(page, 'Финиш');
    await page.mouse.dblclick(f.x, f.y);
    await page.waitForFunction(() => /^✓ Маршрут: Маршрут 1 · \d+,\d км · 3 КП$/.test(document.getElementById('toast').textContent));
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
    // A file whose only object was this route leaves the register of loaded files with it.
    await page.evaluate(() => OxImported.register({ name: 'гонка.gpx', format: 'gpx', counts: { routes: 1 }, ids: { routes: [OxRouteStore.state.routes[0].id] } }));
    await page.click('.route-row .route-delete');
    await toast(page, 'Маршрут удалён (Ctrl+Z — вернуть)');
    assert.equal(await page.evaluate(() => OxImported.sources().length), 0);
    assert.equal(await page.isVisible('#route-empty'), true);
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Маршрут восстановлен: Гонка');
    assert.equal((await routes(page)).length, 1);
  });
  test('the building panel styles live, reorders and takes points back; the window continues, centres, drags', async () => {
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.evaluate(() => {
      const m = OxMap.map, s = m.getSize();
      [['Север', -150, -100], ['Юг', 0, 100], ['Запад', 150, -100]].forEach(([n, dx, dy]) => OxWaypoints.addWaypoint(m.containerPointToLatLng([s.x / 2 + dx, s.y / 2 + dy]), n, { silent: true }));
    });
    await page.keyboard.press('r');
    for (const n of ['Север', 'Юг', 'Запад']) {
      const c = await markerCenter(page, n);
      await page.mouse.click(c.x, c.y);
    }
    const panelPoints = () => page.$$eval('.route-build-point-text', (l) => l.map((x) => x.textContent.replace(/ [-\d.]+, [-\d.]+/, '')));
    assert.deepEqual(await panelPoints(), ['1. Север · 30м', '2. Юг · 30м', '3. Запад · 30м']);
    assert.deepEqual(await page.$$eval('.route-build-point', (l) => l.map((li) => [...li.querySelectorAll('button')].map((b) => b.disabled))),
      [[true, false, false], [false, false, false], [false, true, false]], 'no way up from the top, none down from the bottom');
    // Colour, width and line style restyle the line at once.
    await page.fill('#route-build-color', '#aa2200');
    await page.fill('#route-build-width', '6');
    await page.dispatchEvent('#route-build-width', 'input');
    await page.selectOption('#route-build-dash', '3 6');
    assert.deepEqual(await page.$$eval('#route-build-dash option', (o) => o.map((x) => x.textContent)), ['Пунктир', 'Сплошная', 'Редкий', 'Точки']);
    assert.deepEqual(await page.evaluate(() => { const r = OxRouteStore.building().route; return [r.color, r.width, r.dashArray]; }), ['#aa2200', 6, '3 6']);
    assert.equal(await page.textContent('#route-build-width-out'), '6px');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-route-build-panel.png') });
    // Undo takes the last added point back; the arrows and delete reorder and remove.
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: точка маршрута «Маршрут 1» (Ctrl+Z)');
    await page.click('#btn-undo');
    await toast(page, '↩ Отменено: точка маршрута');
    assert.deepEqual(await panelPoints(), ['1. Север · 30м', '2. Юг · 30м']);
    const c = await markerCenter(page, 'Запад');
    await page.mouse.click(c.x, c.y);
    await page.click('.route-build-point >> nth=2 >> .route-build-up');
    assert.deepEqual(await panelPoints(), ['1. Север · 30м', '2. Запад · 30м', '3. Юг · 30м']);
    await page.click('.route-build-point >> nth=0 >> .route-build-delete');
    assert.deepEqual(await panelPoints(), ['1. Запад · 30м', '2. Юг · 30м']);
    await page.fill('#route-build-name', 'Петля');
    await page.click('#route-build-done');
    await page.waitForFunction(() => /^✓ Маршрут: Петля · \d+,\d км · 2 КП$/.test(document.getElementById('toast').textContent));
    const line = await page.evaluate(() => { const r = OxRouteStore.state.routes[0]; return [r.color, r.width, r.dashArray, r.pointWaypointIds.every(Boolean)]; });
    assert.deepEqual(line, ['#aa2200', 6, '3 6', true]);

    // The window: a synchronised route shows the cloud; the plus continues it.
    await page.evaluate(() => { OxRouteStore.state.routes[0].syncedAt = '2026-03-01T10:00:00Z'; OxRoutes.select(OxRouteStore.state.routes[0]); });
    assert.equal(await page.textContent('.route-row .wp-cloud'), '☁');
    assert.match(await page.getAttribute('.route-row .wp-cloud', 'title'), /^Синхр\. с desktop · /);
    await page.click('.route-row .route-continue-row');
    await toast(page, 'Продолжение маршрута: щёлкайте по точкам — КП добавятся в конец. Двойной щелчок — сохранить');
    assert.equal(await page.textContent('#route-build-title'), '✎ Редактирование маршрута по КП');
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    await page.mouse.click(box.x + box.width / 2 - 250, box.y + box.height / 2 + 150);
    assert.deepEqual(await panelPoints(), ['1. Запад · 30м', '2. Юг · 30м', '3. КП3']);
    await page.click('#route-build-done');
    await page.waitForFunction(() => /^✓ Маршрут обновлён: Петля · \d+,\d км · 3 КП$/.test(document.getElementById('toast').textContent));
    // Dragging the last point line onto the first puts it first, label, radius and link along.
    await page.fill('.route-point >> nth=2 >> .route-point-radius', '75');
    await page.press('.route-point >> nth=2 >> .route-point-radius', 'Enter');
    const from = await page.$eval('.route-point >> nth=2', (li) => li.querySelector('.route-point-handle').getBoundingClientRect().toJSON());
    const to = await page.$eval('.route-point >> nth=0', (li) => li.getBoundingClientRect().toJSON());
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 6 });
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-route-point-drag.png') });
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => { const r = OxRouteStore.state.routes[0]; return r.labels.map((l, i) => [l, r.pointRadii[i], r.pointWaypointIds[i] !== null]); }),
      [['КП3', 75, false], ['Запад', 30, true], ['Юг', 30, true]]);
    assert.deepEqual(await page.$$eval('.route-point-label', (l) => l.map((x) => x.value)), ['КП3', 'Запад', 'Юг']);
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-routes-window-rows.png') });
    await page.evaluate(() => OxMap.map.setView([10, 10], 5));
    await page.click('.route-row .route-center');
    await toast(page, 'Переход к маршруту: Петля');
    const fits = await page.evaluate(() => { const m = OxMap.map; return OxRouteStore.state.routes[0].points.every((p) => m.getBounds().contains([p.lat, p.lng])); });
    assert.equal(fits, true);
    await page.click('.route-row .route-eye');
    await toast(page, 'Маршрут скрыт: Петля');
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
    assert.equal(await page.textContent('#road-pick-hint'), 'Выберите СТАРТ на карте');
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    await page.mouse.click(box.x + box.width / 2 - 250, box.y + box.height / 2);
    await toast(page, 'Старт выбран. Теперь укажите финиш');
    assert.equal(await page.textContent('#road-pick-hint'), 'Выберите ФИНИШ на карте');
    await page.mouse.click(box.x + box.width / 2 - 50, box.y + box.height / 2 + 100);
    await toast(page, 'Старт и финиш выбраны');
    assert.equal(await page.isVisible('#road-pick-hint'), false);
    assert.equal(await page.$$eval('.road-pin', (p) => p.length), 2, 'draft pins');
    await page.click('#road-build');
    await toast(page, '✓ Построено 3 варианта маршрута');
    const [a, b] = await page.$$eval('#road-a, #road-b', (f) => f.map((x) => x.value.split(', ').map(Number)));
    const last = osrm.state.requests[osrm.state.requests.length - 1];
    const m = /^\/route\/v1\/driving\/(-?[\d.]+),(-?[\d.]+);(-?[\d.]+),(-?[\d.]+)\?overview=full&geometries=geojson&alternatives=true$/.exec(last);
    assert.ok(m, last);
    [a[1], a[0], b[1], b[0]].forEach((v, i) => assert.ok(Math.abs(Number(m[i + 1]) - v) < 1e-5, 'longitude first'));
    const names = await page.$$eval('#road-rows .road-name', (n) => n.map((x) => x.textContent));
    assert.deepEqual(names.map((n) => n.replace(/^.* · /, '')), ['вариант 1', 'вариант 2', 'вариант 3']);
    assert.equal(await page.textContent('#road-distance'), '10,0 км');
    assert.equal(await page.textContent('#road-duration'), '10 мин');
    assert.equal(await page.textContent('#road-speed'), '60 км/ч');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-road-routes.png') });

    await page.click('#road-rows .road-row >> nth=1 >> .road-to-track');
    await toast(page, 'Маршрут сохранён как трек');
    const t = await page.evaluate(() => { const x = OxTrackStore.state.tracks[0]; return [x.name, x.points.length, x.width, x.pointSize, x.color]; });
    assert.deepEqual(t, [names[1], 11, 4, 0, '#4adf7a']);

    for (const [fail, text] of [['network', 'Ошибка запроса маршрута: нет связи с сервером'],
      ['status', 'Ошибка запроса маршрута: ошибка сервера (HTTP 500)'], ['noroute', 'Маршрут не найден']]) {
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
    await toast(page, '✓ Построено 3 варианта маршрута');
    await page.click('#road-clear');
    assert.equal(await page.isVisible('#road-empty'), true);
  });

  test('coordinates typed as road endpoints are read on the spot, with no geocoder to ask', async () => {
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    ctx.fakes.osrm.state.fail = null;
    ctx.fakes.osrm.state.count = 1;
    const geocoderAsked = [];
    await page.route(/\/(photon|nominatim)\//, (route) => { geocoderAsked.push(route.request().url()); return route.abort('connectionrefused'); });
    try {
      await page.evaluate(() => OxWindows.openModal('road-modal'));
      await page.fill('#road-a', `55°45'00"N 37°36'00"E`);
      await page.fill('#road-b', 'N55 48.000 E37 42.000');
      const asked = ctx.fakes.osrm.state.requests.length;
      await page.click('#road-build');
      await toast(page, '✓ Маршрут построен');
      assert.equal(ctx.fakes.osrm.state.requests.length, asked + 1);
      assert.match(ctx.fakes.osrm.state.requests[asked], /^\/route\/v1\/driving\/37\.6,55\.75;37\.7,55\.8\?/);
      assert.deepEqual(geocoderAsked, []);
      assert.deepEqual(ctx.fakes.geocoder.state.requests, []);
      await page.click('#road-clear');
    } finally {
      await page.unroute(/\/(photon|nominatim)\//);
      ctx.fakes.osrm.state.count = 3;
    }
  });

  test('road endpoints from a search result, from a typed place name, and following a waypoint rename', async () => {
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    ctx.fakes.osrm.state.count = 1;
    // A search result as A starts picking B; as B with A set it computes at once.
    await page.evaluate(() => setRoutePoint('A', 55.75, 37.6, 'Кремль'));
    await toast(page, 'Старт задан. Укажите финиш на карте');
    assert.equal(await page.inputValue('#road-a'), 'Кремль (55.7500, 37.6000)');
    await page.evaluate(() => setRoutePoint('B', 55.8, 37.7, 'Парк'));
    await toast(page, '✓ Маршрут построен');
    assert.deepEqual(await page.$$eval('#road-rows .road-name', (n) => n.map((x) => x.textContent)), ['Кремль → Парк']);

    // A typed place name is looked up (Photon down: Nominatim answers) and written back.
    await page.click('#road-clear');
    ctx.fakes.geocoder.state.failPhoton = true;
    await page.fill('#road-a', 'Лесное');
    await page.fill('#road-b', '55.7, 37.3');
    const asked = ctx.fakes.osrm.state.requests.length;
    await page.click('#road-build');
    await page.waitForFunction(() => document.getElementById('road-a').value === 'Лесное (56.3000, 36.7000)');
    await toast(page, '✓ Маршрут построен');
    assert.equal(ctx.fakes.osrm.state.requests.length, asked + 1);
    assert.deepEqual(ctx.fakes.geocoder.state.requests.map((u) => u.split('?')[0]), ['/photon/api/', '/nominatim/search']);
    const last = ctx.fakes.osrm.state.requests[ctx.fakes.osrm.state.requests.length - 1];
    assert.match(last, /^\/route\/v1\/driving\/36\.7,56\.3;37\.3,55\.7\?/);
    ctx.fakes.geocoder.state.failPhoton = false;
    await page.fill('#road-a', 'Нигдеево');
    await page.click('#road-build');
    await toast(page, 'Укажите обе точки маршрута');

    // An endpoint picked on a waypoint follows its rename, in the field and the built route's name.
    await page.click('#road-clear');
    await page.evaluate(() => { const m = OxMap.map, s = m.getSize(); OxWaypoints.addWaypoint(m.containerPointToLatLng([s.x / 2 - 200, s.y / 2]), 'КП3', { silent: true }); });
    await page.click('#road-pick-a');
    const c = await markerCenter(page, 'КП3');
    await page.mouse.click(c.x, c.y);
    await toast(page, 'Старт выбран. Теперь укажите финиш');
    const box = await page.$eval('#map', (m) => m.getBoundingClientRect().toJSON());
    await page.mouse.click(box.x + box.width / 2 - 100, box.y + box.height / 2 + 120);
    await page.click('#road-build');
    await toast(page, '✓ Маршрут построен');
    await page.keyboard.press('Escape');
    // The map is still gliding to the new route: the marker is found where it stops.
    await page.evaluate(() => new Promise((resolve) => {
      const m = OxMap.map;
      if ((m._panAnim && m._panAnim._inProgress) || m._animatingZoom) m.once('moveend', () => resolve()); else resolve();
    }));
    // The route's start pin stands over the point's upper half: the click goes to its lower half,
    // once the point has stopped moving, and what lies there is said if it is not the point.
    let c2 = await markerCenter(page, 'КП3');
    for (let last = null; !last || last.x !== c2.x || last.y !== c2.y;) {
      last = c2;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      c2 = await markerCenter(page, 'КП3');
    }
    const hit = await page.evaluate(([x, y]) => {
      const e = document.elementFromPoint(x, y);
      const icon = e && e.closest('.leaflet-marker-icon');
      return icon ? icon.className : String(e && e.outerHTML).slice(0, 160);
    }, [c2.x, c2.y + 4]);
    assert.match(hit, /\bwp-icon\b/, 'the point lies under the click');
    await page.mouse.click(c2.x, c2.y + 4);
    await page.fill('#wp-rename-input', 'КП3а');
    await page.keyboard.press('Enter');
    await toast(page, 'Название точки обновлено');
    await page.click('#btn-more');
    await page.click('#more-menu .menu-item:has-text("Маршрут по дорогам")');
    assert.match(await page.inputValue('#road-a'), /^КП3а \(/);
    assert.match(await page.textContent('#road-rows .road-name'), /^КП3а → /);
    ctx.fakes.osrm.state.count = 3;
  });
});
