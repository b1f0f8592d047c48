// The "Кэш карт" tab of the settings: the cache's switches and limit, what it
// holds, this run's hits and misses, and clearing it.
(function (root) {
  'use strict';
  var doc = root.document;
  var M = root.OxTileCacheModel;
  var C = root.OxTileCache;

  function el(id) { return doc.getElementById(id); }

  function showLimit(gb) { el('cache-limit-out').textContent = gb + ' ГБ'; }

  function statRow(row) {
    var li = doc.createElement('li');
    var name = doc.createElement('span');
    name.textContent = row.name;
    var figures = doc.createElement('span');
    figures.className = 'muted';
    figures.textContent = M.formatSize(row.size) + ' · ' + M.groupDigits(row.count) + ' т.';
    li.append(name, figures);
    return li;
  }

  // The name the layer window shows the map under.
  function shownName(name) {
    var B = root.OxBaseLayers;
    return B.layerDisplayName(B.resolveBaseLayerName(name, root.OxMap.state.tileCatalog));
  }

  function refresh() {
    el('cache-enabled').checked = C.enabled();
    el('cache-prefetch').checked = C.prefetch();
    var gb = Math.max(M.MIN_GB, Math.min(M.MAX_GB, Math.round(C.limitBytes() / M.GIB)));
    el('cache-limit').value = String(gb);
    showLimit(gb);
    var s = C.session();
    el('cache-session').textContent = 'Сессия: ' + s.hits + ' попаданий / ' + s.misses + ' промахов';
    return C.open().then(function () {
      return Promise.all([C.totals(), C.getLayerStats(shownName)]);
    }).then(function (r) {
      var totals = r[0];
      el('cache-used').textContent = 'Занято: ' + M.formatSize(totals.totalSize) + ' · ' + M.groupDigits(totals.tileCount) + ' ' + OxTexts.plural(totals.tileCount, OxTexts.FORMS.tiles);
      var pct = M.fillPercent(totals.totalSize, C.limitBytes());
      el('cache-bar-fill').style.width = pct + '%';
      el('cache-bar-fill').parentNode.setAttribute('aria-valuenow', String(pct));
      var list = el('cache-layer-stats');
      list.textContent = '';
      if (!r[1].length) {
        var empty = doc.createElement('li');
        empty.className = 'muted';
        empty.textContent = 'Кэш пуст';
        list.append(empty);
      } else {
        r[1].forEach(function (row) { list.append(statRow(row)); });
      }
      el('tab-cache').dataset.total = String(totals.totalSize);
      el('tab-cache').dataset.refreshed = String(Date.now());
    });
  }

  function clearCache() {
    return root.OxNotices.oxdConfirmDanger('Очистить весь кэш карт?', 'Очистить').then(function (ok) {
      if (!ok) return null;
      return C.clearAll().then(function () {
        root.OxNotices.showToast('🗑 Кэш карт очищен');
        return refresh();
      });
    });
  }

  function init() {
    var tab = el('tab-cache');
    if (!tab) return;
    tab.addEventListener('ox-tab-shown', refresh);
    root.OxWindows.onOpen('settings-modal', function () { if (!tab.hidden) refresh(); });
    el('cache-enabled').addEventListener('change', function (e) { C.setEnabled(e.target.checked); });
    el('cache-prefetch').addEventListener('change', function (e) { C.setPrefetch(e.target.checked); });
    el('cache-limit').addEventListener('input', function (e) {
      var gb = Number(e.target.value);
      showLimit(gb);
      C.setLimit(gb * M.GIB);
      el('cache-bar-fill').style.width = M.fillPercent(Number(tab.dataset.total || 0), C.limitBytes()) + '%';
    });
    el('cache-clear').addEventListener('click', clearCache);
  }

  root.OxCacheTab = { init: init, refresh: refresh };
})(typeof window !== 'undefined' ? window : globalThis);
