'use strict';
// How long the window's main loop kept a caller waiting: round trips through
// the test control port, one after another, until `done` settles; answers
// the longest in ms. `control(method, path)` is the caller's request helper.
async function longestMainLoopWait(control, done) {
  let finished = false;
  done.finally(() => { finished = true; }).catch(() => {});
  let longest = 0;
  while (!finished) {
    const started = performance.now();
    await control('GET', '/ready');
    longest = Math.max(longest, performance.now() - started);
    await new Promise((r) => setTimeout(r, 5));
  }
  return longest;
}

module.exports = { longestMainLoopWait };
