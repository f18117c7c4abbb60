/* Werte, die der Server noch nicht bestaetigt hat, und ihre Regeln: sie bleiben mit der
   Aenderungsmarke, die das Feld beim Senden kannte, im Sitzungsspeicher des Browsers (je
   Veranstaltung, Seite und Teilnahme). Eine Marke null heisst: der Wert geht nie von
   selbst hinaus (er steht gegen einen inzwischen gespeicherten). Nach einem Neuladen
   kommt ein Wert nur ins Feld zurueck, wenn die Zeile noch dieselbe Marke traegt.
   Ohne Speicher (privates Fenster, voll) bleibt der Wert beim Feld. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};
  var PRAEFIX = 'kadu-unbestaetigt|';
  // Die Veranstaltung, fuer die die Seite gebaut wurde, und ihre Ergebnisfelder.
  K.seite = K.seite || { veranstaltungsId: null, felder: [] };

  function schluessel(url, veranstaltung) {
    return PRAEFIX + veranstaltung + '|' + url;
  }

  // {teilnahme_id: {wert, aenderung}} der Seite `url` in der Veranstaltung.
  function lesen(url, veranstaltung) {
    try {
      var daten = JSON.parse(window.sessionStorage.getItem(schluessel(url, veranstaltung)) || '{}');
      return daten && typeof daten === 'object' ? daten : {};
    } catch (e) {
      return {};
    }
  }

  function schreiben(url, veranstaltung, daten) {
    try {
      if (Object.keys(daten).length === 0) {
        window.sessionStorage.removeItem(schluessel(url, veranstaltung));
      } else {
        window.sessionStorage.setItem(schluessel(url, veranstaltung), JSON.stringify(daten));
      }
    } catch (e) {
      /* Der Wert bleibt im Feld. */
    }
  }

  function merken(url, veranstaltung, teilnahmeId, text, marke) {
    var daten = lesen(url, veranstaltung);
    daten[teilnahmeId] = { wert: text, aenderung: marke };
    schreiben(url, veranstaltung, daten);
  }

  // Vergisst einen Wert; mit `text` nur, wenn noch genau dieser gemerkt ist.
  function vergessen(url, veranstaltung, teilnahmeId, text) {
    var daten = lesen(url, veranstaltung);
    var eintrag = daten[teilnahmeId];
    if (!eintrag || (text !== undefined && eintrag.wert !== text)) return;
    delete daten[teilnahmeId];
    schreiben(url, veranstaltung, daten);
  }

  // Die Orte ({veranstaltung, url}) mit gemerkten Werten anderer Veranstaltungen als `eigene`.
  function andereOrte(eigene) {
    var orte = [];
    try {
      for (var i = 0; i < window.sessionStorage.length; i++) {
        var s = window.sessionStorage.key(i);
        if (!s || s.indexOf(PRAEFIX) !== 0) continue;
        var rest = s.slice(PRAEFIX.length);
        var trenner = rest.indexOf('|');
        var veranstaltung = rest.slice(0, trenner);
        if (trenner <= 0 || veranstaltung === eigene) continue;
        orte.push({ veranstaltung: veranstaltung, url: rest.slice(trenner + 1) });
      }
    } catch (e) {
      return null;
    }
    return orte;
  }

  function seitenVeranstaltung() {
    return K.seite.veranstaltungsId || '';
  }

  // Merkt den Text eines Felds der Seite; ohne `marke` mit der, die die Zeile traegt.
  function feldMerken(url, feld, text, marke) {
    merken(url, seitenVeranstaltung(), feld.dataset.teilnahmeId, text,
      marke === undefined ? K.konflikt.markeLesen(feld) : marke);
  }

  function feldVergessen(url, feld, text) {
    vergessen(url, seitenVeranstaltung(), feld.dataset.teilnahmeId, text);
  }

  // Was diese Seite vor einem Neuladen (nach der PIN, nach einem Absturz des Browsers)
  // noch nicht bestaetigt bekam: steht der Wert schon so gespeichert, ist nichts mehr
  // offen; traegt die Zeile noch die Marke, die das Feld damals sah, steht er wieder im
  // Feld und geht mit ihr hinaus; sonst hat sich das Ergebnis seither geaendert, das
  // Feld zeigt es, und die Zeile nennt den eigenen Wert mit dem Knopf zum Uebernehmen.
  function zurueckholen(felder, url) {
    if (!url) return;
    var gemerkt = lesen(url, seitenVeranstaltung());
    felder.forEach(function (feld) {
      var eintrag = gemerkt[feld.dataset.teilnahmeId];
      if (!eintrag || typeof eintrag.wert !== 'string') return;
      if (eintrag.wert === feld.value) {
        K.konflikt.beenden(feld);
        feldVergessen(url, feld);
        return;
      }
      var marke = K.konflikt.markeLesen(feld);
      if (typeof eintrag.aenderung !== 'number' || marke === null || eintrag.aenderung !== marke) {
        K.konflikt.zeigen(feld, eintrag.wert, url, true);
        return;
      }
      feld.value = eintrag.wert;
      K.maske.ziffernUebernehmen(feld);
      K.maske.plausibilitaetPruefen(feld);
      K.rueckmeldung.hakenVerbergen(feld);
      K.senden.wertSpeichern(feld, url, true);
    });
  }

  K.ablage = {
    lesen: lesen,
    vergessen: vergessen,
    andereOrte: andereOrte,
    feldMerken: feldMerken,
    feldVergessen: feldVergessen,
    zurueckholen: zurueckholen
  };
})();
