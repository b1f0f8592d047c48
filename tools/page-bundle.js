// Joins the page's start-up scripts into one file and its style sheets into
// another, and rewrites the page to load those two. Sixty separate requests,
// each parsed on its own, cost the window and the browser more than a second
// before the map could ask for its first tile; the sources stay as they are.
//
// Only what the page loads in order at start is joined: body scripts with a
// local src and no async/defer/type, and style sheets linked in the head.
// Scripts in the head (the theme boot, which must run before any style) and
// scripts loaded later on demand stay separate.
'use strict';
const path = require('path').posix;

const SCRIPT_BUNDLE = 'js/page.bundle.js';
const STYLE_BUNDLE = 'css/page.bundle.css';

const SCRIPT_TAG = /<script\s+src="([^"]+)"\s*><\/script>[ \t]*\r?\n?/g;
const STYLE_TAG = /<link\s+rel="stylesheet"\s+href="([^"]+)"\s*>[ \t]*\r?\n?/g;

function isLocal(ref) {
  return !/^[a-z][a-z0-9+.-]*:/i.test(ref) && !ref.startsWith('/') && !ref.startsWith('#');
}

// url(...) inside a style sheet found at `from`, re-aimed so that it still
// names the same file when the rules are read from `to`.
function rebaseUrls(css, from, to) {
  return css.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g, (whole, quote, ref) => {
    if (!isLocal(ref)) return whole;
    const target = path.normalize(path.join(path.dirname(from), ref));
    return 'url(' + quote + path.relative(path.dirname(to), target) + quote + ')';
  });
}

// Replaces every match of `pattern` in `text` by nothing, and the first one
// by `replacement`; answers the new text and the captured references.
function gather(text, pattern, accept, replacement) {
  const refs = [];
  let placed = false;
  const out = text.replace(pattern, (whole, ref) => {
    if (!accept(ref)) return whole;
    refs.push(ref);
    if (placed) return '';
    placed = true;
    return replacement;
  });
  return { text: out, refs };
}

// `read(assetPath)` answers the text of a packed file, or undefined when
// there is none; a page naming a file that is not packed is a build error.
function bundlePage(html, read) {
  const bodyAt = html.search(/<body[\s>]/i);
  if (bodyAt < 0) throw new Error('page-bundle: the page has no body');
  const head = html.slice(0, bodyAt), body = html.slice(bodyAt);

  const styles = gather(head, STYLE_TAG, isLocal, `<link rel="stylesheet" href="${STYLE_BUNDLE}">\n`);
  const scripts = gather(body, SCRIPT_TAG, isLocal, `<script src="${SCRIPT_BUNDLE}"></script>\n`);

  const need = (ref) => {
    const text = read(path.normalize(ref));
    if (text === undefined) throw new Error('page-bundle: the page loads ' + ref + ', which is not packed');
    return text;
  };
  // The separator keeps a file that ends without a semicolon or a newline
  // from running into the next one's opening parenthesis.
  const script = scripts.refs.map((ref) => '// ' + ref + '\n' + need(ref).replace(/\s*$/, '\n') + ';\n').join('');
  const style = styles.refs.map((ref) => '/* ' + ref + ' */\n' + rebaseUrls(need(ref), ref, STYLE_BUNDLE) + '\n').join('');
  return { html: styles.text + scripts.text, script, style, scripts: scripts.refs, styles: styles.refs };
}

module.exports = { bundlePage, rebaseUrls, SCRIPT_BUNDLE, STYLE_BUNDLE };
