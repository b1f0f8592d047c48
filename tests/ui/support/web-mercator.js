// Spherical Web Mercator in pixels at a zoom, as the map projects, for tests
// of pure modules that are handed the map's projection.
'use strict';
const R = 6378137;

function project(ll, zoom) {
  const s = 256 * 2 ** zoom / (2 * Math.PI * R);
  const y = R * Math.log(Math.tan(Math.PI / 4 + (ll.lat * Math.PI / 180) / 2));
  return { x: s * (R * ll.lng * Math.PI / 180 + Math.PI * R), y: s * (Math.PI * R - y) };
}
function unproject(p, zoom) {
  const s = 256 * 2 ** zoom / (2 * Math.PI * R);
  const x = p.x / s - Math.PI * R, y = Math.PI * R - p.y / s;
  return { lat: (2 * Math.atan(Math.exp(y / R)) - Math.PI / 2) * 180 / Math.PI, lng: x / R * 180 / Math.PI };
}

module.exports = { project, unproject };
