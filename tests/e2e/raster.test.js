'use strict';
// Raster map files through the serve front door: the writer's raw bodies and
// the progress events of a native download, as the page sees them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { startApp, launchBrowser, screenshotOnFailure } = require('./support/app');

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Tiles /z/x/y.png: an image naming its address, except a 404 on the diagonal.
function startTileServer() {
  const server = http.createServer((req, res) => {
    const m = req.url.match(/^\/(\d+)\/(\d+)\/(\d+)\.png$/);
    if (!m || m[2] === m[3]) { res.writeHead(404); res.end('none'); return; }
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end(Buffer.concat([PNG, Buffer.from(`${m[1]}/${m[2]}/${m[3]}`)]));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test.describe('raster map files through the serve door', () => {
  let app, browser, page, tiles, maps;

  test.before(async () => {
    tiles = await startTileServer();
    app = await startApp();
    maps = path.join(app.home, 'Documents', 'Orvex', 'maps');
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(app.url);
    await page.getByText('Связь с программой установлена.').waitFor();
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (tiles) tiles.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-raster-' + t.name.replace(/\W+/g, '-'));
  });

  test('the writer takes raw tile batches and refuses JSON bodies', async () => {
    const target = path.join(maps, 'composed.sqlitedb');
    const result = await page.evaluate(async (p) => {
      const handle = await invokeBackend('offline_writer_open', { path: p, format: 'osmand', zMin: 3, zMax: 3 });
      // One record: x 5, y 2, z 3, a 9-byte image.
      const image = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4, 5]);
      const batch = new Uint8Array(16 + image.length);
      const view = new DataView(batch.buffer);
      view.setInt32(0, 5, true); view.setInt32(4, 2, true); view.setInt32(8, 3, true);
      view.setUint32(12, image.length, true);
      batch.set(image, 16);
      const headers = { 'x-ox-writer': String(handle) };
      const stored = [await OxShell.invokeRaw('offline_writer_put', batch, headers),
        await OxShell.invokeRaw('offline_writer_put', batch, headers)];
      const errors = [];
      const asJson = await fetch('/ipc/offline_writer_put', {
        method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: '{"x":1}',
      });
      errors.push(asJson.ok, await asJson.text());
      try { await OxShell.invokeRaw('offline_writer_put', batch, { 'x-ox-writer': 'first' }); } catch (e) { errors.push(e); }
      try { await OxShell.invokeRaw('offline_writer_put', batch.slice(0, 10), headers); } catch (e) { errors.push(e); }
      const count = await invokeBackend('offline_writer_close', { handle, keep: true });
      const tile = await invokeBackend('read_offline_tile', { path: p, x: 5, y: 2, z: 3 });
      return { stored, errors, count, tile };
    }, target);
    assert.deepEqual(result.stored, [1, 0]);
    assert.deepEqual(result.errors, [false, 'Ожидались двоичные данные тайлов', 'Нет номера файла карты',
      'Обрезанная запись тайла']);
    assert.equal(result.count, 1);
    assert.deepEqual(result.tile, [0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4, 5]);
    assert.ok(fs.existsSync(target));
  });

  test('a native download reports its progress in order and ends finished', async () => {
    // The event stream connects on its own after the page loads: wait for it.
    await page.evaluate(() => {
      window.__probes = 0;
      window.__progress = [];
      OxShell.listen('probe', () => { window.__probes++; });
      return OxShell.listen('offline-download-progress', (e) => window.__progress.push(e.payload));
    });
    for (let i = 0; i < 50 && !(await page.evaluate(() => window.__probes > 0)); i++) {
      await page.evaluate(() => fetch('/__test/emit', { method: 'POST', body: '{"event":"probe"}' }));
      await new Promise((r) => setTimeout(r, 100));
    }
    const target = path.join(maps, 'native.sqlitedb');
    const request = {
      path: target, urlTemplate: `http://127.0.0.1:${tiles.address().port}/{z}/{x}/{y}.png`, subdomains: [],
      tms: false, format: 'osmand', zMin: 4, zMax: 4, ranges: [{ z: 4, xMin: 0, xMax: 4, yMin: 0, yMax: 4 }],
      polygon: null, total: 25,
    };
    const result = await page.evaluate((r) => invokeBackend('download_offline_map', { request: r }), request);
    assert.deepEqual(result, { done: 25, total: 25, saved: 20, errors: 5, bytes: 20 * (8 + 5), finished: true, aborted: false });
    await page.waitForFunction(() => window.__progress.some((p) => p.finished), null, { timeout: 5000 });
    const progress = await page.evaluate(() => window.__progress);
    assert.deepEqual(progress.map((p) => [p.done, p.finished]), [[10, false], [20, false], [25, false], [25, true]]);
    assert.deepEqual(progress[progress.length - 1], result);

    // The stored tiles read back through the bridge.
    const tile = await page.evaluate((p) => invokeBackend('read_offline_tile', { path: p, x: 3, y: 1, z: 4 }), target);
    assert.deepEqual(tile, [...PNG, ...Buffer.from('4/3/1')]);
    assert.equal(await page.evaluate(() => OxShell.invoke('cancel_offline_map_download', {})), null);
  });
});
