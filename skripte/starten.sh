#!/usr/bin/env bash
# Installiert, was fehlt, baut Kadu-Tool und startet es.
set -euo pipefail
wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$wurzel/skripte/einrichten.sh"
bau="${KADU_BAUORDNER:-$wurzel/build}"
cmake -S "$wurzel" -B "$bau" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$bau" --target kadu-tool
exec "$bau/app/kadu-tool" "$@"
