// The "Треки" window (list, properties, actions) and the drawing panel.
// Property changes preview on the map and go back when another track is
// selected without saving.
(function (root) {
  'use strict';

  var doc = root.document;
  var S = root.OxTrackStore;
  var G = root.OxTrackGeom;
  var Geo = root.OxGeo;

  var preview = null;        // {track, color, width, pointSize} as they were before the preview
  var panelTrack = null;

  function el(id) { return doc.getElementById(id); }
  function T() { return root.OxTracks; }
  function save() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }

  function rowInfo(t) {
    var text = OxTexts.counted(t.points.length, 'points') + ' · ' + OxTexts.fixed(S.lengthKm(t), 1) + ' км';
    if (t.source && t.source !== 'desktop') text += ' · ' + t.source;
    if (t === T().drawingTrack()) text += t.isNew ? ' · строится' : ' · редактируется';
    var detail = T().detailOf(t);
    var big = t.points.length > G.FULL_RENDER_LIMIT && t.pointSize > 0 && t.visible;
    return { text: text, tag: detail === 'viewport' ? 'точки по экрану' : big ? 'точки с z17' : '',
      tip: detail === 'viewport' ? 'У большого трека точки показываются с z17 только в текущем экране' : 'Точки появятся с z17' };
  }

  function button(cls, title, icon) {
    var b = doc.createElement('button');
    b.className = 'icon-btn ' + cls;
    b.title = title;
    b.innerHTML = oxIcon(icon);
    return b;
  }

  function renderList() {
    var list = el('track-rows');
    list.textContent = '';
    var sel = T().selected();
    S.state.tracks.forEach(function (t) {
      var li = doc.createElement('li');
      li.className = 'track-row' + (t === sel ? ' selected' : '');
      li.dataset.id = String(t.id);
      var sw = doc.createElement('span');
      sw.className = 'track-swatch';
      sw.style.background = G.PALETTE.indexOf(t.color) >= 0 || /^#[0-9a-f]{3,8}$/i.test(t.color) ? t.color : '#888';
      var name = OxWindows.nameField('track-name', t.name, 'Название трека', function (v) {
        if (v) { t.name = v; S.touch(t); save(); showToast('Трек переименован: ' + v); }
        renderList();
      });
      var info = rowInfo(t);
      var meta = doc.createElement('span');
      meta.className = 'track-meta muted';
      meta.textContent = info.text;
      if (info.tag) {
        var tag = doc.createElement('span');
        tag.className = 'track-tag';
        tag.textContent = info.tag;
        tag.title = info.tip;
        meta.appendChild(tag);
      }
      var eye = button('track-eye', t.visible ? 'Скрыть' : 'Показать', t.visible ? 'eye' : 'eye-off');
      eye.addEventListener('click', function (e) {
        e.stopPropagation();
        if (T().drawingTrack()) { showToast('Сначала завершите редактирование трека'); return; }
        T().setVisible(t, !t.visible);
      });
      var del = button('track-delete', 'Удалить трек', 'delete');
      del.addEventListener('click', function (e) { e.stopPropagation(); T().deleteTrack(t); });
      var head = doc.createElement('div');
      head.className = 'track-row-head';
      if (root.OxTrackPlayer) head.appendChild(root.OxTrackPlayer.checkbox(t));
      head.append(sw, name);
      if (t.syncedAt && root.OxWpTable) head.appendChild(root.OxWpTable.syncBadge(t));
      head.append(eye, del);
      li.append(head, meta);
      li.addEventListener('click', function () {
        if (!t.visible) T().setVisible(t, true);
        T().select(t);
        T().fitTrack(t);
      });
      list.appendChild(li);
    });
    el('track-empty').hidden = S.state.tracks.length > 0;
  }

  function revertPreview() {
    if (!preview) return;
    var p = preview;
    preview = null;
    if (S.alive(p.track)) { p.track.color = p.color; p.track.width = p.width; p.track.pointSize = p.pointSize; T().restyle(p.track); }
  }

  function fillProps() {
    var t = T().selected();
    el('track-props').hidden = !t;
    if (!t) return;
    el('track-p-name').value = t.name;
    Geo.showColor(el('track-p-color'), t.color, '#4adf7a');
    el('track-p-width').value = String(t.width);
    el('track-p-size').value = String(t.pointSize);
    outputs();
  }
  function outputs() {
    el('track-p-width-out').textContent = el('track-p-width').value + ' px';
    var size = Number(el('track-p-size').value);
    el('track-p-size-out').textContent = size === 0 ? 'скрыты' : size + ' px';
  }
  function previewProps() {
    var t = T().selected();
    if (!t) return;
    if (!preview) preview = { track: t, color: t.color, width: t.width, pointSize: t.pointSize };
    t.color = Geo.readColor(el('track-p-color'));
    t.width = Number(el('track-p-width').value);
    t.pointSize = Number(el('track-p-size').value);
    outputs();
    T().restyle(t);
  }
  function saveProps() {
    var t = T().selected();
    if (!t) return;
    preview = null;
    var name = el('track-p-name').value.trim();
    if (name) t.name = name;
    t.color = Geo.readColor(el('track-p-color'));
    t.width = Number(el('track-p-width').value);
    t.pointSize = Number(el('track-p-size').value);
    S.touch(t);
    T().restyle(t);
    save();
    showToast('✓ Свойства трека сохранены');
  }

  // ---- the drawing panel ----

  function showDrawPanel(t, continuing) {
    panelTrack = t;
    el('track-draw-title').textContent = continuing ? '➕ Продолжение трека' : '✏ Рисование трека';
    el('track-draw-hint').textContent = continuing ? 'Кликайте по карте для добавления новых точек в конец трека' : 'Кликайте на карту · двойной клик — завершить';
    Geo.showColor(el('track-draw-color'), t.color, '#4adf7a');
    el('track-draw-width').value = String(t.width);
    el('track-draw-panel').hidden = false;
    refreshDrawPanel();
  }
  function hideDrawPanel() { panelTrack = null; el('track-draw-panel').hidden = true; }
  function refreshDrawPanel() {
    var t = panelTrack;
    if (!t) return;
    var km = S.lengthKm(t);
    el('track-draw-stats').textContent = 'Точек: ' + t.points.length + ' · ' + OxTexts.fixed(km, 2) + ' км';
    el('track-draw-width-out').textContent = t.width + 'px';
    el('track-draw-undo').disabled = !ownLastPoint(t);
    var first = t.pointsData[0], last = t.pointsData[t.pointsData.length - 1];
    var ms = first && last && first.time && last.time ? Date.parse(last.time) - Date.parse(first.time) : NaN;
    var timeLine = el('track-draw-time');
    timeLine.hidden = !(ms > 0);
    if (ms > 0) {
      var min = Math.round(ms / 60000);
      var dur = min >= 60 ? Math.floor(min / 60) + 'ч ' + (min % 60) + 'мин' : min + ' мин';
      timeLine.textContent = '⏱ ' + dur + '  ·  ⚡ ' + OxTexts.fixed(km / (ms / 3600000), 1) + ' км/ч';
    }
  }
  // "Убрать точку" takes back only a point of this drawing, never an older edit the shared undo would reach.
  function ownLastPoint(t) {
    var last = root.OxUndo.lastApplicable();
    return !!(last && last.type === 'addTrackPoint' && last.track === t);
  }
  function restyleDrawn() {
    var t = panelTrack;
    if (!t) return;
    t.color = Geo.readColor(el('track-draw-color'));
    t.width = Number(el('track-draw-width').value);
    S.touch(t);
    T().restyle(t);
    refreshDrawPanel();
  }

  function refresh() {
    if (OxWindows.isOpen('tracks-modal')) renderList();
    refreshDrawPanel();
  }
  function selectionChanged() {
    if (preview && preview.track !== T().selected()) revertPreview();
    if (OxWindows.isOpen('tracks-modal')) { renderList(); fillProps(); }
  }

  function fillPointSettings() {
    var st = S.state.settings;
    el('track-popup-mode').value = st.trackPointPopup;
    el('track-edit-size').value = String(st.trackEditPointSize);
    el('track-edit-size-out').textContent = st.trackEditPointSize + ' px';
  }
  function pointSettingsChanged() {
    T().setPointSettings(el('track-popup-mode').value, el('track-edit-size').value);
    fillPointSettings();
    // The settings window shows the same two values.
    var popupControl = el('set-trackPointPopup'), sizeControl = el('set-trackEditPointSize');
    if (popupControl) popupControl.value = S.state.settings.trackPointPopup;
    if (sizeControl) { sizeControl.value = String(S.state.settings.trackEditPointSize); sizeControl.dispatchEvent(new Event('input')); }
  }

  function init() {
    OxWindows.onOpen('tracks-modal', function () { renderList(); fillProps(); fillPointSettings(); });
    el('track-popup-mode').addEventListener('change', pointSettingsChanged);
    el('track-edit-size').addEventListener('input', pointSettingsChanged);
    if (OxWindows.onClose) OxWindows.onClose('tracks-modal', revertPreview);
    ['track-p-color', 'track-p-width', 'track-p-size'].forEach(function (id) { el(id).addEventListener('input', previewProps); });
    el('track-p-save').addEventListener('click', saveProps);
    el('track-p-delete').addEventListener('click', function () { var t = T().selected(); if (t) T().deleteTrack(t); });
    el('track-show').addEventListener('click', function () {
      var t = T().selected();
      if (t) { T().fitTrack(t); showToast('Переход к треку: ' + t.name); }
    });
    el('track-reverse').addEventListener('click', function () {
      var t = T().selected();
      if (!t || !S.reverseTrack(t)) return;
      if (root.OxWaypoints) root.OxWaypoints.updateUndoButton();
      save();
      showToast('Трек развёрнут');
    });
    el('track-continue').addEventListener('click', function () { T().continueTrack(T().selected()); });
    el('track-new').addEventListener('click', function () { T().requestNew(); });
    el('track-draw-color').addEventListener('input', restyleDrawn);
    el('track-draw-width').addEventListener('input', restyleDrawn);
    el('track-draw-cancel').addEventListener('click', function () { T().cancelDrawing(); });
    el('track-draw-undo').addEventListener('click', function () {
      if (panelTrack && ownLastPoint(panelTrack)) root.OxWaypoints.undoLastAction();
      refreshDrawPanel();
    });
    el('track-draw-done').addEventListener('click', function () { T().finishDrawing(null); });
  }

  var OxTrackWindow = {
    init: init, refresh: refresh, selectionChanged: selectionChanged,
    showDrawPanel: showDrawPanel, hideDrawPanel: hideDrawPanel, refreshDrawPanel: refreshDrawPanel, fillPointSettings: fillPointSettings
  };
  root.OxTrackWindow = OxTrackWindow;
  if (typeof module !== 'undefined') module.exports = OxTrackWindow;
})(typeof window !== 'undefined' ? window : globalThis);
