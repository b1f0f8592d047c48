// The track player: the tracks checked in the tracks window run at once, one
// arrow each, one point per tick, so crews can compare how cars drove a stage.
// Players are not kept in the session.
(function (root) {
  'use strict';

  var doc = root.document;
  var P = root.OxPlayerModel;
  var A = root.OxTrackStats;
  var S = root.OxTrackStore;

  var checked = new Set();       // track ids ticked in the list
  var players = [];              // {model, marker, timer, popup}
  var speed = 1;
  var prefs = null;

  function el(id) { return doc.getElementById(id); }
  function map() { return root.OxMap.map; }
  function toast(text, type) { root.showToast(text, type); }
  function storage() { try { return root.localStorage; } catch (e) { return null; } }
  function loadPrefs() { var s = storage(); prefs = s ? P.readPrefs(s) : P.normalisePrefs(null); }
  function savePrefs() { var s = storage(); try { if (s) s.setItem(P.PREFS_KEY, JSON.stringify(prefs)); } catch (e) { /* storage full: the choice lasts this run */ } }

  // ---- the arrow ----

  // Built as elements, not as text: the colour comes from a file and is
  // never read as markup.
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var ARROW_PATH = 'M50 6 L81.7 94 L57.9 80.8 L50 86.1 L42.1 80.8 L18.3 94 Z';
  function svgNode(tag, attributes) {
    var node = doc.createElementNS(SVG_NS, tag);
    Object.keys(attributes).forEach(function (k) { node.setAttribute(k, String(attributes[k])); });
    return node;
  }
  function arrowElement(color, size, rotation) {
    var svg = svgNode('svg', { 'class': 'player-arrow', width: size, height: size, viewBox: '0 0 100 100' });
    svg.style.transform = 'rotate(' + rotation + 'deg)';
    svg.appendChild(svgNode('path', { d: ARROW_PATH, fill: 'none', stroke: '#fff', 'stroke-width': 7.9, 'stroke-linejoin': 'round' }));
    svg.appendChild(svgNode('path', { d: ARROW_PATH, fill: color }));
    return svg;
  }
  function icon(pl) {
    var t = S.byId(pl.model.trackId);
    return root.L.divIcon({ className: 'player-cursor', html: arrowElement(P.cursorColor(prefs, t), prefs.size, pl.model.rotation),
      iconSize: [prefs.size, prefs.size], iconAnchor: [prefs.size / 2, prefs.size / 2] });
  }
  function rotate(pl) {
    var svg = pl.marker.getElement() && pl.marker.getElement().querySelector('svg');
    if (svg) svg.style.transform = 'rotate(' + pl.model.rotation + 'deg)';
  }

  function popupHtml(trackId) {
    var pl = players.find(function (x) { return x.model.trackId === trackId; });
    var t = S.byId(trackId);
    if (!pl || !t) return '';
    var i = P.pointIndex(pl.model, t), n = t.points.length, d = t.pointsData[i] || {}, p = t.points[i];
    var v = P.pointSpeedKmh(t.points, t.pointsData, i);
    var time = Date.parse(d.time);
    var esc = function (s) { return String(s).replace(/[&<>"]/g, function (c) { return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]; }); };
    return '<div class="player-popup"><b><span class="player-dot" style="background:' + esc(P.cursorColor(prefs, t)) + '"></span>' + esc(t.name || 'Трек') + '</b>' +
      '<div>точка ' + (i + 1) + ' из ' + n + ' · ' + Math.round(i / Math.max(1, n - 1) * 100) + '%</div>' +
      '<div>Скорость: ' + (v === v ? Math.round(v) + ' км/ч' : '—') + ' · Высота: ' + (typeof d.ele === 'number' ? Math.round(d.ele) + ' м' : '—') + '</div>' +
      '<div>Время: ' + (time === time ? new Date(time).toLocaleString('ru-RU', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }) : '—') + '</div>' +
      '<div>Пройдено: ' + OxTexts.fixed(pl.model.dist / 1000, 2) + ' км</div>' +
      '<div>' + p.lat.toFixed(5) + ', ' + p.lng.toFixed(5) + '</div></div>';
  }

  // ---- playing ----

  function remove(pl) {
    if (pl.timer) root.clearInterval(pl.timer);
    pl.marker.remove();
    players.splice(players.indexOf(pl), 1);
  }
  function tick(pl) {
    var t = S.byId(pl.model.trackId);
    if (!t) { remove(pl); buttons(); return; }
    if (P.step(pl.model, t) === 'finished') {
      root.clearInterval(pl.timer); pl.timer = null;
      var end = t.points[pl.model.pointIdx];
      pl.marker.setLatLng([end.lat, end.lng]);
      toast('✓ Трек "' + t.name + '" завершён');
      buttons();
      return;
    }
    var p = t.points[pl.model.pointIdx];
    pl.marker.setLatLng([p.lat, p.lng]);
    rotate(pl);
    if (pl.marker.isPopupOpen()) pl.marker.setPopupContent(popupHtml(t.id));
    notify3d();
  }
  function run(pl) {
    if (pl.timer) root.clearInterval(pl.timer);
    pl.model.paused = false;
    pl.timer = root.setInterval(function () { tick(pl); }, P.intervalMs(speed));
  }

  function play() {
    var paused = players.filter(function (pl) { return pl.model.paused; });
    if (paused.length) {
      paused.forEach(run);
      toast('▶ Продолжение');
      buttons();
      return;
    }
    stop();
    var tracks = S.state.tracks.filter(function (t) { return checked.has(t.id) && t.points.length >= 2; });
    if (!tracks.length) { toast('Отметьте треки для воспроизведения', 'warning'); return; }
    var bounds = [];
    tracks.forEach(function (t) {
      var model = P.newPlayer(t), p = t.points[0];
      var pl = { model: model, timer: null };
      pl.marker = root.L.marker([p.lat, p.lng], { icon: null, title: t.name, zIndexOffset: 2000, keyboard: false });
      pl.marker.setIcon(icon(pl));
      pl.marker.bindPopup(function () { return popupHtml(t.id); }, { autoPan: false });
      pl.marker.addTo(map());
      players.push(pl);
      t.points.forEach(function (q) { bounds.push([q.lat, q.lng]); });
      run(pl);
    });
    toast('▶ Воспроизведение ' + OxTexts.counted(tracks.length, 'tracksGen'));
    map().fitBounds(bounds, { padding: [60, 60], animate: false });
    buttons();
    notify3d();
  }
  function pause() {
    players.forEach(function (pl) { if (pl.timer) { root.clearInterval(pl.timer); pl.timer = null; pl.model.paused = true; } });
    toast('⏸ Пауза');
    buttons();
  }
  // One point further for every player that has not finished, while paused.
  function stepAll() {
    players.forEach(function (pl) {
      if (pl.timer) { root.clearInterval(pl.timer); pl.timer = null; }
      if (!pl.model.finished) { pl.model.paused = true; tick(pl); }
    });
    buttons();
  }
  function stop() {
    players.slice().forEach(remove);
    buttons();
    notify3d();
  }
  function stopForTrack(id) {
    players.filter(function (pl) { return pl.model.trackId === id; }).forEach(remove);
    checked.delete(id);
    buttons();
  }
  function setSpeed(v) {
    speed = Math.max(1, Math.min(50, Math.round(Number(v)) || 1));
    el('player-speed-out').textContent = speed + 'x';
    players.forEach(function (pl) { if (pl.timer) run(pl); });
  }
  function cursorChanged() {
    prefs = P.normalisePrefs({ trackColor: el('player-track-color').checked, color: el('player-color').value, size: el('player-size').value });
    savePrefs();
    fillPrefs();
    players.forEach(function (pl) { pl.marker.setIcon(icon(pl)); });
    notify3d();
  }
  function fillPrefs() {
    el('player-track-color').checked = prefs.trackColor;
    el('player-color').value = prefs.color;
    el('player-color').disabled = prefs.trackColor;
    el('player-size').value = String(prefs.size);
    el('player-size-out').textContent = prefs.size + ' px';
  }

  function buttons() {
    var start = el('player-start');
    if (!start) return;
    var running = players.some(function (pl) { return !!pl.timer; });
    var paused = !running && players.some(function (pl) { return pl.model.paused; });
    start.textContent = running ? 'Идёт…' : paused ? 'Продолжить' : 'Старт';
    start.title = running ? 'Воспроизведение идёт' : paused ? 'Продолжить воспроизведение' : 'Начать воспроизведение отмеченных треков';
    start.classList.toggle('playing', running);
  }

  // The 3D view shows the same players when it is open.
  function notify3d() { if (root.Ox3d && typeof root.Ox3d.setPlayers === 'function') root.Ox3d.setPlayers(); }
  var player3d = {
    features: function () {
      return players.map(function (pl) {
        var t = S.byId(pl.model.trackId), p = t ? t.points[P.pointIndex(pl.model, t)] : null;
        if (!p) return null;
        return { type: 'Feature', geometry: { type: 'Point', coordinates: [p.lng, p.lat] },
          properties: { id: t.id, bearing: ((pl.model.rotation % 360) + 360) % 360, size: prefs.size, color: P.cursorColor(prefs, t) } };
      }).filter(Boolean);
    },
    popupHtml: popupHtml
  };

  // The check box of a track's row in the list.
  function checkbox(t) {
    var box = doc.createElement('input');
    box.type = 'checkbox';
    box.className = 'track-play-check';
    box.title = 'Отметить для плеера треков';
    box.checked = checked.has(t.id);
    box.addEventListener('click', function (e) { e.stopPropagation(); });
    box.addEventListener('change', function () { if (box.checked) checked.add(t.id); else checked.delete(t.id); });
    return box;
  }

  function init() {
    loadPrefs();
    el('player-start').addEventListener('click', play);
    el('player-pause').addEventListener('click', pause);
    el('player-step').addEventListener('click', stepAll);
    el('player-stop').addEventListener('click', stop);
    el('player-speed').addEventListener('input', function () { setSpeed(el('player-speed').value); });
    ['player-track-color', 'player-color', 'player-size'].forEach(function (id) { el(id).addEventListener('input', cursorChanged); });
    el('player-track-color').addEventListener('change', cursorChanged);
    fillPrefs();
    setSpeed(1);
    buttons();
  }

  var OxTrackPlayer = {
    init: init, play: play, pause: pause, step: stepAll, stop: stop, stopForTrack: stopForTrack, setSpeed: setSpeed,
    checkbox: checkbox, check: function (id, on) { if (on === false) checked.delete(id); else checked.add(id); },
    players: function () {
      return players.map(function (pl) { return { trackId: pl.model.trackId, pointIdx: pl.model.pointIdx, rotation: pl.model.rotation, paused: pl.model.paused, running: !!pl.timer }; });
    },
    prefs: function () { return Object.assign({}, prefs); }
  };
  root.OxTrackPlayer = OxTrackPlayer;
  root.oxdPlayer3d = player3d;
  ['playSelectedTracks', 'pauseTrackPlayer', 'stopTrackPlayer'].forEach(function (n, k) { root[n] = [play, pause, stop][k]; });
  root.stopTrackPlayerForTrack = stopForTrack;
})(typeof window !== 'undefined' ? window : globalThis);
