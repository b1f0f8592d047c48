// Where the user meets the geodata files: the "Сохранить ▾" / "Загрузить"
// footers of the Points, Tracks and Routes windows, the "Файлы" window with
// its tiles and the "Загружено" list, and files dropped on the map.
(function (root) {
  'use strict';

  var doc = root.document;
  var KIND_OWN = { waypoints: 'wpt', tracks: 'plt', routes: 'rte' };
  var WINDOW_OF = { waypoints: 'wp-modal', tracks: 'tracks-modal', routes: 'routes-modal' };

  function el(id) { return doc.getElementById(id); }
  function I() { return root.OxGeoImport; }
  function E() { return root.OxGeoExport; }
  function io() { return root.OxFileIo; }

  function loadInto(kind) { return io().openFile(I().windowAccept(kind), I().windowLoader(kind)); }

  // ---- the save menu of a window footer ----

  var menuFor = null;   // the button whose menu is open

  function menu() {
    var m = el('file-save-menu');
    if (m) return m;
    m = doc.createElement('div');
    m.id = 'file-save-menu';
    m.className = 'menu file-save-menu';
    m.setAttribute('role', 'menu');
    m.hidden = true;
    doc.body.appendChild(m);
    m.addEventListener('click', function (e) {
      var item = e.target.closest('[data-ext]');
      if (!item) return;
      var kind = m.dataset.kind;
      closeMenu(false);
      E().WRITERS[kind][item.dataset.ext]();
    });
    m.addEventListener('keydown', function (e) {
      var items = Array.prototype.slice.call(m.querySelectorAll('.menu-item'));
      var i = items.indexOf(doc.activeElement);
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closeMenu(true); }
      else if (e.key === 'Tab') closeMenu(false);
      else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        items[(i + (e.key === 'ArrowDown' ? 1 : items.length - 1) + items.length) % items.length].focus();
      }
    });
    return m;
  }

  function openMenu(button, kind) {
    var m = menu();
    if (menuFor === button) { closeMenu(true); return; }
    m.textContent = '';
    m.dataset.kind = kind;
    ['gpx', KIND_OWN[kind]].forEach(function (ext) {
      var item = doc.createElement('button');
      item.type = 'button';
      item.className = 'menu-item';
      item.setAttribute('role', 'menuitem');
      item.dataset.ext = ext;
      item.textContent = 'в .' + ext;
      m.appendChild(item);
    });
    m.hidden = false;
    menuFor = button;
    button.setAttribute('aria-expanded', 'true');
    // Above the button when there is room, else below it.
    var r = button.getBoundingClientRect();
    var h = m.offsetHeight;
    m.style.left = Math.max(4, Math.min(r.left, root.innerWidth - m.offsetWidth - 4)) + 'px';
    m.style.top = (r.top - h - 4 >= 0 ? r.top - h - 4 : r.bottom + 4) + 'px';
    m.classList.toggle('below', r.top - h - 4 < 0);
    m.querySelector('.menu-item').focus();
  }

  function closeMenu(focusButton) {
    var m = el('file-save-menu');
    if (!m || m.hidden) return;
    m.hidden = true;
    var b = menuFor;
    menuFor = null;
    if (b) { b.setAttribute('aria-expanded', 'false'); if (focusButton) b.focus(); }
  }

  function footerButtons(kind) {
    var box = doc.createElement('div');
    box.className = 'file-actions';
    var saveBtn = doc.createElement('button');
    saveBtn.type = 'button';
    saveBtn.className = 'btn-secondary file-save';
    saveBtn.textContent = 'Сохранить ▾';
    saveBtn.setAttribute('aria-haspopup', 'menu');
    saveBtn.setAttribute('aria-expanded', 'false');
    saveBtn.addEventListener('click', function () { openMenu(saveBtn, kind); });
    var loadBtn = doc.createElement('button');
    loadBtn.type = 'button';
    loadBtn.className = 'btn-secondary file-load';
    loadBtn.textContent = 'Загрузить';
    loadBtn.addEventListener('click', function () { loadInto(kind); });
    box.append(saveBtn, loadBtn);
    return box;
  }

  // The footers are added here rather than in the page so that the windows'
  // own markup stays theirs.
  function installFooters() {
    Object.keys(WINDOW_OF).forEach(function (kind) {
      var w = el(WINDOW_OF[kind]);
      if (!w || w.querySelector('.file-actions')) return;
      var footer = w.querySelector(':scope > .modal-footer');
      if (!footer) {
        footer = doc.createElement('footer');
        footer.className = 'modal-footer';
        var grip = w.querySelector(':scope > .resize-grip');
        if (grip) w.insertBefore(footer, grip); else w.appendChild(footer);
      }
      footer.classList.add('with-files');
      footer.insertBefore(footerButtons(kind), footer.firstChild);
    });
    doc.addEventListener('pointerdown', function (e) {
      if (menuFor && !e.target.closest('#file-save-menu') && e.target !== menuFor) closeMenu(false);
    }, true);
  }

  // ---- the "Файлы" window ----

  var SAVE_TILES = {
    'waypoints-wpt': function () { return E().saveWaypointsWPT(); },
    'waypoints-gpx': function () { return E().saveWaypointsGPX(); },
    'tracks-plt': function () { return E().saveTracksPLT(); },
    'tracks-gpx': function () { return E().saveTracksGPX(); },
    'routes-rte': function () { return E().saveRoutesRTE(); },
    'routes-gpx': function () { return E().saveRoutesGPX(); },
    selection: function () { return E().showSaveGPXDialog(); }
  };
  var LOAD_TILES = {
    wpt: function () { return io().openFile('.wpt,.WPT', I().loadWPT); },
    plt: function () { return io().openFile('.plt,.PLT', I().loadPLT); },
    rte: function () { return io().openFile('.rte,.RTE', I().loadRTE); },
    gpx: function () { return io().openFile('.gpx,.GPX', I().loadGPXFile); }
  };

  function liveIds() {
    return {
      waypoints: root.OxWaypointStore.state.waypoints.map(function (p) { return p.id; }),
      tracks: root.OxTrackStore.state.tracks.map(function (t) { return t.id; }),
      routes: root.OxRouteStore.state.routes.map(function (r) { return r.id; })
    };
  }

  function pruneLoadedSourceFiles() { return root.OxImported.prune(liveIds()); }

  function renderLoadedSourceFiles() {
    var list = el('files-loaded');
    if (!list) return;
    list.textContent = '';
    var entries = root.OxImported.listNewestFirst();
    el('files-loaded-empty').hidden = entries.length > 0;
    entries.forEach(function (entry) {
      var d = root.OxImported.describe(entry);
      var li = doc.createElement('li');
      li.className = 'files-loaded-row';
      var head = doc.createElement('div');
      head.className = 'files-loaded-head';
      var name = doc.createElement('span');
      name.className = 'files-loaded-name';
      name.textContent = d.name;
      var format = doc.createElement('span');
      format.className = 'files-loaded-format';
      format.textContent = d.format;
      head.append(name, format);
      var counts = doc.createElement('div');
      counts.className = 'files-loaded-counts';
      counts.textContent = d.counts;
      li.append(head, counts);
      if (d.path) {
        var path = doc.createElement('div');
        path.className = 'files-loaded-path muted';
        path.textContent = d.path;
        path.title = d.path;
        li.appendChild(path);
      }
      list.appendChild(li);
    });
  }

  function refresh() {
    if (root.OxWindows.isOpen && !root.OxWindows.isOpen('files-modal')) return;
    pruneLoadedSourceFiles();
    renderLoadedSourceFiles();
  }

  function initFilesWindow() {
    var w = el('files-modal');
    w.addEventListener('click', function (e) {
      var s = e.target.closest('[data-file-save]');
      if (s) { SAVE_TILES[s.dataset.fileSave](); return; }
      var l = e.target.closest('[data-file-load]');
      if (l) LOAD_TILES[l.dataset.fileLoad]();
    });
    el('files-loaded-refresh').addEventListener('click', function () {
      pruneLoadedSourceFiles();
      renderLoadedSourceFiles();
    });
    root.OxWindows.onOpen('files-modal', function () { pruneLoadedSourceFiles(); renderLoadedSourceFiles(); });
    root.OxToolbar.registerAction('open-files', function () { root.OxWindows.openModal('files-modal'); });
  }

  // ---- files dropped on the map ----

  function installDrop() {
    Object.keys(I().DROP_LOADERS).forEach(function (ext) {
      root.OxMap.registerDropLoader([ext], function (file) {
        return file.text().then(function (text) {
          var result = I().DROP_LOADERS[ext](text, file.name, { path: null, format: ext });
          return result && result.done;
        }).then(function () {
          if (root.OxSession && typeof root.OxSession.saveState === 'function') root.OxSession.saveState({ fileDelay: 1000 });
        }, function (err) {
          root.OxNotices.showToast('⚠ Не удалось прочитать файл ' + file.name + ': ' + (err && err.message ? err.message : err), 'error');
        });
      });
    });
  }

  function init() {
    installFooters();
    initFilesWindow();
    installDrop();
    E().init();
  }

  var OxFilesWindow = {
    init: init, refresh: refresh, closeMenu: closeMenu,
    renderLoadedSourceFiles: renderLoadedSourceFiles, pruneLoadedSourceFiles: pruneLoadedSourceFiles
  };
  root.OxFilesWindow = OxFilesWindow;
  root.renderLoadedSourceFiles = renderLoadedSourceFiles;
  root.pruneLoadedSourceFiles = pruneLoadedSourceFiles;
  root.upsertLoadedSourceFile = function (file) { var e = root.OxImported.register(file); refresh(); return e; };
})(typeof window !== 'undefined' ? window : globalThis);
