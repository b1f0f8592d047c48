// The one undo stack that every geodata editor shares. Editors register how
// to undo their kinds of action and how to tell that an action's target is
// gone; undo skips gone actions instead of reviving anything.
(function (root) {
  'use strict';

  var MAX_UNDO = 50;

  var LABELS = {
    addWaypoint: 'добавление точки',
    deleteWaypoint: 'удаление точки',
    deleteWaypoints: 'удаление точек',
    moveWaypoint: 'перемещение точки',
    addTrackPoint: 'точка трека',
    trackGeometry: 'правка трека',
    createTrack: 'участок отдельным треком',
    splitTrack: 'разбиение трека',
    joinTracks: 'соединение треков',
    deleteTrack: 'удаление трека',
    cancelDrawing: 'отмена рисования трека',
    deleteRoute: 'удаление маршрута',
    addRoutePoint: 'точка маршрута'
  };

  var stack = [];
  // type -> {gone(action) -> bool, apply(action) -> toast text, name(action) -> text or ''}
  var kinds = {};
  var sessionToken = null;   // function(action) -> token of the drawing session it concerns, or null

  function registerKind(type, handler) { kinds[type] = handler; }
  function setSessionTokenSource(fn) { sessionToken = fn; }

  function push(action) {
    if (!action || !action.type) return;
    // A drawing's or building's actions carry its token, so cancelling it takes them out.
    var token = sessionToken ? sessionToken(action) : action.sessionToken;
    if (token != null) action.trackSessionToken = token;
    stack.push(action);
    while (stack.length > MAX_UNDO) stack.shift();
  }

  // An action nobody can undo any more (its editor is absent or its target went away).
  function isGone(action) {
    var k = kinds[action.type];
    if (!k) return true;
    try { return !!k.gone(action); } catch (e) { return true; }
  }

  function lastApplicable() {
    for (var i = stack.length - 1; i >= 0; i--) if (!isGone(stack[i])) return stack[i];
    return null;
  }

  // Pops gone actions until an applicable one, undoes it. Answers the toast text.
  function undoLast() {
    while (stack.length) {
      var action = stack.pop();
      if (isGone(action)) continue;
      return kinds[action.type].apply(action);
    }
    return 'Нечего отменять';
  }

  function removeSession(token) {
    stack = stack.filter(function (a) { return a.trackSessionToken !== token; });
  }
  function clear() { stack = []; }
  function removeLast() { return stack.pop() || null; }

  // What the undo button says about the last applicable action.
  function buttonState() {
    var action = lastApplicable();
    if (!action) return { enabled: false, title: 'Нечего отменять' };
    var label = LABELS[action.type] || 'последнее действие';
    var k = kinds[action.type];
    var name = k && k.name ? k.name(action) : '';
    return { enabled: true, title: 'Отменить: ' + label + (name !== '' && name != null ? ' «' + name + '»' : '') + ' (Ctrl+Z)' };
  }

  var OxUndo = {
    MAX_UNDO: MAX_UNDO, LABELS: LABELS,
    registerKind: registerKind, setSessionTokenSource: setSessionTokenSource,
    push: push, undoLast: undoLast, lastApplicable: lastApplicable, removeSession: removeSession,
    clear: clear, removeLast: removeLast, buttonState: buttonState,
    size: function () { return stack.length; },
    actions: function () { return stack.slice(); }
  };
  root.OxUndo = OxUndo;
  if (typeof module !== 'undefined') module.exports = OxUndo;
})(typeof window !== 'undefined' ? window : globalThis);
