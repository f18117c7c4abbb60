/* Eingabemaske der Ergebnisfelder: Ziffern tippen, die Anzeige folgt dem Format der
   Disziplin und fuellt sich von rechts wie eine Kasse; ein getipptes Trennzeichen
   ("," oder ".", bei MM:SS ":") setzt das Komma dorthin, wo es getippt wurde. Enter
   springt zum naechsten Feld, Escape speichert und geht. Jedes Feld speichert sich beim
   Verlassen selbst (erfassung_senden.js); was es meldet, zeigt erfassung_rueckmeldung.js,
   was noch nicht bestaetigt ist, haelt erfassung_ablage.js, einen fremden Wert
   erfassung_konflikt.js, das Absenden des Formulars erfassung_absenden.js. Die Seiten
   rufen initEingabemaskenFormular auf. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};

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

  // ---- Tippen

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
    K.rueckmeldung.hakenVerbergen(feld);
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

  function initEingabemaskenFormular(einstellungen) {
    var e = einstellungen || {};
    var formular = e.formSelector ? document.querySelector(e.formSelector) : null;
    if (!formular) return;
    if (e.veranstaltungsId) K.seite.veranstaltungsId = String(e.veranstaltungsId);
    var felder = Array.prototype.slice.call(formular.querySelectorAll('input[type="text"]'));
    K.seite.felder = K.seite.felder.concat(felder);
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
      var gespeichert = K.konflikt.gespeicherterText(feld);
      feld.dataset.letzterAutosaveWert = gespeichert;
      K.rueckmeldung.meldungUebernehmen(feld);
      if (feld.value !== '' && feld.value === gespeichert) K.rueckmeldung.hakenZeigen(feld);

      feld.addEventListener('focus', function () {
        feld.dataset.frisch = 'ja';
        feld.select();
      });
      feld.addEventListener('blur', function () {
        K.senden.wertSpeichern(feld, e.autosaveUrl);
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
          K.senden.wertSpeichern(feld, e.autosaveUrl).then(function (gespeichert) {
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

    // Zuerst: ohne Verbindung haelt es das Absenden an, bevor die Frage beim Gehen ausgeht.
    if (K.absenden) K.absenden.einrichten(formular, felder);
    formular.addEventListener('submit', function () {
      nachfragen = false;
    });
    // Ein Wert, den das Formular eben abgelehnt hat, steht mit seinem Grund in der Zeile
    // und laesst sich so nie speichern: nach "Trotzdem abschließen" fragt das Gehen nicht.
    window.addEventListener('beforeunload', function (ereignis) {
      if (!nachfragen || K.rueckmeldung.verlassenErlaubt()) return;
      var offen = felder.some(function (feld) {
        return feld.value !== feld.dataset.letzterAutosaveWert && !feld.classList.contains('feld-abgelehnt');
      });
      if (offen) {
        ereignis.preventDefault();
        ereignis.returnValue = '';
      }
    });

    K.konflikt.derSeite(felder, e.autosaveUrl);
    K.ablage.zurueckholen(felder, e.autosaveUrl);
    if (e.autofocusErstesFeld !== false && felder.length > 0) felder[0].focus();
  }

  K.maske = {
    maske: maske,
    nachkommastellen: nachkommastellen,
    ziffernUebernehmen: ziffernUebernehmen,
    plausibilitaetPruefen: plausibilitaetPruefen
  };
  window.initEingabemaskenFormular = initEingabemaskenFormular;
})();
