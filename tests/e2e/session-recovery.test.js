'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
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

  test('an empty session loads the track files in name order, once', async (t) => {
    const dir = path.join(ctx.app.home, 'Documents', 'Orvex', 'tracks');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'Южный.gpx'), gpxTrack('Южный', 55.6));
    fs.writeFileSync(path.join(dir, 'Авария.GPX'), gpxTrack('Авария', 55.7));
    fs.writeFileSync(path.join(dir, 'заметки.txt'), 'не трек');

    page = await openReady(ctx.browser, ctx.app, { session: true });
    if (!(await page.evaluate(() => !!(window.OxGeoImport && OxGeoImport.loadGPXTracks)))) {
      t.skip('the GPX loaders are not part of this build');
      return;
    }
    await toast(page, '✓ Восстановлены данные из файлов: 2');
    assert.deepEqual(await page.evaluate(() => OxTrackStore.state.tracks.map((t) => [t.name, t.points.length])), [['Авария', 3], ['Южный', 3]]);

    // Now the session holds tracks: the files are not loaded a second time.
    await reloadReady(page);
    assert.deepEqual(await page.evaluate(() => OxTrackStore.state.tracks.map((t) => t.name)), ['Авария', 'Южный']);
    assert.deepEqual(page.__errors, []);
  });
});
