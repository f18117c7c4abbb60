/* Verwaltungsseite: das Feld "vergleichsgruppe" gibt es nur im Wettbewerb (es bleibt
   versteckt im Formular und wird immer mitgeschickt), die Ueberschrift der
   Disziplinen folgt dem Wertungssystem; "Erweitert" oeffnet sich, wenn die Adresse
   dorthin oder in einen Abschnitt darin zeigt; der Schluessel laesst sich zeigen. */
(function () {
  'use strict';

  function wertungssystemUmschalten() {
    var auswahl = document.getElementById('wertungssystem');
    if (!auswahl) return;
    var feld = document.getElementById('vergleichsgruppe-feld');
    var ueberschrift = document.getElementById('disziplinen-ueberschrift');
    function anwenden() {
      var wettbewerb = auswahl.value === 'wettbewerb';
      if (feld) feld.hidden = !wettbewerb;
      if (ueberschrift) ueberschrift.textContent = wettbewerb ? 'Wettbewerbsdisziplinen' : 'Wettkampfdisziplinen';
    }
    auswahl.addEventListener('change', anwenden);
    anwenden();
  }

  function erweitertOeffnen() {
    var erweitert = document.getElementById('erweitert-section');
    if (!erweitert) return;
    var ziel = null;
    try {
      ziel = window.location.hash ? document.getElementById(decodeURIComponent(window.location.hash.slice(1))) : null;
    } catch (e) {
      ziel = null;
    }
    if (!ziel || (ziel !== erweitert && !erweitert.contains(ziel))) return;
    erweitert.open = true;
    ziel.scrollIntoView();
  }

  function schluesselUmschalten() {
    var knopf = document.getElementById('schluessel-umschalter');
    var feld = document.getElementById('db-schluessel');
    if (!knopf || !feld) return;
    knopf.addEventListener('click', function () {
      var verborgen = feld.type === 'password';
      feld.type = verborgen ? 'text' : 'password';
      knopf.textContent = verborgen ? 'Verbergen' : 'Anzeigen';
    });
  }

  wertungssystemUmschalten();
  erweitertOeffnen();
  window.addEventListener('hashchange', erweitertOeffnen);
  schluesselUmschalten();
})();
