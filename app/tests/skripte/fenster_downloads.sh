#!/usr/bin/env bash
# Das echte Fenster vor einem nachgestellten Kadu-Tool: ein Urkunden-PDF landet unter
# freiem Namen nur fuer den Benutzer lesbar (0600) in "kadu-tool" unter XDG_RUNTIME_DIR
# (0700), nie in ~/Downloads, und geht an xdg-open, ein CSV-Export an den Pfad, den
# zenity nennt, und eine Urkundenart ohne Urkunden zeigt das Fenster selbst (mit der
# Seite, zu der die Weiterleitung fuehrt).
programm="$1"
werkzeug="$2"
version="${3:?die Version des Projekts (aus CMakeLists.txt) fehlt}"
source "$(dirname "$0")/gemeinsam.sh"

titel="Kadu-Tool v.$version"
sperre_port
port_frei_oder_ueberspringen
export KADU_DATENORDNER="$t/daten"
mkdir -p "$HOME/Downloads" "$t/ziel"
mkdir -m 700 "$t/laufzeit"
export XDG_RUNTIME_DIR="$t/laufzeit"
# Ein PDF eines frueheren Laufs verschwindet beim Start des Fensters.
mkdir -m 700 "$t/laufzeit/kadu-tool"
touch "$t/laufzeit/kadu-tool/alt.pdf"
anfragen="$t/anfragen"

starte_vor_nachbildung "$programm" "$(dirname "$0")/downloads_instanz.py" "$anfragen" "$t/befehl"
warte_auf "$frist" enthaelt "$anfragen" "/ webansicht" || fehlschlag "Startseite nicht geladen"

# Die Startseite fragt laufend nach dem naechsten Ziel und steuert es an.
ansteuern() {
  printf '%s' "$1" >"$t/befehl.neu"
  mv "$t/befehl.neu" "$t/befehl"
}

erste="$t/laufzeit/kadu-tool/urkunde_Müller_Jürgen.pdf"
zweite="$t/laufzeit/kadu-tool/urkunde_Müller_Jürgen (2).pdf"
ansteuern /urkunden/pdf/schueler/7
warte_auf "$frist" enthaelt "$t/xdg-open-aufrufe" "$erste" || fehlschlag "xdg-open bekam das erste PDF nicht"
printf '%%PDF-1.4\n%% Urkunde Mueller\n%%%%EOF\n' | cmp -s - "$erste" || fehlschlag "erstes PDF falsch gespeichert"
ansteuern /urkunden/pdf/schueler/7
warte_auf "$frist" enthaelt "$t/xdg-open-aufrufe" "$zweite" || fehlschlag "xdg-open bekam das zweite PDF nicht"
cmp -s "$erste" "$zweite" || fehlschlag "zweites PDF falsch gespeichert"
[ "$(cat "$t/xdg-open-aufrufe")" = "$erste"$'\n'"$zweite" ] || fehlschlag "xdg-open: $(cat "$t/xdg-open-aufrufe")"
[ "$(stat -c %a "$erste" "$zweite" "$t/laufzeit/kadu-tool")" = $'600\n600\n700' ] ||
  fehlschlag "Rechte: $(stat -c '%a %n' "$erste" "$zweite" "$t/laufzeit/kadu-tool")"
[ ! -e "$t/laufzeit/kadu-tool/alt.pdf" ] || fehlschlag "PDF des frueheren Laufs liegt noch da"

printf '%s\n' "$t/ziel/bericht.csv" >"$t/zenity-ausgabe"
ansteuern /ergebnisbericht/export.csv
warte_auf "$frist" test -f "$t/ziel/bericht.csv" || fehlschlag "CSV nicht am gewaehlten Ort"
warte_auf "$frist" cmp -s <(printf 'Nachname;Vorname\r\nMüller;Jürgen\r\n') "$t/ziel/bericht.csv" ||
  fehlschlag "CSV falsch gespeichert"
erwartet="--file-selection"$'\n'"--save"$'\n'"--confirm-overwrite"$'\n'"--filename=$HOME/Downloads/ergebnisbericht.csv"
[ "$(cat "$t/zenity-aufrufe")" = "$erwartet" ] || fehlschlag "zenity: $(cat "$t/zenity-aufrufe")"

ansteuern /urkunden/pdf/typ/ehrenurkunde
warte_auf "$frist" enthaelt "$anfragen" "/urkunden?meldung=keine webansicht" ||
  fehlschlag "das Fenster zeigt die Urkundenseite nicht"
for zeile in "/urkunden/pdf/typ/ehrenurkunde lokal" "/urkunden/pdf/typ/ehrenurkunde webansicht" \
  "/urkunden/pdf/schueler/7 lokal" "/ergebnisbericht/export.csv lokal"; do
  enthaelt "$anfragen" "$zeile" || fehlschlag "Anfrage fehlt: $zeile"
done
! enthaelt "$anfragen" "/urkunden/pdf/schueler/7 webansicht" || fehlschlag "PDF im Fenster geladen"
! enthaelt "$anfragen" "/ergebnisbericht/export.csv webansicht" || fehlschlag "Export im Fenster geladen"
[ -z "$(ls -A "$HOME/Downloads")" ] || fehlschlag "Downloads: $(ls "$HOME/Downloads")"
[ -z "$(find "$TMPDIR" -name '*.pdf')" ] || fehlschlag "PDF im temporaeren Ordner: $(find "$TMPDIR" -name '*.pdf')"
! grep -q -e "konnte nicht geholt" -e "konnte nicht gespeichert" -e "konnte nicht geoeffnet" -e "nicht verfuegbar" \
  "$t/fehl" || fehlschlag "Meldungen der Aktionen: $(cat "$t/fehl")"

"$werkzeug" schliesse "$titel" "$p" || fehlschlag "Hauptfenster nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p" || fehlschlag "Programm endet nicht mit dem Hauptfenster"
rc="$(rueckgabe "$p")"
[ "$rc" = 0 ] || fehlschlag "Programm endet mit $rc"
echo ok
