'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, toast } = require('./support/page');
const { startVectorStand, FIXTURES } = require('./support/vector-stand');


// The catalogue window's item of an area: its name, detail line and buttons.
function item(page, id) {
  return page.evaluate((id) => {
    const el = document.querySelector(`#oxmaps-list .oxmaps-item[data-id="${id}"]`);
    if (!el) return null;
    const group = (() => { let h = el.previousElementSibling; while (h && h.tagName !== 'H3') h = h.previousElementSibling; return h && h.textContent; })();
    return {
      group,
      name: el.querySelector('.oxmaps-item-name').textContent,
      details: el.querySelector('.oxmaps-item-details').textContent,
      buttons: Array.from(el.querySelectorAll('.oxmaps-item-buttons button')).map((b) => b.textContent)
    };
  }, id);
}

function waitItem(page, id, test) {
  return page.waitForFunction(([id, source]) => {
    const el = document.querySelector(`#oxmaps-list .oxmaps-item[data-id="${id}"]`);
    return !!el && new RegExp(source).test(el.textContent);
  }, [id, test.source], { timeout: 20000 });
}

async function press(page, id, text) {
  await page.locator(`#oxmaps-list .oxmaps-item[data-id="${id}"] button`, { hasText: text }).click();
}

async function shoot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

test.describe('vector map areas in their windows', () => {
  let fakes, server, app, browser, page, vectorDir;

  let stand;
  test.before(async () => {
    stand = await startVectorStand();
    ({ fakes, server, app, browser, vectorDir } = stand);
    page = await openReady(browser, app);
  });
  test.after(async () => {
    if (stand) await stand.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-vector-areas-' + t.name.replace(/\W+/g, '-'));
  });

  test('an area is downloaded from the catalogue window with progress, stopped and finished later', async () => {
    // The overview comes down by itself at start; it is the only row until an area is downloaded.
    await page.click('#btn-layers');
    await page.waitForSelector('#oxmaps-layers .oxmaps-row >> text=Россия (обзор)');
    assert.equal(await page.$$eval('#oxmaps-layers .oxmaps-row', (rows) => rows.length), 1);
    await page.click('#oxmaps-open-link');
    await page.waitForFunction(() => / на сервере\./.test(document.getElementById('oxmaps-status').textContent));
    assert.equal(await page.textContent('#oxmaps-status'), '2 области на сервере. Карта области работает без интернета.');
    assert.equal(await page.$eval('#oxmaps-modal', (w) => Math.round(w.getBoundingClientRect().width)), 500);
    assert.deepEqual(await item(page, 'russia-overview'), {
      group: 'Обзорная карта страны', name: 'Россия (обзор)', details: '✓ скачана · 24 КБ · сборка тестовая сборка', buttons: ['Показать']
    });
    const offered = await item(page, 'meshchera');
    assert.equal(offered.group, 'Можно скачать');
    assert.match(offered.details, /^\d+ МБ · с рельефом · сборка тестовая сборка$/);

    // Slow enough that the main file is still arriving when it is stopped.
    server.slow(64);
    await press(page, 'meshchera', 'Скачать');
    await waitItem(page, 'meshchera', /Скачивание \d+% · \d+ КБ из \d+ МБ/);
    assert.equal((await item(page, 'meshchera')).group, 'На этом компьютере', 'an arriving area moves up');
    await page.waitForFunction(() => /^⬇ Мещёра: \d+% · \d+ КБ из \d+ МБ×$/.test(document.getElementById('status-oxmaps').textContent));
    const stop = await page.$('#oxmaps-list .oxmaps-item[data-id="meshchera"] button');
    const first = await page.textContent('#oxmaps-list .oxmaps-item[data-id="meshchera"] .oxmaps-item-details');
    await page.waitForFunction((t) => document.querySelector('#oxmaps-list .oxmaps-item[data-id="meshchera"] .oxmaps-item-details').textContent !== t, first);
    assert.ok(await stop.evaluate((b) => b.isConnected && b.textContent === 'Остановить'), 'progress does not rebuild the stop button');
    await shoot(page, 'e2e-vector-areas-catalogue-downloading');

    await stop.click();
    await toast(page, 'Загрузка «Мещёра» остановлена — её можно докачать');
    await waitItem(page, 'meshchera', /скачано \d+%/);
    const stopped = await item(page, 'meshchera');
    assert.deepEqual(stopped.buttons, ['Докачать']);
    assert.equal(stopped.group, 'Можно скачать');
    assert.ok(await page.$eval('#status-oxmaps', (s) => s.hidden && s.children.length === 0), 'the status bar entry is gone');
    await shoot(page, 'e2e-vector-areas-catalogue-stopped');

    server.slow(0);
    await press(page, 'meshchera', 'Докачать');
    await toast(page, '✓ Мещёра: карта скачана').catch(() => waitItem(page, 'meshchera', /✓ скачана/));
    await waitItem(page, 'meshchera', /✓ скачана · \d+ МБ · рельеф/);
    assert.ok(server.requests('meshchera.mbtiles').some((r) => /^bytes=[1-9]\d*-$/.test(r)), 'the main file was resumed');
    for (const file of ['meshchera.mbtiles', 'meshchera.dem.mbtiles', 'meshchera.slope.mbtiles']) {
      assert.deepEqual(fs.readFileSync(path.join(vectorDir, file)), fs.readFileSync(path.join(FIXTURES, file)), file);
    }
    assert.deepEqual((await item(page, 'meshchera')).buttons, ['Показать', 'Удалить']);
  });

  test('the layer window lists the downloaded area with its size and switch setting', async () => {
    await page.click('#oxmaps-modal .modal-close');
    if (!(await page.$eval('#layers-modal', (w) => w.classList.contains('open')))) await page.click('#btn-layers');
    await page.waitForSelector('#oxmaps-layers .oxmaps-row');
    assert.match(await page.textContent('#oxmaps-layers .oxmaps-row'), /^Мещёра\d+ МБ · рельеф$/);
    assert.ok(await page.isChecked('#oxmaps-autoswitch'));
    await page.click('#oxmaps-autoswitch');
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-oxmaps-autoswitch')), 'false');
    await page.click('#oxmaps-autoswitch');
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-oxmaps-autoswitch')), 'true');
    await shoot(page, 'e2e-vector-areas-layer-block');
  });

  test('a newer build on the server marks the layer button, the link and the status bar until updated', async () => {
    const newer = Buffer.concat([fs.readFileSync(path.join(FIXTURES, 'meshchera.mbtiles')), Buffer.alloc(4096)]);
    server.publish('meshchera.mbtiles', newer);
    await page.click('#oxmaps-open-link');
    await page.click('#oxmaps-reload');
    await page.waitForSelector('#status-oxmaps-update:not([hidden])');
    assert.equal(await page.textContent('#status-oxmaps-update'), '⟳ Новая версия карты: Мещёра');
    assert.equal(await page.getAttribute('#status-oxmaps-update', 'title'), 'Новая версия карты: Мещёра — открыть «Карты областей»');
    for (const target of ['#btn-layers', '#oxmaps-open-link']) {
      assert.ok(await page.$eval(target, (b) => b.classList.contains('has-update-dot')), target);
      assert.match(await page.getAttribute(target, 'title'), /Новая версия карты: Мещёра$/, target);
    }
    const behind = await item(page, 'meshchera');
    assert.match(behind.details, /есть новая версия/);
    assert.deepEqual(behind.buttons, ['Показать', 'Обновить', 'Удалить']);
    await shoot(page, 'e2e-vector-areas-update-mark');

    await page.click('#oxmaps-modal .modal-close');
    await page.click('#status-oxmaps-update');
    await page.waitForSelector('#oxmaps-modal.open');
    // Stopped from the status bar first; the area on disk stays as it was.
    server.slow(64);
    await press(page, 'meshchera', 'Обновить');
    const cross = await page.waitForSelector('#status-oxmaps .status-oxmaps-stop');
    assert.equal(await cross.getAttribute('title'), 'Остановить (можно докачать)');
    await cross.click();
    await toast(page, 'Загрузка «Мещёра» остановлена — её можно докачать');
    await waitItem(page, 'meshchera', /есть новая версия/);
    server.slow(0);
    await press(page, 'meshchera', 'Обновить');
    await waitItem(page, 'meshchera', /✓ скачана/);
    await page.waitForSelector('#status-oxmaps-update', { state: 'hidden' });
    assert.deepEqual(fs.readFileSync(path.join(vectorDir, 'meshchera.mbtiles')), newer);
    assert.ok(!(await page.$eval('#btn-layers', (b) => b.classList.contains('has-update-dot'))));
    assert.equal(await page.getAttribute('#btn-layers', 'title'), 'Выбор карты и слоёв');
  });

  test('a file without its checksum sidecar is unconfirmed until checked against the server', async () => {
    fs.rmSync(path.join(vectorDir, 'meshchera.mbtiles.sha256'));
    await page.click('#oxmaps-reload');
    await waitItem(page, 'meshchera', /версия не подтверждена/);
    assert.deepEqual((await item(page, 'meshchera')).buttons, ['Показать', 'Проверить', 'Удалить']);
    await press(page, 'meshchera', 'Проверить');
    await toast(page, '✓ Мещёра: карта проверена, совпадает с сервером');
    await waitItem(page, 'meshchera', /^(?!.*не подтверждена)/);
    assert.ok(fs.existsSync(path.join(vectorDir, 'meshchera.mbtiles.sha256')));
  });

  test('with the server gone the list comes from its saved copy and downloaded areas stay', async () => {
    server.down(true);
    try {
      await page.click('#oxmaps-reload');
      await page.waitForFunction(() => /^Нет связи с сервером — список от /.test(document.getElementById('oxmaps-status').textContent));
      assert.match(await page.textContent('#oxmaps-status'),
        /^Нет связи с сервером — список от \d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d\. Скачанные карты работают без интернета\.$/);
      assert.ok(await page.$eval('#oxmaps-status', (s) => s.classList.contains('warn')));
      assert.equal((await item(page, 'meshchera')).group, 'На этом компьютере');
      assert.equal((await item(page, 'russia-overview')).group, 'Обзорная карта страны');
      await page.fill('#oxmaps-search', 'мещ');
      assert.equal(await page.$$eval('#oxmaps-list .oxmaps-item', (els) => els.map((e) => e.dataset.id).join()), 'meshchera');
      await page.fill('#oxmaps-search', '');
    } finally {
      server.down(false);
    }
  });

  test('the area on screen: a row press survives a redraw, its settings show, and deleting it leaves the map first', async () => {
    // The vector layer itself is drawn by the map view side; a plain layer stands in where that side is absent.
    await page.evaluate(() => {
      if (typeof OrvexMaps.makeLayer !== 'function') OrvexMaps.makeLayer = () => L.layerGroup();
      window.baseChanges = [];
      OxMap.state.map.on('baselayerchange', (e) => window.baseChanges.push(e.name));
    });
    await page.click('#oxmaps-modal .modal-close');
    if (!(await page.$eval('#layers-modal', (w) => w.classList.contains('open')))) await page.click('#btn-layers');
    const row = await page.waitForSelector('#oxmaps-layers .oxmaps-row');
    const box = await row.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    // The block is rebuilt while the button is held: the row under the pointer is a new element.
    await page.evaluate(() => {
      localStorage.setItem('oxd-oxmaps-autoswitch', 'false');
      OrvexMaps.renderLayerSection();
    });
    assert.equal(await row.evaluate((r) => r.isConnected), false, 'the row was rebuilt');
    await page.mouse.up();
    // The browser's click follows the release inside mouse.up(): both have run by now.
    assert.deepEqual(await page.evaluate(() => window.baseChanges), ['oxmap:meshchera'], 'shown once');
    await page.evaluate(() => localStorage.setItem('oxd-oxmaps-autoswitch', 'true'));

    await page.waitForSelector('#oxmaps-settings');
    assert.match(await page.textContent('#oxmaps-settings summary'), /^Настройки карты(тема «[^»]+» · (рельеф|без рельефа) · значки: .+)$/);
    assert.equal(await page.$eval('#oxmaps-settings', (d) => d.open), false, 'folded at first');
    await page.click('#oxmaps-settings summary');
    await page.waitForFunction(() => localStorage.getItem('oxd-oxmaps-settings-open') === '1');
    await page.evaluate(() => OrvexMaps.renderLayerSection());
    assert.ok(await page.$eval('#oxmaps-settings', (d) => d.open), 'stays open');
    assert.equal(await page.$$eval('#oxmaps-settings .segmented .seg-btn', (b) => b.length), 4);
    await page.click('#oxmaps-settings [data-oxmaps-act="theme:topo"]');
    await page.waitForFunction(() => localStorage.getItem('oxd-oxmaps-theme:meshchera') === 'topo');
    await page.waitForSelector('#oxmaps-settings .seg-btn.active >> text=Топо');
    // The block is drawn again when the theme has been applied; the slider is moved after that, and
    // what it shows is read in the same task as the move, so no redraw can come in between.
    await page.waitForFunction(() => !OrvexMaps.state.applyingTheme);
    const moving = await page.evaluate(() => {
      const r = document.getElementById('oxmaps-strength');
      r.value = '7';
      r.dispatchEvent(new Event('input', { bubbles: true }));
      return {
        shown: document.getElementById('oxmaps-strength-out').textContent,
        stored: JSON.parse(localStorage.getItem('oxd-oxmaps-relief') || '{}').strength,
      };
    });
    assert.equal(moving.shown, '70%', 'the slider shows its value while it moves');
    assert.equal(moving.stored, undefined, 'not stored yet');
    await page.evaluate(() => {
      const r = document.getElementById('oxmaps-strength');
      r.value = '7';
      r.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('oxd-oxmaps-relief') || '{}').strength === 7);
    await page.click('[data-oxmaps-act="poi-toggle"]');
    await page.waitForSelector('.oxmaps-poi input[data-poi]');
    await shoot(page, 'e2e-vector-areas-layer-block-settings');

    await page.click('#oxmaps-open-link');
    await page.waitForSelector('#oxmaps-list .oxmaps-item[data-id="meshchera"] .oxmaps-themes');
    assert.equal(await page.$$eval('#oxmaps-list .oxmaps-item[data-id="meshchera"] .oxmaps-themes .seg-btn', (b) => b.length), 4,
      'the item of the area on screen carries the themes');
    let baseAtDelete = null;
    await page.route('**/ipc/oxmaps_delete', async (route) => {
      baseAtDelete = await page.evaluate(() => OxMap.state.currentBaseLayerName);
      await route.continue();
    });
    await press(page, 'meshchera', 'Удалить');
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Карта «Мещёра» удалена');
    assert.ok(baseAtDelete && !/^oxmap:/.test(baseAtDelete), 'the map let go of the area before its files went: ' + baseAtDelete);
    assert.deepEqual(fs.readdirSync(vectorDir).filter((f) => f.startsWith('meshchera')), []);
    await page.unroute('**/ipc/oxmaps_delete');
    // Downloaded again for the next test.
    await press(page, 'meshchera', 'Скачать');
    await waitItem(page, 'meshchera', /✓ скачана/);
  });

  test('the settings of the area on screen keep the keyboard on the control being changed', async () => {
    await page.evaluate(async () => {
      if (!(await invokeBackend('oxmaps_local')).maps.some((m) => m.id === 'meshchera')) await invokeBackend('oxmaps_download', { id: 'meshchera' });
      await OrvexMaps.refreshLocal();
      if (typeof OrvexMaps.makeLayer !== 'function') OrvexMaps.makeLayer = () => L.layerGroup();
      localStorage.setItem('oxd-oxmaps-settings-open', '1');
      return OrvexMaps.showRegion('meshchera');
    });
    if (!(await page.$eval('#layers-modal', (w) => w.classList.contains('open')))) await page.click('#btn-layers');
    await page.waitForSelector('#oxmaps-settings[open]');
    const relief = () => page.evaluate(() => JSON.parse(localStorage.getItem('oxd-oxmaps-relief') || '{}'));
    const focusedId = () => page.evaluate(() => document.activeElement.id);
    const on = (await relief()).on !== false;
    await page.focus('#oxmaps-relief-on');
    await page.keyboard.press('Space');
    await page.waitForFunction((was) => (JSON.parse(localStorage.getItem('oxd-oxmaps-relief') || '{}').on !== false) !== was, on);
    assert.equal(await focusedId(), 'oxmaps-relief-on');
    if (on) {
      await page.keyboard.press('Space');
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('oxd-oxmaps-relief') || '{}').on === true);
      assert.equal(await focusedId(), 'oxmaps-relief-on');
    }
    // Every step of the slider is stored, and the slider keeps the keyboard for the next.
    const strength = (await relief()).strength;
    await page.focus('#oxmaps-strength');
    for (let k = 0; k < 3; k++) await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((s) => JSON.parse(localStorage.getItem('oxd-oxmaps-relief') || '{}').strength === s - 3, strength);
    assert.equal(await focusedId(), 'oxmaps-strength');
    // A theme chosen from the keyboard: its button keeps the focus through the redraws that follow.
    await page.focus('#oxmaps-settings [data-oxmaps-act="theme:contrast"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#oxmaps-settings .seg-btn.active[data-oxmaps-act="theme:contrast"]');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.oxmapsAct), 'theme:contrast');
  });

  test('deleting an area asks first and removes its files', async () => {
    await press(page, 'meshchera', 'Удалить');
    await page.waitForSelector('#oxd-dialog.open');
    assert.equal(await page.textContent('#oxd-dialog-message'),
      'Удалить карту «Мещёра» с этого компьютера? Вместе с ней удалятся файлы рельефа этой области.');
    assert.equal(await page.textContent('#oxd-dialog-title'), 'Удаление карты');
    await page.click('#oxd-dialog-ok');
    await toast(page, 'Карта «Мещёра» удалена');
    await waitItem(page, 'meshchera', /Скачать/);
    assert.equal((await item(page, 'meshchera')).group, 'Можно скачать');
    assert.deepEqual(fs.readdirSync(vectorDir).filter((f) => f.startsWith('meshchera')), []);
    assert.equal(await item(page, 'russia-overview').then((v) => v.buttons.includes('Удалить')), false);
  });
});
