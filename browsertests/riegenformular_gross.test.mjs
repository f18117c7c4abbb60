// Das Formular einer Riege mit 500 Teilnehmern (lange Namen, siebenstellige Ids, jede
// Zeile mit Wert und elektronischer Messung) wird gespeichert, waehrend vier feindliche
// Adressen mit je zwei langsamen Koerpern von 2 MB alle grossen Plaetze des Hauptrechners
// halten: am Telefon (390 x 844, Touch, ueber das Menue zur Riege) und am Rechner einer
// Station (1300 px). Der Test nennt, wie viele Bytes Chromium je Zeile sendet.
//
//   node riegenformular_gross.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { after, before, test } from 'node:test';

import { HAUPTRECHNER, TELEFON, einstellungen, feld, neuGeladen, sql } from './erfassung_hilfen.mjs';
import { anderesGeraet, antippen, mitBrowser, starteServer, warteBis } from './hilfen.mjs';

const ZEILEN = 500;
const NUMMER = 7;
// Die Grenze kleiner Koerper des Riegenformulars (kadu-server/routen.hpp).
const KLEIN_BIS = 256 * 1024;
// So gross sind die Koerper, die der Adapter ohne Angabe der Route klein nennt.
const ADAPTER_KLEIN_BIS = 16 * 1024;

let server;
let telefon;
let station;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node riegenformular_gross.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  telefon = await anderesGeraet(server, { adresse: '127.0.0.2' });
  station = await anderesGeraet(server, { adresse: '127.0.0.3' });
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'hundertstel' });
  sql(server, `DELETE FROM teilnahme; DELETE FROM riege; DELETE FROM schueler; DELETE FROM disziplin;
    INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, altersklasse_von,
      altersklasse_bis) VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', 'W', 9, 12);
    INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (1, 1, '5a', ${NUMMER}, 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ZEILEN})
    INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer)
      SELECT 1000000 + i, 'Marie Charlotte', 'Zimmermann-Großkopf ' || i, '5a', 'W', 2015, 0, i FROM n;
    INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, messmethode, aenderung)
      SELECT id, id, 1, 10.0 + (id % 97) / 100.0, 'ELEKTRONISCH', 1234567 FROM schueler;`);
});

after(async () => {
  await telefon?.beenden();
  await station?.beenden();
  await server?.beenden();
});

// Langsame Koerper anderer Adressen: Kopf mit "Expect: 100-continue", nach dem "100 Continue"
// (dem grossen Platz) ein Byte je Sekunde, nie das letzte. Endet eine Verbindung (408 nach
// ihrer Frist), oeffnet die Adresse eine neue.
function langsameKoerper(adressen, jeAdresse) {
  const kopf = `POST /erfassung/riege/1 HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n` +
    'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n';
  const mitPlatz = new Set();
  const offen = new Set();
  let ende = false;
  const oeffnen = (adresse, nr) => {
    const name = `${adresse}/${nr}`;
    const verbindung = connect({ host: '127.0.0.1', port: server.port, localAddress: adresse });
    offen.add(verbindung);
    let tropfen;
    verbindung.on('connect', () => verbindung.write(kopf));
    verbindung.on('data', (daten) => {
      if (tropfen || !daten.toString('latin1').startsWith('HTTP/1.1 100')) return;
      mitPlatz.add(name);
      tropfen = setInterval(() => verbindung.write(' '), 1000);
    });
    verbindung.on('error', () => {});
    verbindung.on('close', () => {
      clearInterval(tropfen);
      offen.delete(verbindung);
      if (!ende) oeffnen(adresse, nr);
    });
  };
  for (const adresse of adressen) for (let i = 0; i < jeAdresse; i++) oeffnen(adresse, i);
  return {
    alleMitPlatz: () => mitPlatz.size === adressen.length * jeAdresse,
    beenden() {
      ende = true;
      for (const verbindung of offen) verbindung.destroy();
    },
  };
}

// Die Koerper der Formulare, die die Seite an den Server schickt.
function formulareMerken(seite) {
  const koerper = [];
  seite.on('request', (anfrage) => {
    if (anfrage.method() === 'POST' && /\/erfassung\/riege\/1$/.test(anfrage.url())) {
      koerper.push(anfrage.postDataBuffer()?.length ?? 0);
    }
  });
  return koerper;
}

// Die Seite sagt "✓ Gespeichert", und die Zeilen (nach ihrer Stelle auf der Seite) haben den Wert.
async function gespeichertPruefen(seite, wert, zeilen) {
  assert.equal(await seite.locator('#gespeichert-meldung').textContent(), '✓ Gespeichert');
  assert.deepEqual(await seite.locator('.flash-error').allTextContents(), []);
  for (const zeile of zeilen) {
    const id = Number(await feld(seite, zeile).getAttribute('data-teilnahme-id'));
    assert.deepEqual(sql(server, `SELECT quote(leistung) FROM teilnahme WHERE id = ${id};`), [wert], `Zeile ${zeile + 1}`);
  }
}

test('500 Zeilen speichern am Telefon, waehrend alle grossen Plaetze belegt sind', async () => {
  const feindlich = langsameKoerper(['127.0.0.20', '127.0.0.21', '127.0.0.22', '127.0.0.23'], 2);
  try {
    await warteBis(feindlich.alleMitPlatz, 'alle acht grossen Plaetze belegt', 60000);
    await mitBrowser(async (seite) => {
      const koerper = formulareMerken(seite);
      await seite.goto(`${telefon.url}/`);
      await seite.locator('#nav-umschalter').tap();
      await Promise.all([seite.waitForURL(/\/erfassung$/),
        seite.getByRole('link', { name: 'Erfassung', exact: true }).tap()]);
      await antippen(seite.locator('#riegen-suche-nummer'));
      await seite.keyboard.type(String(NUMMER));
      await Promise.all([seite.waitForURL(/\/erfassung\/riege\/1$/),
        seite.getByRole('button', { name: 'Riege öffnen' }).tap()]);
      assert.equal(await seite.locator('form#erfassung-formular input[type="text"]').count(), ZEILEN);

      await antippen(feld(seite, ZEILEN - 1));
      await seite.keyboard.type('1111');
      await neuGeladen(seite, () => seite.getByRole('button', { name: 'Speichern', exact: true }).tap());
      await gespeichertPruefen(seite, '11.11', [ZEILEN - 1]);

      assert.equal(koerper.length, 1);
      const [bytes] = koerper;
      console.log(`Riegenformular mit ${ZEILEN} Zeilen: ${bytes} Bytes, ${(bytes / ZEILEN).toFixed(1)} je Zeile`);
      assert.ok(bytes > ADAPTER_KLEIN_BIS, `${bytes} Bytes`);
      assert.ok(bytes * 3 < KLEIN_BIS, `${bytes} Bytes: 500 Zeilen haben dreifach Platz`);
    }, TELEFON);
  } finally {
    feindlich.beenden();
  }
});

test('500 Zeilen speichern am Rechner einer Station (1300 px), waehrend alle grossen Plaetze belegt sind',
  async () => {
    const feindlich = langsameKoerper(['127.0.0.24', '127.0.0.25', '127.0.0.26', '127.0.0.27'], 2);
    try {
      await warteBis(feindlich.alleMitPlatz, 'alle acht grossen Plaetze belegt', 60000);
      await mitBrowser(async (seite) => {
        await seite.goto(`${station.url}/erfassung/riege/1`);
        await feld(seite, 0).click();
        await seite.keyboard.type('1234');
        await feld(seite, ZEILEN - 1).click();
        await seite.keyboard.type('1234');
        await neuGeladen(seite, () => seite.getByRole('button', { name: 'Speichern', exact: true }).click());
        await gespeichertPruefen(seite, '12.34', [0, ZEILEN - 1]);
      }, HAUPTRECHNER);
    } finally {
      feindlich.beenden();
    }
  });
