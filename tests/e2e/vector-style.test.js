'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, launchBrowser, screenshotOnFailure, ARTIFACTS, ROOT } = require('./support/app');
const { startFakes } = require('./fakes');

const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');
const KASIMOV = [41.391, 54.937];
const CYRILLIC = /[А-Яа-яЁё]/;

// Builds the area's style in the page with the built-in pack, the way the
// vector base layer does, draws it and reports what the renderer shows.
async function draw(page, { theme, zoom, center = KASIMOV }) {
  return page.evaluate(async ({ theme, zoom, center }) => {
    const base = location.origin + '/oxmap';
    const get = async (name) => {
      const r = await fetch(base + '/assets/' + name);
      if (!r.ok) throw new Error(name + ': HTTP ' + r.status);
      return r.text();
    };
    const local = await invokeBackend('oxmaps_local');
    const map = local.maps.find((m) => m.id === 'meshchera');
    const style = OrvexMapsCore.buildStyle({
      template: await get('style-liberty.json'),
      theme: theme === 'normal' ? null : JSON.parse(await get('theme-' + theme + '.json')),
      map, base, relief: OrvexMapsCore.DEFAULT_RELIEF, poi: 'all'
    });
    if (window.styleMap) window.styleMap.remove();
    document.body.innerHTML = '<div id="map" style="position:absolute;inset:0"></div>';
    const errors = [];
    const missing = [];
    const m = new maplibregl.Map({ container: 'map', center, zoom, style, fadeDuration: 0,
      canvasContextAttributes: { preserveDrawingBuffer: true }, attributionControl: false });
    window.styleMap = m;
    m.on('styleimagemissing', (e) => {
      if (e.id.startsWith('topo-')) {
        const images = OrvexSymbols.topoImages(1);
        if (images[e.id]) { m.addImage(e.id, images[e.id].data, { pixelRatio: images[e.id].pixelRatio }); return; }
      }
      missing.push(e.id);
    });
    m.on('error', (e) => { if (!e.error || e.error.name !== 'OxNoTile') errors.push(String(e.error && e.error.message)); });
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the map did not become idle')), 45000);
      m.once('idle', () => { clearTimeout(timer); resolve(); });
    });
    const rendered = m.queryRenderedFeatures();
    const texts = (group) => [...new Set(rendered.filter((f) => f.layer.type === 'symbol' && group(f.layer.id))
      .map((f) => f.properties['name:ru'] || f.properties.name).filter(Boolean))];
    return {
      errors, missing,
      roads: rendered.filter((f) => f.layer.type === 'line' && f.sourceLayer === 'transportation').length,
      roadLayers: [...new Set(rendered.filter((f) => f.sourceLayer === 'transportation').map((f) => f.layer.id))].sort(),
      places: texts((id) => id.startsWith('place_')),
      streets: texts((id) => id.startsWith('highway_name')),
      waters: texts((id) => id.startsWith('water')),
      housenumbers: rendered.filter((f) => f.layer.id === 'housenumber').length,
      pois: rendered.filter((f) => f.layer.id.startsWith('poi_')).map((f) => f.properties.class)
    };
  }, { theme, zoom, center });
}

test.describe('the built-in style pack draws the area', () => {
  let fakes, app, browser, page;
  const glyphs = [];

  test.before(async () => {
    execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
    fakes = await startFakes();
    app = await startApp({ config: fakes.config });
    const vectorDir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
    for (const file of ['meshchera.mbtiles', 'meshchera.dem.mbtiles', 'meshchera.slope.mbtiles']) {
      fs.copyFileSync(path.join(FIXTURES, file), path.join(vectorDir, file));
    }
    browser = await launchBrowser();
    page = await browser.context.newPage();
    page.on('response', async (r) => {
      if (!r.url().includes('/oxmap/assets/fonts/')) return;
      glyphs.push({ url: decodeURIComponent(new URL(r.url()).pathname), status: r.status(), bytes: (await r.body()).length });
    });
    await page.goto(app.url);
    await page.waitForFunction(() => typeof invokeBackend === 'function' && !!window.OxShell);
    await page.addStyleTag({ url: '/vendor/maplibre-gl/maplibre-gl.css' });
    for (const src of ['/vendor/maplibre-gl/maplibre-gl.js', '/js/vector/orvex-maps-core.js', '/js/vector/orvex-symbols.js']) {
      await page.addScriptTag({ url: src });
    }
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (fakes) await fakes.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-vector-style-' + t.name.replace(/\W+/g, '-'));
  });

  test('every file the built-in manifest lists is served with its size and digest', async () => {
    const files = await page.evaluate(async () => {
      const manifest = await (await fetch('/oxmap/assets/manifest.json')).json();
      const out = [];
      for (const [name, want] of Object.entries(manifest.files)) {
        const bytes = new Uint8Array(await (await fetch('/oxmap/assets/' + name)).arrayBuffer());
        const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
          .map((b) => b.toString(16).padStart(2, '0')).join('');
        out.push({ name, ok: digest === want.sha256 && bytes.length === want.size, size: bytes.length });
      }
      return { version: manifest.version, out };
    });
    assert.equal(files.version, 19);
    assert.deepEqual(files.out.map((f) => f.name), ['sprites/osm-liberty.json', 'sprites/osm-liberty.png', 'sprites/osm-liberty@2x.json',
      'sprites/osm-liberty@2x.png', 'style-liberty.json', 'theme-contrast.json', 'theme-offroad.json', 'theme-topo.json']);
    for (const f of files.out) assert.ok(f.ok, f.name);
    assert.ok(files.out.find((f) => f.name === 'sprites/osm-liberty@2x.png').size > 10000, 'a real sheet, not a placeholder');
    const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(ROOT, 'ui', 'vector', 'style-liberty.json'))).digest('hex');
    const served = await page.evaluate(() => fetch('/oxmap/assets/manifest.json').then((r) => r.json()));
    assert.equal(served.files['style-liberty.json'].sha256, digest);
  });

  for (const theme of ['normal', 'contrast', 'topo', 'offroad']) {
    test(`theme ${theme}: roads, Russian place and street names, house numbers`, async () => {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const z14 = await draw(page, { theme, zoom: 14 });
      await page.screenshot({ path: path.join(ARTIFACTS, `e2e-vector-style-${theme}-z14.png`) });
      const z16 = await draw(page, { theme, zoom: 16, center: [41.3885, 54.9372] });
      await page.screenshot({ path: path.join(ARTIFACTS, `e2e-vector-style-${theme}-z16.png`) });
      for (const [zoom, seen] of [[14, z14], [16, z16]]) {
        assert.deepEqual(seen.errors, [], `z${zoom}`);
        assert.deepEqual(seen.missing, [], `z${zoom}: images the sheet lacks`);
        assert.ok(seen.roads > 0, `z${zoom}: no road lines`);
      }
      assert.ok(z14.places.includes('Касимов'), JSON.stringify(z14.places));
      assert.ok(z14.roadLayers.some((id) => /track/.test(id)), 'tracks are drawn: ' + z14.roadLayers.join());
      assert.ok(z16.streets.includes('Московская улица'), JSON.stringify(z16.streets));
      for (const name of [...z14.places, ...z16.streets]) assert.match(name, CYRILLIC);
      assert.ok(z16.housenumbers > 0, 'house numbers at z16');
      assert.ok(z16.pois.includes('cafe'), JSON.stringify(z16.pois));
    });
  }

  test('around the town: the river with its name, the forest, the tracks', async () => {
    const seen = await draw(page, { theme: 'normal', zoom: 12.5, center: [41.40, 54.93] });
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-vector-style-normal-z12.png') });
    assert.deepEqual(seen.errors, []);
    assert.ok(seen.waters.includes('Ока'), JSON.stringify(seen.waters));
    assert.ok(seen.places.includes('Касимов'), JSON.stringify(seen.places));
    assert.ok(seen.roadLayers.includes('road_service_track'), seen.roadLayers.join());
  });

  test('the symbols of the topographic themes are drawn in their shapes and colours', async () => {
    const px = await page.evaluate(() => {
      const images = OrvexSymbols.topoImages(2);
      const at = (id, fx, fy) => {
        const d = images[id].data;
        const i = (Math.floor(fy * d.height) * d.width + Math.floor(fx * d.width)) * 4;
        return [...d.data.slice(i, i + 4)];
      };
      return {
        size: images['topo-spring'].data.width,
        springCorner: at('topo-spring', 0.02, 0.02), springRing: at('topo-spring', 0.14, 0.5),
        shelterCorner: at('topo-shelter', 0.01, 0.01), shelterSide: at('topo-shelter', 0.14, 0.5),
        barrierCorner: at('topo-barrier', 0.1, 0.1), barrierMiddle: at('topo-barrier', 0.5, 0.12),
        bogDash: at('topo-bog-pattern', 0.25, 0.25), bogGap: at('topo-bog-pattern', 0.5, 0.5)
      };
    });
    const near = (got, hex, what) => {
      const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      assert.ok(got[3] > 200 && want.every((v, i) => Math.abs(got[i] - v) < 40), `${what}: ${got} for ${hex}`);
    };
    // A sheet of them all, to look at.
    await page.evaluate(() => {
      const images = OrvexSymbols.topoImages(2);
      const canvas = document.createElement('canvas');
      canvas.width = 17 * 60; canvas.height = 70;
      canvas.style.cssText = 'position:fixed;left:0;top:0;z-index:200000;background:#c8e0ae';
      Object.values(images).forEach((img, i) => canvas.getContext('2d').putImageData(img.data, 8 + i * 60, 8));
      canvas.id = 'symbol-sheet';
      document.body.appendChild(canvas);
    });
    await page.locator('#symbol-sheet').screenshot({ path: path.join(ARTIFACTS, 'e2e-vector-style-symbols.png') });
    await page.evaluate(() => document.getElementById('symbol-sheet').remove());
    assert.equal(px.size, 52);
    for (const clear of ['springCorner', 'shelterCorner', 'barrierCorner', 'bogGap']) assert.equal(px[clear][3], 0, clear);
    near(px.springRing, '#1E6FD9', 'spring');
    near(px.shelterSide, '#7A4A24', 'shelter');
    near(px.barrierMiddle, '#F57C00', 'barrier');
    near(px.bogDash, '#1F5FA8', 'bog');
  });

  test('glyph ranges asked for by the labels answer with glyphs', () => {
    assert.ok(glyphs.length > 0);
    for (const g of glyphs) {
      assert.equal(g.status, 200, g.url);
      assert.ok(g.bytes > 1000, `${g.url}: ${g.bytes} bytes`);
    }
    const asked = new Set(glyphs.map((g) => g.url.replace(/^.*\/fonts\//, '')));
    assert.ok(asked.has('Roboto Medium/1024-1279.pbf'), [...asked].join(', '));
    assert.ok(asked.has('Roboto Regular/1024-1279.pbf'), [...asked].join(', '));
  });
});
