// A downloaded vector area as the base map of the map view: the renderer and
// its Leaflet bridge loaded on first use, the oxmap URL bridge, the base and
// stack layers, live restyling, the automatic switch between areas with its
// download offer, and the style pack check.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var C = root.OrvexMapsCore;
  var P = root.OrvexMapsChoice;
  var M = root.OrvexMaps = root.OrvexMaps || {};

  var STYLE_BASE = 'oxmap://localhost';
  var OVERVIEW_ID = C.OVERVIEW_ID;
  var FALLBACK_BASE = 'OpenStreetMap';
  var NO_WEBGL_TEXT = '⚠ Векторные Orvex Maps недоступны: в этой системе нет WebGL (видеодрайвер). Остаётся растровая карта.';
  var LOST_TEXT = 'Видеокарта сбросила векторную карту (WebGL). Показана растровая карта.';
  var ATTRIBUTION = '© OpenMapTiles © OpenStreetMap contributors';
  var APPLY_LIMIT_MS = 20000;
  var AUTO_DELAY_MS = 1000;
  var CATALOG_RETRY_MS = 60000;
  var PACK_CHECK_MS = 30 * 60 * 1000;
  var PACK_DONE_SHOWN_MS = 6000;
  var KEYS = {
    theme: 'oxd-oxmaps-theme', relief: 'oxd-oxmaps-relief', poi: 'oxd-oxmaps-poi', autoswitch: 'oxd-oxmaps-autoswitch'
  };

  var activeLayer = null;     // the vector base layer on the map
  var themes = {};            // area id -> theme chosen since start
  var styleSeq = 0;           // only the latest theme/relief/POI choice is drawn
  var tokens = 0;
  var webgl;                  // tested once
  var libs = null;            // promise of the renderer and the bridge
  var assets = {};            // name -> promise of text or null (missing)
  var pack = null;            // promise of the style pack info at start
  var checkingPack = false;
  var dismissed = {};         // areas whose download offer was declined
  var catalogTriedAt = 0;
  var moving = false;
  var autoTimer = 0;
  var started = false;

  function message(err) { return err && err.message ? err.message : String(err); }
  function toast(text, type) { if (root.OxNotices) OxNotices.showToast(text, type); }
  function send(name, detail) { doc.dispatchEvent(new CustomEvent(name, { detail: detail })); }
  function hasShell() { return !!(root.OxBackend && OxBackend.hasShell()); }
  function mapView() { return root.OxMap && OxMap.map; }
  function baseName() { return root.OxMap ? OxMap.state.currentBaseLayerName : ''; }
  function call(name) {
    var fn = M[name];
    return typeof fn === 'function' ? fn.apply(M, Array.prototype.slice.call(arguments, 1)) : undefined;
  }

  function read(key) { try { return root.localStorage.getItem(key); } catch (e) { return null; } }
  function write(key, value) { try { root.localStorage.setItem(key, value); } catch (e) { /* storage full or off */ } }

  // ---- WebGL and the renderer ----

  function hasWebGL() {
    if (webgl === undefined) {
      try {
        var canvas = doc.createElement('canvas');
        webgl = !!(canvas.getContext('webgl2') || canvas.getContext('webgl'));
      } catch (e) {
        webgl = false;
      }
    }
    return webgl;
  }

  // Scripts in order, not async: the bridge needs the renderer.
  function addScript(src) {
    return new Promise(function (resolve, reject) {
      var el = doc.createElement('script');
      el.async = false;
      el.src = src;
      el.onload = function () { resolve(); };
      el.onerror = function () { el.remove(); reject(new Error('не загрузился ' + src)); };
      doc.head.appendChild(el);
    });
  }

  function addStylesheet() {
    if (doc.getElementById('maplibre-css')) return;
    var link = doc.createElement('link');
    link.id = 'maplibre-css';
    link.rel = 'stylesheet';
    link.href = 'vendor/maplibre-gl/maplibre-gl.css';
    doc.head.appendChild(link);
  }

  function ensureLibs() {
    if (libs) return libs;
    addStylesheet();
    libs = Promise.resolve()
      .then(function () { return root.maplibregl ? null : addScript('vendor/maplibre-gl/maplibre-gl.js'); })
      .then(function () { return L.MaplibreGL ? null : addScript('vendor/maplibre-gl-leaflet/leaflet-maplibre-gl.js'); })
      .then(registerProtocol)
      .catch(function (err) { libs = null; throw err; });
    return libs;
  }

  // ---- the oxmap URL bridge ----

  // Where the page reaches the oxmap scheme: the window serves it itself,
  // a browser through the loopback door under /oxmap.
  function platformBase() {
    var shell = root.OxShell;
    if (shell && shell.platform && shell.platform.door === 'serve') return root.location.origin + '/oxmap';
    return STYLE_BASE;
  }

  function toPlatform(url) {
    return url.indexOf(STYLE_BASE) === 0 ? platformBase() + url.slice(STYLE_BASE.length) : url;
  }

  function noTile() {
    var err = new Error('нет плитки');
    err.name = 'OxNoTile';
    return err;
  }

  var registered = false;
  function registerProtocol() {
    if (registered) return;
    registered = true;
    // Fetched here, on the page's own thread: every web view lets the page
    // reach the scheme, not every one lets a worker.
    root.maplibregl.addProtocol('oxmap', function (params, abort) {
      var url = toPlatform(params.url);
      return fetch(url, { signal: abort && abort.signal, credentials: 'same-origin' }).then(function (res) {
        if (res.status === 204) throw noTile();
        if (!res.ok) throw new Error('oxmap ' + res.status + ': ' + url);
        if (params.type === 'json') return res.json().then(function (data) { return { data: data }; });
        if (params.type === 'string') return res.text().then(function (data) { return { data: data }; });
        return res.arrayBuffer().then(function (data) { return { data: data }; });
      });
    });
  }

  // Style documents of the pack, kept until the pack changes.
  function asset(name) {
    if (!assets[name]) {
      assets[name] = fetch(platformBase() + '/assets/' + name, { credentials: 'same-origin' }).then(function (res) {
        if (res.status === 404) return null;
        if (!res.ok) throw new Error(name + ': HTTP ' + res.status);
        return res.text();
      });
      assets[name].catch(function () { delete assets[name]; });
    }
    return assets[name];
  }

  // ---- settings ----

  function themeFor(id) {
    var t = P.themeChoice(themes[id], read(KEYS.theme + ':' + id), read(KEYS.theme), C.normalizeTheme);
    themes[id] = t;
    return t;
  }
  function relief() {
    var raw = read(KEYS.relief);
    var parsed = null;
    try { parsed = raw ? JSON.parse(raw) : null; } catch (e) { parsed = null; }
    return C.normalizeRelief(parsed);
  }
  // The chosen groups as a list, as the settings block reads them (absent: all).
  function poi() { return C.parsePoi(read(KEYS.poi)); }
  function autoSwitch() { return read(KEYS.autoswitch) !== 'false'; }

  function setTheme(id, theme) {
    var t = C.normalizeTheme(theme);
    themes[id] = t;
    write(KEYS.theme + ':' + id, t);
    write(KEYS.theme, t);
    M.state.applyingTheme = id;
    send('oxmaps:theme', { id: id, applying: true });
    if (activeLayer && activeLayer.id === id) return reloadStyle(t);
    finishApplying();
    return Promise.resolve();
  }
  function setRelief(patch) {
    write(KEYS.relief, JSON.stringify(C.normalizeRelief(Object.assign({}, relief(), patch || {}))));
    return reloadStyle();
  }
  function setPoi(groups) {
    write(KEYS.poi, C.formatPoi(groups));
    return reloadStyle();
  }
  function setAutoSwitch(on) {
    write(KEYS.autoswitch, on ? 'true' : 'false');
    if (on) scheduleAuto(); else hideOffer();
  }

  function finishApplying() {
    var id = M.state.applyingTheme;
    if (id == null) return;
    M.state.applyingTheme = null;
    send('oxmaps:theme', { id: id, applying: false });
  }

  // ---- the style of an area ----

  function findLocal(id) {
    var found = call('localEntry', id);
    if (found) return Promise.resolve(found);
    return Promise.resolve(call('refreshLocal')).then(function () { return call('localEntry', id); });
  }

  function buildStyleFor(id, opts) {
    var o = opts || {};
    // Fixed now: a later choice starts a build of its own.
    var theme = C.normalizeTheme(o.theme || themeFor(id));
    var chosenRelief = relief();
    var chosenPoi = poi();
    return packReady().then(function () { return findLocal(id); }).then(function (map) {
      if (!map) throw new Error('карта области не скачана');
      if (map.error) throw new Error(String(map.error));
      return Promise.all([asset('style-liberty.json'), theme === 'normal' ? null : asset('theme-' + theme + '.json')])
        .then(function (texts) {
          if (texts[0] == null) throw new Error('нет файла стиля');
          var overview = o.overview === false || id === OVERVIEW_ID ? null : call('localEntry', OVERVIEW_ID);
          return C.buildStyle({
            template: texts[0], theme: texts[1] ? JSON.parse(texts[1]) : null, map: map, base: STYLE_BASE,
            relief: chosenRelief, poi: chosenPoi, overview: overview || null,
            packVersion: M.state.stylePack && M.state.stylePack.version != null ? M.state.stylePack.version : null
          });
        });
    });
  }

  // Builds again while newer choices arrive, so that the first picture is the latest one.
  function buildLatest(id, opts) {
    var seq = styleSeq;
    return buildStyleFor(id, opts).then(function (style) { return seq === styleSeq ? style : buildLatest(id, opts); });
  }

  var topoCache = { ratio: 0, images: null };
  function addTopoImage(glMap, id) {
    var ratio = root.devicePixelRatio || 1;
    if (!topoCache.images || topoCache.ratio !== ratio) topoCache = { ratio: ratio, images: root.OrvexSymbols.topoImages(ratio) };
    var image = topoCache.images[id];
    if (image && !glMap.hasImage(id)) glMap.addImage(id, image.data, { pixelRatio: image.pixelRatio });
  }

  // ---- the renderer inside the map view ----

  // The bridge redraws on the next animation frame and throttles moves, so
  // the vector picture lags behind markers and tracks while the map moves.
  // Here it redraws in the same frame, unless a zoom animation is running,
  // and every moveend settles the zoom state (a long fly-to can leave the
  // canvas shifted or transparent otherwise).
  function keepInStep(gl) {
    // A zoom step fires both "zoom" and "move", a jump "move" and "moveend":
    // the second finds the camera drawn already in this frame. Only a
    // moveend after frames without a drawing (an animation) draws again.
    var drawn = '';
    var fresh = false;
    var settling = false;
    function redraw(glMap) {
      var c = glMap.getCenter();
      var key = c.lng + ',' + c.lat + ',' + glMap.getZoom();
      if (key === drawn && (!settling || fresh)) return;
      drawn = key;
      glMap.redraw();
      if (!fresh) {
        fresh = true;
        requestAnimationFrame(function () { fresh = false; });
      }
    }
    var update = gl._update;
    gl._update = function (e) {
      update.call(this, e);
      if (!this._zooming && this._glMap) redraw(this._glMap);
    };
    gl._throttledUpdate = gl._update;
    // The bridge's removal expects a running renderer. One that never started
    // must still come off the map: Leaflet takes the layer's move and zoom
    // handlers away only once the removal went through.
    var onRemove = gl.onRemove;
    gl.onRemove = function (map) {
      if (this._glMap) { onRemove.call(this, map); return; }
      if (map._proxy) L.DomEvent.off(map._proxy, L.DomUtil.TRANSITION_END, this._transitionEnd, this);
      if (this._container && this._container.parentNode) this._container.parentNode.removeChild(this._container);
    };
    var pinch = gl._pinchZoom;
    gl._pinchZoom = function (e) {
      pinch.call(this, e);
      if (this._glMap) redraw(this._glMap);
    };
    var events = gl.getEvents;
    gl.getEvents = function () {
      var ev = events.call(this);
      ev.moveend = function () {
        if (!this._map || !this._glMap || this._map._animatingZoom) return;
        settling = true;
        try { this._zoomEnd(); } finally { settling = false; }
      };
      return ev;
    };
  }

  // Adds the renderer for `style` to `map`; `onLost` hears of a lost context.
  function addRenderer(map, style, pane, onLost) {
    var gl = L.maplibreGL({
      style: style, interactive: false, pane: pane || 'tilePane', attributionControl: false, padding: 0.05
    });
    keepInStep(gl);
    var glMap = null, failure = null;
    try {
      gl.addTo(map);
      glMap = gl.getMaplibreMap();
    } catch (err) {
      failure = err;
    }
    if (!glMap) {
      map.removeLayer(gl);
      throw failure || new Error('WebGL недоступен');
    }
    glMap.on('styleimagemissing', function (e) { if (e.id && e.id.indexOf('topo-') === 0) addTopoImage(glMap, e.id); });
    glMap.on('error', function (e) {
      if (e && e.error && e.error.name === 'OxNoTile') return;
      console.warn('Orvex Maps:', e && e.error ? message(e.error) : e);
    });
    glMap.getCanvas().addEventListener('webglcontextlost', function () { onLost(); });
    return gl;
  }

  var OxVectorLayer = L.Layer.extend({
    initialize: function (id) {
      this.id = id;
      this._token = 0;
      this._gl = null;
      this._lost = false;
    },
    onAdd: function (map) {
      activeLayer = this;
      send('oxmaps:active', { id: this.id });
      this._token = ++tokens;
      this._build(map, this._token);
    },
    onRemove: function (map) {
      this._token = ++tokens;
      // First: the context the removal loses is not a failure.
      if (activeLayer === this) activeLayer = null;
      if (this._gl) map.removeLayer(this._gl);
      this._gl = null;
      send('oxmaps:active', { id: null });
      call('renderLayerSection');
      hideOffer();
    },
    getAttribution: function () { return ATTRIBUTION; },
    glMap: function () { return this._gl ? this._gl.getMaplibreMap() : null; },
    _build: function (map, token) {
      var self = this;
      ensureLibs().then(function () { return buildLatest(self.id); }).then(function (style) {
        if (token !== self._token) return;
        self._gl = addRenderer(map, style, 'tilePane', function () {
          if (activeLayer !== self || self._lost) return;
          self._lost = true;
          fallBack(LOST_TEXT, 'warning');
        });
        scheduleAuto();
      }).catch(function (err) {
        if (token !== self._token) return;
        console.warn('Orvex Maps:', err);
        fallBack('⚠ Orvex Maps не открылась: ' + message(err) + '. Показана растровая карта.');
      });
    }
  });

  // An area in the layer stack or under a raster map; it never decides the base.
  var OxStackLayer = L.Layer.extend({
    initialize: function (id, opts) {
      this.id = id;
      this.opts = opts || {};
      this._token = 0;
      this._gl = null;
    },
    onAdd: function (map) {
      var self = this;
      var o = this.opts;
      var token = this._token = ++tokens;
      function fail(text) { if (token === self._token && typeof o.onError === 'function') o.onError(text); }
      if (!hasWebGL()) { fail('нет WebGL'); return; }
      ensureLibs().then(function () { return buildStyleFor(self.id, { overview: !!o.overview }); }).then(function (style) {
        if (token !== self._token) return;
        var drawn = o.mode === 'roads-labels' ? C.roadsLabelsStyle(style, { poi: !!o.poi }) : style;
        self._gl = addRenderer(map, drawn, o.pane, function () {
          if (token === self._token) fail('видеокарта сбросила векторную карту (WebGL)');
        });
        self._gl.getMaplibreMap().once('idle', function () {
          if (token === self._token && typeof o.onReady === 'function') o.onReady();
        });
      }).catch(function (err) { fail(message(err)); });
    },
    onRemove: function (map) {
      this._token = ++tokens;
      if (this._gl) map.removeLayer(this._gl);
      this._gl = null;
    },
    getAttribution: function () { return ATTRIBUTION; },
    glMap: function () { return this._gl ? this._gl.getMaplibreMap() : null; }
  });

  function makeLayer(id) {
    if (!hasWebGL()) {
      toast(NO_WEBGL_TEXT);
      return null;
    }
    return new OxVectorLayer(id);
  }

  function makeStackLayer(id, opts) { return new OxStackLayer(id, opts); }

  // Only while the base is still a vector area: the user may have chosen another meanwhile.
  function fallBack(text, type) {
    if (typeof baseName() === 'string' && baseName().indexOf('oxmap:') === 0) OxMap.setLayer(FALLBACK_BASE);
    toast(text, type);
  }

  // Restyles the shown area in place, keeping its WebGL context.
  function reloadStyle(theme) {
    var seq = ++styleSeq;
    var layer = activeLayer;
    if (!layer || !layer.glMap()) { finishApplying(); return Promise.resolve(); }
    // Only the latest choice ends the "applying" mark: an earlier style that
    // settles meanwhile does not show the theme still on its way.
    var latest = function () { return seq === styleSeq; };
    return buildStyleFor(layer.id, { theme: theme }).then(function (style) {
      var glMap = layer.glMap();
      if (!latest()) return;
      if (activeLayer !== layer || !glMap) { finishApplying(); return; }
      glMap.setStyle(style, { diff: true });
      var timer = 0;
      var finish = function () { clearTimeout(timer); if (latest()) finishApplying(); };
      timer = setTimeout(finish, APPLY_LIMIT_MS);
      glMap.once('idle', finish);
    }).catch(function (err) {
      if (!latest()) return;
      finishApplying();
      toast('⚠ Не удалось применить настройки карты: ' + message(err));
    });
  }

  function activeId() { return activeLayer ? activeLayer.id : null; }
  // The renderer of the shown area, once it draws.
  function activeMap() { return activeLayer ? activeLayer.glMap() : null; }

  // ---- the area under a point ----

  function candidates(includeCatalog) {
    var s = M.state;
    return P.candidates(s.local, s.catalog, includeCatalog, function (x) { return call('isOverview', x); });
  }

  // What the overview's region polygons say at the point, when they are drawn.
  function polygonAt(lat, lng, prefer) {
    var ov = call('localEntry', OVERVIEW_ID);
    var glMap = activeLayer && activeLayer.glMap();
    if (!ov || ov.error || !glMap) return null;
    var source = activeLayer.id === OVERVIEW_ID ? 'openmaptiles' : C.OVERVIEW_SOURCE;
    if (!glMap.getSource(source)) return null;
    var features;
    try { features = glMap.querySourceFeatures(source, { sourceLayer: 'regions' }); } catch (e) { return null; }
    return C.regionFromFeatures(features, lng, lat, { prefer: prefer });
  }

  function regionAt(lat, lng, prefer, includeCatalog) {
    return P.pickRegion(candidates(!!includeCatalog), lat, lng, prefer || null, polygonAt(lat, lng, prefer || null));
  }

  function underlayIdAt(lat, lng) {
    return P.underlayId(candidates(false), lat, lng, hasWebGL(), OVERVIEW_ID);
  }

  function boundsOf(id) {
    var found = candidates(true).find(function (c) { return c.id === id; });
    return found ? found.bounds : null;
  }

  function showRegion(id, el) {
    var known = call('localEntry', id);
    return Promise.resolve(known ? null : call('refreshLocal')).then(function () {
      OxMap.setLayer('oxmap:' + id, el || null);
      var map = mapView();
      var b = boundsOf(id);
      if (!map || call('isOverview', id) || !Array.isArray(b)) return;
      var c = map.getCenter();
      if (!P.boundsContain(b, c.lat, c.lng)) {
        map.setView([(b[1] + b[3]) / 2, (b[0] + b[2]) / 2], Math.max(8, Math.min(map.getZoom(), 12)));
      }
    });
  }

  // ---- automatic switching and the download offer ----

  function offlineActive() {
    var s = root.OxMap ? OxMap.state : {};
    var offline = root.OxOfflineMaps;
    return !!s.offlineBaseModeActive || !!(offline && typeof offline.hasActiveOfflineMaps === 'function' && offline.hasActiveOfflineMaps());
  }

  function switchAllowed() {
    var map = mapView();
    var name = baseName();
    return P.autoSwitchAllowed({
      vectorBase: typeof name === 'string' && activeLayer !== null && name === 'oxmap:' + activeLayer.id,
      drawn: !!(activeLayer && activeLayer.glMap()),
      autoSwitch: autoSwitch(), moving: moving, zoom: map ? map.getZoom() : 0, offlineActive: offlineActive()
    });
  }

  function scheduleAuto() {
    clearTimeout(autoTimer);
    autoTimer = setTimeout(autoCheck, AUTO_DELAY_MS);
  }

  function ensureCatalog() {
    if (M.state.catalog || !hasShell()) return;
    var wait = catalogTriedAt + CATALOG_RETRY_MS - Date.now();
    if (wait > 0) { clearTimeout(autoTimer); autoTimer = setTimeout(autoCheck, wait); return; }
    catalogTriedAt = Date.now();
    Promise.resolve(call('loadCatalog', { quiet: true })).then(function () {
      if (M.state.catalog) scheduleAuto(); else autoTimer = setTimeout(autoCheck, CATALOG_RETRY_MS);
    }, function () { autoTimer = setTimeout(autoCheck, CATALOG_RETRY_MS); });
  }

  function autoCheck() {
    if (!switchAllowed()) { hideOffer(); return; }
    ensureCatalog();
    var map = mapView();
    var c = map.getCenter();
    var current = activeLayer.id;
    var id = regionAt(c.lat, c.lng, current, true);
    if (!id || id === current) { hideOffer(); return; }
    var local = call('localEntry', id);
    if (local && !local.error) {
      hideOffer();
      OxMap.setLayer('oxmap:' + id, null, { quiet: true });
      toast('Карта: ' + call('regionName', id));
      return;
    }
    var downloading = M.state.downloads && M.state.downloads[id] && M.state.downloads[id].phase !== 'error';
    if (dismissed[id] || downloading) { hideOffer(); return; }
    showOffer(id);
  }

  function hideOffer() {
    var bar = doc.getElementById('oxmaps-offer');
    if (bar) bar.remove();
  }

  function showOffer(id) {
    var bar = doc.getElementById('oxmaps-offer');
    if (bar && bar.dataset.id === id) return;
    hideOffer();
    bar = doc.createElement('div');
    bar.id = 'oxmaps-offer';
    bar.className = 'oxmaps-offer';
    bar.dataset.id = id;
    var text = doc.createElement('span');
    text.textContent = 'Здесь нет карты. Скачать ' + call('regionName', id) + ' (' + call('formatSize', call('areaBytes', id)) + ')?';
    var yes = doc.createElement('button');
    yes.type = 'button';
    yes.className = 'btn-primary';
    yes.textContent = 'Скачать';
    var no = doc.createElement('button');
    no.type = 'button';
    no.className = 'btn-secondary';
    no.textContent = 'Не сейчас';
    no.addEventListener('click', function () { dismissed[id] = true; hideOffer(); });
    yes.addEventListener('click', function () {
      hideOffer();
      var map = mapView();
      var c = map.getCenter();
      if (regionAt(c.lat, c.lng, activeId(), true) !== id) return;
      Promise.resolve(call('startDownload', id)).then(function (ok) {
        if (ok) OxMap.setLayer('oxmap:' + id, null, { quiet: true });
        else dismissed[id] = true;
      });
    });
    bar.appendChild(text);
    bar.appendChild(yes);
    bar.appendChild(no);
    if (mapView()) mapView().getContainer().appendChild(OxMap.holdOnMap(bar));
    else doc.body.appendChild(bar);
  }

  // ---- the style pack ----

  function applyPack(info) {
    if (info && Array.isArray(info.themes)) C.setThemes(info.themes);
    M.state.stylePack = info || null;
  }

  // The themes of the pack are known before the first style is built.
  function packReady() {
    if (!pack) {
      pack = hasShell()
        ? Promise.resolve().then(function () { return invokeBackend('oxmaps_stylepack_info'); })
          .then(applyPack, function (err) { console.warn('style pack info:', err); })
        : Promise.resolve();
    }
    return pack;
  }

  function checkStylePack() {
    if (checkingPack || !hasShell() || root.navigator.onLine === false) return Promise.resolve(null);
    checkingPack = true;
    return Promise.resolve().then(function () { return invokeBackend('oxmaps_stylepack_check'); }).then(function (info) {
      checkingPack = false;
      if (info && info.activated) {
        applyPack(info);
        assets = {};
        Object.keys(themes).forEach(function (id) { themes[id] = C.normalizeTheme(themes[id]); });
        reloadStyle();
      }
      return info;
    }, function (err) {
      checkingPack = false;
      console.warn('style pack check:', err);
      return null;
    });
  }

  var packTimer = 0;
  function showPackStatus(payload) {
    var phase = payload && payload.phase;
    var el = doc.getElementById('status-stylepack');
    if (!el) {
      var bar = doc.getElementById('statusbar');
      if (!bar) return;
      el = doc.createElement('span');
      el.id = 'status-stylepack';
      el.className = 'status-stylepack';
      bar.appendChild(el);
    }
    clearTimeout(packTimer);
    if (phase === 'start') el.textContent = '⬇ Оформление карт: обновление…';
    else if (phase === 'done') el.textContent = '✓ Оформление карт обновлено';
    el.hidden = phase !== 'start' && phase !== 'done';
    if (phase === 'done') packTimer = setTimeout(function () { el.hidden = true; }, PACK_DONE_SHOWN_MS);
  }

  // ---- downloads finished elsewhere ----

  function onAreaDownloaded(id) {
    if (!activeLayer) return;
    if (activeLayer.id === id || id === OVERVIEW_ID) reloadStyle();
  }

  function overviewInCatalog() {
    var c = M.state.catalog;
    return !!(c && Array.isArray(c.maps) && c.maps.some(function (m) { return m && (m.id === OVERVIEW_ID || m.kind === 'overview'); }));
  }

  // The overview lies under every area; it comes by itself once the server was reached.
  function fetchOverview() {
    var s = M.state;
    if (!s.catalog || s.catalogFromCache || !overviewInCatalog()) return null;
    if (call('localEntry', OVERVIEW_ID) || (s.downloads && s.downloads[OVERVIEW_ID] && s.downloads[OVERVIEW_ID].phase !== 'error')) return null;
    return Promise.resolve(call('startDownload', OVERVIEW_ID, { quiet: true })).then(function (ok) {
      if (ok) onAreaDownloaded(OVERVIEW_ID);
    });
  }

  function periodic() {
    checkStylePack();
    if (root.navigator.onLine === false) return;
    Promise.resolve(call('loadCatalog', { quiet: true, force: true })).then(function () { call('refreshUpdateMarks'); })
      .catch(function (err) { console.warn('catalogue:', err); });
  }

  function start() {
    if (started) return;
    started = true;
    var map = mapView();
    if (map) {
      map.on('movestart', function () { moving = true; clearTimeout(autoTimer); hideOffer(); });
      map.on('moveend', function () { moving = false; scheduleAuto(); });
      map.on('layeradd layerremove', function () { if (!moving) scheduleAuto(); });
    }
    var layersOpen = false;
    if (root.OxWindows && typeof OxWindows.onOpen === 'function') {
      OxWindows.onOpen('layers-modal', function () {
        if (!layersOpen && hasShell()) Promise.resolve(call('refreshLocal')).catch(function () {});
        layersOpen = true;
      });
      OxWindows.onClose('layers-modal', function () { layersOpen = false; });
    }
    if (!hasShell()) return;
    if (root.OxShell && typeof OxShell.listen === 'function') {
      OxShell.listen('oxmaps-stylepack', function (e) { showPackStatus(e && e.payload !== undefined ? e.payload : e); });
    }
    packReady()
      .then(function () { return call('refreshLocal'); })
      .then(function () { call('renderLayerSection'); return call('loadCatalog', { quiet: true }); })
      .then(function () { call('refreshUpdateMarks'); scheduleAuto(); return fetchOverview(); })
      .catch(function (err) { console.warn('Orvex Maps start:', err); });
    checkStylePack();
    setInterval(periodic, PACK_CHECK_MS);
    root.addEventListener('online', periodic);
  }

  function label(id) { return call('labelFor', 'oxmap:' + id); }

  var own = {
    STYLE_BASE: STYLE_BASE, oxmapUrl: function (path) { return platformBase() + path; }, OxVectorLayer: OxVectorLayer, OxStackLayer: OxStackLayer,
    makeLayer: makeLayer, makeStackLayer: makeStackLayer, underlayIdAt: underlayIdAt, hasWebGL: hasWebGL,
    ensureLibs: ensureLibs, buildStyleFor: buildStyleFor, addTopoImage: addTopoImage, activeId: activeId, activeMap: activeMap,
    regionAt: regionAt, showRegion: showRegion, reloadStyle: reloadStyle,
    themeFor: themeFor, setTheme: setTheme, relief: relief, setRelief: setRelief, poi: poi, setPoi: setPoi,
    autoSwitch: autoSwitch, setAutoSwitch: setAutoSwitch, checkStylePack: checkStylePack,
    onAreaDownloaded: onAreaDownloaded, start: start
  };
  Object.assign(M, own);
  // The map view names a vector base through this when the area module has no label of its own.
  if (typeof M.label !== 'function') M.label = label;
  if (typeof module !== 'undefined') module.exports = M;
})(typeof window !== 'undefined' ? window : globalThis);
