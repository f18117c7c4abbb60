// Sortierbare Tabellen (table.sortierbar): jede Ueberschrift mit data-sortierung
// ("zahl" oder "text") wird ein Knopf. Zahlen nehmen data-sortwert der Zelle,
// sonst ihren Text mit Dezimalkomma, und fangen absteigend an (ausser mit
// data-start="aufsteigend"); Texte vergleichen deutsch ohne Gross- und
// Kleinschreibung und Akzente und fangen aufsteigend an. Ein weiterer Klick dreht
// die Richtung. Gleiche Werte behalten die Reihenfolge, in der die Seite kam.
(function () {
  'use strict';

  var vergleicher = new Intl.Collator('de', { sensitivity: 'base' });

  function zahlwert(zelle) {
    var roh = zelle.hasAttribute('data-sortwert') ? zelle.getAttribute('data-sortwert') : zelle.textContent;
    var text = roh.trim().replace(',', '.');
    var wert = text === '' ? NaN : Number(text);
    return isNaN(wert) ? -Infinity : wert;
  }

  function einrichten(tabelle) {
    var koerper = tabelle.tBodies[0];
    var kopf = tabelle.tHead ? tabelle.tHead.rows[0] : null;
    if (!koerper || !kopf) return;
    var zeilen = Array.prototype.slice.call(koerper.rows);
    zeilen.forEach(function (zeile, i) { zeile.setAttribute('data-urspruenglich', String(i)); });
    var koepfe = Array.prototype.slice.call(kopf.cells);
    // Die Spalte mit Markierung und ihre Richtung (1 aufsteigend, -1 absteigend).
    var markiert = null;
    var richtung = 1;
    koepfe.forEach(function (kopfzelle) {
      if (kopfzelle.getAttribute('aria-sort') === 'ascending') markiert = kopfzelle;
    });

    function sortieren(kopfzelle) {
      var spalte = koepfe.indexOf(kopfzelle);
      var art = kopfzelle.getAttribute('data-sortierung');
      if (kopfzelle === markiert) {
        richtung = -richtung;
      } else if (art === 'zahl') {
        richtung = kopfzelle.getAttribute('data-start') === 'aufsteigend' ? 1 : -1;
      } else {
        richtung = 1;
      }
      var eintraege = Array.prototype.slice.call(koerper.rows).map(function (zeile) {
        var zelle = zeile.cells[spalte];
        return {
          zeile: zeile,
          wert: !zelle ? '' : art === 'zahl' ? zahlwert(zelle) : zelle.textContent.trim(),
          stelle: Number(zeile.getAttribute('data-urspruenglich')),
        };
      });
      eintraege.sort(function (a, b) {
        var unterschied = 0;
        if (art === 'zahl') {
          unterschied = a.wert < b.wert ? -1 : a.wert > b.wert ? 1 : 0;
        } else {
          unterschied = vergleicher.compare(a.wert, b.wert);
        }
        return unterschied * richtung || a.stelle - b.stelle;
      });
      eintraege.forEach(function (e) { koerper.appendChild(e.zeile); });
      koepfe.forEach(function (k) {
        if (k.hasAttribute('data-sortierung')) k.setAttribute('aria-sort', 'none');
      });
      kopfzelle.setAttribute('aria-sort', richtung === 1 ? 'ascending' : 'descending');
      markiert = kopfzelle;
    }

    koepfe.forEach(function (kopfzelle) {
      if (!kopfzelle.hasAttribute('data-sortierung')) return;
      if (!kopfzelle.hasAttribute('aria-sort')) kopfzelle.setAttribute('aria-sort', 'none');
      var knopf = document.createElement('button');
      knopf.type = 'button';
      knopf.className = 'sortier-knopf';
      while (kopfzelle.firstChild) knopf.appendChild(kopfzelle.firstChild);
      kopfzelle.appendChild(knopf);
      // Ein echter Knopf reagiert schon auf Enter und Leertaste.
      knopf.addEventListener('click', function () { sortieren(kopfzelle); });
    });
  }

  document.querySelectorAll('table.sortierbar').forEach(einrichten);
})();
