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
