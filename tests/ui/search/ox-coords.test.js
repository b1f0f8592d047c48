'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const OxCoords = require('../../../ui/js/search/ox-coords.js');
const oracle = require('../../fixtures/coords-oracle.json');

const close = (a, b) => Math.abs(a - b) < 1e-9;

test('coordinate pairs in every accepted notation, and what is not one', () => {
  const cases = [
    ['55.755864, 37.617698', 55.755864, 37.617698],
    ['55,7558 37,6173', 55.7558, 37.6173],
    ["N 55°45.353' E 37°37.039'", 55 + 45.353 / 60, 37 + 37.039 / 60],
    ['55°45\'20.9"N 37°37\'02.3"E', 55 + 45 / 60 + 20.9 / 3600, 37 + 37 / 60 + 2.3 / 3600],
    ['55°45\'20" с.ш. 37°37\'02" в.д.', 55 + 45 / 60 + 20 / 3600, 37 + 37 / 60 + 2 / 3600],
    ['55°45′20″ С 37°37′02″ В', 55 + 45 / 60 + 20 / 3600, 37 + 37 / 60 + 2 / 3600],
    ["55º45’ ю. ш.; 37˚37‘ з. д.", -(55 + 45 / 60), -(37 + 37 / 60)],
    ["55°30.5' 37°15'", 55 + 30.5 / 60, 37.25],
    ['-55.75 37.6', -55.75, 37.6],
    ['+55.75 +37.6', 55.75, 37.6],
    ['37.6 55.75E', 37.6, 55.75],
    ['E 37.6 N 55.75', 55.75, 37.6],
    ['55.75N 37.6W', 55.75, -37.6],
    ['140.5 35.2', 35.2, 140.5],
    ['N 55 45 20.9 E 37 37 2.3', 55 + 45 / 60 + 20.9 / 3600, 37 + 37 / 60 + 2.3 / 3600],
    ['-90 -180', -90, -180],
    // not coordinates
    ["55.5°30' 37°", null],
    ["55°30.5'", null],
    ['N -55.75 E 37.6', null],
    ['95 100', null],
    ['трасса 55', null],
    ['55', null],
    ['Р-132', null],
    ['55.7 37.6 12', null],
    ['55 45 20.9 N, 37 37 02.3 E', null],
    ['N 55.75 S 37.6', null],
    ['E 55.75 37.6 W', null],
    ['N N 55 37', null],
    ['- - 55 37', null],
    ["55°60' 37°", null],
    ["55°30'60\" 37°", null],
    ["55°30.5'10\" 37°", null],
    ['55.75 37.6 N', 37.6, 55.75],
    ['55.75 x 37.6', null],
    ['91 37', 37, 91],
    ['91 95', null],
    ['55 181', null],
    ['', null],
    [null, null],
  ];
  for (const [text, lat, lon] of cases) {
    const got = OxCoords.parse(text);
    if (lat === null) {
      assert.equal(got, null, JSON.stringify(text));
    } else {
      assert.ok(got, JSON.stringify(text));
      assert.ok(close(got.lat, lat) && close(got.lon, lon), `${text} → ${JSON.stringify(got)}`);
    }
  }
});

test('generated texts agree with GeoConvert', () => {
  assert.ok(oracle.length >= 300);
  let checked = 0;
  for (const { texts, lat, lon } of oracle) {
    for (const text of texts) {
      const got = OxCoords.parse(text);
      assert.ok(got, `${text} not parsed (GeoConvert: ${lat} ${lon})`);
      assert.ok(Math.abs(got.lat - lat) < 1e-8 && Math.abs(got.lon - lon) < 1e-8,
        `${text} → ${got.lat} ${got.lon}, GeoConvert ${lat} ${lon}`);
      checked++;
    }
  }
  assert.ok(checked > 700);
});

test('formatDM writes hemisphere, whole degrees and minutes with three decimals', () => {
  const cases = [
    [55.755864, 37.617698, "N 55°45.352' E 37°37.062'"],
    [55.999999, 37.5, "N 56°0.000' E 37°30.000'"],
    [-33.5, -70.25, "S 33°30.000' W 70°15.000'"],
    [0, 0, "N 0°0.000' E 0°0.000'"],
  ];
  for (const [lat, lon, text] of cases) assert.equal(OxCoords.formatDM(lat, lon), text);
  // What it writes, it reads back.
  const back = OxCoords.parse(OxCoords.formatDM(-33.5, -70.25));
  assert.ok(close(back.lat, -33.5) && close(back.lon, -70.25));
});
