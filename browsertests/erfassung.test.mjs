// Die Erfassung an der Station im Browser gegen den echten Server: Eingabemaske mit
// Ziffern, Backspace, Enter, Tab und Escape, automatisches Speichern beim Verlassen
// mit Haken und Ablehnung, die Messmethode fuer alle, und ein Telefon mit Touch.
//
//   node erfassung.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  AUSDAUER, FUENFSPRUNG, SPRINT, aktiverName, autosaveAntwort, einstellungen, feld, felder, haken, imBild, leistung,
  meldung, neuGeladen, riegeAnlegen, riegenPfad, sql,
} from './erfassung_hilfen.mjs';
import { antippen, mitBrowser, starteServer } from './hilfen.mjs';

let server;
let programm;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

test('Maske "0,00": Ziffern, Backspace, Enter und Verlassen speichern mit Haken', async () => {
  einstellungen(server, { wertungssystem: 'wettbewerb' });
  riegeAnlegen(server, 3, FUENFSPRUNG, [['Müller', 'Anna'], ['Zander', 'Ben', 12.34]]);
  await mitBrowser(async (seite) => {
    let anfragen = 0;
    seite.on('request', (r) => { if (r.url().endsWith('/autosave')) anfragen += 1; });
    await seite.goto(server.url + '/erfassung/3');
    const anna = feld(seite, 0);
    const annaName = await anna.getAttribute('name');
    assert.equal(await aktiverName(seite), annaName, 'das erste Feld hat den Fokus');
    assert.equal(await haken(seite, 1).evaluate((h) => h.classList.contains('sichtbar')), true);

    await seite.keyboard.type('1234');
    assert.equal(await anna.inputValue(), '12,34');
    await seite.keyboard.press('Backspace');
    assert.equal(await anna.inputValue(), '1,23');
    await seite.keyboard.type('4x');
    assert.equal(await anna.inputValue(), '12,34');
    const [antwort] = await Promise.all([autosaveAntwort(seite), seite.keyboard.press('Enter')]);
    assert.equal(antwort.status(), 200);
    assert.equal(await aktiverName(seite), await feld(seite, 1).getAttribute('name'));
    assert.equal(leistung(server, 'Müller'), '12.34');
    // Die Seite liest die Antwort nach ihrem Eintreffen: gewartet wird auf Haken und Platz
    // (im Wettbewerb zeigt die Zeile den Platz).
    await haken(seite, 0).and(seite.locator('.sichtbar')).waitFor();
    assert.equal(await haken(seite, 0).textContent(), '✓');
    await anna.locator('xpath=ancestor::tr/td[contains(@class, "punkte")][text()="1"]').waitFor();

    // Ein frisch betretenes Feld wird von der ersten Ziffer ersetzt.
    await feld(seite, 1).focus();
    await seite.keyboard.type('5');
    assert.equal(await feld(seite, 1).inputValue(), '0,05');
    await seite.keyboard.press('Backspace');
    assert.equal(await feld(seite, 1).inputValue(), '');
    // Nach dem letzten Feld springt Enter zum Speichern-Knopf; das leere Feld leert den Wert.
    await Promise.all([autosaveAntwort(seite), seite.keyboard.press('Enter')]);
    assert.equal(await aktiverName(seite), 'speichern-button');
    assert.equal(leistung(server, 'Zander'), '');
    assert.equal(anfragen, 2);

    // Ein unveraendertes Feld zu verlassen sendet nichts.
    await anna.focus();
    await seite.keyboard.press('Tab');
    assert.equal(anfragen, 2);
  });
});

test('Maske "MM:SS": 1, 0, 5 zeigt 1:05 und speichert 65 Sekunden, mit Warnzeichen fuer den ungewoehnlichen Wert', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 4, AUSDAUER, [['Müller', 'Anna']]);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/4');
    await seite.keyboard.type('105');
    assert.equal(await feld(seite, 0).inputValue(), '1:05');
    const [antwort] = await Promise.all([
      seite.waitForRequest((r) => r.url().endsWith('/autosave')),
      seite.keyboard.press('Tab'),
    ]);
    assert.equal(JSON.parse(antwort.postData()).wert, '1:05');
    await (await antwort.response()).finished();
    await seite.waitForFunction(() => document.querySelector('.autosave-haken.sichtbar'));
    assert.equal(leistung(server, 'Müller'), '65.0');
    const h = haken(seite, 0);
    assert.equal(await h.textContent(), '⚠︎');
    assert.equal(await h.getAttribute('aria-label'), 'Gespeichert, ungewöhnlicher Wert, bitte prüfen');
    // Was zu pruefen ist, steht als Text in der Zeile, mit dem ueblichen Bereich im Format des Felds.
    assert.equal(await meldung(seite, 0).textContent(),
      'Ungewöhnlicher Wert gespeichert - bitte prüfen, ob er stimmt (üblich: 3:00 bis 9:00).');
    assert.equal((await imBild(meldung(seite, 0))).ok, true);
  });
});

// Ein getipptes Trennzeichen legt die Stelle fest; nur Ziffern fuellen wie bisher von
// rechts. Je Fall: Maske, getippte Zeichen (⌫ ist Backspace), Anzeige, gespeicherter
// Wert (null: der Server lehnt ab, es bleibt leer).
const TRENNZEICHEN = [
  ['0,00', '5,3', '5,30', '5.3'],
  ['0,00', '5.3', '5,30', '5.3'],
  ['0,00', '1234', '12,34', '12.34'],
  ['0,00', '5,3,7', '5,37', '5.37'],
  ['0,00', '12,345', '12,34', '12.34'],
  ['0,00', ',75', '0,75', '0.75'],
  ['0,00', '7,25⌫3', '7,23', '7.23'],
  ['0,00', '7,2⌫⌫8', '0,78', '0.78'],
  ['MM:SS', '4:7', '4:07', '247.0'],
  ['MM:SS', '407', '4:07', '247.0'],
  ['MM:SS', '4:75', '4:75', null],
  ['MM:SS', '12:3:4', '12:34', '754.0'],
  ['MM:SS', '4:', '4:00', '240.0'],
];

// Tastatur am Rechner: Tastendruecke; Bildschirmtastatur: Text ohne Tastencode, Antippen.
const WEGE = {
  tastatur: { optionen: {}, betreten: (f) => f.focus(), tippen: (seite, z) => seite.keyboard.type(z) },
  bildschirm: { optionen: { breite: 390, hoehe: 844, beruehrung: true }, betreten: antippen,
    tippen: (seite, z) => seite.keyboard.insertText(z) },
};

for (const [maske, disziplin, wertung] of [['0,00', FUENFSPRUNG, 'wettbewerb'], ['MM:SS', AUSDAUER, 'wettkampf']]) {
  test(`Maske "${maske}": ein getipptes Trennzeichen zaehlt, an der Tastatur und auf dem Bildschirm`, async () => {
    const faelle = TRENNZEICHEN.filter(([m]) => m === maske);
    for (const [weg, art] of Object.entries(WEGE)) {
      einstellungen(server, { wertungssystem: wertung, sprint_messgenauigkeit: 'zehntel' });
      // Je Fall eine Zeile; die Namen ordnen die Zeilen nach den Faellen.
      riegeAnlegen(server, 8, disziplin, faelle.map((_, i) => [`F${String(i).padStart(2, '0')}`, weg]));
      await mitBrowser(async (seite) => {
        let antworten = 0;
        const alle = new Promise((fertig) => {
          seite.on('response', (r) => { if (r.url().endsWith('/autosave') && ++antworten === faelle.length) fertig(); });
        });
        await seite.goto(server.url + '/erfassung/8');
        for (const [i, [, getippt, anzeige]] of faelle.entries()) {
          await art.betreten(feld(seite, i));
          for (const teil of getippt.split(/(⌫)/).filter((t) => t !== '')) {
            if (teil === '⌫') await seite.keyboard.press('Backspace'); else await art.tippen(seite, teil);
          }
          assert.equal(await feld(seite, i).inputValue(), anzeige, `${weg}: ${getippt}`);
        }
        // Das Verlassen jedes Felds speichert es.
        await seite.locator('#speichern-button').focus();
        await alle;
      }, art.optionen);
      faelle.forEach(([, getippt, , gespeichert], i) => {
        assert.equal(leistung(server, `F${String(i).padStart(2, '0')}`), gespeichert ?? '', `${weg}: ${getippt}`);
      });
    }
  });
}

// Statt des Audiogeraets: jeder Ton wird als [Wellenform, Frequenz] gemerkt.
function toeneMitschreiben() {
  window.toene = [];
  window.AudioContext = class {
    constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
    createGain() { return { gain: { setValueAtTime() {}, linearRampToValueAtTime() {} }, connect() {} }; }
    createOscillator() {
      const oszillator = { type: '', frequency: { value: 0 }, connect() {}, stop() {} };
      oszillator.start = () => window.toene.push([oszillator.type, oszillator.frequency.value]);
      return oszillator;
    }
  };
}

// Jede Zeile, die aufblinkt, wird gemerkt: das Blinken dauert nur kurz, und ein
// ausgelasteter Rechner prueft vielleicht erst danach.
function blinkenMitschreiben() {
  window.blinkten = [];
  new MutationObserver((aenderungen) => {
    for (const a of aenderungen) {
      const name = a.target.classList.contains('zeile-autosave-fehler') && a.target.querySelector('.nachname').textContent;
      if (name && !window.blinkten.includes(name)) window.blinkten.push(name);
    }
  }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });
}

test('Abgelehnter Wert: Meldung mit dem Text des Servers in der Zeile und Toene; Escape geht erst nach gelungenem Speichern', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 5, SPRINT, [['Müller', 'Anna', 9.3], ['Zander', 'Ben']]);
  await mitBrowser(async (seite) => {
    await seite.addInitScript(toeneMitschreiben);
    await seite.addInitScript(blinkenMitschreiben);
    await seite.goto(server.url + '/erfassung/5');
    const anna = feld(seite, 0);
    await seite.keyboard.type('5');
    assert.equal(await anna.inputValue(), '0,5');
    const [antwort] = await Promise.all([autosaveAntwort(seite), seite.keyboard.press('Escape')]);
    assert.equal(antwort.status(), 400);
    await seite.waitForFunction(() => document.querySelector('input.autosave-offen'));
    // Abgelehnt bleibt er auf dem Geraet, bis die Helferin ihn verwirft oder anderes tippt.
    const text = 'Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0). ' +
      'Der Wert 0,5 bleibt auf diesem Gerät, bis du ihn verwirfst.';
    assert.equal(await meldung(seite, 0).textContent(), text + ' Verwerfen');
    assert.equal(await anna.getAttribute('title'), null, 'kein Tooltip');
    assert.equal(await anna.getAttribute('aria-describedby'), await meldung(seite, 0).getAttribute('id'));
    assert.equal(await seite.locator('.autosave-status').textContent(), 'Nicht gespeichert: ' + text);
    assert.deepEqual(await seite.evaluate(() => window.blinkten), ['Müller']);
    assert.equal(new URL(seite.url()).pathname, riegenPfad(server, 5), 'Escape bleibt bei einem Fehler');
    assert.equal(await aktiverName(seite), await anna.getAttribute('name'));
    assert.equal(leistung(server, 'Müller'), '9.3');
    // Erst der helle Ton fuer den ungewoehnlichen Wert, dann die zwei tiefen fuer die Ablehnung (nur bei 400).
    assert.deepEqual(await seite.evaluate(() => window.toene), [['sine', 880], ['square', 220], ['square', 220]]);

    // Eine andere Antwort (hier die einer anderen Veranstaltung) markiert mit ihrem Text, ohne Ton.
    await seite.route('**/autosave', (r) => r.fulfill({
      status: 409,
      contentType: 'application/json',
      body: JSON.stringify({ fehler: 'Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen.', ok: false }),
    }));
    await feld(seite, 1).focus();
    await seite.keyboard.type('99');
    await seite.keyboard.press('Enter');
    await seite.waitForFunction(() => document.querySelectorAll('input.autosave-offen').length === 2);
    assert.equal(await meldung(seite, 1).textContent(),
      'Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen. Der Wert 9,9 bleibt auf ' +
      'diesem Gerät, bis du ihn verwirfst. Verwerfen');
    // Nur der helle Ton, weil das Verlassen den ungewoehnlichen Wert darueber noch einmal sendet.
    assert.deepEqual((await seite.evaluate(() => window.toene)).slice(3), [['sine', 880]]);
    await seite.unroute('**/autosave');

    // Im Feld weiter tippen; mit gelungenem Speichern fuehrt Escape zur Uebersicht.
    await anna.focus();
    await seite.keyboard.press('Backspace');
    await seite.keyboard.type('91');
    await Promise.all([seite.waitForURL(server.url + '/erfassung'), seite.keyboard.press('Escape')]);
    assert.equal(leistung(server, 'Müller'), '9.1');
    assert.equal(await seite.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith('kadu-'))
      .map((k) => sessionStorage.getItem(k))).then((w) => w.join()), '', 'nichts bleibt unbestaetigt gemerkt');
  });
});

test('"Messmethode für alle: elektronisch" formatiert die Sprintfelder mit zwei Stellen', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 6, SPRINT, [['Müller', 'Anna', 9.3], ['Zander', 'Ben', 10.0]]);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/6');
    assert.deepEqual(await felder(seite).evaluateAll((f) => f.map((e) => e.value)), ['9,3', '10,0']);
    let antworten = 0;
    const beide = new Promise((fertig) => {
      seite.on('response', (r) => { if (r.url().endsWith('/autosave') && ++antworten === 2) fertig(); });
    });
    await seite.locator('.messmethode-umschalter input[value="elektronisch"]').check();
    await beide;
    await seite.waitForFunction(() => document.querySelectorAll('input[data-maske-format="0,00"]').length === 2);
    assert.deepEqual(await felder(seite).evaluateAll((f) => f.map((e) => [e.value, e.placeholder])),
      [['9,30', '0,00'], ['10,00', '0,00']]);
    assert.deepEqual(sql(server, "SELECT messmethode FROM teilnahme ORDER BY id;"), ['ELEKTRONISCH', 'ELEKTRONISCH']);
    // Die Ziffern folgen der neuen Maske.
    await feld(seite, 0).focus();
    await seite.keyboard.type('912');
    assert.equal(await feld(seite, 0).inputValue(), '9,12');
  });
});

test('Telefon 390 x 844 mit Touch: antippen, Ziffern der Bildschirmtastatur, Speichern, nichts ragt heraus', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 10, SPRINT, [['Müller', 'Anna'], ['Zander', 'Ben']]);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/10');
    const breite = await seite.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(breite <= 390, `Seite ${breite} px breit`);
    await antippen(feld(seite, 1));
    // Eine Bildschirmtastatur sendet Text ohne Tastencode.
    await seite.keyboard.insertText('9');
    await seite.keyboard.insertText('8');
    assert.equal(await feld(seite, 1).inputValue(), '9,8');
    await Promise.all([autosaveAntwort(seite), feld(seite, 0).tap()]);
    assert.equal(leistung(server, 'Zander'), '9.8');
    await seite.keyboard.insertText('87');
    assert.equal(await feld(seite, 0).inputValue(), '8,7');
    await neuGeladen(seite, () => seite.locator('#speichern-button').tap());
    assert.equal(leistung(server, 'Müller'), '8.7');
    assert.equal(await seite.locator('#speichern-button').isVisible(), true);
  }, { breite: 390, hoehe: 844, beruehrung: true });
});
