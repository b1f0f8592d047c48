'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { screenshotOnFailure } = require('./support/app');
const { openReady, programSuite } = require('./support/page');

async function mapBox(page) {
  return page.$eval('#map', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
}

// Counts the map's zoom and move announcements from now on.
function watchMap(page) {
  return page.evaluate(() => {
    const w = window.__zoomWatch = { zoomstart: 0, zoomend: 0, movestart: 0, moveend: 0, zooms: [] };
    const m = OxMap.map;
    ['zoomstart', 'zoomend', 'movestart', 'moveend'].forEach((k) => m.on(k, () => { w[k]++; }));
    m.on('zoom', () => w.zooms.push(m.getZoom()));
  });
}
const watched = (page) => page.evaluate(() => {
  const w = window.__zoomWatch;
  w.__seen = w.__seen || { zoomend: 0, moveend: 0, zoomstart: 0, movestart: 0, zooms: 0 };
  const out = { zoomstart: w.zoomstart - w.__seen.zoomstart, zoomend: w.zoomend - w.__seen.zoomend,
    movestart: w.movestart - w.__seen.movestart, moveend: w.moveend - w.__seen.moveend, zooms: w.zooms.slice(w.__seen.zooms) };
  w.__seen = { zoomend: w.zoomend, moveend: w.moveend, zoomstart: w.zoomstart, movestart: w.movestart, zooms: w.zooms.length };
  return out;
});
const gestureOver = (page) => page.waitForFunction(() => !OxMap.smoothZoom.isActive(), null, { timeout: 5000 });

// Where a map position now stands, in page pixels.
async function pagePixelOf(page, ll) {
  const b = await mapBox(page);
  const p = await page.evaluate((x) => { const q = OxMap.map.latLngToContainerPoint(x); return { x: q.x, y: q.y }; }, ll);
  return { x: b.x + p.x, y: b.y + p.y };
}
// The map puts its layers on whole pixels and answers positions rounded to
// them, so "kept under the cursor" is to the pixel on each axis.
const withinAPixel = (a, b) => Math.abs(a.x - b.x) <= 1 && Math.abs(a.y - b.y) <= 1;
async function positionUnder(page, pagePoint) {
  const b = await mapBox(page);
  return page.evaluate(([x, y]) => { const ll = OxMap.map.containerPointToLatLng([x, y]); return { lat: ll.lat, lng: ll.lng }; },
    [pagePoint.x - b.x, pagePoint.y - b.y]);
}

test.describe('smooth zoom and stacked canvases', () => {
  const ctx = programSuite(test);
  let page;
  test.before(async () => {
    page = await openReady(ctx.browser, ctx.app);
    await watchMap(page);
  });
  test.beforeEach(async () => {
    await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 10, { animate: false }));
    await watched(page);
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-smooth-zoom-' + t.name.replace(/\W+/g, '-'));
  });
  test.after(() => assert.deepEqual(page.__errors, []));

  test('a wheel notch and a pinch zoom smoothly about the cursor, which keeps its map point', async () => {
    const b = await mapBox(page);
    for (const [what, cursor, wheel, ctrl, step] of [
      ['a mouse notch in', { x: b.x + 230, y: b.y + 150 }, -100, false, 0.5],
      ['a pinch reported as Ctrl+wheel, −100 ln 2', { x: b.x + b.w - 180, y: b.y + b.h - 120 }, -100 * Math.LN2, true, 1],
      ['a mouse notch out', { x: b.x + 640, y: b.y + 90 }, 100, false, -0.5],
    ]) {
      const ll = await positionUnder(page, cursor);
      const zoom = await page.evaluate(() => OxMap.map.getZoom()) + step;
      await page.mouse.move(cursor.x, cursor.y);
      if (ctrl) await page.keyboard.down('Control');
      await page.mouse.wheel(0, wheel);
      if (ctrl) await page.keyboard.up('Control');
      await gestureOver(page);
      const got = await page.evaluate(() => OxMap.map.getZoom());
      // The browser hands the pinch's delta over in single precision.
      assert.ok(Math.abs(got - zoom) < (ctrl ? 1e-6 : 1e-12), `${what}: zoom ${got}`);
      const now = await pagePixelOf(page, ll);
      assert.ok(withinAPixel(now, cursor), `${what}: the point moved to ${JSON.stringify(now)} from ${JSON.stringify(cursor)}`);
      const seen = await watched(page);
      assert.deepEqual([seen.zoomstart, seen.zoomend, seen.movestart, seen.moveend], [1, 1, 1, 1], what);
      // Eased over frames (how many depends on how long the machine takes for one), each in between the two levels.
      const between = seen.zooms.filter((z) => Math.abs(z - zoom) > 1e-9);
      assert.ok(between.length >= 1, `${what}: ${seen.zooms.join(', ')}`);
      assert.ok(between.every((z) => Math.abs(z - zoom) < Math.abs(wheel) / 100 + 1e-9), `${what}: ${seen.zooms.join(', ')}`);
    }
    // Fractional levels stay as they are; the new level's tiles are loaded.
    assert.equal(await page.textContent('#status-zoom'), 'z11');
  });

  test('a touchpad burst adds up; a faulty huge delta moves two levels at most', async () => {
    const b = await mapBox(page);
    const cursor = { x: b.x + 400, y: b.y + 300 };
    const ll = await positionUnder(page, cursor);
    await page.mouse.move(cursor.x, cursor.y);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, -20.5);
    await gestureOver(page);
    let z = await page.evaluate(() => OxMap.map.getZoom());
    assert.ok(Math.abs(z - (10 + 6 * 20.5 / 120)) < 1e-9, String(z));
    const now = await pagePixelOf(page, ll);
    assert.ok(withinAPixel(now, cursor), `${JSON.stringify(now)} for ${JSON.stringify(cursor)}`);
    await watched(page);
    await page.mouse.wheel(0, 10000.5);
    await gestureOver(page);
    z = await page.evaluate(() => OxMap.map.getZoom());
    assert.ok(Math.abs(z - (10 + 6 * 20.5 / 120 - 2)) < 1e-9, String(z));
  });

  test('the zoom button during a gesture ends it with one move end; targets stay within the zoom range', async () => {
    const b = await mapBox(page);
    await page.mouse.move(b.x + 500, b.y + 400);
    // A touchpad swipe towards two levels up, and the button pressed two frames into it.
    const pressedAt = await page.evaluate(async ([x, y]) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      OxMap.map.getContainer().dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaY: -240.5, bubbles: true, cancelable: true }));
      await frame();
      await frame();
      const z = OxMap.map.getZoom(), running = OxMap.smoothZoom.isActive();
      document.querySelector('.leaflet-control-zoom-in').click();
      return running && z;
    }, [b.x + 500, b.y + 400]);
    assert.ok(pressedAt > 10 && pressedAt < 12, String(pressedAt));
    await page.waitForFunction(() => !OxMap.map._animatingZoom && !OxMap.smoothZoom.isActive());
    await page.waitForTimeout(400);
    const z = await page.evaluate(() => OxMap.map.getZoom());
    assert.ok(Math.abs(z - (pressedAt + 0.5)) < 1e-9, `${z} after pressing at ${pressedAt}`);
    const seen = await watched(page);
    assert.equal(seen.moveend, 1, JSON.stringify(seen));

    // At the top of the range a wheel step in starts nothing; near it the target is clamped.
    await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 22, { animate: false }));
    await watched(page);
    await page.mouse.wheel(0, -100);
    await page.waitForTimeout(300);
    assert.deepEqual(await watched(page), { zoomstart: 0, zoomend: 0, movestart: 0, moveend: 0, zooms: [] });
    await page.evaluate(() => OxMap.map.setView([55.75, 37.62], 21.8, { animate: false }));
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    await gestureOver(page);
    assert.equal(await page.evaluate(() => OxMap.map.getZoom()), 22);
  });

  test('waypoint markers stand in screen order again once a wheel zoom has ended', async () => {
    await page.evaluate(() => [[55.80, 37.60], [55.75, 37.62], [55.70, 37.64]].forEach(([lat, lng], i) => OxWaypointStore.addWaypoint(lat, lng, 'З' + i)));
    const b = await mapBox(page);
    await page.mouse.move(b.x + 300, b.y + 200);
    await page.mouse.wheel(0, -100);
    await gestureOver(page);
    const stacking = await page.evaluate(() => OxWaypointStore.state.waypoints.map((p) => {
      const m = OxWaypoints.markerOf(p);
      return [Number(m.getElement().style.zIndex), OxMap.map.latLngToLayerPoint(m.getLatLng()).round().y + m.options.zIndexOffset];
    }));
    assert.equal(stacking.length, 3);
    stacking.forEach(([shown, due]) => assert.equal(shown, due, JSON.stringify(stacking)));
    await page.evaluate(() => OxWaypointStore.deleteWaypoints(OxWaypointStore.state.waypoints.slice()));
  });

  test('a click and a hover through an empty spot of the top canvas reach a line on the canvas below', async () => {
    const b = await mapBox(page);
    await page.evaluate(() => {
      const m = OxMap.map, s = m.getSize();
      const log = window.__stackLog = [];
      const lower = OxMap.canvasRenderer(), upper = OxMap.canvasRenderer();
      const ll = (x, y) => m.containerPointToLatLng([x, y]);
      const line = L.polyline([ll(100, s.y / 2 + 60), ll(s.x - 100, s.y / 2 + 60)], { renderer: lower, weight: 6 }).addTo(m);
      const dot = L.circleMarker(ll(s.x / 2, s.y / 2 - 100), { renderer: upper, radius: 10 }).addTo(m);
      ['click', 'contextmenu', 'mouseover', 'mouseout'].forEach((k) => {
        line.on(k, (e) => { log.push('line ' + k); L.DomEvent.stopPropagation(e); });
        dot.on(k, (e) => { log.push('dot ' + k); L.DomEvent.stopPropagation(e); });
      });
      const onMap = () => log.push('map click');
      m.on('click', onMap);
      window.__stackCleanup = () => { line.remove(); dot.remove(); lower.remove(); upper.remove(); m.off('click', onMap); };
      return lower._container.nextElementSibling === upper._container;
    });
    const log = async () => page.evaluate(() => window.__stackLog.splice(0));
    // The canvas looks at the pointer at most every 32 ms; the last move of a burst may go unseen.
    const hover = async (p) => { await page.mouse.move(p.x, p.y, { steps: 3 }); await page.waitForTimeout(50); await page.mouse.move(p.x + 1, p.y); };
    const onLine = { x: b.x + b.w / 2 + 150, y: b.y + b.h / 2 + 60 };
    const onDot = { x: b.x + b.w / 2, y: b.y + b.h / 2 - 100 };
    const empty = { x: b.x + b.w / 2 + 150, y: b.y + b.h / 2 + 200 };
    const topCursor = () => page.evaluate(() => document.elementFromPoint(window.innerWidth / 2 + 150, 0) &&
      Array.from(OxMap.map.getPane('overlayPane').querySelectorAll('canvas')).pop().classList.contains('leaflet-interactive'));
    try {
      await page.mouse.click(onLine.x, onLine.y);
      await page.mouse.click(onLine.x, onLine.y, { button: 'right' });
      await page.mouse.click(onDot.x, onDot.y);
      await page.mouse.click(empty.x, empty.y);
      const clicks = (await log()).filter((e) => !/mouse/.test(e));
      assert.deepEqual(clicks, ['line click', 'line contextmenu', 'dot click', 'map click']);
      assert.equal(await page.isVisible('#ctx-map'), false, 'the line took the right click');

      await page.mouse.move(empty.x, empty.y);
      await page.waitForTimeout(60);
      await log();
      await hover(onLine);
      await page.waitForFunction(() => window.__stackLog.includes('line mouseover'));
      assert.equal(await topCursor(), true, 'the top canvas shows the hand over the line below');
      await hover(empty);
      await page.waitForFunction(() => window.__stackLog.includes('line mouseout'));
      assert.equal(await topCursor(), false);
      // Leaving the canvas for a map control clears the hover below.
      await hover(onLine);
      await page.waitForFunction(() => window.__stackLog.filter((e) => e === 'line mouseover').length === 2);
      const zoomIn = await page.$eval('.leaflet-control-zoom-in', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + 5, y: r.top + 5 }; });
      await page.mouse.move(zoomIn.x, zoomIn.y);
      await page.waitForFunction(() => window.__stackLog.filter((e) => e === 'line mouseout').length === 2);
      assert.equal(await topCursor(), false);
    } finally {
      await page.evaluate(() => window.__stackCleanup());
    }
  });
});
