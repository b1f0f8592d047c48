#!/usr/bin/env node
// Makes the race report of a 200 000-point race (1 s apart, with halts)
// against a route of 40 control points in the running program's page, timed
// from "Сформировать" to the panel and the map overlays drawn, against the
// matching and the statistics alone in node with the same module. Prints
// both, the ratio, and the longest task on the page's main thread meanwhile.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/race_report_bench.js
'use strict';
const { onProgramPage } = require('./program-page');
const Race = require('../ui/js/analysis/ox-race-model.js');

const POINTS = 200000, CPS = 40;

// The same race in node and in the page: a wandering drive with halts and
// the control points on it, one every 5 000 points.
function makeRace(n, cps, lat0, lng0) {
  const points = [], data = [];
  let lat = lat0, lng = lng0;
  const t0 = Date.UTC(2026, 4, 1, 6, 0, 0);
  for (let i = 0; i < n; i++) {
    const halt = (i % 3000) > 2920;
    if (!halt) { lat += Math.sin(i / 500) * 0.00008 + 0.00002; lng += Math.cos(i / 700) * 0.00012; }
    points.push({ lat, lng });
    data.push({ time: new Date(t0 + i * 1000).toISOString(), ele: 150 + 60 * Math.sin(i / 4000) + (i % 7) * 0.3 });
  }
  const route = [], labels = [];
  for (let k = 0; k < cps; k++) {
    const i = Math.min(n - 1, 1000 + Math.round(k * (n - 2000) / (cps - 1)));
    route.push({ lat: points[i].lat, lng: points[i].lng });
    labels.push('КП' + (k + 1));
  }
  return { points, data, route, labels };
}

function reportInNode(race) {
  const t0 = process.hrtime.bigint();
  const rep = Race.buildReport({ track: { name: 'Бенчмарк', points: race.points, pointsData: race.data },
    route: { name: 'Маршрут', points: race.route, labels: race.labels }, radius: 30 });
  Race.timeline(rep);
  Race.speedChunks(rep);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (rep.taken.length !== CPS) throw new Error(`node took ${rep.taken.length} control points`);
  return ms;
}

// Runs in the page: puts the race and the route in, fills the dialog, then
// times "Сформировать" until the panel and overlays are on screen.
function reportInPage([src, cold, n, cps]) {
  // eslint-disable-next-line no-new-func
  const race = new Function('return ' + src)()(n, cps, OxMap.map.getCenter().lat, OxMap.map.getCenter().lng);
  const t = OxTrackStore.createTrackFromPoints(race.points, 'Бенчмарк', { pointsData: race.data });
  const r = OxRouteStore.createRouteFromPoints(race.route, 'Маршрут', race.labels);
  const frame = () => new Promise((res) => requestAnimationFrame(() => res()));
  return (async () => {
    await OxTracks.lineReady(t);
    OxTracks.select(t);
    OxRaceReport.rrOpenDialog(r);
    await frame(); await frame();
    await new Promise((res) => setTimeout(res, 300));
    const tasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration)));
    observer.observe({ type: 'longtask', buffered: false });
    const t0 = performance.now();
    await OxRaceReport.rrGenerate();
    if (!OxRaceReport.isOpen()) throw new Error('no report: ' + document.getElementById('toast').textContent);
    await frame(); await frame();
    const ms = performance.now() - t0;
    await new Promise((res) => setTimeout(res, 200));
    observer.disconnect();
    const taken = OxRaceReport.report().taken.length;
    OxRaceReport.rrClose();
    OxRouteStore.state.routes.splice(OxRouteStore.state.routes.indexOf(r), 1);
    OxTrackStore.removeTrackObject(t);
    await frame();
    return { ms, longest: tasks.length ? Math.max(...tasks) : 0, cold, taken };
  })();
}

onProgramPage(async (page) => {
  const race = makeRace(POINTS, CPS, 55.75, 37.6);
  const node = [];
  for (let i = 0; i < 3; i++) node.push(reportInNode(race));
  const runs = [];
  for (let i = 0; i < 4; i++) runs.push(await page.evaluate(reportInPage, [makeRace.toString(), i === 0, POINTS, CPS]));
  if (runs.some((r) => r.taken !== CPS)) throw new Error('the page took ' + runs.map((r) => r.taken).join(', ') + ' control points');
  const bestNode = Math.min(...node);
  const warm = runs.filter((r) => !r.cold);
  const bestPage = Math.min(...warm.map((r) => r.ms));
  const longest = Math.min(...warm.map((r) => r.longest));
  console.log(`matching and statistics alone in node ${bestNode.toFixed(1)} ms · "Сформировать" to the shown panel ${bestPage.toFixed(1)} ms (first: ${runs[0].ms.toFixed(1)} ms) · ratio ${(bestPage / bestNode).toFixed(2)}×`);
  console.log(`longest main-thread task while generating ${longest.toFixed(1)} ms (best of ${warm.length}; goal < 200 ms) · first: ${runs[0].longest.toFixed(1)} ms`);
});
