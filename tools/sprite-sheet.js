#!/usr/bin/env node
// Builds the sprite sheets of the built-in style pack from SVG: point-of-
// interest badges (a glyph from @mapbox/maki, CC0, white on a disc in the
// colour of its group) and the few shapes maki lacks (one-way arrows,
// settlement dots, peaks, road-number plates, fill and line patterns).
// Every icon is laid out with potpack at single density and the whole sheet
// is rendered with resvg at 1x and 2x, so both sheets share one layout.
// Usage: sprite-sheet.js OUT_DIR  (writes OUT_DIR/osm-liberty{,@2x}.{json,png})
'use strict';
const fs = require('fs');
const path = require('path');

const MAKI = path.join(path.dirname(require.resolve('@mapbox/maki/package.json')), 'icons');

// Badge colours by group: a printed atlas keeps one hue per kind of place.
const BADGE = {
  auto: '#1f5fa8', stay: '#2e7d32', water: '#1e88e5', food: '#d9730d', help: '#c62828',
  sights: '#7b1fa2', transit: '#37474f', other: '#6d7b86'
};

// Sprite id -> [maki glyph, badge colour].
const BADGES = {
  fuel: ['fuel', BADGE.auto], car: ['car', BADGE.auto], parking: ['parking', BADGE.auto],
  bicycle: ['bicycle', BADGE.auto], 'car-repair': ['car-repair', BADGE.auto],
  lodging: ['lodging', BADGE.stay], campsite: ['campsite', BADGE.stay], shelter: ['shelter', BADGE.stay],
  'picnic-site': ['picnic-site', BADGE.stay],
  'drinking-water': ['drinking-water', BADGE.water], toilet: ['toilet', BADGE.water],
  shop: ['shop', BADGE.food], grocery: ['grocery', BADGE.food], 'alcohol-shop': ['alcohol-shop', BADGE.food],
  bakery: ['bakery', BADGE.food], 'clothing-store': ['clothing-store', BADGE.food],
  restaurant: ['restaurant', BADGE.food], 'fast-food': ['fast-food', BADGE.food], cafe: ['cafe', BADGE.food],
  bar: ['bar', BADGE.food], beer: ['beer', BADGE.food], 'ice-cream': ['ice-cream', BADGE.food],
  hospital: ['hospital', BADGE.help], doctor: ['doctor', BADGE.help], dentist: ['dentist', BADGE.help],
  pharmacy: ['pharmacy', BADGE.help], police: ['police', BADGE.help], 'fire-station': ['fire-station', BADGE.help],
  post: ['post', BADGE.help], bank: ['bank', BADGE.help], 'town-hall': ['town-hall', BADGE.help],
  attraction: ['attraction', BADGE.sights], castle: ['castle', BADGE.sights], monument: ['monument', BADGE.sights],
  museum: ['museum', BADGE.sights], 'art-gallery': ['art-gallery', BADGE.sights],
  'place-of-worship': ['place-of-worship', BADGE.sights], 'religious-christian': ['religious-christian', BADGE.sights],
  information: ['information', BADGE.sights], zoo: ['zoo', BADGE.sights], park: ['park', BADGE.sights],
  cemetery: ['cemetery', BADGE.sights], viewpoint: ['viewpoint', BADGE.sights],
  bus: ['bus', BADGE.transit], rail: ['rail', BADGE.transit], airport: ['airport', BADGE.transit],
  airfield: ['airfield', BADGE.transit], harbor: ['harbor', BADGE.transit], aerialway: ['aerialway', BADGE.transit],
  ferry: ['ferry', BADGE.transit], 'rail-metro': ['rail-metro', BADGE.transit],
  school: ['school', BADGE.other], college: ['college', BADGE.other], library: ['library', BADGE.other],
  stadium: ['stadium', BADGE.other], swimming: ['swimming', BADGE.other], theatre: ['theatre', BADGE.other],
  cinema: ['cinema', BADGE.other], playground: ['playground', BADGE.other], laundry: ['laundry', BADGE.other],
  'poi-other': ['circle', BADGE.other]
};
const BADGE_SIZE = 17;   // pixels at 1x; the glyph takes 11 of them

// Shapes maki has none of: [width, height, svg body, extra sprite fields].
const OWN = {
  oneway: [13, 7, '<path d="M1 3.5h8M7 1l4 2.5-4 2.5" fill="none" stroke="#707070" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>'],
  'settlement-city': [10, 10, '<circle cx="5" cy="5" r="3.6" fill="#fff" stroke="#222" stroke-width="1.8"/>'],
  'settlement-town': [8, 8, '<circle cx="4" cy="4" r="2.8" fill="#fff" stroke="#333" stroke-width="1.4"/>'],
  'settlement-village': [6, 6, '<circle cx="3" cy="3" r="2.2" fill="#444" stroke="#fff" stroke-width="0.8"/>'],
  peak: [11, 10, '<path d="M5.5 1.2 10 8.8H1z" fill="#6b4a2b" stroke="#fff" stroke-width="1" stroke-linejoin="round"/>'],
  // Road-number plate stretched around its text.
  shield: [20, 16, '<rect x="1" y="1" width="18" height="14" rx="3" fill="#fff" stroke="#4a4a4a" stroke-width="1.4"/>',
    { stretchX: [[5, 15]], stretchY: [[5, 11]], content: [4, 3, 16, 13] }],
  'shield-major': [20, 16, '<rect x="1" y="1" width="18" height="14" rx="3" fill="#fdd95a" stroke="#8a6d00" stroke-width="1.4"/>',
    { stretchX: [[5, 15]], stretchY: [[5, 11]], content: [4, 3, 16, 13] }],
  // Marsh: short blue dashes in staggered rows, as printed maps draw bogs.
  'pattern-marsh': [16, 16, '<path d="M1 4h6M9 12h6M10 4h4M2 12h4" stroke="#3d79c2" stroke-width="1.2" stroke-linecap="round"/>'],
  // Cemetery: small crosses.
  'pattern-cemetery': [16, 16, '<path d="M4 2v6M2 4h4M12 9v6M10 11h4" stroke="#7a8a7a" stroke-width="1"/>'],
  // Cliff edge: a line with teeth on its downhill side.
  'pattern-cliff': [8, 8, '<path d="M0 2h8" stroke="#5a4a3a" stroke-width="1.6"/><path d="M2 2.5 4 7 6 2.5z" fill="#5a4a3a"/>']
};

function makiBody(name) {
  const svg = fs.readFileSync(path.join(MAKI, name + '.svg'), 'utf8');
  const view = /viewBox="0 0 15 15"/.test(svg);
  if (!view) throw new Error(`maki ${name}: unexpected viewBox`);
  return svg.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '');
}

function icons() {
  const out = [];
  for (const [id, [glyph, colour]] of Object.entries(BADGES)) {
    const s = BADGE_SIZE, g = 11, off = (s - g) / 2;
    const body = `<circle cx="${s / 2}" cy="${s / 2}" r="${s / 2 - 0.6}" fill="${colour}" stroke="#fff" stroke-width="1.2"/>` +
      `<g fill="#fff" transform="translate(${off} ${off}) scale(${g / 15})">${makiBody(glyph)}</g>`;
    out.push({ id, w: s, h: s, body, extra: {} });
  }
  for (const [id, [w, h, body, extra]] of Object.entries(OWN)) out.push({ id, w, h, body, extra: extra || {} });
  return out;
}

// One layout for both densities; a pixel of air around every icon keeps
// neighbours out of linear sampling.
function layout(list) {
  const mod = require('potpack');
  const potpack = typeof mod === 'function' ? mod : mod.default;   // an ES module seen from CommonJS
  const PAD = 1;
  const boxes = list.map((icon) => ({ w: icon.w + 2 * PAD, h: icon.h + 2 * PAD, icon }));
  const { w, h } = potpack(boxes);
  return { width: Math.ceil(w), height: Math.ceil(h), placed: boxes.map((b) => ({ ...b.icon, x: b.x + PAD, y: b.y + PAD })) };
}

function sheetSvg(sheet) {
  const parts = sheet.placed.map((i) =>
    `<svg x="${i.x}" y="${i.y}" width="${i.w}" height="${i.h}" viewBox="0 0 ${i.w} ${i.h}" overflow="hidden">${i.body}</svg>`);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${sheet.width}" height="${sheet.height}" viewBox="0 0 ${sheet.width} ${sheet.height}">${parts.join('')}</svg>`;
}

function index(sheet, ratio) {
  const out = {};
  for (const i of [...sheet.placed].sort((a, b) => (a.id < b.id ? -1 : 1))) {
    const entry = { width: i.w * ratio, height: i.h * ratio, x: i.x * ratio, y: i.y * ratio, pixelRatio: ratio };
    for (const [k, v] of Object.entries(i.extra)) {
      entry[k] = Array.isArray(v[0]) ? v.map((pair) => pair.map((n) => n * ratio)) : v.map((n) => n * ratio);
    }
    out[i.id] = entry;
  }
  return out;
}

function build(outDir) {
  const { Resvg } = require('@resvg/resvg-js');
  const sheet = layout(icons());
  const svg = sheetSvg(sheet);
  fs.mkdirSync(outDir, { recursive: true });
  for (const ratio of [1, 2]) {
    const png = new Resvg(svg, { fitTo: { mode: 'zoom', value: ratio }, font: { loadSystemFonts: false } }).render().asPng();
    const suffix = ratio === 1 ? '' : '@2x';
    fs.writeFileSync(path.join(outDir, `osm-liberty${suffix}.png`), png);
    fs.writeFileSync(path.join(outDir, `osm-liberty${suffix}.json`), JSON.stringify(index(sheet, ratio), null, 1) + '\n');
  }
}

if (require.main === module) {
  const [outDir] = process.argv.slice(2);
  if (!outDir) {
    console.error('usage: sprite-sheet.js OUT_DIR');
    process.exit(2);
  }
  try { build(outDir); } catch (e) { console.error('sprite-sheet.js: ' + e.message); process.exit(1); }
}

module.exports = { BADGES, OWN };
