// The keyboard-shortcut sheet and the first-run introduction.
(function (root) {
  'use strict';

  var doc = root.document;

  var SHORTCUTS = [
    ['H / Пробел', 'Обзор (двигать карту)'], ['W', 'Добавить точку'], ['T', 'Новый трек'], ['R', 'Новый маршрут'],
    ['M', 'Линейка'], ['D', 'Выделить область (скачивание)'], ['L', 'Слои и карты'], ['K', 'Блокировка объектов'],
    ['F', 'Вписать все объекты'], ['Delete', 'Удалить выбранный объект'], ['Ctrl+Z', 'Отменить'], ['Ctrl+S', 'Сохранить GPX'],
    ['Enter', 'Завершить трек или маршрут'], ['ESC', 'Отмена / закрыть'], ['?', 'Эта справка']
  ];

  // A centred card over a dimmed background; closing calls onClose once.
  function sheet(id, inner, onClose) {
    var scrim = doc.createElement('div');
    scrim.className = 'sheet-scrim';
    scrim.id = id;
    scrim.innerHTML = '<div class="sheet" role="dialog" aria-modal="true">' + inner + '</div>';
    var closed = false;
    function close() {
      if (closed) return;
      closed = true;
      scrim.remove();
      if (onClose) onClose();
    }
    scrim.addEventListener('click', function (e) {
      if (e.target === scrim || e.target.closest('[data-sheet-close]')) close();
    });
    doc.body.appendChild(scrim);
    var first = scrim.querySelector('[data-sheet-close]');
    if (first) first.focus({ preventScroll: true });
    return close;
  }

  var closeShortcuts = null;
  function showShortcutsHelp() {
    if (doc.getElementById('shortcuts-sheet')) return;
    var rows = SHORTCUTS.map(function (r) {
      return '<tr><td><kbd>' + escapeHtml(r[0]) + '</kbd></td><td>' + escapeHtml(r[1]) + '</td></tr>';
    }).join('');
    closeShortcuts = sheet('shortcuts-sheet', '<h2>Горячие клавиши</h2><table class="shortcuts">' + rows + '</table>' +
      '<div class="sheet-actions"><button class="btn-primary" data-sheet-close>Закрыть</button></div>',
      function () { closeShortcuts = null; });
  }

  var closeIntro = null;
  function showOnboarding() {
    if (doc.getElementById('onboarding-sheet')) return;
    function tip(icon, html) { return '<li>' + oxIcon(icon) + '<span>' + html + '</span></li>'; }
    closeIntro = sheet('onboarding-sheet',
      '<button class="icon-btn sheet-x" data-sheet-close title="Закрыть">' + oxIcon('close') + '</button>' +
      '<div class="intro-logo">' + oxIcon('compass') + '</div>' +
      '<h2>Orvex Desktop</h2><p class="muted">Навигация для тех, кто едет первым</p><ul class="intro-tips">' +
      tip('add-wp', '<b>W</b> — добавить точку на карту') +
      tip('track', '<b>T</b> — нарисовать трек') +
      tip('route', '<b>R</b> — создать маршрут по точкам') +
      tip('file', 'Перетащите GPX-файл на карту — он загрузится') +
      tip('layers', 'Карту выбирают кнопкой «Карта и слои» на панели') +
      tip('help', 'Клавиша <kbd>?</kbd> — все горячие клавиши') +
      '</ul><div class="sheet-actions"><button class="btn-primary" data-sheet-close>Начать работу</button></div>',
      function () { closeIntro = null; OxUtil.setItem('oxd-onboarding-done', '1'); });
    // Until it is dismissed it comes back at the next start.
    OxUtil.setItem(OxShellModel.ONBOARDING_SHOWN, '1');
  }

  // Escape closes the sheets first.
  function closeSheets() {
    var any = false;
    if (closeShortcuts) { closeShortcuts(); any = true; }
    if (closeIntro) { closeIntro(); any = true; }
    return any;
  }

  function maybeShowOnboarding(startState) {
    if (OxShellModel.onboardingDue(OxUtil.getItem, startState || {})) showOnboarding();
  }

  var OxHelp = { SHORTCUTS: SHORTCUTS, showShortcutsHelp: showShortcutsHelp, showOnboarding: showOnboarding,
    maybeShowOnboarding: maybeShowOnboarding, closeSheets: closeSheets };
  root.OxHelp = OxHelp;
  root.showShortcutsHelp = showShortcutsHelp;
  root.showOnboarding = showOnboarding;
  if (typeof module !== 'undefined') module.exports = OxHelp;
})(typeof window !== 'undefined' ? window : globalThis);
