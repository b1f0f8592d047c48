// The analysis panel docked along the bottom of the map: the chart of one
// track (elevation, speed or slope against distance or time), its figures,
// a stretch chosen on the chart with its three edits, and the track coloured
// on the map. Chart and map follow each other's pointer. Every number comes
// from OxTrackStats; the charting library is loaded on first opening.
(function (root) {
  'use strict';

  var doc = root.document;
  var A = root.OxTrackStats;
  var S = root.OxTrackStore;

  var PANEL_H = 260;
  var MAP_HIT_PX = 24;
  var CHECK_MS = 1000;
  var METRIC_EMPTY = {
    ele: 'В треке нет высот',
    speed: 'В треке нет времени точек — скорость не посчитать',
    slope: 'Нет высот — уклон не посчитать'
  };
  var LEGEND = { speed: 'медленно … быстро', ele: 'ниже … выше', slope: 'спуск … подъём' };

  var st = {
    open: false, trackId: null, series: null, signature: '', metric: 'ele', axis: 'dist', coloring: 'none',
    hover: -1, sel: null, drag: null, checkTimer: null
  };
  var chart = null, chartLoad = null, chartError = null;
  var colorLayers = [], dot = null, mapHoverQueued = false, lastMapEvent = null;

  function el(id) { return doc.getElementById(id); }
  function map() { return root.OxMap && root.OxMap.map; }
  function toast(text, type) { root.showToast(text, type); }
  function save() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }
  function track() { return st.trackId == null ? null : S.byId(st.trackId); }
  function signature(t) {
    var n = t.points.length;
    return [t.id, n, t.updatedAt, n ? t.points[0].lat : '', n ? t.points[n - 1].lng : ''].join('|');
  }
  function cssVar(name) { return root.getComputedStyle(doc.documentElement).getPropertyValue(name).trim(); }
  // Canvas fills need a colour the canvas parses: #rgb / #rrggbb -> rgba().
  function alpha(color, a) {
    var m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color || '');
    if (!m) return 'rgba(194, 84, 30, ' + a + ')';
    var h = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
    return 'rgba(' + parseInt(h.slice(0, 2), 16) + ', ' + parseInt(h.slice(2, 4), 16) + ', ' + parseInt(h.slice(4, 6), 16) + ', ' + a + ')';
  }

  // ---- opening and closing ----

  function open(id) {
    var t = id == null ? root.OxTracks.selected() : S.byId(id);
    if (!t || t.points.length < 2) { toast('Выберите трек минимум из двух точек', 'warning'); return false; }
    if (st.trackId !== t.id) { removeColoring(); removeDot(); st.coloring = 'none'; st.sel = null; st.hover = -1; st.series = null; st.signature = ''; }
    st.trackId = t.id;
    st.open = true;
    // one panel under the map at a time
    if (root.OxRaceReport && root.OxRaceReport.isOpen()) root.OxRaceReport.rrClose();
    el('analysis-panel').hidden = false;
    doc.body.classList.add('analysis-open');
    if (!st.checkTimer) st.checkTimer = root.setInterval(checkChange, CHECK_MS);
    loadChart().catch(function () { /* said in the chart area when drawn */ });
    st.busy = true;
    st.ready = analyse(t).then(function (done) {
      if (done) st.busy = false;
      if (!done || !st.open || st.trackId !== t.id) return;
      if (!st.series.hasTime) st.axis = 'dist';
      st.metric = A.chartMetric(st.metric, st.series);
      return render();
    });
    return true;
  }
  function close() {
    removeColoring();
    removeDot();
    st.open = false; st.sel = null; st.hover = -1; st.drag = null;
    el('analysis-panel').hidden = true;
    doc.body.classList.remove('analysis-open');
    if (st.checkTimer) { root.clearInterval(st.checkTimer); st.checkTimer = null; }
    if (chart) { chart.destroy(); chart = null; }
  }
  function onSelect(id) { if (st.open && id != null && id !== st.trackId) open(id); }
  // A long track is read in slices, so opening never holds the page in one
  // long task; resolves true once the series of this very state of the track is ready.
  var SLICE_FROM = 20000, SLICE_MS = 30, analysing = 0;
  function analyse(t) {
    var token = ++analysing, sig = signature(t);
    var steps = A.seriesSteps(t.points, t.pointsData);
    var empty = el('analysis-empty');
    if (t.points.length >= SLICE_FROM) { empty.textContent = 'Считаю…'; empty.hidden = false; el('analysis-title').textContent = 'Анализ: ' + t.name; }
    return root.OxSlices.runNow(steps.step, function (fn) { root.setTimeout(fn, 0); }, t.points.length >= SLICE_FROM ? SLICE_MS : 1e9)
      .then(function () {
        if (token !== analysing) return false;
        st.series = steps.result();
        st.signature = sig;
        return true;
      });
  }

  function checkChange() {
    var t = track();
    if (!t || t.points.length < 2) { close(); return; }
    if (signature(t) === st.signature || st.busy) return;
    st.busy = true;
    analyse(t).then(function (done) {
      st.busy = false;
      if (!done || !st.open) return;
      st.sel = null; st.hover = -1;
      render();
    });
  }

  // ---- header ----

  function renderHeader() {
    var t = track(), s = st.series;
    el('analysis-title').textContent = 'Анализ: ' + t.name;
    var noSpeed = !s.hasTime && !s.hasSpeed;
    setButton('analysis-m-ele', st.metric === 'ele', !s.hasEle, 'В треке нет высот');
    setButton('analysis-m-speed', st.metric === 'speed', noSpeed, 'В треке нет времени точек');
    setButton('analysis-m-slope', st.metric === 'slope', !s.hasEle, 'В треке нет высот');
    setButton('analysis-x-dist', st.axis === 'dist', false, '');
    setButton('analysis-x-time', st.axis === 'time', !s.hasTime, 'В треке нет времени точек');
    el('analysis-color').value = st.coloring;
    var legend = el('analysis-legend');
    legend.hidden = st.coloring === 'none';
    el('analysis-legend-text').textContent = LEGEND[st.coloring] || '';
  }
  function setButton(id, active, disabled, tip) {
    var b = el(id);
    b.classList.toggle('active', active);
    b.setAttribute('aria-pressed', active ? 'true' : 'false');
    b.disabled = disabled;
    b.title = disabled ? tip : '';
  }

  // The figures and the chart are drawn in separate tasks: on a long track
  // each is a noticeable piece of work, and together they would hold the page.
  function nextTask() { return new Promise(function (resolve) { root.setTimeout(resolve, 0); }); }
  function render() {
    if (!st.open || !st.series) return Promise.resolve();
    var series = st.series;
    renderHeader();
    renderSelection();
    renderStats();
    return nextTask().then(function () {
      if (st.series !== series) return;
      applyColoring();
      return drawChart();
    });
  }

  // ---- statistics column ----

  function row(box, label, value, onClick) {
    var r = doc.createElement('div');
    r.className = 'analysis-row' + (onClick ? ' clickable' : '');
    var a = doc.createElement('span'); a.textContent = label;
    var b = doc.createElement('span'); b.textContent = value;
    r.append(a, b);
    if (onClick) r.addEventListener('click', onClick);
    box.appendChild(r);
    return r;
  }
  function group(box, title) {
    var h = doc.createElement('h4');
    h.textContent = title;
    box.appendChild(h);
  }
  function upDown(up, down) {
    return up === undefined ? A.DASH : '+' + Math.round(up) + ' / −' + Math.round(down) + ' м';
  }

  function renderStats() {
    var s = st.series, x = A.stats(s, 0, s.n - 1), box = el('analysis-stats');
    box.textContent = '';
    group(box, 'Время');
    row(box, 'Всего', A.fmtDuration(x.totalMs));
    row(box, 'В движении', A.fmtDuration(x.movingMs));
    row(box, 'На стоянках', A.fmtDuration(x.stoppedMs));
    row(box, 'Старт — финиш', s.hasTime ? A.fmtClock(s.ti[0]) + ' — ' + A.fmtClock(s.ti[s.n - 1]) : A.DASH);
    group(box, 'Расстояние и скорость');
    row(box, 'Длина', A.fmtDist(x.distM));
    row(box, 'Средняя', A.fmtKmh(x.avgKmh));
    row(box, 'Средняя в движении', A.fmtKmh(x.movingKmh));
    row(box, 'Максимальная', A.fmtKmh(x.maxKmh));
    group(box, 'Высота');
    row(box, 'Мин. / макс.', x.eleMin === undefined ? A.DASH : Math.round(x.eleMin) + ' / ' + Math.round(x.eleMax) + ' м');
    row(box, 'Набор / сброс', upDown(x.up, x.down));
    row(box, 'Круче всего вверх', A.fmtPct(x.climbPct));
    row(box, 'Круче всего вниз', A.fmtPct(x.descentPct));
    if (x.stops.length) {
      group(box, 'Остановки: ' + x.stops.length);
      x.stops.forEach(function (p) {
        row(box, A.fmtClock(p.startMs), A.fmtDuration(p.durMs), function () { selectRange(p.from, p.to, true); }).classList.add('analysis-stop');
      });
    }
    var splits = A.kmSplits(s);
    if (splits.length >= 2) {
      group(box, 'По километрам: ' + splits.length);
      var table = doc.createElement('table');
      table.className = 'analysis-splits';
      table.innerHTML = '<thead><tr><th>км</th><th>время</th><th>скорость</th><th>±высота</th></tr></thead>';
      var body = doc.createElement('tbody');
      splits.forEach(function (p) {
        var tr = doc.createElement('tr');
        [p.km + (p.toM - p.fromM < 999 ? '*' : ''), A.fmtDuration(p.durMs),
          p.avgKmh === undefined ? A.DASH : OxTexts.fixed(p.avgKmh, 1), '+' + Math.round(p.up) + '/−' + Math.round(p.down)].forEach(function (v) {
          var td = doc.createElement('td'); td.textContent = v; tr.appendChild(td);
        });
        tr.addEventListener('click', function () { selectRange(p.from, p.to, true); });
        body.appendChild(tr);
      });
      table.appendChild(body);
      box.appendChild(table);
    }
  }

  // ---- selection ----

  function selectRange(i0, i1, pan) {
    if (!st.series) return;
    st.sel = [Math.min(i0, i1), Math.max(i0, i1)];
    renderSelection();
    updateChartMarks();
    if (pan) panTo(st.sel[0]);
  }
  function clearSelection() { st.sel = null; renderSelection(); updateChartMarks(); }

  function renderSelection() {
    var bar = el('analysis-selbar');
    bar.hidden = !st.sel;
    if (!st.sel) return;
    var x = A.stats(st.series, st.sel[0], st.sel[1]), parts = [A.fmtDist(x.distM)];
    if (x.totalMs !== undefined) parts.push(A.fmtDuration(x.totalMs));
    if (x.avgKmh !== undefined) parts.push('ср. ' + A.fmtKmh(x.avgKmh));
    if (x.up !== undefined) parts.push(upDown(x.up, x.down));
    if (x.avgSlopePct !== undefined) parts.push('уклон ' + A.fmtPct(x.avgSlopePct));
    el('analysis-sel-text').textContent = parts.join(' · ');
  }

  function afterEdit(text, follow) {
    st.sel = null;
    if (root.OxWaypoints) root.OxWaypoints.updateUndoButton();
    save();
    toast(text);
    if (follow) {
      // The part that holds the stretch is another track: the panel moves to
      // it as to any other, but keeps the colouring the user chose.
      var coloring = st.coloring;
      root.OxTracks.select(follow);
      if (follow.id !== st.trackId) open(follow.id);
      st.coloring = coloring;
    }
    var t = track();
    if (!t) { close(); return; }
    analyse(t).then(function (done) { if (done) render(); });
  }
  function act(kind) {
    var t = track();
    if (!t || !st.series) return;
    if (!st.sel || st.sel[1] - st.sel[0] < 1) { toast('Участок слишком короткий', 'warning'); return; }
    var r;
    if (kind === 'trim') {
      r = S.trimTrack(t, st.sel[0], st.sel[1]);
      if (r.error) { toast(r.error, 'warning'); return; }
      afterEdit('✓ Трек обрезан по участку (Ctrl+Z — вернуть)');
    } else if (kind === 'cut') {
      r = S.cutTrack(t, st.sel[0], st.sel[1]);
      if (r.error) { toast(r.error, 'warning'); return; }
      afterEdit('✓ Трек разрезан на ' + r.tracks.length + ' части (Ctrl+Z — вернуть)', r.selected);
    } else {
      r = S.saveStretch(t, st.sel[0], st.sel[1]);
      afterEdit('✓ Участок сохранён отдельным треком «' + r.track.name + '» (Ctrl+Z — убрать)');
    }
  }

  // ---- the chart ----

  function values() { return st.series[st.metric]; }
  function xs() { return st.axis === 'time' ? st.series.ti : st.series.dist; }
  function countFinite(v) { var c = 0; for (var i = 0; i < v.length; i++) if (v[i] === v[i]) c++; return c; }

  function yRange(v) {
    var lo = Infinity, hi = -Infinity;
    for (var i = 0; i < v.length; i++) if (v[i] === v[i]) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i]; }
    if (st.metric === 'speed') lo = Math.min(lo, 0);
    if (hi - lo < 1) { lo -= 0.5; hi += 0.5; }
    var pad = (hi - lo) * 0.06, floor = st.metric === 'speed' && lo === 0;
    return { min: floor ? 0 : lo - pad, max: hi + pad };
  }
  // About two points per pixel; the last point always.
  function thinned(plotWidth) {
    var x = xs(), v = values(), n = st.series.n, step = Math.max(1, Math.floor(n / (2 * Math.max(1, plotWidth))));
    var out = [];
    for (var i = 0; i < n; i += step) out.push({ x: x[i], y: v[i] === v[i] ? v[i] : null });
    if ((n - 1) % step) out.push({ x: x[n - 1], y: v[n - 1] === v[n - 1] ? v[n - 1] : null });
    return out;
  }
  function xLabel(v) {
    if (st.axis === 'time') return new Date(v).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
    return OxTexts.trimmed(v / 1000, 2) + ' км';
  }
  function yLabel(v) {
    if (st.metric === 'ele') return Math.round(v);
    if (st.metric === 'speed') return OxTexts.trimmed(v, 1);
    return OxTexts.trimmed(v, 1) + '%';
  }

  function loadChart() {
    if (!chartLoad) {
      chartLoad = root.OxScripts.loadChartJs().then(function (C) { chartError = null; return C; }, function (e) {
        chartLoad = null; chartError = e; throw e;
      });
    }
    return chartLoad;
  }

  function drawChart() {
    var empty = el('analysis-empty'), v = values();
    if (countFinite(v) < 2) {
      if (chart) { chart.destroy(); chart = null; }
      empty.textContent = METRIC_EMPTY[st.metric];
      empty.hidden = false;
      return Promise.resolve();
    }
    empty.hidden = true;
    return loadChart().then(function (Chart) {
      if (!st.open) return;
      buildChart(Chart);
    }, function () {
      empty.textContent = 'Графики временно недоступны: не загрузился Chart.js';
      empty.hidden = false;
    });
  }

  function buildChart(Chart) {
    var canvas = el('analysis-chart');
    if (chart) { chart.destroy(); chart = null; }
    var accent = cssVar('--primary') || '#C2541E', ink = cssVar('--text-secondary'), grid = cssVar('--border');
    var box = canvas.parentNode.getBoundingClientRect();
    var data = thinned(box.width - 64);
    var x = xs(), yr = yRange(values()), n = st.series.n;
    var xmin = x[0], xmax = x[n - 1] > x[0] ? x[n - 1] : x[0] + 1;
    var offset = -new Date(xmin).getTimezoneOffset();
    chart = new Chart(canvas, {
      type: 'line',
      data: { datasets: [{ data: data, parsing: false, normalized: true, borderColor: accent, borderWidth: 1.6,
        backgroundColor: alpha(accent, 0.12), fill: 'start', pointRadius: 0, tension: 0, spanGaps: false }] },
      options: {
        animation: false, responsive: true, maintainAspectRatio: false, events: [],
        devicePixelRatio: root.devicePixelRatio || 1,
        layout: { padding: { top: 10, right: 12, left: 0, bottom: 0 } },
        scales: {
          x: { type: 'linear', min: xmin, max: xmax, grid: { color: grid }, border: { color: grid },
            afterBuildTicks: function (ax) {
              var ticks = st.axis === 'time' ? A.timeTicks(xmin, xmax, offset) : A.niceTicks(xmin / 1000, xmax / 1000, 6).map(function (k) { return k * 1000; });
              ax.ticks = ticks.map(function (t) { return { value: t }; });
            },
            afterFit: function (ax) { ax.height = 22; },
            ticks: { color: ink, maxRotation: 0, autoSkip: false, font: { size: 11 }, callback: xLabel } },
          y: { type: 'linear', min: yr.min, max: yr.max, grid: { color: grid }, border: { color: grid },
            afterBuildTicks: function (ax) { ax.ticks = A.niceTicks(yr.min, yr.max, 4).map(function (t) { return { value: t }; }); },
            afterFit: function (ax) { ax.width = 52; },
            ticks: { color: ink, font: { size: 11 }, callback: yLabel } }
        },
        plugins: {
          legend: { display: false }, tooltip: { enabled: false },
          annotation: { annotations: {
            sel: { type: 'box', display: false, xMin: 0, xMax: 0, backgroundColor: alpha(accent, 0.14), borderWidth: 0, drawTime: 'beforeDatasetsDraw' },
            zero: { type: 'line', display: st.metric === 'slope' && yr.min < 0 && yr.max > 0, yMin: 0, yMax: 0, borderColor: ink, borderWidth: 1, borderDash: [4, 3] },
            hoverLine: { type: 'line', display: false, xMin: 0, xMax: 0, borderColor: ink, borderWidth: 1 },
            hoverDot: { type: 'point', display: false, xValue: 0, yValue: 0, radius: 3.5, backgroundColor: accent, borderColor: cssVar('--surface'), borderWidth: 1.5 }
          } }
        }
      }
    });
    updateChartMarks();
  }

  function updateChartMarks() {
    if (chart) {
      var a = chart.options.plugins.annotation.annotations, x = xs(), v = values();
      a.sel.display = !!st.sel;
      if (st.sel) { a.sel.xMin = x[st.sel[0]]; a.sel.xMax = x[st.sel[1]]; }
      var h = st.hover;
      a.hoverLine.display = h >= 0;
      a.hoverDot.display = h >= 0 && v[h] === v[h];
      if (h >= 0) { a.hoverLine.xMin = a.hoverLine.xMax = a.hoverDot.xValue = x[h]; a.hoverDot.yValue = v[h] === v[h] ? v[h] : 0; }
      chart.update('none');
    }
    renderTip();
  }

  function renderTip() {
    var tip = el('analysis-tip'), h = st.hover, s = st.series;
    tip.hidden = h < 0 || !s;
    if (tip.hidden) return;
    var parts = [A.fmtDist(s.dist[h])];
    if (s.ti[h] === s.ti[h] && s.hasTime) parts.push(A.fmtClock(s.ti[h]));
    if (s.ele[h] === s.ele[h]) parts.push(A.fmtEle(s.ele[h]));
    if (s.speed[h] === s.speed[h]) parts.push(A.fmtKmh(s.speed[h]));
    if (s.slope[h] === s.slope[h]) parts.push(A.fmtPct(s.slope[h]));
    tip.textContent = parts.join(' · ');
  }

  function setHover(i, fromMap) {
    if (i === st.hover || !st.series) return;
    st.hover = i;
    updateChartMarks();
    if (!fromMap || i < 0) showDot(i);
  }

  function indexAtPixel(clientX) {
    if (!chart || !st.series) return -1;
    var r = el('analysis-chart').getBoundingClientRect();
    var v = chart.scales.x.getValueForPixel(clientX - r.left);
    return A.nearestIndex(xs(), v);
  }

  function onChartDown(e) {
    if (e.button !== 0 || !chart) return;
    st.drag = { x: e.clientX, start: indexAtPixel(e.clientX), moved: false };
    el('analysis-chart').setPointerCapture(e.pointerId);
  }
  function onChartMove(e) {
    var i = indexAtPixel(e.clientX);
    if (i < 0) return;
    if (st.drag) {
      if (!st.drag.moved && Math.abs(e.clientX - st.drag.x) > 3) st.drag.moved = true;
      if (st.drag.moved) { st.sel = [Math.min(st.drag.start, i), Math.max(st.drag.start, i)]; renderSelection(); }
    }
    setHover(i, false);
    if (st.drag && st.drag.moved) updateChartMarks();
  }
  function onChartUp(e) {
    var d = st.drag;
    st.drag = null;
    if (!d) return;
    if (!d.moved) { panTo(d.start); return; }
    if (st.sel && st.sel[1] - st.sel[0] < 1) clearSelection();
    else { renderSelection(); updateChartMarks(); }
  }

  // ---- the map side ----

  function panTo(i) {
    var t = track();
    if (t && map() && t.points[i]) map().panTo([t.points[i].lat, t.points[i].lng]);
  }
  function showDot(i) {
    var t = track(), m = map();
    if (!t || !m || i < 0 || !t.points[i]) { removeDot(); return; }
    var ll = [t.points[i].lat, t.points[i].lng];
    if (!dot) {
      dot = root.L.circleMarker(ll, { radius: 6, weight: 2, color: cssVar('--background') || '#fff', fillColor: cssVar('--primary'),
        fillOpacity: 1, interactive: false, pane: 'markerPane' }).addTo(m);
    } else dot.setLatLng(ll);
  }
  function removeDot() { if (dot) { dot.remove(); dot = null; } }

  // The analysed track's point nearest the cursor within reach; points
  // outside a box of that reach are not projected at all.
  function nearestOnMap(latlng) {
    var t = track(), m = map();
    if (!t || !t.visible) return -1;
    var c = m.latLngToContainerPoint(latlng);
    var a = m.containerPointToLatLng([c.x - MAP_HIT_PX, c.y - MAP_HIT_PX]), b = m.containerPointToLatLng([c.x + MAP_HIT_PX, c.y + MAP_HIT_PX]);
    var s = Math.min(a.lat, b.lat), n = Math.max(a.lat, b.lat), w = Math.min(a.lng, b.lng), e = Math.max(a.lng, b.lng);
    var best = -1, bestD = MAP_HIT_PX * MAP_HIT_PX;
    for (var i = 0; i < t.points.length; i++) {
      var p = t.points[i];
      if (p.lat < s || p.lat > n || p.lng < w || p.lng > e) continue;
      var q = m.latLngToContainerPoint([p.lat, p.lng]);
      var d = (q.x - c.x) * (q.x - c.x) + (q.y - c.y) * (q.y - c.y);
      if (d <= bestD) { bestD = d; best = i; }
    }
    return best;
  }
  function onMapMove(e) {
    if (!st.open) return;
    lastMapEvent = e;
    if (mapHoverQueued) return;
    mapHoverQueued = true;
    root.requestAnimationFrame(function () {
      mapHoverQueued = false;
      if (!st.open || !lastMapEvent) return;
      var i = nearestOnMap(lastMapEvent.latlng);
      if (i >= 0) { setHover(i, true); showDot(i); }
    });
  }

  // ---- colouring ----

  function removeColoring() {
    colorLayers.forEach(function (l) { l.remove(); });
    colorLayers = [];
    var t = track();
    if (t && root.OxTracks && root.OxTracks.setDimmed) root.OxTracks.setDimmed(t, false);
  }
  function applyColoring() {
    removeColoring();
    var t = track();
    if (!t || st.coloring === 'none') return;
    var v = st.series[st.coloring];
    var runs = A.coloredRuns(st.series, v);
    if (!runs.length) {
      toast(st.coloring === 'speed' ? 'Нет времени точек — раскрасить по скорости нельзя' : 'Нет высот — раскрасить нельзя', 'warning');
      st.coloring = 'none';
      renderHeader();
      return;
    }
    var renderer = root.OxMap.trackLineRenderer;
    runs.forEach(function (r) {
      var ll = [];
      for (var i = r.from; i <= r.to; i++) ll.push([t.points[i].lat, t.points[i].lng]);
      colorLayers.push(root.L.polyline(ll, { renderer: renderer, color: r.color, weight: t.width + 2, opacity: 0.95, interactive: false, smoothFactor: 1.5 }).addTo(map()));
    });
    root.OxTracks.setDimmed(t, true);
  }

  function legendGradient() {
    var stops = [];
    for (var k = 0; k < A.RAMP_STEPS; k++) stops.push(A.rampColor(k));
    el('analysis-ramp').style.background = 'linear-gradient(to right, ' + stops.join(', ') + ')';
  }

  // ---- wiring ----

  function init() {
    var panel = el('analysis-panel');
    var m = map();
    m.getContainer().appendChild(root.OxMap.holdOnMap(panel));
    legendGradient();
    el('analysis-close').addEventListener('click', close);
    [['analysis-m-ele', 'metric', 'ele'], ['analysis-m-speed', 'metric', 'speed'], ['analysis-m-slope', 'metric', 'slope'],
      ['analysis-x-dist', 'axis', 'dist'], ['analysis-x-time', 'axis', 'time']].forEach(function (b) {
      el(b[0]).addEventListener('click', function () { st[b[1]] = b[2]; renderHeader(); drawChart(); });
    });
    el('analysis-color').addEventListener('change', function () { st.coloring = el('analysis-color').value; renderHeader(); applyColoring(); });
    el('analysis-trim').addEventListener('click', function () { act('trim'); });
    el('analysis-cut').addEventListener('click', function () { act('cut'); });
    el('analysis-apart').addEventListener('click', function () { act('apart'); });
    el('analysis-sel-clear').addEventListener('click', clearSelection);
    var canvas = el('analysis-chart');
    canvas.addEventListener('pointerdown', onChartDown);
    canvas.addEventListener('pointermove', onChartMove);
    canvas.addEventListener('pointerup', onChartUp);
    canvas.addEventListener('pointerleave', function () { if (!st.drag) setHover(-1, false); });
    m.on('mousemove', onMapMove);
    doc.addEventListener('ox-theme-change', function () {
      if (dot) { removeDot(); showDot(st.hover); }
      if (st.open) drawChart();
    });
    root.addEventListener('resize', function () { if (st.open && chart) drawChart(); });
    var button = el('track-analyse');
    if (button) button.addEventListener('click', function () {
      var t = root.OxTracks.selected();
      root.OxWindows.closeModal('tracks-modal');
      open(t ? t.id : null);
    });
  }

  var OxTrackAnalysis = {
    PANEL_H: PANEL_H, init: init, open: open, close: close, onSelect: onSelect,
    isOpen: function () { return st.open; },
    state: function () { return { trackId: st.trackId, metric: st.metric, axis: st.axis, coloring: st.coloring, sel: st.sel ? st.sel.slice() : null, hover: st.hover }; },
    select: selectRange, clearSelection: clearSelection, colorLayerCount: function () { return colorLayers.length; },
    // Resolves once the panel shows its figures and chart.
    ready: function () { return st.ready || Promise.resolve(); },
    hasChart: function () { return !!chart; }
  };
  root.OxTrackAnalysis = OxTrackAnalysis;
})(typeof window !== 'undefined' ? window : globalThis);
