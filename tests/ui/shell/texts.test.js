'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../../ui/js/shell/ox-texts.js');

test('a count takes the noun form Russian grammar asks for', () => {
  const forms = ['точка', 'точки', 'точек'];
  for (const [n, want] of [
    [0, 'точек'], [1, 'точка'], [2, 'точки'], [4, 'точки'], [5, 'точек'], [11, 'точек'], [12, 'точек'],
    [14, 'точек'], [21, 'точка'], [22, 'точки'], [25, 'точек'], [101, 'точка'], [111, 'точек'], [112, 'точек'],
    [122, 'точки'], [1001, 'точка'], [-1, 'точка'], [-22, 'точки'],
  ]) assert.equal(T.plural(n, forms), want, String(n));
  assert.equal(T.count(3, forms), '3 точки');
  assert.deepEqual([1, 2, 5, 21].map((n) => T.counted(n, 'tracks')), ['1 трек', '2 трека', '5 треков', '21 трек']);
  assert.deepEqual([1, 3, 11].map((n) => T.counted(n, 'routes')), ['1 маршрут', '3 маршрута', '11 маршрутов']);
  assert.deepEqual([1, 2, 5].map((n) => T.counted(n, 'maps')), ['1 карта', '2 карты', '5 карт']);
  assert.deepEqual([21, 2, 5].map((n) => T.counted(n, 'pointsAcc')), ['21 точку', '2 точки', '5 точек']);
  assert.deepEqual([1, 4, 20481, 10000].map((n) => T.counted(n, 'tiles')), ['1 тайл', '4 тайла', '20481 тайл', '10000 тайлов']);
  assert.deepEqual([1, 2, 5, 21].map((n) => T.counted(n, 'tracksGen')), ['1 трека', '2 треков', '5 треков', '21 трека']);
});

test('fractional numbers are written with the decimal comma', () => {
  for (const [got, want] of [
    [T.fixed(1.7, 2), '1,70'], [T.fixed(4.1, 1), '4,1'], [T.fixed(12.25, 1), '12,3'], [T.fixed(1234.5, 1), '1234,5'],
    [T.fixed(7, 0), '7'], [T.fixed(0, 1), '0,0'], [T.fixed(-3.25, 1), '-3,3'],
    [T.fixed(-0.04, 1), '0,0'],                        // no minus on a number that shows as zero
    [T.trimmed(1.5, 2), '1,5'], [T.trimmed(2, 2), '2'], [T.trimmed(1.234, 2), '1,23'], [T.trimmed(0.1 + 0.2, 1), '0,3'],
    [T.trimmed(-0.001, 2), '0'],
  ]) assert.equal(got, want);
});

test('a failed request is explained by its kind, status or own Russian text', () => {
  const named = (name, message) => Object.assign(new Error(message), { name });
  for (const [err, want] of [
    [new TypeError('Failed to fetch'), 'нет связи с сервером'],
    [new TypeError('NetworkError when attempting to fetch resource.'), 'нет связи с сервером'],
    [new Error('HTTP 500'), 'ошибка сервера (HTTP 500)'],
    [new Error('HTTP 503'), 'ошибка сервера (HTTP 503)'],
    [new Error('HTTP 403'), 'доступ запрещён (HTTP 403), проверьте ключ API'],
    [new Error('HTTP 404'), 'не найдено на сервере (HTTP 404)'],
    [new Error('HTTP 418'), 'сервер ответил HTTP 418'],
    [named('AbortError', 'The user aborted a request.'), 'сервер не ответил вовремя'],
    [new SyntaxError('Unexpected token < in JSON at position 0'), 'ответ сервера не читается'],
    [new Error('В каталоге нет списка карт'), 'В каталоге нет списка карт'],
    [new Error('weird'), 'ошибка: weird'],
    [null, 'неизвестная ошибка'],
  ]) assert.equal(T.failureReason(err), want, String(err && err.message));
});
