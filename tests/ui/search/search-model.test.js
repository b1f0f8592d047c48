'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/search/ox-search-model.js');

const house = (name, place, km) => ({ name, kind: 'дом', place, lat: 54.94, lon: 41.39, km });
const street = (name, place, km) => ({ name, kind: 'улица', place, lat: 54.95, lon: 41.40, km });
const spot = (name, lat, lon, km) => ({ name, lat, lon, km });

test('offline rows: a matched house puts addresses first, otherwise place names lead', () => {
  const places = [spot('Касимов', 54.937, 41.391, 3.4)];
  const withHouse = M.mergeOffline([house('Московская улица, 12', 'Касимов', 0.35), street('Московская улица', 'Касимов', 1.46)], places);
  assert.deepEqual(withHouse.map((i) => [i.name, i.rest, i.zoom]), [
    ['Московская улица, 12', 'дом · Касимов · 350 м', 18],
    ['Московская улица', 'улица · Касимов · 1 км', 16],
    ['Касимов', '3 км от центра карты', 15],
  ]);
  assert.ok(withHouse.every((i) => i.local));
  const streetsOnly = M.mergeOffline([street('Касимовское шоссе', '', 12.6)], places);
  assert.deepEqual(streetsOnly.map((i) => [i.name, i.rest]), [['Касимов', '3 км от центра карты'], ['Касимовское шоссе', 'улица · 13 км']]);
  // A place without a known distance has no second line; a broken address is skipped.
  assert.deepEqual(M.mergeOffline([{ name: 'x', kind: 'дом', lat: 'a', lon: 1 }], [spot('Ушмор', 55, 41)]).map((i) => i.rest), ['']);
});

test('at most 8 address rows, nearest kept as the back end ordered them', () => {
  const many = Array.from({ length: 12 }, (_, i) => house(`Лесная улица, ${i + 1}`, 'Ушмор', i / 10));
  const rows = M.addressItems(many);
  assert.equal(rows.length, 8);
  assert.deepEqual(rows.map((r) => r.name.split(', ')[1]), ['1', '2', '3', '4', '5', '6', '7', '8']);
  assert.equal(rows[0].rest, 'дом · Ушмор · 0 м');
});

test('distances: metres under a kilometre, whole kilometres above', () => {
  const cases = [[0, '0 м'], [0.0004, '0 м'], [0.9994, '999 м'], [0.9996, '1 км'], [1, '1 км'], [1.49, '1 км'], [12.5, '13 км'], [NaN, '']];
  for (const [km, want] of cases) assert.equal(M.distanceText(km), want, String(km));
});

test('online answers: the same place already listed nearby is dropped, the rest follow the offline rows', () => {
  const offline = M.mergeOffline([], [spot('Солотча', 54.7935, 39.8312, 4)]);
  const online = [
    { name: 'Солотча', rest: 'Рязань, Рязанская область', lat: 54.7975, lon: 39.8390 },       // 500 m away: the same
    { name: 'солотча', rest: '', lat: 54.8034, lon: 39.8312 },                                  // case ignored, 0.0099° north
    { name: 'Солотча', rest: 'Дальше', lat: 54.8036, lon: 39.8312 },                            // 0.0101° north: another one
    { name: 'Солотча', rest: 'Восточнее', lat: 54.7935, lon: 39.8463 },                         // 0.0151° east: another one
    { name: 'Солотчинское', rest: 'Рядом', lat: 54.7935, lon: 39.8312 },                        // another name
    { name: '', lat: 1, lon: 2 },
  ];
  const all = M.addOnline(offline, online);
  assert.deepEqual(all.map((i) => [i.rest, i.local]), [
    ['4 км от центра карты', true], ['Дальше', false], ['Восточнее', false], ['Рядом', false],
  ]);
  assert.deepEqual(M.addOnline([], [{ name: 'Тума', rest: 'Рязанская область', lat: 55.1, lon: 40.5 }]),
    [{ name: 'Тума', rest: 'Рязанская область', lat: 55.1, lon: 40.5, zoom: 15, local: false }]);
});

test('a coordinate item: six decimals and the degrees-and-minutes line', () => {
  const item = M.coordItem({ lat: 55.7558, lon: 37.6176 }, (lat, lon) => `DM ${lat} ${lon}`);
  assert.deepEqual(item, { name: '55.755800, 37.617600', rest: 'DM 55.7558 37.6176', lat: 55.7558, lon: 37.6176, zoom: 15, local: false, coords: true });
});

test('recent places: newest first, four at most, the same place once, broken entries ignored', () => {
  let list = [];
  const visit = (name, lat, lon, zoom) => { list = M.rememberRecent(list, { name, lat, lon, zoom }); };
  visit('Касимов', 54.9373, 41.3914, 15);
  visit('Ушмор', 55.0212, 40.9881);
  visit('Касимов', 54.9380, 41.3925, 16);     // within 0.001° / 0.0015°: replaces the first visit
  assert.deepEqual(list, [{ name: 'Касимов', lat: 54.938, lon: 41.3925, zoom: 16 }, { name: 'Ушмор', lat: 55.0212, lon: 40.9881, zoom: 15 }]);
  visit('касимов', 54.9373, 41.3945, 15);     // 0.002° east of the last one: another place of that name
  visit('Тума', 55.1565, 40.5531);
  visit('Ермишь', 54.732, 42.261);
  assert.deepEqual(list.map((r) => r.name), ['Ермишь', 'Тума', 'касимов', 'Касимов']);
  visit('Ушмор', 55.0212, 40.9881);
  assert.deepEqual(list.map((r) => r.name), ['Ушмор', 'Ермишь', 'Тума', 'касимов']);

  assert.deepEqual(M.readRecent(JSON.stringify(list)), list);
  assert.deepEqual(M.readRecent(JSON.stringify([{ name: '', lat: 1, lon: 2 }, { name: 'A', lat: 'x', lon: 2 }, { name: 'B', lat: 1, lon: Infinity },
    null, { name: 'C', lat: 1, lon: 2 }, { name: 'D', lat: 3, lon: 4, zoom: 'x' }])),
  [{ name: 'C', lat: 1, lon: 2, zoom: 15 }, { name: 'D', lat: 3, lon: 4, zoom: 15 }]);
  for (const broken of [null, '', '{', '{"a":1}', '"text"']) assert.deepEqual(M.readRecent(broken), [], String(broken));
});
