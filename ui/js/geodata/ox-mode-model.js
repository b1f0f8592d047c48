// The map's interaction mode as a state machine, the guard that keeps a
// drawing session in front, which key does what, and where a context menu
// opens. The wiring to the page lives in ox-modes.js.
(function (root) {
  'use strict';

  var MODE_NAMES = {
    hand: 'Обзор',
    waypoint: 'Добавить точку (клик)',
    track: 'Рисовать трек (ESC — отмена)',
    route: 'Создать маршрут (клик по КП)',
    routeedit: 'Редактирование маршрута',
    ruler: 'Линейка'
  };

  var noop = function () {};
  // activeSession() -> {name, mode, focus()} or null; entered(mode, previous); toast(text)
  var hooks = { activeSession: function () { return null; }, entered: noop, toast: noop };
  var current = 'hand';

  function setHooks(h) { hooks = Object.assign({}, hooks, h); }
  function reset() { current = 'hand'; }
  function mode() { return current; }

  function setMode(m) {
    if (!Object.prototype.hasOwnProperty.call(MODE_NAMES, m)) return false;
    var previous = current;
    current = m;
    hooks.entered(m, previous);
    if (m !== 'hand') hooks.toast('Режим: ' + MODE_NAMES[m]);
    return true;
  }

  // While a track is drawn or a route built, its mode and window come back
  // and nothing else happens.
  function focusActiveGeometrySession() {
    var s = hooks.activeSession();
    if (!s) return false;
    if (current !== s.mode) setMode(s.mode);
    if (typeof s.focus === 'function') s.focus();
    hooks.toast('Сначала завершите или отмените ' + s.name);
    return true;
  }

  function toHand() { setMode('hand'); hooks.toast('Обзор'); }

  function toggleMode(m) {
    if (focusActiveGeometrySession()) return false;
    if (current === m) toHand(); else setMode(m);
    return true;
  }
  function requestHandMode() {
    if (focusActiveGeometrySession()) return false;
    toHand();
    return true;
  }

  // What a map click does in each mode.
  var CLICK = { hand: null, waypoint: 'addWaypoint', track: 'addTrackPoint', route: 'routeNeedsWaypoint', routeedit: 'addRoutePoint', ruler: 'ruler' };
  function clickAction() { return CLICK[current]; }
  var CLICK_FINISHES = { track: true, route: true, routeedit: true };

  // The second click of a double click lands where the first did and only
  // finishes the drawing: the first click already placed the point, so the
  // double click leaves exactly one point wherever it lands (on a waypoint too).
  // click: {x, y, detail} in page pixels with the event's click count;
  // previous: the page pixel of the click before, or null.
  var DBL_CLICK_PX = 6;
  function drawClickAdds(click, previous) {
    if (!(click.detail >= 2) || !previous) return true;
    return Math.hypot(click.x - previous.x, click.y - previous.y) > DBL_CLICK_PX;
  }

  // A text field the program put the focus in on its own (the quick rename
  // fills in the name, focuses and selects it) is only offered: until the user
  // works in it, Delete still means the object, as everywhere on the map.
  // Typing, a click into the field or moving the caret takes it up; keys that
  // say nothing about the text (Delete itself, Esc, Tab, the modifier keys
  // alone) leave it offered.
  var NOT_TAKING_UP = { Delete: true, Escape: true, Tab: true, Shift: true, Control: true, Alt: true, Meta: true, AltGraph: true, CapsLock: true };
  function keyTakesUpField(e) { return !NOT_TAKING_UP[e.key]; }

  // Keys by their code, so a Russian layout works the same; letters only without Ctrl.
  var LETTERS = { KeyH: 'hand', KeyW: 'waypoint', KeyT: 'newTrack', KeyR: 'newRoute', KeyM: 'ruler', KeyD: 'downloadArea',
    KeyL: 'layers', KeyK: 'lock', KeyF: 'fitAll' };
  // field: false when the focus is in no text field, 'offered' for a field the
  // user has not taken up yet (see above), true (or 'editing') for one they work in.
  function keyAction(e, field) {
    if (e.key === 'Escape') return 'escape';
    var plain = !(e.ctrlKey || e.altKey || e.metaKey || e.shiftKey);
    if (field === 'offered') return plain && e.key === 'Delete' ? 'deleteTarget' : null;
    if (field) return null;
    // Enter ends a drawing as its double click and its "Готово" do.
    if (e.key === 'Enter') return plain && CLICK_FINISHES[current] ? 'finishDrawing' : null;
    if ((e.ctrlKey || e.metaKey) && !e.altKey) {
      if (e.code === 'KeyZ') return 'undo';
      if (e.code === 'KeyS') return 'saveGpx';
      return null;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return null;
    if (e.key === 'Delete') return 'deleteTarget';
    if (e.code === 'Space' || e.key === ' ') return 'hand';
    return LETTERS[e.code] || null;
  }

  // A menu opens at the pointer, moved left and up so it keeps its room to the edges.
  function menuPosition(x, y, viewWidth, viewHeight, kind) {
    var room = kind === 'track' ? 260 : 340;
    return { left: Math.max(0, Math.min(x, viewWidth - 220)), top: Math.max(0, Math.min(y, viewHeight - room)) };
  }

  var OxModeModel = {
    MODE_NAMES: MODE_NAMES, setHooks: setHooks, reset: reset, mode: mode,
    setMode: setMode, toggleMode: toggleMode, requestHandMode: requestHandMode,
    focusActiveGeometrySession: focusActiveGeometrySession,
    clickAction: clickAction, CLICK_FINISHES: CLICK_FINISHES, keyAction: keyAction, menuPosition: menuPosition,
    drawClickAdds: drawClickAdds, keyTakesUpField: keyTakesUpField, DBL_CLICK_PX: DBL_CLICK_PX,
    LOCK_HINT: '🔒 Объекты заблокированы — откройте замок (K)'
  };
  root.OxModeModel = OxModeModel;
  if (typeof module !== 'undefined') module.exports = OxModeModel;
})(typeof window !== 'undefined' ? window : globalThis);
