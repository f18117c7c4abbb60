/* Farbschema-Umschalter: hell oder dunkel, die Wahl bleibt im Browser gespeichert.
   Den Anfangszustand setzt schon das kleine Skript im Kopf jeder Seite. */
(function () {
  'use strict';

  var SCHLUESSEL = 'kadu_farbschema';
  var wurzel = document.documentElement;

  function gespeichert() {
    var wert = null;
    try { wert = window.localStorage.getItem(SCHLUESSEL); } catch (e) { wert = null; }
    return wert === 'hell' || wert === 'dunkel' ? wert : null;
  }

  function speichern(wert) {
    try { window.localStorage.setItem(SCHLUESSEL, wert); } catch (e) { /* ohne Speicher gilt die Wahl nur hier */ }
  }

  function istDunkel() {
    return wurzel.getAttribute('data-theme') === 'dark';
  }

  function beschriften(knopf) {
    if (!knopf) return;
    if (istDunkel()) {
      knopf.setAttribute('aria-label', 'Zum hellen Farbschema wechseln');
      knopf.setAttribute('title', 'Helles Farbschema');
    } else {
      knopf.setAttribute('aria-label', 'Zum dunklen Farbschema wechseln');
      knopf.setAttribute('title', 'Dunkles Farbschema');
    }
  }

  function einrichten() {
    var knopf = document.getElementById('farbschema-umschalter');
    beschriften(knopf);
    if (knopf) {
      knopf.addEventListener('click', function () {
        var dunkel = !istDunkel();
        wurzel.setAttribute('data-theme', dunkel ? 'dark' : 'light');
        beschriften(knopf);
        speichern(dunkel ? 'dunkel' : 'hell');
      });
    }

    var abfrage = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
    if (!abfrage) return;
    var folgen = function (ereignis) {
      if (gespeichert() !== null) return;
      wurzel.setAttribute('data-theme', ereignis.matches ? 'dark' : 'light');
      beschriften(knopf);
    };
    if (abfrage.addEventListener) {
      abfrage.addEventListener('change', folgen);
    } else if (abfrage.addListener) {
      abfrage.addListener(folgen);
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
