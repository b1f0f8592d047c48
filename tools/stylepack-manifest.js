#!/usr/bin/env node
// Writes the manifest of the built-in style pack: every file of the pack
// with its size and SHA-256, the pack version and its themes. The pack is
// the generated folder (sprites, glyph ranges) plus the hand-written style
// and theme documents; a file the asset route cannot serve (a licence text)
// and the glyph ranges (built in, never part of a pack) are not listed. The
// manifest is generated, never edited by hand.
// Usage: stylepack-manifest.js PACK_DIR VERSION [SOURCE_DIR ...]
// (writes PACK_DIR/manifest.json)
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const THEMES = [
  { id: 'normal', title: 'Базовая' },
  { id: 'contrast', title: 'Яркая' },
  { id: 'topo', title: 'Топо' },
  { id: 'offroad', title: 'Офф', overview: false, requires: 'outdoor' }
];
const SERVED = /\.(json|png|pbf)$/;

function walk(dir, rel = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const name = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...walk(dir, name));
    else if (entry.isFile()) out.push(name);
  }
  return out;
}

// `dirs`: one folder or several whose files together make the pack.
function manifest(dirs, version) {
  const found = new Map();
  for (const dir of [].concat(dirs)) {
    for (const name of walk(dir)) {
      if (name === 'manifest.json' || name.startsWith('fonts/') || !SERVED.test(name)) continue;
      if (found.has(name)) throw new Error(`${name} is in ${found.get(name)} and ${dir}`);
      found.set(name, dir);
    }
  }
  const files = {};
  for (const name of [...found.keys()].sort()) {
    const bytes = fs.readFileSync(path.join(found.get(name), name));
    files[name] = { sha256: crypto.createHash('sha256').update(bytes).digest('hex'), size: bytes.length };
  }
  return { version, files, themes: THEMES };
}

if (require.main === module) {
  const [dir, version, ...sources] = process.argv.slice(2);
  if (!dir || !/^\d+$/.test(version || '')) {
    console.error('usage: stylepack-manifest.js PACK_DIR VERSION [SOURCE_DIR ...]');
    process.exit(2);
  }
  try {
    const text = JSON.stringify(manifest([dir, ...sources], Number(version)), null, 2) + '\n';
    fs.writeFileSync(path.join(dir, 'manifest.json'), text);
  } catch (e) {
    console.error('stylepack-manifest.js: ' + e.message);
    process.exit(1);
  }
}

module.exports = { manifest, THEMES };
