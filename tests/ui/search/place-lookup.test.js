'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../ui/js/search/ox-place-lookup.js');
const C = require('../../../ui/js/search/ox-coords.js');

const feature = (name, lon, lat, props = {}) => ({ geometry: { coordinates: [lon, lat] }, properties: { name, ...props } });

test('geocoder answers become places: Photon names without repeats, Nominatim display names', () => {
  const items = P.readPhoton({ features: [
    feature('Лесное', 36.7, 56.3, { city: 'Лесное', county: 'Клинский округ', state: 'Московская область', country: 'Россия' }),
    feature('Заречье', 37.25, 55.68, { city: 'Одинцово', state: 'Московская область' }),
    feature('', 1, 2), { geometry: { coordinates: [1] }, properties: { name: 'Без точки' } },
  ] });
  assert.deepEqual(items, [
    { name: 'Лесное', rest: 'Клинский округ, Московская область', lat: 56.3, lon: 36.7 },
    { name: 'Заречье', rest: 'Одинцово, Московская область', lat: 55.68, lon: 37.25 },
  ]);
  assert.deepEqual(P.readNominatim([{ lat: '55.1', lon: '37.2', display_name: 'Тверь, Тверская область, Россия' }, { lat: 'x', lon: '1', display_name: 'Нет' }]),
    [{ name: 'Тверь', rest: 'Тверская область, Россия', lat: 55.1, lon: 37.2 }]);
  assert.throws(() => P.readNominatim({ error: 'x' }), /^Error: Nominatim: неожиданный ответ$/);
  assert.equal(P.photonUrl('http://h/', 'Лес ное', 5, { lat: 55.123456, lng: 37.5 }),
    'http://h/api/?q=%D0%9B%D0%B5%D1%81%20%D0%BD%D0%BE%D0%B5&limit=5&lang=default&lat=55.1235&lon=37.5000');
  assert.equal(P.nominatimUrl('http://n', 'a&b', 5), 'http://n/search?q=a%26b&format=json&limit=5&accept-language=ru');
});

// A fetch answering by the URL's start: a function giving {status, body}.
function fakeFetch(routes, seen) {
  return async (url) => {
    seen.push(url);
    const key = Object.keys(routes).find((k) => url.startsWith(k));
    const r = key ? routes[key](url) : { status: 404 };
    return { ok: r.status === 200, status: r.status, json: async () => r.body };
  };
}
const hosts = { photon: 'http://photon', nominatim: 'http://nominatim' };

test('the first place: a coordinate without asking, an offline address, then Photon, then Nominatim', async () => {
  const seen = [];
  const photonDown = fakeFetch({ 'http://photon': () => ({ status: 503 }),
    'http://nominatim': () => ({ status: 200, body: [{ lat: '56', lon: '36', display_name: 'Клин, Московская область' }] }) }, seen);
  const noAddress = async () => [];
  assert.deepEqual(await P.firstPlace('55.5, 37.25', { hosts, fetch: photonDown, parseCoords: C.parse }), { name: '', lat: 55.5, lng: 37.25 });
  assert.deepEqual(seen, [], 'a coordinate asks nobody');
  assert.deepEqual(await P.firstPlace('Клин', { hosts, fetch: photonDown, invoke: noAddress, parseCoords: C.parse }), { name: 'Клин', lat: 56, lng: 36 });
  assert.deepEqual(seen.map((u) => u.split('?')[0]), ['http://photon/api/', 'http://nominatim/search']);
  const addr = async (name, args) => [{ name: 'Московская 12', kind: 'дом', lat: 55.1, lon: 37.1, args }];
  assert.deepEqual(await P.firstPlace('Московская 12', { hosts, fetch: photonDown, invoke: addr }), { name: 'Московская 12', lat: 55.1, lng: 37.1 });
  const bothDown = fakeFetch({ 'http://photon': () => ({ status: 503 }), 'http://nominatim': () => ({ status: 200, body: {} }) }, []);
  await assert.rejects(P.geocode('x', { hosts, fetch: bothDown }), { message: 'Photon 503; Nominatim: неожиданный ответ' });
  assert.equal(await P.firstPlace('x', { hosts, fetch: bothDown }), null, 'a failed lookup leaves the endpoint unresolved');
});

test('one search asks every source at once: offline rows first, online ones appended or their failure told', async () => {
  const seen = [];
  const photon = fakeFetch({ 'http://photon': () => ({ status: 200, body: { features: [
    feature('Касимов', 41.3914, 54.9373, { state: 'Рязанская область' }), feature('Касимов', 41.0, 55.5, { county: 'Другой' })] } }) }, seen);
  const asked = [];
  const invoke = async (name, args) => { asked.push([name, args]); return [{ name: 'Касимовская улица', kind: 'улица', place: 'Ушмор', lat: 55.02, lon: 40.99, km: 2.2 }]; };
  const places = async (query, o) => { asked.push(['places', query, o]); return [{ name: 'Касимов', lat: 54.937, lon: 41.391, km: 30.4 }]; };
  const found = P.search(' Касимов ', { hosts, fetch: photon, invoke, places, parseCoords: C.parse, centre: { lat: 55, lng: 41 } });
  assert.deepEqual((await found.offline).map((i) => [i.name, i.rest]), [['Касимов', '30 км от центра карты'], ['Касимовская улица', 'улица · Ушмор · 2 км']]);
  assert.deepEqual(asked, [['oxmaps_address_search', { query: 'Касимов', lat: 55, lon: 41 }], ['places', 'Касимов', { limit: 4, center: { lat: 55, lon: 41 } }]]);
  const online = await found.online;
  assert.deepEqual(online.items.map((i) => i.rest), ['Рязанская область', 'Другой']);
  assert.equal(seen.length, 1);

  const down = fakeFetch({ 'http://photon': () => ({ status: 502 }), 'http://nominatim': () => ({ status: 500 }) }, []);
  const failing = P.search('Тума', { hosts, fetch: down, invoke: async () => { throw new Error('Папка Documents/Orvex недоступна'); },
    places: async () => { throw new Error('список не загрузился'); } });
  assert.deepEqual(await failing.offline, [], 'a failing offline source counts as no rows');
  assert.deepEqual(await failing.online, { error: 'Photon 502; Nominatim 500' });
});

test('the address search gets 1.5 s; a late answer counts as none', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const never = () => new Promise(() => {});
  const found = P.search('Московская 12', { hosts, invoke: never, online: false });
  let rows = null;
  found.offline.then((r) => { rows = r; });
  await Promise.resolve();
  t.mock.timers.tick(1499);
  await new Promise(setImmediate);
  assert.equal(rows, null);
  t.mock.timers.tick(1);
  await new Promise(setImmediate);
  assert.deepEqual(rows, []);
});

test('a typed road-route endpoint is found as the search bar finds it: place names too, the network last', async () => {
  const seen = [];
  const fetch = fakeFetch({ 'http://photon': () => ({ status: 200, body: { features: [feature('Солотча', 39.8, 54.8)] } }) }, seen);
  const places = async (q) => (q === 'Солочя' ? [{ name: 'Солотча', lat: 54.7935, lon: 39.8312, km: 1 }] : []);
  assert.deepEqual(await P.firstPlace('Солочя', { hosts, fetch, places, invoke: async () => [] }), { name: 'Солотча', lat: 54.7935, lng: 39.8312 });
  assert.deepEqual(seen, [], 'found offline: the geocoder is not asked');
  assert.deepEqual(await P.firstPlace('Рязань', { hosts, fetch, places, invoke: async () => [] }), { name: 'Солотча', lat: 54.8, lng: 39.8 });
  assert.equal(seen.length, 1);
});
