'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const W = require('../../../ui/js/map/ox-widget-model.js');

const oracle = JSON.parse(fs.readFileSync(path.join(__dirname, '../../fixtures/sun-oracle.json'), 'utf8'));

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), map: m };
}

test('configuration: repaired to eight places, unknown ids emptied, the older hidden key honoured', () => {
  const cases = [
    { stored: { slots: ['time', 'nope', 'scale', 'zoom', 'date'] }, slots: ['time', '', 'scale', 'zoom', 'date', '', '', ''], hidden: false },
    { stored: { slots: Array(12).fill('zoom'), opacity: 57.6, hidden: 'true' }, slots: Array(8).fill('zoom'), opacity: 58, hidden: false },
    { stored: { slots: 'time', opacity: -5, hidden: true }, slots: W.DEFAULT_SLOTS, opacity: 0, hidden: true },
    { stored: { opacity: 250 }, opacity: 100 }
  ];
  for (const c of cases) {
    const got = W.load(memoryStorage({ 'oxd-widgets-config': JSON.stringify(c.stored) }));
    if (c.slots) assert.deepEqual(got.slots, c.slots, JSON.stringify(c.stored));
    if (c.opacity !== undefined) assert.equal(got.opacity, c.opacity);
    if (c.hidden !== undefined) assert.equal(got.hidden, c.hidden);
    assert.equal(got.slots.length, 8);
  }
  assert.equal(W.load(memoryStorage({ 'oxd-widgets-hidden': '1' })).hidden, true, 'older key');
  assert.equal(W.load(memoryStorage({ 'oxd-widgets-config': '{broken', 'oxd-widgets-hidden': '1' })).hidden, true);
  const s = memoryStorage();
  W.save(s, { slots: ['zoom'], hidden: true });
  assert.equal(s.map.get('oxd-widgets-hidden'), '1');
  assert.deepEqual(JSON.parse(s.map.get('oxd-widgets-config')).slots, ['zoom', '', '', '', '', '', '', '']);
  assert.deepEqual(W.moveSlot(['a', 'b', 'c', 'd'], 0, 2), ['b', 'c', 'a', 'd']);
  assert.deepEqual(W.moveSlot(['a', 'b', 'c', 'd'], 3, 1), ['a', 'd', 'b', 'c']);
});

test('sunrise and sunset agree with an independent ephemeris within a minute', () => {
  for (const c of oracle.cases) {
    const got = W.sunTimes(c.at, c.lat, c.lng);
    const name = `${c.place} ${new Date(c.at).toISOString().slice(0, 10)}`;
    if (c.polar) { assert.equal(got.polar, c.polar, name); continue; }
    assert.equal(got.polar, undefined, name);
    assert.ok(Math.abs(got.sunrise - c.sunrise) < 60000, `${name} sunrise off by ${(got.sunrise - c.sunrise) / 1000} s`);
    assert.ok(Math.abs(got.sunset - c.sunset) < 60000, `${name} sunset off by ${(got.sunset - c.sunset) / 1000} s`);
  }
  assert.ok(oracle.cases.some((c) => c.polar === 'day') && oracle.cases.some((c) => c.polar === 'night'));
});

test('the next sun event; polar day at 70° N in June shows a dash with its reason', () => {
  const june = Date.UTC(2026, 5, 15, 12);
  const ctx = { now: june, center: { lat: 70, lng: 20 }, zoom: 10 };
  assert.deepEqual(W.compute('sunset', ctx), { value: '—', caption: 'полярный день' });
  assert.deepEqual(W.compute('dayLen', ctx), { value: '24 ч', caption: 'полярный день' });
  const dec = { now: Date.UTC(2026, 11, 20, 12), center: { lat: 70, lng: 20 }, zoom: 10 };
  assert.deepEqual(W.compute('sunrise', dec), { value: '—', caption: 'полярная ночь' });
  // Moscow: after today's sunset the next one is tomorrow's
  const moscow = oracle.cases.find((c) => c.place === 'Москва' && !c.polar);
  const next = W.nextSunEvent(moscow.sunset + 60000, moscow.lat, moscow.lng, 'sunset');
  assert.ok(Math.abs(next.at - moscow.sunset - 86400000) < 5 * 60000, String(next.at - moscow.sunset));
  const card = W.compute('sunset', { now: moscow.sunset - 90 * 60000, center: { lat: moscow.lat, lng: moscow.lng } });
  assert.ok(/^(1 ч 29 мин|1 ч 30 мин|1 ч 31 мин)$/.test(card.value), card.value);
  assert.match(card.caption, /^до заката \d\d:\d\d$/);
});

// A synthetic DEM of known heights, encoded as Terrarium.
function demImage(size, heightAt) {
  const data = new Uint8ClampedArray(size * size * 4);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const h = heightAt(x, y), k = (y * size + x) * 4;
    if (h === null) continue;
    const v = h + 32768, r = Math.floor(v / 256), g = Math.floor(v - r * 256), b = Math.round((v - r * 256 - g) * 256);
    data[k] = r; data[k + 1] = g; data[k + 2] = b; data[k + 3] = 255;
  }
  return { width: size, height: size, data };
}

test('relief: heights decoded from Terrarium pixels, slope by Horn, no data where transparent', () => {
  assert.equal(W.terrariumElev(128, 0, 0, 255), 0);
  assert.equal(W.terrariumElev(128, 100, 128, 255), 100.5);
  assert.equal(W.terrariumElev(127, 255, 0, 255), -1);
  assert.equal(W.terrariumElev(0, 0, 0, 0), null);

  const z = 12, lat = 55, size = 256;
  // 40 075 017 m of equator × cos 55° / 2^12 tiles / 256 pixels, worked by hand
  const cell = 21.92;   // metres per pixel
  const grades = [0, 0.1, 0.5, 1];
  for (const g of grades) {
    // heights rise eastwards by `g` metres per metre, plus a known base of 1234.25 m
    const img = demImage(size, (x) => 1234.25 + g * cell * x);
    assert.equal(W.elevFromImage(img, 0, 7), 1234.25, 'a height on the 1/256 m grid comes back exactly');
    assert.ok(Math.abs(W.elevFromImage(img, 10, 10) - (1234.25 + g * cell * 10)) <= 1 / 256, 'height at pixel');
    const slope = W.slopeFromImage(img, 100, 100, lat, z);
    assert.ok(Math.abs(slope - Math.atan(g) * 180 / Math.PI) < 0.05, `grade ${g}: ${slope}°`);
  }
  // a slope northwards counts the same as eastwards; the tile edge repeats its border
  const north = demImage(size, (x, y) => 500 - 0.5 * cell * y);
  assert.ok(Math.abs(W.slopeFromImage(north, 0, 0, lat, z) - 26.565) < 0.1, 'at the corner');
  // a hole in the data: no height, no slope around it
  const holed = demImage(size, (x, y) => (x === 50 && y === 50 ? null : 100));
  assert.equal(W.elevFromImage(holed, 50, 50), null);
  assert.equal(W.slopeFromImage(holed, 51, 51, lat, z), null);
  assert.equal(W.slopeFromImage(holed, 53, 53, lat, z), 0);

  // the tile and pixel under a position
  const t = W.tileXY(55.75, 37.62, 12);
  assert.deepEqual([t.x, t.y], [2476, 1280]);
  const corner = W.tileXY(85.05112878, -180, 3);
  assert.deepEqual([corner.x, corner.y, corner.px, corner.py], [0, 0, 0, 0]);
});

test('scale at the map centre', () => {
  const cases = [[55.75, 10, '1:330\u00a0000'], [0, 18, '1:2\u00a0300'], [0, 20, '1:600'], [60, 5, '1:9\u00a0200\u00a0000']];
  for (const [lat, z, want] of cases) assert.equal(W.fmtScale(W.scaleDenominator(lat, z)), want, `${lat} z${z}`);
});

test('cards: without relief the first place measures from the waypoint; dashes where nothing is known', () => {
  const base = { now: Date.UTC(2026, 4, 1, 9), center: { lat: 55.75, lng: 37.6 }, zoom: 10, cursor: { lat: 55.76, lng: 37.6 } };
  const cases = [
    // the first place of a newcomer's bar, empty: its tooltip says what it is for
    ['elevAuto', { hasRelief: false }, { value: '—', caption: 'до WP: выберите точку',
      hint: 'Здесь будет расстояние и азимут от выбранной точки до курсора. Щёлкните по точке на карте, затем ведите курсор.' }],
    ['elevAuto', { hasRelief: false, wp: { name: 'КП1', lat: 55.75, lng: 37.6 } }, { value: '1,11 км · 0°', caption: 'от КП1 до курсора' }],
    ['elevAuto', { hasRelief: true, elev: 143.6 }, { value: '144', caption: 'м высота' }],
    ['elev', { hasRelief: true, elev: null }, { value: '—', caption: 'м высота' }],
    ['slope', { hasRelief: false }, { value: '—', caption: 'уклон: нет рельефа' }],
    ['osrmLen', {}, { value: '—', caption: 'нет маршрута по дорогам' }],
    ['osrmUp', { road: { coords: [], distance: 1, duration: 1 } }, { value: '—', caption: 'маршрут: нет рельефа' }],
    ['liveOnline', { live: null }, { value: '—', caption: 'Live выключен' }],
    ['zoom', { zoom: 9.6 }, { value: 'Z10', caption: 'масштаб' }],
    ['trackLen', { track: null }, { value: '—', caption: 'км трек' }],
    ['coords', { coordFormat: 'dd' }, { value: '55.76000, 37.60000', caption: 'курсор' }],
    ['routeLen', { route: { points: [{ lat: 55, lng: 37 }, { lat: 55.01, lng: 37 }] } }, { value: '1,1', caption: 'км · 2 WP' }]
  ];
  for (const [id, extra, want] of cases) assert.deepEqual(W.compute(id, Object.assign({}, base, extra)), want, `${id} ${JSON.stringify(extra)}`);
  const track = { name: 'Заезд', points: [{ lat: 55, lng: 37 }, { lat: 55.009, lng: 37 }], pointsData: [{ time: '2026-05-01T08:00:00Z', ele: 100 }, { time: '2026-05-01T08:02:00Z', ele: 105 }] };
  const ctx = Object.assign({}, base, { track });
  assert.deepEqual(['trackLen', 'trackTime', 'trackAvg', 'trackMax', 'trackUp', 'trackDown'].map((id) => W.compute(id, ctx).value),
    ['1,0', '2 мин', '30,0', '30,0', '5', '0']);
});

test('coordinates in degrees, minutes and seconds roll over at 59.95"', () => {
  assert.equal(W.formatCoord(55.5, -37.25, 'dms'), '55°30\'00.0"N  37°15\'00.0"W');
  assert.equal(W.formatCoord(55 + 59 / 60 + 59.96 / 3600, 10, 'dms'), '56°00\'00.0"N  10°00\'00.0"E');
  assert.equal(W.formatCoord(55 + 1 / 60 + 5.04 / 3600, 10, 'dms').slice(0, 12), '55°01\'05.0"N');
  assert.equal(W.formatCoord(55.5, 37.25, 'dm'), '55°30.000\'N  37°15.000\'E');
});

test('progress along a road route from the cursor', () => {
  // Due north along the meridian 37° E: 0.01° of latitude is 1 111.95 m on the 6 371 km sphere,
  // so the route is 2 223.9 m long, and the router says it takes 600 s.
  const coords = [{ lat: 55, lng: 37 }, { lat: 55.01, lng: 37 }, { lat: 55.02, lng: 37 }];
  // A quarter of the way along, 0.001° of longitude east of it: 63.8 m at 55° N.
  const p = W.routeProgress(coords, { lat: 55.005, lng: 37.001 }, 2223.9, 600);
  assert.ok(Math.abs(p.offM - 63.8) < 0.5, String(p.offM));
  assert.ok(Math.abs(p.alongM - 556.0) < 0.5, String(p.alongM));
  assert.ok(Math.abs(p.remainingM - 1667.9) < 0.5, String(p.remainingM));
  assert.ok(Math.abs(p.remainingS - 450) < 0.5, String(p.remainingS));
  // Without the router's length the route's own length stands in.
  assert.ok(Math.abs(W.routeProgress(coords, { lat: 55.015, lng: 37 }, 0, 600).remainingS - 150) < 0.5);
  assert.equal(W.routeProgress(coords, { lat: 55.03, lng: 37.5 }, 0, 600).remainingM, 0, 'past the end');
});

test('the coordinate card follows the settings list: degrees-minutes, with seconds, decimal degrees', () => {
  const ctx = { now: 0, zoom: 10, center: null, cursor: { lat: 55.5, lng: -37.25 } };
  const cases = [
    ['dmm', '55°30.000\'N  37°15.000\'W'],
    ['dms', '55°30\'00.0"N  37°15\'00.0"W'],
    ['dd', '55.50000, -37.25000'],
    ['', '55°30.000\'N  37°15.000\'W'],
    [undefined, '55°30.000\'N  37°15.000\'W'],
  ];
  for (const [setting, want] of cases) {
    assert.equal(W.compute('coords', Object.assign({}, ctx, { coordFormat: W.coordFormatOf(setting) })).value, want, String(setting));
  }
});

// Along the meridian 37° E: 0.01° of latitude is 1 111.95 m on the 6 371 km sphere.
const NORTH = (km) => [{ lat: 55, lng: 37 }, { lat: 55 + km / 111.19493, lng: 37 }];

test('points along a line: every step and both ends', () => {
  const pts = W.pointsAlong(NORTH(1), 300);
  const from = (p) => W.haversine(55, 37, p.lat, p.lng);
  assert.deepEqual(pts.map((p) => Math.round(from(p))), [0, 300, 600, 900, 1000]);
  assert.equal(W.pointsAlong([{ lat: 55, lng: 37 }], 30).length, 1);
  assert.deepEqual(W.pointsAlong([], 30), []);
});

test('relief along a road route: its tiles, the step between heights, and the cap of 120 tiles', () => {
  const cases = [
    // [route, router length, relief max zoom] -> [zoom, heights taken, tiles or null]
    [NORTH(1), 1000, 12, 11, 35],
    [NORTH(40), 40000, 9, 9, 401],
    [NORTH(1), 0, undefined, 11, 35],
  ];
  for (const [coords, len, maxZ, z, samples] of cases) {
    const plan = W.roadReliefPlan(coords, len, maxZ);
    assert.equal(plan.z, z, `zoom for ${len} m`);
    assert.equal(plan.samples.length, samples, `heights along ${len} m`);
    assert.ok(plan.tiles.every((t) => t.z === z) && plan.tiles.length >= 1);
  }
  // About 89 tiles of zoom 11 across 1000 km at 55° N, about 142 across 1600 km.
  assert.ok(W.roadReliefPlan([{ lat: 55, lng: 30 }, { lat: 55, lng: 45.7 }], 1e6, 11).tiles.length <= W.ROAD_RELIEF_MAX_TILES);
  assert.equal(W.roadReliefPlan([{ lat: 55, lng: 20 }, { lat: 55, lng: 45 }], 1.6e6, 11), null);
  assert.equal(W.roadReliefPlan([{ lat: 55, lng: 37 }], 0, 11), null);
});

test('relief along a road route: gain and loss with the 2 m step, lowest and highest; too few heights give nothing', () => {
  // A slope rising 10 m per pixel row northwards: the height of a point is
  // known from its pixel row alone.
  const rise = demImage(256, (x, y) => 3000 - 10 * y);
  const row = (lat) => W.tileXY(lat, 37, 11).py;
  const there = NORTH(2), back = [...there, there[0]];
  const h0 = 3000 - 10 * row(there[0].lat), h1 = 3000 - 10 * row(there[1].lat);
  assert.ok(h1 - h0 >= 300, 'the route climbs several rows: ' + (h1 - h0));
  const cases = [
    [there, { up: h1 - h0, down: 0, min: h0, max: h1 }],
    [back, { up: h1 - h0, down: h1 - h0, min: h0, max: h1 }],
  ];
  for (const [coords, want] of cases) {
    const plan = W.roadReliefPlan(coords, 0, 11);
    const images = Object.fromEntries(plan.tiles.map((t) => [t.key, rise]));
    assert.deepEqual(W.roadReliefResult(plan, images), want);
  }
  const plan = W.roadReliefPlan(there, 0, 11);
  assert.equal(W.roadReliefResult(plan, Object.fromEntries(plan.tiles.map((t) => [t.key, null]))), null, 'no tiles there');
  const hole = demImage(256, () => null);
  assert.equal(W.roadReliefResult(plan, Object.fromEntries(plan.tiles.map((t) => [t.key, hole]))), null, 'no data in them');
});

test('track figures of the widget bar: worked out again only when the track changed', () => {
  const keep = W.trackFiguresKeeper();
  const data = (n) => Array.from({ length: n }, (_, i) => ({ time: new Date(Date.UTC(2026, 4, 1, 8, 0, i * 10)).toISOString(), ele: 100 + i }));
  const t = { id: 1, name: 'Заезд', updatedAt: 'a', points: NORTH(1), pointsData: data(2) };
  const first = keep(t);
  assert.equal(keep(t), first, 'the same track: the same figures, not a new count');
  assert.equal(Math.round(first.lengthM), 1000);
  t.points.push({ lat: 55.018, lng: 37 });
  t.pointsData.push(data(3)[2]);
  const grown = keep(t);
  assert.notEqual(grown, first, 'a point added to the same arrays');
  assert.equal(Math.round(grown.lengthM), Math.round(W.haversine(55, 37, 55.018, 37)));
  t.points[1] = { lat: 55.005, lng: 37 };
  t.updatedAt = 'b';
  assert.notEqual(keep(t), grown, 'an edit that touched the track');
  const other = { id: 2, name: 'Другой', updatedAt: 'b', points: t.points, pointsData: t.pointsData };
  assert.notEqual(keep(other), keep(t), 'another track');
  assert.equal(keep(null), null);
});
