'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const I = require('../../../ui/js/shell/ox-icons.js');

const fs = require('node:fs');
const path = require('node:path');

const UI = path.join(__dirname, '../../../ui');

// The text from `open` (just past a call's opening parenthesis) to its
// closing one, cut at its top-level commas; quotes and nesting respected.
function callArguments(text, open) {
  const args = [];
  let depth = 0, quote = null, from = open;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (quote) { if (c === '\\') i++; else if (c === quote) quote = null; continue; }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if ('([{'.includes(c)) depth++;
    else if (')]}'.includes(c)) { if (depth-- === 0) { args.push(text.slice(from, i)); return args; } }
    else if (c === ',' && depth === 0) { args.push(text.slice(from, i)); from = i + 1; }
  }
  return args;
}

// Every icon name the interface asks the sprite for, read from its markup
// and scripts: sprite references in the page, the names handed to oxIcon or
// to a helper that hands its argument on to it, and what the icon choosers
// (getLayerIcon and the like) answer.
function namesTheInterfaceAsksFor() {
  const files = [path.join(UI, 'index.html')];
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p); else if (e.name.endsWith('.js') && e.name !== 'ox-icons.js') files.push(p);
  });
  walk(path.join(UI, 'js'));
  const asked = new Map();   // name → where it was asked for
  const ask = (name, where) => { if (!asked.has(name)) asked.set(name, where); };
  const literals = (text) => [...text.matchAll(/'([a-z][a-z-]*)'/g)].map((m) => m[1]);
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    const where = path.relative(UI, file);
    for (const m of text.matchAll(/#ox-i-([a-z][a-z-]*)/g)) ask(m[1], where);
    const takers = new Map([['oxIcon', 0]]);
    for (const m of text.matchAll(/function (\w+)\(([^)]*)\)\s*\{/g)) {
      const params = m[2].split(',').map((p) => p.trim());
      const body = callArguments(text, m.index + m[0].length).join(',');
      const handed = params.findIndex((p) => p && new RegExp('oxIcon\\(' + p + '\\b').test(body));
      if (handed >= 0 && m[1] !== 'oxIcon') takers.set(m[1], handed);
      if (/Icon$/.test(m[1])) for (const r of body.matchAll(/return '([a-z][a-z-]*)'/g)) ask(r[1], where + ' ' + m[1]);
    }
    for (const [fn, index] of takers) {
      for (const m of text.matchAll(new RegExp('(?<![\\w.]|function )' + fn + '\\(', 'g'))) {
        const arg = callArguments(text, m.index + m[0].length)[index] || '';
        for (const name of literals(arg)) ask(name, `${where} ${fn}(…)`);
      }
    }
  }
  return asked;
}

test('every icon the interface asks for is in the sprite, each a well-formed 24 × 24 symbol', () => {
  const asked = namesTheInterfaceAsksFor();
  // Each way of asking is seen, so a scan that went blind would show here.
  for (const name of ['folder', 'add-wp', 'lock-open', 'eye-off', 'my-location', 'satellite', 'sliders']) {
    assert.ok(asked.has(name), `the scan found no request for "${name}"`);
  }
  const missing = [...asked].filter(([name]) => !I.OX_ICON_NAMES.includes(name)).map(([name, where]) => `${name} (${where})`);
  assert.deepEqual(missing, [], 'drawn as a blank icon');
  const sprite = I.spriteMarkup();
  const symbols = sprite.match(/<symbol id="ox-i-[a-z-]+" viewBox="0 0 24 24"[^>]*>.*?<\/symbol>/g);
  assert.equal(symbols.length, I.OX_ICON_NAMES.length);
  for (const s of symbols) {
    const inner = s.replace(/^<symbol[^>]*>|<\/symbol>$/g, '');
    const opened = (inner.match(/<(path|circle|rect)\b/g) || []).length;
    const closed = (inner.match(/\/>/g) || []).length;
    assert.ok(opened > 0 && opened === closed, s.slice(0, 40));
    assert.ok(!/fill="#|stroke="#/.test(inner), 'drawn in the current colour: ' + s.slice(0, 40));
  }
});

test('oxIcon refers to the sprite and keeps markup out of names and classes', () => {
  assert.equal(I.oxIcon('layers'), '<svg class="ox-icon" aria-hidden="true" focusable="false"><use href="#ox-i-layers"></use></svg>');
  assert.equal(I.oxIcon('eye"><script>', 'big <b>'), '<svg class="ox-icon big b" aria-hidden="true" focusable="false"><use href="#ox-i-eyescript"></use></svg>');
});
