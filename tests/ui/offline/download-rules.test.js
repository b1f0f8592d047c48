'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../ui/js/offline/ox-offline-rules.js');

const MIB = 1024 * 1024;

test('the size estimate warns past 500 MiB, and names the file after the maps and zooms', () => {
  const cases = [
    // total, second base, overlays -> tiles text, size text, warning level
    [0, false, 0, '0 тайлов', '~0,0 МБ', null],
    [20480, false, 0, '20\u00a0480 тайлов', '~500,0 МБ', null],              // exactly 500 MiB
    [20481, false, 0, '20\u00a0481 тайл', '~500,0 МБ', 'error'],
    [10241, true, 0, '10\u00a0241 тайл', '~500,0 МБ', 'error'],            // the second base doubles the base bytes
    [1000, true, 3, '1\u00a0000 тайлов', '~72,3 МБ', null],                  // 1000×50 KiB + 1000×3×8 KiB
  ];
  for (const [total, second, overlays, tiles, size, level] of cases) {
    const t = R.estimateTexts(total, second, overlays);
    assert.deepEqual([t.tiles, t.size, t.warning && t.warning.level], [tiles, size, level], `${total} ${second} ${overlays}`);
  }
  assert.equal(R.estimateSize(1000, true, 3), 1000 * 50 * 1024 + 1000 * 3 * 8 * 1024);
  assert.equal(R.estimateTexts(30000, false, 0).warning.text, '⚠️ Размер превышает 500 МБ! Уменьшите зум или область.');

  for (const [base, overlays, zMin, zMax, name] of [
    ['Спутник ESRI', 2, 10, 14, 'Спутник_ESRI+2ов_z10-14.sqlitedb'],
    ['OpenStreetMap', 0, 9, 13, 'OpenStreetMap_z9-13.sqlitedb'],
    ['ГГЦ  500м\t(скан)', 1, 12, 12, 'ГГЦ_500м_(скан)+1ов_z12-12.sqlitedb'],
  ]) assert.equal(R.downloadFileName(base, overlays, zMin, zMax), name);

  // A new window offers the zooms from the one the area was outlined at.
  for (const [mapZoom, limit, want] of [
    [15, 18, { zMin: 15, zMax: 18 }],     // not 9–13 for an area outlined close up
    [11.4, 18, { zMin: 11, zMax: 15 }],
    [11.6, 18, { zMin: 12, zMax: 16 }],
    [3, 18, { zMin: 3, zMax: 7 }],
    [17, 16, { zMin: 16, zMax: 16 }],     // a map that ends at 16: the range shrinks to it
    [0, 18, { zMin: 1, zMax: 5 }],
    [NaN, 18, { zMin: 1, zMax: 5 }],
  ]) assert.deepEqual(R.startZooms(mapZoom, limit), want, `${mapZoom} ${limit}`);

  // The slider not moved gives way.
  assert.deepEqual(R.orderedZooms(14, 12, 'min'), { zMin: 14, zMax: 14 });
  assert.deepEqual(R.orderedZooms(14, 12, 'max'), { zMin: 12, zMax: 12 });
  assert.deepEqual(R.orderedZooms(9, 13, 'max'), { zMin: 9, zMax: 13 });
});

test('only a single plain base with a usable template goes to the native download', () => {
  const sources = [
    [{ url: 'https://{s}.t.test/{z}/{x}/{y}.png', subdomains: 'abc' }, { urlTemplate: 'https://{s}.t.test/{z}/{x}/{y}.png', tms: false, subdomains: ['a', 'b', 'c'] }],
    [{ url: 'https://t.test/{z}/{x}/{y}', tms: true, subdomains: ' 1, 2 |3 ' }, { urlTemplate: 'https://t.test/{z}/{x}/{y}', tms: true, subdomains: ['1', '2', '3'] }],
    [{ url: 'https://b.test/a{q}?g=1', subdomains: ['', 0, null, 't1'] }, { urlTemplate: 'https://b.test/a{q}?g=1', tms: false, subdomains: ['0', 't1'] }],
    [{ url: 'https://t.test/{z}/{x}.png' }, null],
    [null, null],
  ];
  for (const [source, expected] of sources) assert.deepEqual(R.nativeSource(source), expected, JSON.stringify(source));

  const plain = { path: '/m/a.sqlitedb', hasShell: true, nativeSource: sources[0][1], overlayCount: 0, secondBase: null };
  assert.equal(R.useNativeDownload(plain), true);
  for (const change of [{ path: null }, { hasShell: false }, { nativeSource: null }, { overlayCount: 1 }, { secondBase: 'OpenTopoMap' }]) {
    assert.equal(R.useNativeDownload({ ...plain, ...change }), false, JSON.stringify(change));
  }
});

test('layers are laid base first, then the second base, then the overlays in list order at their opacities', () => {
  const plan = R.compositionPlan({ base: 'Спутник ESRI', secondBase: 'OpenTopoMap', secondOpacity: 0.35,
    overlays: [{ name: 'Wikimapia', opacity: 0.8 }, { name: 'OSM GPS треки', opacity: 1 }] });
  assert.deepEqual(plan.map((l) => [l.name, l.opacity]), [['Спутник ESRI', 1], ['OpenTopoMap', 0.35], ['Wikimapia', 0.8], ['OSM GPS треки', 1]]);
  assert.deepEqual(R.compositionPlan({ base: 'OSM', overlays: [] }).map((l) => l.name), ['OSM']);
  for (const [base, drawn, mime] of [
    ['Спутник ESRI', true, 'image/jpeg'], ['Яндекс Гибрид', true, 'image/jpeg'], ['ESRI Clarity', true, 'image/jpeg'],
    ['World Imagery', true, 'image/jpeg'], ['Спутник ESRI', false, 'image/png'], ['OpenTopoMap', true, 'image/png'],
  ]) assert.equal(R.composedMime(base, drawn), mime, `${base} ${drawn}`);
  assert.deepEqual([R.storedZoom('locus', 12), R.storedZoom('locus', 18), R.storedZoom('osmand', 12)], [5, -1, 12]);
});

test('progress lines: count, share, speed, size, errors and the time left', () => {
  const cases = [
    [{ done: 0, total: 0, saved: 0, errors: 0, bytes: 0 }, 0, '0 / 1 тайлов (0%) · сохранено 0', '0 т/с · 0,0 МБ'],
    [{ done: 30, total: 100, saved: 28, errors: 2, bytes: 3 * MIB }, 2, '30 / 100 тайлов (30%) · сохранено 28', '15 т/с · 3,0 МБ · ошибок 2 · ~5 сек'],
    [{ done: 1000, total: 12000, saved: 1000, errors: 0, bytes: 0.25 * MIB }, 100, '1\u00a0000 / 12\u00a0000 тайлов (8%) · сохранено 1\u00a0000', '10 т/с · 0,3 МБ · ~18м 20с'],
    [{ done: 100, total: 1300, saved: 100, errors: 0, bytes: 0 }, 10, '100 / 1\u00a0300 тайлов (8%) · сохранено 100', '10 т/с · 0,0 МБ · ~2м 00с'],
    [{ done: 5, total: 100, saved: 5, errors: 0, bytes: 0 }, 100, '5 / 100 тайлов (5%) · сохранено 5', '0 т/с · 0,0 МБ · расчет ETA...'],
    [{ done: 120, total: 100, saved: 100, errors: 20, bytes: 0 }, 1, '120 / 100 тайлов (100%) · сохранено 100', '120 т/с · 0,0 МБ · ошибок 20 · ~0 сек'],
  ];
  for (const [p, elapsed, status, speed] of cases) {
    const out = R.nativeProgress(p, elapsed);
    assert.deepEqual([out.status, out.speed], [status, speed], JSON.stringify(p));
  }
  assert.deepEqual(R.composedProgress(40, 200, 4), { percent: 20, status: '40 / 200 тайлов (20%)', speed: '10 т/с · ~16 сек' });
});

test('a layer answer is taken as a tile only when it is an image the map file can show', () => {
  const bytes = (...b) => Uint8Array.from(b);
  const ascii = (t) => Uint8Array.from(Buffer.from(t));
  const cases = [
    ['a PNG', bytes(0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A), true],
    ['a JPEG', bytes(0xFF, 0xD8, 0xFF, 0xE0), true],
    ['a WebP', ascii('RIFF\u0000\u0000\u0000\u0000WEBPVP8 '), true],
    ['the empty body of a 204', bytes(), false],
    ['nothing at all', null, false],
    ['a service\'s HTML page', ascii('<html><body>quota exceeded</body></html>'), false],
    ['a RIFF that is no WebP', ascii('RIFF\u0000\u0000\u0000\u0000WAVEfmt '), false],
    ['a cut PNG signature', bytes(0x89), false],
  ];
  for (const [name, data, expected] of cases) assert.equal(R.isImageBytes(data), expected, name);
});

test('one download may ask for as many tiles as the offline.maxTiles setting allows', () => {
  const cases = [
    [{ offline: { maxTiles: 1000 } }, 1000],
    [{ offline: { maxTiles: 0 } }, 5000000],
    [{ offline: { maxTiles: '12' } }, 12],
    [{ offline: { maxTiles: 2.5 } }, 5000000],
    [{ offline: {} }, 5000000],
    [{}, 5000000],
    [null, 5000000],
  ];
  for (const [config, expected] of cases) assert.equal(R.maxDownloadTiles(config), expected, JSON.stringify(config));
  assert.equal(R.tooManyTilesText(1000), 'Слишком много тайлов для одного скачивания (больше 1000) — уменьшите зум или область');
});

test('the back end\'s answer to a batch of tile addresses splits into one body or nothing per address', () => {
  const rec = (bytes) => { const h = Buffer.alloc(4); h.writeUInt32LE(bytes.length); return Buffer.concat([h, Buffer.from(bytes)]); };
  const failed = Buffer.from([0xFF, 0xFF, 0xFF, 0xFF]);
  const body = (...parts) => new Uint8Array(Buffer.concat(parts));
  const cases = [
    ['bodies in order', body(rec([1, 2]), rec([3])), 2, [[1, 2], [3]]],
    ['a failed tile between two', body(rec([1]), failed, rec([2])), 3, [[1], null, [2]]],
    ['an empty body is a body', body(rec([])), 1, [[]]],
    ['a cut answer leaves the rest missing', body(rec([1]), Buffer.from([5, 0, 0, 0, 9])), 3, [[1], null, null]],
    ['no answer at all', null, 2, [null, null]],
    ['a composed tile left to the page', body(rec([1]), Buffer.from([0xFE, 0xFF, 0xFF, 0xFF]), failed), 3, [[1], false, null]],
  ];
  for (const [name, bytes, count, expected] of cases) {
    assert.deepEqual(R.splitTileAnswers(bytes, count).map((b) => (b ? Array.from(b) : b)), expected, name);
  }
});
