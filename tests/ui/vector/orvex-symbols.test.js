'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../../../ui/js/vector/orvex-symbols.js');
const { fakeCanvas } = require('./fake-canvas.js');

test('symbol images: one per outdoor class and two patterns, sized by the clamped pixel ratio', () => {
  const cases = [[1, 26, 24, 1], [2, 52, 48, 2], [0.5, 26, 24, 1], [5, 78, 72, 3], [1.5, 39, 36, 1.5], ['x', 26, 24, 1]];
  for (const [ratio, size, tile, used] of cases) {
    const images = S.topoImages(ratio, fakeCanvas);
    assert.deepEqual(Object.keys(images), [...Object.keys(S.OUTDOOR).map((c) => 'topo-' + c), 'topo-bog-pattern', 'topo-reed-pattern']);
    assert.deepEqual([images['topo-spring'].data.width, images['topo-spring'].data.height], [size, size], String(ratio));
    assert.deepEqual([images['topo-reed-pattern'].data.width, images['topo-reed-pattern'].data.height], [tile, tile], String(ratio));
    assert.equal(images['topo-cave'].pixelRatio, used);
  }
  assert.equal(S.topoImages(0.6, fakeCanvas)['topo-bog-pattern'].data.width, 24);
});

test('a symbol is a white shape, the coloured shape inset by 8 %, then a white glyph in its box', () => {
  const made = [];
  const canvas = (w, h) => { const c = fakeCanvas(w, h); made.push(c); return c; };
  S.topoImages(2, canvas);
  const names = Object.keys(S.OUTDOOR);
  const fills = (c) => c.ctx.calls.filter((x) => x[0] === 'set fillStyle').map((x) => x[1]);
  names.forEach((cls, i) => {
    const c = made[i];
    assert.deepEqual(fills(c).slice(0, 2), ['#ffffff', S.OUTDOOR[cls].colour], cls);
    const widths = c.ctx.calls.filter((x) => x[0] === 'set lineWidth').map((x) => x[1]);
    assert.ok(widths.length === 1 && widths[0] > 0, cls);
    if (S.OUTDOOR[cls].shape === 'circle') {
      const arcs = c.ctx.calls.filter((x) => x[0] === 'arc');
      assert.deepEqual(arcs.slice(0, 2).map((a) => a[3]), [26, 26 - 52 * 0.08], cls);
    }
  });
  const bog = made[names.length].ctx.calls;
  const reed = made[names.length + 1].ctx.calls;
  assert.equal(bog.filter((x) => x[0] === 'stroke').length, 2, 'two dashes');
  assert.equal(reed.filter((x) => x[0] === 'stroke').length, 8, 'two dashes and two tufts of three');
  assert.ok(!bog.some((x) => x[0] === 'fill' || x[0] === 'fillRect'), 'patterns keep a transparent background');
});
