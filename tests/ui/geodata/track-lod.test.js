'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Lod = require('../../../ui/js/geodata/ox-track-lod.js');

// A deterministic wiggly line: a slow curve with a fast wobble and a little noise.
function wiggle(n, seed) {
  const xs = new Float64Array(n), ys = new Float64Array(n);
  let s = seed;
  const rnd = () => { s = (s * 16807) % 2147483647; return s / 2147483647 - 0.5; };
  for (let i = 0; i < n; i++) {
    xs[i] = i * 0.3 + Math.sin(i / 40) * 20 + rnd();
    ys[i] = Math.cos(i / 55) * 30 + Math.sin(i / 3) * 2 + rnd();
  }
  return { xs, ys };
}
function rankAll(xs, ys, starts, floor) {
  const r = Lod.ranker(xs, ys, starts, floor);
  assert.equal(r.step(null), true);
  return r.rank;
}

test('the reduced line keeps piece ends and stays within its tolerance of every dropped point', () => {
  const cases = [
    // [points, piece starts, tolerances]
    [2000, [], [0.05, 0.5, 2, 10]],
    [2000, [700, 701, 1500], [0.5, 3]],
    [3, [1, 2], [100]],
  ];
  for (const [n, starts, tolerances] of cases) {
    const { xs, ys } = wiggle(n, 7 + n);
    const rank = rankAll(xs, ys, starts, 0);
    const ends = new Set([0, n - 1]);
    starts.forEach((s) => { ends.add(s); ends.add(s - 1); });
    const pieceOf = (i) => starts.filter((s) => s <= i).length;
    let previous = null;
    for (const tol of tolerances) {
      const kept = Array.from(Lod.kept(rank, tol));
      for (const e of ends) assert.ok(kept.includes(e), `piece end ${e} kept at ${tol}`);
      // Every dropped point lies within tol of the segment between its kept neighbours, in one piece.
      for (let k = 0; k + 1 < kept.length; k++) {
        const a = kept[k], b = kept[k + 1];
        if (b - a > 1) assert.equal(pieceOf(a), pieceOf(b), `a line from ${a} to ${b} would cross a piece break`);
        for (let i = a + 1; i < b; i++) {
          const d = Lod.segmentDistance(xs[i], ys[i], xs[a], ys[a], xs[b], ys[b]);
          assert.ok(d <= tol + 1e-9, `point ${i} is ${d} from ${a}-${b} at tolerance ${tol}`);
        }
      }
      // A coarser tolerance keeps a subset, and fewer points than the full line.
      if (previous) assert.ok(kept.every((i) => previous.has(i)), `tolerance ${tol} keeps only points kept at finer ones`);
      if (n > 100 && tol >= 2) assert.ok(kept.length < n / 2, `${kept.length} of ${n} kept at ${tol}`);
      previous = new Set(kept);
    }
  }
});

test('straight stretches shrink to their ends, corners stay, and the floor drops hair-fine detail', () => {
  const cases = [
    // [xs, ys, floor, tolerance, kept]
    [[0, 1, 2, 3, 4], [0, 0, 0, 0, 0], 0, 0, [0, 4]],
    [[0, 1, 2, 2, 2], [0, 0, 0, 1, 2], 0, 0.5, [0, 2, 4]],
    [[0, 1, 2, 3, 4], [0, 0.001, 0, 0.001, 0], 0.01, 0, [0, 4]],
    [[0, 1, 2, 3, 4], [0, 0.001, 0, 0.001, 0], 0, 0, [0, 1, 2, 3, 4]],
    // A loop back to its start keeps its far end.
    [[0, 5, 10, 5, 0], [0, 1, 0, -1, 0], 0, 2, [0, 2, 4]],
  ];
  for (const [xs, ys, floor, tol, want] of cases) {
    assert.deepEqual(Array.from(Lod.kept(rankAll(xs, ys, [], floor), tol)), want, JSON.stringify([xs, ys, floor, tol]));
  }
});

test('ranking in slices gives the ranks of ranking at once', () => {
  const { xs, ys } = wiggle(200000, 3);
  const whole = rankAll(xs, ys, [50000], 0);
  const r = Lod.ranker(xs, ys, [50000], 0);
  let calls = 0;
  while (!r.step(() => false)) calls++;
  assert.ok(calls > 3, String(calls));
  assert.deepEqual(r.rank, whole);
});

test('kept points become the line with a break at each piece start', () => {
  const pts = ['a', 'b', 'c', 'd', 'e', 'f'];
  const cases = [
    [[0, 2, 5], [], ['a', 'c', 'f']],
    [[0, 2, 3, 5], [3], [['a', 'c'], ['d', 'f']]],
    [[0, 1, 4, 5], [3], ['a', 'b', 'e', 'f']],
  ];
  for (const [indices, starts, want] of cases) {
    assert.deepEqual(Lod.pieces(pts, Int32Array.from(indices), (i) => starts.includes(i)), want);
  }
});
