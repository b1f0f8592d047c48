'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../../ui/js/geodata/ox-undo.js');
const T = require('../../../ui/js/geodata/ox-track-store.js');

T.setClock(() => Date.UTC(2026, 0, 1));
T.registerUndo();
function fresh() { T.fromSession({ tracks: [] }); U.clear(); }
const line = (n, lat0 = 55) => Array.from({ length: n }, (_, i) => ({ lat: lat0 + i * 0.001, lng: 37 }));
const shape = () => T.state.tracks.map((t) => `${t.name}:${t.points.length}`);

test('cancelling a drawing removes its point actions and the new track; older actions stay', () => {
  fresh();
  const old = T.createTrackFromPoints(line(3), 'Старый');
  T.reverseTrack(old);
  const t = T.startDrawing();
  assert.equal(t.name, 'Трек 2');
  T.addDrawPoint(55, 37); T.addDrawPoint(55.1, 37);
  assert.equal(U.size(), 3);
  T.cancelDrawing();
  assert.deepEqual(shape(), ['Старый:3']);
  // The point actions went; one action brings the whole drawing back.
  assert.deepEqual(U.actions().map((a) => a.type), ['trackGeometry', 'cancelDrawing']);
  assert.equal(U.undoLast(), '↩ Рисование трека возвращено: Трек 2');
  assert.deepEqual(shape(), ['Старый:3', 'Трек 2:2']);
  assert.equal(t.isNew, undefined);
  assert.equal(U.undoLast(), '↩ Отменено: правка трека');
  // A continued track returns to its snapshot instead; two points added come back with undo, one does not count.
  T.continueDrawing(old);
  T.addDrawPoint(56, 37);
  T.cancelDrawing();
  assert.deepEqual(shape(), ['Старый:3', 'Трек 2:2']);
  assert.equal(U.size(), 0);
  T.continueDrawing(old);
  T.addDrawPoint(56, 37); T.addDrawPoint(56.1, 37);
  T.cancelDrawing();
  assert.deepEqual(shape(), ['Старый:3', 'Трек 2:2']);
  assert.equal(U.undoLast(), '↩ Рисование трека возвращено: Старый');
  assert.deepEqual(shape(), ['Старый:5', 'Трек 2:2']);
  // A new drawing of one point is simply gone.
  T.startDrawing(); T.addDrawPoint(57, 37);
  T.cancelDrawing();
  assert.deepEqual([shape(), U.size()], [['Старый:5', 'Трек 2:2'], 0]);
});

test('finishing needs two points; undo takes drawn points back one by one only while drawing', () => {
  fresh();
  const old = T.createTrackFromPoints(line(3), 'Старый');
  T.reverseTrack(old);
  T.startDrawing();
  T.addDrawPoint(55, 37);
  assert.deepEqual(T.finishDrawing(), { error: '⚠ Нужно минимум 2 точки' });
  T.addDrawPoint(55.001, 37); T.addDrawPoint(55.002, 37); T.addDrawPoint(55.003, 37);
  T.dropLastDrawPoint();
  assert.equal(U.undoLast(), '↩ Отменено: точка трека');
  const t = T.finishDrawing().track;
  assert.equal(t.isNew, undefined);
  assert.deepEqual([t.points.length, t.pointsData.length], [2, 2]);
  // The finished track keeps its points: undo reaches the edit made before the drawing.
  assert.deepEqual(U.actions().map((a) => a.type), ['trackGeometry']);
  assert.equal(U.undoLast(), '↩ Отменено: правка трека');
  assert.equal(U.undoLast(), 'Нечего отменять');
  assert.deepEqual(shape(), ['Старый:3', 'Трек 2:2']);

  // Likewise a continued track: its added points stay once the continuation ends.
  T.continueDrawing(t);
  T.addDrawPoint(55.01, 37); T.addDrawPoint(55.02, 37);
  T.finishDrawing();
  assert.equal(U.buttonState().enabled, false);
  assert.equal(U.undoLast(), 'Нечего отменять');
  assert.deepEqual(shape(), ['Старый:3', 'Трек 2:4']);
  assert.equal(T.toSession().tracks.length, 2);
});

test('split, join, reverse and delete each come back with one undo', () => {
  fresh();
  const a = T.createTrackFromPoints(line(5), 'Лес');
  a.pointsData = [{ ele: 1 }, {}, {}, { seg: 1 }, {}];
  const tracksNow = () => JSON.stringify(T.toSession().tracks);
  const before = tracksNow();

  assert.deepEqual(T.splitTrack(a, 0), { error: 'Выберите место внутри трека — не первую и не последнюю точку' });
  const s = T.splitTrack(a, 2);
  assert.deepEqual(shape(), ['Лес:3', 'Лес (2):3']);
  assert.equal(s.created.color, a.color);
  const j = T.joinTracks(s.created, a);
  assert.equal(j.text, 'Треки соединены: «Лес (2)» + «Лес»');
  assert.deepEqual(shape(), ['Лес (2):5']);
  assert.equal(U.undoLast(), '↩ Отменено: соединение треков');
  assert.deepEqual(shape(), ['Лес:3', 'Лес (2):3']);
  assert.equal(U.undoLast(), '↩ Отменено: разбиение трека');
  assert.equal(tracksNow(), before);

  T.reverseTrack(a);
  assert.equal(T.deleteTrack(a), 'Трек удалён (Ctrl+Z — вернуть)');
  assert.deepEqual(shape(), []);
  U.undoLast(); U.undoLast();
  assert.equal(tracksNow(), before);
  assert.deepEqual(T.deletePoint(a, 1), { ok: true });
  assert.deepEqual(T.deletePoint(a, 1), { ok: true });
  assert.deepEqual(T.deletePoint(a, 1), { ok: true });
  assert.deepEqual(T.deletePoint(a, 0), { error: 'В треке должно быть минимум 2 точки' });
});

test('a split during drawing ends the drawing; deleting a track still drawn records nothing', () => {
  fresh();
  const t = T.startDrawing();
  [0, 1, 2, 3].forEach((i) => T.addDrawPoint(55 + i * 0.001, 37));
  T.splitTrack(t, 1);
  assert.equal(T.drawing(), null);
  assert.deepEqual([t.isNew, U.actions().map((a) => a.type)], [undefined, ['splitTrack']]);
  const u = T.startDrawing();
  assert.equal(T.deleteTrack(u), 'Трек удалён');
  assert.deepEqual(U.actions().map((a) => a.type), ['splitTrack']);
});

test('restore drops bad points with their data, short tracks, and keeps the counter', () => {
  fresh();
  T.fromSession({ trackIdCounter: 9, tracks: [
    { id: 4, name: 'A', points: [{ lat: 0, lng: 0 }, { lat: 55, lng: 37 }, { lat: 91, lng: 1 }, { lat: 55.1, lng: 37 }],
      pointsData: [{ ele: 0 }, { ele: 1, seg: 1 }, { ele: 2 }, { ele: 3 }] },
    { id: 5, name: 'B', points: [{ lat: 0, lng: 0 }, { lat: 55, lng: 37 }] }
  ] });
  assert.deepEqual(T.state.tracks.map((t) => [t.id, t.pointsData]), [[4, [{ ele: 1 }, { ele: 3 }]]]);
  assert.equal(T.state.trackIdCounter, 9);
  assert.equal(T.createTrackFromPoints(line(2)).name, 'Трек 9');
  // An id from a file raises the counter past itself.
  T.createTrackFromPoints(line(2), 'X', { id: 30 });
  assert.equal(T.state.trackIdCounter, 31);
});

test('refusals: a deleted first track, a track being drawn, a point that is gone', () => {
  fresh();
  const a = T.createTrackFromPoints(line(3), 'A');
  const b = T.createTrackFromPoints(line(3, 56), 'B');
  T.deleteTrack(a);
  assert.deepEqual(T.joinTracks(a, b), { error: 'Первый трек уже удалён' });
  const d = T.startDrawing();
  T.addDrawPoint(57, 37); T.addDrawPoint(57.1, 37);
  assert.deepEqual(T.joinTracks(b, d), { error: 'Сначала завершите рисование трека' });
  assert.deepEqual(T.deletePoint(b, 7), { error: 'Точка трека уже недоступна' });
  assert.deepEqual(shape(), ['B:3', 'Трек 3:2']);
});
