'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/geodata/ox-road-route-model.js');

const route = (n, distance = 12345, duration = 900) => ({
  geometry: { coordinates: Array.from({ length: n }, (_, i) => [37 + i / 100, 55 + i / 100]) }, distance, duration });

test('the request asks for the full geometry and alternatives, longitude first', () => {
  assert.equal(M.requestUrl('http://127.0.0.1:9/', { lat: 55.5, lng: 37.25 }, { lat: 56, lng: 38 }),
    'http://127.0.0.1:9/route/v1/driving/37.25,55.5;38,56?overview=full&geometries=geojson&alternatives=true');
});

test('answers: alternatives named and coloured in order, short geometries dropped, failures named', () => {
  const three = M.readAnswer({ code: 'Ok', routes: [route(3), route(4), route(5)] }, 'Москва', 'Тверь', '#123456');
  assert.deepEqual(three.routes.map((r) => [r.name, r.color]), [
    ['Москва → Тверь · вариант 1', '#123456'], ['Москва → Тверь · вариант 2', '#4adf7a'], ['Москва → Тверь · вариант 3', '#df7a4a']]);
  assert.deepEqual(three.routes[0].coords[1], [55.01, 37.01], 'swapped to latitude, longitude');
  const one = M.readAnswer({ code: 'Ok', routes: [route(2), route(1)] }, 'A', 'B');
  assert.deepEqual(one.routes.map((r) => [r.name, r.color]), [['A → B · вариант 1', '#4a8adf']]);
  const cases = [null, {}, { code: 'NoRoute', routes: [route(3)] }, { code: 'Ok', routes: [] }, { code: 'Ok', routes: [route(1)] }];
  for (const c of cases) assert.deepEqual(M.readAnswer(c, 'A', 'B'), { error: 'Маршрут не найден' }, JSON.stringify(c));
});

test('endpoint names, coordinate text and list summaries', () => {
  const names = [
    [['Тверь, Тверская область (56.8587, 35.9176)', null, 'A'], 'Тверь'],
    [['  ', { lat: 55.123456, lng: 37.5 }, 'A'], '55.12346, 37.50000'],
    [['', null, 'B'], 'B'],
    [['55.1, 37.2', null, 'A'], '55.1, 37.2']
  ];
  for (const [args, want] of names) assert.equal(M.endpointName(...args), want);
  assert.deepEqual(M.parseLatLngText(' -33.5 , 151.25 '), { lat: -33.5, lng: 151.25 });
  assert.equal(M.parseLatLngText('91, 10'), null);
  assert.equal(M.parseLatLngText('Тверь'), null);
  assert.equal(M.summary({ distance: 12345, duration: 900 }), '12,3 км · 15 мин · 49 км/ч');
  assert.equal(M.summary({ distance: 200000, duration: 7500 }), '200,0 км · 2 ч 5 мин · 96 км/ч');
  assert.equal(M.summary({ distance: 10, duration: 0 }), '0,0 км · 0 мин · — км/ч');
});

test('a renamed waypoint renames the road-route endpoints standing on it', () => {
  const M1 = 1 / 111195;
  const w = { name: 'КП3а', lat: 55, lng: 37 };
  const at = { lat: 55 + 1 * M1, lng: 37 }, far = { lat: 55 + 5 * M1, lng: 37 };
  const cases = [
    ['КП3', at, 'КП3а'], ['', at, 'КП3а'], ['Лагерь', at, null], ['КП3', far, null], ['КП3а', at, null], ['КП3', null, null],
  ];
  for (const [label, where, want] of cases) assert.equal(M.followedLabel(label, where, w, 'КП3'), want, `${label} ${JSON.stringify(where)}`);

  const named = { name: 'КП3 → Тверь · вариант 2', fromLabel: 'КП3', toLabel: 'Тверь', fromLatLng: at, toLatLng: { lat: 56, lng: 36 }, variant: 2 };
  assert.equal(M.followRename(named, w, 'КП3'), true);
  assert.equal(named.name, 'КП3а → Тверь · вариант 2');
  const bare = { name: '55.00001, 37.00000 → Тверь', fromLabel: '', toLabel: 'Тверь', fromLatLng: at, toLatLng: { lat: 56, lng: 36 }, variant: 0 };
  assert.equal(M.followRename(bare, w, 'КП3'), true);
  assert.equal(bare.name, 'КП3а → Тверь', 'rebuilt when the old name is not in it');
  const other = { name: 'A → B', fromLabel: 'A', toLabel: 'B', fromLatLng: far, toLatLng: far, variant: 0 };
  assert.equal(M.followRename(other, w, 'КП3'), false);
  assert.equal(other.name, 'A → B');
});
