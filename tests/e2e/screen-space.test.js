'use strict';
// A laptop screen (1366×768, 1280×800): the panels docked along the bottom of
// the map (track analysis, race report) and the floating windows share the
// screen — no window lies over a panel's figures — and every window's header
// and buttons stay on the screen and can be clicked; the download window keeps
// its progress and "Остановить" in sight while it runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ARTIFACTS, screenshotOnFailure } = require('./support/app');
const { openReady, programSuite, outlineArea } = require('./support/page');
const { makeRace } = require('../fixtures/make-race.js');

const race = makeRace();
const SCREENS = [{ width: 1366, height: 768 }, { width: 1280, height: 800 }];
// Windows docked at the right edge of the map when they open.
const DOCKED = ['layers-modal', 'offline-modal', 'wp-modal', 'tracks-modal', 'routes-modal', 'road-modal'];

// What a person can reach in a window: its rectangle, and for its close
// button and every visible button of its footer whether the button is fully on
// the screen and is what a click at its centre would hit.
function windowFacts(page, id) {
  return page.evaluate((wid) => {
    const w = document.getElementById(wid);
    const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    const controls = [...w.querySelectorAll('.modal-header .modal-close, .modal-header .icon-btn, .modal-footer button, #dl-progress button')]
      .filter((b) => b.offsetParent !== null && !b.closest('[hidden]'));
    return {
      rect: box(w.getBoundingClientRect()),
      controls: controls.map((b) => {
        const r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { text: b.textContent.trim() || b.title, rect: box(r), hit: !!hit && b.contains(hit) };
      }),
    };
  }, id);
}
const rectOf = (page, sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });
const inside = (r, s) => r.left >= 0 && r.top >= 0 && r.right <= s.width && r.bottom <= s.height;
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

function assertReachable(facts, screen, what) {
  assert.ok(inside(facts.rect, screen), `${what}: the window lies on the screen ${JSON.stringify(facts.rect)}`);
  assert.ok(facts.controls.length > 0, `${what}: has a close button`);
  for (const c of facts.controls) {
    assert.ok(inside(c.rect, screen), `${what}: «${c.text}» on the screen ${JSON.stringify(c.rect)}`);
    assert.ok(c.hit, `${what}: «${c.text}» is not covered`);
  }
}

test.describe('a laptop screen', () => {
  const ctx = programSuite(test);
  let page;
  test.before(async () => {
    page = await openReady(ctx.browser, ctx.app);
    await page.evaluate((text) => OxGeoImport.loadGPXFile(text, 'race.gpx', { path: null, format: 'gpx' }) && true, race.gpx);
    await page.waitForFunction(() => OxTrackStore.state.tracks.length === 1 && OxRouteStore.state.routes.length === 1);
    await page.evaluate(() => OxWindows.closeAllModals());
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-screen-' + t.name.replace(/\W+/g, '-'));
    await page.evaluate(() => { OxWindows.closeAllModals(); if (OxTrackAnalysis.isOpen()) OxTrackAnalysis.close(); if (OxRaceReport.isOpen()) OxRaceReport.rrClose(); });
  });
  test.after(() => assert.deepEqual(page.__errors, []));

  // Every window docked at the right, one at a time over the open panel:
  // none covers the panel, and its buttons stay reachable.
  async function dockedWindowsBeside(panel, screen, shot) {
    const panelRect = await rectOf(page, panel);
    for (const id of DOCKED) {
      await page.evaluate((w) => OxWindows.openModal(w), id);
      await page.waitForSelector(`#${id}.open`);
      // the window settles once the panel is known (a frame for the observers)
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const facts = await windowFacts(page, id);
      assert.ok(!overlap(facts.rect, panelRect), `${id} over ${panel} at ${screen.width}×${screen.height}: ${JSON.stringify(facts.rect)} / ${JSON.stringify(panelRect)}`);
      assertReachable(facts, screen, `${id} at ${screen.width}×${screen.height}`);
      if (shot && id === 'wp-modal') await page.screenshot({ path: path.join(ARTIFACTS, shot) });
      await page.evaluate((w) => OxWindows.closeModal(w), id);
    }
    assert.deepEqual(await rectOf(page, panel), panelRect, 'the panel itself stays where it was');
  }

  for (const screen of SCREENS) {
    test(`${screen.width}×${screen.height}: the analysis figures stay in sight beside every docked window`, async () => {
      await page.setViewportSize(screen);
      await page.evaluate(() => { OxTracks.select(OxTrackStore.state.tracks[0]); OxWindows.openModal('tracks-modal'); });
      await page.click('#track-analyse');
      await page.waitForSelector('#analysis-panel:not([hidden])');
      const stats = await rectOf(page, '#analysis-stats');
      assert.ok(inside(stats, screen) && stats.right - stats.left > 200, 'the figures column is on the screen');
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await dockedWindowsBeside('#analysis-panel', screen, screen.width === 1366 ? 'screen-analysis-docked-1366.png' : null);
    });

    test(`${screen.width}×${screen.height}: the race report's columns stay in sight beside every docked window`, async () => {
      await page.setViewportSize(screen);
      await page.click('#btn-tracks');
      await page.click('#track-race-report');
      await page.waitForSelector('#race-modal.open');
      const dialog = await windowFacts(page, 'race-modal');
      assertReachable(dialog, screen, 'the race report dialog');
      await page.click('#race-generate');
      await page.waitForSelector('#race-panel:not([hidden])');
      const table = await rectOf(page, '.race-legs');
      assert.ok(inside(table, screen), 'the legs table is on the screen');
      await dockedWindowsBeside('#race-panel', screen, screen.width === 1366 ? 'screen-race-docked-1366.png' : null);
      // a higher panel (its height is the user's): the open window follows it
      await page.evaluate(() => OxWindows.openModal('tracks-modal'));
      const grip = await rectOf(page, '#race-resize');
      await page.mouse.move((grip.left + grip.right) / 2, grip.top + 2);
      await page.mouse.down();
      await page.mouse.move((grip.left + grip.right) / 2, grip.top - 120, { steps: 4 });
      await page.mouse.up();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const taller = await rectOf(page, '#race-panel');
      assert.ok(taller.top < table.top - 60, 'the panel grew');
      const facts = await windowFacts(page, 'tracks-modal');
      assert.ok(!overlap(facts.rect, taller), 'the window moved above the grown panel');
      assertReachable(facts, screen, 'the tracks window over a grown race report');
    });
  }

  test('1366×768: every window lies on the screen with its buttons reachable, alone and over the analysis panel', async () => {
    const screen = SCREENS[0];
    await page.setViewportSize(screen);
    const ids = await page.$$eval('.modal:not(.dialog)', (ws) => ws.map((w) => w.id));
    assert.ok(ids.length >= 15, ids.join(' '));
    for (const withPanel of [false, true]) {
      if (withPanel) {
        await page.evaluate(() => { OxTracks.select(OxTrackStore.state.tracks[0]); OxWindows.openModal('tracks-modal'); });
        await page.click('#track-analyse');
        await page.waitForSelector('#analysis-panel:not([hidden])');
      }
      const panel = withPanel ? await rectOf(page, '#analysis-panel') : null;
      for (const id of ids) {
        await page.evaluate((w) => OxWindows.openModal(w), id);
        await page.waitForSelector(`#${id}.open`);
        const facts = await windowFacts(page, id);
        assertReachable(facts, screen, id + (withPanel ? ' over the analysis panel' : ''));
        if (panel) assert.ok(!overlap(facts.rect, panel), `${id} over the analysis panel: ${JSON.stringify(facts.rect)}`);
        await page.evaluate(() => OxWindows.closeAllModals());
      }
    }
  });

  test('1366×768: a running download keeps its bar, its figures and "Остановить" on the screen', async () => {
    const screen = SCREENS[0];
    await page.setViewportSize(screen);
    ctx.fakes.tiles.state.delayMs = 300;
    try {
      await outlineArea(page, { center: [55.75, 37.62], zoom: 11, offsets: [[-150, -90], [130, -110], [160, 100], [-120, 120]] });
      const file = path.join(ctx.app.home, 'Documents', 'Orvex', 'maps', 'laptop.sqlitedb');
      await page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), { kind: 'save', answer: file });
      await page.click('#dl-start');
      await page.waitForFunction(() => /сохранено [1-9]/.test(document.getElementById('dl-prog-status').textContent), null, { timeout: 30000 });
      for (const sel of ['#dl-prog-bar', '#dl-prog-status', '#dl-prog-speed', '#dl-stop']) {
        const r = await rectOf(page, sel);
        assert.ok(inside(r, screen) && r.bottom <= (await rectOf(page, '#download-modal')).bottom, `${sel} on the screen: ${JSON.stringify(r)}`);
      }
      assertReachable(await windowFacts(page, 'download-modal'), screen, 'the running download');
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, 'screen-download-running-1366.png') });
      await page.click('#dl-stop');
      await page.waitForFunction(() => /^⏹ Остановлено/.test(document.getElementById('toast').textContent), null, { timeout: 30000 });
    } finally {
      ctx.fakes.tiles.state.delayMs = 0;
    }
  });
});
