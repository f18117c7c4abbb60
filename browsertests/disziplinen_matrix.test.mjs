// Das Skript der Disziplinen-Matrix im Browser: der Zeilenkopf schaltet eine Zeile
// ein und aus, gesendet und gespeichert wird genau die gezeigte Auswahl.
//
//   node disziplinen_matrix.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

let server;
const MATRIX = '/veranstaltung/disziplinen/matrix';

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node disziplinen_matrix.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

// Eine Zeile der Mädchen- (oder Jungen-)Tabelle nach ihrer Beschriftung.
function zeile(seite, text, geschlecht = 'w') {
  return seite.locator(`table[data-geschlecht="${geschlecht}"] tr.matrix-zeile`).filter({
    has: seite.locator('th label', { hasText: new RegExp(`^\\s*${text.replace(/[()]/g, '\\$&')}\\s*$`) }),
  });
}

// Was die Zeile zeigt: aus (grau) oder an, und je Zelle mit Namen, ob sie sendet.
function zustand(z) {
  return z.evaluate((tr) => ({
    inaktiv: tr.classList.contains('matrix-zeile-inaktiv'),
    zellen: Array.from(tr.querySelectorAll('td input[name]')).map((e) =>
      `${e.type}:${e.name.split('__').pop()}:${e.disabled ? 'aus' : 'an'}${e.checked ? '*' : ''}`),
  }));
}

async function speichern(seite) {
  // Auf das Laden der neuen Seite warten: die Adresse ist vorher und nachher dieselbe.
  await Promise.all([seite.waitForEvent('load'), seite.click('button[type="submit"].primary')]);
  assert.equal(new URL(seite.url()).pathname, MATRIX);
  return seite.locator('.flash-nachrichten .flash').allTextContents();
}

test('Der Zeilenkopf schaltet die Zeile ein; gespeichert wird genau, was die Seite zeigt', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + MATRIX);
    const sprint = zeile(seite, 'Sprint (50m)');
    // Eine frische Veranstaltung: alles grau, nichts wird gesendet.
    assert.deepEqual(await zustand(sprint), {
      inaktiv: true,
      zellen: ['hidden:8:aus', 'hidden:9:aus', 'hidden:10:aus', 'hidden:11:aus', 'hidden:12:aus', 'radio:13:aus'],
    });
    assert.equal(await seite.locator('tr.matrix-zeile:not(.matrix-zeile-inaktiv)').count(), 0);

    await sprint.locator('.matrix-zeilenschalter').check();
    // An 13 ist der 75-m-Sprint vorgewaehlt, der 50-m-Sprint bleibt ohne Haken.
    assert.deepEqual(await zustand(sprint), {
      inaktiv: false,
      zellen: ['hidden:8:an', 'hidden:9:an', 'hidden:10:an', 'hidden:11:an', 'hidden:12:an', 'radio:13:an'],
    });
    assert.deepEqual(await speichern(seite), ['Disziplinen gespeichert: 1 angelegt.']);
    assert.equal((await zustand(zeile(seite, 'Sprint (50m)'))).inaktiv, false);
    assert.equal((await zustand(zeile(seite, 'Sprint (75m)'))).inaktiv, true);

    // Die 13 dazu: der Bereich wird 8-13, nach dem Neuladen ist ihr Radio angehakt.
    await zeile(seite, 'Sprint (50m)').locator('input[type="radio"]').check();
    assert.deepEqual(await speichern(seite), ['Disziplinen gespeichert: 1 aktualisiert.']);
    assert.deepEqual((await zustand(zeile(seite, 'Sprint (50m)'))).zellen.at(-1), 'radio:13:an*');

    // Wieder aus: die Auswahl bleibt stehen, gesendet wird nichts, die Zeile entfaellt.
    const aus = zeile(seite, 'Sprint (50m)');
    await aus.locator('.matrix-zeilenschalter').uncheck();
    assert.deepEqual((await zustand(aus)).zellen.at(-1), 'radio:13:aus*');
    assert.deepEqual(await speichern(seite), ['Disziplinen gespeichert: 1 entfernt.', 'Keine Disziplin ausgewählt: bitte die Zeilen der Disziplinen einschalten, die angeboten werden.']);
    assert.equal((await zustand(zeile(seite, 'Sprint (50m)'))).inaktiv, true);
  });
});

test('Feste Zellen einer nie gespeicherten Variante sendet eine Zeile erst nach dem Umschalten', async () => {
  await mitBrowser(async (seite) => {
    // Wie eine zusammengefasste Zeile, deren erste Variante gespeichert ist: an, aber Zelle 8 "war aus".
    await seite.route(`**${MATRIX}`, async (route) => {
      const antwort = await route.fetch();
      let html = await antwort.text();
      html = html.replace(/class="matrix-zeilenschalter"( checked)?> Sprint \(50m\)/,
        'class="matrix-zeilenschalter" checked> Sprint (50m)');
      html = html.replace(/name="zelle_fix__sprint_50m_w_9_12__w__8" value="1"( disabled)?>/,
        'name="zelle_fix__sprint_50m_w_9_12__w__8" value="1" disabled data-war-aus="1">');
      await route.fulfill({ response: antwort, body: html });
    });
    await seite.goto(server.url + MATRIX);
    const sprint = zeile(seite, 'Sprint (50m)');
    assert.deepEqual((await zustand(sprint)).zellen.slice(0, 2), ['hidden:8:aus', 'hidden:9:an']);
    const schalter = sprint.locator('.matrix-zeilenschalter');
    await schalter.uncheck();
    assert.deepEqual((await zustand(sprint)).zellen.slice(0, 2), ['hidden:8:aus', 'hidden:9:aus']);
    await schalter.check();
    assert.deepEqual((await zustand(sprint)).zellen.slice(0, 2), ['hidden:8:an', 'hidden:9:an']);
  });
});

test('Fehlt einem Alter eine ganze Kategorie, warnt das Speichern und speichert trotzdem', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + MATRIX);
    // 800 m angehakt, 2000 m und 3000 m aus: ab 10 laeuft niemand mehr.
    for (const text of ['Sprint (50m)', 'Weitsprung', 'Ausdauerlauf (800m)']) {
      await zeile(seite, text).locator('.matrix-zeilenschalter').check();
    }
    assert.deepEqual(await speichern(seite), [
      'Disziplinen gespeichert: 3 angelegt.',
      'Mädchen 13-20+: kein Sprint gewählt.',
      'Mädchen 10-20+: kein Ausdauerlauf gewählt.',
    ]);
    assert.equal(await seite.locator('.flash-warnung').count(), 2);
    assert.equal(await seite.locator('.flash-warnung').first().isVisible(), true);
    assert.equal((await zustand(zeile(seite, 'Ausdauerlauf (800m)'))).inaktiv, false);

    for (const text of ['Sprint (50m)', 'Weitsprung', 'Ausdauerlauf (800m)']) {
      await zeile(seite, text).locator('.matrix-zeilenschalter').uncheck();
    }
    assert.deepEqual(await speichern(seite), ['Disziplinen gespeichert: 3 entfernt.', 'Keine Disziplin ausgewählt: bitte die Zeilen der Disziplinen einschalten, die angeboten werden.']);
    // Ohne eingeschaltete Zeile ist Speichern kein Erfolg: nur die Warnung, was zu tun ist.
    assert.deepEqual(await speichern(seite), ['Keine Disziplin ausgewählt: bitte die Zeilen der Disziplinen einschalten, die angeboten werden.']);
    assert.equal(await seite.locator('.flash-warnung').count(), 1);
    assert.equal(await seite.locator('.flash-success').count(), 0);
  });
});

for (const { name, optionen, druecke } of [
  { name: 'am Rechner mit der Maus', optionen: { breite: 1300, hoehe: 800 }, druecke: (z) => z.click() },
  { name: 'am Telefon mit dem Finger', optionen: { breite: 390, hoehe: 844, beruehrung: true }, druecke: (z) => z.tap() },
]) {
  test(`Eine Zelle, die das Regelwerk nicht anbietet, laesst sich nicht anhaken (${name})`, async () => {
    await mitBrowser(async (seite) => {
      await seite.goto(server.url + MATRIX);
      // Der 800-m-Lauf der Jungen beginnt mit 10; mit 8 und 9 laufen sie 1000 m.
      const lauf = zeile(seite, 'Ausdauerlauf (800m)', 'm');
      await druecke(lauf.locator('.matrix-zeilenschalter'));
      const zellen = lauf.locator('td');
      const acht = zellen.nth(0);
      const neun = zellen.nth(1);
      for (const leer of [acht, neun]) {
        assert.equal(await leer.getAttribute('class'), 'zelle zelle-leer');
        await druecke(leer);
        assert.equal(await leer.locator('input').count(), 0);
      }
      // Wo es angeboten wird, hakt ein Druck an.
      await druecke(zellen.nth(2).locator('input[type="radio"]'));
      await druecke(zellen.nth(3).locator('input[type="radio"]'));
      const vorher = await zustand(lauf);
      await druecke(acht);
      assert.deepEqual(await zustand(lauf), vorher);
      assert.deepEqual(vorher.zellen.slice(0, 3), ['radio:10:an*', 'radio:11:an*', 'radio:12:an']);

      // Gespeichert ist genau das Angebotene, ohne Meldung ueber Verworfenes.
      assert.deepEqual(await speichern(seite), ['Disziplinen gespeichert: 1 angelegt.']);
      assert.deepEqual((await zustand(zeile(seite, 'Ausdauerlauf (800m)', 'm'))).zellen.slice(0, 3),
        ['radio:10:an*', 'radio:11:an*', 'radio:12:an']);

      await druecke(zeile(seite, 'Ausdauerlauf (800m)', 'm').locator('.matrix-zeilenschalter'));
      assert.deepEqual(await speichern(seite), ['Disziplinen gespeichert: 1 entfernt.', 'Keine Disziplin ausgewählt: bitte die Zeilen der Disziplinen einschalten, die angeboten werden.']);
    }, optionen);
  });
}
