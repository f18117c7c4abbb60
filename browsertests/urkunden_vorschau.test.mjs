// Das Skript der Urkunden-Vorschau im Browser: die Zeichnung des eingebauten
// Layouts in mm, das Neuzeichnen bei einer neuen Version, ein riesiger Name und die
// Statuszeile, wenn der Server nicht mehr antwortet.
//
//   node urkunden_vorschau.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer, veranstaltungAnlegen } from './hilfen.mjs';

const MM_JE_PT = 25.4 / 72;
let server;
let beendet = false;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node urkunden_vorschau.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  await veranstaltungAnlegen(server);
});

after(async () => {
  if (!beendet) await server?.beenden();
});

// Ein Post der Werte wie vom Editor; die Vorschau zeichnet bei der neuen Version.
async function melden(felder) {
  const antwort = await fetch(server.url + '/urkunden/layout/vorschau-werte', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(felder),
  });
  assert.equal(antwort.status, 200);
}

// Die Texte der Zeichnung mit Anker, Position und Groesse.
function texte(seite) {
  return seite.evaluate(() => Array.from(document.querySelectorAll('#vorschau-zeichnung text'))
    .filter((t) => t.getAttribute('visibility') !== 'hidden')
    .map((t) => ({
      text: t.textContent,
      x: Number(t.getAttribute('x')),
      y: Number(t.getAttribute('y')),
      groesse: Number(t.getAttribute('font-size')),
      anker: t.getAttribute('text-anchor'),
      gruppe: t.parentNode.tagName === 'g' ? t.parentNode.getAttribute('transform') : null,
    })));
}

function nahe(ist, soll) {
  assert.ok(Math.abs(ist - soll) < 1e-6, `${ist} statt ${soll}`);
}

test('Die Zeichnung des eingebauten Layouts: Seite, Texte und Platzhalter in mm', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/urkunden/layout/vorschau');
    await seite.waitForFunction(() => document.querySelectorAll('#vorschau-zeichnung text').length > 0);
    assert.equal(await seite.locator('#vorschau-zeichnung').getAttribute('viewBox'), '0 0 145.25 210');
    assert.equal(await seite.locator('.typ-knopf[data-typ="teilnahme"]').getAttribute('aria-pressed'), 'true');
    const jahr = await seite.evaluate(() => window.VORSCHAU.jahr);
    const alle = await texte(seite);
    const finde = (inhalt) => {
      const t = alle.find((e) => e.text === inhalt);
      assert.ok(t, `"${inhalt}" fehlt in ${JSON.stringify(alle)}`);
      return t;
    };
    const j = finde(jahr);
    assert.deepEqual([j.x, j.y, j.anker], [112, 62.5, 'start']);
    nahe(j.groesse, 12 * MM_JE_PT);
    const punkte = finde('812');
    assert.deepEqual([punkte.x, punkte.y, punkte.anker], [82, 107, 'end']);
    const name = finde('Ole Sommerfeld');
    assert.deepEqual([name.x, name.y, name.anker, name.gruppe], [96, 127, 'middle', null]);
    nahe(name.groesse, 14 * MM_JE_PT);
    const veranstalter = alle.find((e) => e.text.startsWith('Velmar für Sport, '));
    assert.deepEqual([veranstalter.x, veranstalter.y, veranstalter.anker], [54.5, 184, 'start']);
    // Klasse, Stempel und Unterschrift sind im eingebauten Layout aus.
    assert.equal(alle.some((e) => e.text === '7b' || e.text === 'Schulstempel'), false);
    const linien = await seite.evaluate(() => Array.from(document.querySelectorAll('#vorschau-zeichnung line.streichung'))
      .map((l) => ['x1', 'x2', 'y1'].map((a) => Number(l.getAttribute(a)))));
    assert.deepEqual(linien, [[73, 96, 81.5], [73, 96, 92]]);
    assert.equal(await seite.locator('#vorschau-status').textContent(),
      'Die Vorschau folgt dem Formular „Urkunden-Positionen“ im Hauptfenster.');
  });
});

test('Eine neue Version zeichnet neu: Typ, Positionen, Platzhalter, Seite 0 und ein riesiger Name', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/urkunden/layout/vorschau');
    await seite.waitForFunction(() => document.querySelectorAll('#vorschau-zeichnung text').length > 0);

    await melden({ vorschau_typ: 'sieger', sieger__name__x: '70', sieger__schulstempel__aktiv: '1', sieger__seite__breite_mm: '0' });
    await seite.waitForFunction(() =>
      document.querySelector('.typ-knopf[data-typ="sieger"]').getAttribute('aria-pressed') === 'true' &&
      Array.from(document.querySelectorAll('#vorschau-zeichnung text')).some((t) => t.getAttribute('x') === '70'));
    assert.equal(await seite.locator('#vorschau-zeichnung').getAttribute('viewBox'), '0 0 148 210');
    const platzhalter = (await texte(seite)).find((e) => e.text === 'Schulstempel');
    assert.ok(platzhalter);
    assert.equal(platzhalter.anker, 'middle');
    assert.equal(await seite.locator('#vorschau-zeichnung rect[stroke-dasharray="1.5 1"]').count(), 1);

    // Ein Knopf zeigt seinen Typ, bis der Editor einen anderen meldet.
    await seite.click('.typ-knopf[data-typ="ehren"]');
    assert.equal(await seite.locator('.typ-knopf[data-typ="ehren"]').getAttribute('aria-pressed'), 'true');

    // Eine riesige Groesse friert nichts ein; passt der Name auch mit 7 pt nicht, wird er
    // gestaucht und auf x zentriert.
    await seite.selectOption('#vorschau-beispiel', '4');
    await melden({ vorschau_typ: 'teilnahme', teilnahme__name__groesse: '1e17', teilnahme__name__breite_mm: '1' });
    await seite.waitForFunction(() =>
      document.querySelector('.typ-knopf[data-typ="teilnahme"]').getAttribute('aria-pressed') === 'true' &&
      Array.from(document.querySelectorAll('#vorschau-zeichnung g text')).length > 0);
    const name = (await texte(seite)).find((e) => e.gruppe !== null);
    assert.equal(name.text, 'Marie-Luise H. K. van den Bosch');
    nahe(name.groesse, 7 * MM_JE_PT);
    assert.equal(name.anker, 'middle');
    assert.match(name.gruppe, /^translate\(96 0\) scale\(0\.0\d+ 1\)$/);
  });
});

test('Antwortet der Server nicht mehr, meldet die Statuszeile das und die Zeichnung bleibt', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/urkunden/layout/vorschau');
    await seite.waitForFunction(() => document.querySelectorAll('#vorschau-zeichnung text').length > 0);
    const vorher = await seite.locator('#vorschau-zeichnung').innerHTML();
    await server.beenden();
    beendet = true;
    await seite.waitForFunction(() => document.getElementById('vorschau-status').textContent === 'Keine Verbindung zum Kadu-Tool.');
    assert.equal(await seite.locator('#vorschau-status').getAttribute('class'), 'vorschau-status fehler');
    assert.equal(await seite.locator('#vorschau-zeichnung').innerHTML(), vorher);
  });
});
