// Gemeinsames der Browsertests: den Server mit leerem Datenordner starten und
// Debians Chromium headless ueber playwright-core steuern.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGUMENTE = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

// Startet das Serverprogramm mit einem neuen, leeren Datenordner und wartet auf
// seine Zeile "PORT <n>". Der Server endet, wenn seine Standardeingabe schliesst.
// Den Datenordner duerfen Tests vorher fuellen, etwa mit Protokollen. Mit
// `datenordner` startet er auf einem vorhandenen (ein Neustart des Programms), der
// dann beim Beenden bleibt; `anhalten` beendet ihn und laesst den Datenordner stehen,
// `abschiessen` ebenso, aber mit kill -9 wie ein Absturz. `umgebung` kommt zur Umgebung
// des Servers hinzu (etwa ein Proxy).
export async function starteServer(programm, { datenordner: vorhanden, umgebung = {} } = {}) {
  const datenordner = vorhanden ?? mkdtempSync(join(tmpdir(), 'kadu-browsertest-'));
  // Ohne eingeschalteten Netzwerkzugriff kaemen die gespielten Stationen nicht herein.
  if (!vorhanden) writeFileSync(join(datenordner, 'netzwerk_zugriff.json'), '{"erlaubt": true}');
  const kind = spawn(programm, [datenordner], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...umgebung, KADU_DATENORDNER: datenordner },
  });
  const beendet = new Promise((fertig) => kind.once('exit', fertig));
  const port = await new Promise((gefunden, gescheitert) => {
    const zeilen = createInterface({ input: kind.stdout });
    zeilen.on('line', (zeile) => {
      const treffer = /^PORT (\d+)$/.exec(zeile);
      if (treffer) gefunden(Number(treffer[1]));
    });
    kind.once('error', gescheitert);
    kind.once('exit', (code, signal) => gescheitert(new Error(`Server endete vor dem Start (${code ?? signal})`)));
  });
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    datenordner,
    async anhalten() {
      kind.stdin.end();
      await beendet;
    },
    async beenden() {
      await this.anhalten();
      if (!vorhanden) rmSync(datenordner, { recursive: true, force: true });
    },
    async abschiessen() {
      kind.kill('SIGKILL');
      await beendet;
    },
  };
}

// Ein anderes Geraet im Schulnetz: ein Weiterleiter auf 127.0.0.1, der den Server
// von `adresse` (127.0.0.2) aus anspricht. Der Server sieht einen Browser, der ueber
// `url` geht, als fremdes Geraet, wie ein Telefon an der Station. `umleiten` zeigt
// auf einen neu gestarteten Server: fuer den Browser bleibt die Adresse dieselbe.
export async function anderesGeraet(server, { adresse = '127.0.0.2' } = {}) {
  let serverport = Number(new URL(server.url).port);
  const offen = new Set();
  const weiterleiter = createServer((browser) => {
    const ziel = connect({ host: '127.0.0.1', port: serverport, localAddress: adresse });
    for (const seite of [browser, ziel]) {
      offen.add(seite);
      seite.on('close', () => offen.delete(seite));
      seite.on('error', () => { browser.destroy(); ziel.destroy(); });
    }
    browser.pipe(ziel);
    ziel.pipe(browser);
  });
  await new Promise((fertig) => weiterleiter.listen(0, '127.0.0.1', fertig));
  return {
    url: `http://127.0.0.1:${weiterleiter.address().port}`,
    umleiten(neu) {
      serverport = Number(new URL(neu.url).port);
      for (const seite of offen) seite.destroy();
    },
    async beenden() {
      for (const seite of offen) seite.destroy();
      await new Promise((fertig) => weiterleiter.close(fertig));
    },
  };
}

// Wartet, bis `pruefen` wahr ist (ein Zustand, etwa ein gespeicherter Wert), und
// nennt sonst `was`. Die Frist ist nur der Notausgang, keine Erwartung an die Zeit.
export async function warteBis(pruefen, was, frist = 30000) {
  const ende = Date.now() + frist;
  for (;;) {
    if (await pruefen()) return;
    if (Date.now() > ende) throw new Error(`Nicht eingetreten: ${was}`);
    await new Promise((weiter) => setTimeout(weiter, 50));
  }
}

// Tippt das Element an und wartet, bis es den Fokus hat: den setzt erst die Geste, die der
// Browser nach dem Ende der Beruehrung erkennt, und Text, der davor kommt, ginge ins Leere.
export async function antippen(locator) {
  await locator.tap();
  await locator.page().waitForFunction((element) => element === document.activeElement, await locator.elementHandle());
}

// Ein Formular des Hauptrechners, das mit einer Weiterleitung antwortet.
export async function formularSenden(server, pfad, felder) {
  const antwort = await fetch(server.url + pfad, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(felder),
    redirect: 'manual',
  });
  if (antwort.status !== 302) throw new Error(`POST ${pfad}: Status ${antwort.status}`);
}

// Legt die Netzwerk-PIN am Hauptrechner fest (beendet alle Sitzungen anderer Geraete).
export function pinSetzen(server, pin) {
  return formularSenden(server, '/veranstaltung/netzwerk-pin/setzen', { pin });
}

// Gibt auf der PIN-Seite, auf der das Telefon steht, die PIN ein und wartet auf die Seite danach.
export async function pinEingeben(seite, pin) {
  await seite.locator('input#pin').fill(pin);
  await Promise.all([seite.waitForEvent('load'), seite.getByRole('button', { name: 'Bestätigen' }).tap()]);
}

// Ein frischer Browser mit neuem, leerem Profil: nichts im lokalen Speicher.
// `beruehrung` spielt ein Telefon: Touch-Eingabe und mobiles Ansichtsfenster. Mit
// `profil` (einem Ordner, den der Test anlegt und entfernt) startet er auf diesem: so
// oeffnet derselbe Browser nach dem Schliessen wieder.
export async function mitBrowser(arbeit, {
  breite = 1280, hoehe = 800, farbschema = 'light', beruehrung = false, profil: vorhanden,
} = {}) {
  const profil = vorhanden ?? mkdtempSync(join(tmpdir(), 'kadu-chromium-'));
  const kontext = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGUMENTE,
    viewport: { width: breite, height: hoehe },
    colorScheme: farbschema,
    hasTouch: beruehrung,
    isMobile: beruehrung,
  });
  try {
    const seite = kontext.pages()[0] ?? (await kontext.newPage());
    const fehler = [];
    seite.on('pageerror', (e) => fehler.push(e));
    await arbeit(seite);
    if (fehler.length > 0) throw fehler[0];
  } finally {
    await kontext.close();
    if (!vorhanden) rmSync(profil, { recursive: true, force: true });
  }
}

// Legt ueber den Server eine Veranstaltung an und macht sie aktiv.
export async function veranstaltungAnlegen(server, name = 'Sportfest') {
  const antwort = await fetch(server.url + '/veranstaltungen/neu', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ veranstaltungsname: name }),
    redirect: 'manual',
  });
  if (antwort.status !== 302) throw new Error(`Anlegen der Veranstaltung: Status ${antwort.status}`);
}
