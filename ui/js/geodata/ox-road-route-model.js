// Road routes from an OSRM route service: the request address, reading its
// answer into routes with names and colours, and the texts of the list.
(function (root) {
  'use strict';

  var G = root.OxTrackGeom || (typeof require !== 'undefined' ? require('./ox-track-geom.js') : null);
  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);

  var ALT_COLORS = ['#4adf7a', '#df7a4a', '#df4adf', '#df4a4a', '#4adfe0'];
  var DEFAULT_COLOR = '#4a8adf';
  var LINK_M = 2;              // an endpoint this close to a waypoint is that waypoint

  function requestUrl(host, a, b) {
    var base = String(host || '').replace(/\/+$/, '');
    return base + '/route/v1/driving/' + a.lng + ',' + a.lat + ';' + b.lng + ',' + b.lat +
      '?overview=full&geometries=geojson&alternatives=true';
  }

  // "<lat>, <lng>" in decimal degrees, or null.
  function parseLatLngText(text) {
    var m = /^\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*$/.exec(String(text || ''));
    if (!m) return null;
    var lat = Number(m[1]), lng = Number(m[2]);
    return Math.abs(lat) <= 90 && Math.abs(lng) <= 180 ? { lat: lat, lng: lng } : null;
  }

  // The endpoint's part of a route name: the field text shortened, or the
  // coordinate, or the letter.
  function endpointName(text, ll, letter) {
    var t = String(text || '').trim();
    // A typed coordinate stays whole; a place name loses its tail.
    if (t && !parseLatLngText(t)) t = t.replace(/\s*\([^()]*\)\s*$/, '').split(',')[0].trim();
    if (t) return t;
    if (ll) return ll.lat.toFixed(5) + ', ' + ll.lng.toFixed(5);
    return letter;
  }

  function routeName(from, to, variant) { return from + ' → ' + to + (variant ? ' · вариант ' + variant : ''); }

  // The service's answer as road routes, or {error} with the user's text.
  function readAnswer(body, fromName, toName, color) {
    if (!body || body.code !== 'Ok' || !Array.isArray(body.routes) || !body.routes.length) return { error: 'Маршрут не найден' };
    var several = body.routes.length > 1;
    var out = [];
    body.routes.forEach(function (r, k) {
      var coords = r && r.geometry && Array.isArray(r.geometry.coordinates) ? r.geometry.coordinates : [];
      var ll = [];
      coords.forEach(function (c) {
        if (Array.isArray(c) && isFinite(c[0]) && isFinite(c[1])) ll.push([Number(c[1]), Number(c[0])]);
      });
      if (ll.length < 2) return;
      out.push({
        name: routeName(fromName, toName, several ? k + 1 : 0),
        variant: several ? k + 1 : 0,
        coords: ll,
        distance: Number(r.distance) || 0,
        duration: Number(r.duration) || 0,
        color: k === 0 ? (color || DEFAULT_COLOR) : ALT_COLORS[(k - 1) % ALT_COLORS.length],
        visible: true
      });
    });
    if (!out.length) return { error: 'Маршрут не найден' };
    return { routes: out };
  }

  // A waypoint renamed from oldName: the endpoint at it whose label is empty
  // or either name takes the new name. Answers the new label, or null.
  function followedLabel(label, at, w, oldName) {
    if (!at || G.meters(at, w) > LINK_M) return null;
    var t = String(label || '').trim();
    if (t && t !== oldName && t !== w.name) return null;
    return t === w.name ? null : w.name;
  }
  // The same for a built road route; its name keeps its shape: the old name
  // replaced inside it, or the whole name made again.
  function followRename(r, w, oldName) {
    var from = followedLabel(r.fromLabel, r.fromLatLng, w, oldName);
    var to = followedLabel(r.toLabel, r.toLatLng, w, oldName);
    if (from == null && to == null) return false;
    if (from != null) r.fromLabel = from;
    if (to != null) r.toLabel = to;
    r.name = oldName && r.name.indexOf(oldName) >= 0 ? r.name.split(oldName).join(w.name)
      : routeName(endpointName(r.fromLabel, r.fromLatLng, 'A'), endpointName(r.toLabel, r.toLatLng, 'B'), r.variant);
    return true;
  }

  function durationText(seconds) {
    var min = Math.round(seconds / 60);
    return min >= 60 ? Math.floor(min / 60) + ' ч ' + (min % 60) + ' мин' : min + ' мин';
  }
  function summary(r) {
    var speed = r.duration > 0 ? Math.round((r.distance / 1000) / (r.duration / 3600)) + '' : '—';
    return Tx.fixed(r.distance / 1000, 1) + ' км · ' + durationText(r.duration) + ' · ' + speed + ' км/ч';
  }

  var OxRoadRouteModel = {
    requestUrl: requestUrl, parseLatLngText: parseLatLngText, endpointName: endpointName, readAnswer: readAnswer,
    routeName: routeName, followedLabel: followedLabel, followRename: followRename,
    durationText: durationText, summary: summary, ALT_COLORS: ALT_COLORS, DEFAULT_COLOR: DEFAULT_COLOR
  };
  root.OxRoadRouteModel = OxRoadRouteModel;
  if (typeof module !== 'undefined') module.exports = OxRoadRouteModel;
})(typeof window !== 'undefined' ? window : globalThis);
