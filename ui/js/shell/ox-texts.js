// Russian wording that every room needs: a number with its noun in the right
// form ("1 точка", "3 точки", "11 точек", "21 точка"), a fractional number
// with the decimal comma, and the reason why a request to a server failed,
// in words a user can act on.
(function (root) {
  'use strict';

  // forms: [one, few, many], e.g. ['точка', 'точки', 'точек'].
  function plural(n, forms) {
    var a = Math.abs(Math.trunc(Number(n) || 0));
    var d = a % 10, dd = a % 100;
    if (d === 1 && dd !== 11) return forms[0];
    if (d >= 2 && d <= 4 && (dd < 12 || dd > 14)) return forms[1];
    return forms[2];
  }
  function count(n, forms) { return n + ' ' + plural(n, forms); }

  var FORMS = {
    points: ['точка', 'точки', 'точек'],
    pointsAcc: ['точку', 'точки', 'точек'],
    tracks: ['трек', 'трека', 'треков'],
    routes: ['маршрут', 'маршрута', 'маршрутов'],
    maps: ['карта', 'карты', 'карт'],
    areas: ['область', 'области', 'областей'],
    overlays: ['оверлей', 'оверлея', 'оверлеев'],
    variants: ['вариант', 'варианта', 'вариантов'],
    records: ['запись', 'записи', 'записей'],
    chars: ['символ', 'символа', 'символов'],
    tiles: ['тайл', 'тайла', 'тайлов'],
    tracksGen: ['трека', 'треков', 'треков']
  };

  // A count with one of the nouns above: counted(3, 'tracks') → "3 трека".
  function counted(n, key) { return count(n, FORMS[key]); }

  // A fractional number as a Russian reader writes it: the decimal comma,
  // `digits` places (fixed(1.7, 2) → "1,70"). Every figure with a fraction
  // that the user reads goes through here, so no panel prints "4.1 км"
  // beside another's "1,70 км". Not for coordinates: there the comma
  // separates latitude from longitude and the text is copied into other programs.
  function fixed(v, digits) {
    var s = Number(v).toFixed(digits || 0);
    if (/^-0(\.0*)?$/.test(s)) s = s.slice(1);   // no "−0,0" for a tiny negative
    return s.replace('.', ',');
  }
  // At most `digits` places, trailing zeros dropped (axis ticks: "1,5", "2").
  function trimmed(v, digits) { return String(+Number(v).toFixed(digits || 0)).replace('.', ','); }

  // What a failed fetch tells the user. err is what the request chain threw:
  // the browser's TypeError for a connection that never answered, an Error
  // "HTTP <status>" for a refused answer, a SyntaxError for an answer that is
  // not what was asked for, an AbortError for a request cut off after its time.
  function failureReason(err) {
    if (err == null) return 'неизвестная ошибка';
    var name = err.name || '';
    var message = String(err.message != null ? err.message : err);
    var http = /^HTTP (\d{3})\b/.exec(message);
    if (http) return httpReason(Number(http[1]));
    if (name === 'AbortError' || name === 'TimeoutError') return 'сервер не ответил вовремя';
    if (name === 'SyntaxError') return 'ответ сервера не читается';
    if (name === 'TypeError' && /fetch|network|load failed/i.test(message)) return 'нет связи с сервером';
    if (/[\u0400-\u04FF]/.test(message)) return message;
    return message ? 'ошибка: ' + message : 'неизвестная ошибка';
  }

  function httpReason(status) {
    if (status === 401 || status === 403) return 'доступ запрещён (HTTP ' + status + '), проверьте ключ API';
    if (status === 404) return 'не найдено на сервере (HTTP 404)';
    if (status === 429) return 'слишком много запросов (HTTP 429)';
    if (status >= 500) return 'ошибка сервера (HTTP ' + status + ')';
    return 'сервер ответил HTTP ' + status;
  }

  var OxTexts = { plural: plural, count: count, counted: counted, FORMS: FORMS, fixed: fixed, trimmed: trimmed, failureReason: failureReason, httpReason: httpReason };
  root.OxTexts = OxTexts;
  if (typeof module !== 'undefined') module.exports = OxTexts;
})(typeof window !== 'undefined' ? window : globalThis);
