'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const W = require('../../../ui/js/offline/ox-tile-writer.js');

// The back end's side of the writer: batches read record by record, little-endian.
function readBatch(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = [];
  for (let at = 0; at < bytes.length;) {
    const len = view.getUint32(at + 12, true);
    out.push({ x: view.getInt32(at, true), y: view.getInt32(at + 4, true), z: view.getInt32(at + 8, true),
      bytes: Buffer.from(bytes.subarray(at + 16, at + 16 + len)) });
    at += 16 + len;
  }
  return out;
}

function fakeBackend({ failPut = -1, failCloseOnce = false } = {}) {
  const b = { calls: [], batches: [], inFlight: 0, maxInFlight: 0, stored: 0, closeFails: failCloseOnce };
  b.invoke = async (name, args) => {
    b.calls.push([name, args]);
    if (name === 'offline_writer_open') return 7;
    if (name === 'offline_writer_close') {
      if (b.closeFails) { b.closeFails = false; throw 'Нет связи с программой: reset'; }
      return args.keep ? b.stored : 0;
    }
    throw new Error('unexpected ' + name);
  };
  b.invokeRaw = async (name, bytes, headers) => {
    assert.equal(name, 'offline_writer_put');
    assert.deepEqual(headers, { 'x-ox-writer': '7' });
    b.inFlight++;
    b.maxInFlight = Math.max(b.maxInFlight, b.inFlight);
    await new Promise((r) => setTimeout(r, 2));
    b.inFlight--;
    if (b.batches.length === failPut) { b.batches.push(null); throw 'database or disk is full'; }
    const tiles = readBatch(bytes);
    b.batches.push(tiles);
    b.stored += tiles.length;
    return tiles.length;
  };
  return b;
}

const tile = (i, size = 3) => [i, 1000 + i, i % 2 ? 5 : -1, Buffer.alloc(size, i % 251)];

test('tiles travel in batches of 250 tiles or 8 MiB, one batch at a time, in order', async () => {
  const b = fakeBackend();
  const w = await W.openTileFileWriter(b, '/maps/a.sqlitedb', 'locus', 10, 18);
  assert.deepEqual(b.calls[0], ['offline_writer_open', { path: '/maps/a.sqlitedb', format: 'locus', zMin: 10, zMax: 18 }]);
  // Four workers put at once, as the composing download does.
  const puts = [];
  const small = 2 * W.BATCH_TILES + 2;
  for (let i = 0; i < small; i++) puts.push(w.put(...tile(i)));
  await Promise.all(puts);
  for (let i = 0; i < 3; i++) await w.put(...tile(2000 + i, 3 * 1024 * 1024));
  assert.equal(await w.close(true), small + 3);
  assert.deepEqual([W.BATCH_TILES, W.BATCH_BYTES], [250, 8 * 1024 * 1024]);
  assert.deepEqual(b.batches.map((t) => t.length), [W.BATCH_TILES, W.BATCH_TILES, 5]);
  assert.equal(b.maxInFlight, 1, 'a batch waits for the one before');
  const all = b.batches.flat();
  assert.deepEqual(all.slice(0, small).map((t) => [t.x, t.y, t.z]), Array.from({ length: small }, (_, i) => tile(i).slice(0, 3)));
  assert.deepEqual(all[small - 1].bytes, tile(small - 1)[3]);
  assert.equal(all[small + 2].bytes.length, 3 * 1024 * 1024);
  assert.deepEqual(b.calls.at(-1), ['offline_writer_close', { handle: 7, keep: true }]);
  assert.equal(await w.close(true), 0, 'a second close does nothing');
  assert.equal(b.calls.filter((c) => c[0] === 'offline_writer_close').length, 1);
});

test('after a failed batch every put fails with its reason and the file is closed without keeping it', async () => {
  const b = fakeBackend({ failPut: 1 });
  const w = await W.openTileFileWriter(b, '/maps/b.sqlitedb', 'osmand', 1, 3);
  for (let i = 0; i < 3 * W.BATCH_TILES; i++) await w.put(...tile(i)).catch(() => {});
  await assert.rejects(w.put(...tile(500)), { message: 'Запись карты: database or disk is full' });
  await assert.rejects(w.close(true), { message: 'Запись карты: database or disk is full' });
  assert.deepEqual(b.calls.at(-1), ['offline_writer_close', { handle: 7, keep: false }]);
  assert.equal(b.batches.filter(Boolean).length, 1, 'nothing is sent after the failure');
});

test('the next batch gathers while one is stored; a put waits only when a full batch is already waiting', async () => {
  const b = fakeBackend();
  const held = [];
  const store = b.invokeRaw;
  // A held batch, once let go, is stored as the fake stores it; letting go answers when it is stored.
  b.invokeRaw = (...args) => new Promise((resolve) => held.push(() => { const stored = store(...args); resolve(stored); return stored; }));
  const w = await W.openTileFileWriter(b, '/maps/d.sqlitedb', 'osmand', 1, 3);
  const settled = (p) => Promise.race([p.then(() => true), new Promise((r) => setImmediate(() => r(false)))]);
  const fill = (from) => Array.from({ length: W.BATCH_TILES }, (_, i) => w.put(...tile(from + i)));
  // The first batch is on its way and held there: its puts are done, the composing goes on.
  assert.equal(await settled(Promise.all(fill(0))), true, 'a put does not wait for its own batch');
  assert.equal(held.length, 1);
  // A second full batch while the first is still being stored: its last put waits.
  const second = fill(W.BATCH_TILES);
  assert.equal(await settled(Promise.all(second)), false, 'a full batch behind a stored one holds its put');
  await held.shift()();
  assert.equal(await settled(Promise.all(second)), true, 'the first batch stored lets the waiting put go');
  await new Promise((r) => setImmediate(r));
  await held.shift()();
  assert.equal(await w.close(true), 2 * W.BATCH_TILES);
  assert.deepEqual(b.batches.map((t) => t.length), [W.BATCH_TILES, W.BATCH_TILES]);
});

test('a close whose answer never came can be tried again', async () => {
  const b = fakeBackend({ failCloseOnce: true });
  const w = await W.openTileFileWriter(b, '/maps/c.sqlitedb', 'osmand', 1, 3);
  await w.put(...tile(1));
  await assert.rejects(w.close(false), /reset/);
  assert.equal(await w.close(false), 0);
  assert.equal(b.calls.filter((c) => c[0] === 'offline_writer_close').length, 2);
  assert.equal(b.batches.length, 1, 'the batch went once');
});
