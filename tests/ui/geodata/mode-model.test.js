'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/geodata/ox-mode-model.js');

function harness(session) {
  const log = { toasts: [], entered: [] };
  M.setHooks({ activeSession: () => session.current, entered: (m) => log.entered.push(m), toast: (t) => log.toasts.push(t) });
  M.reset();
  return log;
}

test('modes toggle, name themselves, and hand mode says "Обзор"', () => {
  const log = harness({ current: null });
  assert.equal(M.mode(), 'hand');
  M.toggleMode('waypoint');
  assert.equal(M.clickAction(), 'addWaypoint');
  M.toggleMode('waypoint');
  M.toggleMode('ruler');
  M.requestHandMode();
  assert.deepEqual(log.entered, ['waypoint', 'hand', 'ruler', 'hand']);
  assert.deepEqual(log.toasts, ['Режим: Добавить точку (клик)', 'Обзор', 'Режим: Линейка', 'Обзор']);
  assert.equal(M.setMode('flying'), false);
  assert.equal(M.clickAction(), null);
});

test('a drawing session keeps its mode: W and H bring it forward instead', () => {
  let focused = 0;
  const session = { current: null };
  const log = harness(session);
  M.setMode('track');
  session.current = { name: 'рисование трека', mode: 'track', focus: () => focused++ };
  log.toasts.length = 0;
  assert.equal(M.toggleMode('waypoint'), false);
  assert.equal(M.requestHandMode(), false);
  assert.equal(M.mode(), 'track');
  assert.equal(focused, 2);
  assert.deepEqual(log.toasts, ['Сначала завершите или отмените рисование трека', 'Сначала завершите или отмените рисование трека']);
});

test('keys by code (any layout); letters only without Ctrl; text fields keep their keys except Esc', () => {
  const k = (code, extra = {}, field = false) => M.keyAction({ code, key: extra.key || '', ...extra }, field);
  for (const [code, extra, field, want] of [
    ['KeyW', {}, false, 'waypoint'], ['KeyW', { key: 'ц' }, false, 'waypoint'], ['KeyH', {}, false, 'hand'], ['Space', { key: ' ' }, false, 'hand'],
    ['KeyT', {}, false, 'newTrack'], ['KeyR', {}, false, 'newRoute'], ['KeyM', {}, false, 'ruler'], ['KeyD', {}, false, 'downloadArea'],
    ['KeyL', {}, false, 'layers'], ['KeyK', {}, false, 'lock'], ['KeyF', {}, false, 'fitAll'], ['Delete', { key: 'Delete' }, false, 'deleteTarget'],
    ['KeyZ', { ctrlKey: true }, false, 'undo'], ['KeyS', { ctrlKey: true }, false, 'saveGpx'], ['KeyW', { ctrlKey: true }, false, null],
    ['KeyW', { altKey: true }, false, null], ['KeyW', {}, true, null], ['KeyZ', { ctrlKey: true }, true, null],
    ['Escape', { key: 'Escape' }, true, 'escape'], ['KeyQ', {}, false, null],
  ]) assert.equal(k(code, extra, field), want, `${code} ${JSON.stringify(extra)} field=${field}`);
});

test('Enter ends a drawing (track, route, route editing) and nothing else; a field or a modifier keeps it', () => {
  const enter = (mode, extra = {}, field = false) => { M.setMode(mode); return M.keyAction({ code: 'Enter', key: 'Enter', ...extra }, field); };
  harness({ current: null });
  for (const [mode, extra, field, want] of [
    ['track', {}, false, 'finishDrawing'], ['route', {}, false, 'finishDrawing'], ['routeedit', {}, false, 'finishDrawing'],
    ['hand', {}, false, null], ['waypoint', {}, false, null], ['ruler', {}, false, null],
    ['track', {}, true, null], ['track', {}, 'offered', null], ['track', { ctrlKey: true }, false, null], ['track', { shiftKey: true }, false, null],
  ]) assert.equal(enter(mode, extra, field), want, `${mode} ${JSON.stringify(extra)} field=${field}`);
});

test('a field the program only offered lets Delete through to the object until the user takes it up', () => {
  const key = (k, extra = {}) => ({ key: k, code: k.length === 1 ? 'Key' + k.toUpperCase() : k, ...extra });
  // What each key does in an offered field, and whether it takes the field up for editing.
  for (const [e, action, takesUp] of [
    [key('Delete'), 'deleteTarget', false],
    [key('Delete', { shiftKey: true }), null, false],
    [key('Escape'), 'escape', false],
    [key('Tab'), null, false], [key('Shift'), null, false], [key('Control'), null, false],
    [key('w'), null, true], [key('ц', { code: 'KeyW' }), null, true], [key('Backspace'), null, true],
    [key('ArrowLeft'), null, true], [key('Home'), null, true], [key('End'), null, true], [key('Enter'), null, true],
    [key('z', { ctrlKey: true }), null, true],
  ]) {
    assert.equal(M.keyAction(e, 'offered'), action, `offered: ${JSON.stringify(e)}`);
    assert.equal(M.keyTakesUpField(e), takesUp, `takes up: ${JSON.stringify(e)}`);
  }
  // Taken up, the field keeps Delete for its text.
  assert.equal(M.keyAction(key('Delete'), true), null);
  assert.equal(M.keyAction(key('Delete'), false), 'deleteTarget');
});

test('while drawing, only the second click of a double click landing by the first adds no point', () => {
  const at = (x, y, detail = 1) => ({ x, y, detail });
  for (const [click, previous, adds] of [
    [at(100, 100), null, true],
    [at(100, 100), { x: 100, y: 100 }, true],          // two single clicks at one place: the user meant both
    [at(100, 100, 2), { x: 100, y: 100 }, false],      // the double click's second click
    [at(106, 100, 2), { x: 100, y: 100 }, false],      // a hand that shook by 6 px
    [at(104, 105, 2), { x: 100, y: 100 }, true],       // 6.4 px away: a click of its own
    [at(300, 100, 2), { x: 100, y: 100 }, true],
    [at(100, 100, 3), { x: 100, y: 100 }, false],      // a triple click adds one point too
    [at(100, 100, 2), null, true],                      // a double click with no first click seen
    [at(100, 100, 0), { x: 100, y: 100 }, true],       // a click made by a program carries no count
  ]) assert.equal(M.drawClickAdds(click, previous), adds, `${JSON.stringify(click)} after ${JSON.stringify(previous)}`);
});

test('menus open at the pointer but keep 220 px to the right edge and 340 (track 260) px to the bottom', () => {
  for (const [x, y, kind, want] of [
    [100, 100, 'map', { left: 100, top: 100 }], [1200, 700, 'map', { left: 1060, top: 460 }],
    [1200, 700, 'track', { left: 1060, top: 540 }], [10, 790, 'wp', { left: 10, top: 460 }], [5, 5, 'map', { left: 5, top: 5 }],
  ]) assert.deepEqual(M.menuPosition(x, y, 1280, 800, kind), want, `${x},${y} ${kind}`);
});
