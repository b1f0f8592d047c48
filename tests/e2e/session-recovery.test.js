'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { screenshotOnFailure } = require('./support/app');
const { openReady, reloadReady, programSuite, toast } = require('./support/page');

function gpxTrack(name, lat) {
  return '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">' +
    `<trk><name>${name}</name><trkseg><trkpt lat="${lat}" lon="37.5"></trkpt><trkpt lat="${lat + 0.01}" lon="37.51"></trkpt>` +
    `<trkpt lat="${lat + 0.02}" lon="37.53"></trkpt></trkseg></trk></gpx>\n`;
}

test.describe('GPX files left in the work folder', () => {
  const ctx = programSuite(test);
  let page;
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-session-recovery-' + t.name.replace(/\W+/g, '-')); });
  test.after(async () => { if (page) await page.close(); });

  test('an empty session loads the track files in name order, once', async () => {
    const dir = path.join(ctx.app.home, 'Documents', 'Orvex', 'tracks');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'Южный.gpx'), gpxTrack('Южный', 55.6));
    fs.writeFileSync(path.join(dir, 'Авария.GPX'), gpxTrack('Авария', 55.7));
    fs.writeFileSync(path.join(dir, 'заметки.txt'), 'не трек');

    page = await openReady(ctx.browser, ctx.app, { session: true });
    await toast(page, '✓ Восстановлены данные из файлов: 2');
    assert.deepEqual(await page.evaluate(() => OxTrackStore.state.tracks.map((t) => [t.name, t.points.length])), [['Авария', 3], ['Южный', 3]]);

    // Now the session holds tracks: the files are not loaded a second time.
    await reloadReady(page);
    assert.deepEqual(await page.evaluate(() => OxTrackStore.state.tracks.map((t) => t.name)), ['Авария', 'Южный']);
    assert.deepEqual(page.__errors, []);
  });
});

test.describe('a session.json that is not applied', () => {
  const ctx = programSuite(test);
  let page;
  const work = () => path.join(ctx.app.home, 'Documents', 'Orvex');
  const sessionFile = () => path.join(work(), 'session.json');
  // The work folder's session files: name → bytes, or what stands there instead.
  const sessionFiles = () => Object.fromEntries(fs.readdirSync(work()).filter((n) => n.startsWith('session.json'))
    .map((n) => { const p = path.join(work(), n); return [n, fs.lstatSync(p).isFile() ? fs.readFileSync(p) : 'not a file']; }));
  async function until(what, fn, ms = 5000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > end) throw new Error('not within ' + ms + ' ms: ' + what);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  // A start with nothing but the work folder to restore from; `place` puts
  // the session file's bytes there, or makes whatever stands in its place.
  async function start(place, gpxTracks = {}) {
    fs.mkdirSync(path.join(work(), 'tracks'), { recursive: true });
    for (const n of fs.readdirSync(work())) if (n.startsWith('session.json')) fs.rmSync(path.join(work(), n), { recursive: true });
    for (const n of fs.readdirSync(path.join(work(), 'tracks'))) fs.rmSync(path.join(work(), 'tracks', n));
    for (const [n, text] of Object.entries(gpxTracks)) fs.writeFileSync(path.join(work(), 'tracks', n), text);
    if (typeof place === 'function') await place(sessionFile());
    else fs.writeFileSync(sessionFile(), place);
    if (page) await page.close();
    page = await openReady(ctx.browser, ctx.app, { session: true, localCopy: false });
  }
  const saved = () => page.evaluate(() => OxSession.saveStateToFile());
  const asides = (tag) => Object.entries(sessionFiles()).filter(([n]) => new RegExp('^session\\.json\\.' + tag + '-\\d{8}T\\d{6}Z$').test(n));

  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-session-aside-' + t.name.replace(/\W+/g, '-')); });
  test.after(async () => { if (page) { assert.deepEqual(page.__errors, []); await page.close(); } });

  test('an unparsable file or one of a newer version is moved aside before the first write, bytes intact', async () => {
    const broken = Buffer.from('{"version":1,"waypoints":[{"name":"КП1"');
    await start(broken, { 'Утро.gpx': gpxTrack('Утро', 55.6) });
    await toast(page, '✓ Восстановлены данные из файлов: 1');
    // The recovery's write a second later finds the broken file moved aside.
    await until('the new session.json', () => { try { return JSON.parse(fs.readFileSync(sessionFile(), 'utf8')).tracks.length === 1; } catch (e) { return false; } });
    assert.equal(asides('unreadable').length, 1, JSON.stringify(Object.keys(sessionFiles())));
    assert.deepEqual(asides('unreadable')[0][1], broken);

    const newer = Buffer.from(JSON.stringify({ version: 2, savedAt: '2030-01-01T00:00:00.000Z', waypoints: [{ name: 'из будущего' }] }, null, 2));
    await start(newer);
    assert.deepEqual(await page.evaluate(() => OxWaypointStore.state.waypoints.length), 0, 'a foreign version is not applied');
    assert.equal(await saved(), true);
    assert.equal(asides('version-2').length, 1, JSON.stringify(Object.keys(sessionFiles())));
    assert.deepEqual(asides('version-2')[0][1], newer);
    assert.equal(JSON.parse(fs.readFileSync(sessionFile(), 'utf8')).version, 1);
  });

  test('a file that cannot be read is left as it is, nothing is written over it, and the user is told', async () => {
    // A socket in the file's place: it exists, but the program cannot open it to read.
    const socket = net.createServer();
    try {
      await start((file) => new Promise((resolve) => socket.listen(file, resolve)), { 'Утро.gpx': gpxTrack('Утро', 55.6) });
      await page.waitForFunction(() => /^Не удалось прочитать файл сессии .*session\.json: .+\. Файл не будет перезаписан до перезапуска программы$/
        .test(document.getElementById('toast').textContent), null, { timeout: 8000 });
      assert.equal(await page.evaluate(() => OxTrackStore.state.tracks.length), 1, 'the left-over track file was loaded');
      assert.equal(await saved(), false);
      await page.evaluate(() => OxWaypoints.addWaypoint({ lat: 55.7, lng: 37.6 }, 'КП1', { silent: true }));
      // The timed save is not even scheduled, and a save asked for at once writes nothing.
      await page.evaluate(() => OxSession.saveState({ fileDelay: 100 }));
      assert.equal(await page.evaluate(() => OxSession.saveStateToFile()), false);
      assert.deepEqual(sessionFiles(), { 'session.json': 'not a file' });
      assert.ok(fs.lstatSync(sessionFile()).isSocket(), 'the file in place is the one that was there');
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('oxd-state'))).waypoints.length, 1, 'the work is kept in the local copy');
    } finally {
      await new Promise((r) => socket.close(r));
    }
  });
});
