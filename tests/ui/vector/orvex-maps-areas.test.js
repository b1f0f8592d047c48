'use strict';
// The download algorithm of the area module against a scripted back end:
// which notice the user gets, what stays listed, and events that arrive late.
const test = require('node:test');
const assert = require('node:assert/strict');

const toasts = [];
const calls = [];
let progress = null;          // the page's listener of download events
let backend = null;           // (name, args) -> result or Promise
globalThis.OxBackend = { hasShell: () => true };
globalThis.OxShell = { listen: (name, fn) => { if (name === 'oxmaps-download') progress = fn; return Promise.resolve(() => {}); } };
globalThis.showToast = (text) => toasts.push(text);
globalThis.invokeBackend = (name, args) => { calls.push(name); return Promise.resolve().then(() => backend(name, args)); };
require('../../../ui/js/vector/orvex-maps-marks.js');
require('../../../ui/js/vector/orvex-maps-texts.js');
const M = require('../../../ui/js/vector/orvex-maps-areas.js');

const H = 'd'.repeat(64);
const CATALOG = { maps: [{ id: 'meshchera', name: 'Мещёра', size: 100, sha256: H }, { id: 'russia-overview', kind: 'overview', size: 10, sha256: H }] };
const event = (id, phase, done = 0, total = 0, message = null) => progress({ payload: { id, phase, done, total, message } });

// A back end whose download runs `during` (sending events) and then answers or fails.
function scripted(during, outcome) {
  return (name) => {
    if (name === 'oxmaps_catalog') return { catalog: CATALOG, fromCache: false, savedAt: 1 };
    if (name === 'oxmaps_local') return { dir: '/v', maps: [], partial: {} };
    if (name === 'oxmaps_download') {
      during();
      if (outcome instanceof Error) throw outcome;
      return null;
    }
    return null;
  };
}

test('a download ends with the notice that fits what happened, and only a failure stays listed', async () => {
  backend = scripted(() => {}, null);
  await M.loadCatalog();
  const downloaded = [];
  M.onAreaDownloaded = (id) => downloaded.push(id);
  const cases = [
    ['bytes arrived', () => { event('meshchera', 'download', 50, 100); event('meshchera', 'done', 100, 100); }, null,
      true, '✓ Мещёра: карта скачана', undefined],
    ['only checked', () => { event('meshchera', 'verify'); event('meshchera', 'done'); }, null,
      true, '✓ Мещёра: карта проверена, совпадает с сервером', undefined],
    ['failed', () => { event('meshchera', 'error', 0, 0, 'нет связи с сервером карт: 503'); }, new Error('нет связи с сервером карт: 503'),
      false, '⚠ Мещёра: нет связи с сервером карт: 503', { phase: 'error', done: 0, total: 0, message: 'нет связи с сервером карт: 503' }],
    ['stopped', () => { event('meshchera', 'download', 10, 100); event('meshchera', 'cancelled', 0, 0, 'Загрузка остановлена'); },
      new Error('Загрузка остановлена'), false, 'Загрузка «Мещёра» остановлена — её можно докачать', undefined]
  ];
  for (const [what, during, outcome, ok, notice, left] of cases) {
    toasts.length = 0;
    downloaded.length = 0;
    backend = scripted(during, outcome);
    assert.equal(await M.startDownload('meshchera'), ok, what);
    assert.deepEqual(toasts, [notice], what);
    assert.deepEqual(M.state.downloads.meshchera, left, what);
    assert.deepEqual(downloaded, ok ? ['meshchera'] : [], what);
  }
});

test('events that arrive after the download settled do not bring it back; a second start while running is refused', async () => {
  let finish;
  backend = (name) => (name === 'oxmaps_download' ? new Promise((r) => { finish = r; }) : scripted(() => {}, null)(name));
  const first = M.startDownload('meshchera');
  assert.equal(M.state.downloads.meshchera.phase, 'start');
  assert.equal(await M.startDownload('meshchera'), false, 'the same area is not started twice');
  await new Promise((r) => setImmediate(r));
  event('meshchera', 'download', 30, 100);
  assert.deepEqual(M.state.downloads.meshchera, { phase: 'download', done: 30, total: 100, message: null });
  finish(null);
  assert.equal(await first, true);
  event('meshchera', 'download', 60, 100);
  event('russia-overview', 'download', 5, 10);
  assert.deepEqual(M.state.downloads, {}, 'late or foreign progress is ignored');
});

test('the catalogue is loaded once however many ask, and a failure keeps its reason', async () => {
  M.dropCatalog();
  calls.length = 0;
  let answer;
  backend = (name) => (name === 'oxmaps_catalog' ? new Promise((r) => { answer = r; }) : null);
  const a = M.loadCatalog();
  const b = M.loadCatalog({ quiet: true });
  await new Promise((r) => setImmediate(r));
  answer({ catalog: CATALOG, fromCache: true, savedAt: 1765000000 });
  assert.equal(await a, CATALOG);
  assert.equal(await b, CATALOG);
  assert.deepEqual(calls, ['oxmaps_catalog']);
  assert.deepEqual([M.state.catalogFromCache, M.state.catalogSavedAt, M.state.catalogError], [true, 1765000000, null]);

  M.dropCatalog();
  backend = () => { throw new Error('нет связи с сервером карт: connection refused'); };
  assert.equal(await M.loadCatalog({ quiet: true }), null);
  assert.equal(M.state.catalogError, 'нет связи с сервером карт: connection refused');
  assert.equal(M.regionName('meshchera'), 'meshchera', 'without a catalogue the id stands for the name');
});

test('a quiet download (the overview, fetched without a click) is marked so for the back end; a clicked one is not', async () => {
  await M.loadCatalog();
  const sent = [];
  backend = (name, args) => {
    if (name === 'oxmaps_download') sent.push(args);
    return scripted(() => {}, null)(name);
  };
  assert.equal(await M.startDownload('russia-overview', { quiet: true }), true);
  assert.equal(await M.startDownload('meshchera'), true);
  assert.deepEqual(sent, [{ id: 'russia-overview', unattended: true }, { id: 'meshchera' }]);
});
