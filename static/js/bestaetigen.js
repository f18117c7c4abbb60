/* Rueckfrage vor Aktionen: ein Klick auf oder in ein Element mit
   data-bestaetigen="Frage" wird angehalten; nach "Ja" wird er wiederholt.
   data-bestaetigen-ja setzt den Text des bestaetigenden Knopfs. Seiten-Skripte
   fragen selbst mit window.kaduBestaetigen(frage, jaText) -> Promise<boolean>. */
(function () {
  'use strict';

  var JA_VORGABE = 'Ja, fortfahren';
  var bestaetigt = typeof WeakSet === 'function' ? new WeakSet() : null;

  function dialogMoeglich() {
    return typeof window.HTMLDialogElement === 'function' &&
      typeof document.createElement('dialog').showModal === 'function';
  }

  function fragen(frage, jaText) {
    var text = frage == null ? '' : String(frage);
    if (!dialogMoeglich()) return Promise.resolve(window.confirm(text));

    return new Promise(function (antworten) {
      var dialog = document.createElement('dialog');
      dialog.className = 'bestaetigen-dialog';
      dialog.setAttribute('aria-label', 'Rückfrage');

      var absatz = document.createElement('p');
      absatz.className = 'bestaetigen-text';
      absatz.textContent = text;

      var knoepfe = document.createElement('div');
      knoepfe.className = 'bestaetigen-knoepfe';
      var abbrechen = document.createElement('button');
      abbrechen.type = 'button';
      abbrechen.className = 'secondary';
      abbrechen.textContent = 'Abbrechen';
      var ja = document.createElement('button');
      ja.type = 'button';
      ja.className = 'danger';
      ja.textContent = jaText ? String(jaText) : JA_VORGABE;
      knoepfe.appendChild(abbrechen);
      knoepfe.appendChild(ja);

      dialog.appendChild(absatz);
      dialog.appendChild(knoepfe);

      // Jeder andere Weg aus dem Dialog (Abbrechen, Esc) ist ein Nein.
      var zugestimmt = false;
      abbrechen.addEventListener('click', function () { dialog.close(); });
      ja.addEventListener('click', function () {
        zugestimmt = true;
        dialog.close();
      });
      dialog.addEventListener('close', function () {
        if (dialog.parentNode) dialog.parentNode.removeChild(dialog);
        antworten(zugestimmt);
      });

      document.body.appendChild(dialog);
      dialog.showModal();
      abbrechen.focus();
    });
  }

  window.kaduBestaetigen = fragen;

  // Ein Absendeknopf eines Formulars, das die Pruefung des Browsers nicht besteht:
  // dann zeigt der Browser seine Meldung, und es gibt nichts zu fragen.
  function ungueltigAbsenden(ziel) {
    var knopf = ziel.closest('button, input[type="submit"], input[type="image"]');
    if (!knopf || !knopf.form) return false;
    var typ = (knopf.getAttribute('type') || (knopf.tagName === 'BUTTON' ? 'submit' : '')).toLowerCase();
    if (typ !== 'submit' && typ !== 'image') return false;
    if (knopf.formNoValidate || knopf.form.noValidate) return false;
    return !knopf.form.checkValidity();
  }

  document.addEventListener('click', function (ereignis) {
    var ziel = ereignis.target;
    if (!ziel || typeof ziel.closest !== 'function') return;
    var element = ziel.closest('[data-bestaetigen]');
    if (!element) return;
    if (bestaetigt ? bestaetigt.has(element) : element.getAttribute('data-kadu-bestaetigt') === '1') {
      // Der wiederholte Klick nach "Ja" geht durch.
      if (bestaetigt) bestaetigt.delete(element); else element.removeAttribute('data-kadu-bestaetigt');
      return;
    }
    if (ungueltigAbsenden(ziel)) return;

    ereignis.preventDefault();
    ereignis.stopImmediatePropagation();
    fragen(element.getAttribute('data-bestaetigen'), element.getAttribute('data-bestaetigen-ja')).then(function (ja) {
      if (!ja) return;
      if (bestaetigt) bestaetigt.add(element); else element.setAttribute('data-kadu-bestaetigt', '1');
      element.click();
    });
  }, true);
})();
