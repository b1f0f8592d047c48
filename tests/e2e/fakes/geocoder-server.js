// Fake place geocoders on 127.0.0.1: a Photon one under /photon/api/ and a
// Nominatim one under /nominatim/search, both knowing the places in `places`
// (a name matches when it contains the query, case ignored). `failPhoton`
// makes the Photon one answer 503, so the Nominatim one is asked; `failAll`
// makes both answer 503. `silent` keeps every request waiting without an
// answer until `answerAll()`. Requests are kept.
'use strict';
const http = require('node:http');

const PLACES = [
  { name: 'Лесное', city: 'Лесное', county: 'Клинский округ', state: 'Московская область', country: 'Россия', lat: 56.3, lon: 36.7 },
  { name: 'Заречье', city: 'Одинцово', state: 'Московская область', country: 'Россия', lat: 55.68, lon: 37.25 },
];

async function startGeocoderServer() {
  const state = { requests: [], failPhoton: false, failAll: false, silent: false, places: PLACES.slice() };
  const waiting = [];
  const server = http.createServer((req, res) => {
    state.requests.push(req.url);
    if (state.silent) { waiting.push(() => answer(req, res)); return; }
    answer(req, res);
  });
  function answer(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = (url.searchParams.get('q') || '').toLowerCase();
    const hits = state.places.filter((p) => q && p.name.toLowerCase().includes(q));
    let body;
    if (url.pathname === '/photon/api/') {
      if (state.failPhoton || state.failAll) { res.writeHead(503, { 'Access-Control-Allow-Origin': '*' }); res.end(); return; }
      body = { type: 'FeatureCollection', features: hits.map((p) => ({ type: 'Feature', geometry: { type: 'Point', coordinates: [p.lon, p.lat] },
        properties: { name: p.name, city: p.city, county: p.county, state: p.state, country: p.country } })) };
    } else if (url.pathname === '/nominatim/search') {
      if (state.failAll) { res.writeHead(503, { 'Access-Control-Allow-Origin': '*' }); res.end(); return; }
      body = hits.map((p) => ({ lat: String(p.lat), lon: String(p.lon), display_name: [p.name, p.state, p.country].join(', ') }));
    } else { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(JSON.stringify(body));
  }
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`, state,
    answerAll: () => { state.silent = false; waiting.splice(0).forEach((f) => f()); },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startGeocoderServer };
