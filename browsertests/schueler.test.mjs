// Die Skripte der Teilnehmerseiten im Browser: der Filter und der Zeilenklick der
// Liste, die Riegenvorschau des Formulars (300 ms nach der letzten Eingabe, nur die
// Antwort auf die neueste Frage, Namen als Text) und das Feld zu zwei Disziplinen.
//
//   node schueler.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node schueler.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

// Legt Teilnehmer ueber das Formular der Seite an (aus der Seite heraus, wie ein Browser).
async function anlegen(seite, teilnehmer) {
  await seite.goto(server.url + '/schueler/neu');
  for (const t of teilnehmer) {
    const status = await seite.evaluate(async (felder) => {
      const antwort = await fetch('/schueler/neu', { method: 'POST', body: new URLSearchParams(felder), redirect: 'manual' });
      return antwort.type === 'opaqueredirect' ? 302 : antwort.status;
    }, t);
    assert.equal(status, 302, JSON.stringify(t));
  }
}

test('Liste: der Filter blendet Zeilen aus und meldet, wenn keine bleibt; eine Zeile oeffnet die Ergebnisse', async () => {
  await mitBrowser(async (seite) => {
    await anlegen(seite, [
      { vorname: 'Anna', nachname: 'Müller', klasse: '5a', geschlecht: 'w', geburtsjahr: '2015' },
      { vorname: 'Ben', nachname: 'Schulz', klasse: '5b', geschlecht: 'm', geburtsjahr: '2015' },
      { vorname: 'Cleo', nachname: 'Weber', klasse: '6a', geschlecht: 'w', geburtsjahr: '2014' },
    ]);
    await seite.goto(server.url + '/schueler');
    const sichtbar = () => seite.locator('#schueler-tabelle tbody tr:visible td:nth-child(2)').allInnerTexts();
    const keineTreffer = seite.locator('#schueler-keine-treffer');
    assert.deepEqual(await sichtbar(), ['Müller', 'Schulz', 'Weber']);
    assert.equal(await keineTreffer.isHidden(), true);

    await seite.fill('#schueler-filter', '  MÜLL ');
    assert.deepEqual(await sichtbar(), ['Müller']);
    await seite.fill('#schueler-filter', '5B');
    assert.deepEqual(await sichtbar(), ['Schulz']);
    await seite.fill('#schueler-filter', 'niemand');
    assert.deepEqual(await sichtbar(), []);
    assert.equal(await keineTreffer.isVisible(), true);
    assert.equal(await keineTreffer.textContent(), 'Keine Teilnehmer gefunden.');
    await seite.fill('#schueler-filter', '');
    assert.deepEqual(await sichtbar(), ['Müller', 'Schulz', 'Weber']);
    assert.equal(await keineTreffer.isHidden(), true);

    // Der Link der Zeile tut sein Eigenes, die Zeile selbst fuehrt zu den Ergebnissen.
    const zeile = seite.locator('#schueler-tabelle tbody tr').first();
    const id = (await zeile.getAttribute('id')).replace('schueler-', '');
    await Promise.all([seite.waitForURL(`${server.url}/schueler/${id}/bearbeiten`), zeile.locator('text=Bearbeiten').click()]);
    await seite.goBack();
    await Promise.all([
      seite.waitForURL(`${server.url}/schueler/${id}/ergebnisse?von=schueler`),
      seite.locator('#schueler-tabelle tbody tr').first().locator('td').nth(1).click(),
    ]);
  });
});

test('Liste: die Suche vergleicht gefaltet, wie der Server die Zeilen faltet', async () => {
  await mitBrowser(async (seite) => {
    await anlegen(seite, [
      { vorname: 'Ece', nachname: 'Yılmaz-Groß', klasse: '7c', geschlecht: 'w', geburtsjahr: '2013' },
      { vorname: 'Emre', nachname: 'Çelik', klasse: '7c', geschlecht: 'm', geburtsjahr: '2013' },
      { vorname: 'Søren', nachname: 'Østergaard', klasse: '7c', geschlecht: 'm', geburtsjahr: '2013' },
    ]);
    await seite.goto(server.url + '/schueler');
    const sichtbar = () => seite.locator('#schueler-tabelle tbody tr:visible td:nth-child(2)').allInnerTexts();
    const faelle = [
      ['yilmaz', ['Yılmaz-Groß']],
      ['gross', ['Yılmaz-Groß']],
      ['GROSS', ['Yılmaz-Groß']],
      ['Groß', ['Yılmaz-Groß']],
      ['yılmaz', ['Yılmaz-Groß']],
      ['celik', ['Çelik']],
      ['ÇELİK', ['Çelik']],
      ['muller', ['Müller']],
      ['Müller', ['Müller']],
      ['oster', ['Østergaard']],
      ['ØSTER', ['Østergaard']],
      ['soren', ['Østergaard']],
      ['7C', ['Yılmaz-Groß', 'Çelik', 'Østergaard']],
      ['yilmaz-grosz', []],
    ];
    for (const [eingabe, erwartet] of faelle) {
      await seite.fill('#schueler-filter', eingabe);
      assert.deepEqual((await sichtbar()).sort(), [...erwartet].sort(), eingabe);
    }
  });
});

test('Formular: das Feld zu zwei Disziplinen nur mit einer Behinderungsklasse', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/schueler/neu');
    const gruppe = seite.locator('#schueler-nur-zwei-disziplinen-gruppe');
    assert.equal(await gruppe.isHidden(), true);
    await seite.selectOption('#schueler-behinderungsklasse', 'B2');
    assert.equal(await gruppe.isVisible(), true);
    await seite.selectOption('#schueler-behinderungsklasse', '');
    assert.equal(await gruppe.isHidden(), true);
  });
});

// Die Vorschau mit angehaltener, vom Test gedrehter Uhr und eigenen Antworten des Servers.
test('Vorschau: 300 ms nach der letzten Eingabe, eine aeltere spaete Antwort erscheint nie', async () => {
  await mitBrowser(async (seite) => {
    // Jede Textform des Kastens, die je zu sehen war.
    await seite.addInitScript(() => {
      window.vorschauTexte = [];
      document.addEventListener('DOMContentLoaded', () => {
        const kasten = document.getElementById('riegen-vorschau');
        new MutationObserver(() => {
          if (!kasten.hidden) window.vorschauTexte.push(kasten.textContent);
        }).observe(kasten, { childList: true, subtree: true, characterData: true, attributes: true });
      });
    });
    // Jede Frage des Skripts wird festgehalten und erst auf Anweisung beantwortet.
    const fragen = [];
    const wartende = [];
    await seite.route('**/schueler/riegen-vorschau', (route) => {
      fragen.push(route);
      wartende.splice(0).forEach((weiter) => weiter());
    });
    const frage = async (n) => {
      while (fragen.length <= n) await new Promise((weiter) => wartende.push(weiter));
      return fragen[n];
    };
    // Erst nach einer Runde ueber das Netz der Seite: eine Frage, die schon unterwegs
    // waere, ist dann angekommen.
    const gefragt = async () => {
      await seite.evaluate(() => fetch('/static/css/base.css').then((r) => r.text()));
      return fragen.length;
    };
    const antworten = (route, treffer) =>
      route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ kriterien_unklar: false, riegen_gebildet: true, treffer }),
      });

    // Die Uhr der Seite steht, bis der Test sie weiterdreht: wie lange der Rechner fuer
    // Laden und Tippen braucht, laesst die Wartezeit nicht ablaufen.
    await seite.clock.install({ time: new Date('2026-06-18T09:00:00') });
    await seite.clock.pauseAt(new Date('2026-06-18T09:00:01'));
    await seite.goto(server.url + '/schueler/neu');
    // Beim Laden fehlen Angaben: keine Frage.
    await seite.clock.runFor(1000);
    assert.equal(await gefragt(), 0);

    // Schon "201" waere vollstaendig; die Eingabe danach beginnt die Wartezeit neu.
    await seite.fill('#schueler-klasse', ' 5a ');
    await seite.check('input[name="geschlecht"][value="w"]');
    await seite.fill('#schueler-geburtsjahr', '201');
    await seite.clock.runFor(200);
    await seite.fill('#schueler-geburtsjahr', '2015');
    await seite.clock.runFor(299);
    assert.equal(await gefragt(), 0);
    await seite.clock.runFor(1);
    const alt = await frage(0);
    assert.equal(alt.request().headers()['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(alt.request().postData()), { geschlecht: 'w', klasse: '5a', geburtsjahr: '2015' });

    // Die zweite Frage ueberholt die erste, die noch aussteht.
    await seite.fill('#schueler-klasse', '5b');
    await seite.clock.runFor(300);
    const neu = await frage(1);
    assert.equal(JSON.parse(neu.request().postData()).klasse, '5b');
    await antworten(neu, [
      { disziplin_name: 'Sprint <b>50m</b>', neu: false, riege_nummer: 3 },
      { disziplin_name: 'Weitsprung', neu: true, riege_nummer: null },
    ]);
    const kasten = seite.locator('#riegen-vorschau');
    await kasten.locator('li').nth(1).waitFor();
    assert.equal(await kasten.locator('strong').textContent(), 'Wird bei diesen Disziplinen einsortiert:');
    assert.deepEqual(await kasten.locator('li').allTextContents(), [
      'Riege 3 → 5b - w - Sprint <b>50m</b>',
      'neue Riege wird angelegt → 5b - w - Weitsprung',
    ]);
    assert.equal(await kasten.locator('b').count(), 0);

    // Jetzt kommt die alte Antwort an; danach noch eine neueste, damit die Seite sie sicher verarbeitet hat.
    const altFertig = seite.waitForEvent('requestfinished', (r) => r === alt.request());
    await antworten(alt, [{ disziplin_name: 'Alte Antwort', neu: true, riege_nummer: null }]);
    await altFertig;
    await seite.fill('#schueler-geburtsjahr', '2014');
    await seite.clock.runFor(300);
    await (await frage(2)).fulfill({ contentType: 'application/json', body: '{"riegen_gebildet": false, "treffer": []}' });
    await kasten.locator('text=Riegen sind noch nicht gebildet').waitFor();
    assert.equal(
      await kasten.textContent(),
      'Riegen sind noch nicht gebildet – dieser Teilnehmer wird bei der nächsten Riegenbildung automatisch berücksichtigt.',
    );
    const gesehen = await seite.evaluate(() => window.vorschauTexte);
    assert.ok(gesehen.some((t) => t.includes('Weitsprung')));
    assert.ok(!gesehen.some((t) => t.includes('Alte Antwort')), JSON.stringify(gesehen));

    // Kein JSON (etwa die Fehlerseite): der Kasten verschwindet. Ein leeres Feld fragt nicht.
    await seite.fill('#schueler-klasse', '5c');
    await seite.clock.runFor(300);
    await (await frage(3)).fulfill({ status: 500, contentType: 'text/html', body: '<h1>Interner Fehler</h1>' });
    await kasten.waitFor({ state: 'hidden' });
    await seite.fill('#schueler-klasse', '   ');
    await seite.clock.runFor(1000);
    assert.equal(await gefragt(), 4);
    assert.equal(await kasten.isHidden(), true);
  });
});

test('Vorschau gegen den Server: beim Laden eines vollen Formulars, ohne Riegen der Hinweis', async () => {
  await mitBrowser(async (seite) => {
    await anlegen(seite, [{ vorname: 'Dana', nachname: 'Vogt', klasse: '7a', geschlecht: 'w', geburtsjahr: '2013' }]);
    await seite.goto(server.url + '/schueler');
    const id = (await seite.locator('#schueler-tabelle tbody tr', { hasText: 'Vogt' }).getAttribute('id')).replace(
      'schueler-',
      '',
    );
    await seite.goto(`${server.url}/schueler/${id}/bearbeiten`);
    const kasten = seite.locator('#riegen-vorschau');
    await kasten.locator('p.hinweis').waitFor();
    assert.equal(
      await kasten.textContent(),
      'Riegen sind noch nicht gebildet – dieser Teilnehmer wird bei der nächsten Riegenbildung automatisch berücksichtigt.',
    );
  });
});
