// What the "Удалить данные" dialog offers, as data: its rows in their fixed
// order, the count line, the quick categories and their confirmations. The
// dialog module gathers a snapshot of the working data and renders these.
(function (root) {
  'use strict';

  var Tx = root.OxTexts || require('../shell/ox-texts.js');

  function km1(v) { return Tx.fixed(Number(v) || 0, 1); }
  function hiddenMark(visible) { return visible === false ? ' · скрыт' : ''; }

  // snapshot: {sets: [{id, name, visible, count}], loose, tracks: [{id, name,
  // points, km, visible}], routes: [same], roadRoutes: [{key, name, km,
  // visible}], temp: {rulerPoints, search, roadDraft, downloadArea},
  // gpx: [{id, name, importedAt, source}], register: n}
  function temporaryParts(temp) {
    var t = temp || {};
    var parts = [];
    if (t.rulerPoints > 0) parts.push('линейка: ' + Tx.counted(t.rulerPoints, 'points'));
    if (t.search) parts.push('результат поиска');
    if (t.roadDraft) parts.push('черновик маршрута по дорогам');
    if (t.downloadArea) parts.push('область загрузки');
    return parts;
  }

  function gpxDetail(d, formatTime) {
    var at = Date.parse(d.importedAt || '');
    if ((d.source || 'desktop') === 'desktop' && isFinite(at)) return 'импортирован ' + formatTime(at);
    return 'синхронизация/обмен';
  }

  function ruTime(ms) { return new Date(ms).toLocaleString('ru-RU'); }

  // Rows: {key, kind, ref, title, detail, count}; count is how many
  // objects (register entries one by one) the row removes.
  function rows(s, formatTime) {
    var fmt = formatTime || ruTime;
    var out = [];
    (s.sets || []).forEach(function (set) {
      if (!(set.count > 0)) return;
      out.push({ key: 'set:' + set.id, kind: 'set', ref: set.id, title: 'Точки: ' + (set.name || 'Набор'),
        detail: Tx.counted(set.count, 'points') + hiddenMark(set.visible), count: set.count });
    });
    if (s.loose > 0) out.push({ key: 'loose', kind: 'loose', ref: null, title: 'Точки без набора', detail: Tx.counted(s.loose, 'points'), count: s.loose });
    (s.tracks || []).forEach(function (t) {
      out.push({ key: 'track:' + t.id, kind: 'track', ref: t.id, title: 'Трек: ' + (t.name || '#' + t.id),
        detail: Tx.counted(t.points, 'points') + ' · ' + km1(t.km) + ' км' + hiddenMark(t.visible), count: 1 });
    });
    (s.routes || []).forEach(function (r) {
      out.push({ key: 'route:' + r.id, kind: 'route', ref: r.id, title: 'Маршрут по КП: ' + (r.name || '#' + r.id),
        detail: r.points + ' КП · ' + km1(r.km) + ' км' + hiddenMark(r.visible), count: 1 });
    });
    (s.roadRoutes || []).forEach(function (r) {
      out.push({ key: 'road:' + r.key, kind: 'road', ref: r.key, title: 'По дорогам: ' + (r.name || '#' + r.key),
        detail: km1(r.km) + ' км' + hiddenMark(r.visible), count: 1 });
    });
    var temp = temporaryParts(s.temp);
    if (temp.length) out.push({ key: 'temp', kind: 'temp', ref: null, title: 'Временные построения', detail: temp.join(' · '), count: temp.length });
    (s.gpx || []).forEach(function (d) {
      out.push({ key: 'gpx:' + d.id, kind: 'gpx', ref: d.id, title: 'GPX пакет: ' + (d.name || d.id), detail: gpxDetail(d, fmt), count: 1 });
    });
    if (s.register > 0) {
      out.push({ key: 'register', kind: 'register', ref: null, title: 'Список загруженных файлов',
        detail: Tx.counted(s.register, 'records') + ' в меню «Файлы»', count: s.register });
    }
    return out;
  }

  function totals(s) {
    var points = (s.sets || []).reduce(function (n, x) { return n + (x.count || 0); }, 0) + (s.loose || 0);
    return {
      points: points, tracks: (s.tracks || []).length, routes: (s.routes || []).length,
      road: (s.roadRoutes || []).length, gpx: (s.gpx || []).length
    };
  }

  function countLine(s) {
    var t = totals(s);
    return 'Точек: ' + t.points + ' · Треков: ' + t.tracks + ' · По КП: ' + t.routes + ' · По дорогам: ' + t.road + ' · GPX: ' + t.gpx;
  }

  function isEmpty(s) { return rows(s).length === 0; }

  // Quick buttons: category, its total, its confirmation.
  var CATEGORIES = [
    { key: 'points', label: 'Точки' },
    { key: 'tracks', label: 'Треки' },
    { key: 'routes', label: 'Маршруты по КП' },
    { key: 'road', label: 'Маршруты по дорогам', button: 'По дорогам' }
  ];

  function quickButtons(s) {
    var t = totals(s);
    return CATEGORIES.map(function (c) {
      var n = t[c.key];
      return { key: c.key, label: c.label, text: (c.button || c.label) + ' (' + n + ')', count: n, disabled: n === 0 };
    });
  }

  function confirmation(category, n) {
    var lower = category.toLowerCase();
    return {
      message: 'Удалить все ' + lower + ' (' + n + ')?\n\nЭто действие нельзя отменить.',
      title: 'Удалить ' + lower
    };
  }

  function quickResult(category, removed) {
    return removed > 0 ? '🗑 ' + category + ' удалены: ' + removed : category + ': нечего удалять';
  }

  function deleteButtonText(ticked) { return ticked > 0 ? 'Удалить (' + ticked + ')' : 'Удалить'; }

  var OxClearModel = {
    rows: rows, totals: totals, countLine: countLine, isEmpty: isEmpty, quickButtons: quickButtons,
    confirmation: confirmation, quickResult: quickResult, deleteButtonText: deleteButtonText,
    temporaryParts: temporaryParts, CATEGORIES: CATEGORIES
  };
  root.OxClearModel = OxClearModel;
  if (typeof module !== 'undefined') module.exports = OxClearModel;
})(typeof window !== 'undefined' ? window : globalThis);
