#!/usr/bin/env node
// The fake map server of the end-to-end tests, on 127.0.0.1: the catalogue
// maps/v1/maps.json made from the fixture areas, the area files with byte
// ranges, and a style pack under maps/v1/style/. It can misbehave the way
// real servers and networks do (see FAULTS).
// Standalone: map-server.js AREAS_DIR [STYLE_DIR] prints its base URL.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

const FAULTS = ['ignore-range', 'wrong-range', 'drop-mid-body', 'change-size', 'corrupt-byte', 'status-500'];

const AREAS = {
  meshchera: { name: 'Мещёра', bounds: [39.7, 54.7, 41.5, 55.2], built: 'тестовая сборка' },
  vladimir: { name: 'Владимирская сторона', bounds: [39.7, 55.2, 41.5, 55.7], built: 'тестовая сборка' },
  'russia-overview': { name: 'Россия (обзор)', bounds: [35, 53, 43, 57], built: 'тестовая сборка', kind: 'overview' }
};

// `published` holds files whose newer build the test put on the server.
function fileSpec(dir, file, published) {
  const bytes = published.get(file) || fs.readFileSync(path.join(dir, file));
  return { file, size: bytes.length, sha256: crypto.createHash('sha256').update(bytes).digest('hex') };
}

function catalogue(dir, published) {
  const maps = [];
  for (const [id, info] of Object.entries(AREAS)) {
    if (!fs.existsSync(path.join(dir, `${id}.mbtiles`))) continue;
    const entry = { id, ...info, ...fileSpec(dir, `${id}.mbtiles`, published), terrain: [] };
    for (const kind of ['dem', 'slope']) {
      const file = `${id}.${kind}.mbtiles`;
      if (fs.existsSync(path.join(dir, file))) entry.terrain.push({ kind, ...fileSpec(dir, file, published) });
    }
    maps.push(entry);
  }
  return { maps };
}

// Writes `body` in pieces of `pace` bytes, one every 20 ms.
function sendSlowly(res, body, pace) {
  let at = 0;
  const next = () => {
    if (res.destroyed) return;
    if (at >= body.length) return res.end();
    res.write(body.subarray(at, at + pace));
    at += pace;
    setTimeout(next, 20);
  };
  next();
}

// Serves `bytes` for `req`, honouring a Range unless a fault says otherwise.
function sendFile(req, res, bytes, fault, pace) {
  if (fault === 'status-500') return res.writeHead(500).end('fault');
  if (fault === 'change-size') bytes = Buffer.concat([bytes, Buffer.from('grown')]);
  const range = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  let first = 0;
  const headers = { 'Content-Type': 'application/octet-stream' };
  let status = 200;
  if (range && fault !== 'ignore-range') {
    first = Number(range[1]);
    if (first >= bytes.length) return res.writeHead(416).end();
    const shownFirst = fault === 'wrong-range' ? first + 1 : first;
    headers['Content-Range'] = `bytes ${shownFirst}-${bytes.length - 1}/${bytes.length}`;
    status = 206;
  }
  let body = Buffer.from(bytes.subarray(first));
  if (fault === 'corrupt-byte' && body.length > 0) body[0] ^= 0x5a;
  headers['Content-Length'] = body.length;
  res.writeHead(status, headers);
  if (fault === 'drop-mid-body') {
    res.write(body.subarray(0, Math.floor(body.length / 2)));
    return setTimeout(() => res.destroy(), 20);
  }
  if (pace > 0) return sendSlowly(res, body, pace);
  res.end(body);
}

// Resolves with { url, close(), fault(name, kind, count), requests(name),
// publish(file, bytes), slow(bytesPer20ms), down(on) }.
function startMapServer({ areasDir, styleDir }) {
  const faults = new Map();
  const seen = new Map();
  const published = new Map();
  let pace = 0;
  let isDown = false;
  const server = http.createServer((req, res) => {
    if (isDown) return req.socket.destroy();
    const url = new URL(req.url, 'http://x');
    const name = decodeURIComponent(url.pathname.replace(/^\/maps\/v1\//, ''));
    seen.set(name, [...(seen.get(name) || []), req.headers.range || '']);
    if (!url.pathname.startsWith('/maps/v1/') || name.includes('..')) return res.writeHead(404).end();
    if (name === 'maps.json') {
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(catalogue(areasDir, published)));
    }
    const base = name.startsWith('style/') ? styleDir : areasDir;
    const file = path.join(base || '', name.replace(/^style\//, ''));
    if (published.has(name)) return sendFile(req, res, published.get(name), null, pace);
    if (!base || !fs.existsSync(file) || !fs.statSync(file).isFile()) return res.writeHead(404).end();
    const planned = faults.get(name);
    let fault = null;
    if (planned && planned.count > 0) {
      fault = planned.kind;
      planned.count -= 1;
    }
    sendFile(req, res, fs.readFileSync(file), fault, pace);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({
        url,
        fault(name, kind, count = 1) {
          if (!FAULTS.includes(kind)) throw new Error('unknown fault ' + kind);
          faults.set(name, { kind, count });
        },
        requests: (name) => seen.get(name) || [],
        // A newer build of an area file, listed and served from now on.
        publish(name, bytes) { published.set(name, Buffer.from(bytes)); },
        // Area files arrive in pieces of `bytes` every 20 ms (0: at once).
        slow(bytes) { pace = bytes || 0; },
        // A server that drops every connection, as when the network is gone.
        down(on = true) { isDown = on; },
        close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); })
      });
    });
  });
}

if (require.main === module) {
  const [areasDir, styleDir] = process.argv.slice(2);
  if (!areasDir) {
    console.error('usage: map-server.js AREAS_DIR [STYLE_DIR]');
    process.exit(2);
  }
  startMapServer({ areasDir, styleDir }).then((s) => console.log(s.url));
}

module.exports = { startMapServer, FAULTS };
