#!/usr/bin/env bash
# Der Datenbank-Schluessel bleibt im Datenordner. Aus KADU_DB_KEY sieht ihn kein
# Kindprozess (zenity, xdg-open, die Prozesse der Webansicht); den Plattencache der
# Webansicht aus einem frueheren Lauf raeumt der Start weg; und nachdem das Fenster die
# Verwaltungsseite mit dem Schluessel geladen hat, steht er in keiner Datei ausserhalb
# des Datenordners (Cache, Heimordner, Ausgaben, die Aufzeichnungen der Kindprozesse).
programm="$1"
werkzeug="$2"
version="${3:?die Version des Projekts (aus CMakeLists.txt) fehlt}"
source "$(dirname "$0")/gemeinsam.sh"

titel="Kadu-Tool v.$version"
schluessel="$(printf '5e%.0s' $(seq 32))"
alter_schluessel="$(printf 'c4%.0s' $(seq 32))"

# Falsche Dialoge und Oeffner, die auch ihre Umgebung aufzeichnen.
for name in xdg-open zenity; do
  cat > "$t/bin/$name" <<SKRIPT
#!/bin/sh
printf '%s\n' "\$@" >> "$t/$name-aufrufe"
env > "$t/$name-umgebung-\$\$"
exit 1
SKRIPT
done
ohne_schluessel_in_umgebungen() {
  local datei
  for datei in "$t"/*-umgebung-*; do
    [ -f "$datei" ] || continue
    ! grep -q '^KADU_DB_KEY=' "$datei" || fehlschlag "$(basename "$datei") enthaelt KADU_DB_KEY"
  done
}

# Ein gescheiterter Start fragt mit zenity nach dem Datenordner und oeffnet den Bericht
# mit xdg-open; beide ohne den Schluessel.
touch "$t/datei"
export XDG_DATA_HOME="$t/datei/xdg"
rc=0
KADU_DB_KEY="$schluessel" "$programm" >"$t/aus-fehlstart" 2>"$t/fehl-fehlstart" || rc=$?
[ "$rc" = 1 ] || fehlschlag "gescheiterter Start endet mit $rc"
warte_auf "$frist" enthaelt "$t/xdg-open-aufrufe" "error.log" || fehlschlag "xdg-open nicht aufgerufen"
ls "$t"/zenity-umgebung-* >/dev/null 2>&1 || fehlschlag "zenity nicht aufgerufen"
ohne_schluessel_in_umgebungen
export XDG_DATA_HOME="$t/xdg"

sperre_port
port_frei_oder_ueberspringen
export KADU_DATENORDNER="$t/daten"

# Der Plattencache eines frueheren Laufs, mit einem inzwischen ersetzten Schluessel darin.
webcache="$XDG_CACHE_HOME/kadu-tool/WebKitCache"
mkdir -p "$webcache/Version 17/Blobs"
printf '<input value="%s">' "$alter_schluessel" >"$webcache/Version 17/Blobs/frueher"

KADU_DB_KEY="$schluessel" "$programm" >"$t/aus" 2>"$t/fehl" 8>&- &
p=$!
kinder+=("$p")
"$werkzeug" warte "$titel" "$p" "$frist" >/dev/null || fehlschlag "kein Hauptfenster"
[ ! -e "$webcache/Version 17/Blobs/frueher" ] || fehlschlag "alter Plattencache nicht entfernt"

# Die Startseite ist die Verwaltung, die auf dem Hauptrechner den Schluessel zeigt.
curl -sf http://127.0.0.1:8765/ | grep -qF "value=\"$schluessel\"" || fehlschlag "Verwaltungsseite ohne den Schluessel"
# Die Webansicht hat ihren Seitenaufruf im Plattencache verbucht: geladen ist die Seite.
webcache_beschrieben() { [ -n "$(find "$webcache" -path '*/Records/*' -type f 2>/dev/null | head -1)" ]; }
warte_auf "$frist" webcache_beschrieben || fehlschlag "die Webansicht schrieb keinen Eintrag in ihren Plattencache"

# Der Umgebungsblock des laufenden Programms selbst, wie jeder Prozess des Benutzers ihn liest.
! grep -qaF "$schluessel" "/proc/$p/environ" || fehlschlag "/proc/$p/environ enthaelt den Schluessel"
# Die Prozesse der Webansicht und ein xdg-open des Servers sehen den Schluessel nicht.
webprozesse=0
for kind in $(pgrep -P "$p"); do
  [ -r "/proc/$kind/environ" ] || continue
  webprozesse=$((webprozesse + 1))
  ! tr '\0' '\n' <"/proc/$kind/environ" | grep -q '^KADU_DB_KEY=' ||
    fehlschlag "Kindprozess $(cat "/proc/$kind/comm") sieht KADU_DB_KEY"
done
[ "$webprozesse" -gt 0 ] || fehlschlag "keine Kindprozesse der Webansicht gefunden"
rm -f "$t/xdg-open-aufrufe"
curl -sf -o /dev/null -X POST http://127.0.0.1:8765/datenordner/oeffnen || fehlschlag "Datenordner oeffnen"
warte_auf "$frist" enthaelt "$t/xdg-open-aufrufe" "$t/daten" || fehlschlag "xdg-open bekam den Datenordner nicht"
ohne_schluessel_in_umgebungen

"$werkzeug" schliesse "$titel" "$p" || fehlschlag "Hauptfenster nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p" || fehlschlag "Programm endet nicht mit dem Hauptfenster"
rc="$(rueckgabe "$p")"
[ "$rc" = 0 ] || fehlschlag "Programm endet mit $rc"

# Nach dem Ende, wenn alles geschrieben ist: der Schluessel nur im Datenordner.
ausserhalb="$(grep -rlaF -e "$schluessel" -e "$alter_schluessel" "$t" | grep -v "^$t/daten/" || true)"
[ -z "$ausserhalb" ] || fehlschlag "Schluessel ausserhalb des Datenordners: $ausserhalb"
echo ok
