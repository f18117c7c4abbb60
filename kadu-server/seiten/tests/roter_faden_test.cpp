// Der Schalter des roten Fadens ueber echtes HTTP, vom Hauptrechner und von 127.0.0.2:
// die Wahrheit des gespeicherten Werts, die uebrigen Schluessel, und wohin es zurueckgeht.
#include "kadu-server/seiten/roter_faden.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-server/seiten/tests/wartung_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_daten::JsonWert;

// Fixture with one active event whose roter_faden.json the tests write and read directly. The
// switch itself is operated only through HTTP.
class RoterFadenSchalter : public wartung_test::Wartungsseiten {
 protected:
  void SetUp() override {
    Wartungsseiten::SetUp();
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}}, rahmen_test::SchluesselA);
    server_starten();
  }
  fs::path datei() const { return ordner_von(id_) / "roter_faden.json"; }

  // POST mit eigenem Host; Origin passend dazu, damit die Herkunftspruefung durchlaesst.
  testclient::Antwort umschalten(const char* quelle, const std::string& host,
                                 const std::optional<std::string>& referer = std::nullopt) {
    // The request is put together by hand so that a test controls Host, Origin and Referer
    // separately. The header block ends with the empty line added in the call below, after the
    // optional Referer.
    std::string text = "POST /roter-faden/umschalten HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                       "\r\nConnection: close\r\nContent-Length: 0\r\n";
    if (referer) text += "Referer: " + *referer + "\r\n";
    return testclient::anfrage(port(), text + "\r\n", quelle);
  }

  std::string id_;
};

// A missing file counts as switched on, so the first call writes false and the second true. The
// text is compared exactly: two blanks of indentation and no newline at the end.
TEST_F(RoterFadenSchalter, OhneDateiErstAusDannAn) {
  for (const char* erwartet : {"false", "true"}) {
    auto antwort = umschalten("127.0.0.2", "127.0.0.2:8765");
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(testhilfen::lies(datei()), std::string("{\n  \"aktiv\": ") + erwartet + "\n}");
  }
}

TEST_F(RoterFadenSchalter, WahrheitDesWertsUndDieUebrigenSchluesselBleiben) {
  struct Fall {
    const char* gespeichert;  // nullptr: kein "aktiv"
    bool neu;
  };
  // Zero, empty text, null, empty lists and objects, and false all count as off and become true.
  // Everything else counts as on, even "[0]" and "-0.5", and so does a missing key; these become
  // false.
  const Fall faelle[] = {
      {nullptr, false}, {"0", true},  {"0.0", true},  {"\"\"", true},    {"null", true},  {"[]", true},
      {"{}", true},     {"false", true}, {"1", false}, {"\"x\"", false}, {"[0]", false}, {"true", false},
      {"-0.5", false},
  };
  std::size_t i = 0;
  for (const auto& fall : faelle) {
    const char* quelle = i++ % 2 == 0 ? "127.0.0.1" : "127.0.0.2";
    SCOPED_TRACE(std::string(fall.gespeichert ? fall.gespeichert : "ohne") + " von " + quelle);
    const std::string davor = R"({"backup_erstellt_am": "2026-06-01T10:00:00", )";
    const std::string danach = R"("urkunden_gedruckt": {"ehren": "2026-06-02T11:00:00"}})";
    testhilfen::schreibe(datei(), fall.gespeichert ? davor + "\"aktiv\": " + fall.gespeichert + ", " + danach
                                                   : davor + danach);
    auto antwort = umschalten(quelle, "127.0.0.1:8765");
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_FALSE(antwort.feld("set-cookie"));  // keine Meldung, keine neue Sitzung

    const std::string wert = fall.neu ? "true" : "false";
    // An existing key keeps its place between its neighbours. A missing one is added at the end,
    // so the expected text drops the closing brace, appends the key and closes the object again.
    const std::string erwartet =
        fall.gespeichert ? davor + "\"aktiv\": " + wert + ", " + danach
                         : davor + danach.substr(0, danach.size() - 1) + ", \"aktiv\": " + wert + "}";
    // Both texts are parsed and written compactly the same way, so differences in layout do not
    // count.
    EXPECT_EQ(kadu_daten::json_kompakt(*kadu_daten::lies_json_text(testhilfen::lies(datei()))),
              kadu_daten::json_kompakt(*kadu_daten::lies_json_text(erwartet)));
  }
}

TEST_F(RoterFadenSchalter, ZurueckNurZumRefererDesselbenHosts) {
  struct Fall {
    std::string host;
    std::optional<std::string> referer;
    std::string ziel;
  };
  const std::string seite = "http://127.0.0.2:8765/schueler?klasse=5a#liste";
  // The origin must match Host exactly and be followed by the end, a slash or a question mark.
  // Port 87650 is the tricky case: it begins with 8765, so a bare prefix comparison would accept
  // it. A different port, scheme or spelling of the scheme leads to the dashboard.
  const Fall faelle[] = {
      {"127.0.0.2:8765", seite, seite},
      {"127.0.0.2:8765", "http://127.0.0.2:8765", "http://127.0.0.2:8765"},
      {"127.0.0.2:8765", "http://127.0.0.2:8765?x=1", "http://127.0.0.2:8765?x=1"},
      {"127.0.0.2", seite, "/dashboard"},
      {"127.0.0.2:8765", "https://127.0.0.2:8765/schueler", "/dashboard"},
      {"127.0.0.2:8765", "HTTP://127.0.0.2:8765/schueler", "/dashboard"},
      {"127.0.0.2:8765", "http://127.0.0.2:87650/schueler", "/dashboard"},
      {"127.0.0.2:8765", "http://192.168.1.9:8765/schueler", "/dashboard"},
      {"127.0.0.2:8765", std::nullopt, "/dashboard"},
  };
  for (const auto& fall : faelle) {
    for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
      SCOPED_TRACE(fall.host + " " + fall.referer.value_or("ohne Referer") + " von " + quelle);
      auto antwort = umschalten(quelle, fall.host, fall.referer);
      ASSERT_EQ(antwort.status, 302) << antwort;
      EXPECT_EQ(antwort.feld("location"), fall.ziel);
    }
  }
}

TEST_F(RoterFadenSchalter, SchreibfehlerIstDieFehlerseite) {
  // A directory with something in it stands where the file should be, so the file can neither be
  // written nor moved into place. The test expects status 500 and the directory left untouched.
  fs::create_directories(datei() / "drin");
  auto antwort = umschalten("127.0.0.1", "127.0.0.1:8765");
  EXPECT_EQ(antwort.status, 500) << antwort;
  EXPECT_TRUE(fs::is_directory(datei()));
}

}  // namespace
