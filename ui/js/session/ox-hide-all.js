// Hiding every working object from the map without touching the data: a
// snapshot of the layers that were on the map, put back later as far as
// their objects still exist. Each drawing module names its layers through
// workingLayers(); temporary ones are rebuilt on change, so a stale
// snapshot entry simply is no longer among them.
(function (root) {
  'use strict';

  var doc = root.document;
  var OWNERS = ['OxWaypoints', 'OxTracks', 'OxRoutes', 'OxRoadRoutes', 'OxRuler', 'OxSearch', 'OxDownloadArea'];
  var snapshot = null;        // layers taken off the map

  function map() { return root.OxMap && root.OxMap.map; }

  function ownedLayers() {
    var all = [];
    OWNERS.forEach(function (name) {
      var m = root[name];
      if (m && typeof m.workingLayers === 'function') {
        (m.workingLayers() || []).forEach(function (l) { if (l) all.push(l); });
      }
    });
    return all;
  }

  function updateButton() {
    var b = doc.getElementById('btn-hide-all');
    if (!b) return;
    var hidden = !!snapshot;
    b.classList.toggle('objects-hidden', hidden);
    b.title = hidden ? 'Показать рабочие объекты на карте' : 'Скрыть все рабочие объекты с карты';
    b.setAttribute('aria-label', b.title);
    b.setAttribute('aria-pressed', hidden ? 'true' : 'false');
    var use = b.querySelector('use');
    if (use) use.setAttribute('href', hidden ? '#ox-i-eye-off' : '#ox-i-eye');
  }

  function hideAll() {
    var m = map();
    var shown = ownedLayers().filter(function (l) { return m.hasLayer(l); });
    if (!shown.length) { root.OxNotices.showToast('На карте нет видимых рабочих объектов'); return false; }
    shown.forEach(function (l) { l.remove(); });
    snapshot = shown;
    updateButton();
    root.OxNotices.showToast('👁 Рабочие объекты скрыты. Данные не удалены');
    return true;
  }

  // Puts back what was visible and still belongs to a living object.
  function showAll(quiet) {
    if (!snapshot) return false;
    var m = map();
    var live = new Set(ownedLayers());
    snapshot.forEach(function (l) { if (live.has(l) && !m.hasLayer(l)) l.addTo(m); });
    snapshot = null;
    updateButton();
    if (root.OxTracks && typeof root.OxTracks.refreshPoints === 'function') root.OxTracks.refreshPoints();
    if (!quiet) root.OxNotices.showToast('Рабочие объекты снова показаны');
    return true;
  }

  // A layer drawn while the objects are hidden joins the hidden ones instead
  // of appearing on its own; showing them brings it back with the rest.
  function addLayer(layer) {
    if (snapshot) snapshot.push(layer);
    else layer.addTo(map());
    return layer;
  }

  function toggle() { if (snapshot) showAll(false); else hideAll(); }
  function showAllIfHidden() { return showAll(false); }
  function forget() { snapshot = null; updateButton(); }

  function init() {
    root.OxToolbar.registerAction('hide-all', toggle);
    updateButton();
  }

  var OxHideAll = {
    init: init, hideAll: hideAll, showAll: showAll, toggle: toggle, addLayer: addLayer, showAllIfHidden: showAllIfHidden, forget: forget,
    isHidden: function () { return !!snapshot; }
  };
  root.OxHideAll = OxHideAll;
  if (typeof module !== 'undefined') module.exports = OxHideAll;
})(typeof window !== 'undefined' ? window : globalThis);
