// Netzwerkzugriff, Netzwerkadresse und PIN ueber echtes HTTP von 127.0.0.1 und
// 127.0.0.2, die PIN-Datei gegen ein unabhaengiges PBKDF2, und die PIN-Seite mit
// ihren Sperren auf einer Uhr, die der Test selbst weiterstellt.
#include "kadu-server/seiten/netzwerk.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <stop_token>
#include <thread>
#include <vector>

#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/geraetesitzungen.hpp"
#include "kadu-daten/tests/test_hilfen.hpp"
#include "kadu-server/netzwerknachtrag.hpp"
#include "kadu-server/seiten/tests/wartung_hilfen.hpp"
#include "kadu-server/zugang.hpp"
#include "plattform/text/text.hpp"
#include "testhilfen/prozess.hpp"
#include "testhilfen/python.hpp"

namespace {

namespace fs = std::filesystem;
using wartung_test::enthaelt;
using wartung_test::flash;

constexpr const char* ZumAbschnitt = "/veranstaltung#netzwerkzugriff-section";

unsigned ohne_umask(unsigned rechte) {
  const mode_t maske = ::umask(0);
  ::umask(maske);
  return rechte & ~static_cast<unsigned>(maske);
}

std::string hex(std::string_view text) {
  return textregeln::als_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class Netzwerkseiten : public wartung_test::Wartungsseiten {
 protected:
  void SetUp() override {
    Wartungsseiten::SetUp();
    vor_dem_anlegen();
    anlegen({{"veranstaltungsname", "Sportfest"}}, rahmen_test::SchluesselA);
  }
  void TearDown() override {
    nachtrag_ = {};
    Wartungsseiten::TearDown();
  }
  virtual void vor_dem_anlegen() {}
  // Der Server mit der Uhr und der Adresssuche dieses Tests; ein Nachtrag des vorigen endet vorher.
  void starten_mit_naehten() {
    nachtrag_ = {};
    auto sekunden = sekunden_;
    auto gefunden = gefunden_;
    server_starten({},
                   kadu_server::seiten::netzwerk_routen(
                       [sekunden](const kadu_server::Zustand&) { return sekunden->load(); }),
                   [gefunden](kadu_server::Zustand& z) {
                     z.netzwerkadresse_finden = [gefunden] {
                       std::lock_guard sperre(gefunden->sperre);
                       return gefunden->adresse;
                     };
                   });
  }
  void weiter(double s) { sekunden_->store(sekunden_->load() + s); }
  // Der Nachtrag der Netzwerkdateien auf derselben Uhr, bis zum naechsten Start oder Testende.
  void nachtrag_starten() {
    nachtrag_ = std::jthread([zustand = &serverzustand(), sekunden = sekunden_](std::stop_token stopp) {
      kadu_server::nachtrags_schleife(*zustand, std::move(stopp), [sekunden] {
        return std::chrono::steady_clock::time_point{} +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(sekunden->load()));
      });
    });
  }
  void adresse(std::optional<std::string> a) {
    std::lock_guard sperre(gefunden_->sperre);
    gefunden_->adresse = std::move(a);
  }
  fs::path pin_datei() const { return ordner() / "netzwerk_pin.json"; }
  fs::path zugriff_datei() const { return ordner() / "netzwerk_zugriff.json"; }

 private:
  struct Adresssuche {
    std::mutex sperre;
    std::optional<std::string> adresse;
  };
  std::shared_ptr<std::atomic<double>> sekunden_ = std::make_shared<std::atomic<double>>(0.0);
  std::shared_ptr<Adresssuche> gefunden_ = std::make_shared<Adresssuche>();
  std::jthread nachtrag_;
};

TEST_F(Netzwerkseiten, SchalterSchreibtErstDieDateiUndSperrtDannDasTablet) {
  starten_mit_naehten();
  struct Fall {
    std::optional<std::string> wert;
    bool erlaubt;
  };
  const Fall faelle[] = {{std::nullopt, false}, {"an", true}, {"", false}, {"ja", false}, {"AN", false}, {"an", true}};
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.wert.value_or("ohne Haken"));
    testclient::Paare formular;
    if (fall.wert) formular.emplace_back("netzwerkzugriff_erlaubt", *fall.wert);
    auto hauptrechner = geraet();
    auto antwort = hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
    const std::string datei = testhilfen::lies(zugriff_datei());
    EXPECT_TRUE(std::regex_match(datei, std::regex(fall.erlaubt ? R"(\{"erlaubt": true, "stand": "[0-9a-f]{32}"\})"
                                                                : R"(\{"erlaubt": false\})")))
        << datei;
    EXPECT_EQ(testhilfen::rechte(zugriff_datei()), ohne_umask(0666));
    EXPECT_EQ(serverzustand().netzwerkzugriff_erlaubt.load(), fall.erlaubt);
    EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort),
                         fall.erlaubt ? flash("success", "Zugriff von anderen Geräten im Netzwerk ist jetzt erlaubt.")
                                      : flash("success", "Zugriff von anderen Geräten im Netzwerk ist jetzt gesperrt - "
                                                         "nur dieser Rechner selbst kann Kadu-Tool noch verwenden.")));

    auto tablet = geraet("127.0.0.2").get("/veranstaltung");
    EXPECT_EQ(tablet.status, fall.erlaubt ? 200 : 403) << tablet;
    EXPECT_EQ(enthaelt(tablet, "Zugriff gesperrt"), !fall.erlaubt);
  }

  // Mit PIN zeigt die Seite das Feld, um sie zu aendern.
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  EXPECT_TRUE(enthaelt(geraet().get("/veranstaltung"), R"(<label for="pin">PIN ändern</label>)"));
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/entfernen", {}).status, 302);
  EXPECT_TRUE(enthaelt(geraet().get("/veranstaltung"), R"(<label for="pin">PIN festlegen</label>)"));

  // Laesst sich die Datei nicht schreiben, gilt das Sperren trotzdem sofort, und die Seite
  // sagt, dass es einen Neustart vielleicht nicht uebersteht; das Einschalten gilt dann
  // nicht und sagt auf der Seite, warum.
  fs::remove(zugriff_datei());
  fs::create_directories(zugriff_datei() / "drin");
  auto hauptrechner = geraet();
  auto gesperrt = hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {});
  ASSERT_EQ(gesperrt.status, 302) << gesperrt;
  const auto seite = hauptrechner.folgen(gesperrt);
  EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">Zugriff gesperrt - das gilt ab sofort, ließ sich aber "
                              "nicht sicher speichern und gilt nach einem Neustart des Programms vielleicht nicht mehr "
                              "(Kadu-Tool speichert es von selbst erneut, sobald der Datenträger es annimmt): "
                              "Dateifehler: "))
      << seite;
  EXPECT_TRUE(enthaelt(seite, R"(name="netzwerkzugriff_erlaubt" value="an">)")) << seite;
  EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
  EXPECT_EQ(geraet("127.0.0.2").get("/veranstaltung").status, 403);
  auto antwort = hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
  const auto nicht_an = hauptrechner.folgen(antwort);
  EXPECT_TRUE(enthaelt(nicht_an, "<div class=\"flash flash-error\">Zugriff bleibt gesperrt - das Einschalten ließ sich "
                                 "nicht sicher speichern und gilt darum nicht. Bitte erneut versuchen, sobald der "
                                 "Datenträger wieder schreibt: Dateifehler: "))
      << nicht_an;
  EXPECT_FALSE(enthaelt(nicht_an, "flash-success")) << nicht_an;
  EXPECT_TRUE(enthaelt(nicht_an, R"(name="netzwerkzugriff_erlaubt" value="an">)")) << nicht_an;
  EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
  EXPECT_EQ(geraet("127.0.0.2").get("/veranstaltung").status, 403);
}

// Ein frischer Datenordner (ohne "netzwerk_zugriff.json") laesst kein anderes Geraet
// an die Daten der Schueler, bis der Hauptrechner den Schalter einschaltet.
TEST_F(Netzwerkseiten, FrischerDatenordnerHaeltDasTelefonDraussenBisZumSchalter) {
  ohne_netzwerkschalter();
  starten_mit_naehten();
  ASSERT_FALSE(fs::exists(zugriff_datei()));
  const std::string id = aktive().id;
  for (const char* quelle : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(quelle);
    auto telefon = geraet(quelle);
    for (const std::string& pfad : {std::string("/schueler"), "/veranstaltungen/" + id + "/export"}) {
      auto antwort = telefon.get(pfad);
      EXPECT_EQ(antwort.status, 403) << antwort;
      EXPECT_TRUE(enthaelt(antwort, "Zugriff gesperrt")) << antwort;
      EXPECT_FALSE(enthaelt(antwort, "Mustermann")) << antwort;
    }
    EXPECT_EQ(telefon.post("/schueler/neu", {{"vorname", "Eve"}, {"nachname", "Neu"}}).status, 403);
    EXPECT_TRUE(telefon.cookie().empty());
  }
  EXPECT_EQ(zahl(id, "SELECT COUNT(*) FROM schueler WHERE vorname = 'Eve'"), 0);
  EXPECT_EQ(serverzustand().sitzungen->anzahl(), 0u);

  // Die Verwaltung zeigt den Schalter aus; eingeschaltet kommt das Telefon herein.
  auto hauptrechner = geraet();
  auto verwaltung = hauptrechner.get("/veranstaltung");
  ASSERT_EQ(verwaltung.status, 200);
  EXPECT_TRUE(enthaelt(verwaltung, R"(name="netzwerkzugriff_erlaubt" value="an">)")) << verwaltung;
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
            302);
  EXPECT_TRUE(enthaelt(hauptrechner.get("/veranstaltung"), R"(name="netzwerkzugriff_erlaubt" value="an" checked>)"));
  EXPECT_EQ(geraet("127.0.0.2").get("/schueler").status, 200);
  EXPECT_EQ(geraet("127.0.0.3").get("/schueler").status, 200);
}

TEST_F(Netzwerkseiten, AdresseNeuErmittelnVonJedemGeraet) {
  starten_mit_naehten();
  struct Fall {
    std::optional<std::string> adresse;
    std::optional<std::string> naechste;
    const char* quelle;
    std::string ziel;
  };
  const Fall faelle[] = {
      {"192.168.1.23", "veranstaltung", "127.0.0.1", ZumAbschnitt},
      {std::nullopt, "veranstaltung", "127.0.0.2", ZumAbschnitt},
      {"10.0.0.5", "dashboard", "127.0.0.2", "/dashboard"},
      {std::nullopt, std::nullopt, "127.0.0.1", "/dashboard"},
      {"10.0.0.6", "irgendwas", "127.0.0.1", "/dashboard"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.adresse.value_or("keine") + " " + fall.naechste.value_or("ohne") + " von " + fall.quelle);
    adresse(fall.adresse);
    serverzustand().netzwerk_ip.setzen("alt");
    testclient::Paare formular;
    if (fall.naechste) formular.emplace_back("naechste_seite", *fall.naechste);
    auto client = geraet(fall.quelle);
    auto antwort = client.post("/veranstaltung/netzwerk-ip/aktualisieren", formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), fall.ziel);
    EXPECT_EQ(serverzustand().netzwerk_ip.kopie(), fall.adresse);
    auto seite = client.get("/veranstaltung");
    if (fall.adresse) {
      EXPECT_TRUE(enthaelt(seite, flash("success", "Netzwerkadresse aktualisiert: " + *fall.adresse))) << seite;
      EXPECT_TRUE(enthaelt(seite, "<code>http://" + *fall.adresse + ":" + std::to_string(port()) + "/</code>"));
    } else {
      EXPECT_TRUE(enthaelt(seite, flash("error", "Keine Netzwerkadresse gefunden - andere Geräte im gleichen Netzwerk "
                                                 "können diesen Rechner aktuell nicht erreichen.")))
          << seite;
    }
  }
}

TEST_F(Netzwerkseiten, PinSetzenGetrimmtAlsSalzUndHashGegenUnabhaengigesPbkdf2) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  const auto setzen = [&](const std::string& pin) {
    auto antwort = hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", pin}});
    EXPECT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
    return hauptrechner.get("/veranstaltung");
  };
  const std::string zu_kurz = flash("error", "Die PIN muss mindestens 6 Zeichen lang sein.");
  for (const std::string pin : {"      ", " 12345 ", ""}) {
    SCOPED_TRACE("'" + pin + "'");
    EXPECT_TRUE(enthaelt(setzen(pin), zu_kurz));
    EXPECT_FALSE(fs::exists(pin_datei()));
  }

  static const std::regex form(R"re(\{"salt": "([0-9a-f]{32})", "hash": "([0-9a-f]{64})"\})re");
  const std::string gesetzt =
      flash("success",
            "PIN gesetzt - andere Geräte müssen sie ab jetzt einmalig eingeben, bevor sie Kadu-Tool nutzen können.");
  std::vector<std::string> dateien;
  for (const auto& [gesendet, pin] : std::vector<std::pair<std::string, std::string>>{
           {" 123456 ", "123456"}, {"123456", "123456"}, {"\tääääää\n", "ääääää"}}) {
    SCOPED_TRACE(pin);
    EXPECT_TRUE(enthaelt(setzen(gesendet), gesetzt));
    const std::string datei = testhilfen::lies(pin_datei());
    std::smatch teile;
    ASSERT_TRUE(std::regex_match(datei, teile, form)) << datei;
    EXPECT_EQ(testhilfen::rechte(pin_datei()), ohne_umask(0600));
    const auto python = testhilfen::python(
        "import hashlib, sys\n"
        "sys.stdout.write(hashlib.pbkdf2_hmac(\"sha256\", bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), "
        "200000).hex())\n",
        {hex(pin), teile[1].str()});
    EXPECT_EQ(python.ausgabe, teile[2].str());
    dateien.push_back(datei);
  }
  EXPECT_NE(dateien[0], dateien[1]);  // dieselbe PIN, neues Salz
}

TEST_F(Netzwerkseiten, PinEntfernenGiltSofortUndSagtWennDieDateiBleibt) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  const std::string entfernt = flash("success", "PIN entfernt - andere Geräte kommen wieder ohne PIN-Abfrage hinein.");
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  ASSERT_TRUE(fs::exists(pin_datei()));
  for (int i = 0; i < 2; ++i) {  // die zweite Mal ohne Datei
    auto antwort = hauptrechner.post("/veranstaltung/netzwerk-pin/entfernen");
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
    EXPECT_TRUE(enthaelt(hauptrechner.folgen(antwort), entfernt));
    EXPECT_FALSE(fs::exists(pin_datei()));
  }

  // Ein Ordner an ihrer Stelle laesst sich nicht entfernen, auch nicht als root: ohne PIN
  // ist es trotzdem sofort, und die Seite sagt, dass ein Neustart die PIN-Abfrage
  // zurueckbringen kann (dann ohne PIN, die passt).
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  fs::remove(pin_datei());
  fs::create_directories(pin_datei() / "drin");
  auto antwort = hauptrechner.post("/veranstaltung/netzwerk-pin/entfernen");
  ASSERT_EQ(antwort.status, 302) << antwort;
  auto seite = hauptrechner.folgen(antwort);
  EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">PIN entfernt - das gilt ab sofort, ließ sich aber nicht "
                              "sicher speichern"))
      << seite;
  EXPECT_FALSE(enthaelt(seite, entfernt)) << seite;
  EXPECT_TRUE(enthaelt(seite, R"(<label for="pin">PIN festlegen</label>)")) << seite;
  EXPECT_TRUE(fs::is_directory(pin_datei()));
  EXPECT_EQ(geraet("127.0.0.2").get("/schueler").status, 200);
  starten_mit_naehten();
  EXPECT_EQ(geraet("127.0.0.2").get("/schueler").feld("location"), "/netzwerk-pin?naechste=/schueler");
}

TEST_F(Netzwerkseiten, PinSeiteSperrtStufenweiseAufDerUhrUndLaesstMitDerRichtigenDurch) {
  starten_mit_naehten();
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  auto tablet = geraet("127.0.0.2");
  auto umgeleitet = tablet.get("/schueler");
  ASSERT_EQ(umgeleitet.status, 302) << umgeleitet;
  ASSERT_EQ(umgeleitet.feld("location"), "/netzwerk-pin?naechste=/schueler");
  auto seite = tablet.folgen(umgeleitet);
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<title>PIN erforderlich - Kadu-Tool</title>"));
  EXPECT_TRUE(enthaelt(seite, "<form method=\"post\""));

  const std::string falsch = flash("error", "Falsche PIN.");
  const auto gesperrt_fuer = [](const char* dauer) {
    return flash("error", std::string("Falsche PIN. Zu viele falsche Eingaben - dieses Gerät ist jetzt für ") + dauer +
                              " gesperrt.");
  };
  const auto noch_gesperrt = [](const char* dauer) {
    return flash("error", std::string("Zu viele falsche Eingaben. Bitte in ") + dauer + " erneut versuchen.");
  };
  struct Schritt {
    double warten;
    std::string pin;
    unsigned status;
    std::string meldung;
  };
  const Schritt schritte[] = {
      {0, "000000", 200, falsch},
      {0, "123456 ", 200, falsch},  // ungetrimmt: mit Leerzeichen ist sie falsch
      {0, "", 200, falsch},
      {0, "111111", 200, falsch},
      {0, "222222", 200, gesperrt_fuer("30 Sekunden")},
      {0, "123456", 429, noch_gesperrt("30 Sekunden")},  // gesperrt: nicht einmal die richtige zaehlt
      {29.5, "000000", 429, noch_gesperrt("1 Sekunde")},
      {0.5, "000000", 200, gesperrt_fuer("1 Minute")},
      {0, "000000", 429, noch_gesperrt("1 Minute")},
      {60, "000000", 200, gesperrt_fuer("5 Minuten")},
      {300, "000000", 200, gesperrt_fuer("15 Minuten")},
      {839, "000000", 429, noch_gesperrt("2 Minuten")},  // 61 Sekunden, aufgerundet
      {61, "000000", 200, gesperrt_fuer("15 Minuten")},
      {900, "123456", 302, ""},
  };
  for (std::size_t i = 0; i < std::size(schritte); ++i) {
    const auto& schritt = schritte[i];
    SCOPED_TRACE("Schritt " + std::to_string(i + 1) + ": '" + schritt.pin + "'");
    weiter(schritt.warten);
    auto antwort = tablet.post("/netzwerk-pin?naechste=/schueler", {{"pin", schritt.pin}});
    ASSERT_EQ(antwort.status, schritt.status) << antwort;
    if (schritt.status == 302) {
      EXPECT_EQ(antwort.feld("location"), "/schueler");
    } else {
      EXPECT_TRUE(enthaelt(antwort, schritt.meldung)) << antwort;
    }
  }
  // Bestaetigt: die Sitzung kommt durch, auch zur PIN-Seite selbst.
  EXPECT_EQ(tablet.get("/veranstaltung").status, 200);
  EXPECT_EQ(tablet.get("/netzwerk-pin?naechste=/riegen").feld("location"), "/riegen");

  // Die Adresse zaehlt wieder von vorn; ein GET zeigt die Seite auch waehrend einer Sperre.
  auto zweites = geraet("127.0.0.2");
  auto erster_fehler = zweites.post("/netzwerk-pin", {{"pin", "000000"}});
  EXPECT_TRUE(enthaelt(erster_fehler, falsch)) << erster_fehler;
  for (int i = 0; i < 4; ++i) zweites.post("/netzwerk-pin", {{"pin", "000000"}});
  auto waehrend = zweites.get("/netzwerk-pin");
  EXPECT_EQ(waehrend.status, 200);
  EXPECT_FALSE(enthaelt(waehrend, "flash flash-"));
  // Ohne naechste im Suchteil zaehlt das Formularfeld.
  weiter(30);
  auto mit_feld = zweites.post("/netzwerk-pin", {{"pin", "123456"}, {"naechste", "/riegen"}});
  EXPECT_EQ(mit_feld.feld("location"), "/riegen");
  // Mehr als 4 KiB sind keine PIN: ungelesen 413, und es zaehlt kein Versuch.
  auto drittes = geraet("127.0.0.4");
  EXPECT_EQ(drittes.post("/netzwerk-pin", {{"pin", std::string(5000, '1')}}).status, 413);
  EXPECT_EQ(drittes.post("/netzwerk-pin", {{"pin", "123456"}}).status, 302);
}

// Je Client in `threads` Threads zugleich, bis `anzahl` Versuche gesendet sind; die Statuscodes.
std::map<unsigned, int> zugleich_posten(std::uint16_t port, const char* quelle, int anzahl, int threads,
                                        const std::string& pin, std::vector<testclient::Antwort>* antworten = nullptr) {
  std::mutex sperre;
  std::map<unsigned, int> status;
  std::atomic<int> naechster{0};
  std::latch start(threads);
  std::vector<std::thread> laeufe;
  for (int t = 0; t < threads; ++t) {
    laeufe.emplace_back([&] {
      start.arrive_and_wait();
      while (naechster.fetch_add(1) < anzahl) {
        testclient::Seitenclient client(port, quelle);
        auto antwort = client.post("/netzwerk-pin?naechste=/schueler", {{"pin", pin}});
        std::lock_guard g(sperre);
        ++status[antwort.status];
        if (antworten != nullptr) antworten->push_back(std::move(antwort));
      }
    });
  }
  for (auto& lauf : laeufe) lauf.join();
  return status;
}

// Gezaehlt wird vor der Pruefung: von 30 gleichzeitigen falschen Versuchen einer neuen
// Adresse prueft der Server nur die 5, die der Stufenplan bis zur Sperre erlaubt.
TEST_F(Netzwerkseiten, VonDreissigZugleichWerdenHoechstensFuenfGeprueft) {
  starten_mit_naehten();
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  const std::size_t sitzungen = serverzustand().sitzungen->anzahl();

  std::vector<testclient::Antwort> antworten;
  const auto status = zugleich_posten(port(), "127.0.0.2", 30, 30, "000000", &antworten);
  EXPECT_EQ(status, (std::map<unsigned, int>{{200, 5}, {429, 25}}));
  int gesperrt_gemeldet = 0;
  for (const auto& antwort : antworten) {
    EXPECT_EQ(antwort.feld("set-cookie"), std::nullopt) << antwort;
    if (antwort.status == 429) {
      EXPECT_TRUE(enthaelt(antwort, flash("error", "Zu viele falsche Eingaben. Bitte in 30 Sekunden erneut versuchen.")))
          << antwort;
    } else if (enthaelt(antwort, "dieses Gerät ist jetzt für 30 Sekunden gesperrt.")) {
      ++gesperrt_gemeldet;
    } else {
      EXPECT_TRUE(enthaelt(antwort, flash("error", "Falsche PIN."))) << antwort;
    }
  }
  EXPECT_EQ(gesperrt_gemeldet, 1);
  // Abgewiesene Versuche legen keine Sitzung an.
  EXPECT_EQ(serverzustand().sitzungen->anzahl(), sitzungen);
}

TEST_F(Netzwerkseiten, FlutAbgewiesenerVersucheLaesstDasBestaetigteGeraetDrin) {
  starten_mit_naehten();
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  auto tablet = geraet("127.0.0.2");
  ASSERT_EQ(tablet.post("/netzwerk-pin?naechste=/schueler", {{"pin", "123456"}}).status, 302);
  ASSERT_EQ(tablet.get("/schueler").status, 200);
  const std::size_t sitzungen = serverzustand().sitzungen->anzahl();

  EXPECT_EQ(zugleich_posten(port(), "127.0.0.3", 5, 1, "000000"), (std::map<unsigned, int>{{200, 5}}));
  EXPECT_EQ(zugleich_posten(port(), "127.0.0.3", 2100, 4, "000000"), (std::map<unsigned, int>{{429, 2100}}));
  EXPECT_EQ(serverzustand().sitzungen->anzahl(), sitzungen);
  auto danach = tablet.get("/schueler");
  EXPECT_EQ(danach.status, 200) << danach;
}

// 22 Adressen, je 100 abgewiesene Posts (Geraeteregel, Herkunft, PIN-Tor) und dann je
// 100 neue Sitzungen mit Meldung: das bestaetigte Geraet bleibt angemeldet, solange die
// PIN gilt, und der Hauptrechner immer.
TEST_F(Netzwerkseiten, FlutVonZweiundzwanzigAdressenMeldetKeinBestaetigtesGeraetAb) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  auto tablet = geraet("127.0.0.2");
  ASSERT_EQ(tablet.post("/netzwerk-pin?naechste=/schueler", {{"pin", "123456"}}).status, 302);
  ASSERT_EQ(tablet.get("/schueler").status, 200);
  ASSERT_EQ(hauptrechner.get("/urkunden?klasse=5a").status, 200);  // die Sitzung des Hauptrechners
  const std::size_t sitzungen = serverzustand().sitzungen->anzahl();
  ASSERT_EQ(sitzungen, 2u);

  const auto flut = [&](const std::function<unsigned(testclient::Seitenclient&)>& anfrage) {
    std::map<unsigned, int> status;
    for (int a = 0; a < 22; ++a) {
      const std::string quelle = "127.0.1." + std::to_string(10 + a);
      for (int i = 0; i < 100; ++i) {
        testclient::Seitenclient neu(port(), quelle.c_str());  // jedes Mal ohne Cookie
        ++status[anfrage(neu)];
      }
    }
    return status;
  };
  // Mit PIN: das PIN-Tor weist ab.
  EXPECT_EQ(flut([](auto& c) { return c.post("/veranstaltung/netzwerk-ip/aktualisieren").status; }),
            (std::map<unsigned, int>{{302, 2200}}));
  EXPECT_EQ(serverzustand().sitzungen->anzahl(), sitzungen);
  EXPECT_EQ(tablet.get("/schueler").status, 200);
  // Ohne PIN: die Geraeteregel und die Herkunftspruefung weisen ab, mit Meldung in der
  // Antwort. Das Entfernen der PIN meldete das Tablet ab.
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/entfernen").status, 302);
  ASSERT_EQ(serverzustand().sitzungen->anzahl(), sitzungen - 1);
  auto abgewiesen = geraet("127.0.0.9").post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "999999"}});
  EXPECT_EQ(abgewiesen.status, 403) << abgewiesen;
  EXPECT_TRUE(enthaelt(abgewiesen, "Diese Aktion ist nur direkt an diesem Rechner möglich")) << abgewiesen;
  EXPECT_FALSE(abgewiesen.feld("set-cookie").has_value()) << abgewiesen;
  EXPECT_EQ(flut([](auto& c) { return c.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "999999"}}).status; }),
            (std::map<unsigned, int>{{403, 2200}}));
  EXPECT_EQ(flut([](auto& c) {
              return c.senden("POST", "/veranstaltung/netzwerk-ip/aktualisieren", "Origin: http://fremd.example\r\n", "")
                  .status;
            }),
            (std::map<unsigned, int>{{403, 2200}}));
  EXPECT_EQ(serverzustand().sitzungen->anzahl(), sitzungen - 1);
  // Erlaubte Posts mit Meldung legen Sitzungen an, bis die Grenzen greifen; sie
  // verdraengen nur ihresgleichen.
  EXPECT_EQ(flut([](auto& c) { return c.post("/veranstaltung/netzwerk-ip/aktualisieren").status; }),
            (std::map<unsigned, int>{{302, 2200}}));
  EXPECT_LE(serverzustand().sitzungen->anzahl(), kadu_server::sitzung::MaxSitzungen);

  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  auto danach = tablet.get("/schueler");
  EXPECT_EQ(danach.feld("location"), "/netzwerk-pin?naechste=/schueler") << danach;
  auto gemerkt = hauptrechner.get("/urkunden");
  EXPECT_EQ(gemerkt.status, 302) << gemerkt;
  EXPECT_EQ(gemerkt.feld("location"), "/urkunden?klasse=5a");
}

// Gemerkte Filter gehoeren dem Geraet: der einer Station lenkt nicht, was der
// Hauptrechner als Naechstes sieht, und umgekehrt.
TEST_F(Netzwerkseiten, FilterEinerStationBewegtDenHauptrechnerNicht) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  auto station = geraet("127.0.0.2");
  auto zweite = geraet("127.0.0.3");
  struct Fall {
    const char* seite;
    const char* eigener;
    const char* fremder;
  };
  for (const Fall& f : {Fall{"/urkunden", "klasse=5a", "klasse=7z&urkundentyp=ehrenurkunde"},
                        Fall{"/bestenliste", "klasse=5a", "klasse=7z&geschlecht=w"}}) {
    SCOPED_TRACE(f.seite);
    const std::string seite = f.seite;
    EXPECT_EQ(hauptrechner.get(seite + "?" + f.eigener).status, 200);
    EXPECT_EQ(station.get(seite + "?" + f.fremder).status, 200);
    auto haupt = hauptrechner.get(seite);
    EXPECT_EQ(haupt.status, 302) << haupt;
    EXPECT_EQ(haupt.feld("location"), seite + "?" + f.eigener);
    auto eigen = station.get(seite);
    EXPECT_EQ(eigen.status, 302) << eigen;
    EXPECT_EQ(eigen.feld("location"), seite + "?" + f.fremder);
    // Ein Geraet ohne eigenen Filter bekommt keinen fremden.
    EXPECT_EQ(zweite.get(seite).status, 200);
  }
}

// Andere Geraete sehen den Selbsttest ohne den Pfad des Datenordners.
TEST_F(Netzwerkseiten, SelbsttestOhneDatenordnerFuerAndereGeraete) {
  starten_mit_naehten();
  const std::string pfad = ordner().string();
  auto haupt = geraet().get("/selbsttest");
  ASSERT_EQ(haupt.status, 200) << haupt;
  EXPECT_TRUE(enthaelt(haupt, pfad)) << haupt;
  for (const char* methode : {"GET", "POST"}) {
    SCOPED_TRACE(methode);
    auto fremd = std::string(methode) == "GET" ? geraet("127.0.0.2").get("/selbsttest")
                                               : geraet("127.0.0.2").post("/selbsttest", {});
    ASSERT_EQ(fremd.status, 200) << fremd;
    EXPECT_FALSE(enthaelt(fremd, pfad)) << fremd;
    EXPECT_TRUE(enthaelt(fremd, "Datenordner beschreibbar")) << fremd;
  }
}

// Eine Id, die das Geraet schon vor der PIN hatte (oder die ihm jemand untergeschoben
// hat), wird mit der PIN nicht bestaetigt: die Bestaetigung bekommt eine neue.
TEST_F(Netzwerkseiten, RichtigePinGibtEineNeueSitzungsId) {
  starten_mit_naehten();
  auto tablet = geraet("127.0.0.2");
  // Ohne PIN legt eine Meldung die Sitzung an, hier die der Adresssuche (ohne Adresse).
  ASSERT_EQ(tablet.post("/veranstaltung/netzwerk-ip/aktualisieren").status, 302);
  const std::string vorher = tablet.cookie();
  ASSERT_FALSE(vorher.empty());
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  ASSERT_EQ(tablet.get("/schueler").status, 302);

  auto richtig = tablet.post("/netzwerk-pin?naechste=/schueler", {{"pin", "123456"}});
  ASSERT_EQ(richtig.status, 302) << richtig;
  ASSERT_TRUE(richtig.feld("set-cookie").has_value()) << richtig;
  EXPECT_NE(tablet.cookie(), vorher);
  auto seite = tablet.get("/schueler");
  EXPECT_EQ(seite.status, 200) << seite;
  // Die Sitzung von vor der PIN endete mit dem Setzen der PIN.
  EXPECT_FALSE(enthaelt(seite, "Keine Netzwerkadresse gefunden")) << seite;

  auto mit_alter_id = geraet("127.0.0.2").senden("GET", "/schueler", "Cookie: " + vorher + "\r\n", "");
  EXPECT_EQ(mit_alter_id.status, 302) << mit_alter_id;
  EXPECT_EQ(mit_alter_id.feld("location"), "/netzwerk-pin?naechste=/schueler");
}

// Die Id eines Cookies "kadu_sitzung=<id>".
std::string sitzungs_id(const std::string& cookie) { return cookie.substr(cookie.find('=') + 1); }

// Ein Tablet, das die PIN eingegeben hat.
testclient::Seitenclient bestaetigtes_tablet(testclient::Seitenclient tablet, const std::string& pin) {
  auto richtig = tablet.post("/netzwerk-pin?naechste=/schueler", {{"pin", pin}});
  EXPECT_EQ(richtig.status, 302) << richtig;
  EXPECT_EQ(tablet.get("/schueler").status, 200);
  return tablet;
}

// Neue PIN, entfernte PIN, Netz aus: wer die PIN einmal sah, ist danach nicht mehr
// drin, auch nicht in der Ablage im Datenordner; der Hauptrechner bleibt angemeldet.
// Die naechste Seite ist die PIN-Seite oder die Sperrseite; ein Seitenskript bekommt
// beides als JSON.
TEST_F(Netzwerkseiten, NeuePinEntfernteUndNetzAusMeldenJedesGeraetAbDenHauptrechnerNicht) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  struct Fall {
    const char* name;
    std::function<void()> ausloesen;
    unsigned seite;     // die naechste Seite des Tablets
    unsigned skript;    // die naechste JSON-Anfrage des Tablets
  };
  const auto post = [&](const char* pfad, testclient::Paare formular) {
    auto antwort = hauptrechner.post(pfad, formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
  };
  const Fall faelle[] = {
      {"neue PIN", [&] { post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "654321"}}); }, 302, 401},
      {"Netz aus", [&] { post("/veranstaltung/netzwerkzugriff/umschalten", {}); }, 403, 403},
      {"PIN entfernt", [&] { post("/veranstaltung/netzwerk-pin/entfernen", {}); }, 200, 404},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
    post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}});
    auto tablet = bestaetigtes_tablet(geraet("127.0.0.2"), "123456");
    auto zweites = bestaetigtes_tablet(geraet("127.0.0.4"), "123456");
    ASSERT_EQ(kadu_daten::lies_geraetesitzungen(ordner()).size(), 2u);
    const std::string hauptrechner_id = sitzungs_id(hauptrechner.cookie());
    ASSERT_TRUE(serverzustand().sitzungen->vorhanden(hauptrechner_id, "127.0.0.1"));

    fall.ausloesen();
    EXPECT_TRUE(kadu_daten::lies_geraetesitzungen(ordner()).empty());
    EXPECT_TRUE(serverzustand().sitzungen->vorhanden(hauptrechner_id, "127.0.0.1"));
    EXPECT_FALSE(serverzustand().sitzungen->vorhanden(sitzungs_id(zweites.cookie())));
    auto seite = tablet.get("/schueler");
    EXPECT_EQ(seite.status, fall.seite) << seite;
    if (fall.seite == 302) {
      EXPECT_EQ(seite.feld("location"), "/netzwerk-pin?naechste=/schueler");
    }
    if (fall.seite == 403) {
      EXPECT_TRUE(enthaelt(seite, "Zugriff gesperrt")) << seite;
    }
    auto skript = tablet.post_json("/erfassung/1/autosave", R"({"teilnahme_id": "1", "wert": "9,9"})");
    EXPECT_EQ(skript.status, fall.skript) << skript;
    EXPECT_EQ(skript.feld("content-type"), "application/json");
    const auto json = nlohmann::json::parse(skript.koerper);
    EXPECT_EQ(json["ok"], false);
    if (fall.skript == 401) {
      EXPECT_EQ(json["fehler"], "PIN erforderlich - dieses Gerät ist nicht (mehr) angemeldet. Bitte die PIN eingeben.");
      EXPECT_EQ(json["pin_seite"], "/netzwerk-pin");
    }
    if (fall.skript == 403) {
      EXPECT_EQ(json["fehler"], std::string(kadu_server::GesperrtText));
    }
    // Wieder eingeschaltet: hinein nur mit der PIN, die jetzt gilt.
    if (fall.seite == 403) {
      post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
      EXPECT_EQ(tablet.get("/schueler").feld("location"), "/netzwerk-pin?naechste=/schueler");
    }
    if (fall.skript == 401) {
      EXPECT_EQ(tablet.post("/netzwerk-pin", {{"pin", "123456"}}).status, 200);  // die alte PIN: falsch
      bestaetigtes_tablet(std::move(tablet), "654321");
    }
  }
}

// Ein Sitzungscookie, von einem Telefon auf ein anderes Geraet kopiert (das Schulnetz
// ist unverschluesseltes HTTP), oeffnet dort nichts; beim Telefon gilt es weiter.
TEST_F(Netzwerkseiten, KopiertesCookieGiltAnEinerAnderenAdresseNicht) {
  starten_mit_naehten();
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  auto telefon = bestaetigtes_tablet(geraet("127.0.0.2"), "123456");
  const std::string kopf = "Cookie: " + telefon.cookie() + "\r\n";
  auto seite = geraet("127.0.0.3").senden("GET", "/schueler", kopf, "");
  EXPECT_EQ(seite.status, 302) << seite;
  EXPECT_EQ(seite.feld("location"), "/netzwerk-pin?naechste=/schueler");
  EXPECT_FALSE(enthaelt(seite, "Mustermann"));
  auto skript = geraet("127.0.0.3").senden("POST", "/erfassung/1/autosave", kopf + "Content-Type: application/json\r\n",
                                           R"({"teilnahme_id": "1", "wert": "9,9"})");
  EXPECT_EQ(skript.status, 401) << skript;
  EXPECT_EQ(telefon.get("/schueler").status, 200);
}

// Ein Stromausfall gleich nach einer neuen PIN, dem Entfernen der PIN oder dem
// Ausschalten des Zugriffs kann die Ablage der Sitzungen von davor zurueckbringen. Beim
// Start (ein neuer Zustand auf demselben Datenordner, wie nach kill -9) laesst sie
// niemanden herein, der nur die PIN von davor kannte: auch nicht, wenn danach dieselbe
// PIN wieder gesetzt oder der Zugriff wieder eingeschaltet ist.
TEST_F(Netzwerkseiten, AlteAblageNachEinemNeustartLaesstNiemandenHerein) {
  const auto post = [&](const char* pfad, testclient::Paare formular) {
    auto antwort = geraet().post(pfad, formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
  };
  struct Fall {
    const char* name;
    std::function<void()> aendern;
  };
  const Fall faelle[] = {
      {"neue PIN", [&] { post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "654321"}}); }},
      {"PIN entfernt, dann dieselbe wieder",
       [&] {
         post("/veranstaltung/netzwerk-pin/entfernen", {});
         post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}});
       }},
      {"Zugriff aus und wieder an",
       [&] {
         post("/veranstaltung/netzwerkzugriff/umschalten", {});
         post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
       }},
      {"Zugriff aus", [&] { post("/veranstaltung/netzwerkzugriff/umschalten", {}); }},
  };
  const fs::path ablage = ordner() / "geraetesitzungen.json";
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    starten_mit_naehten();
    post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
    post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}});
    const std::string kopf = "Cookie: " + bestaetigtes_tablet(geraet("127.0.0.2"), "123456").cookie() + "\r\n";
    const std::string vorher = testhilfen::lies(ablage);
    fall.aendern();
    ASSERT_FALSE(fs::exists(ablage));
    testhilfen::schreibe(ablage, vorher);
    ::chmod(ablage.c_str(), 0600);

    starten_mit_naehten();
    auto seite = geraet("127.0.0.2").senden("GET", "/schueler", kopf, "");
    EXPECT_NE(seite.status, 200) << seite;
    EXPECT_FALSE(enthaelt(seite, "Mustermann")) << seite;
    EXPECT_EQ(serverzustand().sitzungen->anzahl(), 0u);
  }
}

// Laesst sich die Ablage der Sitzungen nicht entfernen, sagt die Seite, dass die anderen
// Geraete nicht abgemeldet sind, statt nur, was gelang.
TEST_F(Netzwerkseiten, NichtAbgemeldeteGeraeteSagtDieSeite) {
  starten_mit_naehten();
  const fs::path ablage = ordner() / "geraetesitzungen.json";
  struct Fall {
    const char* pfad;
    testclient::Paare formular;
    const char* kurz;
  };
  const Fall faelle[] = {
      {"/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}, "PIN gesetzt"},
      {"/veranstaltung/netzwerk-pin/entfernen", {}, "PIN entfernt"},
      {"/veranstaltung/netzwerkzugriff/umschalten", {}, "Zugriff gesperrt"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.kurz);
    fs::create_directories(ablage / "drin");
    auto hauptrechner = geraet();
    auto antwort = hauptrechner.post(fall.pfad, fall.formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    const auto seite = hauptrechner.folgen(antwort);
    EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">" + std::string(fall.kurz) +
                                    " - aber die anderen Geräte konnten nicht abgemeldet werden: Dateifehler: "))
        << seite;
    EXPECT_FALSE(enthaelt(seite, "flash-success")) << seite;
    fs::remove_all(ablage);
  }
}

// Solange sie steht, scheitert jedes fsync eines Ordners mit EIO: die Datei einer
// Aenderung ist dann ersetzt, aber nicht sicher auf der Platte (und die Ablage der
// Sitzungen ebenso wenig).
std::atomic<bool> ordner_sichern_scheitert{false};
int ordnerfehler(kadu_daten::intern::Fehlerstelle stelle) {
  return stelle == kadu_daten::intern::Fehlerstelle::OrdnerSichern && ordner_sichern_scheitert ? EIO : 0;
}
struct OrdnerSichernScheitert {
  OrdnerSichernScheitert() {
    ordner_sichern_scheitert = true;
    kadu_daten::intern::setze_fehlerfunktion(ordnerfehler);
  }
  ~OrdnerSichernScheitert() {
    kadu_daten::intern::setze_fehlerfunktion(nullptr);
    ordner_sichern_scheitert = false;
  }
};

// Eine neue PIN und das Ausschalten gelten sofort, auch wenn ihre Datei nicht sicher auf
// die Platte kommt: wer nur die alte PIN kannte, ist draussen, und die Seite zeigt, was
// jetzt gilt, mit dem Hinweis auf den Neustart. Das Einschalten gilt dann nicht, und die
// Datei sagt wieder "aus".
TEST_F(Netzwerkseiten, ScheitertDasSichernGiltWegnehmenSofortUndEinschaltenNicht) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  (void)hauptrechner.get("/veranstaltung");
  auto tablet = bestaetigtes_tablet(geraet("127.0.0.2"), "123456");
  const auto nicht_sicher = [](const char* kurz) {
    return "<div class=\"flash flash-error\">" + std::string(kurz) +
           " - das gilt ab sofort, ließ sich aber nicht sicher speichern und gilt nach einem Neustart des Programms "
           "vielleicht nicht mehr (Kadu-Tool speichert es von selbst erneut, sobald der Datenträger es annimmt): " +
           std::string(kadu_server::seiten::DatentraegerUnsicherGrundText);
  };

  std::string seite;
  {
    OrdnerSichernScheitert scheitert;
    auto antwort = hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "654321"}});
    ASSERT_EQ(antwort.status, 302) << antwort;
    seite = hauptrechner.folgen(antwort).koerper;
  }
  EXPECT_TRUE(enthaelt(seite, nicht_sicher("PIN gesetzt"))) << seite;
  EXPECT_TRUE(enthaelt(seite, R"(<label for="pin">PIN ändern</label>)")) << seite;
  EXPECT_EQ(tablet.get("/schueler").feld("location"), "/netzwerk-pin?naechste=/schueler");
  EXPECT_EQ(tablet.post("/netzwerk-pin", {{"pin", "123456"}}).status, 200);  // die alte PIN: falsch
  tablet = bestaetigtes_tablet(std::move(tablet), "654321");

  {
    OrdnerSichernScheitert scheitert;
    auto antwort = hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {});
    ASSERT_EQ(antwort.status, 302) << antwort;
    seite = hauptrechner.folgen(antwort).koerper;
  }
  EXPECT_TRUE(enthaelt(seite, nicht_sicher("Zugriff gesperrt"))) << seite;
  EXPECT_TRUE(enthaelt(seite, R"(name="netzwerkzugriff_erlaubt" value="an">)")) << seite;
  EXPECT_EQ(tablet.get("/schueler").status, 403);
  EXPECT_EQ(geraet("127.0.0.3").get("/schueler").status, 403);

  {
    OrdnerSichernScheitert scheitert;
    auto antwort = hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
    ASSERT_EQ(antwort.status, 302) << antwort;
    seite = hauptrechner.folgen(antwort).koerper;
  }
  EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">Zugriff bleibt gesperrt - das Einschalten ließ sich "
                              "nicht sicher speichern und gilt darum nicht. Bitte erneut versuchen, sobald der "
                              "Datenträger wieder schreibt: " +
                                  std::string(kadu_server::seiten::DatentraegerUnsicherGrundText)))
      << seite;
  EXPECT_TRUE(enthaelt(seite, R"(name="netzwerkzugriff_erlaubt" value="an">)")) << seite;
  EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
  EXPECT_EQ(testhilfen::lies(zugriff_datei()), R"({"erlaubt": false})");
  EXPECT_EQ(tablet.get("/schueler").status, 403);
  const std::string kopf = "Cookie: " + tablet.cookie() + "\r\n";
  starten_mit_naehten();
  EXPECT_EQ(geraet("127.0.0.2").senden("GET", "/schueler", kopf, "").status, 403);
}

// Ein Stromausfall fuer die Dateien des Zugangs und die Ablage der Sitzungen im
// Datenordner: sie werden ganz geschrieben und vor dem Umbenennen synchronisiert, also
// bleibt von jeder, was in ihr stand, als der Datenordner zuletzt synchronisiert wurde.
// `eintreten` legt genau das zurueck.
class Zugangsstromausfall {
 public:
  explicit Zugangsstromausfall(const fs::path& ordner) {
    const std::lock_guard halten(sperre());
    stand() = {fs::weakly_canonical(ordner), lesen(ordner)};
    kadu_daten::intern::setze_ordnerbeobachter(beobachte);
  }
  Zugangsstromausfall(const Zugangsstromausfall&) = delete;
  Zugangsstromausfall& operator=(const Zugangsstromausfall&) = delete;
  ~Zugangsstromausfall() { kadu_daten::intern::setze_ordnerbeobachter(nullptr); }

  std::optional<std::string> gesichert(const std::string& name) const {
    const std::lock_guard halten(sperre());
    return stand().inhalte.at(name);
  }
  void eintreten() const {
    const std::lock_guard halten(sperre());
    for (const auto& [name, inhalt] : stand().inhalte) {
      const fs::path pfad = stand().ordner / name;
      fs::remove(pfad);
      if (inhalt) {
        testhilfen::schreibe(pfad, *inhalt);
        fs::permissions(pfad, fs::perms::owner_read | fs::perms::owner_write);
      }
    }
  }

 private:
  using Inhalte = std::map<std::string, std::optional<std::string>>;
  struct Stand {
    fs::path ordner;
    Inhalte inhalte;
  };
  static Inhalte lesen(const fs::path& ordner) {
    Inhalte inhalte;
    for (const char* name : {"netzwerk_zugriff.json", "netzwerk_pin.json", "geraetesitzungen.json"}) {
      inhalte[name] = fs::is_regular_file(ordner / name) ? std::optional(testhilfen::lies(ordner / name)) : std::nullopt;
    }
    return inhalte;
  }
  static void beobachte(const fs::path& ordner) {
    const std::lock_guard halten(sperre());
    if (fs::weakly_canonical(ordner) == stand().ordner) stand().inhalte = lesen(ordner);
  }
  static std::mutex& sperre() {
    static std::mutex s;
    return s;
  }
  static Stand& stand() {
    static Stand s;
    return s;
  }
};

std::size_t zeilen_mit(const std::vector<std::string>& zeilen, std::string_view teil) {
  return static_cast<std::size_t>(std::count_if(zeilen.begin(), zeilen.end(), [&](const auto& z) { return z.contains(teil); }));
}

constexpr std::string_view UngesichertHinweis =
    "Die letzte Änderung am Netzwerkzugriff ist noch nicht sicher gespeichert: der Datenträger hat sie nicht "
    "angenommen. Kadu-Tool speichert sie von selbst erneut, sobald er es tut.";

// Der Zugriff aus, waehrend kein Ordner synchronisiert werden kann: nach einem
// Stromausfall stuende noch "an" auf der Platte. Sobald die Platte wieder sichert, traegt
// der Nachtrag es eine Minute spaeter auf seiner Uhr nach, die Ablage der Sitzungen mit,
// auch ohne jede weitere Aenderung; nach Stromausfall und Neustart bleibt jedes Geraet
// draussen. Das Protokoll nennt den Ausfall einmal, nicht je Aenderung.
TEST_F(Netzwerkseiten, GesperrterZugriffWirdNachgetragenUndHaeltNachStromausfallUndNeustart) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
            302);
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  const std::string kopf = "Cookie: " + bestaetigtes_tablet(geraet("127.0.0.2"), "123456").cookie() + "\r\n";
  (void)hauptrechner.get("/veranstaltung");
  const Zugangsstromausfall strom(ordner());
  nachtrag_starten();
  {
    OrdnerSichernScheitert scheitert;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {}).status, 302);
    }
    // Andere Geraete aendern daran nichts, auch jetzt nicht.
    EXPECT_EQ(
        geraet("127.0.0.2").post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
        403);
    EXPECT_EQ(geraet("127.0.0.2").post("/veranstaltung/netzwerk-pin/entfernen").status, 403);
  }
  ASSERT_TRUE(strom.gesichert("netzwerk_zugriff.json").value_or("").contains(R"("erlaubt": true)"));
  ASSERT_TRUE(strom.gesichert("geraetesitzungen.json").has_value());
  const auto seite = hauptrechner.get("/veranstaltung");
  EXPECT_TRUE(enthaelt(seite, UngesichertHinweis)) << seite;
  EXPECT_EQ(zeilen_mit(protokollzeilen(), "liessen sich nicht sicher schreiben"), 1u);

  weiter(60);
  EXPECT_TRUE(testhilfen::warte_bis([&] { return !serverzustand().netzwerk_ungesichert.load(); }));
  EXPECT_TRUE(testhilfen::warte_bis([&] { return !strom.gesichert("geraetesitzungen.json"); }));
  EXPECT_EQ(strom.gesichert("netzwerk_zugriff.json"), R"({"erlaubt": false})");
  EXPECT_FALSE(enthaelt(hauptrechner.get("/veranstaltung"), UngesichertHinweis));
  EXPECT_EQ(zeilen_mit(protokollzeilen(), "Die Dateien des Netzwerkzugangs sind wieder sicher geschrieben."), 1u);

  strom.eintreten();
  ohne_netzwerkschalter();
  starten_mit_naehten();
  EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
  auto tablet = geraet("127.0.0.2").senden("GET", "/schueler", kopf, "");
  EXPECT_EQ(tablet.status, 403) << tablet;
  EXPECT_EQ(geraet("127.0.0.3").get("/schueler").status, 403);
}

// Der ganze Datenordner auf einem vollen tmpfs: keine Datei des Zugangs laesst sich
// ersetzen, und ohne Stromausfall liest der naechste Start, was im Verzeichnis steht.
class NetzwerkAufVollerPlatte : public Netzwerkseiten {
 protected:
  void vor_dem_anlegen() override {
    klein_ = std::make_unique<kadu_test::KleinesDateisystem>(ordner(), 8 << 20);
  }
  void TearDown() override {
    Netzwerkseiten::TearDown();
    klein_.reset();
  }
  std::unique_ptr<kadu_test::KleinesDateisystem> klein_;
};

// Was nur wegnimmt, gilt nach einem Neustart auf voller Platte nicht weiter als vorher
// gezeigt: der Zugriff bleibt aus, die alte PIN laesst niemanden herein, und die erste PIN
// laesst nicht ohne PIN herein. Hat die Platte wieder Platz, schreibt es eine Minute
// spaeter der Nachtrag oder gleich die naechste Aenderung, und nach dem Neustart gilt,
// was die Seite zeigte.
TEST_F(NetzwerkAufVollerPlatte, KeinNeustartLiestDenWeiterenZugangVonVorher) {
  if (!klein_->eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  struct Fall {
    const char* name;
    bool pin_vorher;
    bool zugriff_aus;
    const char* pfad;
    testclient::Paare formular;
    std::string meldung;
    const char* naechster_pfad;  // eine andere Aenderung danach
    testclient::Paare naechstes_formular;
  };
  const Fall faelle[] = {
      {"Zugriff aus", true, true, "/veranstaltung/netzwerkzugriff/umschalten", {}, "Zugriff gesperrt",
       "/veranstaltung/netzwerk-pin/setzen", {{"pin", "999999"}}},
      {"neue PIN", true, false, "/veranstaltung/netzwerk-pin/setzen", {{"pin", "654321"}}, "PIN gesetzt",
       "/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}},
      {"erste PIN", false, false, "/veranstaltung/netzwerk-pin/setzen", {{"pin", "654321"}}, "PIN gesetzt",
       "/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}},
  };
  enum class Danach { Neustart, EineMinute, NaechsteAenderung };
  for (const auto& fall : faelle) {
    for (const Danach danach : {Danach::Neustart, Danach::EineMinute, Danach::NaechsteAenderung}) {
      SCOPED_TRACE(std::string(fall.name) + ", danach " + std::to_string(static_cast<int>(danach)));
      klein_->leere();
      fs::remove(pin_datei());
      testhilfen::schreibe(zugriff_datei(), R"({"erlaubt": false})");
      starten_mit_naehten();
      nachtrag_starten();
      auto hauptrechner = geraet();
      ASSERT_EQ(
          hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
          302);
      if (fall.pin_vorher) {
        ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
      }
      (void)hauptrechner.get("/veranstaltung");
      klein_->fuelle();
      auto antwort = hauptrechner.post(fall.pfad, fall.formular);
      ASSERT_EQ(antwort.status, 302) << antwort;
      const auto seite = hauptrechner.folgen(antwort);
      EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">" + fall.meldung +
                                      std::string(kadu_server::seiten::NichtSicherGespeichertText) +
                                      std::string(kadu_server::seiten::DatentraegerVollGrundText) + "</div>"))
          << seite;
      if (danach != Danach::Neustart) {
        klein_->leere();
        if (danach == Danach::EineMinute) {
          weiter(60);
        } else {
          ASSERT_EQ(hauptrechner.post(fall.naechster_pfad, fall.naechstes_formular).status, 302);
        }
        EXPECT_TRUE(testhilfen::warte_bis([&] { return !serverzustand().netzwerk_ungesichert.load(); }));
      }

      ohne_netzwerkschalter();
      starten_mit_naehten();
      auto fremd = geraet("127.0.0.3");
      if (fall.zugriff_aus) {
        EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
        EXPECT_EQ(fremd.get("/schueler").status, 403);
        continue;
      }
      EXPECT_EQ(fremd.get("/schueler").feld("location"), "/netzwerk-pin?naechste=/schueler");
      if (fall.pin_vorher) {
        EXPECT_EQ(fremd.post("/netzwerk-pin?naechste=/schueler", {{"pin", "123456"}}).status, 200);  // falsch
      }
      const bool geschrieben = danach != Danach::Neustart;
      auto neu = fremd.post("/netzwerk-pin?naechste=/schueler", {{"pin", "654321"}});
      EXPECT_EQ(neu.status, geschrieben ? 302u : 200u) << neu;
      // Ohne lesbare PIN sagt es die Verwaltung, damit die Lehrkraft eine neue setzt.
      EXPECT_EQ(enthaelt(geraet().get("/veranstaltung"), "Die gespeicherte PIN lässt sich nicht lesen"), !geschrieben);
    }
  }
}

// Einschalten auf voller Platte: die Seite sagt warum, statt der Fehlerseite, und der
// Zugriff bleibt aus, im Speicher und nach einem Neustart.
TEST_F(NetzwerkAufVollerPlatte, EinschaltenSagtWarumUndBleibtAus) {
  if (!klein_->eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  testhilfen::schreibe(zugriff_datei(), R"({"erlaubt": false})");
  starten_mit_naehten();
  auto hauptrechner = geraet();
  (void)hauptrechner.get("/veranstaltung");
  klein_->fuelle();
  auto antwort = hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}});
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
  const auto seite = hauptrechner.folgen(antwort);
  EXPECT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-error\">" +
                                  std::string(kadu_server::seiten::EinschaltenNichtGespeichertText) +
                                  std::string(kadu_server::seiten::DatentraegerVollGrundText) + "</div>"))
      << seite;
  EXPECT_FALSE(enthaelt(seite, "Es ist ein Fehler aufgetreten")) << seite;
  EXPECT_TRUE(enthaelt(seite, R"(name="netzwerkzugriff_erlaubt" value="an">)")) << seite;
  EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
  EXPECT_EQ(geraet("127.0.0.2").get("/schueler").status, 403);

  ohne_netzwerkschalter();
  starten_mit_naehten();
  EXPECT_FALSE(serverzustand().netzwerkzugriff_erlaubt.load());
  EXPECT_EQ(geraet("127.0.0.2").get("/schueler").status, 403);
}

// Haelt das erste fsync eines Ordners, sobald es scharf ist, bis `weiter` steht, hoechstens
// eine halbe Sekunde: so laeuft eine zweite Aenderung mitten in die erste hinein, wenn
// nichts sie aufhaelt.
std::atomic<bool> ordner_anhalten{false};
std::atomic<bool> ordner_angehalten{false};
std::atomic<bool> ordner_weiter{false};
void beim_ordnersichern(const fs::path&) {
  if (!ordner_anhalten.exchange(false)) return;
  ordner_angehalten = true;
  ordner_angehalten.notify_all();
  const auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!ordner_weiter && std::chrono::steady_clock::now() < bis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Zwei Aenderungen zugleich (zwei Fenster am Hauptrechner): "Zugriff aus" haelt an, als
// der Speicher schon aus sagt, die Geraete abgemeldet werden und die Datei noch nicht
// geschrieben ist, und "an" kommt dazwischen. Jede gilt ganz, eine nach der anderen:
// danach sagen der Speicher, die Datei und die Sitzungen dasselbe. Sonst schriebe das
// spaete "aus" die Datei ueber das "an", und nach einem Neustart waere der Zugriff anders,
// als die Seite zeigt.
TEST_F(Netzwerkseiten, GleichzeitigeAenderungenLassenSpeicherUndDateiGleich) {
  starten_mit_naehten();
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  bestaetigtes_tablet(geraet("127.0.0.2"), "123456");
  ASSERT_FALSE(kadu_daten::lies_geraetesitzungen(ordner()).empty());  // das Abmelden synchronisiert zuerst

  kadu_daten::intern::setze_ordnerbeobachter(beim_ordnersichern);
  ordner_anhalten = true;
  std::thread sperren([&] {
    EXPECT_EQ(testclient::Seitenclient(port(), "127.0.0.1").post("/veranstaltung/netzwerkzugriff/umschalten", {}).status,
              302);
  });
  ordner_angehalten.wait(false);
  EXPECT_EQ(geraet().post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
            302);
  ordner_weiter = true;
  sperren.join();
  kadu_daten::intern::setze_ordnerbeobachter(nullptr);
  ordner_anhalten = false;
  ordner_angehalten = false;
  ordner_weiter = false;

  const std::string stand = kadu_daten::zugangsstand(serverzustand().netzwerkzugang.kopie());
  EXPECT_EQ(serverzustand().netzwerkzugriff_erlaubt.load(), kadu_daten::netzwerk_zugriff_erlaubt(ordner()));
  EXPECT_EQ(stand, kadu_daten::zugangsstand(ordner()));
  EXPECT_EQ(serverzustand().sitzungen->zugangsstand(), stand);
}

// Eine Schalterdatei einer frueheren Version ("erlaubt" ohne "stand", wie sie die Tests
// vor dem Start schreiben): "an" schreibt einen Stand, und der gilt sofort, nicht erst
// nach einem Neustart. Wer bestaetigt war, gibt die PIN einmal neu ein und bleibt dann
// auch ueber einen Neustart drin.
TEST_F(Netzwerkseiten, EinschaltenUeberEineDateiOhneStandGibtSofortDenNeuenStand) {
  starten_mit_naehten();
  ASSERT_EQ(testhilfen::lies(zugriff_datei()), R"({"erlaubt": true})");
  auto hauptrechner = geraet();
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  auto tablet = bestaetigtes_tablet(geraet("127.0.0.2"), "123456");

  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
            302);
  const std::string datei = testhilfen::lies(zugriff_datei());
  ASSERT_TRUE(std::regex_match(datei, std::regex(R"(\{"erlaubt": true, "stand": "[0-9a-f]{32}"\})"))) << datei;
  EXPECT_EQ(tablet.get("/schueler").feld("location"), "/netzwerk-pin?naechste=/schueler");
  tablet = bestaetigtes_tablet(std::move(tablet), "123456");
  // Noch einmal "an": der Stand bleibt, das Tablet auch.
  ASSERT_EQ(hauptrechner.post("/veranstaltung/netzwerkzugriff/umschalten", {{"netzwerkzugriff_erlaubt", "an"}}).status,
            302);
  EXPECT_EQ(testhilfen::lies(zugriff_datei()), datei);
  EXPECT_EQ(tablet.get("/schueler").status, 200);

  const std::string kopf = "Cookie: " + tablet.cookie() + "\r\n";
  starten_mit_naehten();
  EXPECT_EQ(geraet("127.0.0.2").senden("GET", "/schueler", kopf, "").status, 200);
}

// Solange andere Geraete ohne PIN hereinkommen, sagen es der Abschnitt Netzwerkzugriff
// und das Dashboard des Hauptrechners bei jedem Laden, nicht nur einmal als Meldung.
TEST_F(Netzwerkseiten, OhnePinWarntJedeSeiteDesNetzwerkzugriffs) {
  starten_mit_naehten();
  auto hauptrechner = geraet();
  const std::string warnung =
      "Zugriff von anderen Geräten im Netzwerk ist erlaubt - ohne PIN: jedes Gerät im Schulnetz kann die Daten der "
      "Schülerinnen und Schüler ohne PIN öffnen und ändern.";
  const auto warnt = [&](bool erwartet, const char* wann) {
    SCOPED_TRACE(wann);
    for (int i = 0; i < 2; ++i) {
      const auto verwaltung = hauptrechner.get("/veranstaltung");
      EXPECT_EQ(enthaelt(verwaltung, warnung + " Bitte gleich hier unter „PIN festlegen“ eine PIN setzen."), erwartet)
          << verwaltung;
      EXPECT_EQ(enthaelt(hauptrechner.get("/dashboard"), warnung), erwartet);
    }
  };
  const auto post = [&](const char* pfad, testclient::Paare formular) {
    ASSERT_EQ(hauptrechner.post(pfad, formular).status, 302);
  };
  warnt(true, "an ohne PIN");
  EXPECT_FALSE(enthaelt(geraet("127.0.0.2").get("/veranstaltung"), warnung));  // nur der Hauptrechner setzt sie
  post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}});
  warnt(false, "mit PIN");
  post("/veranstaltung/netzwerk-pin/entfernen", {});
  warnt(true, "PIN entfernt");
  post("/veranstaltung/netzwerkzugriff/umschalten", {});
  warnt(false, "aus");
}

// Ein Neustart des Programms (hier ein neuer Zustand mit neuem Server auf demselben
// Datenordner) laesst ein bestaetigtes Tablet angemeldet, an seiner Adresse.
TEST_F(Netzwerkseiten, NeustartBehaeltDieSitzungEinesBestaetigtenTablets) {
  starten_mit_naehten();
  ASSERT_EQ(geraet().post("/veranstaltung/netzwerk-pin/setzen", {{"pin", "123456"}}).status, 302);
  const std::string kopf = "Cookie: " + bestaetigtes_tablet(geraet("127.0.0.2"), "123456").cookie() + "\r\n";
  starten_mit_naehten();
  EXPECT_EQ(geraet("127.0.0.2").senden("GET", "/schueler", kopf, "").status, 200);
  EXPECT_EQ(geraet("127.0.0.3").senden("GET", "/schueler", kopf, "").status, 302);
}

TEST_F(Netzwerkseiten, NaechsteSeiteNurAlsPfadDiesesServers) {
  struct Fall {
    std::string wert;
    std::string ziel;
  };
  const Fall faelle[] = {
      {"/schueler", "/schueler"},
      {"/riegen?x=1&y=%2F", "/riegen?x=1&y=%2F"},
      {"/ä", "/ä"},
      {"", "/"},
      {"schueler", "/"},
      {"//example.org", "/"},
      {"/\\example.org", "/"},
      {"http://example.org/", "/"},
      {"/a\tb", "/"},
      {"/a\x7f", "/"},
      {"/a\u0085", "/"},
      {"/a\u00a0", "/a\u00a0"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.wert);
    EXPECT_EQ(kadu_server::seiten::pin_naechste_seite(fall.wert), fall.ziel);
  }
  // Ohne PIN geht es gleich weiter, ueber HTTP mit dem geprueften Ziel.
  starten_mit_naehten();
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    EXPECT_EQ(geraet(quelle).get("/netzwerk-pin?naechste=//example.org").feld("location"), "/");
    EXPECT_EQ(geraet(quelle).get("/netzwerk-pin?naechste=/riegen").feld("location"), "/riegen");
  }
}

TEST(PinSperre, StufenUndDauertexte) {
  const std::pair<std::uint32_t, std::uint32_t> stufen[] = {
      {1, 0}, {4, 0}, {5, 30}, {6, 60}, {7, 300}, {8, 900}, {9, 900}, {std::numeric_limits<std::uint32_t>::max(), 900}};
  for (const auto& [n, sekunden] : stufen) EXPECT_EQ(kadu_server::seiten::pin_sperrsekunden(n), sekunden) << n;

  const std::pair<std::uint32_t, const char*> texte[] = {
      {1, "1 Sekunde"},   {2, "2 Sekunden"},   {59, "59 Sekunden"}, {60, "1 Minute"},
      {61, "2 Minuten"},  {120, "2 Minuten"},  {900, "15 Minuten"}, {0, "0 Sekunden"},
      {std::numeric_limits<std::uint32_t>::max(), "71582789 Minuten"},
  };
  for (const auto& [sekunden, text] : texte) EXPECT_EQ(kadu_server::seiten::sperrdauer_text(sekunden), text) << sekunden;
}

}  // namespace
