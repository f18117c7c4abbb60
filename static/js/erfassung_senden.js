/* Senden und erneut senden. Jedes Feld speichert sich ueber das automatische Speichern;
   je Feld laeuft hoechstens ein Speichern, das naechste wartet darauf (der Haken gehoert
   so immer zum zuletzt gespeicherten Wert). Eine Antwort hat genau eine von fuenf Folgen
   (`urteil`): gespeichert; Konflikt (409 mit dem gespeicherten Wert: nur der Mensch
   uebernimmt den eigenen); die Teilnahme oder Riege fehlt (404); abgelehnt (400, oder die
   Veranstaltung gibt es nicht mehr); alles andere (keine Antwort, kein JSON, PIN, Sperre,
   ausgelastet, Fehler des Speichers, volle Platte, eine andere Veranstaltung geoeffnet,
   ...) geht von selbst noch einmal hinaus, beim Ereignis "online" und alle paar
   Sekunden. Was das fuer den gemerkten Eintrag heisst, entscheidet `folgen`, fuer die
   Felder beider Ergebnisseiten wie fuer das Nachsenden von anderen Seiten: vergessen nur
   gespeichert; Konflikt, fehlt und abgelehnt bleiben, bis die Helferin uebernimmt oder
   verwirft; alles andere bleibt offen und geht wieder hinaus. Ob der Hauptrechner
   erreichbar ist, fragt `verbindungPruefen` ihn selbst. Fuer Seitenskripte als
   window.kaduAutosave. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var KEINE_VERBINDUNG = 'Keine Verbindung - der Wert bleibt auf diesem Gerät und wird von selbst gespeichert, ' +
    'sobald die Verbindung wieder da ist.';
  var KEINE_VERBINDUNG_NUR_HIER = 'Keine Verbindung - der Wert steht nur auf dieser Seite und wird von selbst ' +
    'gespeichert, sobald die Verbindung wieder da ist; bitte die Seite bis dahin offen lassen.';
  var NOCH_EINMAL = ' Der Wert bleibt auf diesem Gerät und geht von selbst noch einmal hinaus.';
  var NOCH_EINMAL_NUR_HIER = ' Der Wert steht nur auf dieser Seite und geht von selbst noch einmal hinaus.';
  var FEHLGESCHLAGEN = 'Speichern fehlgeschlagen.';
  var BIS_VERWORFEN = ' bleibt auf diesem Gerät, bis du ihn verwirfst.';
  var NEUE_NUMMER = 'Diese Riege hat jetzt die Nummer ';
  var TEILNAHME_FEHLT = 'Nicht gespeichert: Diese Teilnahme gibt es nicht mehr (der Teilnehmer wurde gelöscht ' +
    'oder gehört nicht mehr hierher).';
  var RIEGE_FEHLT = 'Nicht gespeichert: Diese Riege gibt es nicht mehr (die Riegen wurden inzwischen gelöscht oder ' +
    'neu gebildet).';
  var PIN_SEITE = '/netzwerk-pin';
  // So lange wartet die Probe der Verbindung auf eine Antwort des Servers.
  var PROBE_MS = 4000;
  // Die Adresse dieses Skripts: ein HEAD darauf zeigt, ob der Server erreichbar ist.
  var PROBE_URL = document.currentScript && document.currentScript.src ? document.currentScript.src : null;
  // So oft gehen unbestaetigte Werte noch einmal hinaus, solange sie nicht angekommen sind.
  var WIEDERHOLEN_MS = 4000;

  var zustand = {
    laufend: new WeakMap(),
    // Alle laufenden Speicherungen, fuer wer auf sie warten muss (der Abschluss der Riege).
    arbeiten: new Set(),
    // Felder, deren Wert von selbst noch einmal gesendet wird, mit ihrer Adresse.
    wiederholen: new Map(),
    wiederholung: null
  };

  // ---- Anfragen und Antworten

  // Die Antwort als {status, ok, daten}; daten ist null, wenn sie kein JSON war. Ohne
  // `veranstaltung` fuer die Veranstaltung der Seite.
  function senden(url, inhalt, veranstaltung) {
    var id = veranstaltung === undefined ? K.seite.veranstaltungsId : veranstaltung;
    if (id !== null && id !== '') inhalt.veranstaltungs_id = id;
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

  // Was eine Antwort (null: keine) fuer den gesendeten Wert heisst:
  // {art: 'gespeichert'|'konflikt'|'fehlt'|'abgelehnt'|'wiederholen', grund, grundArt, pinSeite}.
  // grundArt beim Wiederholen: 'verbindung' (keine Antwort oder kein JSON),
  // 'veranstaltung' (dort ist eine andere geoeffnet), 'pin' oder 'server'.
  function urteil(antwort) {
    var daten = antwort ? antwort.daten : null;
    if (daten === null || typeof daten !== 'object') return { art: 'wiederholen', grund: null, grundArt: 'verbindung' };
    var grund = typeof daten.fehler === 'string' && daten.fehler ? daten.fehler : FEHLGESCHLAGEN;
    if (antwort.ok && daten.ok === true) return { art: 'gespeichert' };
    if (antwort.status === 409 && typeof daten.gespeichert === 'string') return { art: 'konflikt' };
    if (antwort.status === 409 && daten.andere_veranstaltung === true) {
      return { art: 'wiederholen', grund: grund, grundArt: 'veranstaltung' };
    }
    if (antwort.status === 404) {
      var fehlt = daten.riege_fehlt === true ? RIEGE_FEHLT : daten.teilnahme_fehlt === true ? TEILNAHME_FEHLT : grund;
      return { art: 'fehlt', grund: fehlt };
    }
    if (antwort.status === 400 || antwort.status === 409) {
      return { art: 'abgelehnt', grund: grund, status: antwort.status };
    }
    if (antwort.status === 401) return { art: 'wiederholen', grund: grund, grundArt: 'pin', pinSeite: pinSeite(daten) };
    return { art: 'wiederholen', grund: grund, grundArt: 'server' };
  }

  // Der Text eines Werts, der von selbst noch einmal hinausgeht, wahr fuer das Geraet:
  // `gemerkt` sagt, ob er im Speicher des Browsers liegt.
  function wiederholenText(u, gemerkt) {
    if (u.grundArt === 'verbindung') return gemerkt ? KEINE_VERBINDUNG : KEINE_VERBINDUNG_NUR_HIER;
    if (u.grundArt === 'server') return u.grund + (gemerkt ? NOCH_EINMAL : NOCH_EINMAL_NUR_HIER);
    return u.grund;
  }

  // Was die Zeile des Servers ausserdem nennt: Schueler und Disziplin, damit ein Wert nie
  // bei einer Teilnahme landet, deren Id inzwischen neu vergeben wurde.
  function zeilenschluessel(feld, inhalt) {
    var schueler = feld.dataset.schuelerId;
    if (schueler && /^[0-9]+$/.test(schueler)) inhalt.schueler_id = Number(schueler);
    var disziplin = feld.form ? feld.form.dataset.disziplinId : undefined;
    if (disziplin && /^[0-9]+$/.test(disziplin)) inhalt.disziplin_id = Number(disziplin);
    return inhalt;
  }

  // Was die Antwort (ihr `urteil`) fuer den gemerkten Eintrag des gesendeten Werts heisst;
  // die eine Stelle dafuer, ob er aus seinem Feld oder von einer anderen Seite hinausging.
  // Ergebnis: 'vergessen' (gespeichert), 'konflikt' (bleibt, nur der Mensch uebernimmt ihn),
  // 'fehlt' und 'abgelehnt' (bleiben mit dem Grund, bis jemand sie verwirft) oder
  // 'wiederholen' (bleibt offen und geht von selbst wieder hinaus). `messmethode` gegeben:
  // die Zeitnahme, mit der der Wert eines Konflikts spaeter hinausgeht.
  function folgen(veranstaltung, teilnahmeId, wert, u, messmethode) {
    var A = K.ablage;
    if (u.art === 'gespeichert') {
      A.vergessen(veranstaltung, teilnahmeId, wert);
      return 'vergessen';
    }
    if (u.art === 'konflikt') {
      A.zustandSetzen(veranstaltung, teilnahmeId, wert, 'konflikt', null, messmethode);
      return 'konflikt';
    }
    if (u.art === 'fehlt' || u.art === 'abgelehnt') {
      A.zustandSetzen(veranstaltung, teilnahmeId, wert, u.art, u.grund);
      return u.art;
    }
    return 'wiederholen';
  }

  // Bekam die Riege seit dem Laden der Seite eine neue Nummer, sagt es die Seite oben.
  function riegennummerPruefen(feld, daten) {
    var formular = feld.form;
    if (!formular || !daten || typeof daten.riege_nummer !== 'number') return;
    var gezeigt = formular.dataset.riegeNummer;
    if (gezeigt === undefined || gezeigt === String(daten.riege_nummer)) return;
    // Derselbe Hinweis, den die Seite nach dem Formular zeigt.
    K.rueckmeldung.seitenHinweis('riege-nummer-hinweis', 'hinweis riege-nummer-hinweis',
      NEUE_NUMMER + daten.riege_nummer + '.');
  }

  // ---- Ein Feld speichern

  // Der eigene Wert der Zeile ist weg: das Feld zeigt wieder den gespeicherten Wert mit
  // der gespeicherten Zeitnahme, und die Ansage sagt es.
  function verwerfen(feld) {
    var R = K.rueckmeldung;
    var wert = feld.dataset.nichtGespeichert !== undefined ? feld.dataset.nichtGespeichert : feld.value;
    zustand.wiederholen.delete(feld);
    K.ablage.feldVergessen(feld);
    K.konflikt.beenden(feld);
    feld.value = feld.dataset.letzterAutosaveWert || '';
    K.maske.ziffernUebernehmen(feld);
    K.maske.plausibilitaetPruefen(feld);
    K.konflikt.aufStand(feld);
    if (K.messmethode) {
      var methode = K.messmethode.gespeichert(feld);
      if (methode !== null) K.messmethode.zeigen(feld, methode);
    }
    R.gespeichertAnzeigen(feld, 'Verworfen: ' + K.ablage.zeilenname(feld) + ' ' + wert + '.');
    if (feld.value === '') R.hakenVerbergen(feld);
  }

  // Ein Wert, den der Server so nie nimmt (die Teilnahme fehlt, abgelehnt), steht mit
  // dem Grund in der Zeile, bis jemand ihn verwirft oder etwas anderes tippt; das
  // Verwerfen zeigt wieder den gespeicherten Wert.
  function verwerfbarZeigen(feld, wert, grund, leise, art) {
    var R = K.rueckmeldung;
    var text = grund + (feld.kaduGemerkt === true ? ' Der Wert ' + wert + BIS_VERWORFEN : '');
    if (!R.nichtGespeichert(feld, text, null, leise, art || 'fehlt')) return false;
    R.knopfAnhaengen(feld, 'Verwerfen', 'wert-verwerfen', function () { verwerfen(feld); });
    return true;
  }

  // Ein solcher Eintrag nach dem Neuladen: er steht wieder im Feld, mit seinem Grund.
  function verwerfbarZurueck(feld, e) {
    feld.value = e.wert;
    K.maske.ziffernUebernehmen(feld);
    K.maske.plausibilitaetPruefen(feld);
    K.rueckmeldung.hakenVerbergen(feld);
    verwerfbarZeigen(feld, e.wert, e.grund || FEHLGESCHLAGEN, true, e.zustand);
  }

  function wertSenden(feld, text, autosaveUrl, leise, uebernehmen) {
    var R = K.rueckmeldung;
    var b = K.konflikt.basis(feld);
    var basis = { text: b.text, marke: b.marke };
    var inhalt = zeilenschluessel(feld, { teilnahme_id: feld.dataset.teilnahmeId, wert: text });
    if (basis.marke !== null) {
      inhalt.aenderung = basis.marke;
    } else if (typeof basis.text === 'string') {
      inhalt.bisher = basis.text;
    }
    // Zeigt die Zeile eine andere Zeitnahme als die gespeicherte, gilt der Wert in ihr.
    var methode = K.messmethode ? K.messmethode.fuerWert(feld) : null;
    if (methode !== null) inhalt.messmethode = methode;
    K.ablage.feldMerken(autosaveUrl, feld, text, basis);
    var auswerten = function (antwort) {
      var daten = antwort ? antwort.daten : null;
      var u = urteil(antwort);
      if (u.art === 'wiederholen') {
        zustand.wiederholen.set(feld, { url: autosaveUrl, text: text, uebernehmen: uebernehmen === true });
      } else {
        zustand.wiederholen.delete(feld);
      }
      riegennummerPruefen(feld, daten);
      if (u.art === 'konflikt') K.konflikt.annehmen(feld, text, daten, autosaveUrl, leise);
      var folge = folgen(K.seite.veranstaltungsId || '', feld.dataset.teilnahmeId, text, u,
        K.messmethode ? K.messmethode.fuerWert(feld) : null);
      if (folge === 'vergessen') {
        K.konflikt.standSetzen(feld, typeof daten.formatiert === 'string' ? daten.formatiert : text, daten.aenderung);
        feld.dataset.letzterAutosaveWert = text;
        // Was inzwischen getippt wurde, steht auf diesem Wert: der gespeicherte Stand gilt.
        K.konflikt.aufStand(feld);
        K.konflikt.beenden(feld);
        feld.kaduGemerkt = false;
        if (K.messmethode) K.messmethode.nachWert(feld, daten.messmethode);
        R.punkteZeigen(feld, daten.punkte);
        if (feld.value === text) R.gespeichertAnzeigen(feld);
        return true;
      }
      if (folge === 'konflikt') return false;
      if (folge === 'fehlt' || folge === 'abgelehnt') {
        var neu = verwerfbarZeigen(feld, text, u.grund, leise, folge);
        if (neu && folge === 'abgelehnt' && u.status === 400) K.warnton('definitiv');
        return false;
      }
      R.nichtGespeichert(feld, wiederholenText(u, feld.kaduGemerkt === true), u.pinSeite || null, leise, u.grundArt);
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

  // Speichert den Text des Felds; das Ergebnis sagt, ob er jetzt gespeichert ist. Der
  // Wert bleibt schon auf dem Geraet, solange er hinter einem anderen wartet.
  // `leise`: von selbst wiederholt, ohne Warnton. `uebernehmen`: der Knopf eines
  // Konflikts; der Wert geht auch hinaus, wenn er aussieht wie der gespeicherte (etwa in
  // einer anderen Zeitnahme).
  function wertSpeichern(feld, autosaveUrl, leise, uebernehmen) {
    if (!autosaveUrl || !feld.dataset.teilnahmeId) return Promise.resolve(true);
    var text = feld.value;
    var vorher = zustand.laufend.get(feld);
    if (vorher && vorher.text === text) return vorher.ergebnis;
    if (uebernehmen) K.konflikt.beenden(feld);
    if (!vorher && text === feld.dataset.letzterAutosaveWert && !uebernehmen) {
      // Das Feld zeigt den gespeicherten Wert, der eigene steht in der Zeile: er bleibt,
      // bis jemand ihn uebernimmt oder etwas anderes tippt.
      if (feld.dataset.nichtGespeichert !== undefined) return Promise.resolve(true);
      // Zurueck zum gespeicherten Wert: nichts bleibt offen.
      zustand.wiederholen.delete(feld);
      K.ablage.feldVergessen(feld);
      K.konflikt.aufStand(feld);
      if (feld.classList.contains('autosave-offen') || feld.classList.contains('feld-abgelehnt')) {
        K.rueckmeldung.gespeichertAnzeigen(feld);
      }
      return Promise.resolve(true);
    }
    if (!K.maske.plausibilitaetPruefen(feld) && !leise) K.warnton('moeglich');
    K.ablage.feldMerken(autosaveUrl, feld, text, K.konflikt.basis(feld));
    return anhaengen(feld, text, function () {
      // Das vorige Speichern kann genau diesen Text schon ersetzt haben.
      if (text === feld.dataset.letzterAutosaveWert && !uebernehmen) {
        K.ablage.feldVergessen(feld, text);
        return true;
      }
      return wertSenden(feld, text, autosaveUrl, leise, uebernehmen);
    });
  }

  // Ob der Wert des Felds von selbst noch hinausgeht (er laeuft oder wartet darauf).
  function wartet(feld) {
    return zustand.wiederholen.has(feld) || zustand.laufend.has(feld);
  }

  // ---- Von selbst noch einmal senden

  function wiederholenPlanen() {
    var andereOffen = K.nachsenden ? K.nachsenden.offen() : false;
    if (zustand.wiederholung !== null || (zustand.wiederholen.size === 0 && !andereOffen)) return;
    zustand.wiederholung = window.setTimeout(jetztWiederholen, WIEDERHOLEN_MS);
  }

  function jetztWiederholen() {
    if (zustand.wiederholung !== null) window.clearTimeout(zustand.wiederholung);
    zustand.wiederholung = null;
    // Ein Feld, in dem gerade etwas anderes getippt wird, speichert sich beim Verlassen
    // selbst; sein halber Wert geht nicht hinaus. Steht darin noch der wartende Wert (die
    // Helferin hat es nur wieder angetippt), geht er hinaus.
    var alle = [];
    zustand.wiederholen.forEach(function (w, feld) {
      if (zustand.laufend.get(feld)) return;
      if (document.activeElement === feld && feld.value !== w.text) return;
      alle.push(wertSpeichern(feld, w.url, true, w.uebernehmen));
    });
    if (K.nachsenden) alle.push(K.nachsenden.senden());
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

  // Ob die Seite den Hauptrechner gerade erreicht. Das fragt der Server selbst: was der
  // Browser ueber das Netz meint (navigator.onLine), sagt nichts ueber ihn, am Hauptrechner
  // ohne Netz nicht einmal etwas ueber die Loopback-Verbindung. Ergebnis: {art:
  // 'verbindung'}, wenn die Probe keine Antwort bekommt; {art: 'veranstaltung', text},
  // wenn dort eine andere Veranstaltung geoeffnet ist (so sagte es zuletzt ein Feld); sonst null.
  function verbindungPruefen() {
    if (!PROBE_URL) return Promise.resolve(null);
    var abbruch = typeof AbortController === 'function' ? new AbortController() : null;
    var frist = abbruch ? window.setTimeout(function () { abbruch.abort(); }, PROBE_MS) : null;
    var optionen = { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' };
    if (abbruch) optionen.signal = abbruch.signal;
    return fetch(PROBE_URL, optionen).then(function () { return true; }, function () { return false; })
      .then(function (erreicht) {
        if (frist !== null) window.clearTimeout(frist);
        if (!erreicht) return { art: 'verbindung' };
        var andere = null;
        K.seite.felder.forEach(function (feld) {
          if (feld.kaduGrundArt === 'veranstaltung' && !andere) andere = { art: 'veranstaltung', text: feld.kaduGrund };
        });
        return andere;
      });
  }

  K.senden = {
    KEINE_VERBINDUNG: KEINE_VERBINDUNG,
    senden: senden,
    urteil: urteil,
    folgen: folgen,
    wiederholenText: wiederholenText,
    anhaengen: anhaengen,
    wertSpeichern: wertSpeichern,
    verwerfen: verwerfen,
    verwerfbarZeigen: verwerfbarZeigen,
    verwerfbarZurueck: verwerfbarZurueck,
    wartet: wartet,
    zeilenschluessel: zeilenschluessel,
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
