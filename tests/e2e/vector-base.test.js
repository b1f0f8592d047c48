'use strict';
// A downloaded vector area as the base map: drawn under tracks and
// waypoints, switched at the border between two areas, restored after a
// restart, used with the map server gone, restyled by a newer style pack,
// and replaced by the raster map where the browser has no WebGL.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startApp, launchBrowser, screenshotOnFailure, ARTIFACTS, ROOT } = require('./support/app');
const { openReady, reloadReady, mapView, toast } = require('./support/page');
const { startFakes } = require('./fakes');
const { startMapServer } = require('./fakes/map-server');

const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');
const PACK_BUILT = path.join(ROOT, 'build', 'generated', 'stylepack');
const KASIMOV = [54.937, 41.391];
const CYRILLIC = /[А-Яа-яЁё]/;

// Waits until the renderer of the shown area has drawn everything it asked
// for, and answers the Russian names it shows.
async function drawnLabels(page, id) {
  await page.waitForFunction((want) => {
    const g = OrvexMaps.activeMap();
    return OrvexMaps.activeId() === want && g && g.loaded() && !g.isMoving();
  }, id, { timeout: 30000 });
  return page.evaluate(() => [...new Set(OrvexMaps.activeMap().queryRenderedFeatures()
    .filter((f) => f.layer.type === 'symbol').map((f) => f.properties['name:ru'] || f.properties.name).filter(Boolean))]);
}

// Makes sure an area is on disk (downloaded from the map server if not yet)
// and known to the page: each test sets up the areas it needs.
async function downloaded(page, id) {
  await page.evaluate(async (areaId) => {
    await OrvexMaps.refreshLocal();
    if (!OrvexMaps.localEntry(areaId)) await invokeBackend('oxmaps_download', { id: areaId });
    await OrvexMaps.refreshLocal();
  }, id);
}

// Waits in the page past the area check that a move just made has set off:
// a pause of the check's length set after the move ends after the check ran.
function pastAreaCheck(page) {
  return page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
}

// Pixels of the map element in a screenshot, compared in the page itself.
async function mapPixels(page) {
  const box = await page.locator('#map').boundingBox();
  const png = await page.screenshot({ clip: box });
  return { png, box };
}

async function countPixels(page, shots, red) {
  return page.evaluate(async ({ a, b }) => {
    const read = async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height).data;
    };
    const pa = await read(a);
    const pb = b ? await read(b) : null;
    let differ = 0, redA = 0, redB = 0;
    for (let i = 0; i < pa.length; i += 4) {
      if (pb && (Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2])) > 30) differ++;
      if (pa[i] > 200 && pa[i + 1] < 60 && pa[i + 2] < 60) redA++;
      if (pb && pb[i] > 200 && pb[i + 1] < 60 && pb[i + 2] < 60) redB++;
    }
    return { differ, redA, redB, pixels: pa.length / 4 };
  }, { a: shots[0].toString('base64'), b: shots[1] ? shots[1].toString('base64') : null, red });
}

function saveShot(name, png) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, name + '.png'), png);
}

// A style pack one version newer than the built-in one, with a layer of its own.
function newerPack() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-pack-'));
  fs.cpSync(path.join(PACK_BUILT, 'sprites'), path.join(dir, 'sprites'), { recursive: true });
  for (const name of fs.readdirSync(path.join(ROOT, 'ui', 'vector')).filter((n) => n.endsWith('.json'))) {
    fs.copyFileSync(path.join(ROOT, 'ui', 'vector', name), path.join(dir, name));
  }
  const style = JSON.parse(fs.readFileSync(path.join(dir, 'style-liberty.json'), 'utf8'));
  style.layers.push({ id: 'pack-v20-mark', type: 'background', layout: { visibility: 'none' }, paint: { 'background-color': '#000' } });
  fs.writeFileSync(path.join(dir, 'style-liberty.json'), JSON.stringify(style));
  execFileSync(process.execPath, [path.join(ROOT, 'tools', 'stylepack-manifest.js'), dir, '20']);
  return dir;
}

test.describe('a vector area as the base map', () => {
  let fakes, server, app, browser, page, styleDir;

  test.before(async () => {
    execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
    styleDir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-style-'));
    server = await startMapServer({ areasDir: FIXTURES, styleDir });
    fakes = await startFakes();
    app = await startApp({ config: { ...fakes.config, hosts: { ...fakes.config.hosts, mapServer: server.url } } });
    browser = await launchBrowser();
    page = await openReady(browser, app, { session: true });
    await downloaded(page, 'meshchera');
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (server) await server.close();
    if (fakes) await fakes.close();
    if (styleDir) fs.rmSync(styleDir, { recursive: true, force: true });
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-vector-base-' + t.name.replace(/\W+/g, '-'));
  });

  test('a downloaded area is drawn under a track and waypoints, with Russian labels', async () => {
    // The overview comes by itself once the catalogue was read from the server.
    await page.waitForFunction(() => !!OrvexMaps.localEntry('russia-overview'), null, { timeout: 30000 });
    await page.evaluate(async () => {
      OxMap.map.setView([54.937, 41.391], 13, { animate: false });
      await OrvexMaps.showRegion('meshchera');
    });
    assert.equal((await mapView(page)).base, 'oxmap:meshchera');
    const labels = await drawnLabels(page, 'meshchera');
    assert.ok(labels.includes('Касимов'), labels.join(', '));
    assert.ok(labels.every((l) => CYRILLIC.test(l)), labels.join(', '));

    await page.evaluate((c) => {
      const pts = Array.from({ length: 30 }, (_, i) => ({ lat: c[0] + 0.004, lng: c[1] - 0.03 + i * 0.002 }));
      OxTrackStore.createTrackFromPoints(pts, 'Через Касимов', { color: '#ff0000', width: 5 });
      OxWaypoints.addWaypoint({ lat: c[0] - 0.004, lng: c[1] - 0.01 }, 'КП1', { silent: true });
      OxWaypoints.addWaypoint({ lat: c[0] - 0.004, lng: c[1] + 0.01 }, 'КП2', { silent: true });
    }, KASIMOV);
    await drawnLabels(page, 'meshchera');
    const withBase = await mapPixels(page);
    saveShot('e2e-vector-base-track', withBase.png);
    // The same picture without the renderer's canvas: what differs is the vector map.
    await page.evaluate(() => { OrvexMaps.activeMap().getCanvas().style.visibility = 'hidden'; });
    const without = await mapPixels(page);
    await page.evaluate(() => { OrvexMaps.activeMap().getCanvas().style.visibility = ''; });
    const counted = await countPixels(page, [withBase.png, without.png]);
    assert.ok(counted.differ > counted.pixels / 3, `the vector map covers the view: ${JSON.stringify(counted)}`);
    assert.ok(counted.redA > 300 && Math.abs(counted.redA - counted.redB) < counted.redB * 0.2,
      `the track is drawn over the map as without it: ${JSON.stringify(counted)}`);
    // The waypoints stay above the map: the marker is what a click hits.
    const hit = await page.evaluate(() => {
      const p = OxWaypointStore.state.waypoints.find((w) => w.name === 'КП1');
      const r = OxWaypoints.markerOf(p).getElement().getBoundingClientRect();
      const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!el.closest('.leaflet-marker-icon, .leaflet-marker-pane, .leaflet-waypointMarkers-pane');
    });
    assert.ok(hit, 'the waypoint marker lies above the vector map');

    // Moves reach the renderer at once, not a throttled frame later: the
    // vector picture and the track do not drift apart while the map is dragged.
    const lag = await page.evaluate(() => {
      const m = OxMap.map, g = OrvexMaps.activeMap();
      const out = [];
      // As a drag does it: the pane moves and "move" fires, "moveend" only at the end.
      for (let i = 0; i < 5; i++) {
        m._rawPanBy(L.point(40, 25));
        m.fire('move');
        const a = m.getCenter(), b = g.getCenter();
        out.push(Math.max(Math.abs(a.lat - b.lat), Math.abs(a.lng - b.lng)));
      }
      m.fire('moveend');
      return out;
    });
    assert.ok(lag.every((d) => d < 1e-6), JSON.stringify(lag));
  });

  test('an area only on the server is offered for download, and shown once downloaded', async () => {
    await page.evaluate(async () => {
      if (OrvexMaps.localEntry('vladimir')) await invokeBackend('oxmaps_delete', { id: 'vladimir' });
      await OrvexMaps.refreshLocal();
      await OrvexMaps.showRegion('meshchera');
      OxMap.map.setView([55.15, 40.6], 11, { animate: false });
    });
    await drawnLabels(page, 'meshchera');
    await page.evaluate(() => OxMap.map.panTo([55.3, 40.6], { animate: false }));
    const offer = page.locator('#oxmaps-offer');
    await offer.waitFor({ timeout: 10000 });
    assert.match(await offer.locator('span').textContent(), /^Здесь нет карты\. Скачать Владимирская сторона \(\d+ КБ\)\?$/);
    await offer.getByText('Скачать', { exact: true }).click();
    await page.waitForFunction(() => OxMap.state.currentBaseLayerName === 'oxmap:vladimir', null, { timeout: 20000 });
    assert.equal(await offer.count(), 0);
    assert.ok(await page.evaluate(() => !!OrvexMaps.localEntry('vladimir')));
    const labels = await drawnLabels(page, 'vladimir');
    assert.ok(labels.includes('Тасино'), labels.join(', '));
  });

  test('panning across the border takes the neighbouring area', async () => {
    await downloaded(page, 'vladimir');
    await page.evaluate(() => OrvexMaps.showRegion('meshchera'));
    await page.evaluate(() => OxMap.map.setView([55.15, 40.6], 11, { animate: false }));
    await drawnLabels(page, 'meshchera');
    await page.evaluate(() => OxMap.map.panTo([55.3, 40.6], { animate: false }));
    await page.waitForFunction(() => OxMap.state.currentBaseLayerName === 'oxmap:vladimir', null, { timeout: 10000 });
    await toast(page, 'Карта: Владимирская сторона');
    saveShot('e2e-vector-base-border', await page.screenshot());
    const labels = await drawnLabels(page, 'vladimir');
    assert.ok(labels.includes('Тасино'), labels.join(', '));
    // Back south the overview's region there has no area of its own on disk:
    // the map stays where it is.
    await page.evaluate(() => OxMap.map.panTo([55.25, 40.6], { animate: false }));
    await pastAreaCheck(page);
    assert.equal((await mapView(page)).base, 'oxmap:vladimir', 'inside the tolerance the current area stays');
  });

  test('after a restart the vector base is back', async () => {
    await downloaded(page, 'vladimir');
    await page.evaluate(async () => {
      OxMap.map.setView([55.3, 40.6], 11, { animate: false });
      await OrvexMaps.showRegion('vladimir');
    });
    await drawnLabels(page, 'vladimir');
    assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), true);
    await app.restart();
    await page.goto(app.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.equal((await mapView(page)).base, 'oxmap:vladimir');
    const labels = await drawnLabels(page, 'vladimir');
    assert.ok(labels.includes('Тасино'), labels.join(', '));
  });

  test('with the map server gone the areas keep working and nothing outside is asked', async () => {
    await server.close();
    server = null;
    const outside = [];
    const listener = (req) => { if (!req.url().startsWith(app.origin) && !/^(data|blob):/.test(req.url())) outside.push(req.url()); };
    page.on('request', listener);
    await page.evaluate(() => OrvexMaps.showRegion('meshchera'));
    await page.evaluate((c) => OxMap.map.setView(c, 13, { animate: false }), KASIMOV);
    const labels = await drawnLabels(page, 'meshchera');
    assert.ok(labels.includes('Касимов'), labels.join(', '));
    await page.evaluate(() => OxMap.map.panBy([300, 200], { animate: false }));
    await drawnLabels(page, 'meshchera');
    page.off('request', listener);
    assert.deepEqual(outside, []);
    assert.equal((await mapView(page)).base, 'oxmap:meshchera');
  });

  test('a newer style pack on the server is installed and the shown area redrawn with it', async () => {
    const pack = newerPack();
    try {
      if (server) await server.close();
      server = await startMapServer({ areasDir: FIXTURES, styleDir: pack });
      // The program knows the server by its address: the same port again.
      const cfg = path.join(app.home, 'test-config.json');
      const config = JSON.parse(fs.readFileSync(cfg, 'utf8'));
      config.hosts.mapServer = server.url;
      fs.writeFileSync(cfg, JSON.stringify(config));
      await app.restart();
      await page.goto(app.url);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      await drawnLabels(page, 'meshchera');
      await page.waitForFunction(() => !!(OrvexMaps.activeMap() && OrvexMaps.activeMap().getLayer('pack-v20-mark')), null,
        { timeout: 30000 });
      assert.equal(await page.textContent('#status-stylepack'), '✓ Оформление карт обновлено');
      const info = await page.evaluate(() => invokeBackend('oxmaps_stylepack_info'));
      assert.equal(info.version, 20);
      assert.equal(info.fromServer, true);
      // Checked again later (the browser back online): nothing new, nothing redrawn.
      const checked = await page.evaluate(() => OrvexMaps.checkStylePack());
      assert.equal(checked.activated, false);
    } finally {
      fs.rmSync(pack, { recursive: true, force: true });
    }
  });

  test('of two quick theme choices only the last is drawn, and the area is no longer marked as applying', async () => {
    await page.evaluate(() => OrvexMaps.showRegion('meshchera'));
    await drawnLabels(page, 'meshchera');
    const built = await page.evaluate(async () => {
      const ids = async (theme) => (await OrvexMaps.buildStyleFor('meshchera', { theme })).layers.map((l) => l.id).join();
      return { topo: await ids('topo'), normal: await ids('normal') };
    });
    assert.notEqual(built.topo, built.normal, 'the two themes differ in their layers');
    await page.evaluate(() => { OrvexMaps.setTheme('meshchera', 'topo'); OrvexMaps.setTheme('meshchera', 'normal'); });
    await page.waitForFunction(() => OrvexMaps.state.applyingTheme === null, null, { timeout: 30000 });
    await drawnLabels(page, 'meshchera');
    const drawn = await page.evaluate(() => OrvexMaps.activeMap().getStyle().layers.map((l) => l.id).join());
    assert.equal(drawn, built.normal);
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-oxmaps-theme:meshchera')), 'normal');
  });

  test('a lost WebGL context leaves the raster map and says why; leaving the area loses one silently', async () => {
    await page.evaluate(() => OrvexMaps.showRegion('meshchera'));
    await drawnLabels(page, 'meshchera');
    await page.evaluate(() => {
      const c = OrvexMaps.activeMap().getCanvas();
      (c.getContext('webgl2') || c.getContext('webgl')).getExtension('WEBGL_lose_context').loseContext();
    });
    await toast(page, 'Видеокарта сбросила векторную карту (WebGL). Показана растровая карта.');
    assert.ok(!(await mapView(page)).base.startsWith('oxmap:'));

    await page.evaluate(() => OrvexMaps.showRegion('meshchera'));
    await drawnLabels(page, 'meshchera');
    // The renderer gives up its context when it is removed; once the canvas has heard of
    // that loss (the program's own listener came first), any word of it would be on show.
    await page.evaluate(() => {
      const canvas = OrvexMaps.activeMap().getCanvas();
      window.__contextGone = new Promise((resolve) => canvas.addEventListener('webglcontextlost', () => setTimeout(resolve, 0)));
      OxMap.setLayer('OpenStreetMap');
    });
    await page.evaluate(() => window.__contextGone);
    const label = await page.evaluate(() => OxMap.state.currentBaseLayerName);
    assert.match(await page.textContent('#toast'), /^Карта: /, 'no word of the context the removal lost');
    assert.equal((await mapView(page)).base, label);
  });

  test('an area whose file does not open leaves the raster map with the reason', async () => {
    fs.writeFileSync(path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector', 'broken.mbtiles'), 'not a database at all');
    await page.evaluate(() => OrvexMaps.refreshLocal());
    await page.evaluate(() => OrvexMaps.showRegion('broken'));
    await toast(page, '⚠ Orvex Maps не открылась: файл не открывается. Показана растровая карта.');
    assert.ok(!(await mapView(page)).base.startsWith('oxmap:'));
    assert.equal(await page.evaluate(() => OrvexMaps.activeId()), null);
  });

  test('an area in the layer stack draws over the raster map without becoming the base', async () => {
    const added = (id) => page.evaluate((areaId) => new Promise((resolve) => {
      OxMap.map.setView([54.937, 41.391], 13, { animate: false });
      const layer = OrvexMaps.makeStackLayer(areaId, {
        mode: 'roads-labels', pane: 'overlayTiles',
        onReady: () => {
          const groups = [...new Set(layer.glMap().getStyle().layers.map((l) => l.metadata && l.metadata['ox:group']))];
          OxMap.map.removeLayer(layer);
          resolve({ ready: true, groups: groups.sort() });
        },
        onError: (text) => { OxMap.map.removeLayer(layer); resolve({ error: text }); }
      });
      layer.addTo(OxMap.map);
    }), id);
    const drawn = await added('meshchera');
    assert.ok(drawn.ready, JSON.stringify(drawn));
    const allowed = await page.evaluate(() => OrvexMapsCore.ROADS_LABELS_GROUPS);
    assert.ok(drawn.groups.length > 0 && drawn.groups.every((g) => allowed.includes(g)), drawn.groups.join());
    assert.deepEqual(await added('nowhere'), { error: 'карта области не скачана' });
    assert.equal(await page.evaluate(() => OrvexMaps.activeId()), null);
    assert.ok(!(await mapView(page)).base.startsWith('oxmap:'));

    // The same area as an item of "Слои поверх": roads and labels over the raster base.
    const iid = await page.evaluate(() => {
      OxLayers.setStack({ version: 1, items: [] });
      OxLayers.addSource('oxmap:meshchera');
      return OxLayers.getStack().items[0].iid;
    });
    await page.waitForFunction((iid) => (OxLayers.runtime(iid) || {}).health === 'ok', iid, { timeout: 30000 });
    const item = await page.evaluate(() => OxLayers.getStack().items[0]);
    assert.equal(item.ox.mode, 'roads-labels');
    assert.equal(await page.locator('.leaflet-pane[class*="oxst-"] canvas').count(), 1, 'the item draws in its own pane');
    assert.ok(!(await mapView(page)).base.startsWith('oxmap:'), 'the base stays raster');
    if (!(await page.$eval('#layers-modal', (w) => w.classList.contains('open')))) await page.click('#btn-layers');
    await page.waitForSelector('#layers-modal .stack-row >> text=OX · дороги');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-vector-stack-roads-over-raster.png') });
    await page.click('#layers-modal .modal-close');
    await page.evaluate(() => OxLayers.setStack({ version: 1, items: [] }));
  });

  test('an offer declined with "Не сейчас" is not made again for that area', async () => {
    await page.evaluate(async () => {
      await invokeBackend('oxmaps_delete', { id: 'vladimir' });
      await OrvexMaps.refreshLocal();
      await OrvexMaps.showRegion('meshchera');
      OxMap.map.setView([55.15, 40.6], 11, { animate: false });
    });
    await drawnLabels(page, 'meshchera');
    await page.evaluate(() => OxMap.map.panTo([55.3, 40.6], { animate: false }));
    const offer = page.locator('#oxmaps-offer');
    await offer.waitFor({ timeout: 10000 });
    await offer.getByText('Не сейчас', { exact: true }).click();
    assert.equal(await offer.count(), 0);
    await page.evaluate(() => OxMap.map.panTo([55.35, 40.7], { animate: false }));
    await pastAreaCheck(page);
    assert.equal(await offer.count(), 0);
    assert.equal((await mapView(page)).base, 'oxmap:meshchera');
  });
  test('presses and drags on the download offer stay on the offer', async () => {
    await reloadReady(page);   // a fresh page has declined nothing yet
    await page.evaluate(async () => {
      await OrvexMaps.showRegion('meshchera');
      if (OrvexMaps.localEntry('vladimir')) await invokeBackend('oxmaps_delete', { id: 'vladimir' });
      await OrvexMaps.refreshLocal();
      OxMap.map.setView([55.15, 40.6], 11, { animate: false });
    });
    await drawnLabels(page, 'meshchera');
    await page.evaluate(() => OxMap.map.panTo([55.3, 40.6], { animate: false }));
    const offer = page.locator('#oxmaps-offer');
    await offer.waitFor({ timeout: 10000 });
    await page.click('#btn-wp-add');
    const count = () => page.evaluate(() => OxWaypointStore.state.waypoints.length);
    const before = { count: await count(), view: await mapView(page) };
    const text = await offer.locator('span').boundingBox();
    await page.mouse.click(text.x + 10, text.y + text.height / 2);
    await page.mouse.move(text.x + 20, text.y + text.height / 2);
    await page.mouse.down();
    await page.mouse.move(text.x + 160, text.y + text.height / 2 + 60, { steps: 6 });
    await page.mouse.up();
    const m = await page.$eval('#map', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    // A press on the map itself still adds its point: the one before it would have come first.
    await page.mouse.click(m.x, m.y);
    await page.waitForFunction((n) => OxWaypointStore.state.waypoints.length === n + 1, before.count);
    const after = await mapView(page);
    assert.deepEqual([after.lat, after.lng], [before.view.lat, before.view.lng], 'the drag did not move the map');
    await page.click('#btn-wp-add');
  });
});

test.describe('without WebGL', () => {
  let fakes, app, browser, page;

  test.before(async () => {
    execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
    fakes = await startFakes();
    app = await startApp({ config: fakes.config });
    const vectorDir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
    fs.copyFileSync(path.join(FIXTURES, 'meshchera.mbtiles'), path.join(vectorDir, 'meshchera.mbtiles'));
    browser = await launchBrowser(['--disable-webgl', '--disable-3d-apis']);
    page = await openReady(browser, app);
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (fakes) await fakes.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-vector-base-nowebgl');
  });

  test('choosing an area explains why and leaves the raster map in use', async () => {
    assert.equal(await page.evaluate(() => OrvexMaps.hasWebGL()), false);
    await page.evaluate(() => OxMap.setLayer('OpenStreetMap', null, { quiet: true }));
    await page.evaluate(() => OrvexMaps.showRegion('meshchera'));
    await toast(page, '⚠ Векторные Orvex Maps недоступны: в этой системе нет WebGL (видеодрайвер). Остаётся растровая карта.');
    const view = await mapView(page);
    assert.ok(!view.base.startsWith('oxmap:'), view.base);
    assert.equal(await page.evaluate(() => OrvexMaps.underlayIdAt(54.937, 41.391)), null);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
      .some((img) => img.complete && img.naturalWidth > 0));
  });
});
