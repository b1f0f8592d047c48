// The microphone button of the search box: record a short phrase, have the
// back end recognise it on this machine, drop the command words, find the
// best matching place and go there. The one-time model download is offered
// the first time. States: idle, opening (the model check and the microphone
// starting), rec, busy (recognising), download.
(function (root) {
  'use strict';

  var doc = root.document;
  var RECORD_MS = 4500;
  var DEFAULT_MODEL_BYTES = 60000000;
  var MIC_ICON = '<svg class="ox-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round"><rect x="9" y="3" width="6" height="11" rx="3"/>' +
    '<path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7"/></svg>';
  var TIPS = {
    idle: 'Голосовой поиск: скажите название места',
    opening: 'Отменить включение микрофона (Esc)',
    rec: 'Готово — распознать (Enter)',
    busy: 'Отменить распознавание (Esc)',
    download: 'Отменить скачивание модели (Esc)'
  };

  var st = {
    state: 'idle',
    op: 0,            // each start, stop and cancel makes answers of earlier ones stale
    recEnd: 0,
    tick: 0,
    autoStop: 0,
    barTimer: 0,
    mic: '',          // the microphone of the last recognition, in words
    starting: null,   // the microphone start under way, settled once it is over either way
    progressListening: false
  };

  function el(id) { return doc.getElementById(id); }
  function btn() { return el('voice-btn'); }
  function bar() { return el('voice-bar'); }
  function invoke(name, args) { return root.invokeBackend(name, args); }
  function message(e) { return e && e.message ? e.message : String(e); }

  function setState(s) {
    st.state = s;
    var b = btn();
    b.dataset.state = s;
    b.title = TIPS[s];
    b.setAttribute('aria-label', TIPS[s]);
    b.classList.toggle('active', s !== 'idle');
  }

  // The bar under the search box: text and bold parts, for ms (0: until replaced).
  function say(parts, ms, cancel) {
    var b = bar();
    clearTimeout(st.barTimer);
    b.textContent = '';
    var text = doc.createElement('span');
    text.className = 'voice-text';
    (Array.isArray(parts) ? parts : [parts]).forEach(function (p) {
      if (p && typeof p === 'object') { var s = doc.createElement('b'); s.textContent = p.bold; text.appendChild(s); } else text.appendChild(doc.createTextNode(p));
    });
    b.appendChild(text);
    if (cancel) {
      var x = doc.createElement('button');
      x.type = 'button';
      x.className = 'voice-cancel';
      x.title = 'Отменить (Esc)';
      x.setAttribute('aria-label', 'Отменить (Esc)');
      x.innerHTML = root.oxIcon ? root.oxIcon('close') : '×';
      x.addEventListener('mousedown', function (e) { e.preventDefault(); });
      x.addEventListener('click', function () { cancel(); });
      b.appendChild(x);
    }
    b.hidden = false;
    if (root.OxSearch) root.OxSearch.placeAll();
    if (ms) st.barTimer = setTimeout(function () { b.hidden = true; }, ms);
  }
  function quiet() { clearTimeout(st.barTimer); bar().hidden = true; }

  function stopTimers() {
    clearInterval(st.tick);
    clearTimeout(st.autoStop);
    st.tick = st.autoStop = 0;
  }

  // ---- the model ----

  function listenProgress() {
    if (st.progressListening || !root.OxShell || !root.OxShell.listen) return;
    st.progressListening = true;
    root.OxShell.listen('voice-model-progress', function (e) {
      var p = (e && e.payload) || {};
      if (st.state !== 'download' || !(p.total > 0)) return;
      say('Скачиваю модель распознавания: ' + Math.floor(100 * p.done / p.total) + '%', 0, cancel);
    });
  }

  // Resolves true when the model is in place (downloaded now or before).
  function ensureModel(my) {
    return invoke('voice_status').then(function (s) {
      if (s && s.model) return true;
      var mb = Math.round(((s && s.size) || DEFAULT_MODEL_BYTES) / 1e6);
      return root.oxdConfirm('Для голосового поиска нужна модель распознавания речи (' + mb + ' МБ). Скачать один раз? ' +
        'Дальше голос работает без интернета.', 'Голосовой поиск', 'Скачать').then(function (yes) {
        if (!yes || my !== st.op) return false;
        listenProgress();
        setState('download');
        say('Скачиваю модель распознавания…', 0, cancel);
        return invoke('voice_download_model').then(function () {
          if (my !== st.op) return false;
          setState('idle');
          say('✓ Голосовой поиск готов — нажмите 🎤 и скажите название', 4000);
          return false;
        });
      });
    });
  }

  // ---- recording ----

  function secondsLeft() { return Math.max(0, Math.ceil((st.recEnd - Date.now()) / 1000)); }
  function showListening() {
    say('Слушаю… скажите название · ещё ' + secondsLeft() + ' с · 🎤 или Enter — готово', 0, cancel);
  }

  // The microphone started for a start that was cancelled meanwhile is
  // closed again at once; the next start waits until it is, so that the
  // back end never holds a recording nobody will stop.
  function openMicrophone(my) {
    var before = st.starting || Promise.resolve();
    var opened = before.then(function () {
      if (my !== st.op) return false;
      return invoke('voice_start').then(function () {
        if (my === st.op) return true;
        return invoke('voice_cancel').then(function () { return false; }, function () { return false; });
      });
    });
    st.starting = opened.catch(function () { return false; });
    return opened;
  }

  function start() {
    if (!(root.OxBackend && root.OxBackend.hasShell())) {
      say('⚠ Голосовой поиск работает только в настольной программе', 6000);
      return Promise.resolve();
    }
    var my = ++st.op;
    // The hint for the recogniser is read from the lists loaded by the time the recording stops.
    root.OxPlaces.loadPlaces();
    return ensureModel(my).then(function (ready) {
      if (!ready || my !== st.op) return;
      // From here the button and Escape cancel the start.
      setState('opening');
      return openMicrophone(my).then(function (opened) {
        if (!opened || my !== st.op) return;
        setState('rec');
        st.recEnd = Date.now() + RECORD_MS;
        showListening();
        st.tick = setInterval(showListening, 250);
        st.autoStop = setTimeout(function () { if (my === st.op && st.state === 'rec') stop(); }, RECORD_MS);
      });
    }).catch(function (e) {
      if (my !== st.op) return;
      stopTimers();
      setState('idle');
      say('⚠ ' + message(e), 6000);
    });
  }

  function micText(r) {
    if (!r || !isFinite(r.rate)) return '';
    return 'микрофон ' + Math.round(r.rate / 1000) + ' кГц, громкость ' + Math.round((r.peak || 0) * 100) + '%';
  }

  function stop() {
    if (st.state !== 'rec') return Promise.resolve();
    var my = ++st.op;
    stopTimers();
    setState('busy');
    say('Распознаю… Esc — отменить', 0, cancel);
    // The recording ends now; place lists still loading are not waited for:
    // the hint names the places known so far.
    var hint = root.OxPlaces.nearbyNames(40).join(', ');
    return Promise.resolve().then(function () {
      return invoke('voice_stop', { prompt: hint }).then(function (r) {
        if (my !== st.op) return null;   // cancelled meanwhile: the answer is not wanted
        st.mic = micText(r);
        var text = String((r && r.text) || '').trim();
        if (!text || !root.OxPlaceMatch.cleanPhrase(text)) {
          setState('idle');
          say('Не расслышал — нажмите 🎤 и скажите название ещё раз, чуть громче' + (st.mic ? ' (' + st.mic + ')' : ''), 6000);
          return null;
        }
        // Busy until the place is found and gone to: Escape still cancels.
        return applyPhrase(text).then(function () { if (my === st.op) setState('idle'); });
      });
    }).catch(function (e) {
      if (my !== st.op) return;
      setState('idle');
      var m = message(e);
      if (m.indexOf('отменено') < 0) say('⚠ ' + m, 6000);
      else quiet();
    });
  }

  function cancel() {
    st.op++;
    stopTimers();
    setState('idle');
    say('Отменено', 1500);
    return invoke('voice_cancel').catch(function () { return null; });
  }

  function capitalised(phrase) {
    return phrase.split(' ').map(function (w) { return w ? w[0].toUpperCase() + w.slice(1) : w; }).join(' ');
  }

  // A recognised phrase becomes a search: the best local place when it is a
  // clear match, else the phrase itself; the first result is gone to.
  function applyPhrase(text) {
    var heard = String(text).trim().replace(/[.!?]+$/, '');
    var my = st.op;
    return root.OxPlaces.searchLocal(heard, { limit: 1, min: 0.8 }).then(function (best) {
      var query = best.length ? best[0].name : capitalised(root.OxPlaceMatch.cleanPhrase(heard));
      var field = el('search-input');
      field.value = query;
      if (el('search-clear')) el('search-clear').hidden = false;
      var went = null;
      return root.OxSearch.runSearch(query, function (items) {
        if (went || my !== st.op) return;
        went = items[0];
        root.OxSearch.goToSearchResult(went.lat, went.lon, went.name, went.zoom);
        say(['🎤 «' + heard + '» → ', { bold: went.name }], 5000);
      }).then(function (items) {
        if (my !== st.op || went || items === null) return went;
        say('🎤 «' + heard + '» — ничего не нашлось. Скажите иначе или впишите вручную', 7000);
        return null;
      });
    });
  }

  function press() {
    if (st.state === 'idle') return start();
    if (st.state === 'rec') return stop();
    return cancel();
  }

  function init() {
    var box = doc.querySelector('.tb-search');
    var field = el('search-input');
    if (!box || !field) return;
    var b = doc.createElement('button');
    b.type = 'button';
    b.id = 'voice-btn';
    b.className = 'voice-btn';
    b.innerHTML = MIC_ICON + '<span class="voice-level" aria-hidden="true"></span>';
    box.appendChild(b);
    var v = doc.createElement('div');
    v.id = 'voice-bar';
    v.className = 'voice-bar';
    v.hidden = true;
    v.setAttribute('role', 'status');
    doc.body.appendChild(v);
    setState('idle');
    // The field keeps the focus: the button is pressed, never focused.
    b.addEventListener('mousedown', function (e) { e.preventDefault(); });
    b.addEventListener('click', function () { press(); });
    doc.addEventListener('keydown', function (e) {
      if (st.state === 'idle') return;
      if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); cancel(); }
      else if (e.key === 'Enter' && st.state === 'rec') { e.preventDefault(); e.stopImmediatePropagation(); stop(); }
    }, true);
    setTimeout(function () { root.OxPlaces.loadPlaces(); }, 4000);
  }

  var OxVoice = {
    init: init, press: press, start: start, stop: stop, cancel: cancel, applyPhrase: applyPhrase,
    state: function () { return st.state; }
  };
  root.OxVoice = OxVoice;
})(typeof window !== 'undefined' ? window : globalThis);
