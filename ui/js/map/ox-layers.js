// The layers over the base map: the stack (OxLayersModel) kept in storage and
// the session, the step that brings the map in line with it, and the
// "Слои поверх" panel with its picker and presets.
(function (root) {
  'use strict';

  var doc = root.document;
  var M = root.OxLayersModel;
  var B = root.OxBaseLayers;
  var STACK_KEY = 'oxd-map-stack';
  var PRESETS_KEY = 'oxd-map-stack-presets';
  var SAVE_DELAY_MS = 600;
  var FLASH_MS = 1200;
  var ERRORS_BEFORE_VERDICT = 4;

  var st = {
    inited: false,
    stack: M.normalizeStack(null),
    presets: [],
    previous: null,          // {stack, baseLayer} before the last preset applied
    records: {},             // iid -> runtime record
    panelHtml: '',
    openSettings: {},        // iid or 'base' -> settings area open
    pickerOpen: false,
    saveTimer: 0,
    overlayDefs: null        // label -> definition, rebuilt with the catalogue
  };

  function map() { return root.OxMap && root.OxMap.map; }
  function mapState() { return root.OxMap ? root.OxMap.state : {}; }
  function toast(text, type) { if (root.OxNotices) root.OxNotices.showToast(text, type); }
  function storageGet(key) { try { return root.localStorage.getItem(key); } catch (e) { return null; } }
  function storageSet(key, value) { try { root.localStorage.setItem(key, value); } catch (e) { /* quota or private mode */ } }
  function esc(s) { return String(s == null ? '' : s).replace(/[&<>"']/g, function (c) { return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]; }); }
  function icon(name) { return root.oxIcon ? root.oxIcon(name) : ''; }

  // ---- the outside world, as the model sees it ----

  function orvexMaps() {
    var ox = root.OrvexMaps;
    return ox && typeof ox.makeStackLayer === 'function' ? ox : null;
  }

  function oxmapsView() {
    var ox = orvexMaps();
    if (!ox) return null;
    // The area list is known once the vector maps folder has been read.
    var areas = ox.state && Array.isArray(ox.state.local) ? ox.state.local : null;
    var folder = ox.state ? ox.state.dir : null;
    return {
      hasWebGL: typeof ox.hasWebGL === 'function' ? !!ox.hasWebGL() : true,
      folderKnown: !!folder && Array.isArray(areas),
      areas: areas || [],
      labelFor: function (id) { return typeof ox.label === 'function' ? ox.label(id) : id; }
    };
  }

  function offlineEntries() {
    var off = root.OxOfflineMaps;
    var all = off && typeof off.entries === 'function' ? off.entries() || {} : {};
    return Object.keys(all).map(function (k) { return all[k]; });
  }

  function offlineEntry(path) {
    return offlineEntries().filter(function (e) { return e._path === path; })[0] || null;
  }

  function customByName(name) {
    var c = root.OxCustomMaps;
    return c && typeof c.byName === 'function' ? c.byName(name) : null;
  }

  function builtinOverlay(label) {
    return M.BUILTIN_OVERLAYS.filter(function (o) { return o.label === label; })[0] || null;
  }

  function resolveCtx() {
    return {
      catalog: mapState().tileCatalog || null,
      isBuiltinMap: function (name) { return !!B.builtinSource(name) || name === B.PRECISE_HYBRID; },
      isYandex: B.needsYandexProjection,
      builtinOverlay: function (label) { return overlayDefinitions()[label] || null; },
      offlineEntry: offlineEntry,
      customByName: customByName,
      oxmaps: oxmapsView()
    };
  }

  function resolveSource(source) { return M.resolveSource(source, resolveCtx()); }

  function activeOfflinePaths() {
    var off = root.OxOfflineMaps;
    if (!off || typeof off.getOfflineMapPathsForState !== 'function') return [];
    var list = off.getOfflineMapPathsForState();
    return Array.isArray(list) ? list.map(function (p) { return typeof p === 'string' ? p : p && p.path; }).filter(Boolean) : [];
  }

  function view() {
    var s = mapState(), base = s.currentBaseLayerName || '';
    var aliases = base && root.OxMap && typeof root.OxMap.hiddenAliases === 'function' ? root.OxMap.hiddenAliases(base) : [];
    return { baseName: base, baseAliases: aliases, activeOffline: activeOfflinePaths(), crs: s.currentCRS || 'EPSG3857' };
  }

  // ---- overlay definitions: built-in prototypes, then the catalogue's ----

  function settingsHost(key, fallback) {
    if (key === 'appServer') return root.OxUtil ? root.OxUtil.appServer() : fallback;
    var hosts = (root.OxUtil ? root.OxUtil.tileSettings().hosts : {}) || {};
    return String(typeof hosts[key] === 'string' && hosts[key] ? hosts[key] : fallback || '').replace(/\/+$/, '');
  }

  function overlayDefinitions() {
    if (st.overlayDefs) return st.overlayDefs;
    var defs = {};
    M.BUILTIN_OVERLAYS.forEach(function (o) {
      defs[o.label] = { label: o.label, url: settingsHost(o.host, o.defaultHost) + o.path, subdomains: o.subdomains || null,
        maxZoom: o.maxZoom, tms: false, opacity: o.opacity, cached: !!o.cached };
    });
    var catalog = mapState().tileCatalog;
    if (catalog) {
      catalog.overlays.forEach(function (e) {
        if (defs[e.label]) return;
        defs[e.label] = { label: e.label, url: e.proxy || e.url, subdomains: e.subdomains.length ? e.subdomains : null,
          maxZoom: e.maxZoom || 18, tms: e.tms, opacity: e.opacity != null ? e.opacity : 0.7, cached: false };
      });
    }
    st.overlayDefs = defs;
    return defs;
  }

  // Called when the catalogue is fetched again: every definition is rebuilt from it.
  function dropCatalogOverlays() { st.overlayDefs = null; }

  function overlayDefaultOpacity(label) {
    var catalog = mapState().tileCatalog;
    var entry = catalog && catalog.overlays.filter(function (e) { return e.label === label; })[0];
    if (entry && entry.opacity != null) return entry.opacity;
    var proto = builtinOverlay(label);
    return proto ? proto.opacity : 0.7;
  }

  function overlayTileUrl(label, x, y, z) {
    var def = overlayDefinitions()[label];
    if (!def) return null;
    return B.fillTemplate(def.url, x, def.tms ? B.tmsRow(y, z) : y, z, def.subdomains);
  }

  // The layer's signature; overlays and maps also name the definition they
  // are built from, so that the catalogue's arrival replaces a layer built
  // from the built-in one.
  function layerSignature(item) {
    var src = M.kindOf(item.source);
    if (src.kind !== 'overlay' && src.kind !== 'map') return M.signature(item);
    var catalog = mapState().tileCatalog;
    var pool = catalog ? (src.kind === 'overlay' ? catalog.overlays : catalog.base) : [];
    var entry = pool.filter(function (e) { return e.label === src.id; })[0];
    var def = entry || src.kind === 'map' ? null : overlayDefinitions()[src.id];
    return M.signature(item) + '|' + (entry ? entry.proxy || entry.url : def ? def.url : '');
  }

  // ---- building layers ----

  function tileOptions(pane, opacity, nativeMax, tms, subdomains) {
    var o = { pane: pane, opacity: opacity, maxZoom: 22, maxNativeZoom: nativeMax || 18, tms: !!tms };
    if (subdomains && subdomains.length) o.subdomains = subdomains;
    return o;
  }

  function plainLayer(url, opts) {
    if (opts.tms) { opts.oxTms = true; delete opts.tms; }
    return new root.OxMap.TileLayer(url, opts);
  }

  function tileLayersOf(layer) { return root.OxMap.tileLayersOf(layer); }

  function setPaneOf(layer, pane) {
    if (layer && layer.options) layer.options.pane = pane;
    if (layer instanceof root.L.LayerGroup) layer.eachLayer(function (l) { setPaneOf(l, pane); });
  }

  // → a layer, a promise of one, or null.
  function buildLayer(item, pane, rec) {
    var src = M.kindOf(item.source);
    var id = src.id;
    if (src.kind === 'offline') {
      var off = root.OxOfflineMaps;
      if (!off || typeof off.makeOfflineStackLayer !== 'function') return Promise.reject(new Error('только в приложении'));
      return off.makeOfflineStackLayer(id, { pane: pane, opacity: item.opacity });
    }
    if (src.kind === 'oxmap') {
      var token = rec.token;
      return orvexMaps().makeStackLayer(id, {
        pane: pane, mode: item.ox.mode, poi: item.ox.poi,
        onError: function (err) { if (rec.token === token) setHealth(item.iid, 'error', err && err.message ? err.message : String(err || '')); },
        onReady: function () { if (rec.token === token) setHealth(item.iid, 'ok'); }
      });
    }
    if (src.kind === 'overlay') {
      var catalog = mapState().tileCatalog;
      var entry = catalog && catalog.overlays.filter(function (e) { return e.label === id; })[0];
      if (entry) return plainLayer(entry.proxy || entry.url, tileOptions(pane, item.opacity, entry.maxZoom || 18, entry.tms, entry.subdomains));
      var def = overlayDefinitions()[id];
      if (!def) return null;
      var opts = tileOptions(pane, item.opacity, def.maxZoom, def.tms, def.subdomains);
      return def.cached ? root.OxMap.cachedTileLayer(def.url, opts, def.label) : plainLayer(def.url, opts);
    }
    if (src.kind === 'custom') {
      var cm = customByName(id);
      return cm ? root.OxCustomMaps.layerOf(cm, { pane: pane, opacity: item.opacity }) : null;
    }
    var layer = root.OxMap.makeBaseLayer(id);
    if (layer) setPaneOf(layer, pane);
    return layer;
  }

  function setHealth(iid, health, error, alternatives) {
    var rec = st.records[iid];
    if (!rec) return;
    rec.health = health;
    rec.error = error || '';
    rec.alternatives = alternatives;
    updateNotes();
  }

  // Four failed tiles with none loaded in one loading cycle decide whether
  // the place has no coverage or the source fails.
  function watchHealth(item, rec, layer) {
    tileLayersOf(layer).forEach(function (tl) {
      var cycle = { id: 0, errors: 0, loaded: false, missing: false, url: '', decided: false };
      tl.on('loading', function () { cycle = { id: cycle.id + 1, errors: 0, loaded: false, missing: false, url: '', decided: false }; });
      tl.on('tileload', function () {
        cycle.loaded = true;
        if (rec.health !== 'ok') setHealth(item.iid, 'ok');
      });
      tl.on('tileerror', function (e) {
        var c = cycle;
        c.errors++;
        var status = e && e.error && e.error.status;
        if (status === 'missing' || status === 404 || status === 410 || status === 204 || (e.tile && e.tile.dataset && e.tile.dataset.missing)) c.missing = true;
        if (!c.url && e.tile && /^https?:/.test(e.tile.src || '')) c.url = e.tile.src;
        if (c.errors < ERRORS_BEFORE_VERDICT || c.loaded || c.decided) return;
        c.decided = true;
        var probe = c.missing ? Promise.resolve('missing')
          : (c.url && root.OxTileCache ? root.OxTileCache.probeTileStatus(c.url) : Promise.resolve('error'));
        probe.then(function (answer) {
          if (c !== cycle || c.loaded || rec.layer !== layer) return;
          if (answer !== 'missing') { setHealth(item.iid, 'error'); return; }
          setHealth(item.iid, 'nocover', '', null);
          var label = M.kindOf(item.source).id;
          var m = map();
          if (M.kindOf(item.source).kind === 'map' && M.isTopoLabel(label) && m && root.OxTileCache) {
            var center = m.getCenter();
            root.OxTileCache.coverageAlternatives(label, center.lat, center.lng, Math.round(m.getZoom())).then(function (alts) {
              if (c === cycle && rec.layer === layer && rec.health === 'nocover') setHealth(item.iid, 'nocover', '', alts);
            });
          }
        });
      });
    });
  }

  function addBuilt(item, rec, layer) {
    if (!layer) {
      rec.buildMissing = true;
      rec.health = '';
      return;
    }
    try {
      watchHealth(item, rec, layer);
      layer.addTo(map());
      rec.layer = layer;
      rec.sig = layerSignature(item);
      lookOf(item, rec);
    } catch (e) {
      console.error('Слой поверх не добавился:', e);
      rec.health = 'error';
      rec.error = e && e.message ? e.message : String(e);
    }
  }

  function startBuild(item, rec, pane) {
    rec.token++;
    var token = rec.token;
    rec.building = true;
    rec.buildMissing = false;
    rec.health = 'loading';
    rec.error = '';
    var result;
    try {
      result = buildLayer(item, pane, rec);
    } catch (e) {
      rec.building = false;
      rec.health = 'error';
      rec.error = e && e.message ? e.message : String(e);
      return;
    }
    if (result && typeof result.then === 'function') {
      result.then(function (layer) {
        if (rec.token !== token || !st.records[item.iid]) return;
        rec.building = false;
        addBuilt(currentItem(item.iid) || item, rec, layer);
        updateNotes();
      }, function (err) {
        if (rec.token !== token) return;
        rec.building = false;
        setHealth(item.iid, 'error', err && err.message ? err.message : String(err));
      });
      return;
    }
    rec.building = false;
    addBuilt(item, rec, result);
  }

  function currentItem(iid) { return st.stack.items.filter(function (i) { return i.iid === iid; })[0] || null; }

  function removeLayer(rec) {
    rec.token++;
    rec.building = false;
    if (rec.layer && map()) map().removeLayer(rec.layer);
    rec.layer = null;
    rec.sig = '';
    rec.health = '';
  }

  function lookOf(item, rec) {
    var pane = rec.pane;
    if (!pane) return;
    if (item.ox) {
      pane.style.opacity = String(item.opacity);
      pane.style.filter = '';
      return;
    }
    pane.style.opacity = '';
    var f = M.cssFilter(item.raster);
    if (pane.style.filter !== f) pane.style.filter = f;
    tileLayersOf(rec.layer).forEach(function (tl) { tl.setOpacity(item.opacity); });
  }

  function applyBaseFilter() {
    var m = map();
    if (!m) return;
    var f = M.cssFilter(st.stack.base.raster);
    ['tilePane', 'offlineTiles'].forEach(function (name) {
      var pane = m.getPane(name);
      if (pane && pane.style.filter !== f) pane.style.filter = f;
    });
  }

  // Brings the map in line with the stack: unchanged layers stay, suspended
  // ones leave the map but keep their settings.
  function apply() {
    var m = map();
    if (m) {
      applyBaseFilter();
      var v = view();
      st.stack.items.forEach(function (item, i) {
        var rec = st.records[item.iid];
        if (!rec) rec = st.records[item.iid] = { layer: null, sig: '', token: 0, building: false, health: '', error: '', pane: null };
        var paneName = 'oxst-' + item.iid;
        rec.pane = m.getPane(paneName) || m.createPane(paneName);
        rec.pane.style.zIndex = String(300 + 10 * Math.min(i, 9));
        rec.pane.style.pointerEvents = 'none';
        rec.resolved = resolveSource(item.source);
        rec.reason = M.suspendReason(item, rec.resolved, v);
        if (rec.layer && (rec.reason || rec.sig !== layerSignature(item))) removeLayer(rec);
        if (!rec.reason && !rec.layer && !rec.building) startBuild(item, rec, paneName);
        if (rec.reason && rec.building) { rec.token++; rec.building = false; }
        lookOf(item, rec);
      });
      Object.keys(st.records).forEach(function (iid) {
        if (currentItem(iid)) return;
        var rec = st.records[iid];
        removeLayer(rec);
        if (rec.pane && rec.pane.parentNode) rec.pane.parentNode.removeChild(rec.pane);
        delete st.records[iid];
      });
    }
    renderPanel();
    syncOverlayControls();
  }

  // ---- committing changes ----

  function persist() {
    storageSet(STACK_KEY, JSON.stringify(st.stack));
    clearTimeout(st.saveTimer);
    st.saveTimer = setTimeout(function () {
      if (root.OxSession && typeof root.OxSession.saveState === 'function') root.OxSession.saveState({ fileDelay: 1000 });
    }, SAVE_DELAY_MS);
  }

  function commit(stack, opts) {
    st.stack = M.normalizeStack(stack);
    if (!(opts && opts.preset)) st.previous = null;
    persist();
    apply();
  }

  function savePresets() { storageSet(PRESETS_KEY, JSON.stringify(st.presets)); }

  // ---- public operations ----

  function init() {
    if (st.inited) return;
    st.inited = true;
    st.stack = M.parseStack(storageGet(STACK_KEY));
    st.presets = M.parsePresets(storageGet(PRESETS_KEY));
    bindPanel();
    // Every change of the base, quiet ones included, may suspend or free an item.
    if (map()) map().on('baselayerchange', function () { apply(); });
    apply();
  }

  function restore(raw) {
    if (!st.inited) init();
    if (!raw || typeof raw !== 'object') return;
    st.stack = M.normalizeStack(raw);
    st.previous = null;
    storageSet(STACK_KEY, JSON.stringify(st.stack));
    apply();
  }

  function refresh() { if (st.inited) apply(); }
  function serialize() { return M.normalizeStack(st.stack); }
  function setStack(stack) { commit(stack); }
  function getPresets() { return M.normalizePresets(st.presets); }

  function flashRow(iid) {
    setTimeout(function () {
      var row = doc.querySelector('.stack-row[data-iid="' + iid + '"]');
      if (!row) return;
      row.classList.add('flash');
      setTimeout(function () { row.classList.remove('flash'); }, FLASH_MS);
    }, 0);
  }

  function fullWarning(tail) { toast('⚠ Не больше ' + M.MAX_ITEMS + ' слоёв поверх — уберите один' + (tail || ''), 'warning'); }

  function addSource(source, label, opacity) {
    var src = M.kindOf(source);
    if (!src) return false;
    var op = opacity != null ? opacity : (src.kind === 'overlay' ? overlayDefaultOpacity(src.id) : M.defaultOpacity(source));
    var r = M.addItem(st.stack, source, label || resolveLabel(source), op);
    if (r.full) { fullWarning(); return false; }
    if (r.existed) { flashRow(r.existed); return false; }
    if (!r.item) return false;
    st.pickerOpen = false;
    commit(r.stack);
    flashRow(r.item.iid);
    return true;
  }

  function resolveLabel(source) {
    var src = M.kindOf(source);
    if (!src) return '';
    if (src.kind === 'oxmap') { var v = oxmapsView(); return v ? v.labelFor(src.id) : src.id; }
    if (src.kind === 'offline') { var e = offlineEntry(src.id); return (e && e.name ? e.name : src.id.split(/[\\/]/).pop()).replace(/\.(sqlitedb|mbtiles|sqlite|db)$/i, ''); }
    if (src.kind === 'map') return B.layerDisplayName(src.id);
    return src.id;
  }

  function overlayItem(label) { return st.stack.items.filter(function (i) { return i.source === 'overlay:' + label; })[0] || null; }

  // → the resulting ticked state.
  function setOverlay(label, on, opacity) {
    var item = overlayItem(label);
    if (!on) {
      if (item) commit(M.removeItem(st.stack, item.iid));
      syncOverlayControls();
      return false;
    }
    if (item) return true;
    if (st.stack.items.length >= M.MAX_ITEMS) {
      fullWarning(' в «Слои поверх»');
      syncOverlayControls();
      return false;
    }
    addSource('overlay:' + label, label, opacity);
    return !!overlayItem(label);
  }

  function setOverlayOpacity(label, opacity) {
    var item = overlayItem(label);
    if (!item) return;
    setOpacityLive(item.iid, opacity);
  }

  function setOpacityLive(iid, opacity) {
    st.stack = M.updateItem(st.stack, iid, { opacity: opacity });
    st.previous = null;
    persist();
    var item = currentItem(iid);
    var rec = st.records[iid];
    if (item && rec) lookOf(item, rec);
    var out = doc.querySelector('.stack-row[data-iid="' + iid + '"] .stack-opacity-value');
    if (out && item) out.textContent = Math.round(item.opacity * 100) + '%';
    syncOverlayControls();
  }

  function setAdjustLive(target, patch) {
    st.stack = M.setAdjust(st.stack, target, patch);
    st.previous = null;
    persist();
    if (target === 'base') applyBaseFilter();
    else { var item = currentItem(target); if (item && st.records[target]) lookOf(item, st.records[target]); }
  }

  function listSources() {
    var taken = st.stack.items.map(function (i) { return i.source; });
    var baseSource = M.baseSourceOf(mapState().currentBaseLayerName);
    var seen = {};
    var groups = [];
    function group(title, list) {
      var rows = [];
      list.forEach(function (s) {
        if (!s || seen[s.source] || s.source === baseSource) return;
        seen[s.source] = true;
        rows.push({ source: s.source, label: s.label, added: taken.indexOf(s.source) >= 0 });
      });
      if (rows.length) groups.push({ title: title, rows: rows });
    }
    var ox = oxmapsView();
    group('Orvex Maps', ox ? ox.areas.filter(function (a) { return !a.error; }).map(function (a) { return { source: 'oxmap:' + a.id, label: ox.labelFor(a.id) }; }) : []);
    var custom = root.OxCustomMaps ? root.OxCustomMaps.list() : [];
    group('Мои карты', custom.map(function (c) { return { source: 'custom:' + c.name, label: c.name }; }));
    function rowsOf(listId) {
      return Array.prototype.map.call(doc.querySelectorAll('#' + listId + ' .layer-row[data-label]'), function (r) {
        return { source: 'map:' + r.dataset.label, label: r.querySelector('.layer-text') ? r.querySelector('.layer-text').textContent : r.dataset.label };
      });
    }
    group('Бесплатные карты', rowsOf('list-free'));
    group('Premium карты', rowsOf('list-premium'));
    var catalog = mapState().tileCatalog;
    var overlays = catalog ? catalog.overlays.map(function (e) { return e.label; })
      : Array.prototype.map.call(doc.querySelectorAll('#list-overlay [data-overlay]'), function (r) { return r.dataset.overlay; });
    group('Оверлейные слои', overlays.map(function (l) { return { source: 'overlay:' + l, label: l }; }));
    var shown = activeOfflinePaths();
    group('Скачанные карты', offlineEntries().filter(function (e) { return !e.missing && shown.indexOf(e._path) < 0; }).map(function (e) {
      return { source: 'offline:' + e._path, label: String(e.name || '').replace(/\.(sqlitedb|mbtiles|sqlite|db)$/i, '') };
    }));
    return groups;
  }

  function applyPreset(id) {
    var preset = st.presets.filter(function (p) { return p.id === String(id); })[0];
    if (!preset) return false;
    var before = { stack: M.normalizeStack(st.stack), baseLayer: mapState().currentBaseLayerName || '' };
    switchBase(preset.baseLayer);
    commit(M.presetStack(preset), { preset: true });
    st.previous = before;
    renderPanel();
    toast('Набор «' + preset.name + '» применён');
    return true;
  }

  function switchBase(name) {
    if (!name || name === mapState().currentBaseLayerName) return;
    if (name.indexOf('custom:') === 0 && root.OxCustomMaps) {
      var cm = root.OxCustomMaps.byName(name.slice(7));
      if (cm) root.OxCustomMaps.setCustomLayer(cm.id, null, { quiet: true });
      return;
    }
    root.OxMap.setLayer(name, null, { quiet: true });
  }

  function restorePrevious() {
    var prev = st.previous;
    if (!prev) return;
    switchBase(prev.baseLayer);
    commit(prev.stack);
  }

  function savePresetAsk() {
    return root.OxNotices.oxdPrompt('Название набора (основа и слои поверх):', '', 'Сохранить набор').then(function (name) {
      if (name == null) return;
      var r = M.savePreset(st.presets, name, mapState().currentBaseLayerName || '', st.stack);
      if (r.error) { toast(r.error === 'long' ? '⚠ Название набора длиннее 80 знаков' : '⚠ Укажите название набора', 'warning'); return; }
      st.presets = r.presets;
      savePresets();
      renderPanel(true);
      var sel = doc.getElementById('stack-preset-select');
      if (sel) sel.value = r.preset.id;
      toast('✓ Набор «' + r.preset.name + '» сохранён');
    });
  }

  function deletePresetAsk(id) {
    var preset = st.presets.filter(function (p) { return p.id === String(id); })[0];
    if (!preset) return Promise.resolve();
    return root.OxNotices.oxdConfirmDanger('Удалить набор «' + preset.name + '»?', 'Удалить').then(function (ok) {
      if (!ok) return;
      st.presets = M.deletePreset(st.presets, preset.id);
      savePresets();
      renderPanel(true);
    });
  }

  // ---- the panel ----

  function sectionEl() { return doc.querySelector('#layers-sections [data-section="stack"]'); }

  function kindIcon(item) {
    var kind = M.kindOf(item.source).kind;
    if (kind === 'oxmap') return 'compass';
    if (kind === 'offline') return 'download';
    if (kind === 'overlay') return 'layers';
    var l = item.label;
    if (/Спутник|Гибрид|satellite/i.test(l)) return 'satellite';
    if (/Рельеф|Topo|Генштаб|ГГЦ/i.test(l)) return 'terrain';
    return 'map';
  }

  function signed(v) { var n = Math.round(v * 100); return n > 0 ? '+' + n : String(n); }

  function adjustSliders(target, a) {
    return [['brightness', 'Яркость'], ['contrast', 'Контраст'], ['saturation', 'Насыщенность']].map(function (p) {
      return '<label class="stack-slider"><span>' + p[1] + '</span><input type="range" min="-100" max="100" step="5" value="' + Math.round(a[p[0]] * 100) +
        '" data-adjust="' + p[0] + '" data-target="' + esc(target) + '"><output>' + signed(a[p[0]]) + '</output></label>';
    }).join('') + '<button type="button" class="link-btn" data-stack-act="reset-adjust" data-target="' + esc(target) + '">Сбросить</button>';
  }

  function rowHtml(item, pos, count) {
    var rec = st.records[item.iid] || {};
    var label = item.ox ? item.label.replace(/^Orvex Maps · /, '') : item.label;
    var open = !!st.openSettings[item.iid];
    var settings = '';
    if (open && item.ox) {
      settings = '<div class="stack-settings" role="group" aria-label="Что показывать"><span class="muted">Что показывать</span>' +
        '<label><input type="radio" name="oxmode-' + item.iid + '" value="full" data-oxmode' + (item.ox.mode === 'full' ? ' checked' : '') + '> Целиком</label>' +
        '<label><input type="radio" name="oxmode-' + item.iid + '" value="roads-labels" data-oxmode' + (item.ox.mode === 'roads-labels' ? ' checked' : '') + '> Дороги и подписи</label>' +
        '<label><input type="checkbox" data-oxpoi' + (item.ox.poi ? ' checked' : '') + (item.ox.mode === 'full' ? ' disabled' : '') + '> Значки (заправки, ночлег…)</label>' +
        '<p class="muted hint">Тема, рельеф и значки — как у этой области в Orvex Maps.</p></div>';
    } else if (open) {
      settings = '<div class="stack-settings">' + adjustSliders(item.iid, item.raster) + '</div>';
    }
    return '<div class="stack-row' + (item.enabled ? '' : ' off') + '" data-iid="' + esc(item.iid) + '">' +
      '<div class="stack-head">' +
      '<span class="stack-handle" title="Перетащите, чтобы поменять порядок">⋮⋮</span>' +
      '<button type="button" class="icon-btn" data-stack-act="toggle" title="' + (item.enabled ? 'Скрыть слой' : 'Показать слой') + '">' + icon(item.enabled ? 'eye' : 'eye-off') + '</button>' +
      icon(kindIcon(item)) + '<span class="stack-label">' + esc(label) + '</span>' +
      (item.ox ? '<span class="stack-badge">OX · ' + (item.ox.mode === 'full' ? 'целиком' : 'дороги') + '</span>' : '') +
      '<button type="button" class="icon-btn" data-stack-act="settings" title="Настроить" aria-expanded="' + open + '">' + icon('sliders') + '</button>' +
      '<button type="button" class="icon-btn" data-stack-act="remove" title="Убрать слой">' + icon('close') + '</button>' +
      '</div>' +
      '<div class="stack-line"><label class="stack-slider"><span>Прозрачность</span><input type="range" min="0" max="100" step="5" value="' + Math.round(item.opacity * 100) + '" data-opacity>' +
      '<output class="stack-opacity-value">' + Math.round(item.opacity * 100) + '%</output></label>' +
      '<button type="button" class="icon-btn" data-stack-act="up" title="Выше"' + (pos === 0 ? ' disabled' : '') + '>' + icon('chevron-up') + '</button>' +
      '<button type="button" class="icon-btn" data-stack-act="down" title="Ниже"' + (pos === count - 1 ? ' disabled' : '') + '>' + icon('chevron-down') + '</button></div>' +
      settings +
      '<p class="stack-note"></p></div>';
  }

  function baseLabelText() {
    var name = mapState().currentBaseLayerName || '';
    if (name.indexOf('custom:') === 0) return name.slice(7);
    if (name.indexOf('oxmap:') === 0) { var v = oxmapsView(); return v ? v.labelFor(name.slice(6)) : name.slice(6); }
    return B.layerDisplayName(name);
  }

  function pickerHtml() {
    var groups = listSources();
    var body = groups.length ? groups.map(function (g) {
      return '<optgroup label="' + esc(g.title) + '">' + g.rows.map(function (r) {
        return '<option value="' + esc(r.source) + '"' + (r.added ? ' disabled' : '') + '>' + esc(r.label) + (r.added ? ' — уже добавлен' : '') + '</option>';
      }).join('') + '</optgroup>';
    }).join('') : '';
    return '<div class="stack-picker">' + (body ? '<select id="stack-picker-select" size="8">' + body + '</select>' : '<p class="muted">Нет карт</p>') +
      '<div class="stack-picker-buttons"><button type="button" class="btn-primary" data-stack-act="picker-add"' + (body ? '' : ' disabled') + '>Добавить</button>' +
      '<button type="button" class="btn-secondary" data-stack-act="picker-cancel">Отмена</button></div></div>';
  }

  function panelHtml() {
    var items = st.stack.items;
    var full = items.length >= M.MAX_ITEMS;
    var rows = items.slice().reverse().map(function (item, pos) { return rowHtml(item, pos, items.length); }).join('');
    var presets = st.presets;
    return '<h3 class="stack-title">Слои поверх <span class="stack-count">' + items.length + ' из 3</span></h3>' +
      (rows ? '<div class="stack-rows">' + rows + '</div>'
        : '<p class="muted stack-empty">Сверху основной карты можно положить ещё до трёх: спутник под векторную карту, полупрозрачный топоплан, подписи.</p>') +
      '<div class="stack-base"><span>Основа: ' + esc(baseLabelText()) + '</span>' +
      '<button type="button" class="icon-btn" data-stack-act="settings-base" title="Яркость основной карты" aria-expanded="' + !!st.openSettings.base + '">' + icon('sun') + '</button></div>' +
      (st.openSettings.base ? '<div class="stack-settings">' + adjustSliders('base', st.stack.base.raster) + '</div>' : '') +
      '<button type="button" class="btn-secondary stack-add" data-stack-act="picker"' + (full ? ' disabled' : '') + '>' + (full ? 'Не больше трёх слоёв' : 'Добавить слой') + '</button>' +
      (st.pickerOpen && !full ? pickerHtml() : '') +
      '<div class="stack-presets"><span>Наборы</span><select id="stack-preset-select">' +
      (presets.length ? presets.map(function (p) { return '<option value="' + esc(p.id) + '">' + esc(p.name) + '</option>'; }).join('') : '<option value="">Нет сохранённых</option>') +
      '</select>' +
      '<button type="button" class="btn-secondary" data-stack-act="preset-apply"' + (presets.length ? '' : ' disabled') + '>Применить набор</button>' +
      '<button type="button" class="btn-secondary" data-stack-act="preset-delete"' + (presets.length ? '' : ' disabled') + '>Удалить набор</button>' +
      '<button type="button" class="btn-secondary" data-stack-act="preset-save">Сохранить набор…</button>' +
      (st.previous ? '<button type="button" class="link-btn" data-stack-act="preset-back">Вернуть прежний набор</button>' : '') +
      '</div>';
  }

  function renderPanel(force) {
    var el = sectionEl();
    if (!el) return;
    var html = panelHtml();
    if (html !== st.panelHtml || force) {
      var presetSel = doc.getElementById('stack-preset-select');
      var chosen = presetSel ? presetSel.value : '';
      var active = doc.activeElement && el.contains(doc.activeElement) ? doc.activeElement : null;
      var arrow = active && active.dataset.stackAct;
      var row = active && active.closest('.stack-row');
      var focused = root.OxUtil.replaceKeepingFocus(el, html);
      st.panelHtml = html;
      var sel = doc.getElementById('stack-preset-select');
      if (sel && chosen && st.presets.some(function (p) { return p.id === chosen; })) sel.value = chosen;
      if (focused && focused.disabled && (arrow === 'up' || arrow === 'down')) handOnFromArrow(el, row ? row.dataset.iid : '', arrow);
    }
    updateNotes();
  }

  // An arrow that became disabled (its row reached the end) hands the focus on.
  function handOnFromArrow(el, iid, arrow) {
    var scope = el.querySelector('.stack-row[data-iid="' + iid + '"]');
    if (!scope) return;
    var target = scope.querySelector('[data-stack-act="' + (arrow === 'up' ? 'down' : 'up') + '"]:not([disabled])') ||
      scope.querySelector('[data-stack-act="settings"]');
    if (target) target.focus();
  }

  function updateNotes() {
    var el = sectionEl();
    if (!el) return;
    st.stack.items.forEach(function (item) {
      var p = el.querySelector('.stack-row[data-iid="' + item.iid + '"] .stack-note');
      if (!p) return;
      var rec = st.records[item.iid] || {};
      var reason = rec.reason;
      var resolved = rec.resolved;
      if (!reason && rec.buildMissing) { reason = 'missing'; resolved = { detail: 'карта не найдена' }; }
      var note = M.rowNote(reason || '', resolved, item, { health: rec.health, error: rec.error, alternatives: rec.alternatives,
        isYandexItem: B.needsYandexProjection(M.kindOf(item.source).id) });
      var text = note ? note.text : '';
      if (p.textContent !== text) p.textContent = text;
      p.hidden = !text;
      p.classList.toggle('warn', !!(note && note.warn));
    });
  }

  function guard(fn) {
    return function (e) {
      try { var r = fn(e); if (r && typeof r.catch === 'function') r.catch(function (err) { console.error('Слои поверх:', err); }); }
      catch (err) { console.error('Слои поверх:', err); }
    };
  }

  function onClick(e) {
    var btn = e.target.closest('[data-stack-act]');
    if (!btn || btn.disabled) return;
    var row = btn.closest('.stack-row');
    var iid = row ? row.dataset.iid : '';
    var act = btn.dataset.stackAct;
    var item = iid ? currentItem(iid) : null;
    if (act === 'toggle' && item) commit(M.updateItem(st.stack, iid, { enabled: !item.enabled }));
    else if (act === 'remove' && item) { delete st.openSettings[iid]; commit(M.removeItem(st.stack, iid)); }
    else if (act === 'up' && item) commit(M.moveItem(st.stack, iid, +1));
    else if (act === 'down' && item) commit(M.moveItem(st.stack, iid, -1));
    else if (act === 'settings' && item) { st.openSettings[iid] = !st.openSettings[iid]; renderPanel(); }
    else if (act === 'settings-base') { st.openSettings.base = !st.openSettings.base; renderPanel(); }
    else if (act === 'reset-adjust') { commit(M.resetAdjust(st.stack, btn.dataset.target)); }
    else if (act === 'picker') { st.pickerOpen = !st.pickerOpen; renderPanel(); }
    else if (act === 'picker-cancel') { st.pickerOpen = false; renderPanel(); }
    else if (act === 'picker-add') {
      var sel = doc.getElementById('stack-picker-select');
      if (sel && sel.value) addSource(sel.value, sel.options[sel.selectedIndex].textContent.replace(/ — уже добавлен$/, ''));
    }
    else if (act === 'preset-apply') { var p = doc.getElementById('stack-preset-select'); if (p && p.value) applyPreset(p.value); }
    else if (act === 'preset-delete') { var d = doc.getElementById('stack-preset-select'); if (d && d.value) return deletePresetAsk(d.value); }
    else if (act === 'preset-save') return savePresetAsk();
    else if (act === 'preset-back') restorePrevious();
  }

  function onInput(e) {
    var t = e.target;
    var row = t.closest('.stack-row');
    if (t.matches('[data-opacity]') && row) setOpacityLive(row.dataset.iid, Number(t.value) / 100);
    else if (t.matches('[data-adjust]')) {
      var patch = {};
      patch[t.dataset.adjust] = Number(t.value) / 100;
      setAdjustLive(t.dataset.target, patch);
      var out = t.parentNode.querySelector('output');
      if (out) out.textContent = signed(Number(t.value) / 100);
    }
  }

  function onChange(e) {
    var t = e.target;
    var row = t.closest('.stack-row');
    if (!row) return;
    if (t.matches('[data-oxmode]')) commit(M.updateItem(st.stack, row.dataset.iid, { ox: { mode: t.value } }));
    else if (t.matches('[data-oxpoi]')) commit(M.updateItem(st.stack, row.dataset.iid, { ox: { poi: t.checked } }));
    else if (t.matches('[data-opacity], [data-adjust]')) { st.panelHtml = ''; renderPanel(); }
  }

  // Reordering by the handle with pointer events (HTML drag and drop would
  // collide with files dropped on the window).
  function bindDrag(el) {
    var drag = null;
    el.addEventListener('pointerdown', function (e) {
      var handle = e.target.closest('.stack-handle');
      if (!handle || e.button !== 0) return;
      var row = handle.closest('.stack-row');
      e.preventDefault();
      drag = { iid: row.dataset.iid, row: row, p: -1 };
      row.classList.add('dragging');
    });
    doc.addEventListener('pointermove', function (e) {
      if (!drag) return;
      var rows = Array.prototype.slice.call(el.querySelectorAll('.stack-row'));
      var p = rows.length;
      for (var i = 0; i < rows.length; i++) {
        var r = rows[i].getBoundingClientRect();
        if (r.top + r.height / 2 > e.clientY) { p = i; break; }
      }
      drag.p = p;
      rows.forEach(function (r, i) {
        r.classList.toggle('drop-above', i === p);
        r.classList.toggle('drop-below', p === rows.length && i === rows.length - 1);
      });
    });
    function end(apply) {
      if (!drag) return;
      var d = drag;
      drag = null;
      el.querySelectorAll('.stack-row').forEach(function (r) { r.classList.remove('dragging', 'drop-above', 'drop-below'); });
      if (!apply || d.p < 0) return;
      var from = st.stack.items.map(function (i) { return i.iid; }).indexOf(d.iid);
      if (from < 0) return;
      var to = M.dropIndex(st.stack.items.length, d.p, from);
      if (to !== from) commit(M.moveItemTo(st.stack, d.iid, to));
    }
    doc.addEventListener('pointerup', guard(function () { end(true); }));
    doc.addEventListener('pointercancel', function () { end(false); });
  }

  function bindPanel() {
    var el = sectionEl();
    if (!el) return;
    el.addEventListener('click', guard(onClick));
    el.addEventListener('input', guard(onInput));
    el.addEventListener('change', guard(onChange));
    bindDrag(el);
    var list = doc.getElementById('list-overlay');
    if (list) {
      list.addEventListener('change', guard(function (e) {
        var row = e.target.closest('[data-overlay]');
        if (!row || e.target.type !== 'checkbox') return;
        var slider = row.querySelector('input[type="range"]');
        e.target.checked = setOverlay(row.dataset.overlay, e.target.checked, slider ? Number(slider.value) / 100 : undefined);
      }));
      list.addEventListener('input', guard(function (e) {
        var row = e.target.closest('[data-overlay]');
        if (!row || e.target.type !== 'range') return;
        row.querySelector('output').textContent = e.target.value + '%';
        setOverlayOpacity(row.dataset.overlay, Number(e.target.value) / 100);
      }));
    }
  }

  // ---- the overlay list of the layer window ----

  function overlayRow(entry) {
    var row = doc.createElement('label');
    row.className = 'overlay-row stack-overlay';
    row.dataset.overlay = entry.label;
    var pct = Math.round((entry.opacity != null ? entry.opacity : 0.7) * 100);
    row.innerHTML = '<input type="checkbox"><span class="layer-text"></span><input type="range" min="0" max="100" step="5" value="' + pct + '"><output>' + pct + '%</output>';
    row.querySelector('.layer-text').textContent = entry.label;
    return row;
  }

  function renderOverlayList(catalog) {
    var list = doc.getElementById('list-overlay');
    if (!list || !catalog) return false;
    list.replaceChildren.apply(list, catalog.overlays.map(overlayRow));
    syncOverlayControls();
    return true;
  }

  function syncOverlayControls() {
    doc.querySelectorAll('#list-overlay [data-overlay]').forEach(function (row) {
      var item = overlayItem(row.dataset.overlay);
      var box = row.querySelector('input[type="checkbox"]');
      if (box) box.checked = !!item;
      if (item) {
        var slider = row.querySelector('input[type="range"]');
        var pct = Math.round(item.opacity * 100);
        if (slider && Number(slider.value) !== pct) { slider.value = String(pct); row.querySelector('output').textContent = pct + '%'; }
      }
    });
  }

  var OxLayers = {
    init: init, restore: restore, refresh: refresh, serialize: serialize, getStack: serialize, setStack: setStack,
    getPresets: getPresets, applyPreset: applyPreset, addSource: addSource, setOverlay: setOverlay,
    setOverlayOpacity: setOverlayOpacity, syncOverlayControls: syncOverlayControls, listSources: listSources,
    resolveSource: resolveSource, dropCatalogOverlays: dropCatalogOverlays, overlayTileUrl: overlayTileUrl,
    renderOverlayList: renderOverlayList, restorePrevious: restorePrevious,
    // for tests and diagnostics: the runtime state of one item
    runtime: function (iid) {
      var r = st.records[iid];
      if (!r) return null;
      var out = { reason: r.reason, health: r.health, error: r.error, hasLayer: !!r.layer, building: r.building };
      if (r.alternatives !== undefined) out.alternatives = r.alternatives;
      return out;
    }
  };
  root.OxLayers = OxLayers;
  if (typeof module !== 'undefined') module.exports = OxLayers;
})(typeof window !== 'undefined' ? window : globalThis);
