'use strict';
// The pure parts of the page's own file dialog: which place a folder lies
// in, the way back up to it, what a folder shows, and the name it saves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { model: M } = require('../../../ui/js/shell/ox-file-chooser.js');

const PLACES = [{ name: 'Рабочая папка', path: '/home/u/Documents/Orvex' }, { name: 'export', path: '/media/stick/export' },
  { name: 'maps', path: '/home/u/Documents/Orvex/maps' }];

test('a folder belongs to the deepest place holding it, and the way up stops at that place', () => {
  const cases = [
    ['/home/u/Documents/Orvex', 'Рабочая папка', ['Рабочая папка']],
    ['/home/u/Documents/Orvex/gpx/', 'Рабочая папка', ['Рабочая папка', 'gpx']],
    ['/home/u/Documents/Orvex/maps/регионы', 'maps', ['maps', 'регионы']],
    ['/media/stick/export/a/b', 'export', ['export', 'a', 'b']],
    ['/home/u/Documents/Orvex2', null, null],
    ['/home/u/Documents', null, null],
    ['/media/stick', null, null],
    ['', null, null],
  ];
  for (const [folder, place, steps] of cases) {
    const found = M.placeOf(folder, PLACES);
    assert.equal(found ? found.name : null, place, folder);
    if (found) {
      const crumbs = M.crumbs(folder, found);
      assert.deepEqual(crumbs.map((c) => c.label), steps, folder);
      assert.equal(crumbs[crumbs.length - 1].path, folder.replace(/\/$/, ''), folder);
    }
  }
});

test('a folder shows its folders, then the files of the type, each in Russian order; hidden names stay hidden', () => {
  const items = [
    { name: 'б.gpx', isFile: true }, { name: 'А.GPX', isFile: true }, { name: 'трек10.gpx', isFile: true }, { name: 'трек9.gpx', isFile: true },
    { name: 'заметки.txt', isFile: true }, { name: '.скрытый.gpx', isFile: true }, { name: 'gpx', isFile: false }, { name: 'Ящик', isDirectory: true },
    { name: 'архив', isDirectory: true }, { name: '.git', isDirectory: true }, { name: 'сокет.gpx', isFile: false, isDirectory: false },
  ];
  const shown = M.visibleEntries(items, M.extensionsOf([{ name: 'GPX', extensions: ['gpx', 'GPX'] }]));
  assert.deepEqual(shown.folders.map((i) => i.name), ['архив', 'Ящик']);
  assert.deepEqual(shown.files.map((i) => i.name), ['А.GPX', 'б.gpx', 'трек9.gpx', 'трек10.gpx']);
  assert.equal(M.visibleEntries(items, M.extensionsOf([{ name: 'Файлы', extensions: ['*'] }])).files.length, 5);
});

test('a name typed without the type\'s extension gets it; names the program refuses stay as typed', () => {
  const gpx = ['gpx'];
  const cases = [
    ['Гонка', gpx, 'Гонка.gpx'], ['Гонка.gpx', gpx, 'Гонка.gpx'], ['Гонка.GPX', gpx, 'Гонка.GPX'], ['v1.2', gpx, 'v1.2.gpx'],
    ['.gpx', gpx, '.gpx.gpx'], ['', gpx, ''], ['  ', gpx, '  '], ['.', gpx, '.'], ['..', gpx, '..'], ['a/b', gpx, 'a/b'],
    ['карта', ['sqlitedb'], 'карта.sqlitedb'], ['отчёт', [], 'отчёт'],
  ];
  for (const [typed, exts, saved] of cases) assert.equal(M.withExtension(typed, exts), saved, typed);
});

test('the default path splits into the start folder and the offered name', () => {
  assert.deepEqual(M.splitDefault('/w/gpx/oxd-export.gpx', 'save'), { folder: '/w/gpx', name: 'oxd-export.gpx' });
  assert.deepEqual(M.splitDefault('oxd-export.gpx', 'save'), { folder: '', name: 'oxd-export.gpx' });
  assert.deepEqual(M.splitDefault('/a.gpx', 'save'), { folder: '/', name: 'a.gpx' });
  assert.deepEqual(M.splitDefault('/w/maps', 'open'), { folder: '/w/maps', name: '' });
  assert.deepEqual(M.splitDefault(undefined, 'open'), { folder: '', name: '' });
});
