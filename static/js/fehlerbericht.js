/* Fehlerbericht: ein Klick in den Bericht markiert ihn ganz; der Knopf kopiert ihn,
   im sicheren Kontext ueber die Zwischenablage des Browsers, sonst ueber den
   Kopierbefehl. Misslingt es, bleibt der Text markiert zum Kopieren von Hand. */
(function () {
  'use strict';

  var KOPIERT = 'In die Zwischenablage kopiert.';
  var VON_HAND = 'Konnte nicht automatisch kopiert werden - der Text ist markiert, bitte mit Strg+C bzw. Cmd+C kopieren.';

  function einrichten() {
    var feld = document.getElementById('fehlerbericht');
    var knopf = document.getElementById('kopieren-knopf');
    var status = document.getElementById('kopieren-status');
    if (!feld || !knopf || !status) return;

    function markieren() {
      feld.focus();
      feld.select();
    }
    function melden(text) {
      status.textContent = text;
    }
    function perBefehl() {
      markieren();
      var geklappt = false;
      try {
        geklappt = document.execCommand('copy');
      } catch (e) {
        geklappt = false;
      }
      melden(geklappt ? KOPIERT : VON_HAND);
    }

    feld.addEventListener('click', markieren);
    knopf.addEventListener('click', function () {
      var zwischenablage = window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText;
      if (!zwischenablage) {
        perBefehl();
        return;
      }
      var versuch;
      try {
        versuch = navigator.clipboard.writeText(feld.value);
      } catch (e) {
        versuch = Promise.reject(e);
      }
      Promise.resolve(versuch).then(function () {
        melden(KOPIERT);
      }, function () {
        markieren();
        melden(VON_HAND);
      });
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
