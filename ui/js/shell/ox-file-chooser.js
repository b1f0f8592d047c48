// The page's own file dialog, for a door with no screen behind it (the
// program served to a browser): saving, opening, choosing a folder and
// looking into a folder, where the window would show the system's dialogs
// and file manager. It offers only the places the back end names (the work
// folder and the folders the user granted) and the folders below them, read
// through the scoped readDir; where a typed name is saved is answered by the
// back end, which checks folder, name and file as the write will. So the
// page never builds a path it then trusts, and refusals read as the back
// end words them.
(function (root) {
  'use strict';

  // ---- pure parts ----

  function trimSlash(p) {
    p = String(p || '');
    while (p.length > 1 && p.charAt(p.length - 1) === '/') p = p.slice(0, -1);
    return p;
  }

  function within(path, place) {
    path = trimSlash(path);
    place = trimSlash(place);
    if (!path || !place) return false;
    return path === place || path.indexOf(place === '/' ? '/' : place + '/') === 0;
  }

  // The place a folder lies in (the deepest, when places nest); null outside all.
  function placeOf(folder, places) {
    var best = null;
    (places || []).forEach(function (p) {
      if (within(folder, p.path) && (!best || trimSlash(p.path).length > trimSlash(best.path).length)) best = p;
    });
    return best;
  }

  // The way from the place down to the folder, each step a folder to go back to.
  function crumbs(folder, place) {
    var at = trimSlash(place.path);
    var out = [{ label: place.name, path: at }];
    trimSlash(folder).slice(at.length).split('/').filter(Boolean).forEach(function (name) {
      at = at === '/' ? '/' + name : at + '/' + name;
      out.push({ label: name, path: at });
    });
    return out;
  }

  function join(folder, name) {
    folder = trimSlash(folder);
    return folder === '/' ? '/' + name : folder + '/' + name;
  }

  // The extensions the dialog's filters name, lower case; none: every file.
  function extensionsOf(filters) {
    var out = [];
    (filters || []).forEach(function (f) {
      ((f && f.extensions) || []).forEach(function (e) {
        var ext = String(e).replace(/^\./, '').toLowerCase();
        if (ext && ext !== '*' && out.indexOf(ext) < 0) out.push(ext);
      });
    });
    return out;
  }

  function matches(name, exts) {
    if (!exts.length) return true;
    var dot = name.lastIndexOf('.');
    return dot > 0 && exts.indexOf(name.slice(dot + 1).toLowerCase()) >= 0;
  }

  // What a folder shows: its folders, then the files the filters let
  // through, each group in Russian alphabetical order; hidden names stay hidden.
  function visibleEntries(items, exts) {
    var collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });
    var byName = function (a, b) { return collator.compare(a.name, b.name); };
    var shown = (items || []).filter(function (i) { return i && typeof i.name === 'string' && i.name && i.name.charAt(0) !== '.'; });
    return {
      folders: shown.filter(function (i) { return i.isDirectory; }).sort(byName),
      files: shown.filter(function (i) { return !i.isDirectory && i.isFile && matches(i.name, exts); }).sort(byName)
    };
  }

  // A name typed without the type's extension gets it, as the file would
  // otherwise be missing from the lists that look for that type. Names the
  // back end refuses are left as typed, so that its refusal names them.
  function withExtension(name, exts) {
    var plain = String(name || '');
    if (!exts.length || !plain.trim() || plain === '.' || plain === '..' || plain.indexOf('/') >= 0 || matches(plain, exts)) return plain;
    return plain + '.' + exts[0];
  }

  // The folder a dialog starts in and the name it offers, from its default
  // path: a file in a folder when saving, else a folder.
  function splitDefault(defaultPath, kind) {
    var p = String(defaultPath || '');
    if (kind !== 'save') return { folder: p, name: '' };
    var i = p.lastIndexOf('/');
    return i < 0 ? { folder: '', name: p } : { folder: p.slice(0, i) || '/', name: p.slice(i + 1) };
  }

  var TEXTS = {
    save: { title: 'Сохранить файл', ok: 'Сохранить' },
    open: { title: 'Открыть файл', ok: 'Открыть' },
    folder: { title: 'Выбрать папку', ok: 'Выбрать эту папку' },
    show: { title: 'Папка', ok: 'Закрыть' }
  };

  var model = {
    within: within, placeOf: placeOf, crumbs: crumbs, join: join, extensionsOf: extensionsOf, matches: matches,
    visibleEntries: visibleEntries, withExtension: withExtension, splitDefault: splitDefault, TEXTS: TEXTS
  };

  if (!root.document) {
    if (typeof module !== 'undefined') module.exports = { model: model };
    return;
  }

  // ---- the dialog in the page ----

  var doc = root.document;
  var ui = null;
  var state = null;   // {kind, options, exts, places, folder, selected, replace, resolve, loading}

  function shell() { return root.OxShell; }
  function textOf(err) { return err && err.message ? err.message : String(err == null ? '' : err); }

  function el(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }

  function iconSvg(name) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = doc.createElementNS(ns, 'svg');
    svg.setAttribute('class', 'ox-icon');
    svg.setAttribute('aria-hidden', 'true');
    var use = doc.createElementNS(ns, 'use');
    use.setAttribute('href', '#ox-i-' + name);
    svg.appendChild(use);
    return svg;
  }

  function build() {
    if (ui) return ui;
    var layer = el('div', 'dialog-layer fc-layer');
    layer.id = 'file-chooser-layer';
    layer.hidden = true;
    var box = el('section', 'modal dialog fc open');
    box.id = 'file-chooser';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', 'fc-title');
    var header = el('header', 'modal-header');
    var title = el('h2', '', '');
    title.id = 'fc-title';
    var close = el('button', 'icon-btn modal-close');
    close.id = 'fc-close';
    close.type = 'button';
    close.title = 'Закрыть';
    close.appendChild(iconSvg('close'));
    header.append(title, close);

    var body = el('div', 'fc-body');
    var places = el('nav', 'fc-places');
    places.id = 'fc-places';
    places.setAttribute('aria-label', 'Места');
    var main = el('div', 'fc-main');
    var path = el('div', 'fc-crumbs');
    path.id = 'fc-crumbs';
    path.setAttribute('aria-label', 'Путь');
    var list = el('ul', 'fc-list');
    list.id = 'fc-list';
    list.setAttribute('aria-label', 'Содержимое папки');
    var empty = el('p', 'fc-empty muted', '');
    empty.id = 'fc-empty';
    empty.hidden = true;
    main.append(path, list, empty);
    body.append(places, main);

    var nameRow = el('label', 'fc-name');
    nameRow.id = 'fc-name-row';
    var nameLabel = el('span', '', 'Имя файла');
    var name = el('input');
    name.id = 'fc-name';
    name.type = 'text';
    name.spellcheck = false;
    name.autocomplete = 'off';
    nameRow.append(nameLabel, name);
    var message = el('p', 'fc-message');
    message.id = 'fc-message';
    message.setAttribute('role', 'alert');
    message.hidden = true;

    var footer = el('footer', 'modal-footer');
    var hint = el('span', 'fc-hint muted', 'Enter — подтвердить, Esc — отмена');
    var cancel = el('button', 'btn-secondary', 'Отмена');
    cancel.id = 'fc-cancel';
    cancel.type = 'button';
    var ok = el('button', 'btn-primary', '');
    ok.id = 'fc-ok';
    ok.type = 'button';
    footer.append(hint, cancel, ok);

    box.append(header, body, nameRow, message, footer);
    layer.appendChild(box);
    doc.body.appendChild(layer);

    close.addEventListener('click', function () { finish(null); });
    cancel.addEventListener('click', function () { finish(null); });
    ok.addEventListener('click', submit);
    name.addEventListener('input', function () { forgetReplace(); showMessage(''); });
    // Keys belong to the dialog while it is open: the map's shortcuts (and a
    // second Ctrl+S) must not act behind it. The shared notice dialog may
    // open above it (a save's emergency copy) and keeps its own keys.
    root.addEventListener('keydown', onKey, true);
    doc.addEventListener('focusin', function (e) {
      if (isOpen() && !noticeOpen() && !box.contains(e.target)) focusFirst();
    });
    ui = { layer: layer, box: box, title: title, places: places, crumbs: path, list: list, empty: empty,
      nameRow: nameRow, name: name, message: message, ok: ok, cancel: cancel };
    return ui;
  }

  function noticeOpen() { return !!(root.OxNotices && root.OxNotices.dialogOpen()); }

  function onKey(e) {
    if (!isOpen() || noticeOpen()) return;
    e.stopPropagation();
    if (e.key === 'Escape') { e.preventDefault(); finish(null); return; }
    if (e.key !== 'Enter' || e.isComposing) return;
    var t = e.target;
    e.preventDefault();
    // Enter on a file takes that file; a focused folder, place or "Отмена"
    // answers Enter as its click.
    if (t && t.classList && t.classList.contains('fc-file')) { pickFile(t.dataset.name, false); submit(); return; }
    if (t && t.tagName === 'BUTTON' && t !== ui.ok) { t.click(); return; }
    submit();
  }

  function isOpen() { return !!state; }

  function showMessage(text, kind) {
    ui.message.textContent = text || '';
    ui.message.hidden = !text;
    ui.message.className = 'fc-message' + (kind ? ' fc-' + kind : '');
  }

  function forgetReplace() {
    if (!state || !state.replace) return;
    state.replace = null;
    ui.ok.textContent = TEXTS[state.kind].ok;
  }

  function focusFirst() {
    if (!state) return;
    if (state.kind === 'save') { ui.name.focus(); return; }
    var first = ui.list.querySelector('.fc-entry.selected') || ui.list.querySelector('.fc-entry');
    (first || ui.ok).focus();
  }

  function renderPlaces() {
    var here = placeOf(state.folder, state.places);
    ui.places.replaceChildren.apply(ui.places, state.places.map(function (p) {
      var b = el('button', 'fc-place' + (here === p ? ' active' : ''));
      b.type = 'button';
      b.dataset.path = p.path;
      b.title = p.path;
      b.append(iconSvg('folder'), el('span', '', p.name));
      b.addEventListener('click', function () { go(p.path); });
      return b;
    }));
  }

  function renderCrumbs() {
    var place = placeOf(state.folder, state.places);
    var steps = place ? crumbs(state.folder, place) : [{ label: state.folder, path: state.folder }];
    var parts = [];
    steps.forEach(function (s, i) {
      if (i) parts.push(el('span', 'fc-sep', '›'));
      var b = el('button', 'fc-crumb', s.label);
      b.type = 'button';
      b.dataset.path = s.path;
      b.disabled = i === steps.length - 1;
      b.addEventListener('click', function () { go(s.path); });
      parts.push(b);
    });
    ui.crumbs.replaceChildren.apply(ui.crumbs, parts);
    ui.crumbs.title = state.folder;
  }

  function entryRow(item, isFolder) {
    var li = el('li');
    var b = el('button', 'fc-entry' + (isFolder ? ' fc-folder' : ' fc-file'));
    b.type = 'button';
    b.dataset.name = item.name;
    b.append(iconSvg(isFolder ? 'folder' : 'file'), el('span', '', item.name));
    if (isFolder) {
      b.addEventListener('click', function () { go(join(state.folder, item.name)); });
    } else {
      b.addEventListener('click', function (e) { pickFile(item.name, e.ctrlKey || e.metaKey); });
      b.addEventListener('dblclick', function () { pickFile(item.name, false); submit(); });
    }
    if (!isFolder && state.selected.indexOf(item.name) >= 0) b.classList.add('selected');
    li.appendChild(b);
    return li;
  }

  function renderList(items) {
    var shown = visibleEntries(items, state.kind === 'show' ? [] : state.exts);
    var files = state.kind === 'folder' ? [] : shown.files;
    var rows = shown.folders.map(function (i) { return entryRow(i, true); })
      .concat(files.map(function (i) { return entryRow(i, false); }));
    ui.list.replaceChildren.apply(ui.list, rows);
    ui.list.hidden = !rows.length;
    ui.empty.hidden = rows.length > 0;
    ui.empty.textContent = 'В этой папке нет ' + (state.kind === 'folder' ? 'папок' : 'подходящих файлов');
  }

  function pickFile(name, adding) {
    if (state.kind === 'save') {
      ui.name.value = name;
      forgetReplace();
      showMessage('');
      ui.name.focus();
      return;
    }
    if (state.kind === 'open' && state.options.multiple && adding) {
      var at = state.selected.indexOf(name);
      if (at >= 0) state.selected.splice(at, 1); else state.selected.push(name);
    } else {
      state.selected = [name];
    }
    Array.prototype.forEach.call(ui.list.querySelectorAll('.fc-file'), function (b) {
      b.classList.toggle('selected', state.selected.indexOf(b.dataset.name) >= 0);
    });
    showMessage('');
  }

  // Shows a folder; a folder that cannot be read leaves the dialog where it
  // was, with the reason, or (the first time) at the first place.
  function go(folder, fallback) {
    var mine = state;
    mine.loading = (mine.loading || 0) + 1;
    ui.box.setAttribute('aria-busy', 'true');
    return Promise.resolve().then(function () { return shell().fs.readDir(folder); }).then(function (items) {
      if (state !== mine) return;
      if (mine.keep) mine.selected = mine.keep;
      else if (trimSlash(folder) !== trimSlash(mine.folder)) mine.selected = [];
      mine.keep = null;
      mine.folder = trimSlash(folder);
      forgetReplace();
      renderPlaces();
      renderCrumbs();
      renderList(items);
      // The button that led here is gone with the old list.
      if (!ui.box.contains(doc.activeElement)) focusFirst();
    }, function (err) {
      if (state !== mine) return;
      if (fallback && trimSlash(fallback) !== trimSlash(folder)) return go(fallback);
      showMessage(textOf(err) || 'Не удалось прочитать папку', 'error');
    }).then(function () {
      if (state !== mine || --mine.loading) return;
      ui.box.removeAttribute('aria-busy');
      ui.box.dataset.folder = mine.folder;
    });
  }

  function finish(value) {
    if (!state) return;
    var done = state;
    state = null;
    ui.layer.hidden = true;
    ui.box.removeAttribute('aria-busy');
    delete ui.box.dataset.folder;
    if (done.focusBack && done.focusBack.isConnected) done.focusBack.focus({ preventScroll: true });
    done.resolve(value);
  }

  function submit() {
    if (!state || state.loading) return;
    var mine = state;
    if (mine.kind === 'show') { finish(undefined); return; }
    if (mine.kind === 'folder') { finish(mine.options.multiple ? [mine.folder] : mine.folder); return; }
    if (mine.kind === 'open') {
      if (!mine.selected.length) { showMessage('Выберите файл', 'error'); return; }
      var paths = mine.selected.map(function (n) { return join(mine.folder, n); });
      finish(mine.options.multiple ? paths : paths[0]);
      return;
    }
    var name = withExtension(ui.name.value, mine.exts);
    var folder = mine.folder;
    mine.loading++;
    Promise.resolve().then(function () { return shell().dialog.target(folder, name); }).then(function (answer) {
      if (state !== mine) return;
      mine.loading--;
      // Asked once per file: the second press of "Заменить" saves over it.
      if (answer.exists && mine.replace !== answer.path) {
        mine.replace = answer.path;
        if (ui.name.value !== name) ui.name.value = name;
        ui.ok.textContent = 'Заменить';
        showMessage('Файл «' + name + '» уже есть в этой папке. Заменить его?', 'warning');
        ui.ok.focus();
        return;
      }
      finish(answer.path);
    }, function (err) {
      if (state !== mine) return;
      mine.loading--;
      showMessage(textOf(err) || 'Не удалось выбрать файл', 'error');
      ui.name.focus();
    });
  }

  function open(kind, options, start) {
    var sh = shell();
    if (!sh || !sh.dialog || typeof sh.dialog.places !== 'function') {
      return Promise.reject('Нет экрана: окна и диалоги недоступны в этом режиме');
    }
    // One dialog at a time, as with the system's: an earlier one is cancelled.
    finish(null);
    build();
    return Promise.resolve(sh.dialog.places()).then(function (places) {
      places = (places || []).filter(function (p) { return p && typeof p.path === 'string' && p.path; });
      if (!places.length) throw new Error('Нет доступных папок');
      return new Promise(function (resolve) {
        finish(null);
        var folder = start.folder && placeOf(start.folder, places) ? trimSlash(start.folder) : places[0].path;
        state = { kind: kind, options: options, exts: extensionsOf(options.filters), places: places, folder: folder,
          selected: [], keep: start.select ? [start.select] : null, replace: null, resolve: resolve, loading: 0,
          focusBack: doc.activeElement !== doc.body ? doc.activeElement : null };
        ui.title.textContent = options.title || TEXTS[kind].title;
        ui.ok.textContent = TEXTS[kind].ok;
        ui.nameRow.hidden = kind !== 'save';
        ui.name.value = kind === 'save' ? start.name || '' : '';
        showMessage('');
        ui.list.replaceChildren();
        ui.layer.hidden = false;
        var shown = go(folder, places[0].path);
        focusFirst();
        if (kind === 'save') {
          var dot = ui.name.value.lastIndexOf('.');
          ui.name.setSelectionRange(0, dot > 0 ? dot : ui.name.value.length);
        }
        shown.then(function () { if (state && state.kind !== 'save') focusFirst(); });
      });
    });
  }

  var OxFileChooser = {
    model: model,
    isOpen: isOpen,
    // The shell's dialog.save: the chosen path, or null when cancelled.
    save: function (options) {
      options = options || {};
      return open('save', options, splitDefault(options.defaultPath, 'save'));
    },
    // The shell's dialog.open: a path, a list of paths (multiple), or null.
    open: function (options) {
      options = options || {};
      return open(options.directory ? 'folder' : 'open', options, splitDefault(options.defaultPath, 'open'));
    },
    // The opener's "show this folder" (and "show this file in its folder").
    show: function (path, how) {
      var reveal = !!(how && how.reveal);
      var p = trimSlash(path);
      var cut = p.lastIndexOf('/');
      var folder = reveal && cut > 0 ? p.slice(0, cut) : p;
      var name = reveal && cut >= 0 ? p.slice(cut + 1) : '';
      var title = 'Папка: ' + (folder.slice(folder.lastIndexOf('/') + 1) || folder);
      return open('show', { title: title }, { folder: folder, select: name || null }).then(function () { return null; });
    },
    // The shell's message, ask and confirm: the page's shared notice dialog.
    message: function (text, options, buttons) {
      var N = root.OxNotices;
      var title = (options && options.title) || undefined;
      if (buttons === 'ok') return N.oxdAlert(text, title).then(function () { return null; });
      return N.oxdConfirm(text, title, buttons === 'yesNo' ? 'Да' : 'OK');
    }
  };

  root.OxFileChooser = OxFileChooser;
  if (typeof module !== 'undefined') module.exports = OxFileChooser;
})(typeof window !== 'undefined' ? window : globalThis);
