// The display settings: where each one lives in the stores and views, the
// settings window's controls (filled on opening, applied by "Сохранить"),
// and the work folder card. The settings travel in the session.
(function (root) {
  'use strict';

  var doc = root.document;
  var S = root.OxSessionState;
  // Values with no home in another module yet (search marker, Live).
  var own = { colorOsrm: '#4a8adf', colorSearch: '#4a8adf', liveMarkerSize: 3, liveLabelSize: 3 };

  function el(id) { return doc.getElementById(id); }
  function wpSettings() { return root.OxWaypointStore.settings; }
  function trackSettings() { return root.OxTrackStore.state.settings; }
  function routeSettings() { return root.OxRouteStore.state.settings; }
  function look() { return root.OxWaypoints ? root.OxWaypoints.look : {}; }

  // The settings as the program uses them now.
  function current() {
    var w = wpSettings(), t = trackSettings(), r = routeSettings(), l = look();
    return S.normaliseSettings({
      defaultRadius: w.defaultRadius, colorWpt: w.colorWpt,
      trackColorMode: t.trackColorMode, colorTrack: t.colorTrack, trackWidth: t.trackWidth,
      trackPointPopup: t.trackPointPopup, trackEditPointSize: t.trackEditPointSize,
      routeColorMode: r.routeColorMode, colorRoute: r.colorRoute,
      colorRadiusFill: l.colorRadiusFill, colorRadiusStroke: l.colorRadiusStroke, radiusOpacity: l.radiusOpacity, iconSize: l.iconSize,
      colorOsrm: own.colorOsrm, colorSearch: own.colorSearch, liveMarkerSize: own.liveMarkerSize, liveLabelSize: own.liveLabelSize,
      theme: root.OxTheme ? root.OxTheme.getTheme() : 'light'
    }, false);
  }

  // Puts settings into effect. raw from a stored state: missing colour
  // modes mean the palette, a missing theme leaves the theme alone.
  function apply(raw, fromState) {
    var v = S.normaliseSettings(raw, !!fromState);
    var w = wpSettings(), t = trackSettings(), r = routeSettings(), l = look();
    w.defaultRadius = v.defaultRadius; w.colorWpt = v.colorWpt;
    t.trackColorMode = v.trackColorMode; t.colorTrack = v.colorTrack; t.trackWidth = v.trackWidth;
    r.routeColorMode = v.routeColorMode; r.colorRoute = v.colorRoute;
    l.colorRadiusFill = v.colorRadiusFill; l.colorRadiusStroke = v.colorRadiusStroke;
    l.radiusOpacity = v.radiusOpacity; l.iconSize = v.iconSize;
    own.colorOsrm = v.colorOsrm; own.colorSearch = v.colorSearch;
    own.liveMarkerSize = v.liveMarkerSize; own.liveLabelSize = v.liveLabelSize;
    t.trackPointPopup = v.trackPointPopup; t.trackEditPointSize = v.trackEditPointSize;
    doc.documentElement.style.setProperty('--wp-icon-size', (v.iconSize + 4) + 'px');
    if (root.OxRoadRoutes && typeof root.OxRoadRoutes.setColor === 'function') root.OxRoadRoutes.setColor(v.colorOsrm);
    if (root.OxWaypoints) root.OxWaypointStore.state.waypoints.forEach(function (p) { root.OxWaypoints.refreshWaypoint(p); });
    if (root.OxTracks && root.OxTracks.refreshPoints) root.OxTracks.refreshPoints();
    var hasTheme = !fromState || (raw && raw.theme);
    if (hasTheme && root.OxTheme && root.OxTheme.getTheme() !== v.theme) root.OxTheme.setTheme(v.theme);
    if (root.OxTrackWindow && root.OxTrackWindow.refresh) root.OxTrackWindow.refresh();
    return v;
  }

  // ---- the window ----

  var SUFFIX = { iconSize: ' px', trackWidth: ' px', trackEditPointSize: ' px', radiusOpacity: '%' };

  function showOutput(key) {
    var out = el('set-' + key + '-out'), input = el('set-' + key);
    if (out && input) out.textContent = input.value + (SUFFIX[key] || '');
  }

  function fillControls(v) {
    S.SETTINGS.forEach(function (rule) {
      var c = el('set-' + rule.key);
      if (c) c.value = String(v[rule.key]);
      showOutput(rule.key);
    });
    var theme = el('theme-select');
    if (theme) theme.value = v.theme;
    modeChanged();
  }

  function readControls() {
    var raw = {};
    S.SETTINGS.forEach(function (rule) {
      var c = el('set-' + rule.key);
      if (c) raw[rule.key] = c.value;
    });
    var theme = el('theme-select');
    raw.theme = theme ? theme.value : current().theme;
    return S.normaliseSettings(raw, false);
  }

  // A fixed colour only matters in "Один цвет".
  function modeChanged() {
    [['trackColorMode', 'colorTrack'], ['routeColorMode', 'colorRoute']].forEach(function (pair) {
      var mode = el('set-' + pair[0]), color = el('set-' + pair[1]);
      if (mode && color) {
        color.disabled = mode.value === 'palette';
        color.title = color.disabled ? 'Цвет выбирается автоматически из палитры' : '';
      }
    });
  }

  function fillWorkFolder() {
    var wf = root.OxWorkFolder;
    var path = wf.path(), error = wf.error();
    var text = path ? path + (error ? ' — ' + error : '') : 'Не создана' + (error ? ': ' + error : '');
    el('work-folder-path').textContent = text;
    el('work-folder-path').title = text;
  }

  function openFolder() {
    return root.OxWorkFolder.openInFileManager().catch(function (err) {
      root.OxNotices.showToast(err && err.message ? err.message : 'Не удалось открыть папку', 'error');
    });
  }

  function save() {
    apply(readControls(), false);
    if (root.OxSession) root.OxSession.saveState();
    root.OxWindows.closeModal('settings-modal');
    root.OxNotices.showToast('Настройки сохранены');
  }

  function init() {
    root.OxWindows.onOpen('settings-modal', function () { fillControls(current()); fillWorkFolder(); });
    S.SETTINGS.forEach(function (rule) {
      var c = el('set-' + rule.key);
      if (c) c.addEventListener('input', function () { showOutput(rule.key); });
    });
    ['trackColorMode', 'routeColorMode'].forEach(function (k) { el('set-' + k).addEventListener('change', modeChanged); });
    el('settings-save').addEventListener('click', save);
    el('work-folder-open').addEventListener('click', openFolder);
    // The route store starts out with the track colours; routes have their own defaults.
    var start = current(), d = S.defaultSettings();
    start.routeColorMode = d.routeColorMode;
    start.colorRoute = d.colorRoute;
    apply(start, false);
  }

  var OxSettings = { init: init, current: current, apply: apply, fillControls: fillControls, readControls: readControls, own: own };
  root.OxSettings = OxSettings;
  if (typeof module !== 'undefined') module.exports = OxSettings;
})(typeof window !== 'undefined' ? window : globalThis);
