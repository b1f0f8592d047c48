'use strict';
// An independent reader and writer of the same formats checks ours both ways:
// files we write are read by gpsbabel, files gpsbabel writes are read by us.
// Ozi files keep local wall-clock times; gpsbabel reads them as UTC.
process.env.TZ = 'UTC';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const OxGpx = require('../../../ui/js/files/ox-gpx.js');
const OxOzi = require('../../../ui/js/files/ox-ozi.js');
const G = require('../../../ui/js/files/ox-geo-format.js');

const OZI_IN = 'ozi,codec=UTF-8,proxunit=m';

const DATA = {
  waypoints: [
    { num: 1, name: 'Брод', desc: 'глубоко & вязко', icon: '⬤', color: '#ff0000', radius: 40, lat: 55.751244, lng: 37.618423 },
    { num: 2, name: 'Camp 2', desc: 'палатки', icon: '⛺', color: '#00ff00', radius: 0, lat: -33.868820, lng: 151.209296 },
    { num: 3, name: 'КП <3>', desc: 'x', icon: '⬤', color: '#0000ff', radius: 15, lat: 64.5, lng: -21.25 },
  ],
  tracks: [
    {
      name: 'День 1', color: '#df4a4a', width: 3, pointSize: 3,
      points: [{ lat: 55.1, lng: 37.1 }, { lat: 55.101, lng: 37.102 }, { lat: 55.103, lng: 37.104 }, { lat: 55.2, lng: 37.3 }],
      pointsData: [
        { ele: 150.2, time: '2023-05-01T10:00:00Z' }, { ele: 151.7, time: '2023-05-01T10:00:10Z' },
        { time: '2023-05-01T10:00:20Z' }, { ele: -12.5, time: '2023-05-01T11:30:00Z', seg: 1 },
      ],
    },
    {
      name: 'Day 2', color: '#4adf7a', width: 3, pointSize: 3,
      points: [{ lat: -10.5, lng: 120.25 }, { lat: -10.6, lng: 120.35 }], pointsData: [{ ele: 5 }, {}],
    },
  ],
  routes: [{
    name: 'Гонка', color: '#4a8adf', width: 3, dashArray: '8 4',
    points: [{ lat: 55.1, lng: 37.1 }, { lat: 55.5, lng: 37.5 }, { lat: 56, lng: 38 }],
    labels: ['Старт', 'КП1', 'Финиш'], pointRadii: [0, 0, 0], pointWaypointIds: [null, null, null],
  }],
};

let dir;
test.before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-oracle-'));
});
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function babel(args) {
  return execFileSync('gpsbabel', args, { encoding: 'utf8', env: { ...process.env, TZ: 'UTC' } });
}
function file(name, text) {
  const p = path.join(dir, name);
  if (text !== undefined) fs.writeFileSync(p, text);
  return p;
}
// gpsbabel's comma-separated listing → one object per row, keyed by column.
function listing(kind, format, p) {
  const rows = babel(['-' + kind, '-i', format, '-f', p, '-o', 'unicsv,utc=0', '-F', '-']).trim().split(/\r?\n/);
  const head = G.csvSplit(rows.shift());
  return rows.map((r) => Object.fromEntries(G.csvSplit(r).map((v, i) => [head[i], v])));
}
const near = (a, b, eps) => Math.abs(Number(a) - Number(b)) <= eps;
const isoOf = (row) => (row.Date ? row.Date.replace(/\//g, '-') + 'T' + row.Time.slice(0, 8) + 'Z' : undefined);
const allTrackPoints = (tracks) => tracks.flatMap((t) => t.points.map((p, i) => ({ ...p, ...(t.pointsData[i] || {}) })));

function assertWaypoints(rows, withDesc) {
  assert.equal(rows.length, DATA.waypoints.length);
  DATA.waypoints.forEach((w, i) => {
    assert.ok(near(rows[i].Latitude, w.lat, 1e-6) && near(rows[i].Longitude, w.lng, 1e-6), w.name);
    assert.equal(rows[i].Name, w.name);
    if (withDesc) assert.equal(rows[i].Description || '', w.desc);
  });
}
function assertTrackPoints(rows, eleEps) {
  const want = allTrackPoints(DATA.tracks);
  assert.equal(rows.length, want.length);
  want.forEach((p, i) => {
    assert.ok(near(rows[i].Latitude, p.lat, 1e-6) && near(rows[i].Longitude, p.lng, 1e-6), 'point ' + i);
    if (p.ele === undefined) assert.equal(rows[i].Altitude || '', '', 'point ' + i + ' has no elevation');
    else assert.ok(near(rows[i].Altitude, p.ele, eleEps), `point ${i}: ${rows[i].Altitude} vs ${p.ele}`);
    assert.equal(isoOf(rows[i]), p.time, 'point ' + i);
  });
}
function assertRoutePoints(rows) {
  const r = DATA.routes[0];
  assert.equal(rows.length, r.points.length);
  r.points.forEach((p, i) => {
    assert.ok(near(rows[i].Latitude, p.lat, 1e-6) && near(rows[i].Longitude, p.lng, 1e-6));
    assert.equal(rows[i].Name, r.labels[i]);
  });
}

test('files we write are read by gpsbabel with the same waypoints, track points and route points', () => {
  const gpx = file('ours.gpx', OxGpx.write(DATA));
  assertWaypoints(listing('w', 'gpx', gpx), true);
  assertTrackPoints(listing('t', 'gpx', gpx), 0.05);
  assertRoutePoints(listing('r', 'gpx', gpx));
  // pieces of a track stay pieces, and both tracks keep their names
  const trk = babel(['-t', '-i', 'gpx', '-f', gpx, '-o', 'gpx', '-F', '-']);
  assert.equal((trk.match(/<trkseg>/g) || []).length, 3);
  assert.deepEqual([...trk.matchAll(/<trk>\s*<name>([^<]*)<\/name>/g)].map((m) => m[1]), ['День 1', 'Day 2']);

  // (descriptions stand in another field of WPT lines than gpsbabel reads them from)
  assertWaypoints(listing('w', OZI_IN, file('ours.wpt', OxOzi.writeWpt(DATA.waypoints))), false);
  assertTrackPoints(listing('t', OZI_IN, file('ours.plt', OxOzi.writePlt(DATA.tracks))), 0.01);
  assertRoutePoints(listing('r', OZI_IN, file('ours.rte', OxOzi.writeRte(DATA.routes))));
});

test('files gpsbabel writes are read by us with the same result', () => {
  const src = file('src.gpx', OxGpx.write(DATA));
  const out = (kind, fmt, name, from = ['gpx', src]) => {
    const p = file(name);
    babel(['-' + kind, '-i', from[0], '-f', from[1], '-o', fmt, '-F', p]);
    return fs.readFileSync(p, 'utf8');
  };

  const fromGpx = OxGpx.read(out('w', 'gpx', 'b-w.gpx') , { defaultRadius: 30 }).waypoints;
  assert.deepEqual(fromGpx.map((w) => [w.name, w.desc, w.lat, w.lng]),
    DATA.waypoints.map((w) => [w.name, w.desc, w.lat, w.lng]));
  const tracks = OxGpx.read(out('t', 'gpx', 'b-t.gpx')).tracks;
  assert.deepEqual(tracks.map((t) => t.name), ['День 1', 'Day 2']);
  assert.deepEqual(allTrackPoints(tracks).map((p) => [p.lat, p.lng, p.ele, p.time, p.seg]),
    allTrackPoints(DATA.tracks).map((p) => [p.lat, p.lng, p.ele, p.time, p.seg]));
  const routes = OxGpx.read(out('r', 'gpx', 'b-r.gpx')).routes;
  assert.deepEqual(routes.map((r) => [r.name, r.points, r.labels]), DATA.routes.map((r) => [r.name, r.points, r.labels]));

  const OZI_OUT = 'ozi,codec=UTF-8,proxunit=m';
  // radii travel in the proximity field of WPT lines, which gpsbabel keeps
  const oursWpt = file('src.wpt', OxOzi.writeWpt(DATA.waypoints));
  const wpt = OxOzi.readWpt(out('w', OZI_OUT, 'b.wpt', [OZI_IN, oursWpt]), { defaultRadius: 30 });
  assert.deepEqual(wpt.map((w) => [w.name, w.lat, w.lng, w.radius]),
    DATA.waypoints.map((w) => [w.name, w.lat, w.lng, w.radius]));
  // packed into one file, gpsbabel's tracks become one run for us, as ours do
  const plt = OxOzi.readPlt(out('t', OZI_OUT + ',pack=1', 'b.plt'), 'b.plt');
  assert.equal(plt.length, 1);
  const got = allTrackPoints(plt);
  const want = allTrackPoints(DATA.tracks);
  assert.equal(got.length, want.length);
  want.forEach((p, i) => {
    assert.ok(near(got[i].lat, p.lat, 1e-6) && near(got[i].lng, p.lng, 1e-6), 'point ' + i);
    if (p.ele === undefined) assert.equal(got[i].ele, undefined, 'point ' + i);
    else assert.ok(near(got[i].ele, p.ele, 0.05), `point ${i}: ${got[i].ele} vs ${p.ele}`);
    assert.equal(got[i].time, p.time && p.time.replace('Z', '+00:00'), 'point ' + i);
  });
  const rte = OxOzi.readRte(out('r', OZI_OUT, 'b.rte'));
  assert.deepEqual(rte.map((r) => [r.name, r.points, r.labels]), DATA.routes.map((r) => [r.name, r.points, r.labels]));
});
