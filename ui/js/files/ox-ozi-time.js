// Time stamps of track files in the Ozi layout: a day number counted from
// 30 December 1899 and separate date and clock texts, all in local
// wall-clock time. Times are kept as ISO text with the local UTC offset.
(function (root) {
  'use strict';

  var SERIAL_EPOCH_UTC = Date.UTC(1899, 11, 30);
  var DAY_MS = 86400000;

  function pad(n, w) { return String(n).padStart(w || 2, '0'); }

  // ISO text of a Date in local time, with milliseconds only when not zero.
  function localIso(date) {
    var off = -date.getTimezoneOffset();
    var sign = off < 0 ? '-' : '+';
    var abs = Math.abs(off);
    var ms = date.getMilliseconds();
    return pad(date.getFullYear(), 4) + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate())
      + 'T' + pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds())
      + (ms ? '.' + pad(ms, 3) : '') + sign + pad(Math.floor(abs / 60)) + ':' + pad(abs % 60);
  }

  // A local Date from wall-clock fields, or null when the fields roll over
  // (31 February, 25:00) and so name no real moment.
  function localDate(y, mo, d, h, mi, s, ms) {
    var date = new Date(2000, 0, 1, 0, 0, 0, 0);
    date.setFullYear(y, mo - 1, d);
    date.setHours(h, mi, s, ms);
    if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d
      || date.getHours() !== h || date.getMinutes() !== mi || date.getSeconds() !== s) return null;
    return date;
  }

  function parseDateText(text) {
    var s = String(text == null ? '' : text).trim();
    var m = /^(\d{4})[.\-/](\d{1,2})[.\-/](\d{1,2})$/.exec(s);
    if (m) return { y: +m[1], mo: +m[2], d: +m[3] };
    m = /^(\d{1,2})[.\-/](\d{1,2})[.\-/](\d{2,4})$/.exec(s);
    if (!m) return null;
    var y = +m[3];
    if (m[3].length === 2) y += y < 70 ? 2000 : 1900;
    return { y: y, mo: +m[2], d: +m[1] };
  }

  function parseTimeText(text) {
    var m = /^(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,3}))?)?$/.exec(String(text == null ? '' : text).trim());
    if (!m) return null;
    return { h: +m[1], mi: +m[2], s: m[3] ? +m[3] : 0, ms: m[4] ? +m[4].padEnd(3, '0') : 0 };
  }

  // Date and clock texts → ISO text, or null when either is not valid.
  function fromTexts(dateText, timeText) {
    var d = parseDateText(dateText), t = parseTimeText(timeText);
    if (!d || !t) return null;
    var date = localDate(d.y, d.mo, d.d, t.h, t.mi, t.s, t.ms);
    return date ? localIso(date) : null;
  }

  // A day number → ISO text: whole seconds, read as local wall-clock time.
  function fromSerial(serial) {
    var v = Number(serial);
    if (!(v > 0) || !Number.isFinite(v)) return null;
    var u = new Date(SERIAL_EPOCH_UTC + Math.round(v * 86400) * 1000);
    var date = localDate(u.getUTCFullYear(), u.getUTCMonth() + 1, u.getUTCDate(),
      u.getUTCHours(), u.getUTCMinutes(), u.getUTCSeconds(), 0);
    return date ? localIso(date) : null;
  }

  // Stored time text → {serial, date, time} in local wall-clock time; no
  // time gives the zero serial and empty texts.
  function toOzi(timeText) {
    var ms = timeText ? Date.parse(timeText) : NaN;
    if (!Number.isFinite(ms)) return { serial: '0.00000000', date: '', time: '' };
    var d = new Date(ms);
    var wall = Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(),
      d.getSeconds(), d.getMilliseconds());
    return {
      serial: ((wall - SERIAL_EPOCH_UTC) / DAY_MS).toFixed(8),
      date: pad(d.getDate()) + '.' + pad(d.getMonth() + 1) + '.' + pad(d.getFullYear(), 4),
      time: pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds())
    };
  }

  // Times stored by older versions as UTC ISO text (…Z) were really local
  // wall-clock times; this re-reads their fields as local time.
  function migrateUtcText(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?Z$/.exec(String(text || ''));
    if (!m) return text;
    var u = new Date(Math.round(Date.parse(text) / 1000) * 1000);
    var date = localDate(u.getUTCFullYear(), u.getUTCMonth() + 1, u.getUTCDate(),
      u.getUTCHours(), u.getUTCMinutes(), u.getUTCSeconds(), 0);
    return date ? localIso(date) : text;
  }

  var OxOziTime = {
    localIso: localIso, fromTexts: fromTexts, fromSerial: fromSerial, toOzi: toOzi, migrateUtcText: migrateUtcText
  };
  root.OxOziTime = OxOziTime;
  if (typeof module !== 'undefined') module.exports = OxOziTime;
})(typeof window !== 'undefined' ? window : globalThis);
