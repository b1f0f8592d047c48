'use strict';
// What the tests of downloaded vector areas stand on: the test areas built,
// the fake map server serving them, the other fakes, the program pointed at
// all of them and a browser. Nothing leaves this machine.
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startApp, launchBrowser, ROOT } = require('./app');
const { startFakes } = require('../fakes');
const { startMapServer } = require('../fakes/map-server');

const FIXTURES = process.env.OXD_FIXTURES_DIR || path.join(ROOT, 'build', 'fixtures', 'vector');

// `prepareFakes(fakes)` runs before the program starts (places for the
// geocoders, for one). Answers { fakes, server, app, browser, vectorDir, close }.
async function startVectorStand({ prepareFakes } = {}) {
  const stand = {};
  stand.close = async () => {
    if (stand.browser) await stand.browser.close();
    if (stand.app) await stand.app.stop();
    if (stand.server) await stand.server.close();
    if (stand.fakes) await stand.fakes.close();
  };
  try {
    execFileSync(path.join(ROOT, 'tests', 'fixtures', 'vector', 'build.sh'), [FIXTURES], { stdio: 'inherit' });
    stand.server = await startMapServer({ areasDir: FIXTURES, styleDir: path.join(ROOT, 'ui', 'vector') });
    stand.fakes = await startFakes();
    if (prepareFakes) prepareFakes(stand.fakes);
    const hosts = { ...stand.fakes.config.hosts, mapServer: stand.server.url };
    stand.app = await startApp({ config: { ...stand.fakes.config, hosts } });
    stand.vectorDir = path.join(stand.app.home, 'Documents', 'Orvex', 'maps', 'vector');
    stand.browser = await launchBrowser();
  } catch (err) {
    // Half a stand is taken down here: the caller has nothing to close.
    await stand.close().catch(() => {});
    throw err;
  }
  return stand;
}

module.exports = { startVectorStand, FIXTURES };
