// The user's work folder: <documents>/Orvex with a fixed set of subfolders.
// It is prepared once at start-up, before the session is restored, so that
// the session file, the save dialogs and the emergency copies have a home.
// Without a desktop shell (a plain browser) there is no work folder.
(function (root) {
  'use strict';

  var SUBFOLDERS = ['waypoints', 'tracks', 'routes', 'maps', 'gpx', 'backup'];
  var FOLDER_NAME = 'Orvex';

  var state = { path: null, error: '', pending: null };

  function shellFs(shell) {
    return shell && shell.fs && shell.path && typeof shell.fs.mkdir === 'function' ? shell : null;
  }

  // <documents>/Orvex, without doubling a trailing separator.
  function folderIn(documents) {
    var d = String(documents || '');
    return /[\\/]$/.test(d) ? d + FOLDER_NAME : d + '/' + FOLDER_NAME;
  }

  function join(base, name) {
    return /[\\/]$/.test(base) ? base + name : base + '/' + name;
  }

  function errorText(err) {
    if (err == null) return 'Неизвестная ошибка';
    if (typeof err === 'string') return err;
    return err.message || String(err);
  }

  function toast(text) {
    if (root.OxNotices) root.OxNotices.showToast(text, 'error');
  }

  // Creates the folder and its subfolders. Each subfolder is tried on its own
  // so one that fails does not leave the others missing. Answers the path,
  // or null when there is no usable folder.
  function prepare(shell) {
    var sh = shellFs(shell);
    if (!sh) {
      state.path = null;
      state.error = 'нет доступа к файловой системе';
      toast('Рабочая папка недоступна: ' + state.error);
      return Promise.resolve(null);
    }
    var path = null;
    return Promise.resolve(sh.path.documentDir())
      .then(function (documents) {
        path = folderIn(documents);
        return sh.fs.mkdir(path, { recursive: true });
      })
      .catch(function (err) {
        state.path = null;
        state.error = errorText(err);
        toast('Не удалось создать рабочую папку ' + (path || FOLDER_NAME) + ': ' + state.error);
        throw null;   // handled: no folder
      })
      .then(function () {
        return Promise.all(SUBFOLDERS.map(function (name) {
          return Promise.resolve(sh.fs.mkdir(join(path, name), { recursive: true }))
            .then(function () { return null; }, function () { return name; });
        }));
      })
      .then(function (failed) {
        failed = failed.filter(Boolean);
        state.path = path;
        state.error = failed.length ? 'не созданы папки: ' + failed.join(', ') : '';
        if (failed.length) toast('Рабочая папка ' + path + ': ' + state.error);
        return path;
      }, function (err) {
        if (err !== null) throw err;
        return null;
      });
  }

  // Start-up preparation; later callers share the same promise.
  function init(shell) {
    if (!state.pending) state.pending = prepare(shell === undefined ? root.OxShell : shell);
    return state.pending;
  }

  // For callers that need the folder now (an emergency copy): prepares it
  // when start-up has not, or tries again when it failed.
  function ensure(shell) {
    if (state.path) return Promise.resolve(state.path);
    if (state.pending) {
      return state.pending.then(function (p) {
        if (p) return p;
        state.pending = null;
        return init(shell);
      });
    }
    return init(shell);
  }

  function subfolder(name) {
    return state.path ? (name ? join(state.path, name) : state.path) : null;
  }

  function openInFileManager(shell) {
    var sh = shell === undefined ? root.OxShell : shell;
    if (!state.path || !sh) return Promise.reject(new Error('Папка недоступна'));
    if (!sh.opener || typeof sh.opener.openPath !== 'function') return Promise.reject(new Error('Плагин opener недоступен'));
    return Promise.resolve(sh.opener.openPath(state.path)).catch(function () {
      throw new Error('Не удалось открыть папку');
    });
  }

  // Tests start each case from scratch.
  function reset() { state = { path: null, error: '', pending: null }; }

  var OxWorkFolder = {
    SUBFOLDERS: SUBFOLDERS,
    folderIn: folderIn, join: join,
    init: init, ensure: ensure,
    path: function () { return state.path; },
    error: function () { return state.error; },
    subfolder: subfolder,
    openInFileManager: openInFileManager,
    reset: reset
  };
  root.OxWorkFolder = OxWorkFolder;
  if (typeof module !== 'undefined') module.exports = OxWorkFolder;
})(typeof window !== 'undefined' ? window : globalThis);
