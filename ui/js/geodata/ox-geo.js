// Pure geodata helpers shared by the editors: ids and the change metadata
// that synchronisation reads, colours from outside, bearings and distances,
// the coordinate text of the point dialog, the natural name order, receiver
// symbols and the links to outside web maps.
(function (root) {
  'use strict';

  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);

  // ---- ids and metadata ----

  function randomBase36(n, random) {
    var rnd = random || Math.random;
    var s = '';
    while (s.length < n) s += Math.floor(rnd() * 36).toString(36);
    return s;
  }
  function makeEntityId(prefix, nowMs, random) {
    var t = nowMs == null ? Date.now() : nowMs;
    return prefix + '-' + t.toString(36) + '-' + randomBase36(8, random);
  }

  function isoOrNull(value) {
    if (value == null || value === '') return null;
    var d = new Date(value);
    return isNaN(d.getTime()) ? null : d.toISOString();
  }

  // Fills what an object from a file, the server or an old session lacks;
  // never changes what it already says.
  function ensureMeta(obj, prefix, now) {
    var nowIso = new Date(now == null ? Date.now() : now).toISOString();
    if (!obj.id) obj.id = makeEntityId(prefix, now == null ? Date.now() : now);
    var updated = isoOrNull(obj.updatedAt);
    obj.createdAt = isoOrNull(obj.createdAt) || updated || nowIso;
    obj.updatedAt = updated || obj.createdAt;
    if (!obj.source) obj.source = 'desktop';
    if (obj.syncedAt === undefined) obj.syncedAt = null;
    return obj;
  }

  // A user edit: the object counts as changed here and is offered to sync again.
  function touch(obj, now) {
    obj.updatedAt = new Date(now == null ? Date.now() : now).toISOString();
    obj.source = 'desktop';
    obj.syncedAt = null;
    return obj;
  }

  // ---- colours ----

  var DEFAULT_WP_COLOR = '#df7a4a';
  var COLOR_RE = [
    /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i,
    /^rgba?\(\s*\d{1,3}%?\s*,\s*\d{1,3}%?\s*,\s*\d{1,3}%?\s*(?:,\s*(?:0|1|0?\.\d+|1\.0+)\s*)?\)$/i,
    /^[a-z]{3,20}$/i
  ];
  function safeCssColor(value, fallback) {
    var fb = fallback === undefined ? DEFAULT_WP_COLOR : fallback;
    if (typeof value !== 'string') return fb;
    var v = value.trim();
    return COLOR_RE.some(function (re) { return re.test(v); }) ? v : fb;
  }

  // A colour input shows only #rrggbb. An object may hold any colour a file
  // or an older session gave it ("red", "#abc"); the input shows the nearest
  // it can, and the object keeps its own colour unless the user picks another.
  function colorForInput(value, fallback) {
    var v = typeof value === 'string' ? value.trim().toLowerCase() : '';
    if (/^#[0-9a-f]{6}$/.test(v)) return v;
    if (/^#[0-9a-f]{3}$/.test(v)) return '#' + v.slice(1).split('').map(function (x) { return x + x; }).join('');
    return fallback;
  }
  // input: an element with a value (an <input type="color">).
  function showColor(input, value, fallback) {
    input.value = colorForInput(value, fallback);
    input.oxShownColor = { value: value, shown: input.value };
  }
  function readColor(input) {
    var s = input.oxShownColor;
    return s && input.value === s.shown ? s.value : input.value;
  }

  // ---- bearings and distances ----

  var R = 6371000;
  function rad(d) { return d * Math.PI / 180; }
  function calcBearing(lat1, lon1, lat2, lon2) {
    var p1 = rad(lat1), p2 = rad(lat2), dl = rad(lon2 - lon1);
    var y = Math.sin(dl) * Math.cos(p2);
    var x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
    var b = (Math.atan2(y, x) * 180 / Math.PI + 360) % 360;
    return b >= 360 ? 0 : b;
  }
  function haversine(lat1, lon1, lat2, lon2) {
    var dp = rad(lat2 - lat1), dl = rad(lon2 - lon1);
    var a = Math.sin(dp / 2) * Math.sin(dp / 2) + Math.cos(rad(lat1)) * Math.cos(rad(lat2)) * Math.sin(dl / 2) * Math.sin(dl / 2);
    return 2 * R * Math.atan2(Math.sqrt(a), Math.sqrt(1 - a));
  }
  // "850 м", "1,2 км", "12 км"
  function formatDistance(m) {
    if (m < 1000) return Math.round(m) + ' м';
    var km = m / 1000;
    return (km < 10 ? Tx.fixed(km, 1) : String(Math.round(km))) + ' км';
  }

  // ---- coordinate text ----

  function formatDm(value, pos, neg) {
    var v = Number(value);
    if (!isFinite(v)) return '';
    var a = Math.abs(v);
    var deg = Math.floor(a);
    var min = (a - deg) * 60;
    // 59.9999' must not print as 60.000'
    if (Number(min.toFixed(3)) >= 60) { deg += 1; min = 0; }
    return deg + '°' + min.toFixed(3) + "'" + (v >= 0 ? pos : neg);
  }

  // A number, or null when the text holds none: an empty field is never 0.
  function parseCoordinateInput(text, pos, neg) {
    var s = String(text == null ? '' : text).trim().replace(',', '.');
    var negative = false;
    var last = s.slice(-1).toUpperCase();
    if (last && (last === String(pos).toUpperCase() || last === String(neg).toUpperCase())) {
      negative = last === String(neg).toUpperCase();
      s = s.slice(0, -1).trim();
    }
    if (!s) return null;
    var v;
    var dm = /^(-?\d+(?:\.\d+)?)\s*[°º]\s*(\d+(?:\.\d+)?)\s*'?$/.exec(s);
    if (dm) {
      var d = parseFloat(dm[1]);
      v = Math.abs(d) + parseFloat(dm[2]) / 60;
      if (d < 0 || /^-/.test(dm[1])) v = -v;
    } else if (/^[-+]?(?:\d+(?:\.\d*)?|\.\d+)$/.test(s)) {
      v = parseFloat(s);
    } else {
      return null;
    }
    if (!isFinite(v)) return null;
    return negative ? -Math.abs(v) : v;
  }
  function validPair(lat, lng) {
    return typeof lat === 'number' && typeof lng === 'number' && isFinite(lat) && isFinite(lng) &&
      Math.abs(lat) <= 90 && Math.abs(lng) <= 180;
  }

  // ---- natural order of names ----

  var collator = typeof Intl !== 'undefined' ? new Intl.Collator('ru', { numeric: true, sensitivity: 'base' }) : null;
  function naturalCompare(a, b) {
    a = String(a == null ? '' : a); b = String(b == null ? '' : b);
    return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
  }

  // ---- symbols ----

  var ICON_GROUPS = [
    ['Основные', [['⬤', 'Кружок'], ['◆', 'Ромб'], ['▲', 'Треугольник'], ['■', 'Квадрат'], ['★', 'Звезда'], ['✚', 'Крест'], ['✕', 'Х-метка'], ['🚩', 'Флажок'], ['🏁', 'Финиш'], ['🟢', 'Старт']]],
    ['Навигация', [['📍', 'Метка'], ['🎯', 'Цель'], ['⚠', 'Опасность'], ['🚧', 'Преграда'], ['↗', 'Поворот'], ['⬆', 'Прямо'], ['🔄', 'Разворот'], ['🅿', 'Парковка'], ['🛤', 'Брод'], ['🌊', 'Река']]],
    ['Объекты', [['🏠', 'Дом'], ['🏢', 'Здание'], ['⛺', 'Палатка'], ['🏕', 'Лагерь'], ['⛽', 'Топливо'], ['💧', 'Вода'], ['🍽', 'Еда'], ['🏥', 'Медпункт'], ['🔧', 'Сервис'], ['📷', 'Фото']]],
    ['Транспорт и природа', [['🚗', 'Машина'], ['🚙', 'Внедорожник'], ['🏍', 'Мотоцикл'], ['🚤', 'Лодка'], ['⚓', 'Якорь'], ['🌲', 'Лес'], ['⛰', 'Гора'], ['🏔', 'Перевал'], ['🪨', 'Камень'], ['🔥', 'Костёр']]]
  ];
  var BULK_ICONS = [['⬤', 'Кружок'], ['◆', 'Ромб'], ['▲', 'Треугольник'], ['■', 'Квадрат'], ['★', 'Звезда'], ['✚', 'Крест'],
    ['🚩', 'Флажок'], ['🏁', 'Финиш'], ['🟢', 'Старт'], ['📍', 'Метка'], ['🎯', 'Цель'], ['⚠', 'Опасность'], ['🏠', 'Дом'],
    ['⛺', 'Палатка'], ['⛽', 'Топливо'], ['💧', 'Вода'], ['🚗', 'Машина'], ['⚓', 'Якорь'], ['📷', 'Фото'], ['🔥', 'Костёр']];

  var SYMBOL_ROWS = [
    ['flag, green', '🟢'], ['flag, blue', '🔵'], ['flag, red', '🔴'], ['flag', '🚩'],
    ['pin, green|pin, blue|pin, red', '📍'], ['campground|camp', '⛺'], ['parking area|parking', '🅿'],
    ['gas station|fuel', '⛽'], ['restaurant|food', '🍽'], ['hotel|lodging', '🏨'], ['hospital|medical', '🏥'],
    ['danger area|danger', '⚠'], ['skull and crossbones', '☠'], ['mine', '💣'], ['crossing', '✖'], ['bridge', '🌉'],
    ['summit|mountain', '🏔'], ['trail head|trailhead', '🥾'], ['forest|tree', '🌲'], ['park', '🌳'],
    ['water|lake', '💧'], ['river|dam', '🌊'], ['fishing area|fishing', '🎣'], ['hunting area', '🦌'], ['house', '🏠'],
    ['building', '🏢'], ['church', '⛪'], ['cemetery', '⚰'], ['tower|lighthouse', '🗼'], ['car', '🚗'], ['truck', '🚛'],
    ['bike', '🚴'], ['motorcycle', '🏍'], ['anchor', '⚓'], ['boat', '⛵'], ['ship', '🚢'], ['phone', '📞'],
    ['information', 'ℹ'], ['geocache', '💎'],
    ['navaid, white|navaid, amber|navaid, black|navaid, blue|navaid, green|navaid, red', '📡'],
    ['circle, red', '🔴'], ['circle, green', '🟢'], ['circle, blue', '🔵'], ['diamond, red', '🔶'],
    ['diamond, green|diamond, blue', '🔷'], ['square, red', '🟥'], ['square, green', '🟩'], ['square, blue', '🟦'],
    ['triangle, red|triangle, green|triangle, blue', '🔺'], ['start|finish', '🏁'], ['stop', '🛑'], ['default|waypoint|dot', '⬤']
  ];
  var garminSymbolMap = {};
  SYMBOL_ROWS.forEach(function (row) { row[0].split('|').forEach(function (k) { garminSymbolMap[k] = row[1]; }); });

  // The symbol drawn for a stored icon: receiver names become emoji, an unknown name stays.
  function markerSymbol(icon) {
    var s = String(icon == null ? '' : icon);
    if (!s.trim()) return '⬤';
    if (Array.from(s).length <= 2) return s;
    var key = s.trim().toLowerCase();
    return Object.prototype.hasOwnProperty.call(garminSymbolMap, key) ? garminSymbolMap[key] : s;
  }

  // ---- outside web maps ----

  var OUTSIDE_MAPS = {
    'yandex-map': 'Яндекс Карты',
    'yandex-panorama': 'Яндекс Панорама',
    'google-map': 'Google Maps',
    'google-streetview': 'Google Street View'
  };
  var DEFAULT_OUTSIDE_HOSTS = { yandex: 'https://yandex.ru', google: 'https://www.google.com' };

  function query(pairs) {
    return pairs.map(function (p) { return encodeURIComponent(p[0]) + '=' + encodeURIComponent(p[1]); }).join('&');
  }
  function outsideMapUrl(kind, lat, lng, hosts) {
    var h = Object.assign({}, DEFAULT_OUTSIDE_HOSTS, hosts || {});
    var la = Number(lat).toFixed(7), lo = Number(lng).toFixed(7);
    var ll = lo + ',' + la;
    switch (kind) {
      case 'yandex-map': return h.yandex + '/maps/?' + query([['ll', ll], ['z', '17'], ['pt', ll + ',pm2rdm']]);
      case 'yandex-panorama': return h.yandex + '/maps/?' + query([['ll', ll], ['z', '18'], ['l', 'stv,sta'], ['panorama[point]', ll], ['pt', ll + ',pm2rdm']]);
      case 'google-map': return h.google + '/maps/search/?' + query([['api', '1'], ['query', la + ',' + lo]]);
      case 'google-streetview': return h.google + '/maps/@?' + query([['api', '1'], ['map_action', 'pano'], ['viewpoint', la + ',' + lo]]);
      default: return null;
    }
  }
  function outsideMapTitle(kind, label, lat, lng) {
    return OUTSIDE_MAPS[kind] + ' · ' + label + ' · ' + Number(lat).toFixed(7) + ', ' + Number(lng).toFixed(7);
  }

  var OxGeo = {
    makeEntityId: makeEntityId, ensureMeta: ensureMeta, touch: touch,
    DEFAULT_WP_COLOR: DEFAULT_WP_COLOR, safeCssColor: safeCssColor,
    colorForInput: colorForInput, showColor: showColor, readColor: readColor,
    calcBearing: calcBearing, haversine: haversine, formatDistance: formatDistance,
    formatDm: formatDm, parseCoordinateInput: parseCoordinateInput, validPair: validPair,
    naturalCompare: naturalCompare,
    ICON_GROUPS: ICON_GROUPS, BULK_ICONS: BULK_ICONS, garminSymbolMap: garminSymbolMap, markerSymbol: markerSymbol,
    OUTSIDE_MAPS: OUTSIDE_MAPS, outsideMapUrl: outsideMapUrl, outsideMapTitle: outsideMapTitle
  };
  root.OxGeo = OxGeo;
  ['calcBearing', 'safeCssColor', 'formatDm', 'parseCoordinateInput'].forEach(function (n) { root[n] = OxGeo[n]; });
  if (typeof module !== 'undefined') module.exports = OxGeo;
})(typeof window !== 'undefined' ? window : globalThis);
