// Taking an area offline: the user clicks up to eight points on the map,
// picks the maps, zooms and file in the download window, and the area is
// written into one map file. A single plain base map is downloaded by the
// back end itself; any combination of layers is fetched and composed here,
// tile by tile, and streamed to the back end's writer; without the desktop
// shell the composed tiles go into an in-memory database offered as a
// browser download.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var A = root.OxAreaMath;
  var R = root.OxOfflineRules;
  var B = root.OxBaseLayers;

  var MAX_POINTS = 8;
  var CONCURRENCY = 8;
  var AREA_COLOR = '#e0a050';

  var pick = { active: false, points: [], markers: [], hull: null };
  var area = { polygon: null, bounds: null, counted: null };
  var run = null;   // the download in progress

  function toast(text, type) { root.OxNotices.showToast(text, type); }
  function map() { return root.OxMap.map; }
  function $(id) { return doc.getElementById(id); }
  function messageOf(err) { return err && err.message ? err.message : String(err); }
  function hasShell() { return root.OxBackend.hasShell(); }

  // ---- picking the area ----

  function drawHull() {
    if (pick.hull) { map().removeLayer(pick.hull); pick.hull = null; }
    if (pick.points.length < 3) return;
    var hull = A.grahamScan(pick.points);
    if (hull.length < 3) return;
    pick.hull = L.polygon(hull.map(function (p) { return [p.lat, p.lng]; }),
      { color: AREA_COLOR, weight: 2, dashArray: '6,4', fillOpacity: 0.15, interactive: false }).addTo(map());
  }

  function updateBar() {
    $('area-count').textContent = pick.points.length + ' / ' + MAX_POINTS + ' точек';
    $('area-done').disabled = pick.points.length < 3;
    $('area-undo').disabled = !pick.points.length;
  }

  function onPickClick(e) {
    if (!pick.active) return;
    if (pick.points.length >= MAX_POINTS) { toast('Максимум 8 точек'); return; }
    var p = { lat: e.latlng.lat, lng: e.latlng.lng };
    pick.points.push(p);
    pick.markers.push(L.circleMarker([p.lat, p.lng], { radius: 7, color: AREA_COLOR, fillColor: AREA_COLOR, fillOpacity: 0.85, interactive: false }).addTo(map()));
    drawHull();
    updateBar();
  }

  function onPickKey(e) {
    if (!pick.active || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    cancelPick();
  }

  function leavePickMode() {
    pick.active = false;
    map().off('click', onPickClick);
    doc.removeEventListener('keydown', onPickKey, true);
    map().getContainer().classList.remove('mode-crosshair');
    if (map().dragging) map().dragging.enable();
    $('area-bar').hidden = true;
  }

  function removeShapes() {
    pick.markers.forEach(function (m) { map().removeLayer(m); });
    if (pick.hull) map().removeLayer(pick.hull);
    pick.markers = [];
    pick.hull = null;
    pick.points = [];
  }

  function startAreaSelect() {
    var modes = root.OxModes;
    if (modes && modes.focusActiveGeometrySession()) return false;
    if (run) { toast('Скачивание уже идёт'); return false; }
    if (root.OxRoutes && typeof root.OxRoutes.cancelEndpointPick === 'function') root.OxRoutes.cancelEndpointPick();
    if (root.OxRoadRoutes && typeof root.OxRoadRoutes.cancelPick === 'function') root.OxRoadRoutes.cancelPick();
    if (modes && modes.currentMode() !== 'hand') modes.setMode('hand');
    if (pick.active) cancelPick();
    clearArea();
    root.OxWindows.closeModal('offline-modal');
    pick.active = true;
    map().on('click', onPickClick);
    doc.addEventListener('keydown', onPickKey, true);
    map().getContainer().classList.add('mode-crosshair');
    if (map().dragging) map().dragging.disable();
    $('area-bar').hidden = false;
    updateBar();
    toast('Кликайте на карту для выделения области (3-8 точек). Escape — отмена.');
    return true;
  }

  function undoPoint() {
    if (!pick.points.length) return;
    pick.points.pop();
    map().removeLayer(pick.markers.pop());
    drawHull();
    updateBar();
  }

  function finishPick() {
    var hull = A.grahamScan(pick.points);
    if (hull.length < 3) { toast('Точки лежат на одной линии — добавьте ещё точку в стороне'); return false; }
    leavePickMode();
    area.polygon = A.wrapOutline(hull);
    area.bounds = A.boundsOf(area.polygon);
    area.counted = {};
    root._dlPolygon = area.polygon;
    root._dlBounds = area.bounds;
    openDownloadSettings(area.bounds);
    return true;
  }

  function cancelPick() {
    leavePickMode();
    clearArea();
  }

  function clearArea() {
    removeShapes();
    area.polygon = null;
    area.bounds = null;
    area.counted = null;
    root._dlPolygon = null;
    root._dlBounds = null;
  }

  function hasArea() { return !!(pick.points.length || area.polygon); }
  function workingLayers() { return pick.markers.concat(pick.hull ? [pick.hull] : []); }

  // ---- the maps the window offers ----

  function catalog() { return root.OxMap.state.tileCatalog; }

  // The layer window's base maps, and the one on the map if it is not among them.
  function baseNames() {
    var names = B.baseMapLabels(catalog());
    var current = root.OxMap.state.currentBaseLayerName;
    if (current && names.indexOf(current) < 0) names.unshift(current);
    return names;
  }
  function overlayEntries() { return catalog() ? catalog().overlays : []; }

  function nativeSourceOf(name) {
    var entry = B.getCatalogEntryByLabel(catalog(), name, true);
    if (entry) return R.nativeSource({ url: entry.url, tms: entry.tms, subdomains: entry.subdomains });
    var source = B.builtinSource(name);
    if (!source) return null;
    return R.nativeSource({ url: B.builtinTemplate(source, root.OxUtil.tileSettings()), tms: source.scheme === 'tms', subdomains: source.subdomains || [] });
  }

  function choice() {
    var radio = doc.querySelector('#dl-layer-radios input:checked');
    var second = $('dl-layer2-select').value;
    return {
      base: radio ? radio.value : root.OxMap.state.currentBaseLayerName,
      secondBase: second || null,
      secondOpacity: Number($('dl-layer2-opacity').value) / 100,
      overlays: Array.prototype.slice.call(doc.querySelectorAll('#dl-overlay-checks .dl-overlay')).filter(function (row) {
        return row.querySelector('input[type=checkbox]').checked;
      }).map(function (row) {
        return { name: row.dataset.name, opacity: Number(row.querySelector('input[type=range]').value) / 100 };
      }),
      format: $('dl-format').value
    };
  }

  function zoomLimit() {
    var c = choice();
    var names = [c.base, c.secondBase].concat(c.overlays.map(function (o) { return o.name; }));
    return B.downloadAvailableMaxZoom(names, catalog());
  }

  function applyZoomLimit() {
    var limit = zoomLimit();
    var lo = $('dl-zoom-min'), hi = $('dl-zoom-max');
    lo.max = hi.max = String(limit);
    if (Number(hi.value) > limit) hi.value = String(limit);
    if (Number(lo.value) > limit) lo.value = String(limit);
    if (Number(lo.value) > Number(hi.value)) lo.value = hi.value;
    $('dl-zoom-min-out').textContent = lo.value;
    $('dl-zoom-max-out').textContent = hi.value;
    return { zMin: Number(lo.value), zMax: Number(hi.value) };
  }

  function currentEstimate() {
    if (!area.bounds) return null;
    var z = applyZoomLimit();
    // Each zoom of this outline is counted once; sliders and layer choices
    // after that only add up what is known.
    if (!area.counted) area.counted = {};
    return { zMin: z.zMin, zMax: z.zMax, estimate: A.estimateTiles(area.bounds, z.zMin, z.zMax, area.polygon, area.counted) };
  }

  function updateDownloadEstimate() {
    var e = currentEstimate();
    if (!e) return;
    var c = choice();
    var texts = R.estimateTexts(e.estimate.total, !!c.secondBase, c.overlays.length);
    $('dl-est-tiles').textContent = texts.tiles;
    $('dl-est-size').textContent = texts.size;
    var warn = $('dl-est-warn');
    warn.hidden = !texts.warning;
    warn.className = 'dl-warn' + (texts.warning ? ' ' + texts.warning.level : '');
    warn.textContent = texts.warning ? texts.warning.text : '';
    $('dl-filename').value = R.downloadFileName(B.layerDisplayName(c.base), c.overlays.length, e.zMin, e.zMax);
    $('dl-layer2-opacity-row').hidden = !c.secondBase;
    $('dl-layer2-opacity-out').textContent = $('dl-layer2-opacity').value + '%';
  }

  function fillLayerLists() {
    var current = root.OxMap.state.currentBaseLayerName;
    var radios = $('dl-layer-radios');
    var checked = doc.querySelector('#dl-layer-radios input:checked');
    var selected = checked ? checked.value : current;
    radios.replaceChildren.apply(radios, baseNames().map(function (name) {
      var label = doc.createElement('label');
      var input = doc.createElement('input');
      input.type = 'radio';
      input.name = 'dl-layer';
      input.value = name;
      input.checked = name === selected;
      label.append(input, doc.createTextNode(B.layerDisplayName(name) + ' (z' + B.getLayerAvailableMaxZoom(name, catalog()) + ')'));
      return label;
    }));
    if (!doc.querySelector('#dl-layer-radios input:checked') && radios.querySelector('input')) radios.querySelector('input').checked = true;
    var select = $('dl-layer2-select');
    var keep = select.value;
    var none = doc.createElement('option');
    none.value = '';
    none.textContent = '— нет —';
    select.replaceChildren.apply(select, [none].concat(baseNames().map(function (name) {
      var o = doc.createElement('option');
      o.value = name;
      o.textContent = B.layerDisplayName(name);
      return o;
    })));
    select.value = keep && baseNames().indexOf(keep) >= 0 ? keep : '';
    var checks = $('dl-overlay-checks');
    var ticked = {};
    checks.querySelectorAll('.dl-overlay').forEach(function (row) {
      if (row.querySelector('input[type=checkbox]').checked) ticked[row.dataset.name] = row.querySelector('input[type=range]').value;
    });
    var overlays = overlayEntries();
    if (!overlays.length) {
      var p = doc.createElement('p');
      p.className = 'muted';
      p.textContent = 'Нет оверлеев в каталоге';
      checks.replaceChildren(p);
    } else {
      checks.replaceChildren.apply(checks, overlays.map(function (e) {
        var row = doc.createElement('label');
        row.className = 'dl-overlay';
        row.dataset.name = e.label;
        var box = doc.createElement('input');
        box.type = 'checkbox';
        box.checked = e.label in ticked;
        var text = doc.createElement('span');
        text.append(box, doc.createTextNode(' ' + e.label));
        var range = doc.createElement('input');
        range.type = 'range';
        range.min = '10';
        range.max = '100';
        range.value = e.label in ticked ? ticked[e.label] : String(Math.round((e.opacity != null ? e.opacity : 0.7) * 100));
        range.setAttribute('aria-label', 'Прозрачность ' + e.label);
        var out = doc.createElement('output');
        out.textContent = range.value + '%';
        range.addEventListener('input', function () { out.textContent = range.value + '%'; });
        row.append(text, range, out);
        return row;
      }));
    }
  }

  function openDownloadSettings(bounds) {
    var b = bounds || area.bounds;
    $('dl-area-label').textContent = area.polygon ? 'Полигон (' + OxTexts.counted(area.polygon.length, 'points') + ')' : 'Область';
    $('dl-area-coords').textContent = b ? b.south.toFixed(4) + ', ' + b.west.toFixed(4) + ' — ' + b.north.toFixed(4) + ', ' + b.east.toFixed(4) : '';
    var radio = doc.querySelector('#dl-layer-radios input:checked');
    if (radio) radio.checked = false;
    fillLayerLists();
    var zooms = R.startZooms(root.OxMap.map.getZoom(), zoomLimit());
    $('dl-zoom-min').max = $('dl-zoom-max').max = '18';
    $('dl-zoom-max').value = String(zooms.zMax);
    $('dl-zoom-min').value = String(zooms.zMin);
    showRunning(false);
    updateDownloadEstimate();
    root.OxWindows.openModal('download-modal');
  }

  function cancelDownloadSettings() {
    if (run) stopTileDownload();
    root.OxWindows.closeModal('download-modal');
    if (!run) clearArea();
  }

  // ---- running ----

  function showRunning(on) {
    $('dl-progress').hidden = !on;
    $('dl-buttons').hidden = on;
    $('dl-prog-bar').style.width = '0%';
    $('dl-prog-status').textContent = '';
    $('dl-prog-speed').textContent = '';
  }
  function showProgress(p) {
    $('dl-prog-bar').style.width = p.percent + '%';
    $('dl-prog-status').textContent = p.status;
    $('dl-prog-speed').textContent = p.speed;
  }
  function elapsed() { return (Date.now() - run.started) / 1000; }

  function chooseTarget(fileName) {
    if (!hasShell()) return Promise.resolve(null);
    var sh = root.OxShell;
    return Promise.resolve(root.OxFileIo.startFolder('save', 'sqlitedb')).then(function (folder) {
      return sh.dialog.save({ title: 'Сохранить карту', defaultPath: folder ? folder + '/' + fileName : fileName,
        filters: [{ name: 'SQLiteDB', extensions: ['sqlitedb'] }] });
    }).then(function (path) {
      if (path == null) return { cancelled: true };
      var dir = R.dirName(path);
      if (dir) {
        try { root.localStorage.setItem('oxd-last-save-dir', dir); root.localStorage.setItem('oxd-last-save-dir:sqlitedb', dir); } catch (e) { /* convenience */ }
      }
      return { path: path };
    }, function (err) {
      console.warn('save dialog failed, downloading in the page:', messageOf(err));
      return null;
    });
  }

  function downloadTiles() {
    if (run) { toast('Скачивание уже идёт'); return Promise.resolve(false); }
    if (!area.bounds) { toast('Область не выбрана'); return Promise.resolve(false); }
    var e = currentEstimate();
    if (e.zMin > e.zMax) { toast('Зум "от" должен быть ≤ зум "до"'); return Promise.resolve(false); }
    var c = choice();
    var fileName = $('dl-filename').value.trim() || 'map.sqlitedb';
    run = { started: Date.now(), stopped: false, cancel: null };
    hideOffer();
    return chooseTarget(fileName).then(function (target) {
      if (target && target.cancelled) return 'cancelled';
      var path = target ? target.path : null;
      var source = nativeSourceOf(c.base);
      var native = R.useNativeDownload({ path: path, hasShell: hasShell(), nativeSource: source,
        overlayCount: c.overlays.length, secondBase: c.secondBase });
      showRunning(true);
      run.started = Date.now();
      var job = { path: path, fileName: path ? R.baseName(path) : fileName, choice: c, zMin: e.zMin, zMax: e.zMax, estimate: e.estimate };
      if (native) {
        $('dl-prog-status').textContent = 'Подготовка файла...';
        return downloadTilesNative(job, source);
      }
      $('dl-prog-status').textContent = path && hasShell() ? 'Подготовка файла...' : 'Инициализация sql.js...';
      return downloadTilesRun(job);
    }).catch(function (err) {
      if (!(run && run.stopped)) toast('Ошибка скачивания: ' + messageOf(err));
      return false;
    }).then(function (result) {
      var writer = run && run.writer;
      run = null;
      if (result === 'cancelled') return false;
      var cleanup = writer ? writer.close(false).catch(function () {}) : Promise.resolve();
      return cleanup.then(function () {
        clearArea();
        showRunning(false);
        if (result) root.OxWindows.closeModal('download-modal');
        return result;
      });
    });
  }

  function registerFile(path) {
    return root.OxOfflineMaps.registerOfflineMapPath(path, R.baseName(path), { silent: true, switchTab: false })
      .then(function (ok) { if (ok) offerSwitchOn(path); return ok; });
  }

  // A finished map is what the user wanted to look at: it is offered to be
  // switched on, without taking the map from under their hands.
  var offered = null;
  function offerSwitchOn(path) {
    offered = path;
    $('dl-done-text').textContent = 'Карта «' + R.baseName(path) + '» скачана';
    $('dl-done').hidden = false;
  }
  function hideOffer() { offered = null; $('dl-done').hidden = true; }
  function switchOfferedOn() {
    var key = offered && R.mapKey(offered);
    hideOffer();
    var entry = key && root.OxOfflineMaps.entries()[key];
    if (entry && !entry.active) root.OxOfflineMaps.toggleOfflineMap(key);
  }

  function downloadTilesNative(job, source) {
    var unlisten = null;
    var listening = root.OxShell.listen('offline-download-progress', function (event) {
      if (run) showProgress(R.nativeProgress(event.payload || {}, elapsed()));
    }).then(function (fn) { unlisten = fn; });
    run.cancel = function () { return root.invokeBackend('cancel_offline_map_download', {}); };
    var request = {
      path: job.path, urlTemplate: source.urlTemplate, subdomains: source.subdomains, tms: source.tms,
      format: job.choice.format, zMin: job.zMin, zMax: job.zMax,
      ranges: job.estimate.ranges.map(function (r) { return { z: r.z, xMin: r.xMin, xMax: r.xMax, yMin: r.yMin, yMax: r.yMax }; }),
      polygon: area.polygon ? area.polygon.map(function (p) { return { lat: p.lat, lng: p.lng }; }) : null,
      total: job.estimate.total
    };
    return listening.then(function () { return root.invokeBackend('download_offline_map', { request: request }); })
      .then(function (p) {
        showProgress(R.nativeProgress(p, elapsed()));
        if (p.saved > 0) {
          return registerFile(job.path).then(function () {
            toast((p.aborted ? '⏹ Остановлено. Сохранено: ' : '✅ Сохранено: ') + job.fileName + ' (' + p.saved + ' тайлов)');
            return p;
          });
        }
        toast(p.aborted ? 'Скачивание остановлено, тайлы не сохранены' : 'Не удалось скачать ни одного тайла');
        return p;
      })
      .then(function (p) { if (unlisten) unlisten(); return p; }, function (err) { if (unlisten) unlisten(); throw err; });
  }

  // ---- composing ----

  // Hosts that answered the page itself (they allow other origins): their
  // tiles come straight, on the page's kept-alive connections. The others
  // are fetched by the back end, which no origin rule stops.
  var directHosts = {};   // origin -> true | false
  function originOf(url) { try { return new URL(url).origin; } catch (e) { return ''; } }

  function fetchDirect(url, signal) {
    return fetch(url, { signal: signal, credentials: 'omit', mode: 'cors' }).then(function (res) {
      if (!res.ok) { var err = new Error('HTTP ' + res.status); err.answered = true; throw err; }
      return res.arrayBuffer().then(function (b) { return new Uint8Array(b); });
    });
  }

  function fetchTileBytes(url, signal) {
    if (!hasShell()) return fetchDirect(url, signal);
    var origin = originOf(url);
    if (directHosts[origin] === false) return Promise.resolve(root.invokeBackend('fetch_tile_bytes', { url: url }));
    return fetchDirect(url, signal).then(function (bytes) { directHosts[origin] = true; return bytes; }, function (err) {
      if (err.answered || directHosts[origin] || (signal && signal.aborted)) throw err;
      directHosts[origin] = false;
      return root.invokeBackend('fetch_tile_bytes', { url: url });
    });
  }

  // An offscreen canvas encodes at once; a page canvas's toBlob waits for
  // the page to be idle, which a download keeps it from being.
  function tileCanvas() {
    if (typeof OffscreenCanvas !== 'undefined' && typeof OffscreenCanvas.prototype.convertToBlob === 'function') return new OffscreenCanvas(256, 256);
    var canvas = doc.createElement('canvas');
    canvas.width = canvas.height = 256;
    return canvas;
  }

  function encode(canvas, mime) {
    if (typeof canvas.convertToBlob === 'function') {
      return canvas.convertToBlob({ type: mime, quality: 0.9 }).then(function (blob) { return blob.arrayBuffer(); })
        .then(function (b) { return new Uint8Array(b); });
    }
    return new Promise(function (resolve, reject) {
      canvas.toBlob(function (blob) {
        if (!blob) { reject(new Error('Не удалось закодировать тайл')); return; }
        blob.arrayBuffer().then(function (b) { resolve(new Uint8Array(b)); }, reject);
      }, mime, 0.9);
    });
  }

  // Decoding, drawing and encoding a composed tile is most of a composed
  // download's work. Done on the page's own thread it holds up everything
  // else there, the answers of the tile fetches included; a few workers do
  // it beside the page instead, on as many cores as there are. Where a
  // worker cannot draw (no offscreen canvas there) the page does it.
  function composeInWorker() {
    /* global self */
    self.onmessage = function (e) {
      var m = e.data;
      Promise.all(m.layers.map(function (buf) {
        return buf ? createImageBitmap(new Blob([buf])).catch(function () { return null; }) : null;
      })).then(function (images) {
        var canvas = new OffscreenCanvas(256, 256);
        var ctx = canvas.getContext('2d');
        var drawn = 0;
        images.forEach(function (image, i) {
          if (!image) return;
          ctx.globalAlpha = m.opacities[i];
          ctx.drawImage(image, 0, 0, 256, 256);
          image.close();
          drawn++;
        });
        if (!drawn) return null;
        return canvas.convertToBlob({ type: m.jpeg && images[0] ? 'image/jpeg' : 'image/png', quality: 0.9 })
          .then(function (blob) { return blob.arrayBuffer(); });
      }).then(function (bytes) {
        self.postMessage({ id: m.id, bytes: bytes }, bytes ? [bytes] : []);
      }, function (err) {
        self.postMessage({ id: m.id, error: String(err && err.message || err) });
      });
    };
    self.postMessage({ ready: typeof OffscreenCanvas !== 'undefined' && typeof createImageBitmap === 'function' });
  }

  function composerPool(size) {
    var workers = [], waiting = {}, nextId = 1, turn = 0;
    var url = null;
    try {
      url = URL.createObjectURL(new Blob(['(' + composeInWorker.toString() + ')();'], { type: 'text/javascript' }));
      for (var i = 0; i < size; i++) workers.push(new Worker(url));
    } catch (e) {
      workers.forEach(function (w) { w.terminate(); });
      if (url) URL.revokeObjectURL(url);
      return Promise.resolve(null);
    }
    function end() {
      workers.forEach(function (w) { w.terminate(); });
      URL.revokeObjectURL(url);
      Object.keys(waiting).forEach(function (id) { waiting[id].reject(new Error('Сборка тайла прервана')); });
      waiting = {};
    }
    var ready = Promise.all(workers.map(function (w) {
      return new Promise(function (resolve) {
        w.onerror = function () { resolve(false); };
        w.onmessage = function (e) {
          if ('ready' in e.data) { resolve(!!e.data.ready); return; }
          var job = waiting[e.data.id];
          delete waiting[e.data.id];
          if (!job) return;
          if (e.data.error) job.reject(new Error(e.data.error));
          else job.resolve(e.data.bytes ? new Uint8Array(e.data.bytes) : null);
        };
      });
    }));
    return ready.then(function (oks) {
      if (!oks.every(Boolean)) { end(); return null; }
      return {
        // layers: Uint8Array or null per layer of the plan; answers the encoded tile or null.
        compose: function (layers, opacities, jpeg) {
          var id = nextId++;
          var w = workers[turn++ % workers.length];
          return new Promise(function (resolve, reject) {
            waiting[id] = { resolve: resolve, reject: reject };
            var buffers = layers.map(function (b) { return b ? b.slice().buffer : null; });
            w.postMessage({ id: id, layers: buffers, opacities: opacities, jpeg: jpeg }, buffers.filter(Boolean));
          });
        },
        end: end
      };
    });
  }

  // One tile of the plan: bytes, or null when nothing could be drawn. A
  // layer whose answer is no image (an empty 204, a service's HTML page)
  // or does not decode is left out of this tile like a failed fetch.
  // `fetched`: the layers' answers when they came already (a batch), else
  // each layer is fetched here.
  function composeTile(plan, x, y, z, canvas, signal, pool, fetched) {
    var single = plan.length === 1;
    var layers = fetched ? fetched.map(function (bytes) { return R.isImageBytes(bytes) ? bytes : null; }) : plan.map(function (layer) {
      var url = root.OxMap.getTileUrl(layer.name, x, y, z);
      if (!url) return Promise.resolve(null);
      return fetchTileBytes(url, signal).then(function (bytes) {
        return R.isImageBytes(bytes) ? bytes : null;
      }).catch(function () { return null; });
    });
    return Promise.all(layers).then(function (got) {
      if (single) return got[0];
      if (!got.some(Boolean)) return null;
      if (pool) {
        return pool.compose(got, plan.map(function (l) { return l.opacity; }), R.composedMime(plan[0].name, true) === 'image/jpeg');
      }
      return drawOnPage(plan, got, canvas);
    });
  }

  // In the desktop shell the back end fetches the layers of many tiles in
  // one call, with as many connections as its own download uses, instead of
  // one page request per layer and tile, and composes them there; the next
  // batch is on its way while this one is stored. Answers the next
  // {t, composed} (bytes, or null when no layer was an image), {t, layers}
  // for a tile left to the page, or null at the end.
  function batchFeeder(jobs, plan) {
    var size = Math.max(1, Math.min(64, Math.floor(256 / plan.length)));
    var queue = [], pending = [], ended = false;
    function fill() {
      var tiles = [];
      while (tiles.length < size) {
        var t = jobs.next();
        if (!t) { ended = true; break; }
        tiles.push(t);
      }
      if (!tiles.length) return Promise.resolve([]);
      var urls = [];
      tiles.forEach(function (t) { plan.forEach(function (l) { urls.push(root.OxMap.getTileUrl(l.name, t[0], t[1], t[2]) || ''); }); });
      var compose = plan.length > 1
        ? { opacities: plan.map(function (l) { return l.opacity; }), jpeg: R.composedMime(plan[0].name, true) === 'image/jpeg' }
        : null;
      var count = compose ? tiles.length : urls.length;
      return Promise.resolve().then(function () { return root.invokeBackend('fetch_tile_batch', { urls: urls, compose: compose }); })
        .then(function (bytes) { return R.splitTileAnswers(bytes, count); }, function (err) {
          console.warn('tile batch not fetched:', messageOf(err));
          var none = [];
          for (var i = 0; i < count; i++) none.push(null);
          return none;
        })
        .then(function (answers) {
          if (!compose) return tiles.map(function (t, i) { return { t: t, layers: answers.slice(i * plan.length, (i + 1) * plan.length) }; });
          return tiles.map(function (t, i) { return answers[i] === false ? { t: t, layers: null } : { t: t, composed: answers[i] }; });
        });
    }
    // Two batches on their way at a time: one's slowest tiles never leave
    // the connections idle.
    function topUp() {
      while (!ended && pending.length < 2 && queue.length + pending.length * size < 3 * size) start();
    }
    function start() {
      var p = fill().then(function (items) {
        queue = queue.concat(items);
        pending.splice(pending.indexOf(p), 1);
      });
      pending.push(p);
    }
    function next() {
      topUp();
      if (queue.length) return Promise.resolve(queue.shift());
      if (!pending.length) return Promise.resolve(null);
      return Promise.race(pending).then(next);
    }
    return { next: next };
  }

  function drawOnPage(plan, bytes, canvas) {
    return Promise.all(bytes.map(function (b) {
      return b ? createImageBitmap(new Blob([b])).catch(function () { return null; }) : null;
    })).then(function (got) {
      var ctx = canvas.getContext('2d', { willReadFrequently: true });
      ctx.clearRect(0, 0, 256, 256);
      var drawn = 0;
      got.forEach(function (image, i) {
        if (!image) return;
        ctx.globalAlpha = plan[i].opacity;
        ctx.drawImage(image, 0, 0, 256, 256);
        if (image.close) image.close();
        drawn++;
      });
      ctx.globalAlpha = 1;
      if (!drawn) return null;
      return encode(canvas, R.composedMime(plan[0].name, !!got[0]));
    });
  }

  function memoryStore(job) {
    return root.OxScripts.loadSqlJs().then(function (SQL) {
      var db = new SQL.Database();
      db.run('CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s));' +
        'CREATE TABLE info (minzoom INTEGER, maxzoom INTEGER);');
      var locus = job.choice.format === 'locus';
      db.run('INSERT INTO info VALUES (?, ?)', locus ? [17 - job.zMax, 17 - job.zMin] : [job.zMin, job.zMax]);
      var insert = db.prepare('INSERT OR IGNORE INTO tiles VALUES (?, ?, ?, 0, ?)');
      return {
        put: function (x, y, z, bytes) { insert.run([x, y, z, bytes]); return Promise.resolve(); },
        finish: function () {
          insert.free();
          var data = db.export();
          db.close();
          return data;
        }
      };
    });
  }

  function offerDownload(fileName, bytes) {
    var a = doc.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    a.download = fileName;
    doc.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(a.href); }, 10000);
  }

  function downloadTilesRun(job) {
    // The same limit as the back end's own download, before any file is made.
    var limit = R.maxDownloadTiles(root.OxUtil.config());
    if (A.rectangleTiles(job.estimate) > limit) return Promise.reject(new Error(R.tooManyTilesText(limit)));
    var useWriter = !!(job.path && hasShell());
    var store = useWriter
      ? root.OxTileWriter.openTileFileWriter({ invoke: root.invokeBackend, invokeRaw: root.OxShell.invokeRaw }, job.path, job.choice.format, job.zMin, job.zMax)
        .then(function (w) { run.writer = w; return w; })
      : memoryStore(job);
    return store.then(function (sink) {
      var jobs = A.areaTileWalker(job.estimate, area.polygon);
      var plan = R.compositionPlan(job.choice);
      var done = 0, errors = 0, stored = 0;
      var total = job.estimate.total;
      var pool = null;
      var controller = typeof AbortController !== 'undefined' ? new AbortController() : null;
      run.cancel = function () { if (controller) controller.abort(); };
      function report() { showProgress(R.composedProgress(done, total, elapsed())); }
      var feeder = hasShell() ? batchFeeder(jobs, plan) : null;
      if (feeder) {
        run.cancel = function () {
          if (controller) controller.abort();
          return root.invokeBackend('cancel_offline_map_download', {});
        };
      }
      function nextTile() {
        if (feeder) return feeder.next();
        var t = jobs.next();
        return Promise.resolve(t ? { t: t, layers: null } : null);
      }
      function worker() {
        var canvas = tileCanvas();
        function step() {
          if (run.stopped) return Promise.resolve();
          return nextTile().then(function (item) {
            if (!item || run.stopped) return null;
            return composeAndStore(item).then(step);
          });
        }
        function composeAndStore(item) {
          var t = item.t;
          // A tile that could not be composed only counts as failed; the
          // writer's own failure still ends the download.
          var composed = 'composed' in item ? Promise.resolve(item.composed)
            : composeTile(plan, t[0], t[1], t[2], canvas, controller && controller.signal, pool, item.layers);
          return composed.catch(function (err) {
            console.warn('tile not composed:', messageOf(err));
            return null;
          }).then(function (bytes) {
            if (run.stopped && !bytes) return null;
            if (!bytes) { errors++; return null; }
            return sink.put(t[0], t[1], R.storedZoom(job.choice.format, t[2]), bytes).then(function () { stored++; });
          }).then(function () {
            done++;
            if (done % 10 === 0 || done === total) report();
          });
        }
        return step();
      }
      function endPool() { if (pool) pool.end(); pool = null; }
      var composers = plan.length > 1 ? composerPool(Math.max(1, Math.min(4, (root.navigator && root.navigator.hardwareConcurrency) || 2))) : Promise.resolve(null);
      return composers.then(function (p) {
        pool = p;
        var workers = [];
        for (var i = 0; i < CONCURRENCY; i++) workers.push(worker());
        return Promise.all(workers);
      }).then(endPool, function (err) { endPool(); throw err; }).then(function () {
        report();
        var stopped = run.stopped;
        if (useWriter) {
          $('dl-prog-status').textContent = 'Сохранение файла...';
          return sink.close(true).then(function (count) {
            run.writer = null;
            if (count > 0) {
              return registerFile(job.path).then(function () {
                toast((stopped ? '⏹ Остановлено. Сохранено: ' : '✅ Сохранено: ') + job.fileName + ' (' + count + ' тайлов)');
                return { saved: count, aborted: stopped };
              });
            }
            toast('Не удалось скачать ни одного тайла');
            return { saved: 0, aborted: stopped };
          });
        }
        var data = sink.finish();
        if (stored > 0) {
          offerDownload(job.fileName, data);
          toast((stopped ? '⏹ Остановлено. Скачано: ' : '✅ Скачано: ') + job.fileName + ' (' + stored + ' тайлов)');
        } else {
          toast('Не удалось скачать ни одного тайла');
        }
        return { saved: stored, aborted: stopped };
      });
    });
  }

  function stopTileDownload() {
    if (!run || run.stopped) return;
    run.stopped = true;
    if (run.cancel) Promise.resolve().then(run.cancel).catch(function (err) { console.warn('cancel:', messageOf(err)); });
    toast('Скачивание остановлено. Скачанные тайлы будут сохранены.');
  }

  // ---- wiring ----

  function init() {
    $('area-undo').addEventListener('click', undoPoint);
    $('area-done').addEventListener('click', finishPick);
    $('area-cancel').addEventListener('click', cancelPick);
    $('dl-start').addEventListener('click', downloadTiles);
    $('dl-cancel').addEventListener('click', cancelDownloadSettings);
    $('dl-close').addEventListener('click', cancelDownloadSettings);
    $('dl-stop').addEventListener('click', stopTileDownload);
    $('dl-done-on').addEventListener('click', switchOfferedOn);
    $('dl-done-close').addEventListener('click', hideOffer);
    var lo = $('dl-zoom-min'), hi = $('dl-zoom-max');
    function zoomMoved(which) {
      var z = R.orderedZooms(Number(lo.value), Number(hi.value), which);
      lo.value = String(z.zMin);
      hi.value = String(z.zMax);
      updateDownloadEstimate();
    }
    lo.addEventListener('input', function () { zoomMoved('min'); });
    hi.addEventListener('input', function () { zoomMoved('max'); });
    ['dl-layer-radios', 'dl-overlay-checks', 'dl-layer2-select', 'dl-layer2-opacity'].forEach(function (id) {
      $(id).addEventListener('change', updateDownloadEstimate);
      $(id).addEventListener('input', updateDownloadEstimate);
    });
  }

  var OxDownloadArea = {
    start: startAreaSelect, startAreaSelect: startAreaSelect, hasArea: hasArea, clearArea: clearArea,
    workingLayers: workingLayers, finish: finishPick, cancel: cancelPick, undo: undoPoint,
    picking: function () { return pick.active; }, area: function () { return area; }
  };
  var OxDownload = {
    init: init, openDownloadSettings: openDownloadSettings, downloadTiles: downloadTiles, stopTileDownload: stopTileDownload,
    cancelDownloadSettings: cancelDownloadSettings, updateDownloadEstimate: updateDownloadEstimate,
    refillLayerLists: function () { if ($('download-modal').classList.contains('open')) { fillLayerLists(); updateDownloadEstimate(); } },
    running: function () { return !!run; }
  };
  root.OxDownloadArea = OxDownloadArea;
  root.OxDownload = OxDownload;
  ['startAreaSelect', 'openDownloadSettings', 'downloadTiles', 'stopTileDownload', 'cancelDownloadSettings']
    .forEach(function (n) { root[n] = OxDownloadArea[n] || OxDownload[n]; });
  if (typeof module !== 'undefined') module.exports = { OxDownloadArea: OxDownloadArea, OxDownload: OxDownload };
})(typeof window !== 'undefined' ? window : globalThis);
