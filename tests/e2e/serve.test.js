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

const API_KEY = 'tf-key-5f3a9c';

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
  let app, browser, page, fakes, opened;

  // The page opens once through the printed address: its one-time token is
  // spent there, and every test finds the page open with its session.
  test.before(async () => {
    fakes = await startFakes();
    app = await startApp({ config: { ...fakes.config, keys: { thunderforest: API_KEY } } });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(app.url);
    opened = { search: new URL(page.url()).search, cookies: await browser.context.cookies() };
    await versionShown(page);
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
    assert.equal(opened.search, '', 'the token leaves the address bar');
    await versionShown(page);
    const session = opened.cookies.find((c) => c.name === `oxd_session_${app.port}`);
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
    const cookie = (await browser.context.cookies()).find((c) => c.name === `oxd_session_${app.port}`);
    const key = await page.evaluate(() => localStorage.getItem('oxd-door-key'));
    const good = { Host: `127.0.0.1:${app.port}`, Cookie: `oxd_session_${app.port}=${cookie.value}`, 'X-Oxd-Key': key };
    const ipc = { method: 'POST', path: '/ipc/get_app_version', body: '{}' };

    assert.equal((await rawRequest(app.port, { ...ipc, headers: good })).status, 200);
    const refused = [
      { ...ipc, headers: { ...good, 'X-Oxd-Key': '' } },
      { ...ipc, headers: { ...good, 'Sec-Fetch-Site': 'same-site' } },
      { ...ipc, headers: { Host: good.Host } },
      { ...ipc, headers: { ...good, Cookie: `oxd_session_${app.port}=0000` } },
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
  // Bytes come as the raw reply body: as JSON every byte was a number of its
  // own, some 35 times the file's size in the program's memory.
  test('a file read reaches the page as bytes without the program swelling', async () => {
    const size = 40 * 1024 * 1024;
    const file = path.join(app.home, 'Documents', 'Orvex', 'big.bin');
    const bytes = Buffer.alloc(size, 7);
    bytes[0] = 0; bytes[size - 1] = 255;
    fs.writeFileSync(file, bytes);
    const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${app.process.pid}/status`, 'utf8'))[1]) * 1024;
    const before = peak();
    const read = await page.evaluate(async (p) => {
      const data = await OxShell.fs.readFile(p);
      return { type: data.constructor.name, length: data.length, first: data[0], middle: data[1000], last: data[data.length - 1] };
    }, file);
    const grown = peak() - before;
    console.log(`fs.readFile of 40 MiB raised the program's peak resident size by ${(grown / 1e6).toFixed(0)} MB`);
    assert.deepEqual(read, { type: 'Uint8Array', length: size, first: 0, middle: 7, last: 255 });
    assert.ok(grown < 3 * size, `the program grew by ${grown} bytes`);
    fs.rmSync(file);
  });

  // Browsers send a host's cookies to all its ports: a page on another port
  // of 127.0.0.1 gets the session cookie with every request, and its server
  // sees it too. Neither may reach the settings (with their keys), the calls
  // or the events.
  test('a page on another loopback port reaches neither the settings nor the calls', async () => {
    const door = `http://127.0.0.1:${app.port}`;
    const seenCookies = [];
    const foreignPage = `<!doctype html><meta charset="utf-8"><title>other</title>
      <script src="${door}/__oxd/shell.js"></script>
      <script>
        window.__report = (async () => {
          const out = { boot: typeof OXD_BOOT === 'object' ? JSON.stringify(OXD_BOOT) : 'none', shell: typeof OxShell };
          for (const [name, url, init] of [
            ['config', '${door}/__oxd/config', {}],
            ['script', '${door}/__oxd/shell.js', {}],
            ['call', '${door}/ipc/get_app_version', { method: 'POST', body: '{}' }],
          ]) {
            try {
              const res = await fetch(url, { credentials: 'include', ...init });
              out[name] = res.status + ' ' + await res.text();
            } catch (e) { out[name] = 'failed'; }
          }
          return out;
        })();
      </script>`;
    const other = http.createServer((req, res) => {
      seenCookies.push(req.headers.cookie || '');
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(foreignPage);
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const foreign = await browser.context.newPage();
    try {
      await foreign.goto(`http://127.0.0.1:${other.address().port}/`);
      const report = await foreign.evaluate(() => window.__report);
      assert.equal(report.shell, 'undefined');
      for (const [name, value] of Object.entries(report)) {
        assert.ok(!String(value).includes(API_KEY), `${name} shows the key: ${value}`);
      }
      assert.ok(!/^200/.test(report.call), `the call answered: ${report.call}`);

      // What the other server saw, replayed without a browser.
      const cookie = seenCookies.find((c) => c.includes(`oxd_session_${app.port}=`));
      assert.ok(cookie, 'the browser sends the cookie to every port of the host');
      const headers = { Host: `127.0.0.1:${app.port}`, Cookie: cookie };
      const replays = await Promise.all([
        rawRequest(app.port, { path: '/__oxd/shell.js', headers }),
        rawRequest(app.port, { path: '/__oxd/config', headers }),
        // An open stream never ends: its status line is enough.
        new Promise((resolve, reject) => {
          const req = http.get({ host: '127.0.0.1', port: app.port, path: '/events', headers }, (res) => {
            resolve({ status: res.statusCode, body: '' });
            req.destroy();
          });
          req.on('error', reject);
        }),
        rawRequest(app.port, { method: 'POST', path: '/ipc/get_app_version', headers, body: '{}' }),
      ]);
      for (const r of replays) assert.ok(!r.body.includes(API_KEY), `the key leaks: ${r.status} ${r.body.slice(0, 200)}`);
      assert.deepEqual(replays.slice(1).map((r) => r.status), [403, 403, 403]);
    } finally {
      await foreign.close();
      // The browser keeps its connections to the other server open; closed
      // here, the server ends at once instead of when they time out.
      other.closeAllConnections();
      await new Promise((resolve) => other.close(resolve));
    }

    // The program's own page still has its settings and its calls.
    await page.goto(door + '/');
    await versionShown(page);
    assert.equal(await page.evaluate(() => OxShell.config.keys.thunderforest), API_KEY);
    assert.equal(await page.evaluate(() => invokeBackend('get_app_version')), '0.9.44');
  });
});
