// The rules of the persistent tile cache, apart from IndexedDB and the map:
// its settings, sizes, the bounded queues, which records eviction takes, how
// a probe answer is read and where the neighbours and coverage tiles lie.
(function (root) {
  'use strict';

  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);
  var GIB = 1073741824;
  var MIB = 1048576;
  var SETTINGS_KEY = 'oxd-cache-settings';
  var DEFAULT_GB = 3;
  var MIN_GB = 1;
  var MAX_GB = 10;
  var SAVE_QUEUE_MAX = 96;
  var PREFETCH_QUEUE_MAX = 64;
  // Eviction frees a little more than the overshoot, so that the next few
  // writes do not each start a cursor of their own.
  var EVICT_TARGET = 0.85;

  // Only an explicit false switches the cache off; a size of 0 or none means the default.
  function readSettings(raw) {
    var s = raw && typeof raw === 'object' ? raw : {};
    var gb = Math.round(Number(s.maxSizeGB));
    return {
      enabled: s.enabled !== false,
      maxSizeGB: Number.isFinite(gb) && gb > 0 ? gb : DEFAULT_GB,
      prefetch: s.prefetch === true
    };
  }

  function settingsRecord(enabled, limitBytes, prefetch) {
    return { enabled: !!enabled, maxSizeGB: Math.round(limitBytes / GIB), prefetch: !!prefetch };
  }

  function formatSize(bytes) {
    var b = Math.max(0, Number(bytes) || 0);
    if (b >= GIB) return Tx.trimmed(b / GIB, 1) + ' ГБ';
    if (b >= MIB) return Math.round(b / MIB) + ' МБ';
    return Math.round(b / 1024) + ' КБ';
  }

  // Russian digit grouping: a thin no-break space between thousands.
  function groupDigits(n) {
    return String(Math.max(0, Math.round(Number(n) || 0))).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
  }

  function fillPercent(total, limit) {
    if (!(limit > 0)) return 0;
    return Math.min(100, Math.round(total / limit * 100));
  }

  function mimeFromUrl(url) {
    var path = String(url || '').split(/[?#]/)[0].toLowerCase();
    if (/\.jpe?g$/.test(path)) return 'image/jpeg';
    if (/\.webp$/.test(path)) return 'image/webp';
    if (/\.gif$/.test(path)) return 'image/gif';
    return 'image/png';
  }

  // The new record of a write: the count goes on and the first write's time stays.
  function writtenRecord(old, url, blob, size, layerName, now) {
    return {
      url: url, blob: blob, size: size, layerName: layerName,
      lastAccess: now,
      accessCount: old ? (old.accessCount || 0) + 1 : 1,
      createdAt: old && old.createdAt ? old.createdAt : now
    };
  }

  // A late or lost access update must never lower the count.
  function mergedAccess(record, update) {
    return Object.assign({}, record, {
      lastAccess: update.lastAccess,
      accessCount: Math.max(record.accessCount || 0, update.accessCount || 0)
    });
  }

  // Totals after a write: a rewritten URL keeps the count and moves the size by the difference.
  function totalsAfterWrite(totals, oldSize, newSize, wasNew) {
    return {
      totalSize: totals.totalSize + newSize - (oldSize || 0),
      tileCount: totals.tileCount + (wasNew ? 1 : 0)
    };
  }

  function overLimit(totals, limitBytes) { return totals.totalSize > limitBytes; }
  function underTarget(totalSize, limitBytes) { return totalSize <= limitBytes * EVICT_TARGET; }

  // The browser may run out of room for the origin long before the cache
  // reaches its own limit. Then the cache shrinks to three quarters of what
  // it holds, whatever its limit says, and the write is tried once more.
  var QUOTA_KEEP = 0.75;
  function quotaTarget(totalSize) { return Math.floor(Math.max(0, totalSize) * QUOTA_KEEP); }
  function isQuotaError(err) {
    return !!err && (err.name === 'QuotaExceededError' || err.code === 22);
  }

  // Appends a background save; the oldest surplus entries drop out of the queue
  // and of the in-flight set, so they may be queued again later.
  function enqueueSave(queue, inFlight, entry) {
    if (inFlight.has(entry.url)) return [];
    inFlight.add(entry.url);
    queue.push(entry);
    var dropped = queue.length > SAVE_QUEUE_MAX ? queue.splice(0, queue.length - SAVE_QUEUE_MAX) : [];
    dropped.forEach(function (e) { inFlight.delete(e.url); });
    return dropped;
  }

  // The prefetch queue keeps its oldest 64 waiting entries; the worker takes the newest.
  function enqueuePrefetch(queue, entry) {
    if (queue.length > PREFETCH_QUEUE_MAX) queue.length = PREFETCH_QUEUE_MAX;
    queue.push(entry);
  }

  function neighbours(coords) {
    var out = [];
    for (var dy = -1; dy <= 1; dy++) {
      for (var dx = -1; dx <= 1; dx++) {
        if (dx || dy) out.push({ x: coords.x + dx, y: coords.y + dy, z: coords.z });
      }
    }
    return out;
  }

  function probeFromStatus(status, bodyLength) {
    if (status === 404 || status === 410 || status === 204) return 'missing';
    if (status < 200 || status > 299) return 'error';
    return bodyLength > 0 ? 'ok' : 'missing';
  }

  // The back end's answer when the page could not ask the server itself.
  function probeFromBackend(bytes, error) {
    if (error !== undefined && error !== null) {
      return /(^|\D)(404|410|204)(\D|$)/.test(String(error && error.message || error)) ? 'missing' : 'error';
    }
    return bytes && bytes.length ? 'ok' : 'missing';
  }

  // Maps of one source with different coverage: when one has no tile, another may.
  var COVERAGE_FAMILY = ['ГГЦ 250м', 'ГГЦ 500м', 'ГГЦ 1км', 'ГГЦ 2км', 'Генштаб 250м'];

  // The member of the family the name stands for (through its aliases), or null.
  function coverageMember(aliases) {
    for (var i = 0; i < COVERAGE_FAMILY.length; i++) {
      if (aliases.indexOf(COVERAGE_FAMILY[i]) >= 0) return COVERAGE_FAMILY[i];
    }
    return null;
  }

  function coverageTile(lat, lng, zoom, maxZoom) {
    var z = Math.round(zoom == null || !Number.isFinite(Number(zoom)) ? 10 : Number(zoom));
    z = Math.max(0, Math.min(maxZoom, z));
    var n = Math.pow(2, z);
    var rad = lat * Math.PI / 180;
    var x = Math.floor((lng + 180) / 360 * n);
    var y = Math.floor((1 - Math.asinh(Math.tan(rad)) / Math.PI) / 2 * n);
    return { x: Math.max(0, Math.min(n - 1, x)), y: Math.max(0, Math.min(n - 1, y)), z: z };
  }

  // Every probe failing means nothing could be checked; else the members that have the tile.
  function coverageAnswer(members, results) {
    if (!results.length || results.every(function (r) { return r === 'error'; })) return null;
    return members.filter(function (m, i) { return results[i] === 'ok'; });
  }

  // nameOf (optional) gives the name a map is shown under: tiles stored under
  // a map's built-in name and under its catalogue label are one map, one row.
  function sortedLayerStats(byName, nameOf) {
    var merged = {};
    Object.keys(byName).forEach(function (name) {
      var shown = nameOf ? nameOf(name) : name;
      var row = merged[shown] || (merged[shown] = { name: shown, count: 0, size: 0 });
      row.count += byName[name].count;
      row.size += byName[name].size;
    });
    return Object.keys(merged).map(function (k) { return merged[k]; }).sort(function (a, b) { return b.size - a.size; });
  }

  var OxTileCacheModel = {
    quotaTarget: quotaTarget, isQuotaError: isQuotaError,
    GIB: GIB, SETTINGS_KEY: SETTINGS_KEY, MIN_GB: MIN_GB, MAX_GB: MAX_GB,
    SAVE_QUEUE_MAX: SAVE_QUEUE_MAX, PREFETCH_QUEUE_MAX: PREFETCH_QUEUE_MAX, COVERAGE_FAMILY: COVERAGE_FAMILY,
    readSettings: readSettings, settingsRecord: settingsRecord, formatSize: formatSize, groupDigits: groupDigits,
    fillPercent: fillPercent, mimeFromUrl: mimeFromUrl, writtenRecord: writtenRecord, mergedAccess: mergedAccess,
    totalsAfterWrite: totalsAfterWrite, overLimit: overLimit, underTarget: underTarget,
    enqueueSave: enqueueSave, enqueuePrefetch: enqueuePrefetch, neighbours: neighbours,
    probeFromStatus: probeFromStatus, probeFromBackend: probeFromBackend,
    coverageMember: coverageMember, coverageTile: coverageTile, coverageAnswer: coverageAnswer,
    sortedLayerStats: sortedLayerStats
  };
  root.OxTileCacheModel = OxTileCacheModel;
  if (typeof module !== 'undefined') module.exports = OxTileCacheModel;
})(typeof window !== 'undefined' ? window : globalThis);
