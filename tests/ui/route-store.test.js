'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../ui/js/ox-undo.js');
const R = require('../../ui/js/ox-route-store.js');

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
