'use strict';
// The race report as a crew reads it on a laptop screen (1366×768): the climb
// it states is the one the analysis panel states for the same track, numbers
// carry the decimal comma, the pass-time labels on the map stand clear of the
// control points' names and of the widget bar, headings are Russian or explained,
// and the exported file says on which day the race was and when each control
// point was passed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ARTIFACTS, launchBrowser } = require('./support/app');
const { reloadedPageSuite, toast } = require('./support/page');
const { loadTrackAndRoute, generateReport, reportCards, legRows } = require('./support/race-page');
const { makeRace } = require('../fixtures/make-race.js');

const T0 = Date.UTC(2026, 5, 14, 7, 0, 0);
const M_PER_DEG = 6371000 * Math.PI / 180;
// 301 points a second apart heading north at 10 m/s: 30 m up over the first
// half, 15 m down over the second, and a receiver whose height jumps by
// 0.6 m from one point to the next all the way. Summing every step's rise
// would report about four times the climb.
function hillGpx() {
  const pts = [];
  for (let i = 0; i <= 300; i++) {
    const ele = 150 + (i <= 150 ? 0.2 * i : 30 - 0.1 * (i - 150)) + (i % 2 ? 0.6 : 0);
    pts.push({ lat: 55.5 + 10 * i / M_PER_DEG, lng: 37.25, ele, time: new Date(T0 + i * 1000).toISOString() });
  }
  const at = (p, name) => `<rtept lat="${p.lat.toFixed(7)}" lon="${p.lng.toFixed(7)}"><name>${name}</name></rtept>`;
  return ['<?xml version="1.0" encoding="UTF-8"?>', '<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">',
    '<trk><name>Холм</name><trkseg>',
    ...pts.map((p) => `<trkpt lat="${p.lat.toFixed(7)}" lon="${p.lng.toFixed(7)}"><ele>${p.ele.toFixed(2)}</ele><time>${p.time}</time></trkpt>`),
    '</trkseg></trk>', `<rte><name>Через холм</name>${at(pts[0], 'Старт')}${at(pts[300], 'Финиш')}</rte>`, '</gpx>', ''].join('\n');
}

// The planned race with a waypoint on every control point, as a crew that
// built its route from waypoints has it: the points' names are on the map.
function raceWithWaypoints() {
  const race = makeRace();
  const wpts = [...race.gpx.matchAll(/<rtept (lat="[^"]+" lon="[^"]+")><name>([^<]*)<\/name><\/rtept>/g)]
    .map((m) => `<wpt ${m[1]}><name>${m[2]}</name></wpt>`);
  return { race, gpx: race.gpx.replace('<trk>', wpts.join('\n') + '\n<trk>') };
}

// Headings the report's own description gives with Latin letters (two English
// titles and the speed symbol V); each must carry a Russian explanation in its tooltip.
const GIVEN_IN_LATIN = ['Race Report', 'Timeline', 'Ср.V'];

test.describe('race report, as read', () => {
  let page;
  const ctx = reloadedPageSuite(test, 'race-reading', async (p) => { page = p; await p.setViewportSize({ width: 1366, height: 768 }); });
  const answer = (body) => page.evaluate((b) => fetch('/__test/dialog', { method: 'POST', body: JSON.stringify(b) }), body);

  const load = (gpx) => loadTrackAndRoute(page, gpx);
  const generate = (mode) => generateReport(page, mode);
  const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });

  test('one track, one climb: the report and the analysis panel agree, and every figure has the decimal comma', async () => {
    await load(hillGpx());
    await page.evaluate(() => { OxTracks.select(OxTrackStore.state.tracks[0]); OxWindows.openModal('tracks-modal'); });
    await page.click('#track-analyse');
    await page.waitForSelector('#analysis-panel:not([hidden])');
    await page.waitForFunction(() => OxTrackAnalysis.hasChart());
    const rows = await page.$$eval('#analysis-stats .analysis-row', (rs) => Object.fromEntries(rs.map((r) => [r.children[0].textContent, r.children[1].textContent])));
    const [, up, down] = /^\+(\d+) \/ −(\d+) м$/.exec(rows['Набор / сброс']);
    // the planned 30 m up and 15 m down, within the 2 m step of the rule
    assert.ok(Math.abs(up - 30) <= 2 && Math.abs(down - 15) <= 2, rows['Набор / сброс']);
    assert.equal(rows['Длина'], '3,00 км');
    assert.equal(rows['Средняя'], '36,0 км/ч');
    const panelText = await page.textContent('#analysis-panel');
    assert.doesNotMatch(panelText, /\d\.\d/, 'no decimal point in the analysis panel');
    const axis = await page.evaluate(() => Chart.getChart('analysis-chart').scales.x.ticks.map((t) => t.label));
    assert.ok(axis.some((l) => /^\d+,\d+ км$/.test(l)) && axis.every((l) => !/\./.test(l)), axis.join(' | '));
    await page.click('#analysis-close');

    // the race over the whole track: from its first point to the finish at its last
    await generate('track');
    const c = await reportCards(page);
    assert.equal(c['Набор ↑'], `${up} м`, 'the report states the panel\'s climb');
    assert.equal(c['Сброс ↓'], `${down} м`);
    assert.equal(c['Дистанция'], '3,00 км');
    assert.equal(c['Ср. скорость'], '36,0 км/ч');
    assert.match(await page.getAttribute('.race-card:has-text("Набор ↑")', 'title'), /2 м/, 'the card says how climb is counted');
    const legs = await legRows(page);
    assert.deepEqual(legs.map((r) => [r[2], r[4], r[6]]), [['3,00 км', '36,0', `+${up}м`]]);
    assert.doesNotMatch(await page.textContent('#race-panel'), /\d\.\d/, 'no decimal point in the report');
    await page.click('[data-race-tab="charts"]');
    await page.waitForFunction(() => OxRaceReport.hasCharts());
    const ticks = await page.evaluate(() => OxRaceReport.chart('speed').scales.x.ticks.map((t) => t.label));
    assert.ok(ticks.some((l) => /,/.test(l)) && ticks.every((l) => !/\./.test(l)), ticks.join(' | '));
  });

  test('labels clear of the names and the widget bar; Russian headings; the file tells the day and the pass times', async (t) => {
    const { race, gpx } = raceWithWaypoints();
    await load(gpx);
    assert.equal(await page.isVisible('#widget-bar'), true, 'the widget bar is shown, as a newcomer has it');
    // its first card, with no point chosen, says what it is for
    assert.match(await page.getAttribute('.widget-card >> nth=0', 'title'), /^Здесь будет расстояние и азимут от выбранной точки до курсора\./);
    await generate();
    await page.waitForFunction(() => document.querySelectorAll('.race-label').length === 5);
    const labels = await page.$$eval('.race-label', (ls) => ls.map((l) => { const r = l.getBoundingClientRect(); return { text: l.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; }));
    const names = await page.$$eval('.wp-label', (ls) => ls.map((l) => { const r = l.getBoundingClientRect(); return { text: l.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom }; }));
    assert.equal(names.length, 5);
    const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    for (const l of labels) for (const n of names) assert.ok(!meet(l, n), `«${l.text}» covers «${n.text}»: ${JSON.stringify([l, n])}`);
    // every label sits in the map left open above the widget bar and the panel
    const bar = await box('#widget-bar'), panel = await box('#race-panel'), map = await box('#map');
    assert.ok(bar.bottom <= panel.top, 'the bar stands above the panel');
    for (const l of labels) {
      assert.ok(l.bottom <= bar.top && l.top >= map.top && l.left >= map.left && l.right <= map.right, `«${l.text}» is hidden: ${JSON.stringify({ l, bar, map })}`);
    }
    assert.ok(labels.some((l) => l.text.startsWith('Финиш ')));
    await page.screenshot({ path: path.join(ARTIFACTS, 'race-reading-1366-legs.png') });

    // headings: Russian, or the report's own English name with a Russian tooltip; short forms explained
    const headings = await page.$$eval('#race-panel h2, #race-panel [role="tab"], #race-panel th, #race-panel .race-card-k, #race-panel button, #race-title',
      (es) => es.map((e) => ({ text: e.textContent.trim(), title: e.title || e.getAttribute('title') || '' })));
    for (const h of headings) {
      if (!/[A-Za-z]/.test(h.text)) continue;
      assert.ok(GIVEN_IN_LATIN.includes(h.text), `English heading «${h.text}»`);
      assert.match(h.title, /[А-Яа-яЁё]{4}/, `«${h.text}» has no Russian tooltip`);
    }
    const th = Object.fromEntries(headings.filter((h) => h.title && h.text.length < 10).map((h) => [h.text, h.title]));
    assert.match(th['Эфф.'] || '', /^Эффективность/);
    assert.match(th['Ср.V'] || '', /^Средняя скорость/);
    await page.click('[data-race-tab="timeline"]');
    await page.screenshot({ path: path.join(ARTIFACTS, 'race-reading-1366-timeline.png') });

    // the exported file
    const target = path.join(ctx.app.home, 'out', 'reading.html');
    fs.mkdirSync(path.dirname(target), { recursive: true });
    await answer({ kind: 'save', answer: target });
    await page.click('#race-export');
    await toast(page, '✓ Сохранено и проверено: reading.html');
    const clock = (ms) => page.evaluate((t) => new Date(t).toLocaleTimeString('ru-RU'), ms);
    const taken = race.expected.taken, since = (ms) => { const s = (ms - taken[0].time) / 1000; return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`; };
    const want = [['Старт', await clock(taken[0].time), '0:00'], ['КП1', await clock(taken[1].time), since(taken[1].time)], ['Обход', 'не взят', '—'],
      ['<i>КП2</i>', await clock(taken[2].time), since(taken[2].time)], ['Финиш', await clock(taken[3].time), since(taken[3].time)]];
    const reader = await launchBrowser();
    t.after(() => reader.close());             // also when a check below fails, or the run would wait on it
    await reader.context.setOffline(true);
    const view = await reader.context.newPage();
    await view.setViewportSize({ width: 1366, height: 768 });
    await view.goto('file://' + target);
    assert.equal(await view.textContent('.when'), `Дата гонки: 14.06.2026 · старт ${await clock(taken[0].time)}`);
    assert.deepEqual(await view.$$eval('.passes tbody tr', (rs) => rs.map((r) => Array.from(r.children, (td) => td.textContent))), want);
    const fileHeads = await view.$$eval('h1, h3, th', (es) => es.map((e) => ({ text: e.textContent, title: e.title })));
    for (const h of fileHeads) if (/[A-Za-z]/.test(h.text)) assert.ok(GIVEN_IN_LATIN.includes(h.text), `English heading «${h.text}» in the file`);
    assert.match(fileHeads.find((h) => h.text === 'Эфф.').title, /^Эффективность/);
    assert.doesNotMatch(await view.textContent('.page'), /\d\.\d+ (км|м)/, 'no decimal point in the file');
    await view.screenshot({ path: path.join(ARTIFACTS, 'race-reading-export.png'), fullPage: true });
  });
});
