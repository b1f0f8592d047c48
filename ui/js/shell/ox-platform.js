// What platform the page runs on, and the click fallback for the Linux web
// view, which may lose clicks on toolbar and window controls.
(function (root) {
  'use strict';

  var doc = root.document;

  function label() {
    var nav = root.navigator || {};
    var shellPlatform = root.OxShell && root.OxShell.platform;
    var platform = nav.userAgentData && nav.userAgentData.platform ? nav.userAgentData.platform + ' ' + (nav.platform || '') : nav.platform;
    if (shellPlatform && shellPlatform.os) platform = shellPlatform.os + ' ' + (shellPlatform.arch || '') + ' ' + (platform || '');
    return OxShellModel.platformLabel(nav.userAgent, platform);
  }

  function isLinuxWebView() {
    var p = root.OxShell && root.OxShell.platform;
    if (!p || !root.OxShell.invoke) return false;
    return /linux/i.test(String(p.os || '')) && p.door === 'window';
  }

  // Every control a person clicks: buttons (toolbar, window, dialog, menu,
  // tile, row buttons), anything that says it is a button or menu item, and
  // the controls wired through data-action. One rule, so that a control added
  // later is covered without being listed here.
  var CLICKABLE = 'button, [role="button"], [role="menuitem"], [data-action]';

  function clickableAt(target) {
    // A field inside a clickable row keeps its own press: focus, caret, ticking.
    if (!target || !target.closest || target.closest('input, select, textarea, [contenteditable="true"]')) return null;
    var control = target.closest(CLICKABLE);
    if (!control || control.disabled || control.getAttribute('aria-disabled') === 'true') return null;
    return control;
  }

  // Click the control on the press and swallow the click that follows it.
  // The press may close what held the control (a menu, a dialog), so the
  // following click is recognised by its place and time, not by its target.
  function installClickFallback() {
    var swallow = null;     // {until, x, y}
    doc.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var control = clickableAt(e.target);
      if (!control) return;
      swallow = { until: Date.now() + 500, x: e.clientX, y: e.clientY };
      control.dispatchEvent(new MouseEvent('click', {
        bubbles: true, cancelable: true, composed: true, view: root, detail: 1, button: 0,
        clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY,
        ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey
      }));
    }, true);
    doc.addEventListener('click', function (e) {
      if (!swallow || !e.isTrusted) return;
      var s = swallow;
      swallow = null;
      if (Date.now() < s.until && Math.abs(e.clientX - s.x) <= 12 && Math.abs(e.clientY - s.y) <= 12) {
        e.stopPropagation();
        e.preventDefault();
      }
    }, true);
  }

  function initPlatform() {
    if (isLinuxWebView()) installClickFallback();
  }

  var OxPlatform = { label: label, initPlatform: initPlatform, isLinuxWebView: isLinuxWebView };
  root.OxPlatform = OxPlatform;
  if (typeof module !== 'undefined') module.exports = OxPlatform;
})(typeof window !== 'undefined' ? window : globalThis);
