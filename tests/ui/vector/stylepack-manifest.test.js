'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { manifest } = require('../../../tools/stylepack-manifest');

const PACK = path.join(__dirname, '..', '..', '..', 'ui', 'vector');

test('the built-in style pack manifest matches the files of the pack', () => {
  const stored = JSON.parse(fs.readFileSync(path.join(PACK, 'manifest.json'), 'utf8'));
  assert.equal(stored.version, 19);
  assert.deepEqual(stored, manifest(PACK, stored.version),
    'regenerate it: node tools/stylepack-manifest.js ui/vector 19');
  assert.ok(!Object.keys(stored.files).some((f) => f.startsWith('fonts/') || f === 'manifest.json'));
});
