// Die Skripte des Seitenrahmens (base.html) im Browser: Schublade, Tastatur,
// Befehlspalette, Tastaturhilfe, Rueckfrage, Wartetext und Farbschema.
//
//   node basis.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

let server;

// Eine Seite, die base.html erweitert und die der Server schon hat.
const SEITE = '/selbsttest';

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node basis.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

// Der Zustand der Schublade, wie die Seite ihn zeigt.
function schublade(seite) {
  return seite.evaluate(() => ({
    nav: document.getElementById('hauptnavigation').classList.contains('eingeklappt'),
    inhalt: document.getElementById('app-inhalt').classList.contains('eingeklappt'),
    vorab: document.documentElement.classList.contains('nav-vorab-eingeklappt'),
    umschalter: document.getElementById('nav-umschalter').getAttribute('aria-expanded'),
    gespeichert: localStorage.getItem('kadu_nav_eingeklappt'),
  }));
}

test('Schublade: bei 900 px eingeklappt, bei 901 px ausgeklappt; der Umschalter merkt sich die Wahl', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    assert.deepEqual(await schublade(seite), { nav: true, inhalt: true, vorab: false, umschalter: 'false', gespeichert: null });
    assert.equal(await seite.locator('#hauptnavigation').isVisible(), false);
  }, { breite: 900 });

  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    assert.deepEqual(await schublade(seite), { nav: false, inhalt: false, vorab: false, umschalter: 'true', gespeichert: null });
    assert.equal(await seite.locator('#hauptnavigation').isVisible(), true);

    await seite.click('#nav-umschalter');
    assert.deepEqual(await schublade(seite), { nav: true, inhalt: true, vorab: false, umschalter: 'false', gespeichert: '1' });
    await seite.reload();
    assert.equal((await schublade(seite)).nav, true);
    await seite.click('#nav-umschalter');
    assert.equal((await schublade(seite)).gespeichert, '0');
  }, { breite: 901 });

  // Die fruehe Vorabklasse allein, ohne das Skript der Schublade.
  for (const [breite, erwartet] of [[900, true], [901, false]]) {
    await mitBrowser(async (seite) => {
      await seite.route('**/static/js/nav_schublade.js', (r) => r.fulfill({ contentType: 'text/javascript', body: '' }));
      await seite.goto(server.url + SEITE);
      assert.equal((await schublade(seite)).vorab, erwartet, `bei ${breite} px`);
    }, { breite });
  }
});

// Ob ein Tippen auf die Mitte des Elements das Element selbst trifft (nichts liegt darueber).
function frei(seite, selektor) {
  return seite.evaluate((s) => {
    const e = document.querySelector(s);
    const r = e.getBoundingClientRect();
    const oben = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.width > 0 && r.top >= 0 && r.bottom <= window.innerHeight && (oben === e || e.contains(oben));
  }, selektor);
}

test('Schmale Schirme: die Schublade laesst ihren Umschalter frei, schliesst mit Knopf, Escape, Tippen daneben und Link', async () => {
  for (const [breite, beruehrung] of [[390, true], [768, true], [880, false]]) {
    await mitBrowser(async (seite) => {
      const tippe = (selektor) => (beruehrung ? seite.tap(selektor) : seite.click(selektor));
      const offen = async () => (await schublade(seite)).nav === false;
      const oeffnen = async () => {
        await tippe('#nav-umschalter');
        assert.equal(await offen(), true, `${breite} px: offen`);
        await seite.locator('#hauptnavigation').waitFor({ state: 'visible', timeout: 2000 });  // nach dem Einblenden
        // Die Schublade liegt unter der Leiste: der Umschalter bleibt frei.
        assert.equal(await frei(seite, '#nav-umschalter'), true, `${breite} px: Umschalter verdeckt`);
        assert.equal(await seite.locator('#nav-umschalter').getAttribute('aria-expanded'), 'true');
      };

      // Gemerkt ist "ausgeklappt" (vom breiten Fenster): schmal beginnt jede Seite ohne Schublade.
      await seite.goto(server.url + SEITE);
      await seite.evaluate(() => localStorage.setItem('kadu_nav_eingeklappt', '0'));
      await seite.reload();
      assert.equal(await offen(), false, `${breite} px: beginnt offen`);
      assert.equal(await seite.locator('#hauptnavigation').isVisible(), false);

      await oeffnen();
      await tippe('#nav-umschalter');
      assert.equal(await offen(), false, `${breite} px: Knopf schliesst nicht`);

      await oeffnen();
      await seite.keyboard.press('Escape');
      assert.equal(await offen(), false, `${breite} px: Escape schliesst nicht`);
      assert.equal(new URL(seite.url()).pathname, SEITE);

      // Neben die Schublade getippt: sie schliesst, und die Seite darunter bekommt nichts.
      await seite.evaluate(() => {
        window.getroffen = 0;
        document.getElementById('hauptinhalt').addEventListener('click', () => { window.getroffen += 1; });
      });
      await oeffnen();
      const [x, y] = [breite - 12, 400];
      if (beruehrung) await seite.touchscreen.tap(x, y); else await seite.mouse.click(x, y);
      assert.equal(await offen(), false, `${breite} px: Tippen daneben schliesst nicht`);
      assert.equal(await seite.evaluate(() => window.getroffen), 0);
      // Auf- und Zuklappen auf schmalem Schirm aendert die Wahl des breiten Fensters nicht.
      assert.equal((await schublade(seite)).gespeichert, '0');

      // Ein Link aus der Schublade: die Seite kommt ohne sie, das Riegenfeld im Bild.
      await oeffnen();
      await Promise.all([seite.waitForURL(server.url + '/erfassung'), tippe('#hauptnavigation a[href="/erfassung"]')]);
      assert.equal(await offen(), false, `${breite} px: nach dem Link offen`);
      assert.equal(await seite.locator('#hauptnavigation').isVisible(), false);
      assert.equal(await frei(seite, '#riegen-suche-nummer'), true, `${breite} px: Riegennummer verdeckt`);
      assert.equal(await frei(seite, '.riegen-suche button[type="submit"]'), true, `${breite} px: "Riege öffnen" verdeckt`);
    }, { breite, hoehe: 844, beruehrung });
  }
});

test('Navigationsgruppen: zugeklappt bleibt zu, ausser die Gruppe enthaelt die aktive Seite', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    const kopf = (gruppe) => seite.locator(`.nav-gruppe[data-gruppe="${gruppe}"] .nav-ueberschrift`);
    const gespeichert = () => seite.evaluate(() => localStorage.getItem('kadu_nav_gruppen_zu'));
    await kopf('Auswertung').click();
    assert.equal(await kopf('Auswertung').getAttribute('aria-expanded'), 'false');
    assert.equal(await seite.locator('#nav-gruppe-3').isHidden(), true);
    assert.equal(await gespeichert(), '["Auswertung"]');
    // Die Gruppe der aktiven Seite ("Selbsttest") laesst sich auch schliessen ...
    await kopf('Verschiedenes').click();
    assert.equal(await seite.locator('#nav-gruppe-4').isHidden(), true);
    assert.equal(await gespeichert(), '["Auswertung","Verschiedenes"]');

    // ... oeffnet sich aber auf ihrer Seite wieder, die andere bleibt zu.
    await seite.reload();
    assert.equal(await seite.locator('#nav-gruppe-3').isHidden(), true);
    assert.equal(await seite.locator('#nav-gruppe-4').isVisible(), true);
    assert.equal(await seite.locator('#nav-gruppe-4 a.active').textContent(), 'Selbsttest');
    assert.equal(await kopf('Verschiedenes').getAttribute('aria-expanded'), 'true');

    await kopf('Auswertung').click();
    assert.equal(await seite.locator('#nav-gruppe-3').isVisible(), true);
    assert.equal(await gespeichert(), '["Verschiedenes"]');
  });
});

test('Alt+3 oeffnet die Teilnehmerliste, Alt mit einer Ziffer ohne Eintrag tut nichts', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    await seite.keyboard.press('Alt+9');
    assert.equal(new URL(seite.url()).pathname, SEITE);
    await Promise.all([seite.waitForURL(server.url + '/schueler'), seite.keyboard.press('Alt+3')]);
  });
});

test('"?" oeffnet und schliesst die Tastaturhilfe, aber nicht in einem Textfeld', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    const hilfe = seite.locator('#tastatur-hilfe');
    assert.equal(await hilfe.isHidden(), true);

    await seite.keyboard.press('?');
    assert.equal(await hilfe.isVisible(), true);
    assert.equal(await seite.evaluate(() => document.activeElement.className), 'tastatur-hilfe-box');
    const zeilen = await seite.locator('#tastatur-hilfe-liste li').allInnerTexts();
    assert.deepEqual(zeilen.slice(0, 3).map((z) => z.replace(/\s+/g, ' ')), [
      'Strg+K / Cmd+K Befehlspalette öffnen',
      '? Diese Übersicht öffnen/schließen',
      'Alt+1 Veranstaltungen öffnen',
    ]);
    assert.equal(zeilen.length, 2 + 8);
    await seite.keyboard.press('?');
    assert.equal(await hilfe.isHidden(), true);
    await seite.keyboard.press('?');
    await seite.keyboard.press('Escape');
    assert.equal(await hilfe.isHidden(), true);
    // Ein zweites Oeffnen fuellt die Liste nicht noch einmal.
    await seite.keyboard.press('?');
    assert.equal(await seite.locator('#tastatur-hilfe-liste li').count(), 10);
    await seite.mouse.click(5, 5);  // neben die Box
    assert.equal(await hilfe.isHidden(), true);

    await seite.evaluate(() => {
      const feld = document.createElement('input');
      feld.id = 'feld';
      const kasten = document.createElement('input');
      kasten.type = 'checkbox';
      kasten.id = 'kasten';
      document.getElementById('hauptinhalt').append(feld, kasten);
    });
    await seite.focus('#feld');
    await seite.keyboard.press('?');
    assert.equal(await hilfe.isHidden(), true);
    assert.equal(await seite.inputValue('#feld'), '?');

    await seite.focus('#kasten');
    await seite.keyboard.press('?');
    assert.equal(await hilfe.isVisible(), true);
    await seite.keyboard.press('Escape');
    assert.equal(await seite.evaluate(() => document.activeElement.id), 'kasten');
  });
});

test('Befehlspalette: Strg+K, filtern, Pfeiltasten im Kreis, Enter oeffnet, Esc gibt den Fokus zurueck', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    await seite.focus('#nav-umschalter');
    await seite.keyboard.press('Control+k');
    const palette = seite.locator('#befehlspalette');
    assert.equal(await palette.isVisible(), true);
    assert.equal(await seite.evaluate(() => document.activeElement.id), 'befehlspalette-eingabe');
    assert.equal(await seite.locator('#befehlspalette-liste li').count(), 8);

    await seite.keyboard.type('  ERF ');
    assert.deepEqual((await seite.locator('#befehlspalette-liste li').allInnerTexts()).map((z) => z.replace(/\s+/g, ' ')),
      ['Erfassung Alt+5']);
    await seite.fill('#befehlspalette-eingabe', 'ver');
    const markiert = () => seite.locator('#befehlspalette-liste li.markiert .befehlspalette-text').textContent();
    assert.equal(await markiert(), 'Veranstaltungen');
    await seite.keyboard.press('ArrowUp');
    assert.equal(await markiert(), 'Veranstaltung');
    await seite.keyboard.press('ArrowDown');
    assert.equal(await markiert(), 'Veranstaltungen');

    await seite.keyboard.press('Escape');
    assert.equal(await palette.isHidden(), true);
    assert.equal(await seite.inputValue('#befehlspalette-eingabe'), '');
    assert.equal(await seite.evaluate(() => document.activeElement.id), 'nav-umschalter');

    await seite.keyboard.press('Control+k');
    await seite.keyboard.type('dash');
    await Promise.all([seite.waitForURL(server.url + '/dashboard'), seite.keyboard.press('Enter')]);
  });
});

test('Rueckfrage: Nein haelt den Klick an, Ja wiederholt ihn genau einmal', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    await seite.evaluate(() => {
      window.klicks = 0;
      const knopf = document.createElement('button');
      knopf.type = 'button';
      knopf.id = 'loeschen';
      knopf.setAttribute('data-bestaetigen', 'Wirklich alles löschen?');
      knopf.setAttribute('data-bestaetigen-ja', 'Ja, löschen');
      knopf.innerHTML = '<span id="innen">Alles löschen</span>';
      knopf.addEventListener('click', () => { window.klicks += 1; });
      const link = document.createElement('a');
      link.id = 'weiter';
      link.href = '/schueler';
      link.textContent = 'Weiter';
      link.setAttribute('data-bestaetigen', 'Zur Teilnehmerliste?');
      document.getElementById('hauptinhalt').append(knopf, link);
    });
    const dialog = seite.locator('dialog.bestaetigen-dialog');

    await seite.click('#innen');
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.getAttribute('aria-label'), 'Rückfrage');
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(), 'Wirklich alles löschen?');
    assert.deepEqual(await dialog.locator('.bestaetigen-knoepfe button').allTextContents(), ['Abbrechen', 'Ja, löschen']);
    assert.equal(await seite.evaluate(() => document.activeElement.textContent), 'Abbrechen');
    await seite.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await seite.evaluate(() => window.klicks), 0);

    await seite.click('#loeschen');
    await dialog.locator('button.secondary').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await seite.evaluate(() => window.klicks), 0);

    await seite.click('#loeschen');
    await dialog.locator('button.danger').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await seite.evaluate(() => window.klicks), 1);
    // Die Bestaetigung gilt nur fuer den einen wiederholten Klick.
    await seite.click('#loeschen');
    assert.equal(await dialog.isVisible(), true);
    await seite.keyboard.press('Escape');
    assert.equal(await seite.evaluate(() => window.klicks), 1);

    await seite.click('#weiter');
    assert.equal(await dialog.locator('button.danger').textContent(), 'Ja, fortfahren');
    assert.equal(new URL(seite.url()).pathname, SEITE);
    await Promise.all([seite.waitForURL(server.url + '/schueler'), dialog.locator('button.danger').click()]);
  });
});

test('Rueckfrage: window.kaduBestaetigen und ein Formular, das die Pruefung nicht besteht', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    const antwort = seite.evaluate(() => window.kaduBestaetigen('Weitermachen?', 'Ja'));
    await seite.locator('dialog.bestaetigen-dialog button.danger').click();
    assert.equal(await antwort, true);
    const nein = seite.evaluate(() => window.kaduBestaetigen('Weitermachen?'));
    await seite.locator('dialog.bestaetigen-dialog button.secondary').click();
    assert.equal(await nein, false);

    await seite.evaluate(() => {
      document.getElementById('hauptinhalt').insertAdjacentHTML('beforeend',
        '<form id="f" action="/schueler" method="get"><input name="pflicht" required>' +
        '<button id="senden" data-bestaetigen="Senden?">Senden</button></form>');
    });
    await seite.click('#senden');
    assert.equal(await seite.locator('dialog.bestaetigen-dialog').count(), 0);
    await seite.fill('input[name="pflicht"]', 'x');
    await seite.click('#senden');
    await Promise.all([seite.waitForURL(server.url + '/schueler?pflicht=x'),
      seite.locator('dialog.bestaetigen-dialog button.danger').click()]);
  });
});

test('Wartetext: der Absendeknopf zeigt ihn waehrend des Sendens, ein abgebrochenes Absenden nicht', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    // Gesendet wird in einen Rahmen, damit die Seite bleibt und der Knopf zu sehen ist.
    await seite.evaluate(() => {
      document.getElementById('hauptinhalt').insertAdjacentHTML('beforeend',
        '<iframe name="ziel"></iframe>' +
        '<form id="ab" action="/schueler" target="ziel" data-wartetext="Abgebrochen …"><button id="k1">Los</button></form>' +
        '<form id="f" action="/schueler" target="ziel" data-wartetext="Wird gespeichert …">' +
        '<button id="k2" name="x" value="2"><b>Speichern</b></button></form>');
      document.getElementById('ab').addEventListener('submit', (e) => e.preventDefault());
    });
    const knopf = (id) => seite.evaluate((id) => {
      const k = document.getElementById(id);
      return [k.innerHTML, k.disabled, k.getAttribute('aria-busy'), k.style.width !== ''];
    }, id);

    await seite.click('#k1');
    await seite.click('#k2');
    await seite.waitForFunction(() => document.getElementById('k2').disabled);
    assert.deepEqual(await knopf('k2'), ['Wird gespeichert …', true, 'true', true]);
    assert.deepEqual(await knopf('k1'), ['Los', false, null, false]);
    // Der Knopf gehoerte noch zu den gesendeten Daten.
    await seite.waitForFunction(() => window.frames.ziel.location.search === '?x=2');

    // Zurueck aus dem Verlauf: wieder bedienbar, mit dem alten Inhalt.
    await seite.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    assert.deepEqual(await knopf('k2'), ['<b>Speichern</b>', false, null, false]);
  });
});

// Aendert die Vorliebe des Browsers und wartet, bis die Seite das Ereignis gesehen
// hat: ein eigener Zuhoerer nach dem des Skripts kommt nach ihm dran.
async function vorliebe(seite, schema) {
  const gesehen = seite.evaluate(() => new Promise((fertig) => {
    matchMedia('(prefers-color-scheme: dark)').addEventListener('change', fertig, { once: true });
  }));
  await seite.emulateMedia({ colorScheme: schema });
  await gesehen;
}

test('Farbschema: gespeichertes "hell" gilt auch bei dunkler Vorliebe; der Umschalter wechselt und merkt sich', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + SEITE);
    const zustand = () => seite.evaluate(() => {
      const k = document.getElementById('farbschema-umschalter');
      return [document.documentElement.dataset.theme, k.getAttribute('aria-label'), k.title,
        localStorage.getItem('kadu_farbschema')];
    });
    assert.deepEqual(await zustand(), ['dark', 'Zum hellen Farbschema wechseln', 'Helles Farbschema', null]);
    // Ohne gespeicherte Wahl folgt die Seite der Vorliebe des Browsers.
    await vorliebe(seite, 'light');
    assert.deepEqual(await zustand(), ['light', 'Zum dunklen Farbschema wechseln', 'Dunkles Farbschema', null]);
    await vorliebe(seite, 'dark');
    assert.equal((await zustand())[0], 'dark');

    await seite.click('#farbschema-umschalter');
    assert.deepEqual(await zustand(), ['light', 'Zum dunklen Farbschema wechseln', 'Dunkles Farbschema', 'hell']);
    await seite.reload();
    assert.equal((await zustand())[0], 'light');
    await vorliebe(seite, 'light');
    await vorliebe(seite, 'dark');
    assert.equal((await zustand())[0], 'light');

    await seite.click('#farbschema-umschalter');
    assert.deepEqual(await zustand(), ['dark', 'Zum hellen Farbschema wechseln', 'Helles Farbschema', 'dunkel']);
  }, { farbschema: 'dark' });
});

// Die Medaillen des Dashboards brauchen eine farbige Emoji-Schrift auf dem Rechner
// (die Einrichtung installiert sie); ohne sie zeichnet der Browser leere Kaesten.
test('Die Medaillen-Symbole werden farbig gezeichnet, nicht als leere Kaesten', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/dashboard');
    const farbig = await seite.evaluate(() => {
      const leinwand = document.createElement('canvas');
      leinwand.width = 48;
      leinwand.height = 48;
      const g = leinwand.getContext('2d');
      g.font = '36px ' + getComputedStyle(document.body).fontFamily;
      g.fillStyle = '#000000';
      g.fillText('\u{1F947}', 4, 40);
      const d = g.getImageData(0, 0, 48, 48).data;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] > 200 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 60) return true;
      }
      return false;
    });
    assert.equal(farbig, true);
  });
});
