'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/map/ox-tile-cache-model.js');

test('settings: only an explicit false switches off; a missing or zero size is 3 GiB', () => {
  for (const [raw, want] of [
    [undefined, { enabled: true, maxSizeGB: 3, prefetch: false }],
    [{ enabled: 0, maxSizeGB: 0 }, { enabled: true, maxSizeGB: 3, prefetch: false }],
    [{ enabled: false, maxSizeGB: 7, prefetch: true }, { enabled: false, maxSizeGB: 7, prefetch: true }],
    [{ maxSizeGB: 'x', prefetch: 'yes' }, { enabled: true, maxSizeGB: 3, prefetch: false }],
    [{ maxSizeGB: -2 }, { enabled: true, maxSizeGB: 3, prefetch: false }],
  ]) assert.deepEqual(M.readSettings(raw), want, JSON.stringify(raw));
  assert.deepEqual(M.settingsRecord(true, 2.4 * M.GIB, false), { enabled: true, maxSizeGB: 2, prefetch: false });
});

test('sizes read as the tab writes them', () => {
  for (const [bytes, text] of [
    [0, '0 КБ'], [1536, '2 КБ'], [1048575, '1024 КБ'], [1048576, '1 МБ'], [5.6 * 1048576, '6 МБ'],
    [1073741823, '1024 МБ'], [1073741824, '1 ГБ'], [1610612736, '1,5 ГБ'], [3 * 1073741824, '3 ГБ'],
  ]) assert.equal(M.formatSize(bytes), text, String(bytes));
  assert.equal(M.groupDigits(1234567), '1\u00a0234\u00a0567');
  assert.equal(M.groupDigits(999), '999');
  assert.equal(M.fillPercent(3 * M.GIB, 2 * M.GIB), 100);
  assert.equal(M.fillPercent(0.5 * M.GIB, 3 * M.GIB), 17);
});

test('a rewrite keeps the first write time, counts on and moves the totals by the difference', () => {
  const first = M.writtenRecord(null, 'u', 'b1', 100, 'OSM', 1000);
  assert.deepEqual([first.accessCount, first.createdAt, first.lastAccess, first.size], [1, 1000, 1000, 100]);
  const again = M.writtenRecord(first, 'u', 'b2', 40, 'OSM', 5000);
  assert.deepEqual([again.accessCount, again.createdAt, again.lastAccess, again.size], [2, 1000, 5000, 40]);
  assert.deepEqual(M.totalsAfterWrite({ totalSize: 500, tileCount: 3 }, 100, 40, false), { totalSize: 440, tileCount: 3 });
  assert.deepEqual(M.totalsAfterWrite({ totalSize: 500, tileCount: 3 }, 0, 40, true), { totalSize: 540, tileCount: 4 });
  // An access update that arrives late never lowers the count a write raised meanwhile.
  assert.equal(M.mergedAccess({ accessCount: 9, lastAccess: 1 }, { accessCount: 4, lastAccess: 7 }).accessCount, 9);
  assert.equal(M.mergedAccess({ accessCount: 2, lastAccess: 1 }, { accessCount: 4, lastAccess: 7 }).lastAccess, 7);
});

test('the save queue holds 96: the oldest surplus leaves the queue and the in-flight set', () => {
  const queue = []; const inFlight = new Set();
  for (let i = 0; i < 96; i++) M.enqueueSave(queue, inFlight, { url: 'u' + i });
  assert.deepEqual(M.enqueueSave(queue, inFlight, { url: 'u5' }), [], 'a URL in flight is not queued twice');
  assert.equal(queue.length, 96);
  const dropped = M.enqueueSave(queue, inFlight, { url: 'u96' });
  assert.deepEqual(dropped.map((e) => e.url), ['u0']);
  assert.equal(queue.length, 96);
  assert.equal(inFlight.has('u0'), false);
  M.enqueueSave(queue, inFlight, { url: 'u0' });
  assert.equal(queue[queue.length - 1].url, 'u0', 'the dropped one may come again');
});

test('the prefetch queue keeps its first 64 waiting entries and takes the newest', () => {
  const queue = [];
  for (let i = 0; i < 70; i++) M.enqueuePrefetch(queue, { url: 'p' + i });
  assert.equal(queue.length, 65);
  assert.equal(queue[63].url, 'p63');
  assert.equal(queue.pop().url, 'p69');
});

test('neighbours, MIME types and probe answers', () => {
  assert.deepEqual(M.neighbours({ x: 5, y: 7, z: 3 }).map((c) => `${c.x},${c.y},${c.z}`),
    ['4,6,3', '5,6,3', '6,6,3', '4,7,3', '6,7,3', '4,8,3', '5,8,3', '6,8,3']);
  for (const [url, mime] of [
    ['http://h/1/2/3.jpg?v=1', 'image/jpeg'], ['http://h/a.JPEG', 'image/jpeg'], ['http://h/a.webp', 'image/webp'],
    ['http://h/a.gif#x', 'image/gif'], ['http://h/tiles?x=1&y=2&f=.jpg', 'image/png'], ['http://h/a.png', 'image/png'],
  ]) assert.equal(M.mimeFromUrl(url), mime, url);
  for (const [status, len, want] of [
    [200, 10, 'ok'], [200, 0, 'missing'], [204, 0, 'missing'], [404, 5, 'missing'], [410, 0, 'missing'],
    [500, 10, 'error'], [403, 0, 'error'], [304, 0, 'error'],
  ]) assert.equal(M.probeFromStatus(status, len), want, `${status}/${len}`);
  for (const [bytes, err, want] of [
    [[1, 2], undefined, 'ok'], [[], undefined, 'missing'],
    [null, 'HTTP 410 Gone', 'missing'], [null, new Error('HTTP 404'), 'missing'], [null, 'status 204', 'missing'],
    [null, 'HTTP 500', 'error'], [null, 'port 14100 refused', 'error'], [null, 'timeout', 'error'],
  ]) assert.equal(M.probeFromBackend(bytes, err), want, String(err));
});

test('coverage: family membership through aliases, clamped tiles, and what the probes mean', () => {
  assert.equal(M.coverageMember(['ggc_1000', 'ГГЦ 1км']), 'ГГЦ 1км');
  assert.equal(M.coverageMember(['OpenStreetMap']), null);
  assert.deepEqual(M.coverageTile(55.75, 37.62, 10, 15), { x: 619, y: 320, z: 10 });
  assert.deepEqual(M.coverageTile(55.75, 37.62, 18, 12), { x: 2476, y: 1280, z: 12 }, 'zoom clamped to the map');
  assert.deepEqual(M.coverageTile(55.75, 37.62, undefined, 15), { x: 619, y: 320, z: 10 }, 'zoom 10 when absent');
  assert.deepEqual(M.coverageTile(89.9, 180, 2, 15), { x: 3, y: 0, z: 2 }, 'edges clamped');
  const members = ['a', 'b', 'c'];
  assert.equal(M.coverageAnswer(members, ['error', 'error', 'error']), null);
  assert.deepEqual(M.coverageAnswer(members, ['missing', 'error', 'missing']), []);
  assert.deepEqual(M.coverageAnswer(members, ['ok', 'error', 'ok']), ['a', 'c']);
});

test('layer statistics come largest first', () => {
  assert.deepEqual(M.sortedLayerStats({ OSM: { count: 2, size: 10 }, '?': { count: 1, size: 50 }, Topo: { count: 9, size: 30 } })
    .map((r) => r.name), ['?', 'Topo', 'OSM']);
  // One map stored under two names (built-in, catalogue label) is one row.
  const shown = { OpenStreetMap: 'OSM Стандарт' };
  assert.deepEqual(M.sortedLayerStats({ OpenStreetMap: { count: 2, size: 10 }, 'OSM Стандарт': { count: 3, size: 15 }, Topo: { count: 9, size: 20 } },
    (n) => shown[n] || n), [{ name: 'OSM Стандарт', count: 5, size: 25 }, { name: 'Topo', count: 9, size: 20 }]);
});

test('out of room for the origin: which failures count, and the three quarters the cache shrinks to', () => {
  for (const [err, want] of [
    [new DOMException('The quota has been exceeded.', 'QuotaExceededError'), true],
    [{ name: 'QuotaExceededError' }, true],
    [{ name: 'Error', code: 22 }, true],            // an older engine names it by its legacy code only
    [new DOMException('aborted', 'AbortError'), false],
    [new DOMException('disk failed', 'UnknownError'), false],
    [new Error('QuotaExceededError'), false],       // the word in a message is no quota failure
    ['QuotaExceededError', false],
    [null, false], [undefined, false],
  ]) assert.equal(M.isQuotaError(err), want, String(err && (err.name || err)));
  for (const [total, want] of [
    [1000, 750], [1001, 750], [3, 2], [0, 0], [-5, 0], [4 * M.GIB, 3 * M.GIB],
  ]) assert.equal(M.quotaTarget(total), want, String(total));
});
