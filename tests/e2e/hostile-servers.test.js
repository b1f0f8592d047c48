// A map server in an attacker's hands, met by the program itself (no page):
// a catalogue nested deep enough to overflow a recursive walk must not end
// the process, neither when it arrives nor at the next start with the server
// away; and a server that drips a byte now and then must not keep the
// process alive after it was told to quit.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { startApp, ROOT } = require('./support/app');

function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The cookie and page key a page gets when it opens the program's address.
async function session(app) {
  const entry = await request(app.url);
  const cookie = entry.headers['set-cookie'][0].split(';')[0];
  const key = entry.headers.location.replace('/#oxd-key=', '');
  return (name, args = {}) => request(`${app.origin}/ipc/${name}`, {
    method: 'POST',
    headers: { Cookie: cookie, 'X-Oxd-Key': key, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
}

// A map server on 127.0.0.1 whose catalogue answer is `answer(res)`.
async function mapServer(answer) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    if (req.url === '/maps/v1/maps.json') return answer(res);
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }),
  };
}

const alive = (app) => app.process.exitCode === null && app.process.signalCode === null;

test.describe('hostile map servers', () => {
  let corpus;

  test.before(() => {
    corpus = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-hostile-json-'));
    execFileSync(process.execPath, [path.join(ROOT, 'tests', 'fixtures', 'hostile', 'make-json-docs.js'), corpus]);
  });
  test.after(() => fs.rmSync(corpus, { recursive: true, force: true }));

  test('a catalogue nested deep is refused, and a kept copy does not end the next start with the server away', async () => {
    const deep = fs.readFileSync(path.join(corpus, 'json', 'deep-catalogue.json'));
    const server = await mapServer((res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(deep));
    const app = await startApp({ config: { hosts: { mapServer: server.url } } });
    try {
      const vectorDir = path.join(app.home, 'Documents', 'Orvex', 'maps', 'vector');
      let call = await session(app);
      const refused = await call('oxmaps_catalog');
      assert.equal(refused.status, 400);
      assert.equal(refused.body, 'каталог отклонён: документ JSON вложен глубже 64 уровней');
      assert.equal(fs.existsSync(path.join(vectorDir, 'catalog.json')), false, 'the deep answer was not kept');

      // A copy kept before (by hand, or by an earlier version), the server gone.
      fs.writeFileSync(path.join(vectorDir, 'catalog.json'), deep);
      await server.close();
      for (let start = 0; start < 2; start++) {
        if (start > 0) call = await session(await app.restart({ signal: 'SIGTERM' }));
        const answer = await call('oxmaps_catalog');
        assert.equal(answer.status, 400, `start ${start}`);
        assert.match(answer.body, /^нет связи с сервером карт: /, `start ${start}`);
        assert.equal((await call('get_app_version')).status, 200, `start ${start}: the program still answers`);
        assert.ok(alive(app), `start ${start}`);
        assert.equal(fs.existsSync(path.join(vectorDir, 'catalog.json')), false, `start ${start}`);
      }
      assert.deepEqual(fs.readFileSync(path.join(vectorDir, 'catalog.json.refused')), deep, 'set aside, not lost');
    } finally {
      await app.stop();
      await server.close();
    }
  });

  test('a server dripping a byte every second does not keep the program alive after it was told to quit', async () => {
    let arrived;
    const requested = new Promise((r) => { arrived = r; });
    const timers = new Set();
    const server = await mapServer((res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"maps": [');
      const timer = setInterval(() => res.write(' '), 1000);
      timers.add(timer);
      res.on('close', () => { clearInterval(timer); timers.delete(timer); });
      arrived();
    });
    const app = await startApp({ config: { hosts: { mapServer: server.url } } });
    try {
      const call = await session(app);
      call('oxmaps_catalog').catch(() => {});  // never answered: the program ends first
      await requested;
      const exited = new Promise((r) => app.process.once('exit', r));
      app.process.kill('SIGTERM');
      // The program leaves at most 2 s after its work is stopped; the rest is
      // room for a loaded machine. Before, it stayed as long as the drip.
      const ended = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 15000))]);
      assert.ok(ended, 'still running 15 s after SIGTERM');
    } finally {
      for (const t of timers) clearInterval(t);
      await app.stop();
      await server.close();
    }
  });
});
