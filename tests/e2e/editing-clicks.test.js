'use strict';
// What a click, a double click, Enter and Delete do to waypoints and to a
// drawing in progress: each key and click means the one thing its label says.
const test = require('node:test');
const assert = require('node:assert/strict');
const { reloadedPageSuite, toast, markerCenter } = require('./support/page');

// Page pixel of an offset from the map's centre.
async function at(page, dx, dy) {
  const b = await page.$eval('#map', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  return { x: b.x + b.w / 2 + dx, y: b.y + b.h / 2 + dy };
}
// A waypoint at a pixel offset from the map's centre.
function addPointAt(page, name, dx, dy) {
  return page.evaluate(([n, x, y]) => {
    const m = OxMap.map, s = m.getSize();
    const ll = m.containerPointToLatLng([s.x / 2 + x, s.y / 2 + y]);
    OxWaypoints.addWaypoint(ll, n, { silent: true });
  }, [name, dx, dy]);
}
const point = (page, name) => page.evaluate((n) => {
  const p = OxWaypointStore.state.waypoints.find((w) => w.name === n);
  return p ? { name: p.name, lat: p.lat, lng: p.lng, updatedAt: p.updatedAt } : null;
}, name);
const names = (page) => page.evaluate(() => OxWaypointStore.state.waypoints.map((p) => p.name));
const drawn = (page) => page.evaluate(() => {
  const t = OxTrackStore.state.tracks[OxTrackStore.state.tracks.length - 1];
  return t ? { name: t.name, isNew: !!t.isNew, points: t.points.map((p) => ({ lat: p.lat, lng: p.lng })) } : null;
});
// Page pixel of a position on the map.
const pixelOf = (page, ll) => page.evaluate((q) => {
  const r = document.getElementById('map').getBoundingClientRect();
  const p = OxMap.map.latLngToContainerPoint([q.lat, q.lng]);
  return { x: r.left + p.x, y: r.top + p.y };
}, ll);
// Two frames after the page handled an input, so what it started (a zoom
// animation starts on the next frame) has begun.
const twoFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const same = (a, b) => a.lat === b.lat && a.lng === b.lng;
// A drawn point lies where it was clicked: within a pixel of the click on the
// map, or exactly on the waypoint (wp) the click hit.
async function landed(page, p, click) {
  if (click.wp) return same(p, click.wp);
  const q = await pixelOf(page, p);
  return Math.hypot(q.x - click.x, q.y - click.y) <= 1;
}

// Clicks the waypoint and waits for its quick rename with the name selected and focused.
async function openRename(page, name) {
  const c = await markerCenter(page, name);
  await page.mouse.click(c.x, c.y);
  await page.waitForFunction((n) => {
    const i = document.getElementById('wp-rename-input');
    return i && document.activeElement === i && i.value === n && i.selectionStart === 0 && i.selectionEnd === n.length;
  }, name);
}

async function closeRename(page) {
  await page.click('.wp-rename-popup .leaflet-popup-close-button');
  await page.waitForSelector('#wp-rename-input', { state: 'detached' });
}

test.describe('editing clicks and keys', () => {
  let page;
  reloadedPageSuite(test, 'editing-clicks', (p) => { page = p; });

  test('Delete after one click deletes the point; in a field the user works in it edits the text', async () => {
    await addPointAt(page, 'Брод', 0, 0);
    await openRename(page, 'Брод');
    await page.keyboard.press('Delete');
    await toast(page, 'Точка удалена (Ctrl+Z — отменить)');
    assert.deepEqual(await names(page), [], 'the point is gone, not its name');
    await page.waitForSelector('#wp-rename-input', { state: 'detached' });
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Восстановлена точка: Брод');

    // Once the user clicks into the field, types or moves the caret, Delete belongs to the text.
    const takeUps = [
      ['a click into the field, then Home', async () => { await page.click('#wp-rename-input'); await page.keyboard.press('Home'); }, 'род'],
      ['Home alone', () => page.keyboard.press('Home'), 'род'],
      ['typing over the name, then Home', async () => { await page.keyboard.type('Кп'); await page.keyboard.press('Home'); }, 'п'],
    ];
    for (const [how, takeUp, left] of takeUps) {
      await openRename(page, 'Брод');
      await takeUp();
      await page.keyboard.press('Delete');
      assert.equal(await page.inputValue('#wp-rename-input'), left, how);
      assert.deepEqual(await names(page), ['Брод'], how + ': the point stays');
      await closeRename(page);
    }
  });

  test('a double click on a point does not zoom the map', async () => {
    await addPointAt(page, 'Брод', 40, 30);
    const zoomBefore = await page.evaluate(() => {
      window.__zoomStarts = 0;
      OxMap.map.on('zoomstart', () => { window.__zoomStarts++; });
      return OxMap.map.getZoom();
    });
    const c = await markerCenter(page, 'Брод');
    await page.mouse.dblclick(c.x, c.y);
    await page.waitForSelector('#wp-rename-input');
    await twoFrames(page);
    assert.deepEqual(await page.evaluate(() => ({ zoom: OxMap.map.getZoom(), starts: window.__zoomStarts })), { zoom: zoomBefore, starts: 0 });
    // The map beside it still zooms on a double click.
    await closeRename(page);
    const beside = await at(page, -200, -100);
    await page.mouse.dblclick(beside.x, beside.y);
    await page.waitForFunction(() => window.__zoomStarts > 0);
  });

  test('an empty name is refused and the old name comes back', async () => {
    await addPointAt(page, 'Брод', 0, 0);
    const before = await point(page, 'Брод');
    // The user clicks into the field, selects the name and erases it or types blanks over it.
    for (const typed of ['', '   ']) {
      await openRename(page, 'Брод');
      await page.click('#wp-rename-input');
      await page.keyboard.press('Control+a');
      if (typed) await page.keyboard.type(typed); else await page.keyboard.press('Backspace');
      assert.equal(await page.inputValue('#wp-rename-input'), typed);
      await page.keyboard.press('Enter');
      await toast(page, '⚠ Пустое название не сохранено — у точки осталось имя «Брод»');
      assert.equal(await page.inputValue('#wp-rename-input'), 'Брод', 'the field shows the old name again');
      assert.deepEqual(await point(page, 'Брод'), before, 'the point is neither renamed nor touched');
      await closeRename(page);
    }
    // A real name still goes through.
    await openRename(page, 'Брод');
    await page.fill('#wp-rename-input', 'Брод 2');
    await page.click('.wp-rename button[type="submit"]');
    await toast(page, 'Название точки обновлено');
    assert.deepEqual(await names(page), ['Брод 2']);
  });

  test('ten clicks, one of them on a waypoint, draw ten points; the panel names its buttons; Enter finishes', async () => {
    await addPointAt(page, 'КП1', 0, 60);
    const wp = await point(page, 'КП1');
    await page.keyboard.press('t');
    await toast(page, '✏ Рисование трека — кликайте на карту. Двойной клик — завершить');
    const clicked = [];
    for (let i = 0; i < 10; i++) {
      // The fifth click lands on the waypoint's marker, a few pixels off its centre.
      const c = i === 4 ? await markerCenter(page, 'КП1') : await at(page, -300 + i * 60, i % 2 ? -40 : 0);
      if (i === 4) { c.x += 3; c.y -= 2; }
      await page.mouse.click(c.x, c.y);
      clicked.push(i === 4 ? { wp: { lat: wp.lat, lng: wp.lng } } : c);
      // The page has handled a click by the time the browser acknowledges it.
      assert.match(await page.textContent('#track-draw-stats'), new RegExp(`^Точек: ${i + 1} · `), `click ${i + 1}${i === 4 ? ', on the waypoint' : ''}`);
    }
    assert.equal(await page.isVisible('.leaflet-popup'), false, 'the click on the waypoint opened no rename');
    let t = await drawn(page);
    assert.equal(t.points.length, 10);
    for (const [i, p] of t.points.entries()) assert.ok(await landed(page, p, clicked[i]), `point ${i + 1}: ${JSON.stringify(p)} vs ${JSON.stringify(clicked[i])}`);

    // "Убрать точку" takes back the last point only.
    assert.equal(await page.isDisabled('#track-draw-undo'), false);
    await page.click('#track-draw-undo');
    await toast(page, '↩ Отменено: точка трека');
    assert.equal((await drawn(page)).points.length, 9);
    const last = await at(page, 300, 0);
    await page.mouse.click(last.x, last.y);

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /^✓ Трек сохранён: Трек 1 · \d+,\d км$/.test(document.getElementById('toast').textContent));
    t = await drawn(page);
    assert.deepEqual([t.name, t.isNew, t.points.length], ['Трек 1', false, 10]);
    assert.equal(await page.textContent('#status-mode'), 'Обзор');
    assert.deepEqual(await names(page), ['КП1'], 'the waypoint is untouched');

    // The panel's buttons say what they do and name their keys; with no point of its own
    // the drawing has nothing for "Убрать точку" to take back.
    await page.keyboard.press('t');
    assert.deepEqual(await page.$$eval('#track-draw-panel .track-actions button', (bs) => bs.map((b) => [b.textContent, b.title, b.disabled])), [
      ['Прервать рисование', 'Прервать рисование, не сохраняя новых точек (Esc)', false],
      ['Убрать точку', 'Убрать последнюю точку (Ctrl+Z)', true],
      ['Готово', 'Сохранить трек (Enter или двойной клик)', false],
    ]);
  });

  test('a finishing double click leaves its point once, on the map and on a waypoint, for tracks and routes', async () => {
    await addPointAt(page, 'КП1', -200, 0);
    await addPointAt(page, 'КП2', 0, 0);
    await addPointAt(page, 'КП3', 200, -60);
    const kp3 = await point(page, 'КП3');
    const cases = [
      { what: 'track, double click on the map', key: 't', end: () => at(page, 150, 80), want: 4 },
      { what: 'track, double click on a waypoint', key: 't', end: () => markerCenter(page, 'КП3'), want: 4, at: kp3 },
      { what: 'route, double click on a waypoint', key: 'r', end: () => markerCenter(page, 'КП3'), want: 3, at: kp3 },
    ];
    for (const c of cases) {
      await page.keyboard.press(c.key);
      await page.waitForFunction((m) => OxModes.currentMode() === m, c.key === 't' ? 'track' : 'route');
      if (c.key === 't') for (const dx of [-250, -150, -50]) { const p = await at(page, dx, 100); await page.mouse.click(p.x, p.y); }
      else for (const n of ['КП1', 'КП2']) { const p = await markerCenter(page, n); await page.mouse.click(p.x, p.y); }
      const e = await c.end();
      const want = c.at ? { wp: { lat: c.at.lat, lng: c.at.lng } } : e;
      await page.mouse.dblclick(e.x, e.y);
      await page.waitForFunction(() => OxModes.currentMode() === 'hand');
      const pts = c.key === 't' ? (await drawn(page)).points
        : await page.evaluate(() => OxRouteStore.state.routes[OxRouteStore.state.routes.length - 1].points.map((p) => ({ lat: p.lat, lng: p.lng })));
      assert.equal(pts.length, c.want, c.what);
      assert.ok(await landed(page, pts[pts.length - 1], want), `${c.what}: the last point is where the double click was`);
      assert.ok(!(await landed(page, pts[pts.length - 2], want)), `${c.what}: and only once`);
    }
  });

  test('Enter finishes a track and a route', async () => {
    await addPointAt(page, 'КП1', -200, 0);
    await addPointAt(page, 'КП2', 100, 0);
    const cases = [
      ['t', async () => { for (const dx of [-100, 0, 100]) { const p = await at(page, dx, 120); await page.mouse.click(p.x, p.y); } },
        /^✓ Трек сохранён: Трек 1 · \d+,\d км$/],
      ['r', async () => { for (const n of ['КП1', 'КП2']) { const p = await markerCenter(page, n); await page.mouse.click(p.x, p.y); } },
        /^✓ Маршрут: Маршрут 1 · \d+,\d км · 2 КП$/],
    ];
    for (const [key, draw, saved] of cases) {
      await page.keyboard.press(key);
      await draw();
      await page.keyboard.press('Enter');
      assert.match(await page.textContent('#toast'), saved, key);
      assert.equal(await page.textContent('#status-mode'), 'Обзор', key);
    }
  });
});
