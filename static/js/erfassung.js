/* Erfassung einer Riege: Eingabemaske und automatisches Speichern der Felder, die
   Messmethode je Zeile und fuer alle; Escape fuehrt zur Riegenuebersicht. Nach dem
   Speichern des Formulars steht der Fokus im Feld fuer die naechste Riege. Wer die
   Riege mit ungewoehnlichen Werten abschliesst, wird vorher gefragt: Ton und
   Warnzeichen allein gehen am Telefon leicht unter. */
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

  // "Kaya 0:47" je Feld, das die Maske als ungewoehnlich markiert hat.
  function ungewoehnlicheWerte(formular) {
    var felder = formular.querySelectorAll('input[type="text"].unplausibel');
    return Array.prototype.map.call(felder, function (feld) {
      var zeile = feld.closest('tr');
      var name = zeile ? zeile.querySelector('.nachname') : null;
      return (name ? name.textContent.trim() + ' ' : '') + feld.value;
    });
  }

  function abschliessenNachfragen(formular) {
    var knopf = formular.querySelector('button[name="aktion"][value="abschliessen"]');
    if (!knopf || typeof window.kaduBestaetigen !== 'function') return;
    var bestaetigt = false;
    knopf.addEventListener('click', function (ereignis) {
      if (bestaetigt) {
        bestaetigt = false;
        return;
      }
      var werte = ungewoehnlicheWerte(formular);
      if (werte.length === 0) return;
      ereignis.preventDefault();
      var frage = werte.length + (werte.length === 1 ? ' Wert' : ' Werte') + ' außerhalb des üblichen Bereichs: ' +
        werte.join(', ') + '. Trotzdem abschließen?';
      window.kaduBestaetigen(frage, 'Trotzdem abschließen').then(function (ja) {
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
      var wechsel = document.getElementById('riege-wechsel-eingabe');
      if (wechsel) wechsel.focus();
    }
    meldungAusblenden();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
