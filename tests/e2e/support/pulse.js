// A sound server of the test's own for the program's microphone: a null sink
// "oxdmic" whose monitor is the default source, so whatever is played into
// the sink is what the default microphone hears. Its socket and folders lie in
// a temporary folder; a program started with `env` reaches it. Stopped by its pid.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

async function startPulse() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oxd-pulse-'));
  const run = path.join(dir, 'run');
  fs.mkdirSync(run);
  const socket = path.join(dir, 'native');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: run, PULSE_RUNTIME_PATH: run, XDG_CONFIG_HOME: run };
  for (const k of Object.keys(env)) if (k.startsWith('PULSE_') && k !== 'PULSE_RUNTIME_PATH') delete env[k];
  // As root it must be told that a per-user server is meant; no exit on
  // idle, no default script (no hardware, no session bus).
  const child = spawn('pulseaudio', ['-n', '--daemonize=no', '--system=false', '--exit-idle-time=-1', '--disallow-exit',
    '--use-pid-file=false', '--log-target=file:' + path.join(dir, 'pulse.log'),
    '-L', 'module-native-protocol-unix auth-anonymous=1 socket=' + socket,
    '-L', 'module-null-sink sink_name=oxdmic rate=48000', '-L', 'module-always-sink'], { env, stdio: 'ignore' });
  const server = 'unix:' + socket;
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(socket)) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('pulseaudio did not open its socket');
    await new Promise((r) => setTimeout(r, 20));
  }
  const clientEnv = { ...env, PULSE_SERVER: server };
  execFileSync('pactl', ['set-default-sink', 'oxdmic'], { env: clientEnv });
  execFileSync('pactl', ['set-default-source', 'oxdmic.monitor'], { env: clientEnv });
  return {
    server, dir,
    // Speaks a phrase with espeak-ng into a WAV file once, returns the file.
    phrase(text, name) {
      const file = path.join(dir, name + '.wav');
      execFileSync('espeak-ng', ['-v', 'ru', '-s', '150', '-w', file, text]);
      return file;
    },
    // Plays a file into the sink: the microphone hears it.
    play(file) { execFileSync('paplay', ['--device=oxdmic', file], { env: clientEnv }); },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startPulse };
