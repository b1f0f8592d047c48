// The settings window's controls for tracks and routes: the colours of new
// tracks, routes and road routes, the default track width and the two track
// point settings (also shown in the tracks window; both show one value).
// Controls write into the settings of the modules that use them.
(function (root) {
  'use strict';

  var doc = root.document;

  function el(id) { return doc.getElementById(id); }
  function tracks() { return root.OxTrackStore.state.settings; }
  function routes() { return root.OxRouteStore.state.settings; }
  function road() { return root.OxRoadRoutes ? root.OxRoadRoutes.settings : {}; }
  function colour(v, fallback) { return /^#[0-9a-f]{6}$/i.test(v) ? v : fallback; }

  // The colour input means nothing while the palette chooses.
  function modeLook(kind) {
    var palette = el('set-' + kind + '-color-mode').value === 'palette';
    el('set-color-' + kind).disabled = palette;
    el('set-color-' + kind + '-hint').hidden = !palette;
  }

  function fill() {
    var t = tracks(), r = routes();
    el('set-track-color-mode').value = t.trackColorMode === 'palette' ? 'palette' : 'fixed';
    el('set-color-track').value = colour(t.colorTrack, '#4adf7a');
    el('set-route-color-mode').value = r.routeColorMode === 'palette' ? 'palette' : 'fixed';
    el('set-color-route').value = colour(r.colorRoute, '#4a8adf');
    el('set-color-osrm').value = colour(road().colorOsrm, '#4a8adf');
    el('set-track-width').value = String(t.trackWidth);
    el('set-track-width-out').textContent = t.trackWidth + ' px';
    el('set-track-popup').value = t.trackPointPopup;
    el('set-track-edit-size').value = String(t.trackEditPointSize);
    el('set-track-edit-size-out').textContent = t.trackEditPointSize + ' px';
    modeLook('track');
    modeLook('route');
  }

  function colorsChanged() {
    var t = tracks(), r = routes();
    t.trackColorMode = el('set-track-color-mode').value;
    t.colorTrack = el('set-color-track').value;
    r.routeColorMode = el('set-route-color-mode').value;
    r.colorRoute = el('set-color-route').value;
    road().colorOsrm = el('set-color-osrm').value;
    var w = Math.round(Number(el('set-track-width').value));
    if (w >= 1 && w <= 8) t.trackWidth = w;
    fill();
  }
  function pointSettingsChanged() {
    root.OxTracks.setPointSettings(el('set-track-popup').value, el('set-track-edit-size').value);
    fill();
    if (root.OxTrackWindow) root.OxTrackWindow.fillPointSettings();
  }

  function init() {
    ['set-track-color-mode', 'set-color-track', 'set-route-color-mode', 'set-color-route', 'set-color-osrm', 'set-track-width']
      .forEach(function (id) { el(id).addEventListener('input', colorsChanged); });
    el('set-track-popup').addEventListener('change', pointSettingsChanged);
    el('set-track-edit-size').addEventListener('input', pointSettingsChanged);
    OxWindows.onOpen('settings-modal', fill);
    fill();
  }

  var OxObjectSettings = { init: init, fill: fill };
  root.OxObjectSettings = OxObjectSettings;
  if (typeof module !== 'undefined') module.exports = OxObjectSettings;
})(typeof window !== 'undefined' ? window : globalThis);
