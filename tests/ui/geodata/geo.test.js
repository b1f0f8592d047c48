'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../../../ui/js/geodata/ox-geo.js');

const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

test('entity ids: prefix, time in base 36, eight random base-36 characters', () => {
  const t = Date.UTC(2026, 0, 2, 3, 4, 5);
  const id = G.makeEntityId('wp', t, () => 0.999);
  assert.equal(id, 'wp-' + t.toString(36) + '-zzzzzzzz');
  assert.match(G.makeEntityId('trk'), /^trk-[0-9a-z]+-[0-9a-z]{8}$/);
  assert.notEqual(G.makeEntityId('wp'), G.makeEntityId('wp'));
});

test('metadata rule fills what is missing and keeps what is there; a touch marks a local change', () => {
  const now = Date.UTC(2026, 5, 1);
  const nowIso = new Date(now).toISOString();
  for (const [given, want] of [
    [{}, { createdAt: nowIso, updatedAt: nowIso, source: 'desktop', syncedAt: null }],
    [{ createdAt: '2025-01-01T00:00:00Z' }, { createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-01T00:00:00.000Z' }],
    [{ createdAt: 'вчера', updatedAt: '2025-02-02T10:00:00Z' }, { createdAt: '2025-02-02T10:00:00.000Z', updatedAt: '2025-02-02T10:00:00.000Z' }],
    [{ createdAt: 1735689600000 }, { createdAt: '2025-01-01T00:00:00.000Z' }],
    [{ source: 'android', syncedAt: '2025-03-03T00:00:00Z' }, { source: 'android', syncedAt: '2025-03-03T00:00:00Z' }],
    [{ id: 'wp-keep-00000000' }, { id: 'wp-keep-00000000' }],
  ]) {
    const o = G.ensureMeta({ ...given }, 'wp', now);
    for (const [k, v] of Object.entries(want)) assert.equal(o[k], v, `${JSON.stringify(given)} → ${k}`);
    assert.match(o.id, /^wp-/);
  }
  const o = G.touch({ updatedAt: 'x', source: 'android', syncedAt: '2025-03-03T00:00:00Z' }, now);
  assert.deepEqual(o, { updatedAt: nowIso, source: 'desktop', syncedAt: null });
});

test('safeCssColor accepts plain colours and refuses anything that could leave the style value', () => {
  for (const c of ['#abc', '#abcd', '#A1B2C3', '#a1b2c3d4', 'rgb(1, 2, 3)', 'rgba(255,255,255,0.5)', 'rgba(10%, 20%, 30%, 1)', 'red', 'DarkOliveGreen'])
    assert.equal(G.safeCssColor(c), c, c);
  for (const c of ['#ab', '#abcde', 'rgb(1,2)', 'rgba(1,2,3,2)', 'rgb(1000,2,3)', 'red;background:url(x)', 'red" onmouseover="x',
    'url(javascript:1)', 'expression(alert(1))', 'ab', 'averyveryverylongcolorname', '', null, 42, {}])
    assert.equal(G.safeCssColor(c), '#df7a4a', String(c));
  assert.equal(G.safeCssColor('bad;', '#123456'), '#123456');
});

// Expected bearings from GeodSolve -i -e 6371000 0 (a sphere), the same model as ours.
test('a colour input shows what it can; the object keeps its own colour unless another is picked', () => {
  // A colour input holds only lower-case #rrggbb, as the page's does.
  const input = () => {
    let v = '#000000';
    return { get value() { return v; }, set value(x) { v = /^#[0-9a-f]{6}$/i.test(x) ? x.toLowerCase() : '#000000'; } };
  };
  for (const [stored, shown] of [
    ['#abc', '#aabbcc'], ['red', '#4adf7a'], ['rgb(1, 2, 3)', '#4adf7a'], ['#ABCDEF', '#abcdef'], ['#12345678', '#4adf7a'],
    [undefined, '#4adf7a'], ['#df7a4a', '#df7a4a'],
  ]) {
    const el = input();
    G.showColor(el, stored, '#4adf7a');
    assert.equal(el.value, shown, String(stored));
    assert.equal(G.readColor(el), stored, 'saved untouched: ' + stored);
    el.value = '#112233';
    assert.equal(G.readColor(el), '#112233', 'picked: ' + stored);
    el.value = shown;
    assert.equal(G.readColor(el), stored, 'picked back: ' + stored);
  }
  const plain = input();
  plain.value = '#445566';
  assert.equal(G.readColor(plain), '#445566', 'an input never filled gives its value');
});

test('calcBearing gives initial great-circle bearings in [0, 360)', () => {
  for (const [a, b, c, d, want] of [
    [0, 0, 1, 0, 0], [0, 0, 0, 1, 90], [0, 0, -1, 0, 180], [0, 0, 0, -1, 270],
    [55.75, 37.62, 59.94, 30.31, 360 - 39.8246], [50, 0, 50, 10, 86.1658], [10, 10, 10, 10, 0],
  ]) {
    const got = G.calcBearing(a, b, c, d);
    assert.ok(got >= 0 && got < 360 && Math.abs(got - want) < 0.001, `${a},${b}→${c},${d}: ${got}`);
  }
});

test('formatDm writes whole degrees, minutes with three decimals and the hemisphere', () => {
  for (const [v, pos, neg, want] of [
    [55.7522, 'N', 'S', "55°45.132'N"], [-33.5, 'N', 'S', "33°30.000'S"], [0, 'E', 'W', "0°0.000'E"],
    [-0.25, 'E', 'W', "0°15.000'W"], [37.99999999, 'E', 'W', "38°0.000'E"], [NaN, 'N', 'S', ''],
  ]) assert.equal(G.formatDm(v, pos, neg), want, String(v));
});

test('parseCoordinateInput reads the dialog text; an empty field is no number', () => {
  for (const [text, pos, neg, want] of [
    ['45,5', 'N', 'S', 45.5], ["55°45.5'N", 'N', 'S', 55 + 45.5 / 60], ["55°45.5'", 'N', 'S', 55 + 45.5 / 60],
    ['55º45,5', 'N', 'S', 55 + 45.5 / 60], ["33°30.000'S", 'N', 'S', -33.5], ['33.5s', 'N', 'S', -33.5], ['10 W', 'E', 'W', -10],
    ['0', 'N', 'S', 0], ['-12.25', 'E', 'W', -12.25], ["-0°30'", 'E', 'W', -0.5], [' 37.6 ', 'E', 'W', 37.6],
    ['', 'N', 'S', null], ['   ', 'N', 'S', null], ['S', 'N', 'S', null], ['N', 'N', 'S', null], ['abc', 'N', 'S', null],
    ['12.3.4', 'N', 'S', null], ['55°', 'N', 'S', null], [null, 'N', 'S', null],
  ]) {
    const got = G.parseCoordinateInput(text, pos, neg);
    if (want === null) assert.equal(got, null, JSON.stringify(text));
    else assert.ok(near(got, want), `${JSON.stringify(text)}: ${got}`);
  }
  for (const [lat, lng, ok] of [[0, 0, true], [90, 180, true], [-90, -180, true], [90.1, 0, false], [0, 180.5, false], [null, 1, false], [NaN, 1, false]])
    assert.equal(G.validPair(lat, lng), ok, `${lat},${lng}`);
});

test('natural Russian order: numbers inside names by value, case and ё ignored', () => {
  const names = ['КП 10', 'кп 2', 'Брод', 'КП 1', 'wp3', 'wp10', 'ёлка', 'Елка 2', 'Анна'];
  assert.deepEqual(names.slice().sort(G.naturalCompare), ['Анна', 'Брод', 'ёлка', 'Елка 2', 'КП 1', 'кп 2', 'КП 10', 'wp3', 'wp10']);
});

test('distances in the table: metres below 1 km, one decimal below 10 km, decimal comma', () => {
  for (const [m, want] of [[0, '0 м'], [999.4, '999 м'], [1000, '1,0 км'], [1234, '1,2 км'], [9949, '9,9 км'], [12600, '13 км']])
    assert.equal(G.formatDistance(m), want);
  assert.ok(Math.abs(G.haversine(55.75, 37.62, 59.94, 30.31) - 635069.76) < 0.5);
});

test('receiver symbol names become emoji; symbols and unknown names stay', () => {
  for (const [icon, want] of [
    ['Flag, Blue', '🔵'], ['  campground ', '⛺'], ['Navaid, Amber', '📡'], ['Skull and Crossbones', '☠'], ['waypoint', '⬤'],
    ['', '⬤'], [null, '⬤'], ['★', '★'], ['🚩', '🚩'], ['Custom 7', 'Custom 7'],
  ]) assert.equal(G.markerSymbol(icon), want, String(icon));
});

test('outside map links carry the coordinate with 7 decimals, URL-encoded', () => {
  const u = (k) => new URL(G.outsideMapUrl(k, 55.1234567891, 37.5, {}));
  let url = u('yandex-map');
  assert.equal(url.pathname, '/maps/');
  assert.deepEqual(Object.fromEntries(url.searchParams), { ll: '37.5000000,55.1234568', z: '17', pt: '37.5000000,55.1234568,pm2rdm' });
  url = u('yandex-panorama');
  assert.deepEqual(Object.fromEntries(url.searchParams),
    { ll: '37.5000000,55.1234568', z: '18', l: 'stv,sta', 'panorama[point]': '37.5000000,55.1234568', pt: '37.5000000,55.1234568,pm2rdm' });
  assert.match(G.outsideMapUrl('yandex-panorama', 1, 2), /panorama%5Bpoint%5D=2.0000000%2C1.0000000/);
  url = u('google-map');
  assert.equal(url.pathname, '/maps/search/');
  assert.deepEqual(Object.fromEntries(url.searchParams), { api: '1', query: '55.1234568,37.5000000' });
  url = u('google-streetview');
  assert.equal(url.pathname, '/maps/@');
  assert.deepEqual(Object.fromEntries(url.searchParams), { api: '1', map_action: 'pano', viewpoint: '55.1234568,37.5000000' });
  assert.equal(G.outsideMapUrl('nope', 1, 2), null);
  assert.equal(G.outsideMapTitle('google-map', 'КП 1', 55, 37), 'Google Maps · КП 1 · 55.0000000, 37.0000000');
});
