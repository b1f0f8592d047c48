// Rules of the download window and the offline map list, free of the page:
// the size estimate and its warnings, the proposed file name, which source
// the back end can download by itself, the order in which layers are laid
// onto one tile, the progress lines, the tile batch the writer takes, and
// the names, keys and register entries of offline map files.
(function (root) {
  'use strict';

  var DL_BASE_TILE_BYTES = 25 * 1024;
  var DL_OVERLAY_TILE_BYTES = 8 * 1024;
  var SIZE_WARN_BYTES = 500 * 1024 * 1024;
  var COUNT_WARN_TILES = 50000;
  var MIB = 1024 * 1024;
  var OFFLINE_MAP_EXTENSIONS = ['sqlitedb', 'mbtiles', 'rmap', 'db', 'sqlite'];

  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);
  function ru(n) { return Number(n).toLocaleString('ru-RU'); }
  function mb(bytes) { return Tx.fixed(bytes / MIB, 1); }

  // ---- the estimate ----

  function estimateSize(total, hasSecondBase, overlayCount) {
    return total * (1 + (hasSecondBase ? 1 : 0)) * DL_BASE_TILE_BYTES + total * overlayCount * DL_OVERLAY_TILE_BYTES;
  }

  // {tiles, size, warning: null | {level: 'error'|'warn', text}}
  function estimateTexts(total, hasSecondBase, overlayCount) {
    var size = estimateSize(total, hasSecondBase, overlayCount);
    var warning = null;
    if (size > SIZE_WARN_BYTES) warning = { level: 'error', text: '⚠️ Размер превышает 500 МБ! Уменьшите зум или область.' };
    else if (total > COUNT_WARN_TILES) warning = { level: 'warn', text: '⚠️ Много тайлов! Скачивание может занять значительное время.' };
    return { tiles: ru(total) + ' ' + Tx.plural(total, Tx.FORMS.tiles), size: '~' + mb(size) + ' МБ', warning: warning };
  }

  // The zooms a new download window offers: from the zoom the area was
  // outlined at (what the user was looking at) up four more, within the limit.
  var OFFERED_ZOOM_SPAN = 4;
  function startZooms(mapZoom, limit) {
    var top = Math.max(1, Math.floor(Number(limit)) || 1);
    var zMin = Math.min(top, Math.max(1, Math.round(Number(mapZoom)) || 1));
    return { zMin: zMin, zMax: Math.min(top, zMin + OFFERED_ZOOM_SPAN) };
  }

  function downloadFileName(baseName, overlayCount, zMin, zMax) {
    return String(baseName).replace(/\s+/g, '_') + (overlayCount > 0 ? '+' + overlayCount + 'ов' : '') +
      '_z' + zMin + '-' + zMax + '.sqlitedb';
  }

  // The two zoom sliders never cross: the one not moved gives way.
  function orderedZooms(zMin, zMax, moved) {
    if (zMin <= zMax) return { zMin: zMin, zMax: zMax };
    return moved === 'min' ? { zMin: zMin, zMax: zMin } : { zMin: zMax, zMax: zMax };
  }

  // ---- the native download ----

  function normaliseSubdomains(value) {
    if (Array.isArray(value)) return value.filter(function (s) { return s != null && String(s) !== ''; }).map(String);
    var text = String(value == null ? '' : value).trim();
    if (!text) return [];
    if (/[,|\s]/.test(text)) return text.split(/[,|\s]+/).filter(Boolean);
    return text.split('');
  }

  function templateQualifies(url) {
    var t = String(url || '');
    return (t.indexOf('{x}') >= 0 && t.indexOf('{y}') >= 0 && t.indexOf('{z}') >= 0) || t.indexOf('{q}') >= 0;
  }

  // source: {url, tms, subdomains} or null → what download_offline_map takes, or null.
  function nativeSource(source) {
    if (!source || !templateQualifies(source.url)) return null;
    return { urlTemplate: source.url, tms: !!source.tms, subdomains: normaliseSubdomains(source.subdomains) };
  }

  function useNativeDownload(o) {
    return !!(o.path && o.hasShell && o.nativeSource && !o.overlayCount && !o.secondBase);
  }

  // ---- composing one tile ----

  var JPEG_BASES = /Спутник|Гибрид|Satellite|Imagery|Clarity/i;

  // Layers bottom to top: the base whole, the second base and the overlays
  // at their opacities (an overlay at 100 % is drawn as it is).
  function compositionPlan(choice) {
    var plan = [{ name: choice.base, opacity: 1, role: 'base' }];
    if (choice.secondBase) plan.push({ name: choice.secondBase, opacity: choice.secondOpacity, role: 'second' });
    (choice.overlays || []).forEach(function (o) {
      plan.push({ name: o.name, opacity: o.opacity < 1 ? o.opacity : 1, role: 'overlay' });
    });
    return plan;
  }

  function composedMime(baseName, baseDrawn) {
    return baseDrawn && JPEG_BASES.test(String(baseName)) ? 'image/jpeg' : 'image/png';
  }

  function storedZoom(format, zoom) { return format === 'locus' ? 17 - zoom : zoom; }

  // What a map file can show: PNG, JPEG or WebP by their first bytes, as the
  // back end's own download keeps them. A 204's empty body or a service's
  // HTML page in place of a tile is none of them.
  function isImageBytes(bytes) {
    var b = bytes || [];
    if (b.length >= 2 && b[0] === 0xFF && b[1] === 0xD8) return true;
    if (b.length >= 4 && b[0] === 0x89 && b[1] === 0x50) return true;
    return b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 &&
      b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50;
  }

  // The back end's answer to a batch of tile addresses: per address a 32-bit
  // little-endian length and the body, 0xFFFFFFFF for a tile that failed,
  // 0xFFFFFFFE for a composed tile the back end left to the page.
  // Answers `count` entries (Uint8Array, null, or false for the page's
  // own); a cut answer leaves the rest null.
  function splitTileAnswers(bytes, count) {
    var out = [];
    var b = bytes instanceof Uint8Array ? bytes : new Uint8Array(0);
    var view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    var at = 0;
    for (var i = 0; i < count; i++) {
      if (at + 4 > b.length) { out.push(null); continue; }
      var length = view.getUint32(at, true);
      at += 4;
      if (length === 0xFFFFFFFF) { out.push(null); continue; }
      if (length === 0xFFFFFFFE) { out.push(false); continue; }
      if (at + length > b.length) { out.push(null); at = b.length; continue; }
      out.push(b.subarray(at, at + length));
      at += length;
    }
    return out;
  }

  // ---- the size limit of one download ----

  var DEFAULT_MAX_TILES = 5000000;
  // config: the program's settings; offline.maxTiles when it is a positive whole number.
  function maxDownloadTiles(config) {
    var v = config && config.offline ? Number(config.offline.maxTiles) : NaN;
    return Number.isInteger(v) && v > 0 ? v : DEFAULT_MAX_TILES;
  }
  function tooManyTilesText(limit) {
    return 'Слишком много тайлов для одного скачивания (больше ' + limit + ') — уменьшите зум или область';
  }

  // ---- progress ----

  function timeLeft(seconds) {
    if (seconds < 60) return ' · ~' + seconds + ' сек';
    var s = seconds % 60;
    return ' · ~' + Math.floor(seconds / 60) + 'м ' + (s < 10 ? '0' : '') + s + 'с';
  }

  // p: a progress record of the native download; elapsed in seconds.
  function nativeProgress(p, elapsed) {
    var total = Math.max(1, p.total || 0);
    var done = p.done || 0;
    var percent = Math.min(100, Math.round(done / total * 100));
    var speed = elapsed > 0 ? Math.round(done / elapsed) : 0;
    var line = speed + ' т/с · ' + mb(p.bytes || 0) + ' МБ';
    if (p.errors > 0) line += ' · ошибок ' + p.errors;
    if (speed > 0) line += timeLeft(Math.round((total - done) / speed));
    else if (done > 0 && done < total) line += ' · расчет ETA...';
    return {
      percent: percent,
      status: ru(done) + ' / ' + ru(total) + ' тайлов (' + percent + '%) · сохранено ' + ru(p.saved || 0),
      speed: line
    };
  }

  function composedProgress(done, total, elapsed) {
    var t = Math.max(1, total);
    var percent = Math.min(100, Math.round(done / t * 100));
    var speed = elapsed > 0 ? Math.round(done / elapsed) : 0;
    var left = speed > 0 ? Math.round((t - done) / speed) : 0;
    return { percent: percent, status: ru(done) + ' / ' + ru(total) + ' тайлов (' + percent + '%)',
      speed: speed + ' т/с · ~' + left + ' сек' };
  }

  // ---- the writer's batch ----

  // tiles: [{x, y, z, bytes: Uint8Array}] → one Uint8Array, little-endian records.
  function packTileBatch(tiles) {
    var size = 0;
    tiles.forEach(function (t) { size += 16 + t.bytes.length; });
    var out = new Uint8Array(size);
    var view = new DataView(out.buffer);
    var at = 0;
    tiles.forEach(function (t) {
      view.setInt32(at, t.x, true);
      view.setInt32(at + 4, t.y, true);
      view.setInt32(at + 8, t.z, true);
      view.setUint32(at + 12, t.bytes.length, true);
      out.set(t.bytes, at + 16);
      at += 16 + t.bytes.length;
    });
    return out;
  }

  // ---- offline map files ----

  function extensionOf(name) {
    var m = /\.([^./\\]*)$/.exec(String(name || ''));
    return m ? m[1].toLowerCase() : '';
  }
  function isOfflineMapName(name) { return OFFLINE_MAP_EXTENSIONS.indexOf(extensionOf(name)) >= 0; }
  function baseName(path) { return String(path || '').split(/[\\/]/).pop(); }
  function dirName(path) {
    var p = String(path || '');
    var i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    return i > 0 ? p.slice(0, i) : '';
  }

  function mapKey(path) {
    var k = String(path || '').replace(/\\/g, '/');
    while (k.length > 1 && k.endsWith('/')) k = k.slice(0, -1);
    return k;
  }

  function isInside(path, folder) {
    var p = mapKey(path), f = mapKey(folder);
    return !!f && p.indexOf(f + '/') === 0;
  }

  // "42 % (120.5 из 286.9 МБ)": how far a copy has come.
  function copyProgressText(done, size) {
    var percent = size > 0 ? Math.min(100, Math.floor(done / size * 100)) : 100;
    return percent + ' % (' + mb(done) + ' из ' + mb(size) + ' МБ)';
  }

  // The file lies in the folder itself, not in a subfolder of it.
  function isDirectlyIn(path, folder) {
    return isInside(path, folder) && mapKey(path).slice(mapKey(folder).length + 1).indexOf('/') < 0;
  }

  function displayName(name) {
    return String(name || '').replace(/\.(sqlitedb|mbtiles|rmap|db|sqlite)$/i, '');
  }

  function sizeText(size, missing) {
    if (missing) return 'файл не найден';
    return typeof size === 'number' && isFinite(size) ? mb(size) + ' МБ' : '?';
  }

  // The register of connected files: unreadable content is an empty list.
  function parseRegistry(text) {
    var list;
    try { list = JSON.parse(text); } catch (e) { return []; }
    if (!Array.isArray(list)) return [];
    var seen = {};
    return list.filter(function (item) {
      if (!item || typeof item.path !== 'string' || !item.path) return false;
      var key = mapKey(item.path);
      if (seen[key]) return false;
      seen[key] = true;
      return true;
    }).map(function (item) { return { path: mapKey(item.path), name: String(item.name || baseName(mapKey(item.path))), addedAt: String(item.addedAt || '') }; });
  }

  function registryWith(list, path, name, nowIso) {
    var key = mapKey(path);
    return list.filter(function (i) { return mapKey(i.path) !== key; }).concat([{ path: key, name: name, addedAt: nowIso }]);
  }
  function registryWithout(list, path) {
    var key = mapKey(path);
    return list.filter(function (i) { return mapKey(i.path) !== key; });
  }

  // A file name that every file system takes, keeping an offline extension.
  function safeMapFileName(name) {
    var text = String(name || '');
    var ext = extensionOf(text);
    var stem = /\.[^./\\]*$/.test(text) ? text.slice(0, text.length - ext.length - 1) : text;
    ext = OFFLINE_MAP_EXTENSIONS.indexOf(ext) < 0 ? 'sqlitedb' : text.slice(text.length - ext.length);
    var clean = stem.replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '_').replace(/\s+/g, ' ').trim().replace(/^\.+|\.+$/g, '');
    return (clean || 'map') + '.' + ext;
  }

  function uniqueFileName(name, taken) {
    var lower = (taken || []).map(function (n) { return String(n).toLowerCase(); });
    if (lower.indexOf(name.toLowerCase()) < 0) return name;
    var dot = name.lastIndexOf('.');
    var stem = name.slice(0, dot), ext = name.slice(dot);
    for (var i = 2; ; i++) {
      var candidate = stem + '_' + i + ext;
      if (lower.indexOf(candidate.toLowerCase()) < 0) return candidate;
    }
  }

  // info: the inspector's answer; minZoom above maxZoom is taken as swapped.
  function nativeRange(info) {
    var a = Number(info.minZoom), b = Number(info.maxZoom);
    return { min: Math.min(a, b), max: Math.max(a, b) };
  }

  // [north, south, east, west] → Leaflet bounds corners and the zoom cap, or null.
  function fitTarget(bounds, nativeMax) {
    if (!Array.isArray(bounds) || bounds.length !== 4 || !bounds.every(function (v) { return typeof v === 'number' && isFinite(v); })) return null;
    var n = bounds[0], s = bounds[1], e = bounds[2], w = bounds[3];
    if (!(n > s && e > w)) return null;
    var top = isFinite(nativeMax) ? nativeMax : 14;
    return { corners: [[s, w], [n, e]], maxZoom: Math.min(Math.max(top, 12), 16) };
  }

  // Whether the region bounded by the outline segments [[lat, lng], [lat,
  // lng]] (the lines of a tile grid, as the inspector draws a map's edge)
  // holds the whole view: no edge runs through the view, and a ray from its
  // centre eastwards crosses the edge an odd number of times.
  function outlineHolds(segments, view) {
    var cx = (view.east + view.west) / 2, cy = (view.north + view.south) / 2;
    var crossings = 0;
    for (var i = 0; i < segments.length; i++) {
      var a = segments[i][0], b = segments[i][1];
      var s = Math.min(a[0], b[0]), n = Math.max(a[0], b[0]), w = Math.min(a[1], b[1]), e = Math.max(a[1], b[1]);
      if (n > view.south && s < view.north && e > view.west && w < view.east) return false;
      if (w === e && w > cx && s <= cy && cy < n) crossings++;
    }
    return crossings % 2 === 1;
  }

  // Whether a map with the bounds [north, south, east, west], shown from
  // minZoom to maxZoom at the given opacity, hides everything under the view
  // {north, south, east, west, zoom}: opaque, the zoom one the map draws
  // (rounded as tile layers round it), the view inside its bounds and, when
  // its outline is known, inside the outline (an outlined area's file has no
  // tiles in the corners of its bounds). An empty outline (a map too large
  // to outline) leaves the bounds alone to judge.
  function coversView(bounds, minZoom, maxZoom, opacity, view, outline) {
    if (!(opacity >= 1) || !view) return false;
    if (!Array.isArray(bounds) || bounds.length !== 4 || !bounds.every(function (v) { return typeof v === 'number' && isFinite(v); })) return false;
    var z = Math.round(view.zoom);
    if (!(z >= minZoom && z <= maxZoom)) return false;
    if (!(view.north <= bounds[0] && view.south >= bounds[1] && view.east <= bounds[2] && view.west >= bounds[3])) return false;
    return !Array.isArray(outline) || !outline.length || outlineHolds(outline, view);
  }

  var OxOfflineRules = {
    DL_BASE_TILE_BYTES: DL_BASE_TILE_BYTES, DL_OVERLAY_TILE_BYTES: DL_OVERLAY_TILE_BYTES,
    OFFLINE_MAP_EXTENSIONS: OFFLINE_MAP_EXTENSIONS,
    estimateSize: estimateSize, estimateTexts: estimateTexts, downloadFileName: downloadFileName, startZooms: startZooms, orderedZooms: orderedZooms,
    normaliseSubdomains: normaliseSubdomains, templateQualifies: templateQualifies, nativeSource: nativeSource,
    useNativeDownload: useNativeDownload, compositionPlan: compositionPlan, composedMime: composedMime, storedZoom: storedZoom,
    isImageBytes: isImageBytes, splitTileAnswers: splitTileAnswers, maxDownloadTiles: maxDownloadTiles, tooManyTilesText: tooManyTilesText,
    nativeProgress: nativeProgress, composedProgress: composedProgress, packTileBatch: packTileBatch,
    extensionOf: extensionOf, isOfflineMapName: isOfflineMapName, baseName: baseName, dirName: dirName, mapKey: mapKey,
    isInside: isInside, isDirectlyIn: isDirectlyIn, copyProgressText: copyProgressText, displayName: displayName, sizeText: sizeText, parseRegistry: parseRegistry,
    registryWith: registryWith, registryWithout: registryWithout, safeMapFileName: safeMapFileName,
    uniqueFileName: uniqueFileName, nativeRange: nativeRange, fitTarget: fitTarget, coversView: coversView
  };
  root.OxOfflineRules = OxOfflineRules;
  if (typeof module !== 'undefined') module.exports = OxOfflineRules;
})(typeof window !== 'undefined' ? window : globalThis);
