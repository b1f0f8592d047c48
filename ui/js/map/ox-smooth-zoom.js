// Smooth zoom in place of the library's wheel zoom: each wheel, touchpad or
// pinch event moves a target zoom, and the map eases towards it frame by
// frame with the map point under the cursor held in place. Intermediate
// levels are shown the way the library shows a pinch (loaded tiles and
// canvases scaled); the new level's tiles load when the gesture ends.
(function (root) {
  'use strict';

  var Z = root.OxZoomSteps || (typeof require !== 'undefined' ? require('./ox-zoom-steps.js') : null);
  var PINCH_RECHECK_MS = 500;

  // A marker's stacking follows its screen row, and the library rewrites it
  // with its position on every zoom frame. Scaling about one point keeps the
  // rows in order, so during a gesture the rewrite only costs the page a new
  // paint of every marker; the markers are put in order once at its end.
  var markerOrderHeld = false;
  function holdMarkerOrder(L) {
    if (markerOrderHeld || !L || !L.Marker) return;
    markerOrderHeld = true;
    var reset = L.Marker.prototype._resetZIndex;
    L.Marker.prototype._resetZIndex = function () {
      if (this._map && this._map._oxSmoothZooming) return;
      reset.call(this);
    };
  }
  function restoreMarkerOrder(map) {
    map._oxSmoothZooming = false;
    map.eachLayer(function (layer) { if (layer._icon && typeof layer._resetZIndex === 'function') layer._resetZIndex(); });
  }

  function attach(map, options) {
    var o = Object.assign({}, Z.DEFAULTS, options || {});
    var container = map.getContainer();
    holdMarkerOrder(root.L);
    var st = {
      enabled: true, active: false, target: 0, shown: 0,
      anchor: null,            // {latlng, point}
      frame: 0, endTimer: 0, lastEvent: 0, lastFrame: null,
      kindMemory: { kind: null, time: -Infinity },
      pinchStart: null,
      announcing: false        // our own zoomstart/movestart are not someone else's
    };

    function now() { return root.performance ? root.performance.now() : Date.now(); }

    function containerPoint(clientX, clientY) {
      return map.mouseEventToContainerPoint({ clientX: clientX, clientY: clientY });
    }

    function begin() {
      map._stop();
      if (map._animatingZoom) map._onZoomTransitionEnd();
      st.shown = st.target = map.getZoom();
      st.active = true;
      st.lastFrame = null;
      map._oxSmoothZooming = true;
      st.announcing = true;
      try { map._moveStart(true, false); } finally { st.announcing = false; }
    }

    function requestFrame() { if (!st.frame) st.frame = root.requestAnimationFrame(frame); }
    function stopTimers() {
      if (st.frame) { root.cancelAnimationFrame(st.frame); st.frame = 0; }
      clearTimeout(st.endTimer);
      st.endTimer = 0;
    }

    function setTarget(zoom, point, pinching) {
      var z = Z.clamp(zoom, map.getMinZoom(), map.getMaxZoom());
      if (!st.active && z === map.getZoom()) {
        if (pinching && st.anchor) st.anchor.point = point;
        return;
      }
      var wasActive = st.active;
      if (!st.active) begin();
      st.target = z;
      if (Z.keepsAnchor(wasActive, pinching, st.anchor && st.anchor.point, point)) {
        st.anchor.point = point;
      } else {
        st.anchor = { latlng: map.containerPointToLatLng(point), point: point };
      }
      st.lastEvent = now();
      clearTimeout(st.endTimer);
      st.endTimer = 0;
      requestFrame();
    }

    function frame() {
      st.frame = 0;
      if (!st.active) return;
      // A button or a programmatic view change took the map meanwhile.
      if (map.getZoom() !== st.shown) { abort(); return; }
      var t = now();
      var dt = Z.frameLength(st.lastFrame, t);
      st.lastFrame = t;
      var z = Z.approach(st.shown, st.target, dt, o.ease);
      var center = Z.anchoredCenter(
        function (ll, zoom) { return map.project(ll, zoom); },
        function (p, zoom) { return map.unproject(root.L.point(p.x, p.y), zoom); },
        st.anchor.latlng, st.anchor.point, map.getSize(), z);
      st.shown = z;
      map._move(center, z, { pinch: true, round: false });
      if (z !== st.target) requestFrame();
      else scheduleEnd();
    }

    function scheduleEnd() {
      clearTimeout(st.endTimer);
      var wait = Math.max(0, o.endIdleMs - (now() - st.lastEvent));
      st.endTimer = setTimeout(checkEnd, wait);
    }
    function checkEnd() {
      st.endTimer = 0;
      if (!st.active || st.frame) return;
      if (st.pinchStart !== null) { st.endTimer = setTimeout(checkEnd, PINCH_RECHECK_MS); return; }
      if (now() - st.lastEvent < o.endIdleMs) { scheduleEnd(); return; }
      finish();
    }

    function end() {
      stopTimers();
      st.active = false;
      st.pinchStart = null;
      restoreMarkerOrder(map);
    }
    // One zoom end and one move end: layers load the new level's tiles now.
    function finish() {
      if (!st.active) return;
      end();
      map._moveEnd(true);
    }
    // Someone else moves the map: their move ends with its own move end.
    function abort() {
      if (!st.active) return;
      end();
      map.fire('zoomend');
    }

    function onOtherStart() { if (st.active && !st.announcing) abort(); }

    function onWheel(e) {
      if (!st.enabled) return;
      if (o.ignoreSelector && e.target && e.target.closest && e.target.closest(o.ignoreSelector)) return;
      e.preventDefault();
      e.stopPropagation();
      var r = Z.wheelZoomDelta(e, o, st.kindMemory, now());
      if (!r.dz) return;
      setTarget((st.active ? st.target : map.getZoom()) + r.dz, containerPoint(e.clientX, e.clientY), false);
    }

    // phase 0 start, 1 change, 2 end, 3 cancel; scale relative to the start.
    function pinch(phase, scale, x, y) {
      if (!st.enabled) return;
      var point = containerPoint(x, y);
      if (phase === 0 || st.pinchStart === null) {
        if (phase === 3) return;
        st.pinchStart = st.active ? st.target : map.getZoom();
        st.anchor = { latlng: map.containerPointToLatLng(point), point: point };
      }
      if (phase === 3) {
        st.pinchStart = null;
        if (st.active) { st.target = st.shown; requestFrame(); }
        return;
      }
      var s = Number(scale);
      if (!(s > 0) || !isFinite(s)) s = 1;
      setTarget(st.pinchStart + Math.log2(s), point, true);
      if (phase === 2) {
        st.pinchStart = null;
        if (st.active && !st.frame) scheduleEnd();
      }
    }

    function disable() {
      finish();
      st.enabled = false;
      container.removeEventListener('wheel', onWheel, { passive: false });
      map.off('zoomstart movestart', onOtherStart);
    }

    container.addEventListener('wheel', onWheel, { passive: false });
    map.on('zoomstart movestart', onOtherStart);

    return {
      onWheel: onWheel, pinch: pinch, finish: finish, disable: disable,
      isActive: function () { return st.active; },
      target: function () { return st.active ? st.target : map.getZoom(); },
      options: o
    };
  }

  var OxdSmoothZoom = {
    attach: attach,
    wheelZoomDelta: Z.wheelZoomDelta,
    DEFAULTS: Z.DEFAULTS
  };
  root.OxdSmoothZoom = OxdSmoothZoom;
  if (typeof module !== 'undefined') module.exports = OxdSmoothZoom;
})(typeof window !== 'undefined' ? window : globalThis);
