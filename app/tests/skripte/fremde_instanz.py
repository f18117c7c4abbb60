"""Spielt ein laufendes Kadu-Tool auf Port 8765: liefert das Stylesheet mit dem Merkmal,
eine Startseite, die window.kaduApp meldet und zweimal "/__vorschau__" ansteuert, und
die Vorschauseite. Jede Anfrage wird mit Pfad in die Datei des ersten Arguments geschrieben."""
import http.server
import sys

protokoll = sys.argv[1]

STARTSEITE = b"""<!doctype html><html><body style="background:#fff">Start<script>
fetch('/bericht?kaduApp=' + (window.kaduApp === true)).then(function () {
  location.href = '/__vorschau__';
  setTimeout(function () {
    location.href = '/__vorschau__';
    fetch('/zweite-vorschau-angefragt');
  }, 300);
});
</script></body></html>"""

VORSCHAU = b"""<!doctype html><html><body>Vorschau<script>
fetch('/bericht-vorschau?kaduApp=' + (window.kaduApp === true));
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(protokoll, "a") as f:
            f.write(self.path + "\n")
        if self.path == "/static/css/base.css":
            self.antwort(200, "text/css", b":root {\n  --nav-drawer-breite: 16rem;\n}\n")
        elif self.path == "/":
            self.antwort(200, "text/html; charset=utf-8", STARTSEITE)
        elif self.path == "/urkunden/layout/vorschau":
            self.antwort(200, "text/html; charset=utf-8", VORSCHAU)
        else:
            self.antwort(200, "text/plain", b"ok")

    def antwort(self, status, art, koerper):
        self.send_response(status)
        self.send_header("Content-Type", art)
        self.send_header("Content-Length", str(len(koerper)))
        self.end_headers()
        self.wfile.write(koerper)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("0.0.0.0", 8765), Handler).serve_forever()
