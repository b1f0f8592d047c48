// The least a page can do to show a map: Leaflet and one tile layer, at the
// view and from the tile address given in the query string. The start-up
// timing compares the program's page with this one.
(function () {
  'use strict';
  var q = new URLSearchParams(location.search);
  var map = L.map('map', { zoomControl: false, attributionControl: false })
    .setView([Number(q.get('lat') || 55.75), Number(q.get('lng') || 37.62)], Number(q.get('zoom') || 10));
  L.tileLayer(q.get('tiles'), { subdomains: q.get('subdomains') || 'abc', maxZoom: 22 }).addTo(map);
})();
