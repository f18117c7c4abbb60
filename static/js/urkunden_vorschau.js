/* Die Live-Vorschau der Urkunden: fragt alle 400 ms nach den Werten des Editors
   und zeichnet bei einer neuen Version die Urkunde mit einem Beispielteilnehmer
   als SVG in Millimetern ueber das Bild des Vordrucks. Texte kommen nur ueber
   textContent in die Zeichnung. */
(function () {
  'use strict';

  var V = window.VORSCHAU;
  var zeichnung = document.getElementById('vorschau-zeichnung');
  if (!V || !zeichnung) return;

  var SVG = 'http://www.w3.org/2000/svg';
  var ABFRAGE_MS = 400;
  var MM_JE_PT = 25.4 / 72;
  var ZOOM_MIN = 0.5;
  var ZOOM_MAX = 5;
  var STATUS_TEXT = 'Die Vorschau folgt dem Formular „Urkunden-Positionen“ im Hauptfenster.';
  var KEINE_VERBINDUNG = 'Keine Verbindung zum Kadu-Tool.';

  var buehne = document.getElementById('vorschau-buehne');
  var statusZeile = document.getElementById('vorschau-status');
  var typKnoepfe = Array.prototype.slice.call(document.querySelectorAll('.typ-knopf'));
  var beispielWahl = document.getElementById('vorschau-beispiel');
  var hintergrund = document.getElementById('vorschau-hintergrund');
  var raster = document.getElementById('vorschau-raster');
  var schwarz = document.getElementById('vorschau-schwarz');
  var deckkraft = document.getElementById('scan-deckkraft');
  var deckkraftFeld = document.getElementById('deckkraft-feld');
  var scanDatei = document.getElementById('scan-datei');
  var scanBeschriftung = document.getElementById('scan-beschriftung');
  var scanEntfernen = document.getElementById('scan-entfernen');
  var scanStatus = document.getElementById('scan-status');
  var zoomKleiner = document.getElementById('zoom-kleiner');
  var zoomZurueck = document.getElementById('zoom-zurueck');
  var zoomGroesser = document.getElementById('zoom-groesser');

  var gezeigt = typKnoepfe.length > 0 ? typKnoepfe[0].getAttribute('data-typ') : 'teilnahme';
  var werte = null;
  var letzterTyp = null;
  var zoom = 1;
  var seiteMm = { breite: 148, hoehe: 210 };
  // Seitenverhaeltnis der Bilder je Feld und Version: erst bekannt, dann gezeichnet.
  var seitenverhaeltnisse = {};

  /* Einstellungen im lokalen Speicher; ist er nicht nutzbar, gelten die Vorgaben. */
  function lesen(schluessel) {
    try { return window.localStorage.getItem(schluessel); } catch (e) { return null; }
  }
  function merken(schluessel, wert) {
    try { window.localStorage.setItem(schluessel, wert); } catch (e) { /* ohne Speicher */ }
  }
  (function einstellungenLaden() {
    var d = lesen('kadu_vorschau_deckkraft');
    if (d !== null && /^[0-9]+$/.test(d)) deckkraft.value = d;
    hintergrund.checked = lesen('kadu_vorschau_hintergrund') !== '0';
    raster.checked = lesen('kadu_vorschau_raster') === '1';
    schwarz.checked = lesen('kadu_vorschau_schwarz') === '1';
    var b = lesen('kadu_vorschau_beispiel');
    if (b !== null && Array.prototype.some.call(beispielWahl.options, function (o) { return o.value === b; })) {
      beispielWahl.value = b;
    }
  })();

  /* Zahlen und Schalter des Layouts wie im Druck */
  function zahl(wert) {
    return typeof wert === 'number' && isFinite(wert) ? wert : 0;
  }
  function istObjekt(wert) {
    return wert !== null && typeof wert === 'object' && !Array.isArray(wert);
  }
  function schalter(wert) {
    return wert === true || (typeof wert === 'number' && wert !== 0) || (typeof wert === 'string' && wert !== '');
  }
  function element(typobjekt, name) {
    return istObjekt(typobjekt[name]) ? typobjekt[name] : {};
  }
  function anker(el, standardMitte) {
    if (schalter(el.rechtsbuendig)) return 'end';
    if (Object.prototype.hasOwnProperty.call(el, 'zentriert')) return schalter(el.zentriert) ? 'middle' : 'start';
    return standardMitte ? 'middle' : 'start';
  }

  function knoten(name, attribute, eltern) {
    var k = document.createElementNS(SVG, name);
    Object.keys(attribute).forEach(function (a) { k.setAttribute(a, String(attribute[a])); });
    if (eltern) eltern.appendChild(k);
    return k;
  }

  /* Schrift und Messen: Breiten in mm, gemessen bei 100 pt und linear umgerechnet
     (die Breite waechst mit der Groesse, wie im Druck). */
  function schriftklasse(fett) {
    var id = werte && typeof werte.schriftart === 'string' && werte.schriftart ? werte.schriftart : 'liberation-sans';
    return 'sv-' + id + (fett ? '-bold' : '');
  }
  var messtext = null;
  function breiteJePt(text, fett) {
    if (!messtext || !messtext.isConnected) {
      messtext = knoten('text', { x: 0, y: 0, visibility: 'hidden' }, zeichnung);
    }
    messtext.setAttribute('class', schriftklasse(fett));
    messtext.setAttribute('font-size', String(100 * MM_JE_PT));
    messtext.textContent = text;
    var breite = 0;
    try { breite = messtext.getComputedTextLength(); } catch (e) { breite = 0; }
    return isFinite(breite) ? breite / 100 : 0;
  }

  function text(eltern, inhalt, x, y, groesse, fett, ausrichtung, farbe) {
    var t = knoten('text', {
      x: x, y: y, 'font-size': zahl(groesse) * MM_JE_PT, 'text-anchor': ausrichtung, fill: farbe,
      class: schriftklasse(fett)
    }, eltern);
    t.textContent = inhalt;
    return t;
  }

  function textfeld(eltern, el, inhalt, fett, standardMitte, farbe) {
    return text(eltern, inhalt, zahl(el.x), zahl(el.y), el.groesse, fett, anker(el, standardMitte), farbe);
  }

  /* Die Groesse des Namens: in Schritten von 0,5 pt bis hoechstens 7 pt hinunter,
     bis er passt. Bei riesigem Start beginnen die Schritte knapp ueber der Groesse,
     bei der er gerade passt (sonst ginge der Schritt in der Rundung verloren). */
  function namensgroesse(start, em, grenze) {
    var SCHRITT = 0.5;
    var KLEINSTE = 7;
    if (!(start > KLEINSTE)) return KLEINSTE;
    if (!(em > 0)) return grenze >= 0 ? start - SCHRITT : KLEINSTE;
    var oben = Math.max(grenze / em, KLEINSTE) + 2 * SCHRITT;
    var groesse = start;
    if (start > oben + SCHRITT) {
      var rest = start % SCHRITT;
      groesse = Math.min(rest + SCHRITT * Math.ceil((oben - rest) / SCHRITT), start);
    }
    while (groesse > KLEINSTE) {
      var naechste = groesse - SCHRITT;
      if (naechste === groesse) break;
      groesse = naechste;
      if (groesse * em <= grenze) return groesse;
    }
    return KLEINSTE;
  }

  function kurzname(vorname, nachname) {
    var woerter = String(vorname).split(/\s+/).filter(function (w) { return w !== ''; });
    var teile = woerter.map(function (w, i) { return i === 0 ? w : Array.from(w)[0] + '.'; });
    teile.push(String(nachname).trim());
    return teile.join(' ').trim();
  }

  function zeichneName(eltern, el, beispiel, farbe) {
    var x = zahl(el.x);
    var y = zahl(el.y);
    var ausrichtung = anker(el, true);
    var groesste = Object.prototype.hasOwnProperty.call(el, 'breite_mm') ? zahl(el.breite_mm) : 100;
    var links = x - 5;
    var rechts = seiteMm.breite - 5 - x;
    var platz = ausrichtung === 'middle' ? 2 * Math.min(links, rechts) : ausrichtung === 'start' ? rechts : links;
    groesste = Math.min(groesste, Math.max(10, platz));

    var groesse = zahl(el.groesse);
    var inhalt = (String(beispiel[0]) + ' ' + String(beispiel[1])).trim();
    var em = breiteJePt(inhalt, true);
    if (groesse * em > groesste) {
      inhalt = kurzname(beispiel[0], beispiel[1]);
      em = breiteJePt(inhalt, true);
      if (groesse * em > groesste) groesse = namensgroesse(groesse, em, groesste);
    }
    var breite = groesse * em;
    if (breite > groesste && breite > 0) {
      var g = knoten('g', { transform: 'translate(' + x + ' 0) scale(' + groesste / breite + ' 1)' }, eltern);
      text(g, inhalt, 0, y, groesse, true, 'middle', farbe);
    } else {
      text(eltern, inhalt, x, y, groesse, true, ausrichtung, farbe);
    }
  }

  function zeichneLeistungen(eltern, el, zeilen, farbe) {
    if (!zeilen || zeilen.length === 0) return;
    var x = zahl(el.x);
    var y = zahl(el.y);
    var groesse = zahl(el.groesse);
    var abstand = 1.25 * groesse * MM_JE_PT;
    var teile = zeilen.map(function (zeile) {
      zeile = String(zeile);
      var doppelpunkt = zeile.indexOf(': ');
      if (doppelpunkt < 0) return { beschriftung: zeile, zahl: null, einheit: '' };
      var wert = zeile.slice(doppelpunkt + 2);
      var trenner = wert.search(/[\u202F ]/);
      return {
        beschriftung: zeile.slice(0, doppelpunkt) + ':',
        zahl: trenner < 0 ? wert : wert.slice(0, trenner),
        einheit: trenner < 0 ? '' : wert.slice(trenner + 1)
      };
    });
    var spalteA = 0;
    var spalteB = 0;
    teile.forEach(function (t) {
      if (t.zahl === null) return;
      spalteA = Math.max(spalteA, groesse * breiteJePt(t.beschriftung, false));
      spalteB = Math.max(spalteB, groesse * breiteJePt(t.zahl, false));
    });
    var zahlEnde = x + spalteA + 3 + spalteB;
    var einheitStart = zahlEnde + (groesse / 6) * MM_JE_PT;
    var n = teile.length;
    teile.forEach(function (t, i) {
      var zeileY = y - (n - 1 - i) * abstand;
      text(eltern, t.beschriftung, x, zeileY, groesse, false, 'start', farbe);
      if (t.zahl !== null) {
        text(eltern, t.zahl, zahlEnde, zeileY, groesse, false, 'end', farbe);
        if (t.einheit) text(eltern, t.einheit, einheitStart, zeileY, groesse, false, 'start', farbe);
      }
    });
    text(eltern, 'Leistungen:', x, y - n * abstand, groesse, false, 'start', farbe);
  }

  function bildAdresse(feld) {
    return V.urlBild.replace('FELD', encodeURIComponent(feld)) + '?v=' + encodeURIComponent(werte.version);
  }

  function zeichneBild(eltern, el, feld, anzeigename, farbe) {
    if (!istObjekt(el) || !schalter(el.aktiv)) return;
    var b = zahl(el.breite_mm);
    if (!(b > 0)) return;
    var x = zahl(el.x);
    var y = zahl(el.y);
    if (werte.bilder && werte.bilder[feld] === true) {
      var adresse = bildAdresse(feld);
      var verhaeltnis = seitenverhaeltnisse[adresse];
      if (verhaeltnis === undefined) {
        seitenverhaeltnisse[adresse] = null;
        var probe = new Image();
        probe.onload = function () {
          seitenverhaeltnisse[adresse] = probe.naturalWidth > 0 ? probe.naturalHeight / probe.naturalWidth : 1;
          zeichnen();
        };
        probe.onerror = function () { seitenverhaeltnisse[adresse] = false; };
        probe.src = adresse;
        return;
      }
      if (typeof verhaeltnis !== 'number') return;  // laedt noch, oder laedt nicht
      var h = b * verhaeltnis;
      knoten('image', { href: adresse, x: x, y: y - h, width: b, height: h, preserveAspectRatio: 'none' }, eltern);
      return;
    }
    var hoehe = 0.6 * b;
    knoten('rect', {
      x: x, y: y - hoehe, width: b, height: hoehe, fill: 'none', stroke: farbe, 'stroke-width': 0.3,
      'stroke-dasharray': '1.5 1'
    }, eltern);
    text(eltern, anzeigename, x + b / 2, y - 0.3 * b, 8, false, 'middle', farbe);
  }

  function zeichneRaster(eltern) {
    var g = knoten('g', { stroke: '#c0392b', 'stroke-opacity': 0.6 }, eltern);
    for (var x = 10; x < seiteMm.breite; x += 10) {
      knoten('line', { x1: x, y1: 0, x2: x, y2: seiteMm.hoehe, 'stroke-width': x % 50 === 0 ? 0.25 : 0.1 }, g);
    }
    for (var y = 10; y < seiteMm.hoehe; y += 10) {
      knoten('line', { x1: 0, y1: y, x2: seiteMm.breite, y2: y, 'stroke-width': y % 50 === 0 ? 0.25 : 0.1 }, g);
    }
  }

  function einpassen() {
    var oben = buehne.getBoundingClientRect().top;
    var breiteFrei = Math.max(120, buehne.clientWidth - 24);
    var hoeheFrei = Math.max(200, window.innerHeight - oben - 60);
    var massstab = Math.min(breiteFrei / seiteMm.breite, hoeheFrei / seiteMm.hoehe) * zoom;
    zeichnung.setAttribute('width', String(Math.floor(seiteMm.breite * massstab)));
    zeichnung.setAttribute('height', String(Math.floor(seiteMm.hoehe * massstab)));
    buehne.style.maxHeight = Math.max(240, window.innerHeight - oben - 40) + 'px';
  }

  function zeichnen() {
    if (!werte || !istObjekt(werte.layout) || !istObjekt(werte.layout[gezeigt])) return;
    var typobjekt = werte.layout[gezeigt];
    var seite = element(typobjekt, 'seite');
    var breite = zahl(seite.breite_mm);
    var hoehe = zahl(seite.hoehe_mm);
    seiteMm = { breite: breite > 0 ? breite : 148, hoehe: hoehe > 0 ? hoehe : 210 };
    var farbe = schwarz.checked ? '#000000' : '#0b3d91';

    while (zeichnung.firstChild) zeichnung.removeChild(zeichnung.firstChild);
    messtext = null;
    zeichnung.setAttribute('viewBox', '0 0 ' + seiteMm.breite + ' ' + seiteMm.hoehe);
    knoten('rect', { x: 0, y: 0, width: seiteMm.breite, height: seiteMm.hoehe, fill: '#ffffff' }, zeichnung);

    if (hintergrund.checked) {
      var eigene = werte.vorlagen && werte.vorlagen[gezeigt] === true;
      var quelle = eigene
        ? V.urlVorlage.replace('TYP', encodeURIComponent(gezeigt)) + '?v=' + encodeURIComponent(werte.version)
        : V.urlStandardVorlage.replace('TYP', encodeURIComponent(gezeigt));
      knoten('image', {
        href: quelle, x: 0, y: 0, width: seiteMm.breite, height: seiteMm.hoehe, preserveAspectRatio: 'none',
        opacity: Number(deckkraft.value) / 100, class: 'vorschau-hintergrundbild'
      }, zeichnung);
    }
    if (raster.checked) zeichneRaster(zeichnung);

    var beispiel = V.beispiele[Number(beispielWahl.value)] || V.beispiele[0];
    textfeld(zeichnung, element(typobjekt, 'jahr'), V.jahr, false, false, farbe);
    ['streichung_geraetturnen', 'streichung_schwimmen'].forEach(function (name) {
      if (!istObjekt(typobjekt[name])) return;
      var s = typobjekt[name];
      knoten('line', {
        x1: zahl(s.x1), y1: zahl(s.y), x2: zahl(s.x2), y2: zahl(s.y), stroke: farbe, 'stroke-width': 1.1 * MM_JE_PT,
        class: 'streichung'
      }, zeichnung);
    });
    textfeld(zeichnung, element(typobjekt, 'punkte'), String(beispiel[2]), true, false, farbe).classList.add('punkte');
    zeichneName(zeichnung, element(typobjekt, 'name'), beispiel, farbe);
    textfeld(zeichnung, element(typobjekt, 'veranstalter_datum'), V.veranstalterDatum, false, false, farbe);
    var klasse = element(typobjekt, 'klasse');
    if (schalter(klasse.aktiv)) {
      text(zeichnung, V.klasse, zahl(klasse.x), zahl(klasse.y), klasse.groesse, false, 'end', farbe);
    }
    var leistungen = element(typobjekt, 'leistungen');
    if (schalter(leistungen.aktiv)) {
      zeichneLeistungen(zeichnung, leistungen, schalter(leistungen.alle) ? V.alle : V.relevant, farbe);
    }
    zeichneBild(zeichnung, typobjekt.schulstempel, 'schulstempel', 'Schulstempel', farbe);
    zeichneBild(zeichnung, typobjekt.unterschrift, 'unterschrift', 'Unterschrift', farbe);
    knoten('rect', {
      x: 0, y: 0, width: seiteMm.breite, height: seiteMm.hoehe, fill: 'none', stroke: '#888888', 'stroke-width': 0.3
    }, zeichnung);
    if (messtext && messtext.parentNode) messtext.parentNode.removeChild(messtext);
    messtext = null;
    einpassen();
  }

  /* Bedienelemente */
  function bedienungAktualisieren() {
    typKnoepfe.forEach(function (k) {
      k.setAttribute('aria-pressed', k.getAttribute('data-typ') === gezeigt ? 'true' : 'false');
    });
    var eigene = !!(werte && werte.vorlagen && werte.vorlagen[gezeigt] === true);
    scanBeschriftung.textContent = eigene ? 'Anderen Scan wählen' : 'Eigenen Scan wählen';
    scanEntfernen.hidden = !eigene;
    deckkraftFeld.hidden = !hintergrund.checked;
    zoomKleiner.disabled = zoom <= ZOOM_MIN + 1e-9;
    zoomGroesser.disabled = zoom >= ZOOM_MAX - 1e-9;
    zoomZurueck.textContent = Math.round(zoom * 100) + ' %';
  }

  typKnoepfe.forEach(function (k) {
    k.addEventListener('click', function () {
      gezeigt = k.getAttribute('data-typ');
      bedienungAktualisieren();
      zeichnen();
    });
  });
  beispielWahl.addEventListener('change', function () { merken('kadu_vorschau_beispiel', beispielWahl.value); zeichnen(); });
  [[hintergrund, 'kadu_vorschau_hintergrund'], [raster, 'kadu_vorschau_raster'], [schwarz, 'kadu_vorschau_schwarz']]
    .forEach(function (paar) {
      paar[0].addEventListener('change', function () {
        merken(paar[1], paar[0].checked ? '1' : '0');
        bedienungAktualisieren();
        zeichnen();
      });
    });
  deckkraft.addEventListener('input', function () { merken('kadu_vorschau_deckkraft', deckkraft.value); zeichnen(); });

  function zoomSetzen(neu) {
    zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, neu));
    bedienungAktualisieren();
    einpassen();
  }
  zoomKleiner.addEventListener('click', function () { zoomSetzen(zoom / 1.25); });
  zoomGroesser.addEventListener('click', function () { zoomSetzen(zoom * 1.25); });
  zoomZurueck.addEventListener('click', function () { zoomSetzen(1); });
  buehne.addEventListener('wheel', function (ereignis) {
    if (!ereignis.ctrlKey && !ereignis.metaKey) return;
    ereignis.preventDefault();
    zoomSetzen(ereignis.deltaY < 0 ? zoom * 1.1 : zoom / 1.1);
  }, { passive: false });
  document.addEventListener('keydown', function (ereignis) {
    var ziel = ereignis.target;
    if (ziel && /^(INPUT|SELECT|TEXTAREA)$/.test(ziel.tagName)) return;
    if (ereignis.key === '+' || ereignis.key === '=') zoomSetzen(zoom * 1.25);
    else if (ereignis.key === '-') zoomSetzen(zoom / 1.25);
    else if (ereignis.key === '0') zoomSetzen(1);
  });
  window.addEventListener('resize', einpassen);
  if (document.fonts && document.fonts.ready) {
    document.fonts.ready.then(zeichnen);
    document.fonts.addEventListener('loadingdone', zeichnen);
  }

  /* Abfrage */
  var naechsteAbfrage = null;
  function abfragen() {
    if (naechsteAbfrage !== null) window.clearTimeout(naechsteAbfrage);
    naechsteAbfrage = null;
    fetch(V.urlWerte, { cache: 'no-store', credentials: 'same-origin' })
      .then(function (antwort) {
        if (!antwort.ok) throw new Error('Status ' + antwort.status);
        return antwort.json();
      })
      .then(function (neu) {
        statusZeile.textContent = STATUS_TEXT;
        statusZeile.classList.remove('fehler');
        if (neu.typ !== letzterTyp) {
          letzterTyp = neu.typ;
          if (typKnoepfe.some(function (k) { return k.getAttribute('data-typ') === neu.typ; })) gezeigt = neu.typ;
        }
        if (werte === null || neu.version !== werte.version) {
          werte = neu;
          bedienungAktualisieren();
          zeichnen();
        }
      }, function () {
        statusZeile.textContent = KEINE_VERBINDUNG;
        statusZeile.classList.add('fehler');
      })
      .then(function () {
        if (naechsteAbfrage === null) naechsteAbfrage = window.setTimeout(abfragen, ABFRAGE_MS);
      });
  }

  /* Eigene Scans */
  function scanStatusSetzen(inhalt, fehler) {
    scanStatus.textContent = inhalt;
    scanStatus.classList.toggle('fehler', !!fehler);
  }
  function vorlagenAdresse() {
    return V.urlVorlage.replace('TYP', encodeURIComponent(gezeigt));
  }
  scanDatei.addEventListener('change', function () {
    var datei = scanDatei.files && scanDatei.files[0];
    if (!datei) return;
    var daten = new FormData();
    daten.append('datei', datei, datei.name);
    scanStatusSetzen('Wird hochgeladen …', false);
    fetch(vorlagenAdresse(), { method: 'POST', body: daten, credentials: 'same-origin' })
      .then(function (antwort) {
        return antwort.json().then(function (json) { return { ok: antwort.ok, json: json }; });
      })
      .then(function (ergebnis) {
        if (ergebnis.ok && ergebnis.json && ergebnis.json.ok === true) {
          scanStatusSetzen('✓ Scan gespeichert', false);
        } else {
          var meldung = ergebnis.json && typeof ergebnis.json.fehler === 'string' ? ergebnis.json.fehler : '';
          scanStatusSetzen(meldung || 'Hochladen fehlgeschlagen.', true);
        }
      }, function () {
        scanStatusSetzen('Hochladen fehlgeschlagen (Netzwerkfehler).', true);
      })
      .then(function () {
        scanDatei.value = '';
        abfragen();
      });
  });
  scanEntfernen.addEventListener('click', function () {
    fetch(vorlagenAdresse() + '/entfernen', { method: 'POST', credentials: 'same-origin' })
      .then(function (antwort) {
        if (antwort.ok) scanStatusSetzen('✓ Scan entfernt', false);
        else scanStatusSetzen('Entfernen fehlgeschlagen.', true);
      }, function () {
        scanStatusSetzen('Entfernen fehlgeschlagen (Netzwerkfehler).', true);
      })
      .then(function () {
        scanDatei.value = '';
        abfragen();
      });
  });

  bedienungAktualisieren();
  abfragen();
})();
