#!/usr/bin/env node
// Draws a 100 000-point track in the running program's page and times the
// first draw and the frames of a pan, against a bare canvas polyline of the
// same points drawn in the same page and run. Prints both and the ratio.
// Usage: OXD_BINARY=build/src/orvex-desktop node bench/track_draw_bench.js
'use strict';
const { onProgramPage } = require('./program-page');

const POINTS = 100000;

// Runs in the page: a wandering line around the map centre, then the two timings.
function measure([n, bare]) {
  const map = OxMap.map;
  const c = map.getCenter();
  const pts = [];
  let lat = c.lat, lng = c.lng;
  for (let i = 0; i < n; i++) {
    lat += Math.sin(i / 500) * 0.0004;
    lng += Math.cos(i / 700) * 0.0006;
    pts.push({ lat, lng });
  }
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  return (async () => {
    map.setView(c, 11, { animate: false });
    await frame();
    let layer = null, track = null;
    const t0 = performance.now();
    if (bare) layer = L.polyline(pts, { renderer: L.canvas({ padding: 0.5 }), color: '#4adf7a', weight: 3, opacity: 0.85, smoothFactor: 1.5 }).addTo(map);
    else {
      track = OxTrackStore.createTrackFromPoints(pts, 'Бенчмарк');
      // A large track's line is made in slices: the first draw is when it is on the canvas.
      if (OxTracks.lineReady) await OxTracks.lineReady(track);
    }
    await frame(); await frame();
    const firstDraw = performance.now() - t0;
    const frames = [];
    for (let i = 0; i < 40; i++) {
      const s = performance.now();
      map.panBy([i % 2 ? -60 : 60, 25], { animate: false });
      map.fire('moveend');
      await frame();
      frames.push(performance.now() - s);
    }
    if (layer) layer.remove();
    if (track) OxTrackStore.removeTrackObject(track);
    await frame();
    frames.sort((a, b) => a - b);
    return { firstDraw, panMedian: frames[frames.length >> 1], panP90: frames[Math.floor(frames.length * 0.9)] };
  })();
}

onProgramPage(async (page) => {
  const runs = { bare: [], program: [] };
  // Alternating which goes first, so that neither always pays for the other's garbage.
  for (let round = 0; round < 4; round++) {
    for (const bare of round % 2 ? [false, true] : [true, false]) {
      runs[bare ? 'bare' : 'program'].push(await page.evaluate(measure, [POINTS, bare]));
    }
  }
  const best = (list, k) => Math.min(...list.map((r) => r[k]));
  for (const k of ['firstDraw', 'panMedian', 'panP90']) {
    const b = best(runs.bare, k), p = best(runs.program, k);
    console.log(`${k.padEnd(10)} bare polyline ${b.toFixed(1)} ms · track ${p.toFixed(1)} ms · ratio ${(p / b).toFixed(2)}×`);
  }
});
