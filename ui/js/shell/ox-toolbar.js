// The toolbar's live controls, the overflow menu of narrow windows and the
// shell's own keys. Controls of features that have not landed stay disabled
// (their data-waits names what they wait for).
(function (root) {
  'use strict';

  var doc = root.document;
  var actions = {};

  function registerAction(name, fn) { actions[name] = fn; }

  function runAction(control, event) {
    var name = control.dataset.action;
    var fn = actions[name];
    if (!fn || control.disabled) return;
    fn(control, event);
  }

  // ---- overflow menu ----
  function menu() { return doc.getElementById('more-menu'); }
  function moreOpen() { return !menu().hidden; }

  function openMore() {
    var m = menu();
    var btn = doc.getElementById('btn-more');
    var r = btn.getBoundingClientRect();
    m.hidden = false;
    m.style.top = Math.round(r.bottom + 4) + 'px';
    var right = Math.max(6, root.innerWidth - r.right);
    m.style.right = right + 'px';
    m.style.left = 'auto';
    btn.setAttribute('aria-expanded', 'true');
    var first = m.querySelector('.menu-item:not([disabled])');
    if (first) first.focus({ preventScroll: true });
  }
  function closeMore() {
    var m = menu();
    if (m.hidden) return false;
    m.hidden = true;
    doc.getElementById('btn-more').setAttribute('aria-expanded', 'false');
    return true;
  }

  function inTextField(target) {
    return !!(target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)));
  }

  function onKey(e) {
    var t = e.target;
    if (e.key === 'Escape') {
      var modes = root.OxModes;
      if (modes) modes.closeCtxMenu();
      if (closeMore()) { e.preventDefault(); doc.getElementById('btn-more').focus(); return; }
      if (modes && modes.cancelPendingWork()) { e.preventDefault(); return; }
      if (OxNotices.dialogOpen()) { e.preventDefault(); OxNotices.cancelDialog(); return; }
      if (OxHelp.closeSheets()) { e.preventDefault(); return; }
      if (inTextField(t)) t.blur();
      if (root.OxBackend.hasShell()) {
        // The outside map viewer closes with Escape too; without one open this answers quietly.
        Promise.resolve().then(function () { return invokeBackend('close_map_viewer'); }).catch(function () {});
      }
      OxWindows.closeAllModals();
      if (modes && modes.currentMode() !== 'hand') modes.setMode('hand');
      return;
    }
    if (e.key === 'F11' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      OxFullscreen.toggleFullscreen();
      return;
    }
    if (inTextField(t) || e.ctrlKey || e.altKey || e.metaKey) return;
    if (OxNotices.dialogOpen()) return;
    if (e.key === '?') { e.preventDefault(); OxHelp.showShortcutsHelp(); }
    // The map's own keys (modes, lock, L for the layer window…) live in ox-modes.js.
  }

  function initToolbar() {
    registerAction('toggle-fullscreen', function () { closeMore(); OxFullscreen.toggleFullscreen(); });
    registerAction('open-settings', function () { OxWindows.openModal('settings-modal'); });
    registerAction('open-about', function () { closeMore(); OxWindows.openModal('about-modal'); });
    registerAction('open-layers', function () { OxWindows.openModal('layers-modal'); });
    registerAction('toggle-more', function () { if (!closeMore()) openMore(); });
    registerAction('close-modal', function (control) {
      var w = control.closest('.modal');
      if (w) OxWindows.closeModal(w);
    });

    doc.addEventListener('click', function (e) {
      var control = e.target.closest('[data-action]');
      if (control) { runAction(control, e); return; }
      if (moreOpen() && !e.target.closest('#more-menu')) closeMore();
    });
    menu().addEventListener('keydown', function (e) {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      var items = Array.prototype.slice.call(menu().querySelectorAll('.menu-item:not([disabled])'));
      var i = items.indexOf(doc.activeElement);
      e.preventDefault();
      items[(i + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
    });
    doc.addEventListener('keydown', onKey);
    root.addEventListener('resize', function () { if (moreOpen()) closeMore(); });

    doc.querySelectorAll('[data-waits]').forEach(function (c) {
      c.classList.add('inert-control');
      if (c.title && c.tagName === 'BUTTON') c.setAttribute('aria-label', c.title);
    });
  }

  var OxToolbar = { initToolbar: initToolbar, registerAction: registerAction, runAction: runAction, closeMore: closeMore };
  root.OxToolbar = OxToolbar;
  if (typeof module !== 'undefined') module.exports = OxToolbar;
})(typeof window !== 'undefined' ? window : globalThis);
