'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../../../ui/js/shell/ox-shell-model.js');
const V = require('../../../ui/js/map/ox-view-math.js');

test('a notice takes its type from its first characters unless one is given', () => {
  for (const [message, type, want] of [
    ['✅ Каталог обновлён', undefined, 'success'],
    ['✓ Сессия восстановлена', undefined, 'success'],
    ['⚠ Нет связи', undefined, 'warning'],
    ['❌ Не удалось', undefined, 'error'],
    ['✗ Сбой', undefined, 'error'],
    ['Ошибка отправки', undefined, 'error'],
    ['ОШИБКА', undefined, 'error'],
    ['Карта: OpenStreetMap', undefined, ''],
    ['Без ошибок', undefined, ''],
    ['✅ но предупреждение', 'warning', 'warning'],
    ['Ошибка', 'success', 'success'],
    [null, undefined, ''],
  ]) assert.equal(M.toastType(message, type), want, String(message));
});

test('canvas margin keeps canvases near 8 megapixels within 0.1 … 0.5', () => {
  for (const [w, h, dpr, want] of [
    [3440, 1440, 1, 0.1347], [1280, 800, 1, 0.5], [undefined, undefined, undefined, 0.5],
    [3840, 2160, 2, 0.1], [1920, 1080, 1, 0.4821],
  ]) assert.ok(Math.abs(V.canvasMargin(w, h, dpr) - want) < 0.001, `${w}x${h}@${dpr}: ${V.canvasMargin(w, h, dpr)}`);
});

test('pointer position in degrees and decimal minutes', () => {
  for (const [lat, lng, want] of [
    [55.75, 37.62, "55°45.000'N  37°37.200'E"],
    [-33.8568, 151.2153, "33°51.408'S  151°12.918'E"],
    [0.0001, -0.5, "0°00.006'N  0°30.000'W"],
    [10.99999999, 200, "11°00.000'N  160°00.000'W"],
  ]) assert.equal(V.formatPosition(lat, lng), want);
});

test('dragged windows stay 8 px inside and keep their header 42 px above the bottom', () => {
  for (const [left, top, want] of [
    [500, 300, { left: 500, top: 300 }], [2000, 2000, { left: 1280 - 300 - 8, top: 800 - 42 }], [-50, -10, { left: 8, top: 8 }],
  ]) assert.deepEqual(M.dragPosition(left, top, 300, 1280, 800), want);
});

test('resizing stops at the minimum and at the room left to the edges', () => {
  const limits = { left: 100, top: 100, viewWidth: 1280, viewHeight: 800, minWidth: 0, minHeight: 0 };
  for (const [dx, dy, want] of [
    [50, 20, { w: 450, h: 320 }], [-1000, -1000, { w: 200, h: 120 }], [5000, 5000, { w: 1172, h: 692 }],
  ]) assert.deepEqual(M.resizeSize({ w: 400, h: 300 }, { x: dx, y: dy }, limits), want);
  assert.deepEqual(M.resizeSize({ w: 400, h: 300 }, { x: -1000, y: 0 }, { ...limits, minWidth: 350 }), { w: 350, h: 300 });
  assert.deepEqual(M.rememberSize({ a: { w: 1, h: 2 } }, 'b', 300.4, 200.6), { a: { w: 1, h: 2 }, b: { w: 300, h: 201 } });
  assert.deepEqual(M.rememberSize({}, 'b', 40, 200), {}, 'a hidden window measures near zero and is not remembered');
});

test('the introduction appears only on a really fresh start', () => {
  const run = (store, state) => M.onboardingDue((k) => (k in store ? store[k] : null), state);
  assert.equal(run({}, {}), true);
  assert.equal(run({ 'oxd-custom-layers': '[]', 'oxd-state': '{}', 'oxd-map-view': '' }, {}), true);
  for (const store of [
    { 'oxd-onboarding-done': '1' }, { 'oxd-custom-layers': '[{"name":"x"}]' }, { 'oxd-session-present': '' },
    { 'oxd-map-view': '{"zoom":5}' }, { 'oxd-sync-email': 'a@b.c' },
  ]) assert.equal(run(store, {}), false, JSON.stringify(store));
  assert.equal(run({}, { restoredUserData: true }), false);
  assert.equal(run({}, { objectsLoaded: true }), false);
  // Shown but not dismissed: due again, whatever that first session wrote.
  const shownOnce = { 'oxd-onboarding-shown': '1', 'oxd-map-view': '{"zoom":5}', 'oxd-session-present': '1', 'oxd-state': '{"x":1}' };
  assert.equal(run(shownOnce, { restoredUserData: true }), true);
  assert.equal(run({ ...shownOnce, 'oxd-onboarding-done': '1' }, {}), false);
});

test('a window moves up, then shortens, to end above a panel docked at the bottom', () => {
  const limit = { minTop: 60, bottom: 500 };
  for (const [box, want, why, lim = limit] of [
    [{ top: 62, height: 400 }, { top: 62, maxHeight: null }, 'already above'],
    [{ top: 62, height: 438 }, { top: 62, maxHeight: null }, 'ends exactly at the limit'],
    [{ top: 200, height: 400 }, { top: 100, maxHeight: null }, 'moves up, keeps its height'],
    [{ top: 62, height: 640 }, { top: 60, maxHeight: 440 }, 'moves up to the top limit, then shortens'],
    [{ top: 30, height: 640 }, { top: 30, maxHeight: 470 }, 'placed above the top limit by the user: stays, shortens'],
    [{ top: 520, height: 100 }, { top: 400, maxHeight: null }, 'below the limit entirely: comes up'],
    [{ top: 62, height: 640 }, { top: 60, maxHeight: 0 }, 'no room at all', { minTop: 60, bottom: 40 }],
  ]) assert.deepEqual(M.clearOfBottom(box, lim), want, why);
});

test('platform label from the user agent', () => {
  for (const [ua, platform, want] of [
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', 'Windows x64'],
    ['Mozilla/5.0 (Windows NT 6.1)', 'Win32', 'Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64', 'Linux x64'],
    ['Mozilla/5.0 (X11; Linux aarch64)', 'Linux aarch64', 'Linux ARM64'],
    ['Mozilla/5.0 (X11; Linux)', 'Linux', 'Linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 'macOS x64'],
    ['Mozilla/5.0 (Macintosh)', 'MacARM arm64', 'macOS ARM64'],
    ['Mozilla/5.0 (FreeBSD)', 'FreeBSD amd64', 'FreeBSD amd64'],
    ['', '', 'Unknown'],
  ]) assert.equal(M.platformLabel(ua, platform), want, ua);
});

test('the full-screen hint: only for maximised windows, at most three times, never once refused or used', () => {
  const max = { fullscreen: false, outerW: 1920, outerH: 1040, availW: 1920, availH: 1050 };
  for (const [hint, view, want] of [
    [{}, max, { show: true, next: { shown: 1, lastW: 1920 } }],
    [null, { ...max, outerW: 1905 }, { show: true, next: { shown: 1, lastW: 1905 } }],
    [{ shown: 1, lastW: 1920 }, max, { show: false, next: null }],                  // same width as last time
    [{ shown: 2, lastW: 1600 }, max, { show: true, next: { shown: 3, lastW: 1920 } }],
    [{ shown: 3, lastW: 1600 }, max, { show: false, next: null }],
    [{ never: true }, max, { show: false, next: null }],
    [{ used: true }, max, { show: false, next: null }],
    [{}, { ...max, outerW: 1280, outerH: 800 }, { show: false, next: null }],     // not maximised
    [{}, { ...max, outerH: 1000 }, { show: false, next: null }],
    [{ shown: 1 }, { ...max, fullscreen: true }, { show: false, next: { shown: 1, used: true } }],
  ]) assert.deepEqual(M.fullscreenHint(hint, view), want, JSON.stringify([hint, view]));
});

test('fitting keeps clear of a floating window on its side', () => {
  const map = { left: 0, right: 1000, width: 1000 };
  const opts = { base: 30, extra: 20, maxShare: 0.7 };
  const cases = [
    [null, opts, { left: 30, right: 30 }],
    [{ left: 640, right: 1000, width: 360 }, opts, { left: 30, right: 380 }],
    [{ left: 10, right: 370, width: 360 }, opts, { left: 390, right: 30 }],
    [{ left: 100, right: 900, width: 800 }, opts, { left: 30, right: 30 }],
    [{ left: 10, right: 370, width: 360 }, { base: 40, extra: 24, rightOnly: true }, { left: 40, right: 40 }],
    [{ left: 700, right: 1000, width: 300 }, { base: 40, extra: 24, rightOnly: true }, { left: 40, right: 324 }],
  ];
  for (const [win, o, want] of cases) {
    const p = V.fitPadding(map, win, o);
    assert.deepEqual({ left: p.left, right: p.right }, want, JSON.stringify(win));
    assert.equal(p.top, o.base);
  }
});
