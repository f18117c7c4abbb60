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

  function gespeicherterText(feld) {
    var orig = verstecktesFeld(feld, 'leistung_orig_');
    return orig ? orig.value : feld.value;
  }

  function markeAus(text) {
    return typeof text === 'string' && /^[0-9]+$/.test(text) ? Number(text) : null;
  }

  // Die Grundlage, auf der der Wert im Feld getippt wurde: {text, marke}, wie die
  // versteckten Felder sie dem Formular mitgeben. Ohne Marke (null) gilt nur der
  // gezeigte Text: dann lag eine Umstellung der Messmethode zwischen dem gezeigten Stand
  // und dem getippten Wert, und der Server vergleicht die Werte.
  function basis(feld) {
    if (!feld.kaduBasis) {
      var versteckt = verstecktesFeld(feld, 'aenderung_');
      feld.kaduBasis = { text: gespeicherterText(feld), marke: versteckt ? markeAus(versteckt.value) : null };
    }
    return feld.kaduBasis;
  }

  function basisSetzen(feld, neu) {
    feld.kaduBasis = { text: neu.text, marke: neu.marke };
    var marke = verstecktesFeld(feld, 'aenderung_');
    if (marke) marke.value = neu.marke === null ? '' : String(neu.marke);
    var orig = verstecktesFeld(feld, 'leistung_orig_');
    if (orig && typeof neu.text === 'string') orig.value = neu.text;
  }

  // Der Stand des Servers, wie ihn die letzte Antwort nannte ({text, marke}). Die Marke
  // des Felds geht erst dorthin, wenn kein eigener Wert mehr auf ihr wartet (`aufStand`):
  // sie geht nie ueber einen Wert hinweg, den der Server nicht bestaetigt hat.
  function standSetzen(feld, text, marke) {
    var alt = feld.kaduStand || basis(feld);
    feld.kaduStand = {
      text: typeof text === 'string' ? text : alt.text,
      marke: typeof marke === 'number' && isFinite(marke) ? marke : alt.marke
    };
  }

  function aufStand(feld) {
    if (feld.kaduStand) basisSetzen(feld, feld.kaduStand);
  }

  // Das Feld zeigt, was gespeichert ist; die Zeile nennt den eigenen Wert mit dem Knopf,
  // der ihn uebernimmt. Gemerkt bleibt er als Konflikt: auch nach einem Neuladen geht er
  // nie von selbst hinaus.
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
    R.knopfAnhaengen(feld, eigen + UEBERNEHMEN, 'wert-uebernehmen', function () { uebernehmen(feld, autosaveUrl); });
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

  // Die Antwort 409 mit dem gespeicherten Stand. Zeigt das Feld noch den abgelehnten
  // Wert, zeigt es jetzt den gespeicherten, und die Zeile nennt den eigenen. Wurde
  // inzwischen ein neuerer getippt, steht auch er auf dem alten Stand: die Marke bleibt,
  // er geht mit ihr hinaus und wird selbst als Konflikt genannt.
  function annehmen(feld, eigen, daten, autosaveUrl, leise) {
    var gespeichert = typeof daten.gespeichert === 'string' ? daten.gespeichert : '';
    standSetzen(feld, gespeichert, daten.aenderung);
    feld.dataset.letzterAutosaveWert = gespeichert;
    if (feld.value !== eigen) return;
    aufStand(feld);
    feld.value = gespeichert;
    K.maske.ziffernUebernehmen(feld);
    K.maske.plausibilitaetPruefen(feld);
    if (document.activeElement === feld) feld.dataset.frisch = 'ja';
    zeigen(feld, eigen, autosaveUrl, leise);
  }

  // Was das Formular eben ueber einem fremden Wert nicht schrieb, nennt die Zeile wie
  // ein abgelehntes automatisches Speichern; gemerkt als Konflikt, also nie von selbst gesendet.
  function derSeite(felder, autosaveUrl) {
    felder.forEach(function (feld) {
      var eigen = feld.dataset.nichtGespeichert;
      if (eigen === undefined) return;
      if (autosaveUrl) K.ablage.feldMerken(autosaveUrl, feld, eigen, basis(feld), 'konflikt');
      zeigen(feld, eigen, autosaveUrl, true);
    });
  }

  K.konflikt = {
    basis: basis,
    basisSetzen: basisSetzen,
    standSetzen: standSetzen,
    aufStand: aufStand,
    gespeicherterText: gespeicherterText,
    zeigen: zeigen,
    beenden: beenden,
    annehmen: annehmen,
    derSeite: derSeite
  };
})();
