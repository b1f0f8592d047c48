'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { OxLayerOrder: O, OxSectionOrder: S, OxHiddenLayers: H } = require('../../../ui/js/map/ox-layer-order.js');
const B = require('../../../ui/js/map/ox-base-layers.js');

const catalog = B.normaliseCatalog({ base: [
  { key: 'osm_standard', label: 'OSM Стандарт', url: 'https://t/{z}/{x}/{y}' },
  { key: 'ggc_500', label: 'ГГЦ 500м', url: 'https://t/{z}/{x}/{y}' },
] }, '');
const aliasesWith = (cat) => (k) => B.hiddenAliases(k, cat);
const ids = (rows) => rows.map((r) => r.heading ? '#' + r.heading : r.id);

test('an order sorts maps within their group by the rank of any alias; headings and unranked maps keep their places', () => {
  const rows = [{ heading: 'A' }, { id: 'a1' }, { id: 'a2' }, { id: 'a3' }, { heading: 'B' }, { id: 'b1' }, { id: 'b2' }];
  for (const [order, want] of [
    [undefined, ['#A', 'a1', 'a2', 'a3', '#B', 'b1', 'b2']],
    [[], ['#A', 'a1', 'a2', 'a3', '#B', 'b1', 'b2']],
    [['a3', 'b2', 'a1'], ['#A', 'a3', 'a1', 'a2', '#B', 'b2', 'b1']],
    [['gone', 'a2'], ['#A', 'a2', 'a1', 'a3', '#B', 'b1', 'b2']],
  ]) assert.deepEqual(ids(O.applyOrder(rows, order)), want, JSON.stringify(order));

  // Stored under built-in names, applied to catalogue keys, and the other way round.
  const before = [{ id: 'OpenStreetMap' }, { id: 'OpenTopoMap' }, { id: 'ГГЦ 500м' }];
  const after = [{ id: 'osm_standard' }, { id: 'new_map' }, { id: 'ggc_500' }];
  assert.deepEqual(ids(O.applyOrder(after, ['ГГЦ 500м', 'OpenStreetMap'], aliasesWith(catalog))), ['ggc_500', 'osm_standard', 'new_map']);
  assert.deepEqual(ids(O.applyOrder(before, ['ggc_500', 'osm_standard'], aliasesWith(null))), ['ГГЦ 500м', 'OpenStreetMap', 'OpenTopoMap']);
});

test('moveKey moves one key before or after another, and leaves the list alone for unknown or equal keys', () => {
  const keys = ['a', 'b', 'c', 'd'];
  for (const [from, to, after, want] of [
    ['a', 'c', false, ['b', 'a', 'c', 'd']],
    ['a', 'c', true, ['b', 'c', 'a', 'd']],
    ['d', 'a', false, ['d', 'a', 'b', 'c']],
    ['b', 'b', true, keys],
    ['b', 'zz', false, keys],
    ['zz', 'a', false, keys],
  ]) assert.deepEqual(O.moveKey(keys, from, to, after), want, `${from}→${to}${after ? ' after' : ''}`);
  assert.deepEqual(keys, ['a', 'b', 'c', 'd']);
});

test('stored orders keep known sections, drop repeats, empty keys and empty lists', () => {
  assert.deepEqual(O.normalizeOrders({ free: ['a', '', 'a', 3, null, 'b'], premium: [], custom: 'x', other: ['q'] }), { free: ['a', '3', 'b'] });
  for (const raw of [null, [], 'x', 5]) assert.deepEqual(O.normalizeOrders(raw), {});
});

test('section orders are normalised and moved; the default comes back for nonsense', () => {
  for (const [saved, want] of [
    [['custom', 'free'], ['custom', 'free', 'oxmaps', 'premium', 'overlay', 'offline']],
    [['free', 'free', 'stack', 'nope', 'overlay'], ['free', 'overlay', 'oxmaps', 'premium', 'offline', 'custom']],
    [[], S.DEFAULT], [null, S.DEFAULT], ['custom', S.DEFAULT],
  ]) assert.deepEqual(S.normalize(saved), want, JSON.stringify(saved));
  assert.deepEqual(S.move(S.DEFAULT, 'custom', 'oxmaps', false), ['custom', 'oxmaps', 'free', 'premium', 'overlay', 'offline']);
  assert.deepEqual(S.move(S.DEFAULT, 'oxmaps', 'premium', true), ['free', 'premium', 'oxmaps', 'overlay', 'offline', 'custom']);
  assert.deepEqual(S.move(['custom'], 'custom', 'nope', true), ['custom', 'oxmaps', 'free', 'premium', 'overlay', 'offline']);
});

test('hiding under one name hides every alias; showing removes all of them', () => {
  const a = aliasesWith(catalog);
  let r = H.toggleHidden([], 'ГГЦ 500м', a('ГГЦ 500м'));
  assert.deepEqual(r, { hidden: ['ГГЦ 500м'], nowHidden: true });
  assert.equal(H.hiddenIn(r.hidden, a('ggc_500')), true, 'the catalogue key finds the built-in name');
  r = H.toggleHidden(['ggc_500', 'x', 'ГГЦ 500м'], 'ggc_500', a('ggc_500'));
  assert.deepEqual(r, { hidden: ['x'], nowHidden: false });
  assert.equal(H.hiddenIn(['x'], a('ggc_500')), false);
});
