'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const W = require('../../../ui/js/session/ox-work-folder.js');

// A shell whose file system records folders and refuses the ones named.
function shell(documents, refuse = []) {
  const made = [];
  return {
    made,
    path: { documentDir: () => Promise.resolve(documents) },
    fs: {
      mkdir: (p) => (refuse.some((r) => p.endsWith(r)) ? Promise.reject('Отказано в доступе') : (made.push(p), Promise.resolve(null))),
    },
  };
}

test('the folder is <documents>/Orvex whatever the documents path ends with', () => {
  assert.equal(W.folderIn('/home/u/Documents'), '/home/u/Documents/Orvex');
  assert.equal(W.folderIn('/home/u/Documents/'), '/home/u/Documents/Orvex');
  assert.equal(W.folderIn('C:\\Users\\u\\Documents\\'), 'C:\\Users\\u\\Documents\\Orvex');
});

test('preparing makes every subfolder, and one refused subfolder does not stop the others', async () => {
  const toasts = [];
  globalThis.OxNotices = { showToast: (m) => toasts.push(m) };
  try {
    W.reset();
    const ok = shell('/d');
    assert.equal(await W.init(ok), '/d/Orvex');
    assert.deepEqual(ok.made, ['/d/Orvex', ...W.SUBFOLDERS.map((n) => '/d/Orvex/' + n)]);
    assert.equal(W.error(), '');
    assert.equal(W.subfolder('backup'), '/d/Orvex/backup');

    W.reset();
    const partial = shell('/d', ['/tracks', '/maps']);
    assert.equal(await W.init(partial), '/d/Orvex');
    assert.equal(W.error(), 'не созданы папки: tracks, maps');
    assert.deepEqual(toasts.splice(0), ['Рабочая папка /d/Orvex: не созданы папки: tracks, maps']);

    W.reset();
    assert.equal(await W.init(shell('/d', ['/Orvex'])), null);
    assert.equal(W.path(), null);
    assert.deepEqual(toasts.splice(0), ['Не удалось создать рабочую папку /d/Orvex: Отказано в доступе']);
    // a later caller that needs the folder tries again
    assert.equal(await W.ensure(shell('/d')), '/d/Orvex');

    W.reset();
    assert.equal(await W.init(null), null);
    assert.deepEqual(toasts.splice(0), ['Рабочая папка недоступна: нет доступа к файловой системе']);
    await assert.rejects(W.openInFileManager(null), { message: 'Папка недоступна' });
  } finally {
    delete globalThis.OxNotices;
    W.reset();
  }
});
