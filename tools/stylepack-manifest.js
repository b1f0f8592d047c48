#!/usr/bin/env node
// Writes the manifest of the built-in style pack: every file of the pack
// folder (glyph ranges excepted: they are built in but not part of a pack)
// with its size and SHA-256, the pack version and its themes. The manifest is
// generated, never edited by hand. Usage: stylepack-manifest.js PACK_DIR VERSION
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

function walk(dir, rel = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const name = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...walk(dir, name));
    else if (entry.isFile()) out.push(name);
  }
  return out;
}

function manifest(dir, version) {
  const files = {};
  for (const name of walk(dir).sort()) {
    if (name === 'manifest.json' || name.startsWith('fonts/')) continue;
    const bytes = fs.readFileSync(path.join(dir, name));
    files[name] = { sha256: crypto.createHash('sha256').update(bytes).digest('hex'), size: bytes.length };
  }
  return { version, files, themes: THEMES };
}

if (require.main === module) {
  const [dir, version] = process.argv.slice(2);
  if (!dir || !/^\d+$/.test(version || '')) {
    console.error('usage: stylepack-manifest.js PACK_DIR VERSION');
    process.exit(2);
  }
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest(dir, Number(version)), null, 2) + '\n');
}

module.exports = { manifest };
