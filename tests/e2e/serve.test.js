'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { startApp, launchBrowser, screenshotOnFailure } = require('./support/app');
const { startFakes } = require('./fakes');

// The start page asks the back end for its version and shows it in the About window.
const versionShown = (page) => page.waitForFunction(
  () => document.getElementById('about-version').textContent === 'Версия: 0.9.44', null, { timeout: 10000 });

// A raw request with full control over the headers (fetch would add its own).
function rawRequest(port, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

test.describe('serve front door', () => {
  let app, browser, page, fakes;

  test.before(async () => {
    fakes = await startFakes();
    app = await startApp({ config: fakes.config });
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (fakes) await fakes.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-serve-' + t.name.replace(/\W+/g, '-'));
  });

  test('the page opens through the printed address and talks to the back end', async () => {
    await page.goto(app.url);
    assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
    await versionShown(page);
    const cookies = await browser.context.cookies();
    const session = cookies.find((c) => c.name === 'oxd_session');
    assert.ok(session, 'session cookie set');
    assert.equal(session.httpOnly, true);
    assert.equal(session.sameSite, 'Strict');
  });

  test('invokeBackend round-trips commands and reports errors as one Russian text', async () => {
    const version = await page.evaluate(() => invokeBackend('get_app_version'));
    assert.equal(version, '0.9.44');

    const target = path.join(app.home, 'Documents', 'Orvex', 'session.json');
    const saved = await page.evaluate((p) => invokeBackend('save_state_atomic', { path: p, data: '{"map":{"zoom":11}}' }), target);
    assert.equal(saved, null);
    assert.equal(fs.readFileSync(target, 'utf8'), '{"map":{"zoom":11}}');
    assert.ok(!fs.existsSync(target + '.tmp') && !fs.existsSync(path.join(path.dirname(target), 'session.json.tmp')));

    const errors = await page.evaluate(async () => {
      const out = [];
      for (const [name, args] of [
        ['save_state_atomic', { path: '/etc/orvex-test.json', data: 'x' }],
        ['Get_App_Version', {}],
        ['save_state_atomic', { path: 5, data: 'x' }],
        ['fetch_tile_bytes', { url: 'ftp://example.org/1.png' }],
      ]) {
        try { await invokeBackend(name, args); out.push('resolved'); } catch (e) { out.push(e); }
      }
      return out;
    });
    assert.deepEqual(errors, [
      'Файл сессии можно сохранить только в рабочей папке',
      'Неизвестная команда: Get_App_Version',
      'Неверный аргумент «path» команды save_state_atomic: ожидается строка',
      'Разрешены только http/https тайлы',
    ]);
    assert.ok(!fs.existsSync('/etc/orvex-test.json'));
  });

  test('events reach the page in the order they were emitted', async () => {
    await page.evaluate(() => {
      window.__seen = [];
      window.__probes = 0;
      OxShell.listen('probe', () => { window.__probes++; });
      return OxShell.listen('offline-download-progress', (e) => window.__seen.push(e.payload.done));
    });
    // The event stream connects on its own after the page loads: probe until
    // it carries events, then emit the real ones.
    for (let i = 0; i < 50; i++) {
      await page.evaluate(() => fetch('/__test/emit', { method: 'POST', body: '{"event":"probe"}' }));
      if (await page.evaluate(() => window.__probes > 0)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    for (let i = 1; i <= 20; i++) {
      const res = await page.evaluate((n) => fetch('/__test/emit', {
        method: 'POST', body: JSON.stringify({ event: 'offline-download-progress', payload: { done: n, total: 20 } }),
      }).then((r) => r.status), i);
      assert.equal(res, 200);
    }
    await page.waitForFunction(() => window.__seen.length === 20, null, { timeout: 5000 });
    const seen = await page.evaluate(() => window.__seen);
    assert.deepEqual(seen, Array.from({ length: 20 }, (_, i) => i + 1));
  });

  test('a page reload keeps the back end and its scope', async () => {
    const target = path.join(app.home, 'Documents', 'Orvex', 'after-reload.json');
    await page.reload();
    await versionShown(page);
    await page.evaluate((p) => invokeBackend('save_state_atomic', { path: p, data: '1' }), target);
    assert.equal(fs.readFileSync(target, 'utf8'), '1');
  });

  test('requests without the cookie or from another site are refused', async () => {
    const cookie = (await browser.context.cookies()).find((c) => c.name === 'oxd_session');
    const good = { Host: `127.0.0.1:${app.port}`, Cookie: `oxd_session=${cookie.value}` };
    const ipc = { method: 'POST', path: '/ipc/get_app_version', body: '{}' };

    assert.equal((await rawRequest(app.port, { ...ipc, headers: good })).status, 200);
    const refused = [
      { ...ipc, headers: { Host: good.Host } },
      { ...ipc, headers: { ...good, Cookie: 'oxd_session=0000' } },
      { ...ipc, headers: { ...good, Host: `evil.example:${app.port}` } },
      { ...ipc, headers: { ...good, Origin: 'http://evil.example' } },
      { path: '/', headers: { Host: good.Host } },
      { path: '/events', headers: { Host: good.Host } },
      // The one-time token was spent when the page first opened.
      { path: new URL(app.url).pathname + new URL(app.url).search, headers: { Host: good.Host } },
    ];
    for (const r of refused) {
      const res = await rawRequest(app.port, r);
      assert.equal(res.status, 403, JSON.stringify(r));
      assert.equal(res.body, 'Доступ запрещён');
    }
  });
});
