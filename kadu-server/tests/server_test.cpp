#include "kadu-server/server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <variant>

#include <unistd.h>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-pdf/schriftarten.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/lastgrenze.hpp"
#include "kadu-server/routen.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/statisch.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/testclient.hpp"

namespace {

using kadu_server::Anfrage;
using kadu_server::Antwort;

// The whole 404 page, compared byte for byte. Whoever changes its text in the server has to change
// it here, and with it the length that a test below checks.
constexpr std::string_view NichtGefunden =
    "<!doctype html>\n<html lang=\"de\">\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Seite nicht gefunden</title>\n"
    "<h1>Seite nicht gefunden</h1>\n<p>Diese Adresse gibt es nicht. Bitte die Adresse prüfen oder "
    "<a href=\"/\">zur Startseite</a> gehen.</p>\n";

// Reads in binary mode, so the bytes can be compared with a response body. A file that cannot be
// opened gives an empty string.
std::string datei_lesen(const std::string& pfad) {
  std::ifstream datei(pfad, std::ios::binary);
  std::stringstream inhalt;
  inhalt << datei.rdbuf();
  return inhalt.str();
}

// Ein Upload-Handler: meldet die Groesse der Datei im Feld "datei" oder "fehlt".
Antwort upload(kadu_server::Seite& seite) {
  // The file is also absent when the body exceeds the limit of its route: the handler still runs
  // and answers "fehlt" instead of a 413.
  auto formular = seite.multipart("datei");
  return Antwort::text(formular.datei ? std::to_string(formular.datei->inhalt.size()) : "fehlt");
}

// Haelt die schweren Anfragen anderer Geraete im Handler fest, bis der Test sie freigibt.
struct Schleuse {
  std::mutex m;
  std::condition_variable cv;
  // Number of requests waiting inside the handler right now; guarded by m, like offen.
  int drin = 0;
  // Never set back to false. Once a test has opened the gate, it holds no request for the rest of
  // the process.
  bool offen = false;

  Antwort durchlassen(const kadu_server::Seite& seite) {
    // The main machine passes without being counted, so warten_bis() sees only requests of other
    // devices.
    if (seite.kontext().ist_hauptrechner) return Antwort::text("schwer");
    std::unique_lock sperre(m);
    ++drin;
    // Wakes warten_bis(), which then looks at the new count.
    cv.notify_all();
    // Waiting releases m, so further requests can enter meanwhile. The condition guards against
    // spurious wake-ups, and the 20 seconds keep a failed test from blocking the server's threads
    // forever.
    cv.wait_for(sperre, std::chrono::seconds(20), [&] { return offen; });
    --drin;
    return Antwort::text("schwer");
  }
  // Waits for exactly this count, not for at least this count, and gives false after ten seconds.
  bool warten_bis(int anzahl) {
    std::unique_lock sperre(m);
    return cv.wait_for(sperre, std::chrono::seconds(10), [&] { return drin == anzahl; });
  }
  void oeffnen() {
    std::lock_guard sperre(m);
    offen = true;
    cv.notify_all();
  }
};
// Global, because the route handler that uses it captures nothing.
Schleuse schleuse;

// Eine leichte Antwort ueber dem Anteil einer Adresse an ungesendeten Bytes.
constexpr std::size_t UngelesenGross = kadu_server::UngesendetJeGeraet + 1024 * 1024;

// Only settings that differ from the default are given. A row without .zugang is open to every
// device, one without .koerpergrenze has the standard limit, and one without .aufwand counts as
// light. Most handlers answer with a short text that shows what reached them.
std::shared_ptr<const kadu_server::Routentabelle> testrouten() {
  using kadu_server::Route;
  using kadu_server::Seite;
  return rahmen_test::programm_routen({
      {.endpunkt = "dashboard.dashboard_uebersicht",
       .regeln = {"/dashboard"},
       .methoden = {"GET"},
       .handler = [](Seite&) { return Antwort::html("<p>D</p>"); }},
      {.endpunkt = "veranstaltungen.veranstaltung_speichern",
       .regeln = {"/veranstaltung/speichern"},
       .methoden = {"POST"},
       .zugang = kadu_server::NurHauptrechner,
       .handler =
           [](Seite& seite) {
             // The form has to be read here even though its values are not used: a body that is
             // too large turns into a 413 through this error.
             auto formular = seite.formular();
             if (!formular) return formular.error();
             return kadu_server::weiterleiten("/veranstaltung");
           }},
      {.endpunkt = "veranstaltungen.veranstaltung_import",
       .regeln = {"/veranstaltungen/import"},
       .methoden = {"POST"},
       .koerpergrenze = kadu_server::UploadKoerpergrenze,
       .handler = upload},
      {.endpunkt = "urkunden.urkunden_layout_vorlage",
       .regeln = {"/urkunden/layout/vorlage/<typ>"},
       .methoden = {"POST"},
       .koerpergrenze = kadu_server::VorlagenKoerpergrenze,
       .handler = upload},
      {.endpunkt = "schueler.schueler_bearbeiten",
       .regeln = {"/schueler/<int:schueler_id>/bearbeiten"},
       .methoden = {"GET"},
       .handler = [](Seite& seite) { return Antwort::text("id=" + seite.parameter("schueler_id")); }},
      {.endpunkt = "test.parameter",
       .regeln = {"/t/<x>"},
       .methoden = {"GET"},
       .handler = [](Seite& seite) { return Antwort::text("parameter " + seite.parameter("x")); }},
      {.endpunkt = "test.fest",
       .regeln = {"/t/fest"},
       .methoden = {"GET"},
       .handler = [](Seite&) { return Antwort::text("fest"); }},
      {.endpunkt = "test.wirft",
       .regeln = {"/test/wirft"},
       .methoden = {"GET"},
       .handler = [](Seite&) -> Antwort { throw std::runtime_error("kaputt"); }},
      {.endpunkt = "test.schwer",
       .regeln = {"/test/schwer"},
       .methoden = {"GET"},
       .aufwand = kadu_server::Aufwand::schwer,
       .handler = [](Seite& seite) { return schleuse.durchlassen(seite); }},
      {.endpunkt = "test.gross",
       .regeln = {"/test/gross"},
       .methoden = {"GET"},
       .handler = [](Seite&) { return Antwort::text(std::string(UngelesenGross, 'g')); }},
      {.endpunkt = "test.schwer_sofort",
       .regeln = {"/test/schwer-sofort"},
       .methoden = {"GET", "POST"},
       .aufwand = kadu_server::Aufwand::schwer,
       .handler =
           [](Seite& seite) { return Antwort::text("gelesen " + std::to_string(seite.anfrage().koerper().size())); }},
  });
}

namespace fs = std::filesystem;

class ServerTest : public rahmen_test::Datenordner {
 protected:
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    ordner_ = ordner();
    // Port 0 lets the operating system pick a free port, which port() then reports.
    auto server = kadu_server::Server::starten(0, bauen(rahmen_test::SchluesselA, 2026, testrouten()));
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
  }
  void TearDown() override {
    // The server goes first, so no request is still working with the data folder when the base
    // class tears down.
    server_.reset();
    rahmen_test::Datenordner::TearDown();
  }

  // Builds the request text by hand, so paths and headers reach the server unchanged. Each line in
  // kopf must end in \r\n. Content-Length is added only for a body that is not empty.
  testclient::Antwort holen(const std::string& methode, const std::string& ziel, const std::string& kopf = "",
                            const std::string& koerper = "", const char* quelle = "127.0.0.1") {
    std::string text = methode + " " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + kopf;
    if (!koerper.empty()) text += "Content-Length: " + std::to_string(koerper.size()) + "\r\n";
    text += "\r\n" + koerper;
    // The last argument tells the client that a HEAD answer has no body, even though it carries a
    // Content-Length.
    return testclient::anfrage(port(), text, quelle, methode == "HEAD");
  }

  std::uint16_t port() const { return server_->port(); }

  // Die Zeilen des Programmprotokolls ohne ihren Zeitstempel und ohne die beiden Startzeilen.
  std::vector<std::string> zeilen() const {
    std::vector<std::string> ohne_start;
    for (auto& zeile : protokollzeilen()) {
      if (!zeile.starts_with("INFO [kadu_tool] Start")) ohne_start.push_back(std::move(zeile));
    }
    return ohne_start;
  }

  fs::path ordner_;
  std::unique_ptr<kadu_server::Server> server_;
};

// Used for successful answers and for refusals alike, since these headers must be on both.
void sicherheitskoepfe_pruefen(const testclient::Antwort& a) {
  EXPECT_EQ(a.feld("x-kadu-tool"), "1");
  EXPECT_EQ(a.feld("x-frame-options"), "SAMEORIGIN");
  EXPECT_EQ(a.feld("content-security-policy"), "frame-ancestors 'self'");
  EXPECT_EQ(a.feld("x-content-type-options"), "nosniff");
  EXPECT_EQ(a.feld("referrer-policy"), "same-origin");
}

TEST_F(ServerTest, LiefertBaseCssMitKoepfenUndHeadOhneKoerper) {
  auto a = holen("GET", "/static/css/base.css");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.feld("content-type"), "text/css; charset=utf-8");
  sicherheitskoepfe_pruefen(a);
  // Compared with the file in the source folder, so the delivered bytes must be unchanged.
  EXPECT_EQ(a.koerper, datei_lesen(KADU_QUELLORDNER "/static/css/base.css"));
  EXPECT_NE(a.koerper.find("--nav-drawer-breite"), std::string::npos);

  auto kopf = holen("HEAD", "/static/css/base.css");
  EXPECT_EQ(kopf.status, 200);
  EXPECT_EQ(kopf.feld("content-type"), "text/css; charset=utf-8");
  // HEAD must announce the length that GET would send.
  EXPECT_EQ(kopf.feld("content-length"), std::to_string(a.koerper.size()));

  auto post = holen("POST", "/static/css/base.css");
  // A known path with the wrong method gives 405 and names the permitted methods, unlike an
  // unknown path with its 404.
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.feld("allow"), "GET, HEAD");
  sicherheitskoepfe_pruefen(post);
}

TEST_F(ServerTest, StatischeDateienNurUnterGenauemNamen) {
  struct Fall {
    std::string ziel;
    int status;
    std::string inhaltstyp;
  };
  // The encoded slash %2F is decoded and finds the file. Dot segments and doubled slashes are not
  // resolved, even where the resolved path would exist, and case counts. A font needs its exact
  // name with -regular or -bold; the name alone or the weight alone finds nothing.
  const Fall faelle[] = {
      {"/static/css%2Fbase.css", 200, "text/css; charset=utf-8"},
      {"/static/css", 404, ""},
      {"/static/css/", 404, ""},
      {"/static/", 404, ""},
      {"/static/js/../css/base.css", 404, ""},
      {"/static/js/%2e%2E/css/base.css", 404, ""},
      {"/static/css//base.css", 404, ""},
      {"/static//css/base.css", 404, ""},
      {"/static/CSS/base.css", 404, ""},
      {"/static/schriften/roboto-bold.ttf", 200, "font/ttf"},
      {"/static/schriften/dejavu-sans-regular.ttf", 200, "font/ttf"},
      {"/static/schriften/ibm-plex-sans-bold.ttf", 200, "font/ttf"},
      {"/static/schriften/roboto.ttf", 404, ""},
      {"/static/schriften/roboto-italic.ttf", 404, ""},
      {"/static/schriften/Roboto-bold.ttf", 404, ""},
      {"/static/schriften/-bold.ttf", 404, ""},
      {"/static/schriften/-regular.ttf", 404, ""},
      {"/static/schriften/roboto-bold.otf", 404, ""},
      {"/static/schriften/roboto-bold.ttf/x", 404, ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    auto a = holen("GET", f.ziel);
    EXPECT_EQ(a.status, f.status);
    if (f.status == 404) {
      EXPECT_EQ(a.koerper, NichtGefunden);
    } else {
      EXPECT_EQ(a.feld("content-type"), f.inhaltstyp);
    }
  }
  // Entry 3 of the font table is Roboto, and the delivered file is its bold version byte for byte.
  EXPECT_EQ(holen("GET", "/static/schriften/roboto-bold.ttf").koerper, kadu_pdf::SCHRIFTARTEN[3].fett);

  // %FF is a well-formed escape, but the decoded byte is not valid UTF-8. That makes the address
  // itself invalid, so the answer is 400 and not 404.
  auto kaputt = holen("GET", "/static/css/%FF.css");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_TRUE(kaputt.koerper.starts_with("Invalid URL: ")) << kaputt.koerper;
}

TEST_F(ServerTest, UnbekannteAdressenGebenDieNichtGefundenSeite) {
  // Fixes the length as well, so an accidental change to the constant above is noticed.
  ASSERT_EQ(NichtGefunden.size(), 296u);
  // A slash at the end makes a different address: /dashboard exists among the routes, /dashboard/
  // does not.
  for (std::string ziel : {"/schueler/", "/gibt-es-nicht", "/dashboard/"}) {
    SCOPED_TRACE(ziel);
    auto a = holen("GET", ziel);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.feld("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.koerper, NichtGefunden);
    sicherheitskoepfe_pruefen(a);
  }
  // Without a matching path the method does not matter, so this is a 404 and not a 405.
  EXPECT_EQ(holen("DELETE", "/gibt-es-nicht").status, 404);
}

TEST_F(ServerTest, PfadparameterKommenDekodiertAlsText) {
  // %C3%A4 becomes the two bytes of the letter ä and %20 becomes a space, before the handler sees
  // the parameter.
  EXPECT_EQ(holen("GET", "/schueler/%C3%A4%20x/bearbeiten").koerper, "id=\xC3\xA4 x");
  // Ob eine Id eine Zahl ist, entscheidet der Handler.
  EXPECT_EQ(holen("GET", "/schueler/abc/bearbeiten").koerper, "id=abc");
  // %C3 alone begins a UTF-8 sequence of two bytes that is never finished.
  auto kaputt = holen("GET", "/schueler/%C3/bearbeiten");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_TRUE(kaputt.koerper.starts_with("Invalid URL: "));
  // Both /t/fest and /t/<x> fit this path. The fixed rule wins, although it stands after the other
  // in testrouten().
  EXPECT_EQ(holen("GET", "/t/fest").koerper, "fest");
  EXPECT_EQ(holen("GET", "/t/anders").koerper, "parameter anders");
  // A placeholder needs at least one character.
  EXPECT_EQ(holen("GET", "/t/").status, 404);
  EXPECT_EQ(holen("GET", "/t/fest?x=1").koerper, "fest");
}

// Von schweren Anfragen anderer Geraete laufen hoechstens zwei je Geraet und vier
// insgesamt; wer darueber liegt, bekommt sofort das 503 (JSON fuer Seitenskripte), ohne
// dass sein Handler laeuft. Leichte Anfragen und der Hauptrechner gehen derweil durch,
// und jede festgehaltene Anfrage wird beantwortet, sobald sie weiter darf.
TEST_F(ServerTest, SchwereAnfragenAndererGeraeteSindBegrenztDerHauptrechnerNie) {
  // The counts of held requests below are built on these two limits.
  ASSERT_EQ(kadu_server::SchwereAnfragenJeGeraet, 2u);
  ASSERT_EQ(kadu_server::SchwereAnfragenHoechstens, 4u);
  const std::string kopf = "GET /test/schwer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  std::vector<std::unique_ptr<testclient::Verbindung>> festgehalten;
  // Sends a request and does not read the answer, which cannot come before the gate opens. The
  // connection stays in the list so that its answer can be collected at the end.
  const auto festhalten = [&](const char* quelle) {
    festgehalten.push_back(std::make_unique<testclient::Verbindung>(port(), quelle));
    festgehalten.back()->senden(kopf + "\r\n");
  };
  festhalten("127.0.0.2");
  festhalten("127.0.0.2");
  // Both requests must be inside the handler before the third is sent. Otherwise the third could
  // take one of the two places and would be held itself.
  ASSERT_TRUE(schleuse.warten_bis(2));

  // Eine Seite im Rahmen des Programms, die sagt, dass sie nicht geoeffnet wurde, mit dem Weg zurueck.
  const auto je_geraet = testclient::anfrage(port(), kopf + "\r\n", "127.0.0.2");
  EXPECT_EQ(je_geraet.status, 503);
  EXPECT_EQ(je_geraet.feld("content-type"), "text/html; charset=utf-8");
  for (const std::string_view teil : {kadu_server::UeberlastetSeiteText, std::string_view("id=\"hauptnavigation\""),
                                      std::string_view(">Erneut öffnen</a>"),
                                      std::string_view("href=\"javascript:history.back()\"")}) {
    EXPECT_NE(je_geraet.koerper.find(teil), std::string::npos) << teil << "\n" << je_geraet.koerper;
  }
  // The rejected request was a GET, so the page must not say that nothing was saved.
  EXPECT_EQ(je_geraet.koerper.find("es wurde nichts gespeichert"), std::string::npos);
  sicherheitskoepfe_pruefen(je_geraet);
  festhalten("127.0.0.3");
  festhalten("127.0.0.3");
  // Two devices with two requests each fill all four places. The next device has none of its own
  // running and is refused because of the total alone.
  ASSERT_TRUE(schleuse.warten_bis(4));
  // The content type of the request decides the form of the refusal: JSON here, an HTML page
  // above.
  const auto insgesamt = testclient::anfrage(port(), kopf + "Content-Type: application/json\r\n\r\n", "127.0.0.4");
  EXPECT_EQ(insgesamt.status, 503);
  EXPECT_NE(insgesamt.koerper.find("\"fehler\": \"Der Hauptrechner ist gerade ausgelastet"), std::string::npos)
      << insgesamt.koerper;

  EXPECT_EQ(holen("GET", "/dashboard", "", "", "127.0.0.4").status, 200);
  // The same heavy route answers the main machine while all four places are taken.
  EXPECT_EQ(holen("GET", "/test/schwer").koerper, "schwer");
  EXPECT_EQ(holen("GET", "/dashboard").status, 200);

  // With the gate open the held handlers finish and give their places back, so the device that was
  // refused before now gets through.
  schleuse.oeffnen();
  for (auto& v : festgehalten) EXPECT_EQ(v->lesen().koerper, "schwer");
  EXPECT_EQ(holen("GET", "/test/schwer", "", "", "127.0.0.4").koerper, "schwer");
}

// Was ein Geraet an Antworten nicht liest, zaehlt gegen seinen Anteil (16 MiB) und gegen die
// Grenze aller (128 MiB): ueber seinem Anteil bekommt es fuer jede Anfrage sofort das 503,
// ueber der Grenze aller bekommt jedes andere Geraet das 503 fuer schwere Seiten, leichte
// gehen durch; der Hauptrechner immer. Gehen die Leser, gilt alles wieder.
TEST_F(ServerTest, UngeleseneAntwortenZaehlenGegenDieLastgrenze) {
  // The sizes below follow from these two limits.
  ASSERT_EQ(kadu_server::UngesendetJeGeraet, 16ull * 1024 * 1024);
  ASSERT_EQ(kadu_server::UngesendetHoechstens, 128ull * 1024 * 1024);
  std::vector<std::unique_ptr<testclient::Verbindung>> nie_lesend;
  // Asks for 17 MiB, 1 MiB more than the share of one address, and never reads the answer.
  const auto liegen_lassen = [&](const char* quelle) {
    nie_lesend.push_back(std::make_unique<testclient::Verbindung>(port(), quelle, 4096));
    nie_lesend.back()->senden("GET /test/gross HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n");
  };
  // Bis die liegende Antwort zaehlt (sie geht erst beim ersten Senden ueber die Grenze).
  const auto bis_status = [&](const char* quelle, int status) {
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto a = holen("GET", "/test/schwer-sofort", "", "", quelle);
      if (a.status == status || std::chrono::steady_clock::now() > ende) return a;
    }
  };

  liegen_lassen("127.0.0.2");
  const auto ueber_anteil = bis_status("127.0.0.2", 503);
  EXPECT_EQ(ueber_anteil.status, 503);
  EXPECT_NE(ueber_anteil.koerper.find(kadu_server::UeberlastetSeiteText), std::string::npos) << ueber_anteil.koerper;
  // Over its own share a device is refused light pages too, in contrast to the limit for all
  // further down.
  EXPECT_EQ(holen("GET", "/dashboard", "", "", "127.0.0.2").status, 503);
  const auto json = holen("GET", "/dashboard", "Content-Type: application/json\r\n", "", "127.0.0.2");
  EXPECT_EQ(json.status, 503);
  EXPECT_NE(json.koerper.find("\"fehler\": \"Der Hauptrechner ist gerade ausgelastet"), std::string::npos) << json.koerper;
  // Another device is not affected by the unread answer: light and heavy pages both arrive.
  EXPECT_EQ(holen("GET", "/test/schwer-sofort", "", "", "127.0.0.3").koerper, "gelesen 0");
  EXPECT_EQ(holen("GET", "/dashboard", "", "", "127.0.0.3").status, 200);

  // Acht Adressen halten zusammen ueber 128 MiB.
  for (const char* quelle : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"}) {
    liegen_lassen(quelle);
  }
  // This address has nothing unread itself and is refused because of the total. Its light page on
  // the next line still goes through.
  EXPECT_EQ(bis_status("127.0.0.10", 503).status, 503);
  EXPECT_EQ(holen("GET", "/dashboard", "", "", "127.0.0.10").status, 200);
  EXPECT_EQ(holen("GET", "/test/schwer-sofort").koerper, "gelesen 0");
  // The main machine gets even the large answer completely while the total is exceeded.
  EXPECT_EQ(holen("GET", "/test/gross").koerper.size(), UngelesenGross);

  // Closes all the unread connections. Their bytes stop counting only after a moment, so the next
  // checks ask repeatedly.
  nie_lesend.clear();
  EXPECT_EQ(bis_status("127.0.0.2", 200).koerper, "gelesen 0");
  EXPECT_EQ(bis_status("127.0.0.10", 200).koerper, "gelesen 0");
}

// Eine schwere Anfrage nimmt ihren Platz erst, wenn ihr Koerper da ist: vier langsame
// Koerper von zwei Geraeten halten keinen, und drei ehrliche Geraete kommen derweil immer
// durch. Eine schwere Seite, die nichts liest (GET), wartet auf keinen angekuendigten
// Koerper: sie weist ihn sofort mit 413 ab und schliesst.
TEST_F(ServerTest, SchwereAnfragenNehmenIhrenPlatzErstNachDemKoerper) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  std::vector<std::unique_ptr<testclient::Verbindung>> langsam;
  // Two slow bodies for each of two devices: if they held places, both devices and the total would
  // be at their limit at once.
  for (const char* quelle : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
    langsam.push_back(std::make_unique<testclient::Verbindung>(port(), quelle));
    // Announces 20000 bytes and sends the first two. The remaining 19998 follow at the end of the
    // test.
    langsam.back()->senden("POST /test/schwer-sofort HTTP/1.1\r\n" + host +
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20000\r\n\r\na=");

    testclient::Verbindung mit_koerper(port(), quelle);
    // Announces 2 MiB and sends a single byte. The answer must come although the body never does.
    mit_koerper.senden("GET /test/schwer-sofort HTTP/1.1\r\n" + host + "Content-Length: 2097152\r\n\r\nx");
    const auto abgewiesen = mit_koerper.lesen();
    EXPECT_EQ(abgewiesen.status, 413);
    EXPECT_NE(abgewiesen.koerper.find(kadu_server::AnfrageZuGrossText), std::string::npos) << abgewiesen.koerper;
    EXPECT_TRUE(mit_koerper.geschlossen());
  }
  // Fifteen requests one after the other while the four slow bodies are still open. A single 503
  // would mean that one of those bodies holds a place.
  for (const char* quelle : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    for (int i = 0; i < 5; ++i) {
      const auto a = holen("GET", "/test/schwer-sofort", "", "", quelle);
      EXPECT_EQ(a.status, 200) << quelle << " " << i << " " << a.koerper;
    }
  }
  for (auto& v : langsam) {
    // The two bytes from the beginning and these 19998 make 20000, the number the handler reports.
    v->senden(std::string(19998, 'x'));
    EXPECT_EQ(v->lesen().koerper, "gelesen 20000");
  }
}

// Ein Koerper, der nicht in seiner Frist ankommt, bekommt das deutsche 408 (JSON fuer
// Seitenskripte) durch die Huellen der Schichten, bevor die Verbindung endet.
TEST_F(ServerTest, KoerperNachSeinerFristBekommt408MitDeutschemText) {
  auto einstellungen = kadu_server::Server::standard_einstellungen();
  // A base time of 200 milliseconds together with a very high minimum rate keeps the deadline
  // short for the 100 announced bytes, so the test does not have to wait long.
  einstellungen.koerper_grundzeit = std::chrono::milliseconds(200);
  einstellungen.koerper_mindestrate = 1024 * 1024 * 1024;
  // A second server with its own settings; the one of the fixture keeps the standard deadlines.
  rahmen_test::Testserver langsam(bauen(rahmen_test::SchluesselA, 2026, testrouten()), einstellungen);
  for (const std::string typ : {"application/x-www-form-urlencoded", "application/json"}) {
    SCOPED_TRACE(typ);
    testclient::Verbindung v(langsam.port(), "127.0.0.2");
    // Only the six bytes "wert=1" of the announced 100 are sent, so the body stays incomplete.
    v.senden("POST /veranstaltungen/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(langsam.port()) +
             "\r\nContent-Type: " + typ + "\r\nContent-Length: 100\r\n\r\nwert=1");
    const auto a = v.lesen();
    EXPECT_EQ(a.status, 408);
    sicherheitskoepfe_pruefen(a);
    if (typ == "application/json") {
      EXPECT_NE(a.koerper.find("\"fehler\": \"Die Anfrage kam nicht rechtzeitig"), std::string::npos) << a.koerper;
    } else {
      EXPECT_EQ(a.koerper, kadu_server::ZuLangsamText);
    }
    // The connection cannot go on after this: bytes of the body that arrive late would be taken
    // for the start of the next request.
    EXPECT_TRUE(v.geschlossen());
  }
}

TEST_F(ServerTest, HostUndHerkunftWerdenGeprueft) {
  // Connects from the main machine and is refused all the same, because the Host header carries a
  // name where the accepted requests below carry an IP address.
  auto host = testclient::anfrage(port(), "GET /dashboard HTTP/1.1\r\nHost: schulrechner.local\r\n\r\n");
  EXPECT_EQ(host.status, 400);
  EXPECT_NE(host.koerper.find("<title>Adresse nicht erlaubt</title>"), std::string::npos);
  sicherheitskoepfe_pruefen(host);
  // Ohne Host kommt nur HTTP/1.0 an; unter HTTP/1.1 weist schon der Adapter ab.
  EXPECT_EQ(testclient::anfrage(port(), "GET /dashboard HTTP/1.0\r\n\r\n").status, 200);
  EXPECT_EQ(testclient::anfrage(port(), "GET /dashboard HTTP/1.1\r\n\r\n").status, 400);
  EXPECT_EQ(testclient::anfrage(port(), "GET /dashboard HTTP/1.1\r\nHost: [::1]:8765\r\n\r\n").status, 200);

  const std::string formular = "Content-Type: application/x-www-form-urlencoded\r\n";
  // The Origin names another address than the Host header, so the form counts as sent from a
  // foreign page. With the server's own address and port the same form reaches the handler, which
  // redirects.
  auto fremd = holen("POST", "/veranstaltung/speichern", formular + "Origin: http://192.168.1.20:8765\r\n", "a=1");
  EXPECT_EQ(fremd.status, 403);
  EXPECT_NE(fremd.koerper.find("<title>Anfrage abgelehnt</title>"), std::string::npos);
  auto eigen = holen("POST", "/veranstaltung/speichern",
                     formular + "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n", "a=1");
  EXPECT_EQ(eigen.status, 302);
}

TEST_F(ServerTest, ProtokolliertAllesAusserGetHeadUndOptions) {
  const std::string formular = "Content-Type: application/x-www-form-urlencoded\r\n";
  holen("GET", "/dashboard");
  holen("HEAD", "/dashboard");
  EXPECT_EQ(holen("OPTIONS", "/dashboard").status, 405);
  EXPECT_EQ(holen("POST", "/veranstaltung/speichern", formular, "a=1", "127.0.0.2").status, 403);
  // Browsers send "null" when a page has no origin they can name. It counts as foreign, even from
  // the main machine.
  EXPECT_EQ(holen("POST", "/veranstaltung/speichern", formular + "Origin: null\r\n", "a=1").status, 403);
  // The query is sent along to show that the log line contains the path only.
  EXPECT_EQ(holen("DELETE", "/dashboard?x=1").status, 405);
  // Six requests, three lines: GET, HEAD and OPTIONS leave none, although the OPTIONS request was
  // refused with 405.
  EXPECT_EQ(zeilen(), (std::vector<std::string>{
                          "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 403 (anderes Geraet)",
                          "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 403 (Hauptrechner)",
                          "INFO [kadu_tool.anfragen] DELETE /dashboard -> 405 (Hauptrechner)",
                      }));
}

// The boundary G is fixed and has to match the one in the Content-Type header of the caller. The
// content consists of the letter z only, so it cannot contain the boundary by chance.
std::string multipart_upload(std::size_t groesse) {
  return "--G\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"a.zip\"\r\n\r\n" + std::string(groesse, 'z') +
         "\r\n--G--\r\n";
}

TEST_F(ServerTest, KoerpergrenzenJeRoute) {
  const std::string formular = "Content-Type: application/x-www-form-urlencoded\r\n";
  // Slightly over 3 MiB, which is more than a route without its own limit accepts.
  auto gross = holen("POST", "/veranstaltung/speichern", formular, "a=" + std::string(3 * 1024 * 1024, 'x'));
  EXPECT_EQ(gross.status, 413);
  EXPECT_EQ(zeilen().back(), "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 413 (Hauptrechner)");

  const std::string typ = "Content-Type: multipart/form-data; boundary=G\r\n";
  const std::size_t mib30 = 30 * 1024 * 1024;
  // The same body of 30 MiB fits the limit of the import route but not that of the template route.
  // There the handler still runs and finds no file, while a small file gets through.
  EXPECT_EQ(holen("POST", "/veranstaltungen/import", typ, multipart_upload(mib30)).koerper, std::to_string(mib30));
  EXPECT_EQ(holen("POST", "/urkunden/layout/vorlage/ehren", typ, multipart_upload(mib30)).koerper, "fehlt");
  EXPECT_EQ(holen("POST", "/urkunden/layout/vorlage/ehren", typ, multipart_upload(1000)).koerper, "1000");
}

// Die Tore urteilen schon ueber den Kopf: eine Abweisung kommt, bevor ein Byte des
// Koerpers gesendet ist, und wird einmal protokolliert; eine Anfrage, die ihren
// Handler erreicht, bekommt "100 Continue".
TEST_F(ServerTest, AbweisungenKommenVorDemKoerper) {
  const std::string eigener_host = "127.0.0.1:" + std::to_string(port());
  // Announces a million bytes that are never sent. A server that waited for the body before
  // judging would leave lesen() without an answer.
  auto kopf = [](const std::string& host, const std::string& zusatz) {
    return "POST /veranstaltung/speichern HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n"
           "Expect: 100-continue\r\n" + zusatz + "\r\n";
  };
  struct Fall {
    const char* name;
    const char* quelle;
    std::string host;
    std::string zusatz;
    unsigned status;
  };
  // Each case fails at a different check: the access rule of the route, the origin and the host.
  const std::vector<Fall> faelle = {
      {"anderes Geraet auf einer Route nur fuer den Hauptrechner", "127.0.0.2", eigener_host, "", 403},
      {"fremde Herkunft", "127.0.0.1", eigener_host, "Origin: http://boese.example\r\n", 403},
      {"fremder Host", "127.0.0.1", "boese.example", "", 400},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    testclient::Verbindung v(port(), fall.quelle);
    v.senden(kopf(fall.host, fall.zusatz));
    EXPECT_EQ(v.lesen().status, fall.status);
    EXPECT_TRUE(v.geschlossen());
  }
  EXPECT_EQ(zeilen(), (std::vector<std::string>{
                          "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 403 (anderes Geraet)",
                          "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 403 (Hauptrechner)",
                          "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 400 (Hauptrechner)",
                      }));

  testclient::Verbindung v(port());
  // The same head without a fault: the server asks for the body, which is enough here, so the body
  // is never sent.
  v.senden(kopf(eigener_host, ""));
  EXPECT_EQ(v.lesen().status, 100);
}

TEST_F(ServerTest, AusnahmeWirdZu500MitBerichtUndDerServerBedientWeiter) {
  testclient::Verbindung v(port(), "127.0.0.2");
  // The query mixes a parameter with a value, one without a name and one without a value, for the
  // check of the report below.
  v.senden("GET /test/wirft?klasse=5a&=x&merken HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Testbrowser\r\n\r\n");
  auto a = v.lesen();
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.feld("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(a.koerper.find("<h1>Es ist ein Fehler aufgetreten</h1>"), std::string::npos) << a.koerper;
  sicherheitskoepfe_pruefen(a);
  // Uses the same connection again: the exception ends neither the connection nor the thread
  // serving it.
  v.senden("GET /dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(v.lesen().status, 200);

  std::string log = datei_lesen((ordner_ / "protokoll/error.log").string());
  ASSERT_TRUE(log.starts_with("==== Fehlerbericht ")) << log;
  // The heading "==== Fehlerbericht " is 19 characters long, and the id of the report reaches from
  // there to the next " ====".
  std::string kennung = log.substr(19, log.find(" ====") - 19);
  // The report gives the names klasse and merken, but neither the value 5a nor the parameter
  // without a name.
  const std::vector<std::string> erwartet = {"Art: Programmabsturz (Panik)\n", "Aufruf: GET /test/wirft\n",
                            "Suchparameter (nur Namen): klasse, merken\n", "Anfrage von: anderem Geraet\n",
                            "Browser/Fenster: Testbrowser\n", "--- Fehler ---\nPanik: kaputt\n",
                            "==== Ende " + kennung + " ====\n"};
  for (const auto& zeile : erwartet) {
    EXPECT_NE(log.find(zeile), std::string::npos) << zeile << " fehlt in\n" << log;
  }
  // The search starts at position 1 to skip the heading at the very beginning, so a hit would be a
  // second report.
  EXPECT_EQ(log.find("==== Fehlerbericht ", 1), std::string::npos);
  // The log line carries the id of the report, which leads from one file to the other. There is no
  // request line, since the request was a GET.
  EXPECT_EQ(zeilen(), std::vector<std::string>{"ERROR [kadu_tool] Unbehandelter Fehler " + kennung +
                                               " (GET /test/wirft), Bericht in error.log"});
}

TEST_F(ServerTest, ZweiterServerAufDemselbenPortScheitertMitAddressInUse) {
  // The state may be null here only because the port is taken and binding fails before the state
  // is used.
  auto zweiter = kadu_server::Server::starten(port(), nullptr);  // vor dem Binden wird nichts gebaut
  ASSERT_FALSE(zweiter.has_value());
  EXPECT_EQ(zweiter.error(), std::errc::address_in_use);
  EXPECT_EQ(kadu_server::starte_server(nullptr, port()), std::errc::address_in_use);
}

// Runs the command through the shell and returns its standard output. An exit status other than 0
// is appended to the text, so a comparison with the expected output then fails.
std::string ausfuehren(const std::string& befehl) {
  FILE* rohr = ::popen(befehl.c_str(), "r");
  if (rohr == nullptr) return "popen fehlgeschlagen";
  std::string ausgabe;
  char stueck[4096];
  while (std::size_t n = std::fread(stueck, 1, sizeof stueck, rohr)) ausgabe.append(stueck, n);
  if (::pclose(rohr) != 0) ausgabe += "\n(Exit-Status nicht 0)";
  return ausgabe;
}

// Mit einem echten Client, auch von einem anderen Geraet aus.
TEST_F(ServerTest, CurlHoltBaseCssUndBekommt413FuerZuGrosseFormulare) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port());
  // Two calls in one command: a GET from another device's address, then a HEAD from the main
  // machine. Both answers arrive in one string.
  std::string ausgabe = ausfuehren("curl -s -i --interface 127.0.0.2 " + url + "/static/css/base.css; echo; curl -s -I " +
                                   url + "/static/css/base.css");
  // Starts at 1 to skip the status line of the first answer and so finds where the second begins.
  auto zweite = ausgabe.find("HTTP/1.1 200 OK", 1);
  ASSERT_TRUE(ausgabe.starts_with("HTTP/1.1 200 OK\r\n")) << ausgabe;
  ASSERT_NE(zweite, std::string::npos) << ausgabe;
  std::string get = ausgabe.substr(0, zweite);
  std::string head = ausgabe.substr(zweite);
  for (const auto* teil : {&get, &head}) {
    EXPECT_NE(teil->find("content-type: text/css; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(teil->find("x-kadu-tool: 1\r\n"), std::string::npos);
    EXPECT_NE(teil->find("referrer-policy: same-origin\r\n"), std::string::npos);
  }
  EXPECT_NE(get.find("--nav-drawer-breite"), std::string::npos);
  // The text ends with the blank line after the headers, so no body followed.
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

  // curl wartet hier auf "100 Continue" und schickt den Koerper; die Antwort 413
  // muss trotz des ungelesenen Rests ankommen.
  char pfad[] = "/tmp/kadu-server-test-XXXXXX";
  // mkstemp writes the final name into the array, which therefore must not be a constant. The body
  // goes through a file because 3 MiB do not fit into a single argument on the command line.
  int fd = ::mkstemp(pfad);
  ASSERT_GE(fd, 0);
  std::string koerper = "a=" + std::string(3 * 1024 * 1024, 'x');
  ASSERT_EQ(::write(fd, koerper.data(), koerper.size()), static_cast<ssize_t>(koerper.size()));
  ::close(fd);
  // The body of the answer is thrown away and only the status is printed, so the output is exactly
  // "413".
  EXPECT_EQ(ausfuehren("curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/x-www-form-urlencoded' "
                       "--data-binary @" + std::string(pfad) + " " + url + "/veranstaltung/speichern"),
            "413");
  ::unlink(pfad);
}

// Jede Schicht laeuft je Anfrage einmal, auch mit Koerper: ihr Tor am Kopf, bevor der
// Koerper da ist, ihre Huelle nach ihm um die Antwort. Eine Abweisung am Kopf laeuft nur
// durch die Huellen der Plaetze vor ihrem Tor, eine des Routers durch alle. Nur die Tore
// des Zugangs (Netzwerksperre, PIN) urteilen ein zweites Mal, wenn der Handler beginnt.
class VerteilerTest : public rahmen_test::Datenordner {};

TEST_F(VerteilerTest, JedeSchichtLaeuftEinmalJeAnfrage) {
  using kadu_server::AnzahlSchichten;
  using kadu_server::Schichtplatz;
  using Zaehler = std::array<int, AnzahlSchichten>;
  // The dispatcher is called directly instead of through a server, so the counters can be read
  // between the judgement on the head and the handling of the body.
  auto zustand = bauen(rahmen_test::SchluesselA, 2026, testrouten());
  // The wrapped layers keep references to both arrays, which therefore have to outlive the
  // dispatcher.
  Zaehler tore{};
  Zaehler huellen{};
  // The real stack supplies the layers. Each is put into a second stack in the same place, with
  // functions that count and then pass the call on, so the behaviour remains that of the program.
  const kadu_server::Schichtstapel echt = kadu_server::schichten_anlegen(zustand);
  kadu_server::Schichtstapel zaehlend;
  for (std::size_t i = 0; i < AnzahlSchichten; ++i) {
    const auto platz = static_cast<Schichtplatz>(i);
    const kadu_server::Schicht& schicht = echt.schicht(platz);
    kadu_server::Schicht gezaehlt;
    // Has to be copied: it decides whether a gate judges again when the handler begins, and the
    // expected values with 2 depend on it.
    gezaehlt.auch_am_handler = schicht.auch_am_handler;
    // A place without a gate stays without one, so the wrapped stack has gates and wrappers
    // exactly where the real one has them.
    if (schicht.tor) {
      gezaehlt.tor = [&tore, i, tor = schicht.tor](Anfrage& a) {
        ++tore[i];
        return tor(a);
      };
    }
    if (schicht.huelle) {
      gezaehlt.huelle = [&huellen, i, huelle = schicht.huelle](Anfrage& a, const kadu_server::Weiter& w) {
        ++huellen[i];
        return huelle(a, w);
      };
    }
    zaehlend.setzen(platz, std::move(gezaehlt));
  }
  const kadu_server::Verteiler verteiler(zustand, std::move(zaehlend));

  // Tore: Sitzung, Datenbankproblem, Host, Herkunft, Netzwerksperre, PIN; Huellen:
  // Protokoll, Sicherheitskoepfe, Sitzung, Startmeldung, Fehlerseite.
  const Zaehler alle_tore = {0, 0, 1, 1, 1, 1, 0, 1, 1, 0};
  const Zaehler alle_huellen = {1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  struct Fall {
    const char* name;
    std::string quelle;
    std::string host;
    unsigned status;
    Zaehler tore;
    Zaehler huellen;
    Zaehler tore_danach;  // nach dem Handler
  };
  // The host gate stands at place 4. A refusal there means that gates 2 to 4 ran and that the
  // answer passes only the wrappers 0, 1 and 2 before it. For the admitted request gates 7 and 8
  // count 2 after the handler. The router's refusal comes after all gates but before the handler,
  // so they stay at 1 and all wrappers run.
  const Fall faelle[] = {
      {"zugelassen", "127.0.0.1", "127.0.0.1:8765", 302, alle_tore, alle_huellen, {0, 0, 1, 1, 1, 1, 0, 2, 2, 0}},
      {"vom Router abgewiesen (Geraeteregel)", "127.0.0.2", "127.0.0.1:8765", 403, alle_tore, alle_huellen,
       alle_tore},
      {"am Host abgewiesen", "127.0.0.1", "boese.example", 400, {0, 0, 1, 1, 1, 0, 0, 0, 0, 0},
       {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    tore = {};
    huellen = {};
    // At this point the request has only its head: three bytes are announced and the body is still
    // empty.
    http_adapter::Anfrage roh{.methode = "POST",
                              .ziel = "/veranstaltung/speichern",
                              .version = 11,
                              .kopfzeilen = {{"Host", f.host},
                                             {"Content-Type", "application/x-www-form-urlencoded"},
                                             {"Content-Length", "3"}},
                              .gegenstelle = http_adapter::Gegenstelle{f.quelle, 40000},
                              .koerper = {},
                              .koerper_zu_gross = false};
    auto urteil = verteiler.kopf_urteilen(roh);
    // All gates have run before any of the body is there.
    EXPECT_EQ(tore, f.tore);
    http_adapter::Antwort antwort;
    if (auto* zulassung = std::get_if<http_adapter::Zulassung>(&urteil)) {
      EXPECT_EQ(huellen, Zaehler{});  // erst um die Antwort, nach dem Koerper
      EXPECT_EQ(zulassung->koerpergrenze, kadu_server::StandardKoerpergrenze);
      // Supplies the three bytes announced in the head, as the adapter would after receiving them.
      roh.koerper = "a=1";
      antwort = zulassung->beantworten(roh);
    } else {
      antwort = std::get<http_adapter::Antwort>(std::move(urteil));
    }
    // For a refusal nothing has run since the first check, so both expected values are the same.
    EXPECT_EQ(tore, f.tore_danach);
    EXPECT_EQ(antwort.status, f.status);
    EXPECT_EQ(huellen, f.huellen);
  }
  std::vector<std::string> anfragezeilen;
  // Other lines are left out, since only the request lines show that each case was logged once.
  for (const auto& zeile : protokollzeilen()) {
    if (zeile.starts_with("INFO [kadu_tool.anfragen]")) anfragezeilen.push_back(zeile);
  }
  EXPECT_EQ(anfragezeilen, (std::vector<std::string>{
                               "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 302 (Hauptrechner)",
                               "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 403 (anderes Geraet)",
                               "INFO [kadu_tool.anfragen] POST /veranstaltung/speichern -> 400 (Hauptrechner)",
                           }));
}

TEST(Routentabelle, PrueftIhreZeilen) {
  using kadu_server::Route;
  auto nichts = [](kadu_server::Seite&) { return Antwort::leer(204); };
  auto bauen = [](std::vector<Route> routen) { return kadu_server::Routentabelle(std::move(routen)); };
  // Each of these tables breaks one rule, and the constructor has to throw: an endpoint given
  // twice, a method that is not supported, a placeholder that fills only part of a segment, a
  // <path:> placeholder that is not at the end, a missing closing bracket, and the name static,
  // which the table keeps for itself.
  EXPECT_THROW(bauen({{.endpunkt = "a", .regeln = {"/a"}, .methoden = {"GET"}},
                      {.endpunkt = "a", .regeln = {"/b"}, .methoden = {"GET"}}}),
               std::logic_error);
  EXPECT_THROW(bauen({{.endpunkt = "a", .regeln = {"/a"}, .methoden = {"PUT"}}}), std::logic_error);
  EXPECT_THROW(bauen({{.endpunkt = "a", .regeln = {"/a/x<n>"}, .methoden = {"GET"}}}), std::logic_error);
  EXPECT_THROW(bauen({{.endpunkt = "a", .regeln = {"/a/<path:p>/b"}, .methoden = {"GET"}}}), std::logic_error);
  EXPECT_THROW(bauen({{.endpunkt = "a", .regeln = {"/a/<x"}, .methoden = {"GET"}}}), std::logic_error);
  EXPECT_THROW(bauen({{.endpunkt = "static", .regeln = {"/s"}, .methoden = {"GET"}}}), std::logic_error);

  // Row b has no handler and a limit of its own; row v has two rules for one endpoint.
  const auto tabelle = bauen({
      {.endpunkt = "a", .regeln = {"/a/<int:n>"}, .methoden = {"GET"}, .handler = nichts},
      {.endpunkt = "b", .regeln = {"/b/<x>"}, .methoden = {"POST"}, .koerpergrenze = 7},
      {.endpunkt = "v", .regeln = {"/veranstaltung", "/"}, .methoden = {"GET"}, .handler = nichts},
  });
  // Ohne Handler kennt url_for die Route, der Router nicht.
  EXPECT_EQ(tabelle.url_for("b", {{"x", "1"}}), "/b/1");
  EXPECT_EQ(tabelle.finden("/b/1").route, nullptr);
  // The limit of 7 in the row has no effect, because the router does not find this path and the
  // standard limit applies.
  EXPECT_EQ(tabelle.koerpergrenze("/b/1"), kadu_server::StandardKoerpergrenze);
  ASSERT_NE(tabelle.finden("/").route, nullptr);
  EXPECT_EQ(tabelle.finden("/").route->endpunkt, "v");
  // Both rules lead to the route, but the address is built from the first.
  EXPECT_EQ(tabelle.url_for("v", {}), "/veranstaltung");
  EXPECT_EQ(tabelle.url_for("static", {{"filename", "css/base.css"}}), "/static/css/base.css");
  ASSERT_NE(tabelle.finden("/static/css/x.css").route, nullptr);
  // The file name takes the whole rest of the path, slashes included. The table was built without
  // a row for it.
  EXPECT_EQ(tabelle.finden("/static/css/x.css").parameter.front().second, "css/x.css");
}

TEST(Routentabelle, FesterTeilVorPlatzhalterVorRestUeberAlleRegeln) {
  using kadu_server::Route;
  auto nichts = [](kadu_server::Seite&) { return Antwort::leer(204); };
  // The rows are not in order of rank, since /a/<p> stands before /a/b. If the first fitting row
  // won, /a/b would go to a_p.
  const kadu_server::Routentabelle tabelle({
      {.endpunkt = "a_p", .regeln = {"/a/<p>"}, .methoden = {"GET"}, .handler = nichts},
      {.endpunkt = "a_b", .regeln = {"/a/b"}, .methoden = {"GET"}, .handler = nichts},
      {.endpunkt = "p_b", .regeln = {"/<p>/b"}, .methoden = {"GET"}, .handler = nichts},
      {.endpunkt = "p_q", .regeln = {"/<p>/<q>"}, .methoden = {"GET"}, .handler = nichts},
      {.endpunkt = "a_rest", .regeln = {"/a/<path:rest>"}, .methoden = {"GET"}, .handler = nichts},
      {.endpunkt = "alles", .regeln = {"/<path:alles>"}, .methoden = {"GET"}, .handler = nichts},
  });
  struct Fall {
    std::string_view pfad;
    std::string_view endpunkt;  // leer: keine Route
    std::vector<std::pair<std::string, std::string>> parameter;
  };
  // The choice is made segment by segment: /z/b fits p_b and p_q, and the fixed second part
  // decides. /a/b/c has three parts, so only the two rest rules fit, and the one that begins with
  // the fixed /a wins. For /a/ the rest after /a would be empty, so it goes to alles with the
  // value "a/", while / finds nothing at all.
  const Fall faelle[] = {
      {"/a/b", "a_b", {}},
      {"/a/c", "a_p", {{"p", "c"}}},
      {"/z/b", "p_b", {{"p", "z"}}},
      {"/z/c", "p_q", {{"p", "z"}, {"q", "c"}}},
      {"/a/b/c", "a_rest", {{"rest", "b/c"}}},
      {"/z/b/c", "alles", {{"alles", "z/b/c"}}},
      {"/a", "alles", {{"alles", "a"}}},
      {"/a/", "alles", {{"alles", "a/"}}},
      {"/static/css/x.css", "static", {{"filename", "css/x.css"}}},
      {"/", "", {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    const auto treffer = tabelle.finden(f.pfad);
    if (f.endpunkt.empty()) {
      EXPECT_EQ(treffer.route, nullptr);
      continue;
    }
    ASSERT_NE(treffer.route, nullptr);
    EXPECT_EQ(treffer.route->endpunkt, f.endpunkt);
    EXPECT_EQ(treffer.parameter, f.parameter);
  }
}

TEST(Statisch, InhaltstypNachEndung) {
  struct Fall {
    std::string_view name, typ;
  };
  // Only the ending counts, and only in lower case, so a.CSS is not recognised as a stylesheet.
  // Endings that are not known, here also .jpg, and names without one get the general binary type.
  const Fall faelle[] = {
      {"js/a.js", "text/javascript; charset=utf-8"},
      {"css/a.css", "text/css; charset=utf-8"},
      {"images/a.png", "image/png"},
      {"images/favicon.ico", "image/vnd.microsoft.icon"},
      {"schriften/a-bold.ttf", "font/ttf"},
      {"a.svg", "image/svg+xml"},
      {"a.webp", "image/webp"},
      {"a.json", "application/json"},
      {"site.webmanifest", "application/manifest+json"},
      {"images/urkunden/vorlage-ehren.jpg", "application/octet-stream"},
      {"a.CSS", "application/octet-stream"},
      {"ohne_endung", "application/octet-stream"},
  };
  for (const auto& f : faelle) EXPECT_EQ(kadu_server::inhaltstyp(f.name), f.typ) << f.name;
}

}  // namespace
