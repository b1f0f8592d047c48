// Geodata written to files: the windows' writers (GPX and the Ozi formats)
// and the selection dialog "Сохранить в GPX" (also Ctrl+S). Each writer hands
// a file name and a text builder to the verified save; the builder refuses
// objects whose numbers would make a broken file before any dialog opens.
(function (root) {
  'use strict';

  var doc = root.document;
  var GPX_MIME = 'application/gpx+xml';
  var TEXT_MIME = 'text/plain';

  function stores() { return { W: root.OxWaypointStore, T: root.OxTrackStore, R: root.OxRouteStore }; }
  function GF() { return root.OxGeoFormat; }
  function save(fileName, mime, build) { return root.OxFileIo.downloadText(fileName, mime, build); }
  function toast(text, type) { root.OxNotices.showToast(text, type); }

  // Objects still being drawn or built are not finished and stay out of files.
  function finishedTracks() { return stores().T.state.tracks.filter(function (t) { return !t.isNew; }); }
  function finishedRoutes() { return stores().R.state.routes.filter(function (r) { return !r.isNew; }); }
  function activeWaypoints() {
    var set = stores().W.getActiveSet();
    return { setName: set ? set.name : null, points: (set ? set.waypoints : stores().W.state.waypoints).slice() };
  }

  function buildGPXWithData(waypoints, tracks, routes) {
    return root.OxGpx.write({ waypoints: waypoints || [], tracks: tracks || [], routes: routes || [] });
  }

  function saveWaypointsGPX() {
    var a = activeWaypoints();
    return save(GF().exportFileName('waypoints', 'gpx', a.setName), GPX_MIME, function () {
      GF().validateExport({ waypoints: a.points });
      return buildGPXWithData(a.points, [], []);
    });
  }
  function saveWaypointsWPT() {
    var a = activeWaypoints();
    return save(GF().exportFileName('waypoints', 'wpt', a.setName), TEXT_MIME, function () {
      GF().validateExport({ waypoints: a.points });
      return root.OxOzi.writeWpt(a.points);
    });
  }
  function saveTracksGPX() {
    var tracks = finishedTracks();
    return save('tracks.gpx', GPX_MIME, function () {
      GF().validateExport({ tracks: tracks });
      return buildGPXWithData([], tracks, []);
    });
  }
  function saveTracksPLT() {
    var tracks = finishedTracks();
    return save('tracks.plt', TEXT_MIME, function () {
      GF().validateExport({ tracks: tracks });
      return root.OxOzi.writePlt(tracks);
    });
  }
  function saveRoutesGPX() {
    var routes = finishedRoutes();
    return save('routes.gpx', GPX_MIME, function () {
      GF().validateExport({ routes: routes });
      return buildGPXWithData([], [], routes);
    });
  }
  function saveRoutesRTE() {
    var routes = finishedRoutes();
    return save('routes.rte', TEXT_MIME, function () {
      GF().validateExport({ routes: routes });
      return root.OxOzi.writeRte(routes);
    });
  }

  // ---- the selection dialog ----

  function el(id) { return doc.getElementById(id); }

  function summaryText(w, t, r) {
    return 'Будет записано: ' + root.OxTexts.counted(w, 'points') + ', ' + root.OxTexts.counted(t, 'tracks') + ', ' + root.OxTexts.counted(r, 'routes');
  }

  function checkRow(kind, id, label, extra, checked, disabled, color) {
    var row = doc.createElement('label');
    row.className = 'gpx-select-row' + (disabled ? ' disabled' : '');
    var box = doc.createElement('input');
    box.type = 'checkbox';
    box.dataset.kind = kind;
    box.dataset.id = String(id);
    box.checked = checked;
    box.disabled = disabled;
    row.appendChild(box);
    if (color) {
      var dot = doc.createElement('span');
      dot.className = 'gpx-select-dot';
      dot.style.background = root.OxGeo ? root.OxGeo.safeCssColor(color) : color;
      row.appendChild(dot);
    }
    var name = doc.createElement('span');
    name.className = 'gpx-select-name';
    name.textContent = label;
    var count = doc.createElement('span');
    count.className = 'muted';
    count.textContent = extra;
    row.append(name, count);
    return row;
  }

  function group(title, rows) {
    var box = doc.createElement('div');
    box.className = 'gpx-select-group';
    var h = doc.createElement('h3');
    h.textContent = title;
    box.appendChild(h);
    rows.forEach(function (r) { box.appendChild(r); });
    return box;
  }

  function selection() {
    var s = stores();
    var out = { waypoints: [], tracks: [], routes: [] };
    el('gpx-select-groups').querySelectorAll('input[type=checkbox]:checked').forEach(function (box) {
      var id = box.dataset.id;
      if (box.dataset.kind === 'set') {
        var set = s.W.state.waypointSets.find(function (x) { return String(x.id) === id; });
        if (set) out.waypoints = out.waypoints.concat(set.waypoints);
      } else if (box.dataset.kind === 'track') {
        var t = finishedTracks().find(function (x) { return String(x.id) === id; });
        if (t) out.tracks.push(t);
      } else {
        var r = finishedRoutes().find(function (x) { return String(x.id) === id; });
        if (r) out.routes.push(r);
      }
    });
    return out;
  }

  function updateSummary() {
    var sel = selection();
    el('gpx-select-summary').textContent = summaryText(sel.waypoints.length, sel.tracks.length, sel.routes.length);
  }

  function showSaveGPXDialog() {
    var s = stores();
    var sets = s.W.state.waypointSets, tracks = finishedTracks(), routes = finishedRoutes();
    if (!s.W.state.waypoints.length && !tracks.length && !routes.length) { toast('Нет данных для сохранения', 'warning'); return false; }
    var groups = el('gpx-select-groups');
    groups.textContent = '';
    if (sets.length) {
      groups.appendChild(group('📍 Наборы точек', sets.map(function (set) {
        var n = set.waypoints.length;
        return checkRow('set', set.id, set.name, '(' + n + ')', n > 0, n === 0);
      })));
    }
    if (tracks.length) {
      groups.appendChild(group('〜 Треки', tracks.map(function (t) {
        return checkRow('track', t.id, t.name, '(' + root.OxTexts.counted(t.points.length, 'points') + ')', true, false, t.color);
      })));
    }
    if (routes.length) {
      groups.appendChild(group('⚑ Маршруты', routes.map(function (r) {
        return checkRow('route', r.id, r.name, '(' + r.points.length + ' КП)', true, false, r.color);
      })));
    }
    updateSummary();
    root.OxWindows.openModal('gpx-select-modal');
    return true;
  }

  function saveSelection() {
    var sel = selection();
    if (!sel.waypoints.length && !sel.tracks.length && !sel.routes.length) { toast('Выберите хотя бы один объект', 'warning'); return null; }
    root.OxWindows.closeModal('gpx-select-modal');
    return save('oxd-export.gpx', GPX_MIME, function () {
      GF().validateExport(sel, { selection: true });
      return buildGPXWithData(sel.waypoints, sel.tracks, sel.routes);
    });
  }

  function init() {
    el('gpx-select-groups').addEventListener('change', updateSummary);
    el('gpx-select-save').addEventListener('click', saveSelection);
  }

  var WRITERS = {
    waypoints: { gpx: saveWaypointsGPX, wpt: saveWaypointsWPT },
    tracks: { gpx: saveTracksGPX, plt: saveTracksPLT },
    routes: { gpx: saveRoutesGPX, rte: saveRoutesRTE }
  };

  var OxGeoExport = {
    init: init, WRITERS: WRITERS,
    saveWaypointsGPX: saveWaypointsGPX, saveWaypointsWPT: saveWaypointsWPT, saveTracksGPX: saveTracksGPX,
    saveTracksPLT: saveTracksPLT, saveRoutesGPX: saveRoutesGPX, saveRoutesRTE: saveRoutesRTE,
    showSaveGPXDialog: showSaveGPXDialog, buildGPXWithData: buildGPXWithData, saveSelection: saveSelection
  };
  root.OxGeoExport = OxGeoExport;
  // The keyboard shortcut looks for the selection dialog under this name.
  root.OxGeoFiles = { openSaveGpxDialog: showSaveGPXDialog };
  ['saveWaypointsGPX', 'saveWaypointsWPT', 'saveTracksGPX', 'saveTracksPLT', 'saveRoutesGPX', 'saveRoutesRTE',
    'showSaveGPXDialog', 'buildGPXWithData'].forEach(function (n) { root[n] = OxGeoExport[n]; });
})(typeof window !== 'undefined' ? window : globalThis);
