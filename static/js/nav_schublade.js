/* Navigationsschublade: ein- und ausklappen, Gruppen auf- und zuklappen; beides
   bleibt im Browser gespeichert. */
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
    if (!nav) {
      wurzel.classList.remove('nav-vorab-eingeklappt');
      return;
    }

    gruppenEinrichten(nav);

    var einklappen = function (ja) {
      nav.classList.toggle('eingeklappt', ja);
      if (inhalt) inhalt.classList.toggle('eingeklappt', ja);
      if (umschalter) umschalter.setAttribute('aria-expanded', ja ? 'false' : 'true');
    };
    var gespeichert = lesen(EINGEKLAPPT);
    einklappen(gespeichert === '1' || (gespeichert === null && schmal()));
    wurzel.classList.remove('nav-vorab-eingeklappt');

    if (umschalter) {
      umschalter.addEventListener('click', function () {
        var ja = !nav.classList.contains('eingeklappt');
        einklappen(ja);
        schreiben(EINGEKLAPPT, ja ? '1' : '0');
      });
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
