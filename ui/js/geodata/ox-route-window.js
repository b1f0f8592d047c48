// The "Маршруты по КП" window: a collapsible row per route with its actions,
// the point list of the selected route (labels, radii, reordering by the
// arrows or by dragging a line onto another) and the properties of the
// selected route, previewed on the map and taken back unless saved.
(function (root) {
  'use strict';

  var doc = root.document;
  var S = root.OxRouteStore;
  var G = root.OxGeo;

  var preview = null;        // {route, color, width, dashArray} as before the preview
  var propsFor;              // the route the properties fields were filled for
  var pointDrag = null;      // {route, from, line, over}

  function el(id) { return doc.getElementById(id); }
  function R() { return root.OxRoutes; }
  function save() { if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon(); }
  function km1(r) { return OxTexts.fixed(S.routeLen(r), 1); }
  function isOpen() { return OxWindows.isOpen('routes-modal'); }

  function textButton(text, cls, handler, disabled) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = cls;
    b.textContent = text;
    b.disabled = !!disabled;
    b.addEventListener('click', function (e) { e.stopPropagation(); handler(); });
    return b;
  }
  function iconButton(icon, cls, title, handler) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = 'icon-btn ' + cls;
    b.title = title;
    b.setAttribute('aria-label', title);
    b.innerHTML = oxIcon(icon);
    b.addEventListener('click', function (e) { e.stopPropagation(); handler(); });
    return b;
  }

  // ---- one point line of the selected route ----

  function legText(r, i) {
    if (i === 0) return '—';
    var q = r.points[i - 1], p = r.points[i];
    return OxTexts.fixed(G.haversine(q.lat, q.lng, p.lat, p.lng) / 1000, 1) + ' км · ' + Math.round(G.calcBearing(q.lat, q.lng, p.lat, p.lng)) + '°';
  }
  function pointLine(r, i) {
    var li = doc.createElement('li');
    li.className = 'route-point';
    li.dataset.index = String(i);
    var handle = doc.createElement('span');
    handle.className = 'route-point-handle';
    handle.textContent = '☰';
    handle.title = 'Перетащите, чтобы изменить порядок';
    handle.addEventListener('pointerdown', function (e) { startPointDrag(e, r, i, li); });
    var label = doc.createElement('input');
    label.className = 'route-point-label';
    label.value = r.labels[i];
    label.setAttribute('aria-label', 'Название КП');
    label.addEventListener('change', function () { S.setLabel(r, i, label.value); save(); });
    var pos = doc.createElement('span');
    pos.className = 'route-point-pos muted';
    var p = r.points[i];
    pos.textContent = p.lat.toFixed(4) + '°N ' + p.lng.toFixed(4) + '°E';
    var leg = doc.createElement('span');
    leg.className = 'route-point-leg muted';
    leg.textContent = legText(r, i);
    var radius = doc.createElement('input');
    radius.type = 'number';
    radius.min = '0';
    radius.className = 'route-point-radius';
    radius.title = 'Радиус КП, м';
    radius.setAttribute('aria-label', 'Радиус КП, м');
    radius.value = String(r.pointRadii[i]);
    radius.addEventListener('change', function () { S.setRadius(r, i, radius.value); save(); });
    var n = r.points.length;
    var top = doc.createElement('div');
    top.className = 'route-point-top';
    top.append(handle, label, pos, leg);
    var bottom = doc.createElement('div');
    bottom.className = 'route-point-bottom';
    li.append(top, bottom);
    bottom.append(radius,
      textButton('Выше', 'btn-secondary route-point-up', function () { if (S.movePoint(r, i, i - 1)) save(); }, i === 0),
      textButton('Ниже', 'btn-secondary route-point-down', function () { if (S.movePoint(r, i, i + 1)) save(); }, i === n - 1),
      textButton('Удалить', 'btn-secondary danger-text route-point-delete', function () {
        var t = S.deletePoint(r, i);
        if (t) showToast(t);
        save();
      }));
    return li;
  }

  // Dragging a line by its handle onto another line puts it in that line's place.
  function lineUnder(x, y) {
    var hit = doc.elementFromPoint(x, y);
    var li = hit && hit.closest ? hit.closest('.route-point') : null;
    return li && pointDrag && li.parentNode === pointDrag.line.parentNode ? li : null;
  }
  function startPointDrag(e, r, i, li) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    pointDrag = { route: r, from: i, line: li, over: null };
    li.classList.add('dragging');
    doc.addEventListener('pointermove', onPointDragMove, true);
    doc.addEventListener('pointerup', onPointDragEnd, true);
    doc.addEventListener('pointercancel', onPointDragEnd, true);
  }
  function onPointDragMove(e) {
    if (!pointDrag) return;
    var over = lineUnder(e.clientX, e.clientY);
    if (over === pointDrag.over) return;
    if (pointDrag.over) pointDrag.over.classList.remove('drop-target');
    pointDrag.over = over && over !== pointDrag.line ? over : null;
    if (pointDrag.over) pointDrag.over.classList.add('drop-target');
  }
  function onPointDragEnd(e) {
    doc.removeEventListener('pointermove', onPointDragMove, true);
    doc.removeEventListener('pointerup', onPointDragEnd, true);
    doc.removeEventListener('pointercancel', onPointDragEnd, true);
    var d = pointDrag;
    if (!d) return;
    var target = e.type === 'pointerup' ? lineUnder(e.clientX, e.clientY) : null;
    pointDrag = null;
    d.line.classList.remove('dragging');
    if (d.over) d.over.classList.remove('drop-target');
    if (!target || target === d.line) return;
    if (S.movePoint(d.route, d.from, Number(target.dataset.index))) save();
  }

  // ---- the rows ----

  function routeRow(r, selected) {
    var li = doc.createElement('li');
    li.className = 'track-row route-row' + (r === selected ? ' selected' : '');
    li.dataset.id = String(r.id);
    var dot = doc.createElement('span');
    dot.className = 'route-dot';
    dot.style.background = G.safeCssColor(r.color, '#888');
    var name = OxWindows.nameField('track-name route-name', r.name, 'Название маршрута', function (v) {
      if (v) { r.name = v; S.touch(r); save(); showToast('Маршрут переименован: ' + v); }
      render();
    });
    var head = doc.createElement('div');
    head.className = 'track-row-head';
    head.append(dot, name);
    if (r.syncedAt && root.OxWpTable) head.appendChild(root.OxWpTable.syncBadge(r));
    var arrow = doc.createElement('span');
    arrow.className = 'route-arrow';
    arrow.innerHTML = oxIcon(r === selected ? 'chevron-down' : 'chevron-right');
    head.append(arrow,
      iconButton('add', 'route-continue-row', 'Продолжить маршрут', function () { R().continueRoute(r); }),
      iconButton(r.visible ? 'eye' : 'eye-off', 'route-eye', r.visible ? 'Скрыть' : 'Показать', function () {
        r.visible = !r.visible;
        S.touch(r);
        R().restyle(r);
        save();
        showToast((r.visible ? 'Маршрут показан: ' : 'Маршрут скрыт: ') + r.name);
      }),
      iconButton('my-location', 'route-center', 'Центрировать', function () {
        R().fitRoute(r);
        showToast('Переход к маршруту: ' + r.name);
      }),
      iconButton('delete', 'route-delete', 'Удалить маршрут', function () { R().deleteRoute(r); }));
    var meta = doc.createElement('span');
    meta.className = 'track-meta muted';
    meta.textContent = r.points.length + ' КП · ' + km1(r) + ' км · ' + r.width + 'px' +
      (r.source && r.source !== 'desktop' ? ' · ' + r.source : '');
    li.append(head, meta);
    if (r === selected) {
      var pts = doc.createElement('ol');
      pts.className = 'route-points';
      for (var i = 0; i < r.points.length; i++) pts.appendChild(pointLine(r, i));
      pts.addEventListener('click', function (e) { e.stopPropagation(); });
      li.appendChild(pts);
    }
    li.addEventListener('click', function () { R().select(R().selected() === r ? null : r); });
    return li;
  }

  function render() {
    if (!isOpen() || pointDrag) return;
    var list = el('route-rows');
    var selected = R().selected();
    list.textContent = '';
    S.state.routes.forEach(function (r) { if (!r.isNew) list.appendChild(routeRow(r, selected)); });
    el('route-empty').hidden = S.state.routes.some(function (r) { return !r.isNew; });
    fillProps();
  }

  // ---- properties of the selected route ----

  function revertPreview() {
    var p = preview;
    preview = null;
    if (p && S.alive(p.route)) { p.route.color = p.color; p.route.width = p.width; p.route.dashArray = p.dashArray; R().restyle(p.route); }
  }
  function fillProps() {
    var selected = R().selected();
    if (propsFor === selected) return;
    if (preview && preview.route !== selected) revertPreview();
    propsFor = selected;
    el('route-props').hidden = !selected;
    if (!selected) return;
    el('route-p-name').value = selected.name;
    G.showColor(el('route-p-color'), selected.color, '#4a8adf');
    el('route-p-width').value = String(selected.width);
    R().fillStyleSelect(el('route-p-dash'), selected.dashArray, false);
  }
  function widthInput() { var w = Math.round(Number(el('route-p-width').value)); return w >= 1 && w <= 8 ? w : 3; }
  function previewProps() {
    var r = R().selected();
    if (!r) return;
    if (!preview) preview = { route: r, color: r.color, width: r.width, dashArray: r.dashArray };
    r.color = G.readColor(el('route-p-color')); r.width = widthInput(); r.dashArray = el('route-p-dash').value;
    R().restyle(r, true);
  }
  function saveProps() {
    var r = R().selected();
    if (!r) return;
    preview = null;
    var name = el('route-p-name').value.trim();
    if (name) r.name = name;
    propsFor = undefined;
    S.setStyle(r, G.readColor(el('route-p-color')), widthInput(), el('route-p-dash').value);
    save();
    showToast('Свойства маршрута сохранены');
  }

  function init() {
    OxWindows.onOpen('routes-modal', function () { propsFor = undefined; render(); });
    OxWindows.onClose('routes-modal', function () { revertPreview(); propsFor = undefined; });
    ['route-p-color', 'route-p-width', 'route-p-dash'].forEach(function (id) { el(id).addEventListener('input', previewProps); });
    el('route-p-save').addEventListener('click', saveProps);
  }

  var OxRouteWindow = { init: init, refresh: render, revertPreview: revertPreview };
  root.OxRouteWindow = OxRouteWindow;
  if (typeof module !== 'undefined') module.exports = OxRouteWindow;
})(typeof window !== 'undefined' ? window : globalThis);
