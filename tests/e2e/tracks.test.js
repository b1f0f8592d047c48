'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { ARTIFACTS } = require('./support/app');
const { reloadedPageSuite, toast, markerCenter } = require('./support/page');

async function mapBox(page) {
  return page.$eval('#map', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
}
// Page pixel of an offset from the map's centre.
async function at(page, dx, dy) {
  const b = await mapBox(page);
  return { x: b.x + b.w / 2 + dx, y: b.y + b.h / 2 + dy };
}
async function clickMap(page, dx, dy, options) {
  const p = await at(page, dx, dy);
  await page.mouse.click(p.x, p.y, options);
}
const tracks = (page) => page.evaluate(() => OxTrackStore.state.tracks.map((t) => ({ name: t.name, n: t.points.length, points: t.points })));
// Page pixel of a track's point (by track name).
async function pointAt(page, name, i) {
  const b = await mapBox(page);
  const p = await page.evaluate(([n, k]) => {
    const t = OxTrackStore.state.tracks.find((x) => x.name === n);
    const q = OxTracks.pointPixel(t, k);
    return { x: q.x, y: q.y };
  }, [name, i]);
  return { x: b.x + p.x, y: b.y + p.y };
}
async function between(page, name, i) {
  const a = await pointAt(page, name, i), b = await pointAt(page, name, i + 1);
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}
async function menu(page, where, entry) {
  await page.mouse.click(where.x, where.y, { button: 'right' });
  await page.waitForSelector('#ctx-track:not([hidden])');
  await page.click(`#ctx-track .menu-item:has-text("${entry}")`);
}
// A straight track of n points from pixel offset (x0, y) eastwards, step px apart.
async function addTrack(page, name, x0, y, n, step) {
  await page.evaluate(([nm, x, yy, count, st]) => {
    const m = OxMap.map, s = m.getSize();
    const pts = [];
    for (let i = 0; i < count; i++) pts.push(m.containerPointToLatLng([s.x / 2 + x + i * st, s.y / 2 + yy]));
    OxTrackStore.createTrackFromPoints(pts.map((p) => ({ lat: p.lat, lng: p.lng })), nm);
  }, [name, x0, y, n, step]);
}

test.describe('tracks', () => {
  let page;
  reloadedPageSuite(test, 'tracks', (p) => { page = p; });

  test('draw by clicks, continue, drag, insert and delete points; each edit undoes', async () => {
    await page.keyboard.press('t');
    await toast(page, '✏ Рисование трека — кликайте на карту. Двойной клик — завершить');
    assert.equal(await page.textContent('#status-mode'), 'Рисовать трек (ESC — отмена)');
    assert.equal(await page.isVisible('#track-draw-panel'), true);
    await clickMap(page, -200, 0);
    await clickMap(page, -100, 0);
    await clickMap(page, 0, 0);
    assert.match(await page.textContent('#track-draw-stats'), /^Точек: 3 · \d+,\d\d км$/);
    // A second drawing is refused while this one runs.
    await page.keyboard.press('r');
    await page.keyboard.press('t');
    await toast(page, 'Сначала завершите или отмените рисование трека');
    const d = await at(page, 100, 0);
    await page.mouse.dblclick(d.x, d.y);
    await page.waitForFunction(() => /^✓ Трек сохранён: Трек 1 · \d+,\d км$/.test(document.getElementById('toast').textContent));
    let all = await tracks(page);
    assert.deepEqual(all.map((t) => [t.name, t.n]), [['Трек 1', 4]], 'the double click left no duplicate end point');
    assert.equal(await page.textContent('#status-mode'), 'Обзор');
    assert.equal(await page.isVisible('#tracks-modal'), true);
    assert.match(await page.textContent('#track-rows .track-meta'), /^4 точки · \d+,\d км$/);

    // Continue at the end, then finish with the button.
    await page.click('#track-continue');
    assert.equal(await page.textContent('#track-draw-title'), '➕ Продолжение трека');
    await clickMap(page, 150, 60);
    await page.click('#track-draw-done');
    assert.equal((await tracks(page))[0].n, 5);

    // Dragging needs the lock open.
    await page.keyboard.press('Escape');
    await page.click('#btn-lock');
    const p1 = await pointAt(page, 'Трек 1', 1);
    const before = (await tracks(page))[0].points[1];
    await page.mouse.move(p1.x, p1.y);
    await page.mouse.down();
    await page.mouse.move(p1.x + 30, p1.y + 50, { steps: 5 });
    await page.mouse.up();
    all = await tracks(page);
    assert.equal(all[0].n, 5, 'dragging creates no point');
    assert.ok(all[0].points[1].lat < before.lat, 'moved south');
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: правка трека «Трек 1» (Ctrl+Z)');

    // Insert on the line, delete on a point: the menu offers one of the two.
    await page.mouse.click(...Object.values(await between(page, 'Трек 1', 2)), { button: 'right' });
    await page.waitForSelector('#ctx-track:not([hidden])');
    assert.deepEqual(await page.$$eval('#ctx-track .menu-item:not([hidden])', (b) => b.map((x) => x.textContent)).then((l) => l.filter((x) => /точку/.test(x))), ['Вставить точку']);
    await page.click('#ctx-track .menu-item:has-text("Вставить точку")');
    await toast(page, 'Точка вставлена — её можно тянуть мышью');
    assert.equal((await tracks(page))[0].n, 6);
    await menu(page, await pointAt(page, 'Трек 1', 4), 'Удалить точку');
    await toast(page, 'Точка трека удалена');
    assert.equal((await tracks(page))[0].n, 5);

    for (const n of [6, 5, 5]) {
      await page.keyboard.press('Control+z');
      await toast(page, '↩ Отменено: правка трека');
      assert.equal((await tracks(page))[0].n, n);
    }
    assert.deepEqual((await tracks(page))[0].points[1], before, 'the drag undone');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-tracks-drawn.png') });
  });

  test('a large track is drawn reduced to its zoom, with its piece break, and a dragged point is drawn at once', async () => {
    // 30 000 points in two pieces, wandering around the map centre.
    const shape = () => page.evaluate(() => {
      const t = OxTrackStore.state.tracks[0];
      const line = OxTracks.workingLayers().find((l) => l instanceof L.Polyline);
      const ll = line.getLatLngs();
      const pieces = Array.isArray(ll[0]) ? ll : [ll];
      const has = (i) => pieces.some((p) => p.some((q) => q.lat === t.points[i].lat && q.lng === t.points[i].lng));
      return { pieces: pieces.length, n: pieces.reduce((s, p) => s + p.length, 0), ends: [0, 14999, 15000, 29999].every(has), zoom: OxMap.map.getZoom() };
    });
    await page.evaluate(async () => {
      const m = OxMap.map, c = m.getCenter();
      m.setView(c, 12, { animate: false });
      const pts = [], data = [];
      for (let i = 0; i < 30000; i++) {
        pts.push({ lat: c.lat + Math.sin(i / 900) * 0.02 + i * 1e-7, lng: c.lng + Math.cos(i / 1300) * 0.03 });
        data.push(i === 15000 ? { seg: 1 } : {});
      }
      const t = OxTrackStore.createTrackFromPoints(pts, 'Большой', { pointsData: data });
      await OxTracks.lineReady(t);
    });
    const far = await shape();
    assert.equal(far.pieces, 2, 'no line across the piece break');
    assert.ok(far.ends, 'piece ends are drawn');
    assert.ok(far.n > 10 && far.n < 3000, JSON.stringify(far));
    await page.evaluate(() => { const t = OxTrackStore.state.tracks[0]; OxMap.map.setView([t.points[20000].lat, t.points[20000].lng], 18, { animate: false }); });
    const near = await shape();
    assert.ok(near.n > far.n && near.ends, JSON.stringify({ far, near }));

    // Dragging a point of the selected track: the line follows before the track is ranked again.
    await page.evaluate(() => OxTracks.select(OxTrackStore.state.tracks[0]));
    await page.click('#btn-lock');
    await page.waitForFunction(() => OxTracks.markerCount(OxTrackStore.state.tracks[0]) > 0);
    const p = await pointAt(page, 'Большой', 20000);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 40, p.y + 60, { steps: 4 });
    const during = await page.evaluate(() => {
      const t = OxTrackStore.state.tracks[0], q = t.points[20000];
      const ll = OxTracks.workingLayers().find((l) => l instanceof L.Polyline).getLatLngs().flat();
      return ll.some((x) => x.lat === q.lat && x.lng === q.lng);
    });
    await page.mouse.up();
    assert.ok(during, 'the dragged point is on the line while dragging');
    const moved = await page.evaluate(async () => {
      const t = OxTrackStore.state.tracks[0];
      await OxTracks.lineReady(t);
      const q = t.points[20000];
      return OxTracks.workingLayers().find((l) => l instanceof L.Polyline).getLatLngs().flat().some((x) => x.lat === q.lat && x.lng === q.lng);
    });
    assert.ok(moved, 'and stays on it once the track is ranked again');
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: правка трека «Большой» (Ctrl+Z)');
  });

  test('cancelling a drawing removes it and its point actions; a drawing of several points comes back with undo', async () => {
    await page.click('#btn-track-draw');
    await clickMap(page, -100, 0);
    await page.keyboard.press('Escape');
    await toast(page, 'Рисование трека отменено');
    assert.deepEqual(await tracks(page), []);
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Нечего отменять', 'one point is not worth an undo');

    await page.click('#btn-track-draw');
    await clickMap(page, -100, 0);
    await clickMap(page, 0, 40);
    await clickMap(page, 100, 0);
    // A window opened meanwhile: Escape still cancels the drawing first and leaves the window.
    await page.keyboard.press('l');
    await page.locator('#layers-modal.open').waitFor();
    await page.keyboard.press('Escape');
    await toast(page, 'Рисование трека отменено (Ctrl+Z — вернуть)');
    assert.deepEqual(await tracks(page), []);
    assert.equal(await page.isVisible('#layers-modal'), true);
    assert.equal(await page.getAttribute('#btn-undo', 'title'), 'Отменить: отмена рисования трека «Трек 2» (Ctrl+Z)');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Рисование трека возвращено: Трек 2');
    assert.deepEqual((await tracks(page)).map((t) => [t.name, t.n]), [['Трек 2', 3]]);
    assert.equal(await page.evaluate(() => OxModes.currentMode()), 'hand');
  });

  test('the track menu shows only the entries meant for where it was opened', async () => {
    await addTrack(page, 'Линия', -150, 0, 4, 100);
    await page.evaluate(() => { OxTrackStore.state.tracks[0].pointSize = 5; OxTracks.restyle(OxTrackStore.state.tracks[0]); });
    const visible = () => page.$$eval('#ctx-track .menu-item', (els) => els.filter((e) => e.offsetParent !== null).map((e) => e.textContent));
    await page.mouse.click(...Object.values(await between(page, 'Линия', 0)), { button: 'right' });
    await page.waitForSelector('#ctx-track:not([hidden])');
    const onLine = await visible();
    assert.equal(onLine.includes('Вставить точку'), true);
    assert.equal(onLine.includes('Удалить точку'), false, JSON.stringify(onLine));
    await page.screenshot({ path: path.join(ARTIFACTS, 'track-menu-on-line.png') });
    await page.keyboard.press('Escape');
    await page.mouse.click(...Object.values(await pointAt(page, 'Линия', 1)), { button: 'right' });
    await page.waitForSelector('#ctx-track:not([hidden])');
    const onPoint = await visible();
    assert.deepEqual([onPoint.includes('Удалить точку'), onPoint.includes('Вставить точку')], [true, false], JSON.stringify(onPoint));
    await page.keyboard.press('Escape');
  });

  test('split, join, reverse and delete, each undone', async () => {
    await addTrack(page, 'Лес', -200, 0, 5, 80);
    await addTrack(page, 'Поле', -200, 120, 3, 100);
    // Locked: structural edits refuse.
    await menu(page, await pointAt(page, 'Лес', 2), 'Разбить трек здесь');
    await toast(page, '🔒 Объекты заблокированы — откройте замок (K)');
    await page.click('#btn-lock');
    await menu(page, await pointAt(page, 'Лес', 0), 'Разбить трек здесь');
    await toast(page, 'Выберите место внутри трека — не первую и не последнюю точку');
    await menu(page, await pointAt(page, 'Лес', 2), 'Разбить трек здесь');
    await toast(page, 'Трек разбит: "Лес" и "Лес (2)"');
    assert.deepEqual((await tracks(page)).map((t) => [t.name, t.n]), [['Лес', 3], ['Лес (2)', 3], ['Поле', 3]]);

    // Join picks the other track by a click on its line; empty map first.
    await menu(page, await between(page, 'Лес', 0), 'Соединить с треком…');
    await toast(page, 'Щёлкните по треку, который присоединить к «Лес» (Esc — отмена)');
    await clickMap(page, 0, -150);
    await toast(page, 'Здесь нет другого трека — щёлкните по линии трека (Esc — отмена)');
    const joint = await between(page, 'Лес (2)', 1);
    await page.mouse.click(joint.x, joint.y);
    await toast(page, 'Треки соединены: «Лес» + «Лес (2)»');
    assert.deepEqual((await tracks(page)).map((t) => [t.name, t.n]), [['Лес', 5], ['Поле', 3]]);

    // A gap is bridged and reported.
    await menu(page, await between(page, 'Поле', 0), 'Соединить с треком…');
    await page.keyboard.press('Escape');
    await toast(page, 'Соединение треков отменено');

    await page.keyboard.press('Control+z');
    await toast(page, '↩ Отменено: соединение треков');
    assert.deepEqual((await tracks(page)).map((t) => [t.name, t.n]), [['Лес', 3], ['Лес (2)', 3], ['Поле', 3]]);
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Отменено: разбиение трека');
    const whole = (await tracks(page))[0];
    assert.deepEqual([whole.name, whole.n], ['Лес', 5]);

    // Reverse from the window.
    await page.click('#btn-tracks');
    await page.click('#track-rows .track-meta:text-matches("^5 точек")');
    await page.click('#track-reverse');
    await toast(page, 'Трек развёрнут');
    assert.deepEqual((await tracks(page))[0].points[0], whole.points[4]);
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Отменено: правка трека');
    assert.deepEqual((await tracks(page))[0].points, whole.points);

    // Delete from the row, then bring it back at its place.
    await page.evaluate(() => {
      const [les, pole] = OxTrackStore.state.tracks;
      OxImported.register({ name: 'лес.gpx', format: 'gpx', counts: { tracks: 1 }, ids: { tracks: [les.id] } });
      OxImported.register({ name: 'оба.plt', format: 'plt', counts: { tracks: 2 }, ids: { tracks: [les.id, pole.id] } });
    });
    await page.click('#track-rows .track-row >> nth=0 >> .track-delete');
    await toast(page, 'Трек удалён (Ctrl+Z — вернуть)');
    assert.deepEqual(await page.evaluate(() => OxImported.sources().map((e) => e.name)), ['оба.plt'], 'a file with a track left stays');
    assert.deepEqual((await tracks(page)).map((t) => t.name), ['Поле']);
    await page.keyboard.press('Control+z');
    await toast(page, '↩ Трек восстановлен: Лес');
    assert.deepEqual((await tracks(page)).map((t) => t.name), ['Лес', 'Поле']);
    assert.equal(await page.$$eval('#track-rows .track-row', (r) => r.length), 2);
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-tracks-window.png') });
    await page.click('#tracks-modal .modal-close');
    // A point's information: only the values it has, outside text as text.
    await page.evaluate(() => {
      const t = OxTrackStore.state.tracks.find((x) => x.name === 'Поле');
      t.pointsData = [{}, { ele: 120, hr: 140, speed: 10, name: '<b>брод</b>' }, {}];
      OxMap.map.setView(t.points[1], 10, { animate: false });   // the row click zoomed onto the other track
    });
    await page.waitForTimeout(100);
    const p = await pointAt(page, 'Поле', 1);
    await page.mouse.click(p.x, p.y);
    await page.waitForSelector('.track-point-popup');
    const lines = await page.$$eval('.track-point-popup div', (d) => d.map((x) => x.textContent.replace(/\d+\.\d{6}/, 'N')));
    assert.deepEqual(lines, ['Поле', 'Точка: 2 из 3', 'Lat: N', 'Lon: N', 'Высота: 120,0 м', 'Время: нет данных в треке',
      'Скорость: 36,0 км/ч', 'Пульс: 140 уд/мин', 'Имя: <b>брод</b>', lines[9]]);
    assert.match(lines[9], /^От старта: \d+,\d\d км$/);
    await page.click('.leaflet-popup-close-button');
  });

  test('a popup closed with its button leaves the next right click to the map', async () => {
    await addTrack(page, 'Поле', -100, 0, 3, 100);
    await page.evaluate(() => { const m = OxMap.map, s = m.getSize(); OxWaypoints.addWaypoint(m.containerPointToLatLng([s.x / 2, s.y / 2 - 150]), 'Т1', { silent: true }); });
    await page.waitForTimeout(100);
    const openers = {
      'track point': async () => { const p = await pointAt(page, 'Поле', 1); await page.mouse.click(p.x, p.y); },
      'waypoint rename': async () => { const c = await markerCenter(page, 'Т1'); await page.mouse.click(c.x, c.y); },
    };
    for (const [kind, open] of Object.entries(openers)) {
      // The popup closed in the round before fades out for a moment: until it
      // is gone its close button and box would be found instead of the new ones.
      await page.waitForSelector('.leaflet-popup', { state: 'detached' });
      await open();
      await page.waitForSelector('.leaflet-popup-close-button');
      const inside = await page.$eval('.leaflet-popup-content-wrapper', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + 12, y: r.top + 8 }; });
      await page.click('.leaflet-popup-close-button');
      // Right away, where the popup stood: it is fading out, and must not take the click.
      await page.mouse.click(inside.x, inside.y, { button: 'right' });
      assert.equal(await page.isVisible('#ctx-map'), true, kind);
      await page.keyboard.press('Escape');
    }
  });

  test('point information on hover, fitting beside the window, new tracks in the palette colours', async () => {
    await addTrack(page, 'Поле', -100, 0, 3, 100);
    // The setting in the settings window and in the tracks window show one value.
    await page.click('#btn-settings');
    await page.click('#settings-modal summary');
    await page.selectOption('#set-trackPointPopup', 'hover');
    await page.click('#settings-modal .tab[data-tab="tab-colors"]');
    await page.selectOption('#set-trackColorMode', 'palette');
    assert.equal(await page.isDisabled('#set-colorTrack'), true);
    assert.equal(await page.getAttribute('#set-colorTrack', 'title'), 'Цвет выбирается автоматически из палитры');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-settings-colors.png') });
    await page.click('#settings-save');
    await toast(page, 'Настройки сохранены');
    await page.click('#btn-tracks');
    assert.equal(await page.inputValue('#track-popup-mode'), 'hover');
    // Back to clicks from the tracks window: the settings window shows it too.
    await page.selectOption('#track-popup-mode', 'click');
    assert.equal(await page.inputValue('#set-trackPointPopup'), 'click');
    await page.selectOption('#track-popup-mode', 'hover');
    await page.click('#tracks-modal .modal-close');

    const p = await pointAt(page, 'Поле', 2);
    await page.mouse.move(p.x - 40, p.y - 40);
    await page.mouse.move(p.x, p.y, { steps: 4 });
    await page.waitForTimeout(100);
    await page.mouse.move(p.x + 1, p.y);
    await page.waitForSelector('.track-point-tip', { state: 'attached' });
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-track-point-tip.png') });
    const tip = await page.$eval('.track-point-tip', (e) => ({ text: e.textContent, bottom: e.getBoundingClientRect().bottom }));
    assert.match(tip.text, /^ПолеТочка: 3 из 3Lat: [\d.]+Lon: [\d.]+Время: нет данных в трекеОт старта: \d+,\d\d км$/);
    assert.ok(tip.bottom <= p.y, 'above the point');
    assert.equal(await page.$$eval('.leaflet-popup', (x) => x.length), 0, 'no popup to close');
    await page.mouse.move(p.x, p.y + 80, { steps: 3 });
    await page.waitForSelector('.track-point-tip', { state: 'detached' });

    // New tracks take the palette entry of their id.
    await page.keyboard.press('t');
    // Each click is a point of the drawing before the next one comes.
    const drawnPoints = (n) => page.waitForFunction((k) => new RegExp(`^Точек: ${k} · `).test(document.getElementById('track-draw-stats').textContent), n);
    await clickMap(page, -200, 100);
    await drawnPoints(1);
    await clickMap(page, -100, 150);
    await drawnPoints(2);
    await page.click('#track-draw-done');
    await page.waitForFunction(() => /^✓ Трек сохранён: Трек 2/.test(document.getElementById('toast').textContent));
    assert.equal(await page.evaluate(() => OxTrackStore.state.tracks[1].color), '#4adf7a', 'id 2 → second palette colour');

    // Clicking a row fits the track beside the window on the right, not under it.
    await page.evaluate(() => {
      OxMap.map.setView([10, 10], 5, { animate: false });
      window.__fitted = new Promise((r) => OxMap.map.once('moveend', () => r(true)));
    });
    await page.click('#track-rows .track-row >> nth=0 >> .track-meta');
    await page.evaluate(() => window.__fitted);
    const fit = await page.evaluate(() => {
      const t = OxTrackStore.state.tracks[0], m = OxMap.map, mapBox = m.getContainer().getBoundingClientRect();
      const win = document.getElementById('tracks-modal').getBoundingClientRect();
      const xs = t.points.map((q) => m.latLngToContainerPoint([q.lat, q.lng]).x + mapBox.left);
      return { right: Math.max(...xs), left: Math.min(...xs), winLeft: win.left };
    });
    assert.ok(fit.right <= fit.winLeft - 20 + 1, JSON.stringify(fit));
    assert.ok(fit.left >= 29, JSON.stringify(fit));
  });
});
