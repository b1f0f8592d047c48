// Finding a place by its name for a typed road-route endpoint: a coordinate
// first, then the addresses of the downloaded areas, then the online
// geocoders (Photon, and Nominatim when Photon fails). The readers of the
// geocoder answers are pure; the lookup takes its fetch and hosts as given.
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

  function fetchJson(fetchFn, url, label) {
    var ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null;
    var timer = ctrl ? setTimeout(function () { ctrl.abort(); }, GEOCODER_TIMEOUT_MS) : 0;
    return fetchFn(url, ctrl ? { signal: ctrl.signal } : undefined).then(function (res) {
      if (!res.ok) throw new Error(label + ' ' + res.status);
      return res.json();
    }).finally(function () { clearTimeout(timer); });
  }

  // Photon, and Nominatim if Photon fails; both failing rejects with both texts.
  function geocode(query, o) {
    var fetchFn = o.fetch || root.fetch.bind(root);
    var hosts = o.hosts || {};
    var limit = o.limit || 5;
    return fetchJson(fetchFn, photonUrl(hosts.photon, query, limit, o.centre), 'Photon').then(readPhoton)
      .catch(function (first) {
        return fetchJson(fetchFn, nominatimUrl(hosts.nominatim, query, limit), 'Nominatim').then(readNominatim)
          .catch(function (second) { throw new Error(first.message + '; ' + second.message); });
      });
  }

  // The first address of the downloaded areas, or null; it never waits long.
  function firstAddress(query, centre, invoke) {
    if (!invoke) return Promise.resolve(null);
    var late = new Promise(function (resolve) { setTimeout(function () { resolve(null); }, ADDRESS_TIMEOUT_MS); });
    var asked = invoke('oxmaps_address_search', { query: query, lat: centre ? centre.lat : 0, lon: centre ? centre.lng : 0 })
      .then(function (hits) {
        var h = Array.isArray(hits) ? hits[0] : null;
        return h && finite(h.lat) && finite(h.lon) ? { name: String(h.name), lat: h.lat, lng: h.lon } : null;
      }, function (e) { console.warn('address search:', e); return null; });
    return Promise.race([asked, late]);
  }

  // {name, lat, lng} of the first place the text names, or null.
  // options: centre {lat, lng}, hosts {photon, nominatim}, fetch, invoke, parseCoords.
  function firstPlace(text, options) {
    var o = options || {};
    var query = String(text || '').trim();
    if (!query) return Promise.resolve(null);
    var c = o.parseCoords ? o.parseCoords(query) : null;
    if (c) return Promise.resolve({ name: '', lat: c.lat, lng: c.lon != null ? c.lon : c.lng });
    return firstAddress(query, o.centre, o.invoke).then(function (hit) {
      if (hit) return hit;
      return geocode(query, o).then(function (items) {
        return items.length ? { name: items[0].name, lat: items[0].lat, lng: items[0].lon } : null;
      }, function (e) { console.warn('geocoder:', e.message); return null; });
    });
  }

  var OxPlaceLookup = {
    photonUrl: photonUrl, nominatimUrl: nominatimUrl, readPhoton: readPhoton, readNominatim: readNominatim,
    geocode: geocode, firstPlace: firstPlace
  };
  root.OxPlaceLookup = OxPlaceLookup;
  if (typeof module !== 'undefined') module.exports = OxPlaceLookup;
})(typeof window !== 'undefined' ? window : globalThis);
