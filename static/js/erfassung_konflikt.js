/* Die Aenderungsmarke einer Zeile und ein eigener Wert ueber einem inzwischen
   gespeicherten. Jede Zeile traegt die Marke der Teilnahme, die die Seite zuletzt sah
   (das versteckte Feld "aenderung_<id>"), und den gespeicherten Text, wie sie ihn zeigte
   ("leistung_orig_<id>"); beides geht mit jedem Speichern hinaus, und der Server lehnt ab,
   wenn sich das Ergebnis seither geaendert hat. Dann zeigt das Feld den gespeicherten
   Wert, und die Zeile nennt den eigenen als nicht gespeichert, mit dem, was das andere
   Geraet gespeichert hat (Wert, eine andere Zeitnahme als die der Zeile, eine geaenderte
   Prothesenangabe), einem Knopf, der ihn uebernimmt (mit der Zeitnahme, die die Zeile
   zeigt: das ist die der Helferin), und einem, der ihn verwirft: nur der Knopf oder
   Tippen im Feld speichert ihn. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var INZWISCHEN = 'Inzwischen von einem anderen Gerät gespeichert: ';
  var UEBERNEHMEN = ' übernehmen';
  var PROTHESE_TEXTE = { ja: 'ja', nein: 'nein', '': 'noch nicht festgelegt' };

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

  // Die Auswahl "ohne Sportprothese" der Zeile, oder null.
  function protheseFeld(feld) {
    var formular = feld.form;
    if (!formular || !feld.dataset.teilnahmeId) return null;
    return formular.querySelector('select[name="ohne_sportprothese_' + feld.dataset.teilnahmeId + '"]');
  }

  // Die gespeicherte Prothesenangabe, wie die Seite sie zuletzt erfuhr ("ja", "nein", "").
  function gespeicherteProthese(auswahl) {
    if (typeof auswahl.kaduGespeichert === 'string') return auswahl.kaduGespeichert;
    for (var i = 0; i < auswahl.options.length; i++) {
      if (auswahl.options[i].defaultSelected) return auswahl.options[i].value;
    }
    return '';
  }

  // Die Prothesenangabe einer Antwort (true, false, null). Hat die Helferin die Auswahl
  // nicht angeruehrt, zeigt sie danach die gespeicherte; das Ergebnis ist der Text fuer
  // die Meldung, wenn die Zeile vorher etwas anderes zeigte, sonst null.
  function protheseAnnehmen(feld, wert) {
    var auswahl = protheseFeld(feld);
    if (!auswahl || (wert !== true && wert !== false && wert !== null)) return null;
    var neu = wert === true ? 'ja' : wert === false ? 'nein' : '';
    var vorher = auswahl.value;
    if (vorher === gespeicherteProthese(auswahl)) auswahl.value = neu;
    auswahl.kaduGespeichert = neu;
    return vorher === neu ? null : PROTHESE_TEXTE[neu];
  }

  // Was gespeichert ist, wie die Zeile es nennt: "leer", "12,5, Messmethode elektronisch",
  // "3,50, ohne Sportprothese ja". Die Zeitnahme nur, wo sie nicht die der Zeile ist.
  function gespeichertBeschreibung(feld) {
    var gespeichert = feld.dataset.letzterAutosaveWert || '';
    var text = gespeichert === '' ? 'leer' : gespeichert;
    var gezeigt = K.messmethode ? K.messmethode.gezeigt(feld) : null;
    var methode = gezeigt !== null ? K.messmethode.gespeichert(feld) : null;
    if (methode !== null && gezeigt !== methode) text += ', Messmethode ' + methode;
    if (typeof feld.kaduProtheseGeaendert === 'string') text += ', ohne Sportprothese ' + feld.kaduProtheseGeaendert;
    return text;
  }

  // Der Knopf, der den eigenen Wert uebernimmt; geht er mit einer anderen Zeitnahme hinaus
  // als der gespeicherten, nennt er sie: "8,8 (manuell) übernehmen".
  function knopfText(feld) {
    var methode = K.messmethode ? K.messmethode.fuerWert(feld) : null;
    return feld.dataset.nichtGespeichert + (methode !== null ? ' (' + methode + ')' : '') + UEBERNEHMEN;
  }

  // Das Feld zeigt, was gespeichert ist; die Zeile nennt den eigenen Wert mit dem Knopf,
  // der ihn uebernimmt, und dem, der ihn verwirft. Gemerkt bleibt er als Konflikt: auch
  // nach einem Neuladen geht er nie von selbst hinaus.
  function zeigen(feld, eigen, autosaveUrl, leise) {
    var R = K.rueckmeldung;
    feld.dataset.nichtGespeichert = eigen;
    var text = 'Nicht gespeichert: ' + eigen + '. ' + INZWISCHEN + gespeichertBeschreibung(feld) + '.';
    if (leise && R.zeigtFehler(feld, text)) return;
    feld.kaduGrund = text;
    feld.kaduGrundArt = 'konflikt';
    feld.classList.add('autosave-offen');
    R.meldungZeigen(feld, 'fehler', text);
    R.knopfAnhaengen(feld, knopfText(feld), 'wert-uebernehmen', function () { uebernehmen(feld, autosaveUrl); });
    R.knopfAnhaengen(feld, 'Verwerfen', 'wert-verwerfen', function () { K.senden.verwerfen(feld); });
    if (!leise) {
      R.zeileBlinken(feld);
      R.ansagen(text, feld);
    }
  }

  function beenden(feld) {
    delete feld.dataset.nichtGespeichert;
    feld.kaduProtheseGeaendert = null;
  }

  // Der Knopf der Zeile: der eigene Wert geht mit der Marke des jetzt gezeigten hinaus,
  // mit der Zeitnahme, die die Zeile zeigt; auch wenn er aussieht wie der gespeicherte.
  function uebernehmen(feld, autosaveUrl) {
    var eigen = feld.dataset.nichtGespeichert;
    if (eigen === undefined) return;
    feld.value = eigen;
    K.maske.ziffernUebernehmen(feld);
    K.maske.plausibilitaetPruefen(feld);
    K.rueckmeldung.hakenVerbergen(feld);
    K.senden.wertSpeichern(feld, autosaveUrl, false, true);
  }

  // Die Antwort 409 mit dem gespeicherten Stand. Zeigt das Feld noch den abgelehnten
  // Wert, zeigt es jetzt den gespeicherten, und die Zeile nennt den eigenen. Wurde
  // inzwischen ein neuerer getippt, steht auch er auf dem alten Stand: die Marke bleibt,
  // er geht mit ihr hinaus und wird selbst als Konflikt genannt. Die Zeitnahme der Zeile
  // bleibt die der Helferin; die gespeicherte nennt die Meldung, wo sie anders ist.
  function annehmen(feld, eigen, daten, autosaveUrl, leise) {
    var gespeichert = typeof daten.gespeichert === 'string' ? daten.gespeichert : '';
    standSetzen(feld, gespeichert, daten.aenderung);
    feld.dataset.letzterAutosaveWert = gespeichert;
    if (K.messmethode) K.messmethode.gespeichertSetzen(feld, daten.messmethode);
    var prothese = protheseAnnehmen(feld, daten.ohne_sportprothese);
    if (prothese !== null) feld.kaduProtheseGeaendert = prothese;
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
    gespeichertBeschreibung: gespeichertBeschreibung,
    knopfText: knopfText,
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
