/* Rueckmeldung beim Absenden: ein Formular mit data-wartetext zeigt den Text auf
   seinem Absendeknopf, solange es gesendet wird. */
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
