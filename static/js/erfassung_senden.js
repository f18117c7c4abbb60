/* Senden und erneut senden. Jedes Feld speichert sich ueber das automatische Speichern;
   je Feld laeuft hoechstens ein Speichern, das naechste wartet darauf (der Haken gehoert
   so immer zum zuletzt gespeicherten Wert). Was ohne Antwort blieb, auf die PIN wartet
   oder auf die Veranstaltung, die am Hauptrechner wieder geoeffnet werden muss, geht von
   selbst noch einmal hinaus (beim Ereignis "online" und alle paar Sekunden); eine
   Ablehnung, ein fremder Wert und ein Fehler des Speichers warten auf den Menschen.
   Fuer Seitenskripte steht das als window.kaduAutosave bereit. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var KEINE_VERBINDUNG = 'Keine Verbindung - der Wert bleibt auf diesem Gerät und wird von selbst gespeichert, ' +
    'sobald die Verbindung wieder da ist.';
  var FEHLGESCHLAGEN = 'Speichern fehlgeschlagen.';
  var PIN_SEITE = '/netzwerk-pin';
  // So lange wartet die Probe der Verbindung auf eine Antwort des Servers.
  var PROBE_MS = 4000;
  // Die Adresse dieses Skripts: ein HEAD darauf zeigt, ob der Server erreichbar ist.
  var PROBE_URL = document.currentScript && document.currentScript.src ? document.currentScript.src : null;
  // So oft gehen unbestaetigte Werte noch einmal hinaus, solange keine Verbindung ist.
  var WIEDERHOLEN_MS = 4000;

  var zustand = {
    laufend: new WeakMap(),
    // Alle laufenden Speicherungen, fuer wer auf sie warten muss (der Abschluss der Riege).
    arbeiten: new Set(),
    // Felder, deren Wert von selbst noch einmal gesendet wird, mit ihrer Adresse.
    wiederholen: new Map(),
    wiederholung: null
  };

  // ---- Anfragen

  // Die Antwort als {status, ok, daten}; daten ist null, wenn sie kein JSON war. Ohne
  // `veranstaltung` fuer die Veranstaltung der Seite.
  function senden(url, inhalt, veranstaltung) {
    var id = veranstaltung === undefined ? K.seite.veranstaltungsId : veranstaltung;
    if (id !== null) inhalt.veranstaltungs_id = id;
    return fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(inhalt),
      keepalive: inhalt.wert !== undefined,
      credentials: 'same-origin'
    }).then(function (antwort) {
      return antwort.json().then(
        function (daten) { return { status: antwort.status, ok: antwort.ok, daten: daten }; },
        function () { return { status: antwort.status, ok: antwort.ok, daten: null }; }
      );
    });
  }

  // Die PIN-Seite aus der Antwort, nur als Pfad dieses Servers.
  function pinSeite(daten) {
    var seite = daten && typeof daten.pin_seite === 'string' ? daten.pin_seite : PIN_SEITE;
    return seite.charAt(0) === '/' && seite.charAt(1) !== '/' && seite.charAt(1) !== '\\' ? seite : PIN_SEITE;
  }

  // Die Seite gehoert zu einer Veranstaltung, die am Hauptrechner gerade nicht geoeffnet ist.
  function andereVeranstaltung(antwort) {
    return antwort !== null && antwort.status === 409 && antwort.daten !== null &&
      typeof antwort.daten === 'object' && antwort.daten.andere_veranstaltung === true;
  }

  // Was von selbst noch einmal hinausgeht: keine Antwort, kein JSON, PIN fehlt
  // (vielleicht schon in einem anderen Tab eingegeben), Netz gesperrt, Server
  // ausgelastet, eine andere Veranstaltung geoeffnet.
  function wiederholbar(antwort) {
    return antwort === null || antwort.daten === null || typeof antwort.daten !== 'object' ||
      antwort.status === 401 || antwort.status === 403 || antwort.status === 503 || andereVeranstaltung(antwort);
  }

  // ---- Ein Feld speichern

  function wertSenden(feld, text, autosaveUrl, leise) {
    var R = K.rueckmeldung;
    var marke = K.konflikt.markeLesen(feld);
    var inhalt = { teilnahme_id: feld.dataset.teilnahmeId, wert: text };
    if (marke !== null) inhalt.aenderung = marke;
    K.ablage.feldMerken(autosaveUrl, feld, text, marke);
    var auswerten = function (antwort) {
      var daten = antwort ? antwort.daten : null;
      if (wiederholbar(antwort)) {
        zustand.wiederholen.set(feld, autosaveUrl);
      } else {
        zustand.wiederholen.delete(feld);
      }
      if (daten === null || typeof daten !== 'object') {
        R.nichtGespeichert(feld, KEINE_VERBINDUNG, null, leise, 'verbindung');
        return false;
      }
      if (antwort.ok && daten.ok === true) {
        K.konflikt.markeSetzen(feld, daten.aenderung);
        K.konflikt.gezeigtSetzen(feld, typeof daten.formatiert === 'string' ? daten.formatiert : text);
        feld.dataset.letzterAutosaveWert = text;
        K.konflikt.beenden(feld);
        K.ablage.feldVergessen(autosaveUrl, feld, text);
        R.punkteZeigen(feld, daten.punkte);
        if (feld.value === text) R.gespeichertAnzeigen(feld);
        return true;
      }
      // Inzwischen ist etwas anderes gespeichert: das Feld zeigt es, die Zeile den eigenen
      // Wert. Gemerkt bleibt er mit der alten Marke, von selbst geht er nie darueber.
      if (antwort.status === 409 && typeof daten.gespeichert === 'string') {
        K.konflikt.annehmen(feld, text, daten, autosaveUrl, leise);
        return false;
      }
      // So, wie er ist, laesst sich der Wert hier nie speichern: abgelehnt, Teilnahme fort,
      // eine Veranstaltung, die es nicht mehr gibt.
      var endgueltig = antwort.status === 400 || antwort.status === 404 ||
        (antwort.status === 409 && !andereVeranstaltung(antwort));
      if (endgueltig) {
        K.ablage.feldVergessen(autosaveUrl, feld, text);
      }
      var grund = typeof daten.fehler === 'string' && daten.fehler ? daten.fehler : FEHLGESCHLAGEN;
      var art = andereVeranstaltung(antwort) ? 'veranstaltung' : null;
      var neu = R.nichtGespeichert(feld, grund, antwort.status === 401 ? pinSeite(daten) : null, leise, art);
      if (neu && antwort.status === 400) K.warnton('definitiv');
      return false;
    };
    return senden(autosaveUrl, inhalt).then(auswerten, function () { return auswerten(null); });
  }

  // Haengt eine Arbeit an die Kette des Felds; das Ergebnis ist das der Arbeit.
  function anhaengen(feld, text, arbeit) {
    var vorher = zustand.laufend.get(feld);
    var eintrag = { text: text };
    var start = vorher ? vorher.ergebnis.then(function () {}, function () {}) : Promise.resolve();
    eintrag.ergebnis = start.then(arbeit).then(function (ok) {
      if (zustand.laufend.get(feld) === eintrag) zustand.laufend.delete(feld);
      zustand.arbeiten.delete(eintrag.ergebnis);
      wiederholenPlanen();
      return ok;
    });
    zustand.laufend.set(feld, eintrag);
    zustand.arbeiten.add(eintrag.ergebnis);
    return eintrag.ergebnis;
  }

  // Speichert den Text des Felds; das Ergebnis sagt, ob er jetzt gespeichert ist.
  // `leise`: von selbst wiederholt, ohne Warnton.
  function wertSpeichern(feld, autosaveUrl, leise) {
    if (!autosaveUrl || !feld.dataset.teilnahmeId) return Promise.resolve(true);
    var text = feld.value;
    var vorher = zustand.laufend.get(feld);
    if (vorher && vorher.text === text) return vorher.ergebnis;
    if (!vorher && text === feld.dataset.letzterAutosaveWert) {
      // Das Feld zeigt den gespeicherten Wert, der eigene steht in der Zeile: er bleibt,
      // bis jemand ihn uebernimmt oder etwas anderes tippt.
      if (feld.dataset.nichtGespeichert !== undefined) return Promise.resolve(true);
      // Zurueck zum gespeicherten Wert: nichts bleibt offen.
      zustand.wiederholen.delete(feld);
      K.ablage.feldVergessen(autosaveUrl, feld);
      if (feld.classList.contains('autosave-offen') || feld.classList.contains('feld-abgelehnt')) {
        K.rueckmeldung.gespeichertAnzeigen(feld);
      }
      return Promise.resolve(true);
    }
    if (!K.maske.plausibilitaetPruefen(feld) && !leise) K.warnton('moeglich');
    return anhaengen(feld, text, function () {
      // Das vorige Speichern kann genau diesen Text schon ersetzt haben.
      if (text === feld.dataset.letzterAutosaveWert) return true;
      return wertSenden(feld, text, autosaveUrl, leise);
    });
  }

  // ---- Von selbst noch einmal senden

  function wiederholenPlanen() {
    var fremdeOffen = K.fremde ? K.fremde.offen() : false;
    if (zustand.wiederholung !== null || (zustand.wiederholen.size === 0 && !fremdeOffen)) return;
    zustand.wiederholung = window.setTimeout(jetztWiederholen, WIEDERHOLEN_MS);
  }

  function jetztWiederholen() {
    if (zustand.wiederholung !== null) window.clearTimeout(zustand.wiederholung);
    zustand.wiederholung = null;
    // Ein Feld, in dem gerade getippt wird, speichert sich beim Verlassen selbst; sein
    // halber Wert geht nicht hinaus.
    var alle = [];
    zustand.wiederholen.forEach(function (url, feld) {
      if (!zustand.laufend.get(feld) && document.activeElement !== feld) alle.push(wertSpeichern(feld, url, true));
    });
    if (K.fremde) alle.push(K.fremde.senden());
    return Promise.all(alle);
  }

  window.addEventListener('online', jetztWiederholen);

  // ---- Fuer Seitenskripte

  // Wartet auf alle laufenden Speicherungen, hoechstens `ms` Millisekunden.
  function abwarten(ms) {
    var alle = Promise.all(Array.from(zustand.arbeiten).map(function (p) { return p.then(null, function () {}); }));
    return Promise.race([alle, new Promise(function (fertig) { window.setTimeout(fertig, ms); })]);
  }

  function laeuft() {
    return zustand.arbeiten.size > 0;
  }

  // Ob die Seite den Hauptrechner gerade erreicht: {art: 'verbindung'} ohne Netz, wenn
  // ein Feld zuletzt keine Antwort bekam oder die Probe keine bekommt; {art:
  // 'veranstaltung', text} wenn dort eine andere Veranstaltung geoeffnet ist; sonst null.
  function verbindungPruefen() {
    if (navigator.onLine === false) return Promise.resolve({ art: 'verbindung' });
    var andere = null;
    var ohne = false;
    K.seite.felder.forEach(function (feld) {
      if (feld.kaduGrundArt === 'veranstaltung' && !andere) andere = { art: 'veranstaltung', text: feld.kaduGrund };
      if (feld.kaduGrundArt === 'verbindung') ohne = true;
    });
    if (ohne) return Promise.resolve({ art: 'verbindung' });
    if (andere) return Promise.resolve(andere);
    if (!PROBE_URL || typeof AbortController !== 'function') return Promise.resolve(null);
    var abbruch = new AbortController();
    var frist = window.setTimeout(function () { abbruch.abort(); }, PROBE_MS);
    return fetch(PROBE_URL, { method: 'HEAD', cache: 'no-store', credentials: 'same-origin', signal: abbruch.signal })
      .then(function () { return null; }, function () { return { art: 'verbindung' }; })
      .then(function (ergebnis) {
        window.clearTimeout(frist);
        return ergebnis;
      });
  }

  K.senden = {
    KEINE_VERBINDUNG: KEINE_VERBINDUNG,
    senden: senden,
    wiederholbar: wiederholbar,
    andereVeranstaltung: andereVeranstaltung,
    anhaengen: anhaengen,
    wertSpeichern: wertSpeichern,
    wiederholenPlanen: wiederholenPlanen
  };

  window.kaduAutosave = {
    laeuft: laeuft,
    abwarten: abwarten,
    // Sendet alles, was auf eine Wiederholung wartet, sofort; fertig, wenn alles geantwortet hat.
    jetztSenden: jetztWiederholen,
    verbindungPruefen: verbindungPruefen
  };
})();
