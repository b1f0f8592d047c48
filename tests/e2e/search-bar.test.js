'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { startVectorStand } = require('./support/vector-stand');
const { openReady, toast } = require('./support/page');

const KASIMOV = { lat: 54.937, lng: 41.391 };

// The rows of the result list as the user reads them.
function rows(page) {
  return page.$$eval('#search-results .sr-row', (list) => list.map((r) => ({
    name: r.querySelector('.sr-label').textContent,
    tag: (r.querySelector('.sr-tag') || {}).textContent || '',
    rest: (r.querySelector('.sr-rest') || {}).textContent || '',
  })));
}
function statusLine(page) {
  return page.$eval('#search-results', (l) => (l.hidden ? null : (l.querySelector('.sr-status') || {}).textContent || ''));
}
async function type(page, text) {
  await page.fill('#search-input', '');
  await page.click('#search-input');
  await page.keyboard.type(text);
}
function waitRows(page, test) {
  return page.waitForFunction(test, null, { timeout: 10000 });
}
// flyTo takes a second: waits until the map has arrived at the point and zoom.
function arrived(page, lat, lng, zoom, eps = 1e-4) {
  return page.waitForFunction(([a, b, z, e]) => {
    const c = OxMap.map.getCenter();
    return OxMap.map.getZoom() === z && Math.abs(c.lat - a) < e && Math.abs(c.lng - b) < e;
  }, [lat, lng, zoom, eps], { timeout: 5000 });
}

// The search field against the program with the test area downloaded from
// the fake map server and the fake geocoders; nothing leaves this machine.
test.describe('search bar', () => {
  let fakes, server, app, browser, page;

  let stand;
  test.before(async () => {
    stand = await startVectorStand({
      prepareFakes: (f) => f.geocoder.state.places.push(
        { name: 'Московская 12', city: 'Москва', state: 'Москва', country: 'Россия', lat: 55.76, lon: 37.62 },
        { name: 'Солотча', city: 'Рязань', state: 'Рязанская область', country: 'Россия', lat: 54.7870, lon: 39.8340 }),
    });
    ({ fakes, server, app, browser } = stand);
    const first = await openReady(browser, app);
    assert.equal(await first.evaluate(() => invokeBackend('oxmaps_download', { id: 'meshchera' })), null);
    await first.close();
  });
  test.after(async () => {
    if (stand) await stand.close();
  });
  test.beforeEach(async () => {
    Object.assign(fakes.geocoder.state, { failPhoton: false, failAll: false, silent: false });
    page = await openReady(browser, app);
    await page.evaluate((c) => OxMap.map.setView([c.lat, c.lng], 12, { animate: false }), KASIMOV);
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-search-' + t.name.replace(/\W+/g, '-'));
    assert.deepEqual(page.__errors, []);
    await page.close();
  });

  test('coordinates in three notations fly there and ask no one', async () => {
    const asked = fakes.geocoder.state.requests.length;
    const cases = [
      ['54.9370, 41.3910', 54.937, 41.391],
      ["N 54°47.000' E 39°50.000'", 54.783333, 39.833333],
      ['55°07\'48"N 40°10\'22.8"E', 55.13, 40.173],
    ];
    for (const [text, lat, lng] of cases) {
      await type(page, text);
      await waitRows(page, () => document.querySelectorAll('#search-results .sr-row').length === 1);
      const [row] = await rows(page);
      assert.equal(row.tag, 'координаты', text);
      assert.equal(row.name, `${lat.toFixed(6)}, ${lng.toFixed(6)}`, text);
      assert.match(row.rest, /^N \d+°\d+\.\d{3}' E \d+°\d+\.\d{3}'$/);
      await page.keyboard.press('Enter');
      await arrived(page, lat, lng, 15);
      assert.equal(await page.evaluate(() => OxSearch.hasResult()), true);
    }
    assert.equal(fakes.geocoder.state.requests.length, asked, 'no geocoder request for coordinates');
    // Two letters show nothing and ask nothing.
    // Waited out in the page: a pause set after the typing ends after the
    // search's own typing pause would have.
    await type(page, 'Ка');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
    assert.equal(await statusLine(page), null);
    assert.equal(fakes.geocoder.state.requests.length, asked);
  });

  test('a street and house lists the houses of the area on the map before the online answers; Enter goes to the first', async () => {
    fakes.geocoder.state.silent = true;
    await type(page, 'Московская 12');
    await waitRows(page, () => /Ищу в интернете/.test(document.getElementById('search-results').textContent));
    // House 12 exists, so 12к1 is not listed; then the streets of that name, nearest first.
    const offline = await rows(page);
    assert.deepEqual(offline.map((r) => r.name), ['Московская улица, 12', 'Московская улица', 'Московская улица']);
    assert.ok(offline.every((r) => r.tag === 'на карте'));
    assert.match(offline[0].rest, /^дом · Касимов · \d+ м$/);
    assert.match(offline[1].rest, /^улица · Касимов · \d+ м$/);
    assert.match(offline[2].rest, /^улица · Солотча · \d+ км$/);

    fakes.geocoder.answerAll();
    await waitRows(page, () => document.querySelectorAll('#search-results .sr-row').length === 4);
    const all = await rows(page);
    assert.deepEqual(all.slice(0, 3), offline);
    assert.deepEqual(all[3], { name: 'Московская 12', tag: '', rest: 'Москва, Россия' });
    assert.equal(await statusLine(page), '');
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'search-address.png') });

    await page.keyboard.press('Enter');
    await toast(page, '✓ Московская улица, 12');
    await arrived(page, KASIMOV.lat, KASIMOV.lng, 18, 0.01);
    assert.equal(await page.$eval('#search-results', (l) => l.hidden), true);
    assert.equal(await page.evaluate(() => OxSearch.hasResult()), true);
    // The clear button takes the marker away with the text.
    await page.click('#search-clear');
    assert.equal(await page.inputValue('#search-input'), '');
    assert.equal(await page.evaluate(() => OxSearch.hasResult()), false);
  });

  test('online answers that arrive after a result was gone to leave the list closed', async () => {
    // Counts the geocoder answers the page has read, a task after each, when whatever they started has run.
    await page.evaluate((geocoder) => {
      window.__answers = 0;
      const plain = window.fetch;
      window.fetch = (...args) => plain(...args).then((res) => {
        if (!res.url.startsWith(geocoder)) return res;
        const json = res.json.bind(res);
        res.json = () => json().finally(() => setTimeout(() => { window.__answers++; }));
        return res;
      });
    }, fakes.geocoder.base);
    for (const how of ['click', 'Enter']) {
      fakes.geocoder.state.silent = true;
      await type(page, 'Московская 12');
      await waitRows(page, () => /Ищу в интернете/.test(document.getElementById('search-results').textContent));
      if (how === 'click') await page.click('#search-results .sr-row .sr-label');
      else await page.keyboard.press('Enter');
      await toast(page, '✓ Московская улица, 12');
      assert.equal(await page.$eval('#search-results', (l) => l.hidden), true, how);
      const seen = await page.evaluate(() => window.__answers);
      fakes.geocoder.answerAll();
      await page.waitForFunction((n) => window.__answers > n, seen);
      assert.equal(await page.$eval('#search-results', (l) => l.hidden), true, how + ': the late answer did not open the list');
      await page.click('#search-clear');
    }
  });

  test('a misspelt village is found on the map with both geocoders down, without an error', async () => {
    fakes.geocoder.state.failAll = true;
    await type(page, 'Солочя');
    await waitRows(page, () => !/Ищу в интернете|Поиск\.\.\./.test(document.getElementById('search-results').textContent) &&
      document.querySelectorAll('#search-results .sr-row').length > 0);
    const found = await rows(page);
    assert.deepEqual(found[0].name, 'Солотча');
    assert.equal(found[0].tag, 'на карте');
    assert.match(found[0].rest, /^\d+ км от центра карты$/);
    assert.equal(await statusLine(page), '');
    await page.screenshot({ path: path.join(ARTIFACTS, 'search-misspelt-place.png') });

    // The geocoder, when it answers, adds the same village 500 m away only once.
    fakes.geocoder.state.failAll = false;
    await type(page, 'Солотча');
    await waitRows(page, () => !/Ищу в интернете|Поиск\.\.\./.test(document.getElementById('search-results').textContent) &&
      document.querySelectorAll('#search-results .sr-row').length > 0);
    assert.deepEqual((await rows(page)).map((r) => [r.name, r.tag]), [['Солотча', 'на карте']]);
  });

  test('a silent geocoder leaves the offline rows; with nothing offline it says there is no connection', async () => {
    await page.evaluate(() => OxSearch.setGeocoderTimeout(300));
    fakes.geocoder.state.silent = true;
    await type(page, 'Касимов');
    await waitRows(page, () => document.querySelectorAll('#search-results .sr-row').length > 0 &&
      !/Ищу в интернете/.test(document.getElementById('search-results').textContent));
    assert.equal((await rows(page))[0].name, 'Касимов');
    assert.equal(await statusLine(page), '');

    await type(page, 'Нигдеевка');
    await waitRows(page, () => /Нет связи/.test(document.getElementById('search-results').textContent));
    assert.deepEqual(await rows(page), []);
    assert.equal(await statusLine(page), 'Нет связи с сервисом поиска, а на скачанных картах такого названия нет.');
    fakes.geocoder.answerAll();

    // A geocoder that answers with nothing says so in its own words.
    await type(page, 'Нигдеевка');
    await waitRows(page, () => /Ничего не найдено/.test(document.getElementById('search-results').textContent));
  });

  test('the row buttons hand the place to the road route and to the waypoints', async () => {
    await type(page, 'Ушмор');
    await waitRows(page, () => document.querySelectorAll('#search-results .sr-row').length > 0 &&
      !/Ищу в интернете|Поиск\.\.\./.test(document.getElementById('search-results').textContent));
    const row = page.locator('#search-results .sr-row', { hasText: 'Ушмор' }).first();
    await row.locator('.sr-a').click();
    await page.waitForFunction(() => document.getElementById('road-a').value.startsWith('Ушмор ('));
    assert.match(await page.inputValue('#road-a'), /^Ушмор \(55\.01\d\d, 40\.50\d\d\)$/);
    await page.evaluate(() => OxRoadRoutes.cancelEndpointPick && OxRoadRoutes.cancelEndpointPick());

    await page.click('#search-input');
    await row.locator('.sr-add').click();
    await toast(page, '✓ Добавлена точка Ушмор');
    const wp = await page.evaluate(() => OxWaypointStore.state.waypoints.map((p) => [p.name, p.lat.toFixed(2), p.lng.toFixed(2)]));
    assert.deepEqual(wp, [['Ушмор', '55.02', '40.50']]);
  });

  test('recent places survive a restart, newest first, each once', async () => {
    await page.evaluate(() => localStorage.removeItem('oxd-recent-places'));
    for (const name of ['Ушмор', 'Касимов', 'Ушмор']) {
      await type(page, name);
      await waitRows(page, () => document.querySelectorAll('#search-results .sr-row').length > 0 &&
        !/Ищу в интернете|Поиск\.\.\./.test(document.getElementById('search-results').textContent));
      await page.keyboard.press('Enter');
      await toast(page, '✓ ' + name);
    }
    await page.close();
    await app.restart();
    page = await openReady(browser, app);
    await page.evaluate((c) => OxMap.map.setView([c.lat, c.lng], 12, { animate: false }), KASIMOV);
    await page.click('#search-input');
    await waitRows(page, () => /Недавние/.test(document.getElementById('search-results').textContent));
    const recent = await rows(page);
    assert.deepEqual(recent.map((r) => r.name), ['Ушмор', 'Касимов']);
    assert.match(recent[0].rest, /^\d+ км от центра карты$/);
    assert.match(recent[1].rest, /^\d+ м от центра карты$/);
    // Going to a recent place from the list.
    await page.locator('#search-results .sr-row', { hasText: 'Касимов' }).locator('.sr-name').click();
    await toast(page, '✓ Касимов');
  });
});
