/* Die Messmethode je Zeile und fuer alle: eine geaenderte geht sofort hinaus, hinter
   einem laufenden Speichern des Werts derselben Zeile; die Antwort bringt die Maske der
   neuen Zeitnahme und den gespeicherten Wert in ihrem Format. Jede Zeile kennt die
   gespeicherte Zeitnahme (aus der Seite, dann aus jeder Antwort); zeigt sie eine andere
   (nach einem Konflikt die der Helferin, oder eine Umstellung kam nicht an), geht ein
   Wert mit der gezeigten hinaus: gespeichert wird, was die Zeile zeigt. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  function radios(feld) {
    var formular = feld.form;
    if (!formular || !feld.dataset.teilnahmeId) return [];
    return Array.prototype.filter.call(formular.querySelectorAll('input.messmethode-radio'), function (radio) {
      return radio.dataset.teilnahmeId === feld.dataset.teilnahmeId;
    });
  }

  // Die Zeitnahme, die die Zeile zeigt, oder null (die Zeile hat keine).
  function gezeigt(feld) {
    var gewaehlt = radios(feld).filter(function (radio) { return radio.checked; });
    return gewaehlt.length > 0 ? gewaehlt[0].value : null;
  }

  // Die gespeicherte Zeitnahme, wie die Seite sie zuletzt erfuhr, oder null.
  function gespeichert(feld) {
    if (typeof feld.kaduMethode === 'string') return feld.kaduMethode;
    var geladen = radios(feld).filter(function (radio) { return radio.defaultChecked; });
    return geladen.length > 0 ? geladen[0].value : null;
  }

  function gespeichertSetzen(feld, methode) {
    if (methode === 'manuell' || methode === 'elektronisch') feld.kaduMethode = methode;
  }

  // Zeigt die Zeitnahme in der Zeile, ohne sie zu senden.
  function zeigen(feld, methode) {
    radios(feld).forEach(function (radio) {
      if (radio.value === methode) radio.checked = true;
    });
  }

  // Die Zeitnahme, mit der ein Wert der Zeile hinausgeht: die gezeigte, wo sie nicht die
  // gespeicherte ist; sonst null (der Wert folgt der gespeicherten).
  function fuerWert(feld) {
    var jetzt = gezeigt(feld);
    return jetzt !== null && jetzt !== gespeichert(feld) ? jetzt : null;
  }

  // Nach einem gespeicherten Wert: die Zeile zeigt die gespeicherte Zeitnahme, ausser eine
  // Umstellung der Helferin wartet noch auf ihre Antwort.
  function nachWert(feld, methode) {
    gespeichertSetzen(feld, methode);
    if (!(feld.kaduMethodeOffen > 0) && typeof methode === 'string') zeigen(feld, methode);
  }

  function feldDerZeile(formular, teilnahmeId) {
    var felder = formular.querySelectorAll('input[type="text"]');
    for (var i = 0; i < felder.length; i++) {
      if (felder[i].dataset.teilnahmeId === teilnahmeId) return felder[i];
    }
    return null;
  }

  function uebernehmen(feld, daten, autosaveUrl) {
    var m = daten.eingabemaske || {};
    if (typeof m.typ === 'string') feld.dataset.maskeTyp = m.typ;
    if (typeof m.format === 'string') {
      feld.dataset.maskeFormat = m.format;
      feld.placeholder = m.format;
    }
    if (typeof m.trennzeichen === 'string') feld.dataset.maskeTrennzeichen = m.trennzeichen;
    // Die Marke kommt aus der Antwort. Ein getippter, noch nicht gespeicherter Wert bleibt
    // stehen; er stand auf dem Stand vor der Umstellung, den die Marke nicht mehr nennt:
    // er geht ohne Marke mit dem Text hinaus, den das Feld damals zeigte, und der Server
    // vergleicht die Werte.
    var formatiert = typeof daten.formatiert === 'string' ? daten.formatiert : '';
    K.konflikt.standSetzen(feld, formatiert, daten.aenderung);
    if (feld.value === feld.dataset.letzterAutosaveWert) {
      feld.value = formatiert;
      feld.dataset.letzterAutosaveWert = formatiert;
      K.konflikt.aufStand(feld);
    } else {
      feld.dataset.letzterAutosaveWert = formatiert;
      K.konflikt.basisSetzen(feld, { text: K.konflikt.basis(feld).text, marke: null });
      // Was der Server so nie nimmt, bleibt, wie es gemerkt ist.
      if (feld.kaduGemerkt && feld.kaduGrundArt !== 'fehlt' && feld.kaduGrundArt !== 'abgelehnt') {
        K.ablage.feldMerken(autosaveUrl, feld, feld.value, K.konflikt.basis(feld));
      }
    }
    K.maske.ziffernUebernehmen(feld);
    if (!K.maske.plausibilitaetPruefen(feld)) K.warnton('moeglich');
    if (feld.value !== '' && feld.value === feld.dataset.letzterAutosaveWert) K.rueckmeldung.hakenZeigen(feld);
    // Ein Konflikt der Zeile nennt, was jetzt gilt.
    var eigen = feld.dataset.nichtGespeichert;
    if (eigen !== undefined) K.konflikt.zeigen(feld, eigen, autosaveUrl, true);
  }

  function senden(formular, radio, autosaveUrl) {
    if (!autosaveUrl) return;
    var id = radio.dataset.teilnahmeId;
    var feld = feldDerZeile(formular, id);
    if (feld) feld.kaduMethodeOffen = (feld.kaduMethodeOffen || 0) + 1;
    var fertig = function (ok) {
      if (feld) feld.kaduMethodeOffen -= 1;
      return ok;
    };
    var anfrage = function () {
      var inhalt = { teilnahme_id: id, messmethode: radio.value };
      if (feld) K.senden.zeilenschluessel(feld, inhalt);
      return K.senden.senden(autosaveUrl, inhalt).then(function (antwort) {
        if (antwort.ok && antwort.daten && antwort.daten.ok === true) {
          K.rueckmeldung.punkteZeigen(radio, antwort.daten.punkte);
          if (feld) {
            var methode = antwort.daten.messmethode;
            gespeichertSetzen(feld, typeof methode === 'string' ? methode : radio.value);
            uebernehmen(feld, antwort.daten, autosaveUrl);
          }
          return fertig(true);
        }
        K.rueckmeldung.zeileBlinken(radio);
        return fertig(false);
      }, function () {
        return fertig(false);
      });
    };
    // Hinter einem laufenden Speichern des Werts derselben Zeile, damit die Antwort den neuen Wert kennt.
    if (feld) {
      K.senden.anhaengen(feld, null, anfrage);
    } else {
      anfrage();
    }
  }

  function initMessmethodeFormular(einstellungen) {
    var e = einstellungen || {};
    var formular = e.formSelector ? document.querySelector(e.formSelector) : null;
    if (!formular) return;
    if (e.veranstaltungsId) K.seite.veranstaltungsId = String(e.veranstaltungsId);
    var zeilenRadios = Array.prototype.slice.call(formular.querySelectorAll('input.messmethode-radio'));
    zeilenRadios.forEach(function (radio) {
      radio.addEventListener('change', function () {
        if (radio.checked) senden(formular, radio, e.autosaveUrl);
      });
    });
    var umschalter = formular.querySelectorAll('.messmethode-umschalter input[type="radio"]');
    Array.prototype.forEach.call(umschalter, function (schalter) {
      schalter.addEventListener('change', function () {
        if (!schalter.checked) return;
        zeilenRadios.forEach(function (radio) {
          if (radio.value === schalter.value && !radio.checked) {
            radio.checked = true;
            senden(formular, radio, e.autosaveUrl);
          }
        });
      });
    });
  }

  K.messmethode = {
    gezeigt: gezeigt,
    gespeichert: gespeichert,
    gespeichertSetzen: gespeichertSetzen,
    zeigen: zeigen,
    fuerWert: fuerWert,
    nachWert: nachWert
  };
  window.initMessmethodeFormular = initMessmethodeFormular;
})();
