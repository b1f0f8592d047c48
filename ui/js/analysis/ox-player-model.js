// The rules of the track player, apart from the map: which way the arrow
// points at a point, how it turns, how a player steps, and the stored cursor
// preferences.
(function (root) {
  'use strict';

  var A = root.OxTrackStats || (typeof require !== 'undefined' ? require('./ox-track-stats.js') : null);
  var Geo = root.OxGeo || (typeof require !== 'undefined' ? require('../geodata/ox-geo.js') : null);

  var BASE_INTERVAL_MS = 100;
  var LOOK_AHEAD = 49;
  var MOVE_DEG = 0.0000001;
  var DEFAULT_COLOR = '#ff6a00';
  var PREFS_KEY = 'oxd-player-cursor';

  // Bearing from point i to the first later point that has moved (looking at
  // most 49 points ahead); a receiver standing still keeps the arrow as it was.
  function bearingAt(points, i, previous) {
    var p = points[i];
    for (var k = i + 1; k < points.length && k <= i + LOOK_AHEAD; k++) {
      var q = points[k];
      if (Math.abs(q.lat - p.lat) >= MOVE_DEG || Math.abs(q.lng - p.lng) >= MOVE_DEG) return A.bearing(p.lat, p.lng, q.lat, q.lng);
    }
    return previous == null ? 0 : previous;
  }
  // The accumulated rotation turned the short way to the new bearing.
  function turn(rotation, bearing) {
    var current = ((rotation % 360) + 360) % 360;
    var d = ((bearing - current) % 360 + 360) % 360;
    if (d > 180) d -= 360;
    return rotation + d;
  }
  function intervalMs(speed) {
    var s = Math.max(1, Math.min(50, Math.round(Number(speed)) || 1));
    return BASE_INTERVAL_MS / s;
  }

  function newPlayer(track) {
    var b = bearingAt(track.points, 0, 0);
    return { trackId: track.id, pointIdx: 0, paused: false, finished: false, rotation: b, bearing: b, dist: 0 };
  }
  // The point the player stands on, within the track as it is now: a track
  // trimmed under a player leaves it on its new last point.
  function pointIndex(player, track) {
    var last = track.points.length - 1;
    return Math.max(0, Math.min(player.pointIdx, last));
  }

  // One point further. Answers 'moved', or 'finished' past the last point
  // (the player stays on its last point).
  function step(player, track) {
    var n = track.points.length;
    if (player.pointIdx + 1 >= n) { player.pointIdx = pointIndex(player, track); player.finished = true; return 'finished'; }
    var a = track.points[player.pointIdx], b = track.points[player.pointIdx + 1];
    player.pointIdx++;
    player.dist += A.haversine(a.lat, a.lng, b.lat, b.lng);
    player.bearing = bearingAt(track.points, player.pointIdx, player.bearing);
    player.rotation = turn(player.rotation, player.bearing);
    return 'moved';
  }

  function normalisePrefs(raw) {
    var o = raw && typeof raw === 'object' ? raw : {};
    var size = Math.round(Number(o.size));
    return {
      trackColor: o.trackColor !== false,
      color: typeof o.color === 'string' && /^#[0-9a-f]{6}$/i.test(o.color) ? o.color : DEFAULT_COLOR,
      size: isFinite(size) && o.size !== null && o.size !== '' ? Math.max(16, Math.min(64, size)) : 32
    };
  }
  function readPrefs(storage) {
    try { return normalisePrefs(JSON.parse(storage.getItem(PREFS_KEY) || 'null')); } catch (e) { return normalisePrefs(null); }
  }
  function cursorColor(prefs, track) {
    if (!prefs.trackColor) return prefs.color;
    return track ? Geo.safeCssColor(track.color, DEFAULT_COLOR) : DEFAULT_COLOR;
  }

  // The popup's reading of a point: speed in km/h from the recorded speed or
  // the step from the previous point.
  function pointSpeedKmh(points, data, i) {
    var d = data[i] || {};
    if (typeof d.speed === 'number' && isFinite(d.speed)) return d.speed * 3.6;
    if (i < 1) return NaN;
    var a = Date.parse((data[i - 1] || {}).time), b = Date.parse(d.time);
    if (!(b > a)) return NaN;
    return A.haversine(points[i - 1].lat, points[i - 1].lng, points[i].lat, points[i].lng) / (b - a) * 3600;
  }

  var OxPlayerModel = {
    BASE_INTERVAL_MS: BASE_INTERVAL_MS, DEFAULT_COLOR: DEFAULT_COLOR, PREFS_KEY: PREFS_KEY,
    bearingAt: bearingAt, turn: turn, intervalMs: intervalMs, newPlayer: newPlayer, pointIndex: pointIndex, step: step,
    normalisePrefs: normalisePrefs, readPrefs: readPrefs, cursorColor: cursorColor, pointSpeedKmh: pointSpeedKmh
  };
  root.OxPlayerModel = OxPlayerModel;
  if (typeof module !== 'undefined') module.exports = OxPlayerModel;
})(typeof window !== 'undefined' ? window : globalThis);
