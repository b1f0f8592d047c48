// A fake tile service on 127.0.0.1: every GET answers a PNG that names its
// source (the first path segment) and the rest of the address, so a
// screenshot shows which source, zoom and tile answered. Requests are kept.
'use strict';
const http = require('node:http');
const { tilePng } = require('./png');

function tileLines(url) {
  const u = new URL(url, 'http://x');
  const parts = decodeURIComponent(u.pathname).split('/').filter(Boolean);
  const source = parts.shift() || 'root';
  const q = u.searchParams;
  if (q.has('x') && q.has('y') && q.has('z')) {
    return [source, (q.get('l') ? q.get('l') + ' ' : '') + `${q.get('z')}/${q.get('x')}/${q.get('y')}`];
  }
  return [source, parts.join('/')];
}

// `state.fails(url)` answers 404 for the tiles a test wants missing;
// `state.down` drops every connection, as a service out of reach;
// `state.delayMs` holds every answer back, as a slow service;
// `state.reply(url)` may answer a tile with something else: {status, type, body}.
async function startTileServer() {
  const requests = [];
  const state = { fails: null, down: false, delayMs: 0, reply: null };
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    if (state.down) { req.socket.destroy(); return; }
    if (state.fails && state.fails(req.url)) {
      res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
      res.end();
      return;
    }
    const other = state.reply && state.reply(req.url);
    if (other) {
      res.writeHead(other.status || 200, { 'Content-Type': other.type || 'text/html', 'Access-Control-Allow-Origin': '*' });
      res.end(other.body || '');
      return;
    }
    const png = tilePng(tileLines(req.url));
    if (state.delayMs) {
      setTimeout(() => { res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length, 'Access-Control-Allow-Origin': '*' }); res.end(png); }, state.delayMs);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length,
      'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
    res.end(png);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base, requests, state,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startTileServer, tileLines };
