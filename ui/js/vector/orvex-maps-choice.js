// Decisions of the vector base layer that need neither the map nor the
// document: which area lies under a point, which theme an area is drawn in,
// what lies under a downloaded raster map.
(function (root) {
  'use strict';

  function validPoint(lat, lng) {
    return typeof lat === 'number' && typeof lng === 'number' && isFinite(lat) && isFinite(lng)
      && lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180;
  }

  // [west, south, east, north]; anything else contains nothing.
  function boundsContain(bounds, lat, lng) {
    if (!Array.isArray(bounds) || bounds.length !== 4) return false;
    if (!bounds.every(function (v) { return typeof v === 'number' && isFinite(v); })) return false;
    return lng >= bounds[0] && lng <= bounds[2] && lat >= bounds[1] && lat <= bounds[3];
  }

  // One candidate per area id: the local record, or (with `includeCatalog`)
  // the catalogue entry of an area not downloaded or whose file is broken.
  // Catalogue bounds come first: the server knows the area's real extent,
  // the file only the tiles it holds.
  // -> [{id, bounds, error, overview, downloaded}]
  function candidates(local, catalog, includeCatalog, isOverview) {
    var byId = {};
    var order = [];
    var entries = catalog && Array.isArray(catalog.maps) ? catalog.maps : [];
    function catalogEntry(id) {
      for (var i = 0; i < entries.length; i++) if (entries[i] && entries[i].id === id) return entries[i];
      return null;
    }
    (Array.isArray(local) ? local : []).forEach(function (m) {
      if (!m || typeof m.id !== 'string' || byId[m.id]) return;
      var entry = catalogEntry(m.id);
      var broken = !!m.error;
      byId[m.id] = {
        id: m.id,
        bounds: entry && Array.isArray(entry.bounds) ? entry.bounds : m.bounds,
        error: broken && !(includeCatalog && entry) ? String(m.error) : null,
        overview: !!isOverview(m) || !!(entry && isOverview(entry)),
        downloaded: !broken
      };
      order.push(m.id);
    });
    if (includeCatalog) {
      entries.forEach(function (e) {
        if (!e || typeof e.id !== 'string' || byId[e.id]) return;
        byId[e.id] = { id: e.id, bounds: e.bounds, error: null, overview: !!isOverview(e), downloaded: false };
        order.push(e.id);
      });
    }
    return order.map(function (id) { return byId[id]; });
  }

  // `polygon`: what the overview's region polygons say at the point (an id),
  // or null/undefined when they were not asked or hold no region there.
  function pickRegion(list, lat, lng, prefer, polygon) {
    if (!validPoint(lat, lng)) return null;
    var usable = (list || []).filter(function (c) { return c && !c.error; });
    if (typeof polygon === 'string' && polygon) {
      return usable.some(function (c) { return c.id === polygon; }) ? polygon : null;
    }
    if (prefer) {
      var preferred = usable.find(function (c) { return c.id === prefer; });
      if (preferred && boundsContain(preferred.bounds, lat, lng)) return prefer;
    }
    var hit = usable.find(function (c) { return !c.overview && boundsContain(c.bounds, lat, lng); });
    return hit ? hit.id : null;
  }

  // The area drawn under a downloaded raster map.
  function underlayId(list, lat, lng, webgl, overviewId) {
    if (!webgl) return null;
    var downloaded = (list || []).filter(function (c) { return c && c.downloaded && !c.error; });
    var here = validPoint(lat, lng) ? pickRegion(downloaded, lat, lng, null, null) : null;
    if (here) return here;
    return downloaded.some(function (c) { return c.id === overviewId; }) ? overviewId : null;
  }

  // Precedence: chosen since start, stored for the area, stored last, default.
  function themeChoice(remembered, storedForArea, storedLast, normalize) {
    if (typeof remembered === 'string' && remembered) return normalize(remembered);
    if (typeof storedForArea === 'string' && storedForArea) return normalize(storedForArea);
    if (typeof storedLast === 'string' && storedLast) return normalize(storedLast);
    return normalize('');
  }

  // Whether the automatic switch may act now.
  function autoSwitchAllowed(s) {
    return !!(s && s.vectorBase && s.drawn && s.autoSwitch && !s.moving && s.zoom >= 6 && !s.offlineActive);
  }

  var OrvexMapsChoice = {
    validPoint: validPoint, boundsContain: boundsContain, candidates: candidates, pickRegion: pickRegion,
    underlayId: underlayId, themeChoice: themeChoice, autoSwitchAllowed: autoSwitchAllowed
  };
  root.OrvexMapsChoice = OrvexMapsChoice;
  if (typeof module !== 'undefined') module.exports = OrvexMapsChoice;
})(typeof window !== 'undefined' ? window : globalThis);
