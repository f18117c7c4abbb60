// Riegen, die eine neue Nummer bekommen, waehrend Telefone (390 x 844, Touch) sie offen
// haben, gegen den echten Server: ein Nachzuegler, am Hauptrechner angelegt, schiebt die
// Nummern weiter. Das Telefon von 127.0.0.2 hat eine spaetere Riege offen, das von
// 127.0.0.3 ist ohne Verbindung. Ihre Werte landen in ihren eigenen Riegen, "Riege
// abschließen" schliesst die Riege des Telefons und nicht die, die jetzt seine alte
// Nummer traegt, und beide sagen die neue Nummer. Eine Teilnahme, die es inzwischen nicht
// mehr gibt, nennt die Zeile; der Wert bleibt auf dem Telefon, bis die Helferin ihn verwirft.
//
//   node erfassung_riegennummer.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  HAUPTRECHNER, KEINE_VERBINDUNG, TELEFON, eintragen, feld, fremderGrund, fremdeWerte, fremdeWerteKopf, imBild,
  meldung, neuGeladen, schuleMitKlassenriegen, sql, zeileSagt,
} from './erfassung_hilfen.mjs';
import { anderesGeraet, formularSenden, mitBrowser, starteServer, warteBis } from './hilfen.mjs';

const FEHLT = 'Nicht gespeichert: Diese Teilnahme gibt es nicht mehr (der Teilnehmer wurde gelöscht oder gehört ' +
  'nicht mehr hierher).';

let programm;
let server;
let telefonA;
let telefonB;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_riegennummer.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  telefonA = await anderesGeraet(server, { adresse: '127.0.0.2' });
  telefonB = await anderesGeraet(server, { adresse: '127.0.0.3' });
});

after(async () => {
  await telefonA?.beenden();
  await telefonB?.beenden();
  await server?.beenden();
});

// Die Riegen nach Klasse: 5a (Kaya, Müller), 6a (Öztürk, Zander, Zimmer), 6b (Berg, Dahl).
function schuleMitRiegen() {
  return schuleMitKlassenriegen(server, { mitSechsB: true });
}

// Id und Nummer der Riege einer Klasse (die Riegen heissen "5a - Alle").
function riege(klasse) {
  const [zeile] = sql(server, `SELECT id, nummer, abgeschlossen FROM riege WHERE klasse LIKE '${klasse} %';`);
  const [id, nummer, abgeschlossen] = zeile.split('|');
  return { id, nummer: Number(nummer), abgeschlossen: abgeschlossen === '1' };
}

// Die Id der Riege, in der der Wert des Teilnehmers steht, und der Wert.
function gespeichertIn(nachname) {
  const [zeile] = sql(server, `SELECT t.riege_id, quote(t.leistung) FROM teilnahme t
    JOIN schueler s ON s.id = t.schueler_id WHERE s.nachname = '${nachname}';`);
  return zeile;
}

function riegenHinweis(seite) {
  return seite.locator('#riege-nummer-hinweis');
}

test('Ein Nachzuegler schiebt die Riegennummern: die Werte landen in den eigenen Riegen, der Abschluss trifft die Riege des Telefons, beide nennen die neue Nummer; eine geloeschte Teilnahme bleibt bis zum Verwerfen', async () => {
  await schuleMitRiegen();
  const sechsA = riege('6a');
  const sechsB = riege('6b');
  assert.deepEqual([riege('5a').nummer, sechsA.nummer, sechsB.nummer], [1, 2, 3]);

  await mitBrowser(async (a) => mitBrowser(async (b) => {
    // A hat die spaetere Riege 6b offen, B die Riege 6a und verliert das WLAN.
    await a.goto(`${telefonA.url}/erfassung/${sechsB.nummer}`);
    await b.goto(`${telefonB.url}/erfassung/${sechsA.nummer}`);
    assert.equal(new URL(a.url()).pathname, `/erfassung/riege/${sechsB.id}`);
    await b.context().setOffline(true);
    await eintragen(b, 0, '91', 1);
    await eintragen(b, 1, '95', 2);
    await eintragen(b, 2, '97', 0);
    for (const i of [0, 1, 2]) await zeileSagt(b, i, KEINE_VERBINDUNG);

    // Am Hauptrechner kommt eine Schuelerin der 4a dazu; Zander und Zimmer werden geloescht.
    await mitBrowser(async (haupt) => {
      await haupt.goto(server.url + '/schueler/neu');
      await haupt.locator('#schueler-vorname').fill('Eva');
      await haupt.locator('#schueler-nachname').fill('Graf');
      await haupt.locator('#schueler-klasse').fill('4a');
      await haupt.getByLabel('weiblich').check();
      await haupt.locator('#schueler-geburtsjahr').fill('2016');
      await neuGeladen(haupt, () => haupt.getByRole('button', { name: 'Speichern' }).click());
      await haupt.getByText('Riegen haben dadurch eine neue Nummer').waitFor();
    }, HAUPTRECHNER);
    for (const id of sql(server, "SELECT id FROM schueler WHERE nachname IN ('Zander', 'Zimmer');")) {
      await formularSenden(server, `/schueler/${id}/loeschen`, { bestaetigung: 'schueler-loeschen' });
    }
    assert.deepEqual([riege('6a').nummer, riege('6b').nummer], [3, 4]);

    // A tippt weiter: gespeichert in 6b, oben steht die neue Nummer.
    await eintragen(a, 0, '88', 1);
    await eintragen(a, 1, '92', 0);
    await riegenHinweis(a).waitFor();
    assert.equal(await riegenHinweis(a).textContent(), 'Diese Riege hat jetzt die Nummer 4.');
    await warteBis(() => gespeichertIn('Dahl') === `${sechsB.id}|9.2`, 'Dahl 9,2 in 6b');
    assert.equal(gespeichertIn('Berg'), `${sechsB.id}|8.8`);

    // B hat wieder WLAN: Öztürk landet in 6a, die Zeilen von Zander und Zimmer nennen, was
    // fehlt. Den Wert von Zander verwirft die Helferin gleich in seiner Zeile.
    await b.context().setOffline(false);
    await warteBis(() => gespeichertIn('Öztürk') === `${sechsA.id}|9.1`, 'Öztürk 9,1 in 6a');
    for (const [i, wert] of [[1, '9,5'], [2, '9,7']]) {
      await zeileSagt(b, i, `${FEHLT} Der Wert ${wert} bleibt auf diesem Gerät, bis du ihn verwirfst. Verwerfen`);
    }
    const verwerfen = meldung(b, 1).getByRole('button', { name: 'Verwerfen' });
    assert.ok((await imBild(verwerfen)).ok);
    await verwerfen.tap();
    await meldung(b, 1).waitFor({ state: 'detached' });
    await riegenHinweis(b).waitFor();
    assert.equal(await riegenHinweis(b).textContent(), 'Diese Riege hat jetzt die Nummer 3.');

    // "Riege abschließen" an A schliesst 6b, nicht 6a mit der alten Nummer 3; die Seite
    // danach nennt die neue Nummer.
    await neuGeladen(a, () => a.getByRole('button', { name: 'Riege abschließen' }).tap());
    assert.equal(riege('6b').abgeschlossen, true);
    assert.equal(riege('6a').abgeschlossen, false);
    assert.equal(new URL(a.url()).pathname, `/erfassung/riege/${sechsB.id}`);
    assert.equal(await riegenHinweis(a).textContent(), 'Diese Riege hat jetzt die Nummer 4.');

    // Neu geladen kennt die Seite von B Zimmer nicht mehr; ihr Wert bleibt und steht oben,
    // auch nach einem weiteren Neuladen, bis die Helferin ihn verwirft.
    await b.reload();
    const hinweis = b.locator('.fremde-werte');
    await hinweis.filter({ hasText: 'Zimmer' }).waitFor();
    assert.deepEqual(await fremdeWerte(b), [fremdeWerteKopf(1), fremderGrund(FEHLT), ['Zimmer, Lea 9,7']]);
    assert.ok((await imBild(hinweis)).ok);
    await b.reload();
    await hinweis.filter({ hasText: 'Zimmer' }).waitFor();
    await hinweis.getByRole('button', { name: 'Verwerfen' }).tap();
    await hinweis.waitFor({ state: 'detached' });
    await b.reload();
    assert.equal(await feld(b, 0).inputValue(), '9,1');
    assert.equal(await b.locator('.fremde-werte').count(), 0);
    assert.equal(await b.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('kadu-wert|')).length), 0);
  }, TELEFON), TELEFON);
  // Sonst landete nichts, auch nicht in den Riegen, die jetzt die alten Nummern tragen.
  assert.deepEqual(sql(server, 'SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL;'), ['3']);
});
