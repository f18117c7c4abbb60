// Die Ergebnisse eines Teilnehmers im Browser gegen den echten Server: Felder
// verschiedener Masken speichern sich ueber den Endpunkt des Teilnehmers, die
// Zeitnahme einer Sprintzeile formatiert um, Escape fuehrt den Rueckweg der Herkunft,
// und das Wechselfeld fragt die Teilnehmerliste nach der Nummer (die zur Ergebnisseite weiterleitet).
//
//   node ergebnis_einzeln.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { AUSDAUER, SPRINT, WEITSPRUNG, einstellungen, sql } from './erfassung_hilfen.mjs';
import { mitBrowser, starteServer } from './hilfen.mjs';

let server;
let schuelerId;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node ergebnis_einzeln.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  const disziplinen = [SPRINT, WEITSPRUNG, AUSDAUER].map(([key, name, kategorie, einheit, richtung], i) =>
    `(${i + 1}, '${key}', '${name}', '${kategorie}', '${einheit}', '${richtung}', 'W', 9, 12)`);
  sql(server, `INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht,
      altersklasse_von, altersklasse_bis) VALUES ${disziplinen.join(', ')};
    INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (1, 1, '5a', 7, 0), (2, 2, '5a', 8, 0),
      (3, 3, '5a', 9, 0);
    INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer)
      VALUES (1, 'Anna', 'Müller <b>', '5a', 'W', 2015, 0, 12);
    INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (1, 1, 9.3, 'MANUELL'),
      (1, 2, NULL, 'MANUELL'), (1, 3, NULL, 'MANUELL');`);
  schuelerId = 1;
});

after(async () => {
  await server?.beenden();
});

const FELDER = 'form#ergebnis-formular input[type="text"]';

function seitenUrl(suche = '') {
  return `${server.url}/schueler/${schuelerId}/ergebnisse${suche}`;
}

test('Felder speichern sich ueber den Teilnehmer; die Zeitnahme formatiert die Sprintzeile um', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(seitenUrl('?von=riegen&riege=7'));
    assert.equal(await seite.locator('h1').textContent(), 'Ergebnisse');
    assert.equal(await seite.locator('.teilnehmer-zeile strong').textContent(), 'Müller <b>, Anna');
    // Ausdauer zuerst, dann Sprint, dann Sprung.
    const felder = seite.locator(FELDER);
    assert.deepEqual(await felder.evaluateAll((f) => f.map((e) => e.placeholder)), ['MM:SS', '0,0', '0,00']);

    await seite.keyboard.type('412');
    const [lauf] = await Promise.all([
      seite.waitForResponse((r) => r.url().endsWith(`/schueler/${schuelerId}/ergebnisse/autosave`)),
      seite.keyboard.press('Enter'),
    ]);
    assert.equal(lauf.status(), 200);
    assert.deepEqual(sql(server, 'SELECT quote(leistung) FROM teilnahme WHERE riege_id = 3;'), ['252.0']);

    const antwort = seite.waitForResponse((r) => r.url().endsWith('/autosave'));
    await seite.locator('input.messmethode-radio[value="elektronisch"]').check();
    assert.equal((await (await antwort).json()).formatiert, '9,30');
    await seite.waitForFunction(() => document.querySelectorAll('form#ergebnis-formular input[type="text"]')[1].value === '9,30');
    assert.equal(await felder.nth(1).getAttribute('placeholder'), '0,00');
    assert.deepEqual(sql(server, 'SELECT messmethode FROM teilnahme WHERE riege_id = 1;'), ['ELEKTRONISCH']);

    // Escape im Feld speichert und fuehrt zurueck zur Druckansicht an die Riege.
    await felder.nth(2).focus();
    await seite.keyboard.type('312');
    await Promise.all([seite.waitForURL(`${server.url}/riegen#riege-7`), seite.keyboard.press('Escape')]);
    assert.deepEqual(sql(server, 'SELECT quote(leistung) FROM teilnahme WHERE riege_id = 2;'), ['3.12']);
  });
});

test('Escape ausserhalb der Felder fuehrt zur Herkunft; das Wechselfeld fragt nach der Nummer', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(seitenUrl('?von=urkunden&klasse=5a&urkundentyp='));
    await seite.locator('#speichern-button').focus();
    await Promise.all([seite.waitForURL(`${server.url}/urkunden?klasse=5a`), seite.keyboard.press('Escape')]);

    await seite.goto(seitenUrl());
    await seite.locator('#teilnehmer-wechsel-eingabe').focus();
    await seite.keyboard.type('12');
    // Die Teilnehmerliste leitet einen Treffer auf seine Ergebnisseite weiter.
    const gesprungen = seite.waitForResponse((antwort) => antwort.url() === seitenUrl() &&
      antwort.request().redirectedFrom()?.url() === `${server.url}/schueler?nummer=12`);
    await seite.keyboard.press('Enter');
    await gesprungen;
  });
});
