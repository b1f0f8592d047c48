// The race report driven the way a crew does it: a GPX file with the track
// and the route loaded, the report made through its dialog, the panel read.
'use strict';

async function loadTrackAndRoute(page, gpx) {
  await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'race.gpx', { path: null, format: 'gpx' }) && true, gpx);
  await page.waitForFunction(() => OxTrackStore.state.tracks.length === 1 && OxRouteStore.state.routes.length === 1);
  await page.evaluate(() => OxWindows.closeAllModals());
}

// Opens the dialog from the tracks window, picks the start mode when given, generates.
async function generateReport(page, mode) {
  await page.click('#btn-tracks');
  await page.click('#track-race-report');
  await page.waitForSelector('#race-modal.open');
  if (mode) await page.check(`input[name="race-mode"][value="${mode}"]`);
  await page.click('#race-generate');
  await page.waitForSelector('#race-panel:not([hidden])');
}

// The overview cards as {title: value}, and the legs table as rows of cell texts.
function reportCards(page) {
  return page.$$eval('#race-cards .race-card', (cs) => Object.fromEntries(cs.map((c) => [c.children[0].textContent, c.children[1].textContent])));
}
function legRows(page) {
  return page.$$eval('#race-legs tr', (rs) => rs.map((r) => Array.from(r.children, (td) => td.textContent)));
}

module.exports = { loadTrackAndRoute, generateReport, reportCards, legRows };
