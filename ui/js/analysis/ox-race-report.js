// The race report on the page: the dialog that picks the track, the route
// and the start, the panel under the map with its cards and three tabs, the
// charts, the map overlays, and the export. The race itself is told by
// OxRaceModel; this file only shows it. One report exists at a time.
(function (root) {
  'use strict';

  var doc = root.document;
  var M = root.OxRaceModel;
  var O = root.OxRaceOverlays;

  var PANEL_H = 280, MIN_H = 150, MAX_SHARE = 0.7;
  var CHART_POINTS = 3000;
  var st = { report: null, tab: 'legs', height: PANEL_H, drag: null };
  var charts = { speed: null, bars: null }, chartLoad = null, chartToken = 0;

  function el(id) { return doc.getElementById(id); }
  function map() { return root.OxMap && root.OxMap.map; }
  function toast(text, type) { root.showToast(text, type); }
  function tracks() { return root.OxTrackStore ? root.OxTrackStore.state.tracks : []; }
  function routes() { return root.OxRouteStore ? root.OxRouteStore.state.routes : []; }
  function cssVar(name, dflt) { return root.getComputedStyle(doc.documentElement).getPropertyValue(name).trim() || dflt; }
  function make(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function option(value, text) { var o = make('option', null, text); o.value = value; return o; }

  // ---- the dialog ----

  function hasTime(t) {
    var d = t.pointsData || [];
    for (var i = 0; i < d.length; i++) if (d[i] && typeof d[i].time === 'string' && Date.parse(d[i].time) === Date.parse(d[i].time)) return true;
    return false;
  }

  function rrOpenDialog(preferRoute) {
    var ts = el('race-track'), rs = el('race-route');
    ts.textContent = ''; rs.textContent = '';
    var timed = tracks().filter(hasTime);
    if (!timed.length) ts.appendChild(option('', 'Нет треков с таймштампами'));
    timed.forEach(function (t) { ts.appendChild(option(String(t.id), t.name + ' (' + OxTexts.fixed(root.OxTrackGeom.lengthKm(t.points, t.pointsData), 1) + ' км)')); });
    var sel = root.OxTracks && root.OxTracks.selected();
    if (sel && timed.indexOf(sel) >= 0) ts.value = String(sel.id);
    if (!routes().length) rs.appendChild(option('', 'Нет маршрутов'));
    routes().forEach(function (r) { rs.appendChild(option(String(r.id), r.name + ' (' + r.points.length + ' КП)')); });
    var rsel = preferRoute || (root.OxRoutes && root.OxRoutes.selected());
    if (rsel && routes().indexOf(rsel) >= 0) rs.value = String(rsel.id);
    el('race-radius').value = String(M.DEFAULT_RADIUS);
    root.OxWindows.openModal('race-modal');
  }

  function findById(list, v) {
    for (var i = 0; i < list.length; i++) if (String(list[i].id) === v) return list[i];
    return null;
  }

  // Reads the track in short tasks, so a long race never holds the page;
  // resolves with the report shown, or null when there is none.
  var SLICE_MS = 30, generating = 0;
  function later(fn) { root.setTimeout(fn, 0); }
  function rrGenerate() {
    var track = el('race-track').value ? findById(tracks(), el('race-track').value) : null;
    var route = el('race-route').value ? findById(routes(), el('race-route').value) : null;
    var checked = doc.querySelector('input[name="race-mode"]:checked');
    var opts = {
      track: track, route: route, radius: el('race-radius').value, mode: checked ? checked.value : 'auto',
      manual: { h: el('race-h').value, m: el('race-m').value, s: el('race-s').value },
      radiusOf: function (i, fallback) { return root.OxRouteStore.getRoutePointRadius(route, i, fallback); }
    };
    if (!track || !route) { toast(M.buildReport(opts).error, 'warning'); return Promise.resolve(null); }
    var token = ++generating, button = el('race-generate');
    var steps = M.prepareSteps(track.points, track.pointsData);
    button.disabled = true;
    return root.OxSlices.runNow(steps.step, later, SLICE_MS).then(function () {
      return new Promise(later);
    }).then(function () {
      if (token !== generating) return null;
      button.disabled = false;
      opts.prepared = steps.result();
      var rep = M.buildReport(opts);
      if (rep.error) { toast(rep.error, 'warning'); return null; }
      root.OxWindows.closeModal('race-modal');
      return show(rep).then(function () { return rep; });
    }, function (e) {
      button.disabled = false;
      throw e;
    });
  }

  // ---- the panel ----

  function show(rep) {
    destroyCharts();
    st.report = rep;
    if (root.OxTrackAnalysis && root.OxTrackAnalysis.isOpen()) root.OxTrackAnalysis.close();
    var panel = el('race-panel');
    panel.hidden = false;
    setHeight(st.height);
    doc.body.classList.add('race-open');
    el('race-subtitle').textContent = rep.track.name + ' × ' + rep.route.name + ' · ' + rep.taken.length + '/' + rep.hits.length + ' КП';
    renderCards(rep);
    renderLegs(rep);
    switchTab('legs');
    // the map moves before the race is drawn on it, so the long line is laid out once
    // (each in a task of its own, after the panel is drawn)
    var still = function () { return st.report === rep; };
    return new Promise(later).then(function () {
      if (still()) O.zoomTo(rep, rep.startIdx, rep.endIdx, coveredBottom());
      return new Promise(later);
    }).then(function () { return still() ? O.show(rep) : false; });
  }

  function rrClose() {
    el('race-panel').hidden = true;
    doc.body.classList.remove('race-open');
    O.clear();
    destroyCharts();
    st.report = null;
  }

  function renderCards(rep) {
    var c = M.cards(rep), box = el('race-cards');
    box.textContent = '';
    [['Дистанция', c.dist], ['Время гонки', c.race, true], ['В движении', c.move], ['Стоянки', c.stops], ['Ср. скорость', c.avg],
      ['Ср. в движении', c.moveAvg], ['Макс. скорость', c.max], ['Набор ↑', c.gain], ['Сброс ↓', c.loss], ['Пропущено КП', c.missed]]
      .forEach(function (k) {
        var card = make('div', 'race-card' + (k[2] ? ' main' : ''));
        if (k[0] === 'Набор ↑' || k[0] === 'Сброс ↓') card.title = 'Высота: ' + M.GAIN_RULE;
        card.appendChild(make('span', 'race-card-k', k[0]));
        card.appendChild(make('span', 'race-card-v', k[1]));
        box.appendChild(card);
      });
  }

  function renderLegs(rep) {
    var head = el('race-legs-head');
    if (!head.children.length) {
      M.LEG_COLUMNS.forEach(function (c) { var th = make('th', null, c[0]); th.title = c[1]; head.appendChild(th); });
    }
    var body = el('race-legs');
    body.textContent = '';
    el('race-legs-empty').hidden = rep.legs.length > 0;
    rep.legs.forEach(function (l) {
      var r = M.legRow(l), tr = make('tr', r.pace);
      tr.title = 'Клик — показать на карте';
      [r.num, r.part, r.dist, r.time, r.avg, r.stops, r.gain, r.eff].forEach(function (v) { tr.appendChild(make('td', null, v)); });
      tr.addEventListener('click', function () { rrZoomSegment(l.fromIdx, l.toIdx); });
      body.appendChild(tr);
    });
  }

  function switchTab(tab) {
    st.tab = tab;
    Array.prototype.forEach.call(doc.querySelectorAll('[data-race-tab]'), function (b) {
      var on = b.getAttribute('data-race-tab') === tab;
      b.classList.toggle('active', on);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    Array.prototype.forEach.call(doc.querySelectorAll('[data-race-pane]'), function (p) { p.hidden = p.getAttribute('data-race-pane') !== tab; });
    if (tab === 'charts') drawCharts();
    if (tab === 'timeline') renderTimeline(st.report);
  }

  function renderTimeline(rep) {
    var bar = el('race-timeline'), labels = el('race-timeline-labels'), empty = el('race-timeline-empty');
    bar.textContent = ''; labels.textContent = '';
    if (!rep) return;
    var tl = M.timeline(rep);
    empty.hidden = !tl.empty;
    bar.hidden = labels.hidden = !!tl.empty;
    if (tl.empty) { empty.textContent = tl.empty; return; }
    tl.items.forEach(function (it) {
      var d = make('div', 'race-tl-item race-tl-' + it.kind);
      d.style.left = it.left + '%';
      d.style.width = it.width + '%';
      d.title = it.title;
      d.addEventListener('click', function () { rrZoomSegment(it.fromIdx, it.toIdx); });
      bar.appendChild(d);
    });
    tl.labels.forEach(function (l) {
      var s = make('span', 'race-tl-label' + (l.left < 5 ? ' first' : l.left > 95 ? ' last' : ''), l.label);
      s.style.left = l.left + '%';
      labels.appendChild(s);
    });
  }

  // ---- charts ----

  function loadChart() {
    if (!chartLoad) chartLoad = root.OxScripts.loadChartJs().catch(function (e) { chartLoad = null; throw e; });
    return chartLoad;
  }
  function destroyCharts() {
    chartToken++;
    if (charts.speed) { charts.speed.destroy(); charts.speed = null; }
    if (charts.bars) { charts.bars.destroy(); charts.bars = null; }
    O.hideCursor();
  }
  function drawCharts() {
    var rep = st.report, empty = el('race-charts-empty');
    if (!rep) return Promise.resolve();
    destroyCharts();
    var token = chartToken;
    empty.hidden = true;
    return loadChart().then(function (Chart) {
      if (token !== chartToken || st.report !== rep || st.tab !== 'charts') return;
      buildSpeedChart(Chart, rep);
      buildBarsChart(Chart, rep);
    }, function () {
      empty.textContent = 'Графики временно недоступны: не загрузился Chart.js';
      empty.hidden = false;
    });
  }

  function themeColors() {
    return { ink: cssVar('--text-secondary', '#666'), grid: cssVar('--border', '#ccc'), line: cssVar('--primary', '#4a8adf'), mark: '#e0a030' };
  }

  function buildSpeedChart(Chart, rep) {
    var c = themeColors(), data = M.speedSeries(rep, CHART_POINTS), notes = {};
    M.cpMarks(rep).forEach(function (m, k) {
      notes['cp' + k] = { type: 'line', xMin: m.km, xMax: m.km, borderColor: c.mark, borderWidth: 1, borderDash: [5, 4],
        label: { display: true, content: m.label, position: 'start', backgroundColor: 'rgba(0,0,0,0.55)', color: '#fff', font: { size: 10 }, padding: 2 } };
    });
    charts.speed = new Chart(el('race-speed-chart'), {
      type: 'line',
      data: { datasets: [{ data: data, parsing: false, borderColor: c.line, borderWidth: 1.5, pointRadius: 0, tension: 0.15, fill: false }] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, locale: 'ru-RU',
        interaction: { mode: 'nearest', axis: 'x', intersect: false },
        scales: {
          x: { type: 'linear', title: { display: true, text: 'км', color: c.ink }, ticks: { color: c.ink, maxTicksLimit: 15 }, grid: { color: c.grid } },
          y: { beginAtZero: true, title: { display: true, text: 'км/ч', color: c.ink }, ticks: { color: c.ink }, grid: { color: c.grid } }
        },
        plugins: {
          legend: { display: false },
          tooltip: { callbacks: {
            title: function (items) { return items.length ? OxTexts.fixed(items[0].raw.x, 3) + ' км' : ''; },
            label: function (item) { return 'Скорость: ' + OxTexts.fixed(item.raw.y, 1) + ' км/ч'; }
          } },
          annotation: { annotations: notes }
        },
        onHover: function (e, active) {
          if (active && active.length) O.showCursor(rep, data[active[0].index].i); else O.hideCursor();
        }
      }
    });
  }

  function buildBarsChart(Chart, rep) {
    var c = themeColors(), bars = M.legBars(rep);
    charts.bars = new Chart(el('race-bars-chart'), {
      type: 'bar',
      data: { labels: bars.map(function (b) { return b.label; }),
        datasets: [{ data: bars.map(function (b) { return +b.kmh.toFixed(1); }), backgroundColor: bars.map(function (b) { return b.color; }) }] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, locale: 'ru-RU',
        scales: { x: { ticks: { color: c.ink }, grid: { display: false } },
          y: { beginAtZero: true, title: { display: true, text: 'км/ч', color: c.ink }, ticks: { color: c.ink }, grid: { color: c.grid } } },
        plugins: { legend: { display: false }, tooltip: { callbacks: { label: function (item) { return OxTexts.fixed(item.raw, 1) + ' км/ч'; } } } },
        onClick: function (e, active) {
          if (active && active.length) { var b = bars[active[0].index]; rrZoomSegment(b.fromIdx, b.toIdx); }
        }
      }
    });
  }

  // ---- zoom, export, resizing ----

  function rrZoomSegment(from, to) {
    var m = map();
    if (!m || !st.report) return;
    O.zoomTo(st.report, from, to, coveredBottom());
  }

  // How much of the map's bottom the panel and the widget bar above it
  // cover, so that a stretch shown is shown where nothing lies over it.
  function coveredBottom() {
    var m = map();
    if (!m) return 0;
    var box = m.getContainer().getBoundingClientRect(), top = box.bottom;
    ['race-panel', 'widget-bar', 'widget-toggle'].forEach(function (id) {
      var e = el(id);
      if (!e || e.hidden || !e.offsetHeight) return;
      top = Math.min(top, e.getBoundingClientRect().top);
    });
    return Math.max(0, box.bottom - top);
  }

  function rrExportHTML() {
    var rep = st.report;
    if (!rep) { toast('⚠ Сначала сформируйте отчёт', 'warning'); return Promise.resolve({ status: 'none' }); }
    return root.OxFileIo.downloadText(M.fileName(rep.track.name), 'text/html', function () { return root.OxRaceExport.build(rep, Date.now()); });
  }

  function setHeight(h) {
    var max = Math.max(MIN_H, root.innerHeight * MAX_SHARE);
    st.height = Math.round(Math.min(max, Math.max(MIN_H, h)));
    el('race-panel').style.height = st.height + 'px';
    doc.body.style.setProperty('--race-panel-h', st.height + 'px');
  }
  function onResizeDown(e) {
    if (e.button !== 0) return;
    st.drag = { y: e.clientY, h: st.height };
    el('race-resize').setPointerCapture(e.pointerId);
    e.preventDefault();
  }
  function onResizeMove(e) { if (st.drag) setHeight(st.drag.h - (e.clientY - st.drag.y)); }
  function onResizeUp() {
    if (!st.drag) return;
    st.drag = null;
    if (charts.speed) charts.speed.resize();
    if (charts.bars) charts.bars.resize();
  }

  // ---- wiring ----

  function init() {
    var panel = el('race-panel');
    map().getContainer().appendChild(root.OxMap.holdOnMap(panel));
    el('race-close').addEventListener('click', rrClose);
    el('race-export').addEventListener('click', rrExportHTML);
    el('race-generate').addEventListener('click', rrGenerate);
    Array.prototype.forEach.call(doc.querySelectorAll('[data-race-tab]'), function (b) {
      b.addEventListener('click', function () { if (st.report) switchTab(b.getAttribute('data-race-tab')); });
    });
    var grip = el('race-resize');
    grip.addEventListener('pointerdown', onResizeDown);
    grip.addEventListener('pointermove', onResizeMove);
    grip.addEventListener('pointerup', onResizeUp);
    grip.addEventListener('pointercancel', onResizeUp);
    el('race-speed-chart').addEventListener('pointerleave', function () { O.hideCursor(); });
    doc.addEventListener('ox-theme-change', function () { if (st.report && st.tab === 'charts') drawCharts(); });
    var fromTracks = el('track-race-report');
    if (fromTracks) fromTracks.addEventListener('click', function () { root.OxWindows.closeModal('tracks-modal'); rrOpenDialog(); });
    var fromRoutes = el('route-race-report');
    if (fromRoutes) fromRoutes.addEventListener('click', function () { root.OxWindows.closeModal('routes-modal'); rrOpenDialog(); });
  }

  // A removed track or route takes its report along.
  function onTrackRemoved(t) { if (st.report && st.report.track === t) rrClose(); }
  function onRouteRemoved(r) { if (st.report && st.report.route === r) rrClose(); }

  var OxRaceReport = {
    init: init, rrOpenDialog: rrOpenDialog, rrGenerate: rrGenerate, rrClose: rrClose, rrExportHTML: rrExportHTML, rrZoomSegment: rrZoomSegment,
    onTrackRemoved: onTrackRemoved, onRouteRemoved: onRouteRemoved, switchTab: switchTab,
    report: function () { return st.report; },
    isOpen: function () { return !!st.report; },
    hasCharts: function () { return !!(charts.speed && charts.bars); },
    chart: function (k) { return charts[k]; }
  };
  ['rrOpenDialog', 'rrGenerate', 'rrClose', 'rrExportHTML', 'rrZoomSegment'].forEach(function (k) { root[k] = OxRaceReport[k]; });
  root.OxRaceReport = OxRaceReport;
})(typeof window !== 'undefined' ? window : globalThis);
