// Small helpers every module uses: the one HTML escaper for outside text,
// local storage that tolerates failures, and the program's settings.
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

  var OxUtil = {
    escapeHtml: escapeHtml, getItem: getItem, setItem: setItem, readJSON: readJSON, writeJSON: writeJSON,
    config: config, tileSettings: tileSettings, appServer: appServer
  };
  root.OxUtil = OxUtil;
  root.escapeHtml = escapeHtml;
  if (typeof module !== 'undefined') module.exports = OxUtil;
})(typeof window !== 'undefined' ? window : globalThis);
