// The base-map catalogue as data: the built-in tile sources, the server's
// tile catalogue after normalisation, the rows of the layer window's sections
// and the address of one tile. No map library and no document here: the map
// view (ox-map.js) and the layer window build on these answers.
(function (root) {
  'use strict';

  // Hosts and keys are settings; these are the values used when the page runs
  // without a shell (a plain browser), kept equal to config/defaults.json.
  var DEFAULT_HOSTS = {
    osm: 'https://{s}.tile.openstreetmap.org',
    opentopomap: 'https://{s}.tile.opentopomap.org',
    osmFrance: 'https://{s}.tile.openstreetmap.fr',
    yandexMap: 'https://core-renderer-tiles.maps.yandex.net',
    yandexSatellite: 'https://core-sat.maps.yandex.net',
    yandexSatelliteServers: 'https://sat0{s}.maps.yandex.net',
    kosmosnimki: 'https://{s}.tiles.kosmosnimki.ru',
    twoGis: 'https://tile2.maps.2gis.com',
    google: 'https://mt{s}.google.com',
    bing: 'https://ecn.t3.tiles.virtualearth.net',
    esri: 'https://server.arcgisonline.com',
    esriClarity: 'https://clarity.maptiles.arcgis.com',
    thunderforest: 'https://{s}.tile.thunderforest.com',
    mtbmap: 'http://tile.mtbmap.cz',
    michelin: 'https://map3.viamichelin.com',
    topoScans: 'https://tiles.nakarte.me'
  };
  var DEFAULT_APP_SERVER = 'https://app.orvex.ru';

  var YANDEX_LAYERS = ['Яндекс Схема', 'Яндекс Гибрид', 'Яндекс Спутник'];
  var ABC = ['a', 'b', 'c'];
  var GOOGLE_SERVERS = ['0', '1', '2', '3'];
  var YANDEX_TILE = '/tiles?l=%L&x={x}&y={y}&z={z}&scale=1&lang=ru_RU';

  // section: 'free' or 'premium'; group: the sub-heading inside the second section.
  // host is a key of the hosts settings; key (when set) names the API key setting.
  var SOURCES = [
    { name: 'OpenStreetMap', host: 'osm', path: '/{z}/{x}/{y}.png', subdomains: ABC, nativeMax: 19, limit: 19, section: 'free' },
    { name: 'OpenTopoMap', host: 'opentopomap', path: '/{z}/{x}/{y}.png', subdomains: ABC, nativeMax: 17, limit: 17, section: 'free' },
    { name: 'CyclOSM', host: 'osmFrance', path: '/cyclosm/{z}/{x}/{y}.png', subdomains: ABC, nativeMax: 19, limit: 19, section: 'free' },
    { name: 'OSM Humanitarian', host: 'osmFrance', path: '/hot/{z}/{x}/{y}.png', subdomains: ['a', 'b'], nativeMax: 19, limit: 19, section: 'free' },
    { name: 'Яндекс Схема', host: 'yandexMap', path: YANDEX_TILE.replace('%L', 'map'), nativeMax: 19, limit: 19, group: 'yandex' },
    { name: 'Яндекс Гибрид', host: 'yandexSatellite', path: YANDEX_TILE.replace('%L', 'sat'), nativeMax: 19, limit: 19, group: 'yandex',
      labels: { host: 'yandexMap', path: YANDEX_TILE.replace('%L', 'skl') } },
    { name: 'Яндекс Спутник', host: 'yandexSatelliteServers', path: '/tiles?l=sat&x={x}&y={y}&z={z}&lang=ru_RU', subdomains: ['1', '2', '3', '4'], nativeMax: 19, limit: 19, group: 'yandex' },
    { name: 'Космоснимки рельеф', text: 'Космоснимки', host: 'kosmosnimki', path: '/rw/{z}/{x}/{y}.png', subdomains: ['a', 'b'], nativeMax: 14, limit: 14, group: 'yandex' },
    { name: '2GIS', host: 'twoGis', path: '/tiles?x={x}&y={y}&z={z}&v=1', nativeMax: 18, limit: 18, group: 'world' },
    { name: 'Спутник Google', host: 'google', path: '/vt/lyrs=s&x={x}&y={y}&z={z}', subdomains: GOOGLE_SERVERS, nativeMax: 20, limit: 22, group: 'world' },
    { name: 'Карты Google', host: 'google', path: '/vt/lyrs=m&hl=ru&x={x}&y={y}&z={z}', subdomains: GOOGLE_SERVERS, nativeMax: 20, limit: 22, group: 'world' },
    { name: 'Рельеф Google', host: 'google', path: '/vt/lyrs=t&hl=ru&x={x}&y={y}&z={z}', subdomains: GOOGLE_SERVERS, nativeMax: 20, limit: 22, group: 'world' },
    { name: 'Гибрид Google', host: 'google', path: '/vt/lyrs=y&x={x}&y={y}&z={z}', subdomains: GOOGLE_SERVERS, nativeMax: 20, limit: 22, group: 'world' },
    { name: 'Спутник Bing', host: 'bing', path: '/tiles/a{q}?g=14000', nativeMax: 19, limit: 20, scheme: 'quadkey', group: 'world' },
    { name: 'Гибрид Bing', host: 'bing', path: '/tiles/h{q}?g=14000&mkt=ru-RU', nativeMax: 19, limit: 20, scheme: 'quadkey', group: 'world' },
    { name: 'Спутник ESRI', host: 'esri', path: '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}', nativeMax: 18, limit: 22, group: 'world' },
    { name: 'ESRI Clarity', host: 'esriClarity', path: '/arcgis/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}?blankTile=false', nativeMax: 19, limit: 19, group: 'world' },
    { name: 'TF Outdoors', host: 'thunderforest', path: '/outdoors/{z}/{x}/{y}.png?apikey=', key: 'thunderforest', subdomains: ABC, nativeMax: 22, limit: 22, group: 'other' },
    { name: 'LoMaps', host: 'thunderforest', path: '/locus-4za/{z}/{x}/{y}.png?apikey=', key: 'thunderforestSecond', subdomains: ABC, nativeMax: 22, limit: 22, group: 'other' },
    { name: 'TF Transport', host: 'thunderforest', path: '/transport/{z}/{x}/{y}.png?apikey=', key: 'thunderforest', subdomains: ABC, nativeMax: 22, limit: 22, group: 'other' },
    { name: 'TF Велосипед', host: 'thunderforest', path: '/cycle/{z}/{x}/{y}.png?apikey=', key: 'thunderforest', subdomains: ABC, nativeMax: 22, limit: 22, group: 'other' },
    { name: 'MTB Map', host: 'mtbmap', path: '/mtbmap_tiles/{z}/{x}/{y}.png', nativeMax: 18, limit: 18, group: 'other' },
    { name: 'Michelin', host: 'michelin', path: '/map/mapdirect?map=viamichelin&z={z}&x={x}&y={y}&format=png&version=201901161110&layer=background&locale=default&cs=1&protocol=https', nativeMax: 18, limit: 18, group: 'other' },
    { name: 'ГГЦ 250м', host: 'topoScans', path: '/ggc250/{z}/{x}/{y}', nativeMax: 15, limit: 15, scheme: 'tms', group: 'topo' },
    { name: 'ГГЦ 500м', host: 'topoScans', path: '/ggc500/{z}/{x}/{y}', nativeMax: 14, limit: 14, scheme: 'tms', group: 'topo' },
    { name: 'ГГЦ 1км', host: 'topoScans', path: '/ggc1000/{z}/{x}/{y}', nativeMax: 13, limit: 13, scheme: 'tms', group: 'topo' },
    { name: 'ГГЦ 2км', host: 'topoScans', path: '/ggc2000/{z}/{x}/{y}', nativeMax: 12, limit: 12, scheme: 'tms', group: 'topo' },
    { name: 'Генштаб 250м', host: 'topoScans', path: '/topo001m/{z}/{x}/{y}', nativeMax: 15, limit: 15, scheme: 'tms', group: 'topo' }
  ];

  var GROUPS = [
    { id: 'yandex', heading: 'Яндекс', service: 'Яндекс Карты, Космоснимки' },
    { id: 'world', heading: 'Google / Bing / ESRI', service: '2ГИС, Google, Bing, ArcGIS' },
    { id: 'other', heading: 'Thunderforest / Прочие', service: 'Thunderforest, MTB, Michelin' },
    { id: 'topo', heading: 'ГГЦ / Генштаб', service: 'сканы топокарт' }
  ];

  var BUILTIN_LAYER_CATALOG_KEYS = {
    'OpenStreetMap': 'osm_standard',
    'OpenTopoMap': 'opentopomap',
    'CyclOSM': 'cyclosm',
    'OSM Humanitarian': 'osm_hot',
    'Яндекс Схема': 'yandex_map',
    'Яндекс Гибрид': 'yandex_hybrid_wgs',
    'Спутник Bing': 'bing_sat',
    'Спутник Google': 'google_sat',
    'Карты Google': 'google_map',
    'Гибрид Google': 'google_hybrid',
    'Спутник ESRI': 'esri_sat',
    'ГГЦ 250м': 'ggc_250',
    'ГГЦ 500м': 'ggc_500',
    'ГГЦ 1км': 'ggc_1000',
    'ГГЦ 2км': 'ggc_2000'
  };
  var FREE_LAYER_KEYS = ['osm_standard', 'opentopomap', 'cyclosm', 'osm_hot'];
  // Always built from their own definitions: projection and quadkey handling.
  var ALWAYS_BUILTIN = ['Яндекс Схема', 'Яндекс Гибрид', 'Спутник Bing', 'Гибрид Bing'];
  var PRECISE_HYBRID = 'Яндекс Гибрид (точный)';
  var DEFAULT_LIMIT = 18;

  var byName = {};
  SOURCES.forEach(function (s) { byName[s.name] = s; });

  function builtinSource(name) { return Object.prototype.hasOwnProperty.call(byName, name) ? byName[name] : null; }

  function needsYandexProjection(name) { return YANDEX_LAYERS.indexOf(name) >= 0; }

  function trimSlash(s) { return String(s || '').replace(/\/+$/, ''); }

  // settings: {hosts, keys} as they come from the shell's config (either may be missing).
  function hostOf(settings, hostKey) {
    var hosts = (settings && settings.hosts) || {};
    return trimSlash(typeof hosts[hostKey] === 'string' && hosts[hostKey] ? hosts[hostKey] : DEFAULT_HOSTS[hostKey]);
  }

  // The URL template of a built-in source ({s}, {x}, {y}, {z}, {q} left in).
  function builtinTemplate(source, settings, part) {
    var def = part === 'labels' ? source.labels : source;
    var url = hostOf(settings, def.host) + def.path;
    if (source.key && part !== 'labels') {
      var keys = (settings && settings.keys) || {};
      url += typeof keys[source.key] === 'string' ? encodeURIComponent(keys[source.key]) : '';
    }
    return url;
  }

  // A tile address whose API key parameter is empty: the service refuses
  // every tile, so the user is told before the first one fails.
  function missingApiKey(url) { return /[?&]api_?key=(&|$)/i.test(String(url || '')); }

  // Bing's quadkey: one digit per level, most significant level first.
  function quadkey(x, y, z) {
    var key = '';
    for (var i = z; i > 0; i--) {
      var mask = 1 << (i - 1);
      key += String((x & mask ? 1 : 0) + (y & mask ? 2 : 0));
    }
    return key;
  }

  function tmsRow(y, z) { return Math.pow(2, z) - 1 - y; }

  function fillTemplate(template, x, y, z, subdomains, random) {
    var url = template;
    if (url.indexOf('{s}') >= 0 && subdomains && subdomains.length) {
      var pick = Math.floor((random || Math.random)() * subdomains.length);
      url = url.replace('{s}', subdomains[Math.min(pick, subdomains.length - 1)]);
    }
    return url.replace('{q}', quadkey(x, y, z)).replace('{x}', x).replace('{y}', y).replace('{z}', z);
  }

  // ---- the server's catalogue ----

  function num(v) { return typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN); }

  function normaliseEntry(raw, serverBase) {
    if (!raw || typeof raw !== 'object') return null;
    var key = raw.key != null ? raw.key : raw.id;
    var label = raw.label != null ? raw.label : raw.name;
    if (key == null || label == null) return null;
    var proxy = typeof raw.proxy === 'string' && raw.proxy ? trimSlash(serverBase) + raw.proxy : null;
    var url = proxy || (typeof raw.url === 'string' ? raw.url : '');
    if (!url) return null;
    var minZoom = num(raw.minZoom != null ? raw.minZoom : raw.minzoom);
    var maxZoom = num(raw.maxZoom != null ? raw.maxZoom : raw.maxzoom);
    var subdomains = raw.subdomains;
    if (typeof subdomains === 'string') subdomains = subdomains.split('');
    var entry = {
      key: String(key),
      label: String(label),
      url: url,
      subdomains: Array.isArray(subdomains) ? subdomains.map(String) : [],
      tms: raw.url_type === 'tms' || raw.tms === true,
      minZoom: isFinite(minZoom) ? minZoom : 0,
      maxZoom: isFinite(maxZoom) && maxZoom !== 0 ? maxZoom : DEFAULT_LIMIT,
      proxy: proxy
    };
    var opacity = num(raw.opacity);
    if (isFinite(opacity)) entry.opacity = Math.max(0, Math.min(1, opacity));
    return entry;
  }

  // The answer of /api/tiles-catalog.json → {base, overlays}; anything else throws.
  // An answer without the list of maps ({} or {"error": …}) is a failure, not
  // an empty catalogue: that would take every map out of the lists.
  function normaliseCatalog(json, serverBase) {
    if (!json || typeof json !== 'object' || Array.isArray(json)) throw new Error('Каталог карт: ожидается объект');
    if (!Array.isArray(json.base)) {
      var said = typeof json.error === 'string' && json.error.trim() ? ': ' + json.error.trim().slice(0, 200) : '';
      throw new Error('Каталог карт: в ответе нет списка карт' + said);
    }
    function list(items) {
      return (Array.isArray(items) ? items : [])
        .map(function (raw) { return normaliseEntry(raw, serverBase); })
        .filter(Boolean);
    }
    return { base: list(json.base), overlays: list(json.overlays) };
  }

  function catalogMaxZoom(entry, fallback) {
    if (fallback === undefined) fallback = DEFAULT_LIMIT;
    if (!entry) return fallback;
    var z = num(entry.maxZoom != null ? entry.maxZoom : entry.maxzoom);
    if (!isFinite(z)) return fallback;
    return Math.max(0, Math.min(22, Math.floor(z)));
  }

  // Loose form of a name, so that offline file names and labels find their entry.
  function looseName(text) {
    var s = String(text == null ? '' : text);
    s = s.replace(/\.[A-Za-z0-9]{1,8}$/, '');
    s = s.replace(/\+.*$/, '');
    s = s.replace(/_z\d+-\d+.*$/i, '');
    s = s.replace(/_\d+$/, '').replace(/\d+$/, '');
    s = s.replace(/[_-]+/g, ' ');
    s = s.replace(/[^\p{L}\p{N}]+/gu, ' ');
    return s.trim().toLowerCase();
  }

  function getCatalogEntryByLabel(catalog, label, includeOverlays) {
    if (!catalog || label == null) return null;
    var pool = catalog.base.concat(includeOverlays === false ? [] : catalog.overlays);
    var exact = pool.find(function (e) { return e.label === label || e.key === label; });
    if (exact) return exact;
    var loose = looseName(label);
    if (!loose) return null;
    return pool.find(function (e) { return looseName(e.label) === loose || looseName(e.key) === loose; }) || null;
  }

  function layerDisplayName(label) {
    if (label === PRECISE_HYBRID) return 'Яндекс Гибрид';
    var source = builtinSource(label);
    return source && source.text ? source.text : label;
  }

  function getLayerIcon(label) {
    var s = String(label || '');
    if (/Спутник|Гибрид/.test(s)) return 'satellite';
    if (/Рельеф|Topo|Генштаб/.test(s)) return 'terrain';
    if (/Cycle|Велосипед|MTB/.test(s)) return 'bike';
    return 'map';
  }

  // The catalogue label of a built-in map's equivalent, else the name itself.
  function resolveBaseLayerName(name, catalog) {
    if (!catalog) return name;
    var key = BUILTIN_LAYER_CATALOG_KEYS[name];
    if (!key) return name;
    var entry = catalog.base.find(function (e) { return e.key === key; });
    return entry ? entry.label : name;
  }

  function getLayerAvailableMaxZoom(name, catalog) {
    var entry = getCatalogEntryByLabel(catalog, name, true);
    if (entry) return catalogMaxZoom(entry, DEFAULT_LIMIT);
    var source = builtinSource(name);
    return source ? source.limit : DEFAULT_LIMIT;
  }

  // The download dialog offers zooms up to the smallest limit among the chosen layers.
  function downloadAvailableMaxZoom(names, catalog) {
    var chosen = (names || []).filter(Boolean);
    if (!chosen.length) return DEFAULT_LIMIT;
    return Math.min.apply(null, chosen.map(function (n) { return getLayerAvailableMaxZoom(n, catalog); }));
  }

  function hiddenAliases(id, catalog) {
    var out = [];
    function add(v) { if (v != null && v !== '' && out.indexOf(v) < 0) out.push(v); }
    add(id);
    var key = BUILTIN_LAYER_CATALOG_KEYS[id];
    add(key);
    Object.keys(BUILTIN_LAYER_CATALOG_KEYS).forEach(function (name) {
      var k = BUILTIN_LAYER_CATALOG_KEYS[name];
      if ((key && k === key) || k === id) add(name);
    });
    if (catalog) {
      catalog.base.concat(catalog.overlays).forEach(function (e) {
        if (e.key === id || e.label === id || (key && e.key === key)) { add(e.key); add(e.label); }
      });
    }
    return out;
  }

  // The URL of one tile, for downloads and coverage probes; null when no source knows the name.
  // overlayUrl(name, x, y, z) answers for the built-in overlays once they exist.
  function getTileUrl(layerName, x, y, z, ctx) {
    ctx = ctx || {};
    var entry = getCatalogEntryByLabel(ctx.catalog, layerName, true);
    if (entry) return fillTemplate(entry.url, x, entry.tms ? tmsRow(y, z) : y, z, entry.subdomains, ctx.random);
    var source = builtinSource(layerName);
    if (source) {
      // "Яндекс Гибрид" answers with its satellite tile only.
      var row = source.scheme === 'tms' ? tmsRow(y, z) : y;
      return fillTemplate(builtinTemplate(source, ctx.settings), x, row, z, source.subdomains, ctx.random);
    }
    if (typeof ctx.overlayUrl === 'function') return ctx.overlayUrl(layerName, x, y, z) || null;
    return null;
  }

  // ---- the layer window's sections ----

  // The fixed rows of the built-in list: {heading} and {name} in order.
  function builtinRows(section) {
    if (section === 'free') {
      return SOURCES.filter(function (s) { return s.section === 'free'; }).map(function (s) { return { name: s.name }; });
    }
    var rows = [];
    GROUPS.forEach(function (g) {
      rows.push({ heading: g.heading + ' (' + g.service + ')' });
      SOURCES.filter(function (s) { return s.group === g.id; }).forEach(function (s) { rows.push({ name: s.name }); });
    });
    return rows;
  }

  function sectionOfEntry(entry) { return FREE_LAYER_KEYS.indexOf(entry.key) >= 0 ? 'free' : 'premium'; }

  function entryRow(e) { return { id: e.key, label: e.label, text: layerDisplayName(e.label) }; }

  function dropEmptyHeadings(rows) {
    return rows.filter(function (row, i) {
      if (!row.heading) return true;
      var next = rows[i + 1];
      return !!next && !next.heading;
    });
  }

  // Rows of one section: built-in rows, replaced by (or dropped in favour of)
  // their catalogue entries once the catalogue is there. catalogBase: the
  // catalogue's base entries, or null before it loaded.
  function layerSectionRows(rows, catalogBase, section) {
    if (!catalogBase) {
      return dropEmptyHeadings(rows.map(function (r) {
        return r.heading ? { heading: r.heading } : { id: r.name, label: r.name, text: layerDisplayName(r.name) };
      }));
    }
    var inSection = catalogBase.filter(function (e) { return sectionOfEntry(e) === section; });
    var used = [];
    var walked = [];
    rows.forEach(function (r) {
      if (r.heading) { walked.push({ heading: r.heading }); return; }
      var key = BUILTIN_LAYER_CATALOG_KEYS[r.name];
      var eq = key ? catalogBase.find(function (e) { return e.key === key; }) : null;
      if (!eq) eq = inSection.find(function (e) { return e.label === r.name; }) || null;
      if (eq && inSection.indexOf(eq) >= 0 && used.indexOf(eq) < 0) {
        used.push(eq);
        walked.push(entryRow(eq));
      }
    });
    var fresh = inSection.filter(function (e) { return used.indexOf(e) < 0; }).map(entryRow);
    return dropEmptyHeadings(fresh.concat(walked));
  }

  // The base maps the program offers, in the layer window's sections and
  // order: the one list every window that lets the user choose a base map
  // shows (labels, without headings).
  function baseMapLabels(catalog) {
    var labels = [];
    ['free', 'premium'].forEach(function (section) {
      layerSectionRows(builtinRows(section), catalog ? catalog.base : null, section).forEach(function (r) {
        if (!r.heading && labels.indexOf(r.label) < 0) labels.push(r.label);
      });
    });
    return labels;
  }

  var OxBaseLayers = {
    SOURCES: SOURCES,
    GROUPS: GROUPS,
    DEFAULT_HOSTS: DEFAULT_HOSTS,
    DEFAULT_APP_SERVER: DEFAULT_APP_SERVER,
    YANDEX_LAYERS: YANDEX_LAYERS,
    BUILTIN_LAYER_CATALOG_KEYS: BUILTIN_LAYER_CATALOG_KEYS,
    FREE_LAYER_KEYS: FREE_LAYER_KEYS,
    ALWAYS_BUILTIN: ALWAYS_BUILTIN,
    PRECISE_HYBRID: PRECISE_HYBRID,
    DEFAULT_LIMIT: DEFAULT_LIMIT,
    builtinSource: builtinSource,
    builtinTemplate: builtinTemplate,
    missingApiKey: missingApiKey,
    needsYandexProjection: needsYandexProjection,
    quadkey: quadkey,
    tmsRow: tmsRow,
    fillTemplate: fillTemplate,
    normaliseCatalog: normaliseCatalog,
    catalogMaxZoom: catalogMaxZoom,
    looseName: looseName,
    getCatalogEntryByLabel: getCatalogEntryByLabel,
    layerDisplayName: layerDisplayName,
    getLayerIcon: getLayerIcon,
    resolveBaseLayerName: resolveBaseLayerName,
    getLayerAvailableMaxZoom: getLayerAvailableMaxZoom,
    downloadAvailableMaxZoom: downloadAvailableMaxZoom,
    hiddenAliases: hiddenAliases,
    getTileUrl: getTileUrl,
    builtinRows: builtinRows,
    baseMapLabels: baseMapLabels,
    sectionOfEntry: sectionOfEntry,
    layerSectionRows: layerSectionRows
  };
  root.OxBaseLayers = OxBaseLayers;
  if (typeof module !== 'undefined') module.exports = OxBaseLayers;
})(typeof window !== 'undefined' ? window : globalThis);
