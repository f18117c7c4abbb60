// Der Teilnehmerimport im Browser: Datei im Formular der Verwaltungsseite waehlen,
// Vorschau, eine Zeile darin korrigieren, "Import durchführen", die Karte im Abschnitt.
//
//   node schueler_import.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node schueler_import.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

test('Import: Datei waehlen, Vorschau, korrigieren, importieren, Karte', async () => {
  const jahr = new Date().getFullYear() - 10;
  const liste = [
    'Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr',
    `Jürgen;Müller;5a;m;${jahr}`,
    `Åsa;Öztürk;5a;w;${jahr}`,
    `Chris;Weiß;5b;;${jahr}`,
    '',
  ].join('\n');
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltung#schueler-import-section');
    await seite.setInputFiles('#schueler_datei', {
      name: 'liste.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(liste, 'utf8'),
    });
    await Promise.all([
      seite.waitForURL('**/veranstaltung/schueler-import/analyse'),
      seite.click('#schueler-import-section button[type="submit"]'),
    ]);
    assert.match(await seite.locator('.import-zaehlung').textContent(), /Gefunden: 4 Zeilen, davon 2 gültig\./);
    assert.equal(await seite.inputValue('input[name="zeile_4_vorname"]'), 'Chris');
    await seite.check('input[name="zeile_4_geschlecht"][value="w"]');

    await Promise.all([
      seite.waitForURL('**/veranstaltung?status=Import+abgeschlossen.#schueler-import-section'),
      seite.click('button:has-text("Import durchführen")'),
    ]);
    const karte = seite.locator('#schueler-import-section .ergebnis-karte.ok');
    assert.equal(await karte.locator('.ergebnis-kopf').textContent(), '3 Teilnehmer importiert, 0 übersprungen.');
    assert.match(await karte.textContent(), /Insgesamt sind jetzt 3 Teilnehmer in 2 Klassen angelegt\./);
    assert.equal(await karte.locator('a:has-text("Disziplinen auswählen")').count(), 1);
  });
});
