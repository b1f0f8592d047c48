// Tracks on the map: lines and point markers on two shared canvases, hit
// testing done here (the canvas's own would scan every point of every track),
// drawing, dragging points, the track menu's edits and picking a track to
// join. The record and its edits live in OxTrackStore; the window in
// OxTrackWindow.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var G = root.OxTrackGeom;
  var S = root.OxTrackStore;
  var Lod = root.OxTrackLod;
  var Slices = root.OxSlices;

  var GRAB_PX = 8;              // a line within this many pixels is under the cursor
  // A track from this many points is drawn through a copy reduced to what the
  // zoom can show, within LOD_PX of the full line; projecting and ranking its
  // points runs in slices of LOD_SLICE_MS, so a large track never holds the
  // page in one task. Smaller tracks go to the canvas whole.
  var LOD_FROM = 20000, LOD_PX = 0.5, LOD_SLICE_MS = 30, LOD_MAX_ZOOM = 22;

  var map, lineRenderer, pointRenderer;
  var layers = new Map();       // track -> {line, markers: Map(index -> circle marker), bounds, lod}
  var selected = null;
  var locked = true;
  var joinFrom = null;
  var drag = null;
  var refreshQueued = false;
  var popup = null;

  function save() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }
  function undoButton() { if (root.OxWaypoints) root.OxWaypoints.updateUndoButton(); }
  function win() { return root.OxTrackWindow; }
  function refreshWindow() { if (win()) win().refresh(); }

  // ---- drawing the tracks ----

  function drawing() { var d = S.drawing(); return d ? d.track : null; }
  function editPointSize() { return S.state.settings.trackEditPointSize; }
  function editable(t) { return t === drawing() || (t === selected && !locked); }

  function lineStyle(t) {
    if (t === drawing()) return { color: t.color, weight: Math.max(t.width + 1, 4), opacity: 1, dashArray: '10 6' };
    return { color: t.color, weight: t.width, opacity: dimmed.has(t) ? 0.25 : 0.85, dashArray: null };
  }
  // A track coloured by the analysis shows its own line faintly under the colours.
  var dimmed = new Set();
  function setDimmed(t, on) {
    if (on === dimmed.has(t)) return;
    if (on) dimmed.add(t); else dimmed.delete(t);
    restyle(t);
  }

  function boundsOf(t) {
    if (!t.points.length) return null;
    var s = 90, n = -90, w = 180, e = -180;
    for (var i = 0; i < t.points.length; i++) {
      var p = t.points[i];
      if (p.lat < s) s = p.lat; if (p.lat > n) n = p.lat; if (p.lng < w) w = p.lng; if (p.lng > e) e = p.lng;
    }
    return { s: s, n: n, w: w, e: e };
  }

  function onAdded(t) { layers.set(t, { line: null, markers: new Map(), bounds: null, lod: null }); onChanged(t); }
  function onRemoved(t) {
    var l = layers.get(t);
    if (!l) return;
    l.lod = null;
    if (l.line) l.line.remove();
    l.markers.forEach(function (m) { m.remove(); });
    layers.delete(t);
    if (selected === t) selected = null;
    dimmed.delete(t);
    if (root.OxTrackPlayer) root.OxTrackPlayer.stopForTrack(t.id);
    if (root.OxRaceReport) root.OxRaceReport.onTrackRemoved(t);
    if (joinFrom === t) joinFrom = null;
    if (popup) popup.remove();
    closeTip();
    queueRefresh();
    refreshWindow();
  }
  // The store calls with the track alone: its points may have changed. Look
  // and visibility changes say styleOnly, so a large track keeps its
  // reduced line instead of ranking its points again.
  function onChanged(t, styleOnly) {
    var l = layers.get(t);
    if (!l) return;
    if (!styleOnly || !l.bounds) l.bounds = boundsOf(t);
    if (!t.visible || t.points.length < 1) {
      if (l.line) { l.line.remove(); l.line = null; }
      if (!styleOnly) l.lod = null;
    } else if (t.points.length >= LOD_FROM) {
      if (!styleOnly || !l.lod || l.lod.crs !== map.options.crs) startLod(t, l);
      else if (l.lod.rank) showLevel(t, l);
      if (l.line) l.line.setStyle(lineStyle(t));
    } else {
      l.lod = null;
      var geometry = G.pieces(t.points, t.pointsData);
      if (!l.line) {
        l.line = L.polyline(geometry, lineOptions(t)).addTo(map);
      } else {
        l.line.setLatLngs(geometry);
        l.line.setStyle(lineStyle(t));
      }
    }
    if (l.line && t === drawing()) l.line.bringToFront();
    queueRefresh();
    refreshWindow();
  }
  function restyle(t) { onChanged(t, true); }
  function lineOptions(t) {
    return Object.assign({ renderer: lineRenderer, smoothFactor: 1.5, interactive: false }, lineStyle(t));
  }

  // ---- the reduced line of a large track ----

  // Projects the points to zoom-0 pixels of the map's projection and ranks
  // them, in slices; the line shown so far stays until the new one is ready.
  function startLod(t, l) {
    var pts = t.points, data = t.pointsData, n = pts.length, crs = map.options.crs;
    var lod = { crs: crs, rank: null, xs: null, ys: null, levels: new Map(), shown: null };
    var xs = new Float64Array(n), ys = new Float64Array(n), starts = [];
    var project = Slices.overIndices(n, function (i) {
      var q = crs.latLngToPoint(L.latLng(pts[i].lat, pts[i].lng), 0);
      xs[i] = q.x; ys[i] = q.y;
      if (G.isSegStart(data, i)) starts.push(i);
    });
    var ranking = null;
    l.lod = lod;
    lod.ready = Slices.run(function (more) {
      if (l.lod !== lod) return true;
      if (!ranking) {
        if (!project(more)) return false;
        ranking = Lod.ranker(xs, ys, starts, LOD_PX / Math.pow(2, LOD_MAX_ZOOM));
        return false;
      }
      return ranking.step(more);
    }, function (fn) { root.setTimeout(fn, 0); }, LOD_SLICE_MS).then(function () {
      if (l.lod !== lod || layers.get(t) !== l) return;
      lod.xs = xs; lod.ys = ys; lod.rank = ranking.rank;
      if (t.visible) showLevel(t, l);
    });
  }

  // The reduced line for the current zoom, made once per zoom level.
  function showLevel(t, l) {
    var lod = l.lod;
    var level = Math.max(0, Math.min(LOD_MAX_ZOOM, Math.ceil(map.getZoom() - 1e-9)));
    var geometry = lod.levels.get(level);
    if (!geometry) {
      var keep = Lod.kept(lod.rank, LOD_PX / Math.pow(2, level));
      geometry = Lod.pieces(t.points, keep, function (i) { return G.isSegStart(t.pointsData, i); });
      lod.levels.set(level, geometry);
    }
    if (!l.line) l.line = L.polyline(geometry, lineOptions(t)).addTo(map);
    else if (lod.shown !== geometry) l.line.setLatLngs(geometry);
    lod.shown = geometry;
    if (t === drawing()) l.line.bringToFront();
  }
  function onZoomEnd() {
    layers.forEach(function (l, t) {
      if (!l.lod || !t.visible) return;
      if (l.lod.crs !== map.options.crs) startLod(t, l);
      else if (l.lod.rank) showLevel(t, l);
    });
  }

  // A dragged point of a large track: the point and its neighbours are drawn
  // exactly at once; the whole track is ranked again when the drag ends.
  function pointMoved(t, i) {
    var l = layers.get(t);
    if (!l || !l.lod || !l.lod.rank || l.lod.rank.length !== t.points.length) { onChanged(t); return; }
    var q = l.lod.crs.latLngToPoint(L.latLng(t.points[i].lat, t.points[i].lng), 0);
    l.lod.xs[i] = q.x; l.lod.ys[i] = q.y;
    for (var k = Math.max(0, i - 1); k <= Math.min(t.points.length - 1, i + 1); k++) l.lod.rank[k] = Infinity;
    l.lod.levels.clear();
    l.bounds = boundsOf(t);
    if (t.visible) showLevel(t, l);
    queueRefresh();
    refreshWindow();
  }

  // Markers follow the detail rule; existing ones move instead of being made again.
  function queueRefresh() {
    if (refreshQueued) return;
    refreshQueued = true;
    root.requestAnimationFrame(function () { refreshQueued = false; refreshMarkers(); });
  }
  function shownTotal() {
    var n = 0;
    S.state.tracks.forEach(function (t) { if (t.visible && t.pointSize > 0 && !editable(t)) n += t.points.length; });
    return n;
  }
  function refreshMarkers() {
    if (!map || (root.OxHideAll && root.OxHideAll.isHidden())) return;
    var total = shownTotal(), zoom = map.getZoom();
    var view = map.getBounds().pad(0.25);
    S.state.tracks.forEach(function (t) {
      var l = layers.get(t);
      if (!l) return;
      // The colours of an analysed track would vanish under its point markers.
      var policy = dimmed.has(t) && !editable(t) ? 'none'
        : G.markerPolicy({ visible: t.visible, editing: editable(t), pointSize: t.pointSize, count: t.points.length, totalShown: total, zoom: zoom });
      var radius = editable(t) ? Math.max(t.pointSize, editPointSize()) : t.pointSize;
      var style = { radius: radius, color: t.color, fillColor: t.color, fillOpacity: 0.7, weight: 1 };
      var keep = new Set();
      if (policy !== 'none') {
        for (var i = 0; i < t.points.length; i++) {
          var p = t.points[i];
          if (policy === 'viewport' && !view.contains([p.lat, p.lng])) continue;
          keep.add(i);
          var m = l.markers.get(i);
          if (m) { m.setLatLng([p.lat, p.lng]); m.setStyle(style); }
          else l.markers.set(i, L.circleMarker([p.lat, p.lng], Object.assign({ renderer: pointRenderer, interactive: false }, style)).addTo(map));
        }
      }
      l.markers.forEach(function (m, i) { if (!keep.has(i)) { m.remove(); l.markers.delete(i); } });
      l.detail = policy;
    });
  }

  // ---- hit testing ----

  function px(p) { return map.latLngToContainerPoint([p.lat, p.lng]); }

  // The nearest shown point within the grab distance: {track, index}.
  function pointAt(cp) {
    var best = null, limit = Math.max(12, editPointSize() + 6);
    layers.forEach(function (l, t) {
      l.markers.forEach(function (m, i) {
        var q = map.latLngToContainerPoint(m.getLatLng());
        var d = Math.hypot(q.x - cp.x, q.y - cp.y);
        if (d <= limit && (!best || d < best.dist)) best = { track: t, index: i, dist: d };
      });
    });
    return best;
  }

  // The nearest line within tolerance: {track, segment, t, latlng, dist}.
  // Whole tracks and segments are rejected by a degree box before pixel math.
  function lineAt(cp, tolerance, except) {
    var best = null;
    S.state.tracks.forEach(function (t) {
      var l = layers.get(t);
      if (!l || !t.visible || t === except || !l.bounds) return;
      var tol = typeof tolerance === 'function' ? tolerance(t) : tolerance;
      var a = map.containerPointToLatLng([cp.x - tol - 1, cp.y + tol + 1]);
      var b = map.containerPointToLatLng([cp.x + tol + 1, cp.y - tol - 1]);
      var box = { s: a.lat, w: a.lng, n: b.lat, e: b.lng };
      if (l.bounds.n < box.s || l.bounds.s > box.n || l.bounds.e < box.w || l.bounds.w > box.e) return;
      for (var i = 1; i < t.points.length; i++) {
        if (G.isSegStart(t.pointsData, i)) continue;
        var p = t.points[i - 1], q = t.points[i];
        if ((p.lat < box.s && q.lat < box.s) || (p.lat > box.n && q.lat > box.n) ||
            (p.lng < box.w && q.lng < box.w) || (p.lng > box.e && q.lng > box.e)) continue;
        var r = G.projectOnSegment(cp, px(p), px(q));
        if (r.dist <= tol && (!best || r.dist < best.dist)) {
          best = { track: t, segment: i - 1, t: r.t, dist: r.dist, latlng: map.containerPointToLatLng([r.x, r.y]) };
        }
      }
    });
    return best;
  }

  // For the map's right click: a point first, else a line (thin lines leave room for the map menu).
  function hitTest(latlng, cp) {
    var pt = pointAt(cp);
    if (pt) return { track: pt.track, index: pt.index, latlng: latlng };
    var ln = lineAt(cp, function (t) { return Math.min(GRAB_PX, t.width / 2 + 3); });
    return ln ? { track: ln.track, segment: ln.segment, t: ln.t, latlng: ln.latlng } : null;
  }

  // ---- clicks ----

  // The point's information: the lines that have a value.
  function pointInfo(t, i) {
    var p = t.points[i], d = t.pointsData[i] || {};
    var box = doc.createElement('div');
    box.className = 'track-point-popup';
    function line(text) { var div = doc.createElement('div'); div.textContent = text; box.appendChild(div); }
    line(t.name || 'Трек #' + t.id);
    line('Точка: ' + (i + 1) + ' из ' + t.points.length);
    line('Lat: ' + p.lat.toFixed(6));
    line('Lon: ' + p.lng.toFixed(6));
    if (typeof d.ele === 'number' && isFinite(d.ele)) line('Высота: ' + OxTexts.fixed(d.ele, 1) + ' м');
    if (d.time) { var ms = Date.parse(d.time); line('Время: ' + (isFinite(ms) ? new Date(ms).toLocaleString('ru-RU') : d.time)); }
    else line('Время: нет данных в треке');
    function num(v) { return typeof v === 'number' && isFinite(v); }
    if (num(d.speed)) line('Скорость: ' + OxTexts.fixed(d.speed * 3.6, 1) + ' км/ч');
    if (num(d.course)) line('Курс: ' + OxTexts.fixed(d.course, 1) + '°');
    if (num(d.sat)) line('Спутники: ' + d.sat);
    ['hdop', 'vdop', 'pdop'].forEach(function (k) { if (num(d[k])) line(k.toUpperCase() + ': ' + OxTexts.fixed(d[k], 1)); });
    if (num(d.hr)) line('Пульс: ' + d.hr + ' уд/мин');
    if (num(d.cad)) line('Каденс: ' + d.cad);
    if (num(d.temp)) line('Температура: ' + OxTexts.fixed(d.temp, 1) + '°C');
    if (num(d.power)) line('Мощность: ' + d.power + ' Вт');
    if (d.name) line('Имя: ' + d.name);
    if (d.desc) line('Описание: ' + d.desc);
    if (i > 0) line('От старта: ' + OxTexts.fixed(G.fromStartKm(t.points, i), 2) + ' км');
    return box;
  }
  function openPointPopup(t, i) {
    var p = t.points[i];
    popup = L.popup({ offset: [0, -4] }).setLatLng([p.lat, p.lng]).setContent(pointInfo(t, i)).openOn(map);
  }

  function onMapClick(e) {
    if (e.oxTaken) return;
    if (joinFrom) { pickJoin(e.containerPoint); return; }
    if (!root.OxModes || root.OxModes.currentMode() !== 'hand') return;
    var pt = pointAt(e.containerPoint);
    if (pt) { if (S.state.settings.trackPointPopup !== 'hover') openPointPopup(pt.track, pt.index); return; }
    var ln = lineAt(e.containerPoint, GRAB_PX);
    if (ln) { select(ln.track); OxWindows.openModal('tracks-modal'); }
  }

  // ---- drawing ----

  function startNew() {
    var t = S.startDrawing();
    select(t);
    OxWindows.closeModal('tracks-modal');
    setMode('track');
    if (win()) win().showDrawPanel(t, false);
    showToast('✏ Рисование трека — кликайте на карту. Двойной клик — завершить');
    return t;
  }
  function requestNew() {
    if (root.OxModes && root.OxModes.focusActiveGeometrySession()) return;
    startNew();
  }
  function continueTrack(t) {
    if (!t) { showToast('Сначала выберите трек'); return; }
    if (root.OxModes && root.OxModes.focusActiveGeometrySession()) return;
    if (!t.visible) { t.visible = true; restyle(t); }
    S.continueDrawing(t);
    select(t);
    OxWindows.closeModal('tracks-modal');
    setMode('track');
    restyle(t);
    if (win()) win().showDrawPanel(t, true);
  }
  function addDrawPoint(latlng) {
    if (!drawing()) return;
    S.addDrawPoint(latlng.lat, latlng.lng);
    undoButton();
    if (win()) win().refreshDrawPanel();
  }
  function finishDrawing() {
    var t = drawing();
    if (!t) return;
    var r = S.finishDrawing();
    if (r.error) { showToast(r.error); return; }
    endDrawingUi(t);
    OxWindows.openModal('tracks-modal');
    showToast('✓ Трек сохранён: ' + t.name + ' · ' + OxTexts.fixed(S.lengthKm(t), 1) + ' км');
  }
  function endDrawingUi(t) {
    if (win()) win().hideDrawPanel();
    restyle(t);
    select(t);
    undoButton();
    save();
    if (root.OxModes && root.OxModes.currentMode() === 'track') setMode('hand');
  }
  function cancelDrawing() {
    var t = drawing();
    if (!t) return false;
    S.cancelDrawing();
    if (S.alive(t)) restyle(t);
    if (win()) win().hideDrawPanel();
    undoButton();
    save();
    setMode('hand');
    var last = OxUndo.lastApplicable();
    showToast('Рисование трека отменено' + (last && last.type === 'cancelDrawing' && last.track === t ? ' (Ctrl+Z — вернуть)' : ''));
    return true;
  }
  function setMode(m) { if (root.OxModes) root.OxModes.setMode(m); }

  function activeSession() {
    var t = drawing();
    if (!t) return null;
    return { name: 'рисование трека', mode: 'track', focus: function () { if (win()) win().showDrawPanel(t, !t.isNew); } };
  }

  // ---- dragging points ----

  function onPointerDown(e) {
    if (e.button !== 0 || OxMap.isNotTheMap(e.target) || joinFrom) return;
    var mode = root.OxModes ? root.OxModes.currentMode() : 'hand';
    var rect = map.getContainer().getBoundingClientRect();
    var cp = L.point(e.clientX - rect.left, e.clientY - rect.top);
    var pt = pointAt(cp);
    if (!pt || !editable(pt.track) || !pt.track.visible) return;
    if (!(mode === 'hand' || (mode === 'track' && pt.track === drawing()))) return;
    e.stopPropagation();
    e.preventDefault();
    map.dragging.disable();
    drag = { track: pt.track, index: pt.index, before: S.snapshotGeometry(pt.track), moved: false, rect: rect };
    doc.addEventListener('pointermove', onPointerMove, true);
    doc.addEventListener('pointerup', onPointerUp, true);
  }
  function onPointerMove(e) {
    if (!drag) return;
    var ll = map.containerPointToLatLng([e.clientX - drag.rect.left, e.clientY - drag.rect.top]);
    drag.track.points[drag.index] = { lat: ll.lat, lng: ll.lng };
    drag.moved = true;
    if (drag.track.points.length >= LOD_FROM) pointMoved(drag.track, drag.index);
    else onChanged(drag.track);
  }
  function onPointerUp(e) {
    doc.removeEventListener('pointermove', onPointerMove, true);
    doc.removeEventListener('pointerup', onPointerUp, true);
    var d = drag;
    drag = null;
    map.dragging.enable();
    if (!d || !d.moved) return;
    e.stopPropagation();
    // The release must not also count as a map click that adds a point.
    var swallow = function (ev) { ev.stopPropagation(); };
    doc.addEventListener('click', swallow, true);
    setTimeout(function () { doc.removeEventListener('click', swallow, true); }, 0);
    S.movePoint(d.track, d.index, d.before);
    undoButton();
    save();
  }

  // A pointer over a point that a press would drag; checked at most every 40 ms.
  // A cursor that stops between two checks is checked once more where it stopped.
  var lastHover = 0, hoverCursor = false, hoverTimer = 0;
  function onMouseMove(e) {
    var now = Date.now();
    if (drag) return;
    clearTimeout(hoverTimer);
    if (now - lastHover < 40) { hoverTimer = setTimeout(function () { onMouseMove(e); }, 40 - (now - lastHover)); return; }
    lastHover = now;
    var pt = pointAt(e.containerPoint);
    hoverPopup(pt);
    var want = !!(pt && (!locked || drawing()) && editable(pt.track));
    if (want === hoverCursor) return;
    hoverCursor = want;
    map.getContainer().style.cursor = want ? 'pointer' : '';
  }

  // With the setting on "при наведении" a point's information shows in a
  // tooltip above the point while the cursor is on it.
  var hovered = null, tip = null;
  function closeTip() { if (tip) { tip.remove(); tip = null; } hovered = null; }
  function hoverPopup(pt) {
    if (S.state.settings.trackPointPopup !== 'hover') { if (tip) closeTip(); return; }
    var key = pt ? pt.track.id + ':' + pt.index + ':' + pt.track.points.length : null;
    if (key === hovered) return;
    closeTip();
    if (!pt) return;
    hovered = key;
    var p = pt.track.points[pt.index];
    tip = L.tooltip({ direction: 'top', offset: [0, -8], className: 'track-point-tip', opacity: 0.95 })
      .setLatLng([p.lat, p.lng]).setContent(pointInfo(pt.track, pt.index));
    map.openTooltip(tip);
  }
  function setPointSettings(popupMode, size) {
    var st = S.state.settings;
    if (popupMode === 'click' || popupMode === 'hover') st.trackPointPopup = popupMode;
    var n = Math.round(Number(size));
    if (n >= 3 && n <= 14) st.trackEditPointSize = n;
    if (st.trackPointPopup !== 'hover') closeTip();
    queueRefresh();
    save();
  }

  // ---- the track menu ----

  function prepareMenu(menu, target) {
    var onPoint = target && target.index != null;
    menu.querySelector('[data-ctx="insert-point"]').hidden = onPoint;
    menu.querySelector('[data-ctx="delete-point"]').hidden = !onPoint;
  }

  function guardEdit(t) {
    if (!S.alive(t)) { showToast('Точка трека уже недоступна'); return false; }
    if (locked && t !== drawing()) { showToast(root.OxModeModel.LOCK_HINT); return false; }
    if (!t.visible) { showToast('Трек скрыт — включите его отображение'); return false; }
    return true;
  }
  function done(text) { if (text) showToast(text); undoButton(); save(); }

  // target: the menu's {track, hit} where hit says the point index or the segment and its fraction.
  function contextAction(action, menuTarget) {
    var target = menuTarget.hit || menuTarget;
    var t = target.track || menuTarget.track;
    var ll = target.latlng;
    switch (action) {
      case 'delete-track': deleteTrack(t); return;
      case 'join': startJoinPick(t); return;
      case 'insert-point':
        if (!guardEdit(t) || target.segment == null) return;
        S.insertPoint(t, target.segment, target.latlng, target.t);
        return done('Точка вставлена — её можно тянуть мышью');
      case 'delete-point': {
        if (!guardEdit(t)) return;
        if (target.index == null || target.index >= t.points.length) { showToast('Точка трека уже недоступна'); return; }
        var r = S.deletePoint(t, target.index);
        return done(r.error || 'Точка трека удалена');
      }
      case 'split': {
        if (!guardEdit(t)) return;
        var before = S.snapshotFull(t), k = target.index;
        if (k == null) {
          S.insertPoint(t, target.segment, target.latlng, target.t);
          // The inserted point's own undo action folds into the split's.
          if (root.OxUndo.lastApplicable() && root.OxUndo.lastApplicable().type === 'trackGeometry') root.OxUndo.removeLast();
          k = target.segment + 1;
        }
        var wasDrawing = t === drawing();
        var r2 = S.splitTrack(t, k, before);
        if (r2.error) return done(r2.error);
        if (wasDrawing) endDrawingUi(t);
        return done('Трек разбит: "' + t.name + '" и "' + r2.created.name + '"');
      }
      default:
        if (ll && root.OxWaypoints) root.OxWaypoints.openOutsideMap(action, ll.lat, ll.lng, t.name);
    }
  }

  function deleteTrack(t) {
    if (!S.alive(t)) return;
    var wasDrawing = t === drawing();
    var text = S.deleteTrack(t);
    if (wasDrawing) { if (win()) win().hideDrawPanel(); setMode('hand'); }
    selected = null;
    if (root.OxImported) root.OxImported.pruneToLive();
    done(text);
  }

  // ---- join pick ----

  function startJoinPick(t) {
    if (drawing()) { showToast('Сначала завершите рисование трека'); return; }
    if (t.points.length < 2) return;
    joinFrom = t;
    map.getContainer().classList.add('track-join-pick');
    showToast('Щёлкните по треку, который присоединить к «' + t.name + '» (Esc — отмена)');
  }
  function cancelJoinPick() {
    if (!joinFrom) return false;
    joinFrom = null;
    map.getContainer().classList.remove('track-join-pick');
    return true;
  }
  function pickJoin(cp) {
    var a = joinFrom;
    if (!S.alive(a)) { cancelJoinPick(); showToast('Первый трек уже удалён'); return; }
    var hit = lineAt(cp, GRAB_PX, a);
    if (!hit) { showToast('Здесь нет другого трека — щёлкните по линии трека (Esc — отмена)'); return; }
    if (locked) { showToast(root.OxModeModel.LOCK_HINT); return; }
    if (hit.track === drawing()) { showToast('Сначала завершите рисование трека'); return; }
    cancelJoinPick();
    var wasSelected = selected === hit.track;
    var r = S.joinTracks(a, hit.track);
    if (r.error) { showToast(r.error); return; }
    if (wasSelected || !selected) select(a);
    done(r.text);
  }

  // ---- selection and plumbing ----

  function select(t) {
    var before = selected;
    selected = t && S.alive(t) ? t : null;
    if (before && before !== selected && S.alive(before)) restyle(before);
    if (selected) restyle(selected);
    if (win()) win().selectionChanged();
    if (selected && root.OxTrackAnalysis) root.OxTrackAnalysis.onSelect(selected.id);
  }
  function lockChanged(isLocked) { locked = !!isLocked; queueRefresh(); }
  function visiblePoints() {
    var out = [];
    S.state.tracks.forEach(function (t) { if (t.visible && t.points.length) { var b = layers.get(t) && layers.get(t).bounds; if (b) out.push([b.s, b.w], [b.n, b.e]); } });
    return out;
  }
  // The side where the tracks window stands keeps clear of it.
  function fitTrack(t) {
    var b = layers.get(t) && layers.get(t).bounds;
    if (!b) return;
    var w = doc.getElementById('tracks-modal');
    var pad = root.OxViewMath.fitPadding(map.getContainer().getBoundingClientRect(),
      OxWindows.isOpen('tracks-modal') ? w.getBoundingClientRect() : null, { base: 30, extra: 20, maxShare: 0.7 });
    map.fitBounds([[b.s, b.w], [b.n, b.e]], { paddingTopLeft: [pad.left, pad.top], paddingBottomRight: [pad.right, pad.bottom], maxZoom: 16 });
  }
  function setVisible(t, visible) { t.visible = visible; S.touch(t); restyle(t); save(); }

  function init() {
    map = OxMap.map;
    lineRenderer = OxMap.trackLineRenderer;
    pointRenderer = OxMap.trackPointRenderer;
    S.setView({ added: onAdded, changed: onChanged, removed: onRemoved });
    S.registerUndo();
    S.state.tracks.forEach(onAdded);
    map.on('click', onMapClick);
    map.on('zoomend viewreset', onZoomEnd);
    map.on('moveend zoomend', queueRefresh);
    map.on('mousemove', onMouseMove);
    map.getContainer().addEventListener('pointerdown', onPointerDown, true);
    OxToolbar.registerAction('open-tracks', function () { OxWindows.openModal('tracks-modal'); });
    OxToolbar.registerAction('new-track', requestNew);
    if (win()) win().init();
  }

  var OxTracks = {
    init: init, setPointSettings: setPointSettings, startNew: startNew, requestNew: requestNew, continueTrack: continueTrack, addDrawPoint: addDrawPoint,
    finishDrawing: finishDrawing, cancelDrawing: cancelDrawing, activeSession: activeSession,
    hitTest: hitTest, prepareMenu: prepareMenu,
    // The nearest visible line within `tolerance` pixels of a container point: {track, segment, t, dist, latlng}.
    lineNear: function (cp, tolerance) { return lineAt(cp, tolerance); },
    joinPicking: function () { return !!joinFrom; }, contextAction: contextAction, deleteTrack: deleteTrack,
    cancelJoinPick: cancelJoinPick, startJoinPick: startJoinPick, select: select,
    selected: function () { return selected; }, lockChanged: lockChanged, visiblePoints: visiblePoints,
    refreshPoints: function () { if (S.state.settings.trackPointPopup !== 'hover') closeTip(); queueRefresh(); },
    fitTrack: fitTrack, setVisible: setVisible, drawingTrack: drawing, restyle: restyle, setDimmed: setDimmed,
    // Resolves once the track's line on the map shows its current points.
    lineReady: function (t) { var l = layers.get(t); return l && l.lod && l.lod.ready ? l.lod.ready : Promise.resolve(); },
    detailOf: function (t) { var l = layers.get(t); return l ? l.detail : 'none'; },
    markerCount: function (t) { var l = layers.get(t); return l ? l.markers.size : 0; },
    pointPixel: function (t, i) { return px(t.points[i]); },
    workingLayers: function () {
      var out = [];
      layers.forEach(function (l) { if (l.line) out.push(l.line); l.markers.forEach(function (m) { out.push(m); }); });
      return out;
    }
  };
  root.OxTracks = OxTracks;
  if (typeof module !== 'undefined') module.exports = OxTracks;
})(typeof window !== 'undefined' ? window : globalThis);
