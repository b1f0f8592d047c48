'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { screenshotOnFailure, ARTIFACTS } = require('./support/app');
const { openReady, programSuite } = require('./support/page');

const box = (page, sel) => page.$eval(sel, (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });

test.describe('interface shell', () => {
  const ctx = programSuite(test);
  let page;
  test.before(async () => { page = await openReady(ctx.browser, ctx.app); });
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-shell-' + t.name.replace(/\W+/g, '-')); });

  test('windows drag within the program window and resize within their limits; sizes survive a reload', async () => {
    await page.click('#btn-layers');
    const start = await box(page, '#layers-modal');
    assert.deepEqual([start.w, Math.round(start.x + start.w)], [350, 1280 - 12], 'anchored top right, 350 px wide');
    // Drag far right and down: stops 8 px inside the right edge, header 42 px above the bottom.
    await page.mouse.move(start.x + 60, start.y + 20);
    await page.mouse.down();
    await page.mouse.move(start.x + 900, start.y + 1500, { steps: 5 });
    await page.mouse.up();
    let b = await box(page, '#layers-modal');
    assert.deepEqual([Math.round(b.x), Math.round(b.y)], [1280 - 350 - 8, 800 - 42]);
    // And back to the top left corner: 8 px.
    await page.mouse.move(b.x + 60, b.y + 20);
    await page.mouse.down();
    await page.mouse.move(-400, -400, { steps: 5 });
    await page.mouse.up();
    b = await box(page, '#layers-modal');
    assert.deepEqual([Math.round(b.x), Math.round(b.y)], [8, 8]);

    // Grip: shrink below the minimum (300 × 120), then grow again only once the pointer is back.
    const grip = await box(page, '#layers-modal .resize-grip');
    const gx = grip.x + 8, gy = grip.y + 8;
    await page.mouse.move(gx, gy);
    await page.mouse.down();
    await page.mouse.move(gx - 600, gy - 900, { steps: 4 });
    b = await box(page, '#layers-modal');
    assert.deepEqual([b.w, b.h], [300, 120]);
    await page.mouse.move(gx - 40, gy - 100, { steps: 2 });
    b = await box(page, '#layers-modal');
    assert.deepEqual([b.w, b.h], [310, b.h], 'width follows the pointer back');
    await page.mouse.move(gx + 2000, gy - 100, { steps: 2 });
    b = await box(page, '#layers-modal');
    assert.equal(b.w, 1280 - 8 - 8, 'no wider than the room to the right edge');
    await page.mouse.move(gx + 40, gy + 30, { steps: 2 });
    await page.mouse.up();
    b = await box(page, '#layers-modal');
    assert.ok(b.w === 390, String(b.w));
    const height = b.h;
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('oxd-modal-sizes') || '{}')['layers-modal']);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('oxd-modal-sizes'))['layers-modal']), { w: 390, h: Math.round(height) });

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.click('#btn-layers');
    b = await box(page, '#layers-modal');
    assert.deepEqual([b.w, Math.round(b.h)], [390, Math.round(height)]);
    await page.keyboard.press('Escape');
  });

  test('Escape closes the windows and focus returns; the topmost remaining window becomes active', async () => {
    await page.focus('#btn-settings');
    await page.keyboard.press('Enter');
    await page.locator('#settings-modal.open.active').waitFor();
    await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('modal-close'));
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#settings-modal'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-settings');

    await page.click('#btn-layers');
    await page.locator('#layers-modal.open.active').waitFor();
    await page.focus('#btn-settings');
    await page.keyboard.press('Enter');
    await page.locator('#settings-modal.open.active').waitFor();
    const z = await page.$$eval('#layers-modal, #settings-modal', (els) => els.map((e) => Number(e.style.zIndex)));
    assert.ok(z[1] > z[0] && z[0] > 4100, z.join());
    assert.equal(await page.$$eval('.modal.active', (els) => els.map((e) => e.id).join()), 'settings-modal');
    await page.click('#settings-modal .modal-footer .btn-secondary');   // "Закрыть"
    assert.equal(await page.$$eval('.modal.active', (els) => els.map((e) => e.id).join()), 'layers-modal');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-settings');
    await page.keyboard.press('Escape');
    assert.equal(await page.$$eval('.modal.open', (els) => els.length), 0);
  });

  test('settings tabs move with the arrow keys, Home and End', async () => {
    await page.click('#btn-settings');
    await page.focus('[data-tab="tab-display"]');
    const active = () => page.evaluate(() => [document.activeElement.textContent,
      Array.from(document.querySelectorAll('.tab-panel')).filter((p) => !p.hidden).map((p) => p.id).join()]);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await active(), ['Виджеты', 'tab-widgets']);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await active(), ['Отображение', 'tab-display']);
    await page.keyboard.press('End');
    assert.deepEqual(await active(), ['Виджеты', 'tab-widgets']);
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await active(), ['Цвета', 'tab-colors']);
    assert.equal(await page.getAttribute('[data-tab="tab-colors"]', 'aria-selected'), 'true');
    await page.click('[data-tab="tab-display"]');
    // Spoilers remember whether they were open.
    await page.click('details[data-spoiler="display-more"] summary');
    await page.waitForFunction(() => localStorage.getItem('oxd-spoilers') === '{"display-more":1}');
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.equal(await page.$eval('details[data-spoiler="display-more"]', (d) => d.open), true);
    await page.click('#btn-settings');
    await page.click('details[data-spoiler="display-more"] summary');
    await page.waitForFunction(() => localStorage.getItem('oxd-spoilers') === '{"display-more":0}');
    await page.keyboard.press('Escape');
  });

  test('the dialogs resolve as promised', async () => {
    const run = async (call, act) => {
      // The previous dialog must be gone, or the wait below would find it.
      await page.locator('#oxd-dialog.open').waitFor({ state: 'hidden' });
      const result = page.evaluate(call);
      await page.locator('#oxd-dialog.open').waitFor();
      await act();
      return result;
    };
    assert.equal(await run(() => oxdConfirm('Удалить точку?'), async () => {
      assert.deepEqual(await page.$$eval('#oxd-dialog-title, #oxd-dialog-ok', (e) => e.map((x) => x.textContent)), ['Подтверждение', 'Да']);
      await page.click('#oxd-dialog-ok');
    }), true);
    assert.equal(await run(() => oxdConfirm('?'), () => page.click('#oxd-dialog-cancel')), false);
    assert.equal(await run(() => oxdConfirm('?'), () => page.keyboard.press('Escape')), false);
    assert.equal(await run(() => oxdPrompt('Имя', 'Лагерь'), () => page.click('#oxd-dialog-close')), null);
    assert.equal(await run(() => oxdPrompt('Имя', ''), () => page.click('#oxd-dialog-ok')), '');
    assert.equal(await run(() => oxdPrompt('Имя', 'Лагерь', 'Переименовать', 'Готово'), async () => {
      assert.deepEqual(await page.$$eval('#oxd-dialog-title, #oxd-dialog-ok', (e) => e.map((x) => x.textContent)), ['Переименовать', 'Готово']);
      await page.waitForFunction(() => document.activeElement.id === 'oxd-dialog-input');
      await page.keyboard.type(' 2');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
    }), ' 2');
    assert.equal(await run(() => oxdConfirmDanger('Стереть всё?'), async () => {
      assert.equal(await page.$eval('#oxd-dialog', (e) => e.classList.contains('danger')), true);
      assert.deepEqual(await page.$$eval('#oxd-dialog-title, #oxd-dialog-ok', (e) => e.map((x) => x.textContent)), ['Удаление', 'Удалить']);
      await page.click('#oxd-dialog-ok');
    }), true);
    assert.equal(await run(() => oxdConfirm('?'), async () => {
      assert.equal(await page.$eval('#oxd-dialog', (e) => e.classList.contains('danger')), false, 'the danger look is cleared');
      await page.click('#oxd-dialog-ok');
    }), true);
    assert.equal(await page.isVisible('#dialog-scrim'), false);
  });

  test('toasts take their look from the text, and a new one replaces the old', async () => {
    for (const [text, cls] of [['✅ Готово', 'toast-success'], ['Ошибка отправки', 'toast-error'], ['⚠ Осторожно', 'toast-warning'], ['Карта: X', '']]) {
      await page.evaluate((t) => showToast(t), text);
      assert.equal(await page.textContent('#toast'), text);
      assert.equal(await page.$eval('#toast', (e) => Array.from(e.classList).filter((c) => c.startsWith('toast-')).join()), cls, text);
    }
    // The second toast, 2 s after the first, stays its own full time: timed
    // in the page from the second one's start until the toast is hidden.
    const shown = await page.evaluate(() => new Promise((resolve) => {
      const box = document.getElementById('toast');
      showToast('первое');
      setTimeout(() => {
        const since = performance.now();
        showToast('второе');
        new MutationObserver((_, watch) => {
          if (!box.hidden) return;
          watch.disconnect();
          resolve({ ms: performance.now() - since, text: box.textContent });
        }).observe(box, { attributes: true });
      }, 2000);
    }));
    assert.equal(shown.text, 'второе');
    assert.ok(shown.ms >= 2500, `the second toast left after ${Math.round(shown.ms)} ms: its timer did not restart`);
  });

  test('the theme switches from the settings, raises its event and is there before the first paint', async () => {
    await page.evaluate(() => { window.__themes = []; document.addEventListener('ox-theme-change', (e) => window.__themes.push(e.detail.theme)); });
    await page.click('#btn-settings');
    await page.selectOption('#theme-select', 'dark');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.deepEqual(await page.evaluate(() => window.__themes), ['dark']);
    assert.equal(await page.evaluate(() => cssVar('--background')), '#121212');
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-theme')), 'dark');
    await page.keyboard.press('Escape');
    // The boot script sets the theme before any page script of the body runs.
    await page.addInitScript(() => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState === 'interactive') window.__bootTheme = window.__bootTheme || document.documentElement.dataset.theme;
      });
      new MutationObserver((_, obs) => {
        if (document.body) { window.__bootTheme = document.documentElement.dataset.theme; obs.disconnect(); }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.equal(await page.evaluate(() => window.__bootTheme), 'dark');
    await page.evaluate(() => setTheme('something else'));
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', 'anything but light is dark');
    await page.evaluate(() => setTheme('light'));
    assert.equal(await page.evaluate(() => cssVar('--primary')), '#C2541E');
  });

  test('the shortcut sheet opens with "?" and closes on its background', async () => {
    await page.mouse.move(640, 400);
    await page.keyboard.press('Shift+?');
    await page.locator('#shortcuts-sheet').waitFor();
    const rows = await page.$$eval('#shortcuts-sheet tr', (trs) => trs.map((tr) => tr.textContent));
    assert.equal(rows.length, 15);
    assert.equal(rows[0], 'H / ПробелОбзор (двигать карту)');
    assert.ok(rows.includes('EnterЗавершить трек или маршрут'), rows.join(' | '));
    await page.keyboard.press('Shift+?');
    assert.equal(await page.$$eval('#shortcuts-sheet', (e) => e.length), 1, 'only one at a time');
    await page.mouse.click(20, 400);
    assert.equal(await page.$$eval('#shortcuts-sheet', (e) => e.length), 0);
  });

  test('optional scripts load once from the program itself, with their errors in Russian', async () => {
    const out = await page.evaluate(async () => {
      const SQL = await OxScripts.loadSqlJs();
      const db = new SQL.Database();
      const sum = db.exec('select 1 + 1')[0].values[0][0];
      db.close();
      const Chart = await OxScripts.loadChartJs();
      await OxScripts.loadChartJs();
      const errors = [];
      for (const src of ['', 'vendor/missing.js']) {
        try { await loadScriptOnce(src); errors.push('loaded'); } catch (e) { errors.push(e.message); }
      }
      return { sum, chart: typeof Chart, annotation: !!Chart.registry.plugins.get('annotation'),
        scripts: Array.from(document.scripts).map((s) => s.getAttribute('src')).filter((s) => /chart|sql/.test(s)), errors };
    });
    assert.deepEqual(out, { sum: 2, chart: 'function', annotation: true,
      scripts: ['vendor/sql.js/sql-wasm.js', 'vendor/chart.js/chart.umd.js', 'vendor/chartjs-plugin-annotation/chartjs-plugin-annotation.min.js'],
      errors: ['Пустой URL скрипта', 'Не удалось загрузить vendor/missing.js'] });
  });

  test('full screen from the toolbar button and F11, remembered for the next start', async () => {
    await page.click('#btn-fullscreen');
    await page.waitForFunction(() => document.body.classList.contains('is-fullscreen'));
    assert.equal(await page.getAttribute('#btn-fullscreen', 'title'), 'Выйти из полного экрана (F11)');
    assert.equal(await page.textContent('#menu-fullscreen span'), 'Выйти из полного экрана');
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-fullscreen')), '1');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('oxd-fullscreen-hint')).used), true);
    await page.keyboard.press('F11');
    await page.waitForFunction(() => !document.body.classList.contains('is-fullscreen'));
    assert.equal(await page.getAttribute('#btn-fullscreen', 'title'), 'Во весь экран (F11)');
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-fullscreen')), '0');
  });

  test('the page itself never zooms', async () => {
    const prevented = await page.evaluate(() => {
      const out = [];
      for (const init of [{ ctrlKey: true, deltaY: -100 }, { deltaY: -100 }]) {
        const e = new WheelEvent('wheel', { ...init, bubbles: true, cancelable: true });
        document.getElementById('status-base').dispatchEvent(e);
        out.push(e.defaultPrevented);
      }
      for (const init of [{ key: '+', ctrlKey: true }, { key: '0', metaKey: true }, { key: '-', ctrlKey: true, altKey: true }, { key: '+' }]) {
        const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        out.push(e.defaultPrevented);
      }
      return out;
    });
    assert.deepEqual(prevented, [true, false, true, true, false, false]);
  });

  test('below 1416 px the overflow menu holds the tools that left the toolbar', async () => {
    await page.setViewportSize({ width: 1300, height: 800 });
    try {
      assert.equal(await page.isVisible('#btn-more'), true);
      for (const id of ['btn-ruler', 'btn-road-route', 'btn-offline', 'btn-sync', 'btn-live', 'btn-server', 'btn-about']) {
        assert.equal(await page.isVisible('#' + id), false, id);
      }
      assert.equal(await page.isVisible('#btn-settings .tb-caption'), false, 'captions go below 1675 px');
      await page.click('#btn-more');
      const items = await page.$$eval('#more-menu .menu-item span', (els) => els.map((e) => e.textContent));
      assert.deepEqual(items, ['Линейка', 'Маршрут по дорогам', 'Офлайн-карты', 'Синхронизация с сервером', 'Мониторинг участников',
        'Связь с сервером', 'Во весь экран', 'О программе']);
      const menu = await box(page, '#more-menu');
      assert.ok(1300 - (menu.x + menu.w) >= 6, JSON.stringify(menu));
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'ЛинейкаM', 'first usable item focused');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#more-menu'), false);
      await page.click('#btn-more');
      await page.click('#btn-more');
      assert.equal(await page.isVisible('#more-menu'), false, 'the button closes it again');
      await page.click('#btn-more');
      await page.click('#more-menu >> text=О программе');
      assert.equal(await page.isVisible('#more-menu'), false);
      await page.locator('#about-modal.open').waitFor();
      assert.equal(await page.textContent('#about-version'), 'Версия: 0.9.44');
      assert.equal(await page.textContent('#about-platform'), 'Linux x64');
      await page.keyboard.press('Escape');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('the overflow menu opens over an open window and its items take the click there', async () => {
    // The resize below would bring the full-screen hint; it has its own test.
    await page.evaluate(() => localStorage.setItem('oxd-fullscreen-hint', JSON.stringify({ never: true })));
    await page.setViewportSize({ width: 1300, height: 800 });
    try {
      await page.click('#btn-layers');
      // The window is moved under the place where the menu opens (below the button, right-aligned).
      const more = await box(page, '#btn-more');
      const head = await box(page, '#layers-title');
      const from = await box(page, '#layers-modal');
      await page.mouse.move(head.x + 10, head.y + head.h / 2);
      await page.mouse.down();
      await page.mouse.move(head.x + 10 + (more.x + more.w - 300 - from.x), head.y + head.h / 2, { steps: 5 });
      await page.mouse.up();
      await page.click('#btn-more');
      const win = await box(page, '#layers-modal');
      const item = await box(page, '#more-menu >> text=О программе');
      const x = item.x + item.w - 20, y = item.y + item.h / 2;
      assert.ok(x > win.x && x < win.x + win.w && y > win.y && y < win.y + win.h, 'the item lies over the window ' + JSON.stringify({ item, win, more }));
      assert.equal(await page.evaluate(([px, py]) => !!document.elementFromPoint(px, py).closest('#more-menu'), [x, y]), true);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, 'overflow-menu-over-window.png') });
      await page.mouse.click(x, y);
      await page.locator('#about-modal.open').waitFor({ timeout: 2000 });
      assert.equal(await page.isVisible('#more-menu'), false);
      await page.keyboard.press('Escape');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.reload();      // the moved window goes back to its place
      await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    }
  });

  test('the full-screen hint leaves the close buttons of windows docked at the right usable', async () => {
    await page.evaluate(() => {
      localStorage.removeItem('oxd-fullscreen-hint');
      // The page stands for a maximised window: its outer size is the screen's free area.
      Object.defineProperty(screen, 'availWidth', { configurable: true, get: () => window.outerWidth });
      Object.defineProperty(screen, 'availHeight', { configurable: true, get: () => window.outerHeight });
    });
    await page.click('#btn-layers');
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    await page.locator('#fs-hint').waitFor({ state: 'visible' });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'fullscreen-hint-with-window.png') });
    const close = await box(page, '#layers-modal .modal-close');
    const hit = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest('#layers-modal .modal-close'),
      [close.x + close.w / 2, close.y + close.h / 2]);
    assert.equal(hit, true, 'nothing lies over the close button');
    await page.mouse.click(close.x + close.w / 2, close.y + close.h / 2);
    await page.locator('#layers-modal.open').waitFor({ state: 'detached', timeout: 2000 });
    assert.equal(await page.isVisible('#fs-hint'), true, 'the hint was still shown');
    await page.click('#fs-hint [data-hint="never"]');
  });

  // Mean brightness (0 to 255) of a part of the page as the screen shows it.
  async function brightness(selector) {
    const png = await page.screenshot({ clip: await box(page, selector).then((b) => ({ x: b.x, y: b.y, width: b.w, height: b.h })) });
    return page.evaluate(async (b64) => {
      const picture = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))]));
      const g = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
      g.drawImage(picture, 0, 0);
      const d = g.getImageData(0, 0, picture.width, picture.height).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += (d[i] + d[i + 1] + d[i + 2]) / 3;
      return sum / (d.length / 4);
    }, png.toString('base64'));
  }

  test('screenshots of the main window in both themes: the toolbar and windows light, then dark', async () => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.setViewportSize({ width: 1280, height: 800 });
    const seen = {};
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => setTheme(t), theme);
      await page.click('#btn-layers');
      await page.mouse.move(500, 400);
      await page.waitForFunction(() => Array.from(document.querySelectorAll('#map img.leaflet-tile')).every((i) => i.complete));
      await page.evaluate(() => showToast('Карта: OSM Стандарт'));
      // Past the entry animations of the window and the toast.
      await page.evaluate(() => Promise.all(['layers-modal', 'toast']
        .flatMap((id) => document.getElementById(id).getAnimations({ subtree: true })).map((a) => a.finished)));
      await page.screenshot({ path: path.join(ARTIFACTS, `main-window-${theme}.png`) });
      assert.equal(await page.isVisible('#toast'), true, theme);
      assert.equal(await page.textContent('#toast'), 'Карта: OSM Стандарт');
      seen[theme] = { toolbar: Math.round(await brightness('#toolbar')), window: Math.round(await brightness('#layers-modal')) };
      await page.keyboard.press('Escape');
    }
    await page.evaluate(() => setTheme('light'));
    assert.ok(seen.light.toolbar > 180 && seen.light.window > 180, `light: ${JSON.stringify(seen)}`);
    assert.ok(seen.dark.toolbar < 80 && seen.dark.window < 80, `dark: ${JSON.stringify(seen)}`);
    assert.deepEqual(page.__errors, []);
  });
});

test.describe('first-run introduction', () => {
  const ctx = programSuite(test);

  test('appears on a fresh start, once, and not when custom maps are stored', async () => {
    const page = await openReady(ctx.browser, ctx.app, { intro: true });
    await page.locator('#onboarding-sheet').waitFor();
    assert.match(await page.textContent('#onboarding-sheet'), /Навигация для тех, кто едет первым/);
    await page.click('#onboarding-sheet >> text=Начать работу');
    assert.equal(await page.evaluate(() => localStorage.getItem('oxd-onboarding-done')), '1');
    // The introduction is due half a second after start-up: a pause of the
    // same length set once the page is ready ends after that moment.
    const pastIntroduction = () => page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await pastIntroduction();
    assert.equal(await page.$$eval('#onboarding-sheet', (e) => e.length), 0);

    await page.evaluate(() => { localStorage.clear(); localStorage.setItem('oxd-custom-layers', '[{"name":"Моя"}]'); });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await pastIntroduction();
    assert.equal(await page.$$eval('#onboarding-sheet', (e) => e.length), 0);
    await page.close();
  });
});

// The Linux web view may lose the click after a press on a control; the page
// then acts on the press itself. Here the page is told it runs in that web
// view, and presses arrive without their clicks.
test.describe('click fallback of the Linux web view', () => {
  const ctx = programSuite(test);
  let page;
  const press = (selector) => page.dispatchEvent(selector, 'pointerdown', { button: 0, isPrimary: true, pointerType: 'mouse' });
  const dialogsShown = () => page.evaluate(() => fetch('/__test/dialogs').then((r) => r.json()));
  test.before(async () => {
    page = await ctx.browser.context.newPage();
    page.__errors = [];
    page.on('pageerror', (e) => page.__errors.push(e.message));
    await page.route('**/__oxd/shell.js', async (route) => {
      const res = await route.fetch();
      route.fulfill({ response: res, body: (await res.text()).replace('"door":"serve"', '"door":"window"') });
    });
    await page.addInitScript(() => localStorage.setItem('oxd-onboarding-done', '1'));
    await page.goto(ctx.app.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.equal(await page.evaluate(() => OxPlatform.isLinuxWebView()), true);
  });
  test.afterEach(async (t) => { if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-click-fallback-' + t.name.replace(/\W+/g, '-')); });
  test.after(() => assert.deepEqual(page.__errors, []));

  test('a press alone works every kind of control, and a press with its click acts once', async () => {
    const state = () => page.evaluate(() => ({
      points: OxWaypointStore.state.waypoints.map((p) => p.name),
      tracks: OxTrackStore.state.tracks.map((t) => t.name + (t.visible ? '' : ' скрыт')),
      answer: window.__answer, toast: document.getElementById('toast').textContent,
    }));
    // a context-menu item
    await page.mouse.click(640, 400, { button: 'right' });
    await press('#ctx-map [data-ctx="add"]');
    assert.equal((await state()).points.length, 1);
    assert.equal(await page.isVisible('#ctx-map'), false);
    // the confirmation dialog's button
    await page.evaluate(() => { window.__answer = null; oxdConfirm('Продолжить?').then((a) => { window.__answer = a; }); });
    await page.locator('#oxd-dialog.open').waitFor();
    await press('#oxd-dialog-ok');
    await page.waitForFunction(() => window.__answer === true);
    // "Сохранить" of the point properties
    await page.evaluate(() => OxWaypoints.openProperties(OxWaypointStore.state.waypoints[0]));
    await page.fill('#wp-p-name', 'Брод');
    await press('#wp-p-save');
    assert.deepEqual((await state()).points, ['Брод']);
    // a tile of the "Файлы" window asks for the file
    await page.evaluate(() => OxWindows.closeAllModals());
    await page.evaluate(() => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify({ kind: 'open', answer: null }) }));
    const before = (await dialogsShown()).length;
    await page.click('#btn-files');
    await press('#files-modal [data-file-load="plt"]');
    await page.waitForFunction((n) => fetch('/__test/dialogs').then((r) => r.json()).then((d) => d.length > n), before);
    // a button of a track row
    await page.evaluate(() => { OxWindows.closeAllModals(); OxTrackStore.createTrackFromPoints([{ lat: 55.7, lng: 37.5 }, { lat: 55.71, lng: 37.52 }], 'Утро'); });
    await page.click('#btn-tracks');
    await press('#track-rows .track-eye');
    assert.deepEqual((await state()).tracks, ['Утро скрыт']);
    // a button of the road-route window
    await page.evaluate(() => OxWindows.closeAllModals());
    await page.evaluate(() => OxWindows.openModal('road-modal'));
    await press('#road-build');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Укажите обе точки маршрута');
    await page.evaluate(() => OxWindows.closeAllModals());

    // A press with its click acts once, also when the press closed the menu under the pointer.
    await page.evaluate(() => OxWaypointStore.deleteWaypoints(OxWaypointStore.state.waypoints.slice()));
    await page.keyboard.press('w');
    assert.equal(await page.evaluate(() => OxModes.currentMode()), 'waypoint');
    await page.mouse.click(700, 420, { button: 'right' });
    const item = await box(page, '#ctx-map [data-ctx="add"]');
    await page.mouse.click(item.x + item.w / 2, item.y + item.h / 2);
    // The map takes a click in the same task as the press's release; one task later it has acted.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(await page.evaluate(() => OxWaypointStore.state.waypoints.length), 1, 'the click after the press did not reach the map');
    const locked = () => page.evaluate(() => OxModes.isLocked());
    const was = await locked();
    await page.click('#btn-lock');
    assert.equal(await locked(), !was);
    await page.keyboard.press('Escape');
  });
});
