'use strict';
// A downloaded vector area in use: its address index made ready in the
// background, its icon settings, its relief under the cursor and along a
// road route, and its places leaving the search with the area.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { startVectorStand } = require('./support/vector-stand');
const { openReady, toast } = require('./support/page');
const { elevation } = require('../fixtures/vector/terrain');

const KASIMOV = { lat: 54.937, lng: 41.391 };

// Resolves once the file exists; the program writes it in its own time.
async function fileAppears(file, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error(`${path.basename(file)} did not appear within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The area on disk, fetched past the page (which would prepare its index too).
async function downloadWith(browser, app) {
  const page = await openReady(browser, app);
  assert.equal(await page.evaluate(() => invokeBackend('oxmaps_download', { id: 'meshchera' })), null);
  await page.close();
}

// The area's file as if downloaded anew: an index made before no longer fits it.
function renewArea(vectorDir) {
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(path.join(vectorDir, 'meshchera.mbtiles'), later, later);
  fs.rmSync(path.join(vectorDir, 'meshchera.addr.json'), { force: true });
}

// The widget cards as the user reads them, by widget id.
function cards(page) {
  return page.evaluate(() => Object.fromEntries(OxWidgets.cardTexts().map((c) => [c.id, [c.value, c.caption]])));
}

test.describe('a downloaded vector area in use', () => {
  let fakes, server, app, browser, page, vectorDir;
  const download = () => downloadWith(browser, app);

  let stand;
  test.before(async () => {
    stand = await startVectorStand();
    ({ fakes, server, app, browser, vectorDir } = stand);
    await download();
  });
  test.after(async () => {
    if (stand) await stand.close();
  });
  test.beforeEach(async () => {
    page = await openReady(browser, app);
    await page.evaluate((c) => OxMap.map.setView([c.lat, c.lng], 12, { animate: false }), KASIMOV);
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-vector-area-use-' + t.name.replace(/\W+/g, '-'));
    assert.deepEqual(page.__errors, []);
    await page.close();
  });

  test('the address index is made ready after a download, without a search', async () => {
    renewArea(vectorDir);
    const done = await page.evaluate(async () => {
      const asked = [], real = window.invokeBackend;
      window.invokeBackend = (name, args) => { asked.push(name); return real(name, args); };
      try {
        return { ok: await OrvexMaps.startDownload('meshchera'), asked };
      } finally {
        window.invokeBackend = real;
      }
    });
    assert.equal(done.ok, true);
    // Asked as the download ends, not by the warm-up 15 s after start.
    assert.deepEqual(done.asked.filter((n) => /^oxmaps_(download|address_warm)$/.test(n)), ['oxmaps_download', 'oxmaps_address_warm']);
    await fileAppears(path.join(vectorDir, 'meshchera.addr.json'), 30000);
  });

  test('the address index of the areas on disk is made ready at start, without a search', async () => {
    const index = path.join(vectorDir, 'meshchera.addr.json');
    // No index file, the program started anew, nothing searched.
    renewArea(vectorDir);
    await page.close();
    await app.restart();
    page = await openReady(browser, app);
    await fileAppears(index, 45000);
    const cache = JSON.parse(fs.readFileSync(index, 'utf8'));
    assert.ok(cache.houses.length > 0 && cache.streets.length > 0, 'streets and houses indexed');
  });

  test('the icons of the area on screen read as drawn, and "Все / ни одного" hides them all and brings them back', async () => {
    await page.evaluate(() => { localStorage.setItem('oxd-oxmaps-settings-open', '1'); OxMap.setLayer('oxmap:meshchera'); });
    await page.click('#btn-layers');
    await page.waitForSelector('#oxmaps-settings[open]');
    const summary = () => page.textContent('#oxmaps-settings .oxmaps-summary');
    assert.match(await summary(), /· значки: все$/);
    await page.click('[data-oxmaps-act="poi-toggle"]');
    const ticks = () => page.$$eval('.oxmaps-poi input[data-poi]', (l) => l.map((i) => i.checked));
    assert.deepEqual(await ticks(), Array(8).fill(true));
    await page.click('[data-oxmaps-act="poi-all"]');
    await page.waitForFunction(() => /· значки: скрыты$/.test(document.querySelector('#oxmaps-settings .oxmaps-summary').textContent));
    assert.deepEqual(await ticks(), Array(8).fill(false));
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-oxmaps-poi')), 'none');
    await page.click('[data-oxmaps-act="poi-all"]');
    await page.waitForFunction(() => /· значки: все$/.test(document.querySelector('#oxmaps-settings .oxmaps-summary').textContent));
    assert.deepEqual(await ticks(), Array(8).fill(true));
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-oxmaps-poi')), 'all');
    await page.evaluate(() => OxMap.setLayer('OpenStreetMap'));
  });

  test('height and slope under the cursor and the climb of a road route come from the area\'s relief file', async () => {
    await page.evaluate(() => {
      OxWidgets.setConfig({ slots: ['elevAuto', 'slope', 'osrmUp', 'osrmDown', '', '', '', ''] });
      OxMap.setLayer('oxmap:meshchera');
    });
    const box = await page.$eval('#map', (m) => { const r = m.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(box.x - 40, box.y - 30);
    await page.mouse.move(box.x - 37, box.y - 29);
    await page.waitForFunction(() => /^\d+$/.test(OxWidgets.cardTexts()[0].value), null, { timeout: 15000 });
    // The tile is read at the relief's deepest zoom (11): the height is the
    // fixture's relief at the centre of the pixel under the cursor.
    const at = await page.evaluate(([x, y]) => {
      const r = document.getElementById('map').getBoundingClientRect();
      const ll = OxMap.map.containerPointToLatLng([x - r.left, y - r.top]);
      return { lat: ll.lat, lng: ll.lng };
    }, [box.x - 37, box.y - 29]);
    const n = 2 ** 11 * 256;
    const px = Math.floor((at.lng + 180) / 360 * n);
    const s = Math.sin(at.lat * Math.PI / 180);
    const py = Math.floor((0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * n);
    const lng = (px + 0.5) / n * 360 - 180;
    const lat = Math.atan(Math.sinh(Math.PI * (1 - 2 * (py + 0.5) / n))) * 180 / Math.PI;
    const shown = await cards(page);
    assert.ok(Math.abs(Number(shown.elevAuto[0]) - elevation(lng, lat)) <= 1, `height ${shown.elevAuto[0]} vs ${elevation(lng, lat)}`);
    assert.equal(shown.elevAuto[1], 'м высота');
    assert.match(shown.slope[0], /^\d+$/);
    assert.equal(shown.osrmUp[1], 'нет маршрута по дорогам');

    // A road route across the hills: its climb and descent from the same file.
    const a = { lat: 54.90, lng: 41.33 }, b = { lat: 54.97, lng: 41.45 };
    await page.evaluate(([a, b]) => { OxRoadRoutes.setRoadStart(a); OxRoadRoutes.setRoadFinish(b); }, [a, b]);
    await page.waitForFunction(() => OxRoadRoutes.active() && /^\d+$/.test(OxWidgets.cardTexts()[3].value), null, { timeout: 15000 });
    const road = await cards(page);
    // The relief along the straight line, every 27 m, with the 2 m step.
    let ref = null, up = 0, down = 0;
    for (let i = 0; i <= 400; i++) {
      const h = elevation(a.lng + (b.lng - a.lng) * i / 400, a.lat + (b.lat - a.lat) * i / 400);
      if (ref === null) ref = h;
      else if (h - ref >= 2) { up += h - ref; ref = h; } else if (ref - h >= 2) { down += ref - h; ref = h; }
    }
    for (const [id, want] of [['osrmUp', up], ['osrmDown', down]]) {
      assert.ok(Math.abs(Number(road[id][0]) - want) <= want * 0.2 + 5, `${id}: ${road[id][0]} vs ${Math.round(want)}`);
    }
    assert.deepEqual([road.osrmUp[1], road.osrmDown[1]], ['м набор (маршрут)', 'м сброс (маршрут)']);
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-widgets-relief.png') });

    // A raster base has no relief: the first place measures from a waypoint again.
    await page.evaluate(() => OxMap.setLayer('OpenStreetMap'));
    await page.waitForFunction(() => OxWidgets.cardTexts()[1].caption === 'уклон: нет рельефа');
    assert.deepEqual((await cards(page)).osrmUp, ['—', 'маршрут: нет рельефа']);
    await page.evaluate(() => { OxRoadRoutes.clearAll(); OxWidgets.reset(); });
  });

  test('a renderer that does not start leaves the raster map, and the map moves on without it', async () => {
    await page.evaluate(async () => {
      await OrvexMaps.ensureLibs();
      const Real = maplibregl.Map;
      maplibregl.Map = function () { maplibregl.Map = Real; throw new Error('no context'); };
      OxMap.setLayer('oxmap:meshchera');
    });
    await toast(page, '⚠ Orvex Maps не открылась: no context. Показана растровая карта.');
    const moved = await page.evaluate(() => {
      try {
        OxMap.map.panBy([120, 40], { animate: false });
        OxMap.map.setZoom(OxMap.map.getZoom() - 1, { animate: false });
        return 'ok';
      } catch (e) {
        return e.message;
      }
    });
    assert.equal(moved, 'ok');
    assert.equal(await page.$$eval('#map .leaflet-gl-layer', (l) => l.length), 0, 'no empty renderer box left on the map');
  });

  test('the "applying" mark stays while a later theme is on its way, though an earlier one has been drawn', async () => {
    await page.evaluate(() => OxMap.setLayer('oxmap:meshchera'));
    await page.waitForFunction(() => { const g = OrvexMaps.activeMap(); return g && g.loaded() && !g.isMoving(); }, null, { timeout: 30000 });
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/assets/theme-offroad.json*', async (route) => { await held; await route.continue(); });
    try {
      // The second choice comes just after the first one's style went to the renderer.
      const settled = await page.evaluate(() => new Promise((resolve) => {
        const g = OrvexMaps.activeMap();
        const setStyle = g.setStyle.bind(g);
        g.setStyle = (style, opts) => {
          g.setStyle = setStyle;
          setStyle(style, opts);
          g.once('idle', () => setTimeout(() => resolve(OrvexMaps.state.applyingTheme), 0));
          OrvexMaps.setTheme('meshchera', 'offroad');
        };
        OrvexMaps.setTheme('meshchera', 'topo');
      }));
      assert.equal(settled, 'meshchera', 'the first theme drawn does not end the mark of the second');
    } finally {
      release();
    }
    await page.waitForFunction(() => OrvexMaps.state.applyingTheme === null, null, { timeout: 30000 });
    await page.unroute('**/assets/theme-offroad.json*');
    await page.evaluate(() => OxMap.setLayer('OpenStreetMap'));
  });

  test('places of a deleted area are no longer found on the map', async () => {
    fakes.geocoder.state.failAll = true;
    const search = async (text) => {
      await page.fill('#search-input', '');
      await page.click('#search-input');
      await page.keyboard.type(text);
      await page.waitForFunction(() => !/Ищу в интернете|Поиск\.\.\./.test(document.getElementById('search-results').textContent) &&
        /\S/.test(document.getElementById('search-results').textContent), null, { timeout: 10000 });
      return page.$$eval('#search-results .sr-row', (rows) => rows.map((r) => [r.querySelector('.sr-label').textContent,
        (r.querySelector('.sr-tag') || {}).textContent || '']));
    };
    try {
      assert.deepEqual((await search('Солотча'))[0], ['Солотча', 'на карте']);
      const deleted = page.evaluate(() => OrvexMaps.deleteArea('meshchera'));
      await page.click('#oxd-dialog-ok');
      assert.equal(await deleted, true);
      await toast(page, 'Карта «Мещёра» удалена');
      assert.deepEqual((await search('Солотча')).filter((r) => r[1] === 'на карте'), []);
    } finally {
      fakes.geocoder.state.failAll = false;
      await download();
    }
  });
});
