// The user's own arrangement of the "Карта и слои" window: map rows dragged
// into an order within their group, whole sections dragged up or down, and
// maps hidden from the lists. Orders and hidden maps are stored by map key and
// compared through the key's aliases, so they hold whether the server's
// catalogue has arrived or not.
(function (root) {
  'use strict';

  var doc = root.document;
  var ORDER_KEY = 'oxd-layer-order';
  var SECTION_KEY = 'oxd-section-order';
  var HIDDEN_KEY = 'oxd-hidden-layers';
  var ORDER_SECTIONS = ['free', 'premium', 'custom'];
  var DEFAULT_SECTIONS = ['oxmaps', 'free', 'premium', 'overlay', 'offline', 'custom'];
  var HOLD_MS = 250;
  var MOVE_PX = 5;
  var EDGE_PX = 24;
  var SCROLL_STEP = 12;

  function storageGet(key) { try { return root.localStorage.getItem(key); } catch (e) { return null; } }
  function storageSet(key, value) { try { root.localStorage.setItem(key, value); } catch (e) { /* a convenience only */ } }
  function storageRemove(key) { try { root.localStorage.removeItem(key); } catch (e) { /* a convenience only */ } }
  function readJson(key) { try { return JSON.parse(storageGet(key)); } catch (e) { return null; } }
  function toast(text, type) { if (root.OxNotices) root.OxNotices.showToast(text, type); }

  // ---- pure parts ----

  function cleanKeys(list) {
    var out = [];
    (Array.isArray(list) ? list : []).forEach(function (k) {
      if ((typeof k === 'string' || typeof k === 'number') && String(k) !== '' && out.indexOf(String(k)) < 0) out.push(String(k));
    });
    return out;
  }

  function normalizeOrders(raw) {
    var out = {};
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
    ORDER_SECTIONS.forEach(function (s) {
      var keys = cleanKeys(raw[s]);
      if (keys.length) out[s] = keys;
    });
    return out;
  }

  // rows: [{heading} | {id, ...}]; aliases(key) → every name of that map.
  // Sub-headings stay; within each group ranked maps come first by rank, the
  // rest after them, equal ranks in incoming order.
  function applyOrder(rows, order, aliases) {
    if (!order || !order.length) return rows.slice();
    var alias = aliases || function (k) { return [k]; };
    function rank(row) {
      var best = Infinity;
      alias(String(row.id)).forEach(function (k) { var i = order.indexOf(String(k)); if (i >= 0 && i < best) best = i; });
      return best;
    }
    var out = [];
    var group = [];
    function flush() {
      group.map(function (row, i) { return { row: row, rank: rank(row), i: i }; })
        .sort(function (a, b) { return a.rank === b.rank ? a.i - b.i : (a.rank < b.rank ? -1 : 1); })
        .forEach(function (g) { out.push(g.row); });
      group = [];
    }
    rows.forEach(function (row) {
      if (row.heading) { flush(); out.push(row); } else group.push(row);
    });
    flush();
    return out;
  }

  function moveKey(keys, fromKey, toKey, after) {
    var list = keys.slice();
    if (fromKey === toKey || list.indexOf(toKey) < 0 || list.indexOf(fromKey) < 0) return list;
    list.splice(list.indexOf(fromKey), 1);
    list.splice(list.indexOf(toKey) + (after ? 1 : 0), 0, fromKey);
    return list;
  }

  function normalizeSections(saved) {
    var out = [];
    (Array.isArray(saved) ? saved : []).forEach(function (k) {
      if (DEFAULT_SECTIONS.indexOf(k) >= 0 && out.indexOf(k) < 0) out.push(k);
    });
    DEFAULT_SECTIONS.forEach(function (k) { if (out.indexOf(k) < 0) out.push(k); });
    return out;
  }

  function moveSection(order, key, target, after) {
    return normalizeSections(moveKey(normalizeSections(order), key, target, after));
  }

  function isDefaultSections(order) { return order.join() === DEFAULT_SECTIONS.join(); }

  // hidden: the stored list; aliases: every name of the map → new list.
  function toggleHidden(hidden, key, aliases) {
    var names = aliases && aliases.length ? aliases : [key];
    var list = cleanKeys(hidden);
    var isHidden = list.some(function (k) { return names.indexOf(k) >= 0; });
    if (isHidden) return { hidden: list.filter(function (k) { return names.indexOf(k) < 0; }), nowHidden: false };
    list.push(String(key));
    return { hidden: list, nowHidden: true };
  }

  function hiddenIn(hidden, aliases) {
    return aliases.some(function (k) { return hidden.indexOf(k) >= 0; });
  }

  // ---- map orders in the window ----

  var fullKeys = {};        // section -> every key of the last rendering, hidden rows included
  var rebinders = {};       // section -> rerender
  var held = false;         // the pointer is down on a row
  var postponed = [];

  function aliasesOf(key) {
    var om = root.OxMap;
    return om && typeof om.hiddenAliases === 'function' ? om.hiddenAliases(key) : [key];
  }

  function orders() { return normalizeOrders(readJson(ORDER_KEY)); }
  function storeOrders(o) {
    var clean = normalizeOrders(o);
    if (Object.keys(clean).length) storageSet(ORDER_KEY, JSON.stringify(clean));
    else storageRemove(ORDER_KEY);
  }

  function apply(section, rows, aliases) {
    var o = orders()[section];
    var out = applyOrder(rows, o, aliases || aliasesOf);
    fullKeys[section] = out.filter(function (r) { return !r.heading; }).map(function (r) { return String(r.id); });
    return out;
  }

  function reset(section) {
    var o = orders();
    delete o[section];
    storeOrders(o);
    if (rebinders[section]) rebinders[section]();
  }

  function appendReset(container, section) {
    if (!orders()[section]) return;
    var a = doc.createElement('button');
    a.type = 'button';
    a.className = 'link-btn order-reset';
    a.textContent = 'Сбросить порядок';
    a.title = 'Вернуть исходный порядок карт раздела';
    a.addEventListener('click', function (e) { e.stopPropagation(); reset(section); });
    container.appendChild(a);
  }

  // fn runs now, or after the release when the pointer is held on a row.
  function whenIdle(fn) {
    if (!held) { fn(); return false; }
    if (postponed.indexOf(fn) < 0) postponed.push(fn);
    return true;
  }

  function runPostponed() {
    var list = postponed;
    postponed = [];
    list.forEach(function (fn) { try { fn(); } catch (e) { console.error('Порядок карт:', e); } });
  }

  function swallowNextClick() {
    function swallow(e) { e.stopPropagation(); e.preventDefault(); doc.removeEventListener('click', swallow, true); }
    doc.addEventListener('click', swallow, true);
    // A release without a click (outside the page) must not eat a later one.
    setTimeout(function () { doc.removeEventListener('click', swallow, true); }, 0);
  }

  function keyOfRow(row) { return row.dataset.orderKey || row.dataset.id || ''; }

  // Rows between the same sub-headings as `row`.
  function groupOf(container, row) {
    var groups = [[]];
    Array.prototype.forEach.call(container.children, function (el) {
      if (el.classList.contains('layer-heading')) groups.push([]);
      else if (el.classList.contains('layer-row')) groups[groups.length - 1].push(el);
    });
    return groups.filter(function (g) { return g.indexOf(row) >= 0; })[0] || [];
  }

  function clearMarks(container) {
    container.querySelectorAll('.drop-above, .drop-below, .dragging').forEach(function (el) {
      el.classList.remove('drop-above', 'drop-below', 'dragging');
    });
  }

  function bind(container, section, rerender) {
    if (!container || container.dataset.orderBound) return;
    container.dataset.orderBound = '1';
    rebinders[section] = rerender;
    var drag = null;

    container.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var row = e.target.closest('.layer-row');
      if (!row || !container.contains(row) || e.target.closest('button, input, a, textarea, select')) return;
      held = true;
      drag = { row: row, key: keyOfRow(row), x: e.clientX, y: e.clientY, started: false, target: null, after: false, moved: false,
        timer: setTimeout(function () { if (drag) start(); }, HOLD_MS) };
    });

    function start() {
      drag.started = true;
      drag.row.classList.add('dragging');
    }

    doc.addEventListener('pointermove', function (e) {
      if (!drag) return;
      if (!drag.started && Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) > MOVE_PX) start();
      if (!drag.started) return;
      if (Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) > MOVE_PX) drag.moved = true;
      var rows = groupOf(container, drag.row).filter(function (r) { return r !== drag.row; });
      clearMarks(container);
      drag.row.classList.add('dragging');
      drag.target = null;
      for (var i = 0; i < rows.length; i++) {
        var r = rows[i].getBoundingClientRect();
        if (e.clientY < r.bottom || i === rows.length - 1) {
          drag.target = rows[i];
          drag.after = e.clientY > r.top + r.height / 2;
          break;
        }
      }
      if (drag.target) drag.target.classList.add(drag.after ? 'drop-below' : 'drop-above');
    });

    function finish(applyIt) {
      if (!drag) return;
      var d = drag;
      drag = null;
      clearTimeout(d.timer);
      clearMarks(container);
      held = false;
      var changed = false;
      if (applyIt && d.started && d.target) {
        var keys = fullKeys[section] || [];
        var next = moveKey(keys, d.key, keyOfRow(d.target), d.after);
        if (next.join('\u0001') !== keys.join('\u0001')) {
          var o = orders();
          o[section] = next;
          storeOrders(o);
          changed = true;
        }
      }
      if (applyIt && (d.moved || changed)) swallowNextClick();
      if (changed) postponed.push(rerender);
      // The click of a short press is delivered before the postponed rebuilds run.
      setTimeout(runPostponed, 0);
    }
    doc.addEventListener('pointerup', function () { finish(true); });
    doc.addEventListener('pointercancel', function () { finish(false); });
  }

  // ---- sections ----

  var sectionBody = null;
  var sectionsInited = false;

  function savedSections() { return normalizeSections(readJson(SECTION_KEY)); }

  function sectionEls() {
    var out = {};
    if (!sectionBody) return out;
    Array.prototype.forEach.call(sectionBody.children, function (el) {
      var k = el.dataset && el.dataset.section;
      if (k && DEFAULT_SECTIONS.indexOf(k) >= 0) out[k] = el;
    });
    return out;
  }

  function applySections() {
    if (!sectionBody) return;
    var order = savedSections();
    var els = sectionEls();
    order.forEach(function (k) { if (els[k]) sectionBody.appendChild(els[k]); });
    var link = sectionBody.querySelector('.section-reset');
    if (isDefaultSections(order)) { if (link) link.remove(); return; }
    if (!link) {
      link = doc.createElement('button');
      link.type = 'button';
      link.className = 'link-btn section-reset';
      link.textContent = 'Вернуть порядок разделов';
      link.title = 'Вернуть исходный порядок разделов';
      link.addEventListener('click', resetSections);
    }
    sectionBody.appendChild(link);
  }

  function storeSections(order) {
    var clean = normalizeSections(order);
    if (isDefaultSections(clean)) storageRemove(SECTION_KEY);
    else storageSet(SECTION_KEY, JSON.stringify(clean));
    applySections();
  }

  function resetSections() { storeSections(DEFAULT_SECTIONS); }

  function initSections(modalBody) {
    if (sectionsInited || !modalBody) return;
    sectionsInited = true;
    sectionBody = modalBody;
    var els = sectionEls();
    Object.keys(els).forEach(function (k) {
      var h = els[k].querySelector('h3');
      if (h) { h.title = 'Перетащите заголовок, чтобы переставить раздел'; h.classList.add('section-grip'); }
    });
    applySections();
    var drag = null;
    modalBody.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var title = e.target.closest('.section-grip');
      if (!title || e.target.closest('button, a, input, [data-action], [role="button"]')) return;
      var sec = title.closest('[data-section]');
      drag = { key: sec.dataset.section, el: sec, x: e.clientX, y: e.clientY, started: false, target: null, after: false,
        timer: setTimeout(function () { if (drag) { drag.started = true; sec.classList.add('dragging'); } }, HOLD_MS) };
    });
    doc.addEventListener('pointermove', function (e) {
      if (!drag) return;
      if (!drag.started && Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) > MOVE_PX) { drag.started = true; drag.el.classList.add('dragging'); }
      if (!drag.started) return;
      var box = modalBody.getBoundingClientRect();
      if (e.clientY < box.top + EDGE_PX) modalBody.scrollTop -= SCROLL_STEP;
      else if (e.clientY > box.bottom - EDGE_PX) modalBody.scrollTop += SCROLL_STEP;
      var els = sectionEls();
      var order = savedSections().filter(function (k) { return els[k] && els[k] !== drag.el && els[k].offsetHeight > 0; });
      modalBody.querySelectorAll('.drop-above, .drop-below').forEach(function (el) { el.classList.remove('drop-above', 'drop-below'); });
      drag.target = null;
      for (var i = 0; i < order.length; i++) {
        var r = els[order[i]].getBoundingClientRect();
        if (e.clientY < r.bottom || i === order.length - 1) {
          drag.target = order[i];
          drag.after = e.clientY > r.top + r.height / 2;
          els[order[i]].classList.add(drag.after ? 'drop-below' : 'drop-above');
          break;
        }
      }
    });
    function finish(applyIt) {
      if (!drag) return;
      var d = drag;
      drag = null;
      clearTimeout(d.timer);
      d.el.classList.remove('dragging');
      modalBody.querySelectorAll('.drop-above, .drop-below').forEach(function (el) { el.classList.remove('drop-above', 'drop-below'); });
      if (!applyIt || !d.started) return;
      swallowNextClick();
      if (d.target) storeSections(moveSection(savedSections(), d.key, d.target, d.after));
    }
    doc.addEventListener('pointerup', function () { finish(true); });
    doc.addEventListener('pointercancel', function () { finish(false); });
  }

  // ---- hidden maps ----

  var showHidden = false;

  function getHiddenLayers() { return cleanKeys(readJson(HIDDEN_KEY)); }

  function isLayerHidden(id) { return hiddenIn(getHiddenLayers(), aliasesOf(String(id))); }

  function rebuildLists() {
    if (root.OxLayerWindow) root.OxLayerWindow.buildLayerUI();
    if (root.OxLayers) root.OxLayers.refresh();
  }

  function toggleLayerHidden(key) {
    var r = toggleHidden(getHiddenLayers(), String(key), aliasesOf(String(key)));
    if (r.hidden.length) storageSet(HIDDEN_KEY, JSON.stringify(r.hidden));
    else storageRemove(HIDDEN_KEY);
    if (!r.hidden.length) setShowHidden(false);
    toast(r.nowHidden ? 'Карта скрыта' : 'Карта показана');
    rebuildLists();
    return r.nowHidden;
  }

  function showHiddenLayersManager() {
    if (!getHiddenLayers().length) { setShowHidden(false); toast('Нет скрытых карт'); return; }
    setShowHidden(!showHidden);
    rebuildLists();
  }

  function setShowHidden(on) {
    showHidden = on;
    var btn = doc.getElementById('btn-show-hidden');
    if (btn) btn.classList.toggle('active', on);
  }

  // Rows of a map section as the window shows them: ordered, hidden maps
  // left out (or greyed while hidden maps are shown).
  function prepareRows(section, rows) {
    var hidden = getHiddenLayers();
    var ordered = apply(section, rows, aliasesOf);
    var out = [];
    ordered.forEach(function (r) {
      if (r.heading) { out.push(r); return; }
      var isHidden = hidden.length && hiddenIn(hidden, aliasesOf(String(r.id)));
      if (isHidden && !showHidden) return;
      out.push(isHidden ? Object.assign({}, r, { hidden: true }) : r);
    });
    return out.filter(function (row, i) { return !row.heading || (out[i + 1] && !out[i + 1].heading); });
  }

  var OxLayerOrder = {
    ORDER_KEY: ORDER_KEY, HOLD_MS: HOLD_MS, MOVE_PX: MOVE_PX,
    normalizeOrders: normalizeOrders, applyOrder: applyOrder, moveKey: moveKey,
    apply: apply, bind: bind, appendReset: appendReset, reset: reset, whenIdle: whenIdle, prepareRows: prepareRows,
    isHeld: function () { return held; }
  };
  var OxSectionOrder = {
    KEY: SECTION_KEY, DEFAULT: DEFAULT_SECTIONS.slice(),
    init: initSections, normalize: normalizeSections, move: moveSection, reset: resetSections
  };
  var OxHiddenLayers = {
    KEY: HIDDEN_KEY, toggleHidden: toggleHidden, hiddenIn: hiddenIn,
    getHiddenLayers: getHiddenLayers, toggleLayerHidden: toggleLayerHidden, isLayerHidden: isLayerHidden,
    showHiddenLayersManager: showHiddenLayersManager, showingHidden: function () { return showHidden; }
  };
  root.OxLayerOrder = OxLayerOrder;
  root.OxSectionOrder = OxSectionOrder;
  root.OxHiddenLayers = OxHiddenLayers;
  ['getHiddenLayers', 'toggleLayerHidden', 'isLayerHidden', 'showHiddenLayersManager'].forEach(function (n) { root[n] = OxHiddenLayers[n]; });
  if (typeof module !== 'undefined') module.exports = { OxLayerOrder: OxLayerOrder, OxSectionOrder: OxSectionOrder, OxHiddenLayers: OxHiddenLayers };
})(typeof window !== 'undefined' ? window : globalThis);
