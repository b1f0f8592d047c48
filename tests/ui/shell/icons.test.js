'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const I = require('../../../ui/js/shell/ox-icons.js');

// The names other modules ask for; a renamed or missing symbol shows as a blank icon.
const NAMES = ('folder pin add-wp track route flag edit lock compass navigation download signal server eye eye-off delete ' +
  'settings info more layers close sun moon monitor sliders map layers-o user add open help gauge my-location lock-open ruler ' +
  'cloud-sync search road palette chevron-down chevron-up chevron-left chevron-right play cloud-download cloud-upload ' +
  'cloud-check refresh rotate-left check undo swap-vert swap-horiz scissors move pause stop save file copy globe chat group ' +
  'satellite terrain bike battery').split(' ');

test('the sprite holds exactly the 67 named symbols, each a well-formed 24 × 24 symbol', () => {
  assert.deepEqual(I.OX_ICON_NAMES, NAMES);
  const sprite = I.spriteMarkup();
  const symbols = sprite.match(/<symbol id="ox-i-[a-z-]+" viewBox="0 0 24 24"[^>]*>.*?<\/symbol>/g);
  assert.equal(symbols.length, 67);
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
