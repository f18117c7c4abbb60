/* Tastatur: Alt+Ziffer oeffnet einen Navigationseintrag, Strg+K (Cmd+K) die
   Befehlspalette, "?" die Uebersicht der Tastaturkuerzel. */
(function () {
  'use strict';

  // Eingaben, in denen "?" ein Zeichen ist und keine Taste der Seite.
  var KEINE_TEXTEINGABE = ['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color'];

  function istTexteingabe(element) {
    if (!element || element === document.body) return false;
    if (element.isContentEditable) return true;
    var name = element.tagName;
    if (name === 'TEXTAREA' || name === 'SELECT') return true;
    if (name === 'INPUT') {
      return KEINE_TEXTEINGABE.indexOf((element.getAttribute('type') || 'text').toLowerCase()) < 0;
    }
    return false;
  }

  // Die Ziffer eines Tastendrucks: die Taste selbst oder, wenn Alt ein anderes
  // Zeichen erzeugt (etwa auf dem Mac), die Stelle der Zifferntaste.
  function ziffer(ereignis) {
    if (/^[0-9]$/.test(ereignis.key)) return ereignis.key;
    var treffer = /^Digit([0-9])$/.exec(ereignis.code || '');
    return treffer ? treffer[1] : null;
  }

  function taste(text) {
    var kbd = document.createElement('kbd');
    kbd.textContent = text;
    return kbd;
  }

  function einrichten() {
    var nav = document.getElementById('hauptnavigation');
    if (!nav) return;
    var ziele = Array.prototype.map.call(nav.querySelectorAll('a[data-shortcut]'), function (link) {
      return {
        kuerzel: link.getAttribute('data-shortcut'),
        text: (link.textContent || '').trim(),
        url: link.href,
        aktiv: link.classList.contains('active')
      };
    });
    if (ziele.length === 0) return;

    var palette = document.getElementById('befehlspalette');
    var eingabe = document.getElementById('befehlspalette-eingabe');
    var paletteListe = document.getElementById('befehlspalette-liste');
    var hilfe = document.getElementById('tastatur-hilfe');
    var hilfeListe = document.getElementById('tastatur-hilfe-liste');
    var hilfeBox = hilfe ? hilfe.querySelector('.tastatur-hilfe-box') : null;

    var treffer = [];
    var markiert = 0;
    var fokusVorPalette = null;
    var fokusVorHilfe = null;
    var hilfeGefuellt = false;

    function oeffnen(ziel) {
      window.location.href = ziel.url;
    }

    function fokusZurueck(element) {
      if (element && typeof element.focus === 'function' && document.contains(element)) element.focus();
    }

    // ---- Befehlspalette

    function paletteOffen() {
      return palette !== null && !palette.hidden;
    }

    function markieren(index) {
      var eintraege = paletteListe.children;
      markiert = index;
      for (var i = 0; i < eintraege.length; i++) {
        var an = i === index;
        eintraege[i].classList.toggle('markiert', an);
        eintraege[i].setAttribute('aria-selected', an ? 'true' : 'false');
      }
      if (eintraege[index] && eintraege[index].scrollIntoView) eintraege[index].scrollIntoView({ block: 'nearest' });
    }

    function filtern() {
      var suche = eingabe.value.trim().toLowerCase();
      treffer = ziele.filter(function (ziel) { return ziel.text.toLowerCase().indexOf(suche) >= 0; });
      paletteListe.textContent = '';
      treffer.forEach(function (ziel, i) {
        var eintrag = document.createElement('li');
        eintrag.className = 'befehlspalette-eintrag' + (ziel.aktiv ? ' aktiv' : '');
        eintrag.setAttribute('role', 'option');
        var text = document.createElement('span');
        text.className = 'befehlspalette-text';
        text.textContent = ziel.text;
        eintrag.appendChild(text);
        eintrag.appendChild(taste('Alt+' + ziel.kuerzel));
        eintrag.addEventListener('mousemove', function () { if (markiert !== i) markieren(i); });
        eintrag.addEventListener('click', function () { oeffnen(ziel); });
        paletteListe.appendChild(eintrag);
      });
      markieren(0);
    }

    function paletteOeffnen() {
      if (!palette || !eingabe || !paletteListe) return;
      if (hilfeOffen()) hilfeSchliessen(false);
      fokusVorPalette = document.activeElement;
      eingabe.value = '';
      palette.hidden = false;
      filtern();
      eingabe.focus();
    }

    function paletteSchliessen() {
      if (!paletteOffen()) return;
      palette.hidden = true;
      eingabe.value = '';
      paletteListe.textContent = '';
      fokusZurueck(fokusVorPalette);
      fokusVorPalette = null;
    }

    if (palette && eingabe && paletteListe) {
      eingabe.addEventListener('input', filtern);
      eingabe.addEventListener('keydown', function (ereignis) {
        if (ereignis.key === 'ArrowDown' || ereignis.key === 'ArrowUp') {
          ereignis.preventDefault();
          if (treffer.length === 0) return;
          var schritt = ereignis.key === 'ArrowDown' ? 1 : -1;
          markieren((markiert + schritt + treffer.length) % treffer.length);
        } else if (ereignis.key === 'Enter') {
          ereignis.preventDefault();
          if (treffer[markiert]) oeffnen(treffer[markiert]);
        }
      });
      palette.addEventListener('click', function (ereignis) {
        if (ereignis.target === palette) paletteSchliessen();
      });
    }

    // ---- Tastaturhilfe

    function hilfeOffen() {
      return hilfe !== null && !hilfe.hidden;
    }

    function hilfeZeile(tasten, text) {
      var eintrag = document.createElement('li');
      eintrag.appendChild(taste(tasten));
      var beschreibung = document.createElement('span');
      beschreibung.textContent = text;
      eintrag.appendChild(beschreibung);
      hilfeListe.appendChild(eintrag);
    }

    function hilfeOeffnen() {
      if (!hilfe || !hilfeListe) return;
      if (!hilfeGefuellt) {
        hilfeZeile('Strg+K / Cmd+K', 'Befehlspalette öffnen');
        hilfeZeile('?', 'Diese Übersicht öffnen/schließen');
        ziele.forEach(function (ziel) { hilfeZeile('Alt+' + ziel.kuerzel, ziel.text + ' öffnen'); });
        hilfeGefuellt = true;
      }
      fokusVorHilfe = document.activeElement;
      hilfe.hidden = false;
      if (hilfeBox) hilfeBox.focus();
    }

    function hilfeSchliessen(fokusZurueckgeben) {
      if (!hilfeOffen()) return;
      hilfe.hidden = true;
      if (fokusZurueckgeben !== false) fokusZurueck(fokusVorHilfe);
      fokusVorHilfe = null;
    }

    if (hilfe) {
      hilfe.addEventListener('click', function (ereignis) {
        if (ereignis.target === hilfe) hilfeSchliessen();
      });
    }

    // ---- Tasten

    document.addEventListener('keydown', function (ereignis) {
      if (ereignis.defaultPrevented || ereignis.isComposing) return;

      if (ereignis.key === 'Escape') {
        if (paletteOffen()) {
          ereignis.preventDefault();
          paletteSchliessen();
        } else if (hilfeOffen()) {
          ereignis.preventDefault();
          hilfeSchliessen();
        }
        return;
      }

      if ((ereignis.ctrlKey || ereignis.metaKey) && !ereignis.altKey && (ereignis.key === 'k' || ereignis.key === 'K')) {
        ereignis.preventDefault();
        if (paletteOffen()) {
          paletteSchliessen();
        } else {
          paletteOeffnen();
        }
        return;
      }

      if (ereignis.altKey && !ereignis.ctrlKey && !ereignis.metaKey && !ereignis.shiftKey) {
        var z = ziffer(ereignis);
        if (z === null) return;
        for (var i = 0; i < ziele.length; i++) {
          if (ziele[i].kuerzel === z) {
            ereignis.preventDefault();
            oeffnen(ziele[i]);
            return;
          }
        }
        return;
      }

      if (ereignis.key === '?' && !ereignis.ctrlKey && !ereignis.metaKey && !ereignis.altKey) {
        if (istTexteingabe(document.activeElement)) return;
        ereignis.preventDefault();
        if (hilfeOffen()) {
          hilfeSchliessen();
        } else {
          hilfeOeffnen();
        }
      }
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', einrichten);
  } else {
    einrichten();
  }
})();
