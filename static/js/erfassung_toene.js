/* Warntoene der Ergebnisfelder ueber die Audio-Schnittstelle des Browsers: "moeglich"
   (ein heller Sinuston, der Wert sieht ungewoehnlich aus) und "definitiv" (zwei tiefe
   Rechtecktoene, der Server hat den Wert abgelehnt). Ohne Audio bleibt es still. */
(function () {
  'use strict';

  var K = window.kaduErfassung = window.kaduErfassung || {};
  var audio = null;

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
      if (!audio) audio = new Kontext();
      var kontext = audio;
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

  K.warnton = warnton;
})();
