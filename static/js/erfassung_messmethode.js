/* Die Messmethode je Zeile und fuer alle: eine geaenderte geht sofort hinaus, hinter
   einem laufenden Speichern des Werts derselben Zeile; die Antwort bringt die Maske der
   neuen Zeitnahme und den gespeicherten Wert in ihrem Format. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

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
      if (feld.kaduGemerkt && feld.kaduGrundArt !== 'fehlt') {
        K.ablage.feldMerken(autosaveUrl, feld, feld.value, K.konflikt.basis(feld));
      }
    }
    K.maske.ziffernUebernehmen(feld);
    if (!K.maske.plausibilitaetPruefen(feld)) K.warnton('moeglich');
    if (feld.value !== '' && feld.value === feld.dataset.letzterAutosaveWert) K.rueckmeldung.hakenZeigen(feld);
  }

  function senden(formular, radio, autosaveUrl) {
    if (!autosaveUrl) return;
    var id = radio.dataset.teilnahmeId;
    var feld = feldDerZeile(formular, id);
    var anfrage = function () {
      var inhalt = { teilnahme_id: id, messmethode: radio.value };
      if (feld) K.senden.zeilenschluessel(feld, inhalt);
      return K.senden.senden(autosaveUrl, inhalt).then(function (antwort) {
        if (antwort.ok && antwort.daten && antwort.daten.ok === true) {
          K.rueckmeldung.punkteZeigen(radio, antwort.daten.punkte);
          if (feld) uebernehmen(feld, antwort.daten, autosaveUrl);
          return true;
        }
        K.rueckmeldung.zeileBlinken(radio);
        return false;
      }, function () {
        return false;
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

  window.initMessmethodeFormular = initMessmethodeFormular;
})();
