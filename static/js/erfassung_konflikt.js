/* Die Aenderungsmarke einer Zeile und ein eigener Wert ueber einem inzwischen
   gespeicherten. Jede Zeile traegt die Marke der Teilnahme, die die Seite zuletzt sah
   (das versteckte Feld "aenderung_<id>"), und den gespeicherten Text, wie sie ihn zeigte
   ("leistung_orig_<id>"); beides geht mit jedem Speichern hinaus, und der Server lehnt ab,
   wenn sich das Ergebnis seither geaendert hat. Dann zeigt das Feld den gespeicherten
   Wert, und die Zeile nennt den eigenen als nicht gespeichert, mit einem Knopf, der ihn
   uebernimmt: nur dieser Knopf oder Tippen im Feld speichert ihn. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var INZWISCHEN = 'Inzwischen von einem anderen Gerät gespeichert: ';
  var UEBERNEHMEN = ' übernehmen';

  function verstecktesFeld(feld, praefix) {
    var formular = feld.form;
    if (!formular || !feld.dataset.teilnahmeId) return null;
    return formular.querySelector('input[type="hidden"][name="' + praefix + feld.dataset.teilnahmeId + '"]');
  }

  // Die Marke als Zahl; null, wenn die Seite keine traegt.
  function markeLesen(feld) {
    var versteckt = verstecktesFeld(feld, 'aenderung_');
    if (!versteckt || !/^[0-9]+$/.test(versteckt.value)) return null;
    return Number(versteckt.value);
  }

  function markeSetzen(feld, marke) {
    var versteckt = verstecktesFeld(feld, 'aenderung_');
    if (versteckt && typeof marke === 'number' && isFinite(marke)) versteckt.value = String(marke);
  }

  // Der gespeicherte Wert, wie die Seite ihn zuletzt sah; das Formular sendet ihn mit.
  function gezeigtSetzen(feld, text) {
    var versteckt = verstecktesFeld(feld, 'leistung_orig_');
    if (versteckt && typeof text === 'string') versteckt.value = text;
  }

  function gespeicherterText(feld) {
    var orig = verstecktesFeld(feld, 'leistung_orig_');
    return orig ? orig.value : feld.value;
  }

  // Das Feld zeigt, was gespeichert ist; die Zeile nennt den eigenen Wert mit dem Knopf,
  // der ihn uebernimmt. Gemerkt bleibt er mit seiner alten Marke: auch nach einem
  // Neuladen geht er nie von selbst hinaus.
  function zeigen(feld, eigen, autosaveUrl, leise) {
    var R = K.rueckmeldung;
    feld.dataset.nichtGespeichert = eigen;
    var gespeichert = feld.dataset.letzterAutosaveWert || '';
    var text = 'Nicht gespeichert: ' + eigen + '. ' + INZWISCHEN + (gespeichert === '' ? 'leer' : gespeichert) + '.';
    if (leise && R.zeigtFehler(feld, text)) return;
    feld.kaduGrund = text;
    feld.kaduGrundArt = 'konflikt';
    feld.classList.add('autosave-offen');
    R.meldungZeigen(feld, 'fehler', text);
    var element = R.meldungsElement(feld, false);
    if (element) {
      element.appendChild(document.createTextNode(' '));
      var knopf = document.createElement('button');
      knopf.type = 'button';
      knopf.className = 'button secondary wert-uebernehmen';
      // Nicht in der Tab-Reihe: wer mit Tab und Enter von Feld zu Feld geht, soll den
      // alten Wert nicht nebenbei uebernehmen; Tippen im Feld speichert einen neuen.
      knopf.tabIndex = -1;
      knopf.textContent = eigen + UEBERNEHMEN;
      knopf.addEventListener('click', function () { uebernehmen(feld, autosaveUrl); });
      element.appendChild(knopf);
    }
    if (!leise) {
      R.zeileBlinken(feld);
      R.ansagen(text);
    }
  }

  function beenden(feld) {
    delete feld.dataset.nichtGespeichert;
  }

  // Der Knopf der Zeile: der eigene Wert geht mit der Marke des jetzt gezeigten hinaus.
  function uebernehmen(feld, autosaveUrl) {
    var eigen = feld.dataset.nichtGespeichert;
    if (eigen === undefined) return;
    feld.value = eigen;
    K.maske.ziffernUebernehmen(feld);
    K.maske.plausibilitaetPruefen(feld);
    K.rueckmeldung.hakenVerbergen(feld);
    K.senden.wertSpeichern(feld, autosaveUrl);
  }

  // Die Antwort 409 mit dem gespeicherten Stand: er wird der Stand des Felds.
  function annehmen(feld, eigen, daten, autosaveUrl, leise) {
    var gespeichert = typeof daten.gespeichert === 'string' ? daten.gespeichert : '';
    markeSetzen(feld, daten.aenderung);
    gezeigtSetzen(feld, gespeichert);
    feld.dataset.letzterAutosaveWert = gespeichert;
    if (feld.value === eigen) {
      feld.value = gespeichert;
      K.maske.ziffernUebernehmen(feld);
      K.maske.plausibilitaetPruefen(feld);
      if (document.activeElement === feld) feld.dataset.frisch = 'ja';
    }
    zeigen(feld, eigen, autosaveUrl, leise);
  }

  // Was das Formular eben ueber einem fremden Wert nicht schrieb, nennt die Zeile wie
  // ein abgelehntes automatisches Speichern; gemerkt ohne Marke, also nie von selbst gesendet.
  function derSeite(felder, autosaveUrl) {
    felder.forEach(function (feld) {
      var eigen = feld.dataset.nichtGespeichert;
      if (eigen === undefined) return;
      if (autosaveUrl) K.ablage.feldMerken(autosaveUrl, feld, eigen, null);
      zeigen(feld, eigen, autosaveUrl, true);
    });
  }

  K.konflikt = {
    markeLesen: markeLesen,
    markeSetzen: markeSetzen,
    gezeigtSetzen: gezeigtSetzen,
    gespeicherterText: gespeicherterText,
    zeigen: zeigen,
    beenden: beenden,
    annehmen: annehmen,
    derSeite: derSeite
  };
})();
