// Light and dark themes: the root's data-theme attribute, oxd-theme, and the
// ox-theme-change event for drawings that bypass the style sheets.
(function (root) {
  'use strict';

  function getTheme() {
    return root.document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }

  function setTheme(theme) {
    var value = theme === 'light' ? 'light' : 'dark';
    var doc = root.document;
    doc.documentElement.setAttribute('data-theme', value);
    OxUtil.setItem('oxd-theme', value);
    var select = doc.getElementById('theme-select');
    if (select) select.value = value;
    doc.dispatchEvent(new CustomEvent('ox-theme-change', { detail: { theme: value } }));
    return value;
  }

  // Applied again at start-up (the boot script set it before paint).
  function initTheme() {
    var stored = OxUtil.getItem('oxd-theme');
    setTheme(stored == null ? 'light' : stored);
    var select = root.document.getElementById('theme-select');
    if (select) select.addEventListener('change', function () { setTheme(select.value); });
  }

  function cssVar(name) {
    return getComputedStyle(root.document.documentElement).getPropertyValue(name).trim();
  }

  var OxTheme = { getTheme: getTheme, setTheme: setTheme, initTheme: initTheme, cssVar: cssVar };
  root.OxTheme = OxTheme;
  root.getTheme = getTheme;
  root.setTheme = setTheme;
  root.cssVar = cssVar;
  if (typeof module !== 'undefined') module.exports = OxTheme;
})(typeof window !== 'undefined' ? window : globalThis);
