'use strict';
// The step that brings the map in line with the stack, run against a small
// stand-in of the map library and of the vector map module.
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/map/ox-layers-model.js');

const LAYERS = require.resolve('../../../ui/js/map/ox-layers.js');

function world({ orvexMaps } = {}) {
  class GridLayer {
    constructor(name) { this.name = name; this.options = {}; this.handlers = {}; }
    setOpacity(o) { this.opacity = o; }
    on(ev, fn) { (this.handlers[ev] = this.handlers[ev] || []).push(fn); return this; }
    fire(ev, e) { (this.handlers[ev] || []).forEach((fn) => fn(e)); }
    addTo(m) { m.layers.push(this); return this; }
  }
  class LayerGroup {}
  const panes = {};
  const map = {
    layers: [],
    getPane: (n) => panes[n],
    createPane: (n) => (panes[n] = { style: {}, parentNode: { removeChild() { delete panes[n]; } } }),
    removeLayer(l) { this.layers = this.layers.filter((x) => x !== l); },
    handlers: {},
    getCenter: () => ({ lat: 55.1, lng: 37.2 }),
    getZoom: () => 9.6,
    on(ev, fn) { (this.handlers[ev] = this.handlers[ev] || []).push(fn); return this; },
    fire(ev) { (this.handlers[ev] || []).forEach((fn) => fn()); },
  };
  const store = {};
  Object.assign(globalThis, {
    L: { GridLayer, LayerGroup },
    document: { querySelector: () => null, querySelectorAll: () => [], getElementById: () => null, activeElement: null },
    localStorage: { getItem: (k) => store[k] ?? null, setItem: (k, v) => { store[k] = String(v); } },
    OxBaseLayers: require('../../../ui/js/map/ox-base-layers.js'),
    OxLayersModel: M,
    OxMap: { map, state: { currentBaseLayerName: 'OpenStreetMap', currentCRS: 'EPSG3857', tileCatalog: null },
      makeBaseLayer: (name) => new GridLayer(name), tileLayersOf: (l) => (l instanceof GridLayer ? [l] : []) },
    OrvexMaps: orvexMaps,
  });
  delete require.cache[LAYERS];
  const OxLayers = require(LAYERS);
  OxLayers.init();
  return { OxLayers, map, panes, store };
}

// A vector module that records every layer it was asked for.
function standIn({ webgl = true } = {}) {
  const made = [];
  return {
    made,
    hasWebGL: () => webgl,
    label: (id) => 'Orvex Maps · ' + id,
    makeStackLayer(id, opts) {
      const layer = { id, opts, addTo(m) { m.layers.push(this); return this; } };
      made.push(layer);
      return layer;
    },
  };
}

test.afterEach(() => { delete globalThis.OrvexMaps; });

test('a roads-and-labels item is built once by the vector module, in its own pane, and rebuilt only when what it shows changes', () => {
  const ox = standIn();
  const { OxLayers, map, panes } = world({ orvexMaps: ox });
  assert.equal(OxLayers.addSource('map:OpenTopoMap', 'OpenTopoMap'), true);
  assert.equal(OxLayers.addSource('oxmap:altai'), true);
  const [topo, item] = OxLayers.getStack().items;
  assert.equal(item.label, 'Orvex Maps · altai');
  assert.equal(ox.made.length, 1);
  const first = ox.made[0];
  assert.deepEqual([first.id, first.opts.pane, first.opts.mode, first.opts.poi], ['altai', 'oxst-' + item.iid, 'roads-labels', false]);
  assert.deepEqual([panes['oxst-' + topo.iid].style.zIndex, panes['oxst-' + item.iid].style.zIndex], ['300', '310']);
  assert.equal(OxLayers.runtime(item.iid).health, 'loading');
  first.opts.onReady();
  assert.equal(OxLayers.runtime(item.iid).health, 'ok');
  first.opts.onError(new Error('стиль не загрузился'));
  assert.deepEqual([OxLayers.runtime(item.iid).health, OxLayers.runtime(item.iid).error], ['error', 'стиль не загрузился']);

  // Opacity and order change the look only.
  OxLayers.setStack(M.moveItem(M.updateItem(OxLayers.getStack(), item.iid, { opacity: 0.6 }), item.iid, -1));
  assert.equal(ox.made.length, 1);
  assert.deepEqual([panes['oxst-' + item.iid].style.opacity, panes['oxst-' + item.iid].style.zIndex], ['0.6', '300']);

  OxLayers.setStack(M.updateItem(OxLayers.getStack(), item.iid, { ox: { mode: 'full', poi: true } }));
  assert.equal(ox.made.length, 2);
  assert.deepEqual([ox.made[1].opts.mode, ox.made[1].opts.poi], ['full', true]);
  assert.ok(!map.layers.includes(first) && map.layers.includes(ox.made[1]), 'the old layer left the map');
  OxLayers.runtime(item.iid);
  first.opts.onReady();
  assert.equal(OxLayers.runtime(item.iid).health, 'loading', 'a late answer of the replaced layer is ignored');

  // Removing an item takes its layer and pane away.
  OxLayers.setStack(M.removeItem(OxLayers.getStack(), item.iid));
  assert.ok(!map.layers.includes(ox.made[1]));
  assert.equal(panes['oxst-' + item.iid], undefined);
});

test('without the vector module, or without WebGL, the vector item waits with its reason and the rest of the stack is drawn', () => {
  for (const [orvexMaps, detail] of [[undefined, 'нет модуля Orvex Maps'], [standIn({ webgl: false }), 'нет WebGL']]) {
    const { OxLayers, map } = world({ orvexMaps });
    OxLayers.addSource('oxmap:altai', 'Алтай');
    OxLayers.addSource('map:OpenTopoMap', 'OpenTopoMap');
    const [ox, topo] = OxLayers.getStack().items;
    assert.deepEqual(OxLayers.runtime(ox.iid), { reason: 'missing', health: '', error: '', hasLayer: false, building: false });
    assert.equal(OxLayers.resolveSource(ox.source).detail, detail);
    assert.equal(M.rowNote('missing', OxLayers.resolveSource(ox.source), ox, {}).text, 'Недоступен: ' + detail + '. Настройки сохранены.');
    assert.equal(OxLayers.runtime(topo.iid).hasLayer, true);
    assert.deepEqual(map.layers.map((l) => [l.name, l.opacity, l.options.pane]), [['OpenTopoMap', 0.5, 'oxst-' + topo.iid]]);
  }
});

test('an item showing the current base is suspended and comes back by itself, its settings kept', () => {
  const { OxLayers, map, store } = world();
  OxLayers.addSource('map:OpenTopoMap', 'OpenTopoMap', 0.35);
  const [topo] = OxLayers.getStack().items;
  // A quiet switch of the base is seen through the map's own event.
  OxMap.state.currentBaseLayerName = 'OpenTopoMap';
  map.fire('baselayerchange');
  assert.deepEqual([OxLayers.runtime(topo.iid).reason, map.layers.length], ['base', 0]);
  OxMap.state.currentBaseLayerName = 'Яндекс Схема';
  OxMap.state.currentCRS = 'EPSG3395';
  OxLayers.refresh();
  assert.deepEqual([OxLayers.runtime(topo.iid).reason, map.layers.length], ['crs', 0]);
  OxMap.state.currentBaseLayerName = 'OpenStreetMap';
  OxMap.state.currentCRS = 'EPSG3857';
  OxLayers.refresh();
  assert.deepEqual([OxLayers.runtime(topo.iid).reason, map.layers.map((l) => l.opacity)], ['', [0.35]]);
  assert.deepEqual(JSON.parse(store['oxd-map-stack']), OxLayers.getStack());
});

test('four missing tiles in a loading cycle with none loaded mean no coverage; the note names the maps that have one', async () => {
  const asked = [];
  const { OxLayers, map } = world();
  globalThis.OxTileCache = {
    probeTileStatus: () => Promise.resolve('missing'),
    coverageAlternatives: (...args) => { asked.push(args); return Promise.resolve(['ГГЦ 1км', 'Генштаб 250м']); },
  };
  try {
    OxLayers.addSource('map:ГГЦ 500м', 'ГГЦ 500м');
    const [item] = OxLayers.getStack().items;
    const [layer] = map.layers;
    const settle = () => new Promise((r) => setTimeout(r, 0));
    const miss = { tile: { src: 'https://t/ggc500/9/1/2', dataset: {} }, error: { status: 404 } };

    layer.fire('loading');
    for (let i = 0; i < 3; i++) layer.fire('tileerror', miss);
    await settle();
    assert.equal(OxLayers.runtime(item.iid).health, 'loading', 'three errors decide nothing');
    layer.fire('tileerror', miss);
    await settle();
    await settle();
    assert.equal(OxLayers.runtime(item.iid).health, 'nocover');
    assert.deepEqual(asked, [['ГГЦ 500м', 55.1, 37.2, 10]]);
    const note = M.rowNote('', { status: 'ok' }, item, OxLayers.runtime(item.iid));
    assert.equal(note.text, 'У «ГГЦ 500м» нет карты на это место — попробуйте ГГЦ 1км или Генштаб 250м.');

    // A tile that loads in a new cycle clears it; errors after a load in the same cycle decide nothing.
    layer.fire('loading');
    layer.fire('tileload');
    assert.equal(OxLayers.runtime(item.iid).health, 'ok');
    for (let i = 0; i < 6; i++) layer.fire('tileerror', { tile: { src: 'https://t/x', dataset: {} }, error: {} });
    await settle();
    assert.equal(OxLayers.runtime(item.iid).health, 'ok');

    // Failures that are not gaps, as the probe answers them, are errors of the source.
    globalThis.OxTileCache.probeTileStatus = () => Promise.resolve('error');
    layer.fire('loading');
    for (let i = 0; i < 4; i++) layer.fire('tileerror', { tile: { src: 'https://t/x', dataset: {} }, error: {} });
    await settle();
    await settle();
    assert.equal(OxLayers.runtime(item.iid).health, 'error');
  } finally {
    delete globalThis.OxTileCache;
  }
});
