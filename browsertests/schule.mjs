// Eine kleine, aber echte Schule fuer die Browsertests: alle Disziplinen der
// Matrix, Klassen mit je zwei Jahrgaengen, lange Namen mit Sonderzeichen, Riegen
// nach den vorgegebenen Kriterien und Beispielergebnisse; alles ueber die Seiten
// des Servers, nur die Teilnehmer kommen per SQL.

import { sql } from './erfassung_hilfen.mjs';
import { formularSenden } from './hilfen.mjs';

const NACHNAMEN = [
  'Çelik-Weiß', 'Schmidt-Oberländer', 'Nguyen', 'Kaya', 'Wójcik', 'Müller-Lüdenscheidt', 'Abdullahi',
  'Papadopoulos', 'Öztürk', 'Hoffmann', 'Jovanović', 'Zimmermann-Großkopf', 'Becker', 'Al-Hashimi',
];
const VORNAMEN = {
  W: ['Anna-Sophie', 'Elif', 'Marie Charlotte', 'Zeynep', 'Lea', 'Aleksandra', 'Mia', 'Fatma', 'Johanna', 'Emilia'],
  M: ['Jan-Niklas', 'Emre', 'Maximilian', 'Luca', 'Mohammed', 'Konstantin', 'Ben', 'Noah', 'Friedrich', 'Paul'],
};

// `klassen`: [klasse, geschlecht, [geburtsjahr, anzahl], ...]; die Namen laufen
// reihum durch die Listen oben. Die Veranstaltung muss leer sein.
export async function schuleAnlegen(server, seite, klassen) {
  await seite.goto(server.url + '/veranstaltung/disziplinen/matrix');
  for (const schalter of await seite.locator('.matrix-zeilenschalter').all()) await schalter.check();
  await Promise.all([seite.waitForEvent('load'), seite.click('button[type="submit"].primary')]);

  const zeilen = [];
  let n = 0;
  for (const [klasse, geschlecht, ...jahrgaenge] of klassen) {
    for (const [jahr, anzahl] of jahrgaenge) {
      for (let i = 0; i < anzahl; i++, n++) {
        const vorname = VORNAMEN[geschlecht][n % VORNAMEN[geschlecht].length];
        const nachname = NACHNAMEN[n % NACHNAMEN.length];
        zeilen.push(`('${vorname}', '${nachname}', '${klasse}', '${geschlecht}', ${jahr}, 0, 0)`);
      }
    }
  }
  sql(server, `INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer)
    VALUES ${zeilen.join(', ')};`);
  await formularSenden(server, '/veranstaltung/riegen-bilden',
    [['kriterien', 'klasse'], ['kriterien', 'disziplin'], ['kriterien', 'geschlecht'], ['kriterien', 'altersklasse']]);
  await formularSenden(server, '/veranstaltung/testdaten', { bestaetigung: 'testdaten-erzeugen' });
}
