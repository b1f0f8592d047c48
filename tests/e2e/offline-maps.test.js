'use strict';
// Taking an area offline and carrying it: the area outlined on the map, the
// download window's estimate, the native download (whole and stopped
// midway), the composed base + overlay download through the writer and the
// in-page database, and the offline maps window with maps switched on while
// the tile service is gone, restored after a restart. Every file is read back
// by the program's inspector and by sqlite3 (gdalinfo for an MBTiles file).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, programSuite, toast } = require('./support/page');
const { tilePng } = require('./fakes/png');
const A = require('../../ui/js/offline/ox-area-math.js');

const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
const mapsDir = (app) => path.join(app.home, 'Documents', 'Orvex', 'maps');

// The fake fails every tile whose column and row add up to a multiple of 7,
// in every source: a composed tile there has nothing to draw.
function zxy(url) {
  const m = /\/(\d+)\/(\d+)\/(\d+)(?:\.png)?(?:\?|$)/.exec(url);
  return m ? { z: +m[1], x: +m[2], y: +m[3] } : null;
}
const failing = (url) => { const t = zxy(url); return !!t && t.z >= 10 && (t.x + t.y) % 7 === 0; };

function areaTiles(polygon, zMin, zMax) {
  const out = [];
  A.eachAreaTile(A.estimateTiles(A.boundsOf(polygon), zMin, zMax, polygon), polygon, (x, y, z) => out.push({ x, y, z }));
  return out;
}

// Toasts that follow back-end work on a shared machine: waited for longer than the page helper does.
const toastSoon = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 20000 });
const answer = (page, a) => page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), a);

async function setZooms(page, zMin, zMax) {
  await page.evaluate(([lo, hi]) => {
    const a = document.getElementById('dl-zoom-min'), b = document.getElementById('dl-zoom-max');
    b.value = String(hi); b.dispatchEvent(new Event('input'));
    a.value = String(lo); a.dispatchEvent(new Event('input'));
  }, [zMin, zMax]);
}

// Outlines four points around the map's centre (by default Moscow at zoom 11,
// offsets in pixels) with the D key and "Готово".
async function outlineArea(page, { center = [55.75, 37.62], zoom = 11, offsets = [[-150, -90], [130, -110], [160, 100], [-120, 120]] } = {}) {
  await page.evaluate(([c, z]) => OxMap.map.setView(c, z, { animate: false }), [center, zoom]);
  await page.locator('#map').click({ position: { x: 5, y: 400 } }).catch(() => {});
  await page.keyboard.press('KeyD');
  await page.waitForSelector('#area-bar:not([hidden])');
  const box = await page.locator('#map').boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  for (const [dx, dy] of offsets) await page.mouse.click(cx + dx, cy + dy);
  assert.equal(await page.textContent('#area-count'), '4 / 8 точек');
  await page.click('#area-done');
  await page.waitForSelector('#download-modal.open');
  return page.evaluate(() => window._dlPolygon.map((p) => ({ lat: p.lat, lng: p.lng })));
}

// At this window width the toolbar's button lives in its overflow menu.
async function openOfflineWindow(page) {
  await page.click('#btn-more');
  await page.click('#more-menu [data-action="open-offline"]');
  await page.waitForSelector('#offline-modal.open');
}

// An MBTiles file as another program leaves it (TMS rows): the zoom-12
// tiles of the box [north, south, east, west] that `keep(x, y)` keeps (all
// by default), each naming `source`.
function writeMbtiles(file, name, [n, s, e, w], source, keep = () => true) {
  const rows = [];
  for (let x = A.lng2tile(w, 12); x <= A.lng2tile(e, 12); x++) {
    for (let y = A.lat2tile(n, 12); y <= A.lat2tile(s, 12); y++) if (keep(x, y)) rows.push({ x, y, png: tilePng([source, `12/${x}/${y}`]) });
  }
  const sql = ['CREATE TABLE metadata (name TEXT, value TEXT);', 'CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);',
    `INSERT INTO metadata VALUES ('name','${name}'),('format','png'),('minzoom','12'),('maxzoom','12');`,
    ...rows.map((r) => `INSERT INTO tiles VALUES (12, ${r.x}, ${4095 - r.y}, X'${r.png.toString('hex')}');`)].join('\n');
  execFileSync('sqlite3', [file], { input: sql });
}

// A map file in the layout the program's own downloads write (RMaps:
// stored z = 17 − zoom): every tile of the box [north, south, east, west]
// from zMin to zMax, each naming `source`.
function writeRmaps(file, [n, s, e, w], zMin, zMax, source) {
  const sql = ['CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s));',
    'CREATE TABLE info (minzoom INTEGER, maxzoom INTEGER);', `INSERT INTO info VALUES (${17 - zMax}, ${17 - zMin});`];
  for (let z = zMin; z <= zMax; z++) {
    for (let x = A.lng2tile(w, z); x <= A.lng2tile(e, z); x++) {
      for (let y = A.lat2tile(n, z); y <= A.lat2tile(s, z); y++) {
        sql.push(`INSERT INTO tiles VALUES (${x}, ${y}, ${17 - z}, 0, X'${tilePng([source, `${z}/${x}/${y}`]).toString('hex')}');`);
      }
    }
  }
  execFileSync('sqlite3', [file], { input: sql.join('\n') });
}

async function fileIsReadable(page, file) {
  const info = await page.evaluate((p) => invokeBackend('inspect_offline_map', { path: p }), file);
  assert.equal(sqlite(file, 'PRAGMA integrity_check'), 'ok');
  return info;
}

test.describe('raster maps offline', () => {
  const ctx = programSuite(test);
  let page;
  const made = {};
  test.before(async () => {
    ctx.fakes.tiles.state.fails = failing;
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.waitForFunction(() => !!OxMap.state.tileCatalog);
  });
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-offline-' + t.name.replace(/\W+/g, '-')); });
  test.after(() => assert.deepEqual(page.__errors, []));

  // The maps the downloads below leave in the maps folder, made directly
  // where the test that makes one did not run (a test run by itself).
  async function givenMapsFolder() {
    const dir = mapsDir(ctx.app);
    fs.mkdirSync(dir, { recursive: true });
    const box = [55.95, 55.55, 37.95, 37.3];
    if (!made.native) {
      made.native = { file: path.join(dir, 'area.sqlitedb') };
      writeRmaps(made.native.file, box, 10, 13, 'given');
    }
    for (const kind of ['composed', 'stopped']) {
      if (!made[kind]) writeRmaps(path.join(dir, kind + '.sqlitedb'), box, 10, 10, 'given');
      made[kind] = true;
    }
    await page.evaluate(() => OxOfflineMaps.scan());
  }
  const card = (name) => page.locator('#offline-list .offline-card', { has: page.locator('.offline-card-name', { hasText: name }) });

  // An MBTiles file outside the work folder, as another program leaves it
  // (TMS rows), connected beside the folder's three maps, and it and the
  // native download switched on.
  async function connectOutsideMap() {
    await givenMapsFolder();
    const outsideDir = path.join(ctx.app.home, 'stick');
    fs.mkdirSync(outsideDir, { recursive: true });
    const external = path.join(outsideDir, 'Поле.mbtiles');
    writeMbtiles(external, 'Поле', [55.78, 55.72, 37.68, 37.56], 'stick');

    await openOfflineWindow(page);
    await page.click('[data-tab="offline-tab-list"]');
    await page.waitForFunction(() => document.querySelectorAll('#offline-list .offline-card').length === 3);
    await answer(page, { kind: 'open', answer: [external] });
    await page.click('#offline-connect');
    await toastSoon(page, '✓ Карта подключена: Поле.mbtiles');
    await page.waitForFunction(() => document.querySelectorAll('#offline-list .offline-card').length === 4);
    const lines = await page.$$eval('#offline-list .offline-card', (cards) => cards.map((c) => [
      c.querySelector('.offline-card-name').textContent, c.querySelector('.offline-card-line').textContent]));
    assert.deepEqual(lines.map((l) => l[0]).sort(), ['area.sqlitedb', 'composed.sqlitedb', 'stopped.sqlitedb', 'Поле.mbtiles'].sort());
    assert.match(lines.find((l) => l[0] === 'Поле.mbtiles')[1], /^\d+,\d МБ · внешний файл$/);
    assert.match(lines.find((l) => l[0] === 'area.sqlitedb')[1], /^\d+,\d МБ · папка приложения$/);

    await card('area.sqlitedb').locator('.offline-toggle').click();
    await page.waitForFunction(() => /^✅ Карта area\.sqlitedb подключена \(z10-13\)$/.test(document.getElementById('toast').textContent));
    await card('Поле.mbtiles').locator('.offline-toggle').click();
    await toastSoon(page, '✅ Карта Поле.mbtiles подключена (z12-12)');
    assert.equal(await page.textContent('#base-layer-label'), 'Поле +1');
    made.external = external;
    return external;
  }

  test('an outlined area downloads natively: the file holds the estimate less the tiles the service failed', async () => {
    const polygon = await outlineArea(page);
    assert.equal(await page.textContent('#dl-area-label'), 'Полигон (4 точки)');
    await setZooms(page, 10, 13);
    const tiles = areaTiles(polygon, 10, 13);
    assert.match(await page.textContent('#dl-est-tiles'), new RegExp('^' + tiles.length.toLocaleString('ru-RU') + ' тайл(а|ов)?$'));
    const name = await page.inputValue('#dl-filename');
    assert.match(name, /_z10-13\.sqlitedb$/);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'offline-download-window.png') });

    const file = path.join(mapsDir(ctx.app), 'area.sqlitedb');
    await answer(page, { kind: 'save', answer: file });
    await page.click('#dl-start');
    const failed = tiles.filter((t) => failing(`/${t.z}/${t.x}/${t.y}`)).length;
    assert.ok(failed > 0 && failed < tiles.length);
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t,
      `✅ Сохранено: area.sqlitedb (${tiles.length - failed} тайлов)`, { timeout: 60000 });
    const dialogs = await page.evaluate(() => fetch('/__test/dialogs').then((r) => r.json()));
    assert.deepEqual(dialogs.at(-1).filters, [{ name: 'SQLiteDB', extensions: ['sqlitedb'] }]);
    assert.match(dialogs.at(-1).defaultPath, /maps\/[^/]+_z10-13\.sqlitedb$/);

    const info = await fileIsReadable(page, file);
    assert.deepEqual([info.format, info.minZoom, info.maxZoom, info.inverted], ['rmaps', 10, 13, true]);
    assert.equal(Number(sqlite(file, 'SELECT COUNT(*) FROM tiles')), tiles.length - failed);
    // RMaps convention: stored z = 17 − zoom, one row of info.
    assert.equal(sqlite(file, 'SELECT MIN(z) || "," || MAX(z) FROM tiles'), '4,7');
    assert.equal(sqlite(file, 'SELECT minzoom || "," || maxzoom FROM info'), '4,7');
    const one = tiles.find((t) => !failing(`/${t.z}/${t.x}/${t.y}`) && t.z === 12);
    const stored = sqlite(file, `SELECT hex(image) FROM tiles WHERE x=${one.x} AND y=${one.y} AND z=5`);
    assert.ok(stored.length > 0);
    assert.equal(await page.evaluate(() => OxDownloadArea.hasArea()), false, 'the outline goes with the download');
    made.native = { file, polygon, tiles: tiles.length - failed };
  });

  test('a native download stopped midway keeps a readable file of what it stored', async () => {
    const polygon = await outlineArea(page);
    await setZooms(page, 10, 14);
    const file = path.join(mapsDir(ctx.app), 'stopped.sqlitedb');
    ctx.fakes.tiles.state.delayMs = 400;
    await answer(page, { kind: 'save', answer: file });
    await page.click('#dl-start');
    await page.waitForFunction(() => /сохранено [1-9]/.test(document.getElementById('dl-prog-status').textContent)
      && parseFloat(document.getElementById('dl-prog-bar').style.width) > 0, null, { timeout: 30000 });
    await page.screenshot({ path: path.join(ARTIFACTS, 'offline-download-progress.png') });
    await page.click('#dl-stop');
    await page.waitForFunction(() => /^⏹ Остановлено\. Сохранено: stopped\.sqlitedb \(\d+ тайлов\)$/.test(document.getElementById('toast').textContent),
      null, { timeout: 30000 });
    ctx.fakes.tiles.state.delayMs = 0;
    const saved = Number(/\((\d+) тайлов\)/.exec(await page.textContent('#toast'))[1]);
    const all = areaTiles(polygon, 10, 14).length;
    assert.ok(saved > 0 && saved < all, `${saved} of ${all}`);
    await fileIsReadable(page, file);
    assert.equal(Number(sqlite(file, 'SELECT COUNT(*) FROM tiles')), saved);
    assert.equal(await page.isVisible('#dl-progress'), false);
    made.stopped = true;
  });

  test('a base with an overlay is composed tile by tile and written through the writer', async () => {
    const polygon = await outlineArea(page);
    await setZooms(page, 10, 12);
    await page.check('#dl-overlay-checks .dl-overlay[data-name="OSM GPS треки"] input[type=checkbox]');
    await page.waitForFunction(() => /\+1ов_z10-12\.sqlitedb$/.test(document.getElementById('dl-filename').value));
    const tiles = areaTiles(polygon, 10, 12);
    const file = path.join(mapsDir(ctx.app), 'composed.sqlitedb');
    await answer(page, { kind: 'save', answer: file });
    const before = ctx.fakes.tiles.requests.length;
    await page.click('#dl-start');
    const failed = tiles.filter((t) => failing(`/${t.z}/${t.x}/${t.y}`)).length;
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t,
      `✅ Сохранено: composed.sqlitedb (${tiles.length - failed} тайлов)`, { timeout: 60000 });
    const asked = ctx.fakes.tiles.requests.slice(before);
    assert.ok(asked.some((u) => u.startsWith('/cat-gps/')), 'the overlay was fetched');
    await fileIsReadable(page, file);
    assert.equal(Number(sqlite(file, 'SELECT COUNT(*) FROM tiles')), tiles.length - failed);
    // Composed tiles are new images, not the service's bytes.
    const t = tiles.find((c) => !failing(`/${c.z}/${c.x}/${c.y}`));
    const hex = sqlite(file, `SELECT hex(image) FROM tiles WHERE x=${t.x} AND y=${t.y} AND z=${17 - t.z}`);
    assert.match(hex, /^89504E47/);
    made.composed = true;
  });

  test('without a file chosen the composed tiles go into an in-page database offered for download', async () => {
    const polygon = await outlineArea(page);
    await setZooms(page, 11, 12);
    const tiles = areaTiles(polygon, 11, 12);
    const failed = tiles.filter((t) => failing(`/${t.z}/${t.x}/${t.y}`)).length;
    // No answer queued: the save dialog fails, and the page carries on by itself.
    const downloading = page.waitForEvent('download', { timeout: 60000 });
    await page.uncheck('#dl-overlay-checks .dl-overlay[data-name="OSM GPS треки"] input[type=checkbox]');
    await page.selectOption('#dl-format', 'osmand');
    await page.click('#dl-start');
    const download = await downloading;
    const name = await page.inputValue('#dl-filename');
    assert.equal(download.suggestedFilename(), name);
    const file = path.join(ctx.app.home, 'in-page.sqlitedb');
    await download.saveAs(file);
    await toast(page, `✅ Скачано: ${name} (${tiles.length - failed} тайлов)`);
    assert.equal(sqlite(file, 'PRAGMA integrity_check'), 'ok');
    assert.equal(Number(sqlite(file, 'SELECT COUNT(*) FROM tiles')), tiles.length - failed);
    assert.equal(sqlite(file, 'SELECT minzoom || "," || maxzoom FROM info'), '11,12');
    // A single layer is stored as the service sent it.
    const t = tiles.find((c) => !failing(`/${c.z}/${c.x}/${c.y}`) && c.z === 12);
    const hex = sqlite(file, `SELECT hex(image) FROM tiles WHERE x=${t.x} AND y=${t.y} AND z=12`);
    assert.equal(hex, tilePng(['cat-osm', `12/${t.x}/${t.y}.png`]).toString('hex').toUpperCase());
  });

  test('the offline maps window lists the files, shows a switched-on map without the service, and restores it after a restart', async () => {
    const external = await connectOutsideMap();

    // gdalinfo and the program's inspector agree on the outside file's extent.
    const gdal = JSON.parse(execFileSync('gdalinfo', ['-json', external], { encoding: 'utf8' }));
    const info = await page.evaluate((p) => invokeBackend('inspect_offline_map', { path: p }), external);
    assert.deepEqual([info.format, info.scheme, info.minZoom, info.maxZoom], ['mbtiles', 'tms', 12, 12]);
    const ring = gdal.wgs84Extent.coordinates[0];
    const lngs = ring.map((c) => c[0]), lats = ring.map((c) => c[1]);
    const near = (a, b) => Math.abs(a - b) < 1e-6;
    assert.ok(near(info.bounds[0], Math.max(...lats)) && near(info.bounds[1], Math.min(...lats)), `${info.bounds} vs ${lats}`);
    assert.ok(near(info.bounds[2], Math.max(...lngs)) && near(info.bounds[3], Math.min(...lngs)), `${info.bounds} vs ${lngs}`);

    // The service is gone: the map's tiles come from the files alone.
    ctx.fakes.tiles.state.down = true;
    try {
      await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 12, { animate: false }));
      // Both layers draw tiles of their own files, faded in.
      await page.waitForFunction(() => {
        const e = OxOfflineMaps.entries();
        const layers = Object.keys(e).filter((k) => e[k].active).map((k) => e[k].layer);
        return layers.length === 2 && layers.every((l) => !l.isLoading() && Array.from(l.getContainer().querySelectorAll('img'))
          .filter((i) => new URL(i.src).pathname.startsWith('/oxraster/') && i.complete && i.naturalWidth === 256 && Number(i.style.opacity || 1) === 1).length >= 4);
      }, null, { timeout: 20000 }).catch(async (err) => {
        console.log('DEBUG', JSON.stringify(await page.evaluate(() => { const e = OxOfflineMaps.entries();
          return Object.keys(e).filter((k) => e[k].active).map((k) => { const l = e[k].layer; const imgs = Array.from(l.getContainer().querySelectorAll('img'));
            return [k.slice(-14), l.isLoading(), imgs.length, imgs.map((i) => [i.src.slice(0, 5), i.naturalWidth, i.style.opacity].join(':')).join(' ')]; }); })));
        throw err;
      });
      const x = A.lng2tile(37.62, 12), y = A.lat2tile(55.75, 12);
      const bytes = await page.evaluate(([p, tx, ty]) => invokeBackend('read_offline_tile', { path: p, x: tx, y: ty, z: 12 }).then((b) => Array.from(b)),
        [external, x, y]);
      assert.deepEqual(Buffer.from(bytes), tilePng(['stick', `12/${x}/${y}`]));
      // The layer drew that very tile from its image address (TMS rows turned).
      const shown = await page.evaluate(([p, key]) => {
        const entry = Object.values(OxOfflineMaps.entries()).find((e) => e._path === p);
        return fetch(entry.layer._tiles[key].el.src).then((r) => r.arrayBuffer()).then((b) => Array.from(new Uint8Array(b)));
      }, [external, `${x}:${y}:12`]);
      assert.deepEqual(Buffer.from(shown), tilePng(['stick', `12/${x}/${y}`]));
      // Each map's outline: a white halo under a red line.
      await page.waitForFunction(() => {
        const lines = [];
        OxMap.map.eachLayer((l) => { if (l instanceof L.Polyline && l.options.pane === 'offlineOutline') lines.push(l.options.color); });
        return lines.sort().join() === '#FFFFFF,#FFFFFF,#e03131,#e03131';
      });
      await page.screenshot({ path: path.join(ARTIFACTS, 'offline-maps-window.png') });
    } finally {
      ctx.fakes.tiles.state.down = false;
    }
    const saved = await page.evaluate(() => OxOfflineMaps.getOfflineMapPathsForState());
    assert.deepEqual(saved, [made.native.file, external]);

    // A restart: the session switches both on again, the outside file included.
    await page.evaluate(() => OxSession.saveState());
    await page.close();
    await ctx.app.restart({ signal: 'SIGTERM' });
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.waitForFunction(() => {
      const e = OxOfflineMaps.entries();
      return Object.keys(e).filter((k) => e[k].active && e[k].layer).length === 2;
    }, null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => OxOfflineMaps.getOfflineMapPathsForState()), [made.native.file, external]);
  });

  test('removing maps: an outside file leaves the list and its grant, a folder file is deleted', async () => {
    if (!made.external) await connectOutsideMap();
    await openOfflineWindow(page);
    await page.click('[data-tab="offline-tab-list"]');
    await page.waitForFunction(() => document.querySelectorAll('#offline-list .offline-card').length === 4);
    await card('Поле.mbtiles').locator('.offline-delete').click();
    assert.equal(await page.textContent('#oxd-dialog-message'), 'Убрать офлайн-карту «Поле.mbtiles» из списка? Файл на диске не будет удалён.');
    assert.equal(await page.textContent('#oxd-dialog-ok'), 'Убрать');
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Карта Поле.mbtiles убрана из списка');
    assert.ok(fs.existsSync(made.external));
    await page.waitForFunction((p) => invokeBackend('inspect_offline_map', { path: p }).then(() => false, (e) => e === 'Нет доступа к файлу карты'),
      made.external);

    const stopped = path.join(mapsDir(ctx.app), 'stopped.sqlitedb');
    await card('stopped.sqlitedb').locator('.offline-delete').click();
    assert.equal(await page.textContent('#oxd-dialog-message'), 'Удалить офлайн-карту «stopped.sqlitedb»?');
    await page.click('#oxd-dialog-ok');
    await toast(page, '🗑 Карта stopped.sqlitedb удалена');
    assert.equal(fs.existsSync(stopped), false);
    await page.waitForFunction(() => document.querySelectorAll('#offline-list .offline-card').length === 2);
    assert.deepEqual(await page.evaluate(() => OxOfflineMaps.getOfflineMapPathsForState()), [made.native.file]);
  });

  test('a composed download leaves out the layers that answer no image and keeps going; a tile with nothing left counts as failed', async () => {
    const polygon = await outlineArea(page);
    await setZooms(page, 11, 12);
    await page.check('#dl-overlay-checks .dl-overlay[data-name="OSM GPS треки"] input[type=checkbox]');
    const tiles = areaTiles(polygon, 11, 12);
    // The overlay answers an empty 204, an empty 200 or a page of HTML on
    // some tiles; the base answers HTML on others, and on a few both fail.
    const pick = (url, source) => { const t = zxy(url); return url.startsWith(`/${source}/`) && t ? t : null; };
    const overlayBad = (t) => (t.x + 2 * t.y) % 3 === 0;
    const baseBad = (t) => (t.x + t.y) % 4 === 0;
    const answers = [{ status: 204 }, { status: 200, type: 'image/png', body: '' }, { status: 200, body: '<html><body>Сервис перегружен</body></html>' }];
    ctx.fakes.tiles.state.reply = (url) => {
      const o = pick(url, 'cat-gps');
      if (o && overlayBad(o)) return answers[(o.x + o.y) % 3];
      const b = pick(url, 'cat-osm');
      if (b && baseBad(b)) return answers[2];
      return null;
    };
    try {
      const live = tiles.filter((t) => !failing(`/${t.z}/${t.x}/${t.y}`));
      const nothing = live.filter((t) => overlayBad(t) && baseBad(t)).length;
      assert.ok(nothing > 0 && live.some((t) => overlayBad(t) && !baseBad(t)) && live.some((t) => baseBad(t) && !overlayBad(t)));
      const file = path.join(mapsDir(ctx.app), 'mixed.sqlitedb');
      await answer(page, { kind: 'save', answer: file });
      await page.click('#dl-start');
      await toastSoon(page, `✅ Сохранено: mixed.sqlitedb (${live.length - nothing} тайлов)`);
      await fileIsReadable(page, file);
      assert.equal(Number(sqlite(file, 'SELECT COUNT(*) FROM tiles')), live.length - nothing);
      // Every stored tile is an image.
      assert.equal(Number(sqlite(file, "SELECT COUNT(*) FROM tiles WHERE hex(substr(image, 1, 4)) NOT IN ('89504E47', 'FFD8FFE0', 'FFD8FFDB')")), 0);
      fs.rmSync(file);
    } finally {
      ctx.fakes.tiles.state.reply = null;
    }
  });

  test('a composed download stopped before any tile was stored offers no empty database', async () => {
    await outlineArea(page);
    await setZooms(page, 11, 12);
    await page.uncheck('#dl-overlay-checks .dl-overlay[data-name="OSM GPS треки"] input[type=checkbox]');
    ctx.fakes.tiles.state.delayMs = 60000;
    let offered = false;
    const onDownload = () => { offered = true; };
    page.on('download', onDownload);
    try {
      // No save answer: the in-page database; the service holds every tile back.
      const before = ctx.fakes.tiles.requests.length;
      await page.click('#dl-start');
      await page.waitForFunction(() => !document.getElementById('dl-progress').hidden);
      // Stopped while its first tiles are being fetched.
      while (ctx.fakes.tiles.requests.slice(before).filter((u) => u.startsWith('/cat-osm/')).length < 4) await new Promise((r) => setTimeout(r, 20));
      await page.click('#dl-stop');
      await toastSoon(page, 'Не удалось скачать ни одного тайла');
      await page.waitForFunction(() => document.getElementById('dl-progress').hidden);
      assert.equal(offered, false, 'no database was offered');
    } finally {
      page.off('download', onDownload);
      ctx.fakes.tiles.state.delayMs = 0;
    }
  });

  test('a composed download larger than one download may be is refused before any file is made', async () => {
    await outlineArea(page, { zoom: 7, offsets: [[-300, -250], [300, -250], [300, 250], [-300, 250]] });
    const top = Number(await page.getAttribute('#dl-zoom-max', 'max'));
    await setZooms(page, 10, top);
    await page.check('#dl-overlay-checks .dl-overlay[data-name="OSM GPS треки"] input[type=checkbox]');
    const rectangle = await page.evaluate(([hi]) => OxAreaMath.rectangleTiles(OxAreaMath.estimateTiles(window._dlBounds, 10, hi, null)), [top]);
    assert.ok(rectangle > 5000000, `${rectangle} tiles at z10-${top}`);
    const file = path.join(mapsDir(ctx.app), 'huge.sqlitedb');
    const before = ctx.fakes.tiles.requests.length;
    await answer(page, { kind: 'save', answer: file });
    await page.click('#dl-start');
    await toastSoon(page, 'Ошибка скачивания: Слишком много тайлов для одного скачивания (больше 5000000) — уменьшите зум или область');
    assert.equal(fs.existsSync(file), false);
    assert.equal(ctx.fakes.tiles.requests.slice(before).filter((u) => u.startsWith('/cat-gps/')).length, 0);
    await page.evaluate(() => OxDownload.cancelDownloadSettings());
  });

  test('an area outlined across the 180th meridian downloads the tiles on both sides of it', async () => {
    const polygon = await outlineArea(page, { center: [65, 180], zoom: 6 });
    assert.ok(Math.min(...polygon.map((p) => p.lng)) < 180 && Math.max(...polygon.map((p) => p.lng)) > 180, JSON.stringify(polygon));
    await setZooms(page, 7, 8);
    const tiles = areaTiles(polygon, 7, 8);
    const file = path.join(mapsDir(ctx.app), 'chukotka.sqlitedb');
    await answer(page, { kind: 'save', answer: file });
    await page.click('#dl-start');
    const failed = tiles.filter((t) => failing(`/${t.z}/${t.x}/${t.y}`)).length;
    await toastSoon(page, `✅ Сохранено: chukotka.sqlitedb (${tiles.length - failed} тайлов)`);
    // Stored RMaps rows (z = 17 − zoom): the last columns of the world and the first ones.
    assert.equal(sqlite(file, 'SELECT MIN(x) || "," || MAX(x) FROM tiles WHERE z = 9'), `0,${2 ** 8 - 1}`);
    await fileIsReadable(page, file);
    fs.rmSync(file);
  });

  test('a connected file in a subfolder of the maps folder is listed', async () => {
    await givenMapsFolder();
    const sub = path.join(mapsDir(ctx.app), 'регионы');
    fs.mkdirSync(sub, { recursive: true });
    const file = path.join(sub, 'вложенная.sqlitedb');
    fs.copyFileSync(made.native.file, file);
    await openOfflineWindow(page);
    await page.click('[data-tab="offline-tab-list"]');
    const cards = () => page.$$eval('#offline-list .offline-card .offline-card-name', (n) => n.map((e) => e.textContent));
    await page.waitForFunction(() => document.querySelectorAll('#offline-list .offline-card').length > 0);
    assert.ok(!(await cards()).includes('вложенная.sqlitedb'));
    await answer(page, { kind: 'open', answer: [file] });
    await page.click('#offline-connect');
    await toastSoon(page, '✓ Карта подключена: вложенная.sqlitedb');
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#offline-list .offline-card-name')).some((e) => e.textContent === 'вложенная.sqlitedb'));
    const card = page.locator('#offline-list .offline-card', { has: page.locator('.offline-card-name', { hasText: 'вложенная.sqlitedb' }) });
    await card.locator('.offline-toggle').click();
    await toastSoon(page, '✅ Карта вложенная.sqlitedb подключена (z10-13)');
    await card.locator('.offline-toggle').click();
    await card.locator('.offline-delete').click();
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Карта вложенная.sqlitedb убрана из списка');
    fs.rmSync(sub, { recursive: true });
  });

  test('a map file larger than one request dropped onto the window is copied in pieces into the maps folder', async () => {
    await openOfflineWindow(page);
    await page.click('[data-tab="offline-tab-list"]');
    const size = 70 * 1024 * 1024 + 12345;
    // A pattern that shows a piece out of place: byte i is (i * 7 + (i >> 20)) & 255.
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i++) expected[i] = (i * 7 + (i >> 20)) & 255;
    const progress = [];
    await page.exposeFunction('__oxdCopyProgress', (text) => progress.push(text)).catch(() => {});
    await page.evaluate((n) => {
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 7 + (i >> 20)) & 255;
      const drop = document.getElementById('offline-drop');
      new MutationObserver(() => window.__oxdCopyProgress(drop.textContent)).observe(drop, { childList: true, characterData: true, subtree: true });
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'Большая карта.sqlitedb'));
      drop.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, size);
    await page.waitForFunction(() => /^✓ Карта добавлена: Большая карта\.sqlitedb$/.test(document.getElementById('toast').textContent),
      null, { timeout: 120000 });
    const target = path.join(mapsDir(ctx.app), 'Большая карта.sqlitedb');
    const written = fs.readFileSync(target);
    assert.equal(written.length, size);
    assert.ok(written.equals(expected), 'the copy holds the dropped bytes in order');
    assert.deepEqual(fs.readdirSync(mapsDir(ctx.app)).filter((n) => n.endsWith('.part')), []);
    assert.ok(progress.some((t) => /^Копируем карту Большая карта\.sqlitedb: \d+ % \(/.test(t)), progress.join(' | '));
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#offline-list .offline-card-name')).some((e) => e.textContent === 'Большая карта.sqlitedb'));
    assert.equal(await page.textContent('#offline-drop'), 'Перетащите сюда .sqlitedb, .mbtiles, .rmap, .db или .sqlite');
    fs.rmSync(target);
    await page.evaluate(() => OxOfflineMaps.scan());
  });

  test('a start without the work folder keeps the session\'s switched-on maps for the next start with it', async () => {
    await givenMapsFolder();
    if (!(await page.evaluate((f) => OxOfflineMaps.getOfflineMapPathsForState().includes(f), made.native.file))) {
      await openOfflineWindow(page);
      await page.click('[data-tab="offline-tab-list"]');
      await card('area.sqlitedb').locator('.offline-toggle').click();
      await page.waitForFunction((f) => OxOfflineMaps.getOfflineMapPathsForState().includes(f), made.native.file);
      await page.keyboard.press('Escape');
    }
    const wanted = await page.evaluate(() => OxOfflineMaps.getOfflineMapPathsForState());
    await page.evaluate(() => OxSession.saveState());
    // The work folder is out of reach at the next start (a file stands where it was).
    const work = path.join(ctx.app.home, 'Documents', 'Orvex');
    const away = work + '-away';
    await page.close();
    fs.renameSync(work, away);
    fs.writeFileSync(work, 'not a folder');
    try {
      await ctx.app.restart({ signal: 'SIGTERM' });
      page = await openReady(ctx.browser, ctx.app, { session: true });
      await page.evaluate(() => OxOfflineMaps.scan());
      assert.deepEqual(await page.evaluate(() => OxOfflineMaps.getOfflineMapPathsForState()), wanted);
      await page.evaluate(() => OxSession.saveState());
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('oxd-state')).map.offline);
      assert.deepEqual(stored, wanted);
      await page.close();
    } finally {
      fs.rmSync(work);
      fs.renameSync(away, work);
    }
    // The folder is back: the maps are switched on again.
    await ctx.app.restart({ signal: 'SIGTERM' });
    page = await openReady(ctx.browser, ctx.app, { session: true });
    await page.waitForFunction((n) => {
      const e = OxOfflineMaps.entries();
      return Object.keys(e).filter((k) => e[k].active && e[k].layer).length === n;
    }, wanted.length, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => OxOfflineMaps.getOfflineMapPathsForState()), wanted);
  });
  test('the online base asks for no tiles while an opaque offline map covers the view, and loads again when it stops covering', async () => {
    for (const k of await page.evaluate(() => Object.keys(OxOfflineMaps.entries()))) {
      await page.evaluate((key) => OxOfflineMaps.entries()[key].active && OxOfflineMaps.deactivateOfflineMap(key), k);
    }
    const file = path.join(mapsDir(ctx.app), 'Залив.mbtiles');
    const [n, s, e, w] = [60.2, 59.8, 30.8, 29.8];
    // An L, as an outlined area is: the north-east corner of the box has no tiles.
    const corner = (x, y) => A.tile2lng(x + 0.5, 12) > 30.3 && A.tile2lat(y + 0.5, 12) > 60;
    writeMbtiles(file, 'Залив', [n, s, e, w], 'bay', (x, y) => !corner(x, y));
    await page.evaluate(() => OxOfflineMaps.scan());
    await page.evaluate((p) => OxMap.map.setView([60, 30.3], 12, { animate: false }) &&
      OxOfflineMaps.toggleOfflineMap(Object.keys(OxOfflineMaps.entries()).find((k) => k.endsWith(p)), null, { quiet: true }), 'Залив.mbtiles');
    const tiles = ctx.fakes.tiles.requests;
    // Moves the view and answers, once the offline map has drawn there, the
    // base's tiles right after the move and the service's requests since.
    const visit = async (center, zoom) => {
      const before = tiles.length;
      const held = await page.evaluate(([c, z]) => {
        OxMap.map.setView(c, z, { animate: false });
        return OxMap.tileLayersOf(OxMap.state.currentBaseLayer).reduce((sum, l) => sum + Object.keys(l._tiles).length, 0);
      }, [center, zoom]);
      await page.waitForFunction(() => Object.values(OxOfflineMaps.entries()).every((x) => !x.layer || !x.layer.isLoading()));
      return { held, asked: tiles.length - before, before };
    };
    const baseLoaded = () => page.waitForFunction(() => OxMap.tileLayersOf(OxMap.state.currentBaseLayer)
      .every((l) => !l.isLoading() && Object.keys(l._tiles).length > 0));
    // The cache's background work for tiles shown before (saves, neighbours
    // fetched ahead) is not the base loading this view: it ends first.
    const cacheIdle = () => page.waitForFunction(() => !window.OxTileCache || OxTileCache.pendingSaves() === 0, null, { timeout: 30000 });
    const covered = async (center, zoom) => {
      await cacheIdle();
      const seen = await visit(center, zoom);
      assert.deepEqual([seen.held, seen.asked], [0, 0], `covered at ${center} z${zoom}: ${tiles.slice(seen.before)}`);
    };

    // Inside the map, at its own zoom and enlarged past it: no base tile, no request.
    await page.waitForFunction(() => OxMap.map.getPane('offlineOutline').querySelector('path, canvas'));
    for (const [center, zoom] of [[[59.9, 30.05], 12], [[59.9, 30.1], 13], [[59.9, 30.6], 15], [[60.12, 30.1], 14]]) await covered(center, zoom);
    // What the user sees there: the map itself, opaque, in its pane over the base.
    assert.deepEqual(await page.evaluate(() => {
      const l = Object.values(OxOfflineMaps.entries()).find((x) => x.name === 'Залив.mbtiles').layer;
      return [l.options.pane, l.options.opacity, OxMap.map.hasLayer(l), OxMap.map.hasLayer(OxMap.state.currentBaseLayer)];
    }), ['offlineTiles', 1, true, true]);

    // Out of the map, half in and half out of it, in the corner of its box
    // without tiles, below its lowest zoom: the base loads.
    for (const [center, zoom] of [[[60, 32], 12], [[60, w], 12], [[60.13, 30.6], 13], [[60, 30.3], 10]]) {
      const seen = await visit(center, zoom);
      await baseLoaded();
      assert.ok(seen.held > 0 && tiles.length > seen.before, `uncovered at ${center} z${zoom}: ${JSON.stringify(seen)}`);
    }
    // Made translucent, then opaque again and switched off: the base comes back where the view is.
    const opacity = (o) => page.evaluate((v) => Object.values(OxOfflineMaps.entries()).find((x) => x.name === 'Залив.mbtiles').layer.setOpacity(v) && null, o);
    const steps = {
      translucent: () => Object.values(OxOfflineMaps.entries()).find((x) => x.name === 'Залив.mbtiles').layer.setOpacity(0.6),
      'switched off': () => {
        const entries = OxOfflineMaps.entries();
        OxOfflineMaps.deactivateOfflineMap(Object.keys(entries).find((k) => entries[k].name === 'Залив.mbtiles'));
      }
    };
    for (const [step, center] of [['translucent', [59.88, 30.2]], ['switched off', [60.12, 30.05]]]) {
      await covered(center, 13);
      const before = tiles.length;
      await page.evaluate(steps[step]);
      await baseLoaded();
      assert.ok(tiles.length > before, `the base asks for its tiles again once the map is ${step}`);
      if (step !== 'translucent') continue;
      await opacity(1);
      assert.equal(await page.evaluate(() => OxMap.tileLayersOf(OxMap.state.currentBaseLayer).reduce((n, l) => n + Object.keys(l._tiles).length, 0)), 0,
        'opaque again: the base lets its tiles go where it stands');
    }
    fs.rmSync(file);
    await page.evaluate(() => OxOfflineMaps.scan());
  });
});
