// Runs before any style applies, so that the first paint has the right theme:
// light when nothing is stored, dark for any stored value but "light".
(function () {
  'use strict';
  var stored = null;
  try { stored = localStorage.getItem('oxd-theme'); } catch (e) { /* storage off: the default */ }
  document.documentElement.setAttribute('data-theme', stored == null || stored === 'light' ? 'light' : 'dark');
})();
