'use strict';
// The track player: two checked tracks run at once with one arrow each,
// pause, step and resume.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { ARTIFACTS } = require('./support/app');
const { reloadedPageSuite, toast } = require('./support/page');

test.describe('track player', () => {
  let page;
  reloadedPageSuite(test, 'player', (p) => { page = p; });
  const players = () => page.evaluate(() => OxTrackPlayer.players());

  test('two checked tracks play at once, each arrow turned along its track; pause, step, resume, stop', async () => {
    // one track heading east, the other north; the second one stands 5 points at its start
    await page.evaluate(() => {
      const c = OxMap.map.getCenter();
      const east = Array.from({ length: 40 }, (_, i) => ({ lat: c.lat, lng: c.lng - 0.02 + i * 0.001 }));
      const north = [...Array(5).fill({ lat: c.lat - 0.015, lng: c.lng + 0.01 }),
        ...Array.from({ length: 40 }, (_, i) => ({ lat: c.lat - 0.015 + i * 0.0008, lng: c.lng + 0.01 }))];
      OxTrackStore.createTrackFromPoints(east, 'Восток', { color: '#df4a4a' });
      OxTrackStore.createTrackFromPoints(north, 'Север', { color: '#4a8adf' });
      OxTrackStore.createTrackFromPoints(east.map((p) => ({ lat: p.lat + 0.01, lng: p.lng })), 'Не отмечен');
      OxWindows.openModal('tracks-modal');
    });
    await page.click('#player-start');
    await toast(page, 'Отметьте треки для воспроизведения');
    const boxes = await page.$$('#track-rows .track-play-check');
    assert.equal(boxes.length, 3);
    await boxes[0].check();
    await boxes[1].check();
    await page.screenshot({ path: path.join(ARTIFACTS, 'player-tracks-window.png') });
    await page.click('#player-start');
    await toast(page, '▶ Воспроизведение 2 треков');
    assert.equal(await page.textContent('#player-start'), 'Идёт…');
    await page.click('#player-pause');
    await toast(page, '⏸ Пауза');
    assert.equal(await page.textContent('#player-start'), 'Продолжить');
    const before = await players();
    assert.deepEqual(before.map((p) => p.running), [false, false]);
    assert.equal(await page.locator('.player-cursor').count(), 2);

    await page.click('#player-step');
    const after = await players();
    after.forEach((p, k) => {
      if (before[k].pointIdx < (k ? 44 : 39)) assert.equal(p.pointIdx, before[k].pointIdx + 1, `track ${k} stepped one point`);
    });
    // the east track points east, the north one north (also while it stood at its start)
    assert.ok(Math.abs(((after[0].rotation % 360) + 360) % 360 - 90) < 1, String(after[0].rotation));
    assert.ok(Math.abs(((after[1].rotation % 360) + 360) % 360) < 1 || Math.abs(((after[1].rotation % 360) + 360) % 360 - 360) < 1, String(after[1].rotation));
    // the arrows on the map are turned the same way
    const turns = await page.$$eval('.player-cursor svg', (s) => s.map((x) => Number(/rotate\(([-\d.e]+)deg\)/.exec(x.style.transform)[1])));
    turns.forEach((r, k) => assert.ok(Math.abs(r - after[k].rotation) < 0.01, `arrow ${k}: ${r}`));
    await page.click('#map', { position: { x: 5, y: 5 } }).catch(() => {});
    await page.evaluate(() => OxWindows.closeModal('tracks-modal'));
    await page.screenshot({ path: path.join(ARTIFACTS, 'player-two-arrows.png') });

    // resume from where it stood, finish at speed 50
    await page.evaluate(() => OxWindows.openModal('tracks-modal'));
    await page.$eval('#player-speed', (s) => { s.value = '50'; s.dispatchEvent(new Event('input')); });
    assert.equal(await page.textContent('#player-speed-out'), '50x');
    await page.click('#player-start');
    await toast(page, '▶ Продолжение');
    await page.waitForFunction(() => OxTrackPlayer.players().every((p) => !p.running));
    assert.deepEqual((await players()).map((p) => p.pointIdx), [39, 44], 'each arrow stays on its last point');
    assert.equal(await page.textContent('#player-start'), 'Старт');
    await page.click('#player-stop');
    assert.equal(await page.locator('.player-cursor').count(), 0);
  });

  test('cursor preferences are clamped and kept; removing a track removes its arrow', async () => {
    await page.evaluate(() => localStorage.setItem('oxd-player-cursor', JSON.stringify({ size: 100, color: 'red', trackColor: false })));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.deepEqual(await page.evaluate(() => OxTrackPlayer.prefs()), { trackColor: false, color: '#ff6a00', size: 64 });
    await page.evaluate(() => {
      const c = OxMap.map.getCenter();
      const t = OxTrackStore.createTrackFromPoints([0, 1, 2].map((i) => ({ lat: c.lat, lng: c.lng + i * 0.001 })), 'Один');
      OxTrackPlayer.check(t.id);
      OxTrackPlayer.play();
      OxTrackPlayer.pause();
    });
    assert.equal(await page.$eval('.player-cursor svg path:last-child', (p) => p.getAttribute('fill')), '#ff6a00');
    assert.equal(await page.$eval('.player-cursor svg', (s) => s.getAttribute('width')), '64');
    await page.evaluate(() => OxTracks.deleteTrack(OxTrackStore.state.tracks[0]));
    assert.equal(await page.locator('.player-cursor').count(), 0);
    assert.deepEqual(await players(), []);
  });
  test('a colour from a file never becomes markup', async () => {
    const c = await page.evaluate(() => OxMap.map.getCenter());
    const points = Array.from({ length: 10 }, (_, i) => `<trkpt lat="${c.lat}" lon="${c.lng - 0.005 + i * 0.001}"/>`).join('');
    const hostile = 'red&quot;/&gt;&lt;circle class=&quot;injected&quot; r=&quot;40&quot;/&gt;&lt;path fill=&quot;red';
    const gpx = '<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:o="urn:other" version="1.1">'
      + `<trk><name>Чужой цвет</name><extensions><o:color>${hostile}</o:color></extensions><trkseg>${points}</trkseg></trk></gpx>`;
    await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'colour.gpx', { path: null, format: 'gpx' }) && true, gpx);
    await page.waitForFunction(() => OxTrackStore.state.tracks.length === 1);
    assert.doesNotMatch(await page.evaluate(() => OxTrackStore.state.tracks[0].color), /circle/, 'the file\'s text is not a colour');
    // A colour kept from before this check (a stored session) is not trusted either.
    await page.evaluate(() => {
      const t = OxTrackStore.state.tracks[0];
      t.color = 'red"/><circle class="injected" r="40"/><path fill="red';
      OxTrackPlayer.check(t.id);
      OxTrackPlayer.play();
      OxTrackPlayer.pause();
      for (let k = 0; k < 6; k++) OxTrackPlayer.step();
    });
    assert.equal(await page.locator('.player-cursor').count(), 1);
    assert.equal(await page.locator('.player-cursor .injected').count(), 0, 'no element came out of the colour');
    assert.equal(await page.$eval('.player-cursor svg path:last-child', (p) => p.getAttribute('fill')), '#ff6a00');
    assert.equal((await players())[0].pointIdx, 6);
  });

  test('the pop-up of a track trimmed under its arrow still opens', async () => {
    await page.evaluate(() => {
      const c = OxMap.map.getCenter();
      const t = OxTrackStore.createTrackFromPoints(Array.from({ length: 10 }, (_, i) => ({ lat: c.lat, lng: c.lng - 0.005 + i * 0.001 })), 'Обрезанный');
      OxTrackPlayer.check(t.id);
      OxTrackPlayer.play();
      OxTrackPlayer.pause();
      for (let k = 0; k < 6; k++) OxTrackPlayer.step();
    });
    assert.equal((await players())[0].pointIdx, 6);
    await page.evaluate(() => OxTrackStore.trimTrack(OxTrackStore.state.tracks[0], 0, 2));
    await page.click('.player-cursor');
    await page.waitForSelector('.leaflet-popup .player-popup');
    assert.match(await page.textContent('.leaflet-popup .player-popup'), /точка 3 из 3 · 100%/);
    await page.evaluate(() => OxTrackPlayer.step());
    assert.equal((await players())[0].pointIdx, 2, 'the arrow stays on the trimmed track');
  });
});
