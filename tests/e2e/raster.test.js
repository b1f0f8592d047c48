'use strict';
// Raster map files through the serve front door, spoken to the way the page
// speaks to it: raw tile batches to the writer, and the progress events of a
// native download on the event stream.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { startApp } = require('./support/app');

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

function request(port, { method = 'GET', path: p, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: bytes.toString(), bytes });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The door's session: the printed address trades its token for a cookie and
// the page key (in the redirect's fragment). Byte results come back as arrays.
async function openSession(app) {
  const entry = await request(app.port, { path: new URL(app.url).pathname + new URL(app.url).search });
  const cookie = String(entry.headers['set-cookie'] || '').split(';')[0];
  assert.ok(cookie.includes('='), 'the door gave a session cookie');
  const key = (/#oxd-key=([0-9a-f]+)$/.exec(entry.headers.location || '') || [])[1];
  assert.ok(key, 'the door gave a page key');
  const answer = (res) => {
    if (res.status !== 200) throw res.body;
    return res.headers['content-type'] === 'application/octet-stream' ? [...res.bytes] : JSON.parse(res.body);
  };
  const call = async (name, args) => answer(await request(app.port, {
    method: 'POST', path: '/ipc/' + name,
    headers: { Cookie: cookie, 'X-Oxd-Key': key, 'Content-Type': 'application/json' }, body: JSON.stringify(args),
  }));
  const raw = async (name, bytes, headers) => answer(await request(app.port, {
    method: 'POST', path: '/ipc/' + name,
    headers: { Cookie: cookie, 'X-Oxd-Key': key, 'Content-Type': 'application/octet-stream', ...headers }, body: bytes,
  }));
  return { cookie, key, call, raw };
}

// Events as the page receives them; resolves once the stream carries events.
async function listenToEvents(app, cookie, key) {
  const events = [];
  let buffered = '';
  const stream = await new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port: app.port, path: '/events?key=' + key, headers: { Cookie: cookie } }, (res) => {
      res.setEncoding('utf8');
      res.on('data', (d) => {
        buffered += d;
        let end;
        while ((end = buffered.indexOf('\n\n')) >= 0) {
          const frame = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          if (frame.startsWith('data: ')) events.push(JSON.parse(frame.slice(6)));
        }
      });
      resolve(req);
    });
    req.on('error', reject);
  });
  for (let i = 0; i < 50 && !events.some((e) => e.event === 'probe'); i++) {
    await request(app.port, { method: 'POST', path: '/__test/emit', headers: { Cookie: cookie }, body: '{"event":"probe"}' });
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(events.some((e) => e.event === 'probe'), 'the event stream carries events');
  return { events, close: () => stream.destroy() };
}

function tileBatch(records) {
  return Buffer.concat(records.map(({ x, y, z, image }) => {
    const head = Buffer.alloc(16);
    head.writeInt32LE(x, 0); head.writeInt32LE(y, 4); head.writeInt32LE(z, 8); head.writeUInt32LE(image.length, 12);
    return Buffer.concat([head, image]);
  }));
}

test.describe('raster map files through the serve door', () => {
  let app, tiles, maps, door;

  test.before(async () => {
    tiles = await startTileServer();
    app = await startApp();
    maps = path.join(app.home, 'Documents', 'Orvex', 'maps');
    door = await openSession(app);
  });
  test.after(async () => {
    if (app) await app.stop();
    if (tiles) tiles.close();
  });

  test('the writer takes raw tile batches and refuses JSON bodies', async () => {
    const target = path.join(maps, 'composed.sqlitedb');
    const handle = await door.call('offline_writer_open', { path: target, format: 'osmand', zMin: 3, zMax: 3 });
    const image = Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4, 5]);
    const batch = tileBatch([{ x: 5, y: 2, z: 3, image }]);
    const headers = { 'x-ox-writer': String(handle) };
    assert.equal(await door.raw('offline_writer_put', batch, headers), 1);
    assert.equal(await door.raw('offline_writer_put', batch, headers), 0);

    const errors = [];
    const asJson = await request(app.port, {
      method: 'POST', path: '/ipc/offline_writer_put',
      headers: { Cookie: door.cookie, 'X-Oxd-Key': door.key, 'Content-Type': 'application/json', ...headers }, body: '{"x":1}',
    });
    errors.push(asJson.status >= 400, asJson.body);
    await door.raw('offline_writer_put', batch, { 'x-ox-writer': 'first' }).catch((e) => errors.push(e));
    await door.raw('offline_writer_put', batch.subarray(0, 10), headers).catch((e) => errors.push(e));
    assert.deepEqual(errors, [true, 'Ожидались двоичные данные тайлов', 'Нет номера файла карты', 'Обрезанная запись тайла']);

    assert.equal(await door.call('offline_writer_close', { handle, keep: true }), 1);
    assert.deepEqual(await door.call('read_offline_tile', { path: target, x: 5, y: 2, z: 3 }), [...image]);
    assert.ok(fs.existsSync(target));
  });

  test('a native download reports its progress in order and ends finished', async () => {
    const stream = await listenToEvents(app, door.cookie, door.key);
    try {
      const target = path.join(maps, 'native.sqlitedb');
      const result = await door.call('download_offline_map', {
        request: {
          path: target, urlTemplate: `http://127.0.0.1:${tiles.address().port}/{z}/{x}/{y}.png`, subdomains: [],
          tms: false, format: 'osmand', zMin: 4, zMax: 4, ranges: [{ z: 4, xMin: 0, xMax: 4, yMin: 0, yMax: 4 }],
          polygon: null, total: 25,
        },
      });
      assert.deepEqual(result, { done: 25, total: 25, saved: 20, errors: 5, bytes: 20 * (8 + 5), finished: true, aborted: false });
      for (let i = 0; i < 50 && !stream.events.some((e) => e.payload && e.payload.finished); i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      const progress = stream.events.filter((e) => e.event === 'offline-download-progress').map((e) => e.payload);
      assert.deepEqual(progress.map((p) => [p.done, p.finished]), [[10, false], [20, false], [25, false], [25, true]]);
      assert.deepEqual(progress[progress.length - 1], result);

      // The stored tiles read back through the bridge.
      assert.deepEqual(await door.call('read_offline_tile', { path: target, x: 3, y: 1, z: 4 }), [...PNG, ...Buffer.from('4/3/1')]);
      assert.equal(await door.call('cancel_offline_map_download', {}), null);
    } finally {
      stream.close();
    }
  });
});
