'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../../ui/js/geodata/ox-undo.js');
const S = require('../../../ui/js/geodata/ox-waypoint-store.js');

let clock = Date.UTC(2026, 0, 1);
S.setClock(() => clock);
function fresh() { S.reset(); U.clear(); }
const names = () => S.state.waypoints.map((p) => p.name);

test('numbering: wpN never repeats, the counter rises for named points too and returns to 1 when the last point goes', () => {
  fresh();
  const a = S.addWaypoint(1, 1);
  const b = S.addWaypoint(1, 2, 'КП старт');
  const c = S.addWaypoint(1, 3);
  assert.deepEqual([a.name, a.num, b.name, b.num, c.name, c.num], ['wp1', 1, 'КП старт', 2, 'wp3', 3]);
  assert.deepEqual(S.state.waypointSets.map((s) => s.name), ['Набор 1'], 'the first point creates a set');

  S.deleteWaypoints([a, b, c]);
  assert.equal(S.state.wpCounter, 1);
  assert.equal(S.addWaypoint(0, 0).name, 'wp1');
  // An old wp1 (and wp3) back through undo: new names skip the taken ones.
  fresh();
  const p1 = S.addWaypoint(1, 1);
  S.deleteWaypoint(p1);
  assert.equal(S.state.wpCounter, 1);
  assert.match(U.undoLast(), /^↩ Восстановлена точка: wp1$/);
  assert.equal(S.addWaypoint(2, 2).name, 'wp2');
  assert.deepEqual(names(), ['wp1', 'wp2']);
});

test('undo of each waypoint edit, with the button naming the last applicable action', () => {
  fresh();
  assert.deepEqual(U.buttonState(), { enabled: false, title: 'Нечего отменять' });
  const a = S.addWaypoint(10, 10);
  assert.equal(U.buttonState().title, 'Отменить: добавление точки «wp1» (Ctrl+Z)');
  const b = S.addWaypoint(11, 11);
  S.deleteWaypoints([a, b]);
  assert.equal(U.buttonState().title, 'Отменить: удаление точек «2» (Ctrl+Z)');
  assert.equal(U.undoLast(), '↩ Восстановлено точек: 2');
  assert.deepEqual(names(), ['wp1', 'wp2']);

  clock += 1000;
  const before = { updatedAt: a.updatedAt, source: 'android', syncedAt: '2025-01-01T00:00:00.000Z' };
  Object.assign(a, before);
  S.moveWaypoint(a, { lat: 10, lng: 10 }, before, 12, 13);
  assert.equal(a.syncedAt, null, 'a drag is a local change');
  assert.equal(U.buttonState().title, 'Отменить: перемещение точки «wp1» (Ctrl+Z)');
  assert.equal(U.undoLast(), '↩ Точка возвращена: wp1');
  assert.deepEqual([a.lat, a.lng, a.source, a.syncedAt, a.updatedAt], [10, 10, 'android', before.syncedAt, before.updatedAt],
    'an untouched point counts as unchanged again');

  assert.equal(S.moveWaypoint(a, { lat: 10, lng: 10 }, before, 10, 10), false, 'a drag that ends where it began records nothing');
  S.deleteWaypoint(b);
  assert.equal(U.undoLast(), '↩ Восстановлена точка: wp2');
  assert.equal(U.undoLast(), '↩ Отменено: добавление точки');
  assert.equal(U.undoLast(), '↩ Отменено: добавление точки');
  assert.deepEqual(names(), []);
  assert.equal(U.undoLast(), 'Нечего отменять');
});

test('undo skips actions whose target is gone and reaches the next older one', () => {
  fresh();
  const a = S.addWaypoint(1, 1);
  const b = S.addWaypoint(2, 2);
  S.moveWaypoint(a, { lat: 1, lng: 1 }, null, 5, 5);
  // The dialog then moved it elsewhere: the drag's undo no longer applies.
  a.lat = 6;
  S.moveWaypoint(b, { lat: 2, lng: 2 }, null, 7, 7);
  S.deleteWaypoint(b);
  assert.equal(U.buttonState().title, 'Отменить: удаление точки «wp2» (Ctrl+Z)');
  assert.equal(U.undoLast(), '↩ Восстановлена точка: wp2');
  assert.equal(U.undoLast(), '↩ Точка возвращена: wp2');
  assert.equal(U.undoLast(), '↩ Отменено: добавление точки', 'the stale drag of wp1 was skipped');
  assert.deepEqual([a.lat, a.lng], [6, 5]);
  assert.deepEqual(names(), ['wp1']);
});

test('a deleted set takes the undo of its points\' deletions with it; a hidden set gets its point back hidden', () => {
  fresh();
  const first = S.ensureActiveSet();
  const a = S.addWaypoint(1, 1);
  const other = S.createWaypointSet('Второй');
  const b = S.addWaypoint(2, 2);
  const c = S.addWaypoint(3, 3);
  S.deleteWaypoint(a);
  S.deleteWaypoints([b]);
  S.deleteWaypoint(c);
  S.toggleSetVisibility(first.id);
  S.deleteWaypointSet(other.id);
  assert.equal(S.state.activeSetId, first.id);
  assert.equal(U.buttonState().title, 'Отменить: удаление точки «wp1» (Ctrl+Z)', 'only wp1 of the remaining set is offered');
  assert.equal(U.undoLast(), '↩ Восстановлена точка: wp1');
  assert.deepEqual(first.waypoints, [a]);
  assert.equal(S.isShown(a), false);
  assert.equal(U.undoLast(), '↩ Отменено: добавление точки', 'the adds are what is left');
});

test('the 51st action drops the oldest; a drawing session\'s actions leave together', () => {
  fresh();
  for (let i = 0; i < 51; i++) S.addWaypoint(i, i);
  assert.equal(U.size(), 50);
  let undone = 0;
  while (U.undoLast() !== 'Нечего отменять') undone++;
  assert.equal(undone, 50);
  assert.deepEqual(names(), ['wp1']);

  fresh();
  U.registerKind('addTrackPoint', { gone: () => false, apply: () => '↩ Отменено: точка трека' });
  U.setSessionTokenSource((a) => (a.type === 'addTrackPoint' ? 'draw-7' : null));
  S.addWaypoint(0, 0);
  U.push({ type: 'addTrackPoint' });
  U.push({ type: 'addTrackPoint' });
  assert.equal(U.buttonState().title, 'Отменить: точка трека (Ctrl+Z)');
  U.removeSession('draw-7');
  U.setSessionTokenSource(null);
  assert.equal(U.size(), 1);
  U.push({ type: 'mystery' });
  assert.equal(U.buttonState().title, 'Отменить: добавление точки «wp1» (Ctrl+Z)', 'a kind nobody handles is skipped');
});

test('table rows: the active set, search in name and description, and the four orders', () => {
  fresh();
  const pts = [['КП 10', 55.0, 37.0, 'брод'], ['КП 2', 56.0, 36.0, ''], ['база', 55.0, 36.5, 'КП рядом'], ['Кп 1', 54.0, 38.0, '']]
    .map(([n, lat, lng, desc]) => S.addWaypoint(lat, lng, n, { desc }));
  S.createWaypointSet('Пустой');
  assert.deepEqual(S.tableRows(''), []);
  S.setActiveSet(1);
  const rows = S.tableRows('');
  const order = (key, dir, center) => S.sortRows(rows, key, dir, center).map((p) => p.name);
  assert.deepEqual(order('name', 1), ['база', 'Кп 1', 'КП 2', 'КП 10']);
  assert.deepEqual(order('name', -1), ['КП 10', 'КП 2', 'Кп 1', 'база']);
  assert.deepEqual(order('num', -1), ['Кп 1', 'база', 'КП 2', 'КП 10']);
  assert.deepEqual(order('coords', 1), ['КП 2', 'база', 'КП 10', 'Кп 1'], 'north to south, then west to east');
  assert.deepEqual(order('dist', 1, { lat: 54.1, lng: 38 }), ['Кп 1', 'КП 10', 'база', 'КП 2']);
  assert.deepEqual(S.tableRows('кп').map((p) => p.name), ['КП 10', 'КП 2', 'база', 'Кп 1']);
  assert.deepEqual(S.tableRows('БРОД').map((p) => p.name), ['КП 10']);
  assert.equal(S.setOptionLabel(S.state.waypointSets[0]), 'Набор 1 (4)');
  S.toggleSetVisibility(1);
  assert.equal(S.setOptionLabel(S.state.waypointSets[0]), 'Набор 1 (4) [скрыт]');
});

test('session shapes: receiver names written as emoji, missing metadata as null and desktop', () => {
  fresh();
  const p = S.addWaypoint(1, 2, 'Лагерь', { icon: 'Campground', radius: -5, source: 'android' });
  p.createdAt = undefined;
  const doc = S.toSession();
  assert.deepEqual(doc.counters, { wpCounter: 2, waypointSetIdCounter: 2 });
  assert.deepEqual(doc.waypointSets, [{ id: 1, name: 'Набор 1', visible: true }]);
  assert.deepEqual({ ...doc.waypoints[0], id: 'x', updatedAt: 'u' }, { id: 'x', lat: 1, lng: 2, name: 'Лагерь', desc: '', icon: '⛺',
    color: '#df7a4a', radius: 30, num: 1, setId: 1, createdAt: null, updatedAt: 'u', source: 'android', syncedAt: null });
});

test('restore: sets first, points into their sets, counters from the document or from the numbers seen', () => {
  fresh();
  const added = [];
  S.setView({ pointAdded: (p) => added.push(p.name) });
  const restored = S.fromSession({
    counters: {},
    waypointSets: [{ id: 3, name: 'Скрытый', visible: false }, { id: 5, name: 'Основной' }],
    activeSetId: 9,
    waypoints: [
      { id: 'wp-a', lat: 55, lng: 37, name: 'A', num: 7, setId: 5, createdAt: '2025-01-01T00:00:00Z' },
      { id: 'wp-b', lat: 56, lng: 38, name: 'B', num: 2, setId: 3, icon: '', radius: 'x' },
      { id: 'wp-c', lat: 57, lng: 39, name: 'C', num: 3, setId: 42 },
      { id: 'wp-bad', lat: 'north', lng: 39, name: 'D', num: 99 },
    ],
  });
  S.setView({ pointAdded: () => {} });
  assert.deepEqual(restored.map((p) => p.name), ['A', 'B', 'C']);
  assert.deepEqual(added, ['A', 'B', 'C']);
  assert.equal(S.state.activeSetId, 3, 'an unknown active set falls back to the first set');
  assert.equal(S.state.wpCounter, 8);
  assert.equal(S.state.waypointSetIdCounter, 6);
  const b = restored[1];
  assert.deepEqual([b.icon, b.radius, S.isShown(b), S.setOf(restored[2])], ['⬤', 0, false, null]);
  assert.equal(restored[0].updatedAt, '2025-01-01T00:00:00.000Z');

  // What was written comes back the same.
  const doc = S.toSession();
  S.fromSession(doc);
  assert.deepEqual(S.toSession(), doc);
  assert.equal(S.fromSession({ counters: { wpCounter: 4 } }).length, 0);
  assert.deepEqual([S.state.wpCounter, S.state.waypointSets.length, S.state.activeSetId], [4, 0, null]);
});

test('findWaypointMatch: a same-named point within 25 m wins, else the nearest within 60 m', () => {
  fresh();
  // 0.0001° of latitude is about 11 m.
  S.addWaypoint(55.0002, 37, 'КП1');     // ~22 m
  S.addWaypoint(55.0001, 37, 'Брод');    // ~11 m
  S.addWaypoint(55.0004, 37, 'КП2');     // ~44 m
  const m = (label, lat = 55) => (S.findWaypointMatch(lat, 37, label) || { name: null }).name;
  assert.equal(m('КП1'), 'КП1');
  assert.equal(m('КП2'), 'Брод', 'same name but beyond 25 m: the nearest wins');
  assert.equal(m('нет'), 'Брод');
  assert.equal(m('КП2', 54.9994), null, 'nothing within 60 m');
});
