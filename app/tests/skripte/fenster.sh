#!/usr/bin/env bash
# Das echte Fenster unter Xvfb: erster Start mit eigenem Server, zweiter Start auf dessen
# Server; jedes Programm endet sauber, wenn sein Fenster geschlossen wird.
programm="$1"
werkzeug="$2"
version="${3:?die Version des Projekts (aus CMakeLists.txt) fehlt}"
source "$(dirname "$0")/gemeinsam.sh"

titel="Kadu-Tool v.$version"
sperre_port
port_frei_oder_ueberspringen
export KADU_DATENORDNER="$t/daten"

"$programm" >"$t/aus1" 2>"$t/fehl1" 8>&- &
p1=$!
kinder+=("$p1")
warte_auf "$frist" enthaelt "$t/aus1" "Daten liegen in: $t/daten" || fehlschlag "keine Zeile zum Datenordner"
[ "$(cat "$t/aus1")" = "Daten liegen in: $t/daten" ] || fehlschlag "Standardausgabe: $(cat "$t/aus1")"
geometrie="$("$werkzeug" warte "$titel" "$p1" "$frist")" || fehlschlag "kein Hauptfenster"
[ "$geometrie" = "1280x860+0+0" ] || fehlschlag "Fenster misst $geometrie"
curl -sf http://127.0.0.1:8765/static/css/base.css | grep -q -- --nav-drawer-breite ||
  fehlschlag "Server antwortet nicht auf 127.0.0.1:8765"

# Bildschirmfoto: auf schwarzem Grund genau das Fenster, mit weiss gezeichneter Seite.
bild_passt() {
  import -window root "$t/bild.png" 2>/dev/null || return 1
  [ "$(/usr/bin/convert "$t/bild.png" -trim -format '%wx%h%O' info:)" = "1280x860+0+0" ] || return 1
  [ "$(/usr/bin/convert "$t/bild.png" -format '%[hex:p{640,430}]' info:)" = "FFFFFF" ]
}
warte_auf "$frist" bild_passt || fehlschlag "Bildschirmfoto zeigt das Fenster nicht: $(/usr/bin/convert "$t/bild.png" -trim info: 2>&1)"

# Der zweite Start erkennt das laufende Programm und zeigt dessen Seiten.
"$programm" >"$t/aus2" 2>"$t/fehl2" 8>&- &
p2=$!
kinder+=("$p2")
warte_auf "$frist" enthaelt "$t/fehl2" "Kadu-Tool laeuft bereits, das Fenster nutzt den laufenden Server." ||
  fehlschlag "zweiter Start erkennt das laufende Programm nicht"
enthaelt "$t/fehl2" "Server konnte nicht starten: " || fehlschlag "Zeile zum belegten Port fehlt"
"$werkzeug" warte "$titel" "$p2" "$frist" >/dev/null || fehlschlag "kein Fenster des zweiten Starts"
[ "$("$werkzeug" zaehle "$titel")" = 2 ] || fehlschlag "nicht zwei Hauptfenster"
! enthaelt "$t/daten/protokoll/error.log" "Fehler beim Programmstart" || fehlschlag "Startfehlerbericht geschrieben"

"$werkzeug" schliesse "$titel" "$p2" || fehlschlag "Fenster des zweiten Starts nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p2" || fehlschlag "zweiter Start endet nicht mit seinem Fenster"
rc="$(rueckgabe "$p2")"
[ "$rc" = 0 ] || fehlschlag "zweiter Start endet mit $rc"
kill -0 "$p1" 2>/dev/null || fehlschlag "erster Start endete mit dem zweiten Fenster"
curl -sf -o /dev/null http://127.0.0.1:8765/static/css/base.css || fehlschlag "Server des ersten Starts weg"

"$werkzeug" schliesse "$titel" "$p1" || fehlschlag "Fenster des ersten Starts nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p1" || fehlschlag "erster Start endet nicht mit seinem Fenster"
rc="$(rueckgabe "$p1")"
[ "$rc" = 0 ] || fehlschlag "erster Start endet mit $rc"
echo ok
