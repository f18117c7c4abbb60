/* Erfassung einer Riege: Eingabemaske und automatisches Speichern der Felder, die
   Messmethode je Zeile und fuer alle; Escape fuehrt zur Riegenuebersicht. Nach dem
   Speichern des Formulars steht der Fokus im Feld fuer die naechste Riege, nach einer
   Ablehnung im ersten abgelehnten Feld. Wer die Riege mit nicht gespeicherten oder
   ungewoehnlichen Werten abschliesst, wird vorher gefragt, beide getrennt genannt: Ton
   und Warnzeichen allein gehen am Telefon leicht unter. */
(function () {
  'use strict';

  function meldungAusblenden() {
    var meldung = document.getElementById('gespeichert-meldung');
    if (!meldung) return;
    window.setTimeout(function () {
      meldung.classList.add('ausblenden');
      window.setTimeout(function () {
        if (meldung.parentNode) meldung.parentNode.removeChild(meldung);
      }, 350);
    }, 3000);
  }

  // Die Felder, deren Text nicht gespeichert ist (abgelehnt, ohne Verbindung, noch
  // nicht bestaetigt), und die gespeicherten, die die Maske als ungewoehnlich markiert.
  function offeneUndUngewoehnliche(formular) {
    var offen = [];
    var ungewoehnlich = [];
    Array.prototype.forEach.call(formular.querySelectorAll('input[type="text"]'), function (feld) {
      var zeile = feld.closest('tr');
      var nachname = zeile ? zeile.querySelector('.nachname') : null;
      var vorname = zeile ? zeile.querySelector('.vorname') : null;
      var name = nachname ? nachname.textContent.trim() : '';
      if (feld.value !== feld.dataset.letzterAutosaveWert) {
        // "Kaya, Yusuf 999": der Vorname dazu, weil es um genau diese Zeile geht.
        offen.push(name + (vorname ? ', ' + vorname.textContent.trim() : '') + ' ' + feld.value);
      } else if (feld.classList.contains('unplausibel')) {
        // "Kaya 0:47"
        ungewoehnlich.push((name ? name + ' ' : '') + feld.value);
      }
    });
    return { offen: offen, ungewoehnlich: ungewoehnlich };
  }

  function abschlussFrage(werte) {
    var teile = [];
    var n = werte.offen.length;
    if (n > 0) {
      teile.push(n + (n === 1 ? ' Wert ist' : ' Werte sind') + ' nicht gespeichert: ' + werte.offen.join('; ') + '.');
    }
    var m = werte.ungewoehnlich.length;
    if (m > 0) {
      teile.push(m + (m === 1 ? ' Wert' : ' Werte') + ' außerhalb des üblichen Bereichs: ' +
        werte.ungewoehnlich.join(', ') + '.');
    }
    return teile.length === 0 ? null : teile.join(' ') + ' Trotzdem abschließen?';
  }

  // Laeuft beim Tippen auf den Knopf noch das Speichern des eben verlassenen Felds,
  // wird erst seine Antwort abgewartet (hoechstens ein paar Sekunden): nur was danach
  // offen ist, ist nicht gespeichert.
  var ABWARTEN_MS = 5000;

  function abschliessenNachfragen(formular) {
    var knopf = formular.querySelector('button[name="aktion"][value="abschliessen"]');
    if (!knopf || typeof window.kaduBestaetigen !== 'function') return;
    var bestaetigt = false;
    var autosave = window.kaduAutosave;

    function fragen() {
      var frage = abschlussFrage(offeneUndUngewoehnliche(formular));
      if (frage === null) return Promise.resolve(true);
      return window.kaduBestaetigen(frage, 'Trotzdem abschließen');
    }

    knopf.addEventListener('click', function (ereignis) {
      if (bestaetigt) {
        bestaetigt = false;
        return;
      }
      var laeuft = autosave && autosave.laeuft();
      if (!laeuft && abschlussFrage(offeneUndUngewoehnliche(formular)) === null) return;
      ereignis.preventDefault();
      var warten = laeuft ? autosave.abwarten(ABWARTEN_MS) : Promise.resolve();
      warten.then(fragen).then(function (ja) {
        if (!ja) return;
        bestaetigt = true;
        knopf.click();
      });
    });
  }

  function einrichten() {
    var formular = document.getElementById('erfassung-formular');
    if (!formular) return;
    var uebersicht = formular.dataset.escapeUrl;
    var gespeichert = formular.dataset.gespeichert === 'ja';

    // Ein Ergebnisfeld behandelt Escape selbst (erst speichern, dann gehen) und verhindert
    // damit diesen Weg.
    document.addEventListener('keydown', function (ereignis) {
      if (ereignis.key !== 'Escape' || ereignis.defaultPrevented) return;
      if (ereignis.ctrlKey || ereignis.metaKey || ereignis.altKey || !uebersicht) return;
      ereignis.preventDefault();
      window.location.href = uebersicht;
    });

    var einstellungen = {
      formSelector: '#erfassung-formular',
      autosaveUrl: formular.dataset.autosaveUrl,
      veranstaltungsId: formular.dataset.veranstaltungsId,
      escapeUrl: uebersicht,
      letztesFeldElement: '#speichern-button',
      autofocusErstesFeld: !gespeichert
    };
    window.initEingabemaskenFormular(einstellungen);
    window.initMessmethodeFormular(einstellungen);
    abschliessenNachfragen(formular);

    if (gespeichert) {
      // Lehnte das Speichern einen Wert ab, geht es dort weiter: Feld und Grund stehen
      // mitten im Bild, auch wenn die Riege laenger ist als der Bildschirm.
      var abgelehnt = formular.querySelector('input.feld-abgelehnt');
      var ziel = abgelehnt || document.getElementById('riege-wechsel-eingabe');
      if (ziel) ziel.focus();
      if (abgelehnt && abgelehnt.parentElement) abgelehnt.parentElement.scrollIntoView({ block: 'center' });
    }
    meldungAusblenden();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
