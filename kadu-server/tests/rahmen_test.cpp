// Die Schichten 3, 4 und 7 bis 10 mit dem echten Zustand ueber echtes HTTP;
// 127.0.0.2 spielt ein Tablet im Schulnetz.
#include "kadu-server/zugang.hpp"
#include "kadu-server/fehlerseite.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <stdexcept>

#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/notseiten.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "kadu-server/tests/schichten_hilfen.hpp"

namespace {

using kadu_server::Anfrage;
using kadu_server::AnfrageKontext;
using kadu_server::Antwort;
using rahmen_test::enthaelt;
using rahmen_test::Testserver;

constexpr const char* Tablet = "127.0.0.2";

// Adds the t.* pages to the program's routes. programm_routen drops a program route whose endpoint
// name also occurs here, so the last entry takes the place of the real PIN page while the t.*
// names are simply appended.
std::shared_ptr<const kadu_server::Routentabelle> routen() {
  using kadu_server::Route;
  using kadu_server::Seite;
  // Builds a route with exactly one rule and one method, which is all these pages need.
  auto zeile = [](std::string name, std::string regel, std::string methode, kadu_server::SeitenHandler h) {
    return Route{.endpunkt = std::move(name), .regeln = {std::move(regel)}, .methoden = {std::move(methode)},
                 .handler = std::move(h)};
  };
  return rahmen_test::programm_routen({
      // Eine echte Seite mit der Basisvorlage, die die Flash-Meldungen zeigt.
      zeile("t.seite", "/t/seite", "GET", [](Seite& s) { return s.rendere("zusatz/selbsttest.html"); }),
      zeile("t.flash", "/t/flash", "POST",
            [](Seite& s) {
              // The markup in the text lets the test see that the page template escapes a message:
              // the tags must arrive as &lt;b&gt;.
              s.flash("success", "Gespeichert <b>&</b>");
              return kadu_server::weiterleiten("/t/seite");
            }),
      zeile("t.nichts", "/t/nichts", "GET", [](Seite&) { return Antwort::text("nichts"); }),
      zeile("t.wirft", "/t/wirft", "GET", [](Seite&) -> Antwort { kadu_daten::panik("Teilnehmerliste kaputt"); }),
      zeile("t.wirft_ohne_text", "/t/wirft-ohne-text", "GET", [](Seite&) -> Antwort { throw 42; }),
      zeile("t.fehler", "/t/fehler", "POST",
            [](Seite& s) {
              // The message is stored before the handler reports its failure, so a test can check
              // that it survives a response that does not show it.
              s.flash("error", "bleibt liegen");
              return kadu_server::interner_fehler("Datei <weg> & fort");
            }),
      zeile("t.404", "/t/404", "GET", [](Seite&) { return Antwort::text("fehlt", 404); }),
      zeile("t.voll", "/t/voll", "GET",
            [](Seite& s) {
              // The error carries ENOSPC as a code along with a path. The page below has the same
              // wording but no such code, and the two must lead to different responses.
              return s.fehler(kadu_daten::DatenFehler::datei_errno(ENOSPC, "/daten/kadu.db-wal"));
            }),
      // Ein Bericht, der nur den Wortlaut des vollen Datentraegers enthaelt, ist kein voller Datentraeger.
      zeile("t.wortlaut", "/t/wortlaut", "GET",
            [](Seite&) { return kadu_server::interner_fehler("Zitat: " + std::string(kadu_daten::DatentraegerVollText)); }),
      // Die PIN-Seite selbst gehoert zu den Wartungsseiten; hier setzt sie nur die Bestaetigung.
      zeile("netzwerk_pin.pin_eingeben", "/netzwerk-pin", "GET",
            [](Seite& s) {
              // Confirmation means that the session holds the access state current at this moment.
              // Writing to the session also makes the response carry a cookie, which the PIN test
              // needs for its next request.
              s.sitzung().setzen(kadu_server::sitzung::PinBestaetigt, s.sitzung().speicher()->zugangsstand());
              return Antwort::text("PIN bestaetigt");
            }),
  });
}

// Gives each test its own data folder and a server on top of it. Events and files in the folder
// have to exist before bauen() runs, because the state is built from what it finds there.
class Rahmen : public rahmen_test::Datenordner {
 protected:
  // Takes a finished state, so a test can change it between building and starting. The server
  // shares the object rather than copying it, and later changes through zustand() reach running
  // requests.
  std::unique_ptr<Testserver> starten(std::shared_ptr<kadu_server::Zustand> zustand) {
    return std::make_unique<Testserver>(zustand);
  }
  std::unique_ptr<Testserver> starten() { return starten(bauen(rahmen_test::SchluesselA, 2026, routen())); }
};

TEST_F(Rahmen, ErsteFlashMeldungSetztGenauEinCookieUndErscheintEinmal) {
  auto server = starten();
  // A page that leaves the session alone must not hand out a cookie; the flash message below is
  // what first creates one.
  auto ohne = server->holen("GET", "/t/nichts");
  EXPECT_EQ(ohne.anzahl("set-cookie"), 0u);

  auto gespeichert = server->holen("POST", "/t/flash");
  EXPECT_EQ(gespeichert.status, 302);
  EXPECT_EQ(gespeichert.feld("location"), "/t/seite");
  ASSERT_EQ(gespeichert.anzahl("set-cookie"), 1u);
  // regex_match covers the whole header value, so an additional attribute or a session id that is
  // not 64 lowercase hex digits would fail here.
  EXPECT_TRUE(std::regex_match(*gespeichert.feld("set-cookie"),
                               std::regex("kadu_sitzung=[0-9a-f]{64}; HttpOnly; Path=/; SameSite=Lax")))
      << *gespeichert.feld("set-cookie");
  const std::string cookie = rahmen_test::cookie_aus(gespeichert);

  // Showing the message takes it out of the session. The known cookie stays valid, so no second
  // one is set, and the repeated request below finds nothing left to show.
  auto erste = server->holen("GET", "/t/seite", cookie);
  EXPECT_EQ(erste.status, 200);
  EXPECT_EQ(erste.anzahl("set-cookie"), 0u);
  EXPECT_TRUE(enthaelt(erste.koerper, "<div class=\"flash flash-success\">Gespeichert &lt;b&gt;&amp;&lt;/b&gt;</div>"))
      << erste.koerper;
  auto zweite = server->holen("GET", "/t/seite", cookie);
  EXPECT_FALSE(enthaelt(zweite.koerper, "Gespeichert")) << zweite.koerper;
}

TEST_F(Rahmen, DatenbankproblemZeigtHauptrechnerDieUrsacheUndAnderenNurEinenHinweis) {
  // Der Datenordner traegt Zeichen, die im Hinweis maskiert erscheinen muessen.
  veranstaltung("Sportfest", rahmen_test::SchluesselB);
  // The event's database was created with key B and the state is built with key A. It is the sole
  // event, so there is nothing to fall back on and datenbank_problem is set.
  auto zustand = bauen(rahmen_test::SchluesselA, 2026, routen());
  ASSERT_TRUE(zustand->datenbank_problem);
  // Hint and start message are replaced after the build, which has already written its own report
  // to error.log. The page therefore mixes these test texts with the genuine report from the
  // start.
  zustand->datenbank_hinweis = kadu_server::datenbank_hinweis_fuer(
      {.schluessel = "", .schluesseldatei = "/daten/a&b<c/.db_schluessel", .fehlende_schluesseldatei = {},
       .aus_umgebung = false});
  zustand->startmeldung.setzen("Meldung mit <Klammer> & Zeichen");
  auto server = starten(zustand);

  // The start page, a test route and an unknown path must give the same answer: with a database
  // problem, even the unknown path yields 500 instead of 404.
  for (const auto* ziel : {"/", "/t/nichts", "/gibt-es-nicht"}) {
    SCOPED_TRACE(ziel);
    auto haupt = server->holen("GET", ziel);
    EXPECT_EQ(haupt.status, 500);
    EXPECT_EQ(haupt.feld("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(enthaelt(haupt.koerper, "<h1>Kadu-Tool konnte keine Veranstaltung öffnen</h1><p>Meldung mit "
                                        "&lt;Klammer&gt; &amp; Zeichen</p><p>Vermutlich passt"));
    EXPECT_TRUE(enthaelt(haupt.koerper, "<code>/daten/a&amp;b&lt;c/.db_schluessel</code>"));
    // Der letzte Bericht in error.log ist der vom Start.
    EXPECT_TRUE(enthaelt(haupt.koerper, "onclick=\"this.select()\">==== Fehlerbericht ")) << haupt.koerper;
    EXPECT_TRUE(enthaelt(haupt.koerper, "Art: Fehler beim Programmstart"));
    EXPECT_TRUE(haupt.koerper.ends_with(" ====\n</textarea></body></html>"));

    // The other device gets 503 and a general notice, without the start message or the report that
    // the main computer sees.
    auto tablet = server->holen("GET", ziel, "", "", Tablet);
    EXPECT_EQ(tablet.status, 503);
    EXPECT_TRUE(enthaelt(tablet.koerper, "<h1>Kadu-Tool ist gerade nicht einsatzbereit</h1>"));
    EXPECT_FALSE(enthaelt(tablet.koerper, "Klammer"));
  }
  // The block covers POST as well, but static files are still delivered.
  EXPECT_EQ(server->holen("POST", "/t/flash", "", "", Tablet).status, 503);
  EXPECT_EQ(server->holen("GET", "/static/css/base.css", "", "", Tablet).status, 200);

  // Ohne Bericht in error.log bleibt das Feld leer; die Meldung bleibt fuer die naechste Anfrage.
  std::filesystem::remove(ordner() / "protokoll" / "error.log");
  // The report is read from error.log on request, so deleting the file empties the field at once.
  // The start message still appears although earlier requests have shown it.
  auto leer = server->holen("GET", "/");
  EXPECT_TRUE(leer.koerper.ends_with("onclick=\"this.select()\"></textarea></body></html>")) << leer.koerper;
  EXPECT_TRUE(enthaelt(leer.koerper, "Meldung mit"));
}

TEST_F(Rahmen, NetzwerkSperreWeistAndereGeraeteUeberallAb) {
  // Has to be written before starten(): netzwerk_vorbereiten() creates the file with access
  // switched on when it is missing, and leaves an existing one alone.
  rahmen_test::schreibe(ordner() / "netzwerk_zugriff.json", "{\"erlaubt\": false}");
  auto server = starten();
  // Unlike the PIN check and the database problem, this lock also covers static files, and the PIN
  // page offers no way around it.
  for (const auto* ziel : {"/t/seite", "/netzwerk-pin", "/static/css/base.css"}) {
    SCOPED_TRACE(ziel);
    auto tablet = server->holen("GET", ziel, "", "", Tablet);
    EXPECT_EQ(tablet.status, 403);
    EXPECT_TRUE(enthaelt(tablet.koerper, "<title>Zugriff gesperrt</title>"));
    EXPECT_TRUE(enthaelt(tablet.koerper, "<p>Der Zugriff von anderen Geräten ist auf dem Hauptrechner gerade "
                                         "ausgeschaltet."));
  }
  EXPECT_EQ(server->holen("GET", "/t/seite").status, 200);
  // The flag is consulted per request, so the change takes effect on the running server without a
  // new state.
  server->zustand().netzwerkzugriff_erlaubt = true;
  EXPECT_EQ(server->holen("GET", "/t/seite", "", "", Tablet).status, 200);
}

TEST_F(Rahmen, PinSchicktAndereGeraeteZurPinSeiteBisZurBestaetigung) {
  auto server = starten();
  EXPECT_EQ(server->holen("GET", "/t/nichts", "", "", Tablet).status, 200);  // noch keine PIN

  // The access data is changed as a copy and put back as a whole. Until setzen() runs, requests
  // keep seeing the old value.
  auto zugang = server->zustand().netzwerkzugang.kopie();
  zugang.pin_gesetzt = true;  // eine PIN, die sich nicht lesen liess
  server->zustand().netzwerkzugang.setzen(zugang);
  auto umgeleitet = server->holen("GET", "/erfassung/3?klasse=5a", "", "", Tablet);
  EXPECT_EQ(umgeleitet.status, 302);
  // The return target keeps the path but loses the query: /erfassung/3?klasse=5a becomes
  // /erfassung/3.
  EXPECT_EQ(umgeleitet.feld("location"), "/netzwerk-pin?naechste=/erfassung/3");
  EXPECT_EQ(umgeleitet.koerper, "");
  EXPECT_EQ(server->holen("POST", "/t/flash", "", "", Tablet).status, 302);
  EXPECT_EQ(server->holen("GET", "/static/css/base.css", "", "", Tablet).status, 200);
  // The main computer passes without a PIN, even though one is set.
  EXPECT_EQ(server->holen("GET", "/t/nichts").status, 200);

  // The PIN page has to stay reachable without confirmation, otherwise the redirect would lead
  // back to itself.
  auto pin = server->holen("GET", "/netzwerk-pin", "", "", Tablet);
  EXPECT_EQ(pin.koerper, "PIN bestaetigt");
  const std::string cookie = rahmen_test::cookie_aus(pin);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(server->holen("GET", "/t/nichts", cookie, "", Tablet).koerper, "nichts");
  // The confirmation belongs to the session, not to the address: the same device without its
  // cookie is redirected again.
  EXPECT_EQ(server->holen("GET", "/t/nichts", "", "", Tablet).status, 302);
}

TEST_F(Rahmen, AusnahmeImHandlerGibtFehlerseiteBerichtUndProtokollzeile) {
  auto server = starten();
  // The report also goes to stderr. Capturing it lets the test compare the beginning and keeps the
  // expected failure out of the test output.
  testing::internal::CaptureStderr();
  // The query covers the odd cases of the name list: "=x" has no name and is left out, "merken"
  // has no value and is kept, and the repeated "klasse" is listed twice. The values 5a, w and 6b
  // are not part of the expected line.
  auto haupt = server->holen("GET", "/t/wirft?klasse=5a&geschlecht=w&=x&merken&klasse=6b",
                             "User-Agent: Testbrowser\r\n");
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(haupt.status, 500);
  EXPECT_EQ(haupt.feld("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(enthaelt(haupt.koerper, "<title>Es ist ein Fehler aufgetreten - Kadu-Tool</title>"));
  EXPECT_TRUE(enthaelt(haupt.koerper, "Art: Programmabsturz (Panik)"));
  EXPECT_TRUE(enthaelt(haupt.koerper, "--- Fehler ---\nPanik: Teilnehmerliste kaputt\nOrt: "));
  EXPECT_TRUE(enthaelt(haupt.koerper, "Fehlerbericht anzeigen</a>"));
  EXPECT_TRUE(enthaelt(haupt.koerper, "href=\"/protokoll/herunterladen\">Protokoll speichern</a>"));
  EXPECT_TRUE(stderr_text.starts_with("Unbehandelter Fehler:\n==== Fehlerbericht ")) << stderr_text;

  const std::string log = fehlerlog();
  // The log begins with "==== Fehlerbericht ", which is 19 characters long. The identifier runs
  // from there to the next " ====", and the same one must appear in the program log.
  const std::string kennung = log.substr(19, log.find(" ====") - 19);
  EXPECT_TRUE(enthaelt(log, "Aufruf: GET /t/wirft\nSuchparameter (nur Namen): klasse, geschlecht, merken, klasse\n"))
      << log;
  EXPECT_TRUE(enthaelt(log, "Anfrage von: Hauptrechner\n"));
  EXPECT_TRUE(enthaelt(log, "Browser/Fenster: Testbrowser\n"));
  EXPECT_EQ(protokollzeilen().back(),
            "ERROR [kadu_tool] Unbehandelter Fehler " + kennung + " (GET /t/wirft), Bericht in error.log");

  // Ein Tablet sieht nur die Nummer; der Bericht liegt vollstaendig auf dem Hauptrechner.
  testing::internal::CaptureStderr();
  auto tablet = server->holen("GET", "/t/wirft", "", "", Tablet);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(tablet.status, 500);
  EXPECT_FALSE(enthaelt(tablet.koerper, "Panik:"));
  EXPECT_FALSE(enthaelt(tablet.koerper, "Fehlerbericht anzeigen"));
  // The log now holds two reports, so rfind picks the newest; adding 19 skips the same prefix as
  // above.
  const std::string letzter = fehlerlog().substr(fehlerlog().rfind("==== Fehlerbericht ") + 19);
  const std::string zweite_kennung = letzter.substr(0, letzter.find(" ===="));
  EXPECT_TRUE(enthaelt(tablet.koerper, ">Kadu-Tool v" KADU_VERSION "\nFehlernummer: " + zweite_kennung +
                                           "\n\nDer vollständige Fehlerbericht wird aus Datenschutzgründen nur auf dem "
                                           "Hauptrechner angezeigt."))
      << tablet.koerper;
  EXPECT_TRUE(enthaelt(fehlerlog(), "Anfrage von: anderem Geraet\n"));
  // The second request sent no User-Agent, so its report has no such line. The search starts at
  // the last report because the first one does contain it.
  EXPECT_FALSE(enthaelt(fehlerlog().substr(fehlerlog().rfind("==== Fehlerbericht ")), "Browser/Fenster"));

  // The exception ends just its own request; the server goes on answering.
  EXPECT_EQ(server->holen("GET", "/t/nichts").koerper, "nichts");
}

// Der Platz der letzten Panik ist prozessweit: dort kann der Text eines anderen
// Threads liegen. Der Bericht nimmt den Text der eigenen Ausnahme.
TEST_F(Rahmen, BerichtNimmtDenTextDerEigenenAusnahme) {
  auto server = starten();
  // Fills the process-wide slot by hand, as another thread would. The first request must ignore
  // this text and also leave it in place, since the second request depends on it.
  kadu_daten::setze_letzte_panik("Panik: anderer Thread");
  testing::internal::CaptureStderr();
  auto eigene = server->holen("GET", "/t/wirft");
  EXPECT_TRUE(enthaelt(eigene.koerper, "Panik: Teilnehmerliste kaputt"));
  EXPECT_FALSE(enthaelt(eigene.koerper, "anderer Thread"));

  // Traegt die Ausnahme keinen Text, hilft der Platz aus.
  auto ohne_text = server->holen("GET", "/t/wirft-ohne-text");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ohne_text.status, 500);
  EXPECT_TRUE(enthaelt(ohne_text.koerper, "--- Fehler ---\nPanik: anderer Thread\n")) << ohne_text.koerper;
  // Using the text empties the slot, so a later report cannot pick it up again.
  EXPECT_EQ(kadu_daten::nimm_letzte_panik(), std::nullopt);
}

TEST_F(Rahmen, InternerFehlerGibtSeitenberichtUndLaesstFlashMeldungenLiegen) {
  auto server = starten();
  testing::internal::CaptureStderr();
  // The handler returns an error instead of throwing. The report is therefore filed under a
  // different kind than a panic, but still carries the handler's text, escaped on the page and raw
  // in the log.
  auto fehler = server->holen("POST", "/t/fehler");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fehler.status, 500);
  EXPECT_TRUE(enthaelt(fehler.koerper, "Art: Fehler beim Bearbeiten einer Seite"));
  EXPECT_TRUE(enthaelt(fehler.koerper, "--- Fehler ---\nDatei &lt;weg&gt; &amp; fort\n"));
  EXPECT_FALSE(enthaelt(fehler.koerper, "Interner Fehler"));
  EXPECT_TRUE(enthaelt(fehlerlog(), "Art: Fehler beim Bearbeiten einer Seite\n"));

  // The error page does not consume the message. Its response sets the session cookie
  // nevertheless, and with it the next normal page shows the message.
  const std::string cookie = rahmen_test::cookie_aus(fehler);
  ASSERT_FALSE(cookie.empty());
  EXPECT_TRUE(enthaelt(server->holen("GET", "/t/seite", cookie).koerper, "bleibt liegen"));

  // Andere Fehlerstatus ohne Bericht gehen unveraendert durch.
  const auto groesse = fehlerlog().size();
  // An error status that a handler sets on a plain text response triggers no report: the body
  // stays as it is and error.log keeps its size.
  auto unveraendert = server->holen("GET", "/t/404");
  EXPECT_EQ(unveraendert.status, 404);
  EXPECT_EQ(unveraendert.koerper, "fehlt");
  EXPECT_EQ(fehlerlog().size(), groesse);
}

// Welche Seite kommt, entscheidet die Art des Fehlers, nicht sein Text; der Bericht
// mit den Einzelheiten liegt in beiden Faellen ab.
TEST_F(Rahmen, VollerDatentraegerKommtAlsArtDesFehlersZurFehlerseite) {
  auto server = starten();
  testing::internal::CaptureStderr();
  // Both responses contain the wording for a full disk, but just the first stems from an ENOSPC
  // error. It gives 507 and its own page, while the quotation remains an ordinary 500 with a
  // report.
  auto voll = server->holen("GET", "/t/voll");
  auto wortlaut = server->holen("GET", "/t/wortlaut");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(voll.status, 507) << voll.koerper;
  EXPECT_TRUE(enthaelt(voll.koerper, "<h1>Der Datenträger ist voll</h1>")) << voll.koerper;
  // The path stays off the page even for the main computer; the log checks below show that it is
  // kept in the report along with the error code.
  EXPECT_FALSE(enthaelt(voll.koerper, "kadu.db-wal")) << voll.koerper;
  EXPECT_EQ(wortlaut.status, 500) << wortlaut.koerper;
  EXPECT_FALSE(enthaelt(wortlaut.koerper, "<h1>Der Datenträger ist voll</h1>")) << wortlaut.koerper;
  EXPECT_TRUE(enthaelt(wortlaut.koerper, "--- Fehler ---\nZitat: Der Datenträger ist voll")) << wortlaut.koerper;
  EXPECT_TRUE(enthaelt(fehlerlog(), "code: " + std::to_string(ENOSPC))) << fehlerlog();
  EXPECT_TRUE(enthaelt(fehlerlog(), "/daten/kadu.db-wal")) << fehlerlog();
}

TEST_F(Rahmen, StartmeldungGehtEinmalAnDenHauptrechner) {
  // "Alt" opens with key A but is not activated. "Fremd" becomes the active event and has a
  // database under key B, so the build fails there and falls back to "Alt". The result is a start
  // message without datenbank_problem.
  veranstaltung("Alt", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
  veranstaltung("Fremd", rahmen_test::SchluesselB);
  auto server = starten();
  ASSERT_FALSE(server->zustand().datenbank_problem);
  // The tablet asks first on purpose: it must neither see the message nor use it up before the
  // main computer does.
  EXPECT_FALSE(enthaelt(server->holen("GET", "/t/seite", "", "", Tablet).koerper, "zuletzt aktive"));

  auto erste = server->holen("GET", "/t/seite");
  EXPECT_TRUE(enthaelt(erste.koerper, "<div class=\"flash flash-error\">Die zuletzt aktive Veranstaltung konnte "
                                      "nicht geöffnet werden ("))
      << erste.koerper;
  const std::string cookie = rahmen_test::cookie_aus(erste);
  // Checked with the session that showed the message and again without a cookie, because the
  // message is given out once per program start and not once per session.
  EXPECT_FALSE(enthaelt(server->holen("GET", "/t/seite", cookie).koerper, "zuletzt aktive"));
  EXPECT_FALSE(enthaelt(server->holen("GET", "/t/seite").koerper, "zuletzt aktive"));
}

// Ohne Sitzung (die Schicht lief nicht) gibt es keinen Kontext: 500 ohne Koerper.
TEST(Kontext, HandlerOhneSitzungLaeuftNicht) {
  bool gelaufen = false;
  // A bare state without bauen() is enough, since the request goes straight to the dispatcher and
  // touches no data folder.
  auto zustand = std::make_shared<kadu_server::Zustand>();
  zustand->routen = std::make_shared<const kadu_server::Routentabelle>(std::vector<kadu_server::Route>{
      {.endpunkt = "x", .regeln = {"/"}, .methoden = {"GET"}, .handler = [&](kadu_server::Seite&) {
         gelaufen = true;
         return Antwort::text("x");
       }}});
  http_adapter::Anfrage roh{.methode = "GET", .ziel = "/", .version = 11, .kopfzeilen = {}, .gegenstelle = {},
                            .koerper = {}, .koerper_zu_gross = false};
  // Calls the dispatcher directly, bypassing the layer that attaches a session. The route matches,
  // yet the handler must not run, which the flag it captures by reference proves.
  auto antwort = schichten_test::verteilen(zustand, roh);
  EXPECT_EQ(antwort.status, 500);
  EXPECT_EQ(antwort.koerper.daten(), "");
  EXPECT_FALSE(gelaufen);
}

// Compares the whole fallback page, so a change to its fixed text shows up here too. In the
// report, "a<b&" must become "a&lt;b&amp;", with the ampersand of the first entity not escaped a
// second time.
TEST(Fehlerseite, RueckfallMaskiertDenBericht) {
  EXPECT_EQ(kadu_server::fehlerseite_rueckfall("a<b&"),
            "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Fehler - Kadu-Tool</title></head>"
            "<body><h1>Es ist ein Fehler aufgetreten</h1><p>Bitte den folgenden Text kopieren, damit sich der Fehler "
            "beheben lässt.</p><pre>a&lt;b&amp;</pre></body></html>");
}

}  // namespace
