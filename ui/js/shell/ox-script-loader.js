// Optional scripts, loaded on first use from the program's own origin (they
// are packed with the page; nothing is fetched from the internet).
(function (root) {
  'use strict';

  var pending = new Map();   // src -> promise
  var TIMEOUT_MS = 15000;

  function loadScriptOnce(src) {
    if (!src) return Promise.reject(new Error('Пустой URL скрипта'));
    if (pending.has(src)) return pending.get(src);
    var doc = root.document;
    var promise = new Promise(function (resolve, reject) {
      var el = doc.createElement('script');
      el.async = true;
      el.src = src;
      var timer = setTimeout(function () { fail('Таймаут загрузки ' + src); }, TIMEOUT_MS);
      function fail(text) {
        clearTimeout(timer);
        el.remove();
        pending.delete(src);   // a later call tries again
        reject(new Error(text));
      }
      el.onload = function () { clearTimeout(timer); resolve(); };
      el.onerror = function () { fail('Не удалось загрузить ' + src); };
      doc.head.appendChild(el);
    });
    pending.set(src, promise);
    return promise;
  }

  function loadSqlJs() {
    return loadScriptOnce('vendor/sql.js/sql-wasm.js').then(function () {
      if (typeof root.initSqlJs !== 'function') throw new Error('sql.js не загрузился');
      return root.initSqlJs({ locateFile: function (file) { return 'vendor/sql.js/' + file; } });
    }, function () { throw new Error('sql.js не загрузился'); });
  }

  var chartRegistered = false;
  function loadChartJs() {
    return loadScriptOnce('vendor/chart.js/chart.umd.js')
      .then(function () { return loadScriptOnce('vendor/chartjs-plugin-annotation/chartjs-plugin-annotation.min.js'); })
      .then(function () {
        var Chart = root.Chart;
        if (!Chart) throw new Error('Chart.js не загрузился');
        var annotation = root['chartjs-plugin-annotation'];
        if (!chartRegistered && annotation) { Chart.register(annotation); chartRegistered = true; }
        return Chart;
      }, function () { throw new Error('Chart.js не загрузился'); });
  }

  var OxScripts = { loadScriptOnce: loadScriptOnce, loadSqlJs: loadSqlJs, loadChartJs: loadChartJs };
  root.OxScripts = OxScripts;
  root.loadScriptOnce = loadScriptOnce;
  if (typeof module !== 'undefined') module.exports = OxScripts;
})(typeof window !== 'undefined' ? window : globalThis);
