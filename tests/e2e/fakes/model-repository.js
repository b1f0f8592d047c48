// A stand-in for the public speech model repository on 127.0.0.1: serves a
// deterministic model body slowly enough that download progress shows, and
// can send a corrupted copy.
'use strict';
const http = require('node:http');
const crypto = require('node:crypto');

function modelBody(size) {
  const body = Buffer.alloc(size);
  for (let i = 0; i < size; i++) body[i] = (i * 31 + (i >> 12)) & 0xff;
  return body;
}

// Resolves with { url(path), body, sha256, close() }. GET /model sends the
// body (a generated one of `size` bytes unless `file` names one to serve)
// in 64 KiB pieces over about `seconds`; GET /corrupt flips one byte.
async function startModelRepository({ size = 2 * 1024 * 1024, seconds = 1, file = null } = {}) {
  const body = file ? require('node:fs').readFileSync(file) : modelBody(size);
  size = body.length;
  const sha256 = crypto.createHash('sha256').update(body).digest('hex');
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ path: req.url, userAgent: req.headers['user-agent'] });
    if (req.url !== '/model' && req.url !== '/corrupt') {
      res.writeHead(404).end();
      return;
    }
    const data = Buffer.from(body);
    if (req.url === '/corrupt') data[size >> 1] ^= 0xff;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
    const piece = 64 * 1024;
    const pause = (seconds * 1000) / Math.ceil(size / piece);
    let at = 0;
    const next = () => {
      if (at >= size) return res.end();
      res.write(data.subarray(at, at + piece));
      at += piece;
      setTimeout(next, pause);
    };
    next();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    body, sha256, requests,
    url: (p) => `http://127.0.0.1:${port}${p}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startModelRepository };
