/* Erfassung einer Riege: Eingabemaske und automatisches Speichern der Felder, die
   Messmethode je Zeile und fuer alle; Escape fuehrt zur Riegenuebersicht. Nach dem
   Speichern des Formulars steht der Fokus im Feld fuer die naechste Riege, nach einer
   Ablehnung im ersten abgelehnten Feld. Wer die Riege mit nicht gespeicherten oder
   ungewoehnlichen Werten abschliesst, wird vorher gefragt, beide getrennt genannt: Ton
   und Warnzeichen allein gehen am Telefon leicht unter. Ohne Verbindung zum
   Hauptrechner (oder wenn dort eine andere Veranstaltung offen ist) wird nichts
   abgeschickt: die Frage sagt es, die Seite bleibt, und die Werte gehen von selbst
   hinaus, sobald es wieder geht. */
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
      var zeilenname = name + (vorname ? ', ' + vorname.textContent.trim() : '');
      if (feld.value !== feld.dataset.letzterAutosaveWert) {
        // "Kaya, Yusuf 999": der Vorname dazu, weil es um genau diese Zeile geht.
        offen.push(zeilenname + ' ' + feld.value);
      } else if (feld.dataset.nichtGespeichert !== undefined) {
        // Das Feld zeigt den Wert eines anderen Geraets, der eigene steht in der Zeile.
        offen.push(zeilenname + ' ' + feld.dataset.nichtGespeichert);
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

  // Ohne Verbindung geht nichts hinaus; die Werte warten auf diesem Geraet.
  function verbindungFehltText(fehlt, offen) {
    if (fehlt.art === 'veranstaltung') return fehlt.text + ' Die Riege lässt sich erst danach abschließen.';
    var n = offen.length;
    var werte = n === 0 ? '' : ' ' + n + (n === 1 ? ' Wert ist' : ' Werte sind') + ' nicht gespeichert: ' +
      offen.join('; ') + '. ' + (n === 1 ? 'Er bleibt' : 'Sie bleiben') + ' auf diesem Gerät und ' +
      (n === 1 ? 'wird' : 'werden') + ' von selbst gespeichert, sobald die Verbindung wieder da ist.';
    return 'Keine Verbindung zum Hauptrechner - die Riege lässt sich gerade nicht abschließen.' + werte +
      ' Danach bitte noch einmal „Riege abschließen“ tippen.';
  }

  // Beim Tippen auf den Knopf gehen wartende Werte sofort hinaus, und laufende
  // Speicherungen werden abgewartet (hoechstens ein paar Sekunden): nur was danach
  // offen ist, ist nicht gespeichert.
  var ABWARTEN_MS = 5000;

  function abschliessenNachfragen(formular) {
    var knopf = formular.querySelector('button[name="aktion"][value="abschliessen"]');
    if (!knopf || typeof window.kaduBestaetigen !== 'function') return;
    var bestaetigt = false;
    var autosave = window.kaduAutosave;

    function abschicken() {
      bestaetigt = true;
      knopf.click();
    }

    function pruefenUndFragen() {
      if (autosave) autosave.jetztSenden();
      var warten = autosave ? autosave.abwarten(ABWARTEN_MS) : Promise.resolve();
      return warten.then(function () {
        return autosave ? autosave.verbindungPruefen() : null;
      }).then(function (fehlt) {
        var werte = offeneUndUngewoehnliche(formular);
        if (fehlt) {
          var text = verbindungFehltText(fehlt, werte.offen);
          return window.kaduBestaetigen(text, 'Erneut versuchen').then(function (ja) {
            if (ja) return pruefenUndFragen();
          });
        }
        var frage = abschlussFrage(werte);
        if (frage === null) return abschicken();
        return window.kaduBestaetigen(frage, 'Trotzdem abschließen').then(function (ja) {
          if (ja) abschicken();
        });
      });
    }

    knopf.addEventListener('click', function (ereignis) {
      if (bestaetigt) {
        bestaetigt = false;
        return;
      }
      ereignis.preventDefault();
      pruefenUndFragen();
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
