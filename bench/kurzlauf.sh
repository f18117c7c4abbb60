#!/usr/bin/env bash
# Kurzlauf eines Benchmarks fuer CTest: besteht, wenn das Programm mit 0 endet und
# mindestens eine Verhaeltniszeile druckt. Eine Zeit wird nie geprueft.
# Die Ausgabe wird ohne Pipe geprueft: ein grep -q, das nach dem ersten Treffer endet,
# liesse printf unter pipefail an SIGPIPE scheitern.
set -uo pipefail
ausgabe="$("$@" --kurz 2>&1)"
status=$?
printf '%s\n' "$ausgabe"
if [ "$status" -ne 0 ]; then
  echo "Benchmark endete mit Status $status" >&2
  exit 1
fi
if [[ $'\n'"$ausgabe" != *$'\n'"Verhaeltnis"$'\t'* ]]; then
  echo "Benchmark druckte keine Verhaeltniszeile" >&2
  exit 1
fi
