'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const C = require('../../../ui/js/vector/orvex-maps-core.js');

const ids = (layers) => layers.map((l) => l.id);
const BASE = 'oxmap://localhost';

test('a theme removes, patches, inserts after a layer, tops and places before, in that order', () => {
  const base = [
    { id: 'background', type: 'background', paint: { 'background-color': '#fff' } },
    { id: 'water', type: 'fill', paint: { 'fill-color': 'blue', 'fill-opacity': 1 } },
    { id: 'landuse', type: 'fill' },
    { id: 'road_service_track', type: 'line', paint: { 'line-color': '#fff', 'line-width': 2 }, layout: { 'line-cap': 'round' },
      filter: ['==', 'class', 'service'], minzoom: 12 },
    { id: 'place_town', type: 'symbol' }
  ];
  const frozen = JSON.stringify(base);
  const theme = {
    remove: ['landuse'],
    layers: {
      water: { 'fill-color': 'navy' },
      road_service_track: { paint: { 'line-width': 3 }, layout: { visibility: 'visible' }, filter: ['==', 'class', 'track'], minzoom: 10 },
      absent: { 'fill-color': 'red' }
    },
    add_layers: [{ id: 'tracks_good' }, { id: 'tracks_bad' }],
    add_after: 'road_service_track',
    add_top: [{ id: 'contour_label' }],
    // A placed layer may name one the theme added; an unknown name appends.
    add: [{ id: 'hillshade', before: 'water' }, { id: 'contour', before: 'tracks_bad' }, { id: 'stray', before: 'nowhere' }]
  };
  const out = C.applyThemeLayers(base, theme);
  assert.deepEqual(ids(out), ['background', 'hillshade', 'water', 'road_service_track', 'tracks_good', 'contour', 'tracks_bad',
    'place_town', 'contour_label', 'stray']);
  assert.deepEqual(out[2].paint, { 'fill-color': 'navy', 'fill-opacity': 1 }, 'a bare paint object merges into paint');
  assert.deepEqual(out[3], { id: 'road_service_track', type: 'line', paint: { 'line-color': '#fff', 'line-width': 3 },
    layout: { 'line-cap': 'round', visibility: 'visible' }, filter: ['==', 'class', 'track'], minzoom: 10 });
  assert.ok(!('before' in out[1]) && !('before' in out[5]));
  assert.equal(JSON.stringify(base), frozen, 'the template is not changed');
  assert.equal(theme.add[0].before, 'water', 'nor the theme');
  // Without its anchor the block goes on top.
  assert.deepEqual(ids(C.applyThemeLayers(base.slice(0, 2), { add_layers: [{ id: 'x' }], add_after: 'road_service_track' })),
    ['background', 'water', 'x']);
});

test('the theme list from a pack keeps valid, first-seen themes and is replaced in place', () => {
  const themes = C.THEMES;
  const relief = C.RELIEF_THEMES;
  const snapshot = () => ({ themes: C.THEMES.map((t) => t.id + ':' + t.title).join(' '), relief: C.RELIEF_THEMES.join(' ') });
  const before = snapshot();
  const cases = [
    { list: [{ id: 'Topo!', title: 'Топо' }], themes: before.themes, relief: before.relief },
    { list: [{ id: 'topo', title: '   ' }, { id: 'x', title: 5 }, null, 'topo'], themes: before.themes, relief: before.relief },
    { list: [{ id: 'topo', title: ' Топо ' }], themes: 'normal:Базовая topo:Топо', relief: 'topo offroad' },
    { list: [{ id: 'winter', title: 'Зима', relief: true }, { id: 'normal', title: 'Обычная' }, { id: 'winter', title: 'Дубль' },
      { id: 'topo', title: 'Т', relief: false }, { id: 'long', title: 'Очень длинное название темы карты' }],
    themes: 'winter:Зима normal:Обычная topo:Т long:Очень длинное название т', relief: 'offroad winter' }
  ];
  try {
    for (const c of cases) {
      C.setThemes(c.list);
      assert.deepEqual(snapshot(), { themes: c.themes, relief: c.relief }, JSON.stringify(c.list));
      assert.equal(C.THEMES, themes);
      assert.equal(C.RELIEF_THEMES, relief);
    }
    assert.equal(C.normalizeTheme('winter'), 'winter');
    assert.equal(C.normalizeTheme('contrast'), 'contrast', 'the default even when the pack lacks it');
    assert.equal(C.normalizeTheme('offroad'), 'contrast');
  } finally {
    C.setThemes([{ id: 'normal', title: 'Базовая' }, { id: 'contrast', title: 'Яркая' }, { id: 'topo', title: 'Топо', relief: true },
      { id: 'offroad', title: 'Офф', relief: true }]);
  }
});

test('POI preferences parse, format and summarise', () => {
  const cases = [
    [undefined, C.POI_ALL, 'all', 'все'],
    ['', C.POI_ALL, 'all', 'все'],
    ['all', C.POI_ALL, 'all', 'все'],
    ['none', [], 'none', 'скрыты'],
    ['auto,zz', ['auto'], 'auto', '1 из 8'],
    ['stay, auto', ['auto', 'stay'], 'auto,stay', '2 из 8'],
    ['zz', [], 'none', 'скрыты'],
    [C.POI_ALL.join(','), C.POI_ALL, 'all', 'все']
  ];
  for (const [text, parsed, formatted, summary] of cases) {
    assert.deepEqual(C.parsePoi(text), parsed, String(text));
    assert.equal(C.formatPoi(C.parsePoi(text)), formatted, String(text));
    assert.equal(C.poiSummary(C.parsePoi(text)), summary, String(text));
  }
});

test('the POI filter keeps the chosen groups on the four POI layers only', () => {
  const style = { sources: {}, layers: [
    { id: 'poi_z14', type: 'symbol', filter: ['all', ['==', '$type', 'Point'], ['<', 'rank', 7]] },
    { id: 'poi_z15', type: 'symbol' },
    { id: 'poi_transit', type: 'symbol', filter: ['in', 'class', 'bus'] },
    { id: 'road_label', type: 'symbol', filter: ['==', 'class', 'minor'] }
  ] };
  assert.equal(C.applyPoiFilter(style, C.POI_ALL), style, 'all groups: the style is untouched');
  const everyListed = C.POI_GROUPS.flatMap((g) => g.classes);
  const cases = [
    [['auto'], ['in', 'class', 'fuel', 'car', 'parking', 'bicycle']],
    [['water', 'auto'], ['in', 'class', 'fuel', 'car', 'parking', 'bicycle', 'drinking_water', 'toilets']],
    [['other'], ['!in', 'class', ...everyListed]],
    [['stay', 'other'], ['any', ['in', 'class', 'lodging', 'campsite'], ['!in', 'class', ...everyListed]]],
    [[], ['==', 'class', '\u0000none']]
  ];
  for (const [groups, condition] of cases) {
    assert.deepEqual(C.poiCondition(groups), condition, groups.join());
    const out = C.applyPoiFilter(style, groups);
    assert.deepEqual(out.layers[0].filter, ['all', style.layers[0].filter, condition]);
    assert.deepEqual(out.layers[1].filter, condition, 'a layer without a filter takes the condition alone');
    assert.deepEqual(out.layers[2].filter, ['all', ['in', 'class', 'bus'], condition]);
    assert.deepEqual(out.layers[3].filter, ['==', 'class', 'minor']);
  }
  assert.ok(everyListed.includes('atm') && !everyListed.includes('school'));
});

test('relief preferences are normalised and paint values scaled', () => {
  const relief = [
    [undefined, { on: true, slope: true, contours: true, strength: 10 }],
    [{ on: false, slope: 0, contours: null, strength: 'abc' }, { on: false, slope: true, contours: true, strength: 10 }],
    [{ strength: 20 }, { on: true, slope: true, contours: true, strength: 15 }],
    [{ strength: 7.6, slope: false }, { on: true, slope: false, contours: true, strength: 8 }],
    [{ strength: -3 }, { on: true, slope: true, contours: true, strength: 0 }],
    [{ strength: Infinity }, { on: true, slope: true, contours: true, strength: 10 }]
  ];
  for (const [input, want] of relief) assert.deepEqual(C.normalizeRelief(input), want, JSON.stringify(input));

  const scale = [
    [0.4, 2, 1, 0.8],
    [0.7, 2, 1, 1],
    [0.5, -1, 1, 0],
    [{ stops: [[8, 0.2], [12, 0.6]] }, 2, 1, { stops: [[8, 0.4], [12, 1]] }],
    [['interpolate', ['linear'], ['zoom'], 5, 0.2, 10, 0.8], 2, 1, ['interpolate', ['linear'], ['zoom'], 5, 0.4, 10, 1]],
    [['interpolate', ['exponential', 1.5], ['zoom'], 5, 0.2, 10, 0.4], 0.5, 1, ['interpolate', ['exponential', 1.5], ['zoom'], 5, 0.1, 10, 0.2]],
    [['step', ['zoom'], 0.3, 9, 0.5, 12, 0.9], 2, 1, ['step', ['zoom'], 0.6, 9, 1, 12, 1]],
    [['get', 'opacity'], 2, 1, ['get', 'opacity']],
    ['#fff', 2, 1, '#fff']
  ];
  for (const [value, k, max, want] of scale) assert.deepEqual(C.scalePaint(value, k, max), want, JSON.stringify(value));
});

const TEMPLATE = JSON.stringify({
  version: 8,
  sources: { openmaptiles: { type: 'vector', tiles: ['{{TILES}}'] } },
  sprite: '{{BASE}}/sprites/osm-liberty',
  glyphs: '{{BASE}}/fonts/{fontstack}/{range}.pbf',
  layers: [
    { id: 'background', type: 'background', paint: { 'background-color': '#f4f1ea' } },
    { id: 'water', type: 'fill', source: 'openmaptiles', 'source-layer': 'water' },
    { id: 'building', type: 'fill', source: 'openmaptiles', 'source-layer': 'building', minzoom: 13, maxzoom: 15 },
    { id: 'building-3d', type: 'fill-extrusion', source: 'openmaptiles', 'source-layer': 'building', minzoom: 15,
      paint: { 'fill-extrusion-height': ['get', 'render_height'] } },
    { id: 'road_service_track', type: 'line', source: 'openmaptiles', 'source-layer': 'transportation' },
    { id: 'poi_z14', type: 'symbol', source: 'openmaptiles', 'source-layer': 'poi', filter: ['<', 'rank', 7] }
  ]
});
const THEME = {
  add_layers: [{ id: 'tracks_4wd', type: 'line', source: 'openmaptiles', 'source-layer': 'outdoor' }],
  add_after: 'road_service_track',
  add: [
    { id: 'topo_hillshade', type: 'hillshade', source: 'dem', before: 'water', paint: { 'hillshade-exaggeration': 0.8 } },
    { id: 'topo_slope', type: 'color-relief', source: 'slope', before: 'water', paint: { 'color-relief-opacity': 0.8 } },
    { id: 'topo_slope_picture', type: 'raster', source: 'slope', before: 'water' },
    { id: 'topo_contour_line', type: 'line', source: 'openmaptiles', 'source-layer': 'outdoor', before: 'water' }
  ]
};
const AREA = { id: 'ryazan', modified: 1700, minZoom: 6, maxZoom: 14,
  dem: { modified: 1701, minZoom: 7, maxZoom: null }, slope: { modified: 1702, minZoom: null, maxZoom: 13 } };
const FLAT = { id: 'ryazan', modified: 1700, minZoom: 0, maxZoom: 14, dem: null, slope: null };
const OVERVIEW = { id: 'russia-overview', modified: 99, minZoom: 0, maxZoom: 7, dem: null, slope: null, error: null };

test('the style of an area: addresses, terrain, theme, relief, POI and flat buildings', () => {
  const style = C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE, theme: THEME, relief: { strength: 20 }, poi: 'auto' });
  assert.deepEqual(style.sources.openmaptiles.tiles, ['oxmap://localhost/vector/ryazan/{z}/{x}/{y}.pbf?v=1700']);
  assert.equal(style.sprite, 'oxmap://localhost/assets/sprites/osm-liberty');
  assert.equal(style.glyphs, 'oxmap://localhost/assets/fonts/{fontstack}/{range}.pbf');
  assert.deepEqual(style.sources.dem, { type: 'raster-dem', encoding: 'terrarium', tileSize: 256, minzoom: 7, maxzoom: 12,
    tiles: ['oxmap://localhost/extra/ryazan.dem/{z}/{x}/{y}.png?v=1701'] });
  assert.deepEqual(style.sources.slope, { type: 'raster-dem', encoding: 'terrarium', tileSize: 256, minzoom: 10, maxzoom: 13,
    tiles: ['oxmap://localhost/extra/ryazan.slope/{z}/{x}/{y}.png?v=1702'] });
  assert.deepEqual(ids(style.layers), ['background', 'topo_hillshade', 'topo_slope', 'topo_slope_picture', 'topo_contour_line', 'water', 'building',
    'building-3d', 'road_service_track', 'tracks_4wd', 'poi_z14']);
  const byId = Object.fromEntries(style.layers.map((l) => [l.id, l]));
  assert.equal(byId.topo_hillshade.paint['hillshade-exaggeration'], 1, 'strength 15 scales 0.8 by 1.5, capped at 1');
  assert.equal(byId.topo_slope.paint['color-relief-opacity'], 1, '0.8 × 1.5, capped');
  assert.equal(byId.topo_slope_picture.paint['raster-opacity'], 1);
  assert.deepEqual(byId.poi_z14.filter, ['all', ['<', 'rank', 7], ['in', 'class', 'fuel', 'car', 'parking', 'bicycle']]);
  assert.ok(!('maxzoom' in byId.building), 'flat: outlines at every zoom');
  assert.equal(byId['building-3d'].layout.visibility, 'none');
  assert.deepEqual(byId['building-3d'].paint['fill-extrusion-height'], ['coalesce', ['get', 'render_height'], ['get', 'height'], 6]);
  assert.ok(!('overview' in style.sources));
  assert.equal(byId.background.paint['background-color'], '#f4f1ea');

  // No terrain files: the theme's relief layers go with their sources.
  const flat = C.buildStyle({ template: TEMPLATE, map: FLAT, base: BASE, theme: THEME });
  assert.deepEqual(Object.keys(flat.sources), ['openmaptiles']);
  assert.deepEqual(ids(flat.layers), ['background', 'topo_contour_line', 'water', 'building', 'building-3d', 'road_service_track',
    'tracks_4wd', 'poi_z14']);
  assert.equal(flat.layers.find((l) => l.id === 'poi_z14').filter.length, 3, 'no POI choice: untouched');
  // Relief switched off: terrain sources and contours go even with the files.
  const off = C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE, theme: THEME, relief: { on: false } });
  assert.deepEqual(Object.keys(off.sources), ['openmaptiles']);
  assert.ok(!ids(off.layers).some((id) => id.startsWith('topo_')));
  const noSlope = C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE, theme: THEME, relief: { slope: false, contours: false } });
  assert.deepEqual(ids(noSlope.layers).filter((id) => id.startsWith('topo_')), ['topo_hillshade']);
});

test('the overview lies under an area, masked inside it; as the base it only gets its land', () => {
  const style = C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE, overview: OVERVIEW });
  assert.deepEqual(style.sources.overview, { type: 'vector', minzoom: 0, maxzoom: 7,
    tiles: ['oxmap://localhost/vector/russia-overview/{z}/{x}/{y}.pbf?v=99'] });
  assert.deepEqual(ids(style.layers), ['background', 'ov_land', 'ov_water', 'ov_building', 'ov_road_service_track', 'ov_poi_z14',
    'ov_mask', 'water', 'building', 'building-3d', 'road_service_track', 'poi_z14']);
  const byId = Object.fromEntries(style.layers.map((l) => [l.id, l]));
  assert.equal(byId.background.paint['background-color'], 'rgb(214,211,204)');
  assert.deepEqual(byId.ov_land, { id: 'ov_land', type: 'fill', source: 'overview', 'source-layer': 'regions',
    paint: { 'fill-color': '#f4f1ea', 'fill-antialias': false } });
  assert.deepEqual(byId.ov_mask.filter, ['in', 'iso', 'RU-RYA']);
  assert.equal(byId.ov_mask.minzoom, 6);
  assert.equal(byId.ov_mask.paint['fill-color'], '#f4f1ea');
  assert.equal(byId.ov_water.source, 'overview');
  assert.equal(byId.water.source, 'openmaptiles');

  const moscow = C.buildStyle({ template: TEMPLATE, map: { ...FLAT, id: 'moscow' }, base: BASE, overview: { ...OVERVIEW, minZoom: null, maxZoom: null } });
  const mask = moscow.layers.find((l) => l.id === 'ov_mask');
  assert.deepEqual(mask.filter, ['in', 'iso', 'RU-MOW', 'RU-MOS']);
  assert.ok(!('minzoom' in mask), 'an area from zoom 0 masks at every zoom');
  assert.deepEqual([moscow.sources.overview.minzoom, moscow.sources.overview.maxzoom], [0, 8]);

  const broken = C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE, overview: { ...OVERVIEW, error: 'файл не открывается' } });
  assert.ok(!('overview' in broken.sources));

  const itself = C.buildStyle({ template: TEMPLATE, map: OVERVIEW, base: BASE, overview: OVERVIEW });
  assert.deepEqual(ids(itself.layers).slice(0, 3), ['background', 'ov_land', 'water']);
  assert.equal(itself.layers[1].source, 'openmaptiles');
  assert.equal(itself.layers[0].paint['background-color'], 'rgb(214,211,204)');
  assert.ok(!('overview' in itself.sources));
});

test('images the style expects from the application', () => {
  const style = { layers: [
    { id: 'a', layout: { 'icon-image': ['match', ['get', 'class'], 'spring', 'topo-spring', 'ford', 'topo-ford', 'topo-spring'] } },
    { id: 'b', paint: { 'fill-pattern': 'topo-bog-pattern' } },
    { id: 'c', layout: { 'icon-image': 'fuel', 'text-field': 'topo-Notes topo-9' } }
  ] };
  assert.deepEqual(C.requiredAppImages(style), ['topo-spring', 'topo-ford', 'topo-bog-pattern']);
});

// Рязанская область with a square hole; Тульская fills the hole (an
// enclave); Московская lies west of Рязанская with a seam at 38.5°.
const square = (w, s, e, n) => [[w, s], [e, s], [e, n], [w, n], [w, s]];
const REGIONS = [
  { properties: { iso: 'RU-RYA' }, geometry: { type: 'Polygon', coordinates: [square(38.5, 53.3, 42.5, 55.6), square(40.2, 54.2, 40.8, 54.6)] } },
  { properties: { iso: 'RU-TUL' }, geometry: { type: 'MultiPolygon', coordinates: [[square(40.2, 54.2, 40.8, 54.6)], [square(36, 53, 38, 54)]] } },
  { properties: { iso: 'RU-MOS' }, geometry: { type: 'Polygon', coordinates: [square(35.1, 54.2, 38.5, 56.9)] } },
  { properties: { iso: 'XX-NONE' }, geometry: { type: 'Polygon', coordinates: [square(30, 50, 45, 60)] } }
];

test('the area under a point from the overview polygons', () => {
  // 1 km east of 42.5° at 55° is 0.0157° of longitude: 0.009° after scaling.
  const cases = [
    ['inside the outer ring', 41, 55, undefined, 'ryazan'],
    ['in the hole: the enclave, not the surrounding region', 40.5, 54.4, undefined, 'tula'],
    ['in the hole, preferring the surrounding region', 40.5, 54.4, 'ryazan', 'tula'],
    ['in the second polygon of a multipolygon', 37, 53.5, undefined, 'tula'],
    ['1 km outside the preferred region keeps it', 42.5157, 55, 'ryazan', 'ryazan'],
    ['1 km outside without a preference', 42.5157, 55, undefined, null],
    ['5 km outside the preferred region', 42.58, 55, 'ryazan', null],
    ['on the seam side of the neighbour, preferring the other', 38.49, 55, 'ryazan', 'ryazan'],
    ['on the seam side of the neighbour', 38.49, 55, 'tver', 'moscow'],
    ['nowhere', 20, 20, undefined, null]
  ];
  for (const [what, lng, lat, prefer, want] of cases) {
    assert.equal(C.regionFromFeatures(REGIONS, lng, lat, { prefer }), want, what);
  }
  assert.equal(C.regionFromFeatures(REGIONS, 42.5157, 55, { prefer: 'ryazan', tolerance: 0.005 }), null);
  assert.equal(C.regionFromFeatures([], 41, 55, { prefer: 'ryazan' }), null);
});

test('roads-and-labels keeps the role groups a raster map lacks', () => {
  const L = (id, type, sourceLayer, filter, source = 'openmaptiles') => ({ id, type, source, 'source-layer': sourceLayer, ...(filter ? { filter } : {}) });
  const cases = [
    [{ id: 'background', type: 'background' }, 'background'],
    [{ id: 'hs', type: 'hillshade', source: 'dem' }, 'relief-hillshade'],
    [{ id: 'sl', type: 'raster', source: 'slope' }, 'relief-slope'],
    [{ id: 'sl2', type: 'color-relief', source: 'slope' }, 'relief-slope'],
    [{ id: 'sat', type: 'raster', source: 'sat' }, 'unknown'],
    [L('wood', 'fill', 'landcover'), 'landcover'],
    [L('water', 'fill', 'water'), 'water-fill'],
    [L('river', 'line', 'waterway'), 'waterway'],
    [L('river_name', 'symbol', 'waterway'), 'water-label'],
    [L('lake_name', 'symbol', 'water_name'), 'water-label'],
    [L('pier', 'fill', 'transportation'), 'road-area'],
    [L('road_minor', 'line', 'transportation'), 'road'],
    [L('street_name', 'symbol', 'transportation_name'), 'road-label'],
    [L('housenumber', 'symbol', 'housenumber'), 'road-label'],
    [L('building', 'fill', 'building'), 'building'],
    [L('building-3d', 'fill-extrusion', 'building'), 'building-3d'],
    [L('boundary_2', 'line', 'boundary'), 'boundary'],
    [L('poi_z14', 'symbol', 'poi'), 'poi'],
    [L('peak_label', 'symbol', 'mountain_peak'), 'peak'],
    [L('place_town', 'symbol', 'place'), 'place-label'],
    [L('contours', 'line', 'outdoor', ['in', 'class', 'contour', 'embankment']), 'relief-contour'],
    [L('ravine', 'line', 'outdoor', ['==', 'class', 'ravine']), 'relief-contour'],
    [L('ravine_label', 'symbol', 'outdoor', ['all', ['==', '$type', 'LineString'], ['==', 'class', 'ravine']]), 'place-label'],
    [L('power', 'line', 'outdoor', ['in', 'class', 'power', 'power_minor']), 'power'],
    [L('lake_labels', 'symbol', 'outdoor', ['in', 'class', 'lake_label', 'bay_label']), 'water-label'],
    [L('pass_labels', 'symbol', 'outdoor', ['any', ['==', 'class', 'pass_label'], ['==', 'class', 'ridge_label']]), 'place-label'],
    [L('peaks', 'symbol', 'outdoor', ['==', ['get', 'class'], 'peak_gn']), 'peak'],
    [L('springs', 'symbol', 'outdoor', ['in', 'class', 'spring', 'ford_label']), 'poi'],
    [L('track_names', 'symbol', 'outdoor', ['in', ['get', 'class'], ['literal', ['track', 'x']]]), 'road-label'],
    [L('cover_labels', 'symbol', 'outdoor', ['in', 'class', 'wetland', 'peat']), 'landcover'],
    [L('bog', 'fill', 'outdoor', ['in', 'class', 'wetland', 'wetland_small']), 'landcover'],
    [L('bog_mixed', 'fill', 'outdoor', ['in', 'class', 'wetland', 'ravine_x']), 'unknown'],
    [L('tracks_4wd', 'line', 'outdoor', ['all', ['==', 'class', 'track'], ['==', 'grade', '4wd']]), 'road'],
    [L('scrub_edge', 'line', 'outdoor', ['==', 'class', 'scrub']), 'landcover'],
    [L('ditches', 'line', 'outdoor', ['in', 'class', 'ditch', 'stream']), 'waterway'],
    [L('no_filter', 'line', 'outdoor'), 'unknown'],
    [L('regions', 'fill', 'regions'), 'unknown']
  ];
  for (const [layer, group] of cases) assert.equal(C.classifyLayer(layer), group, layer.id);

  const style = { version: 8, terrain: { source: 'terrain' },
    sources: { openmaptiles: {}, dem: {}, slope: {}, terrain: {} }, layers: cases.map(([l]) => l) };
  const out = C.roadsLabelsStyle(style, {});
  assert.deepEqual(ids(out.layers), ['river_name', 'lake_name', 'road_minor', 'street_name', 'housenumber', 'boundary_2', 'peak_label',
    'place_town', 'ravine_label', 'lake_labels', 'pass_labels', 'peaks', 'track_names', 'tracks_4wd']);
  assert.equal(out.layers.find((l) => l.id === 'street_name').metadata['ox:group'], 'road-label');
  assert.deepEqual(Object.keys(out.sources), ['openmaptiles']);
  assert.ok(!('terrain' in out));
  const withPoi = C.roadsLabelsStyle(style, { poi: true });
  assert.deepEqual(ids(withPoi.layers).filter((id) => !ids(out.layers).includes(id)), ['poi_z14', 'springs']);
  assert.ok(style.layers.every((l) => !l.metadata), 'the input is not changed');
  for (const g of C.ROADS_LABELS_GROUPS) assert.ok(C.STACK_GROUPS.includes(g));
});

test('the 3D variant: extruded buildings, terrain from its own source, a sky', () => {
  const flat = C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE });
  const exaggerations = [[undefined, 1.5], ['2', 1.5], [NaN, 1.5], [0.4, 1], [1.26, 1.3], [3, 2.5], [2.5, 2.5]];
  for (const [given, want] of exaggerations) {
    const s = C.to3dStyle(flat, AREA, BASE, given);
    assert.deepEqual(s.terrain, { source: 'terrain', exaggeration: want }, String(given));
  }
  const s = C.to3dStyle(flat, AREA, BASE, 2);
  assert.deepEqual(s.sources.terrain, { ...flat.sources.dem });
  assert.notEqual(s.sources.terrain, s.sources.dem);
  assert.equal(s.layers.find((l) => l.id === 'building-3d').layout.visibility, 'visible');
  assert.equal(s.layers.find((l) => l.id === 'building').maxzoom, undefined);
  assert.deepEqual(s.sky['atmosphere-blend'], ['interpolate', ['linear'], ['zoom'], 0, 1, 10, 1, 12, 0]);
  assert.equal(flat.layers.find((l) => l.id === 'building-3d').layout.visibility, 'none', 'the flat style is not changed');
  const noDem = C.to3dStyle({ ...flat, terrain: { source: 'dem' } }, FLAT, BASE, 2);
  assert.ok(!('terrain' in noDem) && !('terrain' in noDem.sources));
  assert.equal(C.to3dStyle(flat, { ...AREA, dem: { modified: 1 } }, BASE).sources.terrain.maxzoom, 12);
});

test('wheel gestures of the 3D view', () => {
  const wheel = (dy, extra = {}) => ({ deltaX: 0, deltaY: dy, deltaMode: 0, ...extra });
  const k = 1 / (100 * Math.LN2);
  // [event, previous state, ms since the previous event, locked, expected]
  const cases = [
    ['mouse wheel notch', wheel(100), null, 0, false, { kind: 'zoom', dZoom: -0.5 }],
    ['line units are a wheel', wheel(3, { deltaMode: 1 }), null, 0, false, { kind: 'zoom', dZoom: -0.495 }],
    ['page units', wheel(1, { deltaMode: 2 }), null, 0, false, { kind: 'zoom', dZoom: -1 }],
    ['touchpad: small step orbits', wheel(10), null, 0, false, { kind: 'orbit', dPitch: 2.5 }],
    ['touchpad: fractional step', wheel(40.5), null, 0, false, { kind: 'orbit', dPitch: 10 }],
    ['touchpad: sideways', wheel(0, { deltaX: 100 }), null, 0, false, { kind: 'orbit', dBearing: 15 }],
    ['pinch', wheel(-20, { ctrlKey: true }), null, 0, false, { kind: 'zoom', dZoom: 20 * k }],
    ['shift tilts', wheel(50, { shiftKey: true }), null, 0, false, { kind: 'tilt', dPitch: 5 }],
    ['shift tilts sideways too', wheel(0, { shiftKey: true, deltaX: -300 }), null, 0, false, { kind: 'tilt', dPitch: -10 }],
    ['locked: a touchpad zooms', wheel(10), null, 0, true, { kind: 'zoom', dZoom: -0.1 }],
    ['a gesture keeps its kind', wheel(100), 'orbit', 100, false, { kind: 'orbit', dPitch: 10 }],
    ['after a pause it is read afresh', wheel(100), 'orbit', 250, false, { kind: 'zoom', dZoom: -0.5 }],
    ['a pinch is not continued', wheel(10), 'zoom-pinch', 50, false, { kind: 'orbit', dPitch: 2.5 }]
  ];
  for (const [what, e, prev, ago, locked, want] of cases) {
    const state = prev ? { kind: prev.replace('-pinch', ''), at: 1000, pinch: prev.endsWith('-pinch') } : {};
    const r = C.wheelGesture(e, state, 1000 + ago, { locked });
    const expected = { dZoom: 0, dPitch: 0, dBearing: 0, ...want };
    for (const key of Object.keys(expected)) {
      if (typeof expected[key] === 'number') assert.ok(Math.abs(r[key] - expected[key]) < 1e-9, `${what}: ${key} ${r[key]}`);
      else assert.equal(r[key], expected[key], what);
    }
    assert.equal(state.kind, want.kind, what);
  }
});

test('sprites and glyphs carry the style pack version, so a new pack is fetched anew', () => {
  const at = (v) => C.buildStyle({ template: TEMPLATE, map: AREA, base: BASE, theme: THEME, packVersion: v });
  const v3 = at(3), v4 = at(4);
  assert.equal(v3.sprite, 'oxmap://localhost/assets/sprites/osm-liberty?v=3');
  assert.equal(v3.glyphs, 'oxmap://localhost/assets/fonts/{fontstack}/{range}.pbf?v=3');
  assert.notEqual(v4.sprite, v3.sprite);
  assert.notEqual(v4.glyphs, v3.glyphs);
  const many = C.buildStyle({ template: JSON.stringify({ ...JSON.parse(TEMPLATE), sprite: [{ id: 'a', url: '{{BASE}}/sprites/a' }] }),
    map: AREA, base: BASE, packVersion: 5 });
  assert.deepEqual(many.sprite, [{ id: 'a', url: 'oxmap://localhost/assets/sprites/a?v=5' }]);
});
