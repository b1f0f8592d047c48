'use strict';
// Local wall-clock times are part of the format; Moscow has a fixed offset.
process.env.TZ = 'Europe/Moscow';
const test = require('node:test');
const assert = require('node:assert/strict');
const OxOzi = require('../../../ui/js/files/ox-ozi.js');
const OxOziTime = require('../../../ui/js/files/ox-ozi-time.js');

const WPT_HEAD = 'OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n';
const PLT_HEAD = 'OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n';
const RTE_HEAD = 'OziExplorer Route File Version 1.0\r\nWGS 84\r\nReserved 1\r\nReserved 2\r\n';

test('WPT lines: fields, radius rules, colours, and lines that are skipped', () => {
  const text = '\uFEFF' + WPT_HEAD + [
    // 21 fields as written by this program
    '1,КП1,55.100000,37.200000,1,1,0,0,4227327,"Брод, глубоко",0,0,,50,-777,,,,,,',
    // empty field 14: the default radius
    '2,  КП2 ,55.2,37.3,1,1,0,0,,desc,0,0,,,-777,,,,,,',
    // early versions: 13–16 empty, radius in field 17
    '3,old,55.3,37.4,1,1,0,0,255,,0,0,,,,,75,,,,',
    // −777 in field 14 is "no value"
    '4,nv,55.4,37.5,1,1,0,0,abc,,0,0,,-777,,,12',
    // an empty name is left to the editor to number
    '5,,55.5,37.6',
    'bad,line',
    '6,far,95.0,37.0,1',
    '7,nan,x,37.0,1',
  ].join('\r\n');
  const got = OxOzi.readWpt(text, { defaultRadius: 30, defaultColor: '#123456' });
  assert.deepEqual(got.map((w) => [w.name, w.lat, w.lng, w.color, w.desc, w.radius]), [
    ['КП1', 55.1, 37.2, '#ff8040', 'Брод, глубоко', 50],
    ['КП2', 55.2, 37.3, '#123456', 'desc', 30],
    ['old', 55.3, 37.4, '#ff0000', '', 75],
    ['nv', 55.4, 37.5, '#123456', '', 30],
    ['', 55.5, 37.6, '#123456', '', 30],
  ]);
  assert.ok(got.every((w) => w.icon === '⬤'));
});

test('WPT writing gives the 21-field lines, CR LF, no break after the last', () => {
  const text = OxOzi.writeWpt([
    { num: 3, name: 'A, "b"', lat: 55.1234567, lng: -37.5, color: '#ff8040', desc: 'd', radius: 40 },
    { num: 4, name: 'C', lat: 1, lng: 2, color: 'red', desc: '', radius: -5 },
  ]);
  assert.equal(text, WPT_HEAD
    + '3,"A, ""b""",55.123457,-37.500000,1,1,0,0,4227327,d,0,0,,40,-777,,,,,,\r\n'
    + '4,C,1.000000,2.000000,1,1,0,0,255,,0,0,,0,-777,,,,,,');
  assert.equal(text.split('\r\n')[4].split(',').length, 22); // 21 fields, one of them holding a comma
  const back = OxOzi.readWpt(text);
  assert.deepEqual(back.map((w) => [w.name, w.color, w.radius]), [['A, "b"', '#ff8040', 40], ['C', '#ff0000', 0]]);
  assert.throws(() => OxOzi.writeWpt([]), { message: 'Нет точек для сохранения' });
});

test('quoted names and descriptions may hold line breaks: what is written reads back the same', () => {
  const points = [
    ['CR LF in the description', { name: 'КП1', desc: 'Брод\r\nглубоко, 1 м', radius: 45, color: '#ff8040' }],
    ['LF in the description', { name: 'КП2', desc: 'вход\nвыход', radius: 0, color: '#123456' }],
    ['CR and a quote in the name', { name: 'лагерь\r"А"', desc: 'две\n\nстроки', radius: 120, color: '#00ff00' }],
    ['nothing to quote', { name: 'КП4', desc: 'просто', radius: 7, color: '#0000ff' }],
  ];
  const text = OxOzi.writeWpt(points.map(([, p], i) => ({ num: i + 1, lat: 55 + i / 10, lng: 37, ...p })));
  const back = OxOzi.readWpt(text, { defaultRadius: 30 });
  assert.equal(back.length, points.length);
  points.forEach(([what, p], i) => assert.deepEqual(
    [back[i].name, back[i].desc, back[i].radius, back[i].color, back[i].lat], [p.name, p.desc, p.radius, p.color, 55 + i / 10], what));

  // Routes and tracks quote their names the same way.
  const rte = OxOzi.readRte(OxOzi.writeRte([{ name: 'Гонка\r\nдень 2', color: '#ff0000',
    points: [{ lat: 55, lng: 37 }, { lat: 55.1, lng: 37.1 }], labels: ['старт\nКП', 'финиш'] }]));
  assert.deepEqual(rte.map((r) => [r.name, r.labels, r.points.length]), [['Гонка\r\nдень 2', ['старт\nКП', 'финиш'], 2]]);
  const plt = OxOzi.readPlt(OxOzi.writePlt([{ name: 'Утро\nвечер', color: '#00ff00',
    points: [{ lat: 55, lng: 37 }, { lat: 55.1, lng: 37.1 }], pointsData: [{}, {}] }]), 'x.plt');
  assert.deepEqual(plt.map((t) => [t.name, t.points.length]), [['Утро\nвечер', 2]]);

  // A stray quote that never closes keeps to its own line, as before.
  const stray = OxOzi.readWpt(WPT_HEAD + '1,"КП1,55.1,37.2\r\n2,КП2,55.2,37.3,1,1,0,0,,описание,0,0,,15,-777', { defaultRadius: 30 });
  assert.deepEqual(stray.map((w) => [w.name, w.desc, w.radius]), [['КП2', 'описание', 15]]);
});

test('PLT reading with and without the header lines', () => {
  const cases = [
    ['Ozi header, named track, −777 and feet, count line ignored', PLT_HEAD
      + '0,2,65280,Утро,1,0,2,8421376\r\n3\r\n'
      + '55.1,37.1,0,328.084,44927.5,,\r\n55.2,37.2,1,-777,0,,\r\n55.3,37.3,0,abc,,,',
    'day.plt', [{ name: 'Утро', color: '#00ff00', n: 3, ele: [100, undefined, undefined] }]],
    ['bare pairs: one track named after the file', '\uFEFF55.1,37.1\n55.2,37.2\n\n55.3,37.3\n', 'C:\\g\\raid.plt',
      [{ name: 'raid 1', n: 3 }]],
    ['two headers, the unnamed one numbered; a run of one point is dropped',
      '1,1,255,First,,,\n55,37,0\n55.1,37.1,0\n2,2,255,,0,0,0\n55.2,37.2,0\n-1,1,16711680,Third\n56,38,0\n56.1,38.1,0',
      'x.plt', [{ name: 'First', color: '#ff0000', n: 2 }, { name: 'Third', color: '#0000ff', n: 2 }]],
    ['points with (0,0) and out-of-range coordinates are skipped', '0,0\n55,37\n91,37\n55.1,37.1', 'p.plt',
      [{ name: 'p 1', n: 2 }]],
    ['whole-number point lines are points, not headers', '55,37,0,500,0,,\n56,38,1,600,0,,', 'w.plt',
      [{ name: 'w 1', n: 2, ele: [500 / 3.28084, 600 / 3.28084] }]],
    ['no base name', '55,37\n56,38', '.plt', [{ name: 'Трек 1', n: 2 }]],
  ];
  for (const [what, text, file, want] of cases) {
    const got = OxOzi.readPlt(text, file);
    assert.equal(got.length, want.length, what);
    want.forEach((w, i) => {
      assert.equal(got[i].name, w.name, what);
      assert.equal(got[i].color, w.color, what);
      assert.equal(got[i].points.length, w.n, what);
      assert.equal(got[i].pointsData.length, w.n, what);
      if (w.ele) w.ele.forEach((e, k) => {
        if (e === undefined) assert.equal(got[i].pointsData[k].ele, undefined, what);
        else assert.ok(Math.abs(got[i].pointsData[k].ele - e) < 1e-9, what);
      });
    });
  }
});

test('PLT point times: date and clock texts, else the day number; rolled-over dates rejected', () => {
  const cases = [
    ['01.02.23', '12:30', '', '2023-02-01T12:30:00+03:00'],
    ['2023-02-01', '12:30:05', '', '2023-02-01T12:30:05+03:00'],
    ['1/2/1999', '7:05:09.25', '', '1999-02-01T07:05:09.250+03:00'],
    ['01.02.75', '00:00', '', '1975-02-01T00:00:00+03:00'],
    ['31.02.2023', '12:00', '25569.5', '1970-01-01T12:00:00+03:00'],
    ['01.01.2023', '25:00', '45000', '2023-03-15T00:00:00+03:00'],
    ['30.04.2023', '12:60', '', undefined],
    ['2023.13.01', '12:00', '', undefined],
    ['', '', '44927.5000001', '2023-01-01T12:00:00+03:00'],
    ['27-Sep-15', '10:53:27 AM', '0', undefined],
    ['', '', '-1', undefined],
  ];
  for (const [date, time, serial, want] of cases) {
    const [t] = OxOzi.readPlt(`55,37,0,-777,${serial},${date},${time}\n56,38,0`, 'x.plt');
    assert.equal(t.pointsData[0].time, want, `${date} ${time} ${serial}`);
  }
});

test('PLT writing: header, count, feet, −777 without elevation, breaks between tracks, local time', () => {
  const tracks = [
    { name: 'A', color: '#ff8040', points: [{ lat: 55.1, lng: 37.1 }, { lat: 0, lng: 0 }, { lat: 55.2, lng: 37.2 }],
      pointsData: [{ ele: 100, time: '2023-01-01T09:00:00Z' }, {}, { seg: 1 }] },
    { name: 'B', points: [{ lat: 56, lng: 38 }, { lat: 56.1, lng: 38.1 }], pointsData: [] },
    { name: 'short', points: [{ lat: 1, lng: 1 }], pointsData: [] },
  ];
  const lines = OxOzi.writePlt(tracks).split('\r\n');
  assert.deepEqual(lines.slice(0, 6), ['OziExplorer Track Point File Version 2.1', 'WGS 84', 'Altitude is in Feet',
    'Reserved 3', '0,2,4227327,A + 1,1,0,2,8421376', '4']);
  assert.deepEqual(lines.slice(6), [
    '55.10000000,37.10000000,0,328.08400000,44927.50000000,01.01.2023,12:00:00',
    '55.20000000,37.20000000,0,-777,0.00000000,,',
    '56.00000000,38.00000000,1,-777,0.00000000,,',
    '56.10000000,38.10000000,0,-777,0.00000000,,',
  ]);
  // read back: one run, elevation only where there was one, time in local form
  const [back] = OxOzi.readPlt(lines.join('\r\n'), 'tracks.plt');
  assert.equal(back.name, 'A + 1');
  assert.deepEqual(back.pointsData.map((d) => d.ele === undefined ? null : Math.round(d.ele * 1e6) / 1e6), [100, null, null, null]);
  assert.equal(back.pointsData[0].time, '2023-01-01T12:00:00+03:00');

  assert.equal(OxOzi.writePlt([{ name: '', points: [{ lat: 1, lng: 1 }, { lat: 2, lng: 2 }] }, tracks[0]]).split('\r\n')[4],
    '0,2,255,Треки + 1,1,0,2,8421376');
  assert.throws(() => OxOzi.writePlt([]), { message: 'Нет треков для сохранения' });
  assert.throws(() => OxOzi.writePlt([tracks[2]]), { message: 'Нет корректных треков для сохранения' });
});

test('times stored by older versions as UTC text are re-read as local wall-clock time', () => {
  assert.equal(OxOziTime.migrateUtcText('2023-01-01T12:00:00.600Z'), '2023-01-01T12:00:01+03:00');
  assert.equal(OxOziTime.migrateUtcText('2023-01-01T12:00:00+03:00'), '2023-01-01T12:00:00+03:00');
});

test('RTE reading: R and W lines, legacy W lines, waypoint links, short routes dropped', () => {
  const text = '\uFEFF' + RTE_HEAD + [
    'W,0,1,1,before,55,37',
    'R,0,"Ралли, день 1",,65280',
    'W,0,1,1,КП1,55.000000,37.000000',
    'W,0,2,КП2,55.100000,37.100000',
    'W,0,3,3,,55.200000,37.200000',
    'W,0,4,4,bad,x,y',
    'junk',
    'R,1,,,',
    'W,1,1,1,solo,56,38',
    'R,2,,,',
    'W,2,1,1,a,56,38',
    'W,2,2,2,b,56.1,38.1',
  ].join('\r\n');
  const seen = [];
  const match = (lat, lng, label) => {
    seen.push(label);
    return label === 'КП2' ? { id: 'wp-x', radius: 40 } : null;
  };
  const got = OxOzi.readRte(text, { nextRouteId: 7, matchWaypoint: match });
  assert.deepEqual(got.map((r) => [r.name, r.color, r.labels, r.pointRadii, r.pointWaypointIds]), [
    ['Ралли, день 1', '#00ff00', ['КП1', 'КП2', 'КП3'], [0, 40, 0], [null, 'wp-x', null]],
    ['Маршрут 8', undefined, ['a', 'b'], [0, 0], [null, null]],
  ]);
  assert.deepEqual(got[0].points, [{ lat: 55, lng: 37 }, { lat: 55.1, lng: 37.1 }, { lat: 55.2, lng: 37.2 }]);
  assert.deepEqual(seen, ['КП1', 'КП2', 'КП3', 'solo', 'a', 'b']);
});

test('RTE writing', () => {
  const text = OxOzi.writeRte([
    { name: 'R, 1', color: '#4a8adf', points: [{ lat: 55, lng: 37 }, { lat: 55.5, lng: 37.5 }], labels: ['S', ''] },
  ]);
  assert.equal(text, RTE_HEAD + 'R,0,"R, 1",,14649930\r\nW,0,1,1,S,55.000000,37.000000\r\nW,0,2,2,КП2,55.500000,37.500000');
  assert.deepEqual(OxOzi.readRte(text)[0].labels, ['S', 'КП2']);
  assert.throws(() => OxOzi.writeRte([]), { message: 'Нет маршрутов для сохранения' });
});
