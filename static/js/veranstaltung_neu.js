/* Neue Veranstaltung: der gewaehlte Typ fuellt Details, Wertungssystem und
   Wettkampfbezeichnung und zeigt die Vergleichsgruppe nur bei Typen mit einer
   (versteckt wird sie trotzdem mitgeschickt). Texte kommen nur als Text auf die Seite. */
(function () {
  'use strict';

  var auswahl = document.getElementById('veranstaltungstyp_select');
  if (!auswahl) return;
  var details = document.getElementById('typ-details-container');
  var wertungssystem = document.getElementById('wertungssystem');
  var vergleichsgruppe = document.getElementById('vergleichsgruppe-container');
  var bezeichnung = document.getElementById('veranstaltungstyp');

  function zeile(titel, text) {
    var absatz = document.createElement('p');
    var marke = document.createElement('strong');
    marke.textContent = titel + ': ';
    absatz.appendChild(marke);
    absatz.appendChild(document.createTextNode(text));
    return absatz;
  }

  function anwenden() {
    var option = auswahl.selectedIndex >= 0 ? auswahl.options[auswahl.selectedIndex] : null;
    var typ = option && option.value ? option.dataset : null;
    details.replaceChildren();
    if (!typ) {
      bezeichnung.value = '';
      wertungssystem.value = 'wettkampf';
      vergleichsgruppe.hidden = true;
      return;
    }
    var kopf = document.createElement('h3');
    kopf.textContent = typ.bezeichnung || '';
    details.appendChild(kopf);
    details.appendChild(zeile('Beschreibung', typ.beschreibung || 'In Vorbereitung...'));
    details.appendChild(zeile('Zielgruppe', typ.zielgruppe || '-'));
    details.appendChild(zeile('Disziplinen', typ.disziplinen || '-'));
    wertungssystem.value = typ.wertungssystem || 'wettkampf';
    vergleichsgruppe.hidden = typ.vergleichsgruppe !== 'ja';
    bezeichnung.value = typ.bezeichnung || '';
  }

  auswahl.addEventListener('change', anwenden);
  // Nach einer Ablehnung steht der Typ schon fest; sonst bleibt alles, wie der Server es zeigt.
  if (auswahl.value) anwenden();
})();
