// The race as the crew drove it against the route they were given: which
// control points the track took and when, the legs between them, the
// statistics of any stretch, and the series the panel, the map and the
// exported file draw from. Pure: the page hands in the track, the route and
// the radius of each point; nothing here touches the document or the map.
(function (root) {
  'use strict';

  var A = root.OxTrackStats || (typeof require !== 'undefined' ? require('./ox-track-stats.js') : null);
  var T = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);
  var RULE = A.STOP_RULES.report;
  var STAND_MS = RULE.standKmh / 3.6;          // m/s: slower than this is standing
  var MIN_STOP_S = RULE.minMs / 1000;
  var FAST = 1.15, SLOW = 0.85;
  var DEFAULT_RADIUS = 30, MIN_RADIUS = 10, MAX_RADIUS = 1000;
  var CHUNK_STEPS = 5;
  var M_PER_DEG = Math.PI * A.R_EARTH / 180;

  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function parseTime(s) { return typeof s === 'string' && s ? Date.parse(s) : NaN; }

  // The track once as flat arrays: times in ms (NaN when a point has none),
  // step distances (a gap between pieces counts as a straight step here)
  // and step speeds in m/s (recorded, else computed, else 0). Reading the
  // times is most of the report's work, so `prepareSteps` hands it out a
  // chunk at a time for the page to spread over short tasks.
  var CHUNK = 4096;
  function prepareSteps(points, data) {
    var n = points.length;
    data = data || [];
    var lat = new Float64Array(n), lng = new Float64Array(n), t = new Float64Array(n), ele = new Float64Array(n);
    var step = new Float64Array(n), cum = new Float64Array(n), speed = new Float64Array(n);
    var timed = 0, i = 0;
    function visit(i) {
      var d = data[i] || {};
      lat[i] = points[i].lat; lng[i] = points[i].lng;
      t[i] = parseTime(d.time);
      if (t[i] === t[i]) timed++;
      ele[i] = finite(d.ele) ? d.ele : NaN;
      if (i > 0) {
        step[i] = A.haversine(lat[i - 1], lng[i - 1], lat[i], lng[i]);
        cum[i] = cum[i - 1] + step[i];
      }
      if (finite(d.speed)) speed[i] = d.speed;
      else if (i > 0 && t[i] === t[i] && t[i - 1] === t[i - 1]) {
        var dt = (t[i] - t[i - 1]) / 1000;
        speed[i] = dt > 0 ? step[i] / dt : 0;
      } else speed[i] = 0;
    }
    return {
      // Works until more() says the slice is over; true once done.
      step: function (more) {
        while (i < n) {
          var end = Math.min(n, i + CHUNK);
          for (; i < end; i++) visit(i);
          if (i < n && more && !more()) return false;
        }
        return true;
      },
      result: function () {
        return { n: n, lat: lat, lng: lng, t: t, ele: ele, step: step, cum: cum, speed: speed, timed: timed };
      }
    };
  }
  function prepare(points, data) {
    var s = prepareSteps(points, data);
    s.step(null);
    return s.result();
  }

  function validRadius(v) {
    var r = Number(v);
    return isFinite(r) && r >= MIN_RADIUS && r <= MAX_RADIUS ? r : DEFAULT_RADIUS;
  }
  function cpLabel(route, i) {
    var l = route.labels && route.labels[i];
    return l != null && String(l).trim() !== '' ? String(l) : 'КП' + (i + 1);
  }

  // Chronological matching: each control point is looked for only after the
  // previous hit, so points taken in route order also lie in track order.
  // Inside a circle the closest point wins, the first of equals.
  function matchTrackToRoute(p, route, radiusOf) {
    var hits = [], pos = 0, n = p.n;
    for (var c = 0; c < route.points.length; c++) {
      var cp = route.points[c], r = radiusOf(c);
      var latR = r / M_PER_DEG;                 // a cheap band before the exact distance
      var hit = -1, best = Infinity;
      for (var j = pos; j < n; j++) {
        if (Math.abs(p.lat[j] - cp.lat) > latR) continue;
        var d = A.haversine(cp.lat, cp.lng, p.lat[j], p.lng[j]);
        if (!(d < r)) continue;
        hit = j; best = d;
        for (var k = j + 1; k < n; k++) {
          var dk = A.haversine(cp.lat, cp.lng, p.lat[k], p.lng[k]);
          if (!(dk < r)) break;
          if (dk < best) { best = dk; hit = k; }
        }
        break;
      }
      var h = { cpIdx: c, label: cpLabel(route, c), trackIdx: hit, dist: hit >= 0 ? best : null, radius: r,
        time: hit >= 0 && p.t[hit] === p.t[hit] ? p.t[hit] : null, hit: hit >= 0 };
      if (hit >= 0) pos = hit + 1;
      hits.push(h);
    }
    return hits;
  }

  // Statistics of the track from index `from` to `to`; times in seconds,
  // speeds in m/s, distances in metres.
  function analyzeSlice(p, from, to) {
    var out = { fromIdx: from, toIdx: to, dist: 0, totalTime: null, moveTime: null, stopTime: 0, stops: [],
      avgSpeed: 0, moveSpeed: 0, maxSpeed: 0, elevGain: 0, elevLoss: 0, straightDist: 0, efficiency: 100 };
    var t = p.t, run = -1;
    function closeStop(a, b) {
      if (t[a] === t[a] && t[b] === t[b]) {
        var dur = (t[b] - t[a]) / 1000;
        if (dur >= MIN_STOP_S) {
          out.stops.push({ fromIdx: a, toIdx: b, duration: dur, lat: p.lat[a], lng: p.lng[a] });
          out.stopTime += dur;
        }
      }
      run = -1;
    }
    for (var i = from + 1; i <= to; i++) {
      out.dist += p.step[i];
      var v = p.speed[i];
      if (v > out.maxSpeed) out.maxSpeed = v;
      if (v < STAND_MS) { if (run < 0) run = i - 1; } else if (run >= 0) closeStop(run, i - 1);
    }
    if (run >= 0) closeStop(run, to);
    // Climb by the same 2 m rule as the analysis panel and the widgets: summing
    // every step's rise would count the receiver's height noise as climbing,
    // and one track would show two different climbs.
    if (to > from) { var gl = A.gainLoss(p.ele, Math.max(0, from), Math.min(p.n - 1, to)); out.elevGain = gl.up; out.elevLoss = gl.down; }
    if (from >= 0 && to < p.n && t[from] === t[from] && t[to] === t[to]) {
      out.totalTime = (t[to] - t[from]) / 1000;
      out.moveTime = out.totalTime - out.stopTime;
    }
    out.avgSpeed = out.totalTime > 0 ? out.dist / out.totalTime : 0;
    out.moveSpeed = out.moveTime > 0 ? out.dist / out.moveTime : 0;
    if (from >= 0 && to < p.n && to >= from) out.straightDist = A.haversine(p.lat[from], p.lng[from], p.lat[to], p.lng[to]);
    out.efficiency = out.dist > 0 ? out.straightDist / out.dist * 100 : 100;
    return out;
  }

  // The clock time h:m:s on the local calendar day of `ms`.
  function localClockOn(ms, h, m, s) {
    var d = new Date(ms);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, m, s).getTime();
  }
  function clampInt(v, lo, hi, dflt) {
    var x = Math.floor(Number(v));
    return isFinite(x) && x >= lo && x <= hi ? x : dflt;
  }

  // opts: {track, route, prepared?, radius, radiusOf(i, fallback), mode: auto|manual|track, manual: {h, m, s}}.
  // Answers {error} when the race cannot be told, else the report.
  function buildReport(opts) {
    var track = opts.track, route = opts.route;
    if (!track) return { error: 'Выберите трек с таймштампами' };
    if (!route) return { error: 'Выберите маршрут' };
    var radius = validRadius(opts.radius);
    var p = opts.prepared || prepare(track.points, track.pointsData);
    var radiusOf = function (i) { return opts.radiusOf ? opts.radiusOf(i, radius) : radius; };
    var hits = matchTrackToRoute(p, route, radiusOf);
    var taken = hits.filter(function (h) { return h.hit; });
    if (!taken.length) return { error: 'Трек не проходит через КП маршрута. Увеличьте радиус.' };
    if (taken.length === 1) return { error: 'Найден только 1 КП (' + taken[0].label + '). Нужно минимум 2 для анализа.' };
    var last = taken[taken.length - 1];
    var endIdx = last.trackIdx, endTime = last.time;
    var mode = opts.mode === 'manual' || opts.mode === 'track' ? opts.mode : 'auto';
    var startIdx, startTime;
    if (mode === 'track') { startIdx = 0; startTime = p.t[0] === p.t[0] ? p.t[0] : null; }
    else if (mode === 'manual') {
      var first = -1;
      for (var i = 0; i < p.n; i++) if (p.t[i] === p.t[i]) { first = i; break; }
      var m = opts.manual || {};
      startTime = first >= 0 ? localClockOn(p.t[first], clampInt(m.h, 0, 23, 10), clampInt(m.m, 0, 59, 0), clampInt(m.s, 0, 59, 0)) : null;
      startIdx = 0;
      if (startTime != null) for (i = 0; i < p.n; i++) if (p.t[i] >= startTime) { startIdx = i; break; }
    } else { startIdx = taken[0].trackIdx; startTime = taken[0].time; }
    var legs = [];
    for (var k = 1; k < taken.length; k++) {
      var a = taken[k - 1], b = taken[k];
      legs.push(Object.assign(analyzeSlice(p, a.trackIdx, b.trackIdx), { num: k, fromLabel: a.label, toLabel: b.label }));
    }
    classifyLegs(legs);
    var overall = analyzeSlice(p, startIdx, endIdx);
    var raceTimeSec = startTime != null && endTime != null ? (endTime - startTime) / 1000 : overall.totalTime;
    return {
      track: track, route: route, prepared: p, hits: hits, taken: taken, legs: legs, overall: overall, raceTimeSec: raceTimeSec,
      missed: hits.filter(function (h) { return !h.hit; }).map(function (h) { return h.label; }),
      mode: mode, startIdx: startIdx, startTime: startTime, endIdx: endIdx, endTime: endTime, radius: radius
    };
  }

  // fast / slow against the mean of the legs' average speeds.
  function classifyLegs(legs) {
    if (!legs.length) return;
    var mean = legs.reduce(function (s, l) { return s + l.avgSpeed; }, 0) / legs.length;
    legs.forEach(function (l) { l.pace = l.avgSpeed > FAST * mean ? 'fast' : l.avgSpeed < SLOW * mean ? 'slow' : ''; });
  }

  // ---- what the charts, the timeline and the map draw ----

  // Speed (km/h) against km from the race start; a long race is thinned to
  // the lowest and highest value of each of `maxPoints / 2` buckets so that
  // no peak goes missing.
  function speedSeries(rep, maxPoints) {
    var p = rep.prepared, a = rep.startIdx, b = rep.endIdx, base = p.cum[a], out = [];
    if (b < a) return out;
    var count = b - a + 1, buckets = Math.max(1, Math.floor((maxPoints || Infinity) / 2));
    function pt(i) { return { x: +((p.cum[i] - base) / 1000).toFixed(3), y: p.speed[i] * 3.6, i: i }; }
    if (count <= buckets * 2) { for (var i = a; i <= b; i++) out.push(pt(i)); return out; }
    var per = count / buckets;
    for (var k = 0; k < buckets; k++) {
      var s = a + Math.floor(k * per), e = Math.min(b, a + Math.floor((k + 1) * per) - 1);
      var lo = s, hi = s;
      for (i = s; i <= e; i++) { if (p.speed[i] < p.speed[lo]) lo = i; if (p.speed[i] > p.speed[hi]) hi = i; }
      if (lo === hi) out.push(pt(lo)); else if (lo < hi) out.push(pt(lo), pt(hi)); else out.push(pt(hi), pt(lo));
    }
    if (out[out.length - 1].i !== b) out.push(pt(b));
    return out;
  }
  // Taken control points inside the race, at their km from the start.
  function cpMarks(rep) {
    var p = rep.prepared, base = p.cum[rep.startIdx];
    return rep.taken.filter(function (h) { return h.trackIdx >= rep.startIdx && h.trackIdx <= rep.endIdx; })
      .map(function (h) { return { label: h.label, km: +((p.cum[h.trackIdx] - base) / 1000).toFixed(3), idx: h.trackIdx }; });
  }
  // One bar per leg: its average speed (km/h), coloured against the bars' mean.
  function legBars(rep) {
    var legs = rep.legs;
    var mean = legs.length ? legs.reduce(function (s, l) { return s + l.avgSpeed; }, 0) / legs.length : 0;
    return legs.map(function (l) {
      return { label: l.fromLabel + '→' + l.toLabel, kmh: l.avgSpeed * 3.6, fromIdx: l.fromIdx, toIdx: l.toIdx,
        color: l.avgSpeed > FAST * mean ? '#4adf7a' : l.avgSpeed < SLOW * mean ? '#e07070' : '#e0b04a' };
    });
  }

  // Driving and standing as intervals over the race time, in percent.
  function timeline(rep) {
    var p = rep.prepared, t0 = p.t[rep.startIdx], t1 = p.t[rep.endIdx];
    if (rep.raceTimeSec == null || !rep.legs.length) return { empty: 'Недостаточно данных' };
    if (!(t0 === t0 && t1 === t1)) return { empty: 'Нет временных данных' };
    var span = t1 - t0, items = [];
    if (!(span > 0)) return { empty: 'Недостаточно данных' };
    function add(kind, from, to, text) {
      var a = p.t[from], b = p.t[to];
      if (!(a === a && b === b) || !(b > a)) return;
      items.push({ kind: kind, fromIdx: from, toIdx: to, left: (a - t0) / span * 100, width: (b - a) / span * 100, title: text, seconds: (b - a) / 1000 });
    }
    rep.legs.forEach(function (l) {
      var at = l.fromIdx;
      l.stops.slice().sort(function (x, y) { return x.fromIdx - y.fromIdx; }).forEach(function (s) {
        if (s.fromIdx > at) add('drive', at, s.fromIdx, l.fromLabel + '→' + l.toLabel);
        add('stop', s.fromIdx, s.toIdx, 'Стоянка ' + fmtDuration(s.duration));
        at = s.toIdx;
      });
      if (l.toIdx > at) add('drive', at, l.toIdx, l.fromLabel + '→' + l.toLabel);
    });
    var labels = rep.taken.filter(function (h) { return h.time != null; })
      .map(function (h) { return { label: h.label, left: (h.time - t0) / span * 100 }; })
      .filter(function (l) { return l.left >= 0 && l.left <= 100; });
    return { items: items, labels: labels };
  }

  // The race stretch in chunks of five steps, each chunk's mean speed against
  // the race's top speed picking a colour from reddish to green. Neighbouring
  // chunks whose ratio rounds alike are joined, so a long race stays a few
  // hundred lines.
  var RATIO_LEVELS = 32;
  function speedChunks(rep) {
    var p = rep.prepared, a = rep.startIdx, b = rep.endIdx, out = [];
    var top = Math.max(rep.overall.maxSpeed, 1 / 3.6), cur = null;
    for (var s = a; s < b; s += CHUNK_STEPS) {
      var e = Math.min(b, s + CHUNK_STEPS), sum = 0;
      for (var i = s + 1; i <= e; i++) sum += p.speed[i];
      var r = Math.min(1, sum / (e - s) / top);
      var q = Math.round(r * RATIO_LEVELS) / RATIO_LEVELS;
      if (cur && cur.ratio === q) cur.toIdx = e;
      else out.push(cur = { fromIdx: s, toIdx: e, ratio: q, color: speedColor(q) });
    }
    return out;
  }
  // The points of one chunk worth drawing: its ends and the inner points that
  // stand off the chord between them by more than `tolM` metres, so a long
  // straight drive is two points a chunk instead of six.
  function chunkLine(p, from, to, tolM) {
    var out = [from];
    var k = Math.cos(p.lat[from] * Math.PI / 180) * M_PER_DEG;
    var ax = p.lng[from] * k, ay = p.lat[from] * M_PER_DEG, dx = p.lng[to] * k - ax, dy = p.lat[to] * M_PER_DEG - ay;
    var len = Math.sqrt(dx * dx + dy * dy);
    for (var i = from + 1; i < to; i++) {
      var x = p.lng[i] * k - ax, y = p.lat[i] * M_PER_DEG - ay;
      var off = len > 0 ? Math.abs(x * dy - y * dx) / len : Math.sqrt(x * x + y * y);
      if (off > tolM) out.push(i);
    }
    if (to !== from) out.push(to);
    return out;
  }
  function speedColor(r) {
    return 'rgb(' + Math.round(224 - 150 * r) + ', ' + Math.round(112 + 111 * r) + ', ' + Math.round(112 + 10 * r) + ')';
  }

  // ---- formatting ----

  var DASH = '—';
  function pad2(v) { return (v < 10 ? '0' : '') + v; }
  function fmtDuration(sec) {
    if (!finite(sec) || sec < 0) return DASH;
    var s = Math.round(sec), h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), r = s % 60;
    return h >= 1 ? h + ':' + pad2(m) + ':' + pad2(r) : m + ':' + pad2(r);
  }
  function fmtKmh(ms) { return finite(ms) ? T.fixed(ms * 3.6, 1) + ' км/ч' : DASH; }
  function fmtKm(m) { return finite(m) ? T.fixed(m / 1000, 2) + ' км' : DASH; }
  function fmtMetres(m) { return finite(m) ? Math.round(m) + ' м' : DASH; }
  function fmtClock(ms) { return finite(ms) ? new Date(ms).toLocaleTimeString('ru-RU') : DASH; }
  function fileName(trackName) { return 'report_' + String(trackName == null ? '' : trackName).replace(/[^A-Za-zА-Яа-яЁё0-9]/g, '_') + '.html'; }

  // The columns of the legs table with what each means, for the short ones.
  var GAIN_RULE = 'подъёмы считаются от 2 м, как в анализе трека';
  var LEG_COLUMNS = [
    ['#', 'Номер сегмента'], ['Участок', 'От КП до КП'], ['Расст.', 'Расстояние по треку'], ['Время', 'Время на сегменте'],
    ['Ср.V', 'Средняя скорость, км/ч'], ['Стоянки', 'Время стоянок от 30 с'], ['Набор↑', 'Набор высоты: ' + GAIN_RULE],
    ['Эфф.', 'Эффективность: расстояние по прямой между КП ÷ пройденное по треку']
  ];

  // The day of the race (the start, else the first timed point) in Russian
  // local form, and the time each control point was passed, in route order:
  // what a crew compares with the organisers' protocol.
  function raceDate(rep) {
    var ms = rep.startTime;
    if (!finite(ms)) for (var i = 0; i < rep.prepared.n; i++) if (rep.prepared.t[i] === rep.prepared.t[i]) { ms = rep.prepared.t[i]; break; }
    return finite(ms) ? new Date(ms).toLocaleDateString('ru-RU') : DASH;
  }
  function passTimes(rep) {
    return rep.hits.map(function (h) {
      var taken = h.hit && h.time != null;
      return { label: h.label, missed: !h.hit, time: taken ? fmtClock(h.time) : h.hit ? DASH : 'не взят',
        fromStart: taken && rep.startTime != null ? fmtDuration((h.time - rep.startTime) / 1000) : DASH };
    });
  }

  // The figures both the panel and the exported file show, as texts.
  function cards(rep) {
    var o = rep.overall;
    return {
      dist: fmtKm(o.dist), race: fmtDuration(rep.raceTimeSec), move: fmtDuration(o.moveTime), stops: fmtDuration(o.stopTime),
      avg: fmtKmh(o.avgSpeed), moveAvg: fmtKmh(o.moveSpeed), max: fmtKmh(o.maxSpeed),
      gain: fmtMetres(o.elevGain), loss: fmtMetres(o.elevLoss), missed: rep.missed.length ? rep.missed.join(', ') : DASH
    };
  }
  function legRow(l) {
    return { num: String(l.num), part: l.fromLabel + ' → ' + l.toLabel, dist: fmtKm(l.dist), time: fmtDuration(l.totalTime),
      avg: T.fixed(l.avgSpeed * 3.6, 1), stops: l.stopTime > 0 ? fmtDuration(l.stopTime) : DASH,
      gain: '+' + Math.round(l.elevGain) + 'м', eff: Math.round(l.efficiency) + '%', pace: l.pace || '' };
  }

  var OxRaceModel = {
    DEFAULT_RADIUS: DEFAULT_RADIUS, MIN_RADIUS: MIN_RADIUS, MAX_RADIUS: MAX_RADIUS, DASH: DASH,
    prepare: prepare, prepareSteps: prepareSteps, validRadius: validRadius, matchTrackToRoute: matchTrackToRoute, analyzeSlice: analyzeSlice,
    buildReport: buildReport, speedSeries: speedSeries, cpMarks: cpMarks, legBars: legBars, timeline: timeline,
    speedChunks: speedChunks, chunkLine: chunkLine, speedColor: speedColor,
    fmtDuration: fmtDuration, fmtKmh: fmtKmh, fmtKm: fmtKm, fmtMetres: fmtMetres, fmtClock: fmtClock, fileName: fileName,
    cards: cards, legRow: legRow, LEG_COLUMNS: LEG_COLUMNS, GAIN_RULE: GAIN_RULE, raceDate: raceDate, passTimes: passTimes
  };
  root.OxRaceModel = OxRaceModel;
  if (typeof module !== 'undefined') module.exports = OxRaceModel;
})(typeof window !== 'undefined' ? window : globalThis);
