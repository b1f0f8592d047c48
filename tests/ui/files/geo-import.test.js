'use strict';
// Imports into the real stores: what objects a file becomes, how the file is
// registered under "Загружено", which GPX documents are kept, and what the
// user is shown.
// PLT times are local wall-clock times: away from UTC their faults show.
process.env.TZ = 'Europe/Moscow';
const test = require('node:test');
const assert = require('node:assert/strict');
const U = require('../../../ui/js/geodata/ox-undo.js');
const WS = require('../../../ui/js/geodata/ox-waypoint-store.js');
const TS = require('../../../ui/js/geodata/ox-track-store.js');
const RS = require('../../../ui/js/geodata/ox-route-store.js');
const Imported = require('../../../ui/js/files/ox-imported.js');
const I = require('../../../ui/js/files/ox-geo-import.js');

const M = 1 / 111195;   // one metre of latitude in degrees
let seen;
function fresh() {
  WS.reset(); TS.fromSession({ tracks: [] }); RS.fromSession({ routes: [] }); U.clear(); Imported.clear();
  TS.state.trackIdCounter = 1; RS.state.routeIdCounter = 1;
  seen = { toasts: [], windows: [], fits: [] };
  I.setUi({
    toast: (t) => seen.toasts.push(t), openWindow: (k) => seen.windows.push(k), fit: (b) => seen.fits.push(b),
    later: (fn) => { fn(); return Promise.resolve(); }, registryChanged: () => {},
  });
}

const GPX = `\uFEFF<?xml version="1.0"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:x="urn:other">
  <wpt lat="55.0" lon="37.0"><name>КП1</name><extensions><x:proximity>75</x:proximity></extensions></wpt>
  <wpt lat="55.01" lon="37.01"><name></name></wpt>
  <trk><name>Утро</name>
    <trkseg><trkpt lat="55.1" lon="37.1"/><trkpt lat="55.2" lon="37.2"/></trkseg>
    <trkseg><trkpt lat="0" lon="0"/><trkpt lat="55.3" lon="37.3"/><trkpt lat="55.4" lon="37.4"/></trkseg>
  </trk>
  <trk><trkseg><trkpt lat="56" lon="38"/><trkpt lat="56.1" lon="38.1"/></trkseg></trk>
  <trk><name>Одна точка</name><trkseg><trkpt lat="56" lon="38"/></trkseg></trk>
  <rte><name>Гонка</name>
    <rtept lat="${55 + 20 * M}" lon="37.0"><name>КП1</name></rtept>
    <rtept lat="57" lon="39"/>
  </rte>
</gpx>`;

test('a GPX file brings all three kinds, one set named after the file, one registry entry and the kept document', () => {
  fresh();
  const r = I.loadGPXFile(GPX, 'Рейд 2026.gpx', { path: '/home/u/Рейд 2026.gpx', format: 'gpx' });
  assert.deepEqual(WS.state.waypointSets.map((s) => [s.name, s.waypoints.length]), [['Рейд 2026', 2]]);
  assert.deepEqual(WS.state.waypoints.map((p) => [p.name, p.radius]), [['КП1', 75], ['wp2', 30]]);
  assert.deepEqual(TS.state.tracks.map((t) => [t.name, t.points.length, t.pointsData.map((d) => d.seg || 0).join('')]),
    [['Утро', 4, '0010'], ['Трек 2', 2, '00']]);
  const route = RS.state.routes[0];
  assert.equal(route.name, 'Гонка');
  assert.deepEqual(route.labels, ['КП1', 'КП2']);
  assert.deepEqual(route.pointWaypointIds, [WS.state.waypoints[0].id, null], 'the point 20 m from КП1 stands on it');
  assert.deepEqual(route.pointRadii, [75, 0]);
  assert.equal(r.skipped, 1);

  const docs = Imported.gpxFiles();
  assert.equal(docs.length, 1);
  assert.equal(docs[0].content.charCodeAt(0), '<'.charCodeAt(0), 'the byte-order mark is not kept');
  const entries = Imported.sources();
  assert.equal(entries.length, 1);
  assert.deepEqual([entries[0].key, entries[0].format, entries[0].entityCounts], ['gpx::/home/u/Рейд 2026.gpx', 'gpx', { waypoints: 2, tracks: 2, routes: 1 }]);
  assert.deepEqual(entries[0].entityIds.gpxFiles, [docs[0].id]);
  assert.deepEqual(entries[0].entityIds.tracks, TS.state.tracks.map((t) => String(t.id)));

  assert.deepEqual(seen.toasts, ['✓ GPX: 2 точки, 2 трека, 1 маршрут — Рейд 2026.gpx']);
  assert.deepEqual(seen.windows, ['waypoints', 'tracks', 'routes']);
  assert.deepEqual(seen.fits, [{ s: 55, n: 57, w: 37, e: 39 }]);
});

test('single-kind GPX loads: own counts, no kept document; waypoints alone register nothing; silent shows nothing', () => {
  fresh();
  I.loadGPXTracks(GPX, 'a.gpx', { path: '/p/a.gpx' });
  I.loadGPXRoutes(GPX, 'a.gpx', { path: '/p/a.gpx', silent: true });
  I.loadGPXWaypoints(GPX, 'w.gpx', { path: '/p/w.gpx', format: 'gpx', silent: true });
  assert.equal(Imported.gpxFiles().length, 0);
  const e = Imported.sources();
  assert.equal(e.length, 1, 'tracks and routes of the same file share one entry');
  assert.deepEqual(e[0].entityCounts, { waypoints: 0, tracks: 0, routes: 1 }, 'counts are the latest load’s');
  assert.equal(e[0].entityIds.tracks.length, 2, 'ids of both loads are merged');
  assert.equal(e[0].entityIds.routes.length, 1);
  assert.deepEqual(seen.toasts, ['✓ Загружено 2 трека из a.gpx · пропущено некорр. точек: 1']);
  assert.deepEqual(seen.windows, ['tracks']);
  assert.equal(WS.state.waypointSets[0].name, 'w');
  assert.equal(seen.fits.length, 1);
});

test('Ozi files: a WPT makes its set even when empty; an RTE point links to a same-named waypoint within 25 m', () => {
  fresh();
  I.loadWPT('OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n', '.wpt', { path: null });
  assert.deepEqual(WS.state.waypointSets.map((s) => s.name), ['Импорт']);
  assert.equal(WS.getActiveSet().name, 'Импорт');
  const wpt = ['OziExplorer Waypoint File Version 1.1', 'WGS 84', 'Reserved 2', 'Reserved 3',
    '1,Старт,55.000000,37.000000,1,1,0,0,255,"Въезд, ворота",0,0,,120,-777,,,,,,',
    '2,Рядом,55.000100,37.000000,1,1,0,0,255,,0,0,,,-777,,,,,,'].join('\r\n');
  I.loadWPT(wpt, 'Точки.WPT', { path: '/d/Точки.WPT', format: 'wpt' });
  assert.deepEqual(WS.getActiveSet().waypoints.map((p) => [p.name, p.desc, p.radius, p.color]),
    [['Старт', 'Въезд, ворота', 120, '#ff0000'], ['Рядом', '', 30, '#ff0000']]);

  const rte = ['OziExplorer Route File Version 1.0', 'WGS 84', 'Reserved 1', 'Reserved 2', 'R,0,Гонка,,255',
    `W,0,1,1,Рядом,${55 + 20 * M},37.000000`, 'W,0,2,2,,56.000000,38.000000'].join('\r\n');
  I.loadRTE(rte, 'g.rte', { path: '/d/g.rte' });
  const r = RS.state.routes[0];
  const near = WS.state.waypoints.find((p) => p.name === 'Рядом');
  assert.deepEqual([r.labels, r.pointWaypointIds, r.pointRadii], [['Рядом', 'КП2'], [near.id, null], [30, 0]],
    'Старт is nearer, but the same name within 25 m wins');

  I.loadPLT('55.1,37.1\n55.2,37.2\n', 'ход.plt', { path: '/d/ход.plt' });
  assert.equal(TS.state.tracks[0].name, 'ход 1');
  assert.deepEqual(Imported.listNewestFirst().map((e) => e.format).sort(), ['plt', 'rte', 'wpt', 'wpt']);
  assert.deepEqual(seen.toasts.slice(-3), ['✓ Загружено 2 точки из Точки.WPT', '✓ Загружено 1 маршрут из g.rte', '✓ Загружено 1 трек из ход.plt']);
});

test('a broken GPX file yields nothing and says why; a window refuses other formats', () => {
  fresh();
  const r = I.loadGPXFile('<gpx><wpt lat="1" lon="2"></gpx>', 'bad.gpx', {});
  assert.equal(r.waypoints.length + r.tracks.length + r.routes.length, 0);
  assert.equal(WS.state.waypointSets.length, 0);
  assert.equal(Imported.sources().length, 0);
  assert.equal(seen.toasts.length, 1);
  assert.match(seen.toasts[0], /^⚠ Файл GPX повреждён: /);

  const load = I.windowLoader('tracks');
  load('x', 'track.kml', {});
  assert.deepEqual(seen.toasts.slice(1), ['⚠ Формат файла не поддерживается: track.kml']);
  load('55.1,37.1\n55.2,37.2', 'T.PLT', {});
  assert.equal(TS.state.tracks.length, 1);
  assert.equal(I.windowAccept('routes'), '.rte,.RTE,.gpx,.GPX');
});

test('after a restore, tracks of PLT files get their old UTC times back as local wall-clock times, once', () => {
  fresh();
  const old = { points: [{ lat: 55.1, lng: 37.1 }, { lat: 55.2, lng: 37.2 }], pointsData: [{ time: '2023-02-01T12:30:00.600Z' }, { time: '2023-02-01T12:31:00Z' }] };
  const fromPlt = TS.createTrackFromPoints(old.points, 'a', { pointsData: old.pointsData.map((d) => ({ ...d })) });
  const fromGpx = TS.createTrackFromPoints(old.points, 'b', { pointsData: old.pointsData.map((d) => ({ ...d })) });
  Imported.fromSession({ loadedSourceFiles: [
    { name: 'a.plt', format: 'plt', entityIds: { tracks: [fromPlt.id] } },
    { name: 'b.gpx', format: 'gpx', entityIds: { tracks: [fromGpx.id] } },
  ] });
  assert.equal(I.migratePltTimes(), 1);
  const local = (y, mo, d, h, mi, s) => new Date(y, mo - 1, d, h, mi, s).getTime();
  assert.deepEqual(fromPlt.pointsData.map((d) => Date.parse(d.time)), [local(2023, 2, 1, 12, 30, 1), local(2023, 2, 1, 12, 31, 0)],
    'rounded to whole seconds, fields read as local time');
  assert.match(fromPlt.pointsData[0].time, /^2023-02-01T12:30:01[+-]\d\d:\d\d$/);
  assert.equal(fromGpx.pointsData[1].time, '2023-02-01T12:31:00Z', 'GPX times are real UTC and stay');
  assert.equal(I.migratePltTimes(), 0, 'a second run changes nothing');
});

test('times added to a PLT track by edits stay as they are through every later restore', () => {
  fresh();
  I.loadPLT('55.1,37.1,0,-777,0,01.02.2023,12:30:00\n55.2,37.2,0,-777,0,01.02.2023,12:40:00', 'raid.plt', {});
  I.loadGPXTracks('<gpx><trk><name>b</name><trkseg><trkpt lat="55.3" lon="37.3"><time>2023-02-01T09:50:00Z</time></trkpt>'
    + '<trkpt lat="55.4" lon="37.4"><time>2023-02-01T10:00:00Z</time></trkpt></trkseg></trk></gpx>', 'b.gpx', {});
  const [plt, gpx] = TS.state.tracks;
  TS.insertPoint(plt, 0, { lat: 55.15, lng: 37.15 }, 0.5);
  TS.joinTracks(plt, gpx);
  const times = () => TS.state.tracks[0].pointsData.map((d) => d.time);
  const want = ['2023-02-01T12:30:00+03:00', '2023-02-01T09:35:00.000Z', '2023-02-01T12:40:00+03:00',
    '2023-02-01T09:50:00Z', '2023-02-01T10:00:00Z'];
  assert.deepEqual(times(), want);
  const restore = () => {
    const tracks = JSON.parse(JSON.stringify(TS.toSession()));
    const imported = JSON.parse(JSON.stringify(Imported.toSession()));
    TS.fromSession(tracks); Imported.fromSession(imported);
    return I.migratePltTimes();
  };
  assert.equal(restore(), 0);
  assert.equal(restore(), 0);
  assert.deepEqual(times(), want, 'the same moments after two restores');

  // An older session's PLT entry is re-read once; the times edits add afterwards are left alone.
  const old = Imported.toSession();
  old.loadedSourceFiles.forEach((e) => { delete e.timesMigrated; });
  Imported.fromSession(old);
  TS.state.tracks[0].pointsData = [{ time: '2023-02-01T12:30:00Z' }, { time: '2023-02-01T12:40:00Z' }, {}, {}, {}];
  assert.equal(I.migratePltTimes(), 1);
  TS.insertPoint(TS.state.tracks[0], 0, { lat: 55.12, lng: 37.12 }, 0.5);
  const migrated = times();
  assert.deepEqual(migrated.slice(0, 3), ['2023-02-01T12:30:00+03:00', '2023-02-01T09:35:00.000Z', '2023-02-01T12:40:00+03:00']);
  assert.equal(restore(), 0);
  assert.deepEqual(times(), migrated);
});

test('a large GPX is read in slices: the result fills in when done, the same as a small one', async () => {
  fresh();
  let slices = 0;
  I.setUi({ slicedFrom: 0, sliceMs: 0, schedule: (fn) => { slices++; setImmediate(fn); } });
  try {
    const r = I.loadGPXFile(GPX, 'big.gpx', { path: '/p/big.gpx' });
    assert.equal(TS.state.tracks.length, 0, 'nothing is built before the reading ends');
    assert.equal(await r.done, r);
    assert.deepEqual([r.waypoints.length, r.tracks.length, r.routes.length, r.skipped], [2, 2, 1, 1]);
    assert.deepEqual(TS.state.tracks.map((t) => t.name), ['Утро', 'Трек 2']);
    assert.ok(slices >= 1);
    assert.deepEqual(seen.toasts, ['✓ GPX: 2 точки, 2 трека, 1 маршрут — big.gpx']);
    assert.equal(Imported.sources().length, 1);

    const bad = I.loadGPXTracks('<gpx><trk></gpx>', 'bad.gpx', {});
    await bad.done;
    assert.equal(bad.tracks.length, 0);
    assert.match(seen.toasts.pop(), /^⚠ Файл GPX повреждён: ожидался <\/trk>/);
  } finally {
    I.setUi({ slicedFrom: 2 * 1024 * 1024, sliceMs: 40 });
  }
});
