/* Teilnehmerformular: die Riegenvorschau fragt 300 ms nach der letzten Aenderung
   von Klasse, Geburtsjahr oder Geschlecht (und einmal beim Laden), in welche Riegen
   der Teilnehmer kaeme; nur die Antwort auf die neueste Frage wird gezeigt. Das
   Feld zu zwei Disziplinen erscheint nur mit einer Behinderungsklasse. */
(function () {
  'use strict';

  var WARTEZEIT_MS = 300;
  var NOCH_NICHT_GEBILDET = 'Riegen sind noch nicht gebildet – dieser Teilnehmer wird bei der nächsten ' +
    'Riegenbildung automatisch berücksichtigt.';
  var KRITERIEN_UNKLAR = 'Die zuletzt für die Riegenbildung verwendeten Kriterien können nicht eindeutig ' +
    'ermittelt werden – eine automatische Vorschau ist hier nicht möglich. Nach dem Speichern bitte nach dem ' +
    'nächsten Klick auf "Riegen bilden" prüfen.';
  var KEIN_TREFFER = 'Keine passende Disziplin gefunden – bitte Klasse, Geschlecht und Geburtsjahr prüfen.';

  var box = document.getElementById('riegen-vorschau');
  var klasseFeld = document.getElementById('schueler-klasse');
  var jahrFeld = document.getElementById('schueler-geburtsjahr');
  var geschlechtKnoepfe = document.querySelectorAll('input[name="geschlecht"]');
  var klassenAuswahl = document.getElementById('schueler-behinderungsklasse');
  var zweiGruppe = document.getElementById('schueler-nur-zwei-disziplinen-gruppe');

  if (klassenAuswahl && zweiGruppe) {
    var zweiZeigen = function () { zweiGruppe.hidden = klassenAuswahl.value === ''; };
    klassenAuswahl.addEventListener('change', zweiZeigen);
    zweiZeigen();
  }

  if (!box || !klasseFeld || !jahrFeld) return;
  var adresse = box.getAttribute('data-url') || '/schueler/riegen-vorschau';
  var laufendeNummer = 0;
  var zeitgeber = null;

  function verbergen() {
    box.hidden = true;
    box.textContent = '';
  }

  function gewaehltesGeschlecht() {
    for (var i = 0; i < geschlechtKnoepfe.length; i++) {
      if (geschlechtKnoepfe[i].checked) return geschlechtKnoepfe[i].value;
    }
    return '';
  }

  function hinweis(text) {
    var absatz = document.createElement('p');
    absatz.className = 'hinweis';
    absatz.textContent = text;
    return absatz;
  }

  function zeigen(antwort, klasse, geschlecht) {
    if (antwort === null || typeof antwort !== 'object' || antwort.riegen_gebildet === null) {
      verbergen();
      return;
    }
    box.textContent = '';
    if (antwort.riegen_gebildet === false) {
      box.appendChild(hinweis(NOCH_NICHT_GEBILDET));
    } else if (antwort.kriterien_unklar === true) {
      box.appendChild(hinweis(KRITERIEN_UNKLAR));
    } else if (!Array.isArray(antwort.treffer) || antwort.treffer.length === 0) {
      box.appendChild(hinweis(KEIN_TREFFER));
    } else {
      var kopf = document.createElement('strong');
      kopf.textContent = 'Wird bei diesen Disziplinen einsortiert:';
      var liste = document.createElement('ul');
      antwort.treffer.forEach(function (treffer) {
        var eintrag = document.createElement('li');
        var riege = treffer.neu ? 'neue Riege wird angelegt' : 'Riege ' + treffer.riege_nummer;
        // Namen kommen aus den Daten: nur als Text, nie als Markup.
        eintrag.textContent = riege + ' → ' + klasse + ' - ' + geschlecht + ' - ' + treffer.disziplin_name;
        liste.appendChild(eintrag);
      });
      box.appendChild(kopf);
      box.appendChild(liste);
    }
    box.hidden = false;
  }

  function fragen() {
    var klasse = klasseFeld.value.trim();
    var jahr = jahrFeld.value.trim();
    var geschlecht = gewaehltesGeschlecht();
    // Auch eine noch laufende Frage gilt dann nicht mehr.
    var nummer = ++laufendeNummer;
    if (klasse === '' || jahr === '' || geschlecht === '') {
      verbergen();
      return;
    }
    fetch(adresse, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ geschlecht: geschlecht, klasse: klasse, geburtsjahr: jahr }),
    })
      .then(function (antwort) { return antwort.json(); })
      .then(function (daten) {
        if (nummer === laufendeNummer) zeigen(daten, klasse, geschlecht);
      })
      .catch(function () {
        if (nummer === laufendeNummer) verbergen();
      });
  }

  function planen() {
    if (zeitgeber !== null) clearTimeout(zeitgeber);
    zeitgeber = setTimeout(function () {
      zeitgeber = null;
      fragen();
    }, WARTEZEIT_MS);
  }

  klasseFeld.addEventListener('input', planen);
  jahrFeld.addEventListener('input', planen);
  for (var i = 0; i < geschlechtKnoepfe.length; i++) geschlechtKnoepfe[i].addEventListener('change', planen);
  fragen();
})();
