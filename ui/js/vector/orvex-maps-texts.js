// What the user reads about vector map areas: sizes, area names, the groups of
// the catalogue window and the lines and buttons of each of its items, the
// window's status line and the download progress. Pure: every function takes
// the module state (or the part of it it needs) and returns texts.
(function (root) {
  'use strict';

  var Marks = root.OrvexMapsMarks || (typeof require === 'function' ? require('./orvex-maps-marks.js') : null);
  var Texts = root.OxTexts || (typeof require === 'function' ? require('../shell/ox-texts.js') : null);

  var OVERVIEW_ID = 'russia-overview';
  var KIB = 1024;
  var MIB = KIB * 1024;
  var GIB = MIB * 1024;

  function formatSize(bytes) {
    var n = Number(bytes) || 0;
    if (n >= GIB) return Texts.fixed(n / GIB, 1) + ' ГБ';
    if (n >= MIB) return Math.round(n / MIB) + ' МБ';
    return Math.max(1, Math.round(n / KIB)) + ' КБ';
  }

  // Long official names do not fit a list row; each rule applies once, in order.
  var SHORT_NAMES = [
    [/Ленинградская (?:область|обл\.)/, 'ЛО'],
    [/Московская (?:область|обл\.)/, 'МО'],
    [/Ханты-Мансийский (?:АО|автономный округ)(?: — Югра)?/, 'ХМАО'],
    [/Ямало-Ненецкий (?:АО|автономный округ)/, 'ЯНАО'],
    [/ область(?![0-9A-Za-zА-Яа-яЁё_-])/, ' обл.']
  ];

  function shortName(name) {
    return SHORT_NAMES.reduce(function (s, rule) { return s.replace(rule[0], rule[1]); }, String(name));
  }

  function entryOf(catalog, id) {
    if (!catalog || !Array.isArray(catalog.maps)) return null;
    return catalog.maps.find(function (m) { return m && m.id === id; }) || null;
  }
  function localOf(local, id) {
    return (local || []).find(function (m) { return m && m.id === id; }) || null;
  }

  function isOverview(idOrEntry, catalog) {
    if (idOrEntry && typeof idOrEntry === 'object') {
      if (idOrEntry.kind === 'overview' || idOrEntry.id === OVERVIEW_ID) return true;
      idOrEntry = idOrEntry.id;
    }
    if (idOrEntry === OVERVIEW_ID) return true;
    var entry = entryOf(catalog, idOrEntry);
    return !!entry && entry.kind === 'overview';
  }

  function regionName(state, id) {
    var entry = entryOf(state.catalog, id);
    if (entry && typeof entry.name === 'string' && entry.name.trim()) return shortName(entry.name.trim());
    if (isOverview(id, state.catalog)) return 'Обзорная карта России';
    var rec = localOf(state.local, id);
    if (rec && typeof rec.name === 'string' && rec.name && !/openmaptiles/i.test(rec.name)) return rec.name;
    return id;
  }

  function localBytes(rec) {
    return (rec.size || 0) + (rec.dem ? rec.dem.size || 0 : 0) + (rec.slope ? rec.slope.size || 0 : 0);
  }
  function catalogBytes(entry) {
    return (entry.size || 0) + (Array.isArray(entry.terrain) ? entry.terrain : []).reduce(function (sum, t) {
      return sum + (t && t.size ? t.size : 0);
    }, 0);
  }
  // Main plus terrain files: what lies on disk when downloaded, else what the server offers.
  function areaBytes(state, id) {
    var rec = localOf(state.local, id);
    if (rec) return localBytes(rec);
    var entry = entryOf(state.catalog, id);
    return entry ? catalogBytes(entry) : 0;
  }

  // ---- download progress ----

  function downloadPercent(done, total) {
    if (!(total > 0)) return 0;
    return Math.min(100, Math.floor(done / total * 100));
  }

  function downloadTotal(state, id, d) {
    if (d && d.total > 0) return d.total;
    var entry = entryOf(state.catalog, id);
    return entry ? catalogBytes(entry) : 0;
  }

  // The line of a running download inside its catalogue item.
  function itemProgress(state, id) {
    var d = state.downloads[id];
    if (d.phase === 'start') return { text: 'Подключение к серверу карт…', percent: 0 };
    if (d.phase === 'verify') return { text: 'Проверка контрольной суммы…', percent: downloadPercent(d.done, d.total) };
    var total = downloadTotal(state, id, d);
    var pct = downloadPercent(d.done || 0, total);
    return { text: 'Скачивание ' + pct + '% · ' + formatSize(d.done || 0) + ' из ' + formatSize(total), percent: pct };
  }

  // The status-bar entry of a download.
  function statusProgress(state, id) {
    var d = state.downloads[id];
    var name = regionName(state, id);
    if (d.phase === 'start') return { text: '⬇ ' + name + ': подключение…', percent: 0 };
    if (d.phase === 'verify') return { text: '⬇ ' + name + ': проверка…', percent: downloadPercent(d.done, d.total) };
    var total = downloadTotal(state, id, d);
    var pct = downloadPercent(d.done || 0, total);
    return { text: '⬇ ' + name + ': ' + pct + '% · ' + formatSize(d.done || 0) + ' из ' + formatSize(total), percent: pct };
  }

  // ---- the catalogue window ----

  function statusLine(state, formatDate) {
    if (!state.catalog) {
      return { text: 'Список карт недоступен: ' + (state.catalogError || 'нет ответа сервера'), warn: true };
    }
    if (state.catalogFromCache) {
      var when = state.catalogSavedAt ? formatDate(new Date(state.catalogSavedAt * 1000)) : '—';
      return { text: 'Нет связи с сервером — список от ' + when + '. Скачанные карты работают без интернета.', warn: true };
    }
    var n = (state.catalog.maps || []).filter(function (m) { return m && !isOverview(m, state.catalog); }).length;
    return { text: Texts.counted(n, 'areas') + ' на сервере. Карта области работает без интернета.', warn: false };
  }

  function onDiskOrArriving(state, id) {
    var d = state.downloads[id];
    return !!localOf(state.local, id) || (!!d && (d.phase === 'download' || d.phase === 'verify'));
  }

  function byName(state) {
    return function (a, b) { return regionName(state, a).localeCompare(regionName(state, b), 'ru'); };
  }

  // [{title, ids}] in display order; empty groups are left out, and
  // "Ничего не найдено" stands alone when no area matched.
  function groups(state, filter) {
    var text = String(filter || '').trim().toLowerCase();
    var ids = [];
    var add = function (id) { if (typeof id === 'string' && ids.indexOf(id) < 0) ids.push(id); };
    ((state.catalog && state.catalog.maps) || []).forEach(function (m) { if (m) add(m.id); });
    (state.local || []).forEach(function (m) { if (m) add(m.id); });
    var overviewId = ids.find(function (id) { return isOverview(id, state.catalog); }) ||
      (state.downloads[OVERVIEW_ID] ? OVERVIEW_ID : null);
    var areas = ids.filter(function (id) { return !isOverview(id, state.catalog); }).filter(function (id) {
      return !text || regionName(state, id).toLowerCase().indexOf(text) >= 0 || id.indexOf(text) >= 0;
    });
    var here = areas.filter(function (id) { return onDiskOrArriving(state, id); }).sort(byName(state));
    var there = areas.filter(function (id) { return !onDiskOrArriving(state, id); }).sort(byName(state));
    var out = [];
    if (!text && overviewId) out.push({ title: 'Обзорная карта страны', ids: [overviewId] });
    if (here.length) out.push({ title: 'На этом компьютере', ids: here });
    if (there.length) out.push({ title: 'Можно скачать', ids: there });
    if (!here.length && !there.length) out.push({ title: 'Ничего не найдено', ids: [] });
    return out;
  }

  function hasTerrainFile(rec) { return !!(rec.dem || rec.slope); }

  function lastError(d) {
    return d && d.phase === 'error' ? { text: d.message || 'ошибка', error: true } : null;
  }

  // One catalogue item: {name, lines: [{text, error}], progress: {text, percent} | null, buttons: [{action, text, title}]}.
  function item(state, id) {
    var entry = entryOf(state.catalog, id);
    var rec = localOf(state.local, id);
    var d = state.downloads[id];
    var view = { id: id, name: regionName(state, id), lines: [], progress: null, buttons: [] };
    var line = function (text, error) { view.lines.push({ text: text, error: !!error }); };
    var built = entry && entry.built ? 'сборка ' + entry.built : null;
    if (Marks.isRunning(d)) {
      view.progress = itemProgress(state, id);
      view.buttons.push({ action: 'stop', text: 'Остановить', title: 'Остановить (можно докачать)' });
      return view;
    }
    if (rec) {
      if (rec.error) line(rec.error, true);
      else line('✓ скачана · ' + formatSize(localBytes(rec)));
      if (hasTerrainFile(rec)) line('рельеф');
      if (built) line(built);
      var upd = Marks.areaState(rec, entry);
      if (upd === 'update') line('есть новая версия');
      if (upd === 'verify') line('версия не подтверждена');
      var err = lastError(d);
      if (err) line(err.text, true);
      if (!rec.error) view.buttons.push({ action: 'show', text: 'Показать', title: 'Показать карту области' });
      if (upd === 'update') view.buttons.push({ action: 'download', text: 'Обновить', title: 'Скачать новую версию карты области с сервера' });
      if (upd === 'verify') view.buttons.push({ action: 'download', text: 'Проверить', title: 'Сверить файл с сервером; если он другой — скачать заново' });
      if (!isOverview(id, state.catalog)) view.buttons.push({ action: 'delete', text: 'Удалить', title: 'Удалить карту области' });
      return view;
    }
    if (entry) {
      line(formatSize(catalogBytes(entry)));
      if (Array.isArray(entry.terrain) && entry.terrain.length) line('с рельефом');
    }
    if (built) line(built);
    var part = state.partial && state.partial[id];
    var hasPart = typeof part === 'number';
    if (hasPart && entry && entry.size > 0) line('скачано ' + Math.min(99, Math.floor(part / entry.size * 100)) + '%');
    var failed = lastError(d);
    if (failed) line(failed.text, true);
    view.buttons.push(hasPart
      ? { action: 'download', text: 'Докачать', title: 'Продолжить загрузку с места остановки' }
      : { action: 'download', text: 'Скачать', title: 'Скачать карту области' });
    return view;
  }

  // ---- presses that survive a redraw ----

  // The layer-window block acts on pointer-up when the press began on the
  // same action (the row under the pointer may have been rebuilt between
  // down and up, so actions are compared, not elements); the click that the
  // browser sends after that pointer-up is ignored, unless it is a keyboard
  // click (no pointer detail), which always acts.
  function actionGate(clickWindowMs) {
    var windowMs = clickWindowMs || 1000;
    var pressed = null;
    var acted = null;     // {action, at}
    return {
      down: function (action, button) { pressed = button === 0 && action ? action : null; },
      up: function (action, now) {
        var act = !!action && action === pressed;
        pressed = null;
        if (act) acted = { action: action, at: now };
        return act;
      },
      click: function (action, detail, now) {
        if (!action) return false;
        if (!detail) return true;
        // A press still held on this action acts on its release.
        if (pressed === action) return false;
        if (acted && acted.action === action && now - acted.at < windowMs) return false;
        return true;
      }
    };
  }

  var OrvexMapsTexts = {
    OVERVIEW_ID: OVERVIEW_ID, formatSize: formatSize, shortName: shortName, isOverview: isOverview,
    regionName: regionName, areaBytes: areaBytes, entryOf: entryOf, localOf: localOf, hasTerrainFile: hasTerrainFile,
    downloadPercent: downloadPercent, itemProgress: itemProgress, statusProgress: statusProgress,
    statusLine: statusLine, groups: groups, item: item, actionGate: actionGate
  };
  root.OrvexMapsTexts = OrvexMapsTexts;
  if (typeof module !== 'undefined') module.exports = OrvexMapsTexts;
})(typeof window !== 'undefined' ? window : globalThis);
