// Tolerant matching of place names: a name spelt the way it sounds, or
// mangled by speech recognition ("солочя", "у шмор"), still finds the place.
// Names and queries are reduced to sound keys (voiced and unvoiced pairs,
// vowels that sound alike, clusters pronounced as one letter) and compared by
// a bounded edit distance. Pure: the place lists, the centre and the limits
// are given by the caller.
(function (root) {
  'use strict';

  // Dropped from the start of a phrase: what people say before the name.
  // "с", "по" and "под" stay: recognition splits names into such pieces.
  var COMMAND_WORDS = toSet('поехали поехать едем ехать поедем езжай найди найти найдите покажи показать где ' +
    'проложи проложить построй построить маршрут путь дорога дорогу навигация карта пожалуйста хочу давай нам мне ' +
    'туда в во на до к ко около возле рядом');
  var KIND_WORDS = toSet('деревня деревню деревни деревне село села селе селу посёлок поселок посёлка поселка посёлке ' +
    'поселке город города городе городу урочище урочища хутор хутора станция станцию станции пгт кордон кордона');

  var PLACE_CLASS_WEIGHT = {
    city: 1.0, town: 0.97, village: 0.95, suburb: 0.9, hamlet: 0.9, isolated_dwelling: 0.8, locality: 0.85
  };
  var OTHER_PLACE_WEIGHT = 0.85;
  var OTHER_LAYER_WEIGHT = 0.8;
  var EARTH_DIAMETER_KM = 12742;

  function toSet(words) {
    var s = Object.create(null);
    words.split(' ').forEach(function (w) { s[w.replace(/ё/g, 'е')] = true; s[w] = true; });
    return s;
  }
  function basic(s) { return String(s == null ? '' : s).toLowerCase().replace(/ё/g, 'е'); }

  // "Поехали в Касимов!" → "касимов"; "найди деревню у шмор" → "у шмор".
  function cleanPhrase(text) {
    var words = basic(text).replace(/[^a-z0-9а-я\- ]/g, ' ').split(' ').filter(Boolean);
    var i = 0;
    while (i < words.length - 1 && (COMMAND_WORDS[words[i]] || KIND_WORDS[words[i]])) i++;
    var rest = words.slice(i);
    if (rest.length > 1) rest = rest.filter(function (w) { return !KIND_WORDS[w]; });
    return rest.join(' ');
  }

  // Russian case endings of the last Cyrillic word turned back towards the
  // nominative: «касимове» → «касимов», «солотчу» → «солотча».
  var ENDINGS = [
    ['у', ['а']], ['ю', ['я']],
    ['е', ['а', '', 'о']], ['и', ['а', '', 'о']], ['ы', ['а', '', 'о']],
    ['ом', ['', 'а']], ['ой', ['', 'а']], ['ем', ['', 'а']], ['ей', ['', 'а']],
    ['а', ['']]
  ];
  function caseVariants(q) {
    var query = String(q == null ? '' : q);
    var out = [query];
    var words = query.split(' ');
    var at = -1;
    for (var i = words.length - 1; i >= 0; i--) {
      if (/^[а-яё-]*[а-яё]$/i.test(words[i])) { at = i; break; }
    }
    if (at < 0) return out;
    var w = words[at];
    ENDINGS.forEach(function (e) {
      if (w.length <= e[0].length || w.slice(-e[0].length) !== e[0]) return;
      e[1].forEach(function (end) {
        var v = w.slice(0, w.length - e[0].length) + end;
        if (v.length < 3) return;
        var copy = words.slice();
        copy[at] = v;
        var text = copy.join(' ');
        if (out.indexOf(text) < 0) out.push(text);
      });
    });
    return out;
  }

  var SOUND_MAP = {
    'о': 'а', 'а': 'а', 'е': 'и', 'э': 'и', 'и': 'и', 'я': 'и', 'ы': 'и', 'ю': 'у', 'у': 'у',
    'б': 'п', 'в': 'ф', 'г': 'к', 'д': 'т', 'з': 'с', 'щ': 'ш', 'ж': 'ш'
  };
  // «Солотча» and «Солочя» both give «салача».
  function soundKey(s) {
    var t = basic(s).replace(/[^a-zа-я0-9]/g, '').replace(/[ъь]/g, '');
    t = t.replace(/я$/, 'а')
      .replace(/[тд]ч/g, 'ч')
      .replace(/[сз]ч/g, 'ш')
      .replace(/[тд]с/g, 'ц');
    var out = '';
    for (var i = 0; i < t.length; i++) {
      var c = SOUND_MAP[t[i]] || t[i];
      if (c !== out[out.length - 1]) out += c;
    }
    return out;
  }

  // Letters of one word missing from the other, the larger of the two sides:
  // no sequence of fewer edits can turn one into the other.
  function multisetBound(a, b) {
    var counts = Object.create(null);
    var i;
    for (i = 0; i < a.length; i++) counts[a[i]] = (counts[a[i]] || 0) + 1;
    for (i = 0; i < b.length; i++) counts[b[i]] = (counts[b[i]] || 0) - 1;
    var extraA = 0, extraB = 0;
    Object.keys(counts).forEach(function (k) { if (counts[k] > 0) extraA += counts[k]; else extraB -= counts[k]; });
    return Math.max(extraA, extraB);
  }

  // Edit distance, or maxD + 1 as soon as it is certain to exceed maxD.
  function boundedDistance(a, b, maxD) {
    var n = a.length, m = b.length;
    if (Math.abs(n - m) > maxD) return maxD + 1;
    if (multisetBound(a, b) > maxD) return maxD + 1;
    var BIG = maxD + 1;
    var prev = new Array(m + 1), cur = new Array(m + 1);
    var j;
    for (j = 0; j <= m; j++) prev[j] = j <= maxD ? j : BIG;
    for (var i = 1; i <= n; i++) {
      var lo = Math.max(1, i - maxD), hi = Math.min(m, i + maxD);
      for (j = 0; j <= m; j++) cur[j] = BIG;
      cur[0] = i <= maxD ? i : BIG;
      var best = cur[0];
      for (j = lo; j <= hi; j++) {
        var cost = a[i - 1] === b[j - 1] ? 0 : 1;
        var v = Math.min(prev[j - 1] + cost, prev[j] + 1, cur[j - 1] + 1);
        cur[j] = v > BIG ? BIG : v;
        if (cur[j] < best) best = cur[j];
      }
      if (best > maxD) return BIG;
      var t = prev; prev = cur; cur = t;
    }
    return Math.min(prev[m], BIG);
  }

  // 0…1: how well the query key a matches the name key b; a short query that
  // begins a long name counts as a good match («спас» → Спас-Клепики).
  function similarity(a, b, min) {
    if (!a || !b) return 0;
    var longest = Math.max(a.length, b.length);
    var pre = a.length >= 4 && b.indexOf(a) === 0 ? 0.85 + 0.15 * a.length / b.length : 0;
    var need = Math.max(min || 0, pre);
    if (need === 0) return Math.max(1 - boundedDistance(a, b, longest) / longest, pre);
    var maxD = Math.floor((1 - need) * longest + 1e-9);
    var d = boundedDistance(a, b, maxD);
    if (d > maxD) return pre;
    return Math.max(1 - d / longest, pre);
  }

  function weightOf(place) {
    if (place.l !== 'place') return OTHER_LAYER_WEIGHT;
    var w = PLACE_CLASS_WEIGHT[place.c];
    return w === undefined ? OTHER_PLACE_WEIGHT : w;
  }

  function distanceKm(lat1, lon1, lat2, lon2) {
    var r = Math.PI / 180;
    var dLat = (lat2 - lat1) * r, dLon = (lon2 - lon1) * r;
    var h = Math.sin(dLat / 2) * Math.sin(dLat / 2) +
      Math.cos(lat1 * r) * Math.cos(lat2 * r) * Math.sin(dLon / 2) * Math.sin(dLon / 2);
    return EARTH_DIAMETER_KM * Math.asin(Math.min(1, Math.sqrt(h)));
  }

  function keyOf(place) {
    if (place.k === undefined) place.k = soundKey(place.n);
    return place.k;
  }

  // The distinct sound keys a query is tried with.
  function queryKeys(query) {
    var cleaned = cleanPhrase(query);
    var variants = caseVariants(cleaned || basic(query).trim());
    var keys = [];
    variants.forEach(function (v) {
      var k = soundKey(v);
      if (k && keys.indexOf(k) < 0) keys.push(k);
    });
    return keys;
  }

  // lists: arrays of place records {n, l, c, lat, lon}; options: limit (6),
  // center {lat, lon} (none: distance counts as 0), min (0.72).
  function rank(lists, query, options) {
    var o = options || {};
    var limit = o.limit == null ? 6 : o.limit;
    var min = o.min == null ? 0.72 : o.min;
    var center = o.center;
    var keys = queryKeys(query);
    if (!keys.length) return [];
    var hits = [];
    lists.forEach(function (list) {
      (list || []).forEach(function (p) {
        var k = keyOf(p);
        var s = 0;
        for (var i = 0; i < keys.length; i++) {
          var v = similarity(keys[i], k, min);
          if (v > s) s = v;
        }
        if (s < min) return;
        var km = center ? distanceKm(center.lat, center.lon, p.lat, p.lon) : null;
        hits.push({
          name: p.n, lat: p.lat, lon: p.lon, cls: p.c || '', layer: p.l || '', sim: s, km: km,
          score: s * weightOf(p) - Math.min(km || 0, 500) / 5000
        });
      });
    });
    hits.sort(function (x, y) { return y.score - x.score; });
    var seen = Object.create(null);
    var out = [];
    for (var i = 0; i < hits.length && out.length < limit; i++) {
      var h = hits[i];
      var id = h.name + '|' + Math.round(h.lat * 50) + '|' + Math.round(h.lon * 50);
      if (seen[id]) continue;
      seen[id] = true;
      out.push(h);
    }
    return out;
  }

  // Names of settlements nearest to the centre, without repeats: a hint for
  // the recogniser of what may be said.
  function nearbyNames(lists, center, n) {
    var count = n == null ? 60 : n;
    var all = [];
    lists.forEach(function (list) {
      (list || []).forEach(function (p) { if (p.l === 'place') all.push(p); });
    });
    var d = function (p) { return center ? distanceKm(center.lat, center.lon, p.lat, p.lon) : 0; };
    var nearest = all.map(function (p) { return { n: p.n, d: d(p) }; })
      .sort(function (x, y) { return x.d - y.d; }).slice(0, 2 * count);
    var out = [];
    nearest.forEach(function (x) { if (out.indexOf(x.n) < 0) out.push(x.n); });
    return out.slice(0, count);
  }

  var OxPlaceMatch = {
    cleanPhrase: cleanPhrase, caseVariants: caseVariants, soundKey: soundKey, similarity: similarity,
    rank: rank, nearbyNames: nearbyNames, distanceKm: distanceKm
  };
  root.OxPlaceMatch = OxPlaceMatch;
  if (typeof module !== 'undefined') module.exports = OxPlaceMatch;
})(typeof window !== 'undefined' ? window : globalThis);
