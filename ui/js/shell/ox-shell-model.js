// Decisions of the interface shell that need no document: how a notice looks,
// where a dragged or resized window may go, whether the introduction is due,
// which platform the program runs on. The DOM modules call these.
(function (root) {
  'use strict';

  // A notice without an explicit type takes its look from its first characters.
  function toastType(message, type) {
    if (type === 'success' || type === 'warning' || type === 'error') return type;
    var s = String(message == null ? '' : message).trimStart();
    if (s.startsWith('✓') || s.startsWith('✅')) return 'success';
    if (s.startsWith('⚠')) return 'warning';
    if (s.startsWith('❌') || s.startsWith('✗') || s.toLowerCase().startsWith('ошибка')) return 'error';
    return '';
  }

  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  // Top-left corner of a dragged window: 8 px inside left and right, the top
  // between 8 px and 42 px above the bottom, so its header stays reachable.
  function dragPosition(left, top, panelWidth, viewWidth, viewHeight) {
    return {
      left: Math.max(8, Math.min(left, viewWidth - panelWidth - 8)),
      top: Math.max(8, Math.min(top, viewHeight - 42))
    };
  }

  // Size while the grip is dragged: minimum first, then the room to the edges.
  function resizeSize(start, delta, limits) {
    var minW = limits.minWidth > 0 ? limits.minWidth : 200;
    var minH = limits.minHeight > 0 ? limits.minHeight : 120;
    var maxW = Math.max(minW, limits.viewWidth - limits.left - 8);
    var maxH = Math.max(minH, limits.viewHeight - limits.top - 8);
    return { w: clamp(start.w + delta.x, minW, maxW), h: clamp(start.h + delta.y, minH, maxH) };
  }

  // Where an open window goes so that it ends `limit.bottom` at the latest
  // (above a panel docked along the bottom of the map): it moves up first, never
  // above `limit.minTop` and never down, and what still does not fit is cut from
  // its height (its body scrolls, its header and buttons stay). box: {top,
  // height}; answers {top, maxHeight}, maxHeight null when the height may stay.
  function clearOfBottom(box, limit) {
    if (box.top + box.height <= limit.bottom) return { top: box.top, maxHeight: null };
    var top = Math.min(box.top, Math.max(limit.minTop, limit.bottom - box.height));
    return { top: top, maxHeight: top + box.height > limit.bottom ? Math.max(0, limit.bottom - top) : null };
  }

  // Remembered sizes: ignore sizes of windows that were not really shown.
  function rememberSize(sizes, id, w, h) {
    if (!(w >= 50 && h >= 30)) return sizes;
    var next = Object.assign({}, sizes);
    next[id] = { w: Math.round(w), h: Math.round(h) };
    return next;
  }

  function parseJSON(text, fallback) {
    if (text == null || text === '') return fallback;
    try {
      var v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : fallback;
    } catch (e) { return fallback; }
  }

  var ONBOARDING_SHOWN = 'oxd-onboarding-shown';
  var ONBOARDING_BLOCKERS = ['oxd-state', 'oxd-session-present', 'oxd-map-view', 'oxd-sync-email',
    'oxd-last-open-dir', 'oxd-last-save-dir', 'oxd-custom-layers'];

  // get(key) reads local storage; state says what start-up found. An
  // introduction shown but never dismissed is due again: the session it was
  // shown in wrote its own view and state, which must not count as a user who
  // has already found their way.
  function onboardingDue(get, state) {
    if (get('oxd-onboarding-done') != null) return false;
    if (get(ONBOARDING_SHOWN) === '1') return true;
    if (state && (state.restoredUserData || state.objectsLoaded)) return false;
    if (get('oxd-session-present') != null) return false;
    return ONBOARDING_BLOCKERS.every(function (key) {
      var v = get(key);
      return v == null || v === '' || v === '{}' || v === '[]';
    });
  }

  // What the full-screen hint does after a resize settled. hint: the stored
  // {shown, lastW, never, used}; view: {fullscreen, outerW, outerH, availW, availH}.
  // Answers {show, next}: whether to show it, and the hint to store (null: leave it).
  function fullscreenHint(hint, view) {
    var h = hint || {};
    if (h.never || h.used || (h.shown || 0) >= 3) return { show: false, next: null };
    if (view.fullscreen) return { show: false, next: Object.assign({}, h, { used: true }) };
    var maximised = Math.abs(view.outerW - view.availW) <= 16 && Math.abs(view.outerH - view.availH) <= 16;
    if (!maximised || view.outerW === h.lastW) return { show: false, next: null };
    return { show: true, next: Object.assign({}, h, { shown: (h.shown || 0) + 1, lastW: view.outerW }) };
  }

  function platformLabel(userAgent, platform) {
    var ua = String(userAgent || '');
    var p = String(platform || '');
    var all = ua + ' ' + p;
    if (/Windows|Win32|Win64/i.test(all)) return /WOW64|Win64|x64|amd64|x86_64/i.test(ua) ? 'Windows x64' : 'Windows';
    if (/Linux/i.test(all) && !/Android/i.test(ua)) {
      if (/aarch64|arm64/i.test(all)) return 'Linux ARM64';
      if (/x86_64|x64|amd64/i.test(all)) return 'Linux x64';
      return 'Linux';
    }
    if (/Mac/i.test(all)) {
      if (/arm64|aarch64/i.test(all)) return 'macOS ARM64';
      if (/Intel|x86_64|x64/i.test(all)) return 'macOS x64';
      return 'macOS';
    }
    return p || 'Unknown';
  }

  var OxShellModel = {
    toastType: toastType,
    dragPosition: dragPosition,
    resizeSize: resizeSize,
    clearOfBottom: clearOfBottom,
    rememberSize: rememberSize,
    parseJSON: parseJSON,
    onboardingDue: onboardingDue,
    platformLabel: platformLabel,
    fullscreenHint: fullscreenHint,
    ONBOARDING_BLOCKERS: ONBOARDING_BLOCKERS,
    ONBOARDING_SHOWN: ONBOARDING_SHOWN
  };
  root.OxShellModel = OxShellModel;
  if (typeof module !== 'undefined') module.exports = OxShellModel;
})(typeof window !== 'undefined' ? window : globalThis);
