'use strict';
// Opening and verified saving against an in-memory shell and a hand-driven
// clock: every branch of a save (answer, cancel, failure, a dialog that never
// answers and its late answer) is checked by what lands on "disk", in the log
// and in front of the user.
const test = require('node:test');
const assert = require('node:assert/strict');
const F = require('../../../ui/js/files/ox-file-io.js');

const WORK = '/home/u/Documents/Orvex';
const flush = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// A shell whose file system is a map; `dirs` are the folders that exist.
function fakeShell(opts = {}) {
  const files = new Map(opts.files || []);
  const dirs = new Set(opts.dirs || [WORK, WORK + '/gpx', WORK + '/waypoints', WORK + '/tracks', WORK + '/routes', WORK + '/backup']);
  const dialogs = [];
  const answers = [];
  const shell = {
    files, dirs, dialogs, answers,
    dialog: {
      save: (o) => { dialogs.push({ kind: 'save', ...o }); const a = answers.shift(); return a instanceof Promise ? a : Promise.resolve(a); },
      open: (o) => { dialogs.push({ kind: 'open', ...o }); const a = answers.shift(); return a instanceof Error ? Promise.reject(a) : Promise.resolve(a); },
    },
    fs: {
      exists: (p) => (opts.exists ? opts.exists(p) : Promise.resolve(dirs.has(p) || files.has(p))),
      mkdir: (p) => { dirs.add(p); return Promise.resolve(); },
      readTextFile: (p) => (files.has(p) ? Promise.resolve(opts.readBack ? opts.readBack(files.get(p), p) : files.get(p))
        : Promise.reject('not found: ' + p)),
      rename: (a, b) => { files.set(b, files.get(a)); files.delete(a); return Promise.resolve(); },
      writeTextFile: (p, t) => {
        if (opts.failWrite && opts.failWrite(p)) return Promise.reject('Permission denied: ' + p);
        files.set(p, String(t)); return Promise.resolve();
      },
    },
  };
  return shell;
}

function harness(over = {}) {
  const clock = { t: Date.UTC(2026, 4, 6, 7, 8, 9, 10), tasks: [], next: 1 };
  const seen = { toasts: [], alerts: [], sessions: 0, downloads: [], warnings: [] };
  const store = new Map(Object.entries(over.storage || {}));
  const shell = over.shell === undefined ? fakeShell(over.shellOpts) : over.shell;
  let focused = over.focused !== undefined ? over.focused : true;
  const env = {
    shell: () => shell,
    workFolder: { path: () => (over.work === undefined ? WORK : over.work), ensure: () => Promise.resolve(over.work === undefined ? WORK : over.work) },
    storage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)), removeItem: (k) => store.delete(k) },
    now: () => clock.t,
    schedule: (fn, ms) => { const id = clock.next++; clock.tasks.push({ id, at: clock.t + ms, fn }); return id; },
    cancel: (id) => { clock.tasks = clock.tasks.filter((x) => x.id !== id); },
    hasFocus: () => focused,
    toast: (text) => seen.toasts.push(text),
    alert: (message, title, ok) => seen.alerts.push({ message, title, ok }),
    warn: (w) => seen.warnings.push(w),
    saveSession: () => { seen.sessions++; },
    browserDownload: (name, mime, text) => seen.downloads.push({ name, mime, text }),
    pickFiles: over.pickFiles,
  };
  const io = F.create(env);
  async function advance(ms) {
    const end = clock.t + ms;
    for (;;) {
      await flush();
      clock.tasks.sort((a, b) => a.at - b.at);
      const task = clock.tasks[0];
      if (!task || task.at > end) break;
      clock.tasks.shift();
      clock.t = task.at;
      task.fn();
    }
    clock.t = end;
    await flush();
  }
  const logLines = () => (shell && shell.files.has(WORK + '/export.log')
    ? shell.files.get(WORK + '/export.log').trimEnd().split('\n').map((l) => JSON.parse(l)) : []);
  return { io, shell, seen, store, clock, advance, logLines, setFocus: (v) => { focused = v; } };
}

test('a save writes, reads back, remembers the folder and logs each step without the text', async () => {
  const h = harness();
  h.shell.answers.push('/home/u/out/route.gpx');
  const result = await h.io.downloadText('route.gpx', 'application/gpx+xml', () => '<gpx>secret</gpx>');
  await h.io.logIdle();
  assert.deepEqual(result, { status: 'saved', path: '/home/u/out/route.gpx' });
  assert.equal(h.shell.files.get('/home/u/out/route.gpx'), '<gpx>secret</gpx>');
  assert.deepEqual(h.shell.dialogs[0], { kind: 'save', title: 'Сохранить файл GPX', defaultPath: WORK + '/gpx/route.gpx',
    filters: [{ name: 'Файлы GPX', extensions: ['gpx'] }] });
  assert.deepEqual(h.seen.toasts, ['✓ Сохранено и проверено: route.gpx']);
  assert.equal(h.store.get('oxd-last-save-dir'), '/home/u/out');
  assert.equal(h.store.get('oxd-last-save-dir:gpx'), '/home/u/out');
  const log = h.logLines();
  assert.deepEqual(log.map((l) => l.phase), ['validate', 'dialog_pending', 'write', 'success']);
  assert.equal(log[1].hadSavedDirectory, false);
  assert.deepEqual({ ...log[3], timestamp: undefined }, { timestamp: undefined, phase: 'success', exportType: 'gpx', extension: 'gpx', chars: 17 });
  assert.ok(!h.shell.files.get(WORK + '/export.log').includes('secret'));
  assert.equal(h.shell.files.has(WORK + '/export.log.tmp'), false, 'the log is replaced by a rename');
  assert.equal(h.io.busy(), false);
});

test('failed saves tell the user why and log the step and code', async () => {
  const cases = [
    { name: 'cancel', answer: null, toast: 'Сохранение отменено', phase: 'cancel' },
    { name: 'empty path', answer: '', toast: 'Ошибка сохранения: Диалог сохранения вернул пустой путь', step: 'dialog_pending', code: 'native_error' },
    { name: 'builder without text', answer: 'x', build: () => 42, toast: 'Ошибка сохранения: Генератор экспорта не вернул текст', step: 'validate', code: 'native_error', noDialog: true },
    { name: 'validation', answer: 'x', build: () => { const e = new Error('Некорректные данные: Трек «a», точка 2: высота'); e.name = 'ExportValidationError'; e.issueCount = 1; throw e; },
      toast: 'Ошибка сохранения: Некорректные данные: Трек «a», точка 2: высота', step: 'validate', code: 'validation_failed', noDialog: true },
    { name: 'write refused', answer: '/ro/a.wpt', fileName: 'a.wpt', shellOpts: { failWrite: (p) => p.startsWith('/ro/') },
      toast: 'Ошибка сохранения: Permission denied: /ro/a.wpt', step: 'write', code: 'permission_denied' },
    { name: 'read-back differs', answer: '/disk/a.plt', fileName: 'a.plt', shellOpts: { readBack: (t, p) => (p.startsWith('/disk/') ? t.slice(1) : t) },
      toast: 'Ошибка сохранения: Проверка записанного файла не пройдена: ожидалось 10 символов, прочитано 9', step: 'verify', code: 'verification_failed' },
  ];
  for (const c of cases) {
    const h = harness({ shellOpts: c.shellOpts });
    h.shell.answers.push(c.answer);
    const result = await h.io.downloadText(c.fileName || 'a.gpx', 'text/plain', c.build || (() => '0123456789'));
    await h.io.logIdle();
    assert.deepEqual(h.seen.toasts, [c.toast], c.name);
    assert.notEqual(result.status, 'saved', c.name);
    const last = h.logLines().pop();
    if (c.phase) assert.equal(last.phase, c.phase, c.name);
    else assert.deepEqual([last.phase, last.step, last.errorCode], ['error', c.step, c.code], c.name);
    assert.equal(h.shell.dialogs.length, c.noDialog ? 0 : 1, c.name + ': dialog opened');
    assert.equal(h.store.get('oxd-last-save-dir'), undefined, c.name + ': no folder remembered');
    assert.equal(h.io.busy(), false, c.name);
  }
});

test('only one save runs at a time', async () => {
  const h = harness();
  const answer = deferred();
  h.shell.answers.push(answer.promise);
  const first = h.io.downloadText('a.rte', 'text/plain', 'R,1');
  await flush();
  assert.deepEqual(await h.io.downloadText('b.rte', 'text/plain', 'R,2'), { status: 'busy' });
  assert.deepEqual(h.seen.toasts, ['⚠ Сохранение уже выполняется']);
  answer.resolve(WORK + '/routes/a.rte');
  assert.equal((await first).status, 'saved');
  h.shell.answers.push(WORK + '/routes/b.rte');
  assert.equal((await h.io.downloadText('b.rte', 'text/plain', 'R,2')).status, 'saved');
});

test('a dialog that never answers: emergency copy after 30 s of focused time, and its late answer is still saved', async () => {
  const h = harness();
  const answer = deferred();
  h.shell.answers.push(answer.promise);
  const pending = h.io.downloadText('My Track.plt', 'text/plain', 'PLT TEXT');
  await h.advance(15000);
  h.setFocus(false);                 // the user is in the dialog: this time does not count
  await h.advance(60000);
  h.setFocus(true);
  await h.advance(14000);
  assert.equal(h.seen.alerts.length, 0, 'only 29 s of focused time so far');
  await h.advance(1000);
  const result = await pending;
  assert.equal(result.status, 'emergency');
  assert.match(result.path, /^\/home\/u\/Documents\/Orvex\/backup\/export-plt-\d{8}-\d{6}-\d{3}-1\.plt$/);
  assert.equal(h.shell.files.get(result.path), 'PLT TEXT');
  assert.deepEqual(h.seen.toasts, ['✓ Аварийная копия сохранена: ' + result.path.split('/').pop()]);
  assert.deepEqual(h.seen.alerts, [{
    title: 'Файл сохранён автоматически', ok: 'Понятно',
    message: 'Окно выбора файла не ответило. Данные автоматически сохранены и проверены:\n' + result.path
      + '\nЕсли окно появится позже, можно выбрать файл: он тоже будет сохранён, пока вы не начали новый экспорт.',
  }]);
  assert.equal(h.io.busy(), false);

  answer.resolve('/home/u/late/t.plt');
  await flush();
  await h.io.logIdle();
  assert.equal(h.shell.files.get('/home/u/late/t.plt'), 'PLT TEXT');
  assert.equal(h.seen.toasts.pop(), '✓ Поздно выбранный файл сохранён и проверен: t.plt');
  assert.equal(h.store.get('oxd-last-save-dir:plt'), '/home/u/late');
  const log = h.logLines();
  assert.deepEqual(log.map((l) => l.phase), ['validate', 'dialog_pending', 'dialog_timeout', 'backup_success', 'dialog_late_success']);
  assert.equal(log[2].reason, 'focused_deadline');
});

test('without focus the hard deadline of 90 s ends the wait; a late answer after a newer save is only logged', async () => {
  const h = harness({ focused: false });
  const old = deferred();
  h.shell.answers.push(old.promise);
  const pending = h.io.downloadText('a.wpt', 'text/plain', 'OLD');
  await h.advance(89000);
  assert.equal(h.seen.alerts.length, 0);
  await h.advance(1000);
  assert.equal((await pending).status, 'emergency');

  h.shell.answers.push(WORK + '/waypoints/b.wpt');
  assert.equal((await h.io.downloadText('b.wpt', 'text/plain', 'NEW')).status, 'saved');
  old.resolve('/home/u/a.wpt');
  await flush();
  await h.io.logIdle();
  assert.equal(h.shell.files.has('/home/u/a.wpt'), false);
  const log = h.logLines();
  assert.equal(log.find((l) => l.phase === 'dialog_timeout').reason, 'hard_deadline');
  assert.equal(log.pop().result, 'ignored_newer_operation');
});

test('late cancel and late failures of the old dialog', async () => {
  for (const c of [
    { settle: (d) => d.resolve(null), phase: 'dialog_late_result', result: 'cancel' },
    { settle: (d) => d.reject('boom'), phase: 'dialog_late_result', result: 'rejected' },
    { settle: (d) => d.resolve('/ro/x.gpx'), phase: 'error', step: 'dialog_late_write', toast: 'Ошибка сохранения поздно выбранного файла' },
  ]) {
    const h = harness({ shellOpts: { failWrite: (p) => p.startsWith('/ro/') } });
    h.io.setTimeouts({ focusedMs: 1000 });
    const d = deferred();
    h.shell.answers.push(d.promise);
    const pending = h.io.downloadText('x.gpx', 'application/gpx+xml', 'X');
    await h.advance(1000);
    assert.equal((await pending).status, 'emergency');
    c.settle(d);
    await flush();
    await h.io.logIdle();
    const last = h.logLines().pop();
    assert.equal(last.phase, c.phase);
    if (c.result) assert.equal(last.result, c.result);
    if (c.step) assert.equal(last.step, c.step);
    if (c.toast) assert.equal(h.seen.toasts.pop(), c.toast);
  }
});

test('the emergency copy needs a work folder and the file operations', async () => {
  const noWork = harness({ work: null });
  noWork.io.setTimeouts({ focusedMs: 500 });
  noWork.shell.answers.push(new Promise(() => {}));
  const a = noWork.io.downloadText('a.gpx', 'application/gpx+xml', 'A');
  await noWork.advance(500);
  assert.deepEqual(await a, { status: 'failed', error: 'Папка Documents/Orvex недоступна' });
  assert.deepEqual(noWork.seen.toasts, ['Ошибка сохранения: Папка Documents/Orvex недоступна']);

  const partial = harness({ shell: { dialog: { save: () => Promise.resolve('/x/a.gpx') } } });
  assert.deepEqual(await partial.io.downloadText('a.gpx', 'text/plain', 'A'), { status: 'failed', error: 'Native API сохранения недоступен' });
});

test('without the desktop shell the text becomes a browser download', async () => {
  const h = harness({ shell: null });
  assert.deepEqual(await h.io.downloadText('tracks.gpx', 'application/gpx+xml', () => '<gpx/>'), { status: 'downloaded' });
  assert.deepEqual(h.seen.downloads, [{ name: 'tracks.gpx', mime: 'application/gpx+xml', text: '<gpx/>' }]);
  assert.deepEqual(h.seen.toasts, ['Скачивание начато: tracks.gpx']);
});

test('start folders: remembered, else the type folder, else the work folder; slow or failing checks count as missing', async () => {
  const cases = [
    { name: 'remembered exists', storage: { 'oxd-last-open-dir:gpx': '/media/usb' }, dirs: ['/media/usb', WORK, WORK + '/gpx'], kind: 'open', ext: 'gpx', want: '/media/usb' },
    { name: 'remembered on a removed drive', storage: { 'oxd-last-open-dir:gpx': '/media/gone' }, dirs: [WORK, WORK + '/gpx'], kind: 'open', ext: 'gpx', want: WORK + '/gpx' },
    { name: 'type folder missing', dirs: [WORK], kind: 'save', ext: 'wpt', want: WORK },
    { name: 'no type folder for the extension', dirs: [WORK], kind: 'save', ext: 'html', want: WORK },
    { name: 'kml shares the gpx folder', dirs: [WORK, WORK + '/gpx'], kind: 'save', ext: 'kml', want: WORK + '/gpx' },
    { name: 'check hangs', storage: { 'oxd-last-save-dir:rte': '/net/share' }, dirs: [WORK, WORK + '/routes'], kind: 'save', ext: 'rte', want: WORK + '/routes',
      exists: (dirs) => (p) => (p === '/net/share' ? new Promise(() => {}) : Promise.resolve(dirs.has(p))) },
    { name: 'check throws', storage: { 'oxd-last-save-dir:rte': '/denied' }, dirs: [WORK, WORK + '/routes'], kind: 'save', ext: 'rte', want: WORK + '/routes',
      exists: (dirs) => (p) => (p === '/denied' ? Promise.reject('Нет доступа к пути: /denied') : Promise.resolve(dirs.has(p))) },
    { name: 'no work folder', work: null, dirs: [], kind: 'open', ext: 'plt', want: null },
  ];
  for (const c of cases) {
    const dirs = new Set(c.dirs);
    const shell = fakeShell({ dirs: c.dirs, exists: c.exists ? c.exists(dirs) : undefined });
    const h = harness({ shell, storage: c.storage, work: c.work });
    const p = h.io.startFolder(c.kind, c.ext);
    await h.advance(2000);
    assert.equal(await p, c.want, c.name);
  }
});

test('without a work folder the general save folder is used while it exists, and forgotten when it is gone', async () => {
  const h = harness({ work: null, storage: { 'oxd-last-save-dir': '/home/u/exports' }, shellOpts: { dirs: ['/home/u/exports'] } });
  h.shell.answers.push(null);
  await h.io.downloadText('a.gpx', 'text/plain', 'A');
  assert.equal(h.shell.dialogs[0].defaultPath, '/home/u/exports/a.gpx');

  const gone = harness({ work: null, storage: { 'oxd-last-save-dir': '/home/u/gone' }, shellOpts: { dirs: [] } });
  gone.shell.answers.push(null);
  await gone.io.downloadText('a.gpx', 'text/plain', 'A');
  assert.equal(gone.shell.dialogs[0].defaultPath, 'a.gpx');
  assert.equal(gone.store.has('oxd-last-save-dir'), false);
});

test('a log that cannot be written is switched off and never fails the save', async () => {
  const h = harness({ shellOpts: { failWrite: (p) => p.includes('export.log') } });
  h.shell.answers.push(WORK + '/gpx/a.gpx', WORK + '/gpx/b.gpx');
  assert.equal((await h.io.downloadText('a.gpx', 'text/plain', 'A')).status, 'saved');
  assert.equal((await h.io.downloadText('b.gpx', 'text/plain', 'B')).status, 'saved');
  await h.io.logIdle();
  assert.equal(h.seen.warnings.filter((w) => w.startsWith('export.log switched off')).length, 1);
});

test('opening hands every chosen file to the loader in order and remembers its folder', async () => {
  const h = harness({ shellOpts: { files: [['/d/a.WPT', 'A'], ['/e/b.gpx', 'B']] } });
  h.shell.answers.push(['/d/a.WPT', '/e/b.gpx']);
  const calls = [];
  const result = await h.io.openFile('.wpt,.WPT,.gpx,.GPX', (text, name, meta) => calls.push([text, name, meta]));
  assert.deepEqual(result, { status: 'loaded', files: 2 });
  assert.deepEqual(calls, [['A', 'a.WPT', { path: '/d/a.WPT', format: 'wpt' }], ['B', 'b.gpx', { path: '/e/b.gpx', format: 'gpx' }]]);
  assert.deepEqual(h.shell.dialogs[0], { kind: 'open', title: 'Открыть файлы WPT, GPX', multiple: true, defaultPath: WORK + '/waypoints',
    filters: [{ name: 'Файлы', extensions: ['wpt', 'WPT', 'gpx', 'GPX'] }] });
  assert.equal(h.store.get('oxd-last-open-dir'), '/e');
  assert.equal(h.store.get('oxd-last-open-dir:wpt'), '/d');
  assert.equal(h.seen.sessions, 1);
});

test('a failing open dialog falls back to the file input; a throwing loader does not stop the others', async () => {
  const picked = [{ name: 'x.plt', text: () => Promise.resolve('X') }, { name: 'y.plt', text: () => Promise.resolve('Y') }];
  const h = harness({ pickFiles: (accept) => { assert.equal(accept, '.plt,.PLT'); return Promise.resolve(picked); } });
  h.shell.answers.push(new Error('Тестовый режим: нет ответа для диалога «open»'));
  const names = [];
  const result = await h.io.openFile('.plt,.PLT', (text, name, meta) => {
    names.push([name, meta.path]);
    if (name === 'x.plt') throw new Error('Файл повреждён');
  });
  assert.deepEqual(result, { status: 'loaded', files: 2 });
  assert.deepEqual(names, [['x.plt', null], ['y.plt', null]]);
  assert.deepEqual(h.seen.toasts, ['⚠ Файл повреждён: x.plt']);
  assert.equal(h.seen.sessions, 1);
});

test('watchdog time: focused time adds up only while focused; wall time always', () => {
  const limits = { focusedMs: 30000, hardMs: 90000 };
  const rows = [
    // [focus per step, step ms, steps] → reason after the last step
    [[true], 250, 119, null],
    [[true], 250, 120, 'focused_deadline'],
    [[false], 250, 359, null],
    [[false], 250, 360, 'hard_deadline'],
    [[true, false], 1000, 58, null],            // every other second is focused: 30 s are reached at step 59
    [[true, false], 1000, 59, 'focused_deadline'],
  ];
  for (const [pattern, step, steps, want] of rows) {
    const w = { started: 0, last: 0, focused: 0 };
    let reason = null;
    for (let i = 1; i <= steps && !reason; i++) reason = F.watchdogStep(w, i * step, pattern[(i - 1) % pattern.length], limits);
    assert.equal(reason, want, JSON.stringify([pattern, step, steps]));
  }
});

test('the session is saved once a loader that reads in slices has finished', async () => {
  const h = harness({ shellOpts: { files: [['/d/big.gpx', 'BIG']] } });
  h.shell.answers.push(['/d/big.gpx']);
  let finish;
  const opened = h.io.openFile('.gpx', () => ({ done: new Promise((r) => { finish = r; }) }));
  await flush();
  assert.equal(h.seen.sessions, 0, 'not while the file is still being read');
  finish();
  assert.deepEqual(await opened, { status: 'loaded', files: 1 });
  assert.equal(h.seen.sessions, 1);
});
