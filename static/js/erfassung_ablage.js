/* Werte, die der Server noch nicht bestaetigt hat, und ihre Regeln. Jeder bleibt im
   lokalen Speicher des Browsers, je Veranstaltung und Teilnahme ein Eintrag, und
   uebersteht so das Schliessen des Tabs und des Browsers:

     "kadu-wert|<veranstaltung>|<teilnahme>" -> {url, wert, aenderung, bisher, messmethode, name,
                                                 schueler_id, disziplin_id, zustand, grund, zeit}

   `url` ist die Adresse des automatischen Speicherns, ein Pfad dieses Servers (ein
   Eintrag mit einer anderen Adresse faellt beim Lesen weg); `aenderung` die Marke, auf
   der der Wert getippt wurde (null: es gilt nur der gezeigte Text `bisher`, dann kam
   eine Umstellung der Messmethode dazwischen); `messmethode` die Zeitnahme, die die Zeile
   dabei zeigte, wo sie nicht die gespeicherte war (sonst null): der Wert geht mit ihr
   hinaus. `zustand`: "offen" (geht von selbst hinaus), "konflikt" (steht gegen einen
   inzwischen gespeicherten, nur der Mensch uebernimmt ihn), "fehlt" (die Teilnahme oder
   Riege gibt es nicht mehr) oder "abgelehnt" (der Server nimmt ihn so nie, mit dem Grund).
   Was eine Antwort fuer den Eintrag heisst, entscheidet `K.senden.folgen`, fuer das Feld
   wie fuer das Nachsenden von anderen Seiten: vergessen wird er nur gespeichert oder
   verworfen; jeden Zustand kann die Helferin verwerfen, wo er gezeigt wird. Die Zahl der
   Eintraege und die Laenge ihrer Texte sind begrenzt; was nicht mehr hineinpasst, bleibt
   nur im Feld, und das Feld sagt es. Eintraege im Sitzungsspeicher einer frueheren
   Version werden beim Lesen uebernommen und erst dann dort entfernt. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};
  var PRAEFIX = 'kadu-wert|';
  var ALT_PRAEFIX = 'kadu-unbestaetigt|';
  var HOECHSTENS = 500;
  var TEXT_HOECHSTENS = 64;
  var NAME_HOECHSTENS = 160;
  var URL_HOECHSTENS = 200;
  var ZUSTAENDE = { offen: true, konflikt: true, fehlt: true, abgelehnt: true };
  var METHODEN = { manuell: true, elektronisch: true };

  // Die Veranstaltung, fuer die die Seite gebaut wurde, und ihre Ergebnisfelder.
  K.seite = K.seite || { veranstaltungsId: null, felder: [] };
  // Was die Felder dieser Seite selbst senden: "<veranstaltung>|<teilnahme>" -> true.
  var beansprucht = {};
  var altesGelesen = false;

  function speicher() {
    try {
      return window.localStorage || null;
    } catch (e) {
      return null;
    }
  }

  function schluessel(veranstaltung, teilnahmeId) {
    return PRAEFIX + veranstaltung + '|' + teilnahmeId;
  }

  function text(wert, laenge) {
    return typeof wert === 'string' && wert.length <= laenge ? wert : null;
  }

  function zahl(wert) {
    return typeof wert === 'number' && isFinite(wert) && Math.floor(wert) === wert ? wert : null;
  }

  // Ob die Adresse ein Pfad dieses Servers ist. "//host/..." und "/\host/..." sind fuer
  // den Browser ein anderer Rechner, ebenso, was nach dem Entfernen von Tabulator und
  // Zeilenumbruch (das tut der Browser beim Lesen einer Adresse) so aussieht; darum kein
  // Steuer- oder Leerzeichen und kein Backslash, und aufgeloest derselbe Ursprung.
  function pfadDiesesServers(url) {
    if (typeof url !== 'string' || !/^\/[^\/]/.test(url) || /[\u0000-\u0020\u007f\\]/.test(url)) return false;
    try {
      return new URL(url, window.location.href).origin === window.location.origin;
    } catch (e) {
      return false;
    }
  }

  // Ein Eintrag, wie er gelesen wird: alles geprueft, was nicht passt, faellt weg.
  function eintragAus(roh, veranstaltung, teilnahmeId) {
    if (!roh || typeof roh !== 'object') return null;
    var wert = text(roh.wert, TEXT_HOECHSTENS);
    var url = text(roh.url, URL_HOECHSTENS);
    if (wert === null || url === null || !pfadDiesesServers(url)) return null;
    return {
      veranstaltung: veranstaltung,
      teilnahmeId: teilnahmeId,
      url: url,
      wert: wert,
      aenderung: zahl(roh.aenderung),
      bisher: text(roh.bisher, TEXT_HOECHSTENS),
      messmethode: METHODEN[roh.messmethode] === true ? roh.messmethode : null,
      name: text(roh.name, NAME_HOECHSTENS),
      schuelerId: zahl(roh.schueler_id),
      disziplinId: zahl(roh.disziplin_id),
      zustand: ZUSTAENDE[roh.zustand] ? roh.zustand : 'offen',
      grund: text(roh.grund, 400),
      zeit: zahl(roh.zeit) || 0
    };
  }

  function gespeichertAus(e) {
    return {
      url: e.url, wert: e.wert, aenderung: e.aenderung, bisher: e.bisher, messmethode: e.messmethode || null,
      name: e.name,
      schueler_id: e.schuelerId, disziplin_id: e.disziplinId, zustand: e.zustand, grund: e.grund, zeit: e.zeit
    };
  }

  function lesenRoh(s, k) {
    try {
      return JSON.parse(s.getItem(k) || 'null');
    } catch (e) {
      return null;
    }
  }

  function anzahl(s) {
    var n = 0;
    for (var i = 0; i < s.length; i++) {
      var k = s.key(i);
      if (k && k.indexOf(PRAEFIX) === 0) n++;
    }
    return n;
  }

  // Schreibt den Eintrag; false, wenn er nicht gemerkt ist (kein Speicher, voll, zu viele).
  function schreiben(e) {
    var s = speicher();
    if (!s || e.wert.length > TEXT_HOECHSTENS || e.url.length > URL_HOECHSTENS) return false;
    if (!pfadDiesesServers(e.url)) return false;
    var k = schluessel(e.veranstaltung, e.teilnahmeId);
    try {
      if (s.getItem(k) === null && anzahl(s) >= HOECHSTENS) return false;
      s.setItem(k, JSON.stringify(gespeichertAus(e)));
      return true;
    } catch (fehler) {
      return false;
    }
  }

  // Uebernimmt die Eintraege einer frueheren Version aus dem Sitzungsspeicher dieses Tabs
  // ({teilnahme_id: {wert, aenderung}} je Veranstaltung und Seite; eine Marke null hiess
  // dort: steht gegen einen fremden Wert). Entfernt wird dort nur, was hier steht.
  function altesUebernehmen() {
    if (altesGelesen) return;
    altesGelesen = true;
    var alt;
    try {
      alt = window.sessionStorage;
    } catch (e) {
      return;
    }
    if (!alt) return;
    var schluesselAlt = [];
    try {
      for (var i = 0; i < alt.length; i++) {
        var k = alt.key(i);
        if (k && k.indexOf(ALT_PRAEFIX) === 0) schluesselAlt.push(k);
      }
    } catch (e) {
      return;
    }
    schluesselAlt.forEach(function (k) {
      var rest = k.slice(ALT_PRAEFIX.length);
      var trenner = rest.indexOf('|');
      if (trenner <= 0) return;
      var veranstaltung = rest.slice(0, trenner);
      var url = rest.slice(trenner + 1);
      var daten = lesenRoh(alt, k);
      if (!daten || typeof daten !== 'object') return;
      var alleDa = true;
      Object.keys(daten).forEach(function (id) {
        var roh = daten[id];
        if (!roh || typeof roh !== 'object' || !/^[0-9]+$/.test(id)) return;
        var konflikt = roh.aenderung === null || roh.aenderung === undefined;
        var e = eintragAus({ url: url, wert: roh.wert, aenderung: roh.aenderung,
          zustand: konflikt ? 'konflikt' : 'offen', zeit: Date.now() }, veranstaltung, id);
        if (!e) return;
        if (lesen(veranstaltung, id, true) === null && !schreiben(e)) alleDa = false;
      });
      if (alleDa) {
        try {
          alt.removeItem(k);
        } catch (e) {
          /* bleibt dort, bis es hier Platz hat */
        }
      }
    });
  }

  // Der Eintrag der Teilnahme in der Veranstaltung, oder null.
  function lesen(veranstaltung, teilnahmeId, ohneAltes) {
    if (!ohneAltes) altesUebernehmen();
    var s = speicher();
    if (!s) return null;
    return eintragAus(lesenRoh(s, schluessel(veranstaltung, teilnahmeId)), veranstaltung, String(teilnahmeId));
  }

  // Alle Eintraege, aeltere zuerst. Was sich nicht lesen laesst (etwa eine Adresse, die
  // nicht zu diesem Server fuehrt), geht nie hinaus und faellt aus dem Speicher: sonst
  // zaehlte es fuer immer zu den hoechstens 500.
  function alle() {
    altesUebernehmen();
    var s = speicher();
    if (!s) return [];
    var liste = [];
    var unlesbar = [];
    try {
      for (var i = 0; i < s.length; i++) {
        var k = s.key(i);
        if (!k || k.indexOf(PRAEFIX) !== 0) continue;
        var rest = k.slice(PRAEFIX.length);
        var trenner = rest.lastIndexOf('|');
        var e = trenner > 0 ? eintragAus(lesenRoh(s, k), rest.slice(0, trenner), rest.slice(trenner + 1)) : null;
        if (e) {
          liste.push(e);
        } else {
          unlesbar.push(k);
        }
      }
      unlesbar.forEach(function (k) { s.removeItem(k); });
    } catch (fehler) {
      return liste;
    }
    return liste.sort(function (a, b) { return a.zeit - b.zeit; });
  }

  // Merkt den Eintrag (ersetzt den der Teilnahme); das Ergebnis sagt, ob er gemerkt ist.
  function merken(e) {
    e.zeit = Date.now();
    if (!ZUSTAENDE[e.zustand]) e.zustand = 'offen';
    return schreiben(e);
  }

  // Vergisst den Eintrag; mit `wert` nur, wenn noch genau dieser gemerkt ist.
  function vergessen(veranstaltung, teilnahmeId, wert) {
    var s = speicher();
    if (!s) return;
    var e = lesen(veranstaltung, teilnahmeId, true);
    if (!e || (wert !== undefined && e.wert !== wert)) return;
    try {
      s.removeItem(schluessel(veranstaltung, teilnahmeId));
    } catch (fehler) {
      /* nichts zu tun */
    }
  }

  // Setzt Zustand und Grund des Eintrags, solange er noch genau `wert` haelt; `messmethode`
  // gegeben (auch null) ersetzt die Zeitnahme, mit der er hinausgeht.
  function zustandSetzen(veranstaltung, teilnahmeId, wert, zustand, grund, messmethode) {
    var e = lesen(veranstaltung, teilnahmeId, true);
    if (!e || e.wert !== wert) return;
    e.zustand = zustand;
    e.grund = typeof grund === 'string' ? grund.slice(0, 400) : null;
    if (messmethode !== undefined) e.messmethode = METHODEN[messmethode] === true ? messmethode : null;
    schreiben(e);
  }

  function beanspruchen(veranstaltung, teilnahmeId) {
    beansprucht[veranstaltung + '|' + teilnahmeId] = true;
  }

  function istBeansprucht(e) {
    return beansprucht[e.veranstaltung + '|' + e.teilnahmeId] === true;
  }

  // ---- Die Felder der Seite

  function seitenVeranstaltung() {
    return K.seite.veranstaltungsId || '';
  }

  // Der Name der Zeile, wie die Meldungen sie nennen: "Kaya, Yusuf" auf der Seite der
  // Riege, die Disziplin auf der Seite eines Teilnehmers.
  function zeilenname(feld) {
    var zeile = feld.closest('tr');
    if (!zeile) return '';
    var nachname = zeile.querySelector('.nachname');
    var vorname = zeile.querySelector('.vorname');
    if (nachname) return nachname.textContent.trim() + (vorname ? ', ' + vorname.textContent.trim() : '');
    var disziplin = zeile.querySelector('.disziplin');
    return disziplin ? disziplin.textContent.trim() : '';
  }

  function feldZahl(wert) {
    return wert !== undefined && /^[0-9]+$/.test(wert) ? Number(wert) : null;
  }

  // Merkt den Text eines Felds mit der Grundlage, auf der er getippt wurde
  // ({text, marke}); das Ergebnis sagt, ob er auf dem Geraet bleibt.
  function feldMerken(url, feld, wert, basis, zustand) {
    var formular = feld.form;
    var gemerkt = merken({
      veranstaltung: seitenVeranstaltung(),
      teilnahmeId: feld.dataset.teilnahmeId,
      url: url,
      wert: wert,
      aenderung: basis.marke,
      bisher: basis.marke === null ? basis.text : null,
      messmethode: K.messmethode ? K.messmethode.fuerWert(feld) : null,
      name: zeilenname(feld).slice(0, NAME_HOECHSTENS),
      schuelerId: feldZahl(feld.dataset.schuelerId),
      disziplinId: formular ? feldZahl(formular.dataset.disziplinId) : null,
      zustand: zustand || 'offen',
      grund: null
    });
    feld.kaduGemerkt = gemerkt;
    return gemerkt;
  }

  function feldVergessen(feld, wert) {
    vergessen(seitenVeranstaltung(), feld.dataset.teilnahmeId, wert);
    feld.kaduGemerkt = false;
  }

  // Was diese Seite, ein anderer Tab oder ein geschlossener Browser fuer die Felder der
  // Seite noch nicht bestaetigt bekam: steht der Wert schon so im Feld, ist nichts mehr
  // offen; traegt die Zeile noch die Grundlage, auf der er getippt wurde (dieselbe Marke,
  // oder ohne Marke derselbe gezeigte Text), steht er wieder im Feld und geht hinaus;
  // sonst hat sich das Ergebnis seither geaendert, das Feld zeigt es, und die Zeile nennt
  // den eigenen Wert mit dem Knopf zum Uebernehmen. Zeigte die Zeile beim Tippen eine
  // andere Zeitnahme als die gespeicherte, zeigt sie sie wieder. Einer, den der Server so
  // nie nimmt (die Teilnahme fehlt, abgelehnt), steht mit seinem Grund im Feld, bis jemand
  // ihn verwirft. Ein Eintrag eines anderen Schuelers (die Id wurde neu vergeben) gehoert
  // nicht hierher. Die Felder senden ihre Eintraege danach selbst.
  function zurueckholen(felder, url) {
    if (!url) return;
    var veranstaltung = seitenVeranstaltung();
    felder.forEach(function (feld) {
      var id = feld.dataset.teilnahmeId;
      if (!id) return;
      var e = lesen(veranstaltung, id);
      var schueler = feldZahl(feld.dataset.schuelerId);
      if (e && e.schuelerId !== null && schueler !== null && e.schuelerId !== schueler) return;
      beanspruchen(veranstaltung, id);
      if (!e) return;
      feld.kaduGemerkt = true;
      if (e.zustand === 'fehlt' || e.zustand === 'abgelehnt') {
        K.senden.verwerfbarZurueck(feld, e);
        return;
      }
      if (e.messmethode !== null && K.messmethode) K.messmethode.zeigen(feld, e.messmethode);
      if (e.wert === feld.value) {
        K.konflikt.beenden(feld);
        feldVergessen(feld);
        return;
      }
      var b = K.konflikt.basis(feld);
      var gleich = e.zustand === 'offen' &&
        (e.aenderung !== null ? e.aenderung === b.marke : e.bisher !== null && e.bisher === b.text);
      if (!gleich) {
        K.konflikt.zeigen(feld, e.wert, url, true);
        return;
      }
      if (e.aenderung === null) K.konflikt.basisSetzen(feld, { text: e.bisher, marke: null });
      feld.value = e.wert;
      K.maske.ziffernUebernehmen(feld);
      K.maske.plausibilitaetPruefen(feld);
      K.rueckmeldung.hakenVerbergen(feld);
      K.senden.wertSpeichern(feld, url, true);
    });
  }

  K.ablage = {
    pfadDiesesServers: pfadDiesesServers,
    alle: alle,
    merken: merken,
    vergessen: vergessen,
    zustandSetzen: zustandSetzen,
    istBeansprucht: istBeansprucht,
    zeilenname: zeilenname,
    feldMerken: feldMerken,
    feldVergessen: feldVergessen,
    zurueckholen: zurueckholen
  };
})();
