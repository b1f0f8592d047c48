'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const C = require('../../../ui/js/map/ox-custom-maps.js');

test('a typed-in map is checked and completed', () => {
  for (const [fields, want] of [
    [{ name: ' Топо ', url: ' https://t.example/{z}/{x}/{y}.png ', maxZoom: '15', tms: true, subdomains: '' },
      { map: { name: 'Топо', url: 'https://t.example/{z}/{x}/{y}.png', maxZoom: 15, tms: true, subdomains: 'abc', id: 7 } }],
    [{ name: 'S', url: 'http://{s}.t/{z}/{y}/{x}', maxZoom: 'abc', subdomains: '12' },
      { map: { name: 'S', url: 'http://{s}.t/{z}/{y}/{x}', maxZoom: 18, tms: false, subdomains: '12', id: 7 } }],
    [{ name: 'Z', url: 'https://t/{z}/{x}/{y}', maxZoom: '40' }, { map: { name: 'Z', url: 'https://t/{z}/{x}/{y}', maxZoom: 22, tms: false, subdomains: 'abc', id: 7 } }],
    [{ name: '  ', url: 'https://t/{z}/{x}/{y}' }, { error: '⚠ Укажите название и URL' }],
    [{ name: 'A', url: '' }, { error: '⚠ Укажите название и URL' }],
    [{ name: 'A', url: 'https://t/{z}/{x}.png' }, { error: '⚠ URL должен содержать {x}, {y}, {z}' }],
    [{ name: 'A', url: 'file:///C:/tiles/{z}/{x}/{y}.png' }, { error: '⚠ URL должен начинаться с http:// или https://' }],
    [{ name: 'A', url: 'javascript:alert(1)//{z}{x}{y}' }, { error: '⚠ URL должен начинаться с http:// или https://' }],
  ]) assert.deepEqual(C.validateCustom(fields, 7), want, JSON.stringify(fields));
});

const xml = (body) => `<?xml version="1.0" encoding="utf-8"?>\n<providers>\n<provider id="1" type="1" visible="true">${body}</provider>\n</providers>`;

test('a map-source XML file gives a map, with its placeholders rewritten', () => {
  for (const [text, file, want] of [
    [xml('<name> Охотничья </name><url><![CDATA[https://h.example/{$zoom}/{$x}/{$y}.png]]></url><maxZoom>16</maxZoom><tms>TRUE</tms>'), 'a.xml',
      { name: 'Охотничья', url: 'https://h.example/{z}/{x}/{y}.png', maxZoom: 16, tms: true }],
    [xml('<url>https://h.example/t?z={$z}&amp;x={$x}&amp;y={$y}</url><max_zoom>12</max_zoom>'), 'Рыбалка.XML',
      { name: 'Рыбалка', url: 'https://h.example/t?z={z}&x={x}&y={y}', maxZoom: 12, tms: false }],
    [xml('<name>X</name><url>https://h/{z}/{x}/{y}</url><maxZoom>много</maxZoom><tms>yes</tms>'), 'x.xml',
      { name: 'X', url: 'https://h/{z}/{x}/{y}', maxZoom: 18, tms: false }],
  ]) {
    const r = C.parseMapSourceXml(text, file, 9);
    assert.deepEqual(r.map, { ...want, subdomains: 'abc', id: 9 }, file);
  }
});

test('XML that is not a usable map source is refused with its reason, quickly', () => {
  const deep = '<a>'.repeat(5000) + '</a>'.repeat(5000);
  const entities = '<?xml version="1.0"?><!DOCTYPE p [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>'
    + '<p><name>&c;</name><url>https://h/{z}/{x}/{y}</url></p>';
  const outside = '<?xml version="1.0"?><!DOCTYPE p [<!ENTITY x SYSTEM "file:///etc/passwd">]><p><name>&x;</name><url>https://h/{z}/{x}/{y}</url></p>';
  const huge = xml('<name>' + 'x'.repeat(C.XML_MAX_CHARS) + '</name><url>https://h/{z}/{x}/{y}</url>');
  const started = Date.now();
  for (const [text, want] of [
    [xml('<name>Нет</name><url>https://h/{z}/{x}.png</url>'), /^⚠ URL в XML не содержит \{x\}, \{y\}, \{z\}$/],
    [xml('<name>Нет</name>'), /^⚠ URL в XML не содержит/],
    [xml('<name>Файл</name><url>file:///tiles/{$z}/{$x}/{$y}</url>'), /^⚠ URL должен начинаться с http/],
    ['<providers><name>x</providers>', /^⚠ Ошибка разбора XML: /],
    ['просто текст', /^⚠ Ошибка разбора XML: /],
    [entities, /^⚠ Ошибка разбора XML: .*сущность/],
    [outside, /^⚠ Ошибка разбора XML: .*сущность/],
    [deep, /^⚠ Ошибка разбора XML: .*вложенность/],
    [huge, /^⚠ Ошибка разбора XML: файл слишком большой/],
  ]) {
    const r = C.parseMapSourceXml(text, 'f.xml', 1);
    assert.equal(r.map, undefined, text.slice(0, 80));
    assert.match(r.error, want);
  }
  assert.ok(Date.now() - started < 3000, 'refused without long work');
});

test('stored custom maps drop entries without a name, URL or a unique id', () => {
  assert.deepEqual(C.normalizeList([
    { name: 'A', url: 'https://a/{z}/{x}/{y}', id: 1, maxZoom: '12', tms: true },
    { name: '', url: 'https://b/{z}/{x}/{y}', id: 2 },
    { name: 'C', id: 3 },
    { name: 'D', url: 'https://d/{z}/{x}/{y}', id: 1 },
    { name: 'E', url: 'https://e/{z}/{x}/{y}', id: 'x' },
    null,
  ]), [{ name: 'A', url: 'https://a/{z}/{x}/{y}', maxZoom: 12, tms: true, subdomains: 'abc', id: 1 }]);
  assert.deepEqual(C.normalizeList('nope'), []);
});
