// Speichern an der Station im Browser gegen den echten Server: das Formular mit
// abgelehntem Wert und Abschluss, die Rueckfrage vor dem Abschluss mit ungewoehnlichen
// Werten, der Konflikt zweier Browser (Formular und automatisches Speichern: der
// gespeicherte Wert bleibt, der Knopf der Zeile uebernimmt den eigenen),
// zurueckgehaltene Anfragen (Kette je Feld, "Keine Verbindung") und ein gestoppter Server.
//
//   node erfassung_speichern.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  KEINE_VERBINDUNG, SPRINT, aktiverName, autosaveAntwort, eineRunde, einstellungen, feld, haken, leistung, meldung,
  neuGeladen, riegeAnlegen, sql,
} from './erfassung_hilfen.mjs';
import { mitBrowser, starteServer } from './hilfen.mjs';

let server;
let programm;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_speichern.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

test('Formular: "abc" bleibt markiert im Feld, Abschliessen zeigt "✓ Gespeichert" und den Abschluss', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 7, SPRINT, [['Müller', 'Anna', 9.3], ['Zander', 'Ben']]);
  await mitBrowser(async (seite) => {
    // Die Uhr der Seite steht, bis der Test sie weiterdreht: wie lange der Rechner fuer
    // das Laden braucht, laesst keinen Zeitgeber der Seite laufen.
    await seite.clock.install({ time: new Date('2026-06-18T09:00:00') });
    await seite.clock.pauseAt(new Date('2026-06-18T09:00:01'));
    await seite.goto(server.url + '/erfassung/7');
    // Ohne das Feld zu verlassen, damit nur das Formular sendet.
    await neuGeladen(seite, () => seite.evaluate(() => {
      document.querySelector('form#erfassung-formular input[type="text"]').value = 'abc';
      document.getElementById('speichern-button').click();
    }));
    assert.equal(await feld(seite, 0).inputValue(), 'abc');
    assert.equal(await feld(seite, 0).getAttribute('class'), 'feld-abgelehnt');
    assert.equal(await seite.locator('.flash-error').textContent(),
      'Ungültiger Wert für Müller, Anna: abc. Bitte eine gültige Zahl eingeben.');
    assert.equal(await seite.locator('#gespeichert-meldung').count(), 0);
    assert.equal(leistung(server, 'Müller'), '9.3');

    // Gespeichert ist nicht "abc", sondern der Wert davor: das Feld zaehlt als offen.
    assert.equal(await feld(seite, 0).getAttribute('data-letzter-autosave-wert'), '9,3');
    assert.equal(await haken(seite, 0).evaluate((h) => h.classList.contains('sichtbar')), false);
    await feld(seite, 0).focus();
    await seite.keyboard.type('95');
    await neuGeladen(seite, () => seite.getByRole('button', { name: 'Riege abschließen' }).click());
    assert.equal(await seite.locator('#gespeichert-meldung').textContent(), '✓ Gespeichert');
    assert.equal(await seite.locator('.riege-abgeschlossen').textContent(), 'Diese Riege ist als abgeschlossen markiert.');
    assert.equal(await aktiverName(seite), 'riege-wechsel-eingabe', 'nach dem Speichern zur naechsten Riege');
    await seite.clock.runFor(3000);
    assert.equal(await seite.locator('#gespeichert-meldung.ausblenden').count(), 1);
    await seite.clock.runFor(350);
    assert.equal(await seite.locator('#gespeichert-meldung').count(), 0);
    assert.equal(leistung(server, 'Müller'), '9.5');
  });
});

// Ohne ungewoehnlichen Wert schliesst der Test oben ohne Rueckfrage ab.
test('Abschliessen nennt nicht gespeicherte Werte vor den ungewoehnlichen; Abbrechen aendert nichts', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 9, SPRINT, [['Kaya', 'Emre', 25], ['Müller', 'Anna', 9.3], ['Zander', 'Ben'], ['Yilmaz', 'Efe Can']]);
  const abgeschlossen = () => sql(server, 'SELECT abgeschlossen FROM riege;')[0];
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/9');
    const abschliessen = seite.getByRole('button', { name: 'Riege abschließen' });
    const dialog = seite.locator('dialog.bestaetigen-dialog');

    await abschliessen.click();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      '1 Wert außerhalb des üblichen Bereichs: Kaya 25,0. Trotzdem abschließen?');
    // Der Dialog geht erst mit seinem Ereignis "close": gewartet wird darauf, nicht auf den Klick.
    await dialog.getByRole('button', { name: 'Abbrechen' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(abgeschlossen(), '0');
    assert.equal(await seite.locator('.riege-abgeschlossen').count(), 0);

    // Ein abgelehnter Wert ist nicht gespeichert, auch wenn er ungewoehnlich aussieht:
    // er steht fuer sich, zuerst, mit dem Vornamen, wie die Zeile ihn zeigt.
    await feld(seite, 2).focus();
    await seite.keyboard.type('999');
    await Promise.all([autosaveAntwort(seite), seite.keyboard.press('Enter')]);
    await meldung(seite, 2).waitFor();
    await abschliessen.click();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      '1 Wert ist nicht gespeichert: Yilmaz, Efe C. 99,9. 1 Wert außerhalb des üblichen Bereichs: Kaya 25,0. ' +
      'Trotzdem abschließen?');
    await dialog.getByRole('button', { name: 'Abbrechen' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Ein getippter Wert, dessen Speichern beim Tippen auf den Knopf noch laeuft, wird
    // abgewartet: gespeichert zaehlt er nur als ungewoehnlich.
    await feld(seite, 3).focus();
    await seite.keyboard.type('200');
    await abschliessen.click();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      '1 Wert ist nicht gespeichert: Yilmaz, Efe C. 99,9. 2 Werte außerhalb des üblichen Bereichs: Kaya 25,0, ' +
      'Zander 20,0. Trotzdem abschließen?');
    await neuGeladen(seite, () => dialog.getByRole('button', { name: 'Trotzdem abschließen' }).click());
    assert.equal(await seite.locator('.riege-abgeschlossen').textContent(), 'Diese Riege ist als abgeschlossen markiert.');
    assert.equal(abgeschlossen(), '1');
    assert.equal(leistung(server, 'Zander'), '20.0');
    assert.equal(leistung(server, 'Yilmaz'), '');
  });
});

const UEBER_FREMDEM = 'Nicht gespeichert: 12,8. Inzwischen von einem anderen Gerät gespeichert: 12,5. 12,8 übernehmen Verwerfen';

test('Zwei Browser: das Formular schreibt nicht ueber einen inzwischen gespeicherten Wert; die Zeile nennt beide', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 8, SPRINT, [['Müller', 'Anna', 12.3]]);
  await mitBrowser(async (a) => {
    await a.goto(server.url + '/erfassung/8');
    await mitBrowser(async (b) => {
      await b.goto(server.url + '/erfassung/8');
      await b.keyboard.type('125');
      await Promise.all([autosaveAntwort(b), b.keyboard.press('Enter')]);
    });
    assert.equal(leistung(server, 'Müller'), '12.5');
    // A hat keine Verbindung fuer das automatische Speichern und sendet das Formular.
    await a.route('**/autosave', (r) => r.abort());
    await a.keyboard.type('128');
    await a.keyboard.press('Enter');
    await a.waitForFunction(() => document.querySelector('input.autosave-offen'));
    assert.equal(await meldung(a, 0).textContent(), KEINE_VERBINDUNG);
    await a.unroute('**/autosave');
    await neuGeladen(a, () => a.locator('#speichern-button').click());
    assert.equal(await a.locator('.flash-error').textContent(),
      'Nicht gespeichert: Diese Werte hat inzwischen ein anderes Gerät gespeichert; sie bleiben, wie sie sind: ' +
      'Müller, Anna 12,5 (deine Eingabe 12,8)');
    assert.equal(await a.locator('#gespeichert-meldung').count(), 0);
    assert.equal(leistung(server, 'Müller'), '12.5');
    assert.equal(await feld(a, 0).inputValue(), '12,5');
    assert.equal(await meldung(a, 0).textContent(), UEBER_FREMDEM);

    // Verlassen speichert ihn nicht; der Knopf der Zeile schon.
    await feld(a, 0).focus();
    await a.keyboard.press('Tab');
    await eineRunde(a);
    assert.equal(leistung(server, 'Müller'), '12.5');
    const [uebernommen] = await Promise.all([autosaveAntwort(a),
      meldung(a, 0).getByRole('button', { name: '12,8 übernehmen' }).click()]);
    assert.equal(uebernommen.status(), 200);
    assert.equal(leistung(server, 'Müller'), '12.8');
    assert.equal(await feld(a, 0).inputValue(), '12,8');
    await meldung(a, 0).waitFor({ state: 'detached' });
  });
});

test('Zwei Browser: das automatische Speichern ueber einen fremden Wert zeigt ihn, nur der Knopf uebernimmt den eigenen', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 10, SPRINT, [['Müller', 'Anna', 12.3]]);
  const marke = () => Number(sql(server, 'SELECT aenderung FROM teilnahme;')[0]);
  await mitBrowser(async (a) => {
    await a.goto(server.url + '/erfassung/10');
    const gesehen = marke();
    await mitBrowser(async (b) => {
      await b.goto(server.url + '/erfassung/10');
      await b.keyboard.type('125');
      const antwort = autosaveAntwort(b);
      await b.keyboard.press('Enter');
      const gesendet = JSON.parse((await antwort).request().postData());
      assert.deepEqual([gesendet.bisher, gesendet.aenderung], [undefined, gesehen]);
    });
    assert.equal(leistung(server, 'Müller'), '12.5');

    await a.keyboard.type('128');
    const abgelehnt = autosaveAntwort(a);
    await a.keyboard.press('Enter');
    assert.equal((await abgelehnt).status(), 409);
    assert.equal(JSON.parse((await abgelehnt).request().postData()).aenderung, gesehen);
    await meldung(a, 0).filter({ hasText: 'Nicht gespeichert' }).waitFor();
    assert.equal(await meldung(a, 0).textContent(), UEBER_FREMDEM);
    assert.equal(await a.locator('.autosave-status').textContent(),
      'Nicht gespeichert: 12,8. Inzwischen von einem anderen Gerät gespeichert: 12,5.');
    assert.equal(await feld(a, 0).inputValue(), '12,5');
    assert.equal(leistung(server, 'Müller'), '12.5');

    // Noch einmal verlassen ueberschreibt ihn nicht; der Knopf sendet den eigenen mit der neuen Marke.
    await feld(a, 0).focus();
    await a.keyboard.press('Tab');
    await eineRunde(a);
    assert.equal(leistung(server, 'Müller'), '12.5');
    const zweites = autosaveAntwort(a);
    await meldung(a, 0).getByRole('button', { name: '12,8 übernehmen' }).click();
    const gesendet = JSON.parse((await zweites).request().postData());
    assert.deepEqual([gesendet.wert, gesendet.aenderung], ['12,8', gesehen + 1]);
    await a.waitForFunction(() => !document.querySelector('input.autosave-offen'));
    assert.equal(await haken(a, 0).evaluate((h) => h.classList.contains('sichtbar')), true);
    assert.equal(await meldung(a, 0).count(), 0);
    assert.equal(leistung(server, 'Müller'), '12.8');
  });
});

test('Kette je Feld: das zweite Speichern wartet auf das zurueckgehaltene erste, der Haken gehoert zum letzten Wert', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, 9, SPRINT, [['Müller', 'Anna'], ['Zander', 'Ben']]);
  await mitBrowser(async (seite) => {
    const gehalten = [];
    let erstesAngekommen;
    const erstes = new Promise((fertig) => { erstesAngekommen = fertig; });
    await seite.route('**/autosave', (route) => {
      gehalten.push(route);
      if (gehalten.length === 1) erstesAngekommen(); else route.continue();
    });
    await seite.goto(server.url + '/erfassung/9');
    await seite.keyboard.type('95');
    await seite.keyboard.press('Enter');
    await erstes;
    await feld(seite, 0).focus();
    await seite.keyboard.type('97');
    await seite.keyboard.press('Enter');
    // Eine Runde ueber das Netz der Seite: ein ungekettetes zweites Speichern waere jetzt unterwegs.
    await eineRunde(seite);
    assert.equal(gehalten.length, 1, 'das zweite wartet');
    const zweites = seite.waitForResponse((r) => r.url().endsWith('/autosave') && JSON.parse(r.request().postData()).wert === '9,7');
    await gehalten[0].continue();
    await zweites;
    assert.equal(gehalten.length, 2);
    await seite.waitForFunction(() => document.querySelector('.autosave-haken.sichtbar'));
    assert.equal(leistung(server, 'Müller'), '9.7');
    assert.equal(await feld(seite, 0).inputValue(), '9,7');

    // Keine Antwort: das Feld behaelt den getippten Wert und sagt, was fehlt.
    await seite.unroute('**/autosave');
    await seite.route('**/autosave', (r) => r.abort('connectionfailed'));
    await feld(seite, 1).focus();
    await seite.keyboard.type('102');
    await seite.keyboard.press('Enter');
    await seite.waitForFunction(() => document.querySelector('input.autosave-offen'));
    assert.equal(await feld(seite, 1).inputValue(), '10,2');
    assert.equal(await meldung(seite, 1).textContent(), KEINE_VERBINDUNG);
    assert.equal(await haken(seite, 1).evaluate((h) => h.classList.contains('sichtbar')), false);
    assert.equal(leistung(server, 'Zander'), '');
  });
});

test('Ohne Server: das Feld behaelt den Wert und meldet "Keine Verbindung"', async () => {
  const eigener = await starteServer(programm);
  try {
    einstellungen(eigener, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
    riegeAnlegen(eigener, 2, SPRINT, [['Müller', 'Anna']]);
    await mitBrowser(async (seite) => {
      await seite.goto(eigener.url + '/erfassung/2');
      await eigener.beenden();
      await seite.keyboard.type('93');
      await seite.keyboard.press('Tab');
      await seite.waitForFunction(() => document.querySelector('input.autosave-offen'));
      assert.equal(await feld(seite, 0).inputValue(), '9,3');
      assert.equal(await meldung(seite, 0).textContent(), KEINE_VERBINDUNG);
      assert.equal(await seite.locator('.autosave-status').textContent(), 'Nicht gespeichert: ' + KEINE_VERBINDUNG);
    });
  } finally {
    await eigener.beenden();
  }
});
