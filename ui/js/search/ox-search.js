// The search field of the toolbar: typing, keys and focus; the result list
// under it with its A / B / + buttons; going to a result with its marker;
// the recent places. The sources and their order are OxPlaceLookup's and
// OxSearchModel's; this module only runs them for the page.
(function (root) {
  'use strict';

  var doc = root.document;
  var M = root.OxSearchModel;
  var TYPING_PAUSE_MS = 400;
  var MIN_CHARS = 3;
  var RECENT_KEY = 'oxd-recent-places';

  var st = {
    seq: 0,              // every change of the field makes earlier answers stale
    timer: 0,
    shown: [],           // result items on screen for the current text
    marker: null,
    geocoderTimeoutMs: 0 // 0: the lookup's own 10 s
  };

  function el(id) { return doc.getElementById(id); }
  function input() { return el('search-input'); }
  function box() { return input() && input().closest('.tb-search'); }
  function list() { return el('search-results'); }
  function map() { return root.OxMap && root.OxMap.map; }
  function toast(t) { if (root.showToast) root.showToast(t); }

  // ---- placing floating parts under the search box ----

  // The toolbar clips whatever overflows it, so the result list and the voice
  // bar float in the page, fixed under the box.
  // At least as wide as the box (and minWidth), as wide as its content up to
  // maxWidth, never past the window's edge less a margin.
  function placeUnder(node, gap, minWidth, maxWidth) {
    var b = box();
    if (!node || !b || node.hidden) return;
    var r = b.getBoundingClientRect();
    var margin = 8;
    var room = root.innerWidth - 2 * margin;
    var least = Math.min(Math.max(r.width, minWidth), room);
    var most = Math.min(Math.max(maxWidth, least), room);
    node.style.position = 'fixed';
    node.style.top = Math.round(r.bottom + gap) + 'px';
    node.style.minWidth = Math.round(least) + 'px';
    node.style.maxWidth = Math.round(most) + 'px';
    node.style.width = 'max-content';
    node.style.left = '0px';
    var width = node.getBoundingClientRect().width;
    node.style.left = Math.round(Math.min(Math.max(r.left, margin), root.innerWidth - margin - width)) + 'px';
  }
  function placeAll() {
    placeUnder(list(), 2, 0, 380);
    placeUnder(el('voice-bar'), 4, 300, 380);
  }

  // ---- rendering ----

  function distanceFromCentre(lat, lon) {
    var m = map();
    if (!m) return '';
    var c = m.getCenter();
    return M.distanceText(root.OxPlaceMatch.distanceKm(c.lat, c.lng, lat, lon)) + ' от центра карты';
  }

  function button(text, cls, tip) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = 'sr-btn ' + cls;
    b.textContent = text;
    b.title = tip;
    b.setAttribute('aria-label', tip);
    return b;
  }

  // Rows of items; what a row stands for lives only in its data attributes.
  function renderSearchItems(container, items) {
    var frag = doc.createDocumentFragment();
    (items || []).forEach(function (item) {
      var row = doc.createElement('div');
      row.className = 'sr-row';
      row.dataset.lat = String(item.lat);
      row.dataset.lon = String(item.lon);
      row.dataset.name = String(item.name);
      row.dataset.zoom = String(item.zoom || 15);
      var pin = doc.createElement('span');
      pin.className = 'sr-pin';
      pin.innerHTML = root.oxIcon ? root.oxIcon('pin') : '';
      var text = doc.createElement('div');
      text.className = 'sr-text';
      var name = doc.createElement('div');
      name.className = 'sr-name';
      var label = doc.createElement('span');
      label.className = 'sr-label';
      label.textContent = item.name;
      label.title = item.name;
      name.appendChild(label);
      if (item.local || item.coords) {
        var tag = doc.createElement('span');
        tag.className = 'sr-tag' + (item.coords ? ' sr-tag-coords' : '');
        tag.textContent = item.coords ? 'координаты' : 'на карте';
        name.appendChild(tag);
      }
      text.appendChild(name);
      if (item.rest) {
        var rest = doc.createElement('div');
        rest.className = 'sr-rest';
        rest.textContent = item.rest;
        text.appendChild(rest);
      }
      var buttons = doc.createElement('div');
      buttons.className = 'sr-buttons';
      buttons.append(button('A', 'sr-a', 'Маршрут отсюда'), button('B', 'sr-b', 'Маршрут сюда'), button('+', 'sr-add', 'Добавить точку'));
      row.append(pin, text, buttons);
      frag.appendChild(row);
    });
    container.appendChild(frag);
  }

  function status(text) {
    var s = doc.createElement('div');
    s.className = 'sr-status';
    s.textContent = text;
    return s;
  }

  function show(items, line, heading) {
    var l = list();
    l.textContent = '';
    if (heading) {
      var h = doc.createElement('div');
      h.className = 'sr-heading';
      h.textContent = heading;
      l.appendChild(h);
    }
    renderSearchItems(l, items);
    if (line) l.appendChild(status(line));
    l.hidden = !(items.length || line || heading);
    placeAll();
  }
  function hideResults() { var l = list(); if (l) { l.hidden = true; l.textContent = ''; } }

  function searchResultArgs(row) {
    var r = row && row.closest ? row.closest('.sr-row') : null;
    if (!r) return null;
    return [Number(r.dataset.lat), Number(r.dataset.lon), r.dataset.name];
  }

  // ---- recent places ----

  function recent() {
    var text = null;
    try { text = root.localStorage.getItem(RECENT_KEY); } catch (e) { text = null; }
    return M.readRecent(text);
  }
  function remember(name, lat, lon, zoom) {
    var next = M.rememberRecent(recent(), { name: name, lat: lat, lon: lon, zoom: zoom });
    try { root.localStorage.setItem(RECENT_KEY, JSON.stringify(next)); } catch (e) { /* storage full: only the list is lost */ }
  }
  function showRecent() {
    st.shown = [];
    var items = recent().map(function (r) {
      return { name: r.name, lat: r.lat, lon: r.lon, zoom: r.zoom, rest: distanceFromCentre(r.lat, r.lon) };
    });
    if (items.length) show(items, '', 'Недавние');
    else hideResults();
  }

  // ---- going to a result ----

  function removeMarker() {
    if (st.marker) { st.marker.remove(); st.marker = null; }
  }

  function goToSearchResult(lat, lon, name, zoom) {
    var m = map();
    lat = Number(lat); lon = Number(lon);
    if (!m || !isFinite(lat) || !isFinite(lon)) return;
    var z = isFinite(Number(zoom)) && zoom ? Number(zoom) : 15;
    var label = name ? String(name) : lat.toFixed(6) + ', ' + lon.toFixed(6);
    // The search is over: answers still on their way must not open the list again.
    clearTimeout(st.timer);
    st.seq++;
    remember(label, lat, lon, z);
    removeMarker();
    m.flyTo([lat, lon], z, { duration: 1 });
    var icon = root.L.divIcon({ className: 'search-marker', iconSize: [20, 20], iconAnchor: [10, 10] });
    var popup = doc.createElement('div');
    var title = doc.createElement('b');
    title.textContent = label;
    popup.append(title, doc.createElement('br'), doc.createTextNode(lat.toFixed(5) + ', ' + lon.toFixed(5)));
    st.marker = root.L.marker([lat, lon], { icon: icon, keyboard: false }).bindPopup(popup).addTo(m);
    hideResults();
    st.shown = [];
    toast('✓ ' + label);
  }
  function goToRow(row) {
    var a = searchResultArgs(row);
    if (a) goToSearchResult(a[0], a[1], a[2], Number(row.closest('.sr-row').dataset.zoom));
  }
  function goToItem(item) { goToSearchResult(item.lat, item.lon, item.name, item.zoom); }

  // ---- searching ----

  function lookupOptions() {
    var m = map();
    return {
      centre: m ? m.getCenter() : null,
      hosts: (root.OxUtil && root.OxUtil.config().hosts) || {},
      invoke: root.OxBackend && root.OxBackend.hasShell() ? root.invokeBackend : null,
      places: root.OxPlaces ? root.OxPlaces.searchLocal : null,
      parseCoords: root.OxCoords.parse,
      formatDM: root.OxCoords.formatDM,
      timeoutMs: st.geocoderTimeoutMs || undefined
    };
  }

  // Shows what every source finds, offline rows first, and resolves with
  // all items (null when a newer search took over). `first` hears of the
  // first rows found, as soon as there are any.
  function runSearch(text, first) {
    var my = ++st.seq;
    var query = String(text || '').trim();
    var current = function () { return my === st.seq; };
    var found = root.OxPlaceLookup.search(query, lookupOptions());
    var told = false;
    var tell = function (items) { if (!told && items.length && first) { told = true; first(items); } };
    if (found.coords) {
      st.shown = [found.coords];
      show(st.shown, '');
      tell(st.shown);
      return Promise.resolve(st.shown);
    }
    st.shown = [];
    show([], 'Поиск...');
    var offlineItems = [];
    found.offline.then(function (items) {
      if (!current()) return;
      offlineItems = items;
      st.shown = items;
      show(items, 'Ищу в интернете…');
      tell(items);
    });
    return Promise.all([found.offline, found.online]).then(function (r) {
      if (!current()) return null;
      var online = r[1];
      var items = online.items ? M.addOnline(r[0], online.items) : offlineItems;
      st.shown = items;
      var line = '';
      if (!items.length) {
        line = online.error ? 'Нет связи с сервисом поиска, а на скачанных картах такого названия нет.' : 'Ничего не найдено';
      }
      show(items, line);
      tell(items);
      return items;
    });
  }

  function nominatimSearch(query) { return runSearch(query, null); }

  function onInput() {
    clearTimeout(st.timer);
    st.seq++;
    st.shown = [];
    var text = input().value;
    el('search-clear').hidden = !text;
    if (text.trim().length < MIN_CHARS) {
      if (!text && doc.activeElement === input()) showRecent();
      else hideResults();
      return;
    }
    st.timer = setTimeout(function () { nominatimSearch(text); }, TYPING_PAUSE_MS);
  }

  function enter() {
    if (st.shown.length) { goToItem(st.shown[0]); return; }
    var text = input().value;
    if (!text.trim()) return;
    clearTimeout(st.timer);
    runSearch(text, function (items) { goToItem(items[0]); });
  }

  function clearSearch() {
    clearTimeout(st.timer);
    st.seq++;
    st.shown = [];
    if (input()) input().value = '';
    if (el('search-clear')) el('search-clear').hidden = true;
    hideResults();
    removeMarker();
  }

  function toggleSearch() {
    if (doc.activeElement === input()) { input().blur(); clearSearch(); } else input().focus();
  }

  // ---- wiring ----

  function init() {
    var field = input();
    var b = box();
    if (!field || !b) return;
    field.disabled = false;
    field.removeAttribute('data-waits');
    field.classList.remove('inert-control');

    var clear = doc.createElement('button');
    clear.type = 'button';
    clear.id = 'search-clear';
    clear.className = 'search-clear';
    clear.title = 'Очистить';
    clear.setAttribute('aria-label', 'Очистить');
    clear.innerHTML = root.oxIcon ? root.oxIcon('close') : '×';
    clear.hidden = true;
    b.appendChild(clear);

    var results = doc.createElement('div');
    results.id = 'search-results';
    results.className = 'search-results';
    results.hidden = true;
    doc.body.appendChild(results);

    field.addEventListener('input', onInput);
    field.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); enter(); } else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); toggleSearch(); }
    });
    field.addEventListener('focus', function () {
      if (!field.value) showRecent();
      else if (st.shown.length) show(st.shown, '');
      placeAll();
    });
    clear.addEventListener('click', function () { clearSearch(); field.focus(); });
    // A press in the box outside its buttons and the field puts the caret in the field.
    b.addEventListener('mousedown', function (e) {
      if (e.target === field || e.target.closest('button')) return;
      e.preventDefault();
      field.focus();
    });
    results.addEventListener('mousedown', function (e) { e.preventDefault(); });
    results.addEventListener('click', function (e) {
      var row = e.target.closest('.sr-row');
      if (!row) return;
      var a = searchResultArgs(row);
      if (e.target.closest('.sr-a')) root.setRoutePoint('A', a[0], a[1], a[2]);
      else if (e.target.closest('.sr-b')) root.setRoutePoint('B', a[0], a[1], a[2]);
      else if (e.target.closest('.sr-add')) {
        root.OxWaypoints.addWaypoint({ lat: a[0], lng: a[1] }, a[2]);
        toast('✓ Добавлена точка ' + a[2]);
      } else goToRow(row);
    });
    doc.addEventListener('mousedown', function (e) {
      if (!list().hidden && !e.target.closest('#search-results') && !e.target.closest('.tb-search')) list().hidden = true;
    });
    root.addEventListener('resize', placeAll);
    var bar = el('toolbar');
    if (bar) bar.addEventListener('scroll', placeAll);
    if (root.ResizeObserver) new root.ResizeObserver(placeAll).observe(b);
  }

  var OxSearch = {
    TYPING_PAUSE_MS: TYPING_PAUSE_MS, init: init, nominatimSearch: nominatimSearch, runSearch: runSearch, renderSearchItems: renderSearchItems,
    searchResultArgs: searchResultArgs, goToSearchResult: goToSearchResult, clearSearch: clearSearch,
    toggleSearch: toggleSearch, placeAll: placeAll, recent: recent,
    hasResult: function () { return !!st.marker; },
    clearResult: function () { clearSearch(); },
    workingLayers: function () { return st.marker ? [st.marker] : []; },
    // Tests shorten the geocoder's wait so that a silent service need not take ten seconds.
    setGeocoderTimeout: function (ms) { st.geocoderTimeoutMs = Number(ms) || 0; }
  };
  root.OxSearch = OxSearch;
  ['nominatimSearch', 'renderSearchItems', 'searchResultArgs', 'goToSearchResult', 'clearSearch', 'toggleSearch']
    .forEach(function (n) { root[n] = OxSearch[n]; });
})(typeof window !== 'undefined' ? window : globalThis);
