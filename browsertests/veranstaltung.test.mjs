// Die Skripte der Veranstaltungsseiten im Browser: Wertungssystem und Vergleichsgruppe
// der Verwaltungsseite, der Bereich "Erweitert" und der Schluessel, die Typwahl beim
// Anlegen und die Rueckfrage beim Loeschen.
//
//   node veranstaltung.test.mjs <serverprogramm>

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { mitBrowser, starteServer } from './hilfen.mjs';

let server;

before(async () => {
  const programm = process.argv[2];
  assert.ok(programm, 'Aufruf: node veranstaltung.test.mjs <serverprogramm>');
  server = await starteServer(programm);
});

after(async () => {
  await server?.beenden();
});

test('Verwaltung: die Vergleichsgruppe nur im Wettbewerb, versteckt wird sie trotzdem gesendet', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltung');
    const feld = seite.locator('#vergleichsgruppe-feld');
    const ueberschrift = seite.locator('#disziplinen-ueberschrift');
    assert.equal(await feld.isHidden(), true);
    assert.equal(await ueberschrift.textContent(), 'Wettkampfdisziplinen');

    await seite.selectOption('#wertungssystem', 'wettbewerb');
    assert.equal(await feld.isVisible(), true);
    assert.equal(await ueberschrift.textContent(), 'Wettbewerbsdisziplinen');
    await seite.selectOption('#vergleichsgruppe', 'jahrgang');

    await seite.selectOption('#wertungssystem', 'wettkampf');
    assert.equal(await feld.isHidden(), true);
    assert.equal(await ueberschrift.textContent(), 'Wettkampfdisziplinen');
    const gesendet = await seite.evaluate(() =>
      Object.fromEntries(new FormData(document.querySelector('#veranstaltungsdaten-section form'))));
    assert.equal(gesendet.vergleichsgruppe, 'jahrgang');
    assert.equal(gesendet.wertungssystem, 'wettkampf');
  });
});

test('Verwaltung: "Erweitert" oeffnet sich fuer seinen Anker und Abschnitte darin; der Schluessel laesst sich zeigen', async () => {
  await mitBrowser(async (seite) => {
    const offen = () => seite.evaluate(() => document.getElementById('erweitert-section').open);
    await seite.goto(server.url + '/veranstaltung');
    assert.equal(await offen(), false);
    await seite.goto(server.url + '/veranstaltung?status=x#erweitert-section');
    assert.equal(await offen(), true);
    await seite.goto(server.url + '/veranstaltung#riegen-section');
    assert.equal(await offen(), false);
    await seite.goto(server.url + '/veranstaltung#datenbank-schluessel-section');
    assert.equal(await offen(), true);

    const schluessel = seite.locator('#db-schluessel');
    const knopf = seite.locator('#schluessel-umschalter');
    assert.equal(await schluessel.getAttribute('type'), 'password');
    assert.match(await schluessel.inputValue(), /^[0-9a-f]{64}$/);
    await knopf.click();
    assert.equal(await schluessel.getAttribute('type'), 'text');
    assert.equal(await knopf.textContent(), 'Verbergen');
    await knopf.click();
    assert.equal(await schluessel.getAttribute('type'), 'password');
    assert.equal(await knopf.textContent(), 'Anzeigen');
  });
});

test('Anlegen: der Typ setzt Wertungssystem, Bezeichnung und Vergleichsgruppe; Details nur als Text', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltungen/neu');
    const zustand = () => seite.evaluate(() => ({
      wertungssystem: document.getElementById('wertungssystem').value,
      bezeichnung: document.getElementById('veranstaltungstyp').value,
      gruppe: !document.getElementById('vergleichsgruppe-container').hidden,
      details: document.getElementById('typ-details-container').textContent,
      elemente: document.querySelectorAll('#typ-details-container *').length,
    }));
    assert.equal((await zustand()).gruppe, false);

    await seite.selectOption('#veranstaltungstyp_select', 'leichtathletik_wettbewerb');
    let jetzt = await zustand();
    assert.equal(jetzt.wertungssystem, 'wettbewerb');
    assert.equal(jetzt.bezeichnung, 'Wettbewerb Leichtathletik');
    assert.equal(jetzt.gruppe, true);
    assert.match(jetzt.details, /Platzziffern, Urkunden nach Platz \(vordere 20 %\/mittlere 50 %\/Rest\)/);
    assert.match(jetzt.details, /Klassen 1-6/);

    await seite.selectOption('#veranstaltungstyp_select', 'leichtathletik_wettkampf');
    jetzt = await zustand();
    assert.equal(jetzt.wertungssystem, 'wettkampf');
    assert.equal(jetzt.bezeichnung, 'Wettkampf Leichtathletik');
    assert.equal(jetzt.gruppe, false);
    assert.match(jetzt.details, /625\/825 Punkte/);

    await seite.selectOption('#veranstaltungstyp_select', '');
    jetzt = await zustand();
    assert.deepEqual(jetzt, { wertungssystem: 'wettkampf', bezeichnung: '', gruppe: false, details: '', elemente: 0 });
    assert.equal(await seite.locator('#veranstaltungstyp_select option[value="schwimmen_wettkampf"]').isDisabled(), true);

    // Ein Wettbewerb wird angelegt, mit der versteckt gesendeten Vergleichsgruppe.
    await seite.selectOption('#veranstaltungstyp_select', 'leichtathletik_wettbewerb');
    await seite.selectOption('#vergleichsgruppe', 'jahrgang');
    await seite.fill('#veranstaltungsname', 'Bundesjugendspiele');
    await Promise.all([seite.waitForURL(/\/veranstaltung#disziplinen-auswahl-section$/), seite.click('button[type="submit"].primary')]);
    assert.match(await seite.locator('.flash-success').textContent(), /^Neue Veranstaltung angelegt\./);
    assert.equal(await seite.locator('#wertungssystem').inputValue(), 'wettbewerb');
    assert.equal(await seite.locator('#vergleichsgruppe').inputValue(), 'jahrgang');
    assert.equal(await seite.locator('#veranstaltungstyp').inputValue(), 'Wettbewerb Leichtathletik');
  });
});

test('Anlegen: das Datumsfeld zeigt das heutige Datum, ein gewaehltes wird deutsch gespeichert', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltungen/neu');
    const heute = new Date();
    const zwei = (n) => String(n).padStart(2, '0');
    const iso = `${heute.getFullYear()}-${zwei(heute.getMonth() + 1)}-${zwei(heute.getDate())}`;
    // Ein leeres Feld haette beim Anlegen still das heutige Datum gespeichert.
    assert.equal(await seite.locator('#datum').inputValue(), iso);
    await seite.selectOption('#veranstaltungstyp_select', 'leichtathletik_wettkampf');
    await seite.fill('#veranstaltungsname', 'Sportfest Juni');
    await seite.fill('#datum', '2027-06-18');
    await Promise.all([seite.waitForURL(/\/veranstaltung#disziplinen-auswahl-section$/), seite.click('button[type="submit"].primary')]);
    assert.equal(await seite.locator('#datum').inputValue(), '18.06.2027');
    await seite.goto(server.url + '/veranstaltungen');
    assert.match(await seite.locator('.veranstaltungs-karte', { hasText: 'Sportfest Juni' }).textContent(), /18\.06\.2027/);
  });
});

test('Ein Name ueber 200 Zeichen wird beim Anlegen und Bearbeiten mit deutscher Meldung abgelehnt', async () => {
  const zuLang = 'Sportfest '.repeat(20) + 'x';  // 201 Zeichen
  for (const groesse of [{ breite: 1300 }, { breite: 390, hoehe: 844, beruehrung: true }]) {
    await mitBrowser(async (seite) => {
      await seite.goto(server.url + '/veranstaltungen/neu');
      await seite.selectOption('#veranstaltungstyp_select', 'leichtathletik_wettkampf');
      await seite.fill('#veranstaltungsname', zuLang);
      // Die Antwort ist das Formular unter derselben Adresse: auf das neue Laden warten.
      await Promise.all([seite.waitForEvent('load'), seite.click('button[type="submit"].primary')]);
      assert.equal(await seite.locator('.fehler-meldung').textContent(),
        'Veranstaltungsname ist zu lang (höchstens 200 Zeichen).');
      assert.equal(await seite.inputValue('#veranstaltungsname'), zuLang.slice(0, 200) + '…');

      await seite.goto(server.url + '/veranstaltung');
      const vorher = await seite.inputValue('#veranstaltungsname');
      await seite.fill('#veranstaltungsname', zuLang);
      await Promise.all([seite.waitForURL(/#veranstaltungsdaten-section$/),
        seite.click('#veranstaltungsdaten-section button[type="submit"]')]);
      assert.equal(await seite.locator('.flash-error').textContent(),
        'Veranstaltungsname ist zu lang (höchstens 200 Zeichen).');
      assert.equal(await seite.inputValue('#veranstaltungsname'), vorher);
    }, groesse);
  }
});

test('Loeschen: die Rueckfrage zeigt den Namen als Text, erst "Ja" loescht', async () => {
  await mitBrowser(async (seite) => {
    await seite.goto(server.url + '/veranstaltungen');
    const angelegt = await seite.evaluate(async () => (await fetch('/veranstaltungen/neu', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ veranstaltungsname: 'Löschprobe <i>kursiv</i>' }),
    })).url);
    assert.match(angelegt, /\/veranstaltung$/);
    await seite.goto(server.url + '/veranstaltungen');
    const karte = seite.locator('.veranstaltungs-karte', { hasText: 'Löschprobe' });
    await Promise.all([seite.waitForURL(/\/loeschen$/), karte.locator('a.danger').click()]);
    const knopf = seite.locator('button.danger[data-bestaetigen]');
    const dialog = seite.locator('dialog.bestaetigen-dialog');

    // Ohne Haken prueft der Browser das Formular; es gibt nichts zu fragen.
    await knopf.click();
    assert.equal(await dialog.count(), 0);
    await seite.check('input[name="bestaetigung"]');
    await knopf.click();
    assert.equal(await dialog.locator('.bestaetigen-text').textContent(),
      'Veranstaltung „Löschprobe <i>kursiv</i>“ WIRKLICH KOMPLETT LÖSCHEN? Dieser Vorgang kann nicht rückgängig gemacht werden!');
    assert.equal(await dialog.locator('i').count(), 0);
    assert.deepEqual(await dialog.locator('.bestaetigen-knoepfe button').allTextContents(), ['Abbrechen', 'Ja, endgültig löschen']);
    await dialog.locator('button.secondary').click();
    await dialog.waitFor({ state: 'detached' });
    assert.match(seite.url(), /\/loeschen$/);

    await knopf.click();
    await Promise.all([seite.waitForURL(/\/veranstaltungen$/), dialog.locator('button.danger').click()]);
    assert.equal(await seite.locator('.flash-success').textContent(), 'Veranstaltung gelöscht.');
    assert.equal(await seite.locator('.veranstaltungs-karte', { hasText: 'Löschprobe' }).count(), 0);
  });
});

// Wo Sprungziel und Meldung nach einer Aktion mit Weiterleitung zu einem Abschnitt stehen.
function nachDemSprung(seite, id) {
  return seite.evaluate((id) => {
    const leiste = document.querySelector('.top-leiste').getBoundingClientRect();
    const ziel = document.getElementById(id);
    const kopf = ziel.querySelector('h2, h3').getBoundingClientRect();
    const meldung = document.querySelector('.flash-success');
    const m = meldung.getBoundingClientRect();
    return {
      gescrollt: window.scrollY > 0,
      kopfFrei: kopf.top >= leiste.bottom,
      meldungImAbschnitt: ziel.contains(meldung),
      meldungSichtbar: m.top >= leiste.bottom && m.bottom <= window.innerHeight,
    };
  }, id);
}

test('Nach einem Sprung zu einem Abschnitt stehen Ueberschrift und Meldung unter der Kopfleiste im Blick', async () => {
  await mitBrowser(async (seite) => {
    const erwartet = { gescrollt: true, kopfFrei: true, meldungImAbschnitt: true, meldungSichtbar: true };
    await seite.goto(server.url + '/veranstaltungen/neu');
    await seite.selectOption('#veranstaltungstyp_select', 'leichtathletik_wettkampf');
    await seite.fill('#veranstaltungsname', 'Sprungprobe');
    await Promise.all([seite.waitForURL(/#disziplinen-auswahl-section$/), seite.click('button[type="submit"].primary')]);
    assert.deepEqual(await nachDemSprung(seite, 'disziplinen-auswahl-section'), erwartet);

    // Die PIN im zugeklappten Bereich "Erweitert".
    await seite.goto(server.url + '/veranstaltung#netzwerkzugriff-section');
    await seite.fill('#pin', '135790');
    await Promise.all([seite.waitForURL(/#netzwerkzugriff-section$/), seite.click('#netzwerkzugriff-section form:has(#pin) button')]);
    assert.match(await seite.locator('.flash-success').textContent(), /^PIN gesetzt/);
    assert.deepEqual(await nachDemSprung(seite, 'netzwerkzugriff-section'), erwartet);
    await seite.click('#netzwerkzugriff-section form[action$="/entfernen"] button');
  }, { hoehe: 600 });
});
