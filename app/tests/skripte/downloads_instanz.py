"""Spielt ein laufendes Kadu-Tool auf Port 8765 fuer die Downloads des Fensters: das
Stylesheet mit dem Merkmal, eine Startseite, die das Ziel aus der Befehlsdatei (zweites
Argument, einmal gelesen) ansteuert ("post:" davor schickt ein Formular dorthin), ein
Urkunden-PDF, einen CSV-Export, eine Urkundenart ohne Urkunden (Weiterleitung mit Meldung),
die Ausfuhr einer Veranstaltung und die Schluesseldatei (ein Formularpost), beide mit den
Koepfen des echten Servers. Jede Anfrage steht mit Methode (ausser GET), Pfad und Herkunft
("webansicht" mit User-Agent, sonst "lokal") in der Datei des ersten Arguments."""
import http.server
import os
import sys

protokoll = sys.argv[1]
befehlsdatei = sys.argv[2]

SKRIPT = b"""<script>
(function weiter() {
  fetch('/befehl').then(function (r) { return r.text(); }).then(function (ziel) {
    if (ziel.indexOf('post:') === 0) {
      var formular = document.createElement('form');
      formular.method = 'post';
      formular.action = ziel.substring(5);
      var feld = document.createElement('input');
      feld.name = 'export_passphrase';
      feld.value = 'geheim-genug';
      formular.appendChild(feld);
      document.body.appendChild(formular);
      formular.submit();
    } else if (ziel) {
      location.href = ziel;
    }
    setTimeout(weiter, 50);
  }, function () { setTimeout(weiter, 50); });
})();
</script>"""

STARTSEITE = b'<!doctype html><html><body style="background:#fff">Start' + SKRIPT + b"</body></html>"
URKUNDEN = b"<!doctype html><html><body>Keine Urkunden dieser Art</body></html>"
PDF = b"%PDF-1.4\n% Urkunde Mueller\n%%EOF\n"
CSV = "Nachname;Vorname\r\nMüller;Jürgen\r\n".encode()
ARCHIV = b"PK\x05\x06" + bytes(18)
SCHLUESSEL = b'{"verfahren": "pbkdf2-sha256-fernet-v1", "salt": "AAAAAAAAAAAAAAAAAAAAAA==", "daten": "gAAAAA=="}'


class Handler(http.server.BaseHTTPRequestHandler):
    def protokolliere(self, methode=""):
        herkunft = "webansicht" if self.headers.get("User-Agent") else "lokal"
        with open(protokoll, "a") as f:
            f.write(methode + self.path + " " + herkunft + "\n")

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.protokolliere("POST ")
        if self.path == "/veranstaltung/schluessel/exportieren":
            self.antwort(200, "application/octet-stream", SCHLUESSEL,
                         "attachment; filename=kadu-schluessel_2025-06-30_14-05-09.kadukey")
        else:
            self.antwort(404, "text/plain", b"nicht da")

    def do_GET(self):
        if self.path != "/befehl":
            self.protokolliere()
        if self.path == "/static/css/base.css":
            self.antwort(200, "text/css", b":root {\n  --nav-drawer-breite: 16rem;\n}\n")
        elif self.path == "/":
            self.antwort(200, "text/html; charset=utf-8", STARTSEITE)
        elif self.path == "/befehl":
            ziel = b""
            if os.path.exists(befehlsdatei):
                with open(befehlsdatei, "rb") as f:
                    ziel = f.read()
                os.remove(befehlsdatei)
            self.antwort(200, "text/plain", ziel)
        elif self.path == "/urkunden/pdf/schueler/7":
            self.antwort(200, "application/pdf", PDF, 'attachment; filename="urkunde_Muller_Jurgen.pdf"; '
                         "filename*=UTF-8''urkunde_M%C3%BCller_J%C3%BCrgen.pdf")
        elif self.path == "/ergebnisbericht/export.csv":
            self.antwort(200, "text/csv; charset=utf-8", CSV, "attachment; filename=ergebnisbericht.csv")
        elif self.path == "/veranstaltungen/sportfest/export":
            self.antwort(200, "application/zip", ARCHIV,
                         "attachment; filename=kadu-backup_Sportfest_2025-06-12_10-15-00.zip")
        elif self.path == "/urkunden/pdf/typ/ehrenurkunde":
            self.send_response(302)
            self.send_header("Location", "/urkunden?meldung=keine")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/urkunden?"):
            self.antwort(200, "text/html; charset=utf-8", URKUNDEN)
        else:
            self.antwort(404, "text/plain", b"nicht da")

    def antwort(self, status, art, koerper, disposition=None):
        self.send_response(status)
        self.send_header("Content-Type", art)
        if disposition:
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Content-Disposition", disposition)
        self.send_header("Content-Length", str(len(koerper)))
        self.end_headers()
        self.wfile.write(koerper)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("0.0.0.0", 8765), Handler).serve_forever()
