/* Riegenuebersicht: "Fertige Riegen ausblenden" blendet die gruenen Kaesten aus und
   merkt sich die Wahl im Browser ("1" an, "0" aus). */
(function () {
  'use strict';

  var SCHLUESSEL = 'kadu-riegenfilter-aktiv';

  function lesen() {
    try {
      return window.localStorage.getItem(SCHLUESSEL) === '1';
    } catch (e) {
      return false;
    }
  }

  function merken(an) {
    try {
      window.localStorage.setItem(SCHLUESSEL, an ? '1' : '0');
    } catch (e) {
      /* Ohne Speicher gilt die Wahl nur fuer diese Seite. */
    }
  }

  function einrichten() {
    var liste = document.getElementById('riegen-liste');
    var schalter = document.getElementById('riegenfilter-checkbox');
    var leer = document.getElementById('riegenfilter-leer');
    if (!schalter || !liste) return;

    function anwenden() {
      var an = schalter.checked;
      liste.classList.toggle('filter-aktiv', an);
      if (!leer) return;
      var uebrig = liste.querySelectorAll('.riegen-kasten:not(.status-gruen)').length;
      leer.hidden = !(an && uebrig === 0);
    }

    schalter.checked = lesen();
    anwenden();
    schalter.addEventListener('change', function () {
      anwenden();
      merken(schalter.checked);
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
