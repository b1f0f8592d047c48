'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/session/ox-clear-model.js');

const fixedTime = (ms) => new Date(ms).toISOString().slice(0, 16).replace('T', ' ');

const full = {
  sets: [{ id: 1, name: 'Основной', visible: true, count: 3 }, { id: 2, name: '', visible: false, count: 2 }, { id: 3, name: 'Пустой', visible: true, count: 0 }],
  loose: 1,
  tracks: [{ id: 4, name: 'Утро', points: 120, km: 12.345, visible: true }, { id: 5, name: '', points: 2, km: 0.04, visible: false }],
  routes: [{ id: 7, name: 'СУ-1', points: 5, km: 33.36, visible: true }],
  roadRoutes: [{ key: 1, name: 'A → B', km: 8.25, visible: false }],
  temp: { rulerPoints: 3, search: false, roadDraft: true, downloadArea: true },
  gpx: [{ id: 'gpx-1', name: 'day.gpx', importedAt: '2026-05-01T08:30:00.000Z', source: 'desktop' }, { id: 'gpx-2', name: '', importedAt: null, source: 'server' }],
  register: 4,
};

test('rows in their fixed order with titles, details and what each removes', () => {
  assert.deepEqual(M.rows(full, fixedTime).map((r) => [r.title, r.detail, r.count]), [
    ['Точки: Основной', '3 точки', 3],
    ['Точки: Набор', '2 точки · скрыт', 2],
    ['Точки без набора', '1 точка', 1],
    ['Трек: Утро', '120 точек · 12,3 км', 1],
    ['Трек: #5', '2 точки · 0,0 км · скрыт', 1],
    ['Маршрут по КП: СУ-1', '5 КП · 33,4 км', 1],
    ['По дорогам: A → B', '8,3 км · скрыт', 1],
    ['Временные построения', 'линейка: 3 точки · черновик маршрута по дорогам · область загрузки', 3],
    ['GPX пакет: day.gpx', 'импортирован 2026-05-01 08:30', 1],
    ['GPX пакет: gpx-2', 'синхронизация/обмен', 1],
    ['Список загруженных файлов', '4 записи в меню «Файлы»', 4],
  ]);
  assert.equal(M.countLine(full), 'Точек: 6 · Треков: 2 · По КП: 1 · По дорогам: 1 · GPX: 2');
});

test('an empty map has no rows; quick buttons are disabled at zero', () => {
  const empty = { sets: [{ id: 1, name: 'Основной', visible: true, count: 0 }], loose: 0, tracks: [], routes: [], roadRoutes: [], temp: {}, gpx: [], register: 0 };
  assert.equal(M.isEmpty(empty), true);
  assert.equal(M.isEmpty({ ...empty, register: 1 }), false, 'a register alone is data');
  assert.deepEqual(M.quickButtons({ ...empty, tracks: full.tracks }).map((b) => [b.text, b.disabled]),
    [['Точки (0)', true], ['Треки (2)', false], ['Маршруты по КП (0)', true], ['По дорогам (0)', true]]);
});

test('confirmation, result and delete button texts', () => {
  assert.deepEqual(M.confirmation('Маршруты по КП', 3),
    { message: 'Удалить все маршруты по кп (3)?\n\nЭто действие нельзя отменить.', title: 'Удалить маршруты по кп' });
  assert.equal(M.quickResult('Треки', 2), '🗑 Треки удалены: 2');
  assert.equal(M.quickResult('Маршруты по дорогам', 0), 'Маршруты по дорогам: нечего удалять');
  assert.equal(M.deleteButtonText(0), 'Удалить');
  assert.equal(M.deleteButtonText(4), 'Удалить (4)');
});
