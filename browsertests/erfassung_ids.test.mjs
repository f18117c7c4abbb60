// Ids, die nicht wiederkommen, gegen den echten Server: Telefone (390 x 844, Touch) von
// 127.0.0.2 und 127.0.0.3 halten Werte und Seiten fuer Zeilen, die der Hauptrechner
// (1300 px) inzwischen geloescht, neu gebildet oder mit einem Backup ersetzt hat, und
// danach legt er Neues an. Kein Wert landet in einer neuen Zeile, keine alte Seite
// schliesst eine neue Riege ab; der Wert bleibt als verschwunden sichtbar. Rueckgaengig
// nach neu gebildeten Riegen zeigt nie die Fehlerseite.
//
//   node erfassung_ids.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { afterEach, before, beforeEach, test } from 'node:test';

import {
  HAUPTRECHNER, KEINE_VERBINDUNG, TELEFON, aktiveVeranstaltung, fremderGrund, fremdeWerte, fremdeWerteKopf, imBild,
  leistung, neuGeladen, riegenBilden, schuleMitKlassenriegen, sql,
} from './erfassung_hilfen.mjs';
import { anderesGeraet, antippen, formularSenden, mitBrowser, starteServer, warteBis } from './hilfen.mjs';

const FEHLT = 'Nicht gespeichert: Diese Teilnahme gibt es nicht mehr (der Teilnehmer wurde gelöscht oder gehört ' +
  'nicht mehr hierher).';

const RIEGE_FEHLT = 'Nicht gespeichert: Diese Riege gibt es nicht mehr (die Riegen wurden inzwischen gelöscht oder ' +
  'neu gebildet).';

let programm;
let server;
let telefonA;
let telefonB;

before(() => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_ids.test.mjs <serverprogramm>');
});

// Jeder Fall auf einem eigenen Server: die Ids zaehlen von vorn.
beforeEach(async () => {
  server = await starteServer(programm);
  telefonA = await anderesGeraet(server, { adresse: '127.0.0.2' });
  telefonB = await anderesGeraet(server, { adresse: '127.0.0.3' });
});

afterEach(async () => {
  await telefonA?.beenden();
  await telefonB?.beenden();
  await server?.beenden();
});

// Die Riegen nach Klasse: 5a (Kaya, Müller), 6a (Öztürk, Zander, Zimmer).
function schuleMitRiegen() {
  return schuleMitKlassenriegen(server);
}

function schuelerId(nachname) {
  const [id] = sql(server, `SELECT id FROM schueler WHERE nachname = '${nachname}';`);
  return id;
}

function riegeVon(klasse) {
  const [id] = sql(server, `SELECT id FROM riege WHERE klasse LIKE '${klasse} %';`);
  return id;
}

function loeschen(nachname) {
  return formularSenden(server, `/schueler/${schuelerId(nachname)}/loeschen`, { bestaetigung: 'schueler-loeschen' });
}

// Am Hauptrechner ein Teilnehmer dazu; gibt es Riegen, kommt er als Nachzuegler in seine.
async function anlegen(vorname, nachname, klasse) {
  await mitBrowser(async (haupt) => {
    await haupt.goto(server.url + '/schueler/neu');
    await haupt.locator('#schueler-vorname').fill(vorname);
    await haupt.locator('#schueler-nachname').fill(nachname);
    await haupt.locator('#schueler-klasse').fill(klasse);
    await haupt.getByLabel('weiblich').check();
    await haupt.locator('#schueler-geburtsjahr').fill(klasse.startsWith('6') ? '2014' : '2015');
    await neuGeladen(haupt, () => haupt.getByRole('button', { name: 'Speichern' }).click());
    await haupt.locator('.flash-success').first().waitFor();
  }, HAUPTRECHNER);
  assert.ok(schuelerId(nachname), `${nachname} angelegt`);
}

// Feld und Meldung der Zeile eines Teilnehmers auf der Riegenseite.
function zeileVon(seite, nachname) {
  return seite.locator('form#erfassung-formular tbody tr').filter({ hasText: nachname });
}

function feldVon(seite, nachname) {
  return zeileVon(seite, nachname).locator('input[type="text"]');
}

function meldungVon(seite, nachname) {
  return zeileVon(seite, nachname).locator('.feld-meldung');
}

// Tippt den Wert und tippt dann `danach` an (das Feld verliert den Fokus).
async function tippen(seite, feld, text, danach) {
  await antippen(feld);
  await seite.keyboard.insertText(text);
  await danach.tap();
}

// Die Meldung mit genau diesem Text, ganz im Bild.
async function sagt(meldung, text) {
  await meldung.filter({ hasText: text.slice(0, 24) }).waitFor();
  assert.equal(await meldung.textContent(), text);
  await meldung.scrollIntoViewIfNeeded();
  const bild = await imBild(meldung);
  assert.ok(bild.ok, `Meldung nicht im Bild (${bild.raender})`);
}

// Wartet, bis der gehaltene Wert der Zeile (ohne Namen: des einzigen Felds) eine Antwort
// hat: eine Meldung, die keine fehlende Verbindung ist, oder kein Wert mehr auf dem Geraet.
async function angekommen(seite, nachname = null) {
  await warteBis(() => seite.evaluate(([name, keineVerbindung]) => {
    const gehalten = Object.keys(localStorage).some((k) => k.startsWith('kadu-wert|'));
    const meldung = [...document.querySelectorAll('form tr')]
      .filter((zeile) => name === null || zeile.textContent.includes(name))
      .map((zeile) => zeile.querySelector('.feld-meldung')).find((m) => m);
    const text = meldung ? meldung.textContent : '';
    return !gehalten || (text !== '' && text !== keineVerbindung);
  }, [nachname, KEINE_VERBINDUNG]), 'eine Antwort auf den gehaltenen Wert');
}

function gespeicherteWerte() {
  return sql(server, `SELECT s.nachname || ' ' || t.leistung FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
    WHERE t.leistung IS NOT NULL ORDER BY s.nachname;`);
}

test('Ein Nachzuegler, geloescht und durch einen neuen ersetzt: der gehaltene Wert der Riegenseite und der Ergebnisseite landet nicht beim neuen und bleibt als verschwunden sichtbar', async () => {
  await schuleMitRiegen();
  await anlegen('Eva', 'Graf', '5a');
  const graf = schuelerId('Graf');
  const fuenfA = riegeVon('5a');
  assert.equal(sql(server, `SELECT riege_id FROM teilnahme WHERE schueler_id = ${graf};`)[0], fuenfA);

  await mitBrowser(async (a) => mitBrowser(async (b) => {
    // A hat die Riege 5a offen, B die Ergebnisse von Graf; beide verlieren das WLAN.
    await a.goto(`${telefonA.url}/erfassung/riege/${fuenfA}`);
    await b.goto(`${telefonB.url}/schueler/${graf}/ergebnisse`);
    await a.context().setOffline(true);
    await b.context().setOffline(true);
    await tippen(a, feldVon(a, 'Graf'), '95', feldVon(a, 'Kaya'));
    await sagt(meldungVon(a, 'Graf'), KEINE_VERBINDUNG);
    const feldB = b.locator('form#ergebnis-formular input[type="text"]');
    await tippen(b, feldB, '96', b.locator('h1'));
    const meldungB = b.locator('form#ergebnis-formular .feld-meldung');
    await sagt(meldungB, KEINE_VERBINDUNG);

    // Am Hauptrechner: Graf geloescht, Haas kommt neu in die 5a.
    await loeschen('Graf');
    await anlegen('Ida', 'Haas', '5a');
    assert.equal(sql(server, `SELECT riege_id FROM teilnahme WHERE schueler_id = ${schuelerId('Haas')};`)[0], fuenfA);

    // Wieder im WLAN: beide Zeilen sagen, dass es die Teilnahme nicht mehr gibt; die Werte bleiben.
    // Zuerst die Ergebnisseite (die Riegenseite traefe sonst denselben Fall vor ihr).
    await b.context().setOffline(false);
    await angekommen(b);
    assert.deepEqual(gespeicherteWerte(), []);
    await a.context().setOffline(false);
    await angekommen(a, 'Graf');
    assert.deepEqual(gespeicherteWerte(), []);
    await sagt(meldungVon(a, 'Graf'), `${FEHLT} Der Wert 9,5 bleibt auf diesem Gerät, bis du ihn verwirfst. Verwerfen`);
    assert.equal(await feldVon(a, 'Graf').inputValue(), '9,5');
    await sagt(meldungB, `${FEHLT} Der Wert 9,6 bleibt auf diesem Gerät, bis du ihn verwirfst. Verwerfen`);
    assert.equal(await feldB.inputValue(), '9,6');
    assert.equal(leistung(server, 'Haas'), '');

    // Neu geladen kennt die Riegenseite Graf nicht mehr; sein Wert steht oben.
    await a.reload();
    const hinweis = a.locator('.fremde-werte');
    await hinweis.filter({ hasText: 'Graf' }).waitFor();
    assert.deepEqual(await fremdeWerte(a), [fremdeWerteKopf(1), fremderGrund(FEHLT), ['Graf, Eva 9,5']]);
    assert.ok((await imBild(hinweis)).ok);
    assert.equal(await feldVon(a, 'Haas').inputValue(), '');
  }, TELEFON), TELEFON);
  assert.deepEqual(gespeicherteWerte(), []);
});

test('Alle Riegen geloescht und neu gebildet: die alte Riegenseite schreibt nichts und schliesst keine Riege ab, auch nach "Trotzdem abschließen", und sagt es', async () => {
  await schuleMitRiegen();
  const sechsA = riegeVon('6a');

  await mitBrowser(async (a) => {
    await a.goto(`${telefonA.url}/erfassung/riege/${sechsA}`);
    await feldVon(a, 'Öztürk').waitFor();

    // Am Hauptrechner: alle Riegen geloescht, eine Nachzueglerin der 4a, die Riegen neu
    // gebildet wie vorher. Die alte id der 6a meint keine Riege mehr.
    await mitBrowser(async (haupt) => {
      await haupt.goto(server.url + '/veranstaltung');
      await haupt.getByRole('button', { name: 'Alle Riegen löschen' }).click();
      await neuGeladen(haupt, () => haupt.locator('dialog.bestaetigen-dialog')
        .getByRole('button', { name: 'Ja, alle Riegen löschen' }).click());
    }, HAUPTRECHNER);
    assert.deepEqual(sql(server, 'SELECT COUNT(*) FROM riege;'), ['0']);
    await anlegen('Eva', 'Graf', '4a');
    await riegenBilden(server);
    assert.deepEqual(sql(server, 'SELECT COUNT(*) FROM riege;'), ['3']);

    // Das Telefon tippt weiter: nichts gespeichert, die Zeile sagt es.
    await tippen(a, feldVon(a, 'Öztürk'), '91', feldVon(a, 'Zander'));
    await meldungVon(a, 'Öztürk').filter({ hasText: 'Nicht gespeichert' }).waitFor();
    const zeilentext = await meldungVon(a, 'Öztürk').textContent();

    const dialog = a.locator('dialog.bestaetigen-dialog');
    await a.getByRole('button', { name: 'Riege abschließen' }).tap();
    await dialog.getByRole('button', { name: 'Trotzdem abschließen' }).waitFor();
    const frage = await dialog.locator('.bestaetigen-text').textContent();
    await neuGeladen(a, () => dialog.getByRole('button', { name: 'Trotzdem abschließen' }).tap());
    assert.deepEqual(sql(server, 'SELECT klasse FROM riege WHERE abgeschlossen <> 0;'), []);
    assert.deepEqual(gespeicherteWerte(), []);

    assert.equal(zeilentext, `${RIEGE_FEHLT} Der Wert 9,1 bleibt auf diesem Gerät, bis du ihn verwirfst. Verwerfen`);
    assert.equal(frage, '1 Wert ist nicht gespeichert: Öztürk, Elif 9,1. Trotzdem abschließen?');
    assert.equal(new URL(a.url()).pathname, '/erfassung');
    const meldung = a.locator('.flash-error:not(.fremde-werte)');
    // Der Wert bleibt auf dem Telefon und steht oben, bis die Helferin ihn verwirft.
    assert.deepEqual(await fremdeWerte(a), [fremdeWerteKopf(1), fremderGrund(RIEGE_FEHLT), ['Öztürk, Elif 9,1']]);
    assert.equal(await meldung.textContent(), `${RIEGE_FEHLT} Diese Werte wurden nicht gespeichert: Öztürk, Elif 9,1.`);
    assert.ok((await imBild(meldung)).ok);
    const text = await a.locator('body').textContent();
    assert.ok(!text.includes('✓ Gespeichert'), text);
    assert.equal(await a.locator('.riege-abgeschlossen').count(), 0);
  }, TELEFON);
});

test('Ein Backup eingespielt, waehrend ein Telefon einen Wert fuer einen spaeter angelegten Teilnehmer haelt: der Wert landet nicht beim naechsten neuen', async () => {
  await schuleMitRiegen();
  const veranstaltung = aktiveVeranstaltung(server);
  const antwort = await fetch(`${server.url}/veranstaltungen/${veranstaltung}/export`);
  assert.equal(antwort.status, 200);
  const backup = Buffer.from(await antwort.arrayBuffer());

  await anlegen('Eva', 'Graf', '5a');
  const fuenfA = riegeVon('5a');
  await mitBrowser(async (a) => {
    await a.goto(`${telefonA.url}/erfassung/riege/${fuenfA}`);
    await a.context().setOffline(true);
    await tippen(a, feldVon(a, 'Graf'), '95', feldVon(a, 'Kaya'));
    await sagt(meldungVon(a, 'Graf'), KEINE_VERBINDUNG);

    // Am Hauptrechner das Backup von vor Graf, dann Haas neu in der 5a.
    await mitBrowser(async (haupt) => {
      await haupt.goto(`${server.url}/veranstaltungen/${veranstaltung}/backup-wiederherstellen`);
      await haupt.locator('#backup_datei').setInputFiles({ name: 'backup.zip', mimeType: 'application/zip', buffer: backup });
      await haupt.locator('form[enctype="multipart/form-data"] input[name="bestaetigung"]').check();
      await haupt.getByRole('button', { name: 'Backup wiederherstellen' }).click();
      await neuGeladen(haupt, () => haupt.locator('dialog.bestaetigen-dialog')
        .getByRole('button', { name: 'Ja, ersetzen' }).click());
      await haupt.locator('.flash-success').first().waitFor();
    }, HAUPTRECHNER);
    assert.equal(schuelerId('Graf'), undefined);
    await anlegen('Ida', 'Haas', '5a');
    assert.equal(riegeVon('5a'), fuenfA);

    await a.context().setOffline(false);
    await angekommen(a, 'Graf');
    assert.deepEqual(gespeicherteWerte(), []);
    await sagt(meldungVon(a, 'Graf'), `${FEHLT} Der Wert 9,5 bleibt auf diesem Gerät, bis du ihn verwirfst. Verwerfen`);
    assert.equal(await feldVon(a, 'Graf').inputValue(), '9,5');
    assert.equal(leistung(server, 'Haas'), '');
  }, TELEFON);
  assert.deepEqual(gespeicherteWerte(), []);
});

test('Rueckgaengig einer Teilnehmer-Loeschung nach neu gebildeten Riegen: ein Satz auf der Verlaufsseite, nie die Fehlerseite', async () => {
  await schuleMitRiegen();
  await loeschen('Zander');
  await formularSenden(server, '/veranstaltung/riegen-loeschen', { bestaetigung: 'riegen-loeschen' });
  await riegenBilden(server);

  await mitBrowser(async (haupt) => {
    await haupt.goto(server.url + '/verlauf');
    const zeile = haupt.locator('.verlauf-tabelle tbody tr').filter({ hasText: 'Teilnehmer gelöscht' });
    assert.equal(await zeile.count(), 1);
    await neuGeladen(haupt, () => zeile.getByRole('button', { name: 'Rückgängig' }).click());
    assert.equal(new URL(haupt.url()).pathname, '/verlauf');
    const meldung = haupt.locator('.flash-nachrichten .flash');
    assert.equal(await meldung.count(), 1);
    assert.equal(await meldung.textContent(), 'Teilnehmer wiederhergestellt. 1 Riegen-Zuordnung konnte nicht ' +
      'zurückgeholt werden, weil es die Riege nicht mehr gibt.');
    assert.ok((await imBild(meldung)).ok);
  }, HAUPTRECHNER);
  assert.ok(schuelerId('Zander'));
  assert.deepEqual(sql(server, `SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ${schuelerId('Zander')};`), ['0']);
  // Die neuen Riegen behalten ihre Teilnahmen.
  assert.deepEqual(sql(server, 'SELECT COUNT(*) FROM teilnahme;'), ['4']);
});
