/* Gemerkte Werte, die kein Feld dieser Seite sendet: aus einem geschlossenen Tab oder
   Browser, von einer anderen Seite oder fuer eine Veranstaltung, die am Hauptrechner
   gerade nicht geoeffnet ist. Jede Seite mit diesem Skript (die Grundseite laedt es)
   sendet sie nach denselben Regeln wie die Felder (erfassung_senden.js), jeden an seine
   Adresse und mit seiner Veranstaltung, und ein Hinweis oben auf der Seite nennt, was
   noch nicht gespeichert ist, je Grund ein Absatz. Was der Server so nie nimmt (die
   Teilnahme fehlt, abgelehnt), bleibt genannt, bis jemand es verwirft. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var DORT_ANDERES = 'Inzwischen hat ein anderes Gerät dort etwas anderes gespeichert; seine Seite zeigt den Wert ' +
    'mit einem Knopf zum Übernehmen.';
  var HINWEIS_ID = 'nachsenden-hinweis';

  // Warum ein offener Eintrag zuletzt nicht ankam: "<veranstaltung>|<teilnahme>" -> Text.
  var gruende = {};
  var laufend = {};

  function schluessel(e) {
    return e.veranstaltung + '|' + e.teilnahmeId;
  }

  function eigene() {
    return K.ablage.alle().filter(function (e) { return e.veranstaltung !== '' && !K.ablage.istBeansprucht(e); });
  }

  function offen() {
    return eigene().some(function (e) { return e.zustand === 'offen'; });
  }

  function einenSenden(e) {
    var S = K.senden;
    var inhalt = { teilnahme_id: e.teilnahmeId, wert: e.wert };
    if (e.aenderung !== null) {
      inhalt.aenderung = e.aenderung;
    } else if (e.bisher !== null) {
      inhalt.bisher = e.bisher;
    }
    if (e.schuelerId !== null) inhalt.schueler_id = e.schuelerId;
    if (e.disziplinId !== null) inhalt.disziplin_id = e.disziplinId;
    var k = schluessel(e);
    var auswerten = function (antwort) {
      var u = S.urteil(antwort);
      delete gruende[k];
      if (u.art === 'gespeichert') {
        K.ablage.vergessen(e.veranstaltung, e.teilnahmeId, e.wert);
      } else if (u.art === 'konflikt') {
        K.ablage.zustandSetzen(e.veranstaltung, e.teilnahmeId, e.wert, 'konflikt');
      } else if (u.art === 'fehlt' || u.art === 'abgelehnt') {
        K.ablage.zustandSetzen(e.veranstaltung, e.teilnahmeId, e.wert, u.art, u.grund);
      } else {
        gruende[k] = S.wiederholenText(u, true);
      }
    };
    return S.senden(e.url, inhalt, e.veranstaltung).then(auswerten, function () { return auswerten(null); });
  }

  // Eine Runde: jeder offene Eintrag einmal; fertig, wenn alle geantwortet haben.
  function senden() {
    var laeufe = eigene().filter(function (e) { return e.zustand === 'offen' && !laufend[schluessel(e)]; })
      .map(function (e) {
        var k = schluessel(e);
        laufend[k] = true;
        return einenSenden(e).then(function () { delete laufend[k]; });
      });
    return Promise.all(laeufe).then(function () {
      anzeigen();
      K.senden.wiederholenPlanen();
    });
  }

  function verwerfen(eintraege) {
    eintraege.forEach(function (e) { K.ablage.vergessen(e.veranstaltung, e.teilnahmeId, e.wert); });
    anzeigen();
  }

  function genannt(e) {
    return (e.name ? e.name + ' ' : '') + e.wert;
  }

  function anzeigen() {
    var reihe = [];
    var gruppen = {};
    eigene().forEach(function (e) {
      var grund = e.zustand === 'konflikt' ? DORT_ANDERES : e.zustand === 'offen' ? gruende[schluessel(e)] : e.grund;
      if (!grund) return;
      var verwerfbar = e.zustand === 'fehlt' || e.zustand === 'abgelehnt';
      var k = (verwerfbar ? 'v|' : 'o|') + grund;
      if (!gruppen[k]) {
        gruppen[k] = { grund: grund, verwerfbar: verwerfbar, eintraege: [] };
        reihe.push(gruppen[k]);
      }
      gruppen[k].eintraege.push(e);
    });
    if (reihe.length === 0) {
      K.rueckmeldung.seitenHinweis(HINWEIS_ID, '', null);
      return;
    }
    var hinweis = K.rueckmeldung.seitenHinweis(HINWEIS_ID, 'flash flash-error fremde-werte');
    hinweis.textContent = '';
    reihe.forEach(function (gruppe) {
      var absatz = document.createElement('p');
      absatz.textContent = 'Nicht gespeichert: ' + gruppe.eintraege.map(genannt).join('; ') + '. ' + gruppe.grund;
      if (gruppe.verwerfbar) {
        absatz.appendChild(document.createTextNode(' '));
        var knopf = document.createElement('button');
        knopf.type = 'button';
        knopf.className = 'button secondary wert-verwerfen';
        knopf.textContent = 'Verwerfen';
        knopf.addEventListener('click', function () { verwerfen(gruppe.eintraege); });
        absatz.appendChild(knopf);
      }
      hinweis.appendChild(absatz);
    });
  }

  function beginnen() {
    // Erst nachdem die Seite ihre Felder eingerichtet hat: deren Werte senden sie selbst.
    window.setTimeout(function () {
      anzeigen();
      if (offen()) senden();
    }, 0);
  }

  K.nachsenden = { senden: senden, offen: offen };

  // Die Skripte der Seite laufen alle vor DOMContentLoaded, auch wenn dieses Skript schon
  // im Zustand "interactive" ausgefuehrt wird.
  if (document.readyState === 'complete') {
    beginnen();
  } else {
    document.addEventListener('DOMContentLoaded', beginnen);
  }
})();
