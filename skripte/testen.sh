#!/usr/bin/env bash
# Installiert, was fehlt, baut alles und fuehrt alle Tests aus.
set -euo pipefail
wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$wurzel/skripte/einrichten.sh"
bau="${KADU_BAUORDNER:-$wurzel/build}"
cmake -S "$wurzel" -B "$bau" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADU_TESTS=ON
cmake --build "$bau"
ctest --test-dir "$bau" --output-on-failure --no-tests=error -j "$(nproc)"
