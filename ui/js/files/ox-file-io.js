// Every text file the interface opens or saves goes through here: choosing
// files and handing their texts to a loader, and saving a text so that it is
// never lost — the written file is read back and compared, a save dialog that
// never answers is caught by a watchdog that writes an emergency copy into the
// work folder, and each step lands in the work folder's export.log.
// The platform (shell, storage, timers, notices) comes in through `env`, so
// the whole flow also runs under node with fakes.
(function (root) {
  'use strict';

  var R = root.OxSaveRules || (typeof require !== 'undefined' ? require('./ox-save-rules.js') : null);

  var EXPORT_LOG_TIMEOUT_MS = 1500;
  var EXPORT_DIALOG_TIMEOUT_MS = 30000;
  var EXPORT_DIALOG_HARD_TIMEOUT_MS = 90000;
  var EXPORT_DIALOG_WATCHDOG_POLL_MS = 250;
  var FOLDER_CHECK_TIMEOUT_MS = 2000;
  var LOG_NAME = 'export.log';

  var OPEN_DIR = 'oxd-last-open-dir';
  var SAVE_DIR = 'oxd-last-save-dir';

  function extensionOf(name) {
    var m = /\.([^./\\]+)$/.exec(String(name || ''));
    return m ? m[1].toLowerCase() : '';
  }
  function baseName(path) { return String(path || '').split(/[\\/]/).pop(); }
  function dirName(path) {
    var p = String(path || '');
    var i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    return i < 0 ? '' : (i === 0 ? p.charAt(0) : p.slice(0, i));
  }
  function join(base, name) { return /[\\/]$/.test(base) ? base + name : base + '/' + name; }

  // ".wpt,.WPT,.gpx" → ['wpt', 'gpx'] in the given order, without repeats.
  function acceptedExtensions(accept) {
    var out = [];
    String(accept || '').split(',').forEach(function (e) {
      var x = e.trim().replace(/^\./, '').toLowerCase();
      if (x && out.indexOf(x) === -1) out.push(x);
    });
    return out;
  }
  // Both letter cases of each extension: file dialogs on some desktops match case-sensitively.
  function filterExtensions(exts) {
    var out = [];
    exts.forEach(function (e) {
      [e.toLowerCase(), e.toUpperCase()].forEach(function (x) { if (out.indexOf(x) === -1) out.push(x); });
    });
    return out;
  }

  function messageOf(err) {
    if (err == null) return '';
    if (typeof err === 'string') return err;
    return err.message != null ? String(err.message) : String(err);
  }
  function asError(err) {
    if (err instanceof Error) return err;
    var e = new Error(messageOf(err));
    if (err && typeof err === 'object' && err.issueCount) { e.issueCount = err.issueCount; e.name = err.name || e.name; }
    return e;
  }

  // The watchdog's clock: focused time counts only while the program's window
  // has the focus (the user may be in the dialog or elsewhere); wall-clock
  // time always counts. Answers the reason once a deadline is passed.
  function watchdogStep(w, now, focused, limits) {
    var elapsed = Math.max(0, now - w.last);
    if (focused) w.focused += elapsed;
    w.last = now;
    if (w.focused >= limits.focusedMs) return 'focused_deadline';
    if (now - w.started >= limits.hardMs) return 'hard_deadline';
    return null;
  }

  function create(env) {
    var limits = { focusedMs: EXPORT_DIALOG_TIMEOUT_MS, hardMs: EXPORT_DIALOG_HARD_TIMEOUT_MS, pollMs: EXPORT_DIALOG_WATCHDOG_POLL_MS,
      logMs: EXPORT_LOG_TIMEOUT_MS, folderCheckMs: FOLDER_CHECK_TIMEOUT_MS };
    var seq = 0;
    var inFlight = 0;
    var phase = '';
    var logQueue = Promise.resolve();
    var logOff = false;

    function shell() { return env.shell(); }
    function now() { return env.now(); }
    function workPath() { return env.workFolder.path(); }
    function toast(text, type) { env.toast(text, type); }
    function remember(key, value) { try { env.storage.setItem(key, value); } catch (e) { /* storage full: only a convenience */ } }
    function recall(key) { try { return env.storage.getItem(key); } catch (e) { return null; } }
    function forget(key) { try { env.storage.removeItem(key); } catch (e) { /* nothing to forget */ } }

    function withTimeout(promise, ms, text) {
      return new Promise(function (resolve, reject) {
        var timer = env.schedule(function () { reject(new Error(text)); }, ms);
        Promise.resolve(promise).then(function (v) { env.cancel(timer); resolve(v); },
          function (e) { env.cancel(timer); reject(e); });
      });
    }

    // true / false, or throws when the check itself failed or took too long.
    function checkFolder(path) {
      var sh = shell();
      if (!sh || !sh.fs || typeof sh.fs.exists !== 'function') return Promise.reject(new Error('no fs'));
      return withTimeout(Promise.resolve().then(function () { return sh.fs.exists(path); }), limits.folderCheckMs,
        'folder check timeout').then(function (v) { return !!v; });
    }
    function folderExists(path) {
      if (!path) return Promise.resolve(false);
      return checkFolder(path).catch(function () { return false; });
    }

    // ---- export.log ----

    // The log is replaced by a rename, so that a crash in the middle of a
    // write never leaves it cut short.
    function appendLine(sh, path, line) {
      return Promise.resolve(sh.fs.exists(path))
        .then(function (there) { return there ? sh.fs.readTextFile(path) : ''; })
        .then(function (old) {
          var next = R.appendLog(old, line);
          if (typeof sh.fs.rename !== 'function') return sh.fs.writeTextFile(path, next);
          return Promise.resolve(sh.fs.writeTextFile(path + '.tmp', next)).then(function () { return sh.fs.rename(path + '.tmp', path); });
        });
    }

    function log(phaseName, details) {
      var sh = shell(), work = workPath();
      if (logOff || !sh || !sh.fs || !work) return logQueue;
      var line = R.logLine(phaseName, details, now());
      var path = join(work, LOG_NAME);
      logQueue = logQueue.then(function () {
        if (logOff) return null;
        return withTimeout(appendLine(sh, path, line), limits.logMs, 'export log timeout');
      }).catch(function (err) {
        // A log that cannot be written must never stand in the way of a save.
        logOff = true;
        if (env.warn) env.warn('export.log switched off: ' + messageOf(err));
      });
      return logQueue;
    }

    // ---- start folders ----

    function startFolder(kind, ext) {
      ext = String(ext || '').toLowerCase();
      var remembered = recall((kind === 'open' ? OPEN_DIR : SAVE_DIR) + ':' + ext);
      return folderExists(remembered).then(function (ok) {
        if (ok) return remembered;
        var work = workPath();
        if (!work) return null;
        var sub = R.typeFolder(ext);
        if (!sub) return work;
        var folder = join(work, sub);
        return folderExists(folder).then(function (there) { return there ? folder : work; });
      });
    }

    // ---- opening ----

    function openFile(accept, loader) {
      var exts = acceptedExtensions(accept);
      var sh = shell();
      var viaShell = sh && sh.dialog && typeof sh.dialog.open === 'function' && sh.fs && typeof sh.fs.readTextFile === 'function';
      if (!viaShell) return openWithInput(accept, loader);
      var loaded = 0;
      return startFolder('open', exts[0])
        .then(function (start) {
          var options = { title: R.openDialogTitle(exts), multiple: true, filters: [R.openFilter(filterExtensions(exts))] };
          if (start) options.defaultPath = start;
          return sh.dialog.open(options);
        })
        .then(function (chosen) {
          var paths = chosen == null ? [] : (Array.isArray(chosen) ? chosen : [chosen]);
          if (!paths.length) return { status: 'cancelled', files: 0 };
          var building = [];
          return paths.reduce(function (chain, path) {
            return chain.then(function () { return sh.fs.readTextFile(path); }).then(function (text) {
              var format = extensionOf(path);
              loaded++;
              building.push(callLoader(loader, text, baseName(path), { path: path, format: format }));
              var dir = dirName(path);
              if (dir) { remember(OPEN_DIR, dir); remember(OPEN_DIR + ':' + format, dir); }
            });
          }, Promise.resolve()).then(function () { return Promise.all(building); }).then(function () {
            env.saveSession();
            return { status: 'loaded', files: paths.length };
          });
        })
        .catch(function (err) {
          if (env.warn) env.warn('open dialog failed, using the file input: ' + messageOf(err));
          if (loaded) env.saveSession();
          return openWithInput(accept, loader);
        });
    }

    // Answers what to wait for before the session is saved: a loader reading a
    // large file in slices says so with a `done` promise on its result.
    function callLoader(loader, text, name, meta) {
      try {
        var result = loader(text, name, meta);
        return result && result.done && typeof result.done.then === 'function' ? result.done.catch(function () {}) : null;
      } catch (e) {
        // One broken file does not stop the others.
        toast('⚠ ' + (messageOf(e) || 'Не удалось загрузить файл') + ': ' + name, 'error');
        return null;
      }
    }

    function openWithInput(accept, loader) {
      if (!env.pickFiles) return Promise.resolve({ status: 'unavailable', files: 0 });
      return env.pickFiles(accept).then(function (files) {
        if (!files || !files.length) return { status: 'cancelled', files: 0 };
        return Promise.all(files.map(function (f) {
          return f.text().then(function (text) {
            return callLoader(loader, text, f.name, { path: null, format: extensionOf(f.name) });
          }, function (err) { toast('⚠ Не удалось прочитать файл ' + f.name + ': ' + messageOf(err), 'error'); });
        })).then(function () { env.saveSession(); return { status: 'loaded', files: files.length }; });
      });
    }

    // ---- saving ----

    function defaultSavePath(fileName, ext) {
      if (workPath()) {
        return startFolder('save', ext).then(function (folder) { return folder ? join(folder, fileName) : fileName; });
      }
      var saved = recall(SAVE_DIR);
      if (!saved) return Promise.resolve(fileName);
      return checkFolder(saved).then(function (there) {
        if (there) return join(saved, fileName);
        forget(SAVE_DIR);
        log('path_reset', { reason: 'saved_directory_missing' });
        return fileName;
      }, function () {
        forget(SAVE_DIR);
        log('path_reset', { reason: 'saved_directory_check_failed' });
        return fileName;
      });
    }

    function writeVerified(sh, path, text, emergency) {
      return Promise.resolve(sh.fs.writeTextFile(path, text))
        .then(function () { if (!emergency) phase = 'verify'; return sh.fs.readTextFile(path); })
        .then(function (back) {
          var mismatch = R.readBackMismatch(text, back, emergency);
          if (mismatch) throw new Error(mismatch);
          return path;
        });
    }

    function rememberSaveFolder(path, ext) {
      var dir = dirName(path);
      if (!dir) return;
      remember(SAVE_DIR, dir);
      remember(SAVE_DIR + ':' + ext, dir);
    }

    function writeEmergency(op, text, fileName) {
      var sh = shell();
      if (!sh || !sh.fs || typeof sh.fs.writeTextFile !== 'function' || typeof sh.fs.readTextFile !== 'function'
        || typeof sh.fs.mkdir !== 'function') {
        return Promise.reject(new Error('Native API аварийного сохранения недоступен'));
      }
      return Promise.resolve(workPath() || env.workFolder.ensure()).then(function (work) {
        if (!work) throw new Error('Папка Documents/Orvex недоступна');
        var dir = join(work, 'backup');
        return Promise.resolve(sh.fs.mkdir(dir, { recursive: true })).then(function () {
          return writeVerified(sh, join(dir, R.emergencyFileName(fileName, now(), op)), text, true);
        });
      });
    }

    // Resolves with {answer: value} or {timeout: reason}. The dialog promise
    // itself goes on; a late answer is handled by the caller.
    function watchDialog(dialogPromise) {
      return new Promise(function (resolve) {
        var t0 = now();
        var w = { started: t0, last: t0, focused: 0 };
        var done = false;
        var timer = null;
        function tick() {
          if (done) return;
          var reason = watchdogStep(w, now(), env.hasFocus(), limits);
          if (reason) { done = true; resolve({ timeout: reason }); return; }
          timer = env.schedule(tick, limits.pollMs);
        }
        timer = env.schedule(tick, limits.pollMs);
        dialogPromise.then(function (v) {
          if (done) return;
          done = true; env.cancel(timer); resolve({ answer: v });
        }, function (err) {
          if (done) return;
          done = true; env.cancel(timer); resolve({ error: err });
        });
      });
    }

    function handleLate(op, dialogPromise, text, fileName, ext, details) {
      dialogPromise.then(function (path) {
        if (seq !== op) return log('dialog_late_result', Object.assign({}, details, { result: 'ignored_newer_operation' }));
        if (path == null || path === '') return log('dialog_late_result', Object.assign({}, details, { result: 'cancel' }));
        var sh = shell();
        return writeVerified(sh, path, text, false).then(function () {
          rememberSaveFolder(path, ext);
          toast('✓ Поздно выбранный файл сохранён и проверен: ' + baseName(path), 'success');
          return log('dialog_late_success', details);
        }, function (err) {
          toast('Ошибка сохранения поздно выбранного файла', 'error');
          var e = asError(err);
          return log('error', Object.assign({}, details, { step: 'dialog_late_write', errorName: e.name, errorCode: R.errorCode(e) }));
        });
      }, function () {
        return log('dialog_late_result', Object.assign({}, details, { result: 'rejected' }));
      });
    }

    function emergencyNotice(path) {
      var message = 'Окно выбора файла не ответило. Данные автоматически сохранены и проверены:\n' + path
        + '\nЕсли окно появится позже, можно выбрать файл: он тоже будет сохранён, пока вы не начали новый экспорт.';
      env.alert(message, 'Файл сохранён автоматически', 'Понятно');
    }

    // Saves a text (or the text a builder returns) where the user chooses.
    // Answers {status, path}; every outcome is also told to the user.
    function downloadText(fileName, mime, textOrBuilder) {
      if (inFlight) { toast('⚠ Сохранение уже выполняется', 'warning'); return Promise.resolve({ status: 'busy' }); }
      var op = ++seq;
      inFlight = op;
      phase = 'validate';
      var ext = extensionOf(fileName);
      var details = { exportType: R.exportType(ext), extension: ext };
      var text = '';
      log('validate', details);
      return Promise.resolve()
        .then(function () { return typeof textOrBuilder === 'function' ? textOrBuilder() : textOrBuilder; })
        .then(function (built) {
          if (typeof built !== 'string') throw new Error('Генератор экспорта не вернул текст');
          text = built;
          details.chars = text.length;
          var sh = shell();
          if (!sh) {
            env.browserDownload(fileName, mime, text);
            toast('Скачивание начато: ' + fileName, 'success');
            return { status: 'downloaded' };
          }
          if (!sh.dialog || typeof sh.dialog.save !== 'function' || !sh.fs || typeof sh.fs.writeTextFile !== 'function'
            || typeof sh.fs.readTextFile !== 'function') {
            throw new Error('Native API сохранения недоступен');
          }
          return defaultSavePath(fileName, ext).then(function (defaultPath) {
            phase = 'dialog_pending';
            log('dialog_pending', Object.assign({}, details, { hadSavedDirectory: !!recall(SAVE_DIR) }));
            var dialogPromise = Promise.resolve().then(function () {
              return sh.dialog.save({ title: R.saveDialogTitle(ext), defaultPath: defaultPath, filters: [R.saveFilter(ext)] });
            });
            return watchDialog(dialogPromise).then(function (outcome) {
              if (outcome.timeout) return timedOut(op, outcome.timeout, dialogPromise, text, fileName, ext, details);
              if (outcome.error) throw outcome.error;
              return answered(sh, outcome.answer, text, ext, details);
            });
          });
        })
        .catch(function (err) {
          var e = asError(err);
          log('error', Object.assign({}, details, { step: phase, errorName: e.name, errorCode: R.errorCode(e) }));
          toast('Ошибка сохранения: ' + (messageOf(err) || 'Неизвестная ошибка'), 'error');
          return { status: 'failed', error: messageOf(err) || 'Неизвестная ошибка' };
        })
        .then(function (result) {
          if (inFlight === op) inFlight = 0;
          return result;
        });
    }

    function answered(sh, path, text, ext, details) {
      if (path == null) {
        log('cancel', details);
        toast('Сохранение отменено');
        return { status: 'cancelled' };
      }
      if (path === '') throw new Error('Диалог сохранения вернул пустой путь');
      phase = 'write';
      log('write', details);
      return writeVerified(sh, path, text, false).then(function () {
        rememberSaveFolder(path, ext);
        log('success', details);
        toast('✓ Сохранено и проверено: ' + baseName(path), 'success');
        return { status: 'saved', path: path };
      });
    }

    function timedOut(op, reason, dialogPromise, text, fileName, ext, details) {
      phase = 'dialog_timeout';
      log('dialog_timeout', Object.assign({}, details, { reason: reason }));
      handleLate(op, dialogPromise, text, fileName, ext, details);
      phase = 'backup';
      return writeEmergency(op, text, fileName).then(function (path) {
        log('backup_success', details);
        toast('✓ Аварийная копия сохранена: ' + baseName(path), 'success');
        emergencyNotice(path);
        return { status: 'emergency', path: path };
      });
    }

    return {
      openFile: openFile,
      downloadText: downloadText,
      startFolder: startFolder,
      log: log,
      logIdle: function () { return logQueue; },
      busy: function () { return !!inFlight; },
      // Tests shorten the waits so that a dialog left open need not take half a minute.
      setTimeouts: function (t) { Object.keys(t || {}).forEach(function (k) { if (k in limits) limits[k] = Number(t[k]); }); },
      timeouts: function () { return Object.assign({}, limits); }
    };
  }

  // ---- the page's own instance ----

  function pageEnv(doc) {
    return {
      shell: function () { return root.OxShell || null; },
      workFolder: {
        path: function () { return root.OxWorkFolder ? root.OxWorkFolder.path() : null; },
        ensure: function () { return root.OxWorkFolder ? root.OxWorkFolder.ensure() : Promise.resolve(null); }
      },
      storage: root.localStorage,
      now: function () { return Date.now(); },
      schedule: function (fn, ms) { return root.setTimeout(fn, ms); },
      cancel: function (id) { root.clearTimeout(id); },
      // Time in the page's own file dialog is time in the dialog, as with the
      // system's: only its wall-clock limit applies.
      hasFocus: function () { return doc.hasFocus() && !(root.OxFileChooser && root.OxFileChooser.isOpen()); },
      toast: function (text, type) { if (root.OxNotices) root.OxNotices.showToast(text, type); },
      alert: function (message, title, okText) { if (root.OxNotices) root.OxNotices.oxdAlert(message, title, okText); },
      warn: function (text) { console.warn(text); },
      saveSession: function () {
        if (root.OxSession && typeof root.OxSession.saveState === 'function') root.OxSession.saveState({ fileDelay: 1000 });
      },
      pickFiles: function (accept) {
        return new Promise(function (resolve) {
          var input = doc.createElement('input');
          input.type = 'file';
          input.multiple = true;
          input.accept = accept;
          input.hidden = true;
          input.addEventListener('change', function () {
            resolve(Array.prototype.slice.call(input.files || []));
            input.remove();
          });
          input.addEventListener('cancel', function () { resolve([]); input.remove(); });
          doc.body.appendChild(input);
          input.click();
        });
      },
      browserDownload: function (fileName, mime, text) {
        var blob = new Blob([text], { type: (mime || 'text/plain') + ';charset=utf-8' });
        var a = doc.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = fileName;
        doc.body.appendChild(a);
        a.click();
        a.remove();
        root.setTimeout(function () { URL.revokeObjectURL(a.href); }, 10000);
      }
    };
  }

  var OxFileIo = {
    create: create,
    watchdogStep: watchdogStep,
    acceptedExtensions: acceptedExtensions,
    filterExtensions: filterExtensions,
    EXPORT_DIALOG_TIMEOUT_MS: EXPORT_DIALOG_TIMEOUT_MS,
    EXPORT_DIALOG_HARD_TIMEOUT_MS: EXPORT_DIALOG_HARD_TIMEOUT_MS
  };
  if (root.document) {
    var page = create(pageEnv(root.document));
    Object.keys(page).forEach(function (k) { OxFileIo[k] = page[k]; });
    root.openFile = page.openFile;
    root.downloadText = page.downloadText;
  }
  root.OxFileIo = OxFileIo;
  if (typeof module !== 'undefined') module.exports = OxFileIo;
})(typeof window !== 'undefined' ? window : globalThis);
