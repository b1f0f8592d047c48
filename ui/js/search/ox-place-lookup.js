// Finding places by a typed text, for the search bar and for typed road-route
// endpoints: a coordinate asks nobody; otherwise the place names and the
// addresses of the downloaded areas and the online geocoders (Photon, and
// Nominatim when Photon fails) are asked at once. The readers of the geocoder
// answers are pure; the searches take their fetch, bridge and hosts as given.
(function (root) {
  'use strict';

  var GEOCODER_TIMEOUT_MS = 10000;
  var ADDRESS_TIMEOUT_MS = 1500;

  function base(host) { return String(host || '').replace(/\/+$/, ''); }
  function photonUrl(host, query, limit, centre) {
    var url = base(host) + '/api/?q=' + encodeURIComponent(query) + '&limit=' + limit + '&lang=default';
    // The map centre ranks nearby places first.
    if (centre) url += '&lat=' + centre.lat.toFixed(4) + '&lon=' + centre.lng.toFixed(4);
    return url;
  }
  function nominatimUrl(host, query, limit) {
    return base(host) + '/search?q=' + encodeURIComponent(query) + '&format=json&limit=' + limit + '&accept-language=ru';
  }

  // A display name "a, b, c, …" as a result: its first part names it, the next two describe it.
  function itemFrom(display, lat, lon) {
    var parts = String(display).split(',').map(function (s) { return s.trim(); }).filter(Boolean);
    return { name: parts[0] || '', rest: parts.slice(1, 3).join(', '), lat: lat, lon: lon };
  }
  function finite(v) { return typeof v === 'number' && isFinite(v); }

  function readPhoton(body) {
    var out = [];
    ((body && body.features) || []).forEach(function (f) {
      var c = f && f.geometry && f.geometry.coordinates, p = (f && f.properties) || {};
      if (!Array.isArray(c) || !finite(Number(c[0])) || !finite(Number(c[1])) || !p.name) return;
      var seen = [];
      [p.name, p.city !== p.name ? p.city : '', p.county, p.state, p.country].forEach(function (v) {
        var t = v == null ? '' : String(v).trim();
        if (t && seen.indexOf(t) < 0) seen.push(t);
      });
      out.push(itemFrom(seen.join(', '), Number(c[1]), Number(c[0])));
    });
    return out;
  }
  function readNominatim(body) {
    if (!Array.isArray(body)) throw new Error('Nominatim: неожиданный ответ');
    var out = [];
    body.forEach(function (r) {
      var lat = Number(r && r.lat), lon = Number(r && r.lon);
      if (r && r.display_name && finite(lat) && finite(lon)) out.push(itemFrom(r.display_name, lat, lon));
    });
    return out;
  }

  function fetchJson(fetchFn, url, label, ms) {
    var ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null;
    var timer = ctrl ? setTimeout(function () { ctrl.abort(); }, ms || GEOCODER_TIMEOUT_MS) : 0;
    return fetchFn(url, ctrl ? { signal: ctrl.signal } : undefined).then(function (res) {
      if (!res.ok) throw new Error(label + ' ' + res.status);
      return res.json();
    }).finally(function () { clearTimeout(timer); });
  }

  // Photon, and Nominatim if Photon fails; both failing rejects with both
  // texts. Each request is given o.timeoutMs (10 s unless told).
  function geocode(query, o) {
    var fetchFn = o.fetch || root.fetch.bind(root);
    var hosts = o.hosts || {};
    var limit = o.limit || 5;
    return fetchJson(fetchFn, photonUrl(hosts.photon, query, limit, o.centre), 'Photon', o.timeoutMs).then(readPhoton)
      .catch(function (first) {
        return fetchJson(fetchFn, nominatimUrl(hosts.nominatim, query, limit), 'Nominatim', o.timeoutMs).then(readNominatim)
          .catch(function (second) { throw new Error(first.message + '; ' + second.message); });
      });
  }

  // The addresses of the downloaded areas; an error or an answer later than
  // the budget counts as none, so the other sources never wait long.
  function addressSearch(query, centre, invoke) {
    if (!invoke) return Promise.resolve([]);
    var timer = 0;
    var late = new Promise(function (resolve) { timer = setTimeout(function () { resolve([]); }, ADDRESS_TIMEOUT_MS); });
    var asked = Promise.resolve().then(function () {
      return invoke('oxmaps_address_search', { query: query, lat: centre ? centre.lat : 0, lon: centre ? centre.lng : 0 });
    }).then(function (hits) { return Array.isArray(hits) ? hits : []; },
      function (e) { console.warn('address search:', e); return []; });
    return Promise.race([asked, late]).finally(function () { clearTimeout(timer); });
  }

  function placeSearch(query, centre, places) {
    if (!places) return Promise.resolve([]);
    return Promise.resolve().then(function () {
      return places(query, { limit: 4, center: centre ? { lat: centre.lat, lon: centre.lng } : undefined });
    }).then(function (list) { return Array.isArray(list) ? list : []; },
      function (e) { console.warn('place search:', e); return []; });
  }

  // Every source of a query at once. A coordinate asks nobody: {coords: item}.
  // Otherwise {offline, online}: offline resolves with the merged rows of the
  // downloaded areas; online with {items} or {error}, never rejecting.
  // options: centre {lat, lng}, hosts, fetch, invoke, places (the tolerant
  // place search), parseCoords, formatDM, online (false: no geocoder).
  function search(text, options) {
    var o = options || {};
    var query = String(text || '').trim();
    var c = o.parseCoords ? o.parseCoords(query) : null;
    if (c) return { coords: model().coordItem({ lat: c.lat, lon: c.lon != null ? c.lon : c.lng }, o.formatDM) };
    var offline = Promise.all([addressSearch(query, o.centre, o.invoke), placeSearch(query, o.centre, o.places)])
      .then(function (r) { return model().mergeOffline(r[0], r[1]); });
    var online = o.online === false ? Promise.resolve({ items: [] })
      : geocode(query, o).then(function (items) { return { items: items }; },
        function (e) { console.warn('geocoder:', e.message); return { error: e.message }; });
    return { offline: offline, online: online };
  }

  // {name, lat, lng} of the first place the text names, or null: the search
  // bar's own order, and the network only when the downloaded areas know nothing.
  function firstPlace(text, options) {
    var o = options || {};
    var query = String(text || '').trim();
    if (!query) return Promise.resolve(null);
    var found = search(query, Object.assign({}, o, { online: false }));
    var asPlace = function (i) { return { name: i.coords ? '' : i.name, lat: i.lat, lng: i.lon }; };
    if (found.coords) return Promise.resolve(asPlace(found.coords));
    return found.offline.then(function (items) {
      if (items.length) return asPlace(items[0]);
      return geocode(query, o).then(function (online) {
        return online.length ? asPlace(online[0]) : null;
      }, function (e) { console.warn('geocoder:', e.message); return null; });
    });
  }

  function model() { return root.OxSearchModel || require('./ox-search-model.js'); }

  var OxPlaceLookup = {
    photonUrl: photonUrl, nominatimUrl: nominatimUrl, readPhoton: readPhoton, readNominatim: readNominatim,
    geocode: geocode, search: search, firstPlace: firstPlace
  };
  root.OxPlaceLookup = OxPlaceLookup;
  if (typeof module !== 'undefined') module.exports = OxPlaceLookup;
})(typeof window !== 'undefined' ? window : globalThis);
