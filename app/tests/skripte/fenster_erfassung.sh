#!/usr/bin/env bash
# "Riege abschließen" im echten Fenster auf einem Rechner ohne Netz (unter eigenes_netz.sh nur
# Loopback: die Webansicht haelt sich dort fuer offline). Das Fenster steht vor dem echten
# Server (dem der Browsertests, ueber vorschalt_instanz.py auf Port 8765); bedient wird es mit
# der Tastatur wie am Hauptrechner: Alt+5 zur Erfassung, die Riegennummer, ein Wert, Tab zu
# "Riege abschließen", Enter. Die Riege ist danach abgeschlossen, ohne dass eine fehlende
# Verbindung gemeldet wurde: gefragt wurde der Server, nicht der Browser.
programm="$1"
werkzeug="$2"
version="${3:?die Version des Projekts (aus CMakeLists.txt) fehlt}"
server="${4:?der Server der Browsertests fehlt}"
source "$(dirname "$0")/gemeinsam.sh"

titel="Kadu-Tool v.$version"
sperre_port
port_frei_oder_ueberspringen
export KADU_DATENORDNER="$t/daten"
# Beim Scheitern zeigt fehlschlag die Anfragen mit (wie jede Datei "aus...").
anfragen="$t/aus-anfragen"

# Der echte Server auf einem freien Port; er endet mit dem Test (aufraeumen).
mkfifo "$t/server-ein"
exec 9<>"$t/server-ein"
"$server" "$t/server-daten" <&9 >"$t/aus-server" 2>"$t/fehl-server" 8>&- 9>&- &
kinder+=("$!")
warte_auf "$frist" grep -q '^PORT [0-9]*$' "$t/aus-server" || fehlschlag "Server startet nicht"
port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$t/aus-server")"

veranstaltung="$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["id"])' \
  "$t/server-daten/veranstaltungen/aktiv.json")" || fehlschlag "keine geoeffnete Veranstaltung"
ordner="$t/server-daten/veranstaltungen/$veranstaltung"
/usr/bin/python3 - "$ordner/veranstaltung.json" <<'PY' || fehlschlag "Einstellungen nicht geschrieben"
import json, sys
with open(sys.argv[1]) as f:
    werte = json.load(f)
werte.update(wertungssystem="wettkampf", sprint_messgenauigkeit="zehntel")
with open(sys.argv[1], "w") as f:
    json.dump(werte, f)
PY
sql() {
  local ausgabe
  ausgabe="$(printf 'PRAGMA key = "x'\''%s'\''";\nPRAGMA busy_timeout = 5000;\n%s\n' \
    "$(cat "$t/server-daten/.db_schluessel")" "$1" | sqlcipher -batch -noheader -bail "$ordner/kadu.db")" || return 1
  printf '%s\n' "$ausgabe" | grep -vx -e ok -e 5000 -e '' || true
}
sql "INSERT INTO disziplin (id, config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, altersklasse_von,
       altersklasse_bis)
       VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', 'W', 9, 12);
     INSERT INTO riege (id, disziplin_id, klasse, nummer, abgeschlossen) VALUES (1, 1, '5a', 1, 0);
     INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer)
       VALUES (1, 'Yusuf', 'Kaya', '5a', 'W', 2015, 0, 1);
     INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (1, 1, NULL, 'MANUELL');" ||
  fehlschlag "Riege nicht angelegt"

starte_vor_nachbildung "$programm" "$(dirname "$0")/vorschalt_instanz.py" "$port" "$anfragen"
"$werkzeug" warte "$titel" "$p" "$frist" >/dev/null || fehlschlag "kein Hauptfenster"
warte_auf "$frist" grep -q '^bereit ' "$anfragen" || fehlschlag "Startseite nicht geladen"

# Tippt auf der geladenen Seite (sie meldete "bereit": ihre Skripte laufen, der Fokus steht)
# und wartet auf das Laden der naechsten.
bis_geladen() {
  local ziel="$1"
  shift
  "$werkzeug" tippe "$titel" "$p" "$@" || fehlschlag "Tasten $* nicht gedrueckt"
  warte_auf "$frist" grep -qx "bereit $ziel" "$anfragen" || fehlschlag "nach $* nicht geladen: $ziel"
}
bis_geladen /erfassung Alt_L+5
bis_geladen /erfassung/riege/1 1 Return

gespeichert() { [ "$(sql "SELECT quote(leistung) || '|' || (SELECT abgeschlossen FROM riege WHERE id = 1)
  FROM teilnahme WHERE riege_id = 1;")" = "$1" ]; }
"$werkzeug" tippe "$titel" "$p" 9 9 Tab || fehlschlag "Wert nicht getippt"
warte_auf "$frist" gespeichert '9.9|0' || fehlschlag "Wert nicht gespeichert: $(sql 'SELECT leistung FROM teilnahme;')"
"$werkzeug" tippe "$titel" "$p" Tab Return || fehlschlag "Riege abschließen nicht gedrueckt"
warte_auf "$frist" enthaelt "$anfragen" "POST /erfassung/riege/1 -> 200" ||
  fehlschlag "Riege nicht abgeschlossen (die Seite meldete wohl eine fehlende Verbindung): $(cat "$anfragen")"
gespeichert '9.9|1' || fehlschlag "Riege nicht abgeschlossen: $(sql 'SELECT abgeschlossen FROM riege;')"
# Die Verbindung prueft die Seite beim Server selbst.
grep -q '^HEAD /static/js/erfassung_senden.js' "$anfragen" || fehlschlag "der Server wurde nicht gefragt"

"$werkzeug" schliesse "$titel" "$p" || fehlschlag "Hauptfenster nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p" || fehlschlag "Programm endet nicht mit dem Hauptfenster"
rc="$(rueckgabe "$p")"
[ "$rc" = 0 ] || fehlschlag "Programm endet mit $rc"
echo ok
