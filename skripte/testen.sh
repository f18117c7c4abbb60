#!/usr/bin/env bash
# Installiert, was fehlt, baut alles und fuehrt alle Tests aus; danach die Testprogramme
# der Teile, die Eingaben von aussen lesen, ein zweites Mal mit AddressSanitizer und
# UndefinedBehaviorSanitizer.
#
# Uebersprungene Tests nennt die Zusammenfassung am Ende. Mit KADU_KEINE_AUSLASSUNG=1
# (so laeuft CI, siehe .ci/run) scheitert jeder Test, der sonst uebersprungen wuerde, mit
# seinem Grund, und ein dennoch uebersprungener laesst den ganzen Lauf scheitern. Was die
# Tests dafuer brauchen, richten sie selbst ein, wo das Skript als root laeuft: ein
# eigenes Mount-Namespace fuer die tmpfs (testhilfen/haupt.cpp) und ein eigenes
# Netzwerk-Namespace mit freiem Port 8765 fuer die Fenstertests (app/tests/skripte).
set -euo pipefail
wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$wurzel/skripte/einrichten.sh"

protokolle="$(mktemp -d)"
uebersprungen="$protokolle/uebersprungen"
: >"$uebersprungen"

zusammenfassung() {
  local rc=$?
  local zahl
  zahl="$(wc -l <"$uebersprungen")"
  if [ "$zahl" -gt 0 ]; then
    echo
    echo "Uebersprungene Tests: $zahl"
    sed 's/^/  /' "$uebersprungen"
    if [ "${KADU_KEINE_AUSLASSUNG:-0}" = 1 ]; then
      echo "Mit KADU_KEINE_AUSLASSUNG=1 darf kein Test uebersprungen werden."
      [ "$rc" -ne 0 ] || rc=1
    fi
  elif [ "$rc" -eq 0 ]; then
    echo "Kein Test uebersprungen."
  fi
  rm -rf "$protokolle"
  exit "$rc"
}
trap zusammenfassung EXIT

# teste <name> <ctest-argumente...>: ctest mit Protokoll; die uebersprungenen Tests
# (ctest: "<nr> - <name> (Skipped)") kommen in die Zusammenfassung.
teste() {
  local protokoll="$protokolle/$1.log"
  shift
  local rc=0
  ctest --output-on-failure --no-tests=error "$@" 2>&1 | tee "$protokoll" || rc=$?
  sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/p' "$protokoll" >>"$uebersprungen"
  return "$rc"
}

bau="${KADU_BAUORDNER:-$wurzel/build}"
cmake -S "$wurzel" -B "$bau" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADU_TESTS=ON
cmake --build "$bau"
teste alle --test-dir "$bau" -j "$(nproc)"

if [ "${KADU_OHNE_SANITIZER:-0}" = 1 ]; then
  exit 0
fi
# Die Testprogramme des Sanitizer-Baus: jedes, dessen Code Eingaben von aussen liest
# (Texte, Vorlagen, HTTP, Fernet, Bilder, ZIP, XLSX, die Ablage, die Seiten, die PDFs).
# Browser- und Fenstertests laufen dort nicht: sie pruefen Seitenskripte und das
# Fenster, nicht den Code, der Eingaben liest.
sanitizer_tests=(
  text_tests
  einbettung_tests
  schablone_tests
  http_adapter_tests
  fernet_tests
  bild_tests
  zip_tests
  xlsx_leser_tests
  kern_tests
  daten_tests
  server_tests
  seiten_tests
  pdf_tests
)
san="${KADU_SANITIZER_BAUORDNER:-$wurzel/build-san}"
cmake -S "$wurzel" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADU_TESTS=ON -DKADU_SANITIZER=ON
cmake --build "$san" --target "${sanitizer_tests[@]}"
labels="^($(IFS='|'; echo "${sanitizer_tests[*]}"))\$"
ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1" \
  UBSAN_OPTIONS="print_stacktrace=1" \
  teste sanitizer --test-dir "$san" -j "$(nproc)" -L "$labels"
