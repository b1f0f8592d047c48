'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/map/ox-layers-model.js');

const fixed = { now: 1700000000000, random: () => 0.5 };
const item = (source, extra = {}) => ({ iid: 'st_' + source.replace(/\W/g, '_').toLowerCase().slice(0, 20), source, ...extra });

test('a stored stack is cut to three distinct valid sources, first ones kept, every field normalised', () => {
  const s = M.normalizeStack({
    version: 7,
    base: { raster: { brightness: 1.7, contrast: '-0.333', saturation: true } },
    items: [
      item('map:OpenTopoMap', { opacity: 0.43, raster: { brightness: -2 } }),
      { iid: 'bad iid!', source: 'weird:thing' },
      item('map:OpenTopoMap', { opacity: 0.9 }),
      { iid: 'st_ab', source: 'oxmap:altai', ox: { mode: 'nonsense', poi: 'yes' } },
      { iid: 'st_ab', source: 'overlay:Wikimapia', label: 'x'.repeat(300), enabled: false },
      item('custom:Моя'),
    ],
  }, fixed);
  assert.deepEqual(s.base.raster, { brightness: 1, contrast: -0.33, saturation: 0 });
  assert.equal(s.version, 1);
  assert.deepEqual(s.items.map((i) => i.source), ['map:OpenTopoMap', 'oxmap:altai', 'overlay:Wikimapia']);
  const [topo, ox, wiki] = s.items;
  assert.deepEqual([topo.opacity, topo.raster.brightness, topo.label, topo.enabled], [0.45, -1, 'OpenTopoMap', true]);
  assert.deepEqual(ox.ox, { mode: 'roads-labels', poi: false });
  assert.equal(ox.raster, undefined);
  assert.notEqual(wiki.iid, 'st_ab', 'a taken iid is given a fresh one');
  assert.match(wiki.iid, /^st_[a-z0-9_]{1,24}$/);
  assert.deepEqual([wiki.label.length, wiki.enabled, wiki.opacity], [200, false, 1]);
  assert.deepEqual(M.parseStack('{broken'), { version: 1, base: { raster: { brightness: 0, contrast: 0, saturation: 0 } }, items: [] });
});

test('stack operations return new stacks, refuse a fourth layer and a repeated source', () => {
  let s = M.normalizeStack(null);
  const frozen = JSON.stringify(s);
  const a = M.addItem(s, 'map:Спутник ESRI', 'Спутник ESRI', undefined, fixed);
  assert.equal(JSON.stringify(s), frozen, 'input untouched');
  assert.equal(a.item.opacity, 0.5);
  s = a.stack;
  s = M.addItem(s, 'oxmap:altai', 'Алтай', undefined, { now: 2, random: () => 0 }).stack;
  s = M.addItem(s, 'overlay:Wikimapia', 'Wikimapia', 0.8, { now: 3, random: () => 0 }).stack;
  assert.deepEqual(s.items.map((i) => [i.source, i.opacity]), [['map:Спутник ESRI', 0.5], ['oxmap:altai', 1], ['overlay:Wikimapia', 0.8]]);
  assert.equal(M.addItem(s, 'map:Спутник ESRI').existed, s.items[0].iid);
  assert.equal(M.addItem(s, 'custom:Моя').full, true);
  const [esri, ox, wiki] = s.items.map((i) => i.iid);
  for (const [op, want] of [
    [() => M.moveItem(s, esri, +1), [ox, esri, wiki]],
    [() => M.moveItem(s, wiki, +1), [esri, ox, wiki]],
    [() => M.moveItem(s, esri, -1), [esri, ox, wiki]],
    [() => M.moveItemTo(s, wiki, -5), [wiki, esri, ox]],
    [() => M.moveItemTo(s, esri, 99), [ox, wiki, esri]],
    [() => M.removeItem(s, ox), [esri, wiki]],
  ]) assert.deepEqual(op().items.map((i) => i.iid), want, op.toString());
  const u = M.updateItem(s, ox, { enabled: false, opacity: 0.43, ox: { mode: 'full', poi: true }, source: 'map:x', label: 'y' });
  assert.deepEqual(u.items[1], { ...s.items[1], enabled: false, opacity: 0.45, ox: { mode: 'full', poi: true } });
  const adj = M.setAdjust(s, esri, { contrast: 0.5 });
  assert.deepEqual(adj.items[0].raster, { brightness: 0, contrast: 0.5, saturation: 0 });
  assert.deepEqual(M.setAdjust(s, ox, { contrast: 0.5 }).items[1], s.items[1], 'a vector item has no raster look');
  assert.deepEqual(M.resetAdjust(M.setAdjust(adj, 'base', { brightness: -0.2 }), esri).items[0].raster, { brightness: 0, contrast: 0, saturation: 0 });
  assert.equal(M.setAdjust(s, 'base', { brightness: -0.2 }).base.raster.brightness, -0.2);
});

test('cssFilter writes only the non-neutral adjustments, in order', () => {
  for (const [a, want] of [
    [{ brightness: 0, contrast: 0, saturation: 0 }, ''],
    [{ brightness: -0.2, contrast: 0.5, saturation: 0 }, 'brightness(0.8) contrast(2)'],
    [{ saturation: 1 }, 'saturate(20)'],
    [{ brightness: 0.25, saturation: -0.5 }, 'brightness(1.25) saturate(0.5)'],
    [{ contrast: 0.333 }, 'contrast(1.49)'],
  ]) assert.equal(M.cssFilter(a), want, JSON.stringify(a));
});

test('presets: names unique ignoring case, replaced under the same id, bad entries dropped when read', () => {
  const stack = M.addItem(M.normalizeStack(null), 'map:OpenTopoMap', 'OpenTopoMap', 0.6, fixed).stack;
  let r = M.savePreset([], '  Рельеф  ', 'Спутник ESRI', stack, { now: 1, random: () => 0.1 });
  assert.deepEqual([r.preset.name, r.preset.baseLayer, r.preset.stack], ['Рельеф', 'Спутник ESRI', stack]);
  const id = r.preset.id;
  r = M.savePreset(r.presets, 'РЕЛЬЕФ', 'OpenStreetMap', M.normalizeStack(null), { now: 2, random: () => 0.2 });
  assert.deepEqual(r.presets.map((p) => [p.id, p.name, p.baseLayer, p.stack.items.length]), [[id, 'РЕЛЬЕФ', 'OpenStreetMap', 0]]);
  assert.equal(M.savePreset(r.presets, '   ', '', stack).error, 'empty');
  assert.equal(M.savePreset(r.presets, 'я'.repeat(81), '', stack).error, 'long');
  const saved = M.savePreset(r.presets, 'Второй', '', stack, { now: 3, random: () => 0.3 }).presets;
  const back = M.parsePresets(JSON.stringify(saved));
  assert.deepEqual(back, saved, 'round trip');
  assert.deepEqual(M.presetStack(back[1]), stack);
  assert.deepEqual(M.deletePreset(back, id).map((p) => p.name), ['Второй']);
  assert.deepEqual(M.normalizePresets([{ id: 'a', name: '' }, { id: 'b', name: 'x' }, { id: 'b', name: 'y' }, { name: 'z' }, 5])
    .map((p) => p.name), ['x']);
  assert.deepEqual(M.parsePresets('nope'), []);
});

test('sources resolve to a status, projection and detail', () => {
  const catalog = { base: [{ label: 'OSM Стандарт' }], overlays: [{ label: 'Wikimapia' }] };
  const ctx = {
    catalog,
    isBuiltinMap: (n) => ['OpenStreetMap', 'Яндекс Схема'].includes(n),
    isYandex: (n) => n === 'Яндекс Схема',
    builtinOverlay: (l) => (l === 'MTB тропы' ? {} : null),
    offlineEntry: (p) => ({ '/m/a.sqlitedb': { missing: false }, '/m/gone.sqlitedb': { missing: true } }[p] || null),
    customByName: (n) => (n === 'Моя' ? {} : null),
    oxmaps: { hasWebGL: true, folderKnown: true, areas: [{ id: 'altai' }, { id: 'broken', error: 'x' }], labelFor: (id) => 'Orvex Maps · ' + id },
  };
  const r = (src, c = ctx) => { const o = M.resolveSource(src, c); return [o.status, o.crs, o.detail]; };
  for (const [src, want, c] of [
    ['map:Яндекс Схема', ['ok', 'EPSG3395', '']],
    ['map:OSM Стандарт', ['ok', 'EPSG3857', '']],
    ['map:Пропавшая', ['missing', 'EPSG3857', 'нет в каталоге']],
    ['map:Пропавшая', ['pending', 'EPSG3857', ''], { ...ctx, catalog: null }],
    ['overlay:Wikimapia', ['ok', 'EPSG3857', '']],
    ['overlay:MTB тропы', ['ok', 'EPSG3857', '']],
    ['overlay:Другой', ['missing', 'EPSG3857', 'нет в каталоге']],
    ['overlay:Другой', ['pending', 'EPSG3857', ''], { ...ctx, catalog: null }],
    ['offline:/m/a.sqlitedb', ['ok', 'EPSG3857', '']],
    ['offline:/m/gone.sqlitedb', ['missing', 'EPSG3857', 'нет файла']],
    ['offline:/m/none.sqlitedb', ['missing', 'EPSG3857', 'нет файла']],
    ['custom:Моя', ['ok', 'EPSG3857', '']],
    ['custom:Чужая', ['missing', 'EPSG3857', 'карта удалена']],
    ['oxmap:altai', ['ok', 'EPSG3857', '']],
    ['oxmap:broken', ['missing', 'EPSG3857', 'область не скачана']],
    ['oxmap:altai', ['missing', 'EPSG3857', 'нет модуля Orvex Maps'], { ...ctx, oxmaps: null }],
    ['oxmap:altai', ['missing', 'EPSG3857', 'нет WebGL'], { ...ctx, oxmaps: { ...ctx.oxmaps, hasWebGL: false } }],
    ['oxmap:nowhere', ['ok', 'EPSG3857', ''], { ...ctx, oxmaps: { ...ctx.oxmaps, folderKnown: false } }],
    ['ftp:x', ['missing', 'EPSG3857', 'неизвестный источник']],
  ]) assert.deepEqual(r(src, c), want, src);
});

test('an item is suspended for its source, for being the base, for the projection, or when off; notes say why', () => {
  const ok = { status: 'ok', crs: 'EPSG3857', detail: '' };
  const osm = { source: 'map:OpenStreetMap', enabled: true, label: 'OpenStreetMap' };
  const view = { baseName: 'Спутник ESRI', activeOffline: ['/m/a.sqlitedb'], crs: 'EPSG3857' };
  for (const [it, res, v, reason] of [
    [osm, ok, view, ''],
    [osm, { status: 'pending', crs: 'EPSG3857' }, view, 'pending'],
    [osm, ok, { ...view, baseName: 'OpenStreetMap' }, 'base'],
    // the catalogue's name of the same map as the base: drawn once, as the base
    [osm, ok, { ...view, baseName: 'OSM Стандарт', baseAliases: ['OSM Стандарт', 'osm', 'OpenStreetMap'] }, 'base'],
    [osm, ok, { ...view, baseAliases: ['Спутник ESRI', 'esri'] }, ''],
    [{ ...osm, source: 'oxmap:OpenStreetMap' }, ok, { ...view, baseAliases: ['OpenStreetMap'] }, ''],
    [{ ...osm, source: 'offline:/m/a.sqlitedb' }, ok, view, 'base'],
    [{ ...osm, source: 'custom:Моя' }, ok, { ...view, baseName: 'custom:Моя' }, 'base'],
    [osm, ok, { ...view, crs: 'EPSG3395' }, 'crs'],
    [{ ...osm, enabled: false }, ok, { ...view, crs: 'EPSG3395' }, 'crs'],
    [{ ...osm, enabled: false }, ok, view, 'off'],
  ]) assert.equal(M.suspendReason(it, res, v), reason, JSON.stringify([it.source, v]));

  for (const [reason, resolved, rt, want] of [
    ['missing', { detail: 'нет файла' }, {}, ['Недоступен: нет файла. Настройки сохранены.', true]],
    ['pending', {}, {}, ['Ждёт загрузки каталога карт…', false]],
    ['base', ok, {}, ['Эта карта сейчас основная — слой не дублируется.', false]],
    ['crs', ok, { isYandexItem: false }, ['Временно скрыт: основа — Яндекс в своей проекции, слой лёг бы со сдвигом.', true]],
    ['crs', ok, { isYandexItem: true }, ['Временно скрыт: карта Яндекса в своей проекции, с этой основой не совпадёт.', true]],
    ['', ok, { health: 'error', error: 'нет WebGL' }, ['Ошибка: нет WebGL', true]],
    ['', ok, { health: 'error' }, ['Нет тайлов (сеть или источник) — нижние карты видны.', true]],
  ]) assert.deepEqual(Object.values(M.rowNote(reason, resolved, osm, rt)), want, reason + JSON.stringify(rt));
  assert.equal(M.rowNote('off', ok, osm, {}), null);
});

test('coverage notes name the maps that have a tile here', () => {
  for (const [label, alts, want] of [
    ['ГГЦ 500м', ['ГГЦ 1км'], 'У «ГГЦ 500м» нет карты на это место — попробуйте ГГЦ 1км.'],
    ['ГГЦ 500м', ['ГГЦ 250м', 'ГГЦ 1км', 'Генштаб 250м'], 'У «ГГЦ 500м» нет карты на это место — попробуйте ГГЦ 250м, ГГЦ 1км или Генштаб 250м.'],
    ['ГГЦ 500м', [], 'У «ГГЦ 500м» нет карты на это место.'],
    ['ГГЦ 250м', null, 'У «ГГЦ 250м» нет карты на это место — попробуйте ГГЦ 1км.'],
    ['Генштаб 250м', null, 'У «Генштаб 250м» нет карты на это место — попробуйте ГГЦ 250м или ГГЦ 1км.'],
    ['OpenTopoMap', null, 'У «OpenTopoMap» нет карты на это место.'],
  ]) assert.equal(M.coverageNote(label, alts), want);
});

test('a row dropped at a list position lands at the stack index the user sees', () => {
  // Three layers listed top first: list 0 = index 2, list 2 = index 0.
  for (const [from, p, want] of [
    [0, 0, 2], [0, 1, 1], [0, 2, 0], [0, 3, 0],
    [2, 0, 2], [2, 1, 2], [2, 2, 1], [2, 3, 0],
    [1, 0, 2], [1, 1, 1], [1, 2, 1], [1, 3, 0],
  ]) assert.equal(M.dropIndex(3, p, from), want, `from ${from} to list position ${p}`);
});

test('every built-in overlay host is a setting with the same default, and the test fakes stand in for it', () => {
  const defaults = require('../../../config/defaults.json').tileHosts;
  const { HOST_KEYS } = require('../../e2e/fakes/index.js');
  for (const o of M.BUILTIN_OVERLAYS.filter((x) => x.host !== 'appServer')) {
    assert.equal(defaults[o.host], o.defaultHost, o.label);
    assert.ok(HOST_KEYS[o.host], o.label + ' is served by the fake tile server in tests');
  }
});
