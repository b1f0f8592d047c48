'use strict';
// Reading a GPX of a million track points: our reader against gpsbabel
// converting the same file GPX → GPX, measured in the same run.
// Usage: node bench/gpx-read.js [points]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const OxGpx = require('../ui/js/ox-gpx.js');

const POINTS = Number(process.argv[2]) || 1000000;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-bench-gpx-'));
const input = path.join(dir, 'in.gpx');

// Deterministic file: one track of several pieces, elevation and time on every point.
function generate() {
  const fd = fs.openSync(input, 'w');
  const start = Date.UTC(2023, 4, 1, 6, 0, 0);
  let chunk = '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>Большой трек</name>\n<trkseg>\n';
  for (let i = 0; i < POINTS; i++) {
    if (i > 0 && i % 100000 === 0) chunk += '</trkseg>\n<trkseg>\n';
    const lat = (55 + Math.sin(i / 5000) * 0.5 + i * 1e-7).toFixed(7);
    const lng = (37 + Math.cos(i / 7000) * 0.5 + i * 1e-7).toFixed(7);
    const ele = (150 + Math.sin(i / 300) * 40).toFixed(1);
    chunk += `<trkpt lat="${lat}" lon="${lng}"><ele>${ele}</ele><time>${new Date(start + i * 1000).toISOString()}</time></trkpt>\n`;
    if (chunk.length > 1 << 20) { fs.writeSync(fd, chunk); chunk = ''; }
  }
  chunk += '</trkseg>\n</trk>\n</gpx>\n';
  fs.writeSync(fd, chunk);
  fs.closeSync(fd);
}

function ours() {
  const t0 = process.hrtime.bigint();
  const text = fs.readFileSync(input, 'utf8');
  const data = OxGpx.read(text);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const n = data.tracks.reduce((s, t) => s + t.points.length, 0);
  if (n !== POINTS) throw new Error(`read ${n} points, expected ${POINTS}`);
  return ms;
}

function babel() {
  const out = path.join(dir, 'out.gpx');
  const t0 = process.hrtime.bigint();
  // GNU time reports the peak memory ("%M", KiB) on stderr.
  const r = spawnSync('/usr/bin/time', ['-f', '%M', 'gpsbabel', '-i', 'gpx', '-f', input, '-o', 'gpx', '-F', out],
    { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error('gpsbabel failed: ' + r.stderr);
  return { ms, peakMb: Number(r.stderr.trim().split('\n').pop()) / 1024 };
}

try {
  generate();
  const mb = fs.statSync(input).size / 1048576;
  const b = babel();
  const o = ours();
  const peakMb = process.resourceUsage().maxRSS / 1024;
  console.log(`gpx-read: ${POINTS} track points, ${mb.toFixed(1)} MB`);
  console.log(`  gpsbabel GPX→GPX: ${(b.ms / 1000).toFixed(2)} s  (peak memory ${b.peakMb.toFixed(0)} MB)`);
  console.log(`  our reader:       ${(o / 1000).toFixed(2)} s  (peak memory of the process ${peakMb.toFixed(0)} MB)`);
  console.log(`  ratio ours/gpsbabel: ${(o / b.ms).toFixed(2)}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
