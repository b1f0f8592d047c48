'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const B = require('../../../ui/js/map/ox-base-layers.js');

const SERVER = 'http://app.test';
// A catalogue as the application server sends it: both spellings of every field.
const RAW = {
  base: [
    { key: 'osm_standard', label: 'OSM (сервер)', url: 'https://{s}.osm.test/{z}/{x}/{y}.png', subdomains: ['a', 'b'], maxZoom: 19 },
    { id: 'yandex_hybrid_wgs', name: 'Яндекс Гибрид (точный)', proxy: '/tiles/yhyb/{z}/{x}/{y}', maxzoom: '18' },
    { key: 'ggc_250', label: 'ГГЦ 250 м', url: 'https://ggc.test/250/{z}/{x}/{y}', url_type: 'tms', minzoom: 8, maxZoom: 0 },
    { key: 'relief_x', label: 'Рельеф X', url: 'https://relief.test/{z}/{x}/{y}.png', tms: true, maxZoom: 'abc' },
    { key: 'bing_sat', label: 'Bing (сервер)', url: 'https://bing.test/{z}/{x}/{y}' },
    { key: 'nothing', label: 'Без адреса' },
    { label: 'Без ключа', url: 'https://x.test/{z}/{x}/{y}' },
  ],
  overlays: [
    { key: 'wikimapia', label: 'Wikimapia', proxy: '/tiles/wikimapia_hybrid/{z}/{x}/{y}', opacity: 1.7 },
  ],
};
const catalog = B.normaliseCatalog(RAW, SERVER + '/');

test('catalogue entries are normalised field by field, unusable ones dropped', () => {
  assert.deepEqual(catalog.base.map((e) => e.key), ['osm_standard', 'yandex_hybrid_wgs', 'ggc_250', 'relief_x', 'bing_sat']);
  const [osm, hybrid, ggc, relief] = catalog.base;
  assert.deepEqual(osm, { key: 'osm_standard', label: 'OSM (сервер)', url: 'https://{s}.osm.test/{z}/{x}/{y}.png',
    subdomains: ['a', 'b'], tms: false, minZoom: 0, maxZoom: 19, proxy: null });
  assert.equal(hybrid.url, 'http://app.test/tiles/yhyb/{z}/{x}/{y}');
  assert.equal(hybrid.proxy, hybrid.url);
  assert.equal(hybrid.maxZoom, 18);
  assert.deepEqual([ggc.tms, ggc.minZoom, ggc.maxZoom], [true, 8, 18], 'maxZoom 0 gives the default');
  assert.deepEqual([relief.tms, relief.maxZoom], [true, 18], 'a maxZoom that is no number gives the default');
  assert.equal(catalog.overlays[0].opacity, 1);
  assert.throws(() => B.normaliseCatalog([], SERVER), /Каталог карт/);
  // Without the list of maps the answer is a failure: the built-in maps stay.
  for (const [answer, message] of [
    [{}, 'Каталог карт: в ответе нет списка карт'],
    [{ overlays: RAW.overlays }, 'Каталог карт: в ответе нет списка карт'],
    [{ base: { osm: RAW.base[0] } }, 'Каталог карт: в ответе нет списка карт'],
    [{ error: ' нет доступа ' }, 'Каталог карт: в ответе нет списка карт: нет доступа'],
  ]) assert.throws(() => B.normaliseCatalog(answer, SERVER), { message }, JSON.stringify(answer));
  assert.deepEqual(B.normaliseCatalog({ base: [] }, SERVER), { base: [], overlays: [] }, 'overlays may be missing');
});

test('catalogMaxZoom floors and clamps, else the fallback', () => {
  for (const [entry, fallback, want] of [
    [{ maxZoom: 17.8 }, 18, 17], [{ maxzoom: 30 }, 18, 22], [{ maxZoom: -3 }, 18, 0],
    [{ maxZoom: 'x' }, 15, 15], [{}, 12, 12], [null, 18, 18],
  ]) assert.equal(B.catalogMaxZoom(entry, fallback), want, JSON.stringify(entry));
});

test('labels find their entry exactly, by key, or by the loose form of a file name', () => {
  for (const [label, key] of [
    ['OSM (сервер)', 'osm_standard'],
    ['ggc_250', 'ggc_250'],
    ['Рельеф_X.sqlitedb', 'relief_x'],
    ['relief-x_z5-12.mbtiles', 'relief_x'],
    ['Рельеф X+Wikimapia_3.sqlitedb', 'relief_x'],
    ['  РЕЛЬЕФ   x ', 'relief_x'],
    ['wikimapia_7', 'wikimapia'],
    ['Неизвестная', null],
    ['', null],
  ]) {
    const found = B.getCatalogEntryByLabel(catalog, label);
    assert.equal(found ? found.key : null, key, label);
  }
  assert.equal(B.getCatalogEntryByLabel(catalog, 'Wikimapia', false), null, 'overlays left out on request');
  assert.equal(B.getCatalogEntryByLabel(null, 'OSM (сервер)'), null);
  assert.equal(B.looseName('OSM_Standard__z3-14.sqlitedb'), 'osm standard');
});

test('tile URLs for XYZ, TMS, quadkey, subdomain and catalogue sources', () => {
  const settings = {
    hosts: { osm: 'http://t.test/osm-{s}/', bing: 'http://t.test/bing', topoScans: 'http://t.test/topo',
      thunderforest: 'http://t.test/tf', yandexSatellite: 'http://t.test/ysat', google: 'http://t.test/g{s}' },
    keys: { thunderforest: 'abc', thunderforestSecond: 'def' },
  };
  const first = () => 0;
  const last = () => 0.999;
  for (const [name, [x, y, z], random, want] of [
    ['OpenStreetMap', [3, 5, 4], first, 'http://t.test/osm-a/4/3/5.png'],
    ['OpenStreetMap', [3, 5, 4], last, 'http://t.test/osm-c/4/3/5.png'],
    ['Спутник Google', [1, 2, 3], last, 'http://t.test/g3/vt/lyrs=s&x=1&y=2&z=3'],
    ['Спутник Bing', [3, 5, 3], first, 'http://t.test/bing/tiles/a213?g=14000'],
    ['Гибрид Bing', [0, 0, 0], first, 'http://t.test/bing/tiles/h?g=14000&mkt=ru-RU'],
    ['ГГЦ 250м', [10, 3, 4], first, 'http://t.test/topo/ggc250/4/10/12'],
    ['TF Outdoors', [1, 1, 1], first, 'http://t.test/tf/outdoors/1/1/1.png?apikey=abc'],
    ['LoMaps', [1, 1, 1], first, 'http://t.test/tf/locus-4za/1/1/1.png?apikey=def'],
    ['Яндекс Гибрид', [9, 8, 7], first, 'http://t.test/ysat/tiles?l=sat&x=9&y=8&z=7&scale=1&lang=ru_RU'],
  ]) assert.equal(B.getTileUrl(name, x, y, z, { settings, random }), want, name);

  const withCatalog = { settings, catalog, random: last };
  assert.equal(B.getTileUrl('OSM (сервер)', 1, 2, 3, withCatalog), 'https://b.osm.test/3/1/2.png');
  assert.equal(B.getTileUrl('ГГЦ 250 м', 10, 3, 4, withCatalog), 'https://ggc.test/250/4/10/12');
  assert.equal(B.getTileUrl('Wikimapia', 1, 2, 3, withCatalog), 'http://app.test/tiles/wikimapia_hybrid/3/1/2');
  assert.equal(B.getTileUrl('Нет такой', 1, 2, 3, withCatalog), null);
  assert.equal(B.getTileUrl('OpenStreetMap', 0, 0, 0, {}).startsWith(B.DEFAULT_HOSTS.osm.replace('{s}', '')) ||
    /^https:\/\/[abc]\.tile\./.test(B.getTileUrl('OpenStreetMap', 0, 0, 0, {})), true, 'defaults without settings');
});

test('quadkeys and TMS rows', () => {
  for (const [x, y, z, q] of [[3, 5, 3, '213'], [0, 0, 0, ''], [0, 0, 1, '0'], [1, 1, 1, '3'], [1, 0, 2, '01']]) {
    assert.equal(B.quadkey(x, y, z), q, `${x},${y},${z}`);
  }
  assert.equal(B.tmsRow(0, 0), 0);
  assert.equal(B.tmsRow(3, 4), 12);
});

test('every built-in source has a known host key and sane zoom limits', () => {
  assert.equal(B.SOURCES.length, 28);
  for (const s of B.SOURCES) {
    assert.ok(B.DEFAULT_HOSTS[s.host], s.name);
    assert.ok(s.nativeMax <= s.limit && s.limit <= 22, s.name);
  }
});

const rowNames = (rows) => rows.map((r) => r.heading ? '# ' + r.heading.split(' (')[0] : r.label + '=' + r.text);

test('section rows without a catalogue are the built-in lists', () => {
  assert.deepEqual(rowNames(B.layerSectionRows(B.builtinRows('free'), null, 'free')),
    ['OpenStreetMap=OpenStreetMap', 'OpenTopoMap=OpenTopoMap', 'CyclOSM=CyclOSM', 'OSM Humanitarian=OSM Humanitarian']);
  const premium = rowNames(B.layerSectionRows(B.builtinRows('premium'), null, 'premium'));
  assert.equal(premium.length, 24 + 4);
  assert.equal(premium[0], '# Яндекс');
  assert.ok(premium.includes('Космоснимки рельеф=Космоснимки'));
});

test('section rows with a catalogue: equivalents replace, the rest disappears, empty headings go', () => {
  const free = B.layerSectionRows(B.builtinRows('free'), catalog.base, 'free');
  assert.deepEqual(rowNames(free), ['OSM (сервер)=OSM (сервер)']);
  assert.equal(free[0].id, 'osm_standard');
  assert.deepEqual(rowNames(B.layerSectionRows(B.builtinRows('premium'), catalog.base, 'premium')), [
    'Рельеф X=Рельеф X',                                  // replaced nothing: comes first
    '# Яндекс', 'Яндекс Гибрид (точный)=Яндекс Гибрид',
    '# Google / Bing / ESRI', 'Bing (сервер)=Bing (сервер)',
    '# ГГЦ / Генштаб', 'ГГЦ 250 м=ГГЦ 250 м',
  ]);
  // An entry with a built-in's label stands in for it even without a key.
  const byLabel = B.normaliseCatalog({ base: [{ key: 'two', label: '2GIS', url: 'u' }] }, SERVER);
  assert.deepEqual(rowNames(B.layerSectionRows(B.builtinRows('premium'), byLabel.base, 'premium')),
    ['# Google / Bing / ESRI', '2GIS=2GIS']);
  assert.deepEqual(B.layerSectionRows(B.builtinRows('premium'), [], 'premium'), []);
});

test('the base maps offered anywhere are those of the layer window, section by section', () => {
  const windowLabels = (cat) => ['free', 'premium'].flatMap((s) => B.layerSectionRows(B.builtinRows(s), cat ? cat.base : null, s))
    .filter((r) => !r.heading).map((r) => r.label);
  assert.deepEqual(B.baseMapLabels(catalog), ['OSM (сервер)', 'Рельеф X', 'Яндекс Гибрид (точный)', 'Bing (сервер)', 'ГГЦ 250 м']);
  assert.deepEqual(B.baseMapLabels(catalog), windowLabels(catalog));
  assert.equal(B.baseMapLabels(null).length, 28);
  assert.deepEqual(B.baseMapLabels(null), windowLabels(null));
});

test('names resolve to catalogue equivalents; aliases gather every name of a map', () => {
  assert.equal(B.resolveBaseLayerName('OpenStreetMap', catalog), 'OSM (сервер)');
  assert.equal(B.resolveBaseLayerName('Яндекс Гибрид', catalog), 'Яндекс Гибрид (точный)');
  assert.equal(B.resolveBaseLayerName('2GIS', catalog), '2GIS');
  assert.equal(B.resolveBaseLayerName('OpenStreetMap', null), 'OpenStreetMap');
  assert.deepEqual(B.hiddenAliases('OpenStreetMap', catalog), ['OpenStreetMap', 'osm_standard', 'OSM (сервер)']);
  assert.deepEqual(B.hiddenAliases('osm_standard', catalog), ['osm_standard', 'OpenStreetMap', 'OSM (сервер)']);
  assert.deepEqual(B.hiddenAliases('Wikimapia', catalog), ['Wikimapia', 'wikimapia']);
  assert.deepEqual(B.hiddenAliases('2GIS', null), ['2GIS']);
});

test('display names, icons, projections and download limits', () => {
  for (const [label, text, icon] of [
    ['Яндекс Гибрид (точный)', 'Яндекс Гибрид', 'satellite'],
    ['Космоснимки рельеф', 'Космоснимки', 'map'],
    ['Рельеф Google', 'Рельеф Google', 'terrain'],
    ['Генштаб 250м', 'Генштаб 250м', 'terrain'],
    ['TF Велосипед', 'TF Велосипед', 'bike'],
    ['MTB Map', 'MTB Map', 'bike'],
    ['OpenStreetMap', 'OpenStreetMap', 'map'],
  ]) {
    assert.equal(B.layerDisplayName(label), text, label);
    assert.equal(B.getLayerIcon(label), icon, label);
  }
  assert.deepEqual(['Яндекс Схема', 'Яндекс Спутник', 'Яндекс Гибрид (точный)', 'OpenStreetMap'].map(B.needsYandexProjection),
    [true, true, false, false]);
  for (const [name, cat, want] of [
    ['Спутник Google', null, 22], ['ГГЦ 2км', null, 12], ['Неизвестная', null, 18],
    ['OSM (сервер)', catalog, 19], ['ggc_250', catalog, 18],
  ]) assert.equal(B.getLayerAvailableMaxZoom(name, cat), want, name);
  for (const [names, want] of [
    [[], 18], [[null, ''], 18], [['Спутник Google'], 22], [['Спутник Google', 'ГГЦ 1км', 'OpenStreetMap'], 13],
  ]) assert.equal(B.downloadAvailableMaxZoom(names, null), want, names.join());
});
