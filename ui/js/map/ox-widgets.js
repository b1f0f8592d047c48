// The widget bar along the bottom of the map: up to eight cards, chosen in
// the settings tab "Виджеты" or by right-clicking the bar, refreshed at most
// once a frame and every second. Values come from what the page already
// holds; relief is read from the active vector area's terrain tiles, served
// by the program itself. The bar asks no outside server.
(function (root) {
  'use strict';

  var doc = root.document;
  var W = root.OxWidgetModel;

  var TILE_CACHE = 24, TILE_GAP_MS = 150, DEFAULT_RELIEF_ZOOM = 12;
  var MAX_FONT = 18, MIN_FONT = 13;

  var config = null;
  var bar = null, toggle = null, menu = null;
  var cards = [];                 // {id, el, valueEl, captionEl, value, caption}
  var cursor = null;
  var selectedWp = null;
  var queued = false, timer = null, fitKey = '';
  // Relief: the vector layer tells which area is active and how to reach its terrain tiles.
  var reliefSource = null;        // {mapId, maxZoom, stamp, tileUrl(z, x, y)}
  var tiles = new Map();          // key -> {img: ImageData|null, pending: bool}
  var lastTileAsk = 0, tileTimer = null, wantedTile = null;
  var roadRelief = { key: null, result: null };   // gain and loss along the road route, per route and relief
  var trackFigures = W.trackFiguresKeeper();

  function el(id) { return doc.getElementById(id); }
  function storage() { try { return root.localStorage; } catch (e) { return { getItem: function () { return null; }, setItem: function () {} }; } }
  function map() { return root.OxMap && root.OxMap.map; }

  // ---- configuration ----

  function getConfig() { return { v: config.v, slots: config.slots.slice(), opacity: config.opacity, hidden: config.hidden }; }
  function setConfig(c) {
    config = W.save(storage(), c);
    buildBar();
    applyVisibility();
    renderSettings();
    refresh();
  }
  function loadConfig() { config = W.load(storage()); return getConfig(); }
  function reset() { setConfig(W.defaults()); }
  function moveSlot(from, to) { var c = getConfig(); c.slots = W.moveSlot(c.slots, from, to); setConfig(c); }
  function placed(id) { return config.slots.indexOf(id) >= 0; }

  // ---- the bar ----

  function buildBar() {
    bar.textContent = '';
    cards = [];
    config.slots.forEach(function (id, place) {
      if (!id) return;
      var c = W.byId[id];
      var card = doc.createElement('div');
      card.className = 'widget-card' + (c.wide ? ' wide' : '');
      card.dataset.id = id;
      card.dataset.place = String(place);
      card.title = W.cardTitle(null);
      var v = doc.createElement('div'); v.className = 'widget-value';
      var cap = doc.createElement('div'); cap.className = 'widget-caption';
      card.append(v, cap);
      bar.appendChild(card);
      cards.push({ id: id, place: place, el: card, valueEl: v, captionEl: cap, value: null, caption: null });
    });
    bar.style.setProperty('--widget-fill', String((100 - config.opacity) / 100));
    fitKey = '';
  }
  function applyVisibility() {
    var empty = config.slots.every(function (s) { return !s; });
    bar.hidden = config.hidden || empty;
    toggle.hidden = empty;
    toggle.title = config.hidden ? 'Показать виджеты' : 'Скрыть виджеты';
    toggle.classList.toggle('off', config.hidden);
    doc.body.classList.toggle('widgets-shown', !bar.hidden);
    fit();
  }

  // One font size for the whole bar: the largest from 18 px down to 13 px at
  // which the cards fit; below that the bar takes two rows.
  function fit() {
    if (bar.hidden) { doc.documentElement.style.setProperty('--widget-bar-h', '0px'); return; }
    var key = bar.clientWidth + '|' + cards.map(function (c) { return c.value; }).join('|');
    if (key === fitKey) return;
    fitKey = key;
    bar.classList.remove('wrap');
    var size = MAX_FONT;
    for (; size >= MIN_FONT; size--) {
      setFont(size);
      if (bar.scrollWidth <= bar.clientWidth + 1) break;
    }
    if (size < MIN_FONT) { setFont(MIN_FONT); bar.classList.add('wrap'); }
    doc.documentElement.style.setProperty('--widget-bar-h', bar.offsetHeight + 'px');
  }
  function setFont(size) {
    bar.style.setProperty('--widget-font', size + 'px');
    bar.style.setProperty('--widget-caption', Math.max(10, Math.round(size * 10.5 / 18 * 2) / 2) + 'px');
  }

  // ---- gathering and refreshing ----

  function gather() {
    var m = map(), ctx = { now: Date.now(), zoom: m ? m.getZoom() : 0, center: m ? m.getCenter() : null, cursor: cursor,
      coordFormat: coordFormat(), hasRelief: !!reliefSource, elev: null, slope: null, road: null, roadRelief: null, live: null };
    var T = root.OxTracks;
    var t = T && (T.drawingTrack() || T.selected());
    if (t) ctx.track = { name: t.name, points: t.points, pointsData: t.pointsData, figures: trackFigures(t) };
    var RS = root.OxRouteStore, R = root.OxRoutes;
    var b = RS && RS.building && RS.building();
    var r = (b && b.route) || (R && R.selected && R.selected());
    if (r) ctx.route = { name: r.name, points: r.points };
    if (selectedWp && root.OxWaypointStore && root.OxWaypointStore.state.waypoints.indexOf(selectedWp) >= 0) {
      ctx.wp = { name: selectedWp.name, lat: selectedWp.lat, lng: selectedWp.lng };
    }
    var road = root.OxRoadRoutes && root.OxRoadRoutes.active();
    if (road && road.visible) {
      ctx.road = { coords: road.coords.map(function (c) { return Array.isArray(c) ? { lat: c[0], lng: c[1] } : c; }), distance: road.distance, duration: road.duration };
    }
    if (ctx.road && (placed('osrmUp') || placed('osrmDown'))) ctx.roadRelief = roadReliefFor(ctx.road);
    if (ctx.hasRelief && cursor) {
      var read = reliefAt(cursor);
      if (read) { ctx.elev = read.elev; ctx.slope = read.slope; }
    }
    if (root.OxLive && typeof root.OxLive.participants === 'function') ctx.live = root.OxLive.participants();
    return ctx;
  }

  function coordFormat() { var s = el('coord-format'); return W.coordFormatOf(s && s.value); }

  function refresh() {
    if (queued) return;
    queued = true;
    root.requestAnimationFrame(function () { queued = false; refreshNow(); });
  }
  function refreshNow() {
    if (!bar || bar.hidden) return;
    var ctx = gather(), changed = false;
    cards.forEach(function (c) {
      var out = W.compute(c.id, ctx);
      if (out.value !== c.value) { c.value = out.value; c.valueEl.textContent = out.value; changed = true; }
      if (out.caption !== c.caption) { c.caption = out.caption; c.captionEl.textContent = out.caption; c.el.title = W.cardTitle(out); }
    });
    if (changed) fit();
  }

  // ---- relief tiles ----

  function setReliefSource(src) {
    reliefSource = src && src.mapId && typeof src.tileUrl === 'function' ? src : null;
    refresh();
  }
  // The relief of the vector area shown as the base map: its elevation file,
  // reached through the oxmap URLs with its modification time as version.
  function followVectorBase() {
    var OM = root.OrvexMaps;
    var id = OM && typeof OM.activeId === 'function' ? OM.activeId() : null;
    var rec = id && typeof OM.localEntry === 'function' ? OM.localEntry(id) : null;
    var dem = rec && !rec.error ? rec.dem : null;
    // A source set from outside stays until an area with relief is shown.
    if (!dem || typeof OM.oxmapUrl !== 'function') { if (reliefSource && reliefSource.ofBase) setReliefSource(null); return; }
    var stamp = dem.modified || 0;
    if (reliefSource && reliefSource.mapId === id && reliefSource.stamp === stamp) return;
    setReliefSource({
      ofBase: true, mapId: id, maxZoom: dem.maxZoom, stamp: stamp,
      tileUrl: function (z, x, y) { return OM.oxmapUrl('/extra/' + id + '.dem/' + z + '/' + x + '/' + y + '.png?v=' + stamp); }
    });
  }
  function reliefZoom() { return reliefSource.maxZoom || DEFAULT_RELIEF_ZOOM; }
  function tileKey(t) { return reliefSource.mapId + '/' + (reliefSource.stamp || 0) + '/' + t.z + '/' + t.x + '/' + t.y; }
  function reliefAt(ll) {
    var z = reliefZoom(), t = W.tileXY(ll.lat, ll.lng, z), key = tileKey(t);
    var entry = tiles.get(key);
    if (!entry) { askTile(t, key); return null; }
    if (!entry.img) return null;
    var scale = entry.img.width / 256, px = Math.floor(t.px * scale), py = Math.floor(t.py * scale);
    return { elev: W.elevFromImage(entry.img, px, py), slope: W.slopeFromImage(entry.img, px, py, ll.lat, z) };
  }
  // At most one request every 150 ms; the last position asked for is always fetched.
  function askTile(t, key) {
    wantedTile = { t: t, key: key };
    if (tileTimer) return;
    var wait = Math.max(0, lastTileAsk + TILE_GAP_MS - Date.now());
    tileTimer = root.setTimeout(function () {
      tileTimer = null;
      lastTileAsk = Date.now();
      var w = wantedTile;
      wantedTile = null;
      if (!w || !reliefSource || tiles.has(w.key)) return;
      loadTile(w.t, w.key);
    }, wait);
  }
  // A relief tile's pixels, or null where there is no tile (204) or it does
  // not decode. The oxmap answers let the page's origin read them.
  function readTile(url) {
    return new Promise(function (resolve) {
      var img = new root.Image();
      img.crossOrigin = 'anonymous';
      img.onload = function () {
        try {
          var canvas = doc.createElement('canvas');
          canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
          var g = canvas.getContext('2d', { willReadFrequently: true });
          g.drawImage(img, 0, 0);
          resolve(g.getImageData(0, 0, canvas.width, canvas.height));
        } catch (e) { resolve(null); }
      };
      img.onerror = function () { resolve(null); };
      img.src = url;
    });
  }
  function loadTile(t, key) {
    var src = reliefSource;
    tiles.set(key, { img: null, pending: true });
    while (tiles.size > TILE_CACHE) tiles.delete(tiles.keys().next().value);
    // No data is kept too, so that a place without a tile is not asked again.
    readTile(src.tileUrl(t.z, t.x, t.y)).then(function (img) {
      tiles.set(key, { img: img, pending: false });
      refresh();
    });
  }

  // Gain and loss along the road route from the relief, worked out once per
  // route and relief version: its tiles one after another, given up when the
  // route or the map changes meanwhile. '…' while it runs.
  function roadReliefFor(road) {
    if (!reliefSource) return null;
    var c = road.coords, src = reliefSource;
    var key = [src.mapId, src.stamp, road.distance, c.length, c.length ? c[0].lat + ',' + c[0].lng + ',' + c[c.length - 1].lat + ',' + c[c.length - 1].lng : ''].join('|');
    if (roadRelief.key === key) return roadRelief.result;
    var plan = W.roadReliefPlan(c, road.distance, src.maxZoom);
    roadRelief = { key: key, result: plan ? 'busy' : null };
    if (!plan) return null;
    var images = {};
    var step = function (k) {
      if (roadRelief.key !== key) return null;
      if (k === plan.tiles.length) { roadRelief.result = W.roadReliefResult(plan, images); refresh(); return null; }
      var t = plan.tiles[k];
      return readTile(src.tileUrl(t.z, t.x, t.y)).then(function (img) { images[t.key] = img; return step(k + 1); });
    };
    step(0);
    return 'busy';
  }

  // ---- the right-click menu ----

  function closeMenu() { if (menu) { menu.remove(); menu = null; } }
  function menuButton(text, onClick, extra) {
    var b = doc.createElement('button');
    b.className = 'menu-item' + (extra ? ' ' + extra : '');
    b.setAttribute('role', 'menuitem');
    b.textContent = text;
    if (onClick) b.addEventListener('click', function () { closeMenu(); onClick(); });
    else b.disabled = true;
    return b;
  }
  function catalogueInto(box, current, choose) {
    var group = null;
    W.CATALOG.forEach(function (c) {
      if (c.group !== group) {
        group = c.group;
        var h = doc.createElement('div'); h.className = 'widget-menu-group'; h.textContent = group; box.appendChild(h);
      }
      box.appendChild(menuButton((c.id === current ? '✓ ' : '') + c.title, function () { choose(c.id); }, c.id === current ? 'current' : ''));
    });
  }
  function setPlace(place, id) { var c = getConfig(); c.slots[place] = id; setConfig(c); }
  function openMenu(e) {
    e.preventDefault();
    closeMenu();
    menu = doc.createElement('div');
    menu.className = 'menu widget-menu';
    menu.setAttribute('role', 'menu');
    var card = e.target.closest && e.target.closest('.widget-card');
    if (card) {
      var place = Number(card.dataset.place), id = card.dataset.id;
      var title = doc.createElement('div'); title.className = 'widget-menu-title'; title.textContent = W.byId[id].title;
      menu.appendChild(title);
      menu.appendChild(menuButton('Убрать', function () { setPlace(place, ''); }));
      var sub = doc.createElement('div'); sub.className = 'widget-menu-title'; sub.textContent = 'Заменить на…';
      menu.appendChild(sub);
      catalogueInto(menu, id, function (nid) { setPlace(place, nid); });
    } else {
      var free = config.slots.indexOf('');
      if (free < 0) {
        menu.appendChild(menuButton('Все 8 мест заняты — правый клик по виджету, чтобы заменить', null));
      } else {
        var add = doc.createElement('div'); add.className = 'widget-menu-title'; add.textContent = 'Добавить виджет';
        menu.appendChild(add);
        catalogueInto(menu, null, function (nid) { setPlace(free, nid); });
      }
    }
    doc.body.appendChild(menu);
    // Above the pointer, kept 8 px inside the window.
    var r = menu.getBoundingClientRect();
    var x = Math.max(8, Math.min(root.innerWidth - r.width - 8, e.clientX));
    var y = Math.max(8, Math.min(root.innerHeight - r.height - 8, e.clientY - r.height));
    menu.style.left = x + 'px';
    menu.style.top = y + 'px';
  }

  // ---- the settings tab ----

  function optionList(select, current) {
    select.textContent = '';
    var none = doc.createElement('option'); none.value = ''; none.textContent = 'Пусто'; select.appendChild(none);
    var group = null, og = null;
    W.CATALOG.forEach(function (c) {
      if (c.group !== group) { group = c.group; og = doc.createElement('optgroup'); og.label = group; select.appendChild(og); }
      var o = doc.createElement('option'); o.value = c.id; o.textContent = c.title; og.appendChild(o);
    });
    select.value = current;
  }
  function renderSettings(focusPlace, focusWhich) {
    var box = el('widget-settings-rows');
    if (!box) return;
    el('widget-show').checked = !config.hidden;
    el('widget-opacity').value = String(config.opacity);
    el('widget-opacity-out').textContent = config.opacity + '%';
    box.textContent = '';
    config.slots.forEach(function (id, place) {
      var row = doc.createElement('div');
      row.className = 'widget-slot-row';
      row.dataset.place = String(place);
      var handle = doc.createElement('span');
      handle.className = 'widget-drag';
      handle.textContent = '⠿';
      handle.title = 'Перетащите, чтобы поменять порядок';
      handle.addEventListener('pointerdown', function (e) { startRowDrag(e, place); });
      var label = doc.createElement('span'); label.textContent = 'Место ' + (place + 1);
      var select = doc.createElement('select');
      select.className = 'widget-slot-select';
      optionList(select, id);
      select.addEventListener('change', function () { setPlace(place, select.value); });
      var left = doc.createElement('button'); left.className = 'icon-btn widget-left'; left.textContent = '←'; left.title = 'Левее (выше в списке)';
      left.disabled = place === 0;
      left.addEventListener('click', function () { moveSlot(place, place - 1); renderSettings(place - 1, 'left'); });
      var right = doc.createElement('button'); right.className = 'icon-btn widget-right'; right.textContent = '→'; right.title = 'Правее (ниже в списке)';
      right.disabled = place === config.slots.length - 1;
      right.addEventListener('click', function () { moveSlot(place, place + 1); renderSettings(place + 1, 'right'); });
      row.append(handle, label, select, left, right);
      box.appendChild(row);
    });
    if (focusPlace != null) {
      var target = box.querySelector('.widget-slot-row[data-place="' + focusPlace + '"] .widget-' + focusWhich);
      if (target && !target.disabled) target.focus();
      else { var s = box.querySelector('.widget-slot-row[data-place="' + focusPlace + '"] select'); if (s) s.focus(); }
    }
  }
  // Rows move by pointer: the window's own file drop owns drag and drop.
  function startRowDrag(e, from) {
    e.preventDefault();
    var box = el('widget-settings-rows');
    function up(ev) {
      doc.removeEventListener('pointerup', up, true);
      var target = doc.elementFromPoint(ev.clientX, ev.clientY);
      var row = target && target.closest && target.closest('.widget-slot-row');
      if (row && box.contains(row)) { var to = Number(row.dataset.place); if (to !== from) { moveSlot(from, to); renderSettings(to, 'left'); } }
    }
    doc.addEventListener('pointerup', up, true);
  }

  function selectWp(p) { selectedWp = p || null; refresh(); }

  function init() {
    var m = map();
    loadConfig();
    bar = doc.createElement('div');
    bar.id = 'widget-bar';
    bar.className = 'widget-bar';
    toggle = doc.createElement('button');
    toggle.id = 'widget-toggle';
    toggle.className = 'widget-toggle';
    toggle.textContent = '▾';
    m.getContainer().append(bar, toggle);
    root.OxMap.holdOnMap(bar);
    root.OxMap.holdOnMap(toggle);
    bar.addEventListener('contextmenu', openMenu);
    toggle.addEventListener('contextmenu', function (e) { e.preventDefault(); });
    toggle.addEventListener('click', function () { var c = getConfig(); c.hidden = !c.hidden; setConfig(c); });
    doc.addEventListener('pointerdown', function (e) { if (menu && !menu.contains(e.target)) closeMenu(); }, true);
    doc.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeMenu(); });
    m.on('mousemove', function (e) { cursor = e.latlng; refresh(); });
    m.on('mouseout', function () { cursor = null; refresh(); });
    m.on('moveend zoomend', refresh);
    doc.addEventListener('oxmaps:active', followVectorBase);
    doc.addEventListener('oxmaps:local', followVectorBase);
    if (el('coord-format')) el('coord-format').addEventListener('change', refresh);
    followVectorBase();
    root.addEventListener('resize', function () { fitKey = ''; fit(); });
    if (el('widget-show')) {
      el('widget-show').addEventListener('change', function () { var c = getConfig(); c.hidden = !el('widget-show').checked; setConfig(c); });
      el('widget-opacity').addEventListener('input', function () { var c = getConfig(); c.opacity = Number(el('widget-opacity').value); setConfig(c); });
      el('widget-reset').addEventListener('click', reset);
    }
    buildBar();
    applyVisibility();
    renderSettings();
    timer = root.setInterval(refresh, 1000);
    refresh();
  }

  var OxWidgets = {
    CATALOG: W.CATALOG, DEFAULT_SLOTS: W.DEFAULT_SLOTS, SLOTS: W.SLOTS, LS_KEY: W.LS_KEY, SCHEMA: W.SCHEMA,
    init: init, getConfig: getConfig, setConfig: setConfig, loadConfig: loadConfig, defaults: W.defaults, moveSlot: moveSlot,
    reset: reset, selectWp: selectWp, compute: W.compute, refresh: refresh, gather: gather, renderSettings: renderSettings,
    setReliefSource: setReliefSource, placed: placed,
    cardTexts: function () { return cards.map(function (c) { return { id: c.id, value: c.value, caption: c.caption }; }); }
  };
  ['haversine', 'bearing', 'trackStats', 'sunTimes', 'nextSunEvent', 'terrariumElev', 'tileXY', 'elevFromImage', 'slopeFromImage',
    'formatCoord', 'fmtDist', 'fmtDuration', 'scaleDenominator', 'fmtScale', 'routeProgress', 'pointsAlong'].forEach(function (n) { OxWidgets[n] = W[n]; });
  root.OxWidgets = OxWidgets;
})(typeof window !== 'undefined' ? window : globalThis);
