#!/usr/bin/env bash
# eigenes_netz.sh <befehl...>: fuehrt den Befehl in einem eigenen Netzwerk-Namespace aus,
# das nur die Loopback-Schnittstelle hat (als root moeglich). Dort ist Port 8765 immer
# frei, auch wenn auf der Maschine ein Kadu-Tool oder ein anderer Testlauf ihn haelt,
# und die Portsperre entfaellt (KADU_EIGENES_NETZ=1). Ohne dieses Recht laeuft der
# Befehl im Netz der Maschine, und gemeinsam.sh ordnet ueber die Sperre.
set -euo pipefail
if unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && KADU_EIGENES_NETZ=1 exec "$@"' eigenes_netz "$@"
fi
exec "$@"
