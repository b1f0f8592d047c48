'use strict';
// The start page's scripts and style sheets joined into one file each at
// build time.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { bundlePage, rebaseUrls } = require('../../../tools/page-bundle');

const PAGE = `<!doctype html>
<html>
<head>
  <script src="js/theme-boot.js"></script>
  <link rel="stylesheet" href="vendor/lib/lib.css">
  <link rel="stylesheet" href="https://example.invalid/far.css">
  <link rel="stylesheet" href="css/app.css">
</head>
<body>
  <div id="map"></div>
  <script src="vendor/lib/lib.js"></script>
  <script src="js/a.js"></script>
  <script src="js/b.js"></script>
</body>
</html>
`;

// The first file ends without a semicolon or a newline: joined bare, the
// next file's opening parenthesis would call its value.
const FILES = {
  'vendor/lib/lib.js': 'var Lib = { ready: true }',
  'js/a.js': 'var order = [Lib.ready && "lib"]\n',
  'js/b.js': '(function () { order.push("b"); })()',
  'vendor/lib/lib.css': '.icon { background: url(images/icon.png); } .x { behavior: url(#default#VML); }',
  'css/app.css': 'body { background: url("../img/bg.svg") }',
};
const read = (p) => FILES[p];

test('the page loads one script and one style sheet, in the places of the first of each', () => {
  const out = bundlePage(PAGE, read);
  assert.deepEqual(out.scripts, ['vendor/lib/lib.js', 'js/a.js', 'js/b.js']);
  assert.deepEqual(out.styles, ['vendor/lib/lib.css', 'css/app.css']);
  const tags = out.html.split('\n').map((l) => l.trim()).filter((l) => /<script|<link/.test(l));
  assert.deepEqual(tags, [
    '<script src="js/theme-boot.js"></script>',
    '<link rel="stylesheet" href="css/page.bundle.css">',
    '<link rel="stylesheet" href="https://example.invalid/far.css">',
    '<script src="js/page.bundle.js"></script>',
  ]);
  assert.match(out.html, /<div id="map"><\/div>/);
});

test('the joined scripts run as the separate files did, in their order', () => {
  const { script } = bundlePage(PAGE, read);
  const ctx = vm.createContext({});
  vm.runInContext(script, ctx);
  assert.deepEqual(Array.from(ctx.order), ['lib', 'b']);
});

test('addresses inside style sheets still name the same files from the joined one', () => {
  const cases = [
    ['vendor/lib/lib.css', 'url(images/icon.png)', 'url(../vendor/lib/images/icon.png)'],
    ['css/app.css', 'url("../img/bg.svg")', 'url("../img/bg.svg")'],
    ['css/app.css', "url('x.png')", "url('x.png')"],
    ['theme.css', 'url(img/a.png)', 'url(../img/a.png)'],
    ['vendor/lib/lib.css', 'url(#default#VML)', 'url(#default#VML)'],
    ['vendor/lib/lib.css', 'url(data:image/png;base64,AAAA)', 'url(data:image/png;base64,AAAA)'],
    ['vendor/lib/lib.css', 'url(https://example.invalid/a.png)', 'url(https://example.invalid/a.png)'],
    ['vendor/lib/lib.css', 'url(/abs.png)', 'url(/abs.png)'],
  ];
  for (const [from, css, want] of cases) assert.equal(rebaseUrls(css, from, 'css/page.bundle.css'), want, from + ' ' + css);
});

test('a page naming a file that is not packed does not build', () => {
  assert.throws(() => bundlePage(PAGE.replace('js/b.js', 'js/missing.js'), read), /js\/missing\.js, which is not packed/);
  assert.throws(() => bundlePage('<html><head></head></html>', read), /no body/);
});
