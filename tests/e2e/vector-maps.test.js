'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, launchBrowser, screenshotOnFailure, ARTIFACTS, ROOT } = require('./support/app');
const { startFakes } = require('./fakes');
const { startMapServer } = require('./fakes/map-server');

const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');

// Draws the downloaded area with the vector renderer through the app's own
// /oxmap/ URLs: forest, water, roads and houses in colours the test can find.
async function drawArea(page) {
  await page.addStyleTag({ url: '/vendor/maplibre-gl/maplibre-gl.css' });
  await page.addScriptTag({ url: '/vendor/maplibre-gl/maplibre-gl.js' });
  return page.evaluate(() => new Promise((resolve, reject) => {
    document.body.innerHTML = '<div id="map" style="position:absolute;inset:0"></div>';
    const oxmap = location.origin + '/oxmap';
    const map = new maplibregl.Map({
      container: 'map',
      center: [41.3935, 54.9345],
      zoom: 13.6,
      canvasContextAttributes: { preserveDrawingBuffer: true },
      fadeDuration: 0,
      style: {
        version: 8,
        glyphs: oxmap + '/assets/fonts/{fontstack}/{range}.pbf',
        sources: {
          area: { type: 'vector', tiles: [oxmap + '/vector/meshchera/{z}/{x}/{y}.pbf'], minzoom: 4, maxzoom: 14 },
          dem: { type: 'raster-dem', tiles: [oxmap + '/extra/meshchera.dem/{z}/{x}/{y}.png'], encoding: 'terrarium',
            tileSize: 256, minzoom: 8, maxzoom: 11 }
        },
        layers: [
          { id: 'background', type: 'background', paint: { 'background-color': '#ffffff' } },
          { id: 'relief', type: 'hillshade', source: 'dem', paint: { 'hillshade-exaggeration': 0.6 } },
          { id: 'forest', type: 'fill', source: 'area', 'source-layer': 'landcover', paint: { 'fill-color': '#00c000' } },
          { id: 'water', type: 'line', source: 'area', 'source-layer': 'waterway', paint: { 'line-color': '#0000ff', 'line-width': 8 } },
          { id: 'roads', type: 'line', source: 'area', 'source-layer': 'transportation', paint: { 'line-color': '#ff0000', 'line-width': 6 } },
          { id: 'houses', type: 'fill', source: 'area', 'source-layer': 'building', paint: { 'fill-color': '#000000' } },
          { id: 'names', type: 'symbol', source: 'area', 'source-layer': 'place',
            layout: { 'text-field': ['get', 'name:ru'], 'text-font': ['Roboto Regular'] } }
        ]
      }
    });
    const timer = setTimeout(() => reject(new Error('the map did not become idle')), 30000);
    const errors = [];
    map.on('error', (e) => errors.push(String(e.error && e.error.message)));
    map.once('idle', () => {
      clearTimeout(timer);
      const canvas = map.getCanvas();
      const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
      const pixels = new Uint8Array(canvas.width * canvas.height * 4);
      gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      const count = { forest: 0, water: 0, road: 0, house: 0 };
      for (let i = 0; i < pixels.length; i += 4) {
        const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
        if (r < 40 && g > 150 && b < 40) count.forest++;
        else if (r < 40 && g < 40 && b > 200) count.water++;
        else if (r > 200 && g < 40 && b < 40) count.road++;
        else if (r < 20 && g < 20 && b < 20) count.house++;
      }
      resolve({ count, errors, pixels: canvas.width * canvas.height });
    });
  }));
}

test.describe('vector map areas', () => {
  let fakes, server, app, browser, page;

  test.before(async () => {
    execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
    server = await startMapServer({ areasDir: FIXTURES, styleDir: path.join(ROOT, 'ui', 'vector') });
    // Every other host points at the other fakes: the page reaches nothing outside.
    fakes = await startFakes();
    app = await startApp({ config: { ...fakes.config, hosts: { ...fakes.config.hosts, mapServer: server.url } } });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(app.url);
    await page.waitForFunction(() => typeof invokeBackend === 'function' && !!window.OxShell);
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (server) await server.close();
    if (fakes) await fakes.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-vector-' + t.name.replace(/\W+/g, '-'));
  });

  test('an area is listed, downloaded through a broken connection and verified', async () => {
    const catalogue = await page.evaluate(() => invokeBackend('oxmaps_catalog'));
    assert.equal(catalogue.fromCache, false);
    assert.deepEqual(catalogue.catalog.maps.map((m) => m.id), ['meshchera', 'vladimir', 'russia-overview']);

    server.fault('meshchera.dem.mbtiles', 'drop-mid-body');
    await page.evaluate(() => {
      window.downloadEvents = [];
      return OxShell.listen('oxmaps-download', (e) => window.downloadEvents.push(e.payload || e));
    });
    assert.equal(await page.evaluate(() => invokeBackend('oxmaps_download', { id: 'meshchera' })), null);
    const ranges = server.requests('meshchera.dem.mbtiles');
    assert.equal(ranges.length, 2);
    assert.match(ranges[1], /^bytes=\d+-$/, 'the second request resumes');

    const vectorDir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
    for (const file of ['meshchera.mbtiles', 'meshchera.dem.mbtiles', 'meshchera.slope.mbtiles']) {
      assert.deepEqual(fs.readFileSync(path.join(vectorDir, file)), fs.readFileSync(path.join(FIXTURES, file)), file);
    }
    const local = await page.evaluate(() => invokeBackend('oxmaps_local'));
    // The page fetches the overview by itself once it has read the catalogue.
    local.maps = local.maps.filter((m) => m.id !== 'russia-overview');
    delete local.partial['russia-overview'];
    assert.equal(local.maps.length, 1);
    assert.equal(local.maps[0].name, 'Мещёра (тестовая область)');
    assert.equal(local.maps[0].error, null);
    assert.equal(local.maps[0].maxZoom, 14);
    assert.deepEqual(local.partial, {});
    await page.waitForFunction(() => window.downloadEvents.some((e) => e.phase === 'done'));
    const done = await page.evaluate(() => window.downloadEvents.find((e) => e.phase === 'done'));
    assert.equal(done.done, done.total);
    assert.ok(done.total > 0);
  });

  test('the renderer draws the area through the oxmap URLs', async () => {
    const tile = await page.evaluate(async () => {
      const r = await fetch('/oxmap/vector/meshchera/14/10075/5183.pbf');
      return { status: r.status, type: r.headers.get('content-type'), cors: r.headers.get('access-control-allow-origin'),
        cache: r.headers.get('cache-control') };
    });
    assert.deepEqual(tile, { status: 200, type: 'application/x-protobuf', cors: null, cache: 'no-store' });
    const refused = await fetch(app.origin + '/oxmap/vector/meshchera/0/0/0.pbf');
    assert.equal(refused.status, 403, 'no map data without the session cookie');

    const drawn = await drawArea(page);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-vector-area.png') });
    assert.deepEqual(drawn.errors, []);
    // Houses are a few pixels each at this zoom; the rest covers large parts.
    const least = { forest: 20000, water: 2000, road: 2000, house: 60 };
    for (const [what, pixels] of Object.entries(drawn.count)) {
      assert.ok(pixels > least[what], `${what}: ${pixels} pixels of ${drawn.pixels}`);
    }
  });

  test('streets, houses and places of the downloaded area are found offline', async () => {
    const kasimov = { lat: 54.937, lon: 41.391 };
    const hits = await page.evaluate((c) => invokeBackend('oxmaps_address_search',
      { query: 'ул. Московская, д. 12', lat: c.lat, lon: c.lon }), kasimov);
    const houses = hits.filter((h) => h.kind === 'дом').map((h) => `${h.name} (${h.place})`);
    const streets = hits.filter((h) => h.kind === 'улица').map((h) => `${h.name} (${h.place})`);
    // House 12 exists, so 12к1 and 120 stay out; the street's two distant
    // pieces in Касимов are one street, its namesake in Солотча another.
    assert.deepEqual(houses, ['Московская улица, 12 (Касимов)']);
    assert.deepEqual(streets, ['Московская улица (Касимов)', 'Московская улица (Солотча)']);
    assert.ok(hits[0].km < 1, JSON.stringify(hits[0]));
    assert.deepEqual(await page.evaluate(() => invokeBackend('oxmaps_address_search', { query: '12', lat: 0, lon: 0 })), []);

    const places = await page.evaluate(() => invokeBackend('oxmaps_places', { id: 'meshchera' }));
    const names = places.map((p) => p.n);
    for (const name of ['Касимов', 'Солотча', 'Спас-Клепики', 'Ушмор', 'АЗС']) assert.ok(names.includes(name), name);
    assert.ok(!names.includes('Магазин'), 'shops are not place names');
    const refused = await page.evaluate(() => invokeBackend('oxmaps_places', { id: '../meshchera' }).catch((e) => e));
    assert.equal(refused, 'неверный идентификатор карты');
  });

  test('the built-in style pack is in use', async () => {
    const info = await page.evaluate(() => invokeBackend('oxmaps_stylepack_info'));
    assert.equal(info.version, 19);
    assert.equal(info.fromServer, false);
    assert.deepEqual(info.themes.map((t) => t.title), ['Базовая', 'Яркая', 'Топо', 'Офф']);
  });
});
