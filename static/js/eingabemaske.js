/* Eingabemaske der Ergebnisfelder: Ziffern tippen, die Anzeige folgt dem Format der
   Disziplin und fuellt sich von rechts wie eine Kasse; ein getipptes Trennzeichen
   ("," oder ".", bei MM:SS ":") setzt das Komma dorthin, wo es getippt wurde. Jedes
   Feld speichert sich beim Verlassen selbst (automatisches Speichern),
   eine geaenderte Messmethode sofort. Je Feld laeuft hoechstens ein Speichern, das
   naechste wartet darauf: der Haken gehoert so immer zum zuletzt gespeicherten Wert.
   Was ein Feld meldet (abgelehnt, fremder Wert, keine Verbindung, PIN), steht als
   Text in seiner Zeile, bis es gespeichert ist; ein Telefon kennt keine Tooltips.
   Ein Wert, den der Server noch nicht bestaetigt hat, bleibt auch im Sitzungsspeicher
   des Browsers (je Veranstaltung, Seite und Teilnahme) und geht von selbst noch
   einmal hinaus, wenn die Verbindung zurueck ist, mit demselben "bisher": einen
   inzwischen fremden Wert ueberschreibt so nie ein Speichern, um das niemand bat.
   Texte vom Server erreichen die Seite nur als Text. */
(function () {
  'use strict';

  var KEINE_VERBINDUNG = 'Keine Verbindung - der Wert bleibt auf diesem Gerät und wird von selbst gespeichert, ' +
    'sobald die Verbindung wieder da ist.';
  var FEHLGESCHLAGEN = 'Speichern fehlgeschlagen.';
  var NACH_DER_PIN = 'Der Wert bleibt auf diesem Gerät und wird danach gespeichert.';
  var PIN_EINGEBEN = 'PIN eingeben';
  var PIN_SEITE = '/netzwerk-pin';
  var HAKEN = '\u2713';
  var WARNZEICHEN = '\u26A0\uFE0E';
  var PRUEFEN_TITEL = 'Gespeichert - ungewöhnlicher Wert, bitte prüfen';
  var PRUEFEN_LABEL = 'Gespeichert, ungewöhnlicher Wert, bitte prüfen';
  var FEHLERZEIT_MS = 1500;
  // So oft gehen unbestaetigte Werte noch einmal hinaus, solange keine Verbindung ist.
  var WIEDERHOLEN_MS = 4000;
  var SPEICHER_PRAEFIX = 'kadu-unbestaetigt|';

  var zustand = {
    veranstaltungsId: null,
    laufend: new WeakMap(),
    // Alle laufenden Speicherungen, fuer wer auf sie warten muss (der Abschluss der Riege).
    arbeiten: new Set(),
    // Felder, deren Wert von selbst noch einmal gesendet wird, mit ihrer Adresse.
    wiederholen: new Map(),
    wiederholung: null,
    // Der Weg zur PIN verlaesst die Seite ohne Rueckfrage: die Werte liegen im Sitzungsspeicher.
    verlassenErlaubt: false,
    ansage: null,
    audio: null
  };

  // ---- Maske und Anzeige

  function maske(feld) {
    return {
      typ: feld.dataset.maskeTyp || 'dezimal',
      format: feld.dataset.maskeFormat || '0,0',
      trennzeichen: feld.dataset.maskeTrennzeichen !== undefined ? feld.dataset.maskeTrennzeichen : ','
    };
  }

  function nachkommastellen(m) {
    if (m.typ === 'mmss' || m.trennzeichen === '') return 0;
    var stelle = m.format.indexOf(m.trennzeichen);
    return stelle < 0 ? 0 : m.format.length - stelle - m.trennzeichen.length;
  }

  function ohneFuehrendeNullen(ziffern) {
    var text = ziffern.replace(/^0+/, '');
    return text === '' ? '0' : text;
  }

  // Stellen hinter dem Trennzeichen: die Sekunden, sonst die Nachkommastellen der Maske.
  function stellenNachTrenner(m) {
    return m.typ === 'mmss' ? 2 : nachkommastellen(m);
  }

  function istTrenner(m, zeichen) {
    if (m.typ === 'mmss') return zeichen === ':';
    return nachkommastellen(m) > 0 && (zeichen === ',' || zeichen === '.' || zeichen === m.trennzeichen);
  }

  // `trenner`: wie viele der Ziffern vor dem getippten Trennzeichen stehen; ohne
  // Trennzeichen (undefined) fuellen die Ziffern das Format von rechts.
  function anzeigeAusRoh(roh, m, trenner) {
    if (trenner !== undefined) {
      var ganz = ohneFuehrendeNullen(roh.slice(0, trenner));
      var rest = roh.slice(trenner);
      if (m.typ === 'mmss') return ganz + ':' + rest.padStart(2, '0');
      return ganz + m.trennzeichen + rest.padEnd(nachkommastellen(m), '0');
    }
    if (roh === '') return '';
    if (m.typ === 'mmss') {
      var vier = roh.padStart(4, '0');
      return ohneFuehrendeNullen(vier.slice(0, -2)) + ':' + vier.slice(-2);
    }
    var n = nachkommastellen(m);
    if (n === 0) return ohneFuehrendeNullen(roh);
    var aufgefuellt = roh.padStart(n + 1, '0');
    return ohneFuehrendeNullen(aufgefuellt.slice(0, -n)) + m.trennzeichen + aufgefuellt.slice(-n);
  }

  function rohAusAnzeige(text, m) {
    if (!text) return '';
    if (m.typ !== 'mmss' && m.trennzeichen !== '') text = text.split(m.trennzeichen).join('');
    return text.replace(/[^0-9]/g, '');
  }

  function zahlwert(feld) {
    var text = feld.value.trim();
    if (text === '') return null;
    var m = maske(feld);
    if (m.typ === 'mmss') {
      var teile = text.split(':');
      if (teile.length !== 2) return null;
      var minuten = parseInt(teile[0], 10);
      var sekunden = parseInt(teile[1], 10);
      if (isNaN(minuten) || isNaN(sekunden) || minuten < 0 || sekunden < 0 || sekunden > 59) return null;
      return minuten * 60 + sekunden;
    }
    if (m.trennzeichen !== '') text = text.replace(m.trennzeichen, '.');
    var zahl = parseFloat(text);
    return isNaN(zahl) ? null : zahl;
  }

  // Nur eine Warnung; die harte Grenze des Servers liegt weit draussen.
  function plausibilitaetPruefen(feld) {
    var min = feld.dataset.plausibelMin;
    var max = feld.dataset.plausibelMax;
    var wert = zahlwert(feld);
    var untere = parseFloat(min);
    var obere = parseFloat(max);
    if (!min || !max || isNaN(untere) || isNaN(obere) || wert === null) {
      feld.classList.remove('unplausibel');
      return true;
    }
    var plausibel = wert >= untere && wert <= obere;
    feld.classList.toggle('unplausibel', !plausibel);
    return plausibel;
  }

  // ---- Toene

  function ton(kontext, welle, frequenz, beginn, dauer) {
    var oszillator = kontext.createOscillator();
    var lautstaerke = kontext.createGain();
    oszillator.type = welle;
    oszillator.frequency.value = frequenz;
    lautstaerke.gain.setValueAtTime(0, beginn);
    lautstaerke.gain.linearRampToValueAtTime(0.16, beginn + 0.012);
    lautstaerke.gain.linearRampToValueAtTime(0, beginn + dauer);
    oszillator.connect(lautstaerke);
    lautstaerke.connect(kontext.destination);
    oszillator.start(beginn);
    oszillator.stop(beginn + dauer + 0.02);
  }

  function warnton(art) {
    try {
      var Kontext = window.AudioContext || window.webkitAudioContext;
      if (!Kontext) return;
      if (!zustand.audio) zustand.audio = new Kontext();
      var kontext = zustand.audio;
      var spielen = function () {
        var jetzt = kontext.currentTime;
        if (art === 'moeglich') {
          ton(kontext, 'sine', 880, jetzt, 0.11);
        } else {
          ton(kontext, 'square', 220, jetzt, 0.09);
          ton(kontext, 'square', 220, jetzt + 0.13, 0.09);
        }
      };
      if (kontext.state === 'suspended' && kontext.resume) {
        kontext.resume().then(spielen, function () {});
      } else {
        spielen();
      }
    } catch (e) {
      /* Ohne Audio bleibt es still. */
    }
  }

  // ---- Rueckmeldung am Feld

  function haken(feld) {
    return feld.parentElement ? feld.parentElement.querySelector('.autosave-haken') : null;
  }

  // Eine Grenze so, wie das Feld Werte zeigt: 2:15 oder 7,8.
  function grenzeText(feld, wert) {
    var m = maske(feld);
    if (m.typ === 'mmss') {
      var sekunden = Math.round(wert);
      return Math.floor(sekunden / 60) + ':' + String(sekunden % 60).padStart(2, '0');
    }
    var text = wert.toFixed(nachkommastellen(m));
    return m.trennzeichen ? text.replace('.', m.trennzeichen) : text;
  }

  function pruefenText(feld) {
    var untere = parseFloat(feld.dataset.plausibelMin);
    var obere = parseFloat(feld.dataset.plausibelMax);
    return 'Ungewöhnlicher Wert gespeichert - bitte prüfen, ob er stimmt (üblich: ' + grenzeText(feld, untere) +
      ' bis ' + grenzeText(feld, obere) + ').';
  }

  // Die Meldung des Felds, als Text in seiner Zeile; das Feld nennt sie als Beschreibung.
  function meldungsElement(feld, anlegen) {
    var element = feld.kaduMeldung || null;
    if (element || !anlegen || !feld.parentElement) return element;
    element = document.createElement('div');
    element.className = 'feld-meldung';
    element.id = 'feld-meldung-' + (feld.dataset.teilnahmeId || feld.name);
    feld.parentElement.appendChild(element);
    feld.setAttribute('aria-describedby', element.id);
    feld.kaduMeldung = element;
    return element;
  }

  // Hat der Server das Feld beim Speichern des Formulars abgelehnt, steht sein Grund
  // schon in der Zeile: das Feld fuehrt ihn als seine Meldung weiter.
  function meldungUebernehmen(feld) {
    var id = feld.getAttribute('aria-describedby');
    var element = id ? document.getElementById(id) : null;
    if (!element || !element.classList.contains('feld-meldung') || element.parentElement !== feld.parentElement) return;
    feld.kaduMeldung = element;
    feld.kaduGrund = element.textContent;
  }

  // art: 'fehler' (nicht gespeichert) oder 'pruefen' (gespeichert, aber ungewoehnlich).
  function meldungZeigen(feld, art, text, pinSeite) {
    var element = meldungsElement(feld, true);
    if (!element) return;
    element.className = 'feld-meldung ' + art;
    element.textContent = text;
    if (pinSeite) {
      element.appendChild(document.createTextNode(' ' + NACH_DER_PIN + ' '));
      var link = document.createElement('a');
      link.className = 'button primary pin-eingeben';
      link.href = pinSeite + '?naechste=' + encodeURIComponent(window.location.pathname + window.location.search);
      link.textContent = PIN_EINGEBEN;
      link.addEventListener('click', function () { zustand.verlassenErlaubt = true; });
      element.appendChild(link);
    }
  }

  // Nimmt die Meldung weg; mit `art` nur eine dieser Art.
  function meldungEntfernen(feld, art) {
    var element = meldungsElement(feld, false);
    if (!element || (art && !element.classList.contains(art))) return;
    if (element.parentNode) element.parentNode.removeChild(element);
    feld.removeAttribute('aria-describedby');
    feld.kaduMeldung = null;
  }

  function hakenZeigen(feld) {
    var h = haken(feld);
    if (!h) return;
    if (feld.classList.contains('unplausibel')) {
      h.textContent = WARNZEICHEN;
      h.classList.add('pruefen');
      h.title = PRUEFEN_TITEL;
      h.setAttribute('aria-label', PRUEFEN_LABEL);
      h.setAttribute('role', 'img');
      h.removeAttribute('aria-hidden');
      meldungZeigen(feld, 'pruefen', pruefenText(feld));
    } else {
      h.textContent = HAKEN;
      h.classList.remove('pruefen');
      h.removeAttribute('title');
      h.removeAttribute('aria-label');
      h.removeAttribute('role');
      h.setAttribute('aria-hidden', 'true');
      meldungEntfernen(feld, 'pruefen');
    }
    h.classList.add('sichtbar');
  }

  function hakenVerbergen(feld) {
    var h = haken(feld);
    if (h) h.classList.remove('sichtbar');
    meldungEntfernen(feld, 'pruefen');
  }

  function ansagen(text) {
    if (!zustand.ansage) {
      var region = document.createElement('div');
      region.className = 'autosave-status';
      region.setAttribute('role', 'status');
      region.setAttribute('aria-live', 'polite');
      document.body.appendChild(region);
      zustand.ansage = region;
    }
    zustand.ansage.textContent = text;
  }

  // Meldet, dass der Wert nicht gespeichert ist: die Zeile blinkt, die Meldung steht in
  // ihr, die Ansage geht hinaus. Bringt ein Versuch, der von selbst wiederholt wurde
  // (`leise`), dieselbe Meldung, bleibt alles still und stehen, auch der Knopf zur PIN
  // unter dem Finger.
  function nichtGespeichert(feld, grund, pinSeite, leise) {
    var element = meldungsElement(feld, false);
    if (leise && element && element.classList.contains('fehler') && feld.kaduGrund === grund) return false;
    feld.kaduGrund = grund;
    zeileBlinken(feld);
    feld.classList.add('autosave-offen');
    meldungZeigen(feld, 'fehler', grund, pinSeite);
    ansagen('Nicht gespeichert: ' + grund);
    return true;
  }

  function gespeichertAnzeigen(feld) {
    feld.kaduGrund = null;
    feld.classList.remove('autosave-offen');
    if (feld.classList.contains('feld-abgelehnt')) {
      feld.classList.remove('feld-abgelehnt');
      feld.removeAttribute('aria-invalid');
    }
    meldungEntfernen(feld, 'fehler');
    hakenZeigen(feld);
  }

  function zeileBlinken(element) {
    var zeile = element.closest('tr');
    if (!zeile) return;
    if (zeile.kaduFehlerZeit) window.clearTimeout(zeile.kaduFehlerZeit);
    zeile.classList.remove('zeile-autosave-fehler');
    void zeile.offsetWidth; // neu beginnen
    zeile.classList.add('zeile-autosave-fehler');
    zeile.kaduFehlerZeit = window.setTimeout(function () {
      zeile.classList.remove('zeile-autosave-fehler');
      zeile.kaduFehlerZeit = null;
    }, FEHLERZEIT_MS);
  }

  function punkteZeigen(element, punkte) {
    var zeile = element.closest('tr');
    var zelle = zeile ? zeile.querySelector('.punkte') : null;
    if (zelle) zelle.textContent = punkte === null || punkte === undefined ? '\u2013' : String(punkte);
  }

  // ---- Unbestaetigte Werte im Sitzungsspeicher des Browsers

  function speicherSchluessel(url) {
    return SPEICHER_PRAEFIX + (zustand.veranstaltungsId || '') + '|' + url;
  }

  // {teilnahme_id: {wert, bisher}}; ohne Speicher (privates Fenster, voll) bleibt es beim Feld.
  function unbestaetigteLesen(url) {
    try {
      var daten = JSON.parse(window.sessionStorage.getItem(speicherSchluessel(url)) || '{}');
      return daten && typeof daten === 'object' ? daten : {};
    } catch (e) {
      return {};
    }
  }

  function unbestaetigteSchreiben(url, daten) {
    try {
      if (Object.keys(daten).length === 0) {
        window.sessionStorage.removeItem(speicherSchluessel(url));
      } else {
        window.sessionStorage.setItem(speicherSchluessel(url), JSON.stringify(daten));
      }
    } catch (e) {
      /* Der Wert bleibt im Feld. */
    }
  }

  function unbestaetigtMerken(url, feld, text) {
    var daten = unbestaetigteLesen(url);
    daten[feld.dataset.teilnahmeId] = { wert: text, bisher: feld.dataset.bisher || '' };
    unbestaetigteSchreiben(url, daten);
  }

  // Vergisst den Wert des Felds; mit `text` nur, wenn noch genau dieser gemerkt ist.
  function unbestaetigtVergessen(url, feld, text) {
    var daten = unbestaetigteLesen(url);
    var eintrag = daten[feld.dataset.teilnahmeId];
    if (!eintrag || (text !== undefined && eintrag.wert !== text)) return;
    delete daten[feld.dataset.teilnahmeId];
    unbestaetigteSchreiben(url, daten);
  }

  // ---- Von selbst noch einmal senden

  function wiederholenPlanen() {
    if (zustand.wiederholung !== null || zustand.wiederholen.size === 0) return;
    zustand.wiederholung = window.setTimeout(jetztWiederholen, WIEDERHOLEN_MS);
  }

  function jetztWiederholen() {
    if (zustand.wiederholung !== null) window.clearTimeout(zustand.wiederholung);
    zustand.wiederholung = null;
    // Ein Feld, in dem gerade getippt wird, speichert sich beim Verlassen selbst; sein
    // halber Wert geht nicht hinaus.
    zustand.wiederholen.forEach(function (url, feld) {
      if (!zustand.laufend.get(feld) && document.activeElement !== feld) wertSpeichern(feld, url, true);
    });
  }

  window.addEventListener('online', jetztWiederholen);

  // ---- Anfragen

  // Die Antwort als {status, daten}; daten ist null, wenn sie kein JSON war.
  function senden(url, inhalt) {
    if (zustand.veranstaltungsId !== null) inhalt.veranstaltungs_id = zustand.veranstaltungsId;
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

  // Der Wert, den das Feld zuletzt gespeichert zeigte; der Server lehnt ab, wenn
  // inzwischen ein anderes Geraet etwas anderes gespeichert hat.
  function bisherSetzen(feld, text) {
    feld.dataset.bisher = typeof text === 'string' ? text : '';
  }

  // Die PIN-Seite aus der Antwort, nur als Pfad dieses Servers.
  function pinSeite(daten) {
    var seite = daten && typeof daten.pin_seite === 'string' ? daten.pin_seite : PIN_SEITE;
    return seite.charAt(0) === '/' && seite.charAt(1) !== '/' && seite.charAt(1) !== '\\' ? seite : PIN_SEITE;
  }

  // Was von selbst noch einmal hinausgeht: keine Antwort, kein JSON, PIN fehlt
  // (vielleicht schon in einem anderen Tab eingegeben), Netz gesperrt, Server ausgelastet.
  // Eine Ablehnung, ein fremder Wert und ein Fehler des Speichers warten auf den Menschen.
  function wiederholbar(antwort) {
    return antwort === null || antwort.daten === null || typeof antwort.daten !== 'object' ||
      antwort.status === 401 || antwort.status === 403 || antwort.status === 503;
  }

  function wertSenden(feld, text, autosaveUrl, leise) {
    var inhalt = { teilnahme_id: feld.dataset.teilnahmeId, wert: text };
    if (feld.dataset.bisher !== undefined) inhalt.bisher = feld.dataset.bisher === '' ? null : feld.dataset.bisher;
    unbestaetigtMerken(autosaveUrl, feld, text);
    var auswerten = function (antwort) {
      var daten = antwort ? antwort.daten : null;
      if (wiederholbar(antwort)) {
        zustand.wiederholen.set(feld, autosaveUrl);
      } else {
        zustand.wiederholen.delete(feld);
      }
      if (daten === null || typeof daten !== 'object') {
        nichtGespeichert(feld, KEINE_VERBINDUNG, null, leise);
        return false;
      }
      // Der fremde Wert wird der neue Stand: erneutes Speichern ueberschreibt ihn. Gemerkt
      // bleibt das alte "bisher": von selbst geht der Wert nie darueber.
      if (antwort.status === 409 && typeof daten.gespeichert === 'string') bisherSetzen(feld, daten.gespeichert);
      if (antwort.ok && daten.ok === true) {
        bisherSetzen(feld, typeof daten.formatiert === 'string' ? daten.formatiert : text);
        feld.dataset.letzterAutosaveWert = text;
        unbestaetigtVergessen(autosaveUrl, feld, text);
        punkteZeigen(feld, daten.punkte);
        if (feld.value === text) gespeichertAnzeigen(feld);
        return true;
      }
      // So, wie er ist, laesst sich der Wert hier nie speichern: abgelehnt, Teilnahme fort, andere Veranstaltung.
      var fremd = antwort.status === 409 && typeof daten.gespeichert === 'string';
      if (antwort.status === 400 || antwort.status === 404 || (antwort.status === 409 && !fremd)) {
        unbestaetigtVergessen(autosaveUrl, feld, text);
      }
      var grund = typeof daten.fehler === 'string' && daten.fehler ? daten.fehler : FEHLGESCHLAGEN;
      var neu = nichtGespeichert(feld, grund, antwort.status === 401 ? pinSeite(daten) : null, leise);
      if (neu && antwort.status === 400) warnton('definitiv');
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
      // Zurueck zum gespeicherten Wert: nichts bleibt offen.
      zustand.wiederholen.delete(feld);
      unbestaetigtVergessen(autosaveUrl, feld);
      if (feld.classList.contains('autosave-offen') || feld.classList.contains('feld-abgelehnt')) gespeichertAnzeigen(feld);
      return Promise.resolve(true);
    }
    if (!plausibilitaetPruefen(feld) && !leise) warnton('moeglich');
    return anhaengen(feld, text, function () {
      // Das vorige Speichern kann genau diesen Text schon ersetzt haben.
      if (text === feld.dataset.letzterAutosaveWert) return true;
      return wertSenden(feld, text, autosaveUrl, leise);
    });
  }

  // Wartet auf alle laufenden Speicherungen, hoechstens `ms` Millisekunden.
  function autosaveAbwarten(ms) {
    var alle = Promise.all(Array.from(zustand.arbeiten).map(function (p) { return p.then(null, function () {}); }));
    return Promise.race([alle, new Promise(function (fertig) { window.setTimeout(fertig, ms); })]);
  }

  function autosaveLaeuft() {
    return zustand.arbeiten.size > 0;
  }

  // ---- Einrichtung der Wertfelder

  function istTaste(ereignis) {
    return ereignis.key && ereignis.key.length === 1 && !ereignis.ctrlKey && !ereignis.metaKey && !ereignis.altKey;
  }

  function trennerStelle(feld) {
    return feld.dataset.trenner === undefined ? undefined : Number(feld.dataset.trenner);
  }

  function anzeigeDesZustands(feld) {
    return anzeigeAusRoh(feld.dataset.roh || '', maske(feld), trennerStelle(feld));
  }

  function anzeigen(feld) {
    feld.value = anzeigeDesZustands(feld);
    plausibilitaetPruefen(feld);
    hakenVerbergen(feld);
  }

  // Die Ziffern eines gezeigten Texts, ohne getipptes Trennzeichen.
  function ziffernUebernehmen(feld) {
    feld.dataset.roh = rohAusAnzeige(feld.value, maske(feld));
    delete feld.dataset.trenner;
  }

  // Die erste Eingabe in ein frisch betretenes Feld ersetzt seinen Wert.
  function neueEingabe(feld) {
    if (feld.dataset.frisch === 'ja') {
      feld.dataset.roh = '';
      delete feld.dataset.trenner;
    }
    delete feld.dataset.frisch;
  }

  function zifferTippen(feld, ziffer) {
    neueEingabe(feld);
    var roh = feld.dataset.roh || '';
    var trenner = trennerStelle(feld);
    // Hinter dem Trennzeichen nur so viele Stellen, wie das Format hat.
    if (trenner !== undefined && roh.length - trenner >= stellenNachTrenner(maske(feld))) return;
    feld.dataset.roh = roh + ziffer;
    anzeigen(feld);
  }

  // Ein zweites Trennzeichen in derselben Eingabe zaehlt nicht.
  function trennerTippen(feld) {
    neueEingabe(feld);
    if (feld.dataset.trenner !== undefined) return;
    feld.dataset.trenner = String((feld.dataset.roh || '').length);
    anzeigen(feld);
  }

  // Backspace nimmt die letzte Ziffer, direkt hinter dem Trennzeichen das Trennzeichen.
  function zifferLoeschen(feld) {
    delete feld.dataset.frisch;
    var roh = feld.dataset.roh || '';
    if (trennerStelle(feld) === roh.length) {
      delete feld.dataset.trenner;
    } else {
      feld.dataset.roh = roh.slice(0, -1);
    }
    anzeigen(feld);
  }

  // Getippter Text, Zeichen fuer Zeichen: Ziffern und Trennzeichen, sonst nichts.
  function textTippen(feld, text) {
    for (var i = 0; i < text.length; i++) {
      var zeichen = text[i];
      if (zeichen >= '0' && zeichen <= '9') {
        zifferTippen(feld, zeichen);
      } else if (istTrenner(maske(feld), zeichen)) {
        trennerTippen(feld);
      }
    }
  }

  function gespeicherterText(formular, feld) {
    var orig = feld.dataset.teilnahmeId ? formular.querySelector('input[type="hidden"][name="leistung_orig_' +
      feld.dataset.teilnahmeId + '"]') : null;
    return orig ? orig.value : feld.value;
  }

  function initEingabemaskenFormular(einstellungen) {
    var e = einstellungen || {};
    var formular = e.formSelector ? document.querySelector(e.formSelector) : null;
    if (!formular) return;
    if (e.veranstaltungsId) zustand.veranstaltungsId = String(e.veranstaltungsId);
    var felder = Array.prototype.slice.call(formular.querySelectorAll('input[type="text"]'));
    var nachfragen = true;

    function letztesZiel() {
      return e.letztesFeldElement ? document.querySelector(e.letztesFeldElement) : null;
    }

    function absenden() {
      if (typeof formular.requestSubmit === 'function') {
        formular.requestSubmit();
      } else {
        nachfragen = false;
        formular.submit();
      }
    }

    felder.forEach(function (feld, index) {
      ziffernUebernehmen(feld);
      plausibilitaetPruefen(feld);
      // Nach einem Formular mit abgelehntem Wert zeigt das Feld den abgelehnten Text;
      // gespeichert ist, was das versteckte Feld der Seite nennt.
      var gespeichert = gespeicherterText(formular, feld);
      feld.dataset.letzterAutosaveWert = gespeichert;
      bisherSetzen(feld, gespeichert);
      meldungUebernehmen(feld);
      if (feld.value !== '' && feld.value === gespeichert) hakenZeigen(feld);

      feld.addEventListener('focus', function () {
        feld.dataset.frisch = 'ja';
        feld.select();
      });
      feld.addEventListener('blur', function () {
        wertSpeichern(feld, e.autosaveUrl);
      });

      feld.addEventListener('keydown', function (ereignis) {
        if (ereignis.isComposing) return;
        var taste = ereignis.key;
        if (/^[0-9]$/.test(taste) && !ereignis.ctrlKey && !ereignis.metaKey && !ereignis.altKey) {
          ereignis.preventDefault();
          zifferTippen(feld, taste);
        } else if (istTaste(ereignis) && istTrenner(maske(feld), taste)) {
          ereignis.preventDefault();
          trennerTippen(feld);
        } else if (taste === 'Backspace') {
          ereignis.preventDefault();
          zifferLoeschen(feld);
        } else if (taste === 'Enter') {
          ereignis.preventDefault();
          if (index + 1 < felder.length) {
            felder[index + 1].focus();
          } else if (letztesZiel()) {
            letztesZiel().focus();
          } else {
            absenden();
          }
        } else if (taste === 'Tab' && !ereignis.shiftKey && index === felder.length - 1) {
          if (letztesZiel()) {
            ereignis.preventDefault();
            letztesZiel().focus();
          }
        } else if (taste === 'Escape') {
          // Auch die Escape-Taste der Seite soll hier nicht ohne Speichern gehen.
          ereignis.preventDefault();
          if (!e.escapeUrl) return;
          wertSpeichern(feld, e.autosaveUrl).then(function (gespeichert) {
            if (gespeichert) {
              nachfragen = false;
              window.location.href = e.escapeUrl;
            } else {
              feld.focus();
            }
          });
        } else if (istTaste(ereignis)) {
          ereignis.preventDefault();
        }
      });

      // Bildschirmtastaturen melden Zeichen oft nur als Eingabe, ohne Tastencode.
      feld.addEventListener('beforeinput', function (ereignis) {
        // Was sich nicht abfangen laesst (Komposition), kommt unten als Eingabe an.
        if (!ereignis.cancelable) return;
        var art = ereignis.inputType || '';
        if (art.indexOf('insert') === 0) {
          ereignis.preventDefault();
          var text = ereignis.data;
          if (typeof text !== 'string') text = ereignis.dataTransfer ? ereignis.dataTransfer.getData('text/plain') : '';
          textTippen(feld, text || '');
        } else if (art.indexOf('delete') === 0) {
          ereignis.preventDefault();
          zifferLoeschen(feld);
        }
      });
      // Was trotzdem ankommt (etwa aus einer Texterkennung), gilt als getippt: hinter
      // der bisherigen Anzeige angehaengt als weitere Zeichen, sonst als neue Eingabe.
      // Geloeschtes wirkt wie Backspace: die uebrigen Ziffern fuellen von rechts.
      feld.addEventListener('input', function (ereignis) {
        var vorher = anzeigeDesZustands(feld);
        var text = feld.value;
        if ((ereignis.inputType || '').indexOf('delete') === 0) {
          ziffernUebernehmen(feld);
        } else if (text.indexOf(vorher) === 0) {
          textTippen(feld, text.slice(vorher.length));
        } else {
          feld.dataset.roh = '';
          delete feld.dataset.trenner;
          textTippen(feld, text);
        }
        delete feld.dataset.frisch;
        anzeigen(feld);
      });
    });

    formular.addEventListener('submit', function () {
      nachfragen = false;
    });
    window.addEventListener('beforeunload', function (ereignis) {
      if (!nachfragen || zustand.verlassenErlaubt) return;
      var offen = felder.some(function (feld) { return feld.value !== feld.dataset.letzterAutosaveWert; });
      if (offen) {
        ereignis.preventDefault();
        ereignis.returnValue = '';
      }
    });

    unbestaetigteWiederherstellen(felder, e.autosaveUrl);
    if (e.autofocusErstesFeld !== false && felder.length > 0) felder[0].focus();
  }

  // Was diese Seite vor einem Neuladen (nach der PIN, nach einem Absturz des Browsers)
  // noch nicht bestaetigt bekam, steht wieder im Feld und geht mit dem gemerkten
  // "bisher" hinaus; steht der Wert schon so gespeichert, ist nichts mehr offen.
  function unbestaetigteWiederherstellen(felder, autosaveUrl) {
    if (!autosaveUrl) return;
    var gemerkt = unbestaetigteLesen(autosaveUrl);
    felder.forEach(function (feld) {
      var eintrag = gemerkt[feld.dataset.teilnahmeId];
      if (!eintrag || typeof eintrag.wert !== 'string') return;
      if (eintrag.wert === feld.value) {
        unbestaetigtVergessen(autosaveUrl, feld);
        return;
      }
      feld.value = eintrag.wert;
      ziffernUebernehmen(feld);
      plausibilitaetPruefen(feld);
      hakenVerbergen(feld);
      bisherSetzen(feld, typeof eintrag.bisher === 'string' ? eintrag.bisher : '');
      wertSpeichern(feld, autosaveUrl, true);
    });
  }

  // ---- Messmethode

  function feldDerZeile(formular, teilnahmeId) {
    var felder = formular.querySelectorAll('input[type="text"]');
    for (var i = 0; i < felder.length; i++) {
      if (felder[i].dataset.teilnahmeId === teilnahmeId) return felder[i];
    }
    return null;
  }

  function methodeUebernehmen(feld, daten) {
    var m = daten.eingabemaske || {};
    if (typeof m.typ === 'string') feld.dataset.maskeTyp = m.typ;
    if (typeof m.format === 'string') {
      feld.dataset.maskeFormat = m.format;
      feld.placeholder = m.format;
    }
    if (typeof m.trennzeichen === 'string') feld.dataset.maskeTrennzeichen = m.trennzeichen;
    bisherSetzen(feld, daten.formatiert);
    // Ein getippter, noch nicht gespeicherter Wert bleibt stehen.
    if (feld.value === feld.dataset.letzterAutosaveWert) {
      feld.value = typeof daten.formatiert === 'string' ? daten.formatiert : '';
      feld.dataset.letzterAutosaveWert = feld.value;
    }
    ziffernUebernehmen(feld);
    if (!plausibilitaetPruefen(feld)) warnton('moeglich');
    if (feld.value !== '' && feld.value === feld.dataset.letzterAutosaveWert) hakenZeigen(feld);
  }

  function methodeSenden(formular, radio, autosaveUrl) {
    if (!autosaveUrl) return;
    var id = radio.dataset.teilnahmeId;
    var feld = feldDerZeile(formular, id);
    var anfrage = function () {
      return senden(autosaveUrl, { teilnahme_id: id, messmethode: radio.value }).then(function (antwort) {
        if (antwort.ok && antwort.daten && antwort.daten.ok === true) {
          punkteZeigen(radio, antwort.daten.punkte);
          if (feld) methodeUebernehmen(feld, antwort.daten);
          return true;
        }
        zeileBlinken(radio);
        return false;
      }, function () {
        return false;
      });
    };
    // Hinter einem laufenden Speichern des Werts derselben Zeile, damit die Antwort den neuen Wert kennt.
    if (feld) {
      anhaengen(feld, null, anfrage);
    } else {
      anfrage();
    }
  }

  function initMessmethodeFormular(einstellungen) {
    var e = einstellungen || {};
    var formular = e.formSelector ? document.querySelector(e.formSelector) : null;
    if (!formular) return;
    if (e.veranstaltungsId) zustand.veranstaltungsId = String(e.veranstaltungsId);
    var zeilenRadios = Array.prototype.slice.call(formular.querySelectorAll('input.messmethode-radio'));
    zeilenRadios.forEach(function (radio) {
      radio.addEventListener('change', function () {
        if (radio.checked) methodeSenden(formular, radio, e.autosaveUrl);
      });
    });
    var umschalter = formular.querySelectorAll('.messmethode-umschalter input[type="radio"]');
    Array.prototype.forEach.call(umschalter, function (schalter) {
      schalter.addEventListener('change', function () {
        if (!schalter.checked) return;
        zeilenRadios.forEach(function (radio) {
          if (radio.value === schalter.value && !radio.checked) {
            radio.checked = true;
            methodeSenden(formular, radio, e.autosaveUrl);
          }
        });
      });
    });
  }

  window.initEingabemaskenFormular = initEingabemaskenFormular;
  window.initMessmethodeFormular = initMessmethodeFormular;
  // Fuer Seitenskripte, die vor einer Aktion auf die laufenden Speicherungen warten.
  window.kaduAutosave = { laeuft: autosaveLaeuft, abwarten: autosaveAbwarten };
})();
