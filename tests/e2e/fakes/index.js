// Starts the fake tile service and application server together and gives the
// program's test config that points every tile host at them.
'use strict';
const { startTileServer } = require('./tile-server');
const { startAppServer } = require('./app-server');
const { startOsrmServer } = require('./osrm-server');
const { startGeocoderServer } = require('./geocoder-server');

// Every host key of config/defaults.json "tileHosts"; a host with a subdomain
// placeholder keeps it, so the tile shows which subdomain answered.
const HOST_KEYS = {
  osm: '/osm-{s}', opentopomap: '/otm-{s}', osmFrance: '/osmfr-{s}', yandexMap: '/ymap', yandexSatellite: '/ysat',
  yandexSatelliteServers: '/ysat{s}', kosmosnimki: '/kosmo-{s}', twoGis: '/2gis', google: '/google{s}', bing: '/bing',
  esri: '/esri', esriClarity: '/clarity', thunderforest: '/tf-{s}', mtbmap: '/mtb', michelin: '/michelin', topoScans: '/topo',
  osmGps: '/gps-{s}', waymarked: '/waymarked', windy: '/windy', openSnowMap: '/snow',
};

async function startFakes(appOptions = {}) {
  const tiles = await startTileServer();
  const app = await startAppServer({ tileBase: tiles.base, ...appOptions });
  const osrm = await startOsrmServer();
  const geocoder = await startGeocoderServer();
  const tileHosts = Object.fromEntries(Object.entries(HOST_KEYS).map(([k, p]) => [k, tiles.base + p]));
  return {
    tiles, app, osrm, geocoder,
    config: {
      hosts: { appServer: app.base, mapServer: app.base, updateServer: app.base, routing: osrm.base,
        photon: geocoder.base + '/photon', nominatim: geocoder.base + '/nominatim' },
      tileHosts,
      keys: { thunderforest: '0123456789abcdef0123456789abcdef', thunderforestSecond: 'fedcba9876543210fedcba9876543210' },
    },
    async close() { await geocoder.close(); await osrm.close(); await app.close(); await tiles.close(); },
  };
}

module.exports = { startFakes, HOST_KEYS };
