#!/usr/bin/env node
// Writes the glyph ranges of the built-in style pack, in the renderer's
// signed-distance-field PBF format, for each font stack the styles name:
// OUT_DIR/<stack>/<first>-<last>.pbf. The ranges cover Latin, Latin-1 and
// Latin Extended-A, Cyrillic and general punctuation (dashes, quotes,
// ellipsis): everything a Russian map label needs.
// Usage: glyph-ranges.js OUT_DIR FONT_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const STACKS = {
  'Roboto Regular': 'RobotoTTF/Roboto-Regular.ttf',
  'Roboto Medium': 'RobotoTTF/Roboto-Medium.ttf',
  'Roboto Condensed Italic': 'RobotoCondensed-Italic.ttf'
};
const RANGES = [[0, 255], [256, 511], [1024, 1279], [8192, 8447]];

function range(fontnik, font, start, end) {
  return new Promise((resolve, reject) => {
    fontnik.range({ font, start, end }, (err, pbf) => (err ? reject(err) : resolve(pbf)));
  });
}

async function build(outDir, fontDir) {
  const fontnik = require('fontnik');
  for (const [stack, file] of Object.entries(STACKS)) {
    const font = fs.readFileSync(path.join(fontDir, file));
    const dir = path.join(outDir, stack);
    fs.mkdirSync(dir, { recursive: true });
    for (const [start, end] of RANGES) {
      const pbf = await range(fontnik, font, start, end);
      if (!pbf || pbf.length === 0) throw new Error(`${stack} ${start}-${end}: empty range`);
      fs.writeFileSync(path.join(dir, `${start}-${end}.pbf`), pbf);
    }
  }
}

if (require.main === module) {
  const [outDir, fontDir] = process.argv.slice(2);
  if (!outDir || !fontDir) {
    console.error('usage: glyph-ranges.js OUT_DIR FONT_DIR');
    process.exit(2);
  }
  build(outDir, fontDir).catch((e) => { console.error('glyph-ranges.js: ' + e.message); process.exit(1); });
}

module.exports = { STACKS, RANGES };
