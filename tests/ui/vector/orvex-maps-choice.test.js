'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../../../ui/js/vector/orvex-maps-choice.js');
const C = require('../../../ui/js/vector/orvex-maps-core.js');

const isOverview = (x) => !!x && (x.kind === 'overview' || x.id === 'russia-overview');

// Two areas meeting at latitude 55.2, the overview over both, a broken file
// and an area only the server has.
const LOCAL = [
  { id: 'meshchera', bounds: [39.7, 54.7, 41.5, 55.2], error: null },
  { id: 'russia-overview', bounds: [35, 53, 43, 57], error: null },
  { id: 'tver', bounds: [33, 56, 36, 58], error: 'файл не открывается' },
  { id: 'vladimir', bounds: [39.7, 55.2, 41.5, 55.7], error: null }
];
const CATALOG = { maps: [
  { id: 'meshchera', bounds: [39.7, 54.7, 41.5, 55.2] },
  { id: 'vladimir', bounds: [39.7, 55.2, 41.5, 55.7] },
  { id: 'ryazan', bounds: [38.5, 53.3, 42.5, 54.7] },
  { id: 'russia-overview', kind: 'overview', bounds: [35, 53, 43, 57] }
] };

test('the area under a point: polygons first, then the preferred area, then the first area whose bounds hold it', () => {
  const local = P.candidates(LOCAL, CATALOG, false, isOverview);
  const all = P.candidates(LOCAL, CATALOG, true, isOverview);
  const cases = [
    // [what, list, lat, lng, prefer, polygon, want]
    ['inside one area', local, 54.9, 41, null, undefined, 'meshchera'],
    ['on the shared edge the shown area stays', local, 55.2, 41, 'vladimir', undefined, 'vladimir'],
    ['on the shared edge without a preference: the first listed', local, 55.2, 41, null, undefined, 'meshchera'],
    ['the preferred area does not hold the point', local, 55.5, 41, 'meshchera', undefined, 'vladimir'],
    ['the overview is never found by its bounds', local, 53.5, 36, null, undefined, null],
    ['a broken file is not an area', local, 57, 34, null, undefined, null],
    ['an area only in the catalogue without the catalogue', local, 54, 40, null, undefined, null],
    ['an area only in the catalogue with it', all, 54, 40, null, undefined, 'ryazan'],
    ['the polygon wins over the bounds', local, 55.19, 41, 'meshchera', 'vladimir', 'vladimir'],
    ['a polygon of an area not here: none, whatever the bounds say', local, 54.9, 41, 'meshchera', 'ryazan', null],
    ['a polygon of a broken file: none', local, 57, 34, null, 'tver', null],
    ['a polygon of a catalogue area is offered', all, 54.9, 41, 'meshchera', 'ryazan', 'ryazan'],
    ['no polygon there: the bounds decide', local, 54.9, 41, null, null, 'meshchera'],
    ['a point that is no point', local, NaN, 41, null, undefined, null],
    ['a latitude off the globe', local, 95, 41, null, undefined, null]
  ];
  for (const [what, list, lat, lng, prefer, polygon, want] of cases) {
    assert.equal(P.pickRegion(list, lat, lng, prefer, polygon), want, what);
  }
});

test('candidates: catalogue bounds first, a broken download offered again from the catalogue', () => {
  const local = [
    { id: 'a', bounds: [0, 0, 1, 1], error: null },
    { id: 'b', bounds: [5, 5, 6, 6], error: 'это не векторная карта' }
  ];
  const catalog = { maps: [{ id: 'a', bounds: [0, 0, 2, 2] }, { id: 'b', bounds: [5, 5, 6, 6] }, { id: 'c', bounds: [9, 9, 10, 10] },
    { id: 'ov', kind: 'overview' }] };
  assert.deepEqual(P.candidates(local, catalog, false, isOverview), [
    { id: 'a', bounds: [0, 0, 2, 2], error: null, overview: false, downloaded: true },
    { id: 'b', bounds: [5, 5, 6, 6], error: 'это не векторная карта', overview: false, downloaded: false }
  ]);
  assert.deepEqual(P.candidates(local, catalog, true, isOverview).map((c) => [c.id, c.error, c.downloaded, c.overview]), [
    ['a', null, true, false], ['b', null, false, false], ['c', null, false, false], ['ov', null, false, true]
  ]);
  assert.deepEqual(P.candidates(null, null, true, isOverview), []);
  // The local file without bounds of its own is found by the catalogue's.
  assert.equal(P.pickRegion(P.candidates([{ id: 'a', bounds: [] }], catalog, false, isOverview), 1.5, 1.5, null), 'a');
});

test('under a raster map: the area at the point, else the overview, never without WebGL', () => {
  const broken = LOCAL.map((m) => (m.id === 'russia-overview' ? { ...m, error: 'файл не открывается' } : m));
  const cases = [
    ['the area at the point', LOCAL, 54.9, 41, true, 'meshchera'],
    ['elsewhere the overview', LOCAL, 53.5, 36, true, 'russia-overview'],
    ['a position not known yet: the overview', LOCAL, undefined, undefined, true, 'russia-overview'],
    ['no WebGL: nothing', LOCAL, 54.9, 41, false, null],
    ['a broken overview is not drawn', broken, 53.5, 36, true, null],
    ['nothing downloaded', [], 54.9, 41, true, null]
  ];
  for (const [what, local, lat, lng, webgl, want] of cases) {
    assert.equal(P.underlayId(P.candidates(local, CATALOG, false, isOverview), lat, lng, webgl, 'russia-overview'), want, what);
  }
});

test('the theme of an area: this run\'s choice, then the area\'s, then the last one, then the default; unknown ones fall back', () => {
  const cases = [
    ['topo', 'offroad', 'normal', 'topo'],
    [undefined, 'offroad', 'normal', 'offroad'],
    [undefined, null, 'normal', 'normal'],
    [undefined, null, null, C.DEFAULT_THEME],
    [undefined, 'gone-from-the-pack', 'topo', C.DEFAULT_THEME],
    ['', '', 'topo', 'topo']
  ];
  for (const [remembered, area, last, want] of cases) {
    assert.equal(P.themeChoice(remembered, area, last, C.normalizeTheme), want, JSON.stringify([remembered, area, last]));
  }
});

test('the automatic switch acts only on a drawn vector base, switched on, at rest, from zoom 6, without offline maps', () => {
  const ok = { vectorBase: true, drawn: true, autoSwitch: true, moving: false, zoom: 6, offlineActive: false };
  assert.equal(P.autoSwitchAllowed(ok), true);
  const off = [['vectorBase', false], ['drawn', false], ['autoSwitch', false], ['moving', true], ['zoom', 5.9], ['offlineActive', true]];
  for (const [key, value] of off) assert.equal(P.autoSwitchAllowed({ ...ok, [key]: value }), false, key);
});
