// What the widget bar shows, apart from the page: the catalogue, the stored
// configuration and its repair, every card's value from a context the page
// gathers, the sun's rise and set, the scale, and heights and slopes read
// from Terrarium relief tiles. Nothing here asks the network.
(function (root) {
  'use strict';

  var A = root.OxTrackStats || (typeof require !== 'undefined' ? require('../analysis/ox-track-stats.js') : null);
  var Geo = root.OxGeo || (typeof require !== 'undefined' ? require('../geodata/ox-geo.js') : null);
  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);

  var SLOTS = 8, SCHEMA = 1, LS_KEY = 'oxd-widgets-config', LS_HIDDEN = 'oxd-widgets-hidden';
  var DEFAULT_SLOTS = ['elevAuto', 'scale', 'trackLen', 'routeLen', 'time', '', '', ''];
  var DASH = '—';
  var EARTH_A = 6378137;
  var DAY = 86400000;

  function w(id, group, title, caption, wide) { return { id: id, group: group, title: title, caption: caption, wide: !!wide }; }
  var CATALOG = [
    w('elevAuto', 'Курсор', 'Высота под курсором (без рельефа — до WP)', 'м высота', true),
    w('elev', 'Курсор', 'Высота под курсором', 'м высота'),
    w('wpDist', 'Курсор', 'Расстояние и азимут от WP до курсора', 'до WP', true),
    w('coords', 'Курсор', 'Координаты курсора', 'курсор', true),
    w('slope', 'Курсор', 'Уклон под курсором (по рельефу)', '° уклон'),
    w('centerDist', 'Курсор', 'Расстояние и азимут от центра карты до курсора', 'от центра', true),
    w('zoom', 'Карта и время', 'Масштаб (зум)', 'масштаб'),
    w('scale', 'Карта и время', 'Масштаб 1:N (центр карты)', 'масштаб', true),
    w('time', 'Карта и время', 'Время', 'время'),
    w('date', 'Карта и время', 'Дата', 'дата'),
    w('sunset', 'Карта и время', 'До заката (центр карты)', 'до заката'),
    w('sunrise', 'Карта и время', 'До рассвета (центр карты)', 'до рассвета'),
    w('sunsetAt', 'Карта и время', 'Время заката сегодня (центр карты)', 'закат'),
    w('sunriseAt', 'Карта и время', 'Время рассвета сегодня (центр карты)', 'рассвет'),
    w('dayLen', 'Карта и время', 'Длина светового дня (центр карты)', 'световой день'),
    w('trackLen', 'Трек', 'Трек — длина', 'км трек'),
    w('trackTime', 'Трек', 'Трек — время в пути', 'в пути'),
    w('trackAvg', 'Трек', 'Трек — средняя скорость', 'км/ч ср.'),
    w('trackMax', 'Трек', 'Трек — максимальная скорость', 'км/ч макс.'),
    w('trackUp', 'Трек', 'Трек — набор высоты', 'м набор'),
    w('trackDown', 'Трек', 'Трек — сброс высоты', 'м сброс'),
    w('routeLen', 'Маршрут', 'Маршрут — длина', 'км маршрут'),
    w('routeWp', 'Маршрут', 'Маршрут — число WP', 'WP маршрут'),
    w('osrmLen', 'По дорогам (онлайн)', 'По дорогам — длина', 'км по дорогам'),
    w('osrmTime', 'По дорогам (онлайн)', 'По дорогам — время в пути', 'в пути по дорогам'),
    w('osrmEta', 'По дорогам (онлайн)', 'По дорогам — прибытие, если выехать сейчас', 'прибытие'),
    w('osrmLeft', 'По дорогам (онлайн)', 'По дорогам — от курсора до финиша (расстояние · время)', 'до финиша по дороге', true),
    w('osrmOff', 'По дорогам (онлайн)', 'По дорогам — курсор в стороне от маршрута', 'от маршрута'),
    w('osrmUp', 'По дорогам (онлайн)', 'По дорогам — набор высоты (по рельефу)', 'м набор (маршрут)'),
    w('osrmDown', 'По дорогам (онлайн)', 'По дорогам — сброс высоты (по рельефу)', 'м сброс (маршрут)'),
    w('liveOnline', 'Live', 'Live — участников в сети', 'в сети'),
    w('liveNear', 'Live', 'Live — расстояние до ближайшего участника', 'ближайший участник', true),
    w('liveLast', 'Live', 'Live — давность последнего сигнала', 'последний сигнал')
  ];
  var BY_ID = {};
  CATALOG.forEach(function (c) { BY_ID[c.id] = c; });

  // ---- configuration ----

  function defaults() { return { v: SCHEMA, slots: DEFAULT_SLOTS.slice(), opacity: 0, hidden: false }; }
  function normalise(raw) {
    var o = raw && typeof raw === 'object' ? raw : {};
    var slots = (Array.isArray(o.slots) ? o.slots : DEFAULT_SLOTS).slice(0, SLOTS).map(function (id) { return BY_ID[id] ? id : ''; });
    while (slots.length < SLOTS) slots.push('');
    var op = Math.round(Number(o.opacity));
    return { v: SCHEMA, slots: slots, opacity: isFinite(op) ? Math.max(0, Math.min(100, op)) : 0, hidden: o.hidden === true };
  }
  function load(storage) {
    var text = null;
    try { text = storage.getItem(LS_KEY); } catch (e) { text = null; }
    if (text) { try { return normalise(JSON.parse(text)); } catch (e) { /* broken: defaults below */ } }
    var c = defaults();
    try { c.hidden = storage.getItem(LS_HIDDEN) === '1'; } catch (e) { /* no storage */ }
    return c;
  }
  function save(storage, config) {
    var c = normalise(config);
    try { storage.setItem(LS_KEY, JSON.stringify(c)); storage.setItem(LS_HIDDEN, c.hidden ? '1' : '0'); } catch (e) { /* full: this run keeps it */ }
    return c;
  }
  // The widget leaves its place and is put in at the other, those between shifting.
  function moveSlot(slots, from, to) {
    var out = slots.slice();
    if (from < 0 || from >= out.length || to < 0 || to >= out.length || from === to) return out;
    var id = out.splice(from, 1)[0];
    out.splice(to, 0, id);
    return out;
  }

  // ---- formatting ----

  function clock(ms) { return new Date(ms).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' }); }
  function fmtDist(m) { return A.fmtDist(m); }
  function fmtDuration(ms) { return A.fmtDuration(ms); }
  function dms(value, pos, neg) {
    var a = Math.abs(value), deg = Math.floor(a), rest = (a - deg) * 60, min = Math.floor(rest), sec = (rest - min) * 60;
    if (sec >= 59.95) { sec = 0; min++; }
    if (min >= 60) { min = 0; deg++; }
    var s = sec.toFixed(1);
    if (s.length < 4) s = '0' + s;
    return deg + '°' + (min < 10 ? '0' : '') + min + "'" + s + '"' + (value >= 0 ? pos : neg);
  }
  // The settings window's "Формат координат" list names degrees-minutes "dmm".
  function coordFormatOf(value) { return value === 'dms' || value === 'dd' ? value : 'dm'; }
  function formatCoord(lat, lng, format) {
    if (format === 'dd') return lat.toFixed(5) + ', ' + lng.toFixed(5);
    if (format === 'dms') return dms(lat, 'N', 'S') + '  ' + dms(lng, 'E', 'W');
    return Geo.formatDm(lat, 'N', 'S') + '  ' + Geo.formatDm(lng, 'E', 'W');
  }

  // ---- scale ----

  function scaleDenominator(lat, zoom) {
    var mpp = 2 * Math.PI * EARTH_A * Math.cos(lat * Math.PI / 180) / (256 * Math.pow(2, zoom));
    return mpp * 96 / 0.0254;
  }
  function fmtScale(den) {
    var n;
    if (den < 10000) n = Math.round(den / 100) * 100;
    else { var p = Math.pow(10, Math.floor(Math.log10(den)) - 1); n = Math.round(den / p) * p; }
    return '1:' + String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
  }

  // ---- the sun (NOAA solar calculator) ----

  function rad(d) { return d * Math.PI / 180; }
  function deg(r) { return r * 180 / Math.PI; }
  function solar(ms) {
    var jc = (ms / DAY + 2440587.5 - 2451545) / 36525;
    var L0 = (280.46646 + jc * (36000.76983 + jc * 0.0003032)) % 360;
    var M = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
    var e = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
    var C = Math.sin(rad(M)) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) + Math.sin(rad(2 * M)) * (0.019993 - 0.000101 * jc) + Math.sin(rad(3 * M)) * 0.000289;
    var omega = 125.04 - 1934.136 * jc;
    var app = L0 + C - 0.00569 - 0.00478 * Math.sin(rad(omega));
    var obliq = 23 + (26 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60) / 60 + 0.00256 * Math.cos(rad(omega));
    var decl = deg(Math.asin(Math.sin(rad(obliq)) * Math.sin(rad(app))));
    var y = Math.pow(Math.tan(rad(obliq / 2)), 2);
    var eq = 4 * deg(y * Math.sin(2 * rad(L0)) - 2 * e * Math.sin(rad(M)) + 4 * e * y * Math.sin(rad(M)) * Math.cos(2 * rad(L0)) -
      0.5 * y * y * Math.sin(4 * rad(L0)) - 1.25 * e * e * Math.sin(2 * rad(M)));
    return { decl: decl, eq: eq };
  }
  // Rise and set of the local solar day holding `ms`: {sunrise, sunset} or {polar: 'day'|'night'}.
  function sunTimes(ms, lat, lng) {
    var dayStart = Math.floor(ms / DAY + lng / 360) * DAY;
    var out = {};
    [['sunrise', -1], ['sunset', 1]].forEach(function (ev) {
      var t = dayStart + (720 - 4 * lng) * 60000;
      for (var k = 0; k < 3; k++) {
        var s = solar(t);
        var cosH = Math.cos(rad(90.833)) / (Math.cos(rad(lat)) * Math.cos(rad(s.decl))) - Math.tan(rad(lat)) * Math.tan(rad(s.decl));
        if (cosH > 1) { out.polar = 'night'; return; }
        if (cosH < -1) { out.polar = 'day'; return; }
        t = dayStart + (720 - 4 * lng - s.eq + ev[1] * 4 * deg(Math.acos(cosH))) * 60000;
      }
      out[ev[0]] = t;
    });
    if (out.polar) return { polar: out.polar };
    return out;
  }
  // The first sunrise or sunset after now among today, tomorrow and the day after.
  function nextSunEvent(now, lat, lng, kind) {
    var reason = null;
    for (var d = 0; d < 3; d++) {
      var s = sunTimes(now + d * DAY, lat, lng);
      if (s.polar) { reason = reason || s.polar; continue; }
      if (s[kind] > now) return { at: s[kind] };
    }
    return { at: null, polar: reason };
  }

  // ---- relief ----

  function terrariumElev(r, g, b, a) {
    if (a === 0) return null;
    return r * 256 + g + b / 256 - 32768;
  }
  // Tile and pixel under a position in Web Mercator at zoom z (tiles of `size` px).
  function tileXY(lat, lng, z, size) {
    size = size || 256;
    var n = Math.pow(2, z), s = Math.sin(rad(Math.max(-85.05112878, Math.min(85.05112878, lat))));
    // The world's edges (lng 180, the Mercator limit) belong to the last tile, not to one past it.
    var edge = n - 1e-9;
    var fx = Math.max(0, Math.min(edge, (lng + 180) / 360 * n)), fy = Math.max(0, Math.min(edge, (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * n));
    var x = Math.floor(fx), y = Math.floor(fy);
    return { z: z, x: x, y: y, px: Math.min(size - 1, Math.floor((fx - x) * size)), py: Math.min(size - 1, Math.floor((fy - y) * size)) };
  }
  function pixelElev(img, px, py) {
    px = Math.max(0, Math.min(img.width - 1, px)); py = Math.max(0, Math.min(img.height - 1, py));
    var k = (py * img.width + px) * 4, d = img.data;
    return terrariumElev(d[k], d[k + 1], d[k + 2], d[k + 3]);
  }
  function elevFromImage(img, px, py) { return pixelElev(img, px, py); }
  // Horn's 3 × 3 slope in degrees around the pixel. On the tile's edge the
  // window moves one pixel inwards: repeating the edge row instead would
  // halve the gradient there. Any cell without data: no slope.
  function slopeFromImage(img, px, py, lat, z) {
    var cell = 2 * Math.PI * EARTH_A * Math.cos(rad(lat)) / Math.pow(2, z) / img.width;
    px = Math.max(1, Math.min(img.width - 2, px));
    py = Math.max(1, Math.min(img.height - 2, py));
    var v = [];
    for (var dy = -1; dy <= 1; dy++) for (var dx = -1; dx <= 1; dx++) {
      var e = pixelElev(img, px + dx, py + dy);
      if (e === null) return null;
      v.push(e);
    }
    var gx = ((v[2] + 2 * v[5] + v[8]) - (v[0] + 2 * v[3] + v[6])) / (8 * cell);
    var gy = ((v[6] + 2 * v[7] + v[8]) - (v[0] + 2 * v[1] + v[2])) / (8 * cell);
    return deg(Math.atan(Math.sqrt(gx * gx + gy * gy)));
  }

  // ---- relief along the road route ----

  var ROAD_RELIEF_MAX_TILES = 120, ROAD_RELIEF_MAX_ZOOM = 11;

  // Points every `stepM` metres along the line, both ends included.
  function pointsAlong(coords, stepM) {
    if (!coords || !coords.length) return [];
    var out = [{ lat: coords[0].lat, lng: coords[0].lng }], next = stepM, along = 0;
    for (var i = 1; i < coords.length; i++) {
      var a = coords[i - 1], b = coords[i], seg = A.haversine(a.lat, a.lng, b.lat, b.lng);
      while (seg > 0 && next <= along + seg) {
        var f = (next - along) / seg;
        out.push({ lat: a.lat + (b.lat - a.lat) * f, lng: a.lng + (b.lng - a.lng) * f });
        next += stepM;
      }
      along += seg;
    }
    var last = coords[coords.length - 1], end = out[out.length - 1];
    if (coords.length > 1 && (end.lat !== last.lat || end.lng !== last.lng)) out.push({ lat: last.lat, lng: last.lng });
    return out;
  }
  // Which relief tiles the road route's heights need, and where in them:
  // null when the route is too long for it (more than 120 tiles).
  function roadReliefPlan(coords, totalM, reliefMaxZoom) {
    if (!coords || coords.length < 2) return null;
    var total = totalM > 0 ? totalM : lengthM(coords);
    var z = Math.min(ROAD_RELIEF_MAX_ZOOM, reliefMaxZoom || ROAD_RELIEF_MAX_ZOOM);
    var tiles = [], seen = {};
    var samples = pointsAlong(coords, Math.max(30, total / 400)).map(function (p) {
      var t = tileXY(p.lat, p.lng, z), key = z + '/' + t.x + '/' + t.y;
      if (!seen[key]) { seen[key] = true; tiles.push({ key: key, z: z, x: t.x, y: t.y }); }
      return { key: key, px: t.px, py: t.py };
    });
    return tiles.length > ROAD_RELIEF_MAX_TILES ? null : { z: z, tiles: tiles, samples: samples };
  }
  // Gain, loss, lowest and highest point from the loaded tiles (key ->
  // image data or null); fewer than two heights give nothing.
  function roadReliefResult(plan, images) {
    var elevs = [];
    plan.samples.forEach(function (s) {
      var img = images[s.key];
      if (!img) return;
      var scale = img.width / 256, e = pixelElev(img, Math.floor(s.px * scale), Math.floor(s.py * scale));
      if (e !== null) elevs.push(e);
    });
    if (elevs.length < 2) return null;
    var gl = A.gainLoss(elevs, 0, elevs.length - 1);
    return { up: gl.up, down: gl.down, min: Math.min.apply(null, elevs), max: Math.max.apply(null, elevs) };
  }

  // ---- road route progress ----

  function routeProgress(coords, cursor, totalM, durationS) {
    if (!coords || coords.length < 2 || !cursor) return null;
    var best = null, along = 0;
    for (var i = 1; i < coords.length; i++) {
      var a = coords[i - 1], b = coords[i];
      var k = Math.cos(rad((a.lat + b.lat) / 2));
      var bx = (b.lng - a.lng) * k, by = b.lat - a.lat, cx = (cursor.lng - a.lng) * k, cy = cursor.lat - a.lat;
      var len2 = bx * bx + by * by, t = len2 > 0 ? Math.max(0, Math.min(1, (cx * bx + cy * by) / len2)) : 0;
      var foot = { lat: a.lat + by * t, lng: a.lng + (b.lng - a.lng) * t };
      var off = A.haversine(cursor.lat, cursor.lng, foot.lat, foot.lng);
      var seg = A.haversine(a.lat, a.lng, b.lat, b.lng);
      if (!best || off < best.off) best = { off: off, along: along + seg * t };
      along += seg;
    }
    var total = totalM || along;
    var remaining = Math.max(0, total - best.along);
    return { offM: best.off, alongM: best.along, remainingM: remaining, remainingS: total > 0 ? durationS * remaining / total : 0 };
  }

  // ---- the cards ----

  function distBearing(from, to) {
    return fmtDist(A.haversine(from.lat, from.lng, to.lat, to.lng)) + ' · ' + Math.round(A.bearing(from.lat, from.lng, to.lat, to.lng)) + '°';
  }
  function lengthM(points) {
    var m = 0;
    for (var i = 1; i < points.length; i++) m += A.haversine(points[i - 1].lat, points[i - 1].lng, points[i].lat, points[i].lng);
    return m;
  }
  function sunCard(ctx, kind, word) {
    var c = ctx.center;
    if (!c) return { value: DASH };
    var e = nextSunEvent(ctx.now, c.lat, c.lng, kind);
    if (e.at === null) return { value: DASH, caption: e.polar === 'day' ? 'полярный день' : e.polar === 'night' ? 'полярная ночь' : null };
    return { value: fmtDuration(e.at - ctx.now), caption: word + ' ' + clock(e.at) };
  }
  function today(ctx, kind) {
    if (!ctx.center) return { value: DASH };
    var s = sunTimes(ctx.now, ctx.center.lat, ctx.center.lng);
    if (s.polar) return { value: DASH, caption: s.polar === 'day' ? 'полярный день' : 'полярная ночь' };
    return { value: clock(s[kind]) };
  }
  function trackFig(ctx) {
    var t = ctx.track;
    if (!t) return null;
    if (!t.figures) t.figures = A.trackFigures(t.points, t.pointsData || []);
    return t.figures;
  }
  // The bar refreshes on every cursor move; a track's figures are worked out
  // again only when the track changed: another track, points added, removed
  // or replaced, or an edit that touched it.
  function trackFiguresKeeper() {
    var last = null;
    return function (track) {
      if (!track) return null;
      var points = track.points || [], data = track.pointsData || [];
      var key = [track.id, points.length, data.length, track.updatedAt,
        points.length ? points[0].lat + ',' + points[0].lng : '', points.length ? points[points.length - 1].lat + ',' + points[points.length - 1].lng : ''].join('|');
      if (!last || last.track !== track || last.points !== points || last.data !== data || last.key !== key) {
        last = { track: track, points: points, data: data, key: key, figures: A.trackFigures(points, data) };
      }
      return last.figures;
    };
  }
  function round1(v) { return v === undefined || !isFinite(v) ? DASH : Tx.fixed(v, 1); }
  function whole(v) { return v === undefined || !isFinite(v) ? DASH : String(Math.round(v)); }

  // What an empty card is for, in its tooltip: a newcomer meets the first
  // card showing only a dash and "до WP: выберите точку".
  var WP_DIST_HINT = 'Здесь будет расстояние и азимут от выбранной точки до курсора. Щёлкните по точке на карте, затем ведите курсор.';
  var COMPUTE = {
    elev: function (ctx) {
      if (!ctx.hasRelief) return { value: DASH, caption: 'высота: нет рельефа' };
      return { value: ctx.elev == null ? DASH : String(Math.round(ctx.elev)) };
    },
    elevAuto: function (ctx) { return ctx.hasRelief ? COMPUTE.elev(ctx) : COMPUTE.wpDist(ctx); },
    wpDist: function (ctx) {
      if (!ctx.wp) return { value: DASH, caption: 'до WP: выберите точку', hint: WP_DIST_HINT };
      return { value: ctx.cursor ? distBearing(ctx.wp, ctx.cursor) : DASH, caption: 'от ' + ctx.wp.name + ' до курсора' };
    },
    coords: function (ctx) { return { value: ctx.cursor ? formatCoord(ctx.cursor.lat, ctx.cursor.lng, ctx.coordFormat) : DASH }; },
    slope: function (ctx) {
      if (!ctx.hasRelief) return { value: DASH, caption: 'уклон: нет рельефа' };
      return { value: ctx.slope == null ? DASH : String(Math.round(ctx.slope)) };
    },
    centerDist: function (ctx) { return { value: ctx.cursor && ctx.center ? distBearing(ctx.center, ctx.cursor) : DASH }; },
    zoom: function (ctx) { return { value: 'Z' + Math.round(ctx.zoom) }; },
    scale: function (ctx) { return { value: ctx.center ? fmtScale(scaleDenominator(ctx.center.lat, ctx.zoom)) : DASH }; },
    time: function (ctx) { return { value: clock(ctx.now) }; },
    date: function (ctx) {
      return { value: new Date(ctx.now).toLocaleDateString('ru-RU', { weekday: 'short', day: 'numeric', month: 'short' }).replace(',', '') };
    },
    sunset: function (ctx) { return sunCard(ctx, 'sunset', 'до заката'); },
    sunrise: function (ctx) { return sunCard(ctx, 'sunrise', 'до рассвета'); },
    sunsetAt: function (ctx) { return today(ctx, 'sunset'); },
    sunriseAt: function (ctx) { return today(ctx, 'sunrise'); },
    dayLen: function (ctx) {
      if (!ctx.center) return { value: DASH };
      var s = sunTimes(ctx.now, ctx.center.lat, ctx.center.lng);
      if (s.polar) return { value: s.polar === 'day' ? '24 ч' : '0 ч', caption: s.polar === 'day' ? 'полярный день' : 'полярная ночь' };
      return { value: fmtDuration(s.sunset - s.sunrise) };
    },
    trackLen: function (ctx) {
      var f = trackFig(ctx);
      return f ? { value: Tx.fixed(f.lengthM / 1000, 1), caption: 'км · ' + ctx.track.name } : { value: DASH };
    },
    trackTime: function (ctx) { var f = trackFig(ctx); return { value: f && f.durationMs !== undefined ? fmtDuration(f.durationMs) : DASH }; },
    trackAvg: function (ctx) { var f = trackFig(ctx); return { value: f ? round1(f.avgKmh) : DASH }; },
    trackMax: function (ctx) { var f = trackFig(ctx); return { value: f ? round1(f.maxKmh) : DASH }; },
    trackUp: function (ctx) { var f = trackFig(ctx); return { value: f ? whole(f.up) : DASH }; },
    trackDown: function (ctx) { var f = trackFig(ctx); return { value: f ? whole(f.down) : DASH }; },
    routeLen: function (ctx) {
      var r = ctx.route;
      return r ? { value: Tx.fixed(lengthM(r.points) / 1000, 1), caption: 'км · ' + r.points.length + ' WP' } : { value: DASH };
    },
    routeWp: function (ctx) { return { value: ctx.route ? String(ctx.route.points.length) : DASH }; },
    osrmLen: function (ctx, road) { return { value: round1(road.distance / 1000) }; },
    osrmTime: function (ctx, road) { return { value: fmtDuration(road.duration * 1000) }; },
    osrmEta: function (ctx, road) { return { value: clock(ctx.now + road.duration * 1000) }; },
    osrmLeft: function (ctx, road) {
      var p = routeProgress(road.coords, ctx.cursor, road.distance, road.duration);
      if (!p) return { value: DASH, caption: 'до финиша: наведите курсор' };
      return { value: fmtDist(p.remainingM) + ' · ' + fmtDuration(p.remainingS * 1000) };
    },
    osrmOff: function (ctx, road) {
      var p = routeProgress(road.coords, ctx.cursor, road.distance, road.duration);
      return { value: p ? fmtDist(p.offM) : DASH };
    },
    osrmUp: function (ctx) { return roadRelief(ctx, 'up'); },
    osrmDown: function (ctx) { return roadRelief(ctx, 'down'); },
    liveOnline: function (ctx) {
      if (!ctx.live) return { value: DASH, caption: 'Live выключен' };
      var on = ctx.live.filter(function (p) { return p.online; }).length;
      return { value: on + ' / ' + ctx.live.length };
    },
    liveNear: function (ctx) {
      if (!ctx.live) return { value: DASH, caption: 'Live выключен' };
      var from = ctx.cursor || ctx.center, best = null;
      if (!from) return { value: DASH };
      ctx.live.forEach(function (p) {
        var d = A.haversine(from.lat, from.lng, p.lat, p.lng);
        if (!best || d < best.d) best = { d: d, name: p.name || 'участник' };
      });
      if (!best) return { value: DASH };
      return { value: fmtDist(best.d), caption: (ctx.cursor ? 'от курсора: ' : 'от центра: ') + best.name };
    },
    liveLast: function (ctx) {
      if (!ctx.live) return { value: DASH, caption: 'Live выключен' };
      var newest = -Infinity;
      ctx.live.forEach(function (p) { if (p.time > newest) newest = p.time; });
      if (!(newest > -Infinity)) return { value: DASH };
      var ago = ctx.now - newest;
      return { value: ago < 60000 ? 'сейчас' : fmtDuration(ago) };
    }
  };
  function roadRelief(ctx, key) {
    var r = ctx.roadRelief;
    if (r === 'busy') return { value: '…' };
    if (!r) return { value: DASH, caption: 'маршрут: нет рельефа' };
    return { value: whole(r[key]) };
  }

  // A card's value and caption; every value that cannot be computed is a dash.
  function compute(id, ctx) {
    var c = BY_ID[id];
    if (!c) return { value: DASH, caption: '' };
    var out;
    if (id.indexOf('osrm') === 0 && !ctx.road) out = { value: DASH, caption: 'нет маршрута по дорогам' };
    else {
      try { out = COMPUTE[id](ctx, ctx.road); } catch (e) { out = { value: DASH }; }
    }
    var shown = { value: out.value == null || out.value === '' ? DASH : out.value, caption: out.caption || c.caption };
    if (out.hint) shown.hint = out.hint;
    return shown;
  }
  // The card's tooltip: what it is for while it has nothing to show, then how to change it.
  var CARD_ACTION = 'Правый клик — заменить или убрать';
  function cardTitle(out) { return out && out.hint ? out.hint + '\n' + CARD_ACTION : CARD_ACTION; }

  var OxWidgetModel = {
    SLOTS: SLOTS, SCHEMA: SCHEMA, LS_KEY: LS_KEY, LS_HIDDEN: LS_HIDDEN, DEFAULT_SLOTS: DEFAULT_SLOTS, CATALOG: CATALOG, byId: BY_ID,
    defaults: defaults, normalise: normalise, load: load, save: save, moveSlot: moveSlot, compute: compute, cardTitle: cardTitle,
    sunTimes: sunTimes, nextSunEvent: nextSunEvent, terrariumElev: terrariumElev, tileXY: tileXY,
    elevFromImage: elevFromImage, slopeFromImage: slopeFromImage, formatCoord: formatCoord, fmtDist: fmtDist,
    fmtDuration: fmtDuration, scaleDenominator: scaleDenominator, fmtScale: fmtScale, routeProgress: routeProgress,
    coordFormatOf: coordFormatOf, pointsAlong: pointsAlong, roadReliefPlan: roadReliefPlan, roadReliefResult: roadReliefResult,
    ROAD_RELIEF_MAX_TILES: ROAD_RELIEF_MAX_TILES, trackFiguresKeeper: trackFiguresKeeper,
    haversine: A.haversine, bearing: A.bearing, trackStats: A.trackFigures
  };
  root.OxWidgetModel = OxWidgetModel;
  if (typeof module !== 'undefined') module.exports = OxWidgetModel;
})(typeof window !== 'undefined' ? window : globalThis);
