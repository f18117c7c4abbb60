#!/usr/bin/env bash
# Ohne Anzeige scheitert erst das Fenster: Datenordner steht schon auf stdout, dann
# "Fehler beim Starten der App", ein Startfehlerbericht, xdg-open darauf und Rueckgabewert 1.
programm="$1"
source "$(dirname "$0")/gemeinsam.sh"
unset DISPLAY WAYLAND_DISPLAY
sperre_port
export KADU_DATENORDNER="$t/daten"

rc=0
"$programm" >"$t/aus" 2>"$t/fehl" 8>&- || rc=$?
[ "$rc" = 1 ] || fehlschlag "Rueckgabewert $rc statt 1"
[ "$(cat "$t/aus")" = "Daten liegen in: $t/daten" ] || fehlschlag "Standardausgabe: $(cat "$t/aus")"
grund="Die grafische Anzeige lässt sich nicht öffnen (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt)"
enthaelt "$t/fehl" "Fehler beim Starten der App: $grund" || fehlschlag "Zeile zum Fenster fehlt"
log="$t/daten/protokoll/error.log"
enthaelt "$log" "Das Programmfenster konnte nicht starten: $grund" || fehlschlag "kein Bericht zum Fenster"
warte_auf "$frist" enthaelt "$t/xdg-open-aufrufe" "$log" || fehlschlag "xdg-open nicht mit $log aufgerufen"
echo ok
