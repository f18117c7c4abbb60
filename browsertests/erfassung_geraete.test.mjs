// Mehrere Geraete an derselben Riege, wie die Stationen sie erleben: Telefone mit
// 390 x 844 und Touch von 127.0.0.2 und 127.0.0.3 mit PIN, der Hauptrechner mit
// 1300 px. Ein Wert, den das Telefon nicht loswurde, geht nach dem Neuladen nie ueber
// einen inzwischen gespeicherten (auch nicht, wenn der gesetzt und wieder geleert
// wurde): das Feld zeigt den gespeicherten, die Zeile beide, und nur der Knopf
// uebernimmt den eigenen. Ein Wechsel der Veranstaltung am Hauptrechner verliert
// keinen Wert: die Zeile nennt beide Veranstaltungen, und zurueck wird er ohne
// Antippen gespeichert. "Riege abschließen" ohne Verbindung sagt es und bleibt; nach
// "Trotzdem abschließen" fragt das Gehen nichts.
//
//   node erfassung_geraete.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  HAUPTRECHNER, KEINE_VERBINDUNG, SPRINT, TELEFON, WEITSPRUNG, aktiveVeranstaltung, autosaveAntwort, eineRunde,
  einstellungen, eintragen, feld, fremdeWerte, fremdeWerteKopf, imBild, konfliktText, leistung, meldung, neuGeladen,
  riegeAnlegen, riegenPfad, sql, verwerfbarText, zeileSagt,
} from './erfassung_hilfen.mjs';
import {
  anderesGeraet, antippen, formularSenden, mitBrowser, pinEingeben, pinSetzen, starteServer, veranstaltungAnlegen,
  warteBis,
} from './hilfen.mjs';

const PIN = '482913';
const ABGELEHNT = 'Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0).';

let programm;
let server;
let telefon;
let zweitesTelefon;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_geraete.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  telefon = await anderesGeraet(server);
  zweitesTelefon = await anderesGeraet(server, { adresse: '127.0.0.3' });
  await pinSetzen(server, PIN);
});

after(async () => {
  await zweitesTelefon?.beenden();
  await telefon?.beenden();
  await server?.beenden();
});

// Kaya, Müller (12,3), Öztürk (25,0: ungewoehnlich), Zander.
function sprintriege(ziel, nummer) {
  einstellungen(ziel, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(ziel, nummer, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna', 12.3], ['Öztürk', 'Elif', 25],
    ['Zander', 'Ben']]);
}

// Oeffnet die Riege nach ihrer Nummer am Telefon und gibt die PIN ein; die Seite steht
// dann unter der Id der Riege.
async function riegeOeffnen(seite, geraet, nummer) {
  await seite.goto(`${geraet.url}/erfassung/${nummer}`);
  if (new URL(seite.url()).pathname === '/netzwerk-pin') await pinEingeben(seite, PIN);
  assert.match(new URL(seite.url()).pathname, /^\/erfassung\/riege\/\d+$/);
  assert.equal(await seite.locator('form[data-riege-nummer]').getAttribute('data-riege-nummer'), String(nummer));
}

// Die Texte aller automatischen Speicherungen der Seite, wie sie hinausgingen.
function mitschreiben(seite) {
  const gesendet = [];
  seite.on('request', (anfrage) => {
    if (anfrage.url().endsWith('/autosave')) gesendet.push(JSON.parse(anfrage.postData()).wert);
  });
  return gesendet;
}

// Zaehlt die Rueckfragen "Seite verlassen?" des Browsers; jede wird abgelehnt (die Seite bleibt).
function verlassenFragen(seite) {
  const fragen = [];
  seite.on('dialog', (dialog) => {
    fragen.push(dialog.type());
    dialog.dismiss().catch(() => {});
  });
  return fragen;
}

test('Neuladen, nachdem der Hauptrechner gespeichert hat: Antippen speichert nichts, die Zeile nennt beide, der Knopf uebernimmt', async () => {
  sprintriege(server, 41);
  await mitBrowser(async (seite) => {
    await riegeOeffnen(seite, telefon, 41);
    // Das WLAN des Telefons laesst die Speicherungen nicht durch.
    await seite.route('**/autosave', (r) => r.abort('internetdisconnected'));
    await eintragen(seite, 0, '99', 1);
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);

    // Der Hauptrechner traegt in seiner Seite 8,6 ein.
    await mitBrowser(async (haupt) => {
      await haupt.goto(server.url + '/erfassung/41');
      await haupt.keyboard.type('86');
      const [antwort] = await Promise.all([autosaveAntwort(haupt), haupt.keyboard.press('Tab')]);
      assert.equal(antwort.status(), 200);
    }, HAUPTRECHNER);
    assert.equal(leistung(server, 'Kaya'), '8.6');

    // Die Helferin oeffnet die Riege noch einmal.
    await seite.unroute('**/autosave');
    const gesendet = mitschreiben(seite);
    await seite.reload();
    assert.equal(await feld(seite, 0).inputValue(), '8,6');
    await zeileSagt(seite, 0, konfliktText('9,9', '8,6'));
    const knopf = meldung(seite, 0).getByRole('button', { name: '9,9 übernehmen' });
    assert.ok((await imBild(knopf)).ok);

    // Das erste Feld hat den Fokus; Antippen anderswo speichert nichts.
    for (const i of [2, 3, 1, 0, 2]) await antippen(feld(seite, i));
    await eineRunde(seite);
    assert.deepEqual(gesendet, []);
    assert.equal(leistung(server, 'Kaya'), '8.6');

    // Abschliessen nennt den Wert als Konflikt, mit dem, was dafuer zu tun ist, und schreibt ihn nicht.
    const dialog = seite.locator('dialog.bestaetigen-dialog');
    await seite.getByRole('button', { name: 'Riege abschließen' }).tap();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      '1 Wert steht gegen einen inzwischen gespeicherten: Kaya, Yusuf 9,9 (gespeichert: 8,6). Er wird nur ' +
      'gespeichert, wenn du in seiner Zeile „9,9 übernehmen“ tippst. 1 Wert außerhalb des üblichen Bereichs: ' +
      'Öztürk 25,0. Trotzdem abschließen?');
    await neuGeladen(seite, () => dialog.getByRole('button', { name: 'Trotzdem abschließen' }).tap());
    assert.equal(await seite.locator('.riege-abgeschlossen').textContent(), 'Diese Riege ist als abgeschlossen markiert.');
    assert.equal(leistung(server, 'Kaya'), '8.6');
    assert.deepEqual(gesendet, []);

    // Der eigene Wert steht weiter in der Zeile; erst der Knopf speichert ihn.
    await zeileSagt(seite, 0, konfliktText('9,9', '8,6'));
    const [uebernommen] = await Promise.all([autosaveAntwort(seite),
      meldung(seite, 0).getByRole('button', { name: '9,9 übernehmen' }).tap()]);
    assert.equal(uebernommen.status(), 200);
    assert.equal(leistung(server, 'Kaya'), '9.9');
    assert.equal(await feld(seite, 0).inputValue(), '9,9');
    await meldung(seite, 0).waitFor({ state: 'detached' });
  }, TELEFON);
});

test('Gesetzt und wieder geleert, waehrend das Telefon wartet: das Leeren bleibt, die Zeile sagt es', async () => {
  einstellungen(server, { wertungssystem: 'wettkampf' });
  riegeAnlegen(server, 42, WEITSPRUNG, [['Kaya', 'Yusuf'], ['Müller', 'Anna']]);
  await mitBrowser(async (seite) => {
    await riegeOeffnen(seite, telefon, 42);
    await seite.route('**/autosave', (r) => r.abort('internetdisconnected'));
    await eintragen(seite, 0, '410', 1);
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);

    // Ein zweites Telefon traegt 3,95 ein und loescht es wieder.
    await mitBrowser(async (zweites) => {
      await riegeOeffnen(zweites, zweitesTelefon, 42);
      await eintragen(zweites, 0, '395', 1);
      await warteBis(() => leistung(server, 'Kaya') === '3.95', 'Kaya 3,95 vom zweiten Telefon');
      await antippen(feld(zweites, 0));
      for (let k = 0; k < 3; k++) await zweites.keyboard.press('Backspace');
      assert.equal(await feld(zweites, 0).inputValue(), '');
      await feld(zweites, 1).tap();
      await warteBis(() => leistung(server, 'Kaya') === '', 'Kaya vom zweiten Telefon geleert');
    }, TELEFON);

    // Das WLAN ist zurueck: der Wert geht von selbst hinaus und trifft auf das Leeren.
    await seite.unroute('**/autosave');
    await zeileSagt(seite, 0, konfliktText('4,10', 'leer'));
    assert.equal(await feld(seite, 0).inputValue(), '');
    assert.equal(leistung(server, 'Kaya'), '');
    await eineRunde(seite);
    assert.equal(leistung(server, 'Kaya'), '');
  }, TELEFON);
});

test('Wechsel der Veranstaltung am Hauptrechner und zurueck: der Wert bleibt, die Zeile nennt beide, danach gespeichert ohne Antippen', async () => {
  const eigener = await starteServer(programm);
  const geraet = await anderesGeraet(eigener);
  try {
    await pinSetzen(eigener, PIN);
    sprintriege(eigener, 31);
    einstellungen(eigener, { veranstaltungsname: 'Sportfest' });
    const sportfest = aktiveVeranstaltung(eigener);
    const wechseln = (id) => formularSenden(eigener, `/veranstaltungen/${id}/wechseln`, {});
    const text = 'Am Hauptrechner ist gerade „Herbstfest“ geöffnet – der Wert bleibt hier und wird gespeichert, ' +
      'sobald „Sportfest“ wieder geöffnet ist.';
    await mitBrowser(async (seite) => {
      await riegeOeffnen(seite, geraet, 31);
      await veranstaltungAnlegen(eigener, 'Herbstfest');
      const herbstfest = aktiveVeranstaltung(eigener);
      assert.notEqual(herbstfest, sportfest);

      // Die offene Seite: der Wert bleibt im Feld, die Zeile nennt beide Veranstaltungen.
      await eintragen(seite, 0, '99', 1);
      await zeileSagt(seite, 0, text);
      assert.equal(await feld(seite, 0).inputValue(), '9,9');

      // Neu geladen zeigt das Telefon die geoeffnete Veranstaltung (ohne Riege 31) und sagt es.
      await seite.reload();
      const hinweis = seite.locator('.fremde-werte');
      await hinweis.filter({ hasText: 'Herbstfest' }).waitFor();
      assert.deepEqual(await fremdeWerte(seite), [fremdeWerteKopf(1), text, ['Kaya, Yusuf 9,9']]);
      assert.ok((await imBild(hinweis)).ok);
      assert.equal(leistung(eigener, 'Kaya', sportfest), '');

      // Zurueck am Hauptrechner: ohne Antippen gespeichert, der Hinweis geht.
      await wechseln(sportfest);
      await warteBis(() => leistung(eigener, 'Kaya', sportfest) === '9.9', 'Kaya 9,9 nach dem Wechsel zurueck');
      await hinweis.waitFor({ state: 'detached' });

      // Noch einmal, diesmal bleibt die Riege offen: zurueck geht der Wert aus der Seite selbst.
      await riegeOeffnen(seite, geraet, 31);
      assert.equal(await feld(seite, 0).inputValue(), '9,9');
      await wechseln(herbstfest);
      await eintragen(seite, 1, '101', 2);
      await zeileSagt(seite, 1, text);
      await wechseln(sportfest);
      await warteBis(() => leistung(eigener, 'Müller', sportfest) === '10.1', 'Müller 10,1 nach dem Wechsel zurueck');
      await meldung(seite, 1).waitFor({ state: 'detached' });
      assert.equal(await feld(seite, 1).inputValue(), '10,1');
      assert.equal(sql(eigener, 'SELECT COUNT(*) FROM teilnahme;', herbstfest)[0], '0');
    }, TELEFON);
  } finally {
    await geraet.beenden();
    await eigener.beenden();
  }
});

test('Abschliessen ohne Verbindung sagt es, die Seite bleibt, die Werte gehen danach hinaus; nach "Trotzdem abschließen" fragt das Gehen nichts', async () => {
  sprintriege(server, 43);
  const abgeschlossen = () => sql(server, 'SELECT abgeschlossen FROM riege;')[0];
  await mitBrowser(async (seite) => {
    await riegeOeffnen(seite, telefon, 43);
    const fragen = verlassenFragen(seite);
    const dialog = seite.locator('dialog.bestaetigen-dialog');
    const abschliessen = seite.getByRole('button', { name: 'Riege abschließen' });

    await seite.context().setOffline(true);
    await eintragen(seite, 0, '99', 1);
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);
    await abschliessen.tap();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      'Keine Verbindung zum Hauptrechner - die Riege lässt sich gerade nicht abschließen. 1 Wert ist nicht ' +
      'gespeichert: Kaya, Yusuf 9,9. Er bleibt auf diesem Gerät und wird von selbst gespeichert, sobald die ' +
      'Verbindung wieder da ist. Danach bitte noch einmal „Riege abschließen“ tippen.');
    assert.ok((await imBild(dialog.getByRole('button', { name: 'Erneut versuchen' }))).ok);
    await dialog.getByRole('button', { name: 'Abbrechen' }).tap();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(new URL(seite.url()).pathname, riegenPfad(server, 43));
    assert.equal(abgeschlossen(), '0');

    // Der offene Wert laesst das Gehen fragen (die Gegenprobe zum Ende).
    await seite.evaluate(() => { window.location.href = '/erfassung'; });
    await warteBis(() => fragen.length === 1, 'die Frage vor dem Verlassen');
    assert.deepEqual(fragen, ['beforeunload']);
    assert.equal(new URL(seite.url()).pathname, riegenPfad(server, 43));

    // Das WLAN ist zurueck: gespeichert ohne Antippen.
    await seite.context().setOffline(false);
    await warteBis(() => leistung(server, 'Kaya') === '9.9', 'Kaya 9,9 nach der Rueckkehr des WLANs');
    await meldung(seite, 0).waitFor({ state: 'detached' });

    // Ein abgelehnter Wert, dann "Trotzdem abschließen": die Riege ist zu, und das Gehen fragt nichts.
    await eintragen(seite, 1, '5', 2);
    await zeileSagt(seite, 1, verwerfbarText(ABGELEHNT, '0,5'));
    await abschliessen.tap();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      '1 Wert ist nicht gespeichert: Müller, Anna 0,5. 1 Wert außerhalb des üblichen Bereichs: Öztürk 25,0. ' +
      'Trotzdem abschließen?');
    await neuGeladen(seite, () => dialog.getByRole('button', { name: 'Trotzdem abschließen' }).tap());
    assert.equal(abgeschlossen(), '1');
    assert.equal(await feld(seite, 1).inputValue(), '0,5');
    assert.equal(leistung(server, 'Müller'), '12.3');
    await Promise.all([seite.waitForURL(/\/erfassung$/),
      seite.evaluate(() => { window.location.href = '/erfassung'; })]);
    assert.deepEqual(fragen, ['beforeunload']);
  }, TELEFON);
});

// Dieselbe Rueckkehr nach dem Neuladen am Hauptrechner selbst, mit Tastatur: Tab und
// Enter speichern den alten Wert nicht, der Knopf schon.
test('Hauptrechner mit 1300 px: nach dem Neuladen bleibt der gespeicherte Wert, der Knopf uebernimmt den eigenen', async () => {
  sprintriege(server, 44);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/44');
    await seite.route('**/autosave', (r) => r.abort('internetdisconnected'));
    await seite.keyboard.type('99');
    await seite.keyboard.press('Tab');
    await zeileSagt(seite, 0, KEINE_VERBINDUNG);
    // Ein anderes Programm speichert ueber die JSON-Schnittstelle, ohne Marke.
    const [id] = sql(server, `SELECT t.id FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
      WHERE s.nachname = 'Kaya';`);
    const antwort = await fetch(`${server.url}/erfassung/44/autosave`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ teilnahme_id: id, wert: '8,6' }),
    });
    assert.equal(antwort.status, 200);
    await seite.unroute('**/autosave');
    const gesendet = mitschreiben(seite);
    await seite.reload();
    await zeileSagt(seite, 0, konfliktText('9,9', '8,6'));
    for (const taste of ['Tab', 'Enter', 'Tab']) await seite.keyboard.press(taste);
    await eineRunde(seite);
    assert.deepEqual(gesendet, []);
    const knopf = meldung(seite, 0).getByRole('button', { name: '9,9 übernehmen' });
    await Promise.all([autosaveAntwort(seite), knopf.click()]);
    assert.equal(leistung(server, 'Kaya'), '9.9');
  }, HAUPTRECHNER);
});

