'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { stringifier } = require('../../../ui/js/session/ox-json-text.js');

function sliced(value, indent, sliceEvery) {
  const s = stringifier(value, indent);
  let calls = 0, budget = 0;
  while (!s.step(() => (++budget % sliceEvery) !== 0)) calls++;
  return { text: s.text(), calls };
}

test('the text made in slices is exactly JSON.stringify', () => {
  const when = new Date(Date.UTC(2023, 4, 1));
  const cases = [
    ['a session', {
      version: 1, savedAt: when, skip: undefined, fn() {},
      tracks: [{ id: 1, name: 'Трек "1"\n', points: [{ lat: 55.1, lng: 37.2 }, { lat: -1e-7, lng: 180 }],
        pointsData: [{}, { ele: 12.5, time: '2023-05-01T06:00:00Z', nested: { deep: [1, [2, { x: null }]] } }], empty: [], none: {} }],
      list: [1, undefined, () => 1, NaN, Infinity, 'x', null, true], emptyTop: {}
    }],
    ['an empty object', {}], ['an empty list', []], ['a string', 'строка'], ['a number', 3.25], ['null', null],
    ['undefined', undefined], ['only left-out keys', { a: undefined, b() {} }],
  ];
  for (const [what, value] of cases) {
    for (const indent of [2, 0, '\t']) {
      assert.equal(sliced(value, indent, 3).text, JSON.stringify(value, null, indent), `${what}, indent ${JSON.stringify(indent)}`);
    }
  }
});

test('a long list is written over many slices', () => {
  const points = Array.from({ length: 20000 }, (_, i) => ({ lat: 55 + i * 1e-6, lng: 37, d: { ele: i } }));
  const value = { tracks: [{ points }] };
  const s = stringifier(value, 2);
  let calls = 0;
  while (!s.step(() => false)) calls++;
  assert.ok(calls >= 9, String(calls));
  assert.equal(s.text(), JSON.stringify(value, null, 2));
  assert.ok(s.pieces().length >= 9);
  assert.equal(s.pieces().join(''), s.text());
  assert.equal(s.length(), s.text().length);
});
