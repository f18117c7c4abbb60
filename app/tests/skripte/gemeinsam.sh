# Gemeinsames fuer die Prozesstests des Programms; wird mit "source" geladen.
# Jeder Test bekommt einen eigenen Ordner mit Heim-, Konfigurations-, Daten- und
# temporaerem Ordner sowie falschen zenity und xdg-open vorn im PATH.
set -u

TMPDIR_AUSSEN="${TMPDIR:-/tmp}"
t="$(mktemp -d "$TMPDIR_AUSSEN/kadu-app-test-XXXXXX")"
kinder=()
# Wartet auf die getoeteten Kinder: erst dann ist der Port frei, und erst danach
# geht mit dem Ende des Skripts die Portsperre an den naechsten Test.
aufraeumen() {
  local p
  for p in "${kinder[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${kinder[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$t"
}
trap aufraeumen EXIT

mkdir -p "$t/bin" "$t/heim" "$t/tmp"
export HOME="$t/heim" XDG_CONFIG_HOME="$t/konfig" XDG_DATA_HOME="$t/xdg" XDG_CACHE_HOME="$t/cache" TMPDIR="$t/tmp"
unset KADU_DATENORDNER KADU_EINSTELLUNGEN KADU_DB_KEY USERPROFILE
export PATH="$t/bin:$PATH"

# Falsches xdg-open: schreibt sein Argument mit. Falsches zenity: schreibt mit und
# gibt aus, was in $t/zenity-ausgabe steht.
cat > "$t/bin/xdg-open" <<SKRIPT
#!/bin/sh
printf '%s\n' "\$@" >> "$t/xdg-open-aufrufe"
SKRIPT
cat > "$t/bin/zenity" <<SKRIPT
#!/bin/sh
printf '%s\n' "\$@" >> "$t/zenity-aufrufe"
cat "$t/zenity-ausgabe" 2>/dev/null
exit 1
SKRIPT
chmod +x "$t/bin/xdg-open" "$t/bin/zenity"

fehlschlag() {
  echo "FEHLER: $*" >&2
  local d
  for d in "$t"/aus* "$t"/fehl*; do
    [ -f "$d" ] && { echo "--- $(basename "$d"):" >&2; cat "$d" >&2; }
  done
  exit 1
}

# warte_auf <sekunden> <befehl...>: fragt alle 50 ms, bis der Befehl gelingt. Die Fristen
# sind grosszuegig: ein gesundes Programm ist viel schneller, aber auf einer voll
# ausgelasteten Maschine (parallele Bau- und Testlaeufe) dauert ein WebKit-Start.
frist=60
warte_auf() {
  local frist=$(( $(date +%s%N) + $1 * 1000000000 ))
  shift
  until "$@"; do
    [ "$(date +%s%N)" -lt "$frist" ] || return 1
    sleep 0.05
  done
}

enthaelt() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
laeuft_nicht() { ! kill -0 "$1" 2>/dev/null; }

# Der Rueckgabewert eines beendeten Kindes (nach laeuft_nicht).
rueckgabe() {
  local rc=0
  wait "$1" || rc=$?
  echo "$rc"
}

# Kann hier jemand auf 0.0.0.0:8765 lauschen? Genau so bindet das Programm.
port_frei() {
  /usr/bin/python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("0.0.0.0", 8765))
except OSError:
    sys.exit(1)
'
}

# Haelt den Port fuer diesen Test, auch gegen Testlaeufe anderer Bauordner auf derselben
# Maschine: darum ein fester Pfad, unabhaengig von TMPDIR. Im eigenen Netzwerk-Namespace
# (eigenes_netz.sh) gehoert der Port dem Test allein.
sperre_port() {
  [ "${KADU_EIGENES_NETZ:-0}" = 1 ] && return 0
  exec 8>/tmp/kadu-tool-port-8765.lock
  flock -w 300 8 || fehlschlag "Sperre fuer Port 8765 nicht bekommen"
}

# Nach der Sperre: ein Vorgaenger kann den Port noch kurz halten, bis sein Prozess ganz
# beendet ist. Wer ihn dann noch hat, laeuft ausserhalb der Tests; der Test entfaellt,
# in CI (KADU_KEINE_AUSLASSUNG=1) scheitert er.
port_frei_oder_ueberspringen() {
  warte_auf 10 port_frei && return 0
  [ "${KADU_KEINE_AUSLASSUNG:-0}" = 1 ] &&
    fehlschlag "Port 8765 ist belegt: Fenstertest waere uebersprungen worden (KADU_KEINE_AUSLASSUNG=1)"
  echo "Port 8765 ist belegt: Fenstertest uebersprungen"
  exit 77
}

# starte_vor_nachbildung <programm> <python-skript> <argumente...>: startet die Nachbildung
# eines laufenden Kadu-Tool auf Port 8765, dann das Programm, das deren Server nutzen muss
# (Prozessnummer in $p, Ausgaben in $t/aus und $t/fehl).
starte_vor_nachbildung() {
  local programm="$1"
  shift
  /usr/bin/python3 "$@" 8>&- &
  kinder+=("$!")
  warte_auf "$frist" curl -sf -o /dev/null http://127.0.0.1:8765/static/css/base.css ||
    fehlschlag "Nachbildung startet nicht"
  "$programm" >"$t/aus" 2>"$t/fehl" 8>&- &
  p=$!
  kinder+=("$p")
  warte_auf "$frist" enthaelt "$t/fehl" "Kadu-Tool laeuft bereits, das Fenster nutzt den laufenden Server." ||
    fehlschlag "laufendes Programm nicht erkannt"
}
