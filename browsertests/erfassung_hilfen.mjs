// Gemeinsames der Browsertests der Ergebnisseiten: SQL auf der Datenbank einer
// Veranstaltung des Testservers (mit dem Schluessel seines Datenordners; ohne Angabe
// die geoeffnete), die Einstellungen dieser Veranstaltung und die Felder der
// Erfassung je Riege.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { antippen, formularSenden } from './hilfen.mjs';

// Die Id der Veranstaltung, die am Hauptrechner gerade geoeffnet ist.
export function aktiveVeranstaltung(server) {
  const datei = join(server.datenordner, 'veranstaltungen', 'aktiv.json');
  return existsSync(datei) ? JSON.parse(readFileSync(datei, 'utf8')).id : undefined;
}

function veranstaltungsordner(server, id = aktiveVeranstaltung(server)) {
  const ordner = join(server.datenordner, 'veranstaltungen');
  if (id !== undefined) return join(ordner, id);
  const veranstaltung = readdirSync(ordner, { withFileTypes: true }).find((e) => e.isDirectory());
  return join(ordner, veranstaltung.name);
}

// Die Zeilen der Ausgabe, Spalten mit "|" getrennt.
export function sql(server, befehle, veranstaltung = undefined) {
  const schluessel = readFileSync(join(server.datenordner, '.db_schluessel'), 'utf8').trim();
  const datenbank = join(veranstaltungsordner(server, veranstaltung), 'kadu.db');
  const ausgabe = execFileSync('sqlcipher', ['-batch', '-noheader', datenbank], {
    input: `PRAGMA key = "x'${schluessel}'";\nPRAGMA busy_timeout = 5000;\n${befehle}\n`,
    encoding: 'utf8',
  });
  return ausgabe.split('\n').filter((zeile) => zeile !== '' && zeile !== 'ok' && zeile !== '5000');
}

export function einstellungen(server, werte) {
  const datei = join(veranstaltungsordner(server), 'veranstaltung.json');
  const bisher = JSON.parse(readFileSync(datei, 'utf8'));
  writeFileSync(datei, JSON.stringify({ ...bisher, ...werte }, null, 2));
}

// Leert die Veranstaltung und legt eine Riege mit der Nummer an: die Disziplin als
// [config_key, name, kategorie, einheit, richtung], die Teilnehmer als [nachname, vorname, leistung].
export function riegeAnlegen(server, nummer, disziplin, teilnehmer) {
  const [configKey, name, kategorie, einheit, richtung] = disziplin;
  const zeilen = teilnehmer.map(([nachname, vorname], i) =>
    `('${vorname}', '${nachname}', '5a', 'W', 2015, 0, NULL, NULL, ${i + 1})`);
  sql(server, `DELETE FROM teilnahme; DELETE FROM riege; DELETE FROM schueler; DELETE FROM disziplin;
    INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, altersklasse_von,
      altersklasse_bis) VALUES (1, '${configKey}', '${name}', '${kategorie}', '${einheit}', '${richtung}', 'W', 9, 12);
    INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (1, 1, '5a', ${nummer}, 0);
    INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse,
      nur_zwei_disziplinen_moeglich, nummer) VALUES ${zeilen.join(', ')};`);
  teilnehmer.forEach(([nachname, , leistung]) => {
    const wert = leistung === undefined || leistung === null ? 'NULL' : String(leistung);
    sql(server, `INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode)
      SELECT id, 1, ${wert}, 'MANUELL' FROM schueler WHERE nachname = '${nachname}';`);
  });
}

// Der Pfad der Riegenseite nach der Id der Riege, die jetzt die Nummer traegt (die Seite
// unter /erfassung/<nummer> leitet dorthin).
export function riegenPfad(server, nummer, veranstaltung = undefined) {
  const [id] = sql(server, `SELECT id FROM riege WHERE nummer = ${Number(nummer)};`, veranstaltung);
  assert.ok(id, `eine Riege mit der Nummer ${nummer}`);
  return `/erfassung/riege/${id}`;
}

// Die gespeicherte Leistung eines Teilnehmers (nach Nachname), "" ohne Wert.
export function leistung(server, nachname, veranstaltung = undefined) {
  const zeilen = sql(server, `SELECT quote(t.leistung) FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
    WHERE s.nachname = '${nachname}';`, veranstaltung);
  if (zeilen.length === 0) return undefined;
  return zeilen[0] === 'NULL' ? '' : zeilen[0];
}

// Id und Aenderungsmarke der Teilnahme eines Teilnehmers (nach Nachname).
export function teilnahme(server, nachname, veranstaltung = undefined) {
  const [zeile] = sql(server, `SELECT t.id, t.aenderung FROM teilnahme t JOIN schueler s ON s.id = t.schueler_id
    WHERE s.nachname = '${nachname}';`, veranstaltung);
  const [id, aenderung] = zeile.split('|');
  return { id, aenderung: Number(aenderung) };
}

// Ein anderes Geraet speichert ueber das automatische Speichern der Riege, ohne Marke.
export async function fremdSpeichern(server, nummer, nachname, wert) {
  const antwort = await fetch(`${server.url}/erfassung/${nummer}/autosave`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ teilnahme_id: teilnahme(server, nachname).id, wert }),
  });
  assert.equal(antwort.status, 200, `${nachname} ${wert} vom anderen Geraet`);
}

export const SPRINT = ['sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER'];

// Am Hauptrechner Riegen bilden, je Klasse und Disziplin.
export function riegenBilden(server) {
  return formularSenden(server, '/veranstaltung/riegen-bilden', [['kriterien', 'klasse'], ['kriterien', 'disziplin']]);
}

// Eine Schule mit Sprint (Zehntel) und Riegen nach Klasse: 5a (Kaya, Müller), 6a (Öztürk,
// Zander, Zimmer), mit `mitSechsB` dazu 6b (Berg, Dahl).
export async function schuleMitKlassenriegen(server, { mitSechsB = false } = {}) {
  einstellungen(server, { wertungssystem: 'wettkampf', sprint_messgenauigkeit: 'zehntel' });
  const [configKey, name, kategorie, einheit, richtung] = SPRINT;
  const sechsB = mitSechsB ? ", ('Ada', 'Berg', '6b', 'W', 2014, 0, 6), ('Cara', 'Dahl', '6b', 'W', 2014, 0, 7)" : '';
  sql(server, `INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht,
      altersklasse_von, altersklasse_bis) VALUES (1, '${configKey}', '${name}', '${kategorie}', '${einheit}',
      '${richtung}', 'W', 9, 12);
    INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) VALUES
      ('Yusuf', 'Kaya', '5a', 'W', 2015, 0, 1), ('Anna', 'Müller', '5a', 'W', 2015, 0, 2),
      ('Elif', 'Öztürk', '6a', 'W', 2014, 0, 3), ('Ben', 'Zander', '6a', 'W', 2014, 0, 4),
      ('Lea', 'Zimmer', '6a', 'W', 2014, 0, 5)${sechsB};`);
  await riegenBilden(server);
}
export const AUSDAUER = ['ausdauer_800m_w_9_99', 'Ausdauerlauf', 'AUSDAUER', 'sekunden', 'KLEINER_IST_BESSER'];
export const WEITSPRUNG = ['weitsprung_w_9_99', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER'];
// Wettbewerb: Maske "0,00" mit Grenzen 2,75 bis 13,25.
export const FUENFSPRUNG = ['fuenfsprung_klasse_5_6', 'Fünfsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER'];

// ---- Die Seite der Erfassung je Riege

export const KEINE_VERBINDUNG = 'Keine Verbindung - der Wert bleibt auf diesem Gerät und wird von selbst gespeichert, ' +
  'sobald die Verbindung wieder da ist.';
const FELDER = 'form#erfassung-formular input[type="text"]';

export function felder(seite) {
  return seite.locator(FELDER);
}

export function feld(seite, i) {
  return seite.locator(FELDER).nth(i);
}

export function haken(seite, i) {
  return feld(seite, i).locator('xpath=following-sibling::span[contains(@class, "autosave-haken")]');
}

// Die Meldung in der Zeile des Felds (Text, kein Tooltip).
export function meldung(seite, i) {
  return feld(seite, i).locator('xpath=ancestor::td[1]').locator('.feld-meldung');
}

// Ob das Element gemalt im Bild steht: ganz im Fenster, und an seiner Mitte liegt
// es selbst (nicht verdeckt, nicht weggeschnitten). Gibt die Raender zur Meldung.
export async function imBild(locator) {
  return locator.evaluate((element) => {
    const r = element.getBoundingClientRect();
    const mitte = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 8));
    const stil = getComputedStyle(element);
    const sichtbar = r.width > 0 && r.height > 0 && stil.visibility === 'visible' && Number(stil.opacity) > 0;
    const drin = r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
    return { ok: sichtbar && drin && mitte !== null && element.contains(mitte),
      raender: `${Math.round(r.left)},${Math.round(r.top)}..${Math.round(r.right)},${Math.round(r.bottom)}` };
  });
}

export function autosaveAntwort(seite) {
  return seite.waitForResponse((r) => r.url().endsWith('/autosave'));
}

// Das Formular antwortet mit derselben Adresse: gewartet wird auf das Laden der neuen Seite.
export async function neuGeladen(seite, ausloeser) {
  await Promise.all([seite.waitForEvent('load'), ausloeser()]);
}

export async function aktiverName(seite) {
  return seite.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.name));
}

// Ein Telefon an der Station und der Hauptrechner, wie die Tests sie spielen.
export const TELEFON = { breite: 390, hoehe: 844, beruehrung: true };
export const HAUPTRECHNER = { breite: 1300, hoehe: 900 };

// Tippt den Wert in Feld i und tippt dann Feld j an (das Feld verliert den Fokus).
export async function eintragen(seite, i, text, j) {
  await antippen(feld(seite, i));
  await seite.keyboard.insertText(text);
  await feld(seite, j).tap();
}

// Eine Runde ueber das Netz der Seite: was sie vorher losschickte, ist angekommen.
export async function eineRunde(seite) {
  await seite.evaluate(() => fetch('/static/css/base.css').then((r) => r.text()));
}

// Die Meldung der Zeile i mit genau diesem Text, ganz im Bild.
export async function zeileSagt(seite, i, text) {
  await meldung(seite, i).filter({ hasText: text.slice(0, 24) }).waitFor();
  assert.equal(await meldung(seite, i).textContent(), text);
  await meldung(seite, i).scrollIntoViewIfNeeded();
  const bild = await imBild(meldung(seite, i));
  assert.ok(bild.ok, `Meldung der Zeile ${i + 1} nicht im Bild (${bild.raender})`);
}

// Was der Hinweis oben ueber gemerkte Werte anderer Seiten sagt: sein Kopf, dann je Grund
// der Grund und die Liste seiner Werte (ohne die Knoepfe); null ohne Hinweis.
export function fremdeWerte(seite) {
  return seite.evaluate(() => {
    const hinweis = document.querySelector('.fremde-werte');
    if (!hinweis) return null;
    return [...hinweis.children].map((teil) => (teil.tagName === 'UL'
      ? [...teil.children].map((punkt) => punkt.firstChild.textContent.trim()) : teil.textContent));
  });
}

// Ein Grund, wie ihn der Hinweis unter seinem Kopf nennt: ohne das "Nicht gespeichert: ",
// das der Kopf schon sagt.
export function fremderGrund(grund) {
  return grund.replace(/^Nicht gespeichert: /, '');
}

export function fremdeWerteKopf(n) {
  return `Nicht gespeichert: ${n === 1 ? '1 Wert einer anderen Seite' : `${n} Werte anderer Seiten`}.`;
}

// Was die Zeile sagt, wenn der eigene Wert gegen einen inzwischen gespeicherten steht,
// mit ihren Knoepfen; `knopf` nennt den eigenen Wert auf dem Knopf (mit einer Zeitnahme).
export function konfliktText(eigen, gespeichert, knopf = eigen) {
  return `Nicht gespeichert: ${eigen}. Inzwischen von einem anderen Gerät gespeichert: ${gespeichert}. ` +
    `${knopf} übernehmen Verwerfen`;
}

// Was die Zeile sagt, wenn der Server den Wert so nie nimmt: er bleibt, bis die Helferin ihn verwirft.
export function verwerfbarText(grund, wert) {
  return `${grund} Der Wert ${wert} bleibt auf diesem Gerät, bis du ihn verwirfst. Verwerfen`;
}
