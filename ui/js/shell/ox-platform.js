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

  var FALLBACK_SELECTOR = '.tb-btn[data-action], .modal-close[data-action], .menu-item[data-action], .btn-primary[data-action], ' +
    '.btn-secondary[data-action], .layer-row[data-action], .icon-btn[data-action]';

  // Run the handler on the press and swallow the click that follows it.
  function installClickFallback() {
    var swallowUntil = 0;
    var swallowTarget = null;
    doc.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var control = e.target.closest(FALLBACK_SELECTOR);
      if (!control || control.disabled) return;
      swallowTarget = control;
      swallowUntil = Date.now() + 500;
      OxToolbar.runAction(control, e);
    }, true);
    doc.addEventListener('click', function (e) {
      if (swallowTarget && Date.now() < swallowUntil && swallowTarget.contains(e.target)) {
        e.stopPropagation();
        e.preventDefault();
        swallowTarget = null;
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
