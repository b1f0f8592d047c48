// The decisions of verified saving that need no platform: which folder and
// dialog filter a file type gets, whether a read-back matches what was
// written, the name of an emergency copy, and the lines of the save log
// together with its trimming.
(function (root) {
  'use strict';

  var Tx = root.OxTexts || require('../shell/ox-texts.js');

  var EXPORT_LOG_MAX_CHARS = 1000000;
  var EXPORT_LOG_KEEP_CHARS = 750000;

  var TYPE_FOLDERS = {
    wpt: 'waypoints', gpx: 'gpx', plt: 'tracks', rte: 'routes', kml: 'gpx', kmz: 'gpx', geojson: 'gpx',
    json: 'backup', sqlitedb: 'maps', mbtiles: 'maps', rmap: 'maps', sqlite: 'maps', db: 'maps',
    csv: 'waypoints', txt: 'waypoints'
  };
  var FILTER_NAMES = { gpx: 'Файлы GPX', wpt: 'Файлы точек (WPT)', plt: 'Файлы треков (PLT)', rte: 'Файлы маршрутов (RTE)', html: 'Отчёты HTML' };
  var ANY_FILES = 'Файлы';
  var EXPORT_TYPES = ['gpx', 'wpt', 'plt', 'rte', 'html'];

  function own(map, key) { return Object.prototype.hasOwnProperty.call(map, key); }

  // The subfolder of the work folder for an extension; '' is the work folder itself.
  function typeFolder(ext) {
    ext = String(ext || '').toLowerCase();
    return own(TYPE_FOLDERS, ext) ? TYPE_FOLDERS[ext] : '';
  }

  function saveFilter(ext) {
    ext = String(ext || '').toLowerCase();
    return { name: own(FILTER_NAMES, ext) ? FILTER_NAMES[ext] : ANY_FILES, extensions: [ext] };
  }

  // The open dialog lists every accepted extension under one filter.
  function openFilter(extensions) { return { name: ANY_FILES, extensions: extensions.slice() }; }

  function extensionList(extensions) {
    var seen = [];
    extensions.forEach(function (e) { var u = String(e || '').toUpperCase(); if (u && seen.indexOf(u) < 0) seen.push(u); });
    return seen.join(', ');
  }
  function openDialogTitle(extensions) {
    var list = extensionList(extensions || []);
    return 'Открыть файлы' + (list ? ' ' + list : '');
  }
  function saveDialogTitle(ext) {
    var list = extensionList([ext]);
    return 'Сохранить файл' + (list ? ' ' + list : '');
  }

  function exportType(ext) {
    ext = String(ext || '').toLowerCase();
    return EXPORT_TYPES.indexOf(ext) !== -1 ? ext : 'text';
  }

  // Half a surrogate pair cannot be stored: the bridge writes U+FFFD for it.
  function wellFormed(text) {
    return String(text).replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g,
      function (unit) { return unit.length === 2 ? unit : '\uFFFD'; });
  }

  // null when the file reads back as written; else the Russian reason.
  function readBackMismatch(expected, actual, emergency) {
    if (actual === expected || (actual != null && String(actual) === wellFormed(expected))) return null;
    var n = String(expected).length, m = actual == null ? 0 : String(actual).length;
    return (emergency ? 'Проверка аварийной копии не пройдена' : 'Проверка записанного файла не пройдена')
      + ': ожидалось ' + Tx.counted(n, 'chars') + ', прочитано ' + m;
  }

  function pad(n, w) { return String(n).padStart(w || 2, '0'); }

  // "export-<ext>-<YYYYMMDD-HHMMSS-mmm>-<n>.<ext>" in UTC.
  function emergencyFileName(fileName, now, operation) {
    var m = /\.([A-Za-z0-9]{1,8})$/.exec(String(fileName || ''));
    var ext = m ? m[1].toLowerCase() : 'txt';
    var d = now instanceof Date ? now : new Date(now);
    var stamp = pad(d.getUTCFullYear(), 4) + pad(d.getUTCMonth() + 1) + pad(d.getUTCDate()) + '-'
      + pad(d.getUTCHours()) + pad(d.getUTCMinutes()) + pad(d.getUTCSeconds()) + '-' + pad(d.getUTCMilliseconds(), 3);
    return 'export-' + ext + '-' + stamp + '-' + operation + '.' + ext;
  }

  // The log code of a failure.
  function errorCode(err) {
    if (err && (err.name === 'ExportValidationError' || err.issueCount > 0)) return 'validation_failed';
    var msg = String(err && err.message != null ? err.message : err || '').toLowerCase();
    if (msg.indexOf('denied') !== -1 || msg.indexOf('permission') !== -1) return 'permission_denied';
    if (msg.indexOf('not found') !== -1 || msg.indexOf('not_found') !== -1) return 'not_found';
    if (msg.indexOf('timeout') !== -1 || msg.indexOf('таймаут') !== -1 || msg.indexOf('превысила') !== -1) return 'timeout';
    if (msg.indexOf('native api') !== -1) return 'native_api_unavailable';
    if (msg.indexOf('проверка записанного файла') !== -1) return 'verification_failed';
    return 'native_error';
  }

  // Only these details reach the log: never the saved text itself.
  var LOG_FIELDS = ['exportType', 'extension', 'chars', 'hadSavedDirectory', 'reason', 'result', 'step',
    'errorName', 'errorCode'];

  function logLine(phase, details, now) {
    var entry = { timestamp: (now instanceof Date ? now : new Date(now == null ? Date.now() : now)).toISOString(), phase: phase };
    LOG_FIELDS.forEach(function (k) {
      if (details && details[k] !== undefined) entry[k] = details[k];
    });
    return JSON.stringify(entry);
  }

  // The log content after appending one line: when it would grow past the
  // limit, the old content shrinks to its last part, starting at a line.
  function appendLog(existing, line) {
    var old = existing == null ? '' : String(existing);
    if (old && old.charAt(old.length - 1) !== '\n') old += '\n';
    var added = line + '\n';
    if (old.length + added.length > EXPORT_LOG_MAX_CHARS) {
      old = old.slice(-EXPORT_LOG_KEEP_CHARS);
      var nl = old.indexOf('\n');
      old = nl === -1 ? '' : old.slice(nl + 1);
    }
    return old + added;
  }

  var OxSaveRules = {
    EXPORT_LOG_MAX_CHARS: EXPORT_LOG_MAX_CHARS, EXPORT_LOG_KEEP_CHARS: EXPORT_LOG_KEEP_CHARS,
    typeFolder: typeFolder, saveFilter: saveFilter, openFilter: openFilter,
    openDialogTitle: openDialogTitle, saveDialogTitle: saveDialogTitle, exportType: exportType, readBackMismatch: readBackMismatch,
    emergencyFileName: emergencyFileName, errorCode: errorCode, logLine: logLine, appendLog: appendLog
  };
  root.OxSaveRules = OxSaveRules;
  if (typeof module !== 'undefined') module.exports = OxSaveRules;
})(typeof window !== 'undefined' ? window : globalThis);
