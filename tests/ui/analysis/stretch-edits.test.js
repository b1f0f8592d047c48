'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../../ui/js/geodata/ox-undo.js');
const T = require('../../../ui/js/geodata/ox-track-store.js');

// Trimming, cutting and saving a stretch of a track chosen on the chart, and
// taking each back.
T.setClock(() => Date.UTC(2026, 0, 1));
T.registerUndo();
function fresh() { T.fromSession({ tracks: [] }); U.clear(); }
const line = (n) => Array.from({ length: n }, (_, i) => ({ lat: 55 + i * 0.001, lng: 37 }));
const data = (n) => Array.from({ length: n }, (_, i) => (i === 4 ? { ele: i, seg: 1 } : { ele: i }));
const shape = () => T.state.tracks.map((t) => `${t.name}:${t.points.length}`);
const eles = (t) => t.pointsData.map((d) => d.ele).join(',');

test('cut: two or three tracks sharing their boundary points; undo puts the track back in its place', () => {
  const cases = [
    { sel: [0, 3], names: ['Т (1):4', 'Т (2):7'], holding: 'Т (1)' },
    { sel: [3, 9], names: ['Т (1):4', 'Т (2):7'], holding: 'Т (2)' },
    { sel: [2, 6], names: ['Т (1):3', 'Т (2):5', 'Т (3):4'], holding: 'Т (2)' },
    { sel: [0, 9], error: 'Выделен весь трек — разрезать негде' },
    { sel: [5, 5], error: 'Участок слишком короткий' }
  ];
  for (const c of cases) {
    fresh();
    T.createTrackFromPoints(line(3), 'До');
    const t = T.createTrackFromPoints(line(10), 'Т', { pointsData: data(10), color: '#123456', width: 5 });
    T.createTrackFromPoints(line(3), 'После');
    const r = T.cutTrack(t, c.sel[0], c.sel[1]);
    if (c.error) { assert.equal(r.error, c.error); assert.deepEqual(shape(), ['До:3', 'Т:10', 'После:3']); continue; }
    assert.deepEqual(shape(), ['До:3', ...c.names, 'После:3'], JSON.stringify(c.sel));
    assert.equal(r.selected.name, c.holding);
    assert.ok(r.tracks.every((x) => x.color === '#123456' && x.width === 5));
    // every part starts a fresh line: no piece flag on a first point
    assert.ok(r.tracks.every((x) => !x.pointsData[0].seg), 'first points carry no piece flag');
    for (let k = 1; k < r.tracks.length; k++) {
      const prev = r.tracks[k - 1].pointsData, next = r.tracks[k].pointsData;
      assert.equal(prev[prev.length - 1].ele, next[0].ele, 'neighbours share their boundary point');
    }
    assert.equal(U.undoLast(), '↩ Отменено: разрезание трека');
    assert.deepEqual(shape(), ['До:3', 'Т:10', 'После:3']);
    assert.equal(eles(T.state.tracks[1]), '0,1,2,3,4,5,6,7,8,9');
    assert.equal(T.state.tracks[1].pointsData[4].seg, 1, 'the piece flag inside survives');
  }
});

test('trim keeps the stretch and undoes; the whole track is refused; save-apart leaves the track alone', () => {
  fresh();
  const t = T.createTrackFromPoints(line(10), 'Т', { pointsData: data(10) });
  assert.equal(T.trimTrack(t, 0, 9).error, 'Выделен весь трек — обрезать нечего');
  T.trimTrack(t, 4, 7);
  assert.equal(eles(t), '4,5,6,7');
  assert.equal(t.pointsData[0].seg, undefined, 'a kept piece start at the front starts no piece');
  U.undoLast();
  assert.equal(eles(t), '0,1,2,3,4,5,6,7,8,9');

  const r = T.saveStretch(t, 2, 5);
  assert.deepEqual(shape(), ['Т:10', 'Т — участок:4']);
  assert.equal(eles(r.track), '2,3,4,5');
  assert.equal(eles(t), '0,1,2,3,4,5,6,7,8,9');
  assert.notEqual(r.track.pointsData[2], t.pointsData[4], 'copies, not shared point data');
  assert.equal(U.undoLast(), '↩ Отменено: новый трек Т — участок');
  assert.deepEqual(shape(), ['Т:10']);
});
