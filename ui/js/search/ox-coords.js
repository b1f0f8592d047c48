// Coordinate pairs typed or pasted into the search bar. Strict on purpose: a
// text is a pair only when it holds exactly two numbers with their signs,
// units and hemisphere letters, so "трасса 55" or "Р-132" stays a place
// search.
(function (root) {
  'use strict';

  function normalise(text) {
    var s = String(text).trim().toUpperCase();
    s = s.replace(/[º˚]/g, '°');
    s = s.replace(/[′’‘`´]/g, "'");
    s = s.replace(/[″”“]/g, '"').replace(/''/g, '"');
    // Russian hemisphere words: each letter may carry a dot, blanks between.
    var words = { 'СШ': 'N', 'ЮШ': 'S', 'ВД': 'E', 'ЗД': 'W' };
    s = s.replace(/([СЮВЗ])\.?\s*([ШД])\.?/g, function (all, a, b) {
      return words[a + b] || all;
    });
    return s.replace(/[СЮВЗ]/g, function (c) { return { 'С': 'N', 'Ю': 'S', 'В': 'E', 'З': 'W' }[c]; });
  }

  // Numbers (with an optional unit sign), hemisphere letters and minus signs;
  // only blanks, commas, semicolons and plus signs may stand between them.
  function tokenise(s) {
    if (!/\d/.test(s)) return null;
    var tokens = [];
    var re = /\s*(?:(\d+(?:[.,]\d+)?)\s*([°'"])?|([NSEW])|(-))/y;
    var sep = /[\s,;+]*/y;
    var i = 0;
    while (i < s.length) {
      sep.lastIndex = i;
      sep.exec(s);
      i = sep.lastIndex;
      if (i >= s.length) break;
      re.lastIndex = i;
      var m = re.exec(s);
      if (!m) return null;
      if (m[1] !== undefined) tokens.push({ kind: 'num', value: parseFloat(m[1].replace(',', '.')), unit: m[2] || '' });
      else if (m[3]) tokens.push({ kind: 'hemi', value: m[3] });
      else tokens.push({ kind: 'minus' });
      i = re.lastIndex;
    }
    return tokens;
  }

  function isWhole(n) { return Math.floor(n) === n; }

  function assemble(tokens) {
    var parts = [];
    var current = null;
    var pendingHemi = null;
    var pendingMinus = false;

    function close() {
      if (current) parts.push(current);
      current = null;
    }
    function start(deg, degSymbol) {
      current = { deg: deg, min: undefined, sec: undefined, degSymbol: degSymbol, hemi: pendingHemi,
        hemiPrefix: pendingHemi !== null, negative: pendingMinus };
      pendingHemi = null;
      pendingMinus = false;
    }

    for (var i = 0; i < tokens.length; i++) {
      var t = tokens[i];
      if (t.kind === 'num') {
        if (t.unit === '°') {
          close();
          start(t.value, true);
        } else if (t.unit === "'") {
          if (!current || current.min !== undefined || current.sec !== undefined) return null;
          current.min = t.value;
        } else if (t.unit === '"') {
          if (!current || current.sec !== undefined) return null;
          current.sec = t.value;
        } else if (!current) {
          start(t.value, false);
        } else if ((current.degSymbol || current.hemiPrefix) && current.min === undefined && isWhole(current.deg)) {
          current.min = t.value;
        } else if ((current.degSymbol || current.hemiPrefix) && current.min !== undefined &&
                   current.sec === undefined && isWhole(current.min)) {
          current.sec = t.value;
        } else {
          close();
          start(t.value, false);
        }
      } else if (t.kind === 'hemi') {
        if (current && current.hemi === null) {
          current.hemi = t.value;
          close();
        } else {
          close();
          if (pendingHemi !== null) return null;
          pendingHemi = t.value;
        }
      } else {
        close();
        if (pendingMinus) return null;
        pendingMinus = true;
      }
    }
    close();
    if (pendingHemi !== null || pendingMinus || parts.length !== 2) return null;
    return parts;
  }

  function valueOf(part) {
    var min = part.min === undefined ? 0 : part.min;
    var sec = part.sec === undefined ? 0 : part.sec;
    if (min >= 60 || sec >= 60) return null;
    if (part.min !== undefined && !isWhole(part.deg)) return null;
    if (part.sec !== undefined && (part.min === undefined || !isWhole(part.min))) return null;
    if (part.hemi !== null && part.negative) return null;
    var v = part.deg + min / 60 + sec / 3600;
    if (part.negative || part.hemi === 'S' || part.hemi === 'W') v = -v;
    return v;
  }

  function axis(part) {
    if (part.hemi === 'N' || part.hemi === 'S') return 'lat';
    if (part.hemi === 'E' || part.hemi === 'W') return 'lon';
    return null;
  }

  function parse(text) {
    if (text === null || text === undefined) return null;
    var tokens = tokenise(normalise(text));
    if (!tokens) return null;
    var parts = assemble(tokens);
    if (!parts) return null;
    var a = valueOf(parts[0]);
    var b = valueOf(parts[1]);
    if (a === null || b === null) return null;
    var axisA = axis(parts[0]);
    var axisB = axis(parts[1]);
    if (axisA !== null && axisA === axisB) return null;
    var lat = a;
    var lon = b;
    if (axisA === 'lon' || axisB === 'lat') {
      lat = b;
      lon = a;
    } else if (axisA === null && axisB === null && Math.abs(a) > 90 && Math.abs(b) <= 90) {
      // Links that put the longitude first.
      lat = b;
      lon = a;
    }
    if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
    return { lat: lat, lon: lon };
  }

  function formatPart(value, positive, negative) {
    var abs = Math.abs(value);
    var deg = Math.floor(abs);
    var min = (abs - deg) * 60;
    if (min >= 59.9995) {
      deg += 1;
      min = 0;
    }
    return (value < 0 ? negative : positive) + ' ' + deg + '°' + min.toFixed(3) + "'";
  }

  function formatDM(lat, lon) {
    return formatPart(lat, 'N', 'S') + ' ' + formatPart(lon, 'E', 'W');
  }

  var OxCoords = { parse: parse, formatDM: formatDM, normalise: normalise };
  root.OxCoords = OxCoords;
  if (typeof module !== 'undefined') module.exports = OxCoords;
})(typeof window !== 'undefined' ? window : globalThis);
