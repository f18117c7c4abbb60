// Werte, die der Hauptrechner noch nicht bestaetigt hat, an Telefonen (390 x 844, Touch,
// von 127.0.0.2) gegen den echten Server: ein Wert uebersteht das Schliessen des Tabs und
// des Browsers und geht dann von jeder Seite seiner Veranstaltung hinaus; einer aus dem
// Sitzungsspeicher der vorigen Version geht nicht verloren; einer fuer eine andere
// Veranstaltung bleibt nach 500, 507, 408, 413 und ohne Antwort und wird spaeter
// gespeichert; ein zweiter Wert hinter einem Konflikt ist selbst einer; nach einer
// Umstellung der Messmethode kommt die Marke aus der Antwort; "Speichern" und "Riege
// abschließen" ohne Verbindung bleiben auf der Seite und nennen Konflikte getrennt; ist
// der Speicher des Browsers voll, sagt die Zeile, dass der Wert nur auf der Seite steht.
//
//   node erfassung_unbestaetigt.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  KEINE_VERBINDUNG, SPRINT, TELEFON, aktiveVeranstaltung, autosaveAntwort, eineRunde, einstellungen, eintragen, feld,
  fremdSpeichern, fremdeWerte, fremdeWerteKopf, imBild, konfliktText, leistung, neuGeladen, riegeAnlegen, riegenPfad, sql, teilnahme, verwerfbarText,
  zeileSagt,
} from './erfassung_hilfen.mjs';
import { anderesGeraet, formularSenden, mitBrowser, starteServer, veranstaltungAnlegen, warteBis } from './hilfen.mjs';

const ABGELEHNT = 'Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0).';
const NOCH_EINMAL = ' Der Wert bleibt auf diesem Gerät und geht von selbst noch einmal hinaus.';

let programm;
let server;
let telefon;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_unbestaetigt.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  telefon = await anderesGeraet(server);
});

after(async () => {
  await telefon?.beenden();
  await server?.beenden();
});

// Kaya, Müller (12,3), Öztürk (25,0: ungewoehnlich), Zander.
function sprintriege(ziel, nummer) {
  einstellungen(ziel, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(ziel, nummer, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna', 12.3], ['Öztürk', 'Elif', 25],
    ['Zander', 'Ben']]);
}

function dialogVon(seite) {
  return seite.locator('dialog.bestaetigen-dialog');
}

test('Ohne Verbindung getippt, der Tab geschlossen: ein neuer Tab der Riege speichert ihn; nach dem Schliessen des Browsers jede Seite', async () => {
  sprintriege(server, 51);
  const profil = mkdtempSync(join(tmpdir(), 'kadu-profil-'));
  try {
    await mitBrowser(async (seite) => {
      await seite.goto(`${telefon.url}/erfassung/51`);
      await seite.context().setOffline(true);
      await eintragen(seite, 0, '99', 1);
      await zeileSagt(seite, 0, KEINE_VERBINDUNG);
      await seite.close();

      // Das WLAN ist zurueck; die Helferin oeffnet die Riege in einem neuen Tab.
      const kontext = seite.context();
      await kontext.setOffline(false);
      const neu = await kontext.newPage();
      await neu.goto(`${telefon.url}/erfassung/51`);
      await warteBis(() => leistung(server, 'Kaya') === '9.9', 'Kaya 9,9 aus dem geschlossenen Tab');
      assert.equal(await feld(neu, 0).inputValue(), '9,9');

      await kontext.setOffline(true);
      await eintragen(neu, 1, '101', 2);
      await zeileSagt(neu, 1, KEINE_VERBINDUNG);
    }, { ...TELEFON, profil });

    // Derselbe Browser, neu gestartet, auf der Liste der Teilnehmer.
    await mitBrowser(async (seite) => {
      await seite.goto(`${telefon.url}/schueler`);
      await warteBis(() => leistung(server, 'Müller') === '10.1', 'Müller 10,1 nach dem Neustart des Browsers');
      await eineRunde(seite);
      assert.equal(await seite.locator('.fremde-werte').count(), 0);
    }, { ...TELEFON, profil });
  } finally {
    rmSync(profil, { recursive: true, force: true });
  }
});

test('Ein Wert im Sitzungsspeicher der vorigen Version geht nach dem Update hinaus', async () => {
  sprintriege(server, 52);
  const kaya = teilnahme(server, 'Kaya');
  const veranstaltung = aktiveVeranstaltung(server);
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/52`);
    await seite.evaluate(([v, id, marke]) => {
      sessionStorage.setItem(`kadu-unbestaetigt|${v}|/erfassung/52/autosave`,
        JSON.stringify({ [id]: { wert: '9,9', aenderung: marke } }));
    }, [veranstaltung, kaya.id, kaya.aenderung]);
    await seite.reload();
    await warteBis(() => leistung(server, 'Kaya') === '9.9', 'Kaya 9,9 aus dem Sitzungsspeicher');
    assert.equal(await feld(seite, 0).inputValue(), '9,9');
    assert.equal(await seite.evaluate(() => sessionStorage.length), 0);
  }, TELEFON);
});

test('Wert einer anderen Veranstaltung: 500, 507, 408, 413 und keine Antwort behalten ihn, danach wird er gespeichert', async () => {
  const eigener = await starteServer(programm);
  const geraet = await anderesGeraet(eigener);
  try {
    sprintriege(eigener, 31);
    einstellungen(eigener, { veranstaltungsname: 'Sportfest' });
    const sportfest = aktiveVeranstaltung(eigener);
    await mitBrowser(async (seite) => {
      await seite.goto(`${geraet.url}/erfassung/31`);
      await veranstaltungAnlegen(eigener, 'Herbstfest');
      await eintragen(seite, 0, '99', 1);
      await zeileSagt(seite, 0, 'Am Hauptrechner ist gerade „Herbstfest“ geöffnet – der Wert bleibt hier und wird ' +
        'gespeichert, sobald „Sportfest“ wieder geöffnet ist.');

      // Ueber das Menue zur Uebersicht (jetzt die von Herbstfest): dort ist es ein Wert einer
      // anderen Veranstaltung.
      await seite.locator('#nav-umschalter').tap();
      await Promise.all([seite.waitForURL(/\/erfassung$/), seite.getByRole('link', { name: 'Erfassung', exact: true }).tap()]);
      const hinweis = seite.locator('.fremde-werte');
      await hinweis.filter({ hasText: 'Herbstfest' }).waitFor();

      // Sportfest ist wieder geoeffnet; die naechsten Antworten scheitern, jede auf ihre Art.
      const gehalten = [];
      await seite.route('**/autosave', (route) => gehalten.push(route));
      await formularSenden(eigener, `/veranstaltungen/${sportfest}/wechseln`, {});
      const antworten = [[500, 'Speichern fehlgeschlagen: Ein-/Ausgabefehler'],
        [507, 'Der Datenträger des Hauptrechners ist voll.'], [408, 'Die Anfrage kam zu langsam an.'],
        [413, 'Die Anfrage ist zu groß.'], [null, null]];
      for (const [i, [status, fehler]] of antworten.entries()) {
        await warteBis(() => gehalten.length > i, `Versuch ${i + 1}`);
        if (status === null) {
          await gehalten[i].abort('connectionfailed');
        } else {
          await gehalten[i].fulfill({ status, contentType: 'application/json', body: JSON.stringify({ fehler, ok: false }) });
        }
        const grund = status === null ? KEINE_VERBINDUNG : fehler + NOCH_EINMAL;
        await hinweis.filter({ hasText: grund }).waitFor();
        assert.deepEqual(await fremdeWerte(seite), [fremdeWerteKopf(1), grund, ['Kaya, Yusuf 9,9']]);
        assert.equal(leistung(eigener, 'Kaya', sportfest), '');
        // Nicht auf die Wiederholung in ein paar Sekunden warten.
        await seite.evaluate(() => window.dispatchEvent(new Event('online')));
      }
      await warteBis(() => gehalten.length > antworten.length, 'der Versuch danach');
      await gehalten[antworten.length].continue();
      await warteBis(() => leistung(eigener, 'Kaya', sportfest) === '9.9', 'Kaya 9,9 nach den Fehlern');
      await hinweis.waitFor({ state: 'detached' });
    }, TELEFON);
  } finally {
    await geraet.beenden();
    await eigener.beenden();
  }
});

test('Ein zweiter Wert, getippt waehrend ein widerspruechliches Speichern laeuft, geht mit der alten Marke und ist selbst ein Konflikt', async () => {
  sprintriege(server, 53);
  const gesehen = teilnahme(server, 'Müller').aenderung;
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/53`);
    await fremdSpeichern(server, 53, 'Müller', '12,5');
    const gehalten = [];
    await seite.route('**/autosave', (route) => {
      gehalten.push(route);
      if (gehalten.length > 1) route.continue();
    });
    await eintragen(seite, 1, '128', 2);
    await warteBis(() => gehalten.length === 1, 'das erste Speichern unterwegs');
    await eintragen(seite, 1, '130', 2);
    await eineRunde(seite);
    assert.equal(gehalten.length, 1, 'das zweite wartet auf das erste');

    const zweites = seite.waitForRequest((r) => r.url().endsWith('/autosave') && JSON.parse(r.postData()).wert === '13,0');
    await gehalten[0].continue();
    assert.equal(JSON.parse((await zweites).postData()).aenderung, gesehen);
    await zeileSagt(seite, 1, konfliktText('13,0', '12,5'));
    assert.equal(await feld(seite, 1).inputValue(), '12,5');
    assert.equal(leistung(server, 'Müller'), '12.5');
  }, TELEFON);
});

test('Messmethode umgestellt, waehrend ein abgelehnter Wert im Feld steht: der korrigierte trifft auf den Wert des anderen Geraets, der eigenen Umstellung nicht', async () => {
  sprintriege(server, 54);
  const mueller = teilnahme(server, 'Müller');
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/54`);
    for (const i of [1, 3]) {
      await eintragen(seite, i, '5', 2);
      await zeileSagt(seite, i, verwerfbarText(ABGELEHNT, '0,5'));
    }

    // Der Hauptrechner speichert im Formular Wert und Zeitnahme zugleich (die Marke einmal weiter).
    const antwort = await fetch(`${server.url}/erfassung/54`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ veranstaltungs_id: aktiveVeranstaltung(server), [`leistung_${mueller.id}`]: '13,00',
        [`leistung_orig_${mueller.id}`]: '12,3', [`aenderung_${mueller.id}`]: String(mueller.aenderung),
        [`messmethode_${mueller.id}`]: 'elektronisch', aktion: 'speichern' }),
    });
    assert.equal(antwort.status, 200);
    assert.deepEqual(sql(server, `SELECT leistung, messmethode, aenderung FROM teilnahme WHERE id = ${mueller.id};`),
      [`13.0|ELEKTRONISCH|${mueller.aenderung + 1}`]);

    // Die Helferin stellt beide Zeilen auf elektronisch und korrigiert die Werte.
    for (const [i, getippt, gezeigt] of [[1, '1290', '12,90'], [3, '1234', '12,34']]) {
      const zeitnahme = seite.locator('tbody tr').nth(i).getByLabel('elektronisch');
      const [umgestellt] = await Promise.all([autosaveAntwort(seite), zeitnahme.tap()]);
      assert.equal(umgestellt.status(), 200);
      const [wert] = await Promise.all([autosaveAntwort(seite), eintragen(seite, i, getippt, 2)]);
      const gesendet = JSON.parse(wert.request().postData());
      assert.equal(gesendet.wert, gezeigt);
      assert.equal(gesendet.aenderung, undefined, 'die Marke der Umstellung gilt nicht fuer den Wert davor');
    }
    await zeileSagt(seite, 1, konfliktText('12,90', '13,00'));
    assert.equal(leistung(server, 'Müller'), '13.0');
    await warteBis(() => leistung(server, 'Zander') === '12.34', 'Zander 12,34 ueber der eigenen Umstellung');
  }, TELEFON);
});

test('"Speichern" und "Riege abschließen" ohne Verbindung bleiben auf der Seite; ein Konflikt steht getrennt, mit dem, was zu tun ist', async () => {
  sprintriege(server, 55);
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/55`);
    await fremdSpeichern(server, 55, 'Müller', '12,5');
    await eintragen(seite, 1, '128', 2);
    await zeileSagt(seite, 1, konfliktText('12,8', '12,5'));
    await seite.context().setOffline(true);
    await eintragen(seite, 0, '99', 3);
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);

    const dialog = dialogVon(seite);
    const werte = '1 Wert ist nicht gespeichert: Kaya, Yusuf 9,9. Er bleibt auf diesem Gerät und wird von selbst ' +
      'gespeichert, sobald die Verbindung wieder da ist. 1 Wert steht gegen einen inzwischen gespeicherten: Müller, ' +
      'Anna 12,8 (gespeichert: 12,5). Er wird nur gespeichert, wenn du in seiner Zeile „12,8 übernehmen“ tippst.';
    for (const [knopf, text] of [
      ['Riege abschließen', 'Keine Verbindung zum Hauptrechner - die Riege lässt sich gerade nicht abschließen. ' +
        werte + ' Danach bitte noch einmal „Riege abschließen“ tippen.'],
      ['Speichern', 'Keine Verbindung zum Hauptrechner - die Werte lassen sich gerade nicht speichern. ' + werte +
        ' Danach bitte noch einmal „Speichern“ tippen.'],
    ]) {
      await seite.getByRole('button', { name: knopf, exact: true }).tap();
      assert.equal(await dialog.locator('.bestaetigen-text').textContent(), text);
      assert.ok((await imBild(dialog.getByRole('button', { name: 'Erneut versuchen' }))).ok);
      if (knopf === 'Speichern') break;
      await dialog.getByRole('button', { name: 'Abbrechen' }).tap();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(new URL(seite.url()).pathname, riegenPfad(server, 55));
    }

    // Das WLAN ist zurueck: "Erneut versuchen" speichert das Formular; der Konflikt bleibt genannt.
    await seite.context().setOffline(false);
    await neuGeladen(seite, () => dialog.getByRole('button', { name: 'Erneut versuchen' }).tap());
    assert.equal(await seite.locator('#gespeichert-meldung').textContent(), '✓ Gespeichert');
    assert.equal(leistung(server, 'Kaya'), '9.9');
    assert.equal(leistung(server, 'Müller'), '12.5');
    await zeileSagt(seite, 1, konfliktText('12,8', '12,5'));
  }, TELEFON);
});

test('Voller Speicher des Browsers: ohne Verbindung sagt die Zeile, dass der Wert nur auf dieser Seite steht', async () => {
  sprintriege(server, 56);
  await mitBrowser(async (seite) => {
    await seite.goto(`${telefon.url}/erfassung/56`);
    await seite.evaluate(() => {
      for (let i = 0; i < 500; i++) {
        localStorage.setItem(`kadu-wert|andere|${i}`,
          JSON.stringify({ url: '/erfassung/1/autosave', wert: '1,0', aenderung: 1, zustand: 'konflikt', zeit: 1 }));
      }
    });
    await seite.context().setOffline(true);
    await eintragen(seite, 0, '99', 1);
    await zeileSagt(seite, 0, 'Keine Verbindung - der Wert steht nur auf dieser Seite und wird von selbst gespeichert, ' +
      'sobald die Verbindung wieder da ist; bitte die Seite bis dahin offen lassen.');
    await seite.context().setOffline(false);
    await warteBis(() => leistung(server, 'Kaya') === '9.9', 'Kaya 9,9, als die Verbindung zurueck war');
  }, TELEFON);
});
