'use strict';
// A deterministic GPX of one long track in pieces of 100 000 points, with
// elevation and time on every point: the large file the GPX benchmarks read.
const fs = require('node:fs');

function writeBigGpx(file, points) {
  const fd = fs.openSync(file, 'w');
  const start = Date.UTC(2023, 4, 1, 6, 0, 0);
  let chunk = '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>Большой трек</name>\n<trkseg>\n';
  for (let i = 0; i < points; i++) {
    if (i > 0 && i % 100000 === 0) chunk += '</trkseg>\n<trkseg>\n';
    const lat = (55 + Math.sin(i / 5000) * 0.5 + i * 1e-7).toFixed(7);
    const lng = (37 + Math.cos(i / 7000) * 0.5 + i * 1e-7).toFixed(7);
    const ele = (150 + Math.sin(i / 300) * 40).toFixed(1);
    chunk += `<trkpt lat="${lat}" lon="${lng}"><ele>${ele}</ele><time>${new Date(start + i * 1000).toISOString()}</time></trkpt>\n`;
    if (chunk.length > 1 << 20) { fs.writeSync(fd, chunk); chunk = ''; }
  }
  chunk += '</trkseg>\n</trk>\n</gpx>\n';
  fs.writeSync(fd, chunk);
  fs.closeSync(fd);
}

module.exports = { writeBigGpx };
