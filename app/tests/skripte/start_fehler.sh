#!/usr/bin/env bash
# Gescheiterter Start: Meldung auf stderr, Startfehlerbericht, xdg-open darauf, Rueckgabewert 1.
programm="$1"
source "$(dirname "$0")/gemeinsam.sh"

# pruefe_fehlstart <name> <erwartete stderr-Zeile> <ordner des berichts> <erreichbar>
pruefe_fehlstart() {
  local name="$1" zeile="$2" ordner="$3" erreichbar="$4"
  rm -f "$t/xdg-open-aufrufe"
  local rc=0
  "$programm" >"$t/aus-$name" 2>"$t/fehl-$name" || rc=$?
  [ "$rc" = 1 ] || fehlschlag "$name: Rueckgabewert $rc statt 1"
  [ ! -s "$t/aus-$name" ] || fehlschlag "$name: Standardausgabe nicht leer"
  [ "$(cat "$t/fehl-$name")" = "$zeile" ] || fehlschlag "$name: stderr ist '$(cat "$t/fehl-$name")'"
  local log="$ordner/protokoll/error.log"
  enthaelt "$log" "Art: Fehler beim Programmstart" || fehlschlag "$name: kein Bericht in $log"
  enthaelt "$log" "${zeile#Kadu-Tool kann nicht starten: }" || fehlschlag "$name: Meldung fehlt im Bericht"
  enthaelt "$log" "Datenordner ist erreichbar: $erreichbar" || fehlschlag "$name: Erreichbarkeit nicht $erreichbar"
  warte_auf "$frist" enthaelt "$t/xdg-open-aufrufe" "$log" || fehlschlag "$name: xdg-open nicht mit $log aufgerufen"
  [ "$(cat "$t/xdg-open-aufrufe")" = "$log" ] || fehlschlag "$name: xdg-open mit '$(cat "$t/xdg-open-aufrufe")'"
}

# Ein Datenordner unter einer Datei laesst sich nicht anlegen; der Bericht geht in den temporaeren Ordner.
touch "$t/datei"
export KADU_DATENORDNER="$t/datei/daten"
pruefe_fehlstart ordner \
  "Kadu-Tool kann nicht starten: Datenordner nicht verfuegbar: $t/datei/daten: Not a directory" \
  "$t/tmp/Kadu-Tool" nein
[ ! -e "$t/zenity-aufrufe" ] || fehlschlag "zenity trotz KADU_DATENORDNER gefragt"

# Ein Schluessel aus Leerraum gilt als gesetzt und scheitert; der Bericht liegt im Datenordner.
export KADU_DATENORDNER="$t/daten" KADU_DB_KEY="   "
pruefe_fehlstart schluessel \
  "Kadu-Tool kann nicht starten: Datenbank-Schluessel nicht verfuegbar: Der Datenbank-Schluessel aus Umgebungsvariable KADU_DB_KEY hat nicht das erwartete Format (64 Hex-Zeichen)." \
  "$t/daten" ja
[ ! -e "$t/daten/.db_schluessel" ] || fehlschlag "Schluesseldatei trotz KADU_DB_KEY angelegt"

# Ohne beschreibbare Vorgabe fragt der Start mit zenity nach einem Ordner; Abbrechen beendet ihn.
unset KADU_DATENORDNER KADU_DB_KEY
export XDG_DATA_HOME="$t/datei/xdg"
pruefe_fehlstart wahl \
  "Kadu-Tool kann nicht starten: Datenordner nicht verfuegbar: Kein beschreibbarer Datenordner: $t/datei/xdg/Kadu-Tool (Not a directory)" \
  "$t/tmp/Kadu-Tool" ja
[ "$(head -2 "$t/zenity-aufrufe")" = "$(printf -- '--file-selection\n--directory')" ] ||
  fehlschlag "zenity nicht als Ordnerwahl aufgerufen"
echo ok
