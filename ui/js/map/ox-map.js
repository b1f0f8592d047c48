// The one map view: its creation, panes and controls, the base map and its
// projection, the server's tile catalogue, the status text, page-zoom
// blocking, pinch gestures and dropped files.
(function (root) {
  'use strict';

  var doc = root.document;
  var B = root.OxBaseLayers;
  var L = root.L;

  var state = {
    map: null,
    currentBaseLayer: null,
    currentBaseLayerName: 'OpenStreetMap',
    currentCRS: 'EPSG3857',
    tileCatalog: null,
    pendingCatalogLayer: null,
    offlineBaseModeActive: false
  };
  var crs3395 = null;
  var dropLoaders = {};     // lower-case extension -> function(file)

  // ---- what lies on the map but is not the map ----

  // Panels, bars and offers placed in the map's container. The library takes
  // every event inside its container for the map's, and the ruler and the
  // point dragging listen before anything else does, so each of them asks
  // this one rule instead of keeping its own list.
  var ON_MAP_CLASS = 'ox-on-map';
  var NOT_THE_MAP = '.' + ON_MAP_CLASS + ', .leaflet-control, .leaflet-popup, .modal, .ctx-menu, .menu';

  function holdOnMap(element) {
    element.classList.add(ON_MAP_CLASS);
    L.DomEvent.disableClickPropagation(element);
    L.DomEvent.disableScrollPropagation(element);
    ['pointerdown', 'contextmenu', 'dblclick', 'mousemove'].forEach(function (type) {
      element.addEventListener(type, function (e) { e.stopPropagation(); });
    });
    return element;
  }
  function isNotTheMap(target) { return !!(target && target.closest && target.closest(NOT_THE_MAP)); }

  // A press that began on such an element and is let go over the map ends in
  // a click on their common ancestor, the map: that click is the element's
  // drag, not a click on the map.
  var pressedOn = null;
  doc.addEventListener('pointerdown', function (e) {
    pressedOn = e.target && e.target.closest ? e.target.closest('.' + ON_MAP_CLASS) : null;
  }, true);
  doc.addEventListener('click', function (e) {
    var from = pressedOn;
    pressedOn = null;
    if (from && !from.contains(e.target)) { e.stopPropagation(); e.preventDefault(); }
  }, true);

  // ---- tile layers ----

  // Tile layer that also fills Bing's {q} and flips TMS rows itself (the
  // library's own flip needs a bounded projection).
  var OxTileLayer = L.TileLayer.extend({
    getTileUrl: function (coords) {
      var z = this._getZoomForUrl();
      var y = this.options.oxTms ? B.tmsRow(coords.y, z) : coords.y;
      var url = this._url;
      if (url.indexOf('{s}') >= 0) url = url.replace('{s}', this._getSubdomain(coords));
      return url.replace('{q}', B.quadkey(coords.x, coords.y, z)).replace('{x}', coords.x).replace('{y}', y).replace('{z}', z);
    }
  });

  // Online sources go through the tile cache (OxTileCache.layer) while it is on.
  function cachedTileLayer(url, options, name) {
    // No cross-origin mode here: plain tiles are only shown, and many tile services send no CORS headers.
    var opts = Object.assign({ maxZoom: 22 }, options || {});
    if (/google/i.test(name)) {
      opts.keepBuffer = Math.max(5, opts.keepBuffer || 0);
      opts.updateWhenIdle = false;
      opts.updateInterval = Math.min(100, opts.updateInterval || 100);
    }
    if (opts.tms) { opts.oxTms = true; delete opts.tms; }
    var cache = root.OxTileCache;
    if (cache && typeof cache.layer === 'function' && (cache.enabled() || /\{q\}/.test(url))) {
      return cache.layer(url, opts, name);
    }
    return new OxTileLayer(url, opts);
  }

  function builtinLayer(source) {
    var settings = OxUtil.tileSettings();
    var opts = { maxNativeZoom: source.nativeMax, maxZoom: 22, tms: source.scheme === 'tms' };
    if (source.subdomains) opts.subdomains = source.subdomains;
    if (source.labels) {
      return L.layerGroup([
        cachedTileLayer(B.builtinTemplate(source, settings), opts, 'Яндекс Спутник'),
        cachedTileLayer(B.builtinTemplate(source, settings, 'labels'), opts, 'Яндекс Подписи')
      ]);
    }
    return cachedTileLayer(B.builtinTemplate(source, settings), opts, source.name);
  }

  function catalogBaseEntry(label) {
    if (!state.tileCatalog) return null;
    return state.tileCatalog.base.find(function (e) { return e.label === label; }) || null;
  }

  function makeBaseLayer(name) {
    if (typeof name !== 'string' || !name) return null;
    if (name.indexOf('oxmap:') === 0) {
      var maps = root.OrvexMaps;
      return maps && typeof maps.makeLayer === 'function' ? maps.makeLayer(name.slice(6)) : null;
    }
    if (name.indexOf('custom:') === 0) {
      var own = root.OxCustomMaps;
      return own && typeof own.makeLayer === 'function' ? own.makeLayer(name.slice(7)) : null;
    }
    if (B.ALWAYS_BUILTIN.indexOf(name) >= 0) return builtinLayer(B.builtinSource(name));
    var entry = catalogBaseEntry(name);
    if (entry) {
      var opts = { maxZoom: 22, maxNativeZoom: entry.maxZoom || 18, tms: entry.tms };
      if (entry.subdomains.length) opts.subdomains = entry.subdomains;
      return cachedTileLayer(entry.proxy || entry.url, opts, entry.label);
    }
    var source = B.builtinSource(name);
    return source ? builtinLayer(source) : null;
  }

  // ---- projection ----

  function switchCRS(needYandex) {
    var target = needYandex ? 'EPSG3395' : 'EPSG3857';
    if (target === state.currentCRS) return false;
    var map = state.map;
    var center = map.getCenter();
    var zoom = map.getZoom();
    map.options.crs = needYandex ? crs3395 : L.CRS.EPSG3857;
    state.currentCRS = target;
    map.setView(center, zoom, { reset: true });
    map.eachLayer(function (layer) {
      if (layer instanceof L.GridLayer) layer.redraw();
      else if (typeof layer.setLatLng === 'function' && typeof layer.getLatLng === 'function') layer.setLatLng(layer.getLatLng());
      else if (typeof layer.setLatLngs === 'function' && typeof layer.getLatLngs === 'function') layer.setLatLngs(layer.getLatLngs());
      else if (typeof layer.redraw === 'function') layer.redraw();
    });
    refreshLayerStack();
    return true;
  }

  // ---- hooks for Parts that have not landed ----

  // The layer stack over the base re-evaluates its items here once it exists.
  function refreshLayerStack() {
    if (root.OxLayers && typeof root.OxLayers.refresh === 'function') root.OxLayers.refresh();
  }
  // No offline map can be active before the offline map list exists: nothing changes.
  function deactivateActiveOfflineMapsForOnlineBase() {
    var offline = root.OxOfflineMaps;
    return offline && typeof offline.deactivateForOnlineBase === 'function' ? offline.deactivateForOnlineBase() : false;
  }
  function activeOfflineLabel() {
    var offline = root.OxOfflineMaps;
    return offline && typeof offline.statusLabel === 'function' ? offline.statusLabel() : '';
  }
  function updateOnlineBaseForOfflineState() {
    var offline = root.OxOfflineMaps;
    if (offline && typeof offline.updateBase === 'function') offline.updateBase(state);
    updateBaseLayerStatusText();
    refreshLayerStack();
  }

  // ---- switching the base map ----

  function baseLabel(name) {
    if (name.indexOf('oxmap:') === 0) {
      var maps = root.OrvexMaps;
      return maps && typeof maps.label === 'function' ? maps.label(name.slice(6)) : name.slice(6);
    }
    if (name.indexOf('custom:') === 0) return name.slice(7);
    return B.layerDisplayName(name);
  }

  function updateBaseLayerStatusText() {
    var text = activeOfflineLabel() || baseLabel(state.currentBaseLayerName);
    ['base-layer-label', 'status-base'].forEach(function (id) {
      var el = doc.getElementById(id);
      if (el) el.textContent = text;
    });
  }

  function markActiveRows() {
    doc.querySelectorAll('.layer-row[data-label]').forEach(function (row) {
      row.classList.toggle('active', row.dataset.label === state.currentBaseLayerName);
    });
  }

  function setLayer(name, rowElement, options) {
    options = options || {};
    var resolved = B.resolveBaseLayerName(name, state.tileCatalog);
    var layer = makeBaseLayer(resolved);
    if (!layer) {
      if (!state.tileCatalog) {
        state.pendingCatalogLayer = { name: resolved, options: options };
        return false;
      }
      console.warn('Layer not found:', resolved);
      return false;
    }
    state.pendingCatalogLayer = null;
    deactivateActiveOfflineMapsForOnlineBase();
    var needNew = B.needsYandexProjection(resolved);
    if (needNew !== B.needsYandexProjection(state.currentBaseLayerName)) refreshLayerStack();
    if (state.currentBaseLayer) state.map.removeLayer(state.currentBaseLayer);
    switchCRS(needNew);
    layer.addTo(state.map);
    state.baseHeld = false;
    state.currentBaseLayer = layer;
    state.currentBaseLayerName = resolved;
    watchBaseTiles(layer);
    updateBaseLayerStatusText();
    markActiveRows();
    state.map.fire('baselayerchange', { layer: layer, name: resolved });
    if (!options.quiet) {
      if (resolved.indexOf('oxmap:') !== 0) OxWindows.closeModal('layers-modal');
      OxNotices.showToast('Карта: ' + baseLabel(resolved));
      refreshLayerStack();
    }
    return true;
  }

  // ---- tiles of the current map that do not arrive ----

  // The image element of a failed tile says nothing about why; the address is
  // asked once more through the back end, whose answer names the status.
  // Missing tiles (404, 410, 204) are the service's gaps, not a failure.
  var tileTrouble = { layer: null, probing: false, lastProbe: 0 };
  var PROBE_INTERVAL_MS = 10000;

  function tileLayersOf(layer) {
    if (!layer) return [];
    if (layer instanceof L.LayerGroup) {
      var out = [];
      layer.eachLayer(function (l) { out = out.concat(tileLayersOf(l)); });
      return out;
    }
    return layer instanceof L.GridLayer ? [layer] : [];
  }

  function showTileTrouble(reason) {
    var el = doc.getElementById('status-tiles');
    if (!el) return;
    el.hidden = !reason;
    el.textContent = reason ? '⚠ Карта не загружается: ' + reason : '';
    el.title = reason ? 'Плитки карты «' + baseLabel(state.currentBaseLayerName) + '» не загружаются: ' + reason : '';
  }

  function isImage(bytes) {
    var b = bytes || [];
    return (b[0] === 0x89 && b[1] === 0x50) || (b[0] === 0xFF && b[1] === 0xD8) || (b[0] === 0x47 && b[1] === 0x49)
      || (b[0] === 0x52 && b[1] === 0x49 && b[8] === 0x57 && b[9] === 0x45);
  }

  // Answers the reason, or '' when the tile is fine or merely missing.
  function probeTile(url) {
    if (B.missingApiKey(url)) return Promise.resolve('не задан ключ API');
    if (OxBackend.hasShell()) {
      return Promise.resolve().then(function () { return invokeBackend('fetch_tile_bytes', { url: url }); }).then(function (bytes) {
        return bytes && bytes.length && !isImage(bytes) ? 'сервер отдаёт не изображение' : '';
      }, function (err) {
        var http = /\bHTTP (\d{3})\b/.exec(String(err && err.message || err));
        if (!http) return 'нет связи с сервером';
        var status = Number(http[1]);
        return status === 404 || status === 410 || status === 204 ? '' : OxTexts.httpReason(status);
      });
    }
    return fetch(url, { cache: 'no-store', credentials: 'omit' }).then(function (res) {
      return res.ok || res.status === 404 || res.status === 410 ? '' : OxTexts.httpReason(res.status);
    }, function () {
      return fetch(url, { mode: 'no-cors', cache: 'no-store', credentials: 'omit' })
        .then(function () { return ''; }, function () { return 'нет связи с сервером'; });
    });
  }

  function onTileError(layer, e) {
    if (layer !== tileTrouble.layer || tileTrouble.probing) return;
    var now = Date.now();
    if (now - tileTrouble.lastProbe < PROBE_INTERVAL_MS) return;
    var url = e && e.tile && e.tile.src;
    if (!url) return;
    tileTrouble.probing = true;
    tileTrouble.lastProbe = now;
    probeTile(url).then(function (reason) {
      tileTrouble.probing = false;
      if (layer === tileTrouble.layer && reason) showTileTrouble(reason);
    });
  }

  // Called for every new base layer: its tiles are watched, the old one's are not.
  function watchBaseTiles(base) {
    var watched = tileLayersOf(base);
    tileTrouble = { layer: base, probing: false, lastProbe: 0 };
    showTileTrouble('');
    watched.forEach(function (t) {
      if (t.__oxWatched) return;
      t.__oxWatched = true;
      t.on('tileerror', function (e) { onTileError(base, e); });
      t.on('tileload', function () {
        if (tileTrouble.layer === base && !tileTrouble.probing && !tileTrouble.keyless) showTileTrouble('');
      });
    });
    tileTrouble.keyless = watched.some(function (t) { return B.missingApiKey(t._url); });
    if (tileTrouble.keyless) showTileTrouble('не задан ключ API');
  }

  // ---- the server's catalogue ----

  function fetchCatalog(reload) {
    var server = OxUtil.appServer();
    return fetch(server + '/api/tiles-catalog.json', { cache: reload ? 'reload' : 'default', credentials: 'omit' })
      .then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.json();
      })
      .then(function (json) { return B.normaliseCatalog(json, server); });
  }

  function migrateBaseLayerToCatalog() {
    var target = B.resolveBaseLayerName(state.currentBaseLayerName, state.tileCatalog);
    if (target === state.currentBaseLayerName) return;
    if (state.offlineBaseModeActive) {
      state.currentBaseLayer = makeBaseLayer(target);
      state.currentBaseLayerName = target;
      updateBaseLayerStatusText();
      refreshLayerStack();
      return;
    }
    setLayer(target, null, { quiet: true });
  }

  function catalogArrived(catalog) {
    state.tileCatalog = catalog;
    // Migrating switches the base, which clears the pending choice: keep it aside.
    var pending = state.pendingCatalogLayer;
    state.pendingCatalogLayer = null;
    OxLayerWindow.buildLayerUI();
    migrateBaseLayerToCatalog();
    if (pending) setLayer(pending.name, null, Object.assign({}, pending.options, { quiet: true }));
  }

  // The built-in rows need nothing but the map: the lists are there before
  // the session and the files of the last run have been restored.
  function buildBuiltinLists() {
    setTimeout(function () { OxLayerWindow.buildLayerUI(); }, 0);
  }

  function loadTileCatalog() {
    return fetchCatalog(false).then(catalogArrived, function (err) {
      console.warn('Tile catalogue not loaded:', err && err.message ? err.message : err);
      OxLayerWindow.showCatalogFailure(OxTexts.failureReason(err));
    });
  }

  function refreshTileCatalog() {
    OxNotices.showToast('Обновление каталога...');
    return fetchCatalog(true).then(function (catalog) {
      if (root.OxLayers && typeof root.OxLayers.dropCatalogOverlays === 'function') root.OxLayers.dropCatalogOverlays();
      catalogArrived(catalog);
      OxNotices.showToast('✅ Каталог обновлён: ' + OxTexts.counted(catalog.base.length, 'maps') + ', ' + OxTexts.counted(catalog.overlays.length, 'overlays'));
    }, function (err) {
      console.warn('Tile catalogue refresh failed:', err);
      var reason = OxTexts.failureReason(err);
      OxLayerWindow.showCatalogFailure(reason);
      OxNotices.showToast('Ошибка обновления каталога: ' + reason);
    });
  }

  // ---- the map and its controls ----

  function currentCanvasMargin() {
    return OxViewMath.canvasMargin(root.innerWidth, root.innerHeight, root.devicePixelRatio);
  }

  // Every canvas of the map takes its margin from the class default, so one
  // assignment keeps them all near 8 megapixels; a canvas built with its own
  // padding would escape it. The margin follows the window: a maximised
  // window on a large screen would otherwise get a canvas the web view no
  // longer draws.
  function installCanvasMargin() {
    var margin = currentCanvasMargin();
    L.Canvas.prototype.options.padding = margin;
    root.addEventListener('resize', function () { L.Canvas.prototype.options.padding = currentCanvasMargin(); });
    // The library draws a canvas at twice its size at any pixel ratio above 1;
    // the margin is reckoned with the real ratio, so the canvas is drawn at it
    // (at 1.5 that is 44 % fewer pixels than at 2).
    L.Canvas.prototype._update = function () {
      if (this._map._animatingZoom && this._bounds) return;
      L.Renderer.prototype._update.call(this);
      var b = this._bounds, container = this._container, size = b.getSize();
      var ratio = Math.max(1, root.devicePixelRatio || 1);
      L.DomUtil.setPosition(container, b.min);
      container.width = Math.round(ratio * size.x);
      container.height = Math.round(ratio * size.y);
      container.style.width = size.x + 'px';
      container.style.height = size.y + 'px';
      if (ratio !== 1) this._ctx.scale(ratio, ratio);
      this._ctx.translate(-b.min.x, -b.min.y);
      this.fire('update');
    };
    if (OxPlatform.isLinuxWebView()) {
      // Map canvases are read back often (hit tests, exports): keep them in main memory.
      var init = L.Canvas.prototype._initContainer;
      L.Canvas.prototype._initContainer = function () {
        var original = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, attrs) {
          return original.call(this, kind, kind === '2d' ? Object.assign({ willReadFrequently: true }, attrs || {}) : attrs);
        };
        try { init.call(this); } finally { HTMLCanvasElement.prototype.getContext = original; }
      };
    }
    return margin;
  }

  var PANES = [
    ['offlineTiles', 210, false], ['offlineOutline', 215, false], ['overlayTiles', 350, true],
    ['waypointRadius', 430, false], ['waypointMarkers', 640, true]
  ];

  // A top-left map control made of one element.
  function mapControl(tag, className, build) {
    var Control = L.Control.extend({
      options: { position: 'topleft' },
      onAdd: function () { var el = L.DomUtil.create(tag, className); build(el); return el; }
    });
    return new Control();
  }

  function addControls(map) {
    L.control.zoom({ position: 'topleft', zoomInTitle: 'Приблизить', zoomOutTitle: 'Отдалить' }).addTo(map);
    mapControl('div', 'leaflet-bar zoom-display', function (el) {
      el.title = 'Текущий зум';
      el.id = 'zoom-display';
      el.textContent = String(Math.round(map.getZoom()));
    }).addTo(map);
    mapControl('button', 'leaflet-bar map-btn active', function (el) {
      el.id = 'btn-hand';
      el.type = 'button';
      el.title = 'Обзор (H) — двигать карту';
      el.innerHTML = oxIcon('compass');
      L.DomEvent.disableClickPropagation(el);
      el.addEventListener('click', function () {
        if (root.OxModes && typeof root.OxModes.requestHandMode === 'function') root.OxModes.requestHandMode();
      });
    }).addTo(map);
    new RussianScale({ position: 'topleft', metric: true, imperial: false, maxWidth: 160 }).addTo(map);
  }

  // The library's scale bar writes its units in English.
  var RussianScale = L.Control.Scale.extend({
    _updateMetric: function (maxMeters) {
      var meters = this._getRoundNum(maxMeters);
      this._updateScale(this._mScale, meters < 1000 ? meters + ' м' : (meters / 1000) + ' км', meters / maxMeters);
    }
  });

  // A canvas renderer of the map with the shared margin (options must not carry a padding).
  function canvasRenderer(options) { return L.canvas(options || {}); }

  // The map starts where the user left it and on the base map they had, so
  // that the first tiles asked for are the ones that will be seen: `start`
  // holds the view remembered at the last move ({lat, lng, zoom} or null)
  // and the name of the base map last shown.
  function createMap(start) {
    crs3395 = L.extend({}, L.CRS.EPSG3395, { infinite: true });
    installCanvasMargin();
    var smooth = root.OxdSmoothZoom;
    var view = start && start.view;
    var first = startBase(start && start.layer);
    state.currentCRS = B.needsYandexProjection(first.name) ? 'EPSG3395' : 'EPSG3857';
    var map = L.map('map', {
      crs: state.currentCRS === 'EPSG3395' ? crs3395 : L.CRS.EPSG3857,
      center: view ? [view.lat, view.lng] : [55.75, 37.62],
      zoom: view ? view.zoom : 10,
      minZoom: 1,
      maxZoom: 22,
      zoomSnap: 0,
      zoomDelta: 0.5,
      // Smooth zoom takes the wheel; the library's own wheel zoom would snap to its steps.
      scrollWheelZoom: !smooth,
      attributionControl: false,
      // Added below with Russian tooltips.
      zoomControl: false,
      preferCanvas: true,
      renderer: canvasRenderer()
    });
    state.map = map;
    OxMap.map = map;
    OxMap.smoothZoom = smooth ? smooth.attach(map) : null;
    OxMap.trackLineRenderer = canvasRenderer();
    OxMap.trackPointRenderer = canvasRenderer({ tolerance: 8 });
    PANES.forEach(function (p) {
      var pane = map.createPane(p[0]);
      pane.style.zIndex = String(p[1]);
      pane.style.pointerEvents = p[2] ? 'auto' : 'none';
      if (p[0] === 'waypointMarkers') pane.style.overflow = 'visible';
    });
    addControls(map);

    var pos = doc.getElementById('status-pos');
    map.on('mousemove', function (e) { pos.textContent = OxViewMath.formatPosition(e.latlng.lat, e.latlng.lng); });
    function showZoom() {
      var z = String(Math.round(map.getZoom()));
      doc.getElementById('status-zoom').textContent = 'z' + z;
      var d = doc.getElementById('zoom-display');
      if (d) d.textContent = z;
    }
    map.on('zoomend', showZoom);
    showZoom();

    state.currentBaseLayer = first.layer;
    state.currentBaseLayerName = first.name;
    // A remembered map that cannot be built yet (a catalogue map before the
    // catalogue, a vector area before its module) is not stood in for by
    // OpenStreetMap tiles that the session would replace at once: the stand-in
    // goes on the map only if nothing else has once the session is restored.
    state.baseHeld = first.held;
    if (!first.held) first.layer.addTo(map);
    watchBaseTiles(state.currentBaseLayer);
    updateBaseLayerStatusText();
    installDrop(map);
    return map;
  }

  function startBase(name) {
    var resolved = typeof name === 'string' && name ? B.resolveBaseLayerName(name, null) : '';
    var layer = resolved ? makeBaseLayer(resolved) : null;
    if (layer) return { layer: layer, name: resolved, held: false };
    return { layer: makeBaseLayer('OpenStreetMap'), name: 'OpenStreetMap', held: !!resolved };
  }

  // Called once start-up has restored the session.
  function releaseHeldBase() {
    if (!state.baseHeld) return;
    state.baseHeld = false;
    if (state.currentBaseLayer && !state.map.hasLayer(state.currentBaseLayer) && !state.offlineBaseModeActive) {
      state.currentBaseLayer.addTo(state.map);
    }
  }

  // ---- the page never zooms; pinches go to the map ----

  function blockPageZoom() {
    doc.addEventListener('wheel', function (e) { if (e.ctrlKey) e.preventDefault(); }, { capture: true, passive: false });
    doc.addEventListener('keydown', function (e) {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      if (['+', '=', '-', '_', '0'].indexOf(e.key) < 0) return;
      var t = e.target;
      if (t && (t.isContentEditable || /^(INPUT|TEXTAREA)$/.test(t.tagName))) return;
      e.preventDefault();
    }, true);
    ['gesturestart', 'gesturechange', 'gestureend'].forEach(function (name, phase) {
      doc.addEventListener(name, function (e) {
        e.preventDefault();
        oxdPinch(phase, e.scale, e.clientX, e.clientY);
      }, { passive: false });
    });
  }

  var pinch = null;   // {target, startZoom, point, value, frame}
  function pinchTarget(x, y) {
    if (root.Orvex3D && typeof root.Orvex3D.isOpen === 'function' && root.Orvex3D.isOpen()) return '3d';
    var hit = doc.elementFromPoint(x, y);
    if (!hit || hit.closest('.leaflet-control, .modal, .toolbar, .statusbar')) return null;
    return state.map && state.map.getContainer().contains(hit) ? 'map' : null;
  }
  function oxdPinch(phase, scale, x, y) {
    var smooth = OxMap.smoothZoom;
    if (phase === 0 || !pinch) {
      if (phase === 3) return;
      pinch = { target: pinchTarget(x, y), startZoom: state.map ? state.map.getZoom() : 0, value: null, frame: 0 };
      if (pinch.target === 'map' && smooth) smooth.pinch(0, 1, x, y);
      if (phase === 0) return;
    }
    var p = pinch;
    if (!p.target) { if (phase >= 2) pinch = null; return; }
    if (p.target === '3d') { root.Orvex3D.pinch(phase, scale, x, y); if (phase >= 2) pinch = null; return; }
    if (smooth) { smooth.pinch(phase, scale, x, y); if (phase >= 2) pinch = null; return; }
    if (phase === 3) { cancelAnimationFrame(p.frame); pinch = null; return; }
    var map = state.map;
    var z = Math.max(map.getMinZoom(), Math.min(map.getMaxZoom(), p.startZoom + Math.log2(scale > 0 ? scale : 1)));
    var point = map.mouseEventToContainerPoint({ clientX: x, clientY: y });
    p.value = z;
    function apply() { p.frame = 0; map.setZoomAround(point, p.value, { animate: false }); }
    if (phase === 2) { cancelAnimationFrame(p.frame); apply(); pinch = null; return; }
    if (!p.frame) p.frame = requestAnimationFrame(apply);
  }

  // ---- dropped files ----

  function extensionOf(name) {
    var m = /\.([^.\\/]+)$/.exec(String(name));
    return m ? m[1].toLowerCase() : '';
  }

  function handleDroppedFile(file) {
    var ext = extensionOf(file.name);
    var loader = dropLoaders[ext];
    if (loader) return Promise.resolve().then(function () { return loader(file); });
    OxNotices.showToast('Формат не поддерживается: .' + ext);
    return Promise.resolve();
  }

  function installDrop(map) {
    var box = map.getContainer();
    var depth = 0;
    box.addEventListener('dragenter', function (e) { e.preventDefault(); depth++; box.classList.add('drop-target'); });
    box.addEventListener('dragover', function (e) { e.preventDefault(); });
    box.addEventListener('dragleave', function () { if (--depth <= 0) { depth = 0; box.classList.remove('drop-target'); } });
    box.addEventListener('drop', function (e) {
      e.preventDefault();
      depth = 0;
      box.classList.remove('drop-target');
      Array.prototype.slice.call((e.dataTransfer && e.dataTransfer.files) || []).forEach(handleDroppedFile);
    });
  }

  // Later modules register their loaders: the offline map list, the geodata importers.
  function registerDropLoader(extensions, fn) {
    extensions.forEach(function (ext) { dropLoaders[String(ext).replace(/^\./, '').toLowerCase()] = fn; });
  }

  function getTileUrl(layerName, x, y, z) {
    var layers = root.OxLayers;
    return B.getTileUrl(layerName, x, y, z, {
      catalog: state.tileCatalog,
      settings: OxUtil.tileSettings(),
      // Built-in overlays answer through the layer stack once it exists.
      overlayUrl: layers && typeof layers.overlayTileUrl === 'function' ? layers.overlayTileUrl : null
    });
  }

  var OxMap = {
    state: state,
    map: null,
    smoothZoom: null,
    createMap: createMap, releaseHeldBase: releaseHeldBase,
    blockPageZoom: blockPageZoom,
    makeBaseLayer: makeBaseLayer,
    cachedTileLayer: cachedTileLayer,
    TileLayer: OxTileLayer,
    canvasRenderer: canvasRenderer,
    holdOnMap: holdOnMap,
    isNotTheMap: isNotTheMap,
    setLayer: setLayer,
    switchCRS: switchCRS,
    loadTileCatalog: loadTileCatalog,
    buildBuiltinLists: buildBuiltinLists,
    refreshTileCatalog: refreshTileCatalog,
    migrateBaseLayerToCatalog: migrateBaseLayerToCatalog,
    updateBaseLayerStatusText: updateBaseLayerStatusText,
    updateOnlineBaseForOfflineState: updateOnlineBaseForOfflineState,
    deactivateActiveOfflineMapsForOnlineBase: deactivateActiveOfflineMapsForOnlineBase,
    markActiveRows: markActiveRows,
    tileLayersOf: tileLayersOf,
    registerDropLoader: registerDropLoader,
    handleDroppedFile: handleDroppedFile,
    getTileUrl: getTileUrl,
    resolveBaseLayerName: function (name) { return B.resolveBaseLayerName(name, state.tileCatalog); },
    hiddenAliases: function (id) { return B.hiddenAliases(id, state.tileCatalog); },
    getCatalogEntryByLabel: function (label, includeOverlays) { return B.getCatalogEntryByLabel(state.tileCatalog, label, includeOverlays); },
    getLayerAvailableMaxZoom: function (name) { return B.getLayerAvailableMaxZoom(name, state.tileCatalog); },
    oxdPinch: oxdPinch
  };
  root.OxMap = OxMap;
  ['setLayer', 'makeBaseLayer', 'cachedTileLayer', 'switchCRS', 'getTileUrl', 'loadTileCatalog', 'refreshTileCatalog',
    'updateBaseLayerStatusText', 'updateOnlineBaseForOfflineState', 'deactivateActiveOfflineMapsForOnlineBase',
    'resolveBaseLayerName', 'hiddenAliases', 'getCatalogEntryByLabel', 'getLayerAvailableMaxZoom', 'oxdPinch']
    .forEach(function (n) { root[n] = OxMap[n]; });
  root.layerDisplayName = B.layerDisplayName;
  root.getLayerIcon = B.getLayerIcon;
  if (typeof module !== 'undefined') module.exports = OxMap;
})(typeof window !== 'undefined' ? window : globalThis);
