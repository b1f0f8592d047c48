'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../ui/js/offline/ox-offline-rules.js');

test('file names copied into the maps folder are safe and never overwrite a map', () => {
  const cases = [
    ['карта: новая?.mbtiles', ['карта_ новая_.mbtiles'], 'карта_ новая__2.mbtiles'],
    ['карта: новая?.mbtiles', ['карта_ новая_.mbtiles', 'КАРТА_ НОВАЯ__2.MBTILES'], 'карта_ новая__3.mbtiles'],
    ['a<b>|c*"d\u0007.sqlitedb', [], 'a_b__c__d_.sqlitedb'],
    ['  ..hidden   map.. .db', [], 'hidden map.db'],
    ['...sqlite', [], 'map.sqlite'],
    ['снимок.png', [], 'снимок.sqlitedb'],
    ['Регион.SQLiteDB', ['Регион.SQLiteDB'], 'Регион_2.SQLiteDB'],
  ];
  for (const [name, taken, expected] of cases) assert.equal(R.uniqueFileName(R.safeMapFileName(name), taken), expected, name);
  assert.deepEqual(['a.MBTILES', 'b.rmap', 'c.db', 'd.sqlite', 'e.sqlitedb', 'f.png', 'g', 'h.sqlitedb.bak'].map(R.isOfflineMapName),
    [true, true, true, true, true, false, false, false]);
});

test('the register of connected files holds each path once and survives broken storage', () => {
  for (const broken of [null, '', 'not json', '{"path":"/a.mbtiles"}', '[1, null, {"name":"x"}]']) assert.deepEqual(R.parseRegistry(broken), []);
  const list = R.parseRegistry(JSON.stringify([
    { path: 'C:\\Карты\\Поле.mbtiles', name: 'Поле.mbtiles', addedAt: '2026-01-01T00:00:00.000Z' },
    { path: 'C:/Карты/Поле.mbtiles', name: 'copy', addedAt: 'x' },
    { path: '/media/stick/area.sqlitedb/', addedAt: 'y' },
  ]));
  assert.deepEqual(list, [
    { path: 'C:/Карты/Поле.mbtiles', name: 'Поле.mbtiles', addedAt: '2026-01-01T00:00:00.000Z' },
    { path: '/media/stick/area.sqlitedb', name: 'area.sqlitedb', addedAt: 'y' },
  ]);
  // Connecting the same file again replaces its item.
  const again = R.registryWith(list, 'C:\\Карты\\Поле.mbtiles', 'Поле.mbtiles', '2026-02-02T00:00:00.000Z');
  assert.deepEqual(again.map((i) => [i.path, i.addedAt]), [['/media/stick/area.sqlitedb', 'y'], ['C:/Карты/Поле.mbtiles', '2026-02-02T00:00:00.000Z']]);
  assert.deepEqual(R.registryWithout(again, '/media/stick/area.sqlitedb').map((i) => i.path), ['C:/Карты/Поле.mbtiles']);
  // A file in the maps folder is the folder's, not connected.
  assert.equal(R.isInside('/home/u/Orvex/maps/a.sqlitedb', '/home/u/Orvex/maps'), true);
  assert.equal(R.isInside('/home/u/Orvex/maps-old/a.sqlitedb', '/home/u/Orvex/maps'), false);
  assert.equal(R.isInside('C:\\Orvex\\maps\\a.mbtiles', 'C:/Orvex/maps/'), true);
});

test('a map is fitted only to a usable extent, zoomed in no further than its own detail allows', () => {
  const cases = [
    [[55.8, 55.7, 37.7, 37.5], 13, { corners: [[55.7, 37.5], [55.8, 37.7]], maxZoom: 13 }],
    [[55.8, 55.7, 37.7, 37.5], 18, { corners: [[55.7, 37.5], [55.8, 37.7]], maxZoom: 16 }],
    [[55.8, 55.7, 37.7, 37.5], 8, { corners: [[55.7, 37.5], [55.8, 37.7]], maxZoom: 12 }],
    [[55.8, 55.7, 37.7, 37.5], NaN, { corners: [[55.7, 37.5], [55.8, 37.7]], maxZoom: 14 }],
    [[55.7, 55.8, 37.7, 37.5], 13, null],
    [[55.8, 55.7, 37.5, 37.5], 13, null],
    [[55.8, 55.7, 37.7], 13, null],
    [[55.8, 55.7, 37.7, null], 13, null],
    [null, 13, null],
  ];
  for (const [bounds, max, expected] of cases) assert.deepEqual(R.fitTarget(bounds, max), expected, JSON.stringify(bounds));
  assert.deepEqual(R.nativeRange({ minZoom: 15, maxZoom: 10 }), { min: 10, max: 15 });
  assert.deepEqual([R.sizeText(3.45 * 1024 * 1024, false), R.sizeText(null, false), R.sizeText(10, true)], ['3,5 МБ', '?', 'файл не найден']);
  assert.equal(R.displayName('Поле.MBTiles'), 'Поле');
});

test('a map hides the view only when opaque, drawn at that zoom and around the whole view', () => {
  const box = [60.2, 59.8, 30.8, 29.8];
  const inside = { north: 60.1, south: 59.9, east: 30.5, west: 30.1 };
  const cases = [
    ['inside, opaque, its own zoom', box, 1, { ...inside, zoom: 12 }, true],
    ['enlarged past its detail, up to the layer\'s top', box, 1, { ...inside, zoom: 22 }, true],
    ['a fractional zoom rounds as the tiles do', box, 1, { ...inside, zoom: 11.5 }, true],
    ['below its lowest zoom', box, 1, { ...inside, zoom: 11.4 }, false],
    ['above the layer\'s top', box, 1, { ...inside, zoom: 23 }, false],
    ['translucent', box, 0.99, { ...inside, zoom: 12 }, false],
    ['no opacity known', box, undefined, { ...inside, zoom: 12 }, false],
    ['the view reaches past the east edge', box, 1, { ...inside, east: 30.81, zoom: 12 }, false],
    ['past the south edge', box, 1, { ...inside, south: 59.79, zoom: 12 }, false],
    ['exactly the box', box, 1, { north: 60.2, south: 59.8, east: 30.8, west: 29.8, zoom: 12 }, true],
    ['no usable bounds', [60.2, 59.8, NaN, 29.8], 1, { ...inside, zoom: 12 }, false],
  ];
  for (const [name, bounds, opacity, view, expected] of cases) assert.equal(R.coversView(bounds, 12, 22, opacity, view), expected, name);

  // An outlined area's file: an L whose north-east corner of the box has no tiles.
  const outline = [[[59.8, 29.8], [59.8, 30.8]], [[60.2, 29.8], [60.2, 30.3]], [[60, 30.3], [60, 30.8]],
    [[59.8, 29.8], [60.2, 29.8]], [[60, 30.3], [60.2, 30.3]], [[59.8, 30.8], [60, 30.8]]];
  const shaped = [
    ['in the west arm', { north: 60.15, south: 59.95, east: 30.2, west: 29.9 }, outline, true],
    ['in the south arm', { north: 59.95, south: 59.85, east: 30.7, west: 30.4 }, outline, true],
    ['in the corner without tiles', { north: 60.15, south: 60.05, east: 30.7, west: 30.4 }, outline, false],
    ['across the edge of that corner', { north: 60.15, south: 60.05, east: 30.4, west: 30.1 }, outline, false],
    ['a map too large to outline: its bounds judge', { north: 60.15, south: 60.05, east: 30.7, west: 30.4 }, [], true],
  ];
  for (const [name, view, segments, expected] of shaped) assert.equal(R.coversView(box, 12, 22, 1, { ...view, zoom: 12 }, segments), expected, name);
});

test('only the maps folder\'s own files are the folder\'s; one in a subfolder is connected like any other', () => {
  const cases = [
    ['/home/u/Orvex/maps/a.sqlitedb', '/home/u/Orvex/maps', true],
    ['C:\\Orvex\\maps\\a.mbtiles', 'C:/Orvex/maps/', true],
    ['/home/u/Orvex/maps/regions/a.sqlitedb', '/home/u/Orvex/maps', false],
    ['C:\\Orvex\\maps\\old\\2024\\a.mbtiles', 'C:/Orvex/maps', false],
    ['/home/u/Orvex/maps-old/a.sqlitedb', '/home/u/Orvex/maps', false],
    ['/media/stick/a.sqlitedb', '/home/u/Orvex/maps', false],
  ];
  for (const [file, folder, expected] of cases) assert.equal(R.isDirectlyIn(file, folder), expected, file);
});

test('a copy in progress reads as share and megabytes', () => {
  const MiB = 1024 * 1024;
  const cases = [
    [0, 300 * MiB, '0 % (0,0 из 300,0 МБ)'],
    [8 * MiB, 300 * MiB, '2 % (8,0 из 300,0 МБ)'],
    [299 * MiB, 300 * MiB, '99 % (299,0 из 300,0 МБ)'],
    [300 * MiB, 300 * MiB, '100 % (300,0 из 300,0 МБ)'],
  ];
  for (const [done, size, expected] of cases) assert.equal(R.copyProgressText(done, size), expected);
});
