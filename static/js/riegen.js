/* Riegen-Druckansicht: der Knopf "Drucken" oeffnet den Druckdialog, ein Klick auf
   eine Teilnehmerzeile oeffnet dessen Ergebnisse. */
(function () {
  'use strict';

  document.querySelectorAll('[data-drucken]').forEach(function (knopf) {
    knopf.addEventListener('click', function () {
      window.print();
    });
  });

  document.querySelectorAll('tr.riegen-zeile[data-href]').forEach(function (zeile) {
    zeile.addEventListener('click', function () {
      window.location.href = zeile.getAttribute('data-href');
    });
  });
})();
