// Der Teilnehmerimport im Browser: Datei im Formular der Verwaltungsseite waehlen,
// Vorschau, eine Zeile darin korrigieren, "Import durchführen", die Karte im Abschnitt.
//
//   node schueler_import.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { sql } from './erfassung_hilfen.mjs';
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

const NAMEN = ['Jürgen', 'Åsa', 'Björn', 'Käthe', 'Sören', 'Zoë', 'Ömer', 'Françoise', 'Jörg', 'Lüdia'];

// Eine Schulliste in Windows-1252, wie sie aus einer Tabellenkalkulation kommt: `n` gueltige
// Zeilen und dahinter die genannten besonderen Zeilen [Geschlecht, Jahr].
function schulliste(n, besondere) {
  const jahr = new Date().getFullYear() - 11;
  const zeilen = ['Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr'];
  for (let i = 0; i < n; i++) zeilen.push(`${NAMEN[i % NAMEN.length]};Weiß-${i};5${'abc'[i % 3]};${i % 2 ? 'm' : 'w'};${jahr}`);
  besondere.forEach(([geschlecht, geburtsjahr], i) => zeilen.push(`Grete;Groß-${i};6a;${geschlecht};${geburtsjahr ?? jahr}`));
  return Buffer.from(zeilen.join('\r\n') + '\r\n', 'latin1');
}

async function hochladen(seite, inhalt) {
  await seite.goto(server.url + '/veranstaltung#schueler-import-section');
  await seite.setInputFiles('#schueler_datei', { name: 'schule.csv', mimeType: 'text/csv', buffer: inhalt });
  await Promise.all([
    seite.waitForURL('**/veranstaltung/schueler-import/analyse'),
    seite.click('#schueler-import-section button[type="submit"]'),
  ]);
}

// Die Zeilen der Korrekturtabelle: Nummer, Jahr im Feld, Grund.
function korrekturzeilen(seite) {
  return seite.$$eval('table.import-korrektur tbody tr', (zeilen) => zeilen.map((z) => [
    z.cells[0].textContent.trim(), z.querySelector('input[name$="_geburtsdatum"]').value, z.cells[6].textContent.trim()]));
}

test('Import: vier Jahre ausserhalb des Bereichs halten den Import nicht auf, ihre Zeilen kommen mit Grund zurueck', async () => {
  const jetzt = new Date().getFullYear();
  await mitBrowser(async (seite) => {
    await hochladen(seite, schulliste(40, [['w', 1900], ['m', 1979], ['w', jetzt], ['m', jetzt]]));
    assert.match(await seite.locator('.import-zaehlung').textContent(), /Gefunden: 45 Zeilen, davon 40 gültig\./);
    // Das Jahr der Datei steht im Feld; erklaert wird es, blockiert wird nichts.
    assert.deepEqual((await korrekturzeilen(seite)).map(([zeile, jahr]) => [zeile, jahr]),
      [['42', '1900'], ['43', '1979'], ['44', String(jetzt)], ['45', String(jetzt)]]);
    assert.match(await seite.locator('#import-jahresbereich').textContent(), /Geburtsjahre von \d{4} bis \d{4}/);
    assert.equal(await seite.$eval('form[action$="/importieren"]', (f) => f.checkValidity()), true);

    await Promise.all([
      seite.waitForURL('**/veranstaltung/schueler-import/importieren'),
      seite.click('button:has-text("Import durchführen")'),
    ]);
    assert.equal((await seite.locator('.import-zaehlung').textContent()).trim(),
      '40 Teilnehmer importiert, 0 übersprungen (bereits vorhanden).');
    const zurueck = await korrekturzeilen(seite);
    assert.deepEqual(zurueck.map(([zeile, jahr]) => [zeile, jahr]),
      [['42', '1900'], ['43', '1979'], ['44', String(jetzt)], ['45', String(jetzt)]]);
    assert.match(zurueck[0][2], /^Geburtsjahr unplausibel \(Wert: „1900“, ergibt Alter \d+\) - bitte prüfen$/);
    assert.match(zurueck[3][2], /^Geburtsjahr unplausibel \(Wert: „\d{4}“, ergibt Alter 0\) - bitte prüfen$/);
    assert.equal(sql(server, "SELECT COUNT(*) FROM schueler WHERE nachname LIKE 'Weiß-%';")[0], '40');
    assert.equal(sql(server, "SELECT COUNT(*) FROM schueler WHERE nachname LIKE 'Groß-%';")[0], '0');

    // Ein Jahr korrigiert, die anderen bleiben, wie sie sind: gespeichert wird die eine Zeile.
    await seite.fill('input[name="zeile_43_geburtsdatum"]', String(jetzt - 12));
    await Promise.all([
      seite.waitForURL('**/veranstaltung/schueler-import/zeilen-korrigieren'),
      seite.click('button:has-text("Korrigierte Zeilen speichern")'),
    ]);
    assert.deepEqual((await korrekturzeilen(seite)).map(([zeile]) => zeile), ['42', '44', '45']);
    assert.equal(sql(server, "SELECT nachname, geburtsjahr FROM schueler WHERE nachname LIKE 'Groß-%';")[0], `Groß-1|${jetzt - 12}`);
  }, { breite: 1300, hoehe: 900 });
});

test('Korrektur: eine von acht Zeilen ohne Geschlecht entschieden, gespeichert wird sie, sieben bleiben', async () => {
  sql(server, 'DELETE FROM schueler;');
  await mitBrowser(async (seite) => {
    await hochladen(seite, schulliste(3, Array.from({ length: 8 }, () => ['', null])));
    await Promise.all([
      seite.waitForURL('**/veranstaltung/schueler-import/importieren'),
      seite.tap('button:has-text("Import durchführen")'),
    ]);
    const vorher = await korrekturzeilen(seite);
    assert.equal(vorher.length, 8);
    // Die breite Tabelle schiebt sich in ihrem Rahmen, die Seite bleibt so breit wie das Telefon.
    assert.equal(await seite.evaluate(() => document.documentElement.scrollWidth), 390);
    assert.ok(vorher.every(([, , grund]) => grund === 'Geschlecht fehlt'), JSON.stringify(vorher));

    await seite.tap('input[name="zeile_9_geschlecht"][value="m"]');
    await Promise.all([
      seite.waitForURL('**/veranstaltung/schueler-import/zeilen-korrigieren'),
      seite.tap('button:has-text("Korrigierte Zeilen speichern")'),
    ]);
    assert.deepEqual(await seite.locator('.flash-nachrichten .flash').allTextContents(),
      ['1 Zeile gespeichert, 7 weiterhin fehlerhaft.']);
    const nachher = await korrekturzeilen(seite);
    assert.deepEqual(nachher.map(([zeile]) => zeile), ['5', '6', '7', '8', '10', '11', '12']);
    assert.ok(nachher.every(([, , grund]) => grund === 'Geschlecht fehlt'), JSON.stringify(nachher));
    assert.deepEqual(sql(server, "SELECT nachname, geschlecht FROM schueler WHERE nachname LIKE 'Groß-%';"), ['Groß-4|M']);
  }, { breite: 390, hoehe: 844, beruehrung: true });
});
