/* Urkunden-Positionen: Reiter nach dem Fragment der Adresse, die Live-Vorschau
   (das Formular 120 ms nach der letzten Eingabe an den Server), das
   Vorschau-Fenster, der Hinweis auf ungespeicherte Aenderungen, Werte von einem
   anderen Typ uebernehmen, Probedruck mit Beispieldaten und das Hochladen und
   Entfernen von Stempel und Unterschrift. Texte nur ueber textContent. */
(function () {
  'use strict';

  var formular = document.getElementById('layout-formular');
  if (!formular) return;

  var VERZOEGERUNG_MS = 120;
  var reiter = Array.prototype.slice.call(formular.querySelectorAll('[data-reiter]'));
  var bereiche = Array.prototype.slice.call(formular.querySelectorAll('[data-bereich]'));
  var typen = [];
  reiter.forEach(function (r) {
    if (formular.querySelector('[data-bereich="' + r.getAttribute('data-reiter') + '"] .uebernehmen')) {
      typen.push(r.getAttribute('data-reiter'));
    }
  });
  var vorschauTyp = '';
  var zeitgeber = null;

  function hinweisUngespeichert() {
    var hinweis = document.getElementById('ungespeichert');
    if (hinweis) hinweis.hidden = false;
  }

  /* Live-Vorschau: jeder Textwert des Formulars in seiner Reihenfolge, ohne Dateien. */
  function vorschauSenden() {
    zeitgeber = null;
    var daten = new URLSearchParams();
    new FormData(formular).forEach(function (wert, name) {
      if (typeof wert === 'string') daten.append(name, wert);
    });
    daten.append('vorschau_typ', vorschauTyp);
    fetch(formular.getAttribute('data-vorschau-url'), {
      method: 'POST',
      body: daten,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      credentials: 'same-origin'
    }).catch(function () { /* Die Vorschau fragt selbst wieder nach. */ });
  }

  function vorschauPlanen() {
    if (zeitgeber !== null) window.clearTimeout(zeitgeber);
    zeitgeber = window.setTimeout(vorschauSenden, VERZOEGERUNG_MS);
  }

  /* Reiter */
  function reiterZeigen(name, fokus) {
    var gefunden = reiter.some(function (r) { return r.getAttribute('data-reiter') === name; });
    if (!gefunden && reiter.length > 0) name = reiter[0].getAttribute('data-reiter');
    reiter.forEach(function (r) {
      var aktiv = r.getAttribute('data-reiter') === name;
      r.classList.toggle('aktiv', aktiv);
      r.setAttribute('aria-selected', aktiv ? 'true' : 'false');
      r.tabIndex = aktiv ? 0 : -1;
      if (aktiv && fokus) r.focus();
    });
    bereiche.forEach(function (b) { b.hidden = b.getAttribute('data-bereich') !== name; });
    if (typen.indexOf(name) >= 0) vorschauTyp = name;
    formular.setAttribute('action', window.location.pathname + window.location.search + '#' + name);
    return name;
  }

  function reiterWechseln(name, fokus) {
    name = reiterZeigen(name, fokus);
    try {
      window.history.replaceState(null, '', window.location.pathname + window.location.search + '#' + name);
    } catch (e) { /* ohne Verlauf bleibt nur die Adresse stehen */ }
    vorschauPlanen();
  }

  reiter.forEach(function (r, i) {
    r.addEventListener('click', function () { reiterWechseln(r.getAttribute('data-reiter'), false); });
    r.addEventListener('keydown', function (ereignis) {
      var schritt = ereignis.key === 'ArrowRight' ? 1 : ereignis.key === 'ArrowLeft' ? -1 : 0;
      if (!schritt) return;
      ereignis.preventDefault();
      var naechster = reiter[(i + schritt + reiter.length) % reiter.length];
      reiterWechseln(naechster.getAttribute('data-reiter'), true);
    });
  });

  function fragmentReiter() {
    var fragment = window.location.hash ? window.location.hash.slice(1) : '';
    try { fragment = decodeURIComponent(fragment); } catch (e) { fragment = ''; }
    return fragment;
  }
  reiterZeigen(fragmentReiter(), false);
  window.addEventListener('hashchange', function () { reiterWechseln(fragmentReiter(), false); });

  /* Eingaben: Vorschau, Hinweis, ausgegraute optionale Zeilen. Die Auswahl
     "Werte uebernehmen von" und das Kaestchen fuer Beispieldaten haben keinen
     Namen: sie gehoeren nicht zum Layout. */
  function zeilenGrauen() {
    formular.querySelectorAll('.optionale-zeile').forEach(function (zeile) {
      var schalter = document.getElementById(zeile.getAttribute('data-schalter'));
      zeile.classList.toggle('aus', !!schalter && !schalter.checked);
    });
  }

  formular.addEventListener('input', function (ereignis) {
    var ziel = ereignis.target;
    if (ziel.type === 'file') return;
    vorschauPlanen();
    if (ziel.name) hinweisUngespeichert();
  });
  formular.addEventListener('change', function (ereignis) {
    var ziel = ereignis.target;
    if (ziel.type === 'file') return;
    vorschauPlanen();
    if ((ziel.type === 'checkbox' || ziel.type === 'radio') && ziel.name) hinweisUngespeichert();
    if (ziel.type === 'checkbox') zeilenGrauen();
  });
  zeilenGrauen();

  /* Vorschau-Fenster: im Programmfenster uebernimmt die Huelle "/__vorschau__". */
  var vorschauKnopf = document.getElementById('vorschau-oeffnen');
  if (vorschauKnopf) {
    vorschauKnopf.addEventListener('click', function () {
      if (window.kaduApp) {
        window.location.href = '/__vorschau__';
        return;
      }
      var fenster = window.open(vorschauKnopf.getAttribute('data-url'), 'kadu_urkunden_vorschau',
        'popup=yes,width=620,height=880');
      if (fenster) fenster.focus();
    });
  }

  /* Werte von einem anderen Typ uebernehmen, ausser dem Papierformat. */
  function bezeichnung(typ) {
    var r = formular.querySelector('[data-reiter="' + typ + '"]');
    return r ? r.textContent.trim() : typ;
  }

  formular.querySelectorAll('.uebernehmen-knopf').forEach(function (knopf) {
    knopf.addEventListener('click', function () {
      var ziel = knopf.getAttribute('data-ziel');
      var auswahl = formular.querySelector('.uebernehmen-quelle[data-ziel="' + ziel + '"]');
      var quelle = auswahl ? auswahl.value : '';
      if (!quelle || typen.indexOf(quelle) < 0) return;
      var frage = 'Alle Werte außer dem Papierformat von „' + bezeichnung(quelle) + '“ übernehmen?';
      window.kaduBestaetigen(frage, 'Ja, übernehmen').then(function (ja) {
        if (!ja) return;
        var praefix = quelle + '__';
        formular.querySelectorAll('[data-bereich="' + quelle + '"] [name^="' + praefix + '"]').forEach(function (feld) {
          var rest = feld.name.slice(praefix.length);
          if (rest.indexOf('seite__') === 0) return;
          var gegenstueck = formular.elements.namedItem(ziel + '__' + rest);
          if (!gegenstueck || typeof gegenstueck.type !== 'string') return;
          if (feld.type === 'checkbox') {
            gegenstueck.checked = feld.checked;
          } else {
            gegenstueck.value = feld.value;
          }
          gegenstueck.dispatchEvent(new Event('change', { bubbles: true }));
        });
        hinweisUngespeichert();
      });
    });
  });

  /* Probedruck mit oder ohne Beispieldaten */
  var beispiel = document.getElementById('beispieldaten');
  if (beispiel) {
    beispiel.addEventListener('change', function () {
      document.querySelectorAll('.probedruck-link').forEach(function (link) {
        var adresse = new URL(link.getAttribute('href'), window.location.href);
        if (beispiel.checked) {
          adresse.searchParams.set('beispieldaten', '1');
        } else {
          adresse.searchParams.delete('beispieldaten');
        }
        link.setAttribute('href', adresse.pathname + adresse.search);
      });
    });
  }

  /* "✓ Gespeichert" blendet aus */
  var gespeichert = document.getElementById('gespeichert-meldung');
  if (gespeichert) {
    window.setTimeout(function () {
      gespeichert.classList.add('ausblenden');
      window.setTimeout(function () {
        if (gespeichert.parentNode) gespeichert.parentNode.removeChild(gespeichert);
      }, 350);
    }, 3000);
  }

  /* Stempel und Unterschrift */
  function antwortLesen(antwort) {
    return antwort.json().then(function (json) { return { ok: antwort.ok, json: json }; });
  }

  document.querySelectorAll('.bild-box').forEach(function (box) {
    var eingabe = box.querySelector('.bild-datei');
    var bild = box.querySelector('.bild-vorschau');
    var leer = box.querySelector('.bild-leer');
    var beschriftung = box.querySelector('.datei-beschriftung');
    var entfernen = box.querySelector('.bild-entfernen');
    var status = box.querySelector('.bild-status');
    var statusZeit = null;

    function statusSetzen(text, fehler, dauerMs) {
      if (statusZeit !== null) window.clearTimeout(statusZeit);
      statusZeit = null;
      status.textContent = text;
      status.classList.toggle('fehler', !!fehler);
      if (dauerMs) {
        statusZeit = window.setTimeout(function () {
          statusZeit = null;
          status.textContent = '';
        }, dauerMs);
      }
    }

    function bildZeigen(quelle) {
      var vorhanden = !!quelle;
      bild.hidden = !vorhanden;
      if (vorhanden) bild.setAttribute('src', quelle); else bild.removeAttribute('src');
      leer.hidden = vorhanden;
      beschriftung.textContent = vorhanden ? 'Bild ersetzen' : 'Bild hochladen';
      entfernen.hidden = !vorhanden;
    }

    eingabe.addEventListener('change', function () {
      var datei = eingabe.files && eingabe.files[0];
      if (!datei) return;
      var vorher = bild.hidden ? '' : bild.getAttribute('src');
      var lokal = URL.createObjectURL(datei);
      bildZeigen(lokal);
      statusSetzen('Wird hochgeladen …', false);
      eingabe.disabled = true;
      var daten = new FormData();
      daten.append('datei', datei, datei.name);
      function fertig() {
        URL.revokeObjectURL(lokal);
        eingabe.disabled = false;
        eingabe.value = '';
      }
      fetch(eingabe.getAttribute('data-url'), { method: 'POST', body: daten, credentials: 'same-origin' })
        .then(antwortLesen)
        .then(function (ergebnis) {
          if (ergebnis.ok && ergebnis.json && ergebnis.json.ok === true) {
            bildZeigen(typeof ergebnis.json.vorschau === 'string' ? ergebnis.json.vorschau : '');
            statusSetzen('✓ Hochgeladen', false, 2500);
          } else {
            bildZeigen(vorher);
            var meldung = ergebnis.json && typeof ergebnis.json.fehler === 'string' ? ergebnis.json.fehler : '';
            statusSetzen(meldung || 'Hochladen fehlgeschlagen.', true);
          }
        }, function () {
          bildZeigen(vorher);
          statusSetzen('Hochladen fehlgeschlagen (Netzwerkfehler).', true);
        })
        .then(fertig, fertig);
    });

    entfernen.addEventListener('click', function () {
      var frage = 'Aktuelles ' + box.getAttribute('data-anzeigename') + '-Bild wirklich entfernen?';
      window.kaduBestaetigen(frage, 'Ja, entfernen').then(function (ja) {
        if (!ja) return;
        statusSetzen('Wird entfernt …', false);
        entfernen.disabled = true;
        fetch(entfernen.getAttribute('data-url'), { method: 'POST', credentials: 'same-origin' })
          .then(antwortLesen)
          .then(function (ergebnis) {
            if (ergebnis.ok && ergebnis.json && ergebnis.json.ok === true) {
              bildZeigen('');
              statusSetzen('✓ Entfernt', false, 2500);
            } else {
              statusSetzen('Entfernen fehlgeschlagen.', true);
            }
          }, function () {
            statusSetzen('Entfernen fehlgeschlagen (Netzwerkfehler).', true);
          })
          .then(function () { entfernen.disabled = false; });
      });
    });
  });
})();
