'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, launchBrowser, screenshotOnFailure } = require('./support/app');
const { startModelRepository } = require('./fakes/model-repository');

// The speech model download as the page sees it: status, progress events over
// the event stream, the verified file in the data folder, and the Russian
// error of a corrupted download.
test.describe('speech model download', () => {
  let repo, app, browser, page;

  test.before(async () => {
    repo = await startModelRepository();
    app = await startApp({
      config: { voice: { modelUrl: repo.url('/model'), modelSha256: repo.sha256, modelSize: repo.body.length } },
    });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(app.url);
    await page.getByText('Связь с программой установлена.').waitFor();
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (repo) await repo.close();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-voice-' + t.name.replace(/\W+/g, '-'));
  });

  test('the model arrives with progress and counts as present afterwards', async () => {
    const size = repo.body.length;
    assert.deepEqual(await page.evaluate(() => invokeBackend('voice_status')),
      { model: false, recording: false, size });

    await page.evaluate(() => {
      window.__progress = [];
      window.__probes = 0;
      OxShell.listen('probe', () => { window.__probes++; });
      return OxShell.listen('voice-model-progress', (e) => window.__progress.push(e.payload));
    });
    for (let i = 0; i < 50 && !(await page.evaluate(() => window.__probes > 0)); i++) {
      await page.evaluate(() => fetch('/__test/emit', { method: 'POST', body: '{"event":"probe"}' }));
      await new Promise((r) => setTimeout(r, 100));
    }

    assert.equal(await page.evaluate(() => invokeBackend('voice_download_model')), null);
    await page.waitForFunction((n) => window.__progress.some((p) => p.done === n), size, { timeout: 5000 });
    const progress = await page.evaluate(() => window.__progress);
    assert.ok(progress.length >= 3, `progress shown along the way: ${JSON.stringify(progress)}`);
    assert.ok(progress.every((p) => p.total === size));
    assert.ok(progress.every((p, i) => i === 0 || p.done >= progress[i - 1].done), 'never goes back');
    assert.deepEqual(progress.at(-1), { done: size, total: size });

    const file = path.join(app.home, '.local', 'share', 'ru.orvex.desktop', 'models', 'ggml-base-q5_1.bin');
    assert.ok(fs.readFileSync(file).equals(repo.body));
    assert.equal(fs.existsSync(file + '.part'), false);
    assert.equal(repo.requests.at(-1).userAgent, 'Orvex-Desktop');
    assert.equal((await page.evaluate(() => invokeBackend('voice_status'))).model, true);
  });

  test('a corrupted download is refused with the Russian message and leaves nothing behind', async () => {
    const corrupt = await startApp({
      config: { voice: { modelUrl: repo.url('/corrupt'), modelSha256: repo.sha256, modelSize: repo.body.length } },
    });
    const other = await browser.context.newPage();
    try {
      await other.goto(corrupt.url);
      await other.getByText('Связь с программой установлена.').waitFor();
      const error = await other.evaluate(() => invokeBackend('voice_download_model').then(() => 'resolved', (e) => e));
      assert.equal(error, 'модель скачалась повреждённой — попробуйте ещё раз');
      const models = path.join(corrupt.home, '.local', 'share', 'ru.orvex.desktop', 'models');
      assert.deepEqual(fs.readdirSync(models), []);
      assert.equal((await other.evaluate(() => invokeBackend('voice_status'))).model, false);
    } finally {
      await other.close();
      await corrupt.stop();
    }
  });
});
