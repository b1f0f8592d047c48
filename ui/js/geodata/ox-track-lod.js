// The line of a large track reduced to what a zoom level can show. Every
// point is ranked once by the tolerance below which a Douglas–Peucker pass
// over its piece keeps it; the line for a zoom is then the points whose rank
// exceeds a fraction of a pixel at that zoom. One ranking serves all zooms,
// and it is computed in resumable steps, so a million points never hold the
// page in one task. The full point list stays the track's own: editing,
// export and the point markers never see the reduced copy.
(function (root) {
  'use strict';

  // Distance from (px, py) to the segment a-b.
  function segmentDistance(px, py, ax, ay, bx, by) {
    var dx = bx - ax, dy = by - ay;
    var len2 = dx * dx + dy * dy;
    var t = len2 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    if (t < 0) t = 0; else if (t > 1) t = 1;
    var x = ax + dx * t - px, y = ay + dy * t - py;
    return Math.sqrt(x * x + y * y);
  }

  // Ranks points given as plane coordinates xs, ys (typed arrays or lists),
  // with pieceStarts the sorted indices where a new piece begins (no line
  // from the point before). Ends of pieces rank Infinity: they are always
  // drawn. A stretch whose farthest point is within `floor` of its chord
  // ranks 0 throughout. step(more) answers true when done.
  function ranker(xs, ys, pieceStarts, floor) {
    var n = xs.length;
    var rank = new Float64Array(n);
    var stack = [];             // triples: first, last, cap (the rank of the split that made the stretch)
    var bounds = [0].concat(pieceStarts || []).concat([n]);
    for (var p = 0; p + 1 < bounds.length; p++) {
      var a = bounds[p], b = bounds[p + 1] - 1;
      if (b < a) continue;
      rank[a] = Infinity; rank[b] = Infinity;
      if (b - a > 1) stack.push(a, b, Infinity);
    }
    var lowest = floor > 0 ? floor : 0;
    function step(more) {
      var work = 0;
      while (stack.length) {
        if (more && work >= 65536) { work = 0; if (!more()) return false; }
        var cap = stack.pop(), j = stack.pop(), i = stack.pop();
        var ax = xs[i], ay = ys[i], bx = xs[j], by = ys[j];
        var best = -1, at = i + 1;
        for (var k = i + 1; k < j; k++) {
          var d = segmentDistance(xs[k], ys[k], ax, ay, bx, by);
          if (d > best) { best = d; at = k; }
        }
        work += j - i;
        if (best <= lowest) continue;   // the stretch keeps rank 0
        var r = best < cap ? best : cap;
        rank[at] = r;
        if (at - i > 1) stack.push(i, at, r);
        if (j - at > 1) stack.push(at, j, r);
      }
      return true;
    }
    return { rank: rank, step: step };
  }

  // The indices kept at a tolerance: those ranked above it, in order.
  function kept(rank, tolerance) {
    var n = 0, i;
    for (i = 0; i < rank.length; i++) if (rank[i] > tolerance) n++;
    var out = new Int32Array(n);
    for (i = 0, n = 0; i < rank.length; i++) if (rank[i] > tolerance) out[n++] = i;
    return out;
  }

  // The kept points as the line's geometry: one list, or one per piece.
  function pieces(points, indices, isPieceStart) {
    var out = [[]];
    for (var k = 0; k < indices.length; k++) {
      var i = indices[k];
      if (isPieceStart(i) && out[out.length - 1].length) out.push([]);
      out[out.length - 1].push(points[i]);
    }
    return out.length === 1 ? out[0] : out;
  }

  var OxTrackLod = { ranker: ranker, kept: kept, pieces: pieces, segmentDistance: segmentDistance };
  root.OxTrackLod = OxTrackLod;
  if (typeof module !== 'undefined') module.exports = OxTrackLod;
})(typeof window !== 'undefined' ? window : globalThis);
