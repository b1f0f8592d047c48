// The page's one way into the back end. Outside the desktop shell (a page
// opened from disk, a plain browser) there is no back end: calls fail at once,
// before anything is sent anywhere.
(function (root) {
  'use strict';

  function hasShell() {
    return typeof root !== 'undefined' && !!root.OxShell && typeof root.OxShell.invoke === 'function';
  }

  function invokeBackend(name, args) {
    if (!hasShell()) throw new Error('Функция доступна только в настольной программе');
    return root.OxShell.invoke(name, args || {});
  }

  var OxBackend = { hasShell: hasShell, invokeBackend: invokeBackend };
  root.OxBackend = OxBackend;
  root.invokeBackend = invokeBackend;
  if (typeof module !== 'undefined') module.exports = OxBackend;
})(typeof window !== 'undefined' ? window : globalThis);
