// The race report as one HTML file that stands on its own: styles inline,
// the two charts drawn as inline SVG, and a policy that forbids the file to
// fetch anything when it is opened. Every name comes from outside and goes
// through the one escaper.
(function (root) {
  'use strict';

  var M = root.OxRaceModel || (typeof require !== 'undefined' ? require('./ox-race-model.js') : null);
  var U = root.OxUtil || (typeof require !== 'undefined' ? require('../shell/ox-util.js') : null);
  var Tx = root.OxTexts || (typeof require !== 'undefined' ? require('../shell/ox-texts.js') : null);
  var esc = U.escapeHtml;

  var STYLE = [
    'body{margin:0;background:#1a1a2e;color:#e0e0e0;font:14px/1.4 Roboto,"Segoe UI",Arial,sans-serif}',
    '.page{max-width:900px;margin:0 auto;padding:20px}',
    'h1{margin:0 0 4px;font-size:24px}h2{margin:0 0 16px;font-size:16px;font-weight:400;color:#b8b8d0}',
    '.cards{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:16px}',
    '.card{background:#2a2a4a;border:1px solid #333;border-radius:6px;padding:8px 12px;min-width:110px}',
    '.card .k{font-size:12px;color:#a0a0c0}.card .v{font-size:18px;font-weight:600}.card.main .v{color:#4adf7a}',
    'table{width:100%;border-collapse:collapse;margin-bottom:16px}',
    'th{background:#2a2a4a;text-align:left;font-weight:600}th,td{border:1px solid #333;padding:4px 6px}',
    'tr.fast td:first-child{border-left:4px solid #4adf7a}tr.slow td:first-child{border-left:4px solid #e07070}',
    '.chart{background:#2a2a4a;border:1px solid #333;border-radius:6px;margin-bottom:16px}',
    '.when{margin:-10px 0 16px;color:#b8b8d0}h3{margin:0 0 6px;font-size:15px}td.missed-cp{color:#e07070}',
    '.missed{color:#e07070;margin-bottom:16px}footer{color:#888;font-size:12px;border-top:1px solid #333;padding-top:8px}'
  ].join('\n');

  var CARDS = [['dist', 'Дистанция'], ['race', 'Время', true], ['move', 'В движении'], ['stops', 'Стоянки'],
    ['avg', 'Ср. скорость'], ['max', 'Макс. скорость'], ['gain', 'Набор ↑']];

  function num(v) { return +v.toFixed(1); }

  // Speed against distance with the taken control points as dashed lines.
  function speedSvg(rep) {
    var pts = M.speedSeries(rep, 1200), marks = M.cpMarks(rep);
    if (pts.length < 2) return '';
    var W = 860, H = 220, L = 44, R = 10, T = 14, B = 26;
    var xmax = Math.max(pts[pts.length - 1].x, 0.001), ymax = 1;
    pts.forEach(function (p) { if (p.y > ymax) ymax = p.y; });
    ymax = Math.ceil(ymax / 10) * 10;
    function X(v) { return num(L + v / xmax * (W - L - R)); }
    function Y(v) { return num(T + (1 - v / ymax) * (H - T - B)); }
    var out = ['<svg class="chart" viewBox="0 0 ' + W + ' ' + H + '" width="100%" role="img" aria-label="Скорость по дистанции">'];
    for (var k = 0; k <= 4; k++) {
      var yv = ymax * k / 4;
      out.push('<line x1="' + L + '" x2="' + (W - R) + '" y1="' + Y(yv) + '" y2="' + Y(yv) + '" stroke="#3a3a5a"/>' +
        '<text x="' + (L - 4) + '" y="' + (Y(yv) + 4) + '" fill="#a0a0c0" font-size="11" text-anchor="end">' + Math.round(yv) + '</text>');
    }
    marks.forEach(function (m) {
      // a label near the right edge runs leftwards, so it stays inside
      var right = X(m.km) > W - R - 80;
      out.push('<line x1="' + X(m.km) + '" x2="' + X(m.km) + '" y1="' + T + '" y2="' + (H - B) + '" stroke="#e0b04a" stroke-dasharray="4 3"/>' +
        '<text x="' + (right ? X(m.km) - 3 : X(m.km) + 3) + '" y="' + (T + 10) + '" fill="#e0b04a" font-size="11"' + (right ? ' text-anchor="end"' : '') + '>' + esc(m.label) + '</text>');
    });
    out.push('<polyline fill="none" stroke="#4a8adf" stroke-width="1.5" points="' + pts.map(function (p) { return X(p.x) + ',' + Y(p.y); }).join(' ') + '"/>');
    out.push('<text x="' + (W - R) + '" y="' + (H - 6) + '" fill="#a0a0c0" font-size="11" text-anchor="end">' + Tx.trimmed(xmax, 1) + ' км</text>' +
      '<text x="' + L + '" y="' + (H - 6) + '" fill="#a0a0c0" font-size="11">0</text>' +
      '<text x="' + (L - 4) + '" y="' + (H - 6) + '" fill="#a0a0c0" font-size="11" text-anchor="end">км/ч</text>');
    out.push('</svg>');
    return out.join('');
  }

  // Average speed per leg as bars.
  function barsSvg(rep) {
    var bars = M.legBars(rep);
    if (!bars.length) return '';
    var W = 860, H = 200, L = 44, R = 10, T = 12, B = 40, ymax = 1;
    bars.forEach(function (b) { if (b.kmh > ymax) ymax = b.kmh; });
    ymax = Math.ceil(ymax / 10) * 10;
    var slot = (W - L - R) / bars.length, bw = Math.max(2, slot * 0.7);
    var out = ['<svg class="chart" viewBox="0 0 ' + W + ' ' + H + '" width="100%" role="img" aria-label="Средняя скорость по сегментам">'];
    bars.forEach(function (b, k) {
      var h = b.kmh / ymax * (H - T - B), x = L + k * slot + (slot - bw) / 2;
      out.push('<rect x="' + num(x) + '" y="' + num(H - B - h) + '" width="' + num(bw) + '" height="' + num(h) + '" fill="' + b.color + '">' +
        '<title>' + esc(b.label) + ': ' + Tx.fixed(b.kmh, 1) + ' км/ч</title></rect>' +
        '<text x="' + num(x + bw / 2) + '" y="' + (H - B + 14) + '" fill="#a0a0c0" font-size="10" text-anchor="middle">' + esc(b.label) + '</text>' +
        '<text x="' + num(x + bw / 2) + '" y="' + num(H - B - h - 3) + '" fill="#e0e0e0" font-size="10" text-anchor="middle">' + Tx.fixed(b.kmh, 1) + '</text>');
    });
    out.push('<text x="4" y="' + (T + 4) + '" fill="#a0a0c0" font-size="11">км/ч</text></svg>');
    return out.join('');
  }

  // now: the moment the file is written (ms).
  function build(rep, now) {
    var c = M.cards(rep), tName = esc(rep.track.name), rName = esc(rep.route.name);
    var html = ['<!DOCTYPE html>', '<html lang="ru"><head><meta charset="utf-8">',
      '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; img-src data:">',
      '<meta name="viewport" content="width=device-width, initial-scale=1">',
      '<title>Race Report: ' + tName + '</title>', '<style>' + STYLE + '</style></head>',
      '<body><div class="page">', '<h1>Race Report</h1>', '<h2>' + tName + ' × ' + rName + '</h2>',
      '<p class="when">Дата гонки: ' + esc(M.raceDate(rep)) + (rep.startTime != null ? ' · старт ' + esc(M.fmtClock(rep.startTime)) : '') + '</p>',
      '<div class="cards">'];
    CARDS.forEach(function (k) {
      html.push('<div class="card' + (k[2] ? ' main' : '') + '"><div class="k">' + k[1] + '</div><div class="v">' + esc(c[k[0]]) + '</div></div>');
    });
    html.push('</div>', '<table class="legs"><thead><tr>' + M.LEG_COLUMNS.map(function (h) { return '<th title="' + esc(h[1]) + '">' + esc(h[0]) + '</th>'; }).join('') + '</tr></thead><tbody>');
    rep.legs.forEach(function (l) {
      var r = M.legRow(l);
      html.push('<tr' + (r.pace ? ' class="' + r.pace + '"' : '') + '>' + [r.num, r.part, r.dist, r.time, r.avg, r.stops, r.gain, r.eff]
        .map(function (v) { return '<td>' + esc(v) + '</td>'; }).join('') + '</tr>');
    });
    html.push('</tbody></table>');
    if (rep.missed.length) html.push('<p class="missed">Пропущенные КП: ' + esc(rep.missed.join(', ')) + '</p>');
    html.push('<h3>Прохождение КП</h3>', '<table class="passes"><thead><tr><th>КП</th><th>Время прохождения</th><th>От старта</th></tr></thead><tbody>');
    M.passTimes(rep).forEach(function (p) {
      html.push('<tr><td>' + esc(p.label) + '</td><td' + (p.missed ? ' class="missed-cp"' : '') + '>' + esc(p.time) + '</td><td>' + esc(p.fromStart) + '</td></tr>');
    });
    html.push('</tbody></table>');
    html.push(speedSvg(rep), barsSvg(rep));
    html.push('<footer>Orvex Desktop · ' + esc(new Date(now).toLocaleString('ru-RU')) + '</footer>', '</div></body></html>', '');
    return html.join('\n');
  }

  var OxRaceExport = { build: build, speedSvg: speedSvg, barsSvg: barsSvg };
  root.OxRaceExport = OxRaceExport;
  if (typeof module !== 'undefined') module.exports = OxRaceExport;
})(typeof window !== 'undefined' ? window : globalThis);
