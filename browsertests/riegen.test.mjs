// Die Riegenseiten im Browser: die Reihenfolge der Kriterien mit ▲/▼ geht so an
// die Riegenbildung, und die Druckansicht druckt je Riege eine Seite.
//
//   node riegen.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { einstellungen } from './erfassung_hilfen.mjs';
import { mitBrowser, starteServer } from './hilfen.mjs';

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node riegen.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

// SQL auf der Datenbank der einen Veranstaltung, mit dem Schluessel des Datenordners.
function sql(befehle) {
  const ordner = join(server.datenordner, 'veranstaltungen');
  const veranstaltung = readdirSync(ordner, { withFileTypes: true }).find((e) => e.isDirectory());
  const schluessel = readFileSync(join(server.datenordner, '.db_schluessel'), 'utf8').trim();
  const ausgabe = execFileSync('sqlcipher', ['-batch', '-noheader', join(ordner, veranstaltung.name, 'kadu.db')], {
    input: `PRAGMA key = "x'${schluessel}'";\n${befehle}\n`,
    encoding: 'utf8',
  });
  return ausgabe.split('\n').filter((zeile) => zeile !== '' && zeile !== 'ok');
}

function eineSchule() {
  const jahrgang = new Date().getFullYear() - 11;
  const zeilen = [];
  for (const [i, klasse, geschlecht] of [[0, '5a', 'W'], [1, '5a', 'M'], [2, '5b', 'W'], [3, '5b', 'M']]) {
    for (const n of [1, 2]) zeilen.push(`('V${i}${n}', 'Name${i}${n}', '${klasse}', '${geschlecht}', ${jahrgang}, 0, 0)`);
  }
  sql(`INSERT INTO disziplin (config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, altersklasse_von,
         altersklasse_bis, kennwert) VALUES
         ('sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', 'W', 9, 12, '50m'),
         ('sprint_50m_m_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', 'M', 9, 12, '50m');
       INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES ${zeilen.join(', ')};`);
}

// Die Zeilen der Kriterien von oben nach unten: Beschriftung, Haken, ▲ und ▼ bedienbar.
function kriterien(seite) {
  return seite.$$eval('#kriterien-container .kriterium-zeile', (zeilen) => zeilen.map((z) => [
    z.querySelector('.kriterium-name').textContent,
    z.querySelector('input').checked,
    !z.querySelector('[data-richtung="hoch"]').disabled,
    !z.querySelector('[data-richtung="runter"]').disabled,
  ]));
}

const reihenfolge = (seite) => seite.locator('#sortier-info').textContent();
const kriterium = (seite, name) => seite.locator('.kriterium-zeile')
  .filter({ has: seite.locator('.kriterium-name', { hasText: new RegExp(`^${name}$`) }) });
const pfeil = (seite, name, richtung) => kriterium(seite, name).locator(`[data-richtung="${richtung}"]`);

test('▲/▼ ordnen die Kriterien; die Riegen entstehen in der gezeigten Reihenfolge', async () => {
  eineSchule();
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltung/riegen-bilden');
    assert.deepEqual(await kriterien(seite), [
      ['Klasse', true, false, true], ['Disziplin', true, true, true],
      ['Geschlecht', true, true, true], ['Altersklasse', true, true, false],
    ]);
    assert.equal(await reihenfolge(seite), 'Aktuelle Reihenfolge: Klasse » Disziplin » Geschlecht » Altersklasse');

    await pfeil(seite, 'Geschlecht', 'hoch').click();
    await pfeil(seite, 'Geschlecht', 'hoch').click();
    await pfeil(seite, 'Klasse', 'runter').click();
    assert.deepEqual((await kriterien(seite)).map((k) => k[0]), ['Geschlecht', 'Disziplin', 'Klasse', 'Altersklasse']);
    assert.deepEqual((await kriterien(seite))[0].slice(2), [false, true]);

    for (const name of ['Geschlecht', 'Disziplin', 'Klasse', 'Altersklasse']) {
      await kriterium(seite, name).locator('input').uncheck();
    }
    assert.equal(await reihenfolge(seite), 'Kein Kriterium ausgewählt - bitte mindestens eines auswählen.');
    assert.equal(await seite.locator('#sortier-info strong').textContent(), 'Kein Kriterium ausgewählt');
    for (const name of ['Geschlecht', 'Klasse']) {
      await kriterium(seite, name).locator('input').check();
    }
    assert.equal(await reihenfolge(seite), 'Aktuelle Reihenfolge: Geschlecht » Klasse');

    await Promise.all([
      seite.waitForURL((url) => url.pathname === '/veranstaltung' && url.hash === '#riegen-section'),
      seite.click('button[type="submit"].primary'),
    ]);
  });
  assert.deepEqual(sql('SELECT DISTINCT kriterien FROM riege;'), ['["geschlecht", "klasse"]']);
  assert.deepEqual(sql('SELECT klasse FROM riege ORDER BY nummer;'), ['m - 5a', 'm - 5b', 'w - 5a', 'w - 5b']);
});

test('Die Druckansicht druckt je Riege eine A4-Seite mit Sportfest und Datum, ohne Kopf und Knopf', async () => {
  einstellungen(server, { veranstaltungsname: 'Sportfest der Lindenschule', datum: '03.07.2026' });
  const ablage = mkdtempSync(join(tmpdir(), 'kadu-riegen-pdf-'));
  try {
    const pdf = join(ablage, 'riegen.pdf');
    await mitBrowser(async (seite) => {
      await seite.goto(server.url + '/riegen');
      assert.equal(await seite.locator('h1').textContent(), 'Riegen (4)');
      assert.equal(await seite.locator('.messmethode-zeile').first().isVisible(), false);
      // Das Papier waehlt das Blatt selbst; die Ueberschrift druckt schwarz, nicht als Link.
      await seite.pdf({ path: pdf, preferCSSPageSize: true });
      await seite.emulateMedia({ media: 'print' });
      const ueberschrift = await seite.locator('#riege-1 h2 a').evaluate((a) => {
        const stil = getComputedStyle(a);
        return [stil.color, stil.textDecorationLine];
      });
      assert.deepEqual(ueberschrift, ['rgb(0, 0, 0)', 'none']);
      await seite.emulateMedia({ media: 'screen' });
      assert.equal(await seite.locator('.riegenblatt-veranstaltung').first().isVisible(), false);

      // Ein Klick auf eine Zeile oeffnet die Ergebnisse des Teilnehmers.
      const zeile = seite.locator('#riege-1 tr.riegen-zeile').first();
      const ziel = await zeile.getAttribute('data-href');
      assert.match(ziel, /^\/schueler\/\d+\/ergebnisse\?von=riegen&riege=1$/);
      await Promise.all([seite.waitForURL((url) => url.pathname + url.search === ziel), zeile.click()]);
    });
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    assert.match(info, /^Pages:\s+4$/m);
    assert.match(info, /^Page size:.* pts \(A4\)$/m);
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    const seiten = text.split('\f').filter((s) => s.trim() !== '');
    assert.equal(seiten.length, 4);
    seiten.forEach((s, i) => {
      assert.match(s, new RegExp(`Riege ${i + 1}\\b`));
      assert.match(s, /Sprint \| 50m \| 9–12 Jahre \| (Jungen|Mädchen) \| Klasse 5[ab]/);
      assert.match(s, /Messmethode:\s+□\s+manuell\s+□\s+elektronisch/);
      assert.match(s, /#\s+Nr\.\s+Nachname\s+Vorname\s+Klasse\s+Ergebnis/);
      assert.match(s, /Sportfest der Lindenschule, 03\.07\.2026/);
    });
    assert.match(seiten[0], /Sprint \| 50m \| 9–12 Jahre \| Jungen \| Klasse 5a/);
    assert.doesNotMatch(text, /Riegen \(4\)|Drucken/);
  } finally {
    rmSync(ablage, { recursive: true, force: true });
  }
});
