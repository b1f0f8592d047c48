// Pointer events through stacked canvases. The library's canvas renderer
// takes every pointer event over its whole canvas and, with no shape of its
// own there, hands it to the map: a canvas below it in the same pane would
// never see a click or a hover. Here a canvas without a shape under the
// pointer passes the event to the nearest live canvas below it instead, and
// only the lowest one hands it to the map.
(function (root) {
  'use strict';

  var installed = false;

  function install(L) {
    if (installed || !L || !L.Canvas) return false;
    installed = true;
    var proto = L.Canvas.prototype;
    var DomUtil = L.DomUtil;
    var initContainer = proto._initContainer;
    var onClick = proto._onClick;
    var onMouseMove = proto._onMouseMove;

    // Canvases of one pane stand in the order they were added, the top one last.
    function below(renderer) {
      var el = renderer._container && renderer._container.previousElementSibling;
      for (; el; el = el.previousElementSibling) {
        var r = el._oxCanvasRenderer;
        if (r && r._map && r._container === el) return r;
      }
      return null;
    }

    function hasShapeAt(renderer, e) {
      var point = renderer._map.mouseEventToLayerPoint(e);
      for (var order = renderer._drawFirst; order; order = order.next) {
        var layer = order.layer;
        if (layer.options.interactive && layer._containsPoint(point)) return true;
      }
      return false;
    }

    // Whether this canvas or one below it now has a hovered shape.
    function moveThrough(renderer, e) {
      var next = below(renderer);
      if (!next) { onMouseMove.call(renderer, e); return !!renderer._hoveredLayer; }
      if (hasShapeAt(renderer, e)) {
        onMouseMove.call(renderer, e);
        for (var r = next; r; r = below(r)) r._handleMouseOut(e);
        return true;
      }
      renderer._handleMouseOut(e);
      return moveThrough(next, e);
    }

    proto._initContainer = function () {
      initContainer.apply(this, arguments);
      this._container._oxCanvasRenderer = this;
      // A real leave of the canvas on top: nothing below stays hovered.
      L.DomEvent.on(this._container, 'mouseout', function (e) {
        DomUtil.removeClass(this._container, 'leaflet-interactive');
        for (var r = below(this); r; r = below(r)) r._handleMouseOut(e);
      }, this);
    };

    proto._onClick = function (e) {
      if (!this._map) return;
      var next = below(this);
      if (next && !hasShapeAt(this, e)) { next._onClick(e); return; }
      onClick.call(this, e);
    };

    proto._onMouseMove = function (e) {
      if (!this._map || this._map.dragging.moving() || this._map._animatingZoom) return;
      if (!below(this)) { onMouseMove.call(this, e); return; }
      var hovered = moveThrough(this, e);
      // The pointer is over this canvas whichever canvas holds the shape.
      if (hovered) DomUtil.addClass(this._container, 'leaflet-interactive');
      else DomUtil.removeClass(this._container, 'leaflet-interactive');
    };
    return true;
  }

  var OxdCanvasStack = { install: install };
  root.OxdCanvasStack = OxdCanvasStack;
  if (root.L) install(root.L);
  if (typeof module !== 'undefined') module.exports = OxdCanvasStack;
})(typeof window !== 'undefined' ? window : globalThis);
