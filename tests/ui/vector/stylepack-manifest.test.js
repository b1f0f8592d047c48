'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { manifest } = require('../../../tools/stylepack-manifest');

const PACK = path.join(__dirname, '..', '..', '..', 'ui', 'vector');

test('the manifest lists the hand-written and the generated files of the pack, nothing else', (t) => {
  const built = fs.mkdtempSync(path.join(os.tmpdir(), 'pack-'));
  t.after(() => fs.rmSync(built, { recursive: true, force: true }));
  fs.mkdirSync(path.join(built, 'sprites'));
  fs.mkdirSync(path.join(built, 'fonts', 'Roboto Regular'), { recursive: true });
  fs.writeFileSync(path.join(built, 'sprites', 'osm-liberty@2x.png'), 'png');
  fs.writeFileSync(path.join(built, 'fonts', 'Roboto Regular', '0-255.pbf'), 'glyphs');
  fs.writeFileSync(path.join(built, 'manifest.json'), '{}');

  const m = manifest([built, PACK], 19);
  assert.equal(m.version, 19);
  assert.deepEqual(Object.keys(m.files), ['sprites/osm-liberty@2x.png', 'style-liberty.json', 'theme-contrast.json',
    'theme-offroad.json', 'theme-topo.json']);
  const style = fs.readFileSync(path.join(PACK, 'style-liberty.json'));
  assert.deepEqual(m.files['style-liberty.json'],
    { sha256: crypto.createHash('sha256').update(style).digest('hex'), size: style.length });
  assert.deepEqual(m.themes.map((th) => th.id), ['normal', 'contrast', 'topo', 'offroad']);

  // One path in two folders is a packing mistake, not a choice.
  fs.writeFileSync(path.join(built, 'style-liberty.json'), '{}');
  assert.throws(() => manifest([built, PACK], 19), /style-liberty\.json/);
});
