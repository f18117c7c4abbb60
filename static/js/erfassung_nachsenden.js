/* Gemerkte Werte, die kein Feld dieser Seite sendet: aus einem geschlossenen Tab oder
   Browser, von einer anderen Seite oder fuer eine Veranstaltung, die am Hauptrechner
   gerade nicht geoeffnet ist. Jede Seite mit diesem Skript (die Grundseite laedt es)
   sendet die offenen nach denselben Regeln wie die Felder (erfassung_senden.js, auch
   `folgen` fuer den Eintrag), jeden an seine Adresse, mit seiner Veranstaltung und der
   Zeitnahme, die seine Zeile zeigte. Ein Hinweis oben auf der Seite (`.fremde-werte`)
   nennt, was noch nicht gespeichert ist: ihre Zahl und eine Liste je Grund, jeden Wert
   mit dem Knopf "Verwerfen", gleich in welchem Zustand; auch einen Konflikt, dessen Seite
   es nicht mehr gibt. */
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
    if (e.messmethode !== null) inhalt.messmethode = e.messmethode;
    if (e.schuelerId !== null) inhalt.schueler_id = e.schuelerId;
    if (e.disziplinId !== null) inhalt.disziplin_id = e.disziplinId;
    var k = schluessel(e);
    var auswerten = function (antwort) {
      var u = S.urteil(antwort);
      delete gruende[k];
      if (S.folgen(e.veranstaltung, e.teilnahmeId, e.wert, u) === 'wiederholen') {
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

  function verwerfen(e) {
    K.ablage.vergessen(e.veranstaltung, e.teilnahmeId, e.wert);
    delete gruende[schluessel(e)];
    anzeigen();
  }

  function genannt(e) {
    return (e.name ? e.name + ' ' : '') + e.wert;
  }

  function kopfText(n) {
    return 'Nicht gespeichert: ' + (n === 1 ? '1 Wert einer anderen Seite.' : n + ' Werte anderer Seiten.');
  }

  // Ein Wert der Liste mit seinem Knopf; der Knopf nennt fuer Screenreader, was er verwirft.
  function eintragElement(e) {
    var punkt = document.createElement('li');
    punkt.appendChild(document.createTextNode(genannt(e) + ' '));
    var knopf = document.createElement('button');
    knopf.type = 'button';
    knopf.className = 'button secondary wert-verwerfen';
    knopf.textContent = 'Verwerfen';
    knopf.setAttribute('aria-label', genannt(e) + ' verwerfen');
    knopf.addEventListener('click', function () { verwerfen(e); });
    punkt.appendChild(knopf);
    return punkt;
  }

  function anzeigen() {
    var reihe = [];
    var gruppen = {};
    var n = 0;
    eigene().forEach(function (e) {
      var grund = e.zustand === 'konflikt' ? DORT_ANDERES : e.zustand === 'offen' ? gruende[schluessel(e)] : e.grund;
      // Ein offener, der noch unterwegs ist, steht erst mit seiner Antwort hier.
      if (!grund) return;
      if (!gruppen[grund]) {
        gruppen[grund] = { grund: grund, eintraege: [] };
        reihe.push(gruppen[grund]);
      }
      gruppen[grund].eintraege.push(e);
      n++;
    });
    if (n === 0) {
      K.rueckmeldung.seitenHinweis(HINWEIS_ID, '', null);
      return;
    }
    var hinweis = K.rueckmeldung.seitenHinweis(HINWEIS_ID, 'flash flash-error fremde-werte');
    // Jede Runde des Nachsendens zeigt neu; was gleich bleibt, bleibt stehen, auch der
    // Knopf unter dem Finger.
    var inhalt = JSON.stringify(reihe.map(function (g) {
      return [g.grund, g.eintraege.map(function (e) { return schluessel(e) + '|' + genannt(e); })];
    }));
    if (hinweis.kaduInhalt === inhalt) return;
    hinweis.kaduInhalt = inhalt;
    // Wer auf einem Knopf stand, steht danach auf dem desselben Werts.
    var fokus = hinweis.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null;
    hinweis.textContent = '';
    var kopf = document.createElement('p');
    kopf.className = 'fremde-werte-kopf';
    kopf.textContent = kopfText(n);
    hinweis.appendChild(kopf);
    reihe.forEach(function (gruppe) {
      var absatz = document.createElement('p');
      absatz.className = 'fremde-werte-grund';
      // Der Kopf sagt schon "Nicht gespeichert"; der Grund sagt es nicht noch einmal.
      absatz.textContent = gruppe.grund.replace(/^Nicht gespeichert: /, '');
      hinweis.appendChild(absatz);
      var liste = document.createElement('ul');
      liste.className = 'fremde-werte-liste';
      gruppe.eintraege.forEach(function (e) { liste.appendChild(eintragElement(e)); });
      hinweis.appendChild(liste);
    });
    if (fokus !== null) {
      var knoepfe = hinweis.querySelectorAll('button.wert-verwerfen');
      for (var i = 0; i < knoepfe.length; i++) {
        if (knoepfe[i].getAttribute('aria-label') === fokus) knoepfe[i].focus();
      }
    }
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
