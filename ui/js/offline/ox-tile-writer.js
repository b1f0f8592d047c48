// Streams composed tiles into a map file through the back end's writer:
// tiles gather into batches of 250 tiles or 8 MiB (each batch is one commit,
// as in the back end's own download), each batch is sent only after the one
// before it was stored, and the first failure is kept and answered to every
// later put, so a download stops on it instead of leaving gaps. The next
// batch gathers while one is stored; a put waits only when a full batch is
// already waiting behind the one being stored. The bridge comes in as `backend` ({invoke, invokeRaw}),
// so the flow also runs under node against a fake.
(function (root) {
  'use strict';

  var R = root.OxOfflineRules || (typeof require !== 'undefined' ? require('./ox-offline-rules.js') : null);

  var BATCH_TILES = 250;
  var BATCH_BYTES = 8 * 1024 * 1024;

  function messageOf(err) { return err && err.message ? err.message : String(err); }

  function openTileFileWriter(backend, path, format, zMin, zMax) {
    return Promise.resolve(backend.invoke('offline_writer_open', { path: path, format: format, zMin: zMin, zMax: zMax }))
      .then(function (handle) {
        var pending = [];
        var pendingBytes = 0;
        var chain = Promise.resolve();
        var failure = null;
        var closed = false;

        function fail() { return new Error('Запись карты: ' + messageOf(failure)); }

        function flush() {
          if (!pending.length) return chain;
          var batch = R.packTileBatch(pending);
          pending = [];
          pendingBytes = 0;
          chain = chain.then(function () {
            if (failure) return undefined;
            return Promise.resolve(backend.invokeRaw('offline_writer_put', batch, { 'x-ox-writer': String(handle) }))
              .then(null, function (err) { failure = failure || err; });
          });
          return chain;
        }

        function put(x, y, z, bytes) {
          if (failure) return Promise.reject(fail());
          if (closed) return Promise.reject(new Error('Запись карты: файл уже закрыт'));
          pending.push({ x: x, y: y, z: z, bytes: bytes });
          pendingBytes += bytes.length;
          if (pending.length < BATCH_TILES && pendingBytes < BATCH_BYTES) return Promise.resolve();
          var before = chain;
          flush();
          return before.then(function () { if (failure) throw fail(); });
        }

        function close(keep) {
          if (closed) return Promise.resolve(0);
          return flush().then(function () {
            return backend.invoke('offline_writer_close', { handle: handle, keep: !!keep && !failure });
          }).then(function (count) {
            closed = true;
            if (failure) throw fail();
            return count;
          });
        }

        return { handle: handle, put: put, close: close, failed: function () { return !!failure; } };
      });
  }

  var OxTileWriter = { openTileFileWriter: openTileFileWriter, BATCH_TILES: BATCH_TILES, BATCH_BYTES: BATCH_BYTES };
  root.OxTileWriter = OxTileWriter;
  if (typeof module !== 'undefined') module.exports = OxTileWriter;
})(typeof window !== 'undefined' ? window : globalThis);
