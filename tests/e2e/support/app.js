// Starts orvex-desktop --serve in a fresh home folder and Chromium against it.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.OXD_BINARY || path.join(ROOT, 'build', 'src', 'orvex-desktop');
const ARTIFACTS = path.join(ROOT, 'build', 'test-artifacts');

function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  delete env.DISPLAY;          // serve mode without a display: no native dialogs
  delete env.WAYLAND_DISPLAY;
  delete env.http_proxy; delete env.https_proxy; delete env.HTTP_PROXY; delete env.HTTPS_PROXY;
  return { home, env };
}

// Starts the program on a home folder and waits for its address line.
// `fileSizeLimit` (bytes): no file the program writes may grow past it, as
// on a nearly full disk; a write past it fails (the signal is ignored).
// `testHooks: false` runs the program as a person starts it in a browser:
// nothing answers dialogs for the test, the page shows its own.
async function spawnProgram(env, configPath, args, fileSizeLimit, testHooks = true) {
  const argv = ['--serve', ...(testHooks ? ['--test-hooks'] : []), '--config', configPath, ...args];
  const child = fileSizeLimit
    ? spawn('/bin/sh', ['-c', 'trap "" XFSZ; exec prlimit --fsize="$0" -- "$@"', String(fileSizeLimit), BINARY, ...argv],
      { env, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(BINARY, argv, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no address line within 15 s\n' + log)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^Orvex Desktop: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/m);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error('exited with ' + code + '\n' + log)); });
  });
  return { child, url, log: () => log };
}

async function endProgram(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
  if (child.exitCode === null && child.signalCode === null) { child.kill('SIGKILL'); await exited; }
}

// Resolves with { url, origin, port, home, process, stop(), restart() } once
// the program printed its address line. restart() ends the program the hard
// way and starts it again on the same home folder, configuration and port
// (the same origin keeps the browser's local storage).
async function startApp({ config = {}, args = [], fileSizeLimit = 0, testHooks = true } = {}) {
  const { home, env } = freshHome();
  const configPath = path.join(home, 'test-config.json');
  fs.writeFileSync(configPath, JSON.stringify(config));
  let run = await spawnProgram(env, configPath, args, fileSizeLimit, testHooks);
  const app = {
    home,
    log: () => run.log(),
    async stop() {
      await endProgram(run.child);
      fs.rmSync(home, { recursive: true, force: true });
    },
    async restart({ signal = 'SIGKILL' } = {}) {
      const port = app.port;
      await endProgram(run.child, signal);
      run = await spawnProgram(env, configPath, [...args, '--port', String(port)], fileSizeLimit, testHooks);
      setRun();
      return app;
    },
  };
  function setRun() {
    app.url = run.url;
    app.origin = new URL(run.url).origin;
    app.port = Number(new URL(run.url).port);
    app.process = run.child;
  }
  setRun();
  return app;
}

// `extraArgs`: more Chromium switches (e.g. turning WebGL off).
async function launchBrowser(extraArgs = []) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Saves a screenshot under build/test-artifacts when a test failed.
async function screenshotOnFailure(t, page, name) {
  if (!page) return;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') }).catch(() => {});
}

module.exports = { startApp, launchBrowser, screenshotOnFailure, ARTIFACTS, ROOT };
