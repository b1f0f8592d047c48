// The user's own tile sources ("Мои карты"): typed in or read from a
// map-source XML file, kept in local storage, listed in the layer window and
// usable as the base or as a layer over it. The checks and the XML reading are
// plain functions over text; the window parts need the document.
(function (root) {
  'use strict';

  var doc = root.document;
  var Xml = root.OxXml || (typeof require !== 'undefined' ? require('../files/ox-xml.js') : null);
  var KEY = 'oxd-custom-layers';
  var DEFAULT_MAX_ZOOM = 18;
  // A map-source file is a few hundred bytes; anything far larger is not one.
  var XML_MAX_CHARS = 256 * 1024;

  var custom = [];
  var loaded = false;

  // ---- pure parts ----

  function hasTilePlaceholders(url) { return /\{z\}/.test(url) && /\{x\}/.test(url) && /\{y\}/.test(url); }

  function intOr(v, fallback) {
    var n = parseInt(String(v == null ? '' : v).trim(), 10);
    return isFinite(n) ? n : fallback;
  }

  // Only web addresses: the layer is fetched by the page, and any other
  // scheme would let a map file reach the disk or run script.
  function isWebTemplate(url) { return /^https?:\/\/[^\s/]+/i.test(url); }

  // fields: {name, url, maxZoom, tms, subdomains} as typed → {map} or {error}.
  function validateCustom(fields, now) {
    var name = String(fields.name == null ? '' : fields.name).trim();
    var url = String(fields.url == null ? '' : fields.url).trim();
    if (!name || !url) return { error: '⚠ Укажите название и URL' };
    if (!hasTilePlaceholders(url)) return { error: '⚠ URL должен содержать {x}, {y}, {z}' };
    if (!isWebTemplate(url)) return { error: '⚠ URL должен начинаться с http:// или https://' };
    var sub = String(fields.subdomains == null ? '' : fields.subdomains).trim();
    return {
      map: {
        name: name,
        url: url,
        maxZoom: Math.max(1, Math.min(22, intOr(fields.maxZoom, DEFAULT_MAX_ZOOM))),
        tms: fields.tms === true || fields.tms === 'true' || fields.tms === '1',
        subdomains: sub || 'abc',
        id: now == null ? Date.now() : now
      }
    };
  }

  function firstText(tree, names) {
    for (var i = 0; i < names.length; i++) {
      var node = tree.name === names[i] ? tree : Xml.descendant(tree, names[i]);
      if (node) return Xml.textContent(node).trim();
    }
    return null;
  }

  // A map-source XML file → {map} or {error}; nothing in it is fetched or expanded.
  function parseMapSourceXml(text, fileName, now) {
    var tree;
    try {
      if (typeof text !== 'string') throw new Error('файл не текстовый');
      if (text.length > XML_MAX_CHARS) throw new Error('файл слишком большой для описания карты');
      tree = Xml.parseTree(text);
      if (!tree) throw new Error('в файле нет элементов');
    } catch (e) {
      return { error: '⚠ Ошибка разбора XML: ' + (e && e.message ? e.message : String(e)) };
    }
    var name = firstText(tree, ['name']) || String(fileName || '').replace(/\.[^.\\/]*$/, '').trim();
    var url = (firstText(tree, ['url']) || '').replace(/\{\$zoom\}/g, '{z}').replace(/\{\$z\}/g, '{z}')
      .replace(/\{\$x\}/g, '{x}').replace(/\{\$y\}/g, '{y}');
    if (!hasTilePlaceholders(url)) return { error: '⚠ URL в XML не содержит {x}, {y}, {z}' };
    var maxText = firstText(tree, ['maxzoom', 'max_zoom']);
    var r = validateCustom({
      name: name || 'Карта',
      url: url,
      maxZoom: maxText,
      tms: (firstText(tree, ['tms']) || '').toLowerCase() === 'true',
      subdomains: 'abc'
    }, now);
    return r;
  }

  function normalizeList(raw) {
    var seen = {};
    return (Array.isArray(raw) ? raw : []).filter(function (m) {
      if (!m || typeof m !== 'object' || typeof m.name !== 'string' || !m.name.trim() || typeof m.url !== 'string') return false;
      var id = Number(m.id);
      if (!isFinite(id) || seen[id]) return false;
      seen[id] = true;
      return true;
    }).map(function (m) {
      return { name: m.name.trim(), url: m.url, maxZoom: intOr(m.maxZoom, DEFAULT_MAX_ZOOM), tms: m.tms === true,
        subdomains: typeof m.subdomains === 'string' && m.subdomains ? m.subdomains : 'abc', id: Number(m.id) };
    });
  }

  // ---- storage and the window ----

  function storageGet() { try { return root.localStorage.getItem(KEY); } catch (e) { return null; } }
  function store() { try { root.localStorage.setItem(KEY, JSON.stringify(custom)); } catch (e) { /* a convenience only */ } }
  function toast(text, type) { if (root.OxNotices) root.OxNotices.showToast(text, type); }

  function loadCustomLayers() {
    var raw = null;
    try { raw = JSON.parse(storageGet()); } catch (e) { raw = null; }
    custom = normalizeList(raw);
    loaded = true;
    return custom.slice();
  }

  // The map may be built from a remembered name before the list is drawn.
  function ensureLoaded() { if (!loaded) loadCustomLayers(); }
  function list() { ensureLoaded(); return custom.slice(); }
  function byName(name) { ensureLoaded(); return custom.filter(function (m) { return m.name === name; })[0] || null; }
  function byId(id) { ensureLoaded(); return custom.filter(function (m) { return String(m.id) === String(id); })[0] || null; }

  // A plain tile layer of the map (never cached: the user's own server decides).
  function layerOf(m, extra) {
    var opts = Object.assign({ maxZoom: 22, maxNativeZoom: m.maxZoom || DEFAULT_MAX_ZOOM, subdomains: (m.subdomains || 'abc').split('') }, extra || {});
    if (m.tms) opts.oxTms = true;
    return new root.OxMap.TileLayer(m.url, opts);
  }

  function makeLayer(name) {
    var m = byName(name);
    return m && root.OxMap ? layerOf(m) : null;
  }

  function add(map) {
    custom.push(map);
    store();
    renderCustomLayers();
    if (root.OxLayers) root.OxLayers.refresh();
  }

  function formEl(id) { return doc.getElementById(id); }

  function openForm() {
    if (root.OxWindows) root.OxWindows.openModal('custom-map-modal');
  }

  function addCustomLayer() {
    var r = validateCustom({
      name: formEl('custom-map-name').value,
      url: formEl('custom-map-url').value,
      maxZoom: formEl('custom-map-maxzoom').value,
      tms: formEl('custom-map-tms').value === '1',
      subdomains: formEl('custom-map-subdomains').value
    });
    if (r.error) { toast(r.error, 'warning'); return false; }
    add(r.map);
    if (root.OxWindows) root.OxWindows.closeModal('custom-map-modal');
    formEl('custom-map-name').value = '';
    formEl('custom-map-url').value = '';
    toast('✓ Карта добавлена: ' + r.map.name);
    return true;
  }

  function importMapSourceXml(text, fileName) {
    var r = parseMapSourceXml(text, fileName);
    if (r.error) { toast(r.error, 'warning'); return false; }
    add(r.map);
    if (root.OxWindows) root.OxWindows.closeModal('custom-map-modal');
    toast('✓ Импортирована карта: ' + r.map.name);
    return true;
  }

  function importXmlFile() {
    if (!root.OxFileIo || typeof root.OxFileIo.openFile !== 'function') return Promise.resolve();
    return root.OxFileIo.openFile('.xml,.XML', function (text, name) { importMapSourceXml(text, name); });
  }

  function deleteCustomLayer(id) {
    custom = custom.filter(function (m) { return String(m.id) !== String(id); });
    store();
    renderCustomLayers();
    if (root.OxLayers) root.OxLayers.refresh();
    toast('Карта удалена');
  }

  function setCustomLayer(id, rowElement, options) {
    var m = byId(id);
    var om = root.OxMap;
    if (!m || !om) return false;
    var s = om.state;
    // The user's choice now: a catalogue map still waiting for the catalogue is dropped.
    s.pendingCatalogLayer = null;
    om.deactivateActiveOfflineMapsForOnlineBase();
    var layer = layerOf(m);
    var wasYandex = root.OxBaseLayers.needsYandexProjection(s.currentBaseLayerName);
    if (s.currentBaseLayer) s.map.removeLayer(s.currentBaseLayer);
    if (wasYandex && root.OxLayers) root.OxLayers.refresh();
    om.switchCRS(false);
    s.currentBaseLayer = layer;
    s.currentBaseLayerName = 'custom:' + m.name;
    s.baseHeld = false;
    layer.addTo(s.map);
    om.updateBaseLayerStatusText();
    doc.querySelectorAll('.layer-row[data-label]').forEach(function (row) { row.classList.remove('active'); });
    var row = rowElement || doc.querySelector('.layer-row[data-custom-id="' + m.id + '"]');
    if (row) row.classList.add('active');
    s.map.fire('baselayerchange', { layer: layer, name: s.currentBaseLayerName });
    if (!(options && options.quiet)) {
      if (root.OxWindows) root.OxWindows.closeModal('layers-modal');
      toast('Карта: ' + m.name);
    }
    if (root.OxLayers) root.OxLayers.refresh();
    return true;
  }

  function customRow(m) {
    var el = doc.createElement('div');
    var active = root.OxMap && root.OxMap.state.currentBaseLayerName === 'custom:' + m.name;
    el.className = 'layer-row custom-row' + (active ? ' active' : '');
    el.setAttribute('role', 'button');
    el.tabIndex = 0;
    el.dataset.customId = String(m.id);
    el.dataset.orderKey = String(m.id);
    el.innerHTML = (root.oxIcon ? root.oxIcon('map') : '') + '<span class="layer-text"></span><span class="muted custom-kind"></span>' +
      '<button type="button" class="icon-btn custom-delete" title="Удалить карту">' + (root.oxIcon ? root.oxIcon('delete') : '×') + '</button>';
    el.querySelector('.layer-text').textContent = m.name;
    el.querySelector('.custom-kind').textContent = (m.tms ? 'TMS' : 'XYZ') + ' z' + m.maxZoom;
    return el;
  }

  function renderCustomLayers() {
    var listEl = formEl('list-custom');
    if (!listEl) return;
    var section = listEl.closest('.layer-section');
    if (section) section.classList.toggle('empty', !custom.length);
    var rows = custom.map(function (m) { return { id: String(m.id), map: m }; });
    var order = root.OxLayerOrder;
    if (order) rows = order.apply('custom', rows, function (k) { return [k]; });
    listEl.replaceChildren.apply(listEl, rows.map(function (r) { return customRow(r.map); }));
    if (order) order.appendReset(listEl, 'custom');
  }

  function init() {
    loadCustomLayers();
    var listEl = formEl('list-custom');
    if (!listEl) return;
    renderCustomLayers();
    if (root.OxLayerOrder) root.OxLayerOrder.bind(listEl, 'custom', renderCustomLayers);
    listEl.addEventListener('click', function (e) {
      var del = e.target.closest('.custom-delete');
      var row = e.target.closest('.custom-row');
      if (!row) return;
      if (del) { deleteCustomLayer(row.dataset.customId); return; }
      setCustomLayer(row.dataset.customId, row);
    });
    listEl.addEventListener('keydown', function (e) {
      var row = e.target.closest('.custom-row');
      if (row && e.target === row && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); setCustomLayer(row.dataset.customId, row); }
    });
    var addBtn = formEl('btn-custom-add');
    if (addBtn) addBtn.addEventListener('click', openForm);
    formEl('custom-map-submit').addEventListener('click', addCustomLayer);
    formEl('custom-map-import').addEventListener('click', function () {
      importXmlFile().catch(function (e) { console.error('custom map import:', e); });
    });
  }

  var OxCustomMaps = {
    KEY: KEY, XML_MAX_CHARS: XML_MAX_CHARS,
    validateCustom: validateCustom, parseMapSourceXml: parseMapSourceXml, normalizeList: normalizeList,
    init: init, list: list, byName: byName, byId: byId, makeLayer: makeLayer, layerOf: layerOf,
    loadCustomLayers: loadCustomLayers, addCustomLayer: addCustomLayer, deleteCustomLayer: deleteCustomLayer,
    renderCustomLayers: renderCustomLayers, setCustomLayer: setCustomLayer, importMapSourceXml: importMapSourceXml,
    importXmlFile: importXmlFile
  };
  root.OxCustomMaps = OxCustomMaps;
  ['loadCustomLayers', 'addCustomLayer', 'deleteCustomLayer', 'renderCustomLayers', 'setCustomLayer', 'importMapSourceXml']
    .forEach(function (n) { root[n] = OxCustomMaps[n]; });
  if (typeof module !== 'undefined') module.exports = OxCustomMaps;
})(typeof window !== 'undefined' ? window : globalThis);
