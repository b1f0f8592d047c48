// Road routes on the page: endpoints A and B picked on the map, set from a
// search result, or typed (coordinates or a place name), the request to the
// routing service named by the "routing" host setting, the drawn
// alternatives, and turning one into a track. Road routes live only for this run.
(function (root) {
  'use strict';

  var doc = root.document;
  var L = root.L;
  var M = root.OxRoadRouteModel;

  var map;
  var ends = { A: { ll: null, label: '' }, B: { ll: null, label: '' } };
  var picking = null;          // 'A' | 'B' | null
  var routes = [];             // {name, coords, distance, duration, color, visible, layers}
  var active = null;
  var builtFrom = null;        // the endpoints the routes were built for
  var draftLayers = [];
  var finalMarkers = [];
  var requestSeq = 0;
  var routeColor = null;       // the colour setting for new road routes

  function el(id) { return doc.getElementById(id); }
  function field(k) { return el(k === 'A' ? 'road-a' : 'road-b'); }
  function host() { var h = (OxUtil.config().hosts || {}).routing; return typeof h === 'string' ? h : ''; }

  // ---- endpoints ----

  function setEnd(k, ll, label) {
    ends[k] = { ll: { lat: ll.lat, lng: ll.lng }, label: label || '' };
    setEndText(k);
    refresh();
  }
  function setEndText(k) {
    var e = ends[k], ll = e.ll;
    field(k).value = e.label ? e.label + ' (' + ll.lat.toFixed(4) + ', ' + ll.lng.toFixed(4) + ')' : ll.lat.toFixed(5) + ', ' + ll.lng.toFixed(5);
  }
  function startPick(k) {
    if (root.OxModes && root.OxModes.focusActiveGeometrySession()) return;
    if (root.OxModes && root.OxModes.currentMode() !== 'hand') root.OxModes.setMode('hand');
    picking = k;
    map.getContainer().classList.add('road-picking');
    el('road-pick-hint').textContent = k === 'A' ? 'Выберите СТАРТ на карте' : 'Выберите ФИНИШ на карте';
    el('road-pick-hint').hidden = false;
    showToast(k === 'A' ? 'Укажите старт маршрута' : 'Укажите финиш маршрута');
  }
  function cancelEndpointPick() {
    if (!picking) return false;
    picking = null;
    map.getContainer().classList.remove('road-picking');
    el('road-pick-hint').hidden = true;
    return true;
  }
  function takePick(ll, label) {
    var k = picking;
    cancelEndpointPick();
    setEnd(k, ll, label);
    if (k === 'A' && !ends.B.ll) { startPick('B'); showToast('Старт выбран. Теперь укажите финиш'); return; }
    showToast(k === 'A' ? 'Старт маршрута обновлён' : 'Старт и финиш выбраны');
  }
  function takesMapClick(ll) { if (!picking) return false; takePick(ll, ''); return true; }
  function takesWaypointClick(p) { if (!picking) return false; takePick({ lat: p.lat, lng: p.lng }, p.name); return true; }

  function setRoadStart(ll) {
    setEnd('A', ll, '');
    OxWindows.openModal('road-modal');
    showToast('Точка A выбрана');
  }
  function setRoadFinish(ll) {
    setEnd('B', ll, '');
    OxWindows.openModal('road-modal');
    if (ends.A.ll || M.parseLatLngText(field('A').value)) build();
    else showToast('Точка B выбрана. Укажите точку A');
  }

  // From a place search result: as A it starts picking B, as B it says so;
  // with both ends set the route is computed at once.
  function setRoutePoint(k, lat, lng, name) {
    if (k !== 'A' && k !== 'B') return;
    if (!(isFinite(lat) && isFinite(lng))) return;
    cancelEndpointPick();
    setEnd(k, { lat: Number(lat), lng: Number(lng) }, name ? String(name) : '');
    OxWindows.openModal('road-modal');
    if (resolve('A') && resolve('B')) { build(); return; }
    if (k === 'A') { startPick('B'); showToast('Старт задан. Укажите финиш на карте'); }
    else showToast('Финиш задан: ' + (name || field('B').value));
  }

  // A coordinate set by a click or a search wins; else the field's text as "<lat>, <lng>".
  function resolve(k) {
    if (ends[k].ll) return ends[k].ll;
    return M.parseLatLngText(field(k).value);
  }
  // Before a request: as resolve, else the place the text names, found by
  // the place lookup; the field then shows the place's name and coordinate.
  function resolveForRequest(k) {
    var ll = resolve(k);
    if (ll) return Promise.resolve(ll);
    var text = field(k).value;
    return root.OxPlaceLookup.firstPlace(text, {
      centre: map.getCenter(),
      hosts: OxUtil.config().hosts || {},
      invoke: root.OxBackend && OxBackend.hasShell() ? root.invokeBackend : null,
      places: root.OxPlaces ? root.OxPlaces.searchLocal : null,
      parseCoords: root.OxCoords ? root.OxCoords.parse : null
    }).then(function (hit) {
      // The user changed the field meanwhile: that text counts, not this answer.
      if (!hit || field(k).value !== text) return null;
      setEnd(k, hit, hit.name);
      return ends[k].ll;
    });
  }

  // ---- request ----

  // A clicked endpoint is named by its waypoint or its coordinate; a typed one by its text.
  function nameOf(k, ll) { return M.endpointName(ends[k].ll ? ends[k].label : field(k).value, ll, k); }

  function build() {
    var seq = ++requestSeq;
    return Promise.all([resolveForRequest('A'), resolveForRequest('B')]).then(function (ab) {
      if (seq !== requestSeq) return false;
      if (!ab[0] || !ab[1]) { showToast('Укажите обе точки маршрута'); return false; }
      return request(ab[0], ab[1], seq);
    });
  }
  function request(a, b, seq) {
    var fromName = nameOf('A', a), toName = nameOf('B', b);
    var labels = { A: ends.A.ll ? ends.A.label : '', B: ends.B.ll ? ends.B.label : '' };
    showToast('Строим маршрут...');
    var color = routeColor;           // none: the model's default colour
    return fetch(M.requestUrl(host(), a, b))
      .then(function (res) {
        // The service explains a refused route in its JSON body; any other refusal is its status.
        return res.text().then(function (text) {
          var body = null;
          try { body = JSON.parse(text); } catch (e) { if (res.ok) throw e; }
          if (!res.ok && !(body && body.code)) throw new Error('HTTP ' + res.status);
          return body;
        });
      })
      .then(function (body) {
        if (seq !== requestSeq) return false;
        var r = M.readAnswer(body, fromName, toName, color);
        if (r.error) { showToast(r.error); return false; }
        r.routes.forEach(function (x) {
          x.fromLabel = labels.A; x.toLabel = labels.B;
          x.fromLatLng = { lat: a.lat, lng: a.lng }; x.toLatLng = { lat: b.lat, lng: b.lng };
        });
        routes = r.routes.concat(routes);
        active = routes[0];
        builtFrom = { a: a, b: b };
        drawAll();
        fitActive();
        showToast(r.routes.length > 1 ? '✓ Построено ' + OxTexts.counted(r.routes.length, 'variants') + ' маршрута' : '✓ Маршрут построен');
        return true;
      }, function (err) {
        if (seq === requestSeq) showToast('Ошибка запроса маршрута: ' + OxTexts.failureReason(err));
        return false;
      });
  }

  // ---- drawing ----

  function draftShown() {
    if (!ends.A.ll && !ends.B.ll) return false;
    if (!routes.length) return true;
    return !builtFrom || !same(builtFrom.a, resolve('A')) || !same(builtFrom.b, resolve('B'));
  }
  function same(p, q) { return !!(p && q && p.lat === q.lat && p.lng === q.lng); }

  function textNode(text) { var span = doc.createElement('span'); span.textContent = text; return span; }
  function pin(ll, letter, caption, tip) {
    var icon = L.divIcon({ className: 'road-pin-box', iconSize: [22, 22], iconAnchor: [11, 26],
      html: '<div class="road-pin"><span>' + letter + '</span></div>' });
    var m = L.marker([ll.lat, ll.lng], { icon: icon, interactive: !!tip, keyboard: false }).addTo(map);
    // Tooltip texts may carry waypoint names: they go in as text, never as markup.
    if (caption) m.bindTooltip(textNode(caption), { permanent: true, direction: 'bottom', className: 'road-caption', offset: [0, 4] });
    if (tip) m.bindTooltip(textNode(tip));
    return m;
  }

  function drawAll() {
    draftLayers.forEach(function (l) { l.remove(); });
    finalMarkers.forEach(function (l) { l.remove(); });
    draftLayers = []; finalMarkers = [];
    routes.forEach(function (r) {
      if (r.layers) r.layers.forEach(function (l) { l.remove(); });
      r.layers = [];
      if (!r.visible) return;
      var on = r === active;
      r.layers.push(L.polyline(r.coords, { color: '#102844', weight: on ? 8 : 6, opacity: on ? 0.58 : 0.2, interactive: false }).addTo(map));
      r.layers.push(L.polyline(r.coords, { color: r.color, weight: on ? 4 : 3, opacity: on ? 0.95 : 0.55, dashArray: on ? null : '12 8', interactive: false }).addTo(map));
    });
    if (active && active.visible) active.layers.forEach(function (l) { l.bringToFront(); });
    var showDraft = draftShown();
    if (showDraft) {
      var a = resolve('A'), b = resolve('B');
      if (a) draftLayers.push(pin(a, 'A', 'СТАРТ'));
      if (b) draftLayers.push(pin(b, 'B', 'ФИНИШ'));
      if (a && b) draftLayers.push(L.polyline([[a.lat, a.lng], [b.lat, b.lng]], { color: '#6f829a', weight: 2, opacity: 0.8, dashArray: '5 7', interactive: false }).addTo(map));
    } else if (active && active.visible) {
      var c = active.coords;
      finalMarkers.push(pin({ lat: c[0][0], lng: c[0][1] }, 'A', '', 'Старт: ' + M.endpointName(active.fromLabel, active.fromLatLng, 'A')));
      finalMarkers.push(pin({ lat: c[c.length - 1][0], lng: c[c.length - 1][1] }, 'B', '', 'Финиш: ' + M.endpointName(active.toLabel, active.toLatLng, 'B')));
    }
    el('road-draft-note').hidden = !(routes.length && showDraft);
    renderList();
  }
  function refresh() { drawAll(); }

  // The routing window standing in the map's right half would hide the
  // route's end: the fit keeps clear of it.
  function fitTo(coords) {
    var pad = root.OxViewMath.fitPadding(map.getContainer().getBoundingClientRect(),
      OxWindows.isOpen('road-modal') ? el('road-modal').getBoundingClientRect() : null, { base: 40, extra: 24, rightOnly: true });
    map.fitBounds(L.latLngBounds(coords).pad(0.05), { paddingTopLeft: [pad.left, pad.top], paddingBottomRight: [pad.right, pad.bottom] });
  }
  function fitActive() { if (active) fitTo(active.coords); }

  // ---- the list ----

  function info() {
    var r = active && active.visible ? active : null;
    el('road-distance').textContent = r ? OxTexts.fixed(r.distance / 1000, 1) + ' км' : '—';
    el('road-duration').textContent = r ? M.durationText(r.duration) : '—';
    el('road-speed').textContent = r && r.duration > 0 ? Math.round((r.distance / 1000) / (r.duration / 3600)) + ' км/ч' : '—';
  }
  function btn(text, cls, fn) {
    var b = doc.createElement('button');
    b.className = 'btn-secondary ' + cls;
    b.textContent = text;
    b.addEventListener('click', function (e) { e.stopPropagation(); fn(); });
    return b;
  }
  function removeRoute(r) {
    if (r.layers) r.layers.forEach(function (l) { l.remove(); });
    routes = routes.filter(function (x) { return x !== r; });
    if (active === r) active = routes.filter(function (x) { return x.visible; })[0] || null;
    if (!routes.length) builtFrom = null;
    drawAll();
  }
  function toTrack(r) {
    var S = root.OxTrackStore;
    var t = S.createTrackFromPoints(r.coords.map(function (c) { return { lat: c[0], lng: c[1] }; }), r.name,
      { color: r.color, width: 4, pointSize: 0 });
    S.touch(t);
    if (root.OxTracks) root.OxTracks.select(t);
    if (root.OxSession && typeof root.OxSession.saveSoon === 'function') root.OxSession.saveSoon();
    showToast('Маршрут сохранён как трек');
  }
  function renderList() {
    var list = el('road-rows');
    list.textContent = '';
    routes.forEach(function (r) {
      var li = doc.createElement('li');
      li.className = 'track-row road-row' + (r === active ? ' selected' : '');
      var name = doc.createElement('div');
      name.className = 'road-name';
      name.textContent = r.name;
      var meta = doc.createElement('div');
      meta.className = 'track-meta muted';
      meta.textContent = M.summary(r) + ' · ' + (r.visible ? 'видим' : 'скрыт');
      var bar = doc.createElement('div');
      bar.className = 'track-actions';
      bar.append(
        btn(r.visible ? 'Скрыть' : 'Показать', 'road-eye', function () {
          r.visible = !r.visible;
          if (!r.visible && active === r) active = routes.filter(function (x) { return x.visible; })[0] || null;
          if (r.visible && !active) active = r;
          drawAll();
        }),
        btn('Центр', 'road-center', function () { fitTo(r.coords); }),
        btn('В треки', 'road-to-track', function () { toTrack(r); }),
        btn('Удалить', 'road-delete danger-text', function () { removeRoute(r); }));
      li.append(name, meta, bar);
      li.addEventListener('click', function () { active = r; if (!r.visible) r.visible = true; drawAll(); fitActive(); });
      list.appendChild(li);
    });
    el('road-empty').hidden = routes.length > 0;
    info();
  }

  function clearAll() {
    routes.forEach(function (r) { if (r.layers) r.layers.forEach(function (l) { l.remove(); }); });
    routes = []; active = null; builtFrom = null;
    ends = { A: { ll: null, label: '' }, B: { ll: null, label: '' } };
    field('A').value = ''; field('B').value = '';
    drawAll();
  }
  function swap() {
    var t = ends.A; ends.A = ends.B; ends.B = t;
    var v = field('A').value; field('A').value = field('B').value; field('B').value = v;
    drawAll();
    showToast('Старт и финиш обменены' + (routes.length ? ' — нажмите «Построить», чтобы обновить маршрут' : ''));
  }

  // A renamed waypoint renames the endpoints standing on it, drafted or built.
  function followRename(w, oldName) {
    var changed = false;
    ['A', 'B'].forEach(function (k) {
      var label = M.followedLabel(ends[k].label, ends[k].ll, w, oldName);
      if (label == null) return;
      ends[k].label = label;
      setEndText(k);
      changed = true;
    });
    routes.forEach(function (r) { if (M.followRename(r, w, oldName)) changed = true; });
    if (changed) drawAll();
    return changed;
  }

  function init() {
    map = OxMap.map;
    OxToolbar.registerAction('open-road', function () { if (OxToolbar.closeMore) OxToolbar.closeMore(); OxWindows.openModal('road-modal'); });
    if (OxWindows.onClose) OxWindows.onClose('road-modal', cancelEndpointPick);
    el('road-pick-a').addEventListener('click', function () { startPick('A'); });
    el('road-pick-b').addEventListener('click', function () { startPick('B'); });
    el('road-build').addEventListener('click', build);
    el('road-clear').addEventListener('click', clearAll);
    el('road-swap').addEventListener('click', swap);
    // Typing forgets the endpoint's clicked coordinate.
    ['A', 'B'].forEach(function (k) {
      field(k).addEventListener('input', function () { ends[k] = { ll: null, label: '' }; drawAll(); });
    });
    renderList();
  }

  var OxRoadRoutes = {
    init: init, takesMapClick: takesMapClick, takesWaypointClick: takesWaypointClick, cancelEndpointPick: cancelEndpointPick,
    picking: function () { return !!picking; },
    setRoadStart: setRoadStart, setRoadFinish: setRoadFinish, build: build, startPick: startPick,
    setRoutePoint: setRoutePoint, followRename: followRename,
    routes: function () { return routes.slice(); }, active: function () { return active; },
    clearAll: clearAll, removeRoute: removeRoute,
    hasDraft: function () { return draftLayers.length > 0; },
    clearDraft: function () {
      ends = { A: { ll: null, label: '' }, B: { ll: null, label: '' } };
      field('A').value = ''; field('B').value = '';
      drawAll();
    },
    setColor: function (c) { routeColor = c || null; },
    workingLayers: function () {
      var out = draftLayers.concat(finalMarkers);
      routes.forEach(function (r) { (r.layers || []).forEach(function (l) { out.push(l); }); });
      return out;
    }
  };
  root.OxRoadRoutes = OxRoadRoutes;
  root.setRoutePoint = setRoutePoint;
  if (typeof module !== 'undefined') module.exports = OxRoadRoutes;
})(typeof window !== 'undefined' ? window : globalThis);
