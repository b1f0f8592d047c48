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

  var OxViewMath = { canvasMargin: canvasMargin, formatPosition: formatPosition };
  root.OxViewMath = OxViewMath;
  if (typeof module !== 'undefined') module.exports = OxViewMath;
})(typeof window !== 'undefined' ? window : globalThis);
