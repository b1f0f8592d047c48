// A fake OSRM route service on 127.0.0.1: /route/v1/driving/<lonA>,<latA>;<lonB>,<latB>
// answers a number of alternatives (three unless set) bending away from the
// straight line, so they differ on the map. `fail` makes it answer
// 'network' (the connection is dropped), 'status' (HTTP 500) or 'noroute'. Requests are kept.
'use strict';
const http = require('node:http');

function alternatives(a, b, count) {
  const routes = [];
  for (let k = 0; k < count; k++) {
    const coords = [];
    for (let i = 0; i <= 10; i++) {
      const t = i / 10, bend = Math.sin(Math.PI * t) * 0.01 * k;
      coords.push([a[0] + (b[0] - a[0]) * t + bend, a[1] + (b[1] - a[1]) * t + bend]);
    }
    routes.push({ geometry: { type: 'LineString', coordinates: coords }, distance: 10000 + 1000 * k, duration: 600 + 120 * k });
  }
  return routes;
}

async function startOsrmServer() {
  const state = { requests: [], fail: null, count: 3 };
  const server = http.createServer((req, res) => {
    state.requests.push(req.url);
    const m = /^\/route\/v1\/driving\/(-?[\d.]+),(-?[\d.]+);(-?[\d.]+),(-?[\d.]+)\?/.exec(req.url);
    if (state.fail === 'network' || !m) { req.socket.destroy(); return; }
    if (state.fail === 'status') { res.writeHead(500, { 'Access-Control-Allow-Origin': '*' }); res.end('down'); return; }
    const body = state.fail === 'noroute'
      ? { code: 'NoRoute', message: 'Impossible route' }
      : { code: 'Ok', routes: alternatives([+m[1], +m[2]], [+m[3], +m[4]], state.count) };
    const text = JSON.stringify(body);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(text);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`, state,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startOsrmServer };
