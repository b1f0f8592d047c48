// Floating windows over the map: opening, closing and stacking, moving by the
// header, resizing by the corner grip with remembered sizes, spoilers and tabs.
(function (root) {
  'use strict';

  var doc = root.document;
  var M = root.OxShellModel;
  var zCounter = 4100;
  var focusBefore = new Map();     // window id -> element focused when it opened
  var closeHooks = new Map();      // window id -> clean-ups before closing
  var openHooks = new Map();       // window id -> refreshes on opening
  var SIZES_KEY = 'oxd-modal-sizes';
  var sizes = {};
  var sizeTimer = 0;

  function el(idOrElement) {
    return typeof idOrElement === 'string' ? doc.getElementById(idOrElement) : idOrElement;
  }
  function openWindows() { return Array.prototype.slice.call(doc.querySelectorAll('.modal.open:not(.dialog)')); }
  function isOpen(id) { var w = el(id); return !!(w && w.classList.contains('open')); }

  function bringModalToFront(idOrElement) {
    var w = el(idOrElement);
    if (!w) return;
    openWindows().forEach(function (o) { if (o !== w) o.classList.remove('active'); });
    zCounter += 1;
    w.style.zIndex = String(zCounter);
    w.classList.add('active');
  }

  function focusFirst(w) {
    var target = w.querySelector('.modal-close') ||
      w.querySelector('button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])');
    if (target) target.focus({ preventScroll: true });
  }

  function openModal(id) {
    var w = el(id);
    if (!w) return;
    if (!w.classList.contains('open')) {
      var active = doc.activeElement;
      focusBefore.set(w.id, active && active !== doc.body ? active : null);
      w.classList.add('open');
    }
    bringModalToFront(w);
    runHooks(openHooks, w);
    keepClear(w);
    // The focus moves into the window on the next frame, unless the user (or
    // the window itself) has put it somewhere else in the meantime.
    var focusAtOpen = doc.activeElement;
    requestAnimationFrame(function () {
      if (w.classList.contains('open') && doc.activeElement === focusAtOpen) focusFirst(w);
    });
  }

  function topmost() {
    return openWindows().sort(function (a, b) { return (Number(b.style.zIndex) || 0) - (Number(a.style.zIndex) || 0); })[0] || null;
  }

  function closeModal(id) {
    var w = el(id);
    if (!w || !w.classList.contains('open')) return;
    runHooks(closeHooks, w);
    w.classList.remove('open', 'active');
    var next = topmost();
    if (next) next.classList.add('active');
    var back = focusBefore.get(w.id);
    focusBefore.delete(w.id);
    if (back && back.isConnected) back.focus({ preventScroll: true });
  }

  function closeAllModals() {
    var active = openWindows().find(function (w) { return w.classList.contains('active'); });
    var back = active ? focusBefore.get(active.id) : null;
    openWindows().forEach(function (w) { focusBefore.delete(w.id); closeModal(w); });
    if (back && back.isConnected) back.focus({ preventScroll: true });
  }

  // Several modules may care about one window (the settings window above all).
  function onOpen(id, fn) { openHooks.set(id, (openHooks.get(id) || []).concat(fn)); }
  function onClose(id, fn) { closeHooks.set(id, (closeHooks.get(id) || []).concat(fn)); }
  function runHooks(hooks, w) {
    (hooks.get(w.id) || []).forEach(function (hook) { try { hook(w); } catch (e) { console.error(e); } });
  }

  // Drop centring and right anchoring: from now on the window sits at left/top.
  function anchorTopLeft(w) {
    var r = w.getBoundingClientRect();
    w.style.transform = 'none';
    w.style.right = 'auto';
    w.style.bottom = 'auto';
    w.style.left = r.left + 'px';
    w.style.top = r.top + 'px';
    w.classList.add('placed');
    return r;
  }

  // ---- the panels docked along the bottom of the map ----
  // The analysis panel and the race report take the bottom of the screen; a
  // window left over them would hide their figures and columns, so open
  // windows end above them, and above the screen's bottom edge in any case
  // (moved up, then shortened: the body scrolls, the buttons stay). Where the
  // user drags a window, it stays until the screen or a panel changes.
  var BOTTOM_PANELS = '.analysis-panel, .race-panel';
  var GAP = 8;

  function bottomLimit() {
    var bottom = root.innerHeight - GAP;
    doc.querySelectorAll(BOTTOM_PANELS).forEach(function (p) {
      if (p.hidden) return;
      var r = p.getBoundingClientRect();
      if (r.height > 0) bottom = Math.min(bottom, r.top - GAP);
    });
    return bottom;
  }

  function keepClear(w) {
    if (!w.classList.contains('open') || w.classList.contains('dialog')) return;
    if (w.dataset.clearHeight) { w.style.maxHeight = ''; delete w.dataset.clearHeight; }
    // A window the user placed comes back inside a screen that got smaller.
    if (w.classList.contains('placed')) {
      var p = M.dragPosition(parseFloat(w.style.left) || 0, parseFloat(w.style.top) || 0, w.offsetWidth, root.innerWidth, root.innerHeight);
      w.style.left = p.left + 'px';
      w.style.top = p.top + 'px';
    }
    var bottom = bottomLimit();
    var r = w.getBoundingClientRect();
    if (r.bottom <= bottom) return;
    var bar = doc.querySelector('.toolbar');
    var minTop = (bar ? bar.getBoundingClientRect().bottom : 0) + GAP;
    var place = M.clearOfBottom({ top: r.top, height: r.height }, { minTop: minTop, bottom: bottom });
    // A centred window is centred by a transform: from here on it sits at its corner.
    if (getComputedStyle(w).transform !== 'none') anchorTopLeft(w);
    w.style.top = place.top + 'px';
    if (place.maxHeight != null) {
      w.style.maxHeight = place.maxHeight + 'px';
      w.dataset.clearHeight = '1';
    }
  }
  function keepAllClear() { openWindows().forEach(keepClear); }

  function watchBottomPanels() {
    root.addEventListener('resize', keepAllClear);
    if (typeof ResizeObserver === 'undefined') return;
    // Shown, hidden or resized (the race report's height is the user's): the
    // observer sees each as a change of size.
    var observer = new ResizeObserver(keepAllClear);
    doc.querySelectorAll(BOTTOM_PANELS).forEach(function (p) { observer.observe(p); });
  }

  // Calls move for every pointer movement until the button is released.
  function followPointer(move) {
    function up() {
      doc.removeEventListener('pointermove', move);
      doc.removeEventListener('pointerup', up);
      doc.removeEventListener('pointercancel', up);
      doc.body.classList.remove('dragging');
    }
    doc.body.classList.add('dragging');
    doc.addEventListener('pointermove', move);
    doc.addEventListener('pointerup', up);
    doc.addEventListener('pointercancel', up);
  }

  function startDrag(event, windowId) {
    var w = el(windowId);
    if (!w || event.button !== 0) return;
    bringModalToFront(w);
    var r = anchorTopLeft(w);
    var dx = event.clientX - r.left;
    var dy = event.clientY - r.top;
    event.preventDefault();
    function move(e) {
      var p = M.dragPosition(e.clientX - dx, e.clientY - dy, w.offsetWidth, root.innerWidth, root.innerHeight);
      w.style.left = p.left + 'px';
      w.style.top = p.top + 'px';
    }
    followPointer(move);
  }

  function startResize(event, w) {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    bringModalToFront(w);
    var r = anchorTopLeft(w);
    var start = { w: r.width, h: r.height };
    var x0 = event.clientX, y0 = event.clientY;
    var limits = { left: r.left, top: r.top, minWidth: Number(w.dataset.minWidth) || 0, minHeight: Number(w.dataset.minHeight) || 0 };
    w.classList.add('sized');
    // The size follows the pointer's distance from where it started, so after
    // hitting a minimum the edge grows again only when the pointer is back at it.
    function move(e) {
      limits.viewWidth = root.innerWidth;
      limits.viewHeight = root.innerHeight;
      var s = M.resizeSize(start, { x: e.clientX - x0, y: e.clientY - y0 }, limits);
      w.style.width = s.w + 'px';
      w.style.height = s.h + 'px';
    }
    followPointer(move);
  }

  function scheduleSizeWrite() {
    clearTimeout(sizeTimer);
    sizeTimer = setTimeout(function () { OxUtil.writeJSON(SIZES_KEY, sizes); }, 300);
  }

  function watchSizes(windows) {
    if (typeof ResizeObserver === 'undefined') return;
    var observer = new ResizeObserver(function (entries) {
      entries.forEach(function (entry) {
        var w = entry.target;
        if (!w.classList.contains('open') || !w.classList.contains('sized')) return;
        var next = M.rememberSize(sizes, w.id, w.offsetWidth, w.offsetHeight);
        if (next !== sizes) { sizes = next; scheduleSizeWrite(); }
      });
    });
    windows.forEach(function (w) { observer.observe(w); });
  }

  function initWindows() {
    sizes = OxUtil.readJSON(SIZES_KEY, {});
    var windows = Array.prototype.slice.call(doc.querySelectorAll('.modal:not(.dialog)'));
    windows.forEach(function (w) {
      var saved = sizes[w.id];
      if (saved && saved.w > 0 && saved.h > 0) {
        w.style.width = saved.w + 'px';
        w.style.height = saved.h + 'px';
        w.classList.add('sized');
      }
      var grip = doc.createElement('div');
      grip.className = 'resize-grip';
      grip.title = 'Потяните, чтобы изменить размер окна';
      grip.addEventListener('pointerdown', function (e) { startResize(e, w); });
      w.appendChild(grip);
      var header = w.querySelector('.modal-header');
      if (header) {
        header.addEventListener('pointerdown', function (e) {
          if (e.target.closest('button, input, select, textarea, a, label, [role="tab"]')) return;
          startDrag(e, w.id);
        });
      }
      w.addEventListener('pointerdown', function () { if (w.classList.contains('open')) bringModalToFront(w); }, true);
    });
    watchSizes(windows);
    watchBottomPanels();
    initSpoilers();
    initTabs();
  }

  // ---- spoilers ----
  function initSpoilers() {
    var state = OxUtil.readJSON('oxd-spoilers', {});
    doc.querySelectorAll('details[data-spoiler]').forEach(function (d) {
      var key = d.dataset.spoiler;
      if (state[key] === 1) d.open = true;
      d.addEventListener('toggle', function () {
        var now = OxUtil.readJSON('oxd-spoilers', {});
        now[key] = d.open ? 1 : 0;
        OxUtil.writeJSON('oxd-spoilers', now);
      });
    });
  }

  // ---- tabs ----
  function switchTab(button, tabId) {
    var list = button.closest('[role="tablist"]');
    var tabs = list ? Array.prototype.slice.call(list.querySelectorAll('[role="tab"]')) : [button];
    tabs.forEach(function (t) {
      var on = t === button;
      t.classList.toggle('active', on);
      t.setAttribute('aria-selected', on ? 'true' : 'false');
      t.tabIndex = on ? 0 : -1;
      var panel = doc.getElementById(t.dataset.tab);
      if (panel) { panel.classList.toggle('active', on); panel.hidden = !on; }
    });
    var target = doc.getElementById(tabId);
    if (target) {
      target.classList.add('active');
      target.hidden = false;
      // A tab that shows live figures refreshes them when it comes into view.
      target.dispatchEvent(new CustomEvent('ox-tab-shown'));
    }
  }

  function initTabs() {
    doc.querySelectorAll('[role="tablist"]').forEach(function (list) {
      list.addEventListener('click', function (e) {
        var tab = e.target.closest('[role="tab"]');
        if (tab) switchTab(tab, tab.dataset.tab);
      });
      list.addEventListener('keydown', function (e) {
        var tabs = Array.prototype.slice.call(list.querySelectorAll('[role="tab"]'));
        var i = tabs.indexOf(doc.activeElement);
        if (i < 0) return;
        var j = { ArrowLeft: (i - 1 + tabs.length) % tabs.length, ArrowRight: (i + 1) % tabs.length, Home: 0, End: tabs.length - 1 }[e.key];
        if (j === undefined) return;
        e.preventDefault();
        tabs[j].focus();
        switchTab(tabs[j], tabs[j].dataset.tab);
      });
    });
  }

  // The inline name field of a list row: a click in it stays in it; a change
  // hands over the trimmed text, or nothing when it is empty (the old name stays).
  function nameField(className, value, label, commit) {
    var input = doc.createElement('input');
    input.className = className;
    input.value = value;
    input.setAttribute('aria-label', label);
    input.addEventListener('click', function (e) { e.stopPropagation(); });
    input.addEventListener('change', function () { commit(input.value.trim()); });
    return input;
  }

  var OxWindows = {
    openModal: openModal, closeModal: closeModal, closeAllModals: closeAllModals, bringModalToFront: bringModalToFront,
    startDrag: startDrag, switchTab: switchTab, initWindows: initWindows, isOpen: isOpen, onOpen: onOpen, onClose: onClose,
    nameField: nameField
  };
  root.OxWindows = OxWindows;
  ['openModal', 'closeModal', 'closeAllModals', 'bringModalToFront', 'startDrag', 'switchTab'].forEach(function (n) { root[n] = OxWindows[n]; });
  if (typeof module !== 'undefined') module.exports = OxWindows;
})(typeof window !== 'undefined' ? window : globalThis);
