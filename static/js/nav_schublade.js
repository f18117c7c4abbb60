/* Navigationsschublade: ein- und ausklappen, Gruppen auf- und zuklappen; beides
   bleibt im Browser gespeichert. Auf schmalen Schirmen liegt sie unter der Leiste
   ueber dem Inhalt: Escape, ein Tippen daneben und ein Link darin schliessen sie. */
(function () {
  'use strict';

  var EINGEKLAPPT = 'kadu_nav_eingeklappt';
  var GRUPPEN_ZU = 'kadu_nav_gruppen_zu';
  var SCHMAL = '(max-width: 900px)';

  function lesen(schluessel) {
    try { return window.localStorage.getItem(schluessel); } catch (e) { return null; }
  }

  function schreiben(schluessel, wert) {
    try { window.localStorage.setItem(schluessel, wert); } catch (e) { /* dann nur fuer diese Seite */ }
  }

  function geschlosseneGruppen() {
    var text = lesen(GRUPPEN_ZU);
    if (!text) return [];
    try {
      var liste = JSON.parse(text);
      if (!Array.isArray(liste)) return [];
      return liste.filter(function (name) { return typeof name === 'string'; });
    } catch (e) {
      return [];
    }
  }

  function schmal() {
    return window.matchMedia ? window.matchMedia(SCHMAL).matches : window.innerWidth <= 900;
  }

  function gruppeSetzen(kopf, liste, offen) {
    liste.hidden = !offen;
    kopf.setAttribute('aria-expanded', offen ? 'true' : 'false');
  }

  function gruppenEinrichten(nav) {
    var zu = geschlosseneGruppen();
    Array.prototype.forEach.call(nav.querySelectorAll('.nav-gruppe'), function (gruppe) {
      var name = gruppe.getAttribute('data-gruppe') || '';
      var kopf = gruppe.querySelector('.nav-ueberschrift');
      var liste = gruppe.querySelector('.nav-gruppe-liste');
      if (!kopf || !liste) return;
      var offen = liste.querySelector('a.active') !== null || zu.indexOf(name) < 0;
      gruppeSetzen(kopf, liste, offen);
      kopf.addEventListener('click', function () {
        var jetztOffen = kopf.getAttribute('aria-expanded') !== 'true';
        gruppeSetzen(kopf, liste, jetztOffen);
        var neu = geschlosseneGruppen().filter(function (g) { return g !== name; });
        if (!jetztOffen) neu.push(name);
        schreiben(GRUPPEN_ZU, JSON.stringify(neu));
      });
    });
  }

  function einrichten() {
    var wurzel = document.documentElement;
    var nav = document.getElementById('hauptnavigation');
    var inhalt = document.getElementById('app-inhalt');
    var umschalter = document.getElementById('nav-umschalter');
    var hintergrund = document.getElementById('nav-hintergrund');
    if (!nav) {
      wurzel.classList.remove('nav-vorab-eingeklappt');
      return;
    }

    gruppenEinrichten(nav);

    var einklappen = function (ja) {
      nav.classList.toggle('eingeklappt', ja);
      if (inhalt) inhalt.classList.toggle('eingeklappt', ja);
      if (umschalter) umschalter.setAttribute('aria-expanded', ja ? 'false' : 'true');
      // Der Hintergrund faengt auf schmalen Schirmen das Tippen neben die Schublade.
      if (hintergrund) hintergrund.hidden = ja || !schmal();
    };
    var offen = function () { return !nav.classList.contains('eingeklappt'); };
    // Schmal liegt die Schublade ueber dem Inhalt: jede Seite beginnt ohne sie, und
    // Auf- und Zuklappen dort aendert die gemerkte Wahl des breiten Fensters nicht.
    var anfangszustand = function () { return schmal() || lesen(EINGEKLAPPT) === '1'; };
    einklappen(anfangszustand());
    wurzel.classList.remove('nav-vorab-eingeklappt');

    var schliessenSchmal = function () {
      if (!schmal() || !offen()) return false;
      var fokusDrin = nav.contains(document.activeElement);
      einklappen(true);
      if (fokusDrin && umschalter) umschalter.focus();
      return true;
    };

    if (umschalter) {
      umschalter.addEventListener('click', function () {
        var ja = offen();
        einklappen(ja);
        if (!schmal()) schreiben(EINGEKLAPPT, ja ? '1' : '0');
      });
    }

    // Nach Palette und Tastaturhilfe (ihr Skript meldet sich vorher an), vor den
    // Escape-Wegen der Seiten (etwa zur Riegenuebersicht): erst die Schublade.
    document.addEventListener('keydown', function (ereignis) {
      if (ereignis.key !== 'Escape' || ereignis.defaultPrevented) return;
      if (schliessenSchmal()) ereignis.preventDefault();
    });

    document.addEventListener('click', function (ereignis) {
      if (!schmal() || !offen()) return;
      var ziel = ereignis.target;
      if (umschalter && umschalter.contains(ziel)) return;
      if (!nav.contains(ziel)) {
        schliessenSchmal();
        // Das Tippen neben die Schublade schliesst nur, es loest darunter nichts aus.
        if (hintergrund && ziel === hintergrund) ereignis.preventDefault();
        return;
      }
      if (ziel.closest && ziel.closest('a[href]')) einklappen(true);
    });

    if (window.matchMedia) {
      var abfrage = window.matchMedia(SCHMAL);
      var wechsel = function () { einklappen(anfangszustand()); };
      if (abfrage.addEventListener) abfrage.addEventListener('change', wechsel);
      else if (abfrage.addListener) abfrage.addListener(wechsel);
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
