#!/usr/bin/env bash
# Das echte Fenster vor einem nachgestellten Kadu-Tool, mit der Dateierstellungsmaske
# einer gewoehnlichen Sitzung (022): jede Datei mit Schuelerdaten, die das Fenster
# ablegt, ist nur fuer den Benutzer lesbar (0600), ueber den Speicherdialog wie ohne
# ihn, der CSV-Export wie die Ausfuhr der Veranstaltung und die Schluesseldatei (die die
# Webansicht selbst laedt); nichts landet ungefragt im Heimordner. Ist der Ordner zum
# Oeffnen ein untergeschobener Verweis, bekommt er nichts, und das Fenster sagt warum.
programm="$1"
werkzeug="$2"
version="${3:?die Version des Projekts (aus CMakeLists.txt) fehlt}"
source "$(dirname "$0")/gemeinsam.sh"
umask 022

titel="Kadu-Tool v.$version"
sperre_port
port_frei_oder_ueberspringen
export KADU_DATENORDNER="$t/daten"
mkdir -p "$HOME/Downloads" "$t/ziel" "$t/anderswo"
mkdir -m 700 "$t/laufzeit"
export XDG_RUNTIME_DIR="$t/laufzeit"
anfragen="$t/anfragen"

# Das Programm sieht im PATH nur die falschen Programme: ohne das falsche zenity gibt
# es keinen Dialog (ein echtes zenity weiter hinten im PATH antwortete sonst).
cat > "$t/bin/zenity" <<FALSCH
#!/bin/sh
printf '%s\n' "\$@" >> "$t/zenity-aufrufe"
/bin/cat "$t/zenity-ausgabe" 2>/dev/null
exit 1
FALSCH
cat > "$t/bin/kadu-tool" <<FALSCH
#!/bin/sh
PATH="$t/bin" exec "$programm"
FALSCH
chmod +x "$t/bin/zenity" "$t/bin/kadu-tool"

starte_vor_nachbildung "$t/bin/kadu-tool" "$(dirname "$0")/downloads_instanz.py" "$anfragen" "$t/befehl"
warte_auf "$frist" enthaelt "$anfragen" "/ webansicht" || fehlschlag "Startseite nicht geladen"

ansteuern() {
  printf '%s' "$1" >"$t/befehl.neu"
  mv "$t/befehl.neu" "$t/befehl"
}
# nur_fuer_den_benutzer <datei> <Bytes wie fuer printf %b>: genau diese Bytes, 0600.
gleich() { cmp -s <(printf '%b' "$2") "$1"; }
nur_fuer_den_benutzer() {
  warte_auf "$frist" gleich "$1" "$2" || fehlschlag "$1 nicht oder falsch abgelegt"
  [ "$(stat -c %a "$1")" = 600 ] || fehlschlag "Rechte von $1: $(stat -c %a "$1")"
}
csv='Nachname;Vorname\r\nMüller;Jürgen\r\n'
archiv='PK\x05\x06'"$(printf '\\x00%.0s' $(seq 18))"
schluessel='{"verfahren": "pbkdf2-sha256-fernet-v1", "salt": "AAAAAAAAAAAAAAAAAAAAAA==", "daten": "gAAAAA=="}'

# Ueber den Speicherdialog: der Export ersetzt eine Datei, die fuer alle lesbar war.
printf 'alt\n' >"$t/ziel/bericht.csv"
chmod 644 "$t/ziel/bericht.csv"
printf '%s\n' "$t/ziel/bericht.csv" >"$t/zenity-ausgabe"
ansteuern /ergebnisbericht/export.csv
nur_fuer_den_benutzer "$t/ziel/bericht.csv" "$csv"
printf '%s\n' "$t/ziel/sportfest.zip" >"$t/zenity-ausgabe"
ansteuern /veranstaltungen/sportfest/export
nur_fuer_den_benutzer "$t/ziel/sportfest.zip" "$archiv"
printf '%s\n' "$t/ziel/schluessel.kadukey" >"$t/zenity-ausgabe"
ansteuern post:/veranstaltung/schluessel/exportieren
nur_fuer_den_benutzer "$t/ziel/schluessel.kadukey" "$schluessel"
vorschlaege="$(grep -- '--filename=' "$t/zenity-aufrufe")"
[ "$vorschlaege" = "--filename=$HOME/Downloads/ergebnisbericht.csv"$'\n'"--filename=$HOME/Downloads/kadu-backup_Sportfest_2025-06-12_10-15-00.zip"$'\n'"--filename=$HOME/Downloads/kadu-schluessel_2025-06-30_14-05-09.kadukey" ] ||
  fehlschlag "Vorschlaege des Dialogs: $vorschlaege"

# Ohne Dialog unter dem Namen der Antwort in "Downloads".
rm "$t/bin/zenity"
ansteuern /ergebnisbericht/export.csv
nur_fuer_den_benutzer "$HOME/Downloads/ergebnisbericht.csv" "$csv"
ansteuern /veranstaltungen/sportfest/export
nur_fuer_den_benutzer "$HOME/Downloads/kadu-backup_Sportfest_2025-06-12_10-15-00.zip" "$archiv"
ansteuern post:/veranstaltung/schluessel/exportieren
nur_fuer_den_benutzer "$HOME/Downloads/kadu-schluessel_2025-06-30_14-05-09.kadukey" "$schluessel"
[ "$(grep -c "Dateiauswahldialog nicht verfuegbar: No such file or directory" "$t/fehl")" = 3 ] ||
  fehlschlag "Zeilen zum fehlenden Dialog: $(cat "$t/fehl")"

# Die Webansicht holte Archiv und Schluesseldatei je zweimal selbst, das Fenster den CSV-Export.
for zeile in "/veranstaltungen/sportfest/export webansicht" "POST /veranstaltung/schluessel/exportieren webansicht" \
  "/ergebnisbericht/export.csv lokal"; do
  [ "$(grep -cxF "$zeile" "$anfragen")" = 2 ] || fehlschlag "Anfragen $zeile: $(cat "$anfragen")"
done
[ "$(find "$HOME" -mindepth 1 -not -path "$HOME/Downloads*" -not -path "$HOME/.*" | head -1)" = "" ] ||
  fehlschlag "im Heimordner: $(find "$HOME" -mindepth 1 -not -path "$HOME/Downloads*")"
[ "$(ls -A "$HOME/Downloads" | wc -l)" = 3 ] || fehlschlag "Downloads: $(ls -A "$HOME/Downloads")"
[ -z "$(ls -A "$t/laufzeit/kadu-tool")" ] || fehlschlag "Reste im Ordner zum Oeffnen: $(ls -A "$t/laufzeit/kadu-tool")"
[ -z "$(find "$TMPDIR" -type f)" ] || fehlschlag "im temporaeren Ordner: $(find "$TMPDIR" -type f)"

# Ein untergeschobener Verweis als Ordner zum Oeffnen: keine Urkunde, kein Download
# dorthin, und ein Hinweis im Fenster mit dem Grund.
rmdir "$t/laufzeit/kadu-tool"
ln -s "$t/anderswo" "$t/laufzeit/kadu-tool"
grund="Der Ordner $t/laufzeit/kadu-tool ist ein Verweis auf einen anderen Ort"
ansteuern /urkunden/pdf/schueler/7
"$werkzeug" warte "PDF konnte nicht gespeichert werden" "$p" "$frist" >/dev/null ||
  fehlschlag "kein Hinweis im Fenster zur Urkunde"
enthaelt "$t/fehl" "PDF konnte nicht gespeichert werden: $grund" || fehlschlag "Grund fehlt: $(cat "$t/fehl")"
"$werkzeug" schliesse "PDF konnte nicht gespeichert werden" "$p" || fehlschlag "Hinweis laesst sich nicht schliessen"
geschlossen() { [ "$("$werkzeug" zaehle "$1" "$p")" = 0 ]; }
warte_auf "$frist" geschlossen "PDF konnte nicht gespeichert werden" || fehlschlag "Hinweis bleibt offen"
ansteuern post:/veranstaltung/schluessel/exportieren
"$werkzeug" warte "Datei konnte nicht gespeichert werden" "$p" "$frist" >/dev/null ||
  fehlschlag "kein Hinweis im Fenster zur Schluesseldatei"
enthaelt "$t/fehl" "Datei konnte nicht gespeichert werden: $grund" || fehlschlag "Grund fehlt: $(cat "$t/fehl")"
[ -z "$(ls -A "$t/anderswo")" ] || fehlschlag "hinter dem Verweis: $(ls -A "$t/anderswo")"
[ ! -e "$t/xdg-open-aufrufe" ] || fehlschlag "xdg-open: $(cat "$t/xdg-open-aufrufe")"

# Der offene Hinweis schliesst mit dem Hauptfenster.
"$werkzeug" schliesse "$titel" "$p" || fehlschlag "Hauptfenster nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p" || fehlschlag "Programm endet nicht mit dem Hauptfenster"
rc="$(rueckgabe "$p")"
[ "$rc" = 0 ] || fehlschlag "Programm endet mit $rc"
echo ok
