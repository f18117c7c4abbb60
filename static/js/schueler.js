/* Teilnehmerliste: eine Zeile oeffnet die Ergebniseingabe des Teilnehmers, das
   Suchfeld blendet Zeilen im Browser aus (ohne den Server zu fragen). */
(function () {
  'use strict';

  var tabelle = document.getElementById('schueler-tabelle');
  var feld = document.getElementById('schueler-filter');
  var keineTreffer = document.getElementById('schueler-keine-treffer');
  if (!tabelle) return;

  tabelle.addEventListener('click', function (ereignis) {
    // Links, Knoepfe und Formulare der Zeile tun ihr Eigenes.
    if (ereignis.target.closest('a, button, input, select, textarea, form')) return;
    var zeile = ereignis.target.closest('tr[data-href]');
    if (zeile) window.location.href = zeile.getAttribute('data-href');
  });

  if (!feld) return;
  function filtern() {
    var suche = feld.value.trim().toLowerCase();
    var zeilen = tabelle.tBodies.length > 0 ? tabelle.tBodies[0].rows : [];
    var sichtbar = 0;
    for (var i = 0; i < zeilen.length; i++) {
      var passt = suche === '' || zeilen[i].textContent.toLowerCase().indexOf(suche) !== -1;
      zeilen[i].hidden = !passt;
      if (passt) sichtbar++;
    }
    if (keineTreffer) keineTreffer.hidden = !(zeilen.length > 0 && sichtbar === 0);
  }
  feld.addEventListener('input', filtern);
})();
