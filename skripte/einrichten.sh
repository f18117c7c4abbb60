#!/usr/bin/env bash
# Installiert, was Kadu-Tool zum Bauen, Starten und Testen braucht.
# Tut nichts, wenn schon alles da ist.
set -euo pipefail

wurzel="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -eq 0 ]; then als_root=(); else als_root=(sudo); fi

pakete=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev
  libboost1.81-dev
  nlohmann-json3-dev libfmt-dev
  libicu-dev libpcre2-dev libssl-dev
  libzip-dev libexpat1-dev libxlsxwriter-dev
  libcairo2-dev libfreetype-dev libpng-dev libjpeg62-turbo-dev
  libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  zenity xdg-utils
  fonts-liberation2 fonts-noto-core fonts-open-sans fonts-roboto-unhinted fonts-dejavu-core
  fonts-noto-color-emoji
  python3 python3-fonttools python3-cryptography
  chromium xvfb xauth x11-apps imagemagick
  poppler-utils curl wrk nginx-light iproute2
)
# SQLCipher 4 gibt es fuer Debian 12 nur aus bookworm-backports; die 3er-Version
# aus bookworm selbst hat ein anderes Dateiformat.
backport_pakete=(libsqlcipher-dev sqlcipher)

fehlt() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      return 0
    fi
  done
  return 1
}

sqlcipher_alt() {
  local v
  v="$(dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null || true)"
  [ -z "$v" ] || dpkg --compare-versions "$v" lt 4
}

node_fehlt() { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }

if fehlt "${pakete[@]}" || fehlt "${backport_pakete[@]}" || sqlcipher_alt || node_fehlt; then
  # Nur eine nicht auskommentierte Zeile zaehlt.
  if ! grep -rqsE '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      "${als_root[@]}" tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${als_root[@]}" apt-get update -q
  "${als_root[@]}" apt-get install -y -q --no-install-recommends "${pakete[@]}"
  "${als_root[@]}" apt-get install -y -q --no-install-recommends -t bookworm-backports "${backport_pakete[@]}"
  if node_fehlt; then
    "${als_root[@]}" apt-get install -y -q --no-install-recommends nodejs npm
  fi
fi

# npm-Pakete fuer die Browsertests und die Schrift IBM Plex Sans, nur aus der
# Sperrdatei und ohne ihre Installationsskripte; Playwright laedt keinen eigenen
# Browser. Die Versionen laufen mit Debians Node.js 18.
if [ -f "$wurzel/package-lock.json" ]; then
  stempel="$wurzel/node_modules/.kadu-lock"
  if [ ! -f "$stempel" ] || ! cmp -s "$wurzel/package-lock.json" "$stempel"; then
    (cd "$wurzel" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$wurzel/package-lock.json" "$stempel"
  fi
fi
