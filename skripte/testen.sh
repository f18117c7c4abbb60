#!/usr/bin/env bash
# Installiert, was fehlt, baut alles und fuehrt alle Tests aus; danach die Parser-
# und Servertests ein zweites Mal mit AddressSanitizer und UndefinedBehaviorSanitizer.
set -euo pipefail
wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$wurzel/skripte/einrichten.sh"
bau="${KADU_BAUORDNER:-$wurzel/build}"
cmake -S "$wurzel" -B "$bau" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADU_TESTS=ON
cmake --build "$bau"
ctest --test-dir "$bau" --output-on-failure --no-tests=error -j "$(nproc)"

if [ "${KADU_OHNE_SANITIZER:-0}" = 1 ]; then
  exit 0
fi
# Die Testprogramme des Sanitizer-Baus: Plattform-Schichten, kadu-kern und kadu-server.
# Browser- und Fenstertests laufen dort nicht; der ganze Bau waere in CI zu lang.
sanitizer_tests=(
  text_tests
  einbettung_tests
  schablone_tests
  http_adapter_tests
  fernet_tests
  bild_tests
  kern_tests
  server_tests
)
san="${KADU_SANITIZER_BAUORDNER:-$wurzel/build-san}"
cmake -S "$wurzel" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADU_TESTS=ON -DKADU_SANITIZER=ON
cmake --build "$san" --target "${sanitizer_tests[@]}"
labels="^($(IFS='|'; echo "${sanitizer_tests[*]}"))\$"
ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1" \
  UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir "$san" --output-on-failure --no-tests=error -j "$(nproc)" -L "$labels"
