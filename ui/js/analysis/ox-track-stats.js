// Every figure the program states about a driven track: the per-point series
// (distance, time, elevation, speed, slope), the statistics of a stretch, the
// kilometre splits, the colour ramp of the map colouring, and the short
// figures of the widget bar. The analysis panel, the widgets and the race
// report all read them here, so one track never shows two different numbers.
// Values a point lacks are NaN in the series.
(function (root) {
  'use strict';

  var T = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);
  var R_EARTH = 6371000;
  var SPEED_WINDOW_MS = 10000;
  var SLOPE_HALF_M = 30;
  var SLOPE_BIN_M = 5;
  var ELE_STEP = 2;
  var RAMP_STEPS = 24;
  // Standing: the panel's rule (slower than 2 km/h, or a recording gap over
  // 5 min slower than 4 km/h, listed from 1 min) and the race report's
  // stricter one (slower than 1 km/h, listed from 30 s).
  var STOP_RULES = {
    panel: { standKmh: 2, gapMs: 300000, gapKmh: 4, minMs: 60000 },
    report: { standKmh: 1, gapMs: Infinity, gapKmh: 1, minMs: 30000 }
  };

  function rad(d) { return d * Math.PI / 180; }
  function haversine(lat1, lon1, lat2, lon2) {
    var dp = rad(lat2 - lat1), dl = rad(lon2 - lon1);
    var h = Math.sin(dp / 2) * Math.sin(dp / 2) + Math.cos(rad(lat1)) * Math.cos(rad(lat2)) * Math.sin(dl / 2) * Math.sin(dl / 2);
    return 2 * R_EARTH * Math.asin(Math.min(1, Math.sqrt(h)));
  }
  function bearing(lat1, lon1, lat2, lon2) {
    var p1 = rad(lat1), p2 = rad(lat2), dl = rad(lon2 - lon1);
    var b = Math.atan2(Math.sin(dl) * Math.cos(p2), Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl)) * 180 / Math.PI;
    b = (b + 360) % 360;
    return b >= 360 ? 0 : b;
  }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function isSeg(data, i) { return i > 0 && !!(data && data[i] && Number(data[i].seg) === 1); }
  // Time text from a file -> ms; a text without a zone would be read as local
  // time by Date.parse and shift with the computer's zone, so none is none.
  function parseTime(s) {
    if (typeof s !== 'string' || !s) return NaN;
    return Date.parse(s);
  }

  // ---- the series ----

  // The series is made in four passes over the points; `seriesSteps` hands
  // them out a chunk at a time, so that the page can spread a long track over
  // short tasks. `series` runs them all at once.
  var CHUNK = 2048;
  function seriesSteps(points, data) {
    var n = points.length;
    data = data || [];
    var dist = new Float64Array(n), t = new Float64Array(n), ele = new Float64Array(n);
    var speed = new Float64Array(n), slope = new Float64Array(n), seg = new Uint8Array(n);
    var timed = 0, anyEle = false, anySpeed = false;
    // Every point timed and no time going back: the speed windows can then
    // be found in one sweep (see windowSpeed).
    var ordered = true, lastR = 0, lastI = 0;
    var passes = [
      function (i) {
        var d = data[i] || {};
        if (i > 0) {
          seg[i] = isSeg(data, i) ? 1 : 0;
          dist[i] = dist[i - 1] + (seg[i] ? 0 : haversine(points[i - 1].lat, points[i - 1].lng, points[i].lat, points[i].lng));
        }
        t[i] = parseTime(d.time);
        if (t[i] === t[i]) timed++;
        if (i > 0 && !(t[i] >= t[i - 1])) ordered = false;
        ele[i] = finite(d.ele) ? d.ele : NaN;
        if (ele[i] === ele[i]) anyEle = true;
      },
      function (i) {
        var rec = data[i] && data[i].speed;
        if (finite(rec)) { speed[i] = rec * 3.6; anySpeed = true; return; }
        if (t[i] === t[i]) {
          var w = windowSpeed(dist, t, i, ordered && timed === n ? Math.max(0, lastR - (i - lastI)) : 0);
          speed[i] = w.kmh; lastR = w.r; lastI = i;
        } else speed[i] = NaN;
        if (speed[i] === speed[i]) anySpeed = true;
      },
      function (i) { slope[i] = ele[i] === ele[i] ? windowSlope(dist, ele, i) : NaN; }
    ];
    var pass = 0, i = 0, result = null;
    function finish() {
      var hasTime = timed >= 2 && n > 0 && t[0] === t[0] && t[n - 1] === t[n - 1] && t[n - 1] > t[0];
      result = { n: n, dist: dist, t: t, ele: ele, speed: speed, slope: slope, seg: seg,
        hasTime: hasTime, hasEle: anyEle, hasSpeed: anySpeed, points: points };
      result.ti = interpolatedTimes(result);
    }
    return {
      // Does work until more() says the slice is over; true once done.
      step: function (more) {
        while (pass < passes.length) {
          var visit = passes[pass];
          while (i < n) {
            var end = Math.min(n, i + CHUNK);
            for (; i < end; i++) visit(i);
            if (i < n && more && !more()) return false;
          }
          pass++; i = 0;
          if (pass < passes.length && more && !more()) return false;
        }
        if (!result) finish();
        return true;
      },
      result: function () { return result; }
    };
  }
  function series(points, data) {
    var s = seriesSteps(points, data);
    s.step(null);
    return s.result();
  }

  // The window a..b grows by one point on each side per round (each side
  // stopping at the track's ends) until both ends are timed and 10 s apart,
  // or it covers the track; r is the number of rounds. Asked for every point
  // from round 0 this is quadratic where many points share a time stamp.
  // When every point is timed and no time goes back, a window of the next
  // point one round smaller lies inside one of this point's windows that
  // fell short, so it falls short too: the search may start at r - 1 for the
  // next point (r - k for k points on), and over the whole track the rounds
  // add up to a few per point.
  function windowSpeed(dist, t, i, fromRound) {
    var n = dist.length, r = fromRound || 0, a, b;
    for (;; r++) {
      a = Math.max(0, i - r); b = Math.min(n - 1, i + r);
      if (t[a] === t[a] && t[b] === t[b] && t[b] - t[a] >= SPEED_WINDOW_MS) break;
      if (a === 0 && b === n - 1) break;
    }
    var kmh = !(t[a] === t[a] && t[b] === t[b]) || !(t[b] > t[a]) ? NaN : (dist[b] - dist[a]) / (t[b] - t[a]) * 3600;
    return { kmh: kmh, r: r };
  }

  // A least-squares line through elevations averaged in 5 m bins over about
  // 60 m, so a receiver's drift while standing gives no steep slope.
  function windowSlope(dist, ele, i) {
    var n = dist.length, a = i, b = i;
    while (a > 0 && dist[i] - dist[a] < SLOPE_HALF_M) a--;
    while (b < n - 1 && dist[b] - dist[i] < SLOPE_HALF_M) b++;
    while (a > 0 && dist[a] - dist[a - 1] < 1) a--;
    while (b < n - 1 && dist[b + 1] - dist[b] < 1) b++;
    if (dist[b] - dist[a] < SLOPE_HALF_M) return NaN;
    // Distance only grows along the window, so bins come one after another:
    // their means go straight into the sums of the least-squares line
    // (distances taken from the point itself, to keep the sums small).
    var x0 = dist[i], m = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    var key = NaN, bx = 0, by = 0, bc = 0;
    for (var k = a; k <= b + 1; k++) {
      var kk = k <= b && ele[k] === ele[k] ? Math.floor(dist[k] / SLOPE_BIN_M) : NaN;
      if (k <= b && kk !== kk) continue;
      if (kk !== key || k > b) {
        if (bc) { var mx = bx / bc - x0, my = by / bc; m++; sx += mx; sy += my; sxx += mx * mx; sxy += mx * my; }
        key = kk; bx = 0; by = 0; bc = 0;
      }
      if (k <= b) { bx += dist[k]; by += ele[k]; bc++; }
    }
    if (m < 2) return NaN;
    var den = m * sxx - sx * sx;
    return den > 1e-9 ? (m * sxy - sx * sy) / den * 100 : NaN;
  }

  // Times of points without their own, by distance between the nearest timed
  // neighbours; a one-sided point takes its neighbour's time.
  function interpolatedTimes(s) {
    var n = s.n, t = s.t, dist = s.dist, out = new Float64Array(n), next = new Int32Array(n);
    var k = -1, i;
    for (i = n - 1; i >= 0; i--) { if (t[i] === t[i]) k = i; next[i] = k; }
    k = -1;
    for (i = 0; i < n; i++) {
      if (t[i] === t[i]) { out[i] = t[i]; k = i; continue; }
      var nx = next[i];
      if (k >= 0 && nx >= 0 && dist[nx] > dist[k]) out[i] = t[k] + (t[nx] - t[k]) * (dist[i] - dist[k]) / (dist[nx] - dist[k]);
      else if (k >= 0) out[i] = t[k];
      else if (nx >= 0) out[i] = t[nx];
      else out[i] = NaN;
    }
    return out;
  }
  function timeAtIndex(s, i) { return s.ti[i]; }

  // ---- statistics of a stretch ----

  // Gain and loss counted only once the elevation has moved 2 m from the
  // last counted level, so receiver noise adds nothing.
  function gainLoss(values, from, to) {
    var ref = NaN, up = 0, down = 0;
    for (var i = from; i <= to; i++) {
      var v = values[i];
      if (v !== v) continue;
      if (ref !== ref) { ref = v; continue; }
      if (v - ref >= ELE_STEP) { up += v - ref; ref = v; } else if (ref - v >= ELE_STEP) { down += ref - v; ref = v; }
    }
    return { up: up, down: down, any: ref === ref };
  }

  function clampIndex(s, i) { return Math.max(0, Math.min(s.n - 1, Math.round(i))); }

  function stats(s, i0, i1, rule) {
    rule = rule || STOP_RULES.panel;
    i0 = clampIndex(s, i0); i1 = clampIndex(s, i1);
    var out = { distM: i1 > i0 ? s.dist[i1] - s.dist[i0] : 0, points: i1 - i0 + 1, stops: [] };
    var eMin = Infinity, eMax = -Infinity, sMax = -Infinity, sMin = Infinity, vMax = -Infinity, firstE = -1, lastE = -1;
    for (var i = i0; i <= i1; i++) {
      var e = s.ele[i];
      if (e === e) { if (e < eMin) eMin = e; if (e > eMax) eMax = e; if (firstE < 0) firstE = i; lastE = i; }
      var sl = s.slope[i];
      if (sl === sl) { if (sl > sMax) sMax = sl; if (sl < sMin) sMin = sl; }
      var v = s.speed[i];
      if (v === v && v > vMax) vMax = v;
    }
    if (firstE >= 0) {
      out.eleMin = eMin; out.eleMax = eMax;
      var gl = gainLoss(s.ele, i0, i1);
      out.up = gl.up; out.down = gl.down;
      if (s.dist[lastE] !== s.dist[firstE]) out.avgSlopePct = (s.ele[lastE] - s.ele[firstE]) / (s.dist[lastE] - s.dist[firstE]) * 100;
    }
    if (sMax > -Infinity) { out.climbPct = sMax; out.descentPct = sMin; }
    if (vMax > -Infinity) out.maxKmh = vMax;
    var ti = s.ti;
    if (s.hasTime && ti[i1] > ti[i0]) {
      out.totalMs = ti[i1] - ti[i0];
      var moving = 0, movingDist = 0, run = -1;
      var closeRun = function (end) {
        if (run >= 0 && ti[end] - ti[run] >= rule.minMs) {
          var p = s.points[run];
          out.stops.push({ from: run, to: end, startMs: ti[run], durMs: ti[end] - ti[run], lat: p.lat, lng: p.lng });
        }
        run = -1;
      };
      for (i = i0 + 1; i <= i1; i++) {
        var dt = ti[i] - ti[i - 1];
        if (!(dt > 0)) continue;
        var ds = s.dist[i] - s.dist[i - 1];
        var kmh = ds / dt * 3600;
        var stands = kmh < rule.standKmh || (dt > rule.gapMs && kmh < rule.gapKmh);
        if (stands) { if (run < 0) run = i - 1; } else { closeRun(i - 1); moving += dt; movingDist += ds; }
      }
      closeRun(i1);
      out.movingMs = moving;
      out.stoppedMs = out.totalMs - moving;
      out.avgKmh = out.distM / out.totalMs * 3600;
      if (moving > 0) out.movingKmh = movingDist / moving * 3600;
    }
    return out;
  }

  // First index whose distance is at or beyond d (n - 1 when none is).
  function indexAtDist(s, d) {
    var lo = 0, hi = s.n - 1;
    if (s.dist[hi] < d) return hi;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (s.dist[mid] >= d) hi = mid; else lo = mid + 1; }
    return lo;
  }
  function timeAtDist(s, d) {
    var k = indexAtDist(s, d);
    if (k === 0 || s.dist[k] === d) return s.ti[k];
    var a = s.dist[k - 1], b = s.dist[k];
    if (!(b > a)) return s.ti[k];
    return s.ti[k - 1] + (s.ti[k] - s.ti[k - 1]) * (d - a) / (b - a);
  }

  function kmSplits(s) {
    var total = s.n ? s.dist[s.n - 1] : 0, out = [];
    for (var k = 0; k * 1000 < total; k++) {
      var from = k * 1000, to = Math.min(total, from + 1000);
      if (to - from < 1) break;
      var ia = indexAtDist(s, from), ib = indexAtDist(s, to);
      var gl = gainLoss(s.ele, ia, ib);
      var split = { km: k + 1, fromM: from, toM: to, from: ia, to: ib, up: gl.up, down: gl.down };
      var ta = timeAtDist(s, from), tb = timeAtDist(s, to);
      if (s.hasTime && tb > ta) { split.durMs = tb - ta; split.avgKmh = (to - from) / split.durMs * 3600; }
      out.push(split);
    }
    return out;
  }

  // ---- chart helpers ----

  // Ticks at multiples of the step among 1, 2, 5 x 10^k whose count is
  // closest to the wanted one.
  function niceTicks(min, max, want) {
    if (!(max > min)) return [min];
    var span = max - min, best = null;
    var e0 = Math.floor(Math.log10(span / Math.max(1, want))) - 1;
    for (var e = e0; e <= e0 + 3; e++) {
      [1, 2, 5].forEach(function (m) {
        var step = m * Math.pow(10, e);
        var count = Math.floor(max / step + 1e-9) - Math.ceil(min / step - 1e-9) + 1;
        var score = Math.abs(count - want);
        if (!best || score < best.score) best = { step: step, score: score };
      });
    }
    var out = [], first = Math.ceil(min / best.step - 1e-9);
    for (var k = first; k * best.step <= max + best.step * 1e-9; k++) out.push(+(k * best.step).toFixed(10));
    return out;
  }

  // Clock ticks: the first step of 5 min … 12 h giving at most 6 ticks, else
  // one day, on whole steps of local time (offsetMin: minutes east of UTC).
  var TIME_STEPS_MIN = [5, 10, 15, 30, 60, 120, 180, 360, 720, 1440];
  function timeTicks(min, max, offsetMin) {
    var off = (offsetMin || 0) * 60000, step = 0;
    for (var k = 0; k < TIME_STEPS_MIN.length; k++) {
      step = TIME_STEPS_MIN[k] * 60000;
      if (Math.floor((max + off) / step) - Math.ceil((min + off) / step) + 1 <= 6) break;
    }
    var out = [];
    for (var v = Math.ceil((min + off) / step) * step; v <= max + off; v += step) out.push(v - off);
    return out;
  }

  // Nearest index by x in an ascending array (NaN entries are skipped).
  function nearestIndex(xs, x) {
    var lo = 0, hi = xs.length - 1;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (xs[mid] < x) lo = mid + 1; else hi = mid; }
    if (lo > 0 && Math.abs(xs[lo - 1] - x) <= Math.abs(xs[lo] - x)) lo--;
    return lo;
  }

  // ---- map colouring ----

  function stepValue(values, i) { var v = values[i]; return v === v ? v : values[i - 1]; }
  function rampRange(values) {
    var list = [];
    for (var i = 1; i < values.length; i++) { var v = stepValue(values, i); if (v === v) list.push(v); }
    if (!list.length) return null;
    list.sort(function (a, b) { return a - b; });
    var lo = list[Math.round(0.05 * (list.length - 1))], hi = list[Math.round(0.95 * (list.length - 1))];
    if (lo === hi) { lo = list[0]; hi = list[list.length - 1]; }
    if (lo === hi) hi = lo + 1;
    return { min: lo, max: hi };
  }
  function rampBucket(v, range) {
    var r = (Math.min(range.max, Math.max(range.min, v)) - range.min) / (range.max - range.min);
    return Math.min(RAMP_STEPS - 1, Math.floor(r * RAMP_STEPS));
  }
  function rampColor(k) { return 'hsl(' + Math.round(220 - 220 * k / (RAMP_STEPS - 1)) + ', 85%, 48%)'; }
  // Consecutive steps of one colour become one run of point indices, so a
  // long track is hundreds of lines, not tens of thousands. Steps into a
  // piece start and steps without a value break the runs.
  function coloredRuns(s, values, range) {
    range = range || rampRange(values);
    if (!range) return [];
    var runs = [], cur = null;
    for (var i = 1; i < s.n; i++) {
      var v = stepValue(values, i);
      if (v !== v || s.seg[i]) { cur = null; continue; }
      var k = rampBucket(v, range);
      if (cur && cur.bucket === k && cur.to === i - 1) cur.to = i;
      else runs.push(cur = { from: i - 1, to: i, bucket: k, color: rampColor(k) });
    }
    return runs;
  }

  // ---- what the analysis chart can show ----

  function canChart(s, metric) { return metric === 'speed' ? !!(s.hasTime || s.hasSpeed) : !!s.hasEle; }
  // The metric kept from the last track when this one has it, else
  // elevation, else speed; a track with neither keeps it (nothing to draw).
  function chartMetric(metric, s) {
    if (canChart(s, metric)) return metric;
    return ['ele', 'speed'].filter(function (m) { return canChart(s, m); })[0] || metric;
  }

  // ---- the widget bar's track figures ----

  function trackFigures(points, data) {
    var s = series(points, data);
    var out = { lengthM: s.n ? s.dist[s.n - 1] : 0 };
    var first = -1, last = -1, vmax = -Infinity;
    for (var i = 0; i < s.n; i++) {
      if (s.t[i] === s.t[i]) { if (first < 0) first = i; last = i; }
      var d = data && data[i];
      if (d && finite(d.speed) && d.speed * 3.6 > vmax) vmax = d.speed * 3.6;
    }
    if (first >= 0 && s.t[last] > s.t[first]) {
      out.durationMs = s.t[last] - s.t[first];
      out.avgKmh = out.lengthM / out.durationMs * 3600;
      var prev = -1;
      for (i = 0; i < s.n; i++) {
        if (s.t[i] !== s.t[i]) continue;
        if (prev >= 0 && !s.seg[i] && s.t[i] > s.t[prev]) {
          var kmh = (s.dist[i] - s.dist[prev]) / (s.t[i] - s.t[prev]) * 3600;
          if (kmh > vmax) vmax = kmh;
        }
        prev = i;
      }
      if (vmax > -Infinity) out.maxKmh = vmax;
    }
    var gl = gainLoss(s.ele, 0, s.n - 1);
    if (gl.any) { out.up = gl.up; out.down = gl.down; }
    return out;
  }

  // ---- formatting ----

  var DASH = '—';
  function fmtDist(m) {
    if (!finite(m)) return DASH;
    if (m < 1000) return Math.round(m) + ' м';
    return T.fixed(m / 1000, m < 10000 ? 2 : 1) + ' км';
  }
  function fmtDuration(ms) {
    if (!finite(ms) || ms < 0) return DASH;
    var min = Math.round(ms / 60000);
    return min >= 60 ? Math.floor(min / 60) + ' ч ' + (min % 60) + ' мин' : min + ' мин';
  }
  function fmtKmh(v) { return finite(v) ? T.fixed(v, 1) + ' км/ч' : DASH; }
  function fmtEle(v) { return finite(v) ? Math.round(v) + ' м' : DASH; }
  function fmtPct(v) { return finite(v) ? (v > 0 ? '+' : v < 0 ? '−' : '') + T.fixed(Math.abs(v), 1) + '%' : DASH; }
  function fmtClock(ms) {
    if (!finite(ms)) return DASH;
    return new Date(ms).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
  }

  var OxTrackStats = {
    R_EARTH: R_EARTH, SPEED_WINDOW_MS: SPEED_WINDOW_MS, ELE_STEP: ELE_STEP, RAMP_STEPS: RAMP_STEPS, STOP_RULES: STOP_RULES,
    haversine: haversine, bearing: bearing, series: series, seriesSteps: seriesSteps, timeAtIndex: timeAtIndex, stats: stats, gainLoss: gainLoss,
    kmSplits: kmSplits, indexAtDist: indexAtDist, niceTicks: niceTicks, timeTicks: timeTicks, nearestIndex: nearestIndex,
    rampRange: rampRange, rampBucket: rampBucket, rampColor: rampColor, coloredRuns: coloredRuns,
    trackFigures: trackFigures, canChart: canChart, chartMetric: chartMetric,
    DASH: DASH, fmtDist: fmtDist, fmtDuration: fmtDuration, fmtKmh: fmtKmh, fmtEle: fmtEle, fmtPct: fmtPct, fmtClock: fmtClock
  };
  root.OxTrackStats = OxTrackStats;
  if (typeof module !== 'undefined') module.exports = OxTrackStats;
})(typeof window !== 'undefined' ? window : globalThis);
