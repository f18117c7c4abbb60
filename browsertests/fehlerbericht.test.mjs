// Der Kopierknopf des Fehlerberichts in Chromium: mit erlaubter Zwischenablage,
// mit verweigerter, und ohne Zwischenablage ueber den Kopierbefehl.
//
//   node fehlerbericht.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

const KOPIERT = 'In die Zwischenablage kopiert.';
const VON_HAND = 'Konnte nicht automatisch kopiert werden - der Text ist markiert, bitte mit Strg+C bzw. Cmd+C kopieren.';
// Mit Markup im Text: es muss als Text im Feld stehen, nie als Element.
const BERICHT = '==== Fehlerbericht 20260618-100000-abcd ====\nFehler: <b>kaputt</b> & mehr, äöü\n' +
  '==== Ende 20260618-100000-abcd ====\n';

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node fehlerbericht.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  mkdirSync(join(server.datenordner, 'protokoll'), { recursive: true });
  writeFileSync(join(server.datenordner, 'protokoll', 'error.log'), 'alt\n' + BERICHT + '\n\n');
});

after(async () => {
  await server?.beenden();
});

async function status(seite) {
  await seite.waitForFunction(() => document.getElementById('kopieren-status').textContent !== '');
  return seite.textContent('#kopieren-status');
}

// Ob der ganze Bericht markiert ist.
function ganzMarkiert(seite) {
  return seite.evaluate(() => {
    const feld = document.getElementById('fehlerbericht');
    return document.activeElement === feld && feld.selectionStart === 0 && feld.selectionEnd === feld.value.length;
  });
}

test('Zwischenablage erlaubt: der Bericht landet darin', async () => {
  await mitBrowser(async (seite) => {
    await seite.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await seite.goto(server.url + '/fehlerprotokoll');
    assert.equal(await seite.inputValue('#fehlerbericht'), BERICHT);
    assert.equal(await seite.locator('#fehlerbericht b').count(), 0);
    await seite.click('#kopieren-knopf');
    assert.equal(await status(seite), KOPIERT);
    assert.equal(await seite.evaluate(() => navigator.clipboard.readText()), BERICHT);
  });
});

test('Zwischenablage verweigert: der Text bleibt markiert', async () => {
  await mitBrowser(async (seite) => {
    const cdp = await seite.context().newCDPSession(seite);
    await cdp.send('Browser.setPermission', {
      permission: { name: 'clipboard-write' }, setting: 'denied', origin: server.url,
    });
    await seite.goto(server.url + '/fehlerprotokoll');
    await seite.click('#kopieren-knopf');
    assert.equal(await status(seite), VON_HAND);
    assert.equal(await ganzMarkiert(seite), true);
  });
});

test('Ohne Zwischenablage: der Kopierbefehl, und wenn er scheitert, markiert', async () => {
  for (const [befehlKlappt, erwartet] of [[true, KOPIERT], [false, VON_HAND]]) {
    await mitBrowser(async (seite) => {
      await seite.addInitScript((klappt) => {
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
        window.__kopierbefehle = 0;
        document.execCommand = (befehl) => {
          if (befehl === 'copy') window.__kopierbefehle += 1;
          return klappt;
        };
      }, befehlKlappt);
      await seite.goto(server.url + '/fehlerprotokoll');
      await seite.click('#kopieren-knopf');
      assert.equal(await status(seite), erwartet);
      assert.equal(await seite.evaluate(() => window.__kopierbefehle), 1);
      assert.equal(await ganzMarkiert(seite), true);
    });
  }
});

test('Ein Klick in den Bericht markiert ihn ganz', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/fehlerprotokoll');
    await seite.click('#fehlerbericht');
    assert.equal(await ganzMarkiert(seite), true);
  });
});
