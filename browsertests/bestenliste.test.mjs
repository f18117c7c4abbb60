// Die Skripte der Bestenliste und des Ergebnisberichts im Browser: Spalten sortieren
// (deutsch, stabil, per Tastatur), nach dem Drucken die offenen Gruppen wiederherstellen
// (afterprint oder nach 2000 ms die erste Bedienung), die Ansicht ueber einen
// Seitenwechsel merken, und der Druckvermerk des Berichts.
//
// Die Bestenliste braucht Teilnehmer mit Ergebnissen; die Gruppen kommen darum aus
// einer kleinen Seite im Aufbau der Vorlage, die Skripte vom echten Server.
//
//   node bestenliste.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node bestenliste.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

function zeile(rang, nachname, vorname, punkte, urkunde, wert) {
  return `<tr><td class="zahl" data-sortwert="${rang}">${rang}</td><td>${nachname}</td><td>${vorname}</td>` +
    `<td class="zahl" data-sortwert="${punkte}">${punkte}</td><td data-sortwert="${wert}">${urkunde}</td></tr>`;
}

function gruppe(name, offen, inhalt = '') {
  return `<details class="bestenliste-gruppe"${offen ? ' open' : ''}>
  <summary>${name} · 4 Teilnehmer</summary>
  <div class="gruppe-inhalt"><button type="button" class="button secondary liste-drucken">Diese Liste drucken</button>${inhalt}</div>
</details>`;
}

const TABELLE = `<table class="bestenliste-tabelle sortierbar">
  <thead><tr><th class="zahl" data-sortierung="zahl" data-start="aufsteigend" aria-sort="ascending">Rang</th>` +
  `<th data-sortierung="text">Nachname</th><th data-sortierung="text">Vorname</th>` +
  `<th class="zahl" data-sortierung="zahl">Punkte</th><th data-sortierung="zahl">Urkunde</th></tr></thead>
  <tbody>${[
    zeile(1, 'Özdemir', 'Ali', 30, 'Ehrenurkunde', 3),
    zeile(2, 'Adler', 'Bo', 25, 'Siegerurkunde', 2),
    zeile(2, 'berg', 'Cy', 25, 'Siegerurkunde', 2),
    zeile(4, 'Zander', 'Di', 20, 'Teilnahmeurkunde', 1),
  ].join('')}</tbody></table>`;

function probeseite() {
  return `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Bestenliste</title></head><body>
<nav style="position: fixed; top: 0"><a class="ansicht-link" id="wechsel" href="/probe/bestenliste?gruppierung=klassenstufe">Klassenstufe</a></nav>
<button type="button" id="alle-drucken">Alle Listen drucken</button>
${gruppe('5a', true, TABELLE)}
${gruppe('5b (weiblich)', false)}
${gruppe('10a', false)}
<div style="height: 3000px"></div>
<script src="/static/js/bestenliste.js" defer></script>
<script src="/static/js/tabellen_sortierung.js" defer></script>
</body></html>`;
}

// Die Probeseite unter der Adresse des Servers: die Skripte kommen von ihm.
async function probe(seite) {
  await seite.route(server.url + '/probe/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: probeseite() }));
  await seite.goto(server.url + '/probe/bestenliste');
  // Druckaufrufe zaehlen und den Stand der Gruppen dabei festhalten.
  await seite.evaluate(() => {
    window.druckstaende = [];
    window.print = () => {
      window.druckstaende.push({
        offen: [...document.querySelectorAll('details.bestenliste-gruppe')].map((g) => g.open),
        einzeln: document.body.classList.contains('druck-einzeln'),
        ziel: [...document.querySelectorAll('details.druck-ziel')].length,
      });
    };
  });
}

const offen = (seite) => seite.evaluate(() =>
  [...document.querySelectorAll('details.bestenliste-gruppe')].map((g) => g.open));
const namen = (seite) => seite.evaluate(() =>
  [...document.querySelectorAll('table.sortierbar tbody tr')].map((z) => z.cells[1].textContent));
const markierung = (seite) => seite.evaluate(() =>
  [...document.querySelectorAll('table.sortierbar th')].map((k) => k.getAttribute('aria-sort')));

test('Sortieren: Zahlen erst absteigend, Namen deutsch ohne Gross und Akzente, stabil, auch per Tastatur', async () => {
  await mitBrowser(async (seite) => {
    await probe(seite);
    assert.deepEqual(await markierung(seite), ['ascending', 'none', 'none', 'none', 'none']);
    const punkte = seite.getByRole('button', { name: 'Punkte', exact: true });

    await punkte.click();
    assert.deepEqual(await namen(seite), ['Özdemir', 'Adler', 'berg', 'Zander']);
    assert.deepEqual(await markierung(seite), ['none', 'none', 'none', 'descending', 'none']);
    await punkte.click();
    assert.deepEqual(await namen(seite), ['Zander', 'Adler', 'berg', 'Özdemir']);
    assert.equal((await markierung(seite))[3], 'ascending');

    await seite.getByRole('button', { name: 'Nachname', exact: true }).click();
    assert.deepEqual(await namen(seite), ['Adler', 'berg', 'Özdemir', 'Zander']);

    // Die Rangspalte gilt von Anfang an als aufsteigend sortiert: erst einmal woanders,
    // dann per Tastatur zurueck zum Rang, der aufsteigend beginnt.
    await seite.getByRole('button', { name: 'Urkunde', exact: true }).focus();
    await seite.keyboard.press('Enter');
    assert.deepEqual(await namen(seite), ['Özdemir', 'Adler', 'berg', 'Zander']);
    await seite.getByRole('button', { name: 'Rang', exact: true }).focus();
    await seite.keyboard.press(' ');
    assert.deepEqual(await namen(seite), ['Özdemir', 'Adler', 'berg', 'Zander']);
    assert.equal((await markierung(seite))[0], 'ascending');
  });
});

test('Drucken: eine Gruppe allein, danach der alte Stand bei afterprint', async () => {
  await mitBrowser(async (seite) => {
    await probe(seite);
    await seite.locator('details.bestenliste-gruppe').nth(1).locator('summary').click();
    assert.deepEqual(await offen(seite), [true, true, false]);
    await seite.locator('details.bestenliste-gruppe').nth(2).locator('button.liste-drucken').evaluate((b) => b.click());
    const [stand] = await seite.evaluate(() => window.druckstaende);
    assert.deepEqual(stand, { offen: [true, true, true], einzeln: true, ziel: 1 });

    await seite.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.deepEqual(await offen(seite), [true, true, false]);
    assert.equal(await seite.evaluate(() => document.body.classList.contains('druck-einzeln')), false);
    assert.equal(await seite.locator('details.druck-ziel').count(), 0);
  });
});

test('Drucken: ohne afterprint genuegt nach 2000 ms die erste Bedienung', async () => {
  await mitBrowser(async (seite) => {
    // Die Uhr der Seite steht, bis der Test sie weiterdreht.
    await seite.clock.install({ time: new Date('2026-06-14T08:00:00') });
    await seite.clock.pauseAt(new Date('2026-06-14T08:00:01'));
    await probe(seite);
    await seite.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    await seite.locator('#alle-drucken').click();
    assert.deepEqual((await seite.evaluate(() => window.druckstaende))[0].offen, [true, true, true]);

    // Vor Ablauf der Wartezeit aendert eine Taste nichts.
    await seite.clock.runFor(1999);
    await seite.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
    assert.deepEqual(await offen(seite), [true, true, true]);
    await seite.clock.runFor(1);
    await seite.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
    assert.deepEqual(await offen(seite), [true, false, false]);
  });
});

test('Ansicht: offene Gruppen und Bildlauf ueberleben den Wechsel der Gruppierung einmal', async () => {
  await mitBrowser(async (seite) => {
    await probe(seite);
    await seite.locator('details.bestenliste-gruppe').nth(0).locator('summary').click();
    await seite.locator('details.bestenliste-gruppe').nth(1).locator('summary').click();
    await seite.evaluate(() => window.scrollTo(0, 400));
    await Promise.all([seite.waitForURL(/gruppierung=klassenstufe$/), seite.locator('#wechsel').click()]);
    await seite.waitForFunction(() => document.readyState === 'complete');
    assert.deepEqual(await offen(seite), [false, true, false]);
    assert.equal(await seite.evaluate(() => window.scrollY), 400);
    assert.equal(await seite.evaluate(() => window.sessionStorage.getItem('kadu-bestenliste-ansicht')), null);

    // Ein zerstoerter Eintrag laesst die Seite, wie sie kommt.
    await seite.evaluate(() => window.sessionStorage.setItem('kadu-bestenliste-ansicht', '{kaputt'));
    await seite.reload();
    assert.deepEqual(await offen(seite), [true, false, false]);
  });
});

test('Ergebnisbericht: "Drucken" vermerkt den Druck beim Server und oeffnet den Druckdialog', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltungen');
    const angelegt = await seite.evaluate(async () => (await fetch('/veranstaltungen/neu', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ veranstaltungsname: 'Berichtsprobe' }),
    })).url);
    assert.match(angelegt, /\/veranstaltung$/);
    await seite.goto(server.url + '/ergebnisbericht');
    await seite.evaluate(() => {
      window.gedruckt = 0;
      window.print = () => { window.gedruckt += 1; };
    });
    const [vermerk] = await Promise.all([
      seite.waitForResponse((a) => a.url().endsWith('/ergebnisbericht/gedruckt-markieren')),
      seite.locator('#bericht-drucken').click(),
    ]);
    assert.equal(vermerk.request().method(), 'POST');
    assert.equal(vermerk.status(), 204);
    assert.equal(await seite.evaluate(() => window.gedruckt), 1);
  });
});
