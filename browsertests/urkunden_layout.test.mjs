// Das Skript des Layout-Editors der Urkunden im Browser: Reiter nach dem Fragment,
// der verzoegerte Post an die Live-Vorschau, "Uebernehmen" und das Hochladen und
// Entfernen des Schulstempels.
//
//   node urkunden_layout.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer, veranstaltungAnlegen } from './hilfen.mjs';

// Ein gueltiges PNG von 1 × 1 Pixel.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node urkunden_layout.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  await veranstaltungAnlegen(server);
});

after(async () => {
  await server?.beenden();
});

// Die Werte der Vorschau, wie das Vorschau-Fenster sie abfragt.
function vorschauWerte(seite) {
  return seite.evaluate(async () => (await fetch('/urkunden/layout/vorschau-werte', { cache: 'no-store' })).json());
}

// Die gesendeten Felder des Vorschau-Posts, der `feld` mit `wert` traegt, sobald der
// Server ihn beantwortet hat, also nachdem er ihn uebernommen hat. (Ein Warten mit
// waitForFunction und async-Pruefung taugt nicht: Playwright nimmt das Versprechen
// selbst als wahr und prueft nur einmal.)
async function vorschauPost(seite, feld, wert) {
  const antwort = await seite.waitForResponse((a) =>
    a.request().method() === 'POST' && new URL(a.url()).pathname === '/urkunden/layout/vorschau-werte' &&
    new URLSearchParams(a.request().postData() ?? '').get(feld) === wert);
  return new URLSearchParams(antwort.request().postData());
}

test('Reiter: das Fragment waehlt, Pfeiltasten laufen im Kreis, das Formular zielt auf den Reiter', async () => {
  await mitBrowser(async (seite) => {
    const sichtbar = () => seite.evaluate(() =>
      Array.from(document.querySelectorAll('[data-bereich]')).filter((b) => !b.hidden).map((b) => b.dataset.bereich));
    await seite.goto(server.url + '/urkunden/layout#sieger');
    assert.deepEqual(await sichtbar(), ['sieger']);
    await seite.goto(server.url + '/urkunden/layout#gibtsnicht');
    assert.deepEqual(await sichtbar(), ['teilnahme']);

    await seite.focus('#reiter-teilnahme');
    await seite.keyboard.press('ArrowLeft');
    assert.deepEqual(await sichtbar(), ['bilder']);
    assert.match(seite.url(), /\/urkunden\/layout#bilder$/);
    await seite.keyboard.press('ArrowRight');
    assert.deepEqual(await sichtbar(), ['teilnahme']);
    await seite.click('#reiter-ehren');
    assert.deepEqual(await sichtbar(), ['ehren']);
    assert.equal(await seite.locator('#layout-formular').getAttribute('action'), '/urkunden/layout#ehren');
    assert.equal(await seite.locator('#reiter-ehren').getAttribute('aria-selected'), 'true');
  });
});

test('Live-Vorschau: nach der letzten Eingabe ein Post mit dem gezeigten Typ; Uebernehmen ohne Papierformat', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/urkunden/layout#sieger');
    const start = await vorschauWerte(seite);
    assert.equal(await seite.locator('#ungespeichert').isHidden(), true);

    const post = vorschauPost(seite, 'sieger__name__x', '33,5');
    await seite.fill('#sieger__name__x', '33,5');
    assert.equal((await post).get('vorschau_typ'), 'sieger');
    const werte = await vorschauWerte(seite);
    assert.ok(werte.version > start.version);
    assert.equal(werte.layout.sieger.name.x, 33.5);
    assert.equal(werte.typ, 'sieger');
    assert.equal(await seite.locator('#ungespeichert').isVisible(), true);

    // Werte von "sieger" nach "ehren", das Papierformat bleibt.
    await seite.fill('#sieger__seite__breite_mm', '99');
    await seite.check('#sieger__klasse__aktiv');
    await seite.click('#reiter-ehren');
    const ehrenBreite = await seite.inputValue('#ehren__seite__breite_mm');
    await seite.selectOption('#quelle-ehren', 'sieger');
    await seite.click('.uebernehmen-knopf[data-ziel="ehren"]');
    const dialog = seite.locator('dialog.bestaetigen-dialog');
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      'Alle Werte außer dem Papierformat von „Siegerurkunde“ übernehmen?');
    const uebernommen = vorschauPost(seite, 'ehren__name__x', '33,5');
    await dialog.locator('button.danger').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await seite.inputValue('#ehren__name__x'), '33,5');
    assert.equal(await seite.inputValue('#ehren__seite__breite_mm'), ehrenBreite);
    assert.equal(await seite.isChecked('#ehren__klasse__aktiv'), true);
    assert.equal((await uebernommen).get('vorschau_typ'), 'ehren');
    const nachher = await vorschauWerte(seite);
    assert.equal(nachher.typ, 'ehren');
    assert.equal(nachher.layout.ehren.name.x, 33.5);
    assert.equal(nachher.layout.ehren.klasse.aktiv, true);
    assert.equal(nachher.layout.ehren.seite.breite_mm, Number(ehrenBreite.replace(',', '.')));
  });
});

test('Bilder: Hochladen zeigt die Vorschau des Servers, eine Ablehnung ihren Text, Entfernen fragt erst', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/urkunden/layout#bilder');
    const box = seite.locator('.bild-box[data-bildfeld="schulstempel"]');
    const status = box.locator('.bild-status');
    assert.equal(await box.locator('.bild-leer').isVisible(), true);
    assert.equal(await box.locator('.bild-entfernen').isHidden(), true);

    await box.locator('input[type="file"]').setInputFiles({ name: 'stempel.txt', mimeType: 'text/plain', buffer: Buffer.from('kein Bild') });
    await seite.waitForFunction(() => document.querySelector('[data-bildfeld="schulstempel"] .bild-status').textContent !== 'Wird hochgeladen …');
    assert.equal(await status.textContent(), 'Datei ist kein gültiges JPEG oder PNG.');
    assert.equal(await box.locator('.bild-leer').isVisible(), true);
    assert.equal(await box.locator('.bild-vorschau').isHidden(), true);

    await box.locator('input[type="file"]').setInputFiles({ name: 'stempel.png', mimeType: 'image/png', buffer: PNG });
    await seite.waitForFunction(() => document.querySelector('[data-bildfeld="schulstempel"] .bild-status').textContent === '✓ Hochgeladen');
    assert.match(await box.locator('.bild-vorschau').getAttribute('src'), /^data:image\/png;base64,/);
    assert.equal(await box.locator('.datei-beschriftung').textContent(), 'Bild ersetzen');
    assert.equal(await box.locator('.bild-entfernen').isVisible(), true);
    assert.equal(await box.locator('input[type="file"]').inputValue(), '');
    assert.equal((await vorschauWerte(seite)).bilder.schulstempel, true);

    await box.locator('.bild-entfernen').click();
    const dialog = seite.locator('dialog.bestaetigen-dialog');
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(), 'Aktuelles Schulstempel-Bild wirklich entfernen?');
    await dialog.locator('button.danger').click();
    await seite.waitForFunction(() => document.querySelector('[data-bildfeld="schulstempel"] .bild-status').textContent === '✓ Entfernt');
    assert.equal(await box.locator('.bild-leer').isVisible(), true);
    assert.equal(await box.locator('.datei-beschriftung').textContent(), 'Bild hochladen');
    assert.equal(await box.locator('.bild-entfernen').isHidden(), true);
    assert.equal((await vorschauWerte(seite)).bilder.schulstempel, false);
  });
});

test('Vorschau-Fenster: im Browser ein Popup mit der Vorschau, im Programmfenster "/__vorschau__"', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/urkunden/layout');
    const [fenster] = await Promise.all([seite.waitForEvent('popup'), seite.click('#vorschau-oeffnen')]);
    await fenster.waitForLoadState();
    assert.equal(new URL(fenster.url()).pathname, '/urkunden/layout/vorschau');
    assert.equal(await fenster.evaluate(() => window.name), 'kadu_urkunden_vorschau');
    await fenster.close();

    await seite.evaluate(() => { window.kaduApp = true; });
    await Promise.all([seite.waitForURL(/\/__vorschau__$/), seite.click('#vorschau-oeffnen')]);
  });
});
