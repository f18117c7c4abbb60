#!/usr/bin/env bash
# Baut alles und fuehrt alle Benchmarks im vollen Lauf aus; am Ende eine Tabelle:
# Weg, unsere Zahl, Referenz, Faktor, Ziel. Einzelne Benchmarks: Namen als Argumente
# (etwa "datenbank" fuer bench_datenbank).
set -euo pipefail
wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$wurzel/skripte/einrichten.sh"
bau="${KADU_BAUORDNER:-$wurzel/build-bench}"
cmake -S "$wurzel" -B "$bau" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADU_TESTS=OFF >/dev/null
cmake --build "$bau"

if [ "$#" -gt 0 ]; then
  programme=()
  for name in "$@"; do programme+=("$bau/bench/bench_$name"); done
else
  mapfile -t programme < <(find "$bau/bench" -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort)
fi

zeilen="$(mktemp)"
trap 'rm -f "$zeilen"' EXIT
# Ein Benchmark, der scheitert, haelt die anderen nicht auf; genannt wird er am Ende.
gescheitert=()
for programm in "${programme[@]}"; do
  echo "== $(basename "$programm")"
  if ! "$programm" | tee -a "$zeilen"; then gescheitert+=("$(basename "$programm")"); fi
  echo
done

echo "== Ergebnis"
{
  printf 'Weg\tWir\tReferenz\tFaktor\tZiel\n'
  grep "^Verhaeltnis"$'\t' "$zeilen" | cut -f2-
} | column -t -s $'\t'
if [ "${#gescheitert[@]}" -gt 0 ]; then
  echo "Gescheitert: ${gescheitert[*]}" >&2
  exit 1
fi
