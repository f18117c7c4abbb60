#!/usr/bin/env bash
# Kurzlauf eines Benchmarks fuer CTest: besteht, wenn das Programm mit 0 endet und
# mindestens eine Verhaeltniszeile druckt. Eine Zeit wird nie geprueft.
set -uo pipefail
ausgabe="$("$@" --kurz 2>&1)"
status=$?
printf '%s\n' "$ausgabe"
if [ "$status" -ne 0 ]; then
  echo "Benchmark endete mit Status $status" >&2
  exit 1
fi
if ! printf '%s\n' "$ausgabe" | grep -q "^Verhaeltnis"$'\t'; then
  echo "Benchmark druckte keine Verhaeltniszeile" >&2
  exit 1
fi
