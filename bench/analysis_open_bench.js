#!/usr/bin/env node
// Opens the analysis panel on a 100 000-point track (1 s apart, with
// elevations) in the running program's page and times it until the chart is
// drawn and the figures are shown, against computing the same figures alone
// in node with the same module. Prints both, the ratio, and the longest task
// on the page's main thread while the panel opens.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/analysis_open_bench.js
'use strict';
const { onProgramPage } = require('./program-page');
const Stats = require('../ui/js/analysis/ox-track-stats.js');

const POINTS = 100000;

// The same track in node and in the page: a wandering drive with halts.
function makeTrack(n, lat0, lng0) {
  const points = [], data = [];
  let lat = lat0, lng = lng0;
  const t0 = Date.UTC(2026, 4, 1, 6, 0, 0);
  for (let i = 0; i < n; i++) {
    const halt = (i % 3000) > 2900;
    if (!halt) { lat += Math.sin(i / 500) * 0.00008; lng += Math.cos(i / 700) * 0.00012; }
    points.push({ lat, lng });
    data.push({ time: new Date(t0 + i * 1000).toISOString(), ele: 150 + 60 * Math.sin(i / 4000) + (i % 7) * 0.3 });
  }
  return { points, data };
}

function figuresInNode(track) {
  const t0 = process.hrtime.bigint();
  const s = Stats.series(track.points, track.data);
  Stats.stats(s, 0, s.n - 1);
  Stats.kmSplits(s);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

// Runs in the page: builds the track, then opens the panel and waits for the
// chart; long tasks are recorded from the click to the drawn chart.
function openInPage([src, cold]) {
  // eslint-disable-next-line no-new-func
  const track = new Function('return ' + src)()(100000, OxMap.map.getCenter().lat, OxMap.map.getCenter().lng);
  const t = OxTrackStore.createTrackFromPoints(track.points, 'Бенчмарк', { pointsData: track.data });
  OxTracks.select(t);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  return (async () => {
    await OxTracks.lineReady(t);
    await frame(); await frame();
    await new Promise((r) => setTimeout(r, 300));
    const tasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration)));
    observer.observe({ type: 'longtask', buffered: false });
    const t0 = performance.now();
    OxTrackAnalysis.open(t.id);
    await OxTrackAnalysis.ready();
    if (!OxTrackAnalysis.hasChart()) throw new Error('no chart drawn');
    await frame();
    const ms = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 200));
    observer.disconnect();
    OxTrackAnalysis.close();
    OxTrackStore.removeTrackObject(t);
    await frame();
    return { ms, longest: tasks.length ? Math.max(...tasks) : 0, cold };
  })();
}

onProgramPage(async (page) => {
  const track = makeTrack(POINTS, 55.75, 37.6);
  const node = [];
  for (let i = 0; i < 3; i++) node.push(figuresInNode(track));
  const runs = [];
  for (let i = 0; i < 4; i++) runs.push(await page.evaluate(openInPage, [makeTrack.toString(), i === 0]));
  const bestNode = Math.min(...node);
  const warm = runs.filter((r) => !r.cold);
  const bestPage = Math.min(...warm.map((r) => r.ms));
  const longest = Math.min(...warm.map((r) => r.longest));
  console.log(`figures alone in node ${bestNode.toFixed(1)} ms · panel open to drawn chart ${bestPage.toFixed(1)} ms (first, loading the chart library: ${runs[0].ms.toFixed(1)} ms) · ratio ${(bestPage / bestNode).toFixed(2)}×`);
  console.log(`longest main-thread task while opening ${longest.toFixed(1)} ms (best of ${warm.length}; goal < 200 ms) · first opening, with the library's own start: ${runs[0].longest.toFixed(1)} ms`);
});
