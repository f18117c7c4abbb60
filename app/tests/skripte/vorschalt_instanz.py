"""Steht als laufendes Kadu-Tool auf Port 8765 und reicht jede Anfrage unveraendert an den
echten Server auf dem Port des ersten Arguments weiter (so nutzt das Fenster dessen Seiten,
Skripte und Datenbank). Jede Anfrage steht mit Methode, Pfad und Status in der Datei des
zweiten Arguments, und jede HTML-Seite meldet dort mit "bereit <pfad>", wenn sie fertig
geladen ist (nach ihrem Ereignis load und dem Bild danach, in dem auch autofocus gilt):
erst dann tippt der Test. Das Melden ist ein Skript, das die Seite sonst nicht hat; es tut
nichts weiter."""
import http.client
import http.server
import sys
import threading
import urllib.parse

ziel_port = int(sys.argv[1])
protokoll = sys.argv[2]
sperre = threading.Lock()

MELDER = b"""window.addEventListener('load', function () {
  window.requestAnimationFrame(function () {
    window.setTimeout(function () {
      fetch('/__bereit?' + encodeURIComponent(location.pathname + location.search));
    }, 0);
  });
});
"""
EINBAU = b'<script src="/__bereit.js"></script>'
OHNE = {"connection", "keep-alive", "transfer-encoding", "content-length"}


def schreibe(zeile):
    with sperre, open(protokoll, "a") as f:
        f.write(zeile + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def weiterreichen(self):
        if self.path == "/__bereit.js":
            return self.antwort(200, [("Content-Type", "text/javascript")], MELDER)
        if self.path.startswith("/__bereit?"):
            schreibe("bereit " + urllib.parse.unquote(self.path[len("/__bereit?"):]))
            return self.antwort(204, [], b"")
        laenge = int(self.headers.get("Content-Length", "0"))
        koerper = self.rfile.read(laenge) if laenge else None
        koepfe = {k: v for k, v in self.headers.items() if k.lower() not in OHNE}
        verbindung = http.client.HTTPConnection("127.0.0.1", ziel_port, timeout=60)
        verbindung.request(self.command, self.path, body=koerper, headers=koepfe)
        antwort = verbindung.getresponse()
        inhalt = antwort.read()
        verbindung.close()
        art = antwort.getheader("Content-Type", "")
        if art.startswith("text/html") and b"</body>" in inhalt:
            inhalt = inhalt.replace(b"</body>", EINBAU + b"</body>", 1)
        schreibe(f"{self.command} {self.path} -> {antwort.status}")
        zurueck = [(k, v) for k, v in antwort.getheaders() if k.lower() not in OHNE]
        self.antwort(antwort.status, zurueck, b"" if self.command == "HEAD" else inhalt)

    do_GET = do_POST = do_HEAD = weiterreichen

    def antwort(self, status, koepfe, inhalt):
        self.send_response(status)
        for k, v in koepfe:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(inhalt)))
        self.end_headers()
        self.wfile.write(inhalt)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("0.0.0.0", 8765), Handler).serve_forever()
