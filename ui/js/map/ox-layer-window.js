// The "Карта и слои" window: its map lists built from the section rows, the
// current base marked, and the catalogue's overlays listed once it arrived.
(function (root) {
  'use strict';

  var doc = root.document;
  var B = root.OxBaseLayers;
  var pointerOnRow = false;
  var rebuildAfterRelease = false;

  function mapRow(row, current) {
    var el = doc.createElement('div');
    el.className = 'layer-row' + (row.label === current ? ' active' : '') + (row.hidden ? ' hidden-map' : '');
    el.setAttribute('role', 'button');
    el.tabIndex = 0;
    el.dataset.action = 'set-layer';
    el.dataset.label = row.label;
    el.dataset.id = row.id;
    el.innerHTML = oxIcon(B.getLayerIcon(row.label)) + '<span class="layer-text"></span>' + (row.hidden
      ? '<button class="link-btn row-eye" data-action="toggle-hidden">Показать в списке</button>'
      : '<button class="icon-btn row-eye" data-action="toggle-hidden" title="Скрыть из списка">' + oxIcon('eye') + '</button>');
    el.querySelector('.layer-text').textContent = row.text;
    return el;
  }

  function headingRow(row) {
    var el = doc.createElement('div');
    el.className = 'layer-heading';
    el.textContent = row.heading;
    return el;
  }

  function renderSection(listId, section) {
    var list = doc.getElementById(listId);
    if (!list) return;
    var catalog = OxMap.state.tileCatalog;
    var rows = B.layerSectionRows(B.builtinRows(section), catalog ? catalog.base : null, section);
    var order = root.OxLayerOrder;
    if (order) rows = order.prepareRows(section, rows);
    var current = OxMap.state.currentBaseLayerName;
    list.replaceChildren.apply(list, rows.map(function (r) { return r.heading ? headingRow(r) : mapRow(r, current); }));
    if (order) {
      order.appendReset(list, section);
      order.bind(list, section, function () { renderSection(listId, section); });
    }
  }

  function renderOverlays(catalog) {
    var list = doc.getElementById('list-overlay');
    if (!list || !catalog) return;
    if (root.OxLayers && root.OxLayers.renderOverlayList(catalog)) return;
    list.replaceChildren.apply(list, catalog.overlays.map(function (e) {
      var row = doc.createElement('label');
      row.className = 'overlay-row inert-control';
      row.dataset.waits = 'Оверлейные слои';
      row.innerHTML = '<input type="checkbox" disabled><span></span>';
      row.querySelector('span').textContent = e.label;
      return row;
    }));
  }

  // A catalogue that could not be had, with the reason; the built-in maps stay listed.
  function showCatalogFailure(reason) {
    var list = doc.getElementById('list-overlay');
    if (!list || OxMap.state.tileCatalog) return;
    var p = doc.createElement('p');
    p.className = 'muted catalog-failure';
    p.textContent = 'Каталог карт не загружен: ' + reason + '. Повторить — кнопка «Обновить каталог с сервера».';
    list.replaceChildren(p);
  }

  function buildLayerUI() {
    if (pointerOnRow) { rebuildAfterRelease = true; return; }
    renderSection('list-free', 'free');
    renderSection('list-premium', 'premium');
    var catalog = OxMap.state.tileCatalog;
    if (!catalog) return;
    renderOverlays(catalog);
    if (root.OxDownload && typeof root.OxDownload.refillLayerLists === 'function') root.OxDownload.refillLayerLists();
    if (root.OxLayers && typeof root.OxLayers.refresh === 'function') root.OxLayers.refresh();
  }

  function initLayerWindow() {
    var body = doc.getElementById('layers-sections');
    body.addEventListener('pointerdown', function (e) { if (e.target.closest('.layer-row')) pointerOnRow = true; });
    doc.addEventListener('pointerup', function () {
      if (!pointerOnRow) return;
      pointerOnRow = false;
      if (rebuildAfterRelease) { rebuildAfterRelease = false; setTimeout(buildLayerUI, 0); }
    });
    body.addEventListener('keydown', function (e) {
      var row = e.target.closest('.layer-row');
      if (row && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); OxMap.setLayer(row.dataset.label, row); }
    });
    OxToolbar.registerAction('set-layer', function (row) { OxMap.setLayer(row.dataset.label, row); });
    OxToolbar.registerAction('refresh-catalog', function () { OxMap.refreshTileCatalog(); });
    var hidden = root.OxHiddenLayers;
    if (hidden) {
      OxToolbar.registerAction('toggle-hidden', function (btn) { hidden.toggleLayerHidden(btn.closest('.layer-row').dataset.id); });
      OxToolbar.registerAction('show-hidden', function () { hidden.showHiddenLayersManager(); });
    }
    if (root.OxSectionOrder) root.OxSectionOrder.init(body);
    // Opening refreshes the offline list once the offline map list exists.
    OxWindows.onOpen('layers-modal', function () {
      if (root.OxOfflineMaps && typeof root.OxOfflineMaps.refreshList === 'function') root.OxOfflineMaps.refreshList();
    });
  }

  var OxLayerWindow = { buildLayerUI: buildLayerUI, initLayerWindow: initLayerWindow, showCatalogFailure: showCatalogFailure };
  root.OxLayerWindow = OxLayerWindow;
  root.buildLayerUI = buildLayerUI;
  if (typeof module !== 'undefined') module.exports = OxLayerWindow;
})(typeof window !== 'undefined' ? window : globalThis);
