/* Eingabemaske der Ergebnisfelder: Ziffern tippen, die Anzeige folgt dem Format der
   Disziplin und fuellt sich von rechts wie eine Kasse; ein getipptes Trennzeichen
   ("," oder ".", bei MM:SS ":") setzt das Komma dorthin, wo es getippt wurde. Jedes
   Feld speichert sich beim Verlassen selbst (automatisches Speichern),
   eine geaenderte Messmethode sofort. Je Feld laeuft hoechstens ein Speichern, das
   naechste wartet darauf: der Haken gehoert so immer zum zuletzt gespeicherten Wert.
   Was ein Feld meldet (abgelehnt, fremder Wert, keine Verbindung, PIN), steht als
   Text in seiner Zeile, bis es gespeichert ist; ein Telefon kennt keine Tooltips.
   Jede Zeile traegt die Aenderungsmarke der Teilnahme, die die Seite zuletzt sah
   (das versteckte Feld "aenderung_<id>"); sie geht mit jedem Speichern hinaus, und
   der Server lehnt ab, wenn sich das Ergebnis seither geaendert hat. Dann zeigt das
   Feld den gespeicherten Wert, und die Zeile nennt den eigenen als nicht gespeichert,
   mit einem Knopf, der ihn uebernimmt: nur dieser Knopf oder Tippen im Feld speichert ihn.
   Ein Wert, den der Server noch nicht bestaetigt hat, bleibt mit der Marke im
   Sitzungsspeicher des Browsers (je Veranstaltung, Seite und Teilnahme) und geht von
   selbst noch einmal hinaus, wenn die Verbindung zurueck ist oder seine Veranstaltung
   am Hauptrechner wieder geoeffnet ist; nach einem Neuladen kommt er ins Feld zurueck,
   solange die Marke noch gilt, sonst steht er als nicht gespeichert in der Zeile.
   Texte vom Server erreichen die Seite nur als Text. */
(function () {
  'use strict';

  var KEINE_VERBINDUNG = 'Keine Verbindung - der Wert bleibt auf diesem Gerät und wird von selbst gespeichert, ' +
    'sobald die Verbindung wieder da ist.';
  var FEHLGESCHLAGEN = 'Speichern fehlgeschlagen.';
  var NACH_DER_PIN = 'Der Wert bleibt auf diesem Gerät und wird danach gespeichert.';
  var PIN_EINGEBEN = 'PIN eingeben';
  var PIN_SEITE = '/netzwerk-pin';
  var INZWISCHEN = 'Inzwischen von einem anderen Gerät gespeichert: ';
  var UEBERNEHMEN = ' übernehmen';
  var DORT_ANDERES = 'Inzwischen hat ein anderes Gerät dort etwas anderes gespeichert; seine Seite zeigt den Wert ' +
    'mit einem Knopf zum Übernehmen.';
  // So lange wartet die Probe der Verbindung auf eine Antwort des Servers.
  var PROBE_MS = 4000;
  // Die Adresse dieses Skripts: ein HEAD darauf zeigt, ob der Server erreichbar ist.
  var PROBE_URL = document.currentScript && document.currentScript.src ? document.currentScript.src : null;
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
    // Unbestaetigte Werte anderer Veranstaltungen (die Seite wurde neu geladen, als am
    // Hauptrechner eine andere geoeffnet war): sie gehen mit den anderen wieder hinaus.
    fremde: [],
    fremdeHinweis: null,
    // Alle Ergebnisfelder der Seite, fuer die Frage nach der Verbindung.
    felder: [],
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
  // `art`: 'verbindung' ohne Antwort, 'veranstaltung' bei einer anderen geoeffneten.
  function nichtGespeichert(feld, grund, pinSeite, leise, art) {
    var element = meldungsElement(feld, false);
    if (leise && element && element.classList.contains('fehler') && feld.kaduGrund === grund) return false;
    feld.kaduGrund = grund;
    feld.kaduGrundArt = art || null;
    zeileBlinken(feld);
    feld.classList.add('autosave-offen');
    meldungZeigen(feld, 'fehler', grund, pinSeite);
    ansagen('Nicht gespeichert: ' + grund);
    return true;
  }

  function gespeichertAnzeigen(feld) {
    feld.kaduGrund = null;
    feld.kaduGrundArt = null;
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

  // Ohne `veranstaltung` die der Seite.
  function speicherSchluessel(url, veranstaltung) {
    var id = veranstaltung === undefined ? zustand.veranstaltungsId || '' : veranstaltung;
    return SPEICHER_PRAEFIX + id + '|' + url;
  }

  // {teilnahme_id: {wert, aenderung}}: der Text und die Marke, die das Feld beim Senden
  // kannte (null: keine, dann gilt der Wert beim Neuladen als nicht gespeichert). Ohne
  // Speicher (privates Fenster, voll) bleibt es beim Feld.
  function unbestaetigteLesen(url, veranstaltung) {
    try {
      var daten = JSON.parse(window.sessionStorage.getItem(speicherSchluessel(url, veranstaltung)) || '{}');
      return daten && typeof daten === 'object' ? daten : {};
    } catch (e) {
      return {};
    }
  }

  function unbestaetigteSchreiben(url, daten, veranstaltung) {
    try {
      if (Object.keys(daten).length === 0) {
        window.sessionStorage.removeItem(speicherSchluessel(url, veranstaltung));
      } else {
        window.sessionStorage.setItem(speicherSchluessel(url, veranstaltung), JSON.stringify(daten));
      }
    } catch (e) {
      /* Der Wert bleibt im Feld. */
    }
  }

  function unbestaetigtMerken(url, feld, text, marke) {
    var daten = unbestaetigteLesen(url);
    daten[feld.dataset.teilnahmeId] = { wert: text, aenderung: marke === undefined ? markeLesen(feld) : marke };
    unbestaetigteSchreiben(url, daten);
  }

  // Vergisst einen Wert; mit `text` nur, wenn noch genau dieser gemerkt ist.
  function eintragVergessen(url, veranstaltung, teilnahmeId, text) {
    var daten = unbestaetigteLesen(url, veranstaltung);
    var eintrag = daten[teilnahmeId];
    if (!eintrag || (text !== undefined && eintrag.wert !== text)) return;
    delete daten[teilnahmeId];
    unbestaetigteSchreiben(url, daten, veranstaltung);
  }

  function unbestaetigtVergessen(url, feld, text) {
    eintragVergessen(url, undefined, feld.dataset.teilnahmeId, text);
  }

  // ---- Marke und gespeicherter Stand einer Zeile (die versteckten Felder des Formulars)

  function verstecktesFeld(feld, praefix) {
    var formular = feld.form;
    if (!formular || !feld.dataset.teilnahmeId) return null;
    return formular.querySelector('input[type="hidden"][name="' + praefix + feld.dataset.teilnahmeId + '"]');
  }

  // Die Marke als Zahl; null, wenn die Seite keine traegt.
  function markeLesen(feld) {
    var versteckt = verstecktesFeld(feld, 'aenderung_');
    if (!versteckt || !/^[0-9]+$/.test(versteckt.value)) return null;
    return Number(versteckt.value);
  }

  function markeSetzen(feld, marke) {
    var versteckt = verstecktesFeld(feld, 'aenderung_');
    if (versteckt && typeof marke === 'number' && isFinite(marke)) versteckt.value = String(marke);
  }

  // Der gespeicherte Wert, wie die Seite ihn zuletzt sah; das Formular sendet ihn mit.
  function gezeigtSetzen(feld, text) {
    var versteckt = verstecktesFeld(feld, 'leistung_orig_');
    if (versteckt && typeof text === 'string') versteckt.value = text;
  }

  // ---- Ein eigener Wert ueber einem inzwischen gespeicherten

  // Das Feld zeigt, was gespeichert ist; die Zeile nennt den eigenen Wert mit dem Knopf,
  // der ihn uebernimmt. Gemerkt bleibt er mit seiner alten Marke: auch nach einem
  // Neuladen geht er nie von selbst hinaus.
  function konfliktZeigen(feld, eigen, autosaveUrl, leise) {
    feld.dataset.nichtGespeichert = eigen;
    var gespeichert = feld.dataset.letzterAutosaveWert || '';
    var text = 'Nicht gespeichert: ' + eigen + '. ' + INZWISCHEN + (gespeichert === '' ? 'leer' : gespeichert) + '.';
    var element = meldungsElement(feld, false);
    if (leise && element && element.classList.contains('fehler') && feld.kaduGrund === text) return;
    feld.kaduGrund = text;
    feld.kaduGrundArt = 'konflikt';
    feld.classList.add('autosave-offen');
    meldungZeigen(feld, 'fehler', text);
    element = meldungsElement(feld, false);
    if (element) {
      element.appendChild(document.createTextNode(' '));
      var knopf = document.createElement('button');
      knopf.type = 'button';
      knopf.className = 'button secondary wert-uebernehmen';
      // Nicht in der Tab-Reihe: wer mit Tab und Enter von Feld zu Feld geht, soll den
      // alten Wert nicht nebenbei uebernehmen; Tippen im Feld speichert einen neuen.
      knopf.tabIndex = -1;
      knopf.textContent = eigen + UEBERNEHMEN;
      knopf.addEventListener('click', function () { uebernehmen(feld, autosaveUrl); });
      element.appendChild(knopf);
    }
    if (!leise) {
      zeileBlinken(feld);
      ansagen(text);
    }
  }

  function konfliktBeenden(feld) {
    delete feld.dataset.nichtGespeichert;
  }

  // Der Knopf der Zeile: der eigene Wert geht mit der Marke des jetzt gezeigten hinaus.
  function uebernehmen(feld, autosaveUrl) {
    var eigen = feld.dataset.nichtGespeichert;
    if (eigen === undefined) return;
    feld.value = eigen;
    ziffernUebernehmen(feld);
    plausibilitaetPruefen(feld);
    hakenVerbergen(feld);
    wertSpeichern(feld, autosaveUrl);
  }

  // Die Antwort 409 mit dem gespeicherten Stand: er wird der Stand des Felds.
  function konfliktAnnehmen(feld, eigen, daten, autosaveUrl, leise) {
    var gespeichert = typeof daten.gespeichert === 'string' ? daten.gespeichert : '';
    markeSetzen(feld, daten.aenderung);
    gezeigtSetzen(feld, gespeichert);
    feld.dataset.letzterAutosaveWert = gespeichert;
    if (feld.value === eigen) {
      feld.value = gespeichert;
      ziffernUebernehmen(feld);
      plausibilitaetPruefen(feld);
      if (document.activeElement === feld) feld.dataset.frisch = 'ja';
    }
    konfliktZeigen(feld, eigen, autosaveUrl, leise);
  }

  // ---- Von selbst noch einmal senden

  function wiederholenPlanen() {
    var fremdeOffen = zustand.fremde.some(function (f) { return !f.konflikt; });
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
    alle.push(fremdeSenden());
    return Promise.all(alle);
  }

  window.addEventListener('online', jetztWiederholen);

  // ---- Anfragen

  // Die Antwort als {status, daten}; daten ist null, wenn sie kein JSON war. Ohne
  // `veranstaltung` fuer die Veranstaltung der Seite.
  function senden(url, inhalt, veranstaltung) {
    var id = veranstaltung === undefined ? zustand.veranstaltungsId : veranstaltung;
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
  // ausgelastet, eine andere Veranstaltung geoeffnet. Eine Ablehnung, ein fremder Wert
  // und ein Fehler des Speichers warten auf den Menschen.
  function wiederholbar(antwort) {
    return antwort === null || antwort.daten === null || typeof antwort.daten !== 'object' ||
      antwort.status === 401 || antwort.status === 403 || antwort.status === 503 || andereVeranstaltung(antwort);
  }

  function wertSenden(feld, text, autosaveUrl, leise) {
    var marke = markeLesen(feld);
    var inhalt = { teilnahme_id: feld.dataset.teilnahmeId, wert: text };
    if (marke !== null) inhalt.aenderung = marke;
    unbestaetigtMerken(autosaveUrl, feld, text, marke);
    var auswerten = function (antwort) {
      var daten = antwort ? antwort.daten : null;
      if (wiederholbar(antwort)) {
        zustand.wiederholen.set(feld, autosaveUrl);
      } else {
        zustand.wiederholen.delete(feld);
      }
      if (daten === null || typeof daten !== 'object') {
        nichtGespeichert(feld, KEINE_VERBINDUNG, null, leise, 'verbindung');
        return false;
      }
      if (antwort.ok && daten.ok === true) {
        markeSetzen(feld, daten.aenderung);
        gezeigtSetzen(feld, typeof daten.formatiert === 'string' ? daten.formatiert : text);
        feld.dataset.letzterAutosaveWert = text;
        konfliktBeenden(feld);
        unbestaetigtVergessen(autosaveUrl, feld, text);
        punkteZeigen(feld, daten.punkte);
        if (feld.value === text) gespeichertAnzeigen(feld);
        return true;
      }
      // Inzwischen ist etwas anderes gespeichert: das Feld zeigt es, die Zeile den eigenen
      // Wert. Gemerkt bleibt er mit der alten Marke, von selbst geht er nie darueber.
      if (antwort.status === 409 && typeof daten.gespeichert === 'string') {
        konfliktAnnehmen(feld, text, daten, autosaveUrl, leise);
        return false;
      }
      // So, wie er ist, laesst sich der Wert hier nie speichern: abgelehnt, Teilnahme fort,
      // eine Veranstaltung, die es nicht mehr gibt.
      var endgueltig = antwort.status === 400 || antwort.status === 404 ||
        (antwort.status === 409 && !andereVeranstaltung(antwort));
      if (endgueltig) {
        unbestaetigtVergessen(autosaveUrl, feld, text);
      }
      var grund = typeof daten.fehler === 'string' && daten.fehler ? daten.fehler : FEHLGESCHLAGEN;
      var art = andereVeranstaltung(antwort) ? 'veranstaltung' : null;
      var neu = nichtGespeichert(feld, grund, antwort.status === 401 ? pinSeite(daten) : null, leise, art);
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
      // Das Feld zeigt den gespeicherten Wert, der eigene steht in der Zeile: er bleibt,
      // bis jemand ihn uebernimmt oder etwas anderes tippt.
      if (feld.dataset.nichtGespeichert !== undefined) return Promise.resolve(true);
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

  // Ob die Seite den Hauptrechner gerade erreicht: {art: 'verbindung'} ohne Netz, wenn
  // ein Feld zuletzt keine Antwort bekam oder die Probe keine bekommt; {art:
  // 'veranstaltung', text} wenn dort eine andere Veranstaltung geoeffnet ist; sonst null.
  function verbindungPruefen() {
    if (navigator.onLine === false) return Promise.resolve({ art: 'verbindung' });
    var andere = null;
    var ohne = false;
    zustand.felder.forEach(function (feld) {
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

  function gespeicherterText(feld) {
    var orig = verstecktesFeld(feld, 'leistung_orig_');
    return orig ? orig.value : feld.value;
  }

  function initEingabemaskenFormular(einstellungen) {
    var e = einstellungen || {};
    var formular = e.formSelector ? document.querySelector(e.formSelector) : null;
    if (!formular) return;
    if (e.veranstaltungsId) zustand.veranstaltungsId = String(e.veranstaltungsId);
    var felder = Array.prototype.slice.call(formular.querySelectorAll('input[type="text"]'));
    zustand.felder = zustand.felder.concat(felder);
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
      var gespeichert = gespeicherterText(feld);
      feld.dataset.letzterAutosaveWert = gespeichert;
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
    // Ein Wert, den das Formular eben abgelehnt hat, steht mit seinem Grund in der Zeile
    // und laesst sich so nie speichern: nach "Trotzdem abschließen" fragt das Gehen nicht.
    window.addEventListener('beforeunload', function (ereignis) {
      if (!nachfragen || zustand.verlassenErlaubt) return;
      var offen = felder.some(function (feld) {
        return feld.value !== feld.dataset.letzterAutosaveWert && !feld.classList.contains('feld-abgelehnt');
      });
      if (offen) {
        ereignis.preventDefault();
        ereignis.returnValue = '';
      }
    });

    konflikteDerSeite(felder, e.autosaveUrl);
    unbestaetigteWiederherstellen(felder, e.autosaveUrl);
    fremdeEinsammeln();
    if (e.autofocusErstesFeld !== false && felder.length > 0) felder[0].focus();
  }

  // Was das Formular eben ueber einem fremden Wert nicht schrieb, nennt die Zeile wie
  // ein abgelehntes automatisches Speichern; gemerkt ohne Marke, also nie von selbst gesendet.
  function konflikteDerSeite(felder, autosaveUrl) {
    felder.forEach(function (feld) {
      var eigen = feld.dataset.nichtGespeichert;
      if (eigen === undefined) return;
      if (autosaveUrl) unbestaetigtMerken(autosaveUrl, feld, eigen, null);
      konfliktZeigen(feld, eigen, autosaveUrl, true);
    });
  }

  // Was diese Seite vor einem Neuladen (nach der PIN, nach einem Absturz des Browsers)
  // noch nicht bestaetigt bekam: steht der Wert schon so gespeichert, ist nichts mehr
  // offen; traegt die Zeile noch die Marke, die das Feld damals sah, steht er wieder im
  // Feld und geht mit ihr hinaus; sonst hat sich das Ergebnis seither geaendert, das
  // Feld zeigt es, und die Zeile nennt den eigenen Wert mit dem Knopf zum Uebernehmen.
  function unbestaetigteWiederherstellen(felder, autosaveUrl) {
    if (!autosaveUrl) return;
    var gemerkt = unbestaetigteLesen(autosaveUrl);
    felder.forEach(function (feld) {
      var eintrag = gemerkt[feld.dataset.teilnahmeId];
      if (!eintrag || typeof eintrag.wert !== 'string') return;
      if (eintrag.wert === feld.value) {
        konfliktBeenden(feld);
        unbestaetigtVergessen(autosaveUrl, feld);
        return;
      }
      var marke = markeLesen(feld);
      if (typeof eintrag.aenderung !== 'number' || marke === null || eintrag.aenderung !== marke) {
        konfliktZeigen(feld, eintrag.wert, autosaveUrl, true);
        return;
      }
      feld.value = eintrag.wert;
      ziffernUebernehmen(feld);
      plausibilitaetPruefen(feld);
      hakenVerbergen(feld);
      wertSpeichern(feld, autosaveUrl, true);
    });
  }

  // ---- Werte anderer Veranstaltungen

  // Sammelt, was dieser Tab fuer andere Veranstaltungen noch nicht gespeichert bekam;
  // es geht mit den Wiederholungen hinaus, bis seine Veranstaltung wieder geoeffnet ist.
  function fremdeEinsammeln() {
    if (!zustand.veranstaltungsId) return;
    var gesammelt = [];
    try {
      for (var i = 0; i < window.sessionStorage.length; i++) {
        var schluessel = window.sessionStorage.key(i);
        if (!schluessel || schluessel.indexOf(SPEICHER_PRAEFIX) !== 0) continue;
        var rest = schluessel.slice(SPEICHER_PRAEFIX.length);
        var trenner = rest.indexOf('|');
        var veranstaltung = rest.slice(0, trenner);
        if (trenner <= 0 || veranstaltung === zustand.veranstaltungsId) continue;
        gesammelt.push({ veranstaltung: veranstaltung, url: rest.slice(trenner + 1) });
      }
    } catch (e) {
      return;
    }
    var bekannt = {};
    zustand.fremde.forEach(function (f) { bekannt[f.veranstaltung + '|' + f.url + '|' + f.teilnahmeId] = true; });
    gesammelt.forEach(function (ort) {
      var daten = unbestaetigteLesen(ort.url, ort.veranstaltung);
      Object.keys(daten).forEach(function (id) {
        var eintrag = daten[id];
        if (!eintrag || typeof eintrag.wert !== 'string') return;
        if (bekannt[ort.veranstaltung + '|' + ort.url + '|' + id]) return;
        zustand.fremde.push({ veranstaltung: ort.veranstaltung, url: ort.url, teilnahmeId: id, wert: eintrag.wert,
          aenderung: typeof eintrag.aenderung === 'number' ? eintrag.aenderung : null, grund: null,
          konflikt: eintrag.aenderung === null || eintrag.aenderung === undefined });
      });
    });
    if (zustand.fremde.length > 0) fremdeSenden();
  }

  function fremdenSenden(fremd) {
    var inhalt = { teilnahme_id: fremd.teilnahmeId, wert: fremd.wert };
    if (fremd.aenderung !== null) inhalt.aenderung = fremd.aenderung;
    var auswerten = function (antwort) {
      var daten = antwort ? antwort.daten : null;
      if (wiederholbar(antwort)) {
        var benannt = andereVeranstaltung(antwort) && typeof daten.fehler === 'string';
        fremd.grund = benannt ? daten.fehler : KEINE_VERBINDUNG;
        return;
      }
      if (antwort.status === 409 && typeof daten.gespeichert === 'string') {
        // Seine Veranstaltung ist wieder offen, aber inzwischen steht dort etwas anderes:
        // die Riege zeigt ihn dann mit dem Knopf zum Uebernehmen.
        fremd.konflikt = true;
        return;
      }
      fremd.erledigt = true;
      eintragVergessen(fremd.url, fremd.veranstaltung, fremd.teilnahmeId, fremd.wert);
    };
    return senden(fremd.url, inhalt, fremd.veranstaltung).then(auswerten, function () { return auswerten(null); });
  }

  function fremdeSenden() {
    var offen = zustand.fremde.filter(function (f) { return !f.konflikt && !f.laeuft; });
    var laeufe = offen.map(function (fremd) {
      fremd.laeuft = true;
      return fremdenSenden(fremd).then(function () { fremd.laeuft = false; });
    });
    return Promise.all(laeufe).then(function () {
      zustand.fremde = zustand.fremde.filter(function (f) { return !f.erledigt; });
      fremdeAnzeigen();
      wiederholenPlanen();
    });
  }

  // Ein Hinweis oben auf der Seite, je Grund ein Absatz mit den Werten.
  function fremdeAnzeigen() {
    var gruende = [];
    var werte = {};
    zustand.fremde.forEach(function (f) {
      var grund = f.konflikt ? DORT_ANDERES : f.grund;
      if (!grund) return;
      if (!werte[grund]) {
        werte[grund] = [];
        gruende.push(grund);
      }
      werte[grund].push(f.wert);
    });
    if (gruende.length === 0) {
      var alt = zustand.fremdeHinweis;
      if (alt && alt.parentNode) alt.parentNode.removeChild(alt);
      zustand.fremdeHinweis = null;
      return;
    }
    if (!zustand.fremdeHinweis) {
      var hinweis = document.createElement('div');
      hinweis.className = 'flash flash-error fremde-werte';
      hinweis.setAttribute('role', 'status');
      var ort = document.getElementById('hauptinhalt') || document.body;
      var flash = ort.querySelector('.flash-nachrichten');
      ort.insertBefore(hinweis, flash ? flash.nextSibling : ort.firstChild);
      zustand.fremdeHinweis = hinweis;
    }
    zustand.fremdeHinweis.textContent = '';
    gruende.forEach(function (grund) {
      var absatz = document.createElement('p');
      absatz.textContent = 'Nicht gespeichert: ' + werte[grund].join('; ') + '. ' + grund;
      zustand.fremdeHinweis.appendChild(absatz);
    });
  }

  // Fuer Seiten ohne Ergebnisfelder (die Uebersicht der Riegen, auf die ein Neuladen
  // nach dem Wechsel der Veranstaltung fuehren kann).
  function andereVeranstaltungenSenden(veranstaltungsId) {
    if (veranstaltungsId) zustand.veranstaltungsId = String(veranstaltungsId);
    fremdeEinsammeln();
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
    // Ein getippter, noch nicht gespeicherter Wert bleibt stehen; seine Marke nimmt die
    // neue nur, wenn nichts als diese Umstellung dazwischen lag.
    var alt = markeLesen(feld);
    if (feld.value === feld.dataset.letzterAutosaveWert) {
      feld.value = typeof daten.formatiert === 'string' ? daten.formatiert : '';
      feld.dataset.letzterAutosaveWert = feld.value;
      gezeigtSetzen(feld, feld.value);
      markeSetzen(feld, daten.aenderung);
    } else if (alt !== null && (daten.aenderung === alt || daten.aenderung === alt + 1)) {
      markeSetzen(feld, daten.aenderung);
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
  window.kaduAutosave = {
    laeuft: autosaveLaeuft,
    abwarten: autosaveAbwarten,
    // Sendet alles, was auf eine Wiederholung wartet, sofort; fertig, wenn alles geantwortet hat.
    jetztSenden: jetztWiederholen,
    verbindungPruefen: verbindungPruefen,
    andereVeranstaltungen: andereVeranstaltungenSenden
  };
})();
