#!/usr/bin/env node
// Saving a 50 MB session in the real window: how long the window's main
// loop stands still while the page hands the session to the back end (as the
// session writer does: raw text from a Blob; and as one JSON call), against
// the same main loop while the page is idle for as long, in the same run.
// Two views of the same loop:
// - felt: the longest round trip through the test control port, which
//   answers from the main loop (a caller's wait: the loop's work, its
//   wake-up and the machine's load all count);
// - the loop's own: the longest stretch between two waits of the main loop
//   (its callbacks back to back), with the main thread's CPU time in that
//   stretch and its time ready on the kernel's run queue without a core;
//   what is neither was the loop blocked inside a callback (a lock, a
//   synchronous call). On a loaded machine the CPU time is what the save
//   made the loop do, the queued time is the machine's.
// The save's stall is the longest stretch during the save; the figure set
// against the goal is that stretch less the longest idle one (what the save
// added), printed beside the raw figures. Goal: under 100 ms.
// Usage: OXD_BINARY=build/src/orvex-desktop xvfb-run -a node bench/session_save_bench.js
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startFakes } = require('../tests/e2e/fakes');
const { longestMainLoopWait } = require('../tests/desktop/main-loop-wait');

const BINARY = path.resolve(process.env.OXD_BINARY || 'build-bench/src/orvex-desktop');
const RUNS = Number(process.env.OXD_BENCH_RUNS || 3);
const SIZE = 50 * 1024 * 1024;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

(async () => {
  if (!process.env.DISPLAY) throw new Error('no display: run under xvfb-run');
  // Every map server the page talks to is a fake on this machine.
  const fakes = await startFakes();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-bench-save-'));
  fs.mkdirSync(path.join(home, 'r'), { mode: 0o700 });
  const config = path.join(home, 'config.json');
  fs.writeFileSync(config, JSON.stringify(fakes.config));
  const port = await freePort();
  const child = spawn(BINARY, ['--test-control-port', String(port), '--config', config], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'c'), XDG_DATA_HOME: path.join(home, 'd'),
      XDG_CACHE_HOME: path.join(home, 'k'), XDG_RUNTIME_DIR: path.join(home, 'r'), MESA_SHADER_CACHE_DISABLE: 'true' },
    stdio: 'ignore',
  });
  const control = async (method, route, body) => {
    const res = await fetch(`http://127.0.0.1:${port}${route}`, { method, body });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${route} answered ${res.status}: ${text}`);
    return JSON.parse(text);
  };
  try {
    const deadline = Date.now() + 60000;
    for (;;) {
      try { if (await control('GET', '/ready')) break; } catch (e) { /* not up yet */ }
      if (Date.now() > deadline) throw new Error('the window did not open within 60 s');
      await new Promise((r) => setTimeout(r, 200));
    }
    const file = path.join(home, 'Documents', 'Orvex', 'session.json');
    await control('POST', '/eval', `(() => {
      window.__big = '"' + 'ж'.repeat(${SIZE / 2 - 1}) + '"';
      window.__bigBlob = new Blob([window.__big]);
      return true;
    })()`);
    const calls = {
      raw: `OxShell.invokeRaw('save_state_atomic', window.__bigBlob, { 'X-Ox-Path': ${JSON.stringify(encodeURIComponent(file))} })`,
      json: `OxShell.invoke('save_state_atomic', { path: ${JSON.stringify(file)}, data: window.__big })`,
    };
    const stretch = () => control('GET', '/main-loop');
    // Worst of the runs, per kind: felt round trip; the loop's longest
    // stretch (wall) and the CPU time in it; the longest CPU time of any stretch.
    const worst = {};
    const keep = (kind, felt, loop) => {
      const w = worst[kind] || (worst[kind] = { felt: 0, longest: 0, cpuOfIt: 0, queuedOfIt: 0, cpu: 0, blocked: 0 });
      w.felt = Math.max(w.felt, felt);
      if (loop.longestMs > w.longest) { w.longest = loop.longestMs; w.cpuOfIt = loop.longestCpuOfItMs; w.queuedOfIt = loop.longestQueuedOfItMs; }
      w.cpu = Math.max(w.cpu, loop.longestCpuMs);
      w.blocked = Math.max(w.blocked, loop.longestBlockedMs);
    };
    for (let i = 0; i < RUNS; i++) {
      for (const how of Object.keys(calls)) {
        await stretch();
        const started = performance.now();
        const saving = control('POST', '/eval', calls[how]);
        const felt = await longestMainLoopWait(control, saving);
        await saving;
        keep(how, felt, await stretch());
        if (fs.statSync(file).size !== SIZE) throw new Error(`${how}: the file holds ${fs.statSync(file).size} bytes`);
        const took = performance.now() - started;
        // The same main loop, idle for as long as the save took.
        const idle = await longestMainLoopWait(control, new Promise((r) => setTimeout(r, took)));
        keep('idle', idle, await stretch());
      }
    }
    const ms = (x) => `${Math.round(x)} ms`;
    const line = (k) => `felt ${ms(worst[k].felt)}, loop's longest stretch ${ms(worst[k].longest)} (CPU ${ms(worst[k].cpuOfIt)}, ` +
      `queued for a core ${ms(worst[k].queuedOfIt)}), longest CPU stretch ${ms(worst[k].cpu)}, longest blocked ${ms(worst[k].blocked)}`;
    console.log(`saving 50 MB, worst of ${RUNS}: raw body: ${line('raw')}; JSON call: ${line('json')}; idle for as long: ${line('idle')}`);
    const added = Math.max(worst.raw.longest, worst.json.longest) - worst.idle.longest;
    const addedCpu = Math.max(worst.raw.cpu, worst.json.cpu) - worst.idle.cpu;
    const addedBlocked = Math.max(worst.raw.blocked, worst.json.blocked) - worst.idle.blocked;
    console.log(`the save's stall of the main loop less the idle one: ${ms(added)} wall, of it ${ms(addedCpu)} the loop's own CPU time ` +
      `and ${ms(addedBlocked)} blocked (goal: under 100 ms; ${added < 100 ? 'met' : 'missed'})`);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    await fakes.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
