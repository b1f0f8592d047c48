// Opening the program's page the way the map tests need it.
'use strict';

// Every load of the page starts without a session: no local copy, no
// session.json, no GPX files left in the work folder. The program's own
// files stay where they are; the page just does not see them at start-up.
async function withoutSession(page) {
  await page.addInitScript(() => ['oxd-state', 'oxd-session-present', 'oxd-map-view', 'oxd-map-base'].forEach((k) => localStorage.removeItem(k)));
  const pathOf = (route) => { try { return String(route.request().postDataJSON().path || ''); } catch (e) { return ''; } };
  await page.route('**/ipc/shell/fs.exists', (route) => (/[\\/]session\.json$/.test(pathOf(route))
    ? route.fulfill({ status: 200, contentType: 'application/json', body: 'false' }) : route.fallback()));
  await page.route('**/ipc/shell/fs.readDir', (route) => (/[\\/]Orvex[\\/](waypoints|tracks|routes)$/.test(pathOf(route))
    ? route.fulfill({ status: 200, contentType: 'application/json', body: '[]' }) : route.fallback()));
}

// A fresh page past start-up; the introduction is marked as seen unless asked
// for; `session: true` lets the page restore the stored session like the program does,
// and `localCopy: false` leaves it only the work folder's files to restore from.
async function openReady(browser, app, { intro = false, session = false, localCopy = true } = {}) {
  const page = await browser.context.newPage();
  page.__errors = [];
  page.on('pageerror', (e) => page.__errors.push(e.message));
  if (!intro) await page.addInitScript(() => localStorage.setItem('oxd-onboarding-done', '1'));
  if (!session) await withoutSession(page);
  else if (!localCopy) await page.addInitScript(() => ['oxd-state', 'oxd-session-present'].forEach((k) => localStorage.removeItem(k)));
  await page.goto(app.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return page;
}

// Loads the page again and waits until start-up has finished.
async function reloadReady(page) {
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
}

// Loaded tile images of the map, as URL paths relative to the fake tile server
// (a tile drawn from the cache keeps its own address beside the blob's).
function loadedTiles(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#map img.leaflet-tile'))
    .filter((img) => img.complete && img.naturalWidth === 256)
    .map((img) => { const u = new URL(img.dataset.tileUrl || img.src); return u.pathname + u.search; }));
}

function mapView(page) {
  return page.evaluate(() => {
    const m = OxMap.map;
    return { lat: m.getCenter().lat, lng: m.getCenter().lng, zoom: m.getZoom(), crs: m.options.crs.code,
      base: OxMap.state.currentBaseLayerName };
  });
}

// Waits for the toast to read exactly `text`; the error names what it read instead.
function toast(page, text) {
  return page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 3000 })
    .catch(async () => { throw new Error(`toast "${text}" not shown; saw "${await page.textContent('#toast')}"`); });
}

// Page pixel of the centre of a waypoint's marker dot, by the waypoint's name.
async function markerCenter(page, name) {
  return page.evaluate((n) => {
    const p = OxWaypointStore.state.waypoints.find((w) => w.name === n);
    const r = OxWaypoints.markerOf(p).getElement().querySelector('.wp-dot').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, name);
}

// Outlines an area around the map's centre the way a person does: the D key,
// a click at each offset (pixels from the centre) and "Готово"; resolves once
// the download window is open.
async function outlineArea(page, { center, zoom, offsets }) {
  await page.evaluate(([c, z]) => OxMap.map.setView(c, z, { animate: false }), [center, zoom]);
  await page.locator('#map').click({ position: { x: 5, y: 400 } });
  await page.keyboard.press('KeyD');
  await page.waitForSelector('#area-bar:not([hidden])');
  const box = await page.locator('#map').boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  for (const [dx, dy] of offsets) await page.mouse.click(cx + dx, cy + dy);
  if (await page.textContent('#area-count') !== `${offsets.length} / 8 точек`) throw new Error('the clicks did not all land on the map');
  await page.click('#area-done');
  await page.waitForSelector('#download-modal.open');
}

module.exports = { openReady, reloadReady, withoutSession, loadedTiles, mapView, toast, markerCenter, outlineArea };

// The fake servers, the program pointed at them and a browser, for one suite:
// call in a describe block; the returned object is filled before its tests run.
// `programOptions` go to startApp (for example a file size limit).
function programSuite(test, appOptions = {}, programOptions = {}) {
  const { startApp, launchBrowser } = require('./app');
  const { startFakes } = require('../fakes');
  const ctx = {};
  test.before(async () => {
    ctx.fakes = await startFakes(appOptions);
    ctx.app = await startApp({ config: ctx.fakes.config, ...programOptions });
    ctx.browser = await launchBrowser();
  });
  test.after(async () => {
    if (ctx.browser) await ctx.browser.close();
    if (ctx.app) await ctx.app.stop();
    if (ctx.fakes) await ctx.fakes.close();
  });
  return ctx;
}

module.exports.programSuite = programSuite;

// A suite of tests on one page of the program, loaded afresh before each
// test: `use(page, ctx)` receives the page once it is open (and may finish
// setting up). A failed test leaves a screenshot named after `name` and the
// test; any page error fails the suite.
function reloadedPageSuite(test, name, use) {
  const assert = require('node:assert/strict');
  const { screenshotOnFailure } = require('./app');
  const ctx = programSuite(test);
  let page;
  test.before(async () => { page = await openReady(ctx.browser, ctx.app); await use(page, ctx); });
  test.beforeEach(() => reloadReady(page));
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, `e2e-${name}-` + t.name.replace(/\W+/g, '-'));
  });
  test.after(() => assert.deepEqual(page.__errors, []));
  return ctx;
}

module.exports.reloadedPageSuite = reloadedPageSuite;
