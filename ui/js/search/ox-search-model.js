// The rules of the search bar without the page: what a result row says, how
// offline addresses, place names and online answers are put in one list, and
// the short list of recent places. Items: {name, rest, lat, lon, zoom, local, coords}.
(function (root) {
  'use strict';

  var ADDRESS_ROWS = 8;
  var RECENT_MAX = 4;

  function basic(s) { return String(s == null ? '' : s).trim().toLowerCase().replace(/ё/g, 'е'); }
  function finite(v) { return typeof v === 'number' && isFinite(v); }

  // "350 м" under a kilometre, else whole kilometres.
  function distanceText(km) {
    if (!finite(km)) return '';
    var m = Math.round(km * 1000);
    return m < 1000 ? m + ' м' : Math.round(km) + ' км';
  }

  // One item for a typed coordinate: the decimal pair, its degrees-and-minutes form.
  function coordItem(c, formatDM) {
    return {
      name: c.lat.toFixed(6) + ', ' + c.lon.toFixed(6), rest: formatDM ? formatDM(c.lat, c.lon) : '',
      lat: c.lat, lon: c.lon, zoom: 15, local: false, coords: true
    };
  }

  // Back-end address results {name, kind, place, lat, lon, km} as rows.
  function addressItems(results) {
    return (Array.isArray(results) ? results : []).filter(function (r) {
      return r && r.name && finite(r.lat) && finite(r.lon);
    }).slice(0, ADDRESS_ROWS).map(function (r) {
      return {
        name: String(r.name), rest: [r.kind, r.place, distanceText(r.km)].filter(Boolean).join(' · '),
        lat: r.lat, lon: r.lon, zoom: r.kind === 'дом' ? 18 : 16, local: true, house: r.kind === 'дом'
      };
    });
  }

  // Tolerant place matches {name, lat, lon, km} as rows.
  function placeItems(places) {
    return (Array.isArray(places) ? places : []).map(function (p) {
      return {
        name: String(p.name), rest: finite(p.km) ? Math.round(p.km) + ' км от центра карты' : '',
        lat: p.lat, lon: p.lon, zoom: 15, local: true
      };
    });
  }

  // A house that matched is what the user typed: houses and streets lead;
  // otherwise the place names do.
  function mergeOffline(addressResults, places) {
    var addr = addressItems(addressResults);
    var named = placeItems(places);
    var house = addr.some(function (i) { return i.house; });
    return house ? addr.concat(named) : named.concat(addr);
  }

  function sameSpot(a, b) {
    return basic(a.name) === basic(b.name) && Math.abs(a.lat - b.lat) < 0.01 && Math.abs(a.lon - b.lon) < 0.015;
  }

  // Online answers after the offline rows; one already listed nearby under the same name is dropped.
  function addOnline(items, online) {
    var kept = (online || []).filter(function (o) {
      return o && o.name && finite(o.lat) && finite(o.lon) && !items.some(function (i) { return sameSpot(i, o); });
    }).map(function (o) { return { name: o.name, rest: o.rest || '', lat: o.lat, lon: o.lon, zoom: 15, local: false }; });
    return items.concat(kept);
  }

  // ---- recent places ----

  // The stored list as read: broken entries and broken text are left out.
  function readRecent(text) {
    var list;
    try { list = JSON.parse(text); } catch (e) { return []; }
    if (!Array.isArray(list)) return [];
    return list.filter(function (r) {
      return r && typeof r.name === 'string' && r.name && finite(r.lat) && finite(r.lon);
    }).slice(0, RECENT_MAX).map(function (r) {
      return { name: r.name, lat: r.lat, lon: r.lon, zoom: finite(r.zoom) ? r.zoom : 15 };
    });
  }

  // The place goes first; the same place visited before leaves its old spot.
  function rememberRecent(list, place) {
    var entry = { name: String(place.name), lat: place.lat, lon: place.lon, zoom: finite(place.zoom) ? place.zoom : 15 };
    var rest = (list || []).filter(function (r) {
      return !(basic(r.name) === basic(entry.name) && Math.abs(r.lat - entry.lat) < 0.001 && Math.abs(r.lon - entry.lon) < 0.0015);
    });
    return [entry].concat(rest).slice(0, RECENT_MAX);
  }

  var OxSearchModel = {
    distanceText: distanceText, coordItem: coordItem, addressItems: addressItems, placeItems: placeItems,
    mergeOffline: mergeOffline, addOnline: addOnline, readRecent: readRecent, rememberRecent: rememberRecent
  };
  root.OxSearchModel = OxSearchModel;
  if (typeof module !== 'undefined') module.exports = OxSearchModel;
})(typeof window !== 'undefined' ? window : globalThis);
