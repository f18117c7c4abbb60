// Die Riegenuebersicht im Browser: der Filter "Fertige Riegen ausblenden" und seine
// Wahl im lokalen Speicher ueber ein Neuladen hinweg.
//
//   node erfassung_suche.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { SPRINT, einstellungen, riegeAnlegen, sql } from './erfassung_hilfen.mjs';
import { mitBrowser, starteServer } from './hilfen.mjs';

let server;
let programm;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_suche.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

test('Uebersicht: "Fertige Riegen ausblenden" blendet nur gruene Kaesten aus und bleibt nach dem Neuladen', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf' });
  riegeAnlegen(server, 1, SPRINT, [['Müller', 'Anna', 9.3]]);
  sql(server, `INSERT INTO riege (disziplin_id, klasse, nummer, abgeschlossen) VALUES (1, '5b', 2, 1);
    INSERT INTO teilnahme (schueler_id, riege_id, messmethode) SELECT id, last_insert_rowid(), 'MANUELL' FROM schueler;`);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung');
    const sichtbar = () => seite.locator('#riegen-liste .riegen-kasten:visible').allInnerTexts();
    assert.deepEqual(await sichtbar(), ['1', '2']);
    await seite.locator('#riegenfilter-checkbox').check();
    assert.deepEqual(await sichtbar(), ['2'], 'hellgruen bleibt');
    assert.equal(await seite.locator('#riegenfilter-leer').isHidden(), true);
    await seite.reload();
    assert.equal(await seite.locator('#riegenfilter-checkbox').isChecked(), true);
    assert.deepEqual(await sichtbar(), ['2']);

    sql(server, 'UPDATE teilnahme SET leistung = 9.9;');
    await seite.reload();
    assert.deepEqual(await sichtbar(), []);
    assert.equal(await seite.locator('#riegenfilter-leer').textContent(), '🎉 Alle Riegen sind fertig erfasst.');
    assert.equal(await seite.locator('#riegenfilter-leer').isVisible(), true);
    await seite.locator('#riegenfilter-checkbox').uncheck();
    assert.equal(await seite.evaluate(() => localStorage.getItem('kadu-riegenfilter-aktiv')), '0');
  });
});
