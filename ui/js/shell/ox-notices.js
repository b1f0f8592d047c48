// Short notices (one at a time) and the program's own confirm and input
// dialogs; the web view's native dialogs are never used.
(function (root) {
  'use strict';

  var doc = root.document;
  var toastTimer = 0;
  var leaveTimer = 0;

  function showToast(message, type) {
    var box = doc.getElementById('toast');
    if (!box) return;
    clearTimeout(toastTimer);
    clearTimeout(leaveTimer);
    box.textContent = String(message == null ? '' : message);
    box.className = 'toast';
    var kind = OxShellModel.toastType(message, type);
    if (kind) box.classList.add('toast-' + kind);
    box.hidden = false;
    void box.offsetWidth;          // restart the entry animation
    box.classList.add('show');
    toastTimer = setTimeout(function () {
      box.classList.remove('show');
      box.classList.add('leave');
      leaveTimer = setTimeout(function () { box.hidden = true; box.classList.remove('leave'); }, 180);
    }, 2500);
  }

  // ---- the shared dialog ----
  var pending = null;   // {resolve, prompt}
  var focusBack = null;

  function parts() {
    return {
      scrim: doc.getElementById('dialog-scrim'),
      box: doc.getElementById('oxd-dialog'),
      title: doc.getElementById('oxd-dialog-title'),
      message: doc.getElementById('oxd-dialog-message'),
      input: doc.getElementById('oxd-dialog-input'),
      ok: doc.getElementById('oxd-dialog-ok')
    };
  }

  function finish(ok) {
    if (!pending) return;
    var p = parts();
    var current = pending;
    pending = null;
    var value = current.prompt ? (ok ? p.input.value : null) : !!ok;
    p.scrim.hidden = true;
    p.box.classList.remove('open', 'danger');
    if (focusBack && focusBack.isConnected) focusBack.focus({ preventScroll: true });
    focusBack = null;
    current.resolve(value);
  }

  function openDialog(options) {
    if (pending) finish(false);   // a dialog replaced by another resolves as cancelled
    var p = parts();
    focusBack = doc.activeElement !== doc.body ? doc.activeElement : null;
    p.title.textContent = options.title;
    p.message.textContent = options.message == null ? '' : String(options.message);
    p.ok.textContent = options.okText;
    p.box.classList.toggle('danger', !!options.danger);
    p.input.hidden = !options.prompt;
    doc.getElementById('oxd-dialog-cancel').hidden = !!options.alert;
    p.input.value = options.prompt ? (options.defaultValue == null ? '' : String(options.defaultValue)) : '';
    p.scrim.hidden = false;
    p.box.classList.add('open');
    p.box.style.zIndex = '6500';
    return new Promise(function (resolve) {
      pending = { resolve: resolve, prompt: !!options.prompt };
      if (options.prompt) {
        setTimeout(function () { if (pending) { p.input.focus(); p.input.select(); } }, 100);
      } else {
        requestAnimationFrame(function () { if (pending) p.ok.focus({ preventScroll: true }); });
      }
    });
  }

  function oxdConfirm(message, title, okText) {
    return openDialog({ message: message, title: title || 'Подтверждение', okText: okText || 'Да' });
  }
  function oxdPrompt(message, defaultValue, title, okText) {
    return openDialog({ message: message, defaultValue: defaultValue, title: title || 'Ввод', okText: okText || 'Сохранить', prompt: true });
  }
  function oxdConfirmDanger(message, title, okText) {
    return openDialog({ message: message, title: title || 'Удаление', okText: okText || 'Удалить', danger: true });
  }

  // A notice with a single button; resolves when it is dismissed.
  function oxdAlert(message, title, okText) {
    return openDialog({ message: message, title: title || 'Сообщение', okText: okText || 'OK', alert: true });
  }

  function dialogOpen() { return !!pending; }
  function cancelDialog() { finish(false); }

  function initDialogs() {
    var p = parts();
    doc.getElementById('oxd-dialog-ok').addEventListener('click', function () { finish(true); });
    doc.getElementById('oxd-dialog-cancel').addEventListener('click', function () { finish(false); });
    doc.getElementById('oxd-dialog-close').addEventListener('click', function () { finish(false); });
    p.input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
    });
  }

  var OxNotices = {
    showToast: showToast, oxdConfirm: oxdConfirm, oxdAlert: oxdAlert, oxdPrompt: oxdPrompt, oxdConfirmDanger: oxdConfirmDanger,
    initDialogs: initDialogs, dialogOpen: dialogOpen, cancelDialog: cancelDialog
  };
  root.OxNotices = OxNotices;
  ['showToast', 'oxdConfirm', 'oxdPrompt', 'oxdConfirmDanger', 'oxdAlert'].forEach(function (n) { root[n] = OxNotices[n]; });
  if (typeof module !== 'undefined') module.exports = OxNotices;
})(typeof window !== 'undefined' ? window : globalThis);
