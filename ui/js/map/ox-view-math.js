// Numbers of the map view that do not need the map: the canvas margin that
// keeps every map canvas near 8 megapixels, and the pointer position text.
(function (root) {
  'use strict';

  function canvasMargin(width, height, dpr) {
    var w = width > 0 ? width : 1280;
    var h = height > 0 ? height : 800;
    var r = dpr > 0 ? dpr : 1;
    var px = Math.max(1, w * h * r * r);
    var m = (Math.sqrt(8000000 / px) - 1) / 2;
    return Math.max(0.1, Math.min(0.5, m));
  }

  // 55°45.000'N — whole degrees and minutes with three decimals.
  function degMin(value, pos, neg) {
    var hemi = value < 0 ? neg : pos;
    var thousandths = Math.round(Math.abs(value) * 60 * 1000);
    var deg = Math.floor(thousandths / 60000);
    var min = (thousandths - deg * 60000) / 1000;
    var m = min.toFixed(3);
    if (min < 10) m = '0' + m;
    return deg + '°' + m + "'" + hemi;
  }

  function formatPosition(lat, lng) {
    var lon = ((lng + 180) % 360 + 360) % 360 - 180;
    return degMin(lat, 'N', 'S') + '  ' + degMin(lon, 'E', 'W');
  }

  // Margins for fitting the map to something so that a floating window does
  // not cover it: the side where the window stands gets the window's width
  // plus `extra`. Rectangles are {left, right, width} in the same pixels.
  // options: base, extra, maxShare (wider windows are ignored), rightOnly.
  function fitPadding(mapRect, winRect, options) {
    var o = options || {};
    var base = o.base || 0;
    var pad = { top: base, bottom: base, left: base, right: base };
    if (!mapRect || !winRect || !(winRect.width > 0)) return pad;
    if (o.maxShare && winRect.width >= o.maxShare * mapRect.width) return pad;
    var onRight = (winRect.left + winRect.right) / 2 > mapRect.left + mapRect.width / 2;
    if (onRight) pad.right = Math.max(base, mapRect.right - winRect.left + (o.extra || 0));
    else if (!o.rightOnly) pad.left = Math.max(base, winRect.right - mapRect.left + (o.extra || 0));
    return pad;
  }

  var OxViewMath = { canvasMargin: canvasMargin, formatPosition: formatPosition, fitPadding: fitPadding };
  root.OxViewMath = OxViewMath;
  if (typeof module !== 'undefined') module.exports = OxViewMath;
})(typeof window !== 'undefined' ? window : globalThis);
