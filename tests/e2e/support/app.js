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

// Resolves with { url, origin, port, home, process, stop() } once the program
// printed its address line.
async function startApp({ config = {}, args = [] } = {}) {
  const { home, env } = freshHome();
  const configPath = path.join(home, 'test-config.json');
  fs.writeFileSync(configPath, JSON.stringify(config));
  const child = spawn(BINARY, ['--serve', '--test-hooks', '--config', configPath, ...args],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
  const origin = new URL(url).origin;
  return {
    url, origin, home, process: child,
    port: Number(new URL(url).port),
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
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
