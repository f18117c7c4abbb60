// Ein Telefon an der Station (390 x 844, Touch) im Schulnetz, gegen den echten Server
// mit einer Schule aus Klassen mit zwei Jahrgaengen: keine Seite, die eine Station
// braucht, schiebt sich seitlich, und auf den beiden Erfassungsseiten steht jede Zeile
// mit allem, was die Station braucht, im Bild.
//
//   node telefon.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { autosaveAntwort, sql } from './erfassung_hilfen.mjs';
import { anderesGeraet, antippen, formularSenden, mitBrowser, pinSetzen, starteServer } from './hilfen.mjs';
import { schuleAnlegen } from './schule.mjs';

const TELEFON = { breite: 390, hoehe: 844, beruehrung: true };

let server;
let geraet;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node telefon.test.mjs <serverprogramm>');
  server = await starteServer(programm);
  await mitBrowser((seite) => schuleAnlegen(server, seite, [
    ['5a', 'W', [2015, 6], [2016, 5]], ['5a', 'M', [2015, 6], [2016, 4]],
    ['7b', 'W', [2013, 12], [2012, 3]], ['7b', 'M', [2013, 5], [2012, 4], [2014, 2]],
    ['9c', 'M', [2011, 8], [2010, 3]],
  ]));
  geraet = await anderesGeraet(server);
});

after(async () => {
  await geraet?.beenden();
  await server?.beenden();
});

// Die Nummer der groessten Riege einer Kategorie.
function groessteRiege(kategorie) {
  const [zeile] = sql(server, `SELECT r.nummer, COUNT(*) FROM riege r JOIN disziplin d ON d.id = r.disziplin_id
    JOIN teilnahme t ON t.riege_id = r.id WHERE d.kategorie = '${kategorie}' GROUP BY r.id ORDER BY 2 DESC, 1 LIMIT 1;`);
  const [nummer, anzahl] = zeile.split('|');
  return { nummer, anzahl: Number(anzahl) };
}

// Je Zeile die Raender der genannten Teile; ein fehlender Teil ist null.
function zeilenteile(seite, teile) {
  return seite.$$eval('form tbody tr', (zeilen, auswahl) => zeilen.map((zeile) => Object.fromEntries(
    Object.entries(auswahl).map(([name, selektor]) => {
      const elemente = [...zeile.querySelectorAll(selektor)];
      if (elemente.length === 0) return [name, null];
      const r = elemente.map((e) => e.getBoundingClientRect());
      return [name, { links: Math.min(...r.map((x) => x.left)), rechts: Math.max(...r.map((x) => x.right)),
        oben: Math.min(...r.map((x) => x.top)), breite: r[0].width, hoehe: r[0].height, text: elemente[0].textContent }];
    }))), teile);
}

function allesImBild(zeilen, teile, breite) {
  zeilen.forEach((zeile, i) => {
    for (const name of teile) {
      const teil = zeile[name];
      assert.ok(teil, `Zeile ${i + 1}: ${name} fehlt`);
      assert.ok(teil.links >= 0 && teil.rechts <= breite, `Zeile ${i + 1}: ${name} ragt heraus (${teil.links}..${teil.rechts})`);
    }
  });
}

async function seitenbreite(seite) {
  return seite.evaluate(() => [document.scrollingElement.scrollWidth, document.documentElement.clientWidth, window.scrollX]);
}

// Jede Seite, die ein Geraet der Station oeffnen kann: die des Menues, die Formulare,
// die Seiten, die nur der Hauptrechner aendert (ein Telefon sieht sie), die Absagen
// und die Tore (PIN, Sperre).
test('Keine Seite, die eine Station öffnen kann, ist breiter als das Telefon', async () => {
  const [schueler] = sql(server, `SELECT s.id FROM schueler s JOIN teilnahme t ON t.schueler_id = s.id
    WHERE s.nachname = 'Çelik-Weiß' GROUP BY s.id ORDER BY COUNT(*) DESC, s.id LIMIT 1;`);
  const seiten = ['/', '/veranstaltung', '/dashboard', '/erfassung', `/erfassung/${groessteRiege('SPRINT').nummer}`,
    `/erfassung/${groessteRiege('SPRUNG').nummer}`, `/erfassung/${groessteRiege('AUSDAUER').nummer}`,
    `/schueler/${schueler}/ergebnisse`, '/schueler', '/schueler/neu', `/schueler/${schueler}/bearbeiten`,
    `/schueler/${schueler}/loeschen`, '/riegen', '/veranstaltung/riegen-bilden', '/veranstaltung/disziplinen/matrix',
    '/urkunden', '/urkunden/layout', '/bestenliste', '/ergebnisbericht', '/verlauf', '/veranstaltungen', '/selbsttest',
    '/fehlerprotokoll', '/erfassung/abc'];
  const pruefen = async (seite, pfad, status) => {
    const antwort = await seite.goto(geraet.url + pfad);
    if (status) assert.equal(antwort.status(), status, pfad);
    const [scroll, sichtbar, x] = await seitenbreite(seite);
    assert.ok(scroll <= 390, `${pfad}: ${scroll} px breit`);
    assert.equal(sichtbar, 390, pfad);
    assert.equal(x, 0, `${pfad}: seitlich verschoben`);
  };
  await mitBrowser(async (seite) => {
    for (const pfad of seiten) await pruefen(seite, pfad);
  }, TELEFON);
  // Mit PIN die PIN-Seite, mit ausgeschaltetem Netz die Sperrseite.
  try {
    await pinSetzen(server, '123456');
    await mitBrowser(async (seite) => {
      await pruefen(seite, '/erfassung', 200);
      assert.equal(new URL(seite.url()).pathname, '/netzwerk-pin');
      await formularSenden(server, '/veranstaltung/netzwerkzugriff/umschalten', {});
      await pruefen(seite, '/erfassung', 403);
    }, TELEFON);
  } finally {
    await formularSenden(server, '/veranstaltung/netzwerkzugriff/umschalten', { netzwerkzugriff_erlaubt: 'an' });
    await formularSenden(server, '/veranstaltung/netzwerk-pin/entfernen', {});
  }
});

test('Erfassung einer Sprintriege: Nummer, Name, Feld, Haken, Punkte und Messmethode jeder Zeile im Bild', async () => {
  const riege = groessteRiege('SPRINT');
  assert.equal(riege.anzahl, 12);
  await mitBrowser(async (seite) => {
    await seite.goto(geraet.url + '/erfassung/' + riege.nummer);
    const teile = {
      nummer: 'td.nr', nachname: 'td.nachname', vorname: 'td.vorname', feld: 'input[type="text"]',
      haken: '.autosave-haken', punkte: 'td.punkte', messmethode: '.messmethode-zelle label',
    };
    const zeilen = await zeilenteile(seite, teile);
    assert.equal(zeilen.length, 12);
    assert.ok(zeilen.some((z) => z.nachname.text === 'Çelik-Weiß'));
    allesImBild(zeilen, Object.keys(teile), 390);
    // Das Feld bleibt gross genug fuer den Daumen.
    for (const z of zeilen) assert.ok(z.feld.breite >= 110 && z.feld.hoehe >= 40, `Feld ${z.feld.breite} x ${z.feld.hoehe}`);
    assert.deepEqual((await seitenbreite(seite)).slice(1), [390, 0], 'der Fokus im ersten Feld schiebt nichts');

    // Eingetippt und gespeichert wird von 127.0.0.2 aus.
    const name = zeilen[0].nachname.text;
    await antippen(seite.locator('form tbody tr').first().locator('input[type="text"]'));
    await seite.keyboard.insertText('123');
    await Promise.all([autosaveAntwort(seite), seite.locator('form tbody tr').nth(1).locator('input[type="text"]').tap()]);
    const [wert] = sql(server, `SELECT quote(t.leistung) FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
      JOIN riege r ON r.id = t.riege_id WHERE r.nummer = ${riege.nummer} AND s.nachname = '${name}' LIMIT 1;`);
    assert.equal(wert, '12.3');
    assert.deepEqual(sql(server, 'SELECT quelle FROM aenderungsverlauf ORDER BY id DESC LIMIT 1;'), ['Gerät 127.0.0.2']);
  }, TELEFON);
});

test('Ergebnisse eines Teilnehmers: Disziplin, Riege, Feld, Haken, Punkte und Messmethode jeder Zeile im Bild', async () => {
  const schueler = sql(server, "SELECT id FROM schueler WHERE nachname = 'Çelik-Weiß' AND klasse = '7b' ORDER BY id LIMIT 1;")[0];
  await mitBrowser(async (seite) => {
    await seite.goto(`${geraet.url}/schueler/${schueler}/ergebnisse`);
    const teile = {
      disziplin: 'td.disziplin', riege: 'td.riege a', feld: 'input[type="text"]', haken: '.autosave-haken',
      punkte: 'td.punkte', messmethode: 'td.messmethode-zelle',
    };
    const zeilen = await zeilenteile(seite, teile);
    assert.ok(zeilen.length >= 4, `${zeilen.length} Zeilen`);
    allesImBild(zeilen, Object.keys(teile), 390);
    const sprint = await seite.locator('tr:has(.messmethode-radio)').count();
    assert.equal(sprint, 1);
    assert.deepEqual((await seitenbreite(seite)).slice(1), [390, 0]);
  }, TELEFON);
});

test('Teilnehmerliste: Bearbeiten und Löschen jeder Zeile im Bild, der Filter blendet Zeilen aus', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(geraet.url + '/schueler');
    const zeilen = await seite.$$eval('#schueler-tabelle tbody tr', (tr) => tr.map((z) => [...z.querySelectorAll('td, a')]
      .map((e) => e.getBoundingClientRect().right)));
    assert.ok(zeilen.length > 50);
    for (const raender of zeilen) assert.ok(Math.max(...raender) <= 390, `ragt bis ${Math.max(...raender)}`);
    await seite.locator('#schueler-filter').fill('çelik');
    const sichtbar = await seite.locator('#schueler-tabelle tbody tr:visible').count();
    assert.ok(sichtbar > 0 && sichtbar < zeilen.length);
  }, TELEFON);
});
