// A small XML reader for geodata files. It works the same in the web view and
// in node, and it is safe with files from anywhere: a document type
// declaration is skipped, entities other than the five predefined ones and
// character references are refused (never expanded, never fetched), and
// nothing outside the text is ever read. Element and attribute names are
// reduced to their lower-case local names, because geodata files from
// different writers spell the same element with any prefix and case.
(function (root) {
  'use strict';

  var Slices = root.OxSlices || (typeof require !== 'undefined' ? require('../shell/ox-slices.js') : null);

  function XmlError(message) {
    var e = new Error(message);
    e.name = 'XmlError';
    return e;
  }

  function lineAt(text, pos) {
    var line = 1;
    for (var i = text.indexOf('\n'); i !== -1 && i < pos; i = text.indexOf('\n', i + 1)) line++;
    return line;
  }

  function fail(text, pos, what) {
    throw XmlError(what + ' (строка ' + lineAt(text, pos) + ')');
  }

  var PREDEFINED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

  function decodeEntities(s, text, pos) {
    if (s.indexOf('&') === -1) return s;
    return s.replace(/&([^;&\s]*);?/g, function (all, ref) {
      if (all.charAt(all.length - 1) !== ';') fail(text, pos, 'незавершённая ссылка «&' + ref + '»');
      if (ref.charAt(0) === '#') {
        var code = ref.charAt(1) === 'x' || ref.charAt(1) === 'X'
          ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
        var ok = /^#(x[0-9a-f]+|[0-9]+)$/i.test(ref) && code > 0 && code <= 0x10ffff
          && !(code >= 0xd800 && code <= 0xdfff);
        if (!ok) fail(text, pos, 'недопустимая ссылка на символ «&' + ref + ';»');
        return String.fromCodePoint(code);
      }
      if (Object.prototype.hasOwnProperty.call(PREDEFINED, ref)) return PREDEFINED[ref];
      fail(text, pos, 'неизвестная сущность «&' + ref + ';»');
    });
  }

  var localNames = new Map();
  function localName(qname) {
    var name = localNames.get(qname);
    if (name === undefined) {
      var colon = qname.indexOf(':');
      name = (colon === -1 ? qname : qname.slice(colon + 1)).toLowerCase();
      if (localNames.size < 10000) localNames.set(qname, name);
    }
    return name;
  }

  function isSpace(text, from, to) {
    for (var k = from; k < to; k++) {
      var c = text.charCodeAt(k);
      if (c !== 32 && c !== 10 && c !== 13 && c !== 9) return false;
    }
    return true;
  }

  // Shared by every element without attributes or children until it gets one;
  // frozen, so that a stray write fails loudly instead of leaking between nodes.
  var NO_ATTRS = Object.freeze({});
  var NO_CHILDREN = Object.freeze([]);

  // Far beyond any real geodata file; a deeper one is an attack on the
  // recursive queries below.
  var MAX_DEPTH = 256;

  var NAME_RE = /^[^\s<>/=!?"'&]+$/;
  var ATTR_RE = /\s*([^\s=/>]+)\s*=\s*("([^"]*)"|'([^']*)')/y;

  function parseAttributes(body, text, pos) {
    var attrs = {};
    var i = 0;
    while (i < body.length) {
      ATTR_RE.lastIndex = i;
      var m = ATTR_RE.exec(body);
      if (!m) {
        if (/^\s*$/.test(body.slice(i))) break;
        fail(text, pos, 'ошибка в атрибутах элемента');
      }
      var value = m[3] !== undefined ? m[3] : m[4];
      if (value.indexOf('<') !== -1) fail(text, pos, 'символ «<» в значении атрибута');
      attrs[localName(m[1])] = decodeEntities(value, text, pos);
      i = ATTR_RE.lastIndex;
    }
    return attrs;
  }

  // Walks the document and reports open(name, attrs), text(s) and close(name)
  // to the handlers (text made only of white space is not reported when
  // handlers.skipSpace is set); throws an XmlError with a Russian reason and
  // line number when the text is not well-formed.
  function scan(text, handlers) {
    scanner(text, handlers)(null);
  }

  // The same walk in slices: each call goes on where the last one stopped and
  // answers true once the document is done; it stops early (answering false)
  // when `more()` says the slice's time is up. A large file is then read in
  // many short tasks instead of one long one.
  function scanner(text, handlers) {
    var n = text.length;
    var i = 0;
    var stack = [];
    var sawRoot = false;
    return function (more) {
      var steps = 0;
      while (i < n) {
        if (more && ++steps % 2048 === 0 && !more()) return false;
        var lt = text.indexOf('<', i);
        var end = lt === -1 ? n : lt;
        if (end > i) {
          var space = isSpace(text, i, end);
          if (!stack.length) { if (!space) fail(text, i, 'текст вне корневого элемента'); }
          else if (!space || !handlers.skipSpace) handlers.text(decodeEntities(text.slice(i, end), text, i));
        }
        if (lt === -1) break;
        var c = text.charAt(lt + 1);
        if (c === '?') {
          var pe = text.indexOf('?>', lt + 2);
          if (pe === -1) fail(text, lt, 'незавершённая инструкция обработки');
          i = pe + 2;
        } else if (c === '!') {
          if (text.startsWith('<!--', lt)) {
            var ce = text.indexOf('-->', lt + 4);
            if (ce === -1) fail(text, lt, 'незавершённый комментарий');
            i = ce + 3;
          } else if (text.startsWith('<![CDATA[', lt)) {
            var de = text.indexOf(']]>', lt + 9);
            if (de === -1) fail(text, lt, 'незавершённый блок CDATA');
            if (!stack.length) fail(text, lt, 'CDATA вне корневого элемента');
            handlers.text(text.slice(lt + 9, de));
            i = de + 3;
          } else if (text.startsWith('<!DOCTYPE', lt) && !sawRoot) {
            // Skipped whole, internal subset included: its declarations are never used.
            var j = lt + 9, depth = 0;
            for (; j < n; j++) {
              var ch = text.charAt(j);
              if (ch === '[') depth++;
              else if (ch === ']') depth--;
              else if (ch === '>' && depth <= 0) break;
            }
            if (j >= n) fail(text, lt, 'незавершённое объявление DOCTYPE');
            i = j + 1;
          } else {
            fail(text, lt, 'неизвестная разметка «<!»');
          }
        } else if (c === '/') {
          var ge = text.indexOf('>', lt + 2);
          if (ge === -1) fail(text, lt, 'незавершённый закрывающий тег');
          var open = stack.pop();
          if (open === undefined || !text.startsWith(open, lt + 2) || !isSpace(text, lt + 2 + open.length, ge)) {
            var closeName = text.slice(lt + 2, ge).trim();
            if (open === undefined) fail(text, lt, 'лишний закрывающий тег </' + closeName + '>');
            fail(text, lt, 'ожидался </' + open + '>, найден </' + closeName + '>');
          }
          handlers.close(localName(open));
          i = ge + 1;
        } else {
          var te = findTagEnd(text, lt + 1);
          if (te === -1) fail(text, lt, 'незавершённый тег');
          var selfClosing = text.charAt(te - 1) === '/';
          var body = text.slice(lt + 1, selfClosing ? te - 1 : te);
          var sp = body.search(/\s/);
          var qname = sp === -1 ? body : body.slice(0, sp);
          if (!NAME_RE.test(qname)) fail(text, lt, 'недопустимое имя элемента');
          if (!stack.length && sawRoot) fail(text, lt, 'второй корневой элемент <' + qname + '>');
          sawRoot = true;
          var attrs = sp === -1 ? NO_ATTRS : parseAttributes(body.slice(sp), text, lt);
          var lname = localName(qname);
          handlers.open(lname, attrs);
          if (selfClosing) handlers.close(lname);
          else if (stack.push(qname) > MAX_DEPTH) fail(text, lt, 'слишком глубокая вложенность элементов');
          i = te + 1;
        }
      }
      if (stack.length) fail(text, n, 'элемент <' + stack[stack.length - 1] + '> не закрыт');
      if (!sawRoot) fail(text, n, 'нет ни одного элемента');
      return true;
    };
  }

  // The end of a start tag, skipping '>' inside quoted attribute values.
  function findTagEnd(text, from) {
    var quote = '';
    for (var j = from, n = text.length; j < n; j++) {
      var ch = text.charCodeAt(j);
      if (quote) { if (ch === quote) quote = ''; }
      else if (ch === 34 || ch === 39) quote = ch;
      else if (ch === 62) return j;
      else if (ch === 60) return -1;
    }
    return -1;
  }

  // Builds a tree of {name, attrs, children, text}; `text` holds the element's
  // own character data (text made only of white space left out).
  // onClose(node, parent) may return false to leave the node out of its parent
  // once the caller has taken what it needs — this keeps memory flat on files
  // of a million points.
  function treeBuilder(onClose) {
    var top = { name: '#document', attrs: {}, children: [], text: '' };
    var stack = [top];
    return {
      top: top,
      handlers: {
        skipSpace: true,
        open: function (name, attrs) {
          stack.push({ name: name, attrs: attrs, children: NO_CHILDREN, text: '' });
        },
        text: function (s) { stack[stack.length - 1].text += s; },
        close: function () {
          var node = stack.pop();
          var parent = stack[stack.length - 1];
          if (!onClose || onClose(node, parent) !== false) {
            if (parent.children === NO_CHILDREN) parent.children = [];
            parent.children.push(node);
          }
        }
      }
    };
  }

  function parseTree(text, onClose) {
    var b = treeBuilder(onClose);
    scan(text, b.handlers);
    return b.top.children[0];
  }

  // parseTree in slices of about `sliceMs`, with `schedule(fn)` between them
  // (a zero timeout in the page); resolves with the root, or rejects with the
  // same error parseTree throws.
  function parseTreeSliced(text, onClose, schedule, sliceMs, now) {
    var b = treeBuilder(onClose);
    return Slices.run(scanner(text, b.handlers), schedule, sliceMs, now)
      .then(function () { return b.top.children[0]; });
  }

  // Queries by lower-case local name.
  function child(node, name) {
    for (var i = 0; i < node.children.length; i++) if (node.children[i].name === name) return node.children[i];
    return null;
  }
  function childrenNamed(node, name) {
    return node.children.filter(function (c) { return c.name === name; });
  }
  function descendant(node, name) {
    for (var i = 0; i < node.children.length; i++) {
      var c = node.children[i];
      if (c.name === name) return c;
      var d = descendant(c, name);
      if (d) return d;
    }
    return null;
  }
  function descendants(node, name, out) {
    out = out || [];
    for (var i = 0; i < node.children.length; i++) {
      var c = node.children[i];
      if (c.name === name) out.push(c);
      descendants(c, name, out);
    }
    return out;
  }
  function textContent(node) {
    if (!node.children.length) return node.text;
    var s = node.text;
    for (var i = 0; i < node.children.length; i++) s += textContent(node.children[i]);
    return s;
  }

  var XML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };
  function escape(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, function (ch) { return XML_ESCAPES[ch]; });
  }

  var OxXml = {
    scan: scan, parseTree: parseTree, parseTreeSliced: parseTreeSliced, child: child, childrenNamed: childrenNamed,
    descendant: descendant, descendants: descendants, textContent: textContent, escape: escape
  };
  root.OxXml = OxXml;
  if (typeof module !== 'undefined') module.exports = OxXml;
})(typeof window !== 'undefined' ? window : globalThis);
