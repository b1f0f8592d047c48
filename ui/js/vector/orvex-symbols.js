// Symbol images the topographic themes expect from the application: off-road
// point classes (springs, fords, huts, stands, ruins, passes…) as a white
// glyph on a coloured shape, and the bog and reed fill patterns. Drawn on a
// canvas on demand; nothing is fetched.
(function (root) {
  'use strict';

  var COLOUR = { water: '#1E6FD9', built: '#7A4A24', rest: '#2E7D32', terrain: '#5F6B73', sight: '#7B1FA2', hazard: '#F57C00' };

  var OUTDOOR = {
    spring: { glyph: 'spring', shape: 'circle', colour: COLOUR.water },
    water: { glyph: 'tap', shape: 'circle', colour: COLOUR.water },
    ford: { glyph: 'ford', shape: 'circle', colour: COLOUR.water },
    shelter: { glyph: 'hut', shape: 'square', colour: COLOUR.built },
    camp_site: { glyph: 'tent', shape: 'square', colour: COLOUR.rest },
    picnic: { glyph: 'fire', shape: 'square', colour: COLOUR.rest },
    hunting_stand: { glyph: 'stand', shape: 'square', colour: COLOUR.built },
    tower: { glyph: 'tower', shape: 'square', colour: COLOUR.built },
    abandoned_place: { glyph: 'ruin', shape: 'square', colour: COLOUR.terrain },
    historic: { glyph: 'monument', shape: 'circle', colour: COLOUR.sight },
    viewpoint: { glyph: 'eye', shape: 'circle', colour: COLOUR.sight },
    barrier: { glyph: 'barrier', shape: 'diamond', colour: COLOUR.hazard },
    cave: { glyph: 'cave', shape: 'triangle', colour: COLOUR.terrain },
    rock: { glyph: 'rock', shape: 'triangle', colour: COLOUR.terrain },
    pass: { glyph: 'pass', shape: 'triangle', colour: COLOUR.terrain }
  };

  // Glyph box of each shape, as fractions of the image: [x0, x1, y0, y1].
  var BOX = { circle: [0.22, 0.78, 0.22, 0.78], square: [0.22, 0.78, 0.22, 0.78], diamond: [0.24, 0.76, 0.26, 0.74],
    triangle: [0.32, 0.68, 0.40, 0.76] };

  // Glyphs in a unit box (0..1 both ways); lines are stroked, `fill` parts filled.
  var GLYPHS = {
    spring: function (g) { g.drop(0.5, 0.1, 0.55); g.line([[0.55, 0.8], [0.95, 0.8]]); },
    tap: function (g) { g.line([[0.1, 0.25], [0.7, 0.25], [0.7, 0.5]]); g.line([[0.4, 0.1], [0.4, 0.25]]); g.drop(0.7, 0.65, 0.35); },
    ford: function (g) { g.line([[0.25, 0.05], [0.25, 0.55]]); g.line([[0.75, 0.05], [0.75, 0.55]]);
      g.wave(0.72); g.wave(0.95); },
    hut: function (g) { g.line([[0.05, 0.5], [0.5, 0.1], [0.95, 0.5]]); g.line([[0.2, 0.4], [0.2, 0.95], [0.8, 0.95], [0.8, 0.4]]); },
    tent: function (g) { g.line([[0.05, 0.95], [0.5, 0.1], [0.95, 0.95]]); g.line([[0.5, 0.95], [0.5, 0.55]]); g.line([[0.05, 0.95], [0.95, 0.95]]); },
    fire: function (g) { g.line([[0.1, 0.95], [0.9, 0.7]]); g.line([[0.1, 0.7], [0.9, 0.95]]); g.drop(0.5, 0.05, 0.55); },
    stand: function (g) { g.line([[0.25, 0.35], [0.75, 0.35], [0.75, 0.05], [0.25, 0.05], [0.25, 0.35]]);
      g.line([[0.3, 0.35], [0.15, 0.95]]); g.line([[0.7, 0.35], [0.85, 0.95]]); g.line([[0.22, 0.65], [0.78, 0.65]]); },
    tower: function (g) { g.line([[0.35, 0.05], [0.65, 0.05]]); g.line([[0.4, 0.05], [0.2, 0.95]]); g.line([[0.6, 0.05], [0.8, 0.95]]);
      g.line([[0.3, 0.5], [0.7, 0.5]]); },
    ruin: function (g) { g.line([[0.1, 0.95], [0.1, 0.3], [0.3, 0.45], [0.45, 0.2], [0.6, 0.5]]); g.line([[0.1, 0.95], [0.9, 0.95], [0.9, 0.6]]); },
    monument: function (g) { g.line([[0.5, 0.05], [0.5, 0.75]]); g.line([[0.3, 0.75], [0.7, 0.75]]); g.line([[0.15, 0.95], [0.85, 0.95]]); },
    eye: function (g) { g.line([[0.05, 0.5], [0.5, 0.2], [0.95, 0.5], [0.5, 0.8], [0.05, 0.5]]); g.dot(0.5, 0.5, 0.12); },
    barrier: function (g) { g.line([[0.15, 0.1], [0.15, 0.95]]); g.stripes(); },
    cave: function (g) { g.line([[0.05, 0.95], [0.3, 0.35], [0.7, 0.35], [0.95, 0.95]]); g.line([[0.4, 0.95], [0.5, 0.65], [0.6, 0.95]]); },
    rock: function (g) { g.line([[0.05, 0.95], [0.35, 0.3], [0.6, 0.55], [0.75, 0.4], [0.95, 0.95], [0.05, 0.95]]); },
    pass: function (g) { g.line([[0.05, 0.95], [0.3, 0.2], [0.5, 0.6], [0.7, 0.2], [0.95, 0.95]]); },
    pin: function (g) { g.drop(0.5, 0.05, 0.7); g.dot(0.5, 0.45, 0.12); }
  };

  function shapePath(ctx, shape, s, inset) {
    var a = inset, b = s - inset;
    ctx.beginPath();
    if (shape === 'circle') {
      ctx.arc(s / 2, s / 2, s / 2 - inset, 0, Math.PI * 2);
    } else if (shape === 'square') {
      var r = s * 0.18;
      ctx.moveTo(a + r, a);
      ctx.arcTo(b, a, b, b, r); ctx.arcTo(b, b, a, b, r); ctx.arcTo(a, b, a, a, r); ctx.arcTo(a, a, b, a, r);
    } else if (shape === 'diamond') {
      ctx.moveTo(s / 2, a); ctx.lineTo(b, s / 2); ctx.lineTo(s / 2, b); ctx.lineTo(a, s / 2);
    } else {
      // The triangle stands on a base lifted a little off the image edge.
      var base = s - 1.3 * inset;
      ctx.moveTo(s / 2, a); ctx.lineTo(b, base); ctx.lineTo(a, base);
    }
    ctx.closePath();
  }

  function glyphPen(ctx, box, s) {
    var x0 = box[0] * s, w = (box[1] - box[0]) * s, y0 = box[2] * s, h = (box[3] - box[2]) * s;
    var X = function (u) { return x0 + u * w; };
    var Y = function (v) { return y0 + v * h; };
    return {
      line: function (pts) {
        ctx.beginPath();
        pts.forEach(function (p, i) { if (i) ctx.lineTo(X(p[0]), Y(p[1])); else ctx.moveTo(X(p[0]), Y(p[1])); });
        ctx.stroke();
      },
      drop: function (cx, top, height) {
        var r = height * 0.35;
        ctx.beginPath();
        ctx.moveTo(X(cx), Y(top));
        ctx.quadraticCurveTo(X(cx + r * 1.4), Y(top + height - r), X(cx), Y(top + height));
        ctx.quadraticCurveTo(X(cx - r * 1.4), Y(top + height - r), X(cx), Y(top));
        ctx.closePath();
        ctx.fill();
      },
      dot: function (cx, cy, r) { ctx.beginPath(); ctx.arc(X(cx), Y(cy), r * w, 0, Math.PI * 2); ctx.fill(); },
      wave: function (v) {
        ctx.beginPath();
        ctx.moveTo(X(0.02), Y(v));
        ctx.quadraticCurveTo(X(0.26), Y(v - 0.14), X(0.5), Y(v));
        ctx.quadraticCurveTo(X(0.74), Y(v + 0.14), X(0.98), Y(v));
        ctx.stroke();
      },
      stripes: function () {
        ctx.save();
        ctx.fillStyle = '#ffffff';
        ctx.fillRect(X(0.15), Y(0.25), 0.8 * w, 0.3 * h);
        ctx.fillStyle = '#D84315';
        for (var i = 0; i < 3; i++) ctx.fillRect(X(0.25 + i * 0.25), Y(0.25), 0.12 * w, 0.3 * h);
        ctx.restore();
      }
    };
  }

  function defaultCanvas(w, h) {
    if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(w, h);
    var c = root.document.createElement('canvas');
    c.width = w; c.height = h;
    return c;
  }

  function drawSymbol(ctx, def, s) {
    var inset = s * 0.08;
    ctx.fillStyle = '#ffffff';
    shapePath(ctx, def.shape, s, 0);
    ctx.fill();
    ctx.fillStyle = def.colour;
    shapePath(ctx, def.shape, s, inset);
    ctx.fill();
    var box = BOX[def.shape];
    ctx.strokeStyle = '#ffffff';
    ctx.fillStyle = '#ffffff';
    ctx.lineWidth = (box[1] - box[0]) * s * 0.11;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    (GLYPHS[def.glyph] || GLYPHS.pin)(glyphPen(ctx, box, s));
  }

  function drawPattern(ctx, t, ratio, reed) {
    ctx.strokeStyle = '#1F5FA8';
    ctx.lineWidth = 1.4 * ratio;
    ctx.lineCap = 'round';
    var dash = function (x0, x1, y) { ctx.beginPath(); ctx.moveTo(x0 * t, y * t); ctx.lineTo(x1 * t, y * t); ctx.stroke(); };
    dash(0.08, 0.42, 0.25);
    dash(0.58, 0.92, 0.75);
    if (!reed) return;
    [[0.75, 0.25], [0.25, 0.75]].forEach(function (c) {
      var x = c[0] * t, y = c[1] * t, len = 0.16 * t;
      [-0.5, 0, 0.5].forEach(function (a) {
        ctx.beginPath();
        ctx.moveTo(x, y);
        ctx.lineTo(x + Math.sin(a) * len, y - Math.cos(a) * len);
        ctx.stroke();
      });
    });
  }

  function snapshot(canvas, ctx, ratio) {
    return { data: ctx.getImageData(0, 0, canvas.width, canvas.height), pixelRatio: ratio };
  }

  // id -> {data: ImageData, pixelRatio}; `makeCanvas(w, h)` is for callers
  // without a document.
  function topoImages(pixelRatio, makeCanvas) {
    var ratio = typeof pixelRatio === 'number' && isFinite(pixelRatio) ? Math.min(3, Math.max(1, pixelRatio)) : 1;
    var make = makeCanvas || defaultCanvas;
    var out = {};
    var s = Math.round(26 * ratio);
    Object.keys(OUTDOOR).forEach(function (cls) {
      var canvas = make(s, s);
      var ctx = canvas.getContext('2d');
      drawSymbol(ctx, OUTDOOR[cls], s);
      out['topo-' + cls] = snapshot(canvas, ctx, ratio);
    });
    var t = Math.max(16, Math.round(24 * ratio));
    [['topo-bog-pattern', false], ['topo-reed-pattern', true]].forEach(function (p) {
      var canvas = make(t, t);
      var ctx = canvas.getContext('2d');
      drawPattern(ctx, t, ratio, p[1]);
      out[p[0]] = snapshot(canvas, ctx, ratio);
    });
    return out;
  }

  var OrvexSymbols = { OUTDOOR: OUTDOOR, topoImages: topoImages };
  root.OrvexSymbols = OrvexSymbols;
  if (typeof module !== 'undefined') module.exports = OrvexSymbols;
})(typeof window !== 'undefined' ? window : globalThis);
