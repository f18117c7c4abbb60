/* Disziplinen-Matrix: das Haekchen vor einer Zeile schaltet die ganze Zeile ein
   oder aus. Eine ausgeschaltete Zeile ist grau und sendet nichts; ihre Auswahl
   bleibt stehen. Feste Zellen einer Variante, die noch nicht gespeichert ist
   (data-war-aus), sendet eine eingeschaltete Zeile erst, nachdem ihr Haekchen
   einmal geaendert wurde. */
(function () {
  'use strict';

  function einrichten(zeile) {
    var schalter = zeile.querySelector('th .matrix-zeilenschalter');
    if (!schalter) return;
    var freigegeben = false;

    function anwenden() {
      var aktiv = schalter.checked;
      zeile.classList.toggle('matrix-zeile-inaktiv', !aktiv);
      zeile.querySelectorAll('td input[name]').forEach(function (eingabe) {
        eingabe.disabled = !aktiv || (eingabe.getAttribute('data-war-aus') === '1' && !freigegeben);
      });
    }

    schalter.addEventListener('change', function () {
      freigegeben = true;
      anwenden();
    });
    anwenden();
  }

  document.querySelectorAll('tr.matrix-zeile').forEach(einrichten);
})();
