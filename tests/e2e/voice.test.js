'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, launchBrowser, screenshotOnFailure } = require('./support/app');
const { startModelRepository } = require('./fakes/model-repository');
const { startFakes } = require('./fakes');
const { openReady, reloadReady } = require('./support/page');

// The speech model download as the page sees it: status, progress events over
// the event stream, the verified file in the data folder, and the Russian
// error of a corrupted download.
test.describe('speech model download', () => {
  let repo, fakes, app, browser, page;

  test.before(async () => {
    repo = await startModelRepository();
    // The map's own servers are faked too: the page never leaves this machine.
    fakes = await startFakes();
    app = await startApp({
      config: { ...fakes.config, voice: { modelUrl: repo.url('/model'), modelSha256: repo.sha256, modelSize: repo.body.length } },
    });
    browser = await launchBrowser();
    page = await openReady(browser, app);
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (fakes) await fakes.close();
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
      config: { ...fakes.config, voice: { modelUrl: repo.url('/corrupt'), modelSha256: repo.sha256, modelSize: repo.body.length } },
    });
    const other = await openReady(browser, corrupt);
    try {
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

// The microphone button against the real back end: the model offered and
// downloaded (the tiny generated one), a phrase spoken by espeak-ng into a
// headless sound server that is the program's default microphone, whisper.cpp
// recognising it, and the page acting on the answer. The area of the fixture
// is downloaded, so there are places to find.
test.describe('voice search button', () => {
  const { startMapServer } = require('./fakes/map-server');
  const { startPulse } = require('./support/pulse');
  const { execFileSync } = require('node:child_process');
  const { ROOT, ARTIFACTS } = require('./support/app');
  const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');
  const TINY = path.join(ROOT, 'build', 'fixtures', 'tiny-speech-model.bin');
  let pulse, repo, fakes, server, app, browser, page;

  const bar = () => page.evaluate(() => (document.getElementById('voice-bar').hidden ? '' : document.getElementById('voice-bar').textContent));
  const state = () => page.evaluate(() => document.getElementById('voice-btn').dataset.state);
  const waitBar = (re, timeout = 10000) => page.waitForFunction((src) => {
    const b = document.getElementById('voice-bar');
    return !b.hidden && new RegExp(src).test(b.textContent);
  }, re.source, { timeout }).catch(async () => { throw new Error(`bar never matched ${re}; it reads "${await bar()}"`); });
  const shot = (name) => page.screenshot({ path: path.join(ARTIFACTS, name + '.png'), clip: { x: 300, y: 0, width: 700, height: 160 } });

  test.before(async () => {
    if (!fs.existsSync(TINY)) execFileSync('node', [path.join(ROOT, 'tests', 'fixtures', 'tiny-speech-model.js'), TINY]);
    execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
    pulse = await startPulse();
    repo = await startModelRepository({ file: TINY, seconds: 2 });
    server = await startMapServer({ areasDir: FIXTURES, styleDir: path.join(ROOT, 'ui', 'vector') });
    fakes = await startFakes();
    const saved = process.env.PULSE_SERVER;
    process.env.PULSE_SERVER = pulse.server;
    try {
      app = await startApp({ config: { ...fakes.config, hosts: { ...fakes.config.hosts, mapServer: server.url },
        voice: { modelUrl: repo.url('/model'), modelSha256: repo.sha256, modelSize: repo.body.length } } });
    } finally {
      if (saved === undefined) delete process.env.PULSE_SERVER; else process.env.PULSE_SERVER = saved;
    }
    browser = await launchBrowser();
    page = await openReady(browser, app);
    assert.equal(await page.evaluate(() => invokeBackend('oxmaps_download', { id: 'meshchera' })), null);
    // Fetched past the area module, which tells the page's place lists what is on disk: the
    // module is told, as after a download of its own, so no list from before the download stays.
    await page.evaluate(() => OrvexMaps.refreshLocal());
    await page.evaluate(() => OxMap.map.setView([54.94, 41.2], 10, { animate: false }));
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (app) await app.stop();
    if (server) await server.close();
    if (fakes) await fakes.close();
    if (repo) await repo.close();
    if (pulse) await pulse.stop();
  });
  test.afterEach(async (t) => {
    if (t.passed === false) await screenshotOnFailure(t, page, 'e2e-voice-button-' + t.name.replace(/\W+/g, '-'));
  });

  test('the first press offers the model; declining records nothing, accepting downloads it with progress', async () => {
    await shot('voice-idle');
    await page.click('#voice-btn');
    await page.waitForSelector('#oxd-dialog.open');
    assert.equal(await page.textContent('#oxd-dialog-title'), 'Голосовой поиск');
    const mb = Math.round(repo.body.length / 1e6);
    assert.equal(await page.textContent('#oxd-dialog-message'),
      `Для голосового поиска нужна модель распознавания речи (${mb} МБ). Скачать один раз? Дальше голос работает без интернета.`);
    assert.equal(await page.textContent('#oxd-dialog-ok'), 'Скачать');
    await page.click('#oxd-dialog-cancel');
    assert.equal(await state(), 'idle');
    assert.equal(repo.requests.length, 0);
    assert.deepEqual(await page.evaluate(() => invokeBackend('voice_status')), { model: false, recording: false, size: repo.body.length });

    await page.click('#voice-btn');
    await page.waitForSelector('#oxd-dialog.open');
    await page.click('#oxd-dialog-ok');
    await waitBar(/^Скачиваю модель распознавания: \d+%$/);
    assert.equal(await state(), 'download');
    await shot('voice-download');
    await waitBar(/^✓ Голосовой поиск готов — нажмите 🎤 и скажите название$/);
    assert.equal(await state(), 'idle');
    assert.equal((await page.evaluate(() => invokeBackend('voice_status'))).model, true);
  });

  test('a spoken name is recorded from the microphone and recognised; the page answers whatever was heard', async () => {
    const phrase = pulse.phrase('Поехали в Касимов', 'kasimov');
    // The recognition is held at the bridge until the busy state has been seen.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/ipc/voice_stop', async (route) => { await held; await route.continue(); });
    try {
      await page.click('#voice-btn');
      await waitBar(/^Слушаю… скажите название · ещё \d с · 🎤 или Enter — готово$/);
      assert.equal(await state(), 'rec');
      await shot('voice-recording');
      pulse.play(phrase);
      await page.click('#voice-btn');
      await waitBar(/^Распознаю… Esc — отменить$/);
      assert.equal(await state(), 'busy');
      await shot('voice-recognising');
      release();
      await page.waitForFunction(() => document.getElementById('voice-btn').dataset.state === 'idle', null, { timeout: 30000 });
    } finally {
      await page.unroute('**/ipc/voice_stop');
    }
    // The tiny model's words are random: any of the three endings is right,
    // and "not heard" still describes the microphone that heard the phrase.
    const said = await bar();
    await shot('voice-result');
    const heard = said.match(/микрофон (\d+) кГц, громкость (\d+)%/);
    if (heard) {
      assert.match(said, /^Не расслышал — нажмите 🎤 и скажите название ещё раз, чуть громче/);
      assert.equal(heard[1], '48');
      assert.ok(Number(heard[2]) > 5, said);
    } else {
      assert.match(said, /^🎤 «.+» (→ .+|— ничего не нашлось\. Скажите иначе или впишите вручную)$/);
    }
    const wav = path.join(app.home, '.local', 'share', 'ru.orvex.desktop', 'voice-last.wav');
    assert.ok(fs.statSync(wav).size > 48000 * 2, 'the recording was kept');
  });

  test('a recognised phrase reaching the page through the bridge flies to the place it names', async () => {
    const recognised = [];
    await page.route('**/ipc/voice_stop', async (route) => {
      const answer = await (await route.fetch()).json();
      recognised.push(answer);
      await route.fulfill({ json: { ...answer, text: ' Поехали в Солочю.' } });
    });
    try {
      await page.click('#voice-btn');
      await waitBar(/^Слушаю/);
      await page.keyboard.press('Enter');
      await waitBar(/^🎤 «Поехали в Солочю» → Солотча$/, 30000);
    } finally {
      await page.unroute('**/ipc/voice_stop');
    }
    assert.equal(recognised.length, 1, 'the back end recognised the recording');
    assert.equal(await page.inputValue('#search-input'), 'Солотча');
    assert.equal(await page.evaluate(() => OxSearch.hasResult()), true);
    await page.waitForFunction(() => {
      const c = OxMap.map.getCenter();
      return Math.abs(c.lat - 54.783) < 0.01 && Math.abs(c.lng - 39.833) < 0.01;
    }, null, { timeout: 5000 });
    await page.evaluate(() => OxSearch.clearSearch());
  });

  test('while the microphone opens, the button and Escape stop it, and the next press records', async () => {
    if (!(await page.evaluate(() => invokeBackend('voice_status'))).model) await page.evaluate(() => invokeBackend('voice_download_model'));
    // The start is held at the bridge: the microphone is still opening when the user changes their mind.
    let release;
    let held = new Promise((r) => { release = r; });
    await page.route('**/ipc/voice_start', async (route) => { await held; await route.continue(); });
    // Answered cancels, and a way to wait for the n-th.
    let answered = 0;
    const waiters = [];
    const onResponse = (res) => {
      if (!res.url().endsWith('/ipc/voice_cancel')) return;
      answered++;
      waiters.filter((w) => answered >= w.n).forEach((w) => w.resolve());
    };
    const cancelsAnswered = (n) => new Promise((resolve) => { if (answered >= n) resolve(); else waiters.push({ n, resolve }); });
    page.on('response', onResponse);
    try {
      for (const how of ['button', 'Escape']) {
        const base = answered;
        const started = page.waitForResponse('**/ipc/voice_start');
        await page.click('#voice-btn');
        await page.waitForFunction(() => document.getElementById('voice-btn').dataset.state === 'opening');
        if (how === 'button') await page.click('#voice-btn');
        else await page.keyboard.press('Escape');
        await waitBar(/^Отменено$/);
        assert.equal(await state(), 'idle', how);
        release();
        await started;
        // The user's cancel, then the microphone that opened after all closed again straight away.
        await cancelsAnswered(base + 2);
        assert.equal((await page.evaluate(() => invokeBackend('voice_status'))).recording, false, how + ': nothing left recording');
        held = new Promise((r) => { release = r; });
      }
      release();
      await page.unroute('**/ipc/voice_start');
      await page.click('#voice-btn');
      await waitBar(/^Слушаю/);
      assert.equal(await state(), 'rec');
      await page.keyboard.press('Escape');
      await waitBar(/^Отменено$/);
    } finally {
      page.off('response', onResponse);
      release();
      await page.unroute('**/ipc/voice_start').catch(() => {});
    }
  });

  test('stopping ends the recording at once, even while the place lists are still loading', async () => {
    if (!(await page.evaluate(() => invokeBackend('voice_status'))).model) await page.evaluate(() => invokeBackend('voice_download_model'));
    await page.evaluate(() => invokeBackend('voice_cancel'));
    await reloadReady(page);
    await page.evaluate(() => OxMap.map.setView([54.94, 41.2], 10, { animate: false }));
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/ipc/oxmaps_places', async (route) => { await held; await route.continue(); });
    try {
      await page.click('#voice-btn');
      await waitBar(/^Слушаю/);
      const stopped = page.waitForRequest('**/ipc/voice_stop', { timeout: 10000 });
      await page.click('#voice-btn');
      await stopped;
      await page.waitForFunction(() => document.getElementById('voice-btn').dataset.state === 'idle', null, { timeout: 30000 });
      assert.equal((await page.evaluate(() => invokeBackend('voice_status'))).recording, false);
    } finally {
      release();
      await page.unroute('**/ipc/oxmaps_places');
    }
  });

  test('Escape cancels a recording without recognising it; a back-end refusal is shown in its words', async () => {
    let stops = 0;
    await page.route('**/ipc/voice_stop', (route) => { stops++; return route.continue(); });
    try {
      await page.click('#voice-btn');
      await waitBar(/^Слушаю/);
      await page.keyboard.press('Escape');
      await waitBar(/^Отменено$/);
      assert.equal(await state(), 'idle');
      assert.equal((await page.evaluate(() => invokeBackend('voice_status'))).recording, false);

      // The microphone is already taken: the back end refuses and the bar says why.
      await page.evaluate(() => invokeBackend('voice_start'));
      await page.click('#voice-btn');
      await waitBar(/^⚠ запись занята$/);
      assert.equal(await state(), 'idle');
      await page.evaluate(() => invokeBackend('voice_cancel'));
      assert.equal(stops, 0);
    } finally {
      await page.unroute('**/ipc/voice_stop');
    }
    assert.deepEqual(page.__errors, []);
  });
});
