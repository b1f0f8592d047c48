// Long work in short tasks: a step function is called again and again, each
// call within a slice of about `sliceMs`, with `schedule(fn)` (a zero timeout
// in the page) between slices, so that the page can draw and answer the user
// between them. Shared by the XML reader, the GPX track builder and the
// track lines of the map.
(function (root) {
  'use strict';

  // step(more) does a bounded piece of work, asks more() now and then whether
  // the slice has time left, and answers true once everything is done.
  // Resolves when it is; rejects with whatever step throws.
  function run(step, schedule, sliceMs, now, startNow) {
    var clock = now || function () { return Date.now(); };
    return new Promise(function (resolve, reject) {
      function slice() {
        var until = clock() + sliceMs;
        try {
          if (step(function () { return clock() < until; })) resolve();
          else schedule(slice);
        } catch (e) { reject(e); }
      }
      if (startNow) slice(); else schedule(slice);
    });
  }
  // The same, with the first slice in the caller's task: work that fits one
  // slice is done at once, as if it had never been sliced.
  function runNow(step, schedule, sliceMs, now) { return run(step, schedule, sliceMs, now, true); }

  // A step over the indices 0…n-1 that calls visit(i) for each and asks for
  // time every `every` indices.
  function overIndices(n, visit, every) {
    var i = 0, chunk = every || 4096;
    return function (more) {
      while (i < n) {
        var end = Math.min(n, i + chunk);
        for (; i < end; i++) visit(i);
        if (i < n && more && !more()) return false;
      }
      return true;
    };
  }

  var OxSlices = { run: run, runNow: runNow, overIndices: overIndices };
  root.OxSlices = OxSlices;
  if (typeof module !== 'undefined') module.exports = OxSlices;
})(typeof window !== 'undefined' ? window : globalThis);
