// JSON text of a large value made in slices: the same text as
// JSON.stringify(value, null, indent), built a few thousand values per call,
// so that a session holding a million track points is written without one
// long task. Arrays and objects near the top are walked; anything DEEP
// levels down is one JSON.stringify call, indented to its place.
(function (root) {
  'use strict';

  var DEEP = 4;

  function resolve(value, key) {
    return value && typeof value.toJSON === 'function' ? value.toJSON(key) : value;
  }
  function left(value) { return value === undefined || typeof value === 'function' || typeof value === 'symbol'; }

  // Emits a value that is already resolved and not left out; yields once per JSON.stringify call.
  function* walk(value, pad, unit, level, out) {
    if (value === null || typeof value !== 'object' || level >= DEEP) {
      var s = JSON.stringify(value, null, unit);
      out.push(pad && s.indexOf('\n') !== -1 ? s.replace(/\n/g, '\n' + pad) : s);
      yield 1;
      return;
    }
    var inner = pad + unit, nl = unit ? '\n' : '', first = true, i, v;
    if (Array.isArray(value)) {
      if (!value.length) { out.push('[]'); return; }
      out.push('[');
      for (i = 0; i < value.length; i++) {
        out.push((i ? ',' : '') + nl + inner);
        v = resolve(value[i], String(i));
        if (left(v)) out.push('null');
        else yield* walk(v, inner, unit, level + 1, out);
      }
      out.push(nl + pad + ']');
      return;
    }
    var keys = Object.keys(value);
    out.push('{');
    for (i = 0; i < keys.length; i++) {
      v = resolve(value[keys[i]], keys[i]);
      if (left(v)) continue;
      out.push((first ? '' : ',') + nl + inner + JSON.stringify(keys[i]) + (unit ? ': ' : ':'));
      first = false;
      yield* walk(v, inner, unit, level + 1, out);
    }
    out.push(first ? '}' : nl + pad + '}');
  }

  // step(more) answers true when the text is complete; text() gives it
  // (undefined where JSON.stringify gives undefined). Pieces are joined
  // slice by slice, so that no single join is long.
  function stringifier(value, indent) {
    var unit = typeof indent === 'number' ? ' '.repeat(Math.max(0, Math.min(10, indent))) : String(indent || '').slice(0, 10);
    var top = resolve(value, '');
    var out = [], chunks = [];
    var it = left(top) ? null : walk(top, '', unit, 0, out);
    function flush() { if (out.length) { chunks.push(out.join('')); out.length = 0; } }
    return {
      step: function (more) {
        var n = 0;
        while (it) {
          if (it.next().done) { it = null; break; }
          if (more && ++n % 2048 === 0 && !more()) { flush(); return false; }
        }
        flush();
        return true;
      },
      text: function () { return left(top) ? undefined : chunks.join(''); },
      // The text in pieces, for a Blob: a very large text never becomes one string.
      pieces: function () { return chunks.slice(); },
      length: function () { var n = 0; for (var i = 0; i < chunks.length; i++) n += chunks[i].length; return n; }
    };
  }

  var OxJsonText = { stringifier: stringifier };
  root.OxJsonText = OxJsonText;
  if (typeof module !== 'undefined') module.exports = OxJsonText;
})(typeof window !== 'undefined' ? window : globalThis);
