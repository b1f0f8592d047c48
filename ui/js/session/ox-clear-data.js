// The "Удалить данные" dialog: a snapshot of the working data, the rows the
// user ticks, the quick category buttons, and the deletions themselves.
// Deletions here cannot be undone: the undo stack is cleared afterwards.
(function (root) {
  'use strict';

  var doc = root.document;
  var M = root.OxClearModel;
  var ticked = new Set();
  var shownRows = [];

  function el(id) { return doc.getElementById(id); }
  function W() { return root.OxWaypointStore; }
  function T() { return root.OxTrackStore; }
  function R() { return root.OxRouteStore; }
  function road() { return root.OxRoadRoutes; }
  function call(obj, fn) { var o = root[obj]; return o && typeof o[fn] === 'function' ? o[fn]() : undefined; }

  function roadList() { return road() ? road().routes() : []; }

  function snapshot() {
    var w = W();
    return {
      sets: w.state.waypointSets.map(function (s) { return { id: s.id, name: s.name, visible: s.visible, count: s.waypoints.length }; }),
      loose: w.state.waypoints.filter(function (p) { return !w.setOf(p); }).length,
      tracks: T().state.tracks.filter(function (t) { return !t.isNew; }).map(function (t) {
        return { id: t.id, name: t.name, points: t.points.length, km: T().lengthKm(t), visible: t.visible };
      }),
      routes: R().state.routes.filter(function (r) { return !r.isNew; }).map(function (r) {
        return { id: r.id, name: r.name, points: r.points.length, km: R().routeLen(r), visible: r.visible };
      }),
      roadRoutes: roadList().map(function (r, i) { return { key: i + 1, name: r.name, km: (r.distance || 0) / 1000, visible: r.visible }; }),
      temp: {
        rulerPoints: Number(call('OxRuler', 'pointCount')) || 0,
        search: !!call('OxSearch', 'hasResult'),
        roadDraft: !!(road() && road().hasDraft()),
        downloadArea: !!call('OxDownloadArea', 'hasArea')
      },
      gpx: root.OxImported.gpxFiles(),
      register: root.OxImported.sources().length
    };
  }

  // ---- deleting ----

  function keepOneSet() {
    var w = W();
    if (!w.state.waypointSets.length) w.createWaypointSet('Основной');
    else w.ensureActiveSet();
  }

  function deleteAllPoints() {
    var w = W();
    var n = w.state.waypoints.length;
    w.state.waypointSets.slice().forEach(function (s) { w.deleteWaypointSet(s.id); });
    if (w.state.waypoints.length) w.deleteWaypoints(w.state.waypoints.slice());
    keepOneSet();
    return n;
  }
  function deleteAllTracks() {
    var list = T().state.tracks.filter(function (t) { return !t.isNew; });
    list.forEach(function (t) { T().removeTrackObject(t); });
    return list.length;
  }
  function deleteAllRoutes() {
    var list = R().state.routes.filter(function (r) { return !r.isNew; });
    list.forEach(function (r) { R().removeRouteObject(r); });
    return list.length;
  }
  function deleteAllRoad() {
    var list = roadList();
    list.forEach(function (r) { road().removeRoute(r); });
    return list.length;
  }
  function clearTemporary() {
    if (road()) road().clearDraft();
    call('OxRuler', 'clear');
    call('OxSearch', 'clearResult');
    call('OxDownloadArea', 'clearArea');
  }

  function deleteRow(row, roads) {
    var w = W();
    switch (row.kind) {
      case 'set': w.deleteWaypointSet(row.ref); break;
      case 'loose': w.deleteWaypoints(w.state.waypoints.filter(function (p) { return !w.setOf(p); })); break;
      case 'track': { var t = T().byId(row.ref); if (t) T().removeTrackObject(t); break; }
      case 'route': {
        var r = R().state.routes.find(function (x) { return x.id === row.ref; });
        if (r) R().removeRouteObject(r);
        break;
      }
      case 'road': { var rr = roads[row.ref - 1]; if (rr) road().removeRoute(rr); break; }
      case 'temp': clearTemporary(); break;
      case 'gpx': root.OxImported.removeGpx([row.ref]); break;
      case 'register': root.OxImported.clearRegister(); break;
    }
  }

  // What every deletion ends with: nothing to undo, the register without
  // entries whose objects are gone, the views redrawn, the session saved.
  function afterDeletion() {
    root.OxUndo.clear();
    root.OxImported.prune({
      waypoints: W().state.waypoints.map(function (p) { return p.id; }),
      tracks: T().state.tracks.map(function (t) { return t.id; }),
      routes: R().state.routes.map(function (r) { return r.id; })
    });
    if (root.OxWaypoints) root.OxWaypoints.updateUndoButton();
    call('OxWpTable', 'refresh');
    call('OxTrackWindow', 'refresh');
    call('OxRoutes', 'refreshWindow');
    if (root.OxSession) root.OxSession.saveState();
  }

  var QUICK = { points: deleteAllPoints, tracks: deleteAllTracks, routes: deleteAllRoutes, road: deleteAllRoad };

  function quickDelete(button) {
    var n = button.count;
    var c = M.confirmation(button.label, n);
    return root.OxNotices.oxdConfirmDanger(c.message, c.title).then(function (ok) {
      if (!ok) return false;
      var removed = QUICK[button.key]();
      afterDeletion();
      render();
      root.OxNotices.showToast(M.quickResult(button.label, removed));
      return true;
    });
  }

  function deleteTicked() {
    var chosen = shownRows.filter(function (r) { return ticked.has(r.key); });
    if (!chosen.length) { root.OxNotices.showToast('Ничего не выбрано'); return; }
    var n = 0;
    // Road routes are numbered by position: the list is taken before anything goes.
    var roads = roadList();
    chosen.forEach(function (row) { deleteRow(row, roads); n += row.count; });
    keepOneSet();
    afterDeletion();
    // What is left of a hidden map comes back as it was drawn.
    if (root.OxHideAll) root.OxHideAll.showAll(true);
    close();
    root.OxNotices.showToast('🗑 Удалено: ' + n);
  }

  // ---- the dialog ----

  function renderQuick(s) {
    var box = el('clear-quick');
    box.textContent = '';
    M.quickButtons(s).forEach(function (q) {
      var b = doc.createElement('button');
      b.className = 'btn-secondary';
      b.dataset.quick = q.key;
      b.textContent = q.text;
      b.disabled = q.disabled;
      b.addEventListener('click', function () { quickDelete(q); });
      box.appendChild(b);
    });
  }

  function updateDeleteButton() {
    var n = shownRows.filter(function (r) { return ticked.has(r.key); }).length;
    var b = el('clear-delete');
    b.textContent = M.deleteButtonText(n);
    b.disabled = n === 0;
  }

  function render() {
    var s = snapshot();
    shownRows = M.rows(s);
    var keys = new Set(shownRows.map(function (r) { return r.key; }));
    Array.from(ticked).forEach(function (k) { if (!keys.has(k)) ticked.delete(k); });
    el('clear-counts').textContent = M.countLine(s);
    renderQuick(s);
    var list = el('clear-rows');
    list.textContent = '';
    shownRows.forEach(function (row) {
      var li = doc.createElement('li');
      var label = doc.createElement('label');
      var box = doc.createElement('input');
      box.type = 'checkbox';
      box.checked = ticked.has(row.key);
      box.dataset.key = row.key;
      box.addEventListener('change', function () {
        if (box.checked) ticked.add(row.key); else ticked.delete(row.key);
        updateDeleteButton();
      });
      var text = doc.createElement('div');
      var title = doc.createElement('div');
      title.className = 'clear-title';
      title.textContent = row.title;
      var detail = doc.createElement('div');
      detail.className = 'clear-detail';
      detail.textContent = row.detail;
      text.append(title, detail);
      label.append(box, text);
      li.appendChild(label);
      list.appendChild(li);
    });
    el('clear-empty').hidden = shownRows.length > 0;
    updateDeleteButton();
  }

  function setAll(on) {
    ticked = new Set(on ? shownRows.map(function (r) { return r.key; }) : []);
    render();
  }

  function isOpen() { return !el('clear-scrim').hidden; }

  function open() {
    if (M.isEmpty(snapshot())) { root.OxNotices.showToast('Карта уже пуста'); return false; }
    ticked = new Set(M.rows(snapshot()).map(function (r) { return r.key; }));
    render();
    el('clear-scrim').hidden = false;
    el('clear-dialog').classList.add('open');
    requestAnimationFrame(function () { el('clear-cancel').focus({ preventScroll: true }); });
    return true;
  }

  function close() {
    el('clear-scrim').hidden = true;
    el('clear-dialog').classList.remove('open');
  }

  function init() {
    root.OxToolbar.registerAction('clear-data', open);
    el('clear-close').addEventListener('click', close);
    el('clear-cancel').addEventListener('click', close);
    el('clear-all').addEventListener('click', function () { setAll(true); });
    el('clear-none').addEventListener('click', function () { setAll(false); });
    el('clear-delete').addEventListener('click', deleteTicked);
    el('clear-hide').addEventListener('click', function () { close(); if (root.OxHideAll) root.OxHideAll.hideAll(); });
    // Escape closes this dialog first (a confirmation above it closes on its own).
    doc.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && isOpen() && !root.OxNotices.dialogOpen()) { e.stopPropagation(); e.preventDefault(); close(); }
    }, true);
  }

  var OxClearData = { init: init, open: open, close: close, isOpen: isOpen, snapshot: snapshot };
  root.OxClearData = OxClearData;
  if (typeof module !== 'undefined') module.exports = OxClearData;
})(typeof window !== 'undefined' ? window : globalThis);
