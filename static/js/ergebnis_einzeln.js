/* Ergebnisse eines Teilnehmers: Eingabemaske und automatisches Speichern der Felder;
   Escape fuehrt zurueck dorthin, woher die Seite geoeffnet wurde. */
(function () {
  'use strict';

  function einrichten() {
    var formular = document.getElementById('ergebnis-formular');
    var zurueck = document.getElementById('zurueck-link');
    var zurueckUrl = formular ? formular.dataset.escapeUrl : zurueck ? zurueck.getAttribute('href') : null;

    // Ein Ergebnisfeld behandelt Escape selbst (erst speichern, dann gehen) und verhindert
    // damit diesen Weg.
    document.addEventListener('keydown', function (ereignis) {
      if (ereignis.key !== 'Escape' || ereignis.defaultPrevented) return;
      if (ereignis.ctrlKey || ereignis.metaKey || ereignis.altKey || !zurueckUrl) return;
      ereignis.preventDefault();
      window.location.href = zurueckUrl;
    });

    if (!formular) return;
    var einstellungen = {
      formSelector: '#ergebnis-formular',
      autosaveUrl: formular.dataset.autosaveUrl,
      veranstaltungsId: formular.dataset.veranstaltungsId,
      escapeUrl: zurueckUrl,
      letztesFeldElement: '#speichern-button'
    };
    window.initEingabemaskenFormular(einstellungen);
    window.initMessmethodeFormular(einstellungen);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
