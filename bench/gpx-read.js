'use strict';
// Reading a GPX of a million track points: our reader against gpsbabel
// converting the same file GPX → GPX, measured in the same run.
// Usage: node bench/gpx-read.js [points]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const OxGpx = require('../ui/js/files/ox-gpx.js');
const { writeBigGpx } = require('./gpx-fixture.js');

const POINTS = Number(process.argv[2]) || 1000000;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-bench-gpx-'));
const input = path.join(dir, 'in.gpx');

function generate() { writeBigGpx(input, POINTS); }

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
