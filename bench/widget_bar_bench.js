#!/usr/bin/env node
// The widget bar's track figures on the cursor's path: what one refresh of
// the bar costs for a 50 000-point track, and what working out the figures
// costs for 20 000 points that share one time stamp (the speed windows grow
// over the whole track there). Each figure is printed beside a bare pass of
// distances over the same points, measured in this run, and beside the same
// work done by the track module of an earlier commit (default: the one before
// the figures were kept per track), loaded from git.
// Usage: node bench/widget_bar_bench.js [earlier commit]
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const Stats = require('../ui/js/analysis/ox-track-stats.js');
const W = require('../ui/js/map/ox-widget-model.js');
const BEFORE = process.argv[2] || '5f10070';

function earlierStats() {
  const text = execFileSync('git', ['show', `${BEFORE}:ui/js/analysis/ox-track-stats.js`], { cwd: ROOT, encoding: 'utf8' });
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-bench-')), 'ox-track-stats.js');
  fs.writeFileSync(file, text);
  // The page global of the current module must not stand in for the earlier one.
  const saved = globalThis.OxTrackStats;
  delete globalThis.OxTrackStats;
  const mod = require(file);
  globalThis.OxTrackStats = saved;
  return mod;
}

function track(n, stepMs) {
  const points = [], data = [], t0 = Date.UTC(2026, 4, 1, 6);
  let lat = 55, lng = 37;
  for (let i = 0; i < n; i++) {
    lat += Math.sin(i / 500) * 0.00008; lng += Math.cos(i / 700) * 0.00012;
    points.push({ lat, lng });
    data.push({ time: new Date(t0 + i * stepMs).toISOString(), ele: 150 + 60 * Math.sin(i / 4000) });
  }
  return { id: 1, name: 'bench', updatedAt: 'x', points, pointsData: data };
}

// Median of several runs, in milliseconds.
function time(fn, runs) {
  const out = [];
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint();
    fn();
    out.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  out.sort((a, b) => a - b);
  return out[Math.floor(out.length / 2)];
}

function bare(t) {
  return time(() => {
    let m = 0;
    for (let i = 1; i < t.points.length; i++) m += Stats.haversine(t.points[i - 1].lat, t.points[i - 1].lng, t.points[i].lat, t.points[i].lng);
    return m;
  }, 9);
}

function line(label, ms, base) { console.log(`${label.padEnd(58)} ${ms.toFixed(3).padStart(10)} ms   ${(ms / base).toFixed(2).padStart(9)} × bare pass`); }

const Old = earlierStats();

const long = track(50000, 1000);
const baseLong = bare(long);
console.log(`50 000 points, 1 s apart (bare distance pass: ${baseLong.toFixed(3)} ms)`);
line(`  one refresh, before (${BEFORE}: the series again)`, time(() => Old.trackFigures(long.points, long.pointsData), 5), baseLong);
const keep = W.trackFiguresKeeper();
keep(long);
line('  one refresh, now (the figures kept for the track)', time(() => keep(long), 9), baseLong);
line('  the figures once after a change of the track, now', time(() => Stats.trackFigures(long.points, long.pointsData), 5), baseLong);

const stamp = track(20000, 0);
const baseStamp = bare(stamp);
console.log(`20 000 points sharing one time stamp (bare distance pass: ${baseStamp.toFixed(3)} ms)`);
line(`  the series, before (${BEFORE})`, time(() => Old.series(stamp.points, stamp.pointsData), 3), baseStamp);
line('  the series, now', time(() => Stats.series(stamp.points, stamp.pointsData), 5), baseStamp);
