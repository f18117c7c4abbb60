#!/usr/bin/env bash
# Zeichnet die eingebauten Hintergrundvorlagen static/images/urkunden/vorlage-*.jpg
# neu (eigene Zeichnung leerer Formulare, siehe urkunden_vorlagen.cpp) ueber die
# Bildschicht des Projekts. Das Ergebnis haengt nur vom Quelltext ab; die Bilder
# werden eingecheckt.
set -euo pipefail

wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arbeit="$(mktemp -d)"
trap 'rm -rf "$arbeit"' EXIT

g++ -std=c++23 -O2 -Wall -Wextra -I"$wurzel" \
  "$wurzel/skripte/urkunden_vorlagen.cpp" \
  "$wurzel/plattform/bild/bild.cpp" "$wurzel/plattform/bild/png.cpp" \
  "$wurzel/plattform/bild/jpeg.cpp" "$wurzel/plattform/bild/skalieren.cpp" \
  $(pkg-config --cflags --libs libpng16 libjpeg) -o "$arbeit/zeichner"

mkdir -p "$wurzel/static/images/urkunden"
"$arbeit/zeichner" "$wurzel/static/images/urkunden"
