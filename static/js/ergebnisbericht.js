// Ergebnisbericht: "Drucken" vermerkt den Druck beim Server und oeffnet gleich den
// Druckdialog; auf die Antwort wird nicht gewartet, ein Fehler haelt nichts auf.
(function () {
  'use strict';

  var knopf = document.getElementById('bericht-drucken');
  if (!knopf) return;
  knopf.addEventListener('click', function () {
    var url = knopf.getAttribute('data-markieren-url');
    if (url && window.fetch) {
      window.fetch(url, { method: 'POST', credentials: 'same-origin', keepalive: true }).catch(function () {});
    }
    window.print();
  });
})();
