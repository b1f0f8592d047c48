// The persistent tile cache: online tiles kept in the web view's IndexedDB so
// that an area seen once shows again without a network, and the tile layer
// that draws from it. Drawing never waits on it for long: a slow database or
// back end loses to the network after 700 ms.
(function (root) {
  'use strict';
  var M = root.OxTileCacheModel;
  var doc = root.document;

  var DB_NAME = 'oxd-tile-cache';
  var STORE = 'tiles';
  var ACCESS_FLUSH_MS = 1500;
  var SAVE_DELAY_MS = 1000;
  var SAVE_PAUSE_MS = 80;
  var SAVES_AT_ONCE = 2;
  var PREFETCH_PAUSE_MS = 100;
  var DIRECT_FALLBACK_MS = 700;

  var settings = M.readSettings(root.OxUtil.readJSON(M.SETTINGS_KEY, {}));
  var state = {
    db: null,
    opening: null,
    limitBytes: settings.maxSizeGB * M.GIB,
    totals: { totalSize: 0, tileCount: 0 },
    totalsLoaded: false,
    totalsStale: false,
    totalsRun: null,
    hits: 0,
    misses: 0,
    pendingAccess: new Map(),
    accessTimer: null,
    saveQueue: [],
    inFlight: new Set(),
    activeSaves: 0,
    saveTimer: null,
    prefetchQueue: [],
    prefetchRunning: false,
    scheduledSaves: 0,
    evicting: false,
    // Set when the browser has no more room even after the cache made some:
    // tiles are still read from the cache, no new ones are written.
    writesStopped: false
  };

  function usable() { return !!state.db && settings.enabled; }
  function writable() { return usable() && !state.writesStopped; }

  function request(req) {
    return new Promise(function (resolve, reject) {
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error); };
    });
  }

  function done(tx) {
    return new Promise(function (resolve, reject) {
      tx.oncomplete = function () { resolve(); };
      tx.onerror = function () { reject(tx.error); };
      tx.onabort = function () { reject(tx.error || new Error('aborted')); };
    });
  }

  // ---- opening ----

  function open() {
    if (state.db) return Promise.resolve(state.db);
    if (state.opening) return state.opening;
    state.opening = new Promise(function (resolve) {
      settings = M.readSettings(root.OxUtil.readJSON(M.SETTINGS_KEY, {}));
      state.limitBytes = settings.maxSizeGB * M.GIB;
      var req;
      try {
        req = root.indexedDB.open(DB_NAME, 1);
      } catch (err) {
        console.warn('TileCache: IndexedDB error', err);
        resolve(null);
        return;
      }
      req.onupgradeneeded = function () {
        var store = req.result.createObjectStore(STORE, { keyPath: 'url' });
        store.createIndex('by-access', 'lastAccess');
        store.createIndex('by-layer', 'layerName');
      };
      req.onsuccess = function () {
        state.db = req.result;
        // Another tab's upgrade or the browser clearing its storage closes it under us.
        state.db.onversionchange = function () { state.db.close(); state.db = null; state.opening = null; };
        resolve(state.db);
      };
      req.onerror = function () {
        console.warn('TileCache: IndexedDB error', req.error);
        resolve(null);
      };
      req.onblocked = function () { console.warn('TileCache: IndexedDB error', 'blocked'); };
    });
    return state.opening;
  }

  // ---- reading ----

  function get(url) {
    if (!usable()) return Promise.resolve(null);
    return Promise.resolve().then(function () {
      return request(state.db.transaction(STORE, 'readonly').objectStore(STORE).get(url));
    }).then(function (record) {
      if (!record) { state.misses++; return null; }
      state.hits++;
      queueAccess(url, record.accessCount + 1);
      return record.blob;
    }).catch(function () { return null; });
  }

  function has(url) {
    if (!state.db) return Promise.resolve(false);
    return Promise.resolve().then(function () {
      return request(state.db.transaction(STORE, 'readonly').objectStore(STORE).count(url));
    }).then(function (n) { return n > 0; }).catch(function () { return false; });
  }

  function queueAccess(url, count) {
    var prev = state.pendingAccess.get(url);
    state.pendingAccess.set(url, { lastAccess: Date.now(), accessCount: Math.max(count, prev ? prev.accessCount : 0) });
    if (!state.accessTimer) state.accessTimer = setTimeout(flushAccess, ACCESS_FLUSH_MS);
  }

  function flushAccess() {
    state.accessTimer = null;
    var pending = state.pendingAccess;
    state.pendingAccess = new Map();
    if (!state.db || !pending.size) return Promise.resolve();
    return Promise.resolve().then(function () {
      var tx = state.db.transaction(STORE, 'readwrite');
      var store = tx.objectStore(STORE);
      pending.forEach(function (update, url) {
        var req = store.get(url);
        req.onsuccess = function () { if (req.result) store.put(M.mergedAccess(req.result, update)); };
      });
      return done(tx);
    }).catch(function () {});
  }

  // ---- writing and eviction ----

  function put(url, blob, layerName, retried) {
    if (!writable() || !blob) return Promise.resolve();
    var size = blob.size || 0;
    var old = null;
    var refused = null;
    return Promise.resolve().then(function () {
      var tx = state.db.transaction(STORE, 'readwrite');
      var store = tx.objectStore(STORE);
      var req = store.get(url);
      req.onsuccess = function () {
        old = req.result || null;
        var write = store.put(M.writtenRecord(old, url, blob, size, layerName || '?', Date.now()));
        // WebKit reports a full quota on the write itself; its transaction
        // then aborts with no error of its own.
        write.onerror = function () { refused = write.error; };
      };
      return done(tx);
    }).then(function () {
      // The limit holds from the first write of a run, not only once the
      // cache tab has counted the store.
      if (!state.totalsLoaded) { state.totalsStale = true; return keepLimit(); }
      state.totals = M.totalsAfterWrite(state.totals, old ? old.size : 0, size, !old);
      if (M.overLimit(state.totals, state.limitBytes)) return evict();
    }).catch(function (err) {
      if (M.isQuotaError(refused) || M.isQuotaError(err)) return quotaFull(url, blob, layerName, retried);
    });
  }

  // Counts the store once (the write just made is in the count) and evicts
  // when it is over the limit; later writes keep the totals as they go.
  function keepLimit() {
    return loadTotals().then(function (t) { if (M.overLimit(t, state.limitBytes)) return evict(); });
  }

  // A write refused for want of room: drop the least recently read quarter
  // and try once more; refused again (or nothing to drop), stop writing for
  // this session with one warning. The map itself never notices.
  function quotaFull(url, blob, layerName, retried) {
    if (retried) return stopWrites();
    // Counted afresh: the running totals are an estimate, and a quarter of an
    // overestimate may drop nothing at all.
    return loadTotals().then(function (t) {
      if (!t.totalSize) return stopWrites();
      return evict(M.quotaTarget(t.totalSize)).then(function () { return put(url, blob, layerName, true); });
    });
  }

  function stopWrites() {
    if (state.writesStopped) return;
    state.writesStopped = true;
    state.saveQueue.length = 0;
    state.prefetchQueue.length = 0;
    if (root.OxNotices) {
      root.OxNotices.showToast('⚠ Кэш карт: браузеру не хватает места — новые тайлы не сохраняются до перезапуска. ' +
        'Уже сохранённые показываются как прежде.', 'warning');
    }
  }

  // Down to the cache's own target, or to `targetBytes` when given.
  function evict(targetBytes) {
    if (state.evicting || !state.db) return Promise.resolve();
    state.evicting = true;
    return new Promise(function (resolve) {
      var tx = state.db.transaction(STORE, 'readwrite');
      var cursorReq = tx.objectStore(STORE).index('by-access').openCursor();
      cursorReq.onsuccess = function () {
        var cursor = cursorReq.result;
        var enough = targetBytes == null ? M.underTarget(state.totals.totalSize, state.limitBytes)
          : state.totals.totalSize <= targetBytes;
        if (!cursor || enough) return;
        state.totals.totalSize -= cursor.value.size || 0;
        state.totals.tileCount -= 1;
        cursor.delete();
        cursor.continue();
      };
      tx.oncomplete = tx.onerror = tx.onabort = function () { resolve(); };
    }).then(function () { state.evicting = false; });
  }

  // Counts and sums the store in one scan; callers that arrive meanwhile share it.
  function loadTotals() {
    if (!state.db) return Promise.resolve(state.totals);
    if (state.totalsRun) return state.totalsRun;
    state.totalsRun = new Promise(function (resolve) {
      var totals = { totalSize: 0, tileCount: 0 };
      var tx = state.db.transaction(STORE, 'readonly');
      var cursorReq = tx.objectStore(STORE).openCursor();
      cursorReq.onsuccess = function () {
        var cursor = cursorReq.result;
        if (!cursor) return;
        totals.totalSize += cursor.value.size || 0;
        totals.tileCount += 1;
        cursor.continue();
      };
      tx.oncomplete = function () {
        state.totals = totals;
        state.totalsLoaded = true;
        state.totalsStale = false;
        resolve(totals);
      };
      tx.onerror = tx.onabort = function () { resolve(state.totals); };
    }).then(function (totals) { state.totalsRun = null; return totals; });
    return state.totalsRun;
  }

  function totals() {
    return !state.totalsLoaded || state.totalsStale ? loadTotals() : Promise.resolve(state.totals);
  }

  function getLayerStats(nameOf) {
    if (!state.db) return Promise.resolve([]);
    return new Promise(function (resolve) {
      var byName = {};
      var tx = state.db.transaction(STORE, 'readonly');
      var cursorReq = tx.objectStore(STORE).openCursor();
      cursorReq.onsuccess = function () {
        var cursor = cursorReq.result;
        if (!cursor) return;
        var name = cursor.value.layerName || '?';
        var row = byName[name] || (byName[name] = { count: 0, size: 0 });
        row.count += 1;
        row.size += cursor.value.size || 0;
        cursor.continue();
      };
      tx.oncomplete = function () { resolve(M.sortedLayerStats(byName, nameOf)); };
      tx.onerror = tx.onabort = function () { resolve([]); };
    });
  }

  function clearAll() {
    if (!state.db) return Promise.resolve();
    return Promise.resolve().then(function () {
      var tx = state.db.transaction(STORE, 'readwrite');
      tx.objectStore(STORE).clear();
      return done(tx);
    }).then(function () {
      state.totals = { totalSize: 0, tileCount: 0 };
      state.totalsLoaded = true;
      state.totalsStale = false;
      state.writesStopped = false;
    }).catch(function () {});
  }

  // ---- settings ----

  function saveSettings() {
    root.OxUtil.writeJSON(M.SETTINGS_KEY, M.settingsRecord(settings.enabled, state.limitBytes, settings.prefetch));
  }

  function setEnabled(on) { settings.enabled = !!on; saveSettings(); }
  function setPrefetch(on) { settings.prefetch = !!on; if (!on) clearPrefetchQueue(); saveSettings(); }
  // A lowered limit takes effect at the next write.
  function setLimit(bytes) { state.limitBytes = Math.max(0, Number(bytes) || 0); saveSettings(); }

  // ---- fetching tile bytes for the cache ----

  function bytesBlob(bytes, url) {
    return new Blob([bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)], { type: M.mimeFromUrl(url) });
  }

  function viaHttp(url) {
    return fetch(url, { credentials: 'omit' }).then(function (res) {
      if (!res.ok) return null;
      return res.blob().then(function (b) { return b.size ? b : null; });
    }).catch(function () { return null; });
  }

  function viaBackend(url) {
    if (!root.OxBackend || !root.OxBackend.hasShell()) return Promise.resolve(null);
    return Promise.resolve().then(function () {
      return root.OxBackend.invokeBackend('fetch_tile_bytes', { url: url });
    }).then(function (bytes) {
      return bytes && bytes.length ? bytesBlob(bytes, url) : null;
    }, function (err) {
      console.warn('Native tile cache fetch failed:', err);
      return null;
    });
  }

  function viaCanvas(url) {
    return new Promise(function (resolve) {
      var img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = function () {
        try {
          var canvas = doc.createElement('canvas');
          canvas.width = img.naturalWidth || 256;
          canvas.height = img.naturalHeight || 256;
          canvas.getContext('2d').drawImage(img, 0, 0);
          canvas.toBlob(function (b) { resolve(b && b.size ? b : null); }, 'image/png');
        } catch (err) { resolve(null); }
      };
      img.onerror = function () { resolve(null); };
      img.src = url;
    });
  }

  function fetchTileBlobForCache(url) {
    return viaHttp(url).then(function (b) { return b || viaBackend(url); }).then(function (b) { return b || viaCanvas(url); });
  }

  // ---- background saving and prefetch ----

  function queueSave(url, layerName) {
    if (!writable()) return;
    M.enqueueSave(state.saveQueue, state.inFlight, { url: url, layerName: layerName });
    processSaves();
  }

  function processSaves() {
    state.saveTimer = null;
    while (state.activeSaves < SAVES_AT_ONCE && state.saveQueue.length) {
      var entry = state.saveQueue.shift();
      state.activeSaves++;
      saveOne(entry);
    }
  }

  function saveOne(entry) {
    fetchTileBlobForCache(entry.url).then(function (blob) {
      return blob ? put(entry.url, blob, entry.layerName) : null;
    }).catch(function () {}).then(function () {
      state.activeSaves--;
      state.inFlight.delete(entry.url);
      if (state.saveQueue.length && !state.saveTimer) state.saveTimer = setTimeout(processSaves, SAVE_PAUSE_MS);
    });
  }

  function queuePrefetch(url, layerName) {
    if (!settings.prefetch || !writable()) return;
    M.enqueuePrefetch(state.prefetchQueue, { url: url, layerName: layerName });
    if (!state.prefetchRunning) runPrefetch();
  }

  function runPrefetch() {
    var entry = state.prefetchQueue.pop();
    if (!entry) { state.prefetchRunning = false; return; }
    state.prefetchRunning = true;
    has(entry.url).then(function (cached) {
      if (cached) return null;
      return fetchTileBlobForCache(entry.url).then(function (blob) { return blob ? put(entry.url, blob, entry.layerName) : null; });
    }).catch(function () {}).then(function () { setTimeout(runPrefetch, PREFETCH_PAUSE_MS); });
  }

  function clearPrefetchQueue() { state.prefetchQueue.length = 0; }

  // Tiles still on their way into the cache: due, queued, being fetched or prefetched.
  function pendingSaves() {
    return state.scheduledSaves + state.saveQueue.length + state.activeSaves + state.prefetchQueue.length
      + (state.prefetchRunning ? 1 : 0);
  }

  // ---- probing a tile server ----

  function probeTileStatus(url, timeoutMs) {
    if (!/^https?:\/\//i.test(String(url || ''))) return Promise.resolve('error');
    var ctrl = new AbortController();
    var timer = setTimeout(function () { ctrl.abort(); }, timeoutMs || 6000);
    return fetch(url, { cache: 'no-store', credentials: 'omit', signal: ctrl.signal }).then(function (res) {
      return res.arrayBuffer().then(function (buf) { return M.probeFromStatus(res.status, buf.byteLength); });
    }).catch(function () {
      if (!root.OxBackend || !root.OxBackend.hasShell()) return 'error';
      return Promise.resolve().then(function () {
        return root.OxBackend.invokeBackend('fetch_tile_bytes', { url: url });
      }).then(function (bytes) { return M.probeFromBackend(bytes); }, function (err) { return M.probeFromBackend(null, err); });
    }).then(function (answer) { clearTimeout(timer); return answer; });
  }

  // The other maps of the family that have a tile at this point, [] when none
  // has, or null when the name is not of the family or nothing could be checked.
  function coverageAlternatives(name, lat, lng, zoom) {
    var map = root.OxMap;
    if (!map || !Number.isFinite(lat) || !Number.isFinite(lng)) return Promise.resolve(null);
    var member = M.coverageMember(map.hiddenAliases(name));
    if (!member) return Promise.resolve(null);
    var others = M.COVERAGE_FAMILY.filter(function (m) { return m !== member; }).map(function (m) {
      return map.resolveBaseLayerName(m) || m;
    });
    return Promise.all(others.map(function (label) {
      var tile = M.coverageTile(lat, lng, zoom, map.getLayerAvailableMaxZoom(label));
      var url = map.getTileUrl(label, tile.x, tile.y, tile.z);
      return url ? probeTileStatus(url, 5000) : Promise.resolve('error');
    })).then(function (results) { return M.coverageAnswer(others, results); });
  }

  // ---- the tile layer that draws from the cache ----

  var CachedTileLayer = null;

  function layerClass() {
    if (CachedTileLayer) return CachedTileLayer;
    CachedTileLayer = root.OxMap.TileLayer.extend({
      createTile: function (coords, ready) {
        var layer = this;
        var img = doc.createElement('img');
        img.setAttribute('role', 'presentation');
        img.alt = '';
        var url = this.getTileUrl(coords);
        // A tile drawn from the cache shows a blob address; the tile's own stays readable.
        img.dataset.tileUrl = url;
        var name = this.options._cacheName || 'unknown';
        var finished = false;
        var direct = false;
        var objectUrl = null;

        function release() { if (objectUrl) { URL.revokeObjectURL(objectUrl); objectUrl = null; } }
        function finish(err) {
          if (finished) return;
          finished = true;
          ready(err, img);
        }
        function failed() { var e = new Error('tile failed'); e.tileUrl = url; finish(e); }
        function loadDirect() {
          if (direct) return;
          direct = true;
          clearTimeout(timer);
          release();
          img.onload = function () { finish(null); };
          img.onerror = function () {
            // Without a network a slow cache may still hold the tile: its answer is worth the wait then.
            if (!lookup) { failed(); return; }
            lookup.then(function (blob) {
              if (finished || !blob) { failed(); return; }
              objectUrl = URL.createObjectURL(blob);
              img.onload = function () { release(); finish(null); };
              img.onerror = function () { release(); failed(); };
              img.src = objectUrl;
            });
          };
          img.src = url;
        }
        var timer = setTimeout(loadDirect, DIRECT_FALLBACK_MS);
        var lookup = null;

        open().then(function () {
          if (direct) return null;
          if (!usable()) { loadDirect(); return null; }
          lookup = get(url);
          return lookup.then(function (blob) {
            if (direct) return;
            if (!blob) {
              lookup = null;
              loadDirect();
              state.scheduledSaves++;
              setTimeout(function () {
                state.scheduledSaves--;
                queueSave(url, name);
                if (settings.prefetch) {
                  M.neighbours(coords).forEach(function (c) {
                    if (c.x < 0 || c.y < 0 || c.x >= Math.pow(2, c.z) || c.y >= Math.pow(2, c.z)) return;
                    queuePrefetch(layer.getTileUrl(c), name);
                  });
                }
              }, SAVE_DELAY_MS);
              return;
            }
            clearTimeout(timer);
            objectUrl = URL.createObjectURL(blob);
            img.onload = function () { release(); if (!direct) finish(null); };
            img.onerror = function () { release(); loadDirect(); };
            img.src = objectUrl;
          });
        }).catch(function () { loadDirect(); });
        return img;
      }
    });
    return CachedTileLayer;
  }

  // A layer with the cache's name for its tiles; a plain one while the cache is off.
  function layer(url, options, name) {
    var opts = Object.assign({}, options, { _cacheName: name || 'unknown' });
    if (!settings.enabled) return new root.OxMap.TileLayer(url, opts);
    var Cls = layerClass();
    return new Cls(url, opts);
  }

  var OxTileCache = {
    open: open, get: get, has: has, put: put,
    queueSave: queueSave, queuePrefetch: queuePrefetch, clearPrefetchQueue: clearPrefetchQueue, pendingSaves: pendingSaves,
    getLayerStats: getLayerStats, clearAll: clearAll, totals: totals, flushAccess: flushAccess,
    saveSettings: saveSettings, setEnabled: setEnabled, setPrefetch: setPrefetch, setLimit: setLimit,
    enabled: function () { return settings.enabled; },
    prefetch: function () { return settings.prefetch; },
    limitBytes: function () { return state.limitBytes; },
    session: function () { return { hits: state.hits, misses: state.misses }; },
    formatSize: M.formatSize,
    fetchTileBlobForCache: fetchTileBlobForCache,
    probeTileStatus: probeTileStatus,
    coverageAlternatives: coverageAlternatives,
    layer: layer
  };
  root.OxTileCache = OxTileCache;
  root.TileCache = OxTileCache;
  root.probeTileStatus = probeTileStatus;
  root.coverageAlternatives = coverageAlternatives;
  root.fetchTileBlobForCache = fetchTileBlobForCache;
})(typeof window !== 'undefined' ? window : globalThis);
