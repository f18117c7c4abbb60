// Bestenliste: eine Gruppe oder alle drucken und danach die Gruppen wieder so
// auf- und zuklappen wie vorher; Ansicht (offene Gruppen, Bildlauf) beim Wechsel
// der Gruppierung oder eines Schalters fuer diesen Tab merken.
(function () {
  'use strict';

  var ANSICHT_SCHLUESSEL = 'kadu-bestenliste-ansicht';
  // So lange wird auf afterprint gewartet; danach genuegt die erste Bedienung.
  var WARTEZEIT_MS = 2000;
  var BEDIENUNG = ['mousemove', 'mousedown', 'keydown', 'focus'];

  function gruppen() {
    return Array.prototype.slice.call(document.querySelectorAll('details.bestenliste-gruppe'));
  }

  // Die Beschriftung einer Gruppe: die Zusammenfassung bis vor "·" oder "(".
  function beschriftung(gruppe) {
    var zusammenfassung = gruppe.querySelector('summary');
    var text = zusammenfassung ? zusammenfassung.textContent : '';
    var ende = text.length;
    ['·', '('].forEach(function (zeichen) {
      var stelle = text.indexOf(zeichen);
      if (stelle >= 0 && stelle < ende) ende = stelle;
    });
    return text.slice(0, ende).trim();
  }

  // ---------------------------------------------------------------- Drucken

  var laufenderDruck = null;

  function drucken(ziel) {
    if (laufenderDruck) laufenderDruck();
    var alle = gruppen();
    var vorher = alle.map(function (g) { return g.open; });
    alle.forEach(function (g) {
      g.classList.toggle('druck-ziel', g === ziel);
      if (!ziel || g === ziel) g.open = true;
    });
    document.body.classList.toggle('druck-einzeln', !!ziel);

    var uhr = null;
    var zurueck = function () {
      if (laufenderDruck !== zurueck) return;
      laufenderDruck = null;
      window.clearTimeout(uhr);
      window.removeEventListener('afterprint', zurueck);
      BEDIENUNG.forEach(function (art) { window.removeEventListener(art, zurueck, true); });
      document.body.classList.remove('druck-einzeln');
      alle.forEach(function (g, i) {
        g.classList.remove('druck-ziel');
        g.open = vorher[i];
      });
    };
    laufenderDruck = zurueck;
    window.addEventListener('afterprint', zurueck);
    uhr = window.setTimeout(function () {
      BEDIENUNG.forEach(function (art) { window.addEventListener(art, zurueck, true); });
    }, WARTEZEIT_MS);
    window.print();
  }

  document.addEventListener('click', function (ereignis) {
    var knopf = ereignis.target.closest ? ereignis.target.closest('button') : null;
    if (!knopf) return;
    if (knopf.id === 'alle-drucken') {
      drucken(null);
    } else if (knopf.classList.contains('liste-drucken')) {
      drucken(knopf.closest('details.bestenliste-gruppe'));
    }
  });

  // ---------------------------------------------------------------- Ansicht merken

  function ansichtMerken() {
    var offen = gruppen().filter(function (g) { return g.open; }).map(beschriftung);
    try {
      window.sessionStorage.setItem(ANSICHT_SCHLUESSEL, JSON.stringify({ scroll: window.scrollY, offen: offen }));
    } catch (e) {
      // Ohne Speicher (privates Fenster, voll) geht nur die Ansicht verloren.
    }
  }

  document.querySelectorAll('a.ansicht-link').forEach(function (link) {
    link.addEventListener('click', ansichtMerken);
  });

  function ansichtWiederherstellen() {
    var text = null;
    try {
      text = window.sessionStorage.getItem(ANSICHT_SCHLUESSEL);
      if (text !== null) window.sessionStorage.removeItem(ANSICHT_SCHLUESSEL);
    } catch (e) {
      return;
    }
    if (text === null) return;
    var ansicht;
    try {
      ansicht = JSON.parse(text);
    } catch (e) {
      return;
    }
    var offen = ansicht && Array.isArray(ansicht.offen) ? ansicht.offen : [];
    gruppen().forEach(function (g) { g.open = offen.indexOf(beschriftung(g)) >= 0; });
    if ('scrollRestoration' in window.history) window.history.scrollRestoration = 'manual';
    var scroll = ansicht && typeof ansicht.scroll === 'number' && isFinite(ansicht.scroll) ? ansicht.scroll : 0;
    window.scrollTo(0, scroll);
  }

  ansichtWiederherstellen();
})();
