// "Nach Updates suchen" hinter einem Uplink, der nie antwortet (ein Proxy auf Loopback,
// der annimmt und schweigt): das Telefon tippt den Link unten auf einer Stationsseite und
// den Knopf und hoert sofort, dass geprueft wird; der Hauptrechner wartet auf das
// Ergebnis, und das Telefon bekommt beim naechsten Tippen dasselbe, ohne neuen Abruf.
//
//   node update.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, test } from 'node:test';

import { anderesGeraet, mitBrowser, starteServer, warteBis } from './hilfen.mjs';

const TELEFON = { breite: 390, hoehe: 844, beruehrung: true };
const LAEUFT = 'Es wird gerade nach Updates gesucht. Bitte gleich noch einmal auf „Nach Updates suchen“ klicken.';
const NICHT_ERREICHBAR = 'updates.kadu-tool.de ist nicht erreichbar - besteht eine Internetverbindung? '
  + 'Kadu-Tool selbst funktioniert auch ohne Internet ganz normal weiter.';

let server;
let geraet;
let proxy;
const angenommen = new Set();
let anzahl = 0;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node update.test.mjs <serverprogramm>');
  proxy = createServer((verbindung) => {
    anzahl += 1;
    angenommen.add(verbindung);
    verbindung.on('error', () => {});
    verbindung.on('close', () => angenommen.delete(verbindung));
  });
  await new Promise((fertig) => proxy.listen(0, '127.0.0.1', fertig));
  server = await starteServer(programm, {
    umgebung: {
      ALL_PROXY: '', all_proxy: '', HTTPS_PROXY: `http://127.0.0.1:${proxy.address().port}`, https_proxy: '',
      NO_PROXY: '', no_proxy: '',
    },
  });
  geraet = await anderesGeraet(server);
});

after(async () => {
  for (const v of angenommen) v.destroy();
  await geraet?.beenden();
  await server?.beenden();
  await new Promise((fertig) => proxy.close(fertig));
});

async function ergebnis(seite) {
  const kasten = seite.locator('#programmversion [role="status"]');
  return { klasse: await kasten.getAttribute('class'), text: (await kasten.locator('p').first().textContent()).trim() };
}

test('Telefon und Hauptrechner: eine Pruefung fuer beide, das Telefon wartet nie auf sie', async () => {
  await mitBrowser(async (telefon) => {
    await telefon.goto(geraet.url + '/erfassung');
    await Promise.all([telefon.waitForURL(/\/veranstaltung#programmversion$/),
      telefon.getByRole('link', { name: 'Nach Updates suchen' }).tap()]);
    const knopf = telefon.getByRole('button', { name: 'Nach Updates suchen' });
    await Promise.all([telefon.waitForEvent('load'), knopf.tap()]);
    assert.deepEqual(await ergebnis(telefon), { klasse: 'update-ergebnis update-ergebnis--laeuft', text: LAEUFT });
    assert.equal(await telefon.getByText('Download-Seite selbst öffnen').count(), 0);
    await warteBis(() => anzahl === 1, 'der Abruf am Proxy');

    // Der Uplink bricht die Verbindung ab: der Hauptrechner bekommt das Ergebnis (laeuft die
    // Pruefung noch, wartet er auf sie).
    for (const v of angenommen) v.destroy();
    await mitBrowser(async (hauptrechner) => {
      await hauptrechner.goto(server.url + '/veranstaltung');
      await Promise.all([hauptrechner.waitForEvent('load'),
        hauptrechner.getByRole('button', { name: 'Nach Updates suchen' }).click()]);
      assert.deepEqual(await ergebnis(hauptrechner),
        { klasse: 'update-ergebnis update-ergebnis--fehler', text: NICHT_ERREICHBAR });
      assert.equal(await hauptrechner.getByRole('link', { name: 'Download-Seite selbst öffnen' }).count(), 1);
    }, { breite: 1300 });

    await Promise.all([telefon.waitForEvent('load'), knopf.tap()]);
    assert.deepEqual(await ergebnis(telefon), { klasse: 'update-ergebnis update-ergebnis--fehler', text: NICHT_ERREICHBAR });
    assert.equal(anzahl, 1);
  }, TELEFON);
});
