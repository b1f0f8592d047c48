// The arithmetic of smooth zoom, free of the map and the clock: what one
// wheel, touchpad or pinch event asks for, how far the shown zoom moves
// towards its target in a frame of a given length, and where the centre
// must go so that one map point stays under the cursor. The controller that
// applies them to the map lives in ox-smooth-zoom.js.
(function (root) {
  'use strict';

  var DEFAULTS = {
    wheelPxPerZoomLevel: 120,
    mouseStep: 0.5,
    pinchPerPx: 1 / (100 * Math.LN2),
    maxEventZoom: 2,
    ease: 0.35,
    endIdleMs: 150,
    holdMs: 250,
    ignoreSelector: '.leaflet-control, .leaflet-popup'
  };
  var LINE_PX = 33, PAGE_PX = 300;
  var FRAME_MS = 1000 / 60;
  var REACHED = 0.004;
  var MAX_FRAME_MS = 100;

  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  // A mouse wheel reports whole notches of 100 or more; a touchpad reports
  // small or fractional steps, or sideways movement. Chromium reports a pinch
  // as a wheel event with Ctrl held and a touchpad-sized delta.
  function looksLikeTouchpad(e) {
    var dy = Number(e.deltaY) || 0;
    if (Number(e.deltaX)) return true;
    return dy !== 0 && (Math.abs(dy) < 30 || dy !== Math.floor(dy));
  }

  // memory: {kind, time}, kept by the caller between events and updated here.
  function wheelZoomDelta(e, options, memory, now) {
    var o = options || DEFAULTS;
    var mode = Number(e.deltaMode) || 0;
    var touchpad = false;
    if (mode === 0) {
      touchpad = looksLikeTouchpad(e);
      // A large whole step in the middle of a touchpad gesture is still the touchpad.
      if (!touchpad && memory && memory.kind === 'touchpad' && now - memory.time < o.holdMs) touchpad = true;
    }
    var pixels = (Number(e.deltaY) || 0) * (mode === 1 ? LINE_PX : mode === 2 ? PAGE_PX : 1);
    var kind, dz;
    if (touchpad && e.ctrlKey) {
      kind = 'pinch';
      dz = clamp(-pixels * o.pinchPerPx, -o.maxEventZoom, o.maxEventZoom);
    } else if (touchpad) {
      kind = 'touchpad';
      dz = clamp(-pixels / o.wheelPxPerZoomLevel, -o.maxEventZoom, o.maxEventZoom);
    } else {
      kind = 'mouse';
      dz = pixels === 0 ? 0 : -Math.sign(pixels) * o.mouseStep;
    }
    if (memory) { memory.kind = touchpad ? 'touchpad' : 'mouse'; memory.time = now; }
    return { kind: kind, dz: dz === 0 ? 0 : dz };
  }

  // The length of the frame that just passed, as the easing counts it.
  function frameLength(lastFrame, now) {
    if (lastFrame == null) return FRAME_MS;
    return clamp(now - lastFrame, 0, MAX_FRAME_MS);
  }

  // One frame's step: the same share of the remaining way per 60 Hz frame
  // whatever the real frame rate; close enough counts as arrived.
  function approach(shown, target, dtMs, ease) {
    var e = ease == null ? DEFAULTS.ease : ease;
    var k = 1 - Math.pow(1 - e, dtMs / FRAME_MS);
    var z = shown + (target - shown) * k;
    return Math.abs(target - z) < REACHED ? target : z;
  }

  // The centre that puts `anchor` (a map position) at `point` (container
  // pixels) at `zoom`. project/unproject: the map's, at that zoom.
  function anchoredCenter(project, unproject, anchor, point, size, zoom) {
    var a = project(anchor, zoom);
    return unproject({ x: a.x - (point.x - size.x / 2), y: a.y - (point.y - size.y / 2) }, zoom);
  }

  // During a gesture the anchor stays while the pointer stays: taking it
  // again from a view whose origin is rounded to pixels would move the map
  // point under the cursor by up to a pixel per event.
  function keepsAnchor(active, pinching, previous, point) {
    if (pinching) return !!previous;
    return !!(active && previous && Math.abs(previous.x - point.x) <= 1 && Math.abs(previous.y - point.y) <= 1);
  }

  var OxZoomSteps = {
    DEFAULTS: DEFAULTS, FRAME_MS: FRAME_MS, REACHED: REACHED,
    wheelZoomDelta: wheelZoomDelta, frameLength: frameLength, approach: approach,
    anchoredCenter: anchoredCenter, keepsAnchor: keepsAnchor, clamp: clamp
  };
  root.OxZoomSteps = OxZoomSteps;
  if (typeof module !== 'undefined') module.exports = OxZoomSteps;
})(typeof window !== 'undefined' ? window : globalThis);
