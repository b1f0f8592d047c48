// The icon set: one SVG sprite of line icons on a 24 × 24 grid, drawn in the
// current text colour, inserted once at the top of the body.
(function (root) {
  'use strict';

  // name → inner SVG (strokes unless a shape sets fill itself)
  var SHAPES = {
    folder: '<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z"/>',
    pin: '<path d="M12 21s-6.5-6-6.5-11a6.5 6.5 0 0 1 13 0c0 5-6.5 11-6.5 11z"/><circle cx="12" cy="10" r="2.3"/>',
    'add-wp': '<path d="M11 20s-6-5.6-6-10.2a6 6 0 0 1 11.4-2.6"/><circle cx="11" cy="10" r="2"/><path d="M18 12v8M14 16h8"/>',
    track: '<path d="M4 19c3 0 3-5 6-5s2.5 3 5.5 3S18 8 20 5"/><circle cx="4" cy="19" r="1.5"/><circle cx="20" cy="5" r="1.5"/>',
    route: '<circle cx="6" cy="18" r="2"/><circle cx="18" cy="6" r="2"/><path d="M8 18h6.5a3.5 3.5 0 0 0 0-7h-5a3.5 3.5 0 0 1 0-7H16"/>',
    flag: '<path d="M5 21V4M5 4h11l-2 4 2 4H5"/>',
    edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
    lock: '<rect x="5" y="11" width="14" height="9" rx="1.5"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
    compass: '<circle cx="12" cy="12" r="9"/><path d="M15.5 8.5l-2 5-5 2 2-5z"/>',
    navigation: '<path d="M12 3l7 18-7-4-7 4z"/>',
    download: '<path d="M12 4v11M7.5 10.5 12 15l4.5-4.5M5 20h14"/>',
    signal: '<path d="M5 20v-4M10 20v-8M15 20v-12M20 20V4"/>',
    server: '<rect x="4" y="4" width="16" height="7" rx="1.5"/><rect x="4" y="13" width="16" height="7" rx="1.5"/><path d="M8 7.5h.01M8 16.5h.01"/>',
    eye: '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="3"/>',
    'eye-off': '<path d="M4 4l16 16M9.9 5.8A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.7 3.4M6.3 7.4A15 15 0 0 0 2.5 12S6 18.5 12 18.5a9 9 0 0 0 4.2-1"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/>',
    delete: '<path d="M4 7h16M9 7V4.5h6V7M6.5 7l1 13h9l1-13M10 11v5M14 11v5"/>',
    settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5h.01"/>',
    more: '<path d="M5 12h.01M12 12h.01M19 12h.01" stroke-width="3"/>',
    layers: '<path d="M12 3 2.5 8 12 13l9.5-5z"/><path d="M2.5 12 12 17l9.5-5M2.5 16 12 21l9.5-5"/>',
    close: '<path d="M6 6l12 12M18 6 6 18"/>',
    sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4"/>',
    moon: '<path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/>',
    monitor: '<rect x="3" y="4" width="18" height="12" rx="1.5"/><path d="M8 20h8M12 16v4"/>',
    sliders: '<path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0"/><circle cx="16" cy="6" r="2"/><circle cx="10" cy="12" r="2"/><circle cx="18" cy="18" r="2"/>',
    map: '<path d="M3 6l6-2.5 6 2.5 6-2.5v14.5L15 20.5l-6-2.5-6 2.5z"/><path d="M9 3.5V18M15 6v14.5"/>',
    'layers-o': '<path d="M12 4 3 8.5 12 13l9-4.5z"/><path d="M3 13l9 4.5 9-4.5" stroke-dasharray="2 2"/>',
    user: '<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5a7.5 7.5 0 0 1 15 0"/>',
    add: '<path d="M12 5v14M5 12h14"/>',
    open: '<path d="M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h7a1.5 1.5 0 0 1 1.5 1.5V11"/><path d="M3 18l2.5-7h16L19 18z"/>',
    help: '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 16.5h.01"/>',
    gauge: '<path d="M4 17a8 8 0 1 1 16 0"/><path d="M12 17l4-5"/><circle cx="12" cy="17" r="1.2"/>',
    'my-location': '<circle cx="12" cy="12" r="6.5"/><circle cx="12" cy="12" r="2.2"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3"/>',
    'lock-open': '<rect x="5" y="11" width="14" height="9" rx="1.5"/><path d="M8 11V8a4 4 0 0 1 7.7-1.5"/>',
    ruler: '<path d="M3 16.5 16.5 3l4.5 4.5L7.5 21z"/><path d="M7 12.5l2 2M10 9.5l2 2M13 6.5l2 2"/>',
    'cloud-sync': '<path d="M7 18h10.5a4 4 0 0 0 .5-8A6 6 0 0 0 6.3 9.5 4.3 4.3 0 0 0 7 18z"/><path d="M10 12.5h4l-1.5-1.5M14 15h-4l1.5 1.5"/>',
    search: '<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5.5 5.5"/>',
    road: '<path d="M8 3 4 21M16 3l4 18M12 4v3M12 10.5v3M12 17v3"/>',
    palette: '<path d="M12 3a9 9 0 0 0 0 18c1.3 0 1.8-1 1.3-2-.6-1.2.2-2.5 1.5-2.5H17a4 4 0 0 0 4-4C21 7 17 3 12 3z"/><path d="M7.5 11h.01M10 7h.01M14.5 7h.01M17 11h.01" stroke-width="2.5"/>',
    'chevron-down': '<path d="M6 9l6 6 6-6"/>',
    'chevron-up': '<path d="M6 15l6-6 6 6"/>',
    'chevron-left': '<path d="M15 6l-6 6 6 6"/>',
    'chevron-right': '<path d="M9 6l6 6-6 6"/>',
    play: '<path d="M7 4.5v15L19.5 12z"/>',
    'cloud-download': '<path d="M7 17.5a4.3 4.3 0 0 1-.7-8.5A6 6 0 0 1 18 9.5a4 4 0 0 1 0 8"/><path d="M12 11v9M9 17l3 3 3-3"/>',
    'cloud-upload': '<path d="M7 17.5a4.3 4.3 0 0 1-.7-8.5A6 6 0 0 1 18 9.5a4 4 0 0 1 0 8"/><path d="M12 20v-9M9 14l3-3 3 3"/>',
    'cloud-check': '<path d="M7 18h10.5a4 4 0 0 0 .5-8A6 6 0 0 0 6.3 9.5 4.3 4.3 0 0 0 7 18z"/><path d="M9.5 13.5l2 2 3.5-3.5"/>',
    refresh: '<path d="M20 11a8 8 0 0 0-14.6-4.5M4 4v3.5h3.5M4 13a8 8 0 0 0 14.6 4.5M20 20v-3.5h-3.5"/>',
    'rotate-left': '<path d="M4 4v5h5"/><path d="M4.6 14a8 8 0 1 0 .9-6.2L4 9"/>',
    check: '<path d="M4.5 12.5l5 5 10-11"/>',
    undo: '<path d="M9 14 4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>',
    'swap-vert': '<path d="M8 20V5M4.5 8.5 8 5l3.5 3.5M16 4v15M12.5 15.5 16 19l3.5-3.5"/>',
    'swap-horiz': '<path d="M20 8H5M8.5 4.5 5 8l3.5 3.5M4 16h15M15.5 12.5 19 16l-3.5 3.5"/>',
    scissors: '<circle cx="6" cy="6.5" r="2.5"/><circle cx="6" cy="17.5" r="2.5"/><path d="M8 8l12 10M8 16 20 6"/>',
    move: '<path d="M12 3v18M3 12h18M9 6l3-3 3 3M9 18l3 3 3-3M6 9l-3 3 3 3M18 9l3 3-3 3"/>',
    pause: '<path d="M8 5v14M16 5v14" stroke-width="3"/>',
    stop: '<rect x="6" y="6" width="12" height="12" rx="1.5"/>',
    save: '<path d="M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>',
    file: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>',
    copy: '<rect x="8" y="8" width="12" height="12" rx="1.5"/><path d="M16 8V5.5A1.5 1.5 0 0 0 14.5 4h-9A1.5 1.5 0 0 0 4 5.5v9A1.5 1.5 0 0 0 5.5 16H8"/>',
    globe: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9S9.5 5.5 12 3z"/>',
    chat: '<path d="M4 5h16v11H9l-5 4z"/>',
    group: '<circle cx="9" cy="8.5" r="3.2"/><path d="M3 19.5a6 6 0 0 1 12 0"/><path d="M15.5 5.5a3 3 0 0 1 0 6M17.5 14a6 6 0 0 1 3.5 5.5"/>',
    satellite: '<rect x="9" y="9" width="6" height="6" rx="1" transform="rotate(45 12 12)"/><path d="M6.5 6.5 3 3M17.5 17.5 21 21M4.5 8.5l4-4M15.5 19.5l4-4"/><path d="M16 4.5a3.5 3.5 0 0 1 3.5 3.5"/>',
    terrain: '<path d="M2.5 19 9 8l4 6.5 2.5-3.5L21.5 19z"/><path d="M7.3 11l1.7 1.5 1.6-1"/>',
    bike: '<circle cx="6" cy="16" r="3.5"/><circle cx="18" cy="16" r="3.5"/><path d="M6 16l4-7h5l3 7M10 9l3.5 7H6M14 6h2.5"/>',
    battery: '<rect x="3" y="7" width="16" height="10" rx="1.5"/><path d="M21 10.5v3M6 10v4M9 10v4"/>'
  };

  var OX_ICON_NAMES = Object.keys(SHAPES);

  function spriteMarkup() {
    return '<svg xmlns="http://www.w3.org/2000/svg" id="ox-icon-sprite" aria-hidden="true" style="display:none">' +
      OX_ICON_NAMES.map(function (name) {
        return '<symbol id="ox-i-' + name + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
          'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' + SHAPES[name] + '</symbol>';
      }).join('') + '</svg>';
  }

  function oxIcon(name, extraClass) {
    var safe = String(name).replace(/[^a-z-]/g, '');
    var cls = 'ox-icon' + (extraClass ? ' ' + String(extraClass).replace(/[^\w -]/g, '') : '');
    return '<svg class="' + cls + '" aria-hidden="true" focusable="false"><use href="#ox-i-' + safe + '"></use></svg>';
  }

  function installSprite(doc) {
    if (doc.getElementById('ox-icon-sprite')) return;
    doc.body.insertAdjacentHTML('afterbegin', spriteMarkup());
  }

  var OxIcons = { OX_ICON_NAMES: OX_ICON_NAMES, oxIcon: oxIcon, spriteMarkup: spriteMarkup, installSprite: installSprite };
  root.OxIcons = OxIcons;
  root.oxIcon = oxIcon;
  root.OX_ICON_NAMES = OX_ICON_NAMES;
  if (typeof module !== 'undefined') module.exports = OxIcons;
})(typeof window !== 'undefined' ? window : globalThis);
