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

test('menus open at the pointer but keep 220 px to the right edge and 340 (track 260) px to the bottom', () => {
  for (const [x, y, kind, want] of [
    [100, 100, 'map', { left: 100, top: 100 }], [1200, 700, 'map', { left: 1060, top: 460 }],
    [1200, 700, 'track', { left: 1060, top: 540 }], [10, 790, 'wp', { left: 10, top: 460 }], [5, 5, 'map', { left: 5, top: 5 }],
  ]) assert.deepEqual(M.menuPosition(x, y, 1280, 800, kind), want, `${x},${y} ${kind}`);
});
