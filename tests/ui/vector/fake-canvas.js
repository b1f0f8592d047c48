'use strict';
// A 2D canvas for node: records the drawing calls and answers getImageData
// with an empty image of the canvas size.
function fakeCanvas(width, height) {
  const calls = [];
  const ctx = new Proxy({ calls }, {
    get(target, key) {
      if (key in target) return target[key];
      if (key === 'getImageData') return (x, y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
      return (...args) => calls.push([key, ...args]);
    },
    set(target, key, value) { calls.push(['set ' + String(key), value]); return true; }
  });
  return { width, height, getContext: () => ctx, ctx };
}
module.exports = { fakeCanvas };
