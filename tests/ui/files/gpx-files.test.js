'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const OxGpx = require('../../../ui/js/files/ox-gpx.js');
const OxXml = require('../../../ui/js/files/ox-xml.js');

// A file of another writer: its own prefixes, a foreign extension namespace
// for heart rate and colour, upper-case names, a byte-order mark.
const FOREIGN = '\uFEFF<?xml version="1.0" encoding="UTF-8"?>\n'
  + '<!-- exported elsewhere -->\n'
  + '<g:gpx xmlns:g="http://www.topografix.com/GPX/1/1" xmlns:tp="urn:x:trackpoint" xmlns:gx="urn:x:display" version="1.1">\n'
  + ' <g:wpt lat="55.75" lon="37.6"><g:NAME>Брод &amp; камни</g:NAME><g:desc><![CDATA[<глубоко>]]></g:desc>'
  + '<g:sym>Flag, Blue</g:sym><g:extensions><gx:WaypointExtension><gx:Proximity>45,5</gx:Proximity>'
  + '<gx:DisplayColor>#00FF00</gx:DisplayColor></gx:WaypointExtension></g:extensions></g:wpt>\n'
  + ' <g:wpt lat="55.7" lon="37.5"><g:extensions><gx:DisplayColor>Red</gx:DisplayColor><gx:proximity>-3</gx:proximity></g:extensions></g:wpt>\n'
  + ' <g:wpt lat="x" lon="37.5"/><g:wpt lat="55"/>\n'
  + ' <g:trk><g:name>День 1</g:name><g:extensions><gx:TrackExtension><gx:DisplayColor>Magenta</gx:DisplayColor></gx:TrackExtension></g:extensions>\n'
  + '  <g:trkseg>\n'
  + '   <g:trkpt lat="55.0" lon="37.0"><g:ele>150.4</g:ele><g:time>2023-05-01T10:00:00Z</g:time><g:sat>7</g:sat><g:hdop>1.5</g:hdop>'
  + '<g:extensions><tp:TrackPointExtension><tp:hr>120</tp:hr><tp:cad>80</tp:cad><tp:atemp>21.5</tp:atemp></tp:TrackPointExtension><tp:power>250</tp:power></g:extensions></g:trkpt>\n'
  + '   <g:trkpt lat="55.001" lon="37.0"><g:time>2023-05-01T10:00:10Z</g:time><g:speed>9</g:speed></g:trkpt>\n'
  + '   <g:trkpt lat="0" lon="0"/><g:trkpt lat="95" lon="37"/>\n'
  + '   <g:trkpt lat="55.002" lon="37.0"><g:time>2023-05-01T10:00:20Z</g:time></g:trkpt>\n'
  + '  </g:trkseg>\n'
  + '  <g:trkseg/>\n'
  + '  <g:trkseg><g:trkpt lat="55.003" lon="37.0"><g:time>2023-05-01T10:00:30Z</g:time></g:trkpt><g:trkpt lat="55.003" lon="37.001"/></g:trkseg>\n'
  + ' </g:trk>\n'
  + ' <g:trk><g:trkpt lat="56" lon="38"/><g:trkpt lat="56.1" lon="38"/></g:trk>\n'
  + ' <g:trk><g:name>one point</g:name><g:trkseg><g:trkpt lat="56" lon="38"/></g:trkseg></g:trk>\n'
  + ' <g:rte><g:name>Гонка</g:name><g:extensions><gx:DisplayColor>Blue</gx:DisplayColor></g:extensions>\n'
  + '  <g:rtept lat="55.1" lon="37.1"><g:name>Старт</g:name></g:rtept>\n'
  + '  <g:rtept lat="bad" lon="37.1"/>\n'
  + '  <g:rtept lat="55.2" lon="37.2"><g:extensions><gx:proximity>25</gx:proximity></g:extensions></g:rtept>\n'
  + '  <g:rtept lat="55.3" lon="37.3"><g:name>КП7</g:name></g:rtept>\n'
  + ' </g:rte>\n'
  + ' <g:rte><g:rtept lat="1" lon="1"/></g:rte>\n'
  + '</g:gpx>\n';

test('a GPX of another writer: names by local name, foreign extensions, pieces, defaults', () => {
  const match = (lat, lng, label) => (label === 'КП7' ? { id: 'wp-7', radius: 60 } : null);
  const got = OxGpx.read(FOREIGN, { defaultRadius: 30, nextTrackId: 4, nextRouteId: 2, matchWaypoint: match });

  assert.deepEqual(got.waypoints, [
    { name: 'Брод & камни', desc: '<глубоко>', icon: 'Flag, Blue', color: '#00FF00', radius: 45.5, lat: 55.75, lng: 37.6 },
    { name: '', desc: '', icon: '⬤', color: '#df7a4a', radius: 30, lat: 55.7, lng: 37.5 },
  ]);

  assert.equal(got.skippedTrackPoints, 2);
  assert.deepEqual(got.tracks.map((t) => [t.name, t.color, t.width, t.pointSize, t.points.length]), [
    ['День 1', 'Magenta', 3, 3, 5],
    ['Трек 5', undefined, 3, 3, 2],
  ]);
  const d = got.tracks[0].pointsData;
  assert.deepEqual(d[0], { ele: 150.4, time: '2023-05-01T10:00:00Z', sat: 7, hdop: 1.5, hr: 120, cad: 80, temp: 21.5, power: 250 });
  assert.equal(d[1].speed, 9, 'a given speed is kept');
  assert.ok(Math.abs(d[2].speed - 111.19508 / 10) < 1e-3, 'a missing speed follows from distance and time');
  assert.equal(d[3].seg, 1, 'the second non-empty piece starts with seg');
  assert.equal(d[3].speed, undefined, 'no speed across a piece break');
  assert.ok(Math.abs(d[4].course - 90) < 0.01 && Math.abs(d[2].course) < 1e-6, 'course is the bearing from the previous point');
  assert.equal(d.filter((x) => x.seg).length, 1);

  assert.deepEqual(got.routes, [{
    name: 'Гонка', color: 'Blue', width: 3, dashArray: '8 4',
    points: [{ lat: 55.1, lng: 37.1 }, { lat: 55.2, lng: 37.2 }, { lat: 55.3, lng: 37.3 }],
    labels: ['Старт', 'КП3', 'КП7'], pointRadii: [0, 25, 60], pointWaypointIds: [null, null, 'wp-7'],
  }]);
});

test('the program\'s own extension values: style, radii, links, an empty dash pattern', () => {
  const text = '<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:o="urn:other">'
    + '<trk><name>t</name><extensions><o:color>#123456</o:color><o:width>6</o:width><o:pointSize>0</o:pointSize></extensions>'
    + '<trkseg><trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"/></trkseg></trk>'
    + '<rte><name>r</name><extensions><o:width>x</o:width><o:dashArray></o:dashArray></extensions>'
    + '<rtept lat="1" lon="1"><name>a</name><extensions><o:radius>15</o:radius><o:waypointId>wp-a</o:waypointId></extensions></rtept>'
    + '<rtept lat="2" lon="2"><name>b</name></rtept></rte></gpx>';
  const got = OxGpx.read(text, { matchWaypoint: () => ({ id: 'wp-near', radius: 0 }) });
  assert.deepEqual([got.tracks[0].color, got.tracks[0].width, got.tracks[0].pointSize], ['#123456', 6, 0]);
  const r = got.routes[0];
  assert.deepEqual([r.width, r.dashArray, r.pointRadii, r.pointWaypointIds], [3, '', [15, 0], ['wp-a', 'wp-near']]);
});

test('a line colour from a file is kept only when it is a colour', () => {
  const cases = [
    ['#a1b2c3', '#a1b2c3'], ['DarkRed', 'DarkRed'], [' #fff ', '#fff'],
    ['red&quot;/&gt;&lt;circle r=&quot;9&quot;/&gt;&lt;path fill=&quot;red', undefined],
    ['url(https://127.0.0.1/x.png)', undefined], ['red;background:blue', undefined], ['', undefined]
  ];
  for (const [color, want] of cases) {
    const ext = '<extensions><o:color>' + color + '</o:color></extensions>';
    const text = '<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:o="urn:other">'
      + '<trk><name>t</name>' + ext + '<trkseg><trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"/></trkseg></trk>'
      + '<rte><name>r</name>' + ext + '<rtept lat="1" lon="1"/><rtept lat="2" lon="2"/></rte></gpx>';
    const got = OxGpx.read(text, {});
    assert.deepEqual([got.tracks[0].color, got.routes[0].color], [want, want], color);
  }
});

test('writing and reading back keeps every field the format carries, pieces included', () => {
  const data = {
    waypoints: [
      { name: 'A <&> "b"', desc: 'd\'e', icon: '⛺', color: '#112233', radius: 40, lat: 55.1234567, lng: -37.5 },
      { name: 'plain', desc: '', icon: '', lat: 1, lng: 2 },
    ],
    tracks: [{
      name: 'T', color: '#445566', width: 5, pointSize: 2,
      points: [{ lat: 55, lng: 37 }, { lat: 55.1, lng: 37 }, { lat: 55.2, lng: 37 }],
      pointsData: [{ ele: 100.26, time: '2023-01-01T12:00:00+03:00' }, { ele: 'x' }, { seg: 1 }],
    }],
    routes: [{
      name: 'R', color: '#778899', width: 2, dashArray: '',
      points: [{ lat: 55, lng: 37 }, { lat: 56, lng: 38 }], labels: ['S', ''],
      pointRadii: [0, 20], pointWaypointIds: ['wp-s', null],
    }],
  };
  const text = OxGpx.write(data);
  assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<gpx version="1.1" creator="OXD" xmlns="http:\/\/www.topografix.com\/GPX\/1\/1" xmlns:oxd="/);
  assert.match(text, /<name>A &lt;&amp;&gt; &quot;b&quot;<\/name>\n    <desc>d&apos;e<\/desc>/);
  assert.equal((text.match(/<trkseg>/g) || []).length, 2);
  assert.match(text, /<trkpt lat="55.000000" lon="37.000000"><ele>100.3<\/ele><time>2023-01-01T12:00:00\+03:00<\/time><\/trkpt>/);
  assert.match(text, /<trkpt lat="55.100000" lon="37.000000"><\/trkpt>/, 'a non-numeric elevation is not written');
  assert.match(text, /<rtept lat="55.000000" lon="37.000000"><name>S<\/name><extensions><oxd:waypointId>wp-s<\/oxd:waypointId><\/extensions><\/rtept>/);
  assert.match(text, /<rtept lat="56.000000" lon="38.000000"><name>КП2<\/name><extensions><oxd:radius>20<\/oxd:radius><\/extensions><\/rtept>/);

  const back = OxGpx.read(text, { defaultRadius: 30 });
  assert.deepEqual(back.waypoints, [
    { name: 'A <&> "b"', desc: 'd\'e', icon: '⛺', color: '#112233', radius: 40, lat: 55.123457, lng: -37.5 },
    { name: 'plain', desc: '', icon: '⬤', color: '#df7a4a', radius: 30, lat: 1, lng: 2 },
  ]);
  const t = back.tracks[0];
  assert.deepEqual([t.name, t.color, t.width, t.pointSize], ['T', '#445566', 5, 2]);
  assert.deepEqual(t.pointsData.map((p) => [p.ele, p.time, p.seg]), [
    [100.3, '2023-01-01T12:00:00+03:00', undefined], [undefined, undefined, undefined], [undefined, undefined, 1]]);
  const r = back.routes[0];
  assert.deepEqual([r.name, r.color, r.width, r.dashArray, r.labels, r.pointRadii, r.pointWaypointIds],
    ['R', '#778899', 2, '', ['S', 'КП2'], [0, 20], ['wp-s', null]]);
});

test('a malformed file gives its message and no objects', () => {
  const cases = [
    ['<gpx><wpt lat="1" lon="2"></gpx>', 'Файл GPX повреждён: ожидался </wpt>, найден </gpx> (строка 1)'],
    ['<gpx>\n<trk>\n', 'Файл GPX повреждён: элемент <trk> не закрыт (строка 3)'],
    ['', 'Файл GPX повреждён: нет ни одного элемента (строка 1)'],
    ['just text', 'Файл GPX повреждён: текст вне корневого элемента (строка 1)'],
    ['<gpx></gpx><gpx/>', 'Файл GPX повреждён: второй корневой элемент <gpx> (строка 1)'],
    ['<gpx><wpt lat=1/></gpx>', 'Файл GPX повреждён: ошибка в атрибутах элемента (строка 1)'],
    ['<gpx><name>a & b</name></gpx>', 'Файл GPX повреждён: незавершённая ссылка «&» (строка 1)'],
    ['<gpx><!-- open', 'Файл GPX повреждён: незавершённый комментарий (строка 1)'],
    ['<gpx>' + '<e>'.repeat(300) + '</e>'.repeat(300) + '</gpx>', 'Файл GPX повреждён: слишком глубокая вложенность элементов (строка 1)'],
    ['<gpx><name>a < b</name></gpx>', 'Файл GPX повреждён: незавершённый тег (строка 1)'],
    ['<gpx>< a/></gpx>', 'Файл GPX повреждён: недопустимое имя элемента (строка 1)'],
  ];
  for (const [text, message] of cases) assert.throws(() => OxGpx.read(text), { message }, text);
});

test('reading in slices gives the same result and the same errors as reading at once', async () => {
  let slices = 0;
  const schedule = (fn) => { slices++; setImmediate(fn); };
  // A slice of no time stops at every check, so even this small file takes several.
  // Pieces, times and a skipped point fall on both sides of the record builder's slice breaks.
  const seg = (from, n) => '<g:trkseg>' + Array.from({ length: n }, (_, i) =>
    `<g:trkpt lat="${56 + (from + i) * 1e-5}" lon="38"><g:time>2023-05-01T06:${String(Math.floor((from + i) / 60) % 60).padStart(2, '0')}:${String((from + i) % 60).padStart(2, '0')}Z</g:time></g:trkpt>`).join('') + '</g:trkseg>';
  const many = FOREIGN.replace('</g:gpx>', ' <g:trk>' + seg(0, 3000) + '<g:trkseg><g:trkpt lat="0" lon="0"/></g:trkseg>' + seg(3000, 3000) +
    '</g:trk><g:trk>' + '<g:trkpt lat="56" lon="38"/>'.repeat(5000) + '</g:trk>\n</g:gpx>');
  const whole = OxGpx.read(many, {});
  assert.deepEqual(await OxGpx.readSliced(many, {}, schedule, 0), whole);
  assert.ok(slices > 2, String(slices));
  const big = whole.tracks[whole.tracks.length - 2];
  assert.equal(big.points.length, 6000);
  assert.equal(whole.skippedTrackPoints, OxGpx.read(FOREIGN, {}).skippedTrackPoints + 1);
  assert.deepEqual(big.pointsData.map((d, i) => (d.seg ? i : -1)).filter((i) => i >= 0), [3000]);
  assert.equal(big.pointsData[3000].speed, undefined);
  assert.ok(big.pointsData[4096].speed > 1.1 && big.pointsData[4096].speed < 1.12, String(big.pointsData[4096].speed));
  for (const [text, message] of [
    ['<gpx>\n<trk>\n', 'Файл GPX повреждён: элемент <trk> не закрыт (строка 3)'],
    ['<gpx>' + '<a/>'.repeat(5000) + '<b></c></gpx>', 'Файл GPX повреждён: ожидался </b>, найден </c> (строка 1)'],
  ]) {
    await assert.rejects(OxGpx.readSliced(text, {}, schedule, 0), { message }, text);
  }
});

test('entities are never expanded from a document type declaration, and nothing is fetched', () => {
  const external = '<?xml version="1.0"?><!DOCTYPE gpx [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
    + '<gpx><wpt lat="1" lon="2"><name>&x;</name></wpt></gpx>';
  assert.throws(() => OxGpx.read(external), { message: 'Файл GPX повреждён: неизвестная сущность «&x;» (строка 1)' });
  const internal = '<!DOCTYPE gpx [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;">]><gpx><wpt lat="1" lon="2"><name>&b;</name></wpt></gpx>';
  assert.throws(() => OxGpx.read(internal), /неизвестная сущность «&b;»/);
  // a plain doctype is harmless and skipped; character references are decoded
  const ok = OxGpx.read('<!DOCTYPE gpx><gpx><wpt lat="1" lon="2"><name>&#1050;&#x41F;&lt;</name></wpt></gpx>');
  assert.equal(ok.waypoints[0].name, 'КП<');
  assert.throws(() => OxXml.parseTree('<a>&#0;</a>'), /недопустимая ссылка на символ/);
});

test('the modules work as classic page scripts, in the order of the page, without node\'s require', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const vm = require('node:vm');
  const page = fs.readFileSync(path.join(__dirname, '../../../ui/index.html'), 'utf8');
  const mine = ['ox-texts', 'ox-geo', 'ox-xml', 'ox-geo-format', 'ox-ozi-time', 'ox-gpx', 'ox-ozi', 'ox-save-rules'];
  const order = [...page.matchAll(/<script src="js\/(\w+\/)?([\w-]+)\.js"><\/script>/g)]
    .map((m) => ({ room: m[1] || '', name: m[2] })).filter((s) => mine.includes(s.name));
  assert.deepEqual(order.map((s) => s.name), mine);
  const window = {};
  const context = vm.createContext({ window });
  for (const s of order) vm.runInContext(fs.readFileSync(path.join(__dirname, `../../../ui/js/${s.room}${s.name}.js`), 'utf8'), context);
  const text = window.OxGpx.write({ waypoints: [{ name: 'a', lat: 1, lng: 2 }] });
  assert.equal(window.OxGpx.read(text).waypoints[0].name, 'a');
  assert.equal(window.OxOzi.readWpt(window.OxOzi.writeWpt([{ name: 'b', lat: 1, lng: 2 }]))[0].name, 'b');
  assert.equal(typeof window.OxSaveRules.appendLog, 'function');
});
