// The offline maps on the page: the "Офлайн-карты" window with the files of
// the maps folder and the files connected from elsewhere, each switched on
// as a layer above the base whose tiles come from the back end, its red
// outline, the "Скачанные карты" rows of the layer window, the base map
// standing aside while offline maps are shown, and the session's list of
// switched-on maps.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var R = root.OxOfflineRules;

  var OFFLINE_MAP_REGISTRY_KEY = 'oxd-offline-map-sources';
  var LAST_OPEN_DIR = 'oxd-last-open-dir';
  var OFFLINE_EMPTY_TILE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

  var offlineMaps = {};      // key -> entry
  var activationCounter = 0;
  var pendingRestore = null; // paths from the session, until the first scan applied them
  var restoreRan = false;
  var scannedOnce = false;
  var scanning = null;
  var outlines = {};         // key -> {layers, segments (once the outline came)}
  var baseRemoved = false;   // the online base was taken off the map for offline maps

  function toast(text, type) { root.OxNotices.showToast(text, type); }
  function hasShell() { return root.OxBackend.hasShell(); }
  function shell() { return root.OxShell; }
  function invoke(name, args) { return Promise.resolve().then(function () { return root.invokeBackend(name, args); }); }
  function messageOf(err) { return err && err.message ? err.message : String(err); }
  function mapsFolder() { return root.OxWorkFolder.subfolder('maps'); }
  function map() { return root.OxMap && root.OxMap.map; }
  function storageGet(key) { try { return root.localStorage.getItem(key); } catch (e) { return null; } }
  function storageSet(key, value) { try { root.localStorage.setItem(key, value); } catch (e) { /* a convenience only */ } }

  // ---- the register of connected files ----

  function readRegistry() { return R.parseRegistry(storageGet(OFFLINE_MAP_REGISTRY_KEY)); }
  function writeRegistry(list) { storageSet(OFFLINE_MAP_REGISTRY_KEY, JSON.stringify(list)); }

  // The back end keeps the grant of a connected file across restarts; a
  // failure only means the file must be connected again after one.
  function rememberGrant(path) {
    invoke('offline_map_remember', { path: path }).catch(function (err) { console.warn('offline map grant not kept:', messageOf(err)); });
  }
  function forgetGrant(path) {
    invoke('offline_map_forget', { path: path }).catch(function (err) { console.warn('offline map grant not dropped:', messageOf(err)); });
  }

  // ---- the layer of one file ----

  var OfflineTileLayer = L.GridLayer.extend({
    // Tiles fade in frame by frame; a view change in the middle (the fit to
    // a map just switched on) can stop that loop and leave them faint. One
    // more pass after the fade time finishes them.
    onAdd: function (map) {
      L.GridLayer.prototype.onAdd.call(this, map);
      if (!this._oxFadeFix) {
        this._oxFadeFix = true;
        this.on('load', function () {
          var layer = this;
          setTimeout(function () { if (layer._map) layer._updateOpacity(); }, 250);
        }, this);
      }
    },
    // Each tile is a plain image of the file's tile route, so the view loads
    // them in parallel. A tile the file does not have (answered without
    // content), a broken image or a refused read shows the empty tile.
    createTile: function (coords, done) {
      var img = doc.createElement('img');
      img.alt = '';
      img.setAttribute('role', 'presentation');
      img.onload = function () { done(null, img); };
      img.onerror = function () {
        if (img.src !== OFFLINE_EMPTY_TILE) { img.src = OFFLINE_EMPTY_TILE; return; }
        done(null, img);
      };
      img.src = shell().offlineTileUrl(this.options.oxPath, coords.z, coords.x, coords.y);
      return img;
    },
    // A tile leaving the view stops its request and never reports: its key
    // may come back with a new tile.
    _removeTile: function (key) {
      var tile = this._tiles[key];
      if (tile && tile.el && !tile.loaded) {
        tile.el.onload = tile.el.onerror = null;
        tile.el.src = L.Util.emptyImageUrl;
      }
      L.GridLayer.prototype._removeTile.call(this, key);
    },
    // A translucent map lets the base through again.
    setOpacity: function (opacity) {
      L.GridLayer.prototype.setOpacity.call(this, opacity);
      if (this._map) baseCoverChanged();
      return this;
    }
  });

  function createOfflineTileLayer(entry, info, options) {
    var o = options || {};
    var range = R.nativeRange(info);
    return new OfflineTileLayer({
      pane: o.pane || 'offlineTiles',
      opacity: o.opacity != null ? o.opacity : 1,
      minZoom: range.min,
      maxZoom: 22,
      minNativeZoom: range.min,
      maxNativeZoom: range.max,
      oxPath: entry._path
    });
  }

  function makeOfflineStackLayer(path, options) {
    var entry = offlineMaps[R.mapKey(path)];
    if (!entry || entry.missing) return Promise.reject(new Error('нет файла'));
    if (!hasShell()) return Promise.reject(new Error('только в приложении'));
    var ready = entry.info ? Promise.resolve(entry.info) : invoke('inspect_offline_map', { path: entry._path });
    return ready.then(function (info) {
      entry.info = info;
      return createOfflineTileLayer(entry, info, options);
    });
  }

  // ---- switching maps on and off ----

  function activeEntries() {
    return Object.keys(offlineMaps).map(function (k) { return offlineMaps[k]; })
      .filter(function (e) { return e.active && e.layer; })
      .sort(function (a, b) { return a._order - b._order; });
  }
  function hasActiveOfflineMaps() { return activeEntries().length > 0; }

  function baseChanged() { if (root.OxMap) root.OxMap.updateOnlineBaseForOfflineState(); }

  function fitToMap(entry) {
    var target = R.fitTarget(entry.info && entry.info.bounds, R.nativeRange(entry.info || {}).max);
    if (!target) return;
    var bounds = L.latLngBounds(target.corners).pad(0.04);
    // At once: a view change in the middle of a zoom animation leaves grid layers without tiles.
    map().fitBounds(bounds, { padding: [24, 24], maxZoom: target.maxZoom, animate: false });
  }

  function activate(key, options) {
    var o = options || {};
    var entry = offlineMaps[key];
    if (!entry || entry._loading) return Promise.resolve(false);
    if (!hasShell()) {
      if (!o.quiet) toast('Офлайн-карты доступны только в desktop-приложении');
      return Promise.resolve(false);
    }
    entry._loading = true;
    entry._cancelActivation = false;
    renderList();
    if (!o.quiet) toast('Загрузка карты...');
    return invoke('inspect_offline_map', { path: entry._path }).then(function (info) {
      if (entry._cancelActivation) return false;
      entry.info = info;
      var range = R.nativeRange(info);
      if (root.OxMap.state.currentCRS !== 'EPSG3857') root.OxMap.switchCRS(false);
      if (entry.layer) map().removeLayer(entry.layer);
      entry.layer = createOfflineTileLayer(entry, info, { opacity: entry.opacity });
      entry.layer.addTo(map());
      entry.active = true;
      entry._order = ++activationCounter;
      baseChanged();
      if (!o.quiet) {
        toast('✅ Карта ' + entry.name + ' подключена (z' + range.min + '-' + range.max + ')');
        fitToMap(entry);
      }
      return true;
    }, function (err) {
      if (!o.quiet) toast('Ошибка загрузки карты: ' + messageOf(err));
      else console.warn('offline map not restored:', entry._path, messageOf(err));
      return false;
    }).then(function (on) {
      entry._loading = false;
      renderList();
      saveSession();
      return on;
    });
  }

  function dropLayer(entry) {
    entry._cancelActivation = true;
    if (entry.layer && map()) map().removeLayer(entry.layer);
    entry.layer = null;
    entry.active = false;
  }

  function deactivateOfflineMap(key) {
    var entry = offlineMaps[key];
    if (!entry) return false;
    dropLayer(entry);
    renderList();
    baseChanged();
    saveSession();
    return true;
  }

  function toggleOfflineMap(key, button, options) {
    var entry = offlineMaps[key];
    if (!entry) return Promise.resolve(false);
    if (entry.active) {
      deactivateOfflineMap(key);
      toast('Карта ' + entry.name + ' отключена');
      return Promise.resolve(false);
    }
    if (entry._loading) {
      // Pressed again while it loads: it stays off.
      entry._cancelActivation = true;
      return Promise.resolve(false);
    }
    return activate(key, options);
  }

  // Choosing an online base switches the offline maps off.
  function deactivateForOnlineBase() {
    var changed = false;
    Object.keys(offlineMaps).forEach(function (k) {
      var e = offlineMaps[k];
      if (e.active || e._loading || e.layer) { dropLayer(e); changed = true; }
    });
    if (changed) {
      syncOutlines();
      leaveOfflineBase(root.OxMap.state);
      renderList();
      saveSession();
    }
    return changed;
  }

  // ---- the base under offline maps, and their outlines ----

  function syncOutlines() {
    var m = map();
    if (!m) return;
    var active = {};
    activeEntries().forEach(function (e) { active[R.mapKey(e._path)] = e; });
    Object.keys(outlines).forEach(function (k) {
      if (active[k]) return;
      outlines[k].layers.forEach(function (l) { m.removeLayer(l); });
      delete outlines[k];
    });
    Object.keys(active).forEach(function (k) {
      if (outlines[k]) return;
      var slot = { layers: [] };
      outlines[k] = slot;
      invoke('offline_map_outline', { path: active[k]._path }).then(function (segments) {
        if (outlines[k] !== slot) return;
        slot.segments = segments || [];
        baseCoverChanged();
        if (!segments || !segments.length) return;
        var opts = { pane: 'offlineOutline', interactive: false, lineCap: 'square' };
        slot.layers = [
          L.polyline(segments, Object.assign({ color: '#FFFFFF', weight: 5, opacity: 0.85 }, opts)),
          L.polyline(segments, Object.assign({ color: '#e03131', weight: 2.5, opacity: 1 }, opts))
        ];
        slot.layers.forEach(function (l) { l.addTo(m); });
      }, function (err) { console.warn('offline map outline:', messageOf(err)); });
    });
  }

  function leaveOfflineBase(state) {
    if (!state.offlineBaseModeActive) return;
    state.offlineBaseModeActive = false;
    var B = root.OxBaseLayers;
    root.OxMap.switchCRS(B.needsYandexProjection(state.currentBaseLayerName));
    if (state.currentBaseLayer && !map().hasLayer(state.currentBaseLayer)) state.currentBaseLayer.addTo(map());
    baseRemoved = false;
  }

  // Called by the map view whenever the set of active offline maps changed.
  function updateBase(state) {
    syncOutlines();
    if (!hasActiveOfflineMaps()) { leaveOfflineBase(state); baseCoverChanged(); return; }
    state.offlineBaseModeActive = true;
    var B = root.OxBaseLayers;
    var keepBase = !B.needsYandexProjection(state.currentBaseLayerName);
    if (!keepBase && state.currentBaseLayer && map().hasLayer(state.currentBaseLayer)) {
      map().removeLayer(state.currentBaseLayer);
      baseRemoved = true;
    }
    if (state.currentCRS !== 'EPSG3857') root.OxMap.switchCRS(false);
    baseCoverChanged();
  }

  // ---- the online base under a map that covers the view ----

  // Under a switched-on map that is opaque and covers the whole view the
  // online base cannot be seen, yet its tiles would take the connections and
  // the page's time the map's own tiles need. Its tile layers then ask for
  // nothing and drop what they have; they load again as soon as the view
  // leaves such a map, or the map is made translucent or switched off. Until
  // a map's outline has come its tiles may not fill its bounds: it covers
  // nothing yet.
  function coveringMap() {
    var m = map();
    if (!m || !root.OxMap.state.offlineBaseModeActive) return null;
    var b = m.getBounds();
    var view = { north: b.getNorth(), south: b.getSouth(), east: b.getEast(), west: b.getWest(), zoom: m.getZoom() };
    return activeEntries().filter(function (e) {
      var o = e.layer.options;
      var outline = outlines[R.mapKey(e._path)];
      return m.hasLayer(e.layer) && e.info && outline && outline.segments &&
        R.coversView(e.info.bounds, o.minZoom, o.maxZoom, o.opacity, view, outline.segments);
    })[0] || null;
  }

  // The base's tile layers ask here before each update of their tiles.
  function holdWhileCovered(base) {
    root.OxMap.tileLayersOf(base).forEach(function (t) {
      if (t._oxCoverHold) return;
      t._oxCoverHold = true;
      var update = t._update;
      t._update = function () {
        this._oxCovered = root.OxMap.state.currentBaseLayer === base && !!coveringMap();
        if (this._oxCovered) { this._removeAllTiles(); return undefined; }
        return update.apply(this, arguments);
      };
    });
  }

  // The view did not move but what covers it changed: the base's tile
  // layers decide again now.
  function baseCoverChanged() {
    var base = root.OxMap && root.OxMap.state.currentBaseLayer;
    if (!base || !map() || !map().hasLayer(base)) return;
    holdWhileCovered(base);
    root.OxMap.tileLayersOf(base).forEach(function (t) {
      if (!t._map) return;
      if (t._oxCovered) t.redraw();
      else t._update();
    });
  }

  function statusLabel() {
    var list = activeEntries();
    if (!list.length) return '';
    var last = list[list.length - 1];
    return R.displayName(last.name || R.baseName(last._path) || 'Офлайн карта') + (list.length > 1 ? ' +' + (list.length - 1) : '');
  }

  // ---- the session ----

  function saveSession() {
    if (root.OxSession && typeof root.OxSession.saveState === 'function') root.OxSession.saveState();
  }

  function getOfflineMapPathsForState() {
    if (!restoreRan) return (pendingRestore || []).slice();
    return activeEntries().map(function (e) { return e._path; });
  }

  function runRestore() {
    if (restoreRan || !scannedOnce) return;
    restoreRan = true;
    var paths = pendingRestore || [];
    pendingRestore = null;
    paths.reduce(function (chain, path) {
      return chain.then(function () {
        var e = offlineMaps[R.mapKey(path)];
        if (!e || e.missing || e._loading || e.active) return null;
        return activate(R.mapKey(path), { quiet: true });
      }).catch(function (err) { console.warn('offline map restore:', messageOf(err)); });
    }, Promise.resolve());
  }

  function restoreOfflineMapsFromState(paths) {
    if (restoreRan) return true;
    pendingRestore = (paths || []).filter(function (p) { return typeof p === 'string' && p; });
    runRestore();
    return true;
  }

  // ---- scanning ----

  function fileSize(path) {
    return Promise.resolve().then(function () { return shell().fs.stat(path); })
      .then(function (s) { return s && typeof s.size === 'number' ? s.size : null; }, function () { return null; });
  }
  function exists(path) {
    return Promise.resolve().then(function () { return shell().fs.exists(path); }).then(function (v) { return !!v; }, function () { return false; });
  }

  function scanOfflineMaps() {
    if (scanning) return scanning;
    scanning = doScan().then(function (r) { scanning = null; return r; }, function (err) {
      scanning = null;
      console.warn('offline map scan:', messageOf(err));
    });
    return scanning;
  }

  function doScan() {
    var folder = hasShell() ? mapsFolder() : null;
    if (!folder) {
      // Not a scan: the session's switched-on maps stay pending for the
      // first real one, so the next save keeps them.
      toast('Рабочая папка недоступна');
      return Promise.resolve([]);
    }
    return Promise.resolve().then(function () { return shell().fs.readDir(folder); }).catch(function () { return []; })
      .then(function (items) {
        var sources = [];
        var seen = {};
        (items || []).forEach(function (it) {
          if (!it || !it.isFile || !R.isOfflineMapName(it.name)) return;
          var path = root.OxWorkFolder.join(folder, it.name);
          seen[R.mapKey(path)] = true;
          sources.push({ path: path, name: it.name, external: false });
        });
        readRegistry().forEach(function (item) {
          var key = R.mapKey(item.path);
          if (seen[key] || !R.isOfflineMapName(item.name || item.path)) return;
          seen[key] = true;
          sources.push({ path: item.path, name: item.name || R.baseName(item.path), external: true });
        });
        var dropped = false;
        Object.keys(offlineMaps).forEach(function (k) {
          if (seen[k]) return;
          if (offlineMaps[k].layer || offlineMaps[k].active) dropped = true;
          dropLayer(offlineMaps[k]);
          delete offlineMaps[k];
        });
        if (dropped) baseChanged();
        return Promise.all(sources.map(function (s) {
          return exists(s.path).then(function (there) {
            return (there ? fileSize(s.path) : Promise.resolve(null)).then(function (size) {
              var key = R.mapKey(s.path);
              var prev = offlineMaps[key] || { opacity: 1, active: false, layer: null, info: null };
              offlineMaps[key] = Object.assign(prev, {
                name: s.name, _path: s.path, external: s.external, missing: !there, _size: size
              });
              if (!there && prev.layer) dropLayer(prev);
              return key;
            });
          });
        })).then(function (keys) {
          // Keep the folder's order: files first, then connected ones.
          var ordered = {};
          keys.forEach(function (k) { ordered[k] = offlineMaps[k]; });
          offlineMaps = ordered;
          renderList();
          baseChanged();
          scannedOnce = true;
          runRestore();
          return keys;
        });
      });
  }

  // ---- connecting, copying, deleting ----

  function registerOfflineMapPath(path, fileName, options) {
    var o = options || {};
    if (!hasShell()) { toast('Подключение карт доступно только в desktop-приложении'); return Promise.resolve(false); }
    var name = fileName || R.baseName(path);
    if (!R.isOfflineMapName(name)) {
      toast('Формат карты не поддерживается: .' + R.extensionOf(name));
      return Promise.resolve(false);
    }
    return exists(path).then(function (there) {
      if (!there) { toast('Файл карты не найден'); return false; }
      // Only the folder's own files are listed by the scan; one in a
      // subfolder is connected like any other file.
      if (R.isDirectlyIn(path, mapsFolder())) {
        return scanOfflineMaps().then(function () {
          if (!o.silent) toast('✓ Карта найдена в папке приложения: ' + name);
          return true;
        });
      }
      writeRegistry(R.registryWith(readRegistry(), path, name, new Date().toISOString()));
      rememberGrant(R.mapKey(path));
      var dir = R.dirName(path);
      if (dir) storageSet(LAST_OPEN_DIR, dir);
      if (!o.silent) toast('✓ Карта подключена: ' + name);
      return scanOfflineMaps().then(function () {
        if (o.switchTab !== false) showTab('offline-tab-list');
        return true;
      });
    }).catch(function (err) {
      toast('Ошибка подключения карты: ' + messageOf(err));
      return false;
    });
  }

  function chooseMapFiles() {
    if (!hasShell()) { toast('Выбор файлов карт доступен только в desktop-приложении'); return Promise.resolve([]); }
    var folder = mapsFolder();
    return Promise.resolve(folder ? shell().fs.mkdir(folder, { recursive: true }) : null).catch(function () {})
      .then(function () { return root.OxFileIo.startFolder('open', 'mbtiles'); })
      .then(function (start) {
        var options = { title: 'Офлайн-карты', multiple: true, filters: [{ name: 'Offline maps', extensions: R.OFFLINE_MAP_EXTENSIONS }] };
        if (start) options.defaultPath = start;
        return shell().dialog.open(options);
      })
      .then(function (chosen) {
        var paths = chosen == null ? [] : (Array.isArray(chosen) ? chosen : [chosen]);
        if (paths.length && R.dirName(paths[0])) storageSet(LAST_OPEN_DIR, R.dirName(paths[0]));
        return paths;
      });
  }

  function importOfflineMapFile() {
    return chooseMapFiles().then(function (paths) {
      return paths.reduce(function (chain, p) {
        return chain.then(function (n) {
          return registerOfflineMapPath(p, R.baseName(p), { switchTab: false }).then(function (ok) { return n + (ok ? 1 : 0); });
        });
      }, Promise.resolve(0)).then(function (n) {
        if (paths.length > 1) toast('✓ Подключено карт: ' + n);
        if (paths.length) showTab('offline-tab-list');
        return n;
      });
    }).catch(function (err) { toast('Ошибка подключения карты: ' + messageOf(err)); return 0; });
  }

  function freeTargetName(name) {
    var folder = mapsFolder();
    return Promise.resolve().then(function () { return shell().fs.readDir(folder); }).catch(function () { return []; })
      .then(function (items) {
        return R.uniqueFileName(R.safeMapFileName(name), (items || []).map(function (i) { return i.name; }));
      });
  }

  // A dropped file is read and sent in pieces (a real map is far larger than
  // one request may be) into a file beside the target, which takes the
  // target's name only once all of it arrived and its size was checked: a
  // copy cut short never shows up as a map.
  var PIECE_BYTES = 8 * 1024 * 1024;
  function writeInPieces(blob, to, onProgress) {
    var part = to + '.part';
    var size = blob.size;
    function from(offset) {
      var end = Math.min(size, offset + PIECE_BYTES);
      return blob.slice(offset, end).arrayBuffer().then(function (buffer) {
        return shell().fs.writeFilePiece(part, new Uint8Array(buffer), offset);
      }).then(function () {
        onProgress(end, size);
        return end < size ? from(end) : null;
      });
    }
    return from(0).then(function () { return shell().fs.stat(part); }).then(function (s) {
      var written = s && typeof s.size === 'number' ? s.size : -1;
      if (written !== size) throw new Error('Проверка скопированного файла не пройдена: ожидалось ' + size + ' байт, записано ' + written);
      return shell().fs.rename(part, to);
    }).catch(function (err) {
      return Promise.resolve().then(function () { return shell().fs.remove(part); }).catch(function () {})
        .then(function () { throw err; });
    });
  }

  function showCopyProgress(target, done, size) {
    var drop = doc.getElementById('offline-drop');
    if (!drop) return;
    if (drop.dataset.idleText == null) drop.dataset.idleText = drop.textContent;
    if (done == null) {
      drop.textContent = drop.dataset.idleText;
      delete drop.dataset.idleText;
      drop.classList.remove('copying');
      return;
    }
    drop.classList.add('copying');
    drop.textContent = 'Копируем карту ' + target + ': ' + R.copyProgressText(done, size);
  }

  // source: {path} or {file} (a dropped file without a disk path)
  function copyIntoFolder(source, name) {
    if (!R.isOfflineMapName(name)) throw new Error('Формат карты не поддерживается: .' + R.extensionOf(name));
    if (source.file && !source.file.size) throw new Error('Файл карты пустой');
    var folder = mapsFolder();
    return Promise.resolve(shell().fs.mkdir(folder, { recursive: true })).then(function () { return freeTargetName(name); })
      .then(function (target) {
        toast('Копируем карту ' + target + '...');
        var to = root.OxWorkFolder.join(folder, target);
        // The window's drop zone follows every piece; a file dropped on the
        // map (the window may be closed) is followed in the toast, every tenth.
        var shownTenth = 0;
        var copy = source.path ? shell().fs.copyFile(source.path, to) : writeInPieces(source.file, to, function (done, size) {
          showCopyProgress(target, done, size);
          var tenth = Math.floor(done / size * 10);
          if (tenth > shownTenth && done < size) {
            shownTenth = tenth;
            toast('Копируем карту ' + target + ': ' + R.copyProgressText(done, size));
          }
        });
        return Promise.resolve(copy).then(function (result) {
          if (!source.path) showCopyProgress(target, null);
          return result;
        }, function (err) {
          if (!source.path) showCopyProgress(target, null);
          throw err;
        }).then(function () {
          if (source.path && R.dirName(source.path)) storageSet(LAST_OPEN_DIR, R.dirName(source.path));
          toast('✓ Карта добавлена: ' + target);
          return target;
        });
      });
  }

  function copyOfflineMapFile() {
    return chooseMapFiles().then(function (paths) {
      return paths.reduce(function (chain, p) {
        return chain.then(function (n) {
          return copyIntoFolder({ path: p }, R.baseName(p)).then(function () { return n + 1; });
        });
      }, Promise.resolve(0)).then(function (n) {
        if (n > 1) toast('✓ Скопировано карт: ' + n);
        if (!n) return 0;
        return scanOfflineMaps().then(function () { showTab('offline-tab-list'); return n; });
      });
    }).catch(function (err) { toast('Ошибка копирования карты: ' + messageOf(err)); return 0; });
  }

  // A file dropped on the map or the window: its bytes go into the folder.
  function installOfflineMapBrowserFile(file) {
    if (!file || !R.isOfflineMapName(file.name)) return Promise.resolve(false);
    if (!hasShell()) { toast('Перетаскивание карт доступно только в desktop-приложении'); return Promise.resolve(false); }
    var diskPath = file.path || '';
    var work = diskPath ? registerOfflineMapPath(diskPath, file.name) : Promise.resolve().then(function () {
      return copyIntoFolder({ file: file }, file.name);
    }).then(function () {
      return scanOfflineMaps().then(function () { showTab('offline-tab-list'); return true; });
    });
    return work.catch(function (err) { toast('Ошибка загрузки карты: ' + messageOf(err)); return false; });
  }

  function deleteOfflineMap(key) {
    var entry = offlineMaps[key];
    if (!entry) return Promise.resolve(false);
    var question = entry.external
      ? root.OxNotices.oxdConfirmDanger('Убрать офлайн-карту «' + entry.name + '» из списка? Файл на диске не будет удалён.', 'Убрать', 'Убрать')
      : root.OxNotices.oxdConfirmDanger('Удалить офлайн-карту «' + entry.name + '»?', 'Удаление', 'Удалить');
    return question.then(function (yes) {
      if (!yes) return false;
      dropLayer(entry);
      delete offlineMaps[key];
      baseChanged();
      var done;
      if (entry.external) {
        writeRegistry(R.registryWithout(readRegistry(), entry._path));
        forgetGrant(R.mapKey(entry._path));
        toast('Карта ' + entry.name + ' убрана из списка');
        done = Promise.resolve(true);
      } else {
        done = Promise.resolve().then(function () { return shell().fs.remove(entry._path); }).then(function () {
          toast('🗑 Карта ' + entry.name + ' удалена');
          return true;
        }, function (err) { toast('Ошибка удаления: ' + messageOf(err)); return false; });
      }
      return done.then(function (ok) {
        renderList();
        saveSession();
        return scanOfflineMaps().then(function () { return ok; });
      });
    });
  }

  // ---- the window ----

  // The window's tabs switch like every tab list of the page.
  function showTab(id) {
    var tab = doc.querySelector('#offline-modal [data-tab="' + id + '"]');
    if (tab && !tab.classList.contains('active')) tab.click();
  }

  function button(text, cls, title) {
    var b = doc.createElement('button');
    b.className = cls;
    b.type = 'button';
    b.textContent = text;
    if (title) { b.title = title; b.setAttribute('aria-label', title); }
    return b;
  }

  function renderCards() {
    var list = doc.getElementById('offline-list');
    if (!list) return;
    var keys = Object.keys(offlineMaps);
    if (!keys.length) {
      var empty = doc.createElement('div');
      empty.className = 'offline-empty';
      empty.innerHTML = '<p><strong>Офлайн-карты не найдены</strong></p><p class="muted">Скачайте карту через «Скачать» или загрузите .sqlitedb файл</p>';
      list.replaceChildren(empty);
      return;
    }
    list.replaceChildren.apply(list, keys.map(function (key) {
      var e = offlineMaps[key];
      var card = doc.createElement('div');
      card.className = 'offline-card' + (e.active ? ' active' : '') + (e.missing ? ' missing' : '');
      card.dataset.key = key;
      var icon = doc.createElement('span');
      icon.innerHTML = root.oxIcon ? root.oxIcon('map') : '';
      var text = doc.createElement('div');
      text.className = 'offline-card-text';
      var name = doc.createElement('span');
      name.className = 'offline-card-name';
      name.textContent = e.name;
      name.title = e.name;
      var line = doc.createElement('span');
      line.className = 'offline-card-line';
      line.textContent = e.missing ? 'файл не найден' : R.sizeText(e._size, false) + ' · ' + (e.external ? 'внешний файл' : 'папка приложения');
      text.append(name, line);
      // The button names what it does; the card's look tells the state.
      var toggle = button(e.active ? 'Выключить' : 'Включить', 'btn-secondary offline-toggle' + (e.active ? ' on' : ''));
      toggle.title = e.active ? 'Карта включена — убрать её с карты' : 'Показать эту карту на карте';
      toggle.setAttribute('aria-pressed', e.active ? 'true' : 'false');
      toggle.disabled = !!e.missing || !!e._loading;
      toggle.addEventListener('click', function () { toggleOfflineMap(key, toggle); });
      var del = button('', 'icon-btn offline-delete', 'Удалить карту');
      del.innerHTML = root.oxIcon ? root.oxIcon('delete') : '✕';
      del.addEventListener('click', function () { deleteOfflineMap(key); });
      card.append(icon, text, toggle, del);
      return card;
    }));
  }

  // The "Скачанные карты" rows of the layer window.
  function updateOfflineLayersList() {
    if (root.OxLayers && typeof root.OxLayers.refresh === 'function') root.OxLayers.refresh();
    var section = doc.getElementById('section-offline');
    var list = doc.getElementById('list-offline');
    if (!section || !list) return;
    var keys = Object.keys(offlineMaps);
    section.hidden = !keys.length;
    list.replaceChildren.apply(list, keys.map(function (key) {
      var e = offlineMaps[key];
      var row = doc.createElement('div');
      row.className = 'offline-row';
      row.title = key;
      var box = doc.createElement('input');
      box.type = 'checkbox';
      box.checked = !!(e.layer && map().hasLayer(e.layer));
      box.disabled = !!e.missing || !!e._loading;
      box.addEventListener('change', function () {
        if (box.checked) {
          if (e.layer) { e.layer.addTo(map()); e.active = true; e._order = ++activationCounter; baseChanged(); renderList(); saveSession(); } else activate(key, {});
        } else deactivateOfflineMap(key);
      });
      var label = doc.createElement('span');
      label.textContent = R.displayName(e.name) + (e.missing ? ' (нет файла)' : '');
      var slider = doc.createElement('input');
      slider.type = 'range';
      slider.min = '0';
      slider.max = '100';
      slider.value = String(Math.round((e.opacity != null ? e.opacity : 1) * 100));
      slider.disabled = !e.layer;
      slider.setAttribute('aria-label', 'Прозрачность');
      var out = doc.createElement('output');
      out.textContent = slider.value + '%';
      slider.addEventListener('input', function () {
        e.opacity = Number(slider.value) / 100;
        if (e.layer) e.layer.setOpacity(e.opacity);
        out.textContent = slider.value + '%';
      });
      row.append(box, label, slider, out);
      return row;
    }));
  }

  function renderList() {
    renderCards();
    updateOfflineLayersList();
  }

  function openWindow() {
    if (root.OxToolbar) root.OxToolbar.closeMore();
    root.OxWindows.openModal('offline-modal');
    if (hasShell() && mapsFolder()) scanOfflineMaps();
    else renderList();
  }

  function init() {
    root.OxToolbar.registerAction('open-offline', openWindow);
    doc.getElementById('offline-connect').addEventListener('click', importOfflineMapFile);
    doc.getElementById('offline-copy').addEventListener('click', copyOfflineMapFile);
    doc.getElementById('offline-rescan').addEventListener('click', scanOfflineMaps);
    doc.getElementById('offline-select-area').addEventListener('click', function () {
      if (root.OxDownloadArea) root.OxDownloadArea.start();
    });
    var drop = doc.getElementById('offline-drop');
    ['dragenter', 'dragover'].forEach(function (n) {
      drop.addEventListener(n, function (e) { e.preventDefault(); drop.classList.add('over'); });
    });
    drop.addEventListener('dragleave', function () { drop.classList.remove('over'); });
    drop.addEventListener('drop', function (e) {
      e.preventDefault();
      e.stopPropagation();
      drop.classList.remove('over');
      Array.prototype.slice.call((e.dataTransfer && e.dataTransfer.files) || []).forEach(installOfflineMapBrowserFile);
    });
    root.OxMap.registerDropLoader(R.OFFLINE_MAP_EXTENSIONS, installOfflineMapBrowserFile);
    renderList();
  }

  var OxOfflineMaps = {
    OFFLINE_MAP_REGISTRY_KEY: OFFLINE_MAP_REGISTRY_KEY, OFFLINE_EMPTY_TILE: OFFLINE_EMPTY_TILE,
    init: init, scan: scanOfflineMaps, scanOfflineMaps: scanOfflineMaps, refreshList: renderList,
    toggleOfflineMap: toggleOfflineMap, deactivateOfflineMap: deactivateOfflineMap, deleteOfflineMap: deleteOfflineMap,
    registerOfflineMapPath: registerOfflineMapPath, importOfflineMapFile: importOfflineMapFile,
    copyOfflineMapFile: copyOfflineMapFile, installOfflineMapBrowserFile: installOfflineMapBrowserFile,
    createOfflineTileLayer: createOfflineTileLayer, makeOfflineStackLayer: makeOfflineStackLayer,
    getOfflineMapPathsForState: getOfflineMapPathsForState, restoreOfflineMapsFromState: restoreOfflineMapsFromState,
    updateOfflineLayersList: updateOfflineLayersList, deactivateForOnlineBase: deactivateForOnlineBase,
    updateBase: updateBase, statusLabel: statusLabel, hasActiveOfflineMaps: hasActiveOfflineMaps,
    entries: function () { return offlineMaps; }, showTab: showTab, openWindow: openWindow
  };
  root.OxOfflineMaps = OxOfflineMaps;
  ['scanOfflineMaps', 'toggleOfflineMap', 'deactivateOfflineMap', 'deleteOfflineMap', 'registerOfflineMapPath',
    'importOfflineMapFile', 'copyOfflineMapFile', 'installOfflineMapBrowserFile', 'createOfflineTileLayer',
    'makeOfflineStackLayer', 'getOfflineMapPathsForState', 'restoreOfflineMapsFromState', 'updateOfflineLayersList',
    'hasActiveOfflineMaps'].forEach(function (n) { root[n] = OxOfflineMaps[n]; });
  if (typeof module !== 'undefined') module.exports = OxOfflineMaps;
})(typeof window !== 'undefined' ? window : globalThis);
