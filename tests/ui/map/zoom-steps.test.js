'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Z = require('../../../ui/js/map/ox-zoom-steps.js');
const { project, unproject } = require('../support/web-mercator.js');

const O = Z.DEFAULTS;
const LN2 = Math.LN2;

test('wheel events: kind and zoom change per event', () => {
  const cases = [
    // [what, event, dz, kind]
    ['one mouse notch in', { deltaY: -100 }, 0.5, 'mouse'],
    ['one mouse notch out', { deltaY: 100 }, -0.5, 'mouse'],
    ['a big notch is still one step', { deltaY: 500 }, -0.5, 'mouse'],
    ['a notch in lines', { deltaY: 3, deltaMode: 1 }, -0.5, 'mouse'],
    ['a notch in pages', { deltaY: -1, deltaMode: 2 }, 0.5, 'mouse'],
    ['no vertical delta', { deltaY: 0 }, 0, 'mouse'],
    ['touchpad: 120 px is one level', { deltaY: -120, deltaX: 0.5 }, 1, 'touchpad'],
    ['touchpad: small whole step', { deltaY: 12 }, -0.1, 'touchpad'],
    ['touchpad: fractional step', { deltaY: -60.5 }, 60.5 / 120, 'touchpad'],
    ['touchpad: a faulty huge delta is capped', { deltaY: -10000.5 }, 2, 'touchpad'],
    ['pinch: −100 ln 2 is one level', { deltaY: -100 * LN2, ctrlKey: true }, 1, 'pinch'],
    ['pinch out', { deltaY: 100 * LN2, ctrlKey: true }, -1, 'pinch'],
    ['pinch: a faulty huge delta is capped', { deltaY: -5000.25, ctrlKey: true }, 2, 'pinch'],
    ['Ctrl with a mouse wheel is a mouse notch', { deltaY: -100, ctrlKey: true }, 0.5, 'mouse'],
  ];
  for (const [what, e, dz, kind] of cases) {
    const r = Z.wheelZoomDelta(e, O, { kind: null, time: -Infinity }, 1000);
    assert.equal(r.kind, kind, what);
    assert.ok(Math.abs(r.dz - dz) < 1e-12, `${what}: ${r.dz}`);
  }
});

test('a whole step inside a touchpad gesture stays the touchpad; after a pause it is a mouse notch', () => {
  const memory = { kind: null, time: -Infinity };
  assert.equal(Z.wheelZoomDelta({ deltaY: -4 }, O, memory, 0).kind, 'touchpad');
  assert.deepEqual(memory, { kind: 'touchpad', time: 0 });
  const mid = Z.wheelZoomDelta({ deltaY: -120 }, O, memory, 249);
  assert.equal(mid.kind, 'touchpad');
  assert.equal(mid.dz, 1);
  const later = Z.wheelZoomDelta({ deltaY: -120 }, O, memory, 249 + 250);
  assert.deepEqual(later, { kind: 'mouse', dz: 0.5 });
  assert.equal(memory.kind, 'mouse');
  // A mouse notch does not lend its kind to the next event.
  assert.equal(Z.wheelZoomDelta({ deltaY: -100 }, O, memory, 500).kind, 'mouse');
});

test('easing: frame-rate independent, stalled frames capped, the target reached exactly', () => {
  // One notch at 60 Hz arrives in a handful of frames and lands exactly on the target.
  let z = 10, frames = 0;
  while (z !== 10.5 && frames < 100) { z = Z.approach(z, 10.5, Z.FRAME_MS, O.ease); frames++; }
  assert.equal(z, 10.5);
  assert.ok(frames >= 5 && frames <= 15, `${frames} frames`);
  // Two 120 Hz frames cover what one 60 Hz frame does.
  const half = Z.approach(Z.approach(10, 12, Z.FRAME_MS / 2, O.ease), 12, Z.FRAME_MS / 2, O.ease);
  assert.ok(Math.abs(half - Z.approach(10, 12, Z.FRAME_MS, O.ease)) < 1e-12);
  assert.ok(Math.abs(Z.approach(10, 12, Z.FRAME_MS, O.ease) - (10 + 2 * 0.35)) < 1e-12);
  // The first frame counts one frame length; a stall counts at most 100 ms; time never runs back.
  assert.equal(Z.frameLength(null, 5000), Z.FRAME_MS);
  assert.equal(Z.frameLength(1000, 1016), 16);
  assert.equal(Z.frameLength(1000, 4000), 100);
  assert.equal(Z.frameLength(1000, 990), 0);
  assert.equal(Z.approach(10, 12, 0, O.ease), 10);
  // Within 0.004 of the target counts as there, from either side.
  assert.equal(Z.approach(11.9961, 12, 1, O.ease), 12);
  assert.equal(Z.approach(12.0039, 12, 1, O.ease), 12);
});

const toContainer = (ll, center, zoom, size) => {
  const a = project(ll, zoom), c = project(center, zoom);
  return { x: a.x - c.x + size.x / 2, y: a.y - c.y + size.y / 2 };
};

test('every frame of a gesture keeps the map point under the cursor', () => {
  const size = { x: 1280, y: 740 };
  const cases = [
    // [cursor, start centre, start zoom, wheel deltas]
    [{ x: 100, y: 80 }, { lat: 55.75, lng: 37.62 }, 10, [-100, -100, -100]],
    [{ x: 1200, y: 700 }, { lat: -33.9, lng: 151.2 }, 3.25, [100, 100]],
    [{ x: 640, y: 370 }, { lat: 69.0, lng: 33.1 }, 17.7, [-120.5, -33.25, 60.75]],
  ];
  for (const [cursor, center0, zoom0, deltas] of cases) {
    let center = center0, shown = zoom0, target = zoom0, now = 0;
    const memory = { kind: null, time: -Infinity };
    const anchor = unproject({ x: project(center0, zoom0).x + cursor.x - size.x / 2, y: project(center0, zoom0).y + cursor.y - size.y / 2 }, zoom0);
    for (const dy of deltas) {
      target += Z.wheelZoomDelta({ deltaY: dy }, O, memory, now).dz;
      for (let f = 0; f < 6; f++) {
        shown = Z.approach(shown, target, Z.FRAME_MS, O.ease);
        center = Z.anchoredCenter(project, unproject, anchor, cursor, size, shown);
        const at = toContainer(anchor, center, shown, size);
        assert.ok(Math.hypot(at.x - cursor.x, at.y - cursor.y) < 1e-6, `${JSON.stringify(center0)} z${shown}: ${JSON.stringify(at)}`);
        now += Z.FRAME_MS;
      }
    }
    for (let f = 0; f < 60 && shown !== target; f++) shown = Z.approach(shown, target, Z.FRAME_MS, O.ease);
    assert.equal(shown, target);
  }
});

test('the anchor is kept while the pointer stays within a pixel, and always in a pinch', () => {
  const prev = { x: 100, y: 100 };
  for (const [active, pinching, previous, point, keeps] of [
    [true, false, prev, { x: 101, y: 99 }, true],
    [true, false, prev, { x: 101.5, y: 100 }, false],
    [false, false, prev, { x: 100, y: 100 }, false],     // a new gesture takes a new anchor
    [true, true, prev, { x: 180, y: 20 }, true],          // fingers move, the map point stays
    [true, false, null, { x: 100, y: 100 }, false],
  ]) {
    assert.equal(Z.keepsAnchor(active, pinching, previous, point), keeps, JSON.stringify({ active, pinching, point }));
  }
});
