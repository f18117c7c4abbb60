/* "Speichern" und "Riege abschließen": das Formular geht erst hinaus, wenn der
   Hauptrechner antwortet (sonst landete es auf der Fehlerseite des Browsers); ohne
   Verbindung sagt eine Rueckfrage es, die Seite bleibt, und "Erneut versuchen" fragt
   noch einmal. Vor dem Abschluss gehen wartende Werte sofort hinaus, laufende
   Speicherungen werden abgewartet (hoechstens ein paar Sekunden), und wer dann noch nicht
   gespeicherte, gegen einen fremden Wert stehende oder ungewoehnliche Werte hat, wird
   gefragt, alle getrennt genannt: Ton und Warnzeichen allein gehen am Telefon leicht unter. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};
  var ABWARTEN_MS = 5000;

  function fragen(text, ja) {
    if (typeof window.kaduBestaetigen === 'function') return window.kaduBestaetigen(text, ja);
    return Promise.resolve(window.confirm(text));
  }

  function zahlwort(n, eins, mehr) {
    return n + ' ' + (n === 1 ? eins : mehr);
  }

  // Die Felder nach dem, was mit ihrem Wert ist: `wartet` (geht von selbst hinaus),
  // `sonst` (nicht gespeichert und nicht von selbst: abgelehnt, die Teilnahme fehlt),
  // `konflikte` (das Feld zeigt den Wert eines anderen Geraets, der eigene steht in der
  // Zeile) und `ungewoehnlich` (gespeichert, aber ausserhalb des ueblichen Bereichs).
  function werte(felder) {
    var w = { wartet: [], nurHier: false, sonst: [], konflikte: [], ungewoehnlich: [] };
    felder.forEach(function (feld) {
      var name = K.ablage.zeilenname(feld);
      if (feld.value !== feld.dataset.letzterAutosaveWert) {
        // "Kaya, Yusuf 999": der Vorname dazu, weil es um genau diese Zeile geht.
        if (K.senden.wartet(feld)) {
          w.wartet.push(name + ' ' + feld.value);
          if (feld.kaduGemerkt !== true) w.nurHier = true;
        } else {
          w.sonst.push(name + ' ' + feld.value);
        }
      } else if (feld.dataset.nichtGespeichert !== undefined) {
        w.konflikte.push({ text: name + ' ' + feld.dataset.nichtGespeichert + ' (gespeichert: ' +
          K.konflikt.gespeichertBeschreibung(feld) + ')', knopf: K.konflikt.knopfText(feld) });
      } else if (feld.classList.contains('unplausibel')) {
        // "Kaya 0:47"
        var zeile = feld.closest('tr');
        var nachname = zeile ? zeile.querySelector('.nachname') : null;
        var kurz = nachname ? nachname.textContent.trim() : name;
        w.ungewoehnlich.push((kurz ? kurz + ' ' : '') + feld.value);
      }
    });
    return w;
  }

  function nichtGespeichertSatz(liste) {
    var n = liste.length;
    return n === 0 ? '' : zahlwort(n, 'Wert ist', 'Werte sind') + ' nicht gespeichert: ' + liste.join('; ') + '.';
  }

  // Was der Mensch fuer einen Wert tun muss, der gegen einen inzwischen gespeicherten steht.
  function konfliktSatz(konflikte) {
    var n = konflikte.length;
    if (n === 0) return '';
    var texte = konflikte.map(function (k) { return k.text; }).join('; ');
    if (n === 1) {
      return '1 Wert steht gegen einen inzwischen gespeicherten: ' + texte + '. Er wird nur gespeichert, wenn du ' +
        'in seiner Zeile „' + konflikte[0].knopf + '“ tippst.';
    }
    return n + ' Werte stehen gegen inzwischen gespeicherte: ' + texte + '. Sie werden nur gespeichert, wenn du ' +
      'in ihrer Zeile „… übernehmen“ tippst.';
  }

  function ungewoehnlichSatz(liste) {
    var n = liste.length;
    if (n === 0) return '';
    return zahlwort(n, 'Wert', 'Werte') + ' außerhalb des üblichen Bereichs: ' + liste.join(', ') + '.';
  }

  function saetze(teile) {
    return teile.filter(function (t) { return t !== ''; }).join(' ');
  }

  // Ohne Verbindung geht nichts hinaus; was wartet, bleibt auf diesem Geraet.
  function verbindungFehltText(fehlt, w, abschliessen) {
    var was = abschliessen ? 'die Riege lässt sich' : 'die Werte lassen sich';
    if (fehlt.art === 'veranstaltung') {
      return fehlt.text + (abschliessen ? ' Die Riege lässt sich erst danach abschließen.' :
        ' Die Werte lassen sich erst danach speichern.');
    }
    var n = w.wartet.length;
    var wartend = '';
    if (n > 0) {
      wartend = nichtGespeichertSatz(w.wartet) + ' ' + (n === 1 ? 'Er' : 'Sie') + (w.nurHier
        ? (n === 1 ? ' steht' : ' stehen') + ' nur auf dieser Seite (bitte offen lassen) und ' +
          (n === 1 ? 'wird' : 'werden')
        : (n === 1 ? ' bleibt' : ' bleiben') + ' auf diesem Gerät und ' + (n === 1 ? 'wird' : 'werden')) +
        ' von selbst gespeichert, sobald die Verbindung wieder da ist.';
    }
    var m = w.sonst.length;
    var sonst = m === 0 ? '' : zahlwort(m, 'weiterer Wert ist', 'weitere Werte sind') + ' nicht gespeichert und ' +
      (m === 1 ? 'wird es' : 'werden es') + ' auch nicht von selbst: ' + w.sonst.join('; ') + '; der Grund steht in ' +
      (m === 1 ? 'seiner' : 'ihrer') + ' Zeile.';
    return saetze(['Keine Verbindung zum Hauptrechner - ' + was + ' gerade nicht ' +
      (abschliessen ? 'abschließen.' : 'speichern.'), wartend, sonst, konfliktSatz(w.konflikte),
      'Danach bitte noch einmal „' + (abschliessen ? 'Riege abschließen' : 'Speichern') + '“ tippen.']);
  }

  function abschlussFrage(w) {
    var text = saetze([nichtGespeichertSatz(w.wartet.concat(w.sonst)), konfliktSatz(w.konflikte),
      ungewoehnlichSatz(w.ungewoehnlich)]);
    return text === '' ? null : text + ' Trotzdem abschließen?';
  }

  // Das Ergebnis sagt, ob das Formular jetzt hinausgehen darf.
  function pruefen(felder, abschliessen) {
    var autosave = window.kaduAutosave;
    if (abschliessen) autosave.jetztSenden();
    return autosave.abwarten(ABWARTEN_MS).then(function () {
      return autosave.verbindungPruefen();
    }).then(function (fehlt) {
      var w = werte(felder);
      if (fehlt) {
        return fragen(verbindungFehltText(fehlt, w, abschliessen), 'Erneut versuchen').then(function (ja) {
          return ja ? pruefen(felder, abschliessen) : false;
        });
      }
      if (!abschliessen) return true;
      var frage = abschlussFrage(w);
      return frage === null ? true : fragen(frage, 'Trotzdem abschließen');
    });
  }

  // Haelt jedes Absenden des Formulars an, bis `pruefen` es freigibt, und schickt es dann
  // mit demselben Knopf ab. Muss vor allen anderen Zuhoerern des Ereignisses "submit"
  // stehen: ein angehaltenes Absenden erreicht sie nicht.
  function einrichten(formular, felder) {
    var freigegeben = false;
    var prueft = false;
    formular.addEventListener('submit', function (ereignis) {
      if (freigegeben) {
        freigegeben = false;
        return;
      }
      ereignis.preventDefault();
      ereignis.stopImmediatePropagation();
      if (prueft) return;
      prueft = true;
      var knopf = ereignis.submitter || null;
      var abschliessen = !!knopf && knopf.name === 'aktion' && knopf.value === 'abschliessen';
      pruefen(felder, abschliessen).then(function (weiter) {
        prueft = false;
        if (!weiter) return;
        freigegeben = true;
        if (knopf) {
          knopf.click();
        } else {
          formular.requestSubmit();
        }
      }, function () {
        prueft = false;
      });
    });
  }

  K.absenden = { einrichten: einrichten };
})();
