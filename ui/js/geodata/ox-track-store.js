// The tracks of the session and every edit on them that the undo stack can
// take back: drawing, point edits, split, join, reverse and delete. The map
// and the window hear of changes through the view hooks; nothing here touches
// the document, so the edits run the same under tests.
(function (root) {
  'use strict';

  var G = root.OxTrackGeom || (typeof require !== 'undefined' ? require('./ox-track-geom.js') : null);
  var Undo = root.OxUndo || (typeof require !== 'undefined' ? require('./ox-undo.js') : null);

  var state = { tracks: [], trackIdCounter: 1, settings: { trackColorMode: 'fixed', colorTrack: '#4adf7a', trackWidth: 3, trackPointPopup: 'click', trackEditPointSize: 6 } };
  var noop = function () {};
  var view = { changed: noop, added: noop, removed: noop };
  var clock = function () { return Date.now(); };
  var drawing = null;          // {track, token, snapshot or null for a new track}
  var tokenCounter = 0;

  function setView(v) { view = Object.assign({}, view, v); }
  function setClock(fn) { clock = fn; }
  function iso() { return new Date(clock()).toISOString(); }
  function touch(t) { t.updatedAt = iso(); t.source = 'desktop'; t.syncedAt = null; }
  function alive(t) { return state.tracks.indexOf(t) >= 0; }
  function byId(id) { for (var i = 0; i < state.tracks.length; i++) if (state.tracks[i].id === id) return state.tracks[i]; return null; }

  function clampInt(v, lo, hi, fb) { v = Math.round(Number(v)); return isFinite(v) ? Math.max(lo, Math.min(hi, v)) : fb; }

  // The one constructor: drawing, files, sync, restore and split all come here.
  function createTrackFromPoints(points, name, options) {
    var o = options || {};
    var id = Number(o.id) > 0 ? Math.floor(Number(o.id)) : state.trackIdCounter;
    if (id >= state.trackIdCounter) state.trackIdCounter = id + 1;
    var now = iso();
    var t = {
      id: id,
      name: name || 'Трек ' + id,
      color: o.color || G.newColor(id, state.settings.trackColorMode, state.settings.colorTrack),
      width: clampInt(o.width, 1, 8, clampInt(state.settings.trackWidth, 1, 8, 3)),
      pointSize: clampInt(o.pointSize, 0, 10, 3),
      points: (points || []).map(function (p) { return { lat: p.lat, lng: p.lng }; }),
      // Point data may come with the points (files), so that the track is drawn once, whole.
      pointsData: Array.isArray(o.pointsData) && o.pointsData.length === (points || []).length ? o.pointsData : [],
      visible: o.visible !== false,
      createdAt: o.createdAt || o.updatedAt || now,
      updatedAt: o.updatedAt || o.createdAt || now,
      source: o.source || 'desktop',
      syncedAt: o.syncedAt == null ? null : o.syncedAt
    };
    if (o.isNew) t.isNew = true;
    if (o.index != null && o.index >= 0 && o.index <= state.tracks.length) state.tracks.splice(o.index, 0, t);
    else state.tracks.push(t);
    view.added(t);
    return t;
  }

  function snapshotGeometry(t) {
    return { points: t.points.map(function (p) { return { lat: p.lat, lng: p.lng }; }),
      pointsData: t.pointsData.map(G.copyData), updatedAt: t.updatedAt, source: t.source, syncedAt: t.syncedAt };
  }
  function snapshotFull(t) {
    var s = snapshotGeometry(t);
    s.color = t.color; s.width = t.width; s.pointSize = t.pointSize; s.name = t.name; s.visible = t.visible;
    return s;
  }
  function restoreGeometry(t, s) {
    t.points = s.points.map(function (p) { return { lat: p.lat, lng: p.lng }; });
    t.pointsData = s.pointsData.map(G.copyData);
    t.updatedAt = s.updatedAt; t.source = s.source; t.syncedAt = s.syncedAt;
    ['color', 'width', 'pointSize', 'name', 'visible'].forEach(function (k) { if (s[k] !== undefined) t[k] = s[k]; });
    view.changed(t);
  }

  function removeTrackObject(t) {
    var i = state.tracks.indexOf(t);
    if (i < 0) return -1;
    if (drawing && drawing.track === t) drawing = null;
    state.tracks.splice(i, 1);
    view.removed(t);
    return i;
  }

  // ---- drawing ----

  function startDrawing() {
    var t = createTrackFromPoints([], null, { isNew: true });
    drawing = { track: t, token: 'draw-' + (++tokenCounter), snapshot: null };
    return t;
  }
  function continueDrawing(t) {
    if (!alive(t)) return null;
    drawing = { track: t, token: 'draw-' + (++tokenCounter), snapshot: snapshotFull(t) };
    return t;
  }
  function addDrawPoint(lat, lng) {
    if (!drawing) return false;
    var t = drawing.track;
    t.points.push({ lat: lat, lng: lng });
    if (t.pointsData.length || t.isNew) t.pointsData.push({});
    touch(t);
    Undo.push({ type: 'addTrackPoint', track: t, sessionToken: drawing.token, count: t.points.length });
    view.changed(t);
    return true;
  }
  // Ends a drawing. Answers the finished track, or an error text.
  function finishDrawing() {
    if (!drawing) return null;
    var t = drawing.track;
    if (t.points.length < 2) return { error: '⚠ Нужно минимум 2 точки' };
    delete t.isNew;
    touch(t);
    // Point by point undo belongs to the drawing: on a finished track it
    // would take points off down to none, and such a track is lost at the next start.
    Undo.removeSession(drawing.token);
    drawing = null;
    view.changed(t);
    return { track: t };
  }
  // Cancels: the drawing's undo actions go, a new track goes, a continued one returns.
  // A drawing of more than one point is worth a stroke of Escape too many:
  // one undo action brings it back as it was (a new one as a finished track).
  function cancelDrawing() {
    if (!drawing) return false;
    var d = drawing;
    drawing = null;
    Undo.removeSession(d.token);
    var t = d.track;
    var drawn = d.snapshot ? t.points.length - d.snapshot.points.length : t.points.length;
    var keep = drawn > 1 && alive(t) && (d.snapshot || t.points.length >= 2) ? snapshotFull(t) : null;
    var index = state.tracks.indexOf(t);
    if (!d.snapshot) removeTrackObject(t);
    else if (alive(t)) restoreGeometry(t, d.snapshot);
    if (keep) Undo.push({ type: 'cancelDrawing', track: t, snapshot: keep, index: index, wasNew: !d.snapshot });
    return true;
  }
  // The last point of a drawing and its undo action, taken back when the
  // second click of a double click landed next to the first.
  function dropLastDrawPoint() {
    if (!drawing || !drawing.track.points.length) return;
    var t = drawing.track;
    t.points.pop();
    if (t.pointsData.length > t.points.length) t.pointsData.pop();
    var acts = Undo.actions();
    var last = acts[acts.length - 1];
    if (last && last.type === 'addTrackPoint' && last.track === t) Undo.removeLast();
    view.changed(t);
  }

  // ---- structural edits ----

  function recordGeometry(t, before) {
    touch(t);
    Undo.push({ type: 'trackGeometry', track: t, snapshot: before });
    view.changed(t);
  }

  function insertPoint(t, afterIndex, latlng, frac) {
    var before = snapshotGeometry(t);
    if (!G.insertAfter(t.points, t.pointsData, afterIndex, latlng, frac)) return false;
    recordGeometry(t, before);
    return true;
  }
  function deletePoint(t, i) {
    if (t.points.length <= 2) return { error: 'В треке должно быть минимум 2 точки' };
    if (i < 0 || i >= t.points.length) return { error: 'Точка трека уже недоступна' };
    var before = snapshotGeometry(t);
    G.deletePoint(t.points, t.pointsData, i);
    recordGeometry(t, before);
    return { ok: true };
  }
  function movePoint(t, i, before) {
    recordGeometry(t, before);
  }
  function reverseTrack(t) {
    if (t.points.length < 2) return false;
    var before = snapshotGeometry(t);
    G.reverse(t.points, t.pointsData);
    recordGeometry(t, before);
    return true;
  }

  // Splits at point k. `before` is the snapshot taken before a point was
  // inserted for the split, so one undo takes both back.
  function splitTrack(t, k, before) {
    var parts = G.split(t.points, t.pointsData, k);
    if (!parts) return { error: 'Выберите место внутри трека — не первую и не последнюю точку' };
    var snap = before || snapshotFull(t);
    if (drawing && drawing.track === t) { Undo.removeSession(drawing.token); delete t.isNew; drawing = null; }
    t.points = parts.first.points; t.pointsData = parts.first.data;
    touch(t);
    view.changed(t);
    var index = state.tracks.indexOf(t);
    var created = createTrackFromPoints(parts.second.points, t.name + ' (2)',
      { color: t.color, width: t.width, pointSize: t.pointSize, visible: t.visible, index: index + 1 });
    created.pointsData = parts.second.data;
    view.changed(created);
    Undo.push({ type: 'splitTrack', track: t, snapshot: snap, index: index, created: created });
    return { track: t, created: created };
  }

  function joinTracks(a, b) {
    if (!alive(a)) return { error: 'Первый трек уже удалён' };
    if (drawing && (drawing.track === a || drawing.track === b)) return { error: 'Сначала завершите рисование трека' };
    var j = G.join(a.points, a.pointsData, b.points, b.pointsData);
    var aSnap = snapshotGeometry(a), bSnap = snapshotFull(b);
    var bIndex = state.tracks.indexOf(b);
    a.points = j.points; a.pointsData = j.data;
    touch(a);
    removeTrackObject(b);
    view.changed(a);
    Undo.push({ type: 'joinTracks', track: a, snapshot: aSnap, other: b, otherSnapshot: bSnap, otherIndex: bIndex });
    return { track: a, gap: j.gap, text: 'Треки соединены: «' + a.name + '» + «' + b.name + '»' + G.gapText(j.gap) };
  }

  // ---- edits by a stretch of points (the analysis panel) ----

  function stretch(t, i0, i1) {
    return { points: t.points.slice(i0, i1 + 1).map(G.copyPoint),
      data: t.pointsData.length ? t.pointsData.slice(i0, i1 + 1).map(function (d, k) { return k ? G.copyData(d) : G.withoutSeg(d); }) : [] };
  }
  function trimTrack(t, i0, i1) {
    if (!(i1 > i0)) return { error: 'Участок слишком короткий' };
    if (i0 <= 0 && i1 >= t.points.length - 1) return { error: 'Выделен весь трек — обрезать нечего' };
    var before = snapshotGeometry(t), part = stretch(t, i0, i1);
    t.points = part.points; t.pointsData = part.data;
    recordGeometry(t, before);
    return { track: t };
  }
  // The track gives way to two or three tracks between the cut points; each
  // shares its boundary point with the next.
  function cutTrack(t, i0, i1) {
    if (!(i1 > i0)) return { error: 'Участок слишком короткий' };
    var last = t.points.length - 1, cuts = [0];
    if (i0 > 0) cuts.push(i0);
    if (i1 < last) cuts.push(i1);
    if (cuts.length === 1) return { error: 'Выделен весь трек — разрезать негде' };
    cuts.push(last);
    var index = state.tracks.indexOf(t), snap = snapshotFull(t), created = [], holding = null;
    if (drawing && drawing.track === t) { Undo.removeSession(drawing.token); drawing = null; }
    removeTrackObject(t);
    for (var k = 0; k + 1 < cuts.length; k++) {
      var part = stretch(t, cuts[k], cuts[k + 1]);
      var c = createTrackFromPoints(part.points, t.name + ' (' + (k + 1) + ')',
        { color: t.color, width: t.width, pointSize: t.pointSize, visible: t.visible, index: index + k, pointsData: part.data });
      view.changed(c);
      created.push(c);
      if (cuts[k] === i0 && cuts[k + 1] === i1) holding = c;
    }
    Undo.push({ type: 'cutTrack', track: t, snapshot: snap, index: index, created: created });
    return { tracks: created, selected: holding };
  }
  function saveStretch(t, i0, i1) {
    if (!(i1 > i0)) return { error: 'Участок слишком короткий' };
    var part = stretch(t, i0, i1);
    var c = createTrackFromPoints(part.points, t.name + ' — участок', { width: t.width, pointSize: t.pointSize, pointsData: part.data });
    view.changed(c);
    Undo.push({ type: 'createTrack', track: c });
    return { track: c };
  }

  function deleteTrack(t) {
    var i = state.tracks.indexOf(t);
    if (i < 0) return null;
    var recorded = !t.isNew;
    if (drawing && drawing.track === t) { Undo.removeSession(drawing.token); drawing = null; }
    if (recorded) Undo.push({ type: 'deleteTrack', track: t, index: i, snapshot: snapshotFull(t) });
    removeTrackObject(t);
    return recorded ? 'Трек удалён (Ctrl+Z — вернуть)' : 'Трек удалён';
  }

  function reinsert(t, index) {
    if (alive(t)) return;
    state.tracks.splice(Math.max(0, Math.min(index, state.tracks.length)), 0, t);
    view.added(t);
  }

  function registerUndo() {
    function named(a) { return a.track ? a.track.name : ''; }
    Undo.registerKind('addTrackPoint', {
      gone: function (a) {
        return !drawing || drawing.track !== a.track || drawing.token !== a.sessionToken || a.track.points.length !== a.count;
      },
      apply: function (a) {
        a.track.points.pop();
        if (a.track.pointsData.length > a.track.points.length) a.track.pointsData.pop();
        view.changed(a.track);
        return '↩ Отменено: точка трека';
      },
      name: named
    });
    Undo.registerKind('trackGeometry', {
      gone: function (a) { return !alive(a.track); },
      apply: function (a) { restoreGeometry(a.track, a.snapshot); return '↩ Отменено: правка трека'; },
      name: named
    });
    Undo.registerKind('splitTrack', {
      gone: function (a) { return !alive(a.track); },
      apply: function (a) {
        removeTrackObject(a.created);
        restoreGeometry(a.track, a.snapshot);
        return '↩ Отменено: разбиение трека';
      },
      name: named
    });
    Undo.registerKind('joinTracks', {
      gone: function (a) { return !alive(a.track) || alive(a.other); },
      apply: function (a) {
        restoreGeometry(a.track, a.snapshot);
        restoreGeometry(a.other, a.otherSnapshot);
        reinsert(a.other, a.otherIndex);
        return '↩ Отменено: соединение треков';
      },
      name: named
    });
    Undo.registerKind('cutTrack', {
      gone: function (a) { return alive(a.track) || !a.created.every(alive); },
      apply: function (a) {
        a.created.forEach(removeTrackObject);
        restoreGeometry(a.track, a.snapshot);
        reinsert(a.track, a.index);
        return '↩ Отменено: разрезание трека';
      },
      name: named
    });
    Undo.registerKind('createTrack', {
      gone: function (a) { return !alive(a.track); },
      apply: function (a) { removeTrackObject(a.track); return '↩ Отменено: новый трек ' + a.track.name; },
      name: named
    });
    Undo.registerKind('deleteTrack', {
      gone: function (a) { return alive(a.track); },
      apply: function (a) {
        restoreGeometry(a.track, a.snapshot);
        reinsert(a.track, a.index);
        return '↩ Трек восстановлен: ' + a.track.name;
      },
      name: named
    });
    Undo.registerKind('cancelDrawing', {
      gone: function (a) { return a.wasNew ? alive(a.track) || !!drawing : !alive(a.track) || (drawing && drawing.track === a.track); },
      apply: function (a) {
        if (a.wasNew) delete a.track.isNew;
        restoreGeometry(a.track, a.snapshot);
        if (a.wasNew) reinsert(a.track, a.index);
        return '↩ Рисование трека возвращено: ' + a.track.name;
      },
      name: named
    });
    Undo.setSessionTokenSource(function (a) { return a.sessionToken || null; });
  }

  // ---- session ----

  function toSession() {
    return {
      trackIdCounter: state.trackIdCounter,
      tracks: state.tracks.filter(function (t) { return !t.isNew; }).map(function (t) {
        return { id: t.id, name: t.name, color: t.color, width: t.width, pointSize: t.pointSize,
          // Shallow copies: edits replace point and data objects, never change
          // them, so these stay as they are now while a large session is
          // written out in slices; copying every point would be one long task.
          points: t.points.slice(), pointsData: t.pointsData.slice(), visible: t.visible,
          createdAt: t.createdAt, updatedAt: t.updatedAt, source: t.source, syncedAt: t.syncedAt };
      })
    };
  }
  // Points failing the coordinate check go with their data; a track left
  // with fewer than two points goes entirely.
  function fromSession(s) {
    state.tracks.slice().forEach(removeTrackObject);
    drawing = null;
    state.trackIdCounter = 1;
    ((s && s.tracks) || []).forEach(function (x) {
      var pts = [], data = [];
      var srcData = Array.isArray(x.pointsData) ? x.pointsData : [];
      (x.points || []).forEach(function (p, i) {
        if (!p || !G.validPoint(p.lat, p.lng)) return;
        pts.push(p);
        if (srcData.length) data.push(G.copyData(srcData[i]));
      });
      if (pts.length < 2) return;
      if (data.length) data[0] = (function (d) { delete d.seg; return d; })(data[0]);
      var t = createTrackFromPoints(pts, x.name, x);
      t.pointsData = data;
      view.changed(t);
    });
    var stored = Number(s && s.trackIdCounter);
    if (stored > state.trackIdCounter) state.trackIdCounter = Math.floor(stored);
  }

  var OxTrackStore = {
    state: state, setView: setView, setClock: setClock, byId: byId, alive: alive, touch: touch,
    createTrackFromPoints: createTrackFromPoints, removeTrackObject: removeTrackObject,
    snapshotGeometry: snapshotGeometry, snapshotFull: snapshotFull, restoreGeometry: restoreGeometry,
    startDrawing: startDrawing, continueDrawing: continueDrawing, addDrawPoint: addDrawPoint,
    finishDrawing: finishDrawing, cancelDrawing: cancelDrawing, dropLastDrawPoint: dropLastDrawPoint,
    drawing: function () { return drawing; },
    insertPoint: insertPoint, deletePoint: deletePoint, movePoint: movePoint, reverseTrack: reverseTrack,
    splitTrack: splitTrack, joinTracks: joinTracks, deleteTrack: deleteTrack,
    trimTrack: trimTrack, cutTrack: cutTrack, saveStretch: saveStretch,
    registerUndo: registerUndo, toSession: toSession, fromSession: fromSession,
    lengthKm: function (t) { return G.lengthKm(t.points, t.pointsData); }
  };
  root.OxTrackStore = OxTrackStore;
  if (typeof module !== 'undefined') module.exports = OxTrackStore;
})(typeof window !== 'undefined' ? window : globalThis);
