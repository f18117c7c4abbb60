/* Was ein Ergebnisfeld zeigt: den Haken (oder das Warnzeichen fuer einen ungewoehnlichen
   gespeicherten Wert), die Meldung als Text in seiner Zeile (ein Telefon kennt keine
   Tooltips), die Ansage fuer Screenreader, das Blinken der Zeile und die Punkte. Texte
   vom Server erreichen die Seite nur als Text. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

  var HAKEN = '\u2713';
  var WARNZEICHEN = '\u26A0\uFE0E';
  var PRUEFEN_TITEL = 'Gespeichert - ungewöhnlicher Wert, bitte prüfen';
  var PRUEFEN_LABEL = 'Gespeichert, ungewöhnlicher Wert, bitte prüfen';
  var NICHT_GESPEICHERT = 'Nicht gespeichert: ';
  var NACH_DER_PIN = 'Der Wert bleibt auf diesem Gerät und wird danach gespeichert.';
  var PIN_EINGEBEN = 'PIN eingeben';
  var FEHLERZEIT_MS = 1500;

  var ansage = null;
  // Der Weg zur PIN verlaesst die Seite ohne Rueckfrage: die Werte liegen im Speicher des Browsers.
  var verlassen = false;

  function haken(feld) {
    return feld.parentElement ? feld.parentElement.querySelector('.autosave-haken') : null;
  }

  // Eine Grenze so, wie das Feld Werte zeigt: 2:15 oder 7,8.
  function grenzeText(feld, wert) {
    var m = K.maske.maske(feld);
    if (m.typ === 'mmss') {
      var sekunden = Math.round(wert);
      return Math.floor(sekunden / 60) + ':' + String(sekunden % 60).padStart(2, '0');
    }
    var text = wert.toFixed(K.maske.nachkommastellen(m));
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
      link.addEventListener('click', function () { verlassen = true; });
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

  // Ob die Zeile schon genau diese Meldung "nicht gespeichert" zeigt.
  function zeigtFehler(feld, text) {
    var element = meldungsElement(feld, false);
    return !!element && element.classList.contains('fehler') && feld.kaduGrund === text;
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

  // Die Ansage fuer Screenreader sagt den jetzigen Stand der Zeile, von der sie zuletzt
  // sprach (`feld`): wird die gespeichert oder verworfen, sagt sie das statt des alten
  // "Nicht gespeichert".
  function ansagen(text, feld) {
    if (!ansage) {
      var region = document.createElement('div');
      region.className = 'autosave-status';
      region.setAttribute('role', 'status');
      region.setAttribute('aria-live', 'polite');
      document.body.appendChild(region);
      ansage = region;
    }
    ansage.kaduFeld = feld || null;
    ansage.textContent = text;
  }

  // Der Stand der Zeile, wenn die Ansage zuletzt von ihr sprach.
  function ansageNachholen(feld, text) {
    if (ansage && ansage.kaduFeld === feld && ansage.textContent !== text) ansage.textContent = text;
  }

  function gespeichertText(feld) {
    var name = K.ablage.zeilenname(feld);
    return 'Gespeichert: ' + (name ? name + ' ' : '') + (feld.value === '' ? 'leer' : feld.value) + '.';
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

  // Meldet, dass der Wert nicht gespeichert ist: die Zeile blinkt, die Meldung steht in
  // ihr, die Ansage geht hinaus. Bringt ein Versuch, der von selbst wiederholt wurde
  // (`leise`), dieselbe Meldung, bleibt alles still und stehen, auch der Knopf zur PIN
  // unter dem Finger; das Ergebnis sagt, ob etwas Neues gezeigt wurde.
  // `art`: 'verbindung' ohne Antwort, 'veranstaltung' bei einer anderen geoeffneten.
  function nichtGespeichert(feld, grund, pinSeite, leise, art) {
    if (leise && zeigtFehler(feld, grund)) return false;
    feld.kaduGrund = grund;
    feld.kaduGrundArt = art || null;
    zeileBlinken(feld);
    feld.classList.add('autosave-offen');
    meldungZeigen(feld, 'fehler', grund, pinSeite);
    // Manche Gruende beginnen schon so (die Teilnahme fehlt): nur einmal.
    ansagen(grund.indexOf(NICHT_GESPEICHERT) === 0 ? grund : NICHT_GESPEICHERT + grund, feld);
    return true;
  }

  // Das Feld zeigt den gespeicherten Wert. `ansage`: was die Ansage dann sagt, wenn sie
  // zuletzt von dieser Zeile sprach (sonst "Gespeichert: <Zeile> <Wert>.").
  function gespeichertAnzeigen(feld, ansageText) {
    feld.kaduGrund = null;
    feld.kaduGrundArt = null;
    feld.classList.remove('autosave-offen');
    if (feld.classList.contains('feld-abgelehnt')) {
      feld.classList.remove('feld-abgelehnt');
      feld.removeAttribute('aria-invalid');
    }
    meldungEntfernen(feld, 'fehler');
    hakenZeigen(feld);
    ansageNachholen(feld, typeof ansageText === 'string' ? ansageText : gespeichertText(feld));
  }

  // Ein Knopf hinter der Meldung der Zeile. Nicht in der Tab-Reihe: wer mit Tab und Enter
  // von Feld zu Feld geht, soll ihn nicht nebenbei ausloesen.
  function knopfAnhaengen(feld, text, klasse, aktion) {
    var element = meldungsElement(feld, false);
    if (!element) return;
    element.appendChild(document.createTextNode(' '));
    var knopf = document.createElement('button');
    knopf.type = 'button';
    knopf.className = 'button secondary ' + klasse;
    knopf.tabIndex = -1;
    knopf.textContent = text;
    knopf.addEventListener('click', aktion);
    element.appendChild(knopf);
  }

  // Ein Hinweis oben auf der Seite, unter den Meldungen des Servers; `text` null nimmt ihn weg.
  function seitenHinweis(id, klasse, text) {
    var hinweis = document.getElementById(id);
    if (text === null) {
      if (hinweis && hinweis.parentNode) hinweis.parentNode.removeChild(hinweis);
      return null;
    }
    if (!hinweis) {
      hinweis = document.createElement('div');
      hinweis.id = id;
      hinweis.setAttribute('role', 'status');
      var ort = document.getElementById('hauptinhalt') || document.body;
      var flash = ort.querySelector('.flash-nachrichten');
      ort.insertBefore(hinweis, flash ? flash.nextSibling : ort.firstChild);
    }
    hinweis.className = klasse;
    if (typeof text === 'string') hinweis.textContent = text;
    return hinweis;
  }

  function punkteZeigen(element, punkte) {
    var zeile = element.closest('tr');
    var zelle = zeile ? zeile.querySelector('.punkte') : null;
    if (zelle) zelle.textContent = punkte === null || punkte === undefined ? '\u2013' : String(punkte);
  }

  K.rueckmeldung = {
    meldungsElement: meldungsElement,
    meldungUebernehmen: meldungUebernehmen,
    meldungZeigen: meldungZeigen,
    zeigtFehler: zeigtFehler,
    hakenZeigen: hakenZeigen,
    hakenVerbergen: hakenVerbergen,
    ansagen: ansagen,
    zeileBlinken: zeileBlinken,
    nichtGespeichert: nichtGespeichert,
    gespeichertAnzeigen: gespeichertAnzeigen,
    knopfAnhaengen: knopfAnhaengen,
    seitenHinweis: seitenHinweis,
    punkteZeigen: punkteZeigen,
    verlassenErlaubt: function () { return verlassen; }
  };
})();
