/* Werte anderer Veranstaltungen: ein Tab, der neu geladen wurde, als am Hauptrechner eine
   andere geoeffnet war, hat sie noch gemerkt. Sie gehen mit den Wiederholungen hinaus,
   bis ihre Veranstaltung wieder geoeffnet ist, und ein Hinweis oben auf der Seite nennt
   sie, je Grund ein Absatz. Auch Seiten ohne Ergebnisfelder (die Uebersicht der Riegen,
   auf die ein Neuladen nach dem Wechsel der Veranstaltung fuehren kann) sammeln sie ein. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var DORT_ANDERES = 'Inzwischen hat ein anderes Gerät dort etwas anderes gespeichert; seine Seite zeigt den Wert ' +
    'mit einem Knopf zum Übernehmen.';

  var fremde = [];
  var hinweis = null;

  function einsammeln() {
    if (!K.seite.veranstaltungsId) return;
    var orte = K.ablage.andereOrte(K.seite.veranstaltungsId);
    if (orte === null) return;
    var bekannt = {};
    fremde.forEach(function (f) { bekannt[f.veranstaltung + '|' + f.url + '|' + f.teilnahmeId] = true; });
    orte.forEach(function (ort) {
      var daten = K.ablage.lesen(ort.url, ort.veranstaltung);
      Object.keys(daten).forEach(function (id) {
        var eintrag = daten[id];
        if (!eintrag || typeof eintrag.wert !== 'string') return;
        if (bekannt[ort.veranstaltung + '|' + ort.url + '|' + id]) return;
        fremde.push({ veranstaltung: ort.veranstaltung, url: ort.url, teilnahmeId: id, wert: eintrag.wert,
          aenderung: typeof eintrag.aenderung === 'number' ? eintrag.aenderung : null, grund: null,
          konflikt: eintrag.aenderung === null || eintrag.aenderung === undefined });
      });
    });
    if (fremde.length > 0) senden();
  }

  function einenSenden(fremd) {
    var S = K.senden;
    var inhalt = { teilnahme_id: fremd.teilnahmeId, wert: fremd.wert };
    if (fremd.aenderung !== null) inhalt.aenderung = fremd.aenderung;
    var auswerten = function (antwort) {
      var daten = antwort ? antwort.daten : null;
      if (S.wiederholbar(antwort)) {
        var benannt = S.andereVeranstaltung(antwort) && typeof daten.fehler === 'string';
        fremd.grund = benannt ? daten.fehler : S.KEINE_VERBINDUNG;
        return;
      }
      if (antwort.status === 409 && typeof daten.gespeichert === 'string') {
        // Seine Veranstaltung ist wieder offen, aber inzwischen steht dort etwas anderes:
        // die Riege zeigt ihn dann mit dem Knopf zum Uebernehmen.
        fremd.konflikt = true;
        return;
      }
      fremd.erledigt = true;
      K.ablage.vergessen(fremd.url, fremd.veranstaltung, fremd.teilnahmeId, fremd.wert);
    };
    return S.senden(fremd.url, inhalt, fremd.veranstaltung).then(auswerten, function () { return auswerten(null); });
  }

  function senden() {
    var offen = fremde.filter(function (f) { return !f.konflikt && !f.laeuft; });
    var laeufe = offen.map(function (fremd) {
      fremd.laeuft = true;
      return einenSenden(fremd).then(function () { fremd.laeuft = false; });
    });
    return Promise.all(laeufe).then(function () {
      fremde = fremde.filter(function (f) { return !f.erledigt; });
      anzeigen();
      K.senden.wiederholenPlanen();
    });
  }

  function anzeigen() {
    var gruende = [];
    var werte = {};
    fremde.forEach(function (f) {
      var grund = f.konflikt ? DORT_ANDERES : f.grund;
      if (!grund) return;
      if (!werte[grund]) {
        werte[grund] = [];
        gruende.push(grund);
      }
      werte[grund].push(f.wert);
    });
    if (gruende.length === 0) {
      if (hinweis && hinweis.parentNode) hinweis.parentNode.removeChild(hinweis);
      hinweis = null;
      return;
    }
    if (!hinweis) {
      hinweis = document.createElement('div');
      hinweis.className = 'flash flash-error fremde-werte';
      hinweis.setAttribute('role', 'status');
      var ort = document.getElementById('hauptinhalt') || document.body;
      var flash = ort.querySelector('.flash-nachrichten');
      ort.insertBefore(hinweis, flash ? flash.nextSibling : ort.firstChild);
    }
    hinweis.textContent = '';
    gruende.forEach(function (grund) {
      var absatz = document.createElement('p');
      absatz.textContent = 'Nicht gespeichert: ' + werte[grund].join('; ') + '. ' + grund;
      hinweis.appendChild(absatz);
    });
  }

  K.fremde = {
    einsammeln: einsammeln,
    senden: senden,
    offen: function () { return fremde.some(function (f) { return !f.konflikt; }); }
  };

  // Fuer Seiten ohne Ergebnisfelder.
  window.kaduAutosave = window.kaduAutosave || {};
  window.kaduAutosave.andereVeranstaltungen = function (veranstaltungsId) {
    if (veranstaltungsId) K.seite.veranstaltungsId = String(veranstaltungsId);
    einsammeln();
  };
})();
