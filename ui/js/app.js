// Start of the page: asks the back end who it is.
(function () {
  'use strict';
  var version = document.getElementById('app-version');
  var status = document.getElementById('app-status');
  if (!OxBackend.hasShell()) {
    status.textContent = 'Страница открыта вне программы: функции программы недоступны.';
    return;
  }
  invokeBackend('get_app_version').then(function (v) {
    version.textContent = 'Версия: ' + v;
    status.textContent = 'Связь с программой установлена.';
  }).catch(function (err) {
    status.textContent = 'Ошибка связи с программой: ' + err;
  });
})();
