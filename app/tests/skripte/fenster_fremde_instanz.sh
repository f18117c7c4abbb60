#!/usr/bin/env bash
# Ein zweiter Start vor einem laufenden Kadu-Tool (hier nachgestellt): das Fenster nutzt dessen
# Server, seine Seiten sehen window.kaduApp, "/__vorschau__" oeffnet genau ein
# Vorschaufenster statt zu laden, und das Schliessen des Hauptfensters schliesst beide.
programm="$1"
werkzeug="$2"
version="${3:?die Version des Projekts (aus CMakeLists.txt) fehlt}"
source "$(dirname "$0")/gemeinsam.sh"

titel="Kadu-Tool v.$version"
sperre_port
port_frei_oder_ueberspringen
export KADU_DATENORDNER="$t/daten"

starte_vor_nachbildung "$programm" "$(dirname "$0")/fremde_instanz.py" "$t/anfragen"
warte_auf "$frist" enthaelt "$t/anfragen" "/bericht?kaduApp=true" || fehlschlag "Startseite meldet window.kaduApp nicht"
geometrie="$("$werkzeug" warte "Urkunden-Vorschau" "$p" "$frist")" || fehlschlag "kein Vorschaufenster"
[ "$geometrie" = "620x880+0+0" ] || fehlschlag "Vorschau misst $geometrie"
warte_auf "$frist" enthaelt "$t/anfragen" "/bericht-vorschau?kaduApp=false" ||
  fehlschlag "Vorschauseite laedt nicht (oder sieht das Startskript)"
warte_auf "$frist" enthaelt "$t/anfragen" "/zweite-vorschau-angefragt" || fehlschlag "zweite Vorschau nicht angefragt"
# Die zweite Anfrage zeigt das offene Fenster wieder; ein weiteres darf auch danach nicht kommen.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ "$("$werkzeug" zaehle "Urkunden-Vorschau")" = 1 ] || fehlschlag "mehr als ein Vorschaufenster"
  sleep 0.05
done
! enthaelt "$t/anfragen" "/__vorschau__" || fehlschlag "/__vorschau__ wurde geladen statt abgefangen"
[ "$(grep -c '^/$' "$t/anfragen")" = 1 ] || fehlschlag "Startseite mehrmals geladen"

"$werkzeug" schliesse "$titel" "$p" || fehlschlag "Hauptfenster nicht gefunden"
warte_auf "$frist" laeuft_nicht "$p" || fehlschlag "Programm endet nicht mit dem Hauptfenster"
rc="$(rueckgabe "$p")"
[ "$rc" = 0 ] || fehlschlag "Programm endet mit $rc"
! enthaelt "$t/daten/protokoll/error.log" "Fehler beim Programmstart" || fehlschlag "Startfehlerbericht geschrieben"
echo ok
