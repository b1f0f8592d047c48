'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { ARTIFACTS } = require('./support/app');
const { reloadedPageSuite, toast, markerCenter } = require('./support/page');

// Page pixel of the map container's point.
async function mapBox(page) {
  return page.$eval('#map', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
}
async function clickMap(page, dx, dy, options) {
  const b = await mapBox(page);
  await page.mouse.click(b.x + b.w / 2 + dx, b.y + b.h / 2 + dy, options);
}
const points = (page) => page.evaluate(() => OxWaypointStore.state.waypoints.map((p) => ({ name: p.name, lat: p.lat, lng: p.lng, radius: p.radius })));
const circles = (page) => page.evaluate(() => { let n = 0; OxMap.map.eachLayer((l) => { if (l instanceof L.Circle) n++; }); return n; });
const rowOf = (name) => `#wp-rows tr:has(.wp-name:text-is("${name}"))`;
const tableNames = (page) => page.$$eval('#wp-rows .wp-name', (els) => els.map((e) => e.textContent));
// Saves a screenshot of the page for a person to look at, once it shows the
// window whole: inside the page, and on top where its header and centre are.
async function shownWhole(page, selector, name) {
  const seen = await page.$eval(selector, (w) => {
    const r = w.getBoundingClientRect();
    const top = (x, y) => w.contains(document.elementFromPoint(x, y));
    return { inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      onTop: top(r.left + r.width / 2, r.top + 12) && top(r.left + r.width / 2, r.top + r.height / 2) };
  });
  assert.deepEqual(seen, { inside: true, onTop: true }, selector);
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}
async function rightClickMarker(page, name) {
  const c = await markerCenter(page, name);
  await page.mouse.click(c.x, c.y, { button: 'right' });
  await page.waitForSelector('#ctx-wp:not([hidden])');
}
async function menuEntry(page, menu, text) {
  await page.click(`#${menu} .menu-item:has-text("${text}")`);
}
async function addAt(page, list) {
  await page.evaluate((l) => l.forEach(([lat, lng, name]) => OxWaypoints.addWaypoint({ lat, lng }, name, { silent: true })), list);
}
async function opened(page) {
  return page.evaluate(() => fetch('/__test/opened').then((r) => r.json()));
}

test.describe('waypoints, modes and menus', () => {
  let page;
  reloadedPageSuite(test, 'waypoints', async (p, c) => {
    page = p;
    await c.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: c.app.url });
  });

  test('points are added by clicks in waypoint mode, renamed in place, dragged only while unlocked; edits undo', async () => {
    await clickMap(page, 0, 0);
    assert.equal((await points(page)).length, 0, 'hand mode adds nothing');
    await page.keyboard.press('w');
    await toast(page, 'Режим: Добавить точку (клик)');
    assert.equal(await page.textContent('#status-mode'), 'Добавить точку (клик)');
    assert.ok(await page.$eval('#btn-wp-add', (b) => b.classList.contains('active') && !b.hasAttribute('data-waits')));
    await clickMap(page, -100, 0);
    await toast(page, 'Добавлена точка wp1');
    await clickMap(page, 100, 60);
    assert.deepEqual((await points(page)).map((p) => [p.name, p.radius]), [['wp1', 30], ['wp2', 30]]);
    assert.equal(await circles(page), 2, 'radius circles drawn');

    // The toolbar button leaves the mode again.
    await page.click('#btn-wp-add');
    await toast(page, 'Обзор');
    assert.equal(await page.textContent('#status-mode'), 'Обзор');

    // Quick rename: markup in a name stays text everywhere.
    let c = await markerCenter(page, 'wp1');
    await page.mouse.click(c.x, c.y);
    await page.waitForSelector('#wp-rename-input');
    assert.equal(await page.$eval('#wp-rename-input', (i) => i.maxLength), 16);
    await page.fill('#wp-rename-input', '<b>КП</b>&amp;');
    await page.keyboard.press('Enter');
    await toast(page, 'Название точки обновлено');
    const label = await page.evaluate(() => {
      const el = OxWaypoints.markerOf(OxWaypointStore.state.waypoints[0]).getElement();
      return { text: el.querySelector('.wp-label').textContent, bold: el.querySelectorAll('b').length };
    });
    assert.deepEqual(label, { text: '<b>КП</b>&amp;', bold: 0 });
    await page.click('#btn-wp-list');
    assert.deepEqual(await tableNames(page), ['<b>КП</b>&amp;', 'wp2']);
    assert.equal(await page.$$eval('#wp-rows b', (e) => e.length), 0);
    await page.keyboard.press('Escape');

    // Locked (the start state): a drag leaves the point where it is.
    const before = (await points(page))[1];
    c = await markerCenter(page, 'wp2');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + 80, c.y + 40, { steps: 5 });
    await page.mouse.up();
    assert.deepEqual((await points(page))[1], before, 'locked markers do not move');
    await page.click('#btn-lock');
    await toast(page, '🔓 Объекты разблокированы');
    assert.equal(await page.$eval('#btn-lock', (b) => b.classList.contains('warn')), false);
    c = await markerCenter(page, 'wp2');   // the locked drag panned the map
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + 80, c.y + 40, { steps: 5 });
    await page.mouse.up();
    const moved = (await points(page))[1];
    assert.ok(moved.lat < before.lat && moved.lng > before.lng, 'moved south-east');
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: перемещение точки «wp2» (Ctrl+Z)');
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Точка возвращена: wp2');
    assert.deepEqual((await points(page))[1], before);
    await page.click('#btn-undo');
    await toast(page, '↩ Отменено: добавление точки');
    await page.click('#btn-undo');
    await toast(page, '↩ Отменено: добавление точки');
    // Dimmed, yet it still answers a click.
    await page.click('#btn-undo', { force: true });
    await toast(page, 'Нечего отменять');
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Нечего отменять');
    assert.ok(await page.$eval('#btn-undo', (b) => b.classList.contains('dim')));
    // The last point gone: numbering starts again at 1.
    await page.keyboard.press('w');
    await clickMap(page, 0, 0);
    assert.deepEqual((await points(page)).map((p) => p.name), ['wp1']);
  });

  test('sets: create, hide, rename and delete from the table window', async () => {
    await addAt(page, [[55.7, 37.5], [55.8, 37.6]]);
    await page.click('#btn-wp-list');
    assert.deepEqual(await page.$$eval('#wp-set-select option', (o) => o.map((x) => x.textContent)), ['Набор 1 (2)']);

    await page.click('#wp-set-new');
    assert.equal(await page.textContent('#oxd-dialog-title'), 'Новый набор');
    assert.equal(await page.textContent('#oxd-dialog-message'), 'Название нового набора:');
    await page.fill('#oxd-dialog-input', '  Разведка  ');
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Создан набор "Разведка"');
    await addAt(page, [[55.75, 37.55, 'Брод']]);
    assert.deepEqual(await tableNames(page), ['Брод'], 'the table shows the active set');

    await page.click('#wp-set-eye');
    await toast(page, 'Набор "Разведка" скрыт');
    assert.equal(await page.$$eval('.leaflet-waypointMarkers-pane .wp-icon', (e) => e.length), 2);
    assert.equal(await circles(page), 2, 'its circle went too');
    await page.click('#wp-set-eye');
    await toast(page, 'Набор "Разведка" показан');
    assert.equal(await page.$$eval('.leaflet-waypointMarkers-pane .wp-icon', (e) => e.length), 3);

    await page.click('#wp-set-rename');
    await page.fill('#oxd-dialog-input', 'Лагерь');
    await page.click('#oxd-dialog-ok');
    await page.waitForFunction(() => document.querySelector('#wp-set-select').selectedOptions[0].textContent === 'Лагерь (1)');

    await page.selectOption('#wp-set-select', '1');
    assert.deepEqual(await tableNames(page), ['wp1', 'wp2']);
    await page.click('#wp-set-delete');
    assert.equal(await page.textContent('#oxd-dialog-message'), 'Удалить набор "Набор 1" и все его 2 точки?');
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Набор "Набор 1" удалён');
    assert.deepEqual(await page.$$eval('#wp-set-select option', (o) => o.map((x) => x.textContent)), ['Лагерь (1)']);
    assert.deepEqual((await points(page)).map((p) => p.name), ['Брод']);
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: добавление точки «Брод» (Ctrl+Z)');
  });

  test('the table sorts by each header, bulk-edits and deletes the checked rows; both undo as one', async () => {
    await page.evaluate(() => OxMap.map.setView([55, 37], 9, { animate: false }));
    await addAt(page, [[55.0, 37.0, 'КП 10'], [56.0, 36.0, 'КП 2'], [55.0, 36.5, 'база'], [54.9, 37.01, 'Кп 1']]);
    await page.click('#btn-wp-list');
    const order = async (header) => { await page.click(`#wp-modal th[data-sort="${header}"]`); return tableNames(page); };
    assert.deepEqual(await order('name'), ['база', 'Кп 1', 'КП 2', 'КП 10']);
    assert.deepEqual(await order('name'), ['КП 10', 'КП 2', 'Кп 1', 'база'], 'again: reversed');
    assert.deepEqual(await order('num'), ['КП 10', 'КП 2', 'база', 'Кп 1']);
    assert.deepEqual(await order('coords'), ['КП 2', 'база', 'КП 10', 'Кп 1']);
    assert.deepEqual(await order('dist'), ['КП 10', 'Кп 1', 'база', 'КП 2']);
    assert.deepEqual(await page.$$eval('#wp-rows .wp-dist', (e) => e.map((x) => x.textContent)), ['0 м', '11 км', '32 км', '128 км']);
    // Distance order follows the map once it stops.
    await page.evaluate(() => OxMap.map.setView([56, 36], 9, { animate: false }));
    await page.waitForFunction(() => document.querySelector('#wp-rows .wp-name').textContent === 'КП 2');
    await shownWhole(page, '#wp-modal', 'waypoint-table');

    // Checks survive re-sorting; the search hides a checked row, which bulk edit then leaves alone.
    await page.check(rowOf('КП 2') + ' .wp-check');
    await page.check(rowOf('база') + ' .wp-check');
    await page.check(rowOf('Кп 1') + ' .wp-check');
    await order('name');
    assert.equal(await page.$$eval('#wp-rows .wp-check:checked', (e) => e.length), 3);
    await page.fill('#wp-search', 'к');
    assert.deepEqual(await tableNames(page), ['Кп 1', 'КП 2', 'КП 10']);
    await page.click('#wp-bulk-open');
    await page.fill('#wp-bulk-radius', '-7');
    await page.check('#wp-bulk-color-on');
    await page.$eval('#wp-bulk-color', (i) => { i.value = '#112233'; });
    await page.selectOption('#wp-bulk-icon', '⛺');
    await page.click('#wp-bulk-apply');
    await toast(page, 'Изменено 2 точки');
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: добавление точки «Кп 1» (Ctrl+Z)', 'a bulk edit is not undoable');
    const after = await page.evaluate(() => Object.fromEntries(OxWaypointStore.state.waypoints.map((p) => [p.name, [p.radius, p.color, p.icon]])));
    assert.deepEqual(after, { 'КП 10': [30, '#df7a4a', '⬤'], 'КП 2': [0, '#112233', '⛺'], 'база': [30, '#df7a4a', '⬤'], 'Кп 1': [0, '#112233', '⛺'] });
    assert.equal(await page.$eval(rowOf('КП 2') + ' .wp-c-radius', (e) => e.textContent), '0м');

    await page.click('#wp-delete-checked');
    assert.equal(await page.textContent('#oxd-dialog-message'), 'Удалить 2 точки?');
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Удалено 2 точки (Ctrl+Z — вернуть)');
    await page.fill('#wp-search', '');
    assert.deepEqual(await tableNames(page), ['база', 'КП 10']);
    await page.click('#wp-delete-checked');
    await page.waitForSelector('#oxd-dialog.open', { state: 'detached', timeout: 500 }).catch(() => {});
    assert.equal(await page.isVisible('#oxd-dialog.open'), false, 'one checked row needs no confirmation');
    await toast(page, 'Удалено 1 точка (Ctrl+Z — вернуть)');
    await page.click('#wp-delete-checked');
    await toast(page, 'Отметьте точки галочками');
    await page.click('#wp-bulk-open');
    await page.click('#wp-bulk-apply');
    await toast(page, 'Нет выделенных точек');
    await page.click('#btn-undo');
    await toast(page, '↩ Восстановлено точек: 1');
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Восстановлено точек: 2');
    assert.deepEqual(await tableNames(page), ['база', 'Кп 1', 'КП 2', 'КП 10']);
  });

  test('a point dragged with the table open shows its new coordinates and takes its new place in the order', async () => {
    await page.evaluate(() => OxMap.map.setView([55, 37], 12, { animate: false }));
    await addAt(page, [[55.0, 37.0, 'Центр'], [55.01, 37.0, 'Север'], [54.99, 37.0, 'Юг']]);
    await page.keyboard.press('k');
    await page.click('#btn-wp-list');
    const rows = () => page.$$eval('#wp-rows tr', (trs) => trs.map((tr) => tr.querySelector('.wp-name').textContent + ' '
      + Array.from(tr.querySelectorAll('.wp-c-coords div')).map((d) => d.textContent).join(' ')));
    const drag = async (name, dx, dy) => {
      const c = await markerCenter(page, name);
      await page.mouse.move(c.x, c.y);
      await page.mouse.down();
      await page.mouse.move(c.x + dx, c.y + dy, { steps: 6 });
      await page.mouse.up();
    };
    for (const [header, dx, dy] of [['coords', -150, 250], ['dist', -350, 300]]) {
      await page.click(`#wp-modal th[data-sort="${header}"]`);
      const before = await rows(page);
      // The first row's point goes far south-west: it must leave the top of a north-first or nearest-first order.
      const first = before[0].split(' ')[0];
      await drag(first, dx, dy);
      await page.waitForFunction((n) => document.querySelector('#wp-rows tr:last-child .wp-name').textContent === n, first, { timeout: 3000 })
        .catch(async () => { throw new Error(`${header}: ${JSON.stringify(await rows(page))}`); });
      const p = await page.evaluate((n) => OxWaypointStore.state.waypoints.find((w) => w.name === n), first);
      const shown = (await rows(page)).find((r) => r.startsWith(first + ' '));
      assert.equal(shown, `${first} ${await page.evaluate(([lat, lng]) => OxGeo.formatDm(lat, 'N', 'S') + ' ' + OxGeo.formatDm(lng, 'E', 'W'), [p.lat, p.lng])}`);
      assert.notDeepEqual(await rows(page), before);
    }
    await page.keyboard.press('k');
  });

  test('the map menu shows the route entry only while a route is being built', async () => {
    await addAt(page, [[55.75, 37.6, 'КП 1']]);
    const visible = () => page.$$eval('#ctx-map .menu-item', (els) => els.filter((e) => e.offsetParent !== null).map((e) => e.textContent));
    await clickMap(page, 100, 100, { button: 'right' });
    await page.waitForSelector('#ctx-map:not([hidden])');
    assert.equal((await visible()).includes('Убрать последнюю точку маршрута'), false);
    await page.keyboard.press('Escape');
    await page.keyboard.press('r');
    await clickMap(page, 150, 100, { button: 'right' });
    assert.equal((await visible()).includes('Убрать последнюю точку маршрута'), false, 'no point in the route yet');
    const c = await markerCenter(page, 'КП 1');
    await page.mouse.click(c.x, c.y);
    await clickMap(page, 150, 100, { button: 'right' });
    assert.equal((await visible()).includes('Убрать последнюю точку маршрута'), true);
    await menuEntry(page, 'ctx-map', 'Убрать последнюю точку маршрута');
    assert.equal(await page.evaluate(() => OxRouteStore.state.routes[0].points.length), 0);
    await page.keyboard.press('Escape');
  });

  test('the properties dialog refuses empty or invalid coordinates and saves the rest', async () => {
    await addAt(page, [[55.7522, 37.6156, 'Старт']]);
    await rightClickMarker(page, 'Старт');
    await menuEntry(page, 'ctx-wp', 'Свойства');
    await page.waitForSelector('#wp-props-modal.open');
    assert.deepEqual([await page.inputValue('#wp-p-lat'), await page.inputValue('#wp-p-lng')], ["55°45.132'N", "37°36.936'E"]);
    assert.equal(await page.$eval('#wp-p-icons .selected', (b) => b.textContent), '⬤');
    await shownWhole(page, '#wp-props-modal', 'waypoint-properties');

    await page.fill('#wp-p-lat', '  ');
    await page.click('#wp-p-save');
    await toast(page, '⚠ Укажите широту и долготу — точка не сохранена');
    await page.fill('#wp-p-lat', '95');
    await page.click('#wp-p-save');
    await toast(page, '⚠ Некорректные координаты точки — точка не сохранена');
    assert.ok(await page.isVisible('#wp-props-modal'), 'the dialog stays open');

    await page.fill('#wp-p-lat', '45,5');
    await page.fill('#wp-p-lng', "10°30'W");
    await page.$eval('#wp-p-name', (i) => { i.removeAttribute('maxlength'); });
    await page.fill('#wp-p-name', 'Двадцать символов ок');
    await page.fill('#wp-p-desc', '  брод по колено  ');
    await page.fill('#wp-p-radius', '-3');
    await page.click('#wp-p-icons [data-icon="⛺"]');
    await page.click('#wp-p-save');
    await toast(page, 'Точка сохранена');
    const p = await page.evaluate(() => { const w = OxWaypointStore.state.waypoints[0]; return [w.name, w.desc, w.lat, w.lng, w.radius, w.icon, w.syncedAt]; });
    assert.deepEqual(p, ['Двадцать символо', 'брод по колено', 45.5, -10.5, 0, '⛺', null]);
    assert.equal(await circles(page), 0, 'radius 0 draws no circle');

    // What a file brings: a receiver symbol name and a colour that is not one.
    await page.evaluate(() => OxWaypoints.addWaypoint({ lat: 45.6, lng: -10.4 }, 'Из файла', { icon: 'Flag, Blue', color: 'red;background:url(x)', silent: true }));
    const dot = await page.evaluate(() => {
      const el = OxWaypoints.markerOf(OxWaypointStore.state.waypoints[1]).getElement().querySelector('.wp-dot');
      return [el.textContent, getComputedStyle(el).backgroundColor];
    });
    assert.deepEqual(dot, ['🔵', 'rgb(223, 122, 74)']);
  });

  test('a colour the dialog cannot show survives saving the dialog untouched; a picked one replaces it', async () => {
    await page.evaluate(() => [['Короткий', '#abc'], ['Именной', 'red'], ['Свой', '#12a4b6']]
      .forEach(([name, color], i) => OxWaypoints.addWaypoint({ lat: 55.7 + i / 20, lng: 37.6 }, name, { color, silent: true })));
    const colors = () => page.evaluate(() => OxWaypointStore.state.waypoints.map((w) => w.color));
    for (const [name, shown] of [['Короткий', '#aabbcc'], ['Именной', '#df7a4a'], ['Свой', '#12a4b6']]) {
      await rightClickMarker(page, name);
      await menuEntry(page, 'ctx-wp', 'Свойства');
      await page.waitForSelector('#wp-props-modal.open');
      assert.equal(await page.inputValue('#wp-p-color'), shown, name);
      await page.fill('#wp-p-desc', 'правка ' + name);
      await page.click('#wp-p-save');
      await toast(page, 'Точка сохранена');
    }
    assert.deepEqual(await colors(), ['#abc', 'red', '#12a4b6']);

    await rightClickMarker(page, 'Именной');
    await menuEntry(page, 'ctx-wp', 'Свойства');
    await page.waitForSelector('#wp-props-modal.open');
    await page.$eval('#wp-p-color', (i) => { i.value = '#3366ff'; i.dispatchEvent(new Event('input', { bubbles: true })); });
    await page.click('#wp-p-save');
    await toast(page, 'Точка сохранена');
    assert.deepEqual(await colors(), ['#abc', '#3366ff', '#12a4b6']);
  });

  test('every entry of the waypoint menu and the map menu', async () => {
    await addAt(page, [[55.7, 37.5, 'КП 1']]);
    // Locked: "Двигать" refuses.
    await rightClickMarker(page, 'КП 1');
    const entries = await page.$$eval('#ctx-wp .menu-item span', (e) => e.map((x) => x.textContent));
    assert.deepEqual(entries, ['Свойства', 'Двигать', 'Центрировать', 'Копировать координаты', 'Яндекс Карты', 'Яндекс Панорама', 'Google Maps', 'Street View', 'Удалить']);
    await menuEntry(page, 'ctx-wp', 'Двигать');
    await toast(page, '🔒 Объекты заблокированы');
    await page.keyboard.press('k');
    await rightClickMarker(page, 'КП 1');
    await menuEntry(page, 'ctx-wp', 'Двигать');
    await toast(page, 'Перетащите точку в нужное место');
    await page.evaluate(() => OxMap.map.setView([50, 30], 10, { animate: false }));
    await page.evaluate(() => OxModes.showCtxMenu(new MouseEvent('contextmenu', { clientX: 300, clientY: 300 }), OxWaypointStore.state.waypoints[0]));
    await menuEntry(page, 'ctx-wp', 'Центрировать');
    await page.waitForFunction(() => Math.abs(OxMap.map.getCenter().lat - 55.7) < 1e-3 && Math.abs(OxMap.map.getCenter().lng - 37.5) < 1e-3);
    await rightClickMarker(page, 'КП 1');
    await menuEntry(page, 'ctx-wp', 'Копировать координаты');
    await toast(page, 'Скопировано: 55.70000, 37.50000');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '55.70000, 37.50000');
    for (const entry of ['Яндекс Карты', 'Яндекс Панорама', 'Google Maps', 'Street View']) {
      await rightClickMarker(page, 'КП 1');
      await menuEntry(page, 'ctx-wp', entry);
      await toast(page, 'Открываю окно карты');
    }
    const viewers = (await opened(page)).filter((o) => o.kind === 'viewer').slice(-4);
    assert.deepEqual(viewers.map((v) => v.title), [
      'Яндекс Карты · КП 1 · 55.7000000, 37.5000000', 'Яндекс Панорама · КП 1 · 55.7000000, 37.5000000',
      'Google Maps · КП 1 · 55.7000000, 37.5000000', 'Google Street View · КП 1 · 55.7000000, 37.5000000']);
    assert.match(viewers[0].target, /\/maps\/\?ll=37\.5000000%2C55\.7000000&z=17&pt=/);
    // Delete from the menu, and with the Delete key while the menu is open.
    await rightClickMarker(page, 'КП 1');
    await menuEntry(page, 'ctx-wp', 'Удалить');
    await toast(page, 'Точка удалена (Ctrl+Z — отменить)');
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Восстановлена точка: КП 1');
    await rightClickMarker(page, 'КП 1');
    await page.keyboard.press('Delete');
    await toast(page, 'Точка удалена (Ctrl+Z — отменить)');
    assert.equal((await points(page)).length, 0);

    // The map menu; entries of features still to come are shown disabled.
    await clickMap(page, 50, 40, { button: 'right' });
    await page.waitForSelector('#ctx-map:not([hidden])');
    const waiting = await page.$$eval('#ctx-map .menu-item:not([hidden])', (e) => e.map((x) => [x.textContent, x.disabled]));
    assert.deepEqual(waiting, [['Добавить точку здесь', false], ['Центрировать карту', false], ['Копировать координаты', false],
      ['Измерить расстояние отсюда', false], ['Яндекс Карты здесь', false], ['Яндекс Панорама здесь', false], ['Google Maps здесь', false],
      ['Street View здесь', false], ['🟢 Маршрут отсюда', false], ['🔴 Маршрут сюда', false]]);
    await menuEntry(page, 'ctx-map', 'Добавить точку здесь');
    await toast(page, 'Добавлена точка wp1');
    const wp = (await points(page))[0];
    await page.evaluate(() => OxMap.map.setView([50, 30], 10, { animate: false }));
    await page.evaluate(([lat, lng]) => OxModes.showMapCtxMenuAt(new MouseEvent('contextmenu', { clientX: 200, clientY: 200 }), L.latLng(lat, lng)), [wp.lat, wp.lng]);
    await menuEntry(page, 'ctx-map', 'Центрировать карту');
    await page.waitForFunction(([lat, lng]) => Math.abs(OxMap.map.getCenter().lat - lat) < 1e-6 && Math.abs(OxMap.map.getCenter().lng - lng) < 1e-6, [wp.lat, wp.lng]);
    await page.evaluate(([lat, lng]) => OxModes.showMapCtxMenuAt(new MouseEvent('contextmenu', { clientX: 200, clientY: 200 }), L.latLng(lat, lng)), [wp.lat, wp.lng]);
    await menuEntry(page, 'ctx-map', 'Копировать координаты');
    await toast(page, `Скопировано: ${wp.lat.toFixed(5)}, ${wp.lng.toFixed(5)}`);
    for (const entry of ['Яндекс Карты здесь', 'Яндекс Панорама здесь', 'Google Maps здесь', 'Street View здесь']) {
      await clickMap(page, -200, 100, { button: 'right' });
      await menuEntry(page, 'ctx-map', entry);
      await toast(page, 'Открываю окно карты');
    }
    const last = (await opened(page)).filter((o) => o.kind === 'viewer').slice(-4);
    assert.ok(last.every((v) => v.title.includes(' · точка на карте · ')), JSON.stringify(last));

    // A right click on the marker opens its menu, and the next one on the map the map menu.
    await clickMap(page, 150, -100, { button: 'right' });
    await page.waitForSelector('#ctx-map:not([hidden])');
    await page.keyboard.press('Escape');
    await rightClickMarker(page, 'wp1');
    assert.equal(await page.isVisible('#ctx-map'), false);
    await page.mouse.click(5, 400);
    await clickMap(page, -150, -100, { button: 'right' });
    await page.waitForSelector('#ctx-map:not([hidden])');
    assert.equal(await page.isVisible('#ctx-wp'), false);
  });

  test('shortcuts: modes, lock, fit, layers, undo, save and Escape', async () => {
    await page.keyboard.press('f');
    await toast(page, 'Нет объектов на карте');
    for (const [key, text] of [
      ['m', 'Режим: Линейка'], ['m', 'Обзор'], ['d', 'Кликайте на карту для выделения области (3-8 точек). Escape — отмена.'],
      ['Control+s', 'Нет данных для сохранения']]) {
      await page.keyboard.press(key);
      await toast(page, text);
    }
    await page.keyboard.press('w');
    assert.equal(await page.textContent('#status-mode'), 'Добавить точку (клик)');
    assert.equal(await page.evaluate(() => OxDownloadArea.picking()), false, 'the area outline started by D gave way');
    assert.ok(await page.$eval('#map', (m) => m.classList.contains('mode-crosshair')));
    await clickMap(page, -300, -200);
    await clickMap(page, 300, 200);
    await page.keyboard.press('Space');
    await toast(page, 'Обзор');
    await page.keyboard.press('w');
    await page.keyboard.press('h');
    await toast(page, 'Обзор');
    assert.equal(await page.$eval('#map', (m) => m.classList.contains('mode-crosshair')), false);
    assert.ok(await page.$eval('#btn-hand', (b) => b.classList.contains('active')));

    // F fits both points into view.
    await page.evaluate(() => OxMap.map.setView([10, 10], 5, { animate: false }));
    await page.keyboard.press('f');
    await page.waitForFunction(() => OxWaypointStore.state.waypoints.every((p) => OxMap.map.getBounds().contains([p.lat, p.lng])));

    await page.keyboard.press('k');
    await toast(page, '🔓 Объекты разблокированы');
    await page.keyboard.press('k');
    await toast(page, '🔒 Объекты заблокированы');
    assert.ok(await page.$eval('#btn-lock', (b) => b.classList.contains('warn')));

    await page.keyboard.press('l');
    await page.waitForSelector('#layers-modal.open');
    // Entering a mode closes the layer window; Escape closes windows and returns to hand mode.
    await page.keyboard.press('w');
    assert.equal(await page.isVisible('#layers-modal'), false);
    await page.click('#btn-wp-list');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#wp-modal'), false);
    assert.equal(await page.textContent('#status-mode'), 'Обзор');

    // Keys typed into a field stay in the field.
    await page.click('#btn-wp-list');
    await page.click('#wp-search');
    await page.keyboard.type('wk');
    assert.equal(await page.inputValue('#wp-search'), 'wk');
    assert.equal(await page.textContent('#status-mode'), 'Обзор');
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+z');
    await toast(page, '↩ Отменено: добавление точки');
    assert.equal((await points(page)).length, 1);
  });

});
