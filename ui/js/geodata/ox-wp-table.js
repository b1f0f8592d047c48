// The point table window: the set selector and its operations, search,
// sorting, checks that survive rebuilds, bulk edit and deleting the checked
// rows.
(function (root) {
  'use strict';

  var doc = root.document;
  var G = root.OxGeo;
  var S = root.OxWaypointStore;

  var sort = { key: null, dir: 1 };
  var checked = new Set();     // the records themselves, so checks survive re-sorting
  var shown = [];              // rows of the last rebuild, in their order
  var batchDepth = 0;
  var rebuildPending = false;
  var resortTimer = 0;

  function $(id) { return doc.getElementById(id); }
  function isOpen() { return $('wp-modal').classList.contains('open'); }
  function mapCenter() { var c = OxMap.map.getCenter(); return { lat: c.lat, lng: c.lng }; }

  // Importers wrap their many adds in a batch: one rebuild at the end.
  function beginBatch() { batchDepth++; }
  function endBatch() { batchDepth = Math.max(0, batchDepth - 1); if (!batchDepth && rebuildPending) refresh(); }

  function forget(p) { checked.delete(p); }

  function fillSets() {
    var sel = $('wp-set-select');
    sel.textContent = '';
    S.state.waypointSets.forEach(function (s) {
      var o = doc.createElement('option');
      o.value = String(s.id);
      o.textContent = S.setOptionLabel(s);
      sel.appendChild(o);
    });
    if (S.state.activeSetId != null) sel.value = String(S.state.activeSetId);
    var active = S.getActiveSet();
    ['wp-set-eye', 'wp-set-rename', 'wp-set-delete'].forEach(function (id) { $(id).disabled = !active; });
    $('wp-set-eye').innerHTML = oxIcon(active && !active.visible ? 'eye-off' : 'eye');
  }

  function cell(tr, className, text) {
    var td = doc.createElement('td');
    if (className) td.className = className;
    if (text != null) td.textContent = text;
    tr.appendChild(td);
    return td;
  }

  function syncBadge(p) {
    var b = doc.createElement('span');
    b.className = 'wp-cloud';
    b.textContent = '☁';
    var when = new Date(p.syncedAt);
    var date = isNaN(when.getTime()) ? String(p.syncedAt) : when.toLocaleString('ru-RU');
    b.title = (p.source === 'android' ? 'Синхр. с Android · ' : 'Синхр. с desktop · ') + date;
    return b;
  }

  function row(p, center) {
    var tr = doc.createElement('tr');
    tr.dataset.id = p.id;
    var box = doc.createElement('input');
    box.type = 'checkbox'; box.className = 'wp-check'; box.checked = checked.has(p);
    cell(tr, 'wp-c-check').appendChild(box);
    var sw = doc.createElement('span');
    sw.className = 'wp-swatch';
    sw.style.background = G.safeCssColor(p.color);
    cell(tr, 'wp-c-swatch').appendChild(sw);
    cell(tr, 'wp-c-num', String(p.num));
    var name = cell(tr, 'wp-c-name');
    var label = doc.createElement('span');
    label.className = 'wp-name';
    label.textContent = p.name;
    name.appendChild(label);
    if (p.syncedAt) name.appendChild(syncBadge(p));
    if (p.source && p.source !== 'desktop') {
      var src = doc.createElement('small');
      src.className = 'wp-source';
      src.textContent = p.source;
      name.appendChild(src);
    }
    var coords = cell(tr, 'wp-c-coords');
    [G.formatDm(p.lat, 'N', 'S'), G.formatDm(p.lng, 'E', 'W')].forEach(function (t) {
      var d = doc.createElement('div'); d.textContent = t; coords.appendChild(d);
    });
    var maps = cell(tr, 'wp-c-maps');
    [['yandex-map', '🗺', 'Яндекс Карты'], ['yandex-panorama', '👁', 'Яндекс Панорама']].forEach(function (m) {
      var b = doc.createElement('button');
      b.type = 'button'; b.className = 'wp-map-btn'; b.dataset.outside = m[0]; b.textContent = m[1]; b.title = m[2];
      maps.appendChild(b);
    });
    if (sort.key === 'dist' && center) {
      var d = doc.createElement('div');
      d.className = 'wp-dist';
      d.textContent = G.formatDistance(G.haversine(center.lat, center.lng, p.lat, p.lng));
      maps.appendChild(d);
    }
    cell(tr, 'wp-c-radius', p.radius + 'м');
    return tr;
  }

  // A closed window is rebuilt when it opens.
  function refresh() {
    if (batchDepth || !isOpen()) { rebuildPending = true; return; }
    rebuildPending = false;
    fillSets();
    var center = sort.key === 'dist' ? mapCenter() : null;
    var rows = S.tableRows($('wp-search').value);
    shown = sort.key ? S.sortRows(rows, sort.key, sort.dir, center) : rows;
    var body = $('wp-rows');
    var frag = doc.createDocumentFragment();
    shown.forEach(function (p) { frag.appendChild(row(p, center)); });
    body.textContent = '';
    body.appendChild(frag);
    $('wp-empty').hidden = shown.length > 0;
    doc.querySelectorAll('#wp-modal th[data-sort]').forEach(function (th) {
      th.classList.toggle('sorted', th.dataset.sort === sort.key);
      th.dataset.dir = th.dataset.sort === sort.key ? (sort.dir > 0 ? 'asc' : 'desc') : '';
    });
    updateCheckAll();
  }

  function updateCheckAll() {
    var all = $('wp-check-all');
    var n = shown.filter(function (p) { return checked.has(p); }).length;
    all.checked = shown.length > 0 && n === shown.length;
    all.indeterminate = n > 0 && n < shown.length;
  }

  function pointOfRow(tr) {
    var id = tr && tr.dataset.id;
    return S.state.waypoints.find(function (p) { return p.id === id; }) || null;
  }
  function checkedShown() { return shown.filter(function (p) { return checked.has(p) && S.state.waypoints.indexOf(p) >= 0; }); }

  // ---- bulk edit and deleting checked rows ----

  function fillBulkIcons() {
    var sel = $('wp-bulk-icon');
    var keep = doc.createElement('option');
    keep.value = ''; keep.textContent = '— не менять';
    sel.appendChild(keep);
    G.BULK_ICONS.forEach(function (i) {
      var o = doc.createElement('option');
      o.value = i[0]; o.textContent = i[0] + ' ' + i[1];
      sel.appendChild(o);
    });
  }

  function applyBulk() {
    var targets = checkedShown();
    if (!targets.length) { showToast('Нет выделенных точек'); return; }
    var radiusText = $('wp-bulk-radius').value.trim();
    var r = parseInt(radiusText, 10);
    var colorOn = $('wp-bulk-color-on').checked;
    var color = G.safeCssColor($('wp-bulk-color').value);
    var icon = $('wp-bulk-icon').value;
    beginBatch();
    targets.forEach(function (p) {
      if (radiusText !== '') p.radius = isFinite(r) ? Math.max(0, r) : 0;
      if (colorOn) p.color = color;
      if (icon) p.icon = icon;
      S.touchPoint(p);
    });
    endBatch();
    $('wp-bulk').hidden = true;
    showToast('Изменено ' + OxTexts.counted(targets.length, 'points'));
    refresh();
  }

  function deleteChecked() {
    var targets = checkedShown();
    if (!targets.length) { showToast('Отметьте точки галочками'); return Promise.resolve(false); }
    var ask = targets.length > 1 ? oxdConfirmDanger('Удалить ' + OxTexts.counted(targets.length, 'pointsAcc') + '?') : Promise.resolve(true);
    return ask.then(function (yes) {
      if (!yes) return false;
      var n = S.deleteWaypoints(targets);
      showToast('Удалено ' + OxTexts.counted(n, 'points') + ' (Ctrl+Z — вернуть)');
      return true;
    });
  }

  // ---- set operations ----

  function promptNewSet() {
    return oxdPrompt('Название нового набора:', '', 'Новый набор', 'Создать').then(function (name) {
      var n = name == null ? '' : String(name).trim();
      if (!n) return null;
      var s = S.createWaypointSet(n);
      showToast('Создан набор "' + s.name + '"');
      return s;
    });
  }
  function toggleActiveSet() {
    var s = S.getActiveSet();
    if (!s) return;
    S.toggleSetVisibility(s.id);
    showToast(s.visible ? 'Набор "' + s.name + '" показан' : 'Набор "' + s.name + '" скрыт');
  }
  function renameActiveSet() {
    var s = S.getActiveSet();
    if (!s) return Promise.resolve(null);
    return oxdPrompt('Название набора:', s.name, 'Переименовать набор').then(function (name) {
      return S.renameWaypointSet(s.id, name);
    });
  }
  function deleteActiveSet() {
    var s = S.getActiveSet();
    if (!s) return Promise.resolve(false);
    return oxdConfirmDanger('Удалить набор "' + s.name + '" и все его ' + OxTexts.counted(s.waypoints.length, 'pointsAcc') + '?').then(function (yes) {
      if (!yes) return false;
      S.deleteWaypointSet(s.id);
      showToast('Набор "' + s.name + '" удалён');
      return true;
    });
  }

  function onHeader(th) {
    var key = th.dataset.sort;
    if (sort.key === key) sort.dir = -sort.dir; else { sort.key = key; sort.dir = 1; }
    refresh();
  }

  function init() {
    fillBulkIcons();
    OxToolbar.registerAction('open-waypoints', function () { OxWindows.openModal('wp-modal'); });
    OxWindows.onOpen('wp-modal', refresh);
    $('wp-set-select').addEventListener('change', function (e) { S.setActiveSet(Number(e.target.value)); });
    $('wp-set-new').addEventListener('click', promptNewSet);
    $('wp-set-eye').addEventListener('click', toggleActiveSet);
    $('wp-set-rename').addEventListener('click', renameActiveSet);
    $('wp-set-delete').addEventListener('click', deleteActiveSet);
    $('wp-search').addEventListener('input', refresh);
    $('wp-bulk-open').addEventListener('click', function () { $('wp-bulk').hidden = !$('wp-bulk').hidden; });
    $('wp-bulk-cancel').addEventListener('click', function () { $('wp-bulk').hidden = true; });
    $('wp-bulk-apply').addEventListener('click', applyBulk);
    $('wp-delete-checked').addEventListener('click', deleteChecked);
    $('wp-check-all').addEventListener('change', function (e) {
      shown.forEach(function (p) { if (e.target.checked) checked.add(p); else checked.delete(p); });
      refresh();
    });
    doc.querySelectorAll('#wp-modal th[data-sort]').forEach(function (th) { th.addEventListener('click', function () { onHeader(th); }); });
    var body = $('wp-rows');
    body.addEventListener('click', function (e) {
      var tr = e.target.closest('tr');
      var p = pointOfRow(tr);
      if (e.target.classList.contains('wp-check')) {
        if (p) { if (e.target.checked) checked.add(p); else checked.delete(p); }
        updateCheckAll();
        return;
      }
      var mapBtn = e.target.closest('[data-outside]');
      if (mapBtn) {
        if (!p) { showToast('Точка уже недоступна'); return; }
        OxWaypoints.openOutsideMap(mapBtn.dataset.outside, p.lat, p.lng, p.name);
        return;
      }
      if (p) OxMap.map.panTo([p.lat, p.lng]);
    });
    body.addEventListener('contextmenu', function (e) {
      var tr = e.target.closest('tr');
      if (!tr) return;
      e.preventDefault();
      var index = Array.prototype.indexOf.call(body.children, tr);
      if (root.OxModes) root.OxModes.showCtxMenuTable(e, index);
    });
    OxMap.map.on('movestart', function () { clearTimeout(resortTimer); });
    OxMap.map.on('moveend', function () {
      clearTimeout(resortTimer);
      if (sort.key === 'dist' && isOpen()) resortTimer = setTimeout(refresh, 300);
    });
    refresh();
  }

  var OxWpTable = {
    init: init, refresh: refresh, forget: forget, beginBatch: beginBatch, endBatch: endBatch,
    rowPoint: function (index) { return shown[index] || null; },
    checked: function () { return Array.from(checked); },
    promptNewSet: promptNewSet, syncBadge: syncBadge
  };
  root.OxWpTable = OxWpTable;
  root.promptNewSet = promptNewSet;
  if (typeof module !== 'undefined') module.exports = OxWpTable;
})(typeof window !== 'undefined' ? window : globalThis);
