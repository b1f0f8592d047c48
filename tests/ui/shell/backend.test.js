'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

test('invokeBackend refuses before any call when there is no desktop shell', () => {
  delete globalThis.OxShell;
  const OxBackend = require('../../../ui/js/shell/backend.js');
  assert.equal(OxBackend.hasShell(), false);
  assert.throws(() => OxBackend.invokeBackend('get_app_version'), /только в настольной программе/);

  const calls = [];
  globalThis.OxShell = { invoke: (name, args) => { calls.push([name, args]); return Promise.resolve('0.9.44'); } };
  try {
    assert.equal(OxBackend.hasShell(), true);
    return OxBackend.invokeBackend('get_app_version').then((v) => {
      assert.equal(v, '0.9.44');
      assert.deepEqual(calls, [['get_app_version', {}]]);
    });
  } finally {
    delete globalThis.OxShell;
  }
});
