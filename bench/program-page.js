// The program in serve mode against the fake servers, and a ready page of it
// in Chromium, for the page benchmarks: runs `measure(page, app)` and ends
// everything it started, whatever happens. `prepare(app)`, when given, runs
// before the page opens (files the program is to find in its home folder).
'use strict';
const { startApp, launchBrowser } = require('../tests/e2e/support/app');
const { startFakes } = require('../tests/e2e/fakes');
const { openReady } = require('../tests/e2e/support/page');

function onProgramPage(measure, prepare) {
  (async () => {
    const fakes = await startFakes();
    const app = await startApp({ config: fakes.config });
    const browser = await launchBrowser();
    try {
      if (prepare) await prepare(app);
      await measure(await openReady(browser, app), app);
    } finally {
      await browser.close();
      await app.stop();
      await fakes.close();
    }
  })().catch((e) => { console.error(e); process.exit(1); });
}

module.exports = { onProgramPage };
