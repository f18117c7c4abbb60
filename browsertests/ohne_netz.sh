#!/usr/bin/env bash
# ohne_netz.sh <befehl...>: der Befehl auf einem Rechner ohne Netz (kein WLAN, kein Kabel),
# wie der Schulrechner, auf dem das Programm oft laeuft: ein eigenes Netzwerk-Namespace
# mit nur der Loopback-Schnittstelle (als root). Der Browser haelt sich dort fuer
# offline, der Server auf 127.0.0.1 antwortet trotzdem. Ohne dieses Recht wird der Test
# uebersprungen (77); in CI (KADU_KEINE_AUSLASSUNG=1) scheitert er mit dem Grund.
set -euo pipefail
if unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' ohne_netz "$@"
fi
if [ "${KADU_KEINE_AUSLASSUNG:-0}" = 1 ]; then
  echo "Kein eigenes Netzwerk-Namespace moeglich: der Test ohne Netz waere uebersprungen worden" >&2
  exit 1
fi
echo "Kein eigenes Netzwerk-Namespace moeglich: Test ohne Netz uebersprungen"
exit 77
