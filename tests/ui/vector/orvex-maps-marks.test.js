'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Marks = require('../../../ui/js/vector/orvex-maps-marks.js');

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);

test('one file against the catalogue: missing, other size, no digest, no sidecar, same, other build', () => {
  const served = { file: 'x.mbtiles', size: 100, sha256: A.toUpperCase() };
  const cases = [
    [null, served, 'update'],
    [{ size: 99, sha256: A }, served, 'update'],
    [{ size: 99, sha256: null }, { ...served, sha256: undefined }, 'update'],   // size is checked before the digest
    [{ size: 100, sha256: null }, { ...served, sha256: undefined }, null],
    [{ size: 100, sha256: null }, served, 'verify'],
    [{ size: 100, sha256: A }, served, null],                                  // the catalogue's digest is folded to lower case
    [{ size: 100, sha256: B }, served, 'update']
  ];
  for (const [local, catalogue, want] of cases) {
    assert.equal(Marks.fileState(local, catalogue), want, JSON.stringify(local) + ' / ' + JSON.stringify(catalogue));
  }
});

test('an area is as far behind as its worst file, terrain files included', () => {
  const entry = (terrain) => ({ id: 'r', size: 10, sha256: A, terrain });
  const dem = { kind: 'dem', file: 'r.dem.mbtiles', size: 20, sha256: A };
  const slope = { kind: 'slope', file: 'r.slope.mbtiles', size: 30, sha256: A };
  const rec = (extra) => ({ id: 'r', size: 10, sha256: A, dem: null, slope: null, ...extra });
  const cases = [
    ['all files the same', rec({ dem: { size: 20, sha256: A } }), entry([dem]), null],
    ['terrain listed but not on disk', rec(), entry([dem]), 'update'],
    ['terrain without sidecar', rec({ dem: { size: 20, sha256: null } }), entry([dem]), 'verify'],
    ['update wins over verify', rec({ sha256: null, slope: { size: 30, sha256: B } }), entry([slope]), 'update'],
    ['main file unconfirmed', rec({ sha256: null }), entry([]), 'verify'],
    ['an unknown terrain kind is ignored', rec(), entry([{ kind: 'hill', file: 'r.h.mbtiles', size: 1, sha256: A }]), null],
    ['a terrain file the server no longer lists is not behind', rec({ dem: { size: 1, sha256: B } }), entry([]), null],
    ['no catalogue entry', rec(), null, null],
    ['not on disk', null, entry([]), null]
  ];
  for (const [what, local, cat, want] of cases) assert.equal(Marks.areaState(local, cat), want, what);
});

test('marks name the areas on disk that are behind, not those downloading, broken or unknown to the server', () => {
  const cat = { maps: [
    { id: 'old', size: 10, sha256: A }, { id: 'busy', size: 10, sha256: A },
    { id: 'broken', size: 10, sha256: A }, { id: 'fresh', size: 10, sha256: A }, { id: 'unsure', size: 10, sha256: A }
  ] };
  const local = [
    { id: 'old', size: 10, sha256: B }, { id: 'busy', size: 10, sha256: B }, { id: 'broken', size: 10, sha256: B, error: 'файл не открывается' },
    { id: 'fresh', size: 10, sha256: A }, { id: 'unsure', size: 10, sha256: null }, { id: 'gone', size: 10, sha256: A }
  ];
  const downloads = { busy: { phase: 'download', done: 1, total: 10 } };
  assert.deepEqual(Marks.outdatedIds({ catalog: cat, local, downloads }), ['old']);
  // A download that failed no longer protects the area from the mark.
  assert.deepEqual(Marks.outdatedIds({ catalog: cat, local, downloads: { busy: { phase: 'error' } } }), ['old', 'busy']);
  assert.deepEqual(Marks.outdatedIds({ catalog: null, local, downloads: {} }), [], 'no catalogue, no marks');

  assert.equal(Marks.markTexts([]), null);
  assert.deepEqual(Marks.markTexts(['Мещёра']), {
    tooltip: 'Новая версия карты: Мещёра',
    status: '⟳ Новая версия карты: Мещёра',
    statusTitle: 'Новая версия карты: Мещёра — открыть «Карты областей»'
  });
  assert.deepEqual(Marks.markTexts(['Мещёра', 'ЛО']), {
    tooltip: 'Новая версия карты: Мещёра, ЛО',
    status: '⟳ Новые версии карт: 2',
    statusTitle: 'Новая версия карты: Мещёра, ЛО — открыть «Карты областей»'
  });
});
