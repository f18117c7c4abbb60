// Die Erfassung an der Station, wie ein Telefon sie erlebt (390 x 844, Touch, von
// 127.0.0.2, mit PIN), und am Hauptrechner (1300 px): jede Meldung eines Felds steht
// als Text in seiner Zeile im Bild (ein fremder Wert mit dem Knopf, der den eigenen
// uebernimmt); ein Wert, der ohne WLAN getippt wurde, wird nach der Rueckkehr ohne
// Antippen gespeichert; ein Neustart des Programms (Ende und kill -9) verliert keinen
// getippten Wert und verlangt keine PIN; nach einer neuen PIN fuehrt die Zeile zur
// PIN-Seite und zurueck zur Riege, wo der Wert gespeichert wird; lehnt "Speichern"
// einen Wert weit unten in einer langen Riege ab, steht sein Grund in der Zeile im
// Bild; "Öffnen" neben "Andere Riege:" und der Hinweis ohne Tasten am Telefon.
//
//   node erfassung_telefon.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';

import {
  KEINE_VERBINDUNG, SPRINT, aktiverName, autosaveAntwort, einstellungen, feld, haken, imBild, leistung, meldung,
  neuGeladen, riegeAnlegen, riegenPfad, sql, verwerfbarText,
} from './erfassung_hilfen.mjs';
import {
  anderesGeraet, antippen, mitBrowser, pinEingeben, pinSetzen, starteServer, warteBis,
} from './hilfen.mjs';

const TELEFON = { breite: 390, hoehe: 844, beruehrung: true };
const HAUPTRECHNER = { breite: 1300, hoehe: 900 };
const PIN = '123456';
const ABGELEHNT = 'Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0).';
const PRUEFEN = 'Ungewöhnlicher Wert gespeichert - bitte prüfen, ob er stimmt (üblich: 7,8 bis 18,2).';
// Das Feld zeigt den Wert des anderen Geraets, die Zeile den eigenen mit dem Knopf.
const FREMD = 'Nicht gespeichert: 12,8. Inzwischen von einem anderen Gerät gespeichert: 12,5. 12,8 übernehmen Verwerfen';
const PIN_MELDUNG = 'PIN erforderlich - dieses Gerät ist nicht (mehr) angemeldet. Bitte die PIN eingeben. ' +
  'Der Wert bleibt auf diesem Gerät und wird danach gespeichert. PIN eingeben';

let programm;
let server;
let geraet;

before(async () => {
  programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node erfassung_telefon.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  geraet = await anderesGeraet(server);
  await pinSetzen(server, PIN);
});

after(async () => {
  await geraet?.beenden();
  await server?.beenden();
});

// Kaya, Müller (12,3), Öztürk (25,0: ungewoehnlich), Zander: in dieser Reihenfolge auf der Seite.
function sprintriege(nummer) {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  riegeAnlegen(server, nummer, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna', 12.3], ['Öztürk', 'Elif', 25],
    ['Zander', 'Ben']]);
}

// Ein anderes Geraet speichert ueber das automatische Speichern, wie ein zweites Telefon.
async function fremdSpeichern(nummer, nachname, wert, bisher) {
  const [id] = sql(server, `SELECT t.id FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
    WHERE s.nachname = '${nachname}';`);
  const antwort = await fetch(`${server.url}/erfassung/${nummer}/autosave`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ teilnahme_id: id, wert, bisher }),
  });
  assert.equal(antwort.status, 200);
}

async function feldBetreten(seite, i, beruehrung) {
  await (beruehrung ? antippen(feld(seite, i)) : feld(seite, i).click());
}

// Die Meldung der Zeile i: genau dieser Text, gemalt in voller Groesse, ganz im Bild,
// sobald die Zeile im Bild ist (die Riege kann laenger sein als der Bildschirm), und
// das Feld ohne Tooltip.
async function meldungImBild(seite, i, text) {
  await meldung(seite, i).filter({ hasText: text.slice(0, 20) }).waitFor();
  assert.equal(await meldung(seite, i).textContent(), text);
  await meldung(seite, i).scrollIntoViewIfNeeded();
  const bild = await imBild(meldung(seite, i));
  assert.ok(bild.ok, `Meldung der Zeile ${i + 1} nicht im Bild (${bild.raender})`);
  assert.equal(await feld(seite, i).getAttribute('title'), null);
}

// Abgelehnt, fremder Wert, keine Verbindung (mit Rueckkehr ohne Antippen) und der
// ungewoehnliche gespeicherte Wert, auf einer Seite, die schon offen ist.
async function meldungenPruefen(seite, nummer, { beruehrung }) {
  const tippen = (text) => seite.keyboard.insertText(text);
  await meldungImBild(seite, 2, PRUEFEN);

  await feldBetreten(seite, 0, beruehrung);
  await tippen('5');
  const [abgelehnt] = await Promise.all([autosaveAntwort(seite), feldBetreten(seite, 3, beruehrung)]);
  assert.equal(abgelehnt.status(), 400);
  await meldungImBild(seite, 0, verwerfbarText(ABGELEHNT, '0,5'));

  await fremdSpeichern(nummer, 'Müller', '12,5', '12,3');
  await feldBetreten(seite, 1, beruehrung);
  await tippen('128');
  const [fremd] = await Promise.all([autosaveAntwort(seite), feldBetreten(seite, 3, beruehrung)]);
  assert.equal(fremd.status(), 409);
  await meldungImBild(seite, 1, FREMD);
  assert.equal(await feld(seite, 1).inputValue(), '12,5');

  // Das WLAN faellt aus; das Feld darf dabei verlassen werden.
  await seite.context().setOffline(true);
  await tippen('99');
  await feldBetreten(seite, 2, beruehrung);
  await meldungImBild(seite, 3, KEINE_VERBINDUNG);
  assert.equal(leistung(server, 'Zander'), '');
  await seite.context().setOffline(false);
  await warteBis(() => leistung(server, 'Zander') === '9.9', 'Zander 9,9 nach der Rueckkehr des WLANs gespeichert');
  await meldung(seite, 3).waitFor({ state: 'detached' });
  await haken(seite, 3).and(seite.locator('.sichtbar')).waitFor();
  // Nichts davon hat einen fremden Wert ueberschrieben.
  assert.equal(leistung(server, 'Müller'), '12.5');
  assert.equal(leistung(server, 'Kaya'), '');
}

test('Telefon mit PIN: jede Meldung steht in ihrer Zeile im Bild; nach einer neuen PIN zurueck zur Riege, der Wert gespeichert', async () => {
  sprintriege(21);
  await mitBrowser(async (seite) => {
    await seite.goto(geraet.url + '/erfassung/21');
    assert.equal(new URL(seite.url()).pathname, '/netzwerk-pin');
    await pinEingeben(seite, PIN);
    assert.equal(new URL(seite.url()).pathname, riegenPfad(server, 21));
    await meldungenPruefen(seite, 21, { beruehrung: true });

    // Der Lehrer setzt eine neue PIN: die naechste Speicherung sagt es in der Zeile.
    await pinSetzen(server, '654321');
    await antippen(feld(seite, 0));
    await seite.keyboard.insertText('95');
    const [ohne] = await Promise.all([autosaveAntwort(seite), feld(seite, 2).tap()]);
    assert.equal(ohne.status(), 401);
    await meldungImBild(seite, 0, PIN_MELDUNG);
    const pinLink = meldung(seite, 0).getByRole('link', { name: 'PIN eingeben' });
    assert.ok((await imBild(pinLink)).ok);
    assert.equal(await pinLink.getAttribute('href'),
      '/netzwerk-pin?naechste=' + encodeURIComponent(riegenPfad(server, 21)));

    // Ohne Rueckfrage zur PIN-Seite, nach der PIN zurueck zur Riege: der Wert steht im
    // Feld und wird gespeichert; der fremde Wert bleibt im Feld, die Zeile nennt wieder
    // den eigenen.
    await Promise.all([seite.waitForURL(/\/netzwerk-pin\?/), pinLink.tap()]);
    await pinEingeben(seite, '654321');
    assert.equal(new URL(seite.url()).pathname, riegenPfad(server, 21));
    await warteBis(() => leistung(server, 'Kaya') === '9.5', 'Kaya 9,5 nach der PIN gespeichert');
    assert.equal(await feld(seite, 0).inputValue(), '9,5');
    await haken(seite, 0).and(seite.locator('.sichtbar')).waitFor();
    await meldungImBild(seite, 1, FREMD);
    assert.equal(await feld(seite, 1).inputValue(), '12,5');
    assert.equal(leistung(server, 'Müller'), '12.5');
  }, TELEFON);
});

test('Hauptrechner mit 1300 px: dieselben Meldungen in ihrer Zeile im Bild', async () => {
  sprintriege(22);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/22');
    await meldungenPruefen(seite, 22, { beruehrung: false });
  }, HAUPTRECHNER);
});

// 40 Teilnehmer Name01 bis Name40: die Zeile von Name20 liegt auch am Hauptrechner
// weder im ersten noch im letzten Bildschirm, weder bei der Meldung oben noch beim
// Feld fuer die naechste Riege unten.
function langeRiege(nummer) {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  const teilnehmer = Array.from({ length: 40 }, (_, i) => [`Name${String(i + 1).padStart(2, '0')}`, 'Kim']);
  riegeAnlegen(server, nummer, SPRINT, teilnehmer);
}

// "Speichern" mit "0,5" bei Name20: die Antwort zeigt den Grund in dessen Zeile, ohne
// dass jemand scrollt; die Meldung oben bleibt. Ein gueltiger Wert nimmt beides weg.
async function formularMitAbgelehntemWert(seite, { beruehrung }) {
  const i = 19;
  const [id] = sql(server, `SELECT t.id FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
    WHERE s.nachname = 'Name20';`);
  await feldBetreten(seite, i, beruehrung);
  await seite.keyboard.insertText('5');
  const speichern = seite.locator('#speichern-button');
  await neuGeladen(seite, () => (beruehrung ? speichern.tap() : speichern.click()));

  assert.equal(await feld(seite, i).inputValue(), '0,5');
  assert.equal(await seite.locator('.flash-error').textContent(), `Ungültiger Wert für Name20, Kim: 0,5. ${ABGELEHNT}`);
  // Das Feld hatte ihn schon beim Verlassen gesendet: er bleibt, bis jemand ihn verwirft.
  assert.equal(await meldung(seite, i).textContent(), verwerfbarText(ABGELEHNT, '0,5'));
  assert.equal(await seite.locator('.feld-meldung').count(), 1);
  const mittendrin = await meldung(seite, i).evaluate((m) => {
    const oben = m.getBoundingClientRect().top + window.scrollY;
    return oben > window.innerHeight && document.documentElement.scrollHeight - oben > window.innerHeight;
  });
  assert.ok(mittendrin, 'die Zeile liegt weder im ersten noch im letzten Bildschirm');
  for (const [was, element] of [['Grund', meldung(seite, i)], ['Feld', feld(seite, i)]]) {
    const bild = await imBild(element);
    assert.ok(bild.ok, `${was} der abgelehnten Zeile nicht im Bild (${bild.raender})`);
  }
  assert.equal(await feld(seite, i).getAttribute('title'), null);
  assert.equal(await feld(seite, i).getAttribute('aria-describedby'), `feld-meldung-${id}`);
  assert.equal(await aktiverName(seite), `leistung_${id}`, 'der Fokus steht im abgelehnten Feld');

  await feldBetreten(seite, i, beruehrung);
  await seite.keyboard.insertText('95');
  const [gespeichert] = await Promise.all([autosaveAntwort(seite), feldBetreten(seite, i - 1, beruehrung)]);
  assert.equal(gespeichert.status(), 200);
  await meldung(seite, i).waitFor({ state: 'detached' });
  const markiert = await feld(seite, i).evaluate((f) => [f.classList.contains('feld-abgelehnt'), f.getAttribute('aria-invalid')]);
  assert.deepEqual(markiert, [false, null]);
  assert.equal(leistung(server, 'Name20'), '9.5');
}

test('Telefon: "Speichern" mit abgelehntem Wert weit unten zeigt den Grund in seiner Zeile im Bild', async () => {
  langeRiege(25);
  await pinSetzen(server, PIN);
  await mitBrowser(async (seite) => {
    await seite.goto(geraet.url + '/erfassung/25');
    await pinEingeben(seite, PIN);
    await formularMitAbgelehntemWert(seite, { beruehrung: true });
  }, TELEFON);
});

test('Hauptrechner mit 1300 px: "Speichern" mit abgelehntem Wert zeigt den Grund in seiner Zeile im Bild', async () => {
  langeRiege(26);
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/erfassung/26');
    await formularMitAbgelehntemWert(seite, { beruehrung: false });
  }, HAUPTRECHNER);
});

// Das Programm endet (Update, Strom) oder stuerzt ab, waehrend das Telefon tippt: nach
// dem Neustart geht der Wert von selbst hinaus, und die Sitzung mit PIN gilt noch.
test('Neustart des Programms, auch mit kill -9: der getippte Wert wird gespeichert, ohne PIN und ohne Antippen', async () => {
  let eigener = await starteServer(programm);
  const datenordner = eigener.datenordner;
  const telefon = await anderesGeraet(eigener);
  try {
    await pinSetzen(eigener, PIN);
    einstellungen(eigener, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
    riegeAnlegen(eigener, 3, SPRINT, [['Kaya', 'Yusuf'], ['Müller', 'Anna']]);
    await mitBrowser(async (seite) => {
      await seite.goto(telefon.url + '/erfassung/3');
      await pinEingeben(seite, PIN);
      for (const [i, ende, getippt, gespeichert] of [[0, 'anhalten', '87', '8.7'], [1, 'abschiessen', '91', '9.1']]) {
        await eigener[ende]();
        await antippen(feld(seite, i));
        await seite.keyboard.insertText(getippt);
        await feld(seite, 1 - i).tap();
        await meldungImBild(seite, i, KEINE_VERBINDUNG);
        eigener = await starteServer(programm, { datenordner });
        telefon.umleiten(eigener);
        const nachname = i === 0 ? 'Kaya' : 'Müller';
        await warteBis(() => leistung(eigener, nachname) === gespeichert, `${nachname} nach dem Neustart (${ende})`);
        await meldung(seite, i).waitFor({ state: 'detached' });
        assert.equal(new URL(seite.url()).pathname, riegenPfad(eigener, 3));
      }
    }, TELEFON);
  } finally {
    await telefon.beenden();
    await eigener.beenden();
    rmSync(datenordner, { recursive: true, force: true });
  }
});

test('"Öffnen" neben "Andere Riege:"; der Hinweis nennt am Telefon das Antippen, an der Tastatur die Tasten', async () => {
  sprintriege(23);
  await pinSetzen(server, PIN);
  sql(server, "INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (2, 1, '5b', 24, 0);");
  const [schueler] = sql(server, "SELECT id FROM schueler WHERE nachname = 'Kaya';");
  await mitBrowser(async (seite) => {
    await seite.goto(geraet.url + '/erfassung/23');
    await pinEingeben(seite, PIN);
    const oeffnen = seite.locator('#riege-wechsel-formular').getByRole('button', { name: 'Öffnen' });
    await oeffnen.scrollIntoViewIfNeeded();
    assert.ok((await imBild(oeffnen)).ok);
    await antippen(seite.locator('#riege-wechsel-eingabe'));
    await seite.keyboard.insertText('24');
    const ziel = riegenPfad(server, 24);
    await Promise.all([seite.waitForURL((url) => url.pathname === ziel), oeffnen.tap()]);

    await seite.goto(`${geraet.url}/schueler/${schueler}/ergebnisse`);
    assert.equal(await seite.locator('.hinweis-tastatur').isVisible(), false);
    assert.equal(await seite.locator('.hinweis-beruehrung').textContent(),
      'Feld antippen und Ziffern tippen; jedes Feld speichert sich beim Verlassen selbst · unten mit „Öffnen“ zu einem ' +
      'anderen Teilnehmer');
    assert.equal(await seite.locator('.hinweis-beruehrung').isVisible(), true);
    assert.equal(await seite.locator('#teilnehmer-wechsel-formular').getByRole('button', { name: 'Öffnen' }).isVisible(),
      true);
  }, TELEFON);
  await mitBrowser(async (seite) => {
    await seite.goto(`${server.url}/schueler/${schueler}/ergebnisse`);
    assert.equal(await seite.locator('.hinweis-tastatur').isVisible(), true);
    assert.equal(await seite.locator('.hinweis-beruehrung').isVisible(), false);
  }, HAUPTRECHNER);
});
