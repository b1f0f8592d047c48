// The layer stack over the base map as data: items, their looks, presets, and
// the reasons an item is not drawn. No map and no document here; every
// operation answers a new normalised stack and leaves its input alone.
(function (root) {
  'use strict';

  var VERSION = 1;
  var MAX_ITEMS = 3;
  var KINDS = ['map', 'oxmap', 'overlay', 'offline', 'custom'];
  var IID_RE = /^st_[a-z0-9_]{1,24}$/;
  var LABEL_MAX = 200;
  var PRESET_NAME_MAX = 80;
  var DEFAULT_OVERLAY_OPACITY = 0.7;
  var KIND_OPACITY = { map: 0.5, custom: 0.5, offline: 0.5, oxmap: 1 };

  // Overlays the program knows without the catalogue; the host of each is a
  // tile-host setting under `host`, with `defaultHost` when it is not set.
  var BUILTIN_OVERLAYS = [
    { label: 'OSM GPS треки', host: 'osmGps', defaultHost: 'https://gps-{s}.tile.openstreetmap.org', path: '/lines/{z}/{x}/{y}.png', subdomains: ['a', 'b', 'c'], maxZoom: 18, opacity: 0.7 },
    { label: 'Hiking тропы', host: 'waymarked', defaultHost: 'https://tile.waymarkedtrails.org', path: '/hiking/{z}/{x}/{y}.png', maxZoom: 18, opacity: 0.7 },
    { label: 'MTB тропы', host: 'waymarked', defaultHost: 'https://tile.waymarkedtrails.org', path: '/mtb/{z}/{x}/{y}.png', maxZoom: 18, opacity: 0.7 },
    { label: 'ESRI транспорт', host: 'esri', defaultHost: 'https://server.arcgisonline.com', path: '/ArcGIS/rest/services/Reference/World_Transportation/MapServer/tile/{z}/{y}/{x}', maxZoom: 18, opacity: 1 },
    { label: 'Wikimapia', host: 'appServer', path: '/tiles/wikimapia_hybrid/{z}/{x}/{y}', maxZoom: 18, opacity: 0.8, cached: true },
    { label: 'Windy рельеф', host: 'windy', defaultHost: 'https://tiles.windy.com', path: '/tiles/v8.1/darkmap/{z}/{x}/{y}.png', maxZoom: 18, opacity: 0.5 },
    { label: 'Горнолыжные трассы', host: 'openSnowMap', defaultHost: 'https://tiles.opensnowmap.org', path: '/pistes/{z}/{x}/{y}.png', maxZoom: 18, opacity: 0.9 },
    { label: 'Лыжные трассы', host: 'openSnowMap', defaultHost: 'https://tiles.opensnowmap.org', path: '/piste/{z}/{x}/{y}.png', maxZoom: 18, opacity: 0.9 },
    { label: 'Bing дороги', host: 'bing', defaultHost: 'https://ecn.t3.tiles.virtualearth.net', path: '/tiles/r{q}?g=14000&mkt=ru-RU&shading=hill', maxZoom: 19, opacity: 0.7, cached: true }
  ];

  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
  function isObj(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  function round(v, step) { return Math.round(v / step) * step; }
  function fix(v, digits) { return Number(v.toFixed(digits)); }

  function clampOpacity(v, fallback) {
    var n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
    if (!isFinite(n)) return fallback;
    return fix(round(Math.max(0, Math.min(1, n)), 0.05), 2);
  }

  function adjustValue(v) {
    var n = Number(v);
    if (typeof v === 'boolean' || !isFinite(n)) return 0;
    var r = fix(Math.max(-1, Math.min(1, n)), 2);
    return r === 0 ? 0 : r;
  }

  function normalizeAdjust(raw) {
    var a = isObj(raw) ? raw : {};
    return { brightness: adjustValue(a.brightness), contrast: adjustValue(a.contrast), saturation: adjustValue(a.saturation) };
  }

  function isNeutral(a) { return !a || (!a.brightness && !a.contrast && !a.saturation); }

  function kindOf(source) {
    var m = /^([a-z]+):([\s\S]+)$/.exec(typeof source === 'string' ? source : '');
    return m && KINDS.indexOf(m[1]) >= 0 ? { kind: m[1], id: m[2] } : null;
  }

  function newIid(now, random) {
    var t = ((now == null ? Date.now() : now) % 1e9).toString(36);
    var r = Math.floor((random || Math.random)() * 46656).toString(36);
    while (r.length < 3) r = '0' + r;
    return 'st_' + t + r;
  }

  // taken: iids already given out in this stack; a clash gets a fresh one.
  function normalizeItem(raw, taken, opts) {
    if (!isObj(raw)) return null;
    var src = kindOf(raw.source);
    if (!src) return null;
    opts = opts || {};
    taken = taken || [];
    var iid = typeof raw.iid === 'string' && IID_RE.test(raw.iid) && taken.indexOf(raw.iid) < 0 ? raw.iid : null;
    while (!iid || taken.indexOf(iid) >= 0) iid = newIid(opts.now, opts.random);
    var label = typeof raw.label === 'string' && raw.label.trim() ? raw.label.slice(0, LABEL_MAX) : src.id.slice(0, LABEL_MAX);
    var item = {
      iid: iid,
      source: raw.source,
      label: label,
      enabled: raw.enabled !== false,
      opacity: clampOpacity(raw.opacity, 1)
    };
    if (src.kind === 'oxmap') {
      var ox = isObj(raw.ox) ? raw.ox : {};
      item.ox = { mode: ox.mode === 'full' ? 'full' : 'roads-labels', poi: ox.poi === true };
    } else {
      item.raster = normalizeAdjust(raw.raster);
    }
    return item;
  }

  // Cut to MAX_ITEMS distinct sources, first ones kept.
  function normalizeStack(raw, opts) {
    var s = isObj(raw) ? raw : {};
    var items = [];
    var sources = [];
    var iids = [];
    (Array.isArray(s.items) ? s.items : []).forEach(function (r) {
      if (items.length >= MAX_ITEMS) return;
      var item = normalizeItem(r, iids, opts);
      if (!item || sources.indexOf(item.source) >= 0) return;
      items.push(item);
      sources.push(item.source);
      iids.push(item.iid);
    });
    return { version: VERSION, base: { raster: normalizeAdjust(isObj(s.base) ? s.base.raster : null) }, items: items };
  }

  function parseStack(text) {
    try { return normalizeStack(JSON.parse(text)); } catch (e) { return normalizeStack(null); }
  }

  function copy(stack) { return normalizeStack(JSON.parse(JSON.stringify(stack))); }

  function indexOfIid(stack, iid) {
    for (var i = 0; i < stack.items.length; i++) if (stack.items[i].iid === iid) return i;
    return -1;
  }

  // overlayOpacity: the resolved default of an overlay (catalogue, prototype, 0.7).
  function defaultOpacity(source, overlayOpacity) {
    var src = kindOf(source);
    if (!src) return 1;
    if (src.kind === 'overlay') return clampOpacity(overlayOpacity, DEFAULT_OVERLAY_OPACITY);
    return KIND_OPACITY[src.kind];
  }

  // → {stack, item} on success, {stack, existed: iid} or {stack, full: true} otherwise.
  function addItem(stack, source, label, opacity, opts) {
    var s = copy(stack);
    var present = s.items.filter(function (i) { return i.source === source; })[0];
    if (present) return { stack: s, existed: present.iid };
    if (s.items.length >= MAX_ITEMS) return { stack: s, full: true };
    var item = normalizeItem({ source: source, label: label, opacity: opacity == null ? defaultOpacity(source) : opacity },
      s.items.map(function (i) { return i.iid; }), opts);
    if (!item) return { stack: s, invalid: true };
    s.items.push(item);
    return { stack: s, item: item };
  }

  function removeItem(stack, iid) {
    var s = copy(stack);
    s.items = s.items.filter(function (i) { return i.iid !== iid; });
    return s;
  }

  function moveItemTo(stack, iid, index) {
    var s = copy(stack);
    var from = indexOfIid(s, iid);
    if (from < 0) return s;
    var to = Math.max(0, Math.min(s.items.length - 1, Math.round(Number(index) || 0)));
    var item = s.items.splice(from, 1)[0];
    s.items.splice(to, 0, item);
    return s;
  }

  // +1 is higher, nearer the user's objects.
  function moveItem(stack, iid, dir) {
    var from = indexOfIid(stack, iid);
    if (from < 0) return copy(stack);
    return moveItemTo(stack, iid, from + (dir > 0 ? 1 : -1));
  }

  function updateItem(stack, iid, patch) {
    var s = copy(stack);
    var item = s.items[indexOfIid(s, iid)];
    if (!item || !isObj(patch)) return s;
    if (typeof patch.enabled === 'boolean') item.enabled = patch.enabled;
    if (own(patch, 'opacity')) item.opacity = clampOpacity(patch.opacity, item.opacity);
    if (item.ox && isObj(patch.ox)) {
      if (patch.ox.mode === 'full' || patch.ox.mode === 'roads-labels') item.ox.mode = patch.ox.mode;
      if (typeof patch.ox.poi === 'boolean') item.ox.poi = patch.ox.poi;
    }
    return s;
  }

  // target: "base" or an iid of a raster item.
  function setAdjust(stack, target, patch) {
    var s = copy(stack);
    var holder = target === 'base' ? s.base : s.items[indexOfIid(s, target)];
    if (!holder || !holder.raster) return s;
    holder.raster = normalizeAdjust(Object.assign({}, holder.raster, isObj(patch) ? patch : {}));
    return s;
  }

  function resetAdjust(stack, target) {
    return setAdjust(stack, target, { brightness: 0, contrast: 0, saturation: 0 });
  }

  function spread(x) { return x > 0 ? 1 / (1 - Math.min(x, 0.95)) : 1 + x; }

  function cssFilter(adjust) {
    var a = normalizeAdjust(adjust);
    var out = [];
    if (a.brightness) out.push('brightness(' + fix(1 + a.brightness, 2) + ')');
    if (a.contrast) out.push('contrast(' + fix(spread(a.contrast), 2) + ')');
    if (a.saturation) out.push('saturate(' + fix(spread(a.saturation), 2) + ')');
    return out.join(' ');
  }

  // ---- presets ----

  function normalizePresets(raw) {
    var out = [];
    var ids = [];
    var names = [];
    (Array.isArray(raw) ? raw : []).forEach(function (p) {
      if (!isObj(p)) return;
      var name = typeof p.name === 'string' ? p.name.trim().slice(0, PRESET_NAME_MAX) : '';
      var id = typeof p.id === 'string' || typeof p.id === 'number' ? String(p.id) : '';
      if (!name || !id || ids.indexOf(id) >= 0 || names.indexOf(name.toLowerCase()) >= 0) return;
      ids.push(id);
      names.push(name.toLowerCase());
      out.push({ id: id, name: name, baseLayer: typeof p.baseLayer === 'string' ? p.baseLayer : '', stack: normalizeStack(p.stack) });
    });
    return out;
  }

  function parsePresets(text) {
    try { return normalizePresets(JSON.parse(text)); } catch (e) { return []; }
  }

  // An existing name in any letter case is replaced, keeping its id.
  // → {presets, preset} or {presets, error}.
  function savePreset(presets, name, baseLayer, stack, opts) {
    var list = normalizePresets(presets);
    var n = typeof name === 'string' ? name.trim() : '';
    if (!n) return { presets: list, error: 'empty' };
    if (n.length > PRESET_NAME_MAX) return { presets: list, error: 'long' };
    var old = list.filter(function (p) { return p.name.toLowerCase() === n.toLowerCase(); })[0];
    var preset = {
      id: old ? old.id : 'ps_' + ((opts && opts.now) || Date.now()).toString(36) + Math.floor(((opts && opts.random) || Math.random)() * 46656).toString(36),
      name: n,
      baseLayer: typeof baseLayer === 'string' ? baseLayer : '',
      stack: normalizeStack(stack)
    };
    if (old) list[list.indexOf(old)] = preset;
    else list.push(preset);
    return { presets: list, preset: preset };
  }

  function deletePreset(presets, id) {
    return normalizePresets(presets).filter(function (p) { return p.id !== String(id); });
  }

  function presetStack(preset) { return normalizeStack(preset && preset.stack); }

  // ---- what can be shown ----

  // ctx: {catalog, isBuiltinMap(name), isYandex(name), builtinOverlay(label),
  //       offlineEntry(path), customByName(name),
  //       oxmaps: null | {hasWebGL, folderKnown, areas: [{id, error}], labelFor(id)}}
  // → {status: 'ok'|'pending'|'missing', crs, detail, label?}
  function resolveSource(source, ctx) {
    ctx = ctx || {};
    var src = kindOf(source);
    if (!src) return { status: 'missing', crs: 'EPSG3857', detail: 'неизвестный источник' };
    var id = src.id;
    var ok = { status: 'ok', crs: 'EPSG3857', detail: '' };
    var catalog = ctx.catalog || null;
    switch (src.kind) {
      case 'oxmap': {
        var ox = ctx.oxmaps;
        if (!ox) return { status: 'missing', crs: 'EPSG3857', detail: 'нет модуля Orvex Maps' };
        if (!ox.hasWebGL) return { status: 'missing', crs: 'EPSG3857', detail: 'нет WebGL' };
        if (ox.folderKnown && !(ox.areas || []).some(function (a) { return a.id === id && !a.error; })) {
          return { status: 'missing', crs: 'EPSG3857', detail: 'область не скачана' };
        }
        return { status: 'ok', crs: 'EPSG3857', detail: '', label: ox.labelFor ? ox.labelFor(id) : id };
      }
      case 'overlay': {
        var inCatalog = catalog && catalog.overlays.some(function (e) { return e.label === id; });
        if (inCatalog || (ctx.builtinOverlay && ctx.builtinOverlay(id))) return ok;
        return catalog ? { status: 'missing', crs: 'EPSG3857', detail: 'нет в каталоге' } : { status: 'pending', crs: 'EPSG3857', detail: '' };
      }
      case 'offline': {
        var entry = ctx.offlineEntry ? ctx.offlineEntry(id) : null;
        return !entry || entry.missing ? { status: 'missing', crs: 'EPSG3857', detail: 'нет файла' } : ok;
      }
      case 'custom':
        return ctx.customByName && ctx.customByName(id) ? ok : { status: 'missing', crs: 'EPSG3857', detail: 'карта удалена' };
      default: {
        var crs = ctx.isYandex && ctx.isYandex(id) ? 'EPSG3395' : 'EPSG3857';
        var known = (catalog && catalog.base.some(function (e) { return e.label === id; })) || (ctx.isBuiltinMap && ctx.isBuiltinMap(id));
        if (known) return { status: 'ok', crs: crs, detail: '' };
        return catalog ? { status: 'missing', crs: crs, detail: 'нет в каталоге' } : { status: 'pending', crs: crs, detail: '' };
      }
    }
  }

  function baseSourceOf(baseName) {
    if (!baseName) return '';
    return /^(oxmap|custom):/.test(baseName) ? baseName : 'map:' + baseName;
  }

  // A raster map of the stack is the base under another of its names (a
  // built-in map and its catalogue entry): baseAliases, the base's names.
  function isBase(item, view) {
    if (item.source === baseSourceOf(view.baseName)) return true;
    var m = /^map:(.+)$/.exec(item.source || '');
    return !!m && Array.isArray(view.baseAliases) && view.baseAliases.indexOf(m[1]) >= 0;
  }

  // view: {baseName, baseAliases, activeOffline: [paths], crs}. First match wins.
  function suspendReason(item, resolved, view) {
    view = view || {};
    if (!resolved || resolved.status !== 'ok') return resolved ? resolved.status : 'missing';
    if (isBase(item, view)) return 'base';
    if ((view.activeOffline || []).some(function (p) { return item.source === 'offline:' + p; })) return 'base';
    if (view.crs && resolved.crs !== view.crs) return 'crs';
    if (!item.enabled) return 'off';
    return '';
  }

  function orList(names) {
    if (names.length <= 1) return names.join('');
    return names.slice(0, -1).join(', ') + ' или ' + names[names.length - 1];
  }

  var TOPO_HINTS = ['ГГЦ 250м', 'ГГЦ 1км'];
  function isTopoLabel(label) { return /^(ГГЦ |Генштаб )/.test(label); }

  // alternatives: a list of labels, or null when no probe could be made.
  function coverageNote(label, alternatives) {
    var head = 'У «' + label + '» нет карты на это место';
    if (Array.isArray(alternatives)) return alternatives.length ? head + ' — попробуйте ' + orList(alternatives) + '.' : head + '.';
    if (isTopoLabel(label)) {
      var hints = TOPO_HINTS.filter(function (h) { return h !== label; });
      return head + ' — попробуйте ' + orList(hints) + '.';
    }
    return head + '.';
  }

  // → {text, warn} or null; rt: {health, error, alternatives, isYandexItem}.
  function rowNote(reason, resolved, item, rt) {
    rt = rt || {};
    if (reason === 'missing') return { text: 'Недоступен' + (resolved && resolved.detail ? ': ' + resolved.detail : '') + '. Настройки сохранены.', warn: true };
    if (reason === 'pending') return { text: 'Ждёт загрузки каталога карт…', warn: false };
    if (reason === 'base') return { text: 'Эта карта сейчас основная — слой не дублируется.', warn: false };
    if (reason === 'crs') {
      return { text: rt.isYandexItem ? 'Временно скрыт: карта Яндекса в своей проекции, с этой основой не совпадёт.'
        : 'Временно скрыт: основа — Яндекс в своей проекции, слой лёг бы со сдвигом.', warn: true };
    }
    if (reason === 'off') return null;
    if (rt.health === 'nocover') return { text: coverageNote(item.label, rt.alternatives === undefined ? null : rt.alternatives), warn: true };
    if (rt.health === 'error') return { text: rt.error ? 'Ошибка: ' + rt.error : 'Нет тайлов (сеть или источник) — нижние карты видны.', warn: true };
    return null;
  }

  // What an item shows; a changed signature means its layer is rebuilt.
  function signature(item) {
    return item.ox ? item.source + ':' + item.ox.mode + ':' + (item.ox.poi ? 1 : 0) : item.source;
  }

  // Rows are listed top layer first: list position p of the drop maps to a
  // stack index, corrected for the dragged row itself (at stack index `from`).
  function dropIndex(count, p, from) {
    var above = count - 1 - from;            // list position of the dragged row
    var pos = p > above ? p - 1 : p;         // position among the other rows
    return Math.max(0, Math.min(count - 1, count - 1 - pos));
  }

  var OxLayersModel = {
    VERSION: VERSION, MAX_ITEMS: MAX_ITEMS, BUILTIN_OVERLAYS: BUILTIN_OVERLAYS,
    kindOf: kindOf, newIid: newIid, clampOpacity: clampOpacity, normalizeAdjust: normalizeAdjust, isNeutral: isNeutral,
    normalizeItem: normalizeItem, normalizeStack: normalizeStack, parseStack: parseStack,
    defaultOpacity: defaultOpacity, addItem: addItem, removeItem: removeItem, moveItem: moveItem, moveItemTo: moveItemTo,
    updateItem: updateItem, setAdjust: setAdjust, resetAdjust: resetAdjust, cssFilter: cssFilter,
    normalizePresets: normalizePresets, parsePresets: parsePresets, savePreset: savePreset, deletePreset: deletePreset,
    presetStack: presetStack, resolveSource: resolveSource, baseSourceOf: baseSourceOf, suspendReason: suspendReason,
    coverageNote: coverageNote, rowNote: rowNote, signature: signature, dropIndex: dropIndex, isTopoLabel: isTopoLabel
  };
  root.OxLayersModel = OxLayersModel;
  if (typeof module !== 'undefined') module.exports = OxLayersModel;
})(typeof window !== 'undefined' ? window : globalThis);
