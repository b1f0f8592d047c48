// A fake application server on 127.0.0.1: the tile catalogue at
// /api/tiles-catalog.json (optionally late or failing) and its proxied tiles.
'use strict';
const http = require('node:http');
const { tilePng } = require('./png');
const { tileLines } = require('./tile-server');

// Base and overlay entries in the server's own spellings (key/id, label/name,
// maxZoom/maxzoom, url_type/tms, url/proxy).
function catalogue(tileBase) {
  return {
    base: [
      { key: 'osm_standard', label: 'OSM Стандарт', url: tileBase + '/cat-osm/{z}/{x}/{y}.png', maxZoom: 19 },
      { id: 'opentopomap', name: 'OpenTopoMap', proxy: '/tiles/otm/{z}/{x}/{y}', maxzoom: 17 },
      { key: 'yandex_map', label: 'Яндекс Схема', proxy: '/tiles/ymap/{z}/{x}/{y}' },
      { key: 'yandex_hybrid_wgs', label: 'Яндекс Гибрид (точный)', proxy: '/tiles/yhyb/{z}/{x}/{y}', maxZoom: 19 },
      { key: 'ggc_500', label: 'ГГЦ 500м', url: tileBase + '/cat-ggc500/{z}/{x}/{y}', url_type: 'tms', maxzoom: 14 },
      { key: 'google_sat', label: 'Google Спутник', url: tileBase + '/cat-gsat-{s}/{z}/{x}/{y}', subdomains: ['0', '1'], maxZoom: 20 },
      { key: 'bing_sat', label: 'Спутник Bing', url: tileBase + '/cat-bing/{z}/{x}/{y}' },
      { key: 'catalog_only', label: 'Только в каталоге', url: tileBase + '/cat-only/{z}/{x}/{y}.png', tms: true },
    ],
    overlays: [
      { key: 'wikimapia', label: 'Wikimapia', proxy: '/tiles/wikimapia_hybrid/{z}/{x}/{y}', opacity: 0.8 },
      { key: 'gps_tracks', label: 'OSM GPS треки', url: tileBase + '/cat-gps/{z}/{x}/{y}.png', maxzoom: 20 },
    ],
  };
}

// options.catalogDelayMs delays the answer; options.fail answers 500, or drops the connection when 'close'.
async function startAppServer({ tileBase, catalogDelayMs = 0, fail = false } = {}) {
  const state = { catalogDelayMs, fail, catalogRequests: 0 };
  const server = http.createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/api/tiles-catalog.json') {
      state.catalogRequests += 1;
      setTimeout(() => {
        if (state.fail === 'close') { req.socket.destroy(); return; }
        if (state.fail) { res.writeHead(500, cors); res.end('down'); return; }
        const body = JSON.stringify(catalogue(tileBase));
        res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
        res.end(body);
      }, state.catalogDelayMs);
      return;
    }
    if (url.pathname.startsWith('/tiles/')) {
      const [, , ...rest] = url.pathname.split('/');
      const png = tilePng(['proxy ' + rest[0], ...tileLines('/' + rest.join('/')).slice(1)]);
      res.writeHead(200, { ...cors, 'Content-Type': 'image/png' });
      res.end(png);
      return;
    }
    res.writeHead(404, cors);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    state,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startAppServer, catalogue };
