'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../../ui/js/geodata/ox-undo.js');
const R = require('../../../ui/js/geodata/ox-route-store.js');

let wps = [];
R.setWaypointSource(() => wps);
R.setClock(() => Date.UTC(2026, 0, 1));
R.registerUndo();
function fresh() { R.fromSession({ routes: [] }); U.clear(); wps = []; }
const M = 1 / 111195;   // one metre of latitude in degrees
const wp = (id, name, lat, lng, radius = 0) => ({ id, name, lat, lng, radius });
const cols = (r) => r.labels.map((l, i) => [l, r.pointRadii[i], r.pointWaypointIds[i]]);

test('a rename relabels points linked by id and unlinked ones within 2 m; the radius follows only a properties save', () => {
  fresh();
  const k3 = wp('w3', 'КП3', 55, 37, 50);
  wps = [k3];
  const r = R.createRouteFromPoints(
    [{ lat: 55.01, lng: 37 }, { lat: 55 + 1 * M, lng: 37 }, { lat: 55 + 5 * M, lng: 37 }, { lat: 55 + 1.5 * M, lng: 37 }],
    'Гонка', ['КП3', 'КП3', 'КП3', 'Другая'], { pointWaypointIds: ['w3', null, null, 'w9'] });
  k3.name = 'КП3а';
  R.syncWaypointReferences(k3, 'КП3', false);
  assert.deepEqual(cols(r), [['КП3а', 0, 'w3'], ['КП3а', 0, 'w3'], ['КП3', 0, null], ['Другая', 0, 'w9']],
    'by id; within 2 m without id; 5 m away untouched; a point linked elsewhere untouched');
  R.syncWaypointReferences(k3, 'КП3а', true);
  assert.deepEqual(r.pointRadii, [50, 50, 0, 0]);
});

test('point radius: own, else the linked waypoint, else the fallback, else 30', () => {
  fresh();
  wps = [wp('a', 'Старт', 55, 37, 40), wp('b', 'Нет', 56, 37, 0)];
  const r = R.createRouteFromPoints([{ lat: 55, lng: 37 }, { lat: 56, lng: 37 }, { lat: 57, lng: 37 }], null, [],
    { pointRadii: [0, 0, -5] });
  assert.deepEqual([0, 1, 2].map((i) => R.getRoutePointRadius(r, i, 0)), [40, 30, 30]);
  assert.deepEqual([0, 1, 2].map((i) => R.getRoutePointRadius(r, i, 70)), [40, 70, 70]);
  r.pointRadii[0] = 15;
  assert.equal(R.getRoutePointRadius(r, 0, 70), 15);
  assert.deepEqual(r.labels, ['КП1', 'КП2', 'КП3'], 'missing labels are numbered');
  assert.equal(r.dashArray, '8 4');
  assert.equal(R.createRouteFromPoints([], 'x', [], { dashArray: '' }).dashArray, '', 'an explicit solid line stays solid');
});

test('the waypoint named like the label wins over the nearest within 2 m', () => {
  fresh();
  wps = [wp('near', 'Х', 55, 37), wp('named', 'финиш', 55 + 1.5 * M, 37)];
  const r = R.createRouteFromPoints([{ lat: 55, lng: 37 }, { lat: 56, lng: 37 }], null, [' Финиш ', 'КП2']);
  assert.equal(R.findWaypointForRoutePoint(r, 0).id, 'named');
  r.labels[0] = 'другое';
  assert.equal(R.findWaypointForRoutePoint(r, 0).id, 'near');
  assert.equal(R.findWaypointForRoutePoint(r, 1), null);
  assert.equal(R.findWaypointForRoutePoint(r, 7), null);
});

test('reordering and deleting keep the four lists aligned; moves of a waypoint carry its points', () => {
  fresh();
  const a = wp('a', 'A', 55, 37, 10), b = wp('b', 'B', 55.1, 37, 20), c = wp('c', 'C', 55.2, 37, 30);
  wps = [a, b, c];
  R.startBuilding();
  [a, b, c].forEach(R.addWaypointToBuild);
  const r = R.finishBuilding('  Тур  ').route;
  assert.equal(r.name, 'Тур');
  R.movePoint(r, 0, 2);
  assert.deepEqual(cols(r), [['B', 20, 'b'], ['C', 30, 'c'], ['A', 10, 'a']]);
  assert.equal(r.points[2].lat, 55);
  assert.equal(R.movePoint(r, 0, 5), false);
  b.lat = 55.15;
  assert.deepEqual(R.waypointMoved(b), [r]);
  assert.equal(r.points[0].lat, 55.15);
  assert.equal(R.deletePoint(r, 1), 'Точка маршрута удалена');
  assert.equal(R.deletePoint(r, 1), 'Минимум 2 точки в маршруте');
  assert.deepEqual(cols(r), [['B', 20, 'b'], ['A', 10, 'a']]);
  R.setLabel(r, 1, '   ');
  assert.equal(r.labels[1], 'КП2');
});

test('building: two points needed, cancel removes a new route or restores a continued one, delete undoes', () => {
  fresh();
  R.startBuilding();
  R.addFreePoint(55, 37);
  assert.deepEqual(R.finishBuilding(''), { error: '⚠ Нужно минимум 2 КП' });
  assert.equal(R.cancelBuilding(), 'Создание маршрута отменено');
  assert.deepEqual(R.state.routes, []);
  const r = R.createRouteFromPoints([{ lat: 55, lng: 37 }, { lat: 56, lng: 37 }], 'Р');
  R.continueBuilding(r);
  R.addFreePoint(57, 37);
  assert.equal(r.labels[2], 'КП3');
  assert.equal(R.cancelBuilding(), 'Редактирование маршрута отменено');
  assert.equal(r.points.length, 2);
  assert.equal(R.deleteRoute(r), 'Маршрут удалён (Ctrl+Z — вернуть)');
  assert.equal(U.undoLast(), '↩ Маршрут восстановлен: Р');
  assert.deepEqual(R.state.routes.map((x) => x.name), ['Р']);
  const saved = R.toSession();
  R.fromSession({ routeIdCounter: 4, routes: [{ ...saved.routes[0], points: [{ lat: 0, lng: 0 }, ...saved.routes[0].points],
    labels: ['ноль', 'КП1', 'КП2'] }] });
  assert.deepEqual([R.state.routes[0].labels, R.state.routeIdCounter], [['КП1', 'КП2'], 4]);
});

test('a new route takes the fixed colour or the six-colour palette by its id', () => {
  const cases = [
    ['fixed', '#123456', 1, '#123456'], ['fixed', '#123456', 7, '#123456'],
    ['palette', '#123456', 1, '#df4a4a'], ['palette', '#123456', 2, '#4a8adf'], ['palette', '#123456', 6, '#df4adf'],
    ['palette', '#123456', 7, '#df4a4a'], ['palette', '#123456', 10, '#4adf7a'],
  ];
  for (const [mode, color, id, want] of cases) {
    fresh();
    Object.assign(R.state.settings, { routeColorMode: mode, colorRoute: color });
    assert.equal(R.createRouteFromPoints([], null, [], { id }).color, want, `${mode} ${id}`);
  }
  Object.assign(R.state.settings, { routeColorMode: 'fixed', colorRoute: '#4a8adf' });
});

test('points added while building undo one by one, and only while that building lasts', () => {
  fresh();
  const r = R.startBuilding();
  R.addFreePoint(55, 37); R.addFreePoint(55.1, 37); R.addWaypointToBuild(wp('w', 'Финиш', 55.2, 37, 40));
  assert.equal(U.buttonState().title, 'Отменить: точка маршрута «Маршрут 1» (Ctrl+Z)');
  assert.equal(U.undoLast(), '↩ Отменено: точка маршрута');
  assert.deepEqual(cols(r), [['КП1', 0, null], ['КП2', 0, null]]);
  // The double click's duplicate and the map menu's removal take their action along.
  R.removeLastBuildPoint();
  assert.equal(U.size(), 1);
  R.addFreePoint(55.3, 37);
  R.finishBuilding('');
  assert.equal(U.undoLast(), 'Нечего отменять', 'a finished route keeps its points');
  assert.equal(r.points.length, 2);

  // Reordering or deleting in the panel drops the build's point actions; cancelling too.
  R.continueBuilding(r);
  R.addFreePoint(55.4, 37); R.addFreePoint(55.5, 37);
  assert.equal(R.moveBuildPoint(3, 0), true);
  assert.equal(U.size(), 0);
  R.addFreePoint(55.6, 37);
  assert.equal(R.deleteBuildPoint(0), true);
  assert.deepEqual(r.labels, ['КП1', 'КП2', 'КП3', 'КП5']);
  assert.equal(U.size(), 0);
  R.addFreePoint(55.7, 37);
  R.cancelBuilding();
  assert.equal(U.size(), 0);
  assert.equal(r.points.length, 2);
});

test('style edits touch the route and keep the width within 1–8', () => {
  fresh();
  const r = R.createRouteFromPoints([{ lat: 55, lng: 37 }, { lat: 56, lng: 37 }], 'Р', [], { updatedAt: '2020-01-01T00:00:00.000Z', syncedAt: '2020-01-02T00:00:00.000Z' });
  for (const [w, want] of [[5, 5], [0, 3], [9, 3], ['x', 3], [8, 8]]) {
    R.setStyle(r, '#abcdef', w, '3 6');
    assert.equal(r.width, want, String(w));
  }
  assert.deepEqual([r.color, r.dashArray, r.updatedAt, r.syncedAt], ['#abcdef', '3 6', '2026-01-01T00:00:00.000Z', null]);
  assert.deepEqual(R.LINE_STYLES.map((s) => s[0]), ['8 4', '', '3 6', '2 8']);
});
