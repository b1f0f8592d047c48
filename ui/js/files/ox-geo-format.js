// Rules shared by the geodata file readers and writers: text decoding, the
// comma-separated lines of the Ozi formats and their colour numbers,
// coordinate checks, file names, and the check that refuses to export
// objects whose numbers would make a broken file.
(function (root) {
  'use strict';

  var DEFAULT_WAYPOINT_COLOR = '#df7a4a';
  var DEFAULT_RADIUS = 30;

  // Files are UTF-8; a leading byte-order mark is not part of the text.
  function stripBom(text) {
    text = String(text == null ? '' : text);
    return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  }

  // Splits a line at commas outside double quotes; "" inside quotes is one
  // quote; every field is trimmed.
  function csvSplit(line) {
    var fields = [];
    var cur = '';
    var quoted = false;
    for (var i = 0; i < line.length; i++) {
      var ch = line.charAt(i);
      if (quoted) {
        if (ch === '"') {
          if (line.charAt(i + 1) === '"') { cur += '"'; i++; } else quoted = false;
        } else cur += ch;
      } else if (ch === '"') quoted = true;
      else if (ch === ',') { fields.push(cur.trim()); cur = ''; }
      else cur += ch;
    }
    fields.push(cur.trim());
    return fields;
  }

  function csvField(value) {
    var s = String(value == null ? '' : value);
    return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  function splitLines(text) {
    return stripBom(text).split(/\r\n|\r|\n/);
  }

  // The lines of a comma-separated file, where a quoted field may hold line
  // breaks (the writers quote such names and descriptions). Quotes count as
  // in csvSplit; a quote left open to the end of the text was a stray one,
  // and its line stands alone as it would without this rule.
  function splitRecords(text) {
    var s = stripBom(text);
    var out = [];
    var start = 0, quoted = false, firstBreak = -1;
    for (var i = 0; i <= s.length; i++) {
      if (i === s.length) {
        if (quoted && firstBreak >= 0) {
          out.push(s.slice(start, firstBreak));
          i = s.charAt(firstBreak) === '\r' && s.charAt(firstBreak + 1) === '\n' ? firstBreak + 1 : firstBreak;
          start = i + 1; quoted = false; firstBreak = -1;
          continue;
        }
        out.push(s.slice(start));
        break;
      }
      var ch = s.charAt(i);
      if (ch === '"') {
        if (quoted && s.charAt(i + 1) === '"') i++;
        else quoted = !quoted;
      } else if (ch === '\r' || ch === '\n') {
        if (quoted) { if (firstBreak < 0) firstBreak = i; continue; }
        out.push(s.slice(start, i));
        if (ch === '\r' && s.charAt(i + 1) === '\n') i++;
        start = i + 1; firstBreak = -1;
      }
    }
    return out;
  }

  // Ozi colours are B·65536 + G·256 + R.
  function toOziColor(css) {
    var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(css == null ? '' : css).trim());
    if (!m) return 255;
    return parseInt(m[3], 16) * 65536 + parseInt(m[2], 16) * 256 + parseInt(m[1], 16);
  }
  function fromOziColor(value) {
    var s = String(value == null ? '' : value).trim();
    if (!/^[0-9]+$/.test(s)) return null;
    var v = Number(s);
    if (v > 0xffffff) return null;
    var hex = function (x) { return (x & 255).toString(16).padStart(2, '0'); };
    return '#' + hex(v) + hex(v >> 8) + hex(v >> 16);
  }

  // A decimal number written with a point or a comma; NaN otherwise.
  function parseDecimal(value) {
    var s = String(value == null ? '' : value).trim().replace(',', '.');
    if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(s)) return NaN;
    return Number(s);
  }

  function parseLatLng(latText, lngText) {
    var lat = parseDecimal(latText), lng = parseDecimal(lngText);
    if (!(Math.abs(lat) <= 90 && Math.abs(lng) <= 180)) return null;
    return { lat: lat, lng: lng };
  }

  // Track points additionally refuse (0, 0): receivers write it for "no fix".
  function isTrackCoord(lat, lng) {
    return Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180
      && !(lat === 0 && lng === 0);
  }

  function baseName(fileName) {
    var name = String(fileName == null ? '' : fileName).split(/[\\/]/).pop();
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : (dot === 0 ? '' : name);
  }

  function extensionOf(fileName) {
    var name = String(fileName == null ? '' : fileName).split(/[\\/]/).pop();
    var dot = name.lastIndexOf('.');
    return dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
  }

  function sanitizeFileName(name) {
    return String(name == null ? '' : name).replace(/[^A-Za-z\u0400-\u04FF0-9_-]/g, '_');
  }

  // The file a writer offers: a waypoint file is named after its set.
  function exportFileName(kind, ext, setName) {
    if (kind === 'selection') return 'oxd-export.gpx';
    if (kind === 'tracks') return 'tracks.' + ext;
    if (kind === 'routes') return 'routes.' + ext;
    return (setName == null ? 'waypoints' : sanitizeFileName(setName)) + '.' + ext;
  }

  // Refuses an export whose coordinates or elevations are not numbers: such a
  // file would be unreadable for other programs. The error carries the issue
  // count so that the save log can tell a validation failure apart.
  function validateExport(data, options) {
    var issues = [];
    function label(kind, obj, index) {
      var name = obj && obj.name != null && String(obj.name) !== '' ? obj.name : '№' + (index + 1);
      return kind + ' «' + name + '»';
    }
    function checkPoint(what, n, p, data) {
      if (!p) { issues.push(what + ', точка ' + n + ': данные отсутствуют'); return; }
      if (!Number.isFinite(p.lat)) issues.push(what + ', точка ' + n + ': широта');
      if (!Number.isFinite(p.lng)) issues.push(what + ', точка ' + n + ': долгота');
      if (data && data.ele != null && !Number.isFinite(data.ele)) issues.push(what + ', точка ' + n + ': высота');
    }
    (data.waypoints || []).forEach(function (w, i) { checkPoint(label('Точка', w, i), 1, w); });
    (data.tracks || []).forEach(function (t, i) {
      var what = label('Трек', t, i);
      if (!t || !Array.isArray(t.points)) { issues.push(what + ': список точек отсутствует'); return; }
      var pd = Array.isArray(t.pointsData) ? t.pointsData : [];
      t.points.forEach(function (p, k) { checkPoint(what, k + 1, p, pd[k]); });
    });
    (data.routes || []).forEach(function (r, i) {
      var what = label('Маршрут', r, i);
      if (!r || !Array.isArray(r.points)) { issues.push(what + ': список точек отсутствует'); return; }
      r.points.forEach(function (p, k) { checkPoint(what, k + 1, p); });
    });
    if (!issues.length) return;
    var msg = 'Некорректные данные: ' + issues.slice(0, 4).join('; ');
    if (issues.length > 4) msg += '; ещё ' + (issues.length - 4);
    if (options && options.selection) msg += '. Исправьте данные или снимите проблемный объект в окне экспорта';
    var err = new Error(msg);
    err.name = 'ExportValidationError';
    err.issueCount = issues.length;
    throw err;
  }

  var OxGeoFormat = {
    DEFAULT_WAYPOINT_COLOR: DEFAULT_WAYPOINT_COLOR, DEFAULT_RADIUS: DEFAULT_RADIUS,
    stripBom: stripBom, csvSplit: csvSplit, csvField: csvField, splitLines: splitLines, splitRecords: splitRecords,
    toOziColor: toOziColor, fromOziColor: fromOziColor, parseDecimal: parseDecimal,
    parseLatLng: parseLatLng, isTrackCoord: isTrackCoord, baseName: baseName, extensionOf: extensionOf,
    sanitizeFileName: sanitizeFileName, exportFileName: exportFileName, validateExport: validateExport
  };
  root.OxGeoFormat = OxGeoFormat;
  if (typeof module !== 'undefined') module.exports = OxGeoFormat;
})(typeof window !== 'undefined' ? window : globalThis);
