// Style rules of the vector maps: from the pack's style template to the
// style document of one area (theme, relief, points of interest, buildings,
// the country overview underneath), the roads-and-labels variant, the 3D
// variant, wheel gestures of the 3D view and the area under a point. Pure
// functions over JSON values: no document, map or network.
(function (root) {
  'use strict';

  var clone = function (v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); };
  var isObject = function (v) { return v !== null && typeof v === 'object' && !Array.isArray(v); };
  var clamp = function (v, lo, hi) { return Math.min(hi, Math.max(lo, v)); };

  // ---- themes -------------------------------------------------------------

  var THEMES = [
    { id: 'normal', title: 'Базовая' },
    { id: 'contrast', title: 'Яркая' },
    { id: 'topo', title: 'Топо' },
    { id: 'offroad', title: 'Офф' }
  ];
  var RELIEF_THEMES = ['topo', 'offroad'];
  var DEFAULT_THEME = 'contrast';
  var THEME_ID = /^[a-z0-9_-]{1,32}$/;

  function normalizeTheme(id) {
    return THEMES.some(function (t) { return t.id === id; }) ? id : DEFAULT_THEME;
  }

  // Replaces the lists in place: other modules hold references to them.
  function setThemes(list) {
    if (!Array.isArray(list)) return;
    var seen = {};
    var next = [];
    var relief = RELIEF_THEMES.slice();
    list.forEach(function (t) {
      if (!isObject(t) || typeof t.id !== 'string' || !THEME_ID.test(t.id) || seen[t.id]) return;
      if (typeof t.title !== 'string' || !t.title.trim()) return;
      seen[t.id] = true;
      next.push({ id: t.id, title: t.title.trim().slice(0, 24) });
      if (t.relief === true && relief.indexOf(t.id) < 0) relief.push(t.id);
      if (t.relief === false) relief = relief.filter(function (id) { return id !== t.id; });
    });
    if (!next.length) return;
    if (!seen.normal) next.unshift({ id: 'normal', title: 'Базовая' });
    THEMES.splice.apply(THEMES, [0, THEMES.length].concat(next));
    RELIEF_THEMES.splice.apply(RELIEF_THEMES, [0, RELIEF_THEMES.length].concat(relief));
  }

  var PATCH_KEYS = ['paint', 'layout', 'filter', 'minzoom'];

  function patchLayer(layer, patch) {
    var out = clone(layer);
    if (!isObject(patch)) return out;
    var structured = PATCH_KEYS.some(function (k) { return k in patch; });
    var paint = structured ? patch.paint : patch;
    if (isObject(paint)) out.paint = Object.assign({}, out.paint, clone(paint));
    if (structured) {
      if (isObject(patch.layout)) out.layout = Object.assign({}, out.layout, clone(patch.layout));
      if ('filter' in patch) out.filter = clone(patch.filter);
      if ('minzoom' in patch) out.minzoom = patch.minzoom;
    }
    return out;
  }

  // The theme's five kinds of change, in a fixed order: removals and
  // patches, the block after one layer, the layers on top, then the layers
  // placed before a named one (they may name layers added above).
  function applyThemeLayers(layers, theme) {
    var t = isObject(theme) ? theme : {};
    var removed = {};
    (Array.isArray(t.remove) ? t.remove : []).forEach(function (id) { removed[id] = true; });
    var patches = isObject(t.layers) ? t.layers : {};
    var out = [];
    (layers || []).forEach(function (layer) {
      if (removed[layer.id]) return;
      out.push(Object.prototype.hasOwnProperty.call(patches, layer.id) ? patchLayer(layer, patches[layer.id]) : clone(layer));
    });
    if (Array.isArray(t.add_layers) && t.add_layers.length) {
      var at = out.findIndex(function (l) { return l.id === t.add_after; });
      var block = clone(t.add_layers);
      if (at < 0) out.push.apply(out, block);
      else out.splice.apply(out, [at + 1, 0].concat(block));
    }
    if (Array.isArray(t.add_top)) out.push.apply(out, clone(t.add_top));
    (Array.isArray(t.add) ? t.add : []).forEach(function (layer) {
      var l = clone(layer);
      var before = l.before;
      delete l.before;
      var i = out.findIndex(function (x) { return x.id === before; });
      if (i < 0) out.push(l);
      else out.splice(i, 0, l);
    });
    return out;
  }

  // ---- points of interest -------------------------------------------------

  var POI_GROUPS = [
    { id: 'auto', title: '⛽ Заправки и авто', classes: ['fuel', 'car', 'parking', 'bicycle'] },
    { id: 'stay', title: '🏕 Ночлег и кемпинги', classes: ['lodging', 'campsite'] },
    { id: 'water', title: '💧 Вода и туалеты', classes: ['drinking_water', 'toilets'] },
    { id: 'food', title: '🛒 Магазины и еда', classes: ['shop', 'grocery', 'alcohol_shop', 'bakery', 'clothing_store',
      'restaurant', 'fast_food', 'cafe', 'bar', 'beer', 'ice_cream'] },
    { id: 'help', title: '🏥 Медицина и службы', classes: ['hospital', 'doctor', 'dentist', 'pharmacy', 'police',
      'fire_station', 'post', 'bank', 'atm', 'town_hall'] },
    { id: 'sights', title: '🏛 Достопримечательности', classes: ['attraction', 'castle', 'monument', 'museum',
      'art_gallery', 'place_of_worship', 'religious', 'information', 'zoo', 'park', 'cemetery'] },
    { id: 'transit', title: '🚉 Транспорт', classes: ['bus', 'railway', 'rail', 'airport', 'harbor', 'aerialway',
      'ferry_terminal'] },
    { id: 'other', title: '• Остальное (школы, спорт, культура…)', classes: [] }
  ];
  var POI_ALL = POI_GROUPS.map(function (g) { return g.id; });
  var POI_LAYERS = ['poi_z14', 'poi_z15', 'poi_z16', 'poi_transit'];

  // Preference text -> chosen group ids in table order.
  function parsePoi(text) {
    var s = typeof text === 'string' ? text.trim() : '';
    if (s === '' || s === 'all') return POI_ALL.slice();
    if (s === 'none') return [];
    var asked = s.split(',').map(function (p) { return p.trim(); });
    return POI_ALL.filter(function (id) { return asked.indexOf(id) >= 0; });
  }

  function chosen(list) {
    var set = Array.isArray(list) ? list : [];
    return POI_ALL.filter(function (id) { return set.indexOf(id) >= 0; });
  }

  function formatPoi(list) {
    var ids = chosen(list);
    if (ids.length === POI_ALL.length) return 'all';
    if (!ids.length) return 'none';
    return ids.join(',');
  }

  function poiSummary(list) {
    var n = chosen(list).length;
    if (n === POI_ALL.length) return 'все';
    if (n === 0) return 'скрыты';
    return n + ' из ' + POI_ALL.length;
  }

  function listedClasses() {
    var out = [];
    POI_GROUPS.forEach(function (g) { out.push.apply(out, g.classes); });
    return out;
  }

  // null when every group is shown (the style stays untouched).
  function poiCondition(list) {
    var ids = chosen(list);
    if (ids.length === POI_ALL.length) return null;
    var classes = [];
    POI_GROUPS.forEach(function (g) { if (ids.indexOf(g.id) >= 0) classes.push.apply(classes, g.classes); });
    var parts = [];
    if (classes.length) parts.push(['in', 'class'].concat(classes));
    if (ids.indexOf('other') >= 0) parts.push(['!in', 'class'].concat(listedClasses()));
    if (!parts.length) return ['==', 'class', '\u0000none'];
    return parts.length === 1 ? parts[0] : ['any', parts[0], parts[1]];
  }

  function combineFilter(old, condition) {
    if (!condition) return old;
    return old ? ['all', old, condition] : condition;
  }

  function applyPoiFilter(style, list) {
    var condition = poiCondition(list);
    if (!condition) return style;
    var out = clone(style);
    out.layers.forEach(function (l) {
      if (POI_LAYERS.indexOf(l.id) >= 0) l.filter = combineFilter(l.filter, clone(condition));
    });
    return out;
  }

  // ---- relief -------------------------------------------------------------

  var DEFAULT_RELIEF = { on: true, slope: true, contours: true, strength: 10 };

  function normalizeRelief(value) {
    var v = isObject(value) ? value : {};
    var strength = typeof v.strength === 'number' && isFinite(v.strength) ? clamp(Math.round(v.strength), 0, 15) : 10;
    return { on: v.on !== false, slope: v.slope !== false, contours: v.contours !== false, strength: strength };
  }

  function scaleNumber(n, k, max) { return clamp(n * k, 0, max); }

  // Scales a paint value: a number, the outputs of a `stops` function or of
  // an `interpolate` / `step` expression; anything else is left alone.
  function scalePaint(value, k, max) {
    if (typeof value === 'number') return scaleNumber(value, k, max);
    if (isObject(value) && Array.isArray(value.stops)) {
      var f = clone(value);
      f.stops = f.stops.map(function (s) {
        return Array.isArray(s) && typeof s[1] === 'number' ? [s[0], scaleNumber(s[1], k, max)] : s;
      });
      return f;
    }
    if (Array.isArray(value) && (value[0] === 'interpolate' || value[0] === 'step')) {
      var e = clone(value);
      var first = value[0] === 'interpolate' ? 4 : 2;   // 5th and 3rd items, zero-based
      for (var i = first; i < e.length; i += 2) {
        if (typeof e[i] === 'number') e[i] = scaleNumber(e[i], k, max);
      }
      return e;
    }
    return value;
  }

  function applyRelief(style, relief) {
    var r = normalizeRelief(relief);
    var out = clone(style);
    if (!r.on) { delete out.sources.dem; delete out.sources.slope; }
    if (!r.slope) delete out.sources.slope;
    if (!r.on || !r.contours) {
      out.layers = out.layers.filter(function (l) { return String(l.id).indexOf('topo_contour') !== 0; });
    }
    var k = r.strength / 10;
    if (k !== 1) {
      out.layers.forEach(function (l) {
        if (l.source === 'dem') {
          l.paint = l.paint || {};
          var h = l.paint['hillshade-exaggeration'];
          l.paint['hillshade-exaggeration'] = scalePaint(h === undefined ? 0.5 : h, k, 1);
        } else if (l.source === 'slope') {
          l.paint = l.paint || {};
          var key = l.type === 'color-relief' ? 'color-relief-opacity' : 'raster-opacity';
          var o = l.paint[key];
          l.paint[key] = scalePaint(o === undefined ? 1 : o, k, 1);
        }
      });
    }
    return out;
  }

  // A layer on a source the area lacks would make the renderer reject the
  // whole style (a theme's relief layers on an area without terrain).
  function dropLayersWithoutSource(style) {
    var out = clone(style);
    var sources = out.sources || {};
    out.layers = out.layers.filter(function (l) { return l.type === 'background' || !l.source || Object.prototype.hasOwnProperty.call(sources, l.source); });
    return out;
  }

  function isBuildingFill(l) { return l['source-layer'] === 'building' && l.type === 'fill'; }

  function applyBuildings(style, threeD) {
    var out = clone(style);
    out.layers.forEach(function (l) {
      if (isBuildingFill(l) && !threeD) delete l.maxzoom;
      if (l.type === 'fill-extrusion' && l['source-layer'] === 'building') {
        l.paint = Object.assign({}, l.paint, {
          'fill-extrusion-height': ['coalesce', ['get', 'render_height'], ['get', 'height'], 6],
          'fill-extrusion-base': ['coalesce', ['get', 'render_min_height'], ['get', 'min_height'], 0]
        });
        l.layout = Object.assign({}, l.layout, { visibility: threeD ? 'visible' : 'none' });
      }
    });
    return out;
  }

  // ---- overview -----------------------------------------------------------

  var OVERVIEW_ID = 'russia-overview';
  var OVERVIEW_PREFIX = 'ov_';
  var OVERVIEW_SOURCE = 'overview';
  var OVERVIEW_BACKGROUND = 'rgb(214,211,204)';
  var DEFAULT_LAND = 'rgb(239,239,239)';
  var SEAM_TOLERANCE = 0.02;
  var REGION_ISO = {
    'RU-SPE': 'leningrad', 'RU-LEN': 'leningrad', 'RU-KR': 'karelia', 'RU-PSK': 'pskov', 'RU-NGR': 'novgorod',
    'RU-VLG': 'vologda', 'RU-ARK': 'arkhangelsk', 'RU-MUR': 'murmansk', 'RU-KGD': 'kaliningrad', 'RU-TVE': 'tver',
    'RU-MOW': 'moscow', 'RU-MOS': 'moscow', 'RU-YAR': 'yaroslavl', 'RU-SMO': 'smolensk', 'RU-KLU': 'kaluga',
    'RU-TUL': 'tula', 'RU-RYA': 'ryazan', 'RU-VLA': 'vladimir', 'RU-IVA': 'ivanovo', 'RU-KOS': 'kostroma',
    'RU-NIZ': 'nizhny', 'RU-KDA': 'krasnodar', 'RU-KO': 'komi', 'RU-NEN': 'nenets', 'RU-BEL': 'belgorod',
    'RU-BRY': 'bryansk', 'RU-VOR': 'voronezh', 'RU-KRS': 'kursk', 'RU-LIP': 'lipetsk', 'RU-ORL': 'oryol',
    'RU-TAM': 'tambov', 'RU-AD': 'adygea', 'RU-KL': 'kalmykia', 'RU-AST': 'astrakhan', 'RU-VGG': 'volgograd',
    'RU-ROS': 'rostov', 'UA-43': 'crimea', 'UA-40': 'crimea', 'RU-CR': 'crimea', 'RU-SEV': 'crimea',
    'RU-DA': 'dagestan', 'RU-IN': 'ingushetia', 'RU-KB': 'kbr', 'RU-KC': 'kchr', 'RU-SE': 'ossetia',
    'RU-CE': 'chechnya', 'RU-STA': 'stavropol', 'RU-BA': 'bashkortostan', 'RU-ME': 'mari', 'RU-MO': 'mordovia',
    'RU-TA': 'tatarstan', 'RU-UD': 'udmurtia', 'RU-CU': 'chuvashia', 'RU-PER': 'perm', 'RU-KIR': 'kirov',
    'RU-ORE': 'orenburg', 'RU-PNZ': 'penza', 'RU-SAM': 'samara', 'RU-SAR': 'saratov', 'RU-ULY': 'ulyanovsk',
    'RU-KGN': 'kurgan', 'RU-SVE': 'sverdlovsk', 'RU-TYU': 'tyumen', 'RU-KHM': 'khmao', 'RU-YAN': 'yanao',
    'RU-CHE': 'chelyabinsk', 'RU-AL': 'altai_rep', 'RU-TY': 'tuva', 'RU-KK': 'khakassia', 'RU-ALT': 'altai_krai',
    'RU-KYA': 'krasnoyarsk', 'RU-IRK': 'irkutsk', 'RU-KEM': 'kemerovo', 'RU-NVS': 'novosibirsk', 'RU-OMS': 'omsk',
    'RU-TOM': 'tomsk', 'RU-BU': 'buryatia', 'RU-SA': 'yakutia', 'RU-ZAB': 'zabaykalsky', 'RU-KAM': 'kamchatka',
    'RU-PRI': 'primorye', 'RU-KHA': 'khabarovsk', 'RU-AMU': 'amur', 'RU-MAG': 'magadan', 'RU-SAK': 'sakhalin',
    'RU-YEV': 'jewish', 'RU-CHU': 'chukotka'
  };

  function regionOfIso(iso) {
    return Object.prototype.hasOwnProperty.call(REGION_ISO, iso) ? REGION_ISO[iso] : null;
  }

  function isosOfRegion(id) {
    return Object.keys(REGION_ISO).filter(function (iso) { return REGION_ISO[iso] === id; });
  }

  function tilesUrl(base, id, modified) {
    return base + '/vector/' + id + '/{z}/{x}/{y}.pbf?v=' + (modified || 0);
  }

  function backgroundOf(style) {
    var bg = style.layers.find(function (l) { return l.type === 'background'; });
    var colour = bg && bg.paint && bg.paint['background-color'];
    return { layer: bg, colour: typeof colour === 'string' ? colour : DEFAULT_LAND };
  }

  // Puts `extra` right above the background (at the bottom without one).
  function aboveBackground(style, extra) {
    var i = style.layers.findIndex(function (l) { return l.type === 'background'; });
    style.layers.splice.apply(style.layers, [i + 1, 0].concat(extra));
  }

  function landLayer(source, colour) {
    return { id: OVERVIEW_PREFIX + 'land', type: 'fill', source: source, 'source-layer': 'regions',
      paint: { 'fill-color': colour, 'fill-antialias': false } };
  }

  function setNeutral(bg) {
    if (!bg) return;
    bg.paint = Object.assign({}, bg.paint, { 'background-color': OVERVIEW_BACKGROUND });
  }

  // The overview underneath an area: everything the area draws, from the
  // overview's generalised tiles, hidden inside the area by a mask so that
  // roads and labels are not doubled where the area has its own.
  function addOverview(style, ov, map, base) {
    var out = clone(style);
    var bg = backgroundOf(out);
    out.sources[OVERVIEW_SOURCE] = {
      type: 'vector', tiles: [tilesUrl(base, OVERVIEW_ID, ov.modified)],
      minzoom: typeof ov.minZoom === 'number' ? ov.minZoom : 0, maxzoom: typeof ov.maxZoom === 'number' ? ov.maxZoom : 8
    };
    var copies = out.layers.filter(function (l) { return l.source === 'openmaptiles' && l.type !== 'fill-extrusion'; })
      .map(function (l) { var c = clone(l); c.id = OVERVIEW_PREFIX + l.id; c.source = OVERVIEW_SOURCE; return c; });
    var mask = { id: OVERVIEW_PREFIX + 'mask', type: 'fill', source: OVERVIEW_SOURCE, 'source-layer': 'regions',
      filter: ['in', 'iso'].concat(isosOfRegion(map.id)), paint: { 'fill-color': bg.colour, 'fill-antialias': false } };
    if (typeof map.minZoom === 'number' && map.minZoom > 0) mask.minzoom = map.minZoom;
    aboveBackground(out, [landLayer(OVERVIEW_SOURCE, bg.colour)].concat(copies, [mask]));
    setNeutral(bg.layer);
    return out;
  }

  // ---- the style of an area -------------------------------------------------

  var TERRAIN = { dem: { min: 8, max: 12 }, slope: { min: 10, max: 13 } };

  // Both terrain files hold Terrarium-encoded values: metres for `dem`,
  // degrees of slope for `slope`. The slope is therefore read as elevation
  // data too and coloured by the theme (a colour ramp over degrees), not
  // shown as a picture of its encoding.
  function terrainSource(kind, map, base) {
    var t = map[kind];
    var src = {
      type: 'raster-dem',
      tiles: [base + '/extra/' + map.id + '.' + kind + '/{z}/{x}/{y}.png?v=' + (t.modified || 0)],
      tileSize: 256,
      minzoom: typeof t.minZoom === 'number' ? t.minZoom : TERRAIN[kind].min,
      maxzoom: typeof t.maxZoom === 'number' ? t.maxZoom : TERRAIN[kind].max
    };
    src.encoding = 'terrarium';
    return src;
  }

  // Sprites and glyphs are the pack's files under one address for every
  // pack: without the version in it a newer pack's would never be fetched.
  function versioned(url, version) {
    return typeof url === 'string' ? url + (url.indexOf('?') >= 0 ? '&' : '?') + 'v=' + encodeURIComponent(version) : url;
  }
  function withPackVersion(style, version) {
    if (Array.isArray(style.sprite)) {
      style.sprite = style.sprite.map(function (s) { return isObject(s) ? Object.assign({}, s, { url: versioned(s.url, version) }) : s; });
    } else style.sprite = versioned(style.sprite, version);
    style.glyphs = versioned(style.glyphs, version);
    return style;
  }

  function buildStyle(opts) {
    var map = opts.map;
    var base = opts.base;
    var text = typeof opts.template === 'string' ? opts.template : JSON.stringify(opts.template);
    var tiles = tilesUrl(base, map.id, map.modified);
    var style = JSON.parse(text.split('{{TILES}}').join(tiles).split('{{BASE}}').join(base + '/assets'));
    style.sources = style.sources || {};
    ['dem', 'slope'].forEach(function (kind) {
      if (isObject(map[kind])) style.sources[kind] = terrainSource(kind, map, base);
    });
    if (opts.theme) style.layers = applyThemeLayers(style.layers, opts.theme);
    style = applyRelief(style, opts.relief);
    // The POI choice as stored (text) or as parsed (group ids).
    style = applyPoiFilter(style, Array.isArray(opts.poi) ? opts.poi : parsePoi(opts.poi));
    style = applyBuildings(style, false);
    style = dropLayersWithoutSource(style);
    if (opts.packVersion != null) style = withPackVersion(style, opts.packVersion);
    if (map.id === OVERVIEW_ID) {
      var bg = backgroundOf(style);
      aboveBackground(style, [landLayer('openmaptiles', bg.colour)]);
      setNeutral(bg.layer);
    } else if (isObject(opts.overview) && !opts.overview.error) {
      style = addOverview(style, opts.overview, map, base);
    }
    return style;
  }

  var APP_IMAGE = /"(topo-[a-z_-]+)"/g;

  function requiredAppImages(style) {
    var text = JSON.stringify((style && style.layers) || []);
    var found = [];
    var m;
    APP_IMAGE.lastIndex = 0;
    while ((m = APP_IMAGE.exec(text))) if (found.indexOf(m[1]) < 0) found.push(m[1]);
    return found;
  }

  // ---- the area under a point -----------------------------------------------

  function insideRing(ring, x, y) {
    var inside = false;
    for (var i = 0, j = ring.length - 1; i < ring.length; j = i++) {
      var xi = ring[i][0], yi = ring[i][1], xj = ring[j][0], yj = ring[j][1];
      if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  }

  function polygonsOf(geometry) {
    if (!geometry) return [];
    if (geometry.type === 'Polygon') return [geometry.coordinates];
    if (geometry.type === 'MultiPolygon') return geometry.coordinates;
    return [];
  }

  // Inside when, for some polygon, the point is inside an odd number of its
  // rings: holes and the enclaves in them count as outside.
  function pointInGeometry(geometry, lng, lat) {
    return polygonsOf(geometry).some(function (rings) {
      var n = 0;
      rings.forEach(function (ring) { if (insideRing(ring, lng, lat)) n++; });
      return n % 2 === 1;
    });
  }

  // Distance in degrees of latitude to the nearest ring edge, longitudes
  // scaled by the cosine of the latitude.
  function distanceToGeometry(geometry, lng, lat) {
    var c = Math.cos((lat * Math.PI) / 180);
    var best = Infinity;
    polygonsOf(geometry).forEach(function (rings) {
      rings.forEach(function (ring) {
        for (var i = 1; i < ring.length; i++) {
          var ax = (ring[i - 1][0] - lng) * c, ay = ring[i - 1][1] - lat;
          var bx = (ring[i][0] - lng) * c, by = ring[i][1] - lat;
          var dx = bx - ax, dy = by - ay;
          var len = dx * dx + dy * dy;
          var t = len ? clamp(-(ax * dx + ay * dy) / len, 0, 1) : 0;
          var px = ax + t * dx, py = ay + t * dy;
          best = Math.min(best, Math.sqrt(px * px + py * py));
        }
      });
    });
    return best;
  }

  function regionFromFeatures(features, lng, lat, opts) {
    var o = opts || {};
    var tolerance = typeof o.tolerance === 'number' ? o.tolerance : SEAM_TOLERANCE;
    var hits = [];
    var preferNear = false;
    (features || []).forEach(function (f) {
      var id = regionOfIso(f && f.properties && f.properties.iso);
      if (!id) return;
      if (pointInGeometry(f.geometry, lng, lat)) {
        if (hits.indexOf(id) < 0) hits.push(id);
      } else if (id === o.prefer && distanceToGeometry(f.geometry, lng, lat) <= tolerance) {
        preferNear = true;
      }
    });
    if (o.prefer && (hits.indexOf(o.prefer) >= 0 || preferNear)) return o.prefer;
    return hits.length ? hits[0] : null;
  }

  // ---- 3D -----------------------------------------------------------------

  var ENTRY_PITCH = 60;
  var ROTATE_STEP = 15;
  var MAX_PITCH = 85;
  var DEFAULT_EXAGGERATION = 1.5;

  function normalizeExaggeration(v) {
    if (typeof v !== 'number' || !isFinite(v)) return DEFAULT_EXAGGERATION;
    return clamp(Math.round(v * 10) / 10, 1, 2.5);
  }

  var SKY = {
    'sky-color': '#7fb2e6', 'sky-horizon-blend': 0.5, 'horizon-color': '#dde9f3', 'horizon-fog-blend': 0.6,
    'fog-color': '#e8eef3', 'fog-ground-blend': 0.85,
    'atmosphere-blend': ['interpolate', ['linear'], ['zoom'], 0, 1, 10, 1, 12, 0]
  };

  // The renderer will not take one raster-dem source for both hillshade and
  // terrain, hence a second source over the same tiles.
  function to3dStyle(style, map, base, exaggeration) {
    var out = applyBuildings(style, true);
    delete out.terrain;
    if (map && isObject(map.dem)) {
      out.sources.terrain = terrainSource('dem', map, base);
      out.terrain = { source: 'terrain', exaggeration: normalizeExaggeration(exaggeration) };
    }
    out.sky = clone(SKY);
    return out;
  }

  var GESTURE_HOLD_MS = 250;
  var LINE_PX = 33;
  var PAGE_PX = 300;

  function looksLikeTouchpad(e) {
    if (e.deltaMode === 1 || e.deltaMode === 2) return false;
    if (e.deltaX) return true;
    var dy = Math.abs(e.deltaY || 0);
    return dy < 30 || dy !== Math.floor(dy);
  }

  // One wheel event of the 3D view -> zoom, tilt or orbit. A gesture keeps
  // its kind while its events follow each other closely, so a touchpad
  // swipe that slows down does not turn from orbit into zoom half-way.
  function wheelGesture(e, state, now, opts) {
    var scale = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? PAGE_PX : 1;
    var dx = (e.deltaX || 0) * scale;
    var dy = (e.deltaY || 0) * scale;
    var pinch = !!e.ctrlKey;
    var touchpad = looksLikeTouchpad(e);
    var kind;
    if (pinch) kind = 'zoom';
    else if (e.shiftKey) kind = 'tilt';
    else if (opts && opts.locked) kind = 'zoom';
    else if (state.kind && now - state.at < GESTURE_HOLD_MS && !state.pinch) kind = state.kind;
    else kind = touchpad ? 'orbit' : 'zoom';
    state.kind = kind;
    state.at = now;
    state.pinch = pinch;
    var r = { kind: kind, dZoom: 0, dPitch: 0, dBearing: 0 };
    if (kind === 'zoom') {
      var k = pinch ? 1 / (100 * Math.LN2) : touchpad ? 0.01 : 0.005;
      r.dZoom = clamp(-dy * k, -1, 1);
    } else if (kind === 'tilt') {
      r.dPitch = clamp((dy || dx) * 0.1, -10, 10);
    } else {
      r.dPitch = clamp(dy * 0.25, -10, 10);
      r.dBearing = clamp(dx * 0.25, -15, 15);
    }
    return r;
  }

  // ---- roads and labels only ----------------------------------------------

  var STACK_GROUPS = ['background', 'landcover', 'landuse', 'water-fill', 'waterway', 'park', 'building', 'building-3d',
    'aeroway', 'road', 'road-area', 'road-label', 'place-label', 'water-label', 'peak', 'boundary', 'poi', 'power',
    'relief-hillshade', 'relief-contour', 'relief-slope'];
  var ROADS_LABELS_GROUPS = ['road', 'road-label', 'place-label', 'water-label', 'boundary', 'peak'];

  var OUTDOOR_CLASSES = {
    relief: ['contour', 'cliff', 'embankment'],
    terrain: ['ravine', 'cliff', 'earth_bank', 'valley_dem'],
    power: ['power', 'power_minor', 'power_tower', 'power_pole', 'pipeline'],
    waterLabel: ['bay_label', 'lake_label', 'waterway_label', 'rapids_label', 'sea_label', 'stream_dem', 'river_point'],
    placeLabel: ['island_label', 'cape_label', 'ridge_label', 'valley_label', 'pass_label', 'valley_point', 'range_label',
      'forest_label', 'wetland_label', 'locality', 'compartment'],
    poi: ['survey_point', 'ranger', 'fire_water', 'bridge_point', 'spring', 'water', 'shelter', 'hunting_stand',
      'viewpoint', 'camp_site', 'picnic', 'tower'],
    road: ['track', 'path', 'ford_way', 'winter_road', 'track_detected', 'boardwalk', 'bridge', 'cutline',
      'abandoned_railway', 'narrow_gauge', 'old_road'],
    cover: ['wetland', 'scrub', 'clearcut', 'peat', 'quarry', 'dam_area', 'glade', 'scrub_wc', 'clearcut_s2', 'tree_row',
      'wetland_small'],
    water: ['ditch', 'dam', 'stream', 'stream_dem']
  };

  function isClassKey(v) { return v === 'class' || (Array.isArray(v) && v[0] === 'get' && v[1] === 'class'); }

  // Classes named by `==` or `in` tests on "class" anywhere in a filter, in
  // the legacy form and the expression form.
  function filterClasses(filter) {
    var out = [];
    var push = function (v) { if (typeof v === 'string' && out.indexOf(v) < 0) out.push(v); };
    (function walk(f) {
      if (!Array.isArray(f)) return;
      if ((f[0] === '==' || f[0] === 'in') && isClassKey(f[1])) {
        f.slice(2).forEach(function (v) {
          if (Array.isArray(v) && v[0] === 'literal' && Array.isArray(v[1])) v[1].forEach(push);
          else push(v);
        });
        return;
      }
      f.forEach(walk);
    })(filter);
    return out;
  }

  function classifyLayer(layer) {
    var type = layer.type;
    if (type === 'background') return 'background';
    if (type === 'hillshade') return 'relief-hillshade';
    if (type === 'raster' || type === 'color-relief') return layer.source === 'slope' ? 'relief-slope' : 'unknown';
    var symbol = type === 'symbol';
    switch (layer['source-layer']) {
      case 'landcover': case 'landuse': case 'park': return layer['source-layer'];
      case 'water': return type === 'fill' ? 'water-fill' : 'unknown';
      case 'waterway': return symbol ? 'water-label' : 'waterway';
      case 'water_name': return 'water-label';
      case 'aeroway': return 'aeroway';
      case 'transportation': return type === 'fill' ? 'road-area' : 'road';
      case 'transportation_name': case 'housenumber': return 'road-label';
      case 'building': return type === 'fill-extrusion' ? 'building-3d' : 'building';
      case 'boundary': return 'boundary';
      case 'poi': return 'poi';
      case 'mountain_peak': return 'peak';
      case 'place': return 'place-label';
      case 'outdoor': return classifyOutdoor(layer);
      default: return 'unknown';
    }
  }

  function classifyOutdoor(layer) {
    var classes = filterClasses(layer.filter);
    var all = function (set) { return classes.length > 0 && classes.every(function (c) { return set.indexOf(c) >= 0; }); };
    var any = function (set) { return classes.some(function (c) { return set.indexOf(c) >= 0; }); };
    var K = OUTDOOR_CLASSES;
    if (all(K.relief)) return 'relief-contour';
    if (all(K.terrain)) return layer.type === 'symbol' ? 'place-label' : 'relief-contour';
    if (all(K.power)) return 'power';
    if (layer.type === 'symbol') {
      if (all(K.waterLabel)) return 'water-label';
      if (all(K.placeLabel)) return 'place-label';
      if (classes.indexOf('peak_gn') >= 0) return 'peak';
      if (any(K.poi)) return 'poi';
      if (any(K.road)) return 'road-label';
      if (all(K.cover)) return 'landcover';
      return 'unknown';
    }
    if (layer.type === 'fill') return all(K.cover) ? 'landcover' : 'unknown';
    if (layer.type === 'line') {
      if (any(K.road)) return 'road';
      if (all(K.cover)) return 'landcover';
      if (all(K.water)) return 'waterway';
    }
    return 'unknown';
  }

  // Roads, names and borders alone, to lie over a raster map.
  function roadsLabelsStyle(style, opts) {
    var keep = ROADS_LABELS_GROUPS.concat(opts && opts.poi ? ['poi'] : []);
    var out = clone(style);
    out.layers = out.layers.filter(function (l) {
      var group = classifyLayer(l);
      if (keep.indexOf(group) < 0) return false;
      l.metadata = Object.assign({}, l.metadata, { 'ox:group': group });
      return true;
    });
    var used = {};
    out.layers.forEach(function (l) { if (l.source) used[l.source] = true; });
    Object.keys(out.sources || {}).forEach(function (name) { if (!used[name]) delete out.sources[name]; });
    delete out.terrain;
    return out;
  }

  var OrvexMapsCore = {
    THEMES: THEMES, RELIEF_THEMES: RELIEF_THEMES, DEFAULT_THEME: DEFAULT_THEME, normalizeTheme: normalizeTheme,
    setThemes: setThemes, applyThemeLayers: applyThemeLayers,
    POI_GROUPS: POI_GROUPS, POI_ALL: POI_ALL, POI_LAYERS: POI_LAYERS, parsePoi: parsePoi, formatPoi: formatPoi,
    poiSummary: poiSummary, poiCondition: poiCondition, combineFilter: combineFilter, applyPoiFilter: applyPoiFilter,
    DEFAULT_RELIEF: DEFAULT_RELIEF, normalizeRelief: normalizeRelief, scalePaint: scalePaint, applyRelief: applyRelief,
    dropLayersWithoutSource: dropLayersWithoutSource, applyBuildings: applyBuildings, buildStyle: buildStyle,
    requiredAppImages: requiredAppImages,
    OVERVIEW_ID: OVERVIEW_ID, OVERVIEW_PREFIX: OVERVIEW_PREFIX, OVERVIEW_SOURCE: OVERVIEW_SOURCE,
    OVERVIEW_BACKGROUND: OVERVIEW_BACKGROUND, REGION_ISO: REGION_ISO, addOverview: addOverview,
    regionOfIso: regionOfIso, isosOfRegion: isosOfRegion, pointInGeometry: pointInGeometry,
    distanceToGeometry: distanceToGeometry, regionFromFeatures: regionFromFeatures, SEAM_TOLERANCE: SEAM_TOLERANCE,
    ENTRY_PITCH: ENTRY_PITCH, ROTATE_STEP: ROTATE_STEP, MAX_PITCH: MAX_PITCH, DEFAULT_EXAGGERATION: DEFAULT_EXAGGERATION,
    normalizeExaggeration: normalizeExaggeration, to3dStyle: to3dStyle,
    looksLikeTouchpad: looksLikeTouchpad, wheelGesture: wheelGesture, GESTURE_HOLD_MS: GESTURE_HOLD_MS,
    STACK_GROUPS: STACK_GROUPS, filterClasses: filterClasses, classifyLayer: classifyLayer,
    ROADS_LABELS_GROUPS: ROADS_LABELS_GROUPS, roadsLabelsStyle: roadsLabelsStyle
  };

  root.OrvexMapsCore = OrvexMapsCore;
  if (typeof module !== 'undefined') module.exports = OrvexMapsCore;
})(typeof window !== 'undefined' ? window : globalThis);
