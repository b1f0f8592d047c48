// Layers over the base map, presets, the user's order of the layer window and
// own tile sources, against the fake tile server (its tiles print their source).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, reloadReady, programSuite, toast } = require('./support/page');

async function catalogReady(page) {
  await page.waitForFunction(() => OxMap.state.tileCatalog, null, { timeout: 15000 });
}

async function openLayers(page) {
  if (!(await page.isVisible('#layers-modal.open'))) await page.click('[data-action="open-layers"]');
  await page.waitForSelector('#layers-modal.open');
}

// Tiles loaded in the pane of each stack item, by the fake server's path, and the opacity they are drawn with.
function stackPanes(page) {
  return page.evaluate(() => OxLayers.getStack().items.map((item) => {
    const pane = OxMap.map.getPane('oxst-' + item.iid);
    const imgs = pane ? Array.from(pane.querySelectorAll('img.leaflet-tile')).filter((i) => i.complete && i.naturalWidth === 256) : [];
    const layer = pane && pane.querySelector('.leaflet-layer');
    return { source: item.source, opacity: item.opacity, drawn: layer ? Number(layer.style.opacity || 1) : null,
      paths: [...new Set(imgs.map((i) => new URL(i.dataset.tileUrl || i.src).pathname.split('/')[1].replace(/-\w$/, '')))] };
  }));
}

async function stackDrawn(page, count) {
  await page.waitForFunction((n) => {
    const items = OxLayers.getStack().items;
    return items.length === n && items.every((item) => {
      const pane = OxMap.map.getPane('oxst-' + item.iid);
      return pane && Array.from(pane.querySelectorAll('img.leaflet-tile')).some((i) => i.complete && i.naturalWidth === 256);
    });
  }, count, { timeout: 15000 }).catch(async (e) => {
    const seen = await page.evaluate(() => OxLayers.getStack().items.map((i) => [i.source, OxLayers.runtime(i.iid)]));
    throw new Error(e.message + '\n' + JSON.stringify(seen));
  });
}

async function pick(page, label) {
  await page.click('#layers-sections [data-stack-act="picker"]');
  await page.selectOption('#stack-picker-select', { label });
  await page.click('[data-stack-act="picker-add"]');
}

function rowOf(page, label) { return page.locator('.stack-row', { has: page.locator('.stack-label', { hasText: label }) }); }

test.describe('the layer stack', () => {
  const ctx = programSuite(test);

  test('three layers with their opacities, a fourth refused, a preset saved, applied and kept after a restart', async (t) => {
    const page = await openReady(ctx.browser, ctx.app, { session: true });
    try {
      await catalogReady(page);
      await openLayers(page);
      assert.equal(await page.textContent('.stack-count'), '0 из 3');
      await pick(page, 'Google Спутник');
      await pick(page, 'OpenTopoMap');
      await page.check('#list-overlay [data-overlay="OSM GPS треки"] input[type="checkbox"]');
      assert.equal(await page.textContent('.stack-count'), '3 из 3');
      assert.equal(await page.textContent('[data-stack-act="picker"]'), 'Не больше трёх слоёв');

      await page.click('#list-overlay [data-overlay="Wikimapia"] input[type="checkbox"]');
      await toast(page, '⚠ Не больше 3 слоёв поверх — уберите один в «Слои поверх»');
      assert.equal(await page.isChecked('#list-overlay [data-overlay="Wikimapia"] input[type="checkbox"]'), false);

      await rowOf(page, 'OpenTopoMap').locator('[data-opacity]').fill('70');
      await rowOf(page, 'OSM GPS треки').locator('[data-opacity]').fill('40');
      assert.equal(await rowOf(page, 'OSM GPS треки').locator('.stack-opacity-value').textContent(), '40%');
      assert.equal(await page.inputValue('#list-overlay [data-overlay="OSM GPS треки"] input[type="range"]'), '40', 'the overlay list follows');
      await stackDrawn(page, 3);
      const want = [
        { source: 'map:Google Спутник', opacity: 0.5, drawn: 0.5, paths: ['cat-gsat'] },
        { source: 'map:OpenTopoMap', opacity: 0.7, drawn: 0.7, paths: ['tiles'] },
        { source: 'overlay:OSM GPS треки', opacity: 0.4, drawn: 0.4, paths: ['cat-gps'] },
      ];
      assert.deepEqual(await stackPanes(page), want);

      await page.click('[data-stack-act="preset-save"]');
      await page.waitForSelector('#oxd-dialog.open');
      assert.equal(await page.textContent('#oxd-dialog-message'), 'Название набора (основа и слои поверх):');
      await page.fill('#oxd-dialog-input', 'Спутник и тропы');
      await page.click('#oxd-dialog-ok');
      await toast(page, '✓ Набор «Спутник и тропы» сохранён');
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.locator('#layers-modal').screenshot({ path: path.join(ARTIFACTS, 'layer-stack-window.png') });

      // Another set, then the preset back, then the set before it.
      await rowOf(page, 'Google Спутник').locator('[data-stack-act="remove"]').click();
      await page.click('#layers-sections [data-stack-act="picker"]');
      await page.selectOption('#stack-picker-select', { label: 'Только в каталоге' });
      await page.click('[data-stack-act="picker-add"]');
      await page.selectOption('#stack-preset-select', { label: 'Спутник и тропы' });
      await page.click('[data-stack-act="preset-apply"]');
      await toast(page, 'Набор «Спутник и тропы» применён');
      assert.deepEqual((await stackPanes(page)).map((p) => [p.source, p.opacity]), want.map((p) => [p.source, p.opacity]));
      await page.click('[data-stack-act="preset-back"]');
      assert.deepEqual((await stackPanes(page)).map((p) => p.source), ['map:OpenTopoMap', 'overlay:OSM GPS треки', 'map:Только в каталоге']);
      await page.selectOption('#stack-preset-select', { label: 'Спутник и тропы' });
      await page.click('[data-stack-act="preset-apply"]');

      // The session carries the stack: without the stored copy of the stack it still comes back.
      await page.waitForFunction(() => (JSON.parse(localStorage.getItem('oxd-state') || '{}').map || {}).stack?.items?.length === 3
        && JSON.parse(localStorage.getItem('oxd-state')).map.stack.items[0].source === 'map:Google Спутник', null, { timeout: 5000 });
      await page.evaluate(() => localStorage.removeItem('oxd-map-stack'));
      await reloadReady(page);
      await catalogReady(page);
      await stackDrawn(page, 3);
      assert.deepEqual(await stackPanes(page), want);
      assert.deepEqual(await page.evaluate(() => OxLayers.getPresets().map((p) => [p.name, p.stack.items.length])), [['Спутник и тропы', 3]]);
      await page.screenshot({ path: path.join(ARTIFACTS, 'layer-stack-map.png') });

      // The bottom layer dragged by its handle to the top of the list goes on top of the stack.
      await openLayers(page);
      const handle = await rowOf(page, 'Google Спутник').locator('.stack-handle').boundingBox();
      const top = await page.locator('.stack-row').first().boundingBox();
      await page.mouse.move(handle.x + 4, handle.y + 4);
      await page.mouse.down();
      await page.mouse.move(handle.x + 4, top.y + 4, { steps: 6 });
      await page.mouse.up();
      assert.deepEqual(await page.evaluate(() => OxLayers.getStack().items.map((i) => i.source)),
        ['map:OpenTopoMap', 'overlay:OSM GPS треки', 'map:Google Спутник']);
      assert.deepEqual(await page.$$eval('.stack-row .stack-label', (els) => els.map((e) => e.textContent)), ['Google Спутник', 'OSM GPS треки', 'OpenTopoMap']);
      assert.equal(await page.evaluate(() => OxMap.map.getPane('oxst-' + OxLayers.getStack().items[2].iid).style.zIndex), '320');
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-layer-stack');
      throw e;
    } finally {
      await page.close();
    }
  });

  test('the base gets its own look, and an item of the base itself waits until the base changes', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await catalogReady(page);
      await page.evaluate(() => OxLayers.setStack(null));
      await openLayers(page);
      await pick(page, 'OpenTopoMap');
      await page.click('[data-stack-act="settings-base"]');
      await page.locator('.stack-base + .stack-settings [data-adjust="brightness"]').fill('-20');
      await page.locator('.stack-base + .stack-settings [data-adjust="contrast"]').fill('50');
      assert.equal(await page.evaluate(() => OxMap.map.getPane('tilePane').style.filter), 'brightness(0.8) contrast(2)');
      assert.equal(await page.locator('.stack-base + .stack-settings [data-adjust="brightness"] + output').textContent(), '-20');
      await page.evaluate(() => OxMap.setLayer('OpenTopoMap', null, { quiet: true }));
      await page.waitForFunction(() => document.querySelector('.stack-note').textContent === 'Эта карта сейчас основная — слой не дублируется.');
      await page.evaluate(() => OxMap.setLayer('Яндекс Схема', null, { quiet: true }));
      await page.waitForFunction(() => document.querySelector('.stack-note').textContent === 'Временно скрыт: основа — Яндекс в своей проекции, слой лёг бы со сдвигом.');
      await page.evaluate(() => OxMap.setLayer('OpenStreetMap', null, { quiet: true }));
      await stackDrawn(page, 1);
      assert.equal(await page.evaluate(() => document.querySelector('.stack-note').hidden), true);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-layer-stack-base');
      throw e;
    } finally {
      await page.close();
    }
  });
});

async function dragBy(page, from, to, { after = false } = {}) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + 20, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + 20, a.y + a.height / 2 + 8, { steps: 2 });
  const y = after ? b.y + b.height * 0.8 : b.y + b.height * 0.2;
  await page.mouse.move(b.x + 20, y, { steps: 6 });
  await page.mouse.up();
}

const rowTexts = (page, list) => page.$$eval(`#${list} .layer-row .layer-text`, (els) => els.map((e) => e.textContent));
const sectionKeys = (page) => page.$$eval('#layers-sections > [data-section]', (els) => els.map((e) => e.dataset.section));

test.describe('the order of the layer window and hidden maps', () => {
  const ctx = programSuite(test);

  test('a dragged row and a dragged section, and a hidden map, stay so after a restart', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    try {
      await catalogReady(page);
      await openLayers(page);
      const before = await rowTexts(page, 'list-free');
      assert.deepEqual(before.slice(0, 2), ['OSM Стандарт', 'OpenTopoMap']);
      await dragBy(page, page.locator('#list-free .layer-row').nth(1), page.locator('#list-free .layer-row').nth(0));
      await page.waitForFunction(() => document.querySelector('#list-free .layer-row .layer-text').textContent === 'OpenTopoMap');
      assert.equal(await page.evaluate(() => OxMap.state.currentBaseLayerName), 'OSM Стандарт', 'the drag selected no map');
      assert.equal(await page.isVisible('#list-free .order-reset'), true);

      await dragBy(page, page.locator('[data-section="oxmaps"] h3'), page.locator('[data-section="free"]'), { after: true });
      assert.deepEqual(await sectionKeys(page), ['stack', 'free', 'oxmaps', 'premium', 'overlay', 'offline', 'custom']);
      assert.equal(await page.textContent('.section-reset'), 'Вернуть порядок разделов');

      const hidden = (await rowTexts(page, 'list-premium'))[0];
      await page.locator('#list-premium .layer-row').first().locator('.row-eye').click();
      await toast(page, 'Карта скрыта');
      assert.ok(!(await rowTexts(page, 'list-premium')).includes(hidden));

      await reloadReady(page);
      await catalogReady(page);
      await openLayers(page);
      assert.deepEqual((await rowTexts(page, 'list-free')).slice(0, 2), ['OpenTopoMap', 'OSM Стандарт']);
      assert.deepEqual(await sectionKeys(page), ['stack', 'free', 'oxmaps', 'premium', 'overlay', 'offline', 'custom']);
      assert.ok(!(await rowTexts(page, 'list-premium')).includes(hidden), hidden + ' stays hidden');

      await page.click('#btn-show-hidden');
      const greyed = page.locator('#list-premium .layer-row.hidden-map');
      assert.equal(await greyed.locator('.layer-text').textContent(), hidden);
      await greyed.locator('.row-eye').click();
      await toast(page, 'Карта показана');
      assert.equal(await page.evaluate(() => localStorage.getItem('oxd-hidden-layers')), null);
      assert.equal(await page.getAttribute('#btn-show-hidden', 'class'), 'icon-btn', 'nothing hidden: the mode ends');
      await page.click('#btn-show-hidden');
      await toast(page, 'Нет скрытых карт');

      await page.click('.section-reset');
      assert.deepEqual(await sectionKeys(page), ['stack', 'oxmaps', 'free', 'premium', 'overlay', 'offline', 'custom']);
      await page.click('#list-free .order-reset');
      assert.deepEqual(await rowTexts(page, 'list-free'), before);

      // A press held on a row and released in place moves nothing and still selects the map.
      const row = await page.locator('#list-free .layer-row', { hasText: 'OpenTopoMap' }).boundingBox();
      await page.mouse.move(row.x + 30, row.y + row.height / 2);
      await page.mouse.down();
      await page.waitForTimeout(400);
      await page.mouse.up();
      await toast(page, 'Карта: OpenTopoMap');
      assert.equal(await page.evaluate(() => localStorage.getItem('oxd-layer-order')), null);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-layer-order');
      throw e;
    } finally {
      await page.close();
    }
  });

  test('the focused control keeps the focus while sliders step and rows move', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    // Where the focus is: the row's label and the control.
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      const row = a && a.closest('.stack-row');
      return [row ? row.querySelector('.stack-label').textContent : '', a.dataset.adjust || a.dataset.stackAct || (a.matches('[data-opacity]') ? 'opacity' : a.tagName)];
    });
    const item = (label) => page.evaluate((l) => OxLayers.getStack().items.find((i) => i.label === l), label);
    try {
      await catalogReady(page);
      await page.evaluate(() => OxLayers.setStack({ version: 1, items: [] }));
      await openLayers(page);
      await pick(page, 'OpenTopoMap');
      await pick(page, 'Google Спутник');
      const start = (await item('OpenTopoMap')).opacity;
      await rowOf(page, 'OpenTopoMap').locator('[data-opacity]').focus();
      for (let k = 0; k < 3; k++) await page.keyboard.press('ArrowRight');
      assert.deepEqual(await focused(), ['OpenTopoMap', 'opacity']);
      assert.equal(Math.round((await item('OpenTopoMap')).opacity * 100), Math.round(start * 100) + 15, 'every step arrived');
      assert.equal(await rowOf(page, 'OpenTopoMap').locator('.stack-opacity-value').textContent(), Math.round(start * 100) + 15 + '%');

      await rowOf(page, 'OpenTopoMap').locator('[data-stack-act="settings"]').click();
      await rowOf(page, 'OpenTopoMap').locator('[data-adjust="contrast"]').focus();
      for (let k = 0; k < 2; k++) await page.keyboard.press('ArrowLeft');
      assert.deepEqual(await focused(), ['OpenTopoMap', 'contrast']);
      assert.equal((await item('OpenTopoMap')).raster.contrast, -0.1);

      // A row moved up by the keyboard takes the focus along.
      await rowOf(page, 'OpenTopoMap').locator('[data-stack-act="up"]').focus();
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.evaluate(() => OxLayers.getStack().items.map((i) => i.label)), ['Google Спутник', 'OpenTopoMap']);
      assert.deepEqual(await focused(), ['OpenTopoMap', 'down'], 'the arrow that reached the top handed the focus to the other');
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-layer-stack-keyboard');
      throw e;
    } finally {
      await page.close();
    }
  });
});

test.describe('own maps', () => {
  const ctx = programSuite(test);

  test('an own map chosen while the catalogue loads stays when the catalogue arrives', async (t) => {
    const page = await ctx.browser.context.newPage();
    page.__errors = [];
    page.on('pageerror', (e) => page.__errors.push(e.message));
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/api/tiles-catalog.json', async (route) => { await held; await route.continue(); });
    await page.addInitScript((tiles) => {
      localStorage.setItem('oxd-onboarding-done', '1');
      localStorage.setItem('oxd-custom-layers', JSON.stringify([{ id: 1, name: 'Своя', url: tiles + '/own-x/{z}/{x}/{y}.png', maxZoom: 16, tms: false }]));
    }, ctx.fakes.tiles.base);
    try {
      await page.goto(ctx.app.url);
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
      // A map of the catalogue asked for before the catalogue is here (as a restored session does) waits for it.
      assert.equal(await page.evaluate(() => OxMap.setLayer('Только в каталоге')), false);
      await openLayers(page);
      await page.click('#list-custom .custom-row');
      await toast(page, 'Карта: Своя');
      release();
      await catalogReady(page);
      assert.equal(await page.evaluate(() => OxMap.state.currentBaseLayerName), 'custom:Своя');
      assert.equal(await page.textContent('#status-base'), 'Своя');
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-custom-map-while-catalogue-loads');
      throw e;
    } finally {
      release();
      // The own map stays with this test: the next page of this browser starts without it.
      await page.evaluate(() => localStorage.removeItem('oxd-custom-layers')).catch(() => {});
      await page.close();
    }
  });

  test('a map typed in and a map read from an XML file show their tiles; bad ones are refused', async (t) => {
    const page = await openReady(ctx.browser, ctx.app);
    const answer = (a) => page.evaluate((body) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(body) }), a);
    try {
      await catalogReady(page);
      await openLayers(page);
      await page.click('#btn-custom-add');
      await page.waitForSelector('#custom-map-modal.open');
      await page.fill('#custom-map-name', 'Своя');
      await page.fill('#custom-map-url', 'ftp://example/{z}/{x}/{y}.png');
      await page.click('#custom-map-submit');
      await toast(page, '⚠ URL должен начинаться с http:// или https://');
      await page.fill('#custom-map-url', ctx.fakes.tiles.base + '/own-{s}/{z}/{x}.png');
      await page.click('#custom-map-submit');
      await toast(page, '⚠ URL должен содержать {x}, {y}, {z}');
      await page.fill('#custom-map-url', ctx.fakes.tiles.base + '/own-{s}/{z}/{x}/{y}.png');
      await page.fill('#custom-map-maxzoom', '16');
      await page.fill('#custom-map-subdomains', 'xy');
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.locator('#custom-map-modal').screenshot({ path: path.join(ARTIFACTS, 'custom-map-dialog.png') });
      await page.click('#custom-map-submit');
      await toast(page, '✓ Карта добавлена: Своя');
      assert.equal(await page.isVisible('#custom-map-modal.open'), false);
      assert.equal(await page.inputValue('#custom-map-name'), '');
      assert.equal(await page.textContent('#list-custom .custom-row .custom-kind'), 'XYZ z16');

      await page.click('#list-custom .custom-row');
      await toast(page, 'Карта: Своя');
      await page.waitForFunction(() => Array.from(document.querySelectorAll('#map .leaflet-tile-pane img.leaflet-tile'))
        .some((i) => i.complete && i.naturalWidth === 256 && /\/own-[xy]\//.test(i.src)), null, { timeout: 15000 });
      assert.equal(await page.textContent('#status-base'), 'Своя');

      const dir = path.join(ctx.app.home, 'in');
      fs.mkdirSync(dir, { recursive: true });
      const good = path.join(dir, 'Охота.xml');
      fs.writeFileSync(good, `<?xml version="1.0" encoding="utf-8"?>\n<providers><provider id="5" type="1">
        <name>Охотничья</name><url><![CDATA[${ctx.fakes.tiles.base}/hunt/{$zoom}/{$x}/{$y}.png]]></url><maxZoom>15</maxZoom><tms>true</tms>
      </provider></providers>`);
      const hostile = path.join(dir, 'bomb.xml');
      fs.writeFileSync(hostile, '<?xml version="1.0"?><!DOCTYPE p [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>'
        + `<p><name>&b;</name><url>${ctx.fakes.tiles.base}/bomb/{z}/{x}/{y}</url></p>`);
      await openLayers(page);
      await page.click('#btn-custom-add');
      await answer({ kind: 'open', answer: [hostile] });
      await page.click('#custom-map-import');
      await toast(page, '⚠ Ошибка разбора XML: неизвестная сущность «&b;» (строка 1)');
      await answer({ kind: 'open', answer: [good] });
      await page.click('#custom-map-import');
      await toast(page, '✓ Импортирована карта: Охотничья');
      assert.deepEqual(await page.$$eval('#list-custom .custom-row', (rows) => rows.map((r) => r.textContent)), ['СвояXYZ z16', 'ОхотничьяTMS z15']);
      assert.equal(await page.evaluate(() => OxCustomMaps.byName('Охотничья').url), ctx.fakes.tiles.base + '/hunt/{z}/{x}/{y}.png');

      // An own map as a layer over the base; its TMS rows are counted from the south.
      await pick(page, 'Охотничья');
      await stackDrawn(page, 1);
      const tiles = await page.evaluate(() => Array.from(OxMap.map.getPane('oxst-' + OxLayers.getStack().items[0].iid).querySelectorAll('img.leaflet-tile'))
        .map((i) => ({ src: new URL(i.src).pathname })));
      assert.ok(tiles.length && tiles.every((x) => x.src.startsWith('/hunt/')), JSON.stringify(tiles));
      const z = await page.evaluate(() => Math.round(OxMap.map.getZoom()));
      const rows = tiles.map((x) => Number(x.src.split('/')[4].replace('.png', '')));
      assert.ok(rows.every((y) => y > 2 ** z / 2), 'TMS rows of the northern half: ' + rows.join(','));

      await page.locator('#list-custom .custom-row', { hasText: 'Своя' }).locator('.custom-delete').click();
      await toast(page, 'Карта удалена');
      assert.deepEqual(await page.$$eval('#list-custom .custom-row .layer-text', (r) => r.map((x) => x.textContent)), ['Охотничья']);
      assert.deepEqual(page.__errors, []);
    } catch (e) {
      await screenshotOnFailure(t, page, 'e2e-custom-maps');
      throw e;
    } finally {
      await page.close();
    }
  });
});
