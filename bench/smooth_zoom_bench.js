#!/usr/bin/env node
// Times the frames of a 2 s smooth wheel zoom (a touchpad swipe in, then
// out) over a map holding a 100 000-point track and 500 waypoints, against
// the same zoom over the base map alone (the objects hidden), in the same
// page and run. Prints frame-time median, 90th percentile and worst frame of
// both, the page's main-thread work per frame (frame times come in whole
// display frames, work does not), and the ratios.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/smooth_zoom_bench.js
'use strict';
const { onProgramPage } = require('./program-page');

const TRACK_POINTS = 100000;
const WAYPOINTS = 500;

// Runs in the page once: the objects, spread over the view the zoom starts in.
function populate([nTrack, nWaypoints]) {
  const map = OxMap.map;
  map.setView([55.75, 37.62], 12, { animate: false });
  const b = map.getBounds(), c = map.getCenter();
  const pts = [];
  let lat = c.lat - 0.05, lng = c.lng - 0.12;
  for (let i = 0; i < nTrack; i++) {
    lat += Math.sin(i / 500) * 0.00004;
    lng += Math.cos(i / 700) * 0.00006;
    pts.push({ lat, lng });
  }
  const track = OxTrackStore.createTrackFromPoints(pts, 'Бенчмарк');
  const side = Math.ceil(Math.sqrt(nWaypoints));
  for (let i = 0; i < nWaypoints; i++) {
    const la = b.getSouth() + (b.getNorth() - b.getSouth()) * ((Math.floor(i / side) + 0.5) / side);
    const lo = b.getWest() + (b.getEast() - b.getWest()) * ((i % side + 0.5) / side);
    OxWaypointStore.addWaypoint(la, lo, 'Б' + i);
  }
  return OxTracks.lineReady(track).then(() => OxWaypointStore.state.waypoints.length);
}

// Runs in the page: the view every swipe starts from, settled.
function startView() {
  OxMap.map.setView([55.75, 37.62], 12, { animate: false });
  return new Promise((r) => setTimeout(r, 600))
    .then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

// Runs in the page: one swipe of 2 s about a point right of the centre; the
// frame times from its first event to the end of the gesture.
function zoomOnce() {
  const map = OxMap.map;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  return (async () => {
    const box = map.getContainer().getBoundingClientRect();
    const x = box.left + box.width * 0.6, y = box.top + box.height * 0.45;
    const stamps = [];
    let running = true;
    (function tick(t) { stamps.push(t); if (running) requestAnimationFrame(tick); })(performance.now());
    const start = performance.now();
    // 40 events 50 ms apart: 1.5 levels in, then back out.
    for (let i = 0; i < 40; i++) {
      const deltaY = i < 20 ? -9.5 : 9.5;
      map.getContainer().dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaY, bubbles: true, cancelable: true }));
      await sleep(Math.max(0, start + (i + 1) * 50 - performance.now()));
    }
    while (OxMap.smoothZoom.isActive()) await frame();
    await frame();
    running = false;
    const frames = [];
    for (let i = 1; i < stamps.length; i++) frames.push(stamps[i] - stamps[i - 1]);
    frames.sort((a, b) => a - b);
    return { p50: frames[frames.length >> 1], p90: frames[Math.floor(frames.length * 0.9)], worst: frames[frames.length - 1], n: frames.length };
  })();
}

onProgramPage(async (page) => {
  const shown = await page.evaluate(populate, [TRACK_POINTS, WAYPOINTS]);
  if (shown !== WAYPOINTS) throw new Error(`${shown} waypoints on the map`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  const runs = { base: [], objects: [] };
  // Alternating which goes first, so that neither always pays for the other's garbage.
  for (let round = 0; round < 4; round++) {
    for (const base of round % 2 ? [false, true] : [true, false]) {
      await page.evaluate((hide) => { if (hide) OxHideAll.hideAll(); else OxHideAll.showAll(true); }, base);
      await page.evaluate(startView);
      const before = await busy();
      const r = await page.evaluate(zoomOnce);
      r.work = (await busy() - before) / r.n;
      runs[base ? 'base' : 'objects'].push(r);
    }
  }
  const best = (list, k) => Math.min(...list.map((r) => r[k]));
  console.log(`frames per swipe: base ${runs.base.map((r) => r.n).join('/')} · objects ${runs.objects.map((r) => r.n).join('/')}`);
  for (const k of ['p50', 'p90', 'worst', 'work']) {
    const b = best(runs.base, k), o = best(runs.objects, k);
    console.log(`${(k === 'work' ? 'work/frame' : 'frame ' + k).padEnd(11)} base map ${b.toFixed(1)} ms · track + ${WAYPOINTS} waypoints ${o.toFixed(1)} ms · ratio ${(o / b).toFixed(2)}×`);
  }
});
