// Gemerkte Werte der Telefone (390 x 844, Touch, von 127.0.0.2 und 127.0.0.3) gegen den
// echten Server, der Hauptrechner mit 1300 px: ein Konflikt nennt, was das andere Geraet
// geaendert hat (auch nur die Zeitnahme oder die Prothesenangabe), und "übernehmen"
// speichert den Wert mit der Zeitnahme, die die Zeile zeigt; Werte anderer Riegen stehen
// in einem Hinweis mit Zahl und Liste, jeder laesst sich verwerfen, auch ein Konflikt,
// dessen Riege geloescht ist; die Ansage fuer Screenreader sagt den jetzigen Stand der
// Zeile, einmal; ein gemerkter Wert mit einer Adresse, die nicht zu diesem Server fuehrt,
// faellt weg und geht nirgendwohin.
//
//   node erfassung_gemerkt.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  HAUPTRECHNER, KEINE_VERBINDUNG, SPRINT, TELEFON, WEITSPRUNG, aktiveVeranstaltung, autosaveAntwort, eineRunde,
  einstellungen, eintragen, feld, fremdSpeichern, fremderGrund, fremdeWerte, fremdeWerteKopf, imBild, konfliktText, leistung,
  meldung, neuGeladen, riegeAnlegen, riegenPfad, sql, teilnahme, verwerfbarText, zeileSagt,
} from './erfassung_hilfen.mjs';
import { anderesGeraet, formularSenden, mitBrowser, starteServer, warteBis } from './hilfen.mjs';

const ABGELEHNT = 'Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0).';
const FEHLT = 'Nicht gespeichert: Diese Teilnahme gibt es nicht mehr (der Teilnehmer wurde gelöscht oder gehört ' +
  'nicht mehr hierher).';
const DORT_ANDERES = 'Inzwischen hat ein anderes Gerät dort etwas anderes gespeichert; seine Seite zeigt den Wert ' +
  'mit einem Knopf zum Übernehmen.';

let programm;
let server;
let telefon;
let zweitesTelefon;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_gemerkt.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  telefon = await anderesGeraet(server);
  zweitesTelefon = await anderesGeraet(server, { adresse: '127.0.0.3' });
});

after(async () => {
  await zweitesTelefon?.beenden();
  await telefon?.beenden();
  await server?.beenden();
});

function zeile(seite, i) {
  return seite.locator('form#erfassung-formular tbody tr').nth(i);
}

function gemerkt(seite) {
  return seite.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('kadu-wert|')));
}

function ansage(seite) {
  return seite.locator('.autosave-status');
}

function gespeichert(nachname) {
  const [z] = sql(server, `SELECT quote(t.leistung), t.messmethode, quote(t.ohne_sportprothese), quote(t.punkte)
    FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id WHERE s.nachname = '${nachname}';`);
  const [wert, methode, prothese, punkte] = z.split('|');
  return { wert, methode, prothese, punkte };
}

test('Nur die Zeitnahme umgestellt, waehrend das Telefon 8,8 von Hand hielt: der Konflikt nennt sie, "übernehmen" speichert 8,8 von Hand, und die Zeile zeigt es', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 61, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna']]);
  // Mit der Strecke gibt es Punkte, und die haengen an der Zeitnahme.
  sql(server, "UPDATE disziplin SET kennwert = '50m';");
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/61`);
    await seite.context().setOffline(true);
    await eintragen(seite, 0, '88', 1);
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);

    // Am Hauptrechner stellt jemand die Zeile auf elektronisch, ohne Wert.
    await mitBrowser(async (haupt) => {
      await haupt.goto(`${server.url}/erfassung/61`);
      const [umgestellt] = await Promise.all([autosaveAntwort(haupt),
        zeile(haupt, 0).getByLabel('elektronisch').click()]);
      assert.equal(umgestellt.status(), 200);
    }, HAUPTRECHNER);
    assert.deepEqual(gespeichert('Kaya'), { wert: 'NULL', methode: 'ELEKTRONISCH', prothese: 'NULL', punkte: 'NULL' });

    // Das WLAN ist zurueck: die Zeile nennt die neue Zeitnahme, ihr Knopf die eigene.
    await seite.context().setOffline(false);
    await zeileSagt(seite, 0, konfliktText('8,8', 'leer, Messmethode elektronisch', '8,8 (manuell)'));
    assert.equal(await zeile(seite, 0).getByLabel('manuell').isChecked(), true);
    assert.equal(await feld(seite, 0).inputValue(), '');

    const knopf = meldung(seite, 0).getByRole('button', { name: '8,8 (manuell) übernehmen' });
    assert.ok((await imBild(knopf)).ok);
    const [uebernommen] = await Promise.all([autosaveAntwort(seite), knopf.tap()]);
    assert.equal(uebernommen.status(), 200);
    assert.equal(JSON.parse(uebernommen.request().postData()).messmethode, 'manuell');
    await meldung(seite, 0).waitFor({ state: 'detached' });
    const kaya = gespeichert('Kaya');
    assert.deepEqual([kaya.wert, kaya.methode], ['8.8', 'MANUELL']);
    assert.equal(await feld(seite, 0).inputValue(), '8,8');
    assert.equal(await zeile(seite, 0).getByLabel('manuell').isChecked(), true);
    assert.notEqual(kaya.punkte, 'NULL');
    assert.equal(await zeile(seite, 0).locator('.punkte').textContent(), kaya.punkte);
    assert.deepEqual(await gemerkt(seite), []);

    // Neu geladen zeigt die Seite dasselbe: so ist es gespeichert.
    await seite.reload();
    assert.equal(await feld(seite, 0).inputValue(), '8,8');
    assert.equal(await zeile(seite, 0).getByLabel('manuell').isChecked(), true);
  }, TELEFON);
});

test('Die Prothesenangabe am Hauptrechner gesetzt, waehrend das Telefon einen Sprung hielt: der Konflikt nennt sie, die Auswahl zeigt sie, "übernehmen" behaelt sie', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf' });
  riegeAnlegen(server, 62, WEITSPRUNG, [['Kaya', 'Yusuf'], ['Müller', 'Anna']]);
  sql(server, "UPDATE schueler SET behinderungsklasse = 'A1' WHERE nachname = 'Kaya';");
  const auswahl = (seite) => zeile(seite, 0).getByLabel('ohne Sportprothese für Kaya, Yusuf');
  await mitBrowser(async (seite) => {
    await seite.goto(`${zweitesTelefon.url}/erfassung/62`);
    await seite.context().setOffline(true);
    await eintragen(seite, 0, '412', 1);
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);

    await mitBrowser(async (haupt) => {
      await haupt.goto(`${server.url}/erfassung/62`);
      await auswahl(haupt).selectOption('ja');
      await neuGeladen(haupt, () => haupt.getByRole('button', { name: 'Speichern', exact: true }).click());
    }, HAUPTRECHNER);
    assert.equal(gespeichert('Kaya').prothese, '1');

    await seite.context().setOffline(false);
    await zeileSagt(seite, 0, konfliktText('4,12', 'leer, ohne Sportprothese ja'));
    assert.equal(await auswahl(seite).inputValue(), 'ja');
    await Promise.all([autosaveAntwort(seite),
      meldung(seite, 0).getByRole('button', { name: '4,12 übernehmen' }).tap()]);
    await meldung(seite, 0).waitFor({ state: 'detached' });
    assert.deepEqual([gespeichert('Kaya').wert, gespeichert('Kaya').prothese], ['4.12', '1']);
    assert.equal(await auswahl(seite).inputValue(), 'ja');
  }, TELEFON);
});

// Drei Riegen nach Klasse: 5a (Kaya, Müller), 6a (Öztürk, Zander), 6b (Berg, Dahl).
async function dreiRiegen() {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  const [configKey, name, kategorie, einheit, richtung] = SPRINT;
  sql(server, `DELETE FROM teilnahme; DELETE FROM riege; DELETE FROM schueler; DELETE FROM disziplin;
    INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht,
      altersklasse_von, altersklasse_bis) VALUES (1, '${configKey}', '${name}', '${kategorie}', '${einheit}',
      '${richtung}', 'W', 9, 12);
    INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES
      ('Yusuf', 'Kaya', '5a', 'W', 2015, 0, 1), ('Anna', 'Müller', '5a', 'W', 2015, 0, 2),
      ('Elif', 'Öztürk', '6a', 'W', 2014, 0, 3), ('Ben', 'Zander', '6a', 'W', 2014, 0, 4),
      ('Ada', 'Berg', '6b', 'W', 2014, 0, 5), ('Cara', 'Dahl', '6b', 'W', 2014, 0, 6);`);
  await formularSenden(server, '/veranstaltung/riegen-bilden', [['kriterien', 'klasse'], ['kriterien', 'disziplin']]);
  const nummer = (klasse) => Number(sql(server, `SELECT nummer FROM riege WHERE klasse LIKE '${klasse} %';`)[0]);
  return { funfA: nummer('5a'), sechsA: nummer('6a'), sechsB: nummer('6b') };
}

test('Werte dreier Riegen (Konflikt, geloeschte Teilnahme, abgelehnt) stehen auf anderen Seiten in einem Hinweis mit Zahl und Liste; jeder laesst sich verwerfen, auch der Konflikt, nachdem alle Riegen geloescht sind', async () => {
  const riegen = await dreiRiegen();
  await mitBrowser(async (seite) => {
    // 5a: ein anderes Geraet war schneller.
    await seite.goto(`${telefon.url}/erfassung/${riegen.funfA}`);
    await fremdSpeichern(server, riegen.funfA, 'Kaya', '8,6');
    await eintragen(seite, 0, '99', 1);
    await zeileSagt(seite, 0, konfliktText('9,9', '8,6'));

    // 6a: Zander ist inzwischen geloescht.
    await seite.goto(`${telefon.url}/erfassung/${riegen.sechsA}`);
    const [zander] = sql(server, "SELECT id FROM schueler WHERE nachname = 'Zander';");
    await formularSenden(server, `/schueler/${zander}/loeschen`, { bestaetigung: 'schueler-loeschen' });
    await eintragen(seite, 1, '95', 0);
    await zeileSagt(seite, 1, verwerfbarText(FEHLT, '9,5'));

    // 6b: vertippt.
    await seite.goto(`${telefon.url}/erfassung/${riegen.sechsB}`);
    await eintragen(seite, 0, '5', 1);
    await zeileSagt(seite, 0, verwerfbarText(ABGELEHNT, '0,5'));

    // Die Uebersicht ueber das Menue: ein Hinweis fuer alle drei, oben im Bild.
    await seite.locator('#nav-umschalter').tap();
    await Promise.all([seite.waitForURL(/\/erfassung$/),
      seite.getByRole('link', { name: 'Erfassung', exact: true }).tap()]);
    const hinweis = seite.locator('.fremde-werte');
    await hinweis.waitFor();
    const alleDrei = [fremdeWerteKopf(3), DORT_ANDERES, ['Kaya, Yusuf 9,9'], fremderGrund(FEHLT),
      ['Zander, Ben 9,5'], ABGELEHNT, ['Berg, Ada 0,5']];
    assert.deepEqual(await fremdeWerte(seite), alleDrei);
    assert.equal(await seite.locator('.fremde-werte, .flash-error').count(), 1);
    assert.ok((await imBild(hinweis.locator('.fremde-werte-kopf'))).ok);

    // Am Hauptrechner: alle Riegen geloescht. Der Konflikt geht nie von selbst hinaus und bleibt genannt.
    await formularSenden(server, '/veranstaltung/riegen-loeschen', { bestaetigung: 'riegen-loeschen' });
    assert.deepEqual(sql(server, 'SELECT COUNT(*) FROM riege;'), ['0']);
    await seite.reload();
    await hinweis.waitFor();
    await eineRunde(seite);
    assert.deepEqual(await fremdeWerte(seite), alleDrei);

    // Jeder eigene Knopf verwirft genau seinen Wert, auf dem Geraet und im Hinweis.
    for (const [i, name] of ['Kaya, Yusuf 9,9', 'Zander, Ben 9,5', 'Berg, Ada 0,5'].entries()) {
      const knopf = hinweis.getByRole('button', { name: `${name} verwerfen` });
      await knopf.scrollIntoViewIfNeeded();
      assert.ok((await imBild(knopf)).ok, `Verwerfen fuer ${name} im Bild`);
      await knopf.tap();
      assert.equal((await gemerkt(seite)).length, 2 - i);
      if (i < 2) {
        await hinweis.filter({ hasText: fremdeWerteKopf(2 - i) }).waitFor();
        assert.ok(!(await hinweis.textContent()).includes(name));
      }
    }
    await hinweis.waitFor({ state: 'detached' });
    await seite.reload();
    await eineRunde(seite);
    assert.equal(await hinweis.count(), 0);
  }, TELEFON);
  assert.deepEqual(sql(server, 'SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL;'), ['0']);
});

test('Die Ansage fuer Screenreader sagt den jetzigen Stand der Zeile, einmal: gespeichert nach der Verbindung, verworfen nach "Verwerfen"', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 63, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna'], ['Zander', 'Ben']]);
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/63`);
    await seite.context().setOffline(true);
    await eintragen(seite, 0, '99', 2);
    await eintragen(seite, 2, '102', 1);
    await zeileSagt(seite, 2, KEINE_VERBINDUNG);
    assert.equal(await ansage(seite).textContent(), `Nicht gespeichert: ${KEINE_VERBINDUNG}`);
    assert.equal(await ansage(seite).getAttribute('aria-live'), 'polite');

    await seite.context().setOffline(false);
    await warteBis(() => leistung(server, 'Kaya') === '9.9' && leistung(server, 'Zander') === '10.2',
      'beide gespeichert, als die Verbindung zurueck war');
    await ansage(seite).filter({ hasText: 'Gespeichert' }).waitFor();
    assert.equal(await ansage(seite).textContent(), 'Gespeichert: Zander, Ben 10,2.');

    // Eine Teilnahme, die es nicht mehr gibt: "Nicht gespeichert" steht einmal davor.
    const [mueller] = sql(server, "SELECT id FROM schueler WHERE nachname = 'Müller';");
    await formularSenden(server, `/schueler/${mueller}/loeschen`, { bestaetigung: 'schueler-loeschen' });
    await eintragen(seite, 1, '95', 0);
    await zeileSagt(seite, 1, verwerfbarText(FEHLT, '9,5'));
    assert.equal(await ansage(seite).textContent(),
      `${FEHLT} Der Wert 9,5 bleibt auf diesem Gerät, bis du ihn verwirfst.`);
    await meldung(seite, 1).getByRole('button', { name: 'Verwerfen' }).tap();
    await meldung(seite, 1).waitFor({ state: 'detached' });
    assert.equal(await ansage(seite).textContent(), 'Verworfen: Müller, Anna 9,5.');
    assert.equal(await feld(seite, 1).inputValue(), '');
    assert.deepEqual(await gemerkt(seite), []);
  }, TELEFON);
});

test('Ein gemerkter Wert, dessen Adresse nicht zu diesem Server fuehrt, faellt beim Lesen weg und geht nirgendwohin; ein richtiger daneben wird gespeichert', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 64, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna']]);
  const kaya = teilnahme(server, 'Kaya');
  const [schueler] = sql(server, "SELECT id FROM schueler WHERE nachname = 'Kaya';");
  const richtig = `${riegenPfad(server, 64)}/autosave`;
  // Fuer einen Browser sind alle ausser dem letzten ein anderer Rechner oder kein Pfad.
  const adressen = ['/\\fremd.invalid/erfassung/64/autosave', '//fremd.invalid/erfassung/64/autosave',
    'http://fremd.invalid/erfassung/64/autosave', '/\t/fremd.invalid/autosave', '/\n/fremd.invalid/autosave',
    ' //fremd.invalid/autosave', 'erfassung/64/autosave'];
  await mitBrowser(async (seite) => {
    const anderswohin = [];
    seite.on('request', (r) => {
      if (new URL(r.url()).host !== new URL(telefon.url).host) anderswohin.push(r.url());
    });
    await seite.goto(`${telefon.url}/schueler`);
    await seite.evaluate(([veranstaltung, adressen, richtig, id, marke, schuelerId]) => {
      adressen.forEach((url, i) => localStorage.setItem(`kadu-wert|${veranstaltung}|${9000 + i}`,
        JSON.stringify({ url, wert: '9,9', aenderung: 0, zustand: 'offen', zeit: 1 })));
      localStorage.setItem(`kadu-wert|${veranstaltung}|${id}`, JSON.stringify({ url: richtig, wert: '9,9',
        aenderung: marke, name: 'Kaya, Yusuf', schueler_id: Number(schuelerId), zustand: 'offen', zeit: 2 }));
    }, [aktiveVeranstaltung(server), adressen, richtig, kaya.id, kaya.aenderung, schueler]);
    await seite.reload();
    await warteBis(() => leistung(server, 'Kaya') === '9.9', 'Kaya 9,9 an die richtige Adresse');
    await eineRunde(seite);
    assert.deepEqual(anderswohin, []);
    assert.deepEqual(await gemerkt(seite), []);
  }, TELEFON);
});
