'use strict';
// The pack's documents checked with the renderer's own style validator and
// against the sprite sheet and glyph ranges the build makes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Core = require('../../../ui/js/vector/orvex-maps-core.js');
const Symbols = require('../../../ui/js/vector/orvex-symbols.js');
const { STACKS } = require('../../../tools/glyph-ranges.js');
const { fakeCanvas } = require('./fake-canvas.js');

const ROOT = path.join(__dirname, '..', '..', '..');
const PACK = path.join(ROOT, 'ui', 'vector');
const VALIDATE = path.join(ROOT, 'node_modules', '.bin', 'gl-style-validate');
const BASE = 'oxmap://localhost';
const THEMES = ['normal', 'contrast', 'topo', 'offroad'];
const read = (name) => fs.readFileSync(path.join(PACK, name), 'utf8');
const template = read('style-liberty.json');
const themeDoc = (id) => (id === 'normal' ? null : JSON.parse(read(`theme-${id}.json`)));

const TERRAIN = { id: 'ryazan', modified: 5, minZoom: 4, maxZoom: 14, dem: { modified: 6, minZoom: 8, maxZoom: 11 },
  slope: { modified: 7, minZoom: 10, maxZoom: 13 } };
const FLAT = { id: 'ryazan', modified: 5, minZoom: 4, maxZoom: 14, dem: null, slope: null };
const OVERVIEW = { id: 'russia-overview', modified: 1, minZoom: 0, maxZoom: 8, error: null };

function styles() {
  const out = [];
  for (const theme of THEMES) {
    for (const [what, map, overview] of [['terrain', TERRAIN, null], ['flat', FLAT, OVERVIEW]]) {
      out.push({ name: `${theme}, ${what}`, style: Core.buildStyle({ template, map, base: BASE, theme: themeDoc(theme), overview }) });
    }
  }
  return out;
}

// Every image name an icon or pattern property can evaluate to.
function imageNames(value, out = new Set()) {
  if (typeof value === 'string') { if (value) out.add(value); return out; }
  if (!Array.isArray(value)) return out;
  const [op] = value;
  if (op === 'match') {
    for (let i = 3; i < value.length - 1; i += 2) imageNames(value[i], out);
    imageNames(value[value.length - 1], out);
  } else if (op === 'step') {
    for (let i = 2; i < value.length; i += 2) imageNames(value[i], out);
  } else if (op === 'case') {
    for (let i = 2; i < value.length - 1; i += 2) imageNames(value[i], out);
    imageNames(value[value.length - 1], out);
  } else if (op === 'coalesce') {
    value.slice(1).forEach((v) => imageNames(v, out));
  } else if (op !== 'get' && op !== 'literal') {
    throw new Error('an image name the test cannot enumerate: ' + JSON.stringify(value));
  }
  return out;
}

test('the built style of every theme, with and without terrain, passes the renderer validator', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'styles-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const { name, style } of styles()) {
    const file = path.join(dir, name.replace(/\W+/g, '-') + '.json');
    fs.writeFileSync(file, JSON.stringify(style));
    const r = spawnSync(VALIDATE, [file], { encoding: 'utf8' });
    assert.equal(r.status, 0, `${name}:\n${r.stdout}${r.stderr}`);
    assert.equal(r.stdout.trim(), '', name);
  }
});

test('every image and font the styles name exists in the built sheet, the app symbols and the glyph ranges', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sprites-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync(process.execPath, [path.join(ROOT, 'tools', 'sprite-sheet.js'), dir]);
  const sheet = JSON.parse(fs.readFileSync(path.join(dir, 'osm-liberty.json'), 'utf8'));
  const sheet2x = JSON.parse(fs.readFileSync(path.join(dir, 'osm-liberty@2x.json'), 'utf8'));
  assert.deepEqual(Object.keys(sheet2x), Object.keys(sheet));
  for (const [id, e] of Object.entries(sheet)) {
    assert.deepEqual([sheet2x[id].width, sheet2x[id].height, sheet2x[id].x, sheet2x[id].y, sheet2x[id].pixelRatio],
      [e.width * 2, e.height * 2, e.x * 2, e.y * 2, 2], id);
  }
  const app = Object.keys(Symbols.topoImages(1, fakeCanvas));
  const stacks = Object.keys(STACKS);
  for (const { name, style } of styles()) {
    const images = new Set();
    const fonts = new Set();
    for (const l of style.layers) {
      for (const v of [l.layout && l.layout['icon-image'], l.paint && l.paint['fill-pattern'], l.paint && l.paint['line-pattern']]) {
        if (v !== undefined) imageNames(v, images);
      }
      const font = l.layout && l.layout['text-font'];
      if (font) fonts.add(font.join(','));
    }
    for (const id of images) {
      if (id.startsWith('topo-')) assert.ok(app.includes(id), `${name}: ${id} is not drawn by the application`);
      else assert.ok(sheet[id], `${name}: ${id} is not in the sprite sheet`);
    }
    for (const f of fonts) assert.ok(stacks.includes(f), `${name}: no glyph ranges for ${f}`);
    assert.deepEqual(Core.requiredAppImages(style).filter((id) => !app.includes(id)), [], name);
  }
});

test('the template carries the layers the style rules and the themes act on', () => {
  const style = JSON.parse(template);
  const ids = style.layers.map((l) => l.id);
  assert.equal(new Set(ids).size, ids.length, 'layer ids are unique');
  assert.equal(style.layers[0].type, 'background');
  for (const id of ['road_service_track', ...Core.POI_LAYERS, 'building', 'building-3d', 'peak_label', 'ox_ravine', 'ox_cliff']) {
    assert.ok(ids.includes(id), id);
  }
  assert.equal(ids[ids.length - 1], 'ox_ravine_label');
  assert.ok(ids.indexOf('ox_cliff') > ids.indexOf('road_major_rail'), 'relief edges above the railways');
  assert.deepEqual(style.sources.openmaptiles.tiles, ['{{TILES}}']);
  assert.equal(style.sprite, '{{BASE}}/sprites/osm-liberty');
  assert.equal(style.glyphs, '{{BASE}}/fonts/{fontstack}/{range}.pbf');
  // Names in Russian first, wherever a name is shown.
  for (const l of style.layers.filter((x) => x.layout && Array.isArray(x.layout['text-field']))) {
    const text = JSON.stringify(l.layout['text-field']);
    if (text.includes('"name')) assert.ok(text.includes('["coalesce",["get","name:ru"],["get","name"],["get","name:latin"]]'), l.id);
  }
  for (const theme of THEMES.slice(1)) {
    const doc = themeDoc(theme);
    const built = Core.applyThemeLayers(style.layers, doc).map((l) => l.id);
    assert.equal(new Set(built).size, built.length, `${theme}: layer ids stay unique`);
    for (const id of Object.keys(doc.layers || {})) assert.ok(ids.includes(id), `${theme} patches ${id}, which the template lacks`);
    for (const l of doc.add || []) assert.ok(built.includes(l.before) || ids.includes(l.before), `${theme}: ${l.id} before ${l.before}`);
    if (doc.add_after) assert.ok(ids.includes(doc.add_after), theme);
  }
});
