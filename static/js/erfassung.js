/* Erfassung einer Riege: Eingabemaske und automatisches Speichern der Felder, die
   Messmethode je Zeile und fuer alle; Escape fuehrt zur Riegenuebersicht. Nach dem
   Speichern des Formulars steht der Fokus im Feld fuer die naechste Riege, nach einer
   Ablehnung im ersten abgelehnten Feld. Was vor "Speichern" und "Riege abschließen"
   gefragt wird, steht in erfassung_absenden.js. */
(function () {
  'use strict';

  function meldungAusblenden() {
    var meldung = document.getElementById('gespeichert-meldung');
    if (!meldung) return;
    window.setTimeout(function () {
      meldung.classList.add('ausblenden');
      window.setTimeout(function () {
        if (meldung.parentNode) meldung.parentNode.removeChild(meldung);
      }, 350);
    }, 3000);
  }

  function einrichten() {
    var formular = document.getElementById('erfassung-formular');
    if (!formular) return;
    var uebersicht = formular.dataset.escapeUrl;
    var gespeichert = formular.dataset.gespeichert === 'ja';

    // Ein Ergebnisfeld behandelt Escape selbst (erst speichern, dann gehen) und verhindert
    // damit diesen Weg.
    document.addEventListener('keydown', function (ereignis) {
      if (ereignis.key !== 'Escape' || ereignis.defaultPrevented) return;
      if (ereignis.ctrlKey || ereignis.metaKey || ereignis.altKey || !uebersicht) return;
      ereignis.preventDefault();
      window.location.href = uebersicht;
    });

    var einstellungen = {
      formSelector: '#erfassung-formular',
      autosaveUrl: formular.dataset.autosaveUrl,
      veranstaltungsId: formular.dataset.veranstaltungsId,
      escapeUrl: uebersicht,
      letztesFeldElement: '#speichern-button',
      autofocusErstesFeld: !gespeichert
    };
    window.initEingabemaskenFormular(einstellungen);
    window.initMessmethodeFormular(einstellungen);

    if (gespeichert) {
      // Lehnte das Speichern einen Wert ab, geht es dort weiter: Feld und Grund stehen
      // mitten im Bild, auch wenn die Riege laenger ist als der Bildschirm.
      var abgelehnt = formular.querySelector('input.feld-abgelehnt');
      var ziel = abgelehnt || document.getElementById('riege-wechsel-eingabe');
      if (ziel) ziel.focus();
      if (abgelehnt && abgelehnt.parentElement) abgelehnt.parentElement.scrollIntoView({ block: 'center' });
    }
    meldungAusblenden();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
