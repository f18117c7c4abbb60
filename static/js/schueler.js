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
  // Die Zeilen bringen ihren gefalteten Suchtext mit (data-suche), die Tabelle die
  // Faltung jedes Zeichens ausserhalb von ASCII, das in ihr vorkommt: so faltet die
  // Eingabe wie der Server, "yilmaz" findet "Yılmaz", "gross" findet "Groß".
  var faltung = {};
  try {
    faltung = JSON.parse(tabelle.getAttribute('data-faltung') || '{}');
  } catch (fehler) {
    faltung = {};
  }
  function falten(text) {
    var aus = '';
    var zeichen = Array.from(text.normalize('NFC'));
    for (var i = 0; i < zeichen.length; i++) {
      var z = zeichen[i];
      if (Object.prototype.hasOwnProperty.call(faltung, z)) {
        aus += faltung[z];
      } else {
        // Ein Zeichen, das in keiner Zeile steht: ohne Zeichen darueber, klein.
        aus += z.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
      }
    }
    return aus;
  }
  function filtern() {
    var suche = falten(feld.value.trim());
    var zeilen = tabelle.tBodies.length > 0 ? tabelle.tBodies[0].rows : [];
    var sichtbar = 0;
    for (var i = 0; i < zeilen.length; i++) {
      var text = zeilen[i].getAttribute('data-suche') || '';
      var passt = suche === '' || text.indexOf(suche) !== -1;
      zeilen[i].hidden = !passt;
      if (passt) sichtbar++;
    }
    if (keineTreffer) keineTreffer.hidden = !(zeilen.length > 0 && sichtbar === 0);
  }
  feld.addEventListener('input', filtern);
})();
