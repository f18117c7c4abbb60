#include "kadu-daten/ordner/netzwerk.hpp"

#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/netzwerk_pin.hpp"
#include "test_hilfen.hpp"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;

class Netzwerk : public kadu_test::TempOrdner {};

TEST_F(Netzwerk, ZugriffNachJsonWahrheit) {
  // Ohne Datei bleibt das Netz zu, ebenso mit einer, die sich nicht lesen laesst.
  EXPECT_FALSE(netzwerk_zugriff_erlaubt(ordner()));
  fs::create_directory(ordner() / "netzwerk_zugriff.json");
  EXPECT_FALSE(netzwerk_zugriff_erlaubt(ordner()));
  fs::remove(ordner() / "netzwerk_zugriff.json");
  struct Fall {
    const char* inhalt;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {R"({"erlaubt": false})", false}, {R"({"erlaubt": 0})", false},   {R"({"erlaubt": ""})", false},
      {R"({"erlaubt": null})", false},  {R"({"erlaubt": []})", false},  {R"({"erlaubt": {}})", false},
      {R"({"erlaubt": 0.0})", false},   {R"({"erlaubt": "nein"})", true}, {R"({"erlaubt": [0]})", true},
      {R"({"erlaubt": true})", true},   {R"({"erlaubt": 1})", true},
      {R"({"anders": true})", false},   {"[true]", false},              {"kaputt", false},  {"", false},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.inhalt);
    schreibe(ordner() / "netzwerk_zugriff.json", fall.inhalt);
    EXPECT_EQ(netzwerk_zugriff_erlaubt(ordner()), fall.erlaubt);
  }
  const fs::path neu = ordner() / "neu";
  ASSERT_TRUE(schreibe_netzwerk_zugriff(neu, false));
  EXPECT_EQ(lies(neu / "netzwerk_zugriff.json"), R"({"erlaubt": false})");
  EXPECT_FALSE(netzwerk_zugriff_erlaubt(neu));
  ASSERT_TRUE(schreibe_netzwerk_zugriff(neu, true));
  EXPECT_TRUE(std::regex_match(lies(neu / "netzwerk_zugriff.json"),
                               std::regex(R"(\{"erlaubt": true, "stand": "[0-9a-f]{32}"\})")))
      << lies(neu / "netzwerk_zugriff.json");
  EXPECT_TRUE(netzwerk_zugriff_erlaubt(neu));
}

// Wofuer eine bestaetigte PIN gilt: jede neue PIN (auch dieselbe noch einmal), eine
// entfernte und ein aus- und wieder eingeschalteter Zugriff geben einen neuen Stand;
// den Zugriff noch einmal einschalten und die Dateien lesen laesst ihn, wie er ist.
// Dateien aelterer Art ("erlaubt" ohne "stand") gelten weiter und haben ihren festen Stand.
TEST_F(Netzwerk, ZugangsstandWechseltMitPinUndSchalter) {
  std::set<std::string> staende;
  const auto neuer_stand = [&](const char* wodurch) {
    const std::string stand = zugangsstand(ordner());
    EXPECT_EQ(stand.size(), 64u) << wodurch;
    EXPECT_TRUE(staende.insert(stand).second) << wodurch;
    EXPECT_EQ(zugangsstand(ordner()), stand) << wodurch;
    return stand;
  };
  neuer_stand("nichts");
  ASSERT_TRUE(schreibe_netzwerk_zugriff(ordner(), true));
  const std::string an = neuer_stand("eingeschaltet");
  ASSERT_TRUE(schreibe_netzwerk_zugriff(ordner(), true));
  EXPECT_EQ(zugangsstand(ordner()), an);  // schon an: bleibt
  ASSERT_TRUE(setze_netzwerk_pin(ordner(), "123456"));
  neuer_stand("PIN");
  ASSERT_TRUE(setze_netzwerk_pin(ordner(), "123456"));
  neuer_stand("dieselbe PIN neu");
  ASSERT_TRUE(entferne_netzwerk_pin(ordner()));
  EXPECT_EQ(zugangsstand(ordner()), an);
  ASSERT_TRUE(setze_netzwerk_pin(ordner(), "123456"));
  neuer_stand("nach dem Entfernen dieselbe PIN");
  ASSERT_TRUE(schreibe_netzwerk_zugriff(ordner(), false));
  neuer_stand("ausgeschaltet");
  ASSERT_TRUE(schreibe_netzwerk_zugriff(ordner(), true));
  neuer_stand("wieder eingeschaltet");

  schreibe(ordner() / "netzwerk_zugriff.json", R"({"erlaubt": true})");
  EXPECT_TRUE(netzwerk_zugriff_erlaubt(ordner()));
  neuer_stand("Datei ohne Stand");
  ASSERT_TRUE(schreibe_netzwerk_zugriff(ordner(), true));
  neuer_stand("eingeschaltet ueber eine Datei ohne Stand");
  schreibe(ordner() / "netzwerk_pin.json", "kaputt");
  neuer_stand("unlesbare PIN");
}

// PIN-Datei und Schalter stehen nach dem Schreiben mit ihrem Ordner auf der Platte,
// das Entfernen der PIN ebenso.
TEST_F(Netzwerk, SchreibenUndEntfernenSynchronisierenDenOrdner) {
  struct Fall {
    const char* name;
    std::function<bool()> schritt;
  };
  const Fall faelle[] = {
      {"Schalter an", [&] { return schreibe_netzwerk_zugriff(ordner(), true).has_value(); }},
      {"Schalter aus", [&] { return schreibe_netzwerk_zugriff(ordner(), false).has_value(); }},
      {"PIN", [&] { return setze_netzwerk_pin(ordner(), "123456").has_value(); }},
      {"PIN entfernt", [&] { return entferne_netzwerk_pin(ordner()).has_value(); }},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const auto vorher = intern::ordnersynchronisierungen();
    ASSERT_TRUE(fall.schritt());
    EXPECT_EQ(intern::ordnersynchronisierungen() - vorher, 1u);
  }
}

// Was nur wegnimmt, laesst auf voller Platte nie die vorige, weitere Datei lesbar stehen:
// sie wird geleert, und leer heisst sie das Engste, auch fuer den naechsten Start. Die
// erste PIN bekommt so eine leere Datei. Ist die neue Datei schon an ihrem Platz und
// scheitert nur das fsync ihres Ordners, bleibt sie stehen.
TEST_F(Netzwerk, ScheitertDasSchreibenBleibtNieDerWeitereZugangStehen) {
  const fs::path daten = ordner() / "daten";
  const kadu_test::KleinesDateisystem klein(daten, 64 << 10);
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  auto alt = neue_netzwerk_pin("123456");
  auto neu = neue_netzwerk_pin("654321");
  ASSERT_TRUE(alt && neu);
  const std::string stand(32, 'a');
  const Netzwerkzugang vorher{.zugriff = stand, .pin_gesetzt = true, .pin = *alt};
  struct Fall {
    const char* name;
    bool mit_pin;  // vorher schon eine PIN-Datei
    Netzwerkdatei datei;
    Netzwerkzugang zugang;
  };
  const Fall faelle[] = {
      {"Zugriff aus", true, Netzwerkdatei::Zugriff, {.zugriff = std::nullopt, .pin_gesetzt = true, .pin = *alt}},
      {"neuer Stand", true, Netzwerkdatei::Zugriff, {.zugriff = std::string(32, 'b'), .pin_gesetzt = true, .pin = *alt}},
      {"neue PIN", true, Netzwerkdatei::Pin, {.zugriff = stand, .pin_gesetzt = true, .pin = *neu}},
      {"erste PIN", false, Netzwerkdatei::Pin, {.zugriff = stand, .pin_gesetzt = true, .pin = *neu}},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    klein.leere();
    ASSERT_TRUE(schreibe_netzwerkdatei(daten, Netzwerkdatei::Zugriff, vorher));
    ASSERT_TRUE(fall.mit_pin ? schreibe_netzwerkdatei(daten, Netzwerkdatei::Pin, vorher)
                             : entferne_netzwerk_pin(daten));
    klein.fuelle();
    const auto geschrieben = schreibe_netzwerkdatei(daten, fall.datei, fall.zugang);
    ASSERT_FALSE(geschrieben);
    EXPECT_TRUE(geschrieben.error().datentraeger_voll()) << geschrieben.error().diagnose();
    const fs::path datei = daten / (fall.datei == Netzwerkdatei::Zugriff ? "netzwerk_zugriff.json" : "netzwerk_pin.json");
    EXPECT_EQ(lies(datei), "");
    const Netzwerkzugang danach = lies_netzwerkzugang(daten);
    EXPECT_EQ(danach.zugriff, fall.datei == Netzwerkdatei::Zugriff ? std::nullopt : std::optional(stand));
    EXPECT_TRUE(danach.pin_gesetzt);
    if (fall.datei == Netzwerkdatei::Pin) {
      EXPECT_FALSE(danach.pin.has_value());
      EXPECT_FALSE(netzwerk_pin_stimmt(daten, "123456"));
      EXPECT_EQ(kadu_test::rechte(datei), 0600u);
    }

    // Mit Platz steht danach, was gilt; eine unlesbare PIN bleibt, wie sie ist.
    klein.leere();
    ASSERT_TRUE(schreibe_netzwerkdatei(daten, fall.datei, fall.zugang));
    EXPECT_EQ(zugangsstand(daten), zugangsstand(fall.zugang));
    ASSERT_TRUE(schreibe_netzwerkdatei(daten, Netzwerkdatei::Pin,
                                       {.zugriff = stand, .pin_gesetzt = true, .pin = std::nullopt}));
    EXPECT_EQ(zugangsstand(daten), zugangsstand(fall.zugang));
  }

  // Nur das fsync des Ordners scheitert: die neue Datei steht, sie wird nicht geleert.
  klein.leere();
  intern::setze_fehlerfunktion([](intern::Fehlerstelle stelle) {
    return stelle == intern::Fehlerstelle::OrdnerSichern ? EIO : 0;
  });
  const Netzwerkzugang aus{.zugriff = std::nullopt, .pin_gesetzt = true, .pin = *neu};
  const auto ungesichert = schreibe_netzwerkdatei(daten, Netzwerkdatei::Zugriff, aus);
  intern::setze_fehlerfunktion(nullptr);
  ASSERT_FALSE(ungesichert);
  EXPECT_TRUE(ungesichert.error().festgeschrieben()) << ungesichert.error().diagnose();
  EXPECT_EQ(lies(daten / "netzwerk_zugriff.json"), R"({"erlaubt": false})");
}

TEST_F(Netzwerk, PinDatei) {
  EXPECT_FALSE(netzwerk_pin_gesetzt(ordner()));
  std::vector<std::uint8_t> salt(PinSaltLaenge, 0xab), hash(PinHashLaenge, 0x0f);
  ASSERT_TRUE(schreibe_netzwerk_pin(ordner(), salt, hash));
  std::string salt_hex, hash_hex;
  for (int i = 0; i < 16; ++i) salt_hex += "ab";
  for (int i = 0; i < 32; ++i) hash_hex += "0f";
  EXPECT_EQ(lies(ordner() / "netzwerk_pin.json"), R"({"salt": ")" + salt_hex + R"(", "hash": ")" + hash_hex + R"("})");
  EXPECT_EQ(kadu_test::rechte(ordner() / "netzwerk_pin.json"), 0600u);
  const auto pin = lies_netzwerk_pin(ordner());
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->salt, salt);
  EXPECT_EQ(pin->hash, hash);

  // Gesetzt heisst nur: die Datei existiert, auch leer oder kaputt.
  for (const char* kaputt : {"", R"({"salt": "abc", "hash": "00"})", R"({"salt": "zz", "hash": "00"})"}) {
    schreibe(ordner() / "netzwerk_pin.json", kaputt);
    EXPECT_TRUE(netzwerk_pin_gesetzt(ordner()));
    EXPECT_EQ(lies_netzwerk_pin(ordner()), std::nullopt) << kaputt;
  }
  ASSERT_TRUE(entferne_netzwerk_pin(ordner()));
  EXPECT_FALSE(netzwerk_pin_gesetzt(ordner()));
  EXPECT_TRUE(entferne_netzwerk_pin(ordner()));
}

// Jeder Fall in einem eigenen Netzwerk-Namespace, eingerichtet mit ip(8): so haengt das
// Ergebnis nicht vom Netz der Maschine ab (als root moeglich).
TEST(LokaleAdresse, IPv4OhneLoopbackOderNichts) {
  struct Fall {
    const char* name;
    const char* einrichten;
    const char* erwartet;  // "" fuer keine Adresse
  };
  const Fall faelle[] = {
      {"ohne Schnittstelle", "true", ""},
      {"Route ohne eigene Adresse", "ip link set lo up && ip route add default dev lo", ""},
      {"nur ueber Loopback", "ip link set lo up && ip route add default dev lo src 127.0.0.1", ""},
      {"mit Adresse nach aussen",
       "ip link set lo up && ip addr add 10.1.2.3/32 dev lo && ip route add default dev lo src 10.1.2.3", "10.1.2.3"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    kadu_test::Kindprozess kind([&] {
      if (::unshare(CLONE_NEWNET) != 0) return 2;
      if (std::system(fall.einrichten) != 0) return 3;
      const std::string adresse = lokale_adresse().value_or("");
      std::fprintf(stderr, "lokale_adresse: '%s'\n", adresse.c_str());
      return adresse == fall.erwartet ? 0 : 1;
    });
    const int rc = kind.warte();
    if (rc == 2) KADU_AUSLASSEN("kein eigenes Netzwerk-Namespace moeglich");
    EXPECT_EQ(rc, 0) << "3: ip scheiterte, 1: falsche Adresse (siehe Ausgabe)";
  }
}

// Jeder Eintrag dieses Namens ist eine gesetzte PIN, auch ein Verweis ins Leere:
// sonst oeffnete er das Netz fuer jedes Geraet ohne PIN.
TEST_F(Netzwerk, PinDateiAlsVerweisZaehltAlsGesetzt) {
  fs::create_symlink(ordner() / "gibt-es-nicht", ordner() / "netzwerk_pin.json");
  EXPECT_TRUE(netzwerk_pin_gesetzt(ordner()));
  EXPECT_EQ(lies_netzwerk_pin(ordner()), std::nullopt);
  ASSERT_TRUE(entferne_netzwerk_pin(ordner()));
  EXPECT_FALSE(netzwerk_pin_gesetzt(ordner()));
}

}  // namespace
}  // namespace kadu_daten
