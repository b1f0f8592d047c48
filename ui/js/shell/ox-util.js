// Small helpers every module uses: the one HTML escaper for outside text,
// local storage that tolerates failures, the program's settings, and a
// block redrawn from markup that keeps the keyboard focus.
(function (root) {
  'use strict';

  var HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function escapeHtml(text) {
    return String(text == null ? '' : text).replace(/[&<>"']/g, function (c) { return HTML_ESCAPES[c]; });
  }

  function storage() {
    try { return root.localStorage || null; } catch (e) { return null; }
  }
  function getItem(key) {
    try { var s = storage(); return s ? s.getItem(key) : null; } catch (e) { return null; }
  }
  function setItem(key, value) {
    try { var s = storage(); if (s) s.setItem(key, value); } catch (e) { /* private mode or quota: defaults apply */ }
  }
  function readJSON(key, fallback) {
    var text = getItem(key);
    if (text == null || text === '') return fallback;
    try {
      var v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : fallback;
    } catch (e) { return fallback; }
  }
  function writeJSON(key, value) { setItem(key, JSON.stringify(value)); }

  // The merged build settings from the shell; {} in a plain browser.
  function config() {
    var shell = root.OxShell;
    return shell && shell.config && typeof shell.config === 'object' ? shell.config : {};
  }
  function tileSettings() {
    var c = config();
    return { hosts: c.tileHosts || {}, keys: c.keys || {} };
  }
  function appServer() {
    var hosts = config().hosts || {};
    var base = typeof hosts.appServer === 'string' && hosts.appServer ? hosts.appServer
      : (root.OxBaseLayers ? root.OxBaseLayers.DEFAULT_APP_SERVER : '');
    return base.replace(/\/+$/, '');
  }

  // ---- a block rebuilt from markup keeps the focused control ----

  // The control is known by its id, else by its own data attributes and those
  // of the rows it sits in (and a radio button's value): what stays the same
  // when the block is drawn again with new values.
  function controlKey(host, control) {
    if (control.id) return '#' + control.id;
    var parts = [];
    for (var n = control; n && n !== host; n = n.parentElement) {
      var own = Array.prototype.filter.call(n.attributes, function (a) { return a.name.indexOf('data-') === 0; })
        .map(function (a) { return a.name + '=' + a.value; });
      if (n === control && n.type === 'radio') own.push('value=' + n.value);
      parts.push(n.tagName + '[' + own.sort().join(',') + ']');
    }
    return parts.join('<');
  }

  // Replaces host's content with html; the control that had the focus has it
  // again in the new content. Answers the control found for it (focused
  // unless it is now disabled), so a caller may hand the focus on.
  function replaceKeepingFocus(host, html) {
    var doc = host.ownerDocument;
    var active = doc.activeElement;
    var key = active && active !== host && host.contains(active) ? controlKey(host, active) : null;
    host.innerHTML = html;
    if (!key) return null;
    var found = Array.prototype.filter.call(host.querySelectorAll('button, input, select, textarea, summary, a[href], [tabindex]'),
      function (c) { return controlKey(host, c) === key; })[0] || null;
    if (found && !found.disabled) found.focus();
    return found;
  }

  var OxUtil = {
    escapeHtml: escapeHtml, getItem: getItem, setItem: setItem, readJSON: readJSON, writeJSON: writeJSON,
    config: config, tileSettings: tileSettings, appServer: appServer, replaceKeepingFocus: replaceKeepingFocus
  };
  root.OxUtil = OxUtil;
  root.escapeHtml = escapeHtml;
  if (typeof module !== 'undefined') module.exports = OxUtil;
})(typeof window !== 'undefined' ? window : globalThis);
