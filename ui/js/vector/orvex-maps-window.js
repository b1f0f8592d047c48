// Where the user manages vector map areas: the block of downloaded areas in
// "Карта и слои" with the settings of the area on screen, the catalogue window
// "Orvex Maps по областям" (download, update, check, stop, delete) and the
// marks that say a newer build of a downloaded area is on the server.
// The map view side of OrvexMaps is used only where it exists.
(function (root) {
  'use strict';

  var doc = root.document;
  var T = root.OrvexMapsTexts;
  var Marks = root.OrvexMapsMarks;
  var esc = function (s) { return root.OxUtil.escapeHtml(s); };

  var WINDOW_ID = 'oxmaps-modal';
  var SETTINGS_OPEN_KEY = 'oxd-oxmaps-settings-open';
  var OSM = 'OpenStreetMap';

  function M() { return root.OrvexMaps; }
  function st() { return M().state; }
  function has(name) { return typeof M()[name] === 'function'; }
  function el(id) { return doc.getElementById(id); }
  function cssId(id) { return root.CSS && typeof root.CSS.escape === 'function' ? root.CSS.escape(id) : id; }
  function toast(text) { if (typeof root.showToast === 'function') root.showToast(text); }
  function core() { return root.OrvexMapsCore; }

  // ---- what the map view side answers (read from storage while it is absent) ----

  function activeId() {
    if (has('activeId')) return M().activeId();
    var name = root.OxMap && root.OxMap.state ? root.OxMap.state.currentBaseLayerName : '';
    return typeof name === 'string' && name.indexOf('oxmap:') === 0 ? name.slice(6) : null;
  }
  function themeFor(id) {
    if (has('themeFor')) return M().themeFor(id);
    var U = root.OxUtil;
    return core().normalizeTheme(U.getItem('oxd-oxmaps-theme:' + id) || U.getItem('oxd-oxmaps-theme'));
  }
  function relief() {
    return has('relief') ? M().relief() : core().normalizeRelief(root.OxUtil.readJSON('oxd-oxmaps-relief', null));
  }
  function poi() { return has('poi') ? M().poi() : core().parsePoi(root.OxUtil.getItem('oxd-oxmaps-poi')); }
  function autoSwitch() { return has('autoSwitch') ? M().autoSwitch() : root.OxUtil.getItem('oxd-oxmaps-autoswitch') !== 'false'; }

  // Without the map view side there is no map to restyle: the choices are only stored.
  function setTheme(id, theme) {
    if (has('setTheme')) return M().setTheme(id, theme);
    root.OxUtil.setItem('oxd-oxmaps-theme:' + id, theme);
    root.OxUtil.setItem('oxd-oxmaps-theme', theme);
    redrawAll();
  }
  function setRelief(patch) {
    if (has('setRelief')) return M().setRelief(patch);
    root.OxUtil.writeJSON('oxd-oxmaps-relief', core().normalizeRelief(Object.assign({}, relief(), patch)));
  }
  function setPoi(groups) {
    if (has('setPoi')) return M().setPoi(groups);
    root.OxUtil.setItem('oxd-oxmaps-poi', core().formatPoi(groups));
  }
  function setAutoSwitch(on) {
    if (has('setAutoSwitch')) M().setAutoSwitch(on);
    else root.OxUtil.setItem('oxd-oxmaps-autoswitch', on ? 'true' : 'false');
  }

  function showRegion(id, rowEl) {
    if (has('showRegion')) return M().showRegion(id, rowEl);
    // Until the map view side is present, choosing an area is a plain base switch.
    return root.OxMap.setLayer('oxmap:' + id, rowEl);
  }

  // ---- the catalogue window ----

  var windowOpen = function () { return root.OxWindows.isOpen(WINDOW_ID); };

  function openWindow() {
    root.OxWindows.openModal(WINDOW_ID);
    setStatus({ text: 'Загрузка списка…', warn: false });
    var m = M();
    return Promise.all([m.refreshLocal(), m.loadCatalog({ quiet: true })]).then(function () {
      renderWindow();
      renderLayerSection();
      refreshUpdateMarks();
    });
  }

  function setStatus(line) {
    var s = el('oxmaps-status');
    if (!s) return;
    s.textContent = line.text;
    s.classList.toggle('warn', !!line.warn);
  }

  function formatDate(d) { return d.toLocaleString('ru-RU'); }

  function renderWindow() {
    if (!el(WINDOW_ID)) return;
    var state = st();
    setStatus(T.statusLine(state, formatDate));
    var list = el('oxmaps-list');
    var parts = [];
    T.groups(state, state.filter).forEach(function (g) {
      var h = doc.createElement('h3');
      h.className = 'oxmaps-group' + (g.ids.length ? '' : ' muted');
      h.textContent = g.title;
      parts.push(h);
      g.ids.forEach(function (id) { parts.push(itemElement(id)); });
    });
    list.replaceChildren.apply(list, parts);
    el('oxmaps-dir').textContent = 'Папка: ' + (state.dir || '—');
  }

  function itemElement(id) {
    var view = T.item(st(), id);
    var li = doc.createElement('div');
    li.className = 'oxmaps-item' + (id === activeId() ? ' active' : '');
    li.dataset.id = id;
    var text = doc.createElement('div');
    text.className = 'oxmaps-item-text';
    var name = doc.createElement('div');
    name.className = 'oxmaps-item-name';
    name.textContent = view.name;
    text.appendChild(name);
    var details = doc.createElement('div');
    details.className = 'oxmaps-item-details';
    view.lines.forEach(function (l, i) {
      if (i) details.appendChild(doc.createTextNode(' · '));
      var span = doc.createElement('span');
      span.textContent = l.text;
      if (l.error) span.className = 'error-text';
      details.appendChild(span);
    });
    if (view.progress) {
      details.innerHTML = '<span class="oxmaps-progress-text"></span><span class="oxmaps-bar"><span class="oxmaps-bar-fill"></span></span>';
      fillProgress(details, view.progress);
    }
    text.appendChild(details);
    if (id === activeId() && !view.progress) text.appendChild(themeButtons(id));
    li.appendChild(text);
    var buttons = doc.createElement('div');
    buttons.className = 'oxmaps-item-buttons';
    view.buttons.forEach(function (b) {
      var btn = doc.createElement('button');
      btn.type = 'button';
      btn.className = b.action === 'delete' || b.action === 'stop' ? 'btn-secondary danger-text' : 'btn-secondary';
      btn.dataset.oxmaps = b.action;
      btn.title = b.title;
      btn.textContent = b.text;
      buttons.appendChild(btn);
    });
    li.appendChild(buttons);
    return li;
  }

  function fillProgress(box, progress) {
    box.querySelector('.oxmaps-progress-text').textContent = progress.text;
    box.querySelector('.oxmaps-bar-fill').style.width = progress.percent + '%';
  }

  function themeButtons(id) {
    var box = doc.createElement('div');
    box.className = 'oxmaps-themes segmented';
    var current = themeFor(id);
    core().THEMES.forEach(function (t) {
      var b = doc.createElement('button');
      b.type = 'button';
      b.className = 'seg-btn' + (t.id === current ? ' active' : '');
      b.setAttribute('aria-pressed', t.id === current ? 'true' : 'false');
      b.dataset.oxmaps = 'theme';
      b.dataset.theme = t.id;
      b.textContent = t.title;
      box.appendChild(b);
    });
    if (st().applyingTheme === id) {
      var note = doc.createElement('span');
      note.className = 'muted oxmaps-applying';
      note.textContent = 'Применяю тему…';
      box.appendChild(note);
    }
    return box;
  }

  // A running download whose phase did not change moves only its numbers.
  function updateItemInPlace(id) {
    var item = el('oxmaps-list') && el('oxmaps-list').querySelector('.oxmaps-item[data-id="' + cssId(id) + '"]');
    var box = item && item.querySelector('.oxmaps-progress-text') ? item.querySelector('.oxmaps-item-details') : null;
    if (!box) return false;
    fillProgress(box, T.itemProgress(st(), id));
    return true;
  }

  function onItemButton(btn) {
    var id = btn.closest('.oxmaps-item').dataset.id;
    var action = btn.dataset.oxmaps;
    if (action === 'download') M().startDownload(id);
    else if (action === 'stop') M().cancelDownload(id);
    else if (action === 'delete') deleteArea(id);
    else if (action === 'show') showRegion(id, btn);
    else if (action === 'theme') setTheme(id, btn.dataset.theme);
  }

  function openFolder() {
    var dir = st().dir;
    var shell = root.OxShell;
    var opener = shell && shell.opener;
    var failed = function () { toast('Не удалось открыть папку'); };
    if (!dir || !opener || typeof opener.openPath !== 'function') { failed(); return Promise.resolve(); }
    return Promise.resolve().then(function () { return opener.openPath(dir); }).catch(failed);
  }

  function reloadFromServer() {
    M().dropCatalog();
    return openWindow();
  }

  // ---- delete ----

  function confirmDelete(name) {
    var text = 'Удалить карту «' + name + '» с этого компьютера? Вместе с ней удалятся файлы рельефа этой области.';
    if (typeof root.oxdConfirmDanger === 'function') return root.oxdConfirmDanger(text, 'Удаление карты', 'Удалить');
    if (typeof root.oxdConfirm === 'function') return root.oxdConfirm(text, 'Удаление карты', 'Удалить');
    return Promise.resolve(root.confirm('Удалить карту «' + name + '»?'));
  }

  function deleteArea(id) {
    if (M().isOverview(id)) return Promise.resolve(false);
    var name = M().regionName(id);
    return confirmDelete(name).then(function (yes) {
      if (!yes) return false;
      // The map must let go of the files before they are removed.
      if (activeId() === id) root.OxMap.setLayer(OSM, null, { quiet: true });
      return root.invokeBackend('oxmaps_delete', { id: id }).then(function () {
        toast('Карта «' + name + '» удалена');
        return true;
      }, function (err) {
        toast('⚠ ' + (err && err.message ? err.message : String(err)));
        return false;
      }).then(function (ok) {
        return M().refreshLocal().then(function () { return ok; });
      });
    });
  }

  // ---- update marks ----

  function refreshUpdateMarks() {
    var state = st();
    var names = Marks.outdatedIds(state).map(function (id) { return M().regionName(id); });
    var texts = Marks.markTexts(names);
    [el('btn-layers'), el('oxmaps-open-link')].forEach(function (target) {
      if (!target) return;
      target.classList.toggle('has-update-dot', !!texts);
      if (texts) {
        if (!target.dataset.plainTitle) target.dataset.plainTitle = target.title || '';
        target.title = (target.dataset.plainTitle ? target.dataset.plainTitle + '\n' : '') + texts.tooltip;
      } else if (target.dataset.plainTitle !== undefined) {
        target.title = target.dataset.plainTitle;
        delete target.dataset.plainTitle;
      }
    });
    var button = el('status-oxmaps-update');
    if (!button && texts) {
      button = doc.createElement('button');
      button.type = 'button';
      button.id = 'status-oxmaps-update';
      button.className = 'status-oxmaps-update';
      button.addEventListener('click', function () { openWindow(); });
      el('statusbar').insertBefore(button, el('status-base'));
    }
    if (!button) return;
    button.hidden = !texts;
    if (texts) {
      button.textContent = texts.status;
      button.title = texts.statusTitle;
    }
  }

  // ---- the layer-window block ----

  var lastMarkup = null;
  var poiOpen = false;
  var gate = T.actionGate(1000);

  function rowsMarkup(state, active) {
    var rows = state.local.filter(function (r) { return r && !r.error; }).sort(function (a, b) {
      return (M().isOverview(a.id) ? 1 : 0) - (M().isOverview(b.id) ? 1 : 0);
    });
    return rows.map(function (r) {
      var size = T.formatSize(T.areaBytes(state, r.id)) + (T.hasTerrainFile(r) ? ' · рельеф' : '');
      return '<div class="layer-row oxmaps-row' + (r.id === active ? ' active' : '') + '" role="button" tabindex="0" ' +
        'data-oxmaps-act="row:' + esc(r.id) + '">' + root.oxIcon('layers') +
        '<span class="layer-text">' + esc(M().regionName(r.id)) + '</span><span class="muted oxmaps-row-size">' + esc(size) + '</span></div>';
    }).join('');
  }

  function check(id, label, checked, disabled, title) {
    return '<label class="oxmaps-check"' + (title ? ' title="' + esc(title) + '"' : '') + '><input type="checkbox" id="' + id + '"' +
      (checked ? ' checked' : '') + (disabled ? ' disabled' : '') + '> ' + esc(label) + '</label>';
  }

  function settingsMarkup(state, id) {
    var C = core();
    var theme = themeFor(id);
    var rel = relief();
    var groups = poi();
    var rec = T.localOf(state.local, id) || {};
    var hasSlope = !!rec.slope;
    var hasTerrain = T.hasTerrainFile(rec);
    var themeTitle = (C.THEMES.find(function (t) { return t.id === theme; }) || { title: theme }).title;
    var summary = 'тема «' + themeTitle + '» · ' + (rel.on ? 'рельеф' : 'без рельефа') + ' · значки: ' + C.poiSummary(groups);
    var open = root.OxUtil.getItem(SETTINGS_OPEN_KEY) === '1';
    var html = '<details class="oxmaps-settings" id="oxmaps-settings"' + (open ? ' open' : '') + '><summary>Настройки карты' +
      '<span class="muted oxmaps-summary">' + esc(summary) + '</span></summary>';
    html += '<div class="oxmaps-field"><span>Тема</span><div class="segmented">' + C.THEMES.map(function (t) {
      return '<button type="button" class="seg-btn' + (t.id === theme ? ' active' : '') + '" aria-pressed="' + (t.id === theme) +
        '" data-oxmaps-act="theme:' + esc(t.id) + '">' + esc(t.title) + '</button>';
    }).join('') + '</div>' + (state.applyingTheme === id ? '<span class="muted oxmaps-applying">Применяю тему…</span>' : '') + '</div>';
    html += '<div class="oxmaps-field"><span>Рельеф</span><span class="oxmaps-checks">' +
      check('oxmaps-relief-on', 'вкл.', rel.on, false, 'Показывать рельеф') +
      check('oxmaps-relief-contours', 'горизонтали', rel.contours, !rel.on) +
      check('oxmaps-relief-slope', 'крутизна', rel.slope && hasSlope, !rel.on || !hasSlope,
        hasSlope ? 'Крутизна склонов' : 'У этой области нет файла крутизны') + '</span></div>';
    html += '<label class="oxmaps-field"><span>Отмывка <output id="oxmaps-strength-out">' + rel.strength * 10 + '%</output></span>' +
      '<input type="range" id="oxmaps-strength" min="0" max="15" step="1" value="' + rel.strength + '"' +
      (!rel.on || !hasTerrain ? ' disabled' : '') + '></label>';
    if (C.RELIEF_THEMES.indexOf(theme) < 0) html += '<p class="muted hint">Отмывка, крутизна и горизонтали рисуются в темах «Топо» и «Офф».</p>';
    else if (!hasTerrain) html += '<p class="muted hint">У этой области нет файлов рельефа — горизонтали только из самой карты.</p>';
    html += '<div class="oxmaps-field"><span>Значки</span><button type="button" class="link-btn" data-oxmaps-act="poi-toggle">Значки на карте: ' +
      esc(C.poiSummary(groups)) + '</button>';
    if (poiOpen) {
      html += '<div class="oxmaps-poi">' + C.POI_GROUPS.map(function (g) {
        return '<label class="oxmaps-check"><input type="checkbox" data-poi="' + esc(g.id) + '"' +
          (groups.indexOf(g.id) >= 0 ? ' checked' : '') + '> ' + esc(g.title) + '</label>';
      }).join('') + '<button type="button" class="link-btn" data-oxmaps-act="poi-all">Все / ни одного</button></div>';
    }
    html += '</div>';
    html += '<div class="oxmaps-field"><span>3D</span><button type="button" class="btn-secondary" data-oxmaps-act="3d"' +
      (has('open3d') ? '' : ' disabled') + '>Открыть 3D-вид</button></div>';
    return html + '</details>';
  }

  function renderLayerSection() {
    var host = el('oxmaps-layers');
    if (!host) return;
    var state = st();
    var active = activeId();
    var html = '<div class="layer-list oxmaps-rows">' + rowsMarkup(state, active) + '</div>';
    if (active && T.localOf(state.local, active)) html += settingsMarkup(state, active);
    html += check('oxmaps-autoswitch', 'Автопереключение карт областей', autoSwitch(), false);
    if (!state.local.length) html += '<p class="muted">Нет скачанных областей. Векторные карты работают без интернета.</p>';
    if (html === lastMarkup) return;
    lastMarkup = html;
    root.OxUtil.replaceKeepingFocus(host, html);
  }

  function runBlockAction(action, target) {
    var colon = action.indexOf(':');
    var kind = colon < 0 ? action : action.slice(0, colon);
    var arg = colon < 0 ? '' : action.slice(colon + 1);
    if (kind === 'row') showRegion(arg, target);
    else if (kind === 'theme') { var id = activeId(); if (id) setTheme(id, arg); }
    else if (kind === 'poi-toggle') { poiOpen = !poiOpen; renderLayerSection(); }
    else if (kind === 'poi-all') {
      var all = core().POI_ALL;
      setPoi(poi().length === all.length ? [] : all.slice());
      renderLayerSection();
    } else if (kind === '3d') {
      root.OxWindows.closeModal('layers-modal');
      if (has('open3d')) M().open3d();
    }
  }

  function actionAt(target) {
    var t = target && target.closest ? target.closest('[data-oxmaps-act]') : null;
    return t ? t.dataset.oxmapsAct : null;
  }

  function wireLayerBlock(host) {
    host.addEventListener('pointerdown', function (e) { gate.down(actionAt(e.target), e.button); });
    host.addEventListener('pointerup', function (e) {
      var action = actionAt(e.target);
      if (gate.up(action, Date.now())) runBlockAction(action, e.target.closest('[data-oxmaps-act]'));
    });
    host.addEventListener('click', function (e) {
      var action = actionAt(e.target);
      if (gate.click(action, e.detail, Date.now())) runBlockAction(action, e.target.closest('[data-oxmaps-act]'));
    });
    host.addEventListener('keydown', function (e) {
      var row = e.target.closest('.oxmaps-row');
      if (row && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); runBlockAction(row.dataset.oxmapsAct, row); }
    });
    host.addEventListener('toggle', function (e) {
      if (e.target.id === 'oxmaps-settings') root.OxUtil.setItem(SETTINGS_OPEN_KEY, e.target.open ? '1' : '0');
    }, true);
    host.addEventListener('input', function (e) {
      if (e.target.id === 'oxmaps-strength') el('oxmaps-strength-out').textContent = Number(e.target.value) * 10 + '%';
    });
    host.addEventListener('change', function (e) {
      var t = e.target;
      if (t.id === 'oxmaps-autoswitch') setAutoSwitch(t.checked);
      else if (t.id === 'oxmaps-relief-on') setRelief({ on: t.checked });
      else if (t.id === 'oxmaps-relief-contours') setRelief({ contours: t.checked });
      else if (t.id === 'oxmaps-relief-slope') setRelief({ slope: t.checked });
      else if (t.id === 'oxmaps-strength') setRelief({ strength: Number(t.value) });
      else if (t.dataset.poi) {
        var chosen = Array.prototype.slice.call(host.querySelectorAll('input[data-poi]:checked')).map(function (c) { return c.dataset.poi; });
        setPoi(chosen);
      } else return;
      renderLayerSection();
    });
  }

  // ---- wiring ----

  function redrawAll() {
    if (windowOpen()) renderWindow();
    renderLayerSection();
    refreshUpdateMarks();
  }

  function initWindow() {
    var link = el('oxmaps-open-link');
    if (link) {
      link.disabled = false;
      link.removeAttribute('data-waits');
      link.classList.remove('inert-control');
      link.addEventListener('click', function () { openWindow(); });
    }
    var host = el('oxmaps-layers');
    if (host) wireLayerBlock(host);
    var list = el('oxmaps-list');
    list.addEventListener('click', function (e) {
      var btn = e.target.closest('button[data-oxmaps]');
      if (btn && !btn.disabled) onItemButton(btn);
    });
    el('oxmaps-search').addEventListener('input', function (e) {
      st().filter = e.target.value;
      renderWindow();
    });
    el('oxmaps-open-folder').addEventListener('click', openFolder);
    el('oxmaps-reload').addEventListener('click', reloadFromServer);

    doc.addEventListener('oxmaps:changed', function (e) {
      var d = e.detail || {};
      if (d.what === 'downloads' && d.inPlace && windowOpen() && updateItemInPlace(d.id)) return;
      redrawAll();
    });
    doc.addEventListener('oxmaps:active', redrawAll);
    doc.addEventListener('oxmaps:theme', function (e) {
      var d = e.detail || {};
      if (d.applying) st().applyingTheme = d.id;
      else if (st().applyingTheme === d.id) st().applyingTheme = null;
      redrawAll();
    });
    if (root.OxMap && root.OxMap.state && root.OxMap.state.map) root.OxMap.state.map.on('baselayerchange', redrawAll);
    if (has('initAreas')) M().initAreas();
    renderLayerSection();
    // The lists themselves are loaded by the map view side's start, after the
    // style pack (and again whenever the layer window opens); every load
    // announces itself and the block, window and marks redraw from it.
  }

  root.OrvexMaps = Object.assign(root.OrvexMaps || {}, {
    openWindow: openWindow, renderLayerSection: renderLayerSection, refreshUpdateMarks: refreshUpdateMarks,
    deleteArea: deleteArea, initWindow: initWindow
  });
  if (typeof module !== 'undefined') module.exports = root.OrvexMaps;
})(typeof window !== 'undefined' ? window : globalThis);
