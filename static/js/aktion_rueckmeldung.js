/* Rueckmeldung beim Absenden: ein Formular mit data-wartetext zeigt den Text auf
   seinem Absendeknopf, solange es gesendet wird; nach der Weiterleitung zu einem
   Abschnitt steht die Meldung in diesem Abschnitt. */
(function () {
  'use strict';

  var wartende = [];

  function absendeknopf(formular, ereignis) {
    if (ereignis.submitter) return ereignis.submitter;
    return formular.querySelector('button[type="submit"], button:not([type]), input[type="submit"]');
  }

  function warten(knopf, text) {
    var alt = {
      knopf: knopf,
      breite: knopf.style.width,
      inhalt: knopf.tagName === 'INPUT' ? knopf.value : knopf.innerHTML
    };
    // Die Breite bleibt, damit die Zeile nicht springt.
    knopf.style.width = knopf.getBoundingClientRect().width + 'px';
    if (knopf.tagName === 'INPUT') {
      knopf.value = text;
    } else {
      knopf.textContent = text;
    }
    knopf.disabled = true;
    knopf.setAttribute('aria-busy', 'true');
    wartende.push(alt);
  }

  document.addEventListener('submit', function (ereignis) {
    var formular = ereignis.target;
    if (!formular || typeof formular.hasAttribute !== 'function' || !formular.hasAttribute('data-wartetext')) return;
    var text = formular.getAttribute('data-wartetext');
    var knopf = absendeknopf(formular, ereignis);
    // Erst nach allen anderen Behandlern: ein abgebrochenes Absenden bleibt
    // unberuehrt, und der Knopf gehoert beim Absenden noch zu den Formulardaten.
    window.setTimeout(function () {
      if (ereignis.defaultPrevented || !knopf || knopf.disabled) return;
      warten(knopf, text);
    }, 0);
  });

  // Fuehrt die Weiterleitung nach einer Aktion zu einem Abschnitt (Adresse mit Anker),
  // stuende die Meldung oben auf der Seite ausser Sicht: sie rueckt in den Abschnitt,
  // gleich unter seine Ueberschrift.
  function meldungZumSprungziel() {
    var block = document.querySelector('.flash-nachrichten');
    if (!block || block.children.length === 0 || !window.location.hash) return;
    var ziel = null;
    try {
      ziel = document.getElementById(decodeURIComponent(window.location.hash.slice(1)));
    } catch (e) {
      ziel = null;
    }
    if (!ziel || !ziel.matches('section, details, article, fieldset')) return;
    var erstes = ziel.firstElementChild;
    var kopf = erstes && erstes.matches('h1, h2, h3, h4, h5, h6, summary, legend') ? erstes : null;
    ziel.insertBefore(block, kopf ? kopf.nextSibling : ziel.firstChild);
    // Der Block fehlt jetzt oben; ohne erneuten Sprung rutschte das Ziel unter die Leiste.
    ziel.scrollIntoView();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', meldungZumSprungziel);
  } else {
    meldungZumSprungziel();
  }

  // Auch beim Zurueckkehren aus dem Verlauf des Browsers wieder bedienbar.
  window.addEventListener('pageshow', function () {
    wartende.forEach(function (alt) {
      var knopf = alt.knopf;
      if (knopf.tagName === 'INPUT') {
        knopf.value = alt.inhalt;
      } else {
        knopf.innerHTML = alt.inhalt;
      }
      knopf.style.width = alt.breite;
      knopf.disabled = false;
      knopf.removeAttribute('aria-busy');
    });
    wartende = [];
  });
})();
