// Full screen: the window itself in the desktop shell, the document otherwise;
// the reveal strip with its window bar, and the hint for maximised windows.
(function (root) {
  'use strict';

  var doc = root.document;
  var state = false;
  var barTimer = 0;
  var HINT_KEY = 'oxd-fullscreen-hint';

  var documentApi = {
    setFullscreen: function (on) {
      if (on && !doc.fullscreenElement) return doc.documentElement.requestFullscreen();
      if (!on && doc.fullscreenElement) return doc.exitFullscreen();
      return Promise.resolve();
    },
    isFullscreen: function () { return Promise.resolve(!!doc.fullscreenElement); },
    minimize: function () { return Promise.resolve(); },
    close: function () { root.close(); return Promise.resolve(); }
  };
  function api() { return OxBackend.hasShell() && root.OxShell.window ? root.OxShell.window : documentApi; }

  function markUsed() {
    var hint = OxUtil.readJSON(HINT_KEY, {});
    hint.used = true;
    OxUtil.writeJSON(HINT_KEY, hint);
  }

  function applyLook(on) {
    state = !!on;
    doc.body.classList.toggle('is-fullscreen', state);
    if (!state) {
      var bar = doc.getElementById('fs-bar');
      clearTimeout(barTimer);
      if (bar) bar.classList.remove('show');
    }
    var btn = doc.getElementById('btn-fullscreen');
    if (btn) btn.title = state ? 'Выйти из полного экрана (F11)' : 'Во весь экран (F11)';
    var item = doc.querySelector('#menu-fullscreen span');
    if (item) item.textContent = state ? 'Выйти из полного экрана' : 'Во весь экран';
    setTimeout(function () { if (root.OxMap && OxMap.map) OxMap.map.invalidateSize(); }, 150);
  }

  function setFullscreen(on, options) {
    var remember = !options || options.remember !== false;
    return Promise.resolve().then(function () { return api().setFullscreen(!!on); }).then(function () {
      applyLook(on);
      if (remember) OxUtil.setItem('oxd-fullscreen', on ? '1' : '0');
      if (on) { markUsed(); showBar(1000); }
    }).catch(function () {
      OxNotices.showToast('Полноэкранный режим недоступен');
    });
  }

  function toggleFullscreen() { return setFullscreen(!state); }

  function showBar(ms) {
    var bar = doc.getElementById('fs-bar');
    if (!bar) return;
    clearTimeout(barTimer);
    bar.classList.add('show');
    if (ms) barTimer = setTimeout(function () { if (!bar.matches(':hover')) bar.classList.remove('show'); }, ms);
  }

  function buildChrome() {
    var strip = doc.createElement('div');
    strip.id = 'fs-strip';
    strip.className = 'fs-strip';
    strip.title = 'Свернуть, выйти из полного экрана или закрыть';
    var bar = doc.createElement('div');
    bar.id = 'fs-bar';
    bar.className = 'fs-bar';
    bar.innerHTML = '<span class="fs-title">Окно</span>' +
      '<button class="btn-secondary" data-fs="minimize">Свернуть</button>' +
      '<button class="btn-secondary" data-fs="exit" title="Выйти из полного экрана (F11)">Выйти из полного экрана</button>' +
      '<button class="btn-secondary" data-fs="close">Закрыть</button>';
    strip.addEventListener('pointerenter', function () { showBar(0); });
    bar.addEventListener('pointerenter', function () { clearTimeout(barTimer); });
    bar.addEventListener('pointerleave', function () {
      clearTimeout(barTimer);
      barTimer = setTimeout(function () { bar.classList.remove('show'); }, 1200);
    });
    bar.addEventListener('click', function (e) {
      var b = e.target.closest('[data-fs]');
      if (!b) return;
      if (b.dataset.fs === 'minimize') api().minimize();
      else if (b.dataset.fs === 'exit') setFullscreen(false);
      else api().close();
    });
    doc.body.appendChild(strip);
    doc.body.appendChild(bar);

    var hint = doc.createElement('div');
    hint.id = 'fs-hint';
    hint.className = 'fs-hint';
    hint.hidden = true;
    hint.innerHTML = '<span>Хотите совсем во весь экран, без панели задач?</span>' +
      '<button class="btn-primary" data-hint="go">Во весь экран</button><span>или</span><kbd>F11</kbd>' +
      '<button class="link-btn" data-hint="never">Больше не показывать</button>';
    hint.addEventListener('click', function (e) {
      var b = e.target.closest('[data-hint]');
      if (!b) return;
      hint.hidden = true;
      if (b.dataset.hint === 'go') setFullscreen(true);
      else { var h = OxUtil.readJSON(HINT_KEY, {}); h.never = true; OxUtil.writeJSON(HINT_KEY, h); }
    });
    doc.body.appendChild(hint);
  }

  function maybeHint() {
    var s = root.screen || {};
    var d = OxShellModel.fullscreenHint(OxUtil.readJSON(HINT_KEY, {}), {
      fullscreen: state, outerW: root.outerWidth, outerH: root.outerHeight, availW: s.availWidth || 0, availH: s.availHeight || 0
    });
    if (d.next) OxUtil.writeJSON(HINT_KEY, d.next);
    if (!d.show) return;
    var box = doc.getElementById('fs-hint');
    box.hidden = false;
    setTimeout(function () { box.hidden = true; }, 8000);
  }

  function initFullscreen() {
    buildChrome();
    var settle = 0, hintTimer = 0;
    root.addEventListener('resize', function () {
      clearTimeout(settle);
      clearTimeout(hintTimer);
      settle = setTimeout(function () {
        api().isFullscreen().then(function (on) { if (!!on !== state) applyLook(on); }).catch(function () {});
      }, 250);
      hintTimer = setTimeout(maybeHint, 250 + 600);
    });
    if (OxUtil.getItem('oxd-fullscreen') === '1') {
      setTimeout(function () { setFullscreen(true, { remember: false }); }, 300);
    }
  }

  var OxFullscreen = { setFullscreen: setFullscreen, toggleFullscreen: toggleFullscreen, initFullscreen: initFullscreen, isOn: function () { return state; } };
  root.OxFullscreen = OxFullscreen;
  root.setFullscreen = setFullscreen;
  root.toggleFullscreen = toggleFullscreen;
  if (typeof module !== 'undefined') module.exports = OxFullscreen;
})(typeof window !== 'undefined' ? window : globalThis);
