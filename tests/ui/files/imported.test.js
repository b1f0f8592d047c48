'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const I = require('../../../ui/js/files/ox-imported.js');

function fresh(t0 = Date.UTC(2026, 0, 1)) {
  let now = t0;
  I.clear();
  I.setClock(() => now);
  const warnings = [];
  I.setWarn((m) => warnings.push(m));
  return { tick(ms) { now += ms; }, warnings };
}

test('a file loaded twice keeps one entry: first id and import time, merged ids, new counts', () => {
  const t = fresh();
  const first = I.register({ name: 'day1.gpx', path: '/d/day1.gpx', counts: { waypoints: 2, tracks: 1 },
    ids: { waypoints: ['wp-a', 'wp-b', ' ', 'wp-a'], tracks: ['trk-1'] } });
  assert.equal(first.key, 'gpx::/d/day1.gpx');
  assert.equal(first.format, 'gpx');
  assert.deepEqual(first.entityIds, { waypoints: ['wp-a', 'wp-b'], tracks: ['trk-1'], routes: [], gpxFiles: [] });
  t.tick(60000);
  I.register({ name: 'day1.gpx', path: '/d/day1.gpx', counts: { routes: 1 }, ids: { routes: ['rte-1'], waypoints: ['wp-b'] } });
  const list = I.sources();
  assert.equal(list.length, 1);
  assert.equal(list[0].id, first.id);
  assert.equal(list[0].importedAt, '2026-01-01T00:00:00.000Z');
  assert.equal(list[0].updatedAt, '2026-01-01T00:01:00.000Z');
  assert.deepEqual(list[0].entityCounts, { waypoints: 0, tracks: 0, routes: 1 });
  assert.deepEqual(list[0].entityIds.waypoints, ['wp-a', 'wp-b']);
  assert.deepEqual(list[0].entityIds.routes, ['rte-1']);

  // the same name dropped without a path, or read as another format, is another file
  I.register({ name: 'day1.gpx', counts: {}, ids: {} });
  I.register({ name: 'day1.gpx', path: '/d/day1.gpx', format: 'plt', counts: {}, ids: {} });
  assert.deepEqual(I.sources().map((s) => s.key), ['gpx::/d/day1.gpx', 'gpx::day1.gpx', 'plt::/d/day1.gpx']);
});

test('pruning keeps entries with a surviving object, and id-less entries only while anything exists', () => {
  fresh();
  I.register({ name: 'a.wpt', counts: { waypoints: 1 }, ids: { waypoints: ['wp-1'] } });
  I.register({ name: 'b.plt', counts: { tracks: 1 }, ids: { tracks: ['trk-1'] } });
  I.register({ name: 'old.rte', counts: { routes: 1 }, ids: {} });
  const doc = I.keepGpx('c.gpx', '<gpx/>');
  I.register({ name: 'c.gpx', counts: { waypoints: 1 }, ids: { waypoints: ['wp-gone'], gpxFiles: [doc.id] } });

  assert.equal(I.prune({ waypoints: ['wp-1'], tracks: [], routes: [] }), 1);
  assert.deepEqual(I.sources().map((s) => s.name), ['a.wpt', 'old.rte', 'c.gpx']);

  I.removeGpx([doc.id]);
  assert.equal(I.prune({ waypoints: [], tracks: [], routes: [] }), 3);
  assert.deepEqual(I.sources(), []);
});

test('the compact copy leaves texts out, and a text never known is not written empty to the full copy', () => {
  const t = fresh();
  const doc = I.keepGpx('raid.gpx', '<gpx>такой текст</gpx>');
  const compact = I.toSession({ compact: true });
  assert.deepEqual(
    { content: compact.gpxFiles[0].content, omitted: compact.gpxFiles[0].contentOmitted, bytes: compact.gpxFiles[0].contentBytes },
    { content: '', omitted: true, bytes: '<gpx>такой текст</gpx>'.length });
  assert.equal(I.toSession().gpxFiles[0].content, '<gpx>такой текст</gpx>');

  // restored from the compact copy alone: the package stays known, but the
  // full copy leaves it out with a warning rather than writing it empty
  I.fromSession(compact);
  assert.equal(I.gpxFiles()[0].id, doc.id);
  assert.deepEqual(I.toSession().gpxFiles, []);
  assert.equal(t.warnings.length, 1);
  assert.match(t.warnings[0], /raid\.gpx/);
  // its compact copy still says a text exists
  assert.equal(I.toSession({ compact: true }).gpxFiles[0].contentOmitted, true);
});

test('texts left out of a compact copy are filled from the other copy by id, then by name', () => {
  const compact = [
    { id: 'gpx-1', name: 'a.gpx', content: '', contentOmitted: true },
    { id: 'gpx-x', name: 'b.gpx', content: '', contentOmitted: true },
    { id: 'gpx-y', name: 'c.gpx', content: '', contentOmitted: true },
    { id: 'gpx-z', name: 'd.gpx', content: '', contentOmitted: false },
  ];
  const full = [
    { id: 'gpx-1', name: 'renamed.gpx', content: 'A' },
    { id: 'gpx-2', name: 'b.gpx', content: 'B' },
    { id: 'gpx-3', name: 'c.gpx', content: '' },
  ];
  assert.equal(I.fillOmitted(compact, full), 2);
  assert.deepEqual(compact.map((d) => d.content), ['A', 'B', '', '']);
  assert.equal(compact[0].contentOmitted, undefined);
  assert.equal(compact[2].contentOmitted, true);
});

test('a restored state has its ids, keys, formats and times completed', () => {
  fresh(Date.UTC(2026, 5, 1));
  I.fromSession({
    gpxFiles: [{ name: 'x.gpx', content: '<gpx/>', importedAt: '2025-01-01T00:00:00.000Z' }],
    loadedSourceFiles: [{ name: 'TRACK.PLT', path: '/m/TRACK.PLT', entityCounts: { tracks: '2' }, entityIds: { tracks: ['t1', 't1'] } }],
  });
  const d = I.gpxFiles()[0];
  assert.match(d.id, /^gpx-[0-9a-z]+-[0-9a-z]{8}$/);
  assert.equal(d.createdAt, '2025-01-01T00:00:00.000Z');
  assert.equal(d.updatedAt, '2025-01-01T00:00:00.000Z');
  assert.equal(d.syncedAt, null);
  const s = I.sources()[0];
  assert.match(s.id, /^src-/);
  assert.equal(s.format, 'plt');
  assert.equal(s.key, 'plt::/m/TRACK.PLT');
  assert.deepEqual(s.entityCounts, { waypoints: 0, tracks: 2, routes: 0 });
  assert.deepEqual(s.entityIds.tracks, ['t1']);
});

test('a row of the "Загружено" list names the format and only the kinds the file brought', () => {
  const rows = [
    [{ name: 'a.wpt', format: 'wpt', path: '/d/a.wpt', entityCounts: { waypoints: 12, tracks: 0, routes: 0 } },
      { name: 'a.wpt', format: 'WPT', counts: '12 тчк', path: '/d/a.wpt' }],
    [{ name: 'r.gpx', format: 'gpx', path: null, entityCounts: { waypoints: 3, tracks: 2, routes: 1 } },
      { name: 'r.gpx', format: 'GPX', counts: '3 тчк · 2 трека · 1 марш', path: '' }],
    [{ name: 'e.plt', format: 'plt', entityCounts: { waypoints: 0, tracks: 0, routes: 0 } },
      { name: 'e.plt', format: 'PLT', counts: 'без объектов', path: '' }],
    [{ name: 'x.kml', format: 'kml', entityCounts: { routes: 4 } }, { name: 'x.kml', format: 'KML', counts: '4 марш', path: '' }],
  ];
  for (const [entry, want] of rows) assert.deepEqual(I.describe(entry), want);
});
