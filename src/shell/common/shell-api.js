// The page's shell object. The front door prepends a line that defines
// OXD_BOOT = { transport: {ipcBase, events, eventsUrl, configUrl, rasterBase, pieceSize}, config, platform }.
(function (boot) {
  'use strict';
  if (window.OxShell) return;

  var ipcBase = boot.transport.ipcBase;
  var listeners = new Map();   // event name -> Map(id -> handler)
  var nextListenerId = 1;

  // In a browser the door hands the page a key in the address fragment of
  // its first load. Cookies reach every port of the host, this origin's
  // storage does not: calls, events and settings need the key as well.
  var pageKey = boot.transport.configUrl ? takePageKey() : '';
  var config = boot.transport.configUrl ? loadConfig(boot.transport.configUrl) : boot.config;

  function takePageKey() {
    var found = /(?:^#|&)oxd-key=([0-9a-f]+)/.exec(location.hash);
    try {
      if (found) {
        localStorage.setItem('oxd-door-key', found[1]);
        history.replaceState(history.state, '', location.pathname + location.search);
      }
      return found ? found[1] : (localStorage.getItem('oxd-door-key') || '');
    } catch (e) {
      return found ? found[1] : '';
    }
  }

  // Page scripts read the settings as they load, so they are fetched before
  // this script returns.
  function loadConfig(url) {
    try {
      var xhr = new XMLHttpRequest();
      xhr.open('GET', url, false);
      xhr.setRequestHeader('X-Oxd-Key', pageKey);
      xhr.send();
      return xhr.status === 200 ? JSON.parse(xhr.responseText) : {};
    } catch (e) {
      return {};
    }
  }

  // A lone UTF-16 surrogate (a name cut in the middle of an emoji) becomes
  // U+FFFD, as it does in every raw text body, instead of an escape that is
  // no character. JSON.stringify escapes exactly those; an escape is one when
  // an odd run of backslashes precedes it.
  function jsonBody(args) {
    return JSON.stringify(args || {}).replace(/(\\+)u(d[89a-f][0-9a-f]{2})/g, function (all, slashes) {
      return slashes.length % 2 ? slashes + 'ufffd' : all;
    });
  }

  function readError(response) {
    return response.text().then(function (text) {
      throw text || ('Ошибка связи с программой: HTTP ' + response.status);
    });
  }

  // The window's web view hands a request's whole body to the program's
  // main loop in one message: a session of 50 MB stood the window still for
  // seconds. A body past pieceSize goes ahead in pieces, one after another,
  // and the call names it instead of carrying it. Answers the response of
  // the call, or of the piece that was refused.
  var pieceSize = boot.transport.pieceSize || 0;

  function asBytes(body) {
    if (typeof body === 'string') return new TextEncoder().encode(body);
    if (body instanceof ArrayBuffer) return new Uint8Array(body);
    if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    return null;
  }

  function bodyId() {
    var bytes = crypto.getRandomValues(new Uint8Array(16));
    return Array.prototype.map.call(bytes, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }

  function send(path, body, headers) {
    var maybeLarge = pieceSize > 0 && body != null && (typeof body !== 'string' || body.length * 3 > pieceSize);
    var bytes = maybeLarge ? asBytes(body) : null;
    if (!bytes || bytes.byteLength <= pieceSize) {
      return fetch(ipcBase + path, { method: 'POST', body: body, headers: headers, credentials: 'same-origin' });
    }
    var id = bodyId();
    var total = bytes.byteLength;
    function piece(offset) {
      if (offset >= total) {
        return fetch(ipcBase + path, { method: 'POST', headers: Object.assign({}, headers, { 'X-Oxd-Body': id }), credentials: 'same-origin' });
      }
      return fetch(ipcBase + 'body/' + id, {
        method: 'POST',
        body: bytes.subarray(offset, Math.min(offset + pieceSize, total)),
        headers: { 'Content-Type': 'application/octet-stream', 'X-Oxd-Piece': offset + ' ' + total },
        credentials: 'same-origin'
      }).then(function (response) { return response.ok ? piece(offset + pieceSize) : response; });
    }
    return piece(0);
  }

  // Byte results (tiles, files) come as the raw reply body: a Uint8Array.
  function post(path, body, headers) {
    if (pageKey) headers = Object.assign({ 'X-Oxd-Key': pageKey }, headers);
    // The window's scheme handler cannot take a Blob body (the web view
    // crashes reading it): it gets the bytes.
    var ready = boot.transport.events === 'native' && typeof Blob !== 'undefined' && body instanceof Blob
      ? body.arrayBuffer() : Promise.resolve(body);
    return ready.then(function (bytes) { return send(path, bytes, headers); })
      .catch(function (err) { throw 'Нет связи с программой: ' + (err && err.message ? err.message : err); })
      .then(function (response) {
        if (!response.ok) return readError(response);
        if ((response.headers.get('Content-Type') || '').indexOf('application/octet-stream') === 0) {
          return response.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
        }
        return response.text().then(function (text) { return text ? JSON.parse(text) : null; });
      });
  }

  function invoke(name, args) {
    return post(encodeURIComponent(name), jsonBody(args), { 'Content-Type': 'application/json' });
  }

  // A raw byte body with its headers (tile batches, binary files).
  function invokeRaw(name, bytes, headers) {
    var h = Object.assign({ 'Content-Type': 'application/octet-stream' }, headers || {});
    return post(encodeURIComponent(name), bytes, h);
  }

  // Facilities live beside the commands under "shell/", which no command
  // name can contain.
  function facility(name, args) {
    return post('shell/' + encodeURIComponent(name), jsonBody(args), { 'Content-Type': 'application/json' });
  }
  function facilityRaw(name, bytes, headers) {
    return post('shell/' + encodeURIComponent(name), bytes,
      Object.assign({ 'Content-Type': 'application/octet-stream' }, headers || {}));
  }

  function emit(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function listen(name, handler) {
    var id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function () { unlisten(name, id); });
  }

  function unlisten(name, id) {
    var handlers = listeners.get(name);
    if (handlers) handlers.delete(id);
  }

  Object.defineProperty(window, '__oxdEmit', { value: emit });

  if (boot.transport.events === 'sse' && typeof EventSource !== 'undefined') {
    var source = new EventSource(boot.transport.eventsUrl + '?key=' + encodeURIComponent(pageKey));
    source.onmessage = function (message) {
      var data;
      try { data = JSON.parse(message.data); } catch (e) { return; }
      emit(data.event, data.payload);
    };
  }

  // Offline raster tiles are plain images the view loads in parallel: the
  // address of one tile of a map file (the page key rides in it, as an image
  // sends no headers).
  function offlineTileUrl(mapPath, z, x, y) {
    return boot.transport.rasterBase + z + '/' + x + '/' + y + '?path=' + encodeURIComponent(mapPath) +
      (pageKey ? '&key=' + encodeURIComponent(pageKey) : '');
  }

  var sep = boot.platform.sep || '/';
  function trimSep(s) { while (s.length > 1 && s.endsWith(sep)) s = s.slice(0, -1); return s; }
  var path = {
    sep: sep,
    documentDir: function () { return facility('path.documentDir'); },
    workDir: function () { return facility('path.workDir'); },
    join: function () {
      var parts = Array.prototype.slice.call(arguments).filter(function (p) { return p !== ''; });
      var joined = parts.join(sep);
      var prefix = joined.startsWith(sep) ? sep : '';
      return Promise.resolve(prefix + joined.split(sep).filter(Boolean).join(sep));
    },
    dirname: function (p) {
      p = trimSep(p);
      var i = p.lastIndexOf(sep);
      return Promise.resolve(i < 0 ? '' : (i === 0 ? sep : p.slice(0, i)));
    },
    basename: function (p, ext) {
      p = trimSep(p);
      var base = p.slice(p.lastIndexOf(sep) + 1);
      if (ext && base.endsWith(ext)) base = base.slice(0, -ext.length);
      return Promise.resolve(base);
    }
  };

  function toBytes(list) { return list instanceof Uint8Array ? list : Uint8Array.from(list || []); }

  var fs = {
    exists: function (p) { return facility('fs.exists', { path: p }); },
    mkdir: function (p, options) { return facility('fs.mkdir', { path: p, recursive: !!(options && options.recursive) }); },
    readDir: function (p) { return facility('fs.readDir', { path: p }); },
    readTextFile: function (p) { return facility('fs.readTextFile', { path: p }); },
    readFile: function (p) { return facility('fs.readFile', { path: p }).then(toBytes); },
    writeFile: function (p, data) {
      return facilityRaw('fs.writeFile', toBytes(data), { 'x-ox-path': encodeURIComponent(p) });
    },
    // One piece of a file too large for one request, written where the file
    // written so far ends (`offset`); offset 0 starts the file afresh.
    writeFilePiece: function (p, data, offset) {
      return facilityRaw('fs.writeFile', toBytes(data), { 'x-ox-path': encodeURIComponent(p), 'x-ox-offset': String(offset) });
    },
    writeTextFile: function (p, text, options) {
      return facility('fs.writeTextFile', { path: p, data: String(text), append: !!(options && options.append) });
    },
    copyFile: function (from, to) { return facility('fs.copyFile', { from: from, to: to }); },
    rename: function (from, to) { return facility('fs.rename', { from: from, to: to }); },
    remove: function (p, options) { return facility('fs.remove', { path: p, recursive: !!(options && options.recursive) }); },
    stat: function (p) { return facility('fs.stat', { path: p }); }
  };

  var dialog = {
    open: function (options) { return facility('dialog.open', options || {}); },
    save: function (options) { return facility('dialog.save', options || {}); },
    message: function (message, options) { return facility('dialog.message', Object.assign({}, options || {}, { message: String(message) })); },
    ask: function (message, options) { return facility('dialog.ask', Object.assign({}, options || {}, { message: String(message) })); },
    confirm: function (message, options) { return facility('dialog.confirm', Object.assign({}, options || {}, { message: String(message) })); },
    // The page's own file dialog asks the back end for its places and for
    // where a typed name would be saved (checked as the write will be).
    places: function () { return facility('dialog.places'); },
    target: function (folder, name) { return facility('dialog.target', { folder: String(folder), name: String(name) }); }
  };

  var opener = {
    openUrl: function (url) { return facility('opener.openUrl', { url: String(url) }); },
    openPath: function (p) { return facility('opener.openPath', { path: String(p) }); },
    revealItemInDir: function (p) { return facility('opener.revealItemInDir', { path: String(p) }); }
  };

  // Without a screen behind the door there is no native dialog, file manager
  // or browser to hand things to: every feature that asks for one gets the
  // page's own dialog over the same scoped folders (the page module
  // OxFileChooser, loaded after this script), and web addresses open in a
  // new tab of this browser.
  if (boot.platform && boot.platform.dialogs === 'page') {
    var pageDialog = function (method, args) {
      var chooser = window.OxFileChooser;
      if (!chooser || typeof chooser[method] !== 'function') {
        return Promise.reject('Нет экрана: окна и диалоги недоступны в этом режиме');
      }
      return Promise.resolve().then(function () { return chooser[method].apply(chooser, args); });
    };
    dialog.open = function (options) { return pageDialog('open', [options || {}]); };
    dialog.save = function (options) { return pageDialog('save', [options || {}]); };
    dialog.message = function (message, options) { return pageDialog('message', [String(message), options || {}, 'ok']); };
    dialog.ask = function (message, options) { return pageDialog('message', [String(message), options || {}, 'yesNo']); };
    dialog.confirm = function (message, options) { return pageDialog('message', [String(message), options || {}, 'okCancel']); };
    opener.openPath = function (p) { return pageDialog('show', [String(p)]); };
    opener.revealItemInDir = function (p) { return pageDialog('show', [String(p), { reveal: true }]); };
    opener.openUrl = function (url) {
      var parsed = null;
      try { parsed = new URL(String(url)); } catch (e) { parsed = null; }
      if (!parsed || (parsed.protocol !== 'http:' && parsed.protocol !== 'https:')) {
        return Promise.reject('Открыть можно только http/https ссылки');
      }
      window.open(parsed.href, '_blank', 'noopener,noreferrer');
      return Promise.resolve();
    };
  }

  var processApi = {
    exit: function (code) { return facility('process.exit', { code: code | 0 }); },
    restart: function () { return facility('process.restart'); }
  };

  // Without a native window (serve mode) full screen is the document's own.
  var win = boot.transport.events === 'sse' ? {
    setFullscreen: function (on) {
      var d = document;
      if (on && !d.fullscreenElement) return d.documentElement.requestFullscreen().catch(function () {});
      if (!on && d.fullscreenElement) return d.exitFullscreen().catch(function () {});
      return Promise.resolve();
    },
    isFullscreen: function () { return Promise.resolve(!!document.fullscreenElement); },
    minimize: function () { return Promise.resolve(); },
    close: function () { window.close(); return Promise.resolve(); }
  } : {
    setFullscreen: function (on) { return facility('window.setFullscreen', { value: !!on }); },
    isFullscreen: function () { return facility('window.isFullscreen'); },
    minimize: function () { return facility('window.minimize'); },
    close: function () { return facility('window.close'); }
  };

  var shell = {
    invoke: invoke,
    invokeRaw: invokeRaw,
    offlineTileUrl: offlineTileUrl,
    listen: listen,
    unlisten: function (unlistenFn) { if (typeof unlistenFn === 'function') unlistenFn(); },
    dialog: Object.freeze(dialog),
    fs: Object.freeze(fs),
    path: Object.freeze(path),
    opener: Object.freeze(opener),
    process: Object.freeze(processApi),
    window: Object.freeze(win),
    config: Object.freeze(config || {}),
    platform: Object.freeze(boot.platform || {})
  };
  Object.defineProperty(window, 'OxShell', { value: Object.freeze(shell), enumerable: true });
})(OXD_BOOT);
