'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../ui/js/files/ox-save-rules.js');
const G = require('../../../ui/js/files/ox-geo-format.js');

test('the save log is trimmed to its last part, starting at a line boundary', () => {
  const line = (i) => JSON.stringify({ i, pad: 'x'.repeat(80) });
  let log = '';
  for (let i = 0; log.length < 1000100; i++) log += line(i) + '\n';
  const next = R.appendLog(log, '{"phase":"success"}');
  assert.ok(next.length <= 750000 + 21 && next.length > 749000, String(next.length));
  assert.equal(next.slice(-20), '{"phase":"success"}\n');
  const lines = next.trimEnd().split('\n');
  assert.doesNotThrow(() => lines.forEach((l) => JSON.parse(l)), 'every kept line is whole');
  assert.equal(JSON.parse(lines[lines.length - 2]).i, JSON.parse(log.trimEnd().split('\n').pop()).i);

  // below the limit nothing is lost; a missing final break is mended
  assert.equal(R.appendLog('a', 'b'), 'a\nb\n');
  assert.equal(R.appendLog(null, 'b'), 'b\n');
});

test('log lines carry the phase and details, never the saved text', () => {
  const line = R.logLine('error', { exportType: 'gpx', chars: 12, step: 'write', errorCode: 'not_found', text: '<gpx>secret</gpx>' },
    Date.UTC(2026, 0, 2, 3, 4, 5, 6));
  assert.deepEqual(JSON.parse(line), {
    timestamp: '2026-01-02T03:04:05.006Z', phase: 'error', exportType: 'gpx', chars: 12, step: 'write', errorCode: 'not_found',
  });
});

test('error codes from failures', () => {
  const validation = (() => { try { G.validateExport({ waypoints: [{ name: 'a', lat: NaN, lng: 1 }] }); } catch (e) { return e; } })();
  const cases = [
    [validation, 'validation_failed'],
    [new Error('Access is denied'), 'permission_denied'],
    [new Error('Permission error'), 'permission_denied'],
    [new Error('path not found'), 'not_found'],
    [new Error('NOT_FOUND'), 'not_found'],
    [new Error('Operation timeout'), 'timeout'],
    [new Error('Операция превысила лимит'), 'timeout'],
    [new Error('Native API сохранения недоступен'), 'native_api_unavailable'],
    [new Error(R.readBackMismatch('abc', 'ab')), 'verification_failed'],
    [new Error('disk full'), 'native_error'],
    [undefined, 'native_error'],
  ];
  for (const [err, code] of cases) assert.equal(R.errorCode(err), code, String(err && err.message));
});

test('read-back comparison', () => {
  assert.equal(R.readBackMismatch('текст', 'текст'), null);
  assert.equal(R.readBackMismatch('abcdef', 'abcd'), 'Проверка записанного файла не пройдена: ожидалось 6 символов, прочитано 4');
  assert.equal(R.readBackMismatch('abc', 'abd'), 'Проверка записанного файла не пройдена: ожидалось 3 символа, прочитано 3',
    'same length, other characters');
  assert.equal(R.readBackMismatch('abc', null, true), 'Проверка аварийной копии не пройдена: ожидалось 3 символа, прочитано 0');
  // Half a surrogate pair is stored as U+FFFD; whole pairs must come back whole.
  assert.equal(R.readBackMismatch('КП \uD83D', 'КП \uFFFD'), null);
  assert.equal(R.readBackMismatch('\uDE00\uD83D\uDE00\uD83D', '\uFFFD\uD83D\uDE00\uFFFD'), null);
  assert.match(R.readBackMismatch('\uD83D\uDE00', '\uFFFD\uFFFD'), /^Проверка записанного файла не пройдена/);
});

test('emergency copy names, folders and dialog filters per extension', () => {
  const at = Date.UTC(2026, 11, 4, 5, 6, 7, 89);
  assert.equal(R.emergencyFileName('Набор 1.GPX', at, 12), 'export-gpx-20261204-050607-089-12.gpx');
  assert.equal(R.emergencyFileName('report', at, 3), 'export-txt-20261204-050607-089-3.txt');
  assert.equal(R.emergencyFileName('a.toolongext', at, 3), 'export-txt-20261204-050607-089-3.txt');
  const cases = [
    ['wpt', 'waypoints', 'Файлы точек (WPT)', 'wpt'], ['GPX', 'gpx', 'Файлы GPX', 'gpx'], ['plt', 'tracks', 'Файлы треков (PLT)', 'plt'],
    ['rte', 'routes', 'Файлы маршрутов (RTE)', 'rte'], ['html', '', 'Отчёты HTML', 'html'], ['kmz', 'gpx', 'Файлы', 'text'],
    ['json', 'backup', 'Файлы', 'text'], ['mbtiles', 'maps', 'Файлы', 'text'], ['txt', 'waypoints', 'Файлы', 'text'],
    ['constructor', '', 'Файлы', 'text'],
  ];
  for (const [ext, folder, filter, type] of cases) {
    assert.equal(R.typeFolder(ext), folder, ext);
    assert.equal(R.saveFilter(ext).name, filter, ext);
    assert.equal(R.exportType(ext), type, ext);
  }
  assert.deepEqual([R.saveDialogTitle('gpx'), R.saveDialogTitle(''), R.openDialogTitle(['wpt', 'WPT', 'gpx', 'GPX']), R.openDialogTitle([])],
    ['Сохранить файл GPX', 'Сохранить файл', 'Открыть файлы WPT, GPX', 'Открыть файлы']);
  assert.deepEqual(R.openFilter(['plt', 'PLT']), { name: 'Файлы', extensions: ['plt', 'PLT'] });
});

test('export validation names the first four issues and counts the rest', () => {
  const data = {
    waypoints: [{ name: 'КП1', lat: 55, lng: 37 }, { name: '', lat: 'x', lng: 37 }],
    tracks: [
      { name: 'T', points: [{ lat: 1, lng: 1 }, null, { lat: 1, lng: Infinity }], pointsData: [{ ele: 'высоко' }] },
      { name: 'no points' },
    ],
    routes: [{ name: 'R', points: [{ lat: 1, lng: 1 }, { lat: NaN, lng: NaN }] }],
  };
  const expected = 'Некорректные данные: Точка «№2», точка 1: широта; Трек «T», точка 1: высота; '
    + 'Трек «T», точка 2: данные отсутствуют; Трек «T», точка 3: долгота; ещё 3';
  assert.throws(() => G.validateExport(data), (e) => e.message === expected && e.issueCount === 7);
  assert.throws(() => G.validateExport(data, { selection: true }),
    { message: expected + '. Исправьте данные или снимите проблемный объект в окне экспорта' });
  assert.throws(() => G.validateExport({ tracks: [{ name: 'no points' }] }),
    { message: 'Некорректные данные: Трек «no points»: список точек отсутствует' });
  assert.doesNotThrow(() => G.validateExport({ waypoints: [{ lat: 0, lng: 0 }], tracks: [], routes: [] }));
});

test('file names of the writers and of imported sets', () => {
  assert.equal(G.exportFileName('waypoints', 'gpx', 'Ралли: день 1/2'), 'Ралли__день_1_2.gpx');
  assert.equal(G.exportFileName('waypoints', 'wpt', null), 'waypoints.wpt');
  assert.equal(G.exportFileName('tracks', 'plt'), 'tracks.plt');
  assert.equal(G.exportFileName('routes', 'rte'), 'routes.rte');
  assert.equal(G.exportFileName('selection', 'gpx'), 'oxd-export.gpx');
  const names = [['C:\\gps\\Raid.2023.gpx', 'Raid.2023', 'gpx'], ['/home/a/.gpx', '', 'gpx'], ['track', 'track', '']];
  for (const [file, base, ext] of names) {
    assert.equal(G.baseName(file), base, file);
    assert.equal(G.extensionOf(file), ext, file);
  }
});

test('Ozi colours and CSV fields', () => {
  const colours = [['#ff8040', 4227327], ['#FFFFFF', 16777215], ['#000000', 0], ['red', 255], ['#fff', 255], [undefined, 255]];
  for (const [css, n] of colours) assert.equal(G.toOziColor(css), n, String(css));
  assert.deepEqual(['4227327', '0', ' 255 ', '-1', '1.5', '16777216', ''].map(G.fromOziColor),
    ['#ff8040', '#000000', '#ff0000', null, null, null, null]);
  assert.deepEqual(G.csvSplit(' a ,"b, ""c""", ,"d"'), ['a', 'b, "c"', '', 'd']);
  assert.deepEqual(['a', 'a,b', 'a"b', 'a\nb'].map(G.csvField), ['a', '"a,b"', '"a""b"', '"a\nb"']);
  assert.equal(G.stripBom('\uFEFF\uFEFFx'), '\uFEFFx', 'only the leading mark is dropped');
});
