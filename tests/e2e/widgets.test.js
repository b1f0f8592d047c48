'use strict';
// The widget bar: places chosen in the settings tab and by right-clicking
// the bar, kept across a restart of the page; heights read from a relief tile.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { ARTIFACTS } = require('./support/app');
const { reloadedPageSuite } = require('./support/page');

test.describe('widget bar', () => {
  let page;
  reloadedPageSuite(test, 'widgets', (p) => { page = p; });
  const texts = () => page.evaluate(() => OxWidgets.cardTexts());
  const ids = async () => (await texts()).map((c) => c.id);

  test('four widgets chosen in the settings and on the bar survive a restart', async () => {
    await page.evaluate(() => OxWidgets.reset());
    assert.deepEqual(await ids(), ['elevAuto', 'scale', 'trackLen', 'routeLen', 'time']);
    // without relief the first place measures from a waypoint
    await page.waitForFunction(() => OxWidgets.cardTexts()[0].caption === 'до WP: выберите точку');

    await page.click('[data-action="open-settings"]').catch(() => page.evaluate(() => OxWindows.openModal('settings-modal')));
    await page.waitForSelector('#settings-modal.open');
    await page.click('[data-tab="tab-widgets"]');
    const select = (place) => `#widget-settings-rows .widget-slot-row[data-place="${place}"] select`;
    await page.selectOption(select(0), 'zoom');
    await page.selectOption(select(2), 'sunset');
    await page.selectOption(select(3), '');
    await page.selectOption(select(4), '');
    // "Правее" moves the sunset card one place on
    await page.click('#widget-settings-rows .widget-slot-row[data-place="2"] .widget-right');
    assert.deepEqual((await page.evaluate(() => OxWidgets.getConfig())).slots, ['zoom', 'scale', '', 'sunset', '', '', '', '']);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.widget-slot-row').dataset.place), '3', 'focus follows the row');
    await page.click('#settings-modal [data-action="close-modal"]');

    // right-click the bar beside the cards: the catalogue fills the first empty place
    const bar = await page.$eval('#widget-bar', (b) => { const r = b.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.click(bar.x + 3, bar.y + bar.h / 2, { button: 'right' });
    await page.waitForSelector('.widget-menu');
    assert.equal(await page.textContent('.widget-menu .widget-menu-title'), 'Добавить виджет');
    await page.click('.widget-menu .menu-item:has-text("Координаты курсора")');
    // and on a card: replace it
    const card = await page.$('#widget-bar .widget-card[data-id="scale"]');
    await card.click({ button: 'right' });
    await page.waitForSelector('.widget-menu');
    assert.equal(await page.textContent('.widget-menu .widget-menu-title'), 'Масштаб 1:N (центр карты)');
    await page.click('.widget-menu .menu-item:has-text("Трек — длина")');
    assert.deepEqual(await ids(), ['zoom', 'trackLen', 'coords', 'sunset']);
    await page.waitForFunction(() => /^Z\d+$/.test(OxWidgets.cardTexts()[0].value));
    await page.mouse.move(600, 300);
    await page.waitForFunction(() => OxWidgets.cardTexts()[2].value.includes('N'));
    await page.screenshot({ path: path.join(ARTIFACTS, 'widget-bar.png') });

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.deepEqual(await ids(), ['zoom', 'trackLen', 'coords', 'sunset']);
    assert.equal(await page.locator('#widget-bar .widget-card').count(), 4);

    // all eight places filled: the bar offers nothing to add
    await page.evaluate(() => OxWidgets.setConfig({ slots: ['zoom', 'time', 'date', 'scale', 'coords', 'sunset', 'sunrise', 'trackLen'] }));
    const full = await page.$eval('#widget-bar', (b) => { const r = b.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.click(full.x + 2, full.y + full.h / 2, { button: 'right' });
    await page.waitForSelector('.widget-menu');
    assert.equal(await page.textContent('.widget-menu'), 'Все 8 мест заняты — правый клик по виджету, чтобы заменить');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.widget-menu').count(), 0);
    await page.evaluate(() => OxWidgets.reset());
  });

  test('height and slope under the cursor come from the active area\'s relief tile', async () => {
    await page.evaluate(() => {
      // a flat relief of exactly 321 m: R*256 + G + B/256 - 32768
      const c = document.createElement('canvas');
      c.width = c.height = 256;
      const g = c.getContext('2d');
      g.fillStyle = 'rgb(129, 65, 0)';
      g.fillRect(0, 0, 256, 256);
      const url = c.toDataURL('image/png');
      window.__reliefAsked = [];
      OxWidgets.setConfig({ slots: ['elevAuto', 'slope', '', '', '', '', '', ''] });
      OxWidgets.setReliefSource({ mapId: 'test', maxZoom: 11, stamp: 1, tileUrl: (z, x, y) => { window.__reliefAsked.push([z, x, y]); return url; } });
    });
    const box = await page.$eval('#map', (m) => { const r = m.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(box.x, box.y);
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.waitForFunction(() => OxWidgets.cardTexts()[0].value === '321');
    assert.deepEqual(await texts(), [{ id: 'elevAuto', value: '321', caption: 'м высота' }, { id: 'slope', value: '0', caption: '° уклон' }]);
    const asked = await page.evaluate(() => window.__reliefAsked);
    assert.equal(asked.length, 1, 'one tile, cached');
    assert.equal(asked[0][0], 11);
    await page.evaluate(() => { OxWidgets.setReliefSource(null); OxWidgets.reset(); });
  });
  test('the cursor coordinates follow the coordinate format chosen in the settings', async () => {
    await page.evaluate(() => OxWidgets.setConfig({ slots: ['coords', '', '', '', '', '', '', ''] }));
    await page.evaluate(() => OxWindows.openModal('settings-modal'));
    // The pointer on the map beside the settings window.
    const spot = await page.$eval('#map', (m) => { const r = m.getBoundingClientRect(); return { x: r.left + 200, y: r.top + r.height / 2 }; });
    await page.mouse.move(spot.x, spot.y);
    await page.mouse.move(spot.x + 3, spot.y + 2);
    await page.waitForFunction(() => OxWidgets.cardTexts()[0].value !== '—');
    const shapes = [
      ['dd', /^-?\d+\.\d{5}, -?\d+\.\d{5}$/],
      ['dms', /^\d+°\d\d'\d\d\.\d"[NS]  \d+°\d\d'\d\d\.\d"[EW]$/],
      ['dmm', /^\d+°\d{1,2}\.\d{3}'[NS]  \d+°\d{1,2}\.\d{3}'[EW]$/],
    ];
    for (const [format, shape] of shapes) {
      await page.selectOption('#coord-format', format);
      await page.waitForFunction((src) => new RegExp(src).test(OxWidgets.cardTexts()[0].value), shape.source);
    }
    await page.evaluate(() => { OxWindows.closeModal('settings-modal'); OxWidgets.reset(); });
  });
});
