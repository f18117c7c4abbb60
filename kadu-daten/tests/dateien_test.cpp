/*
 * Runs the file, JSON and folder helpers against a real temporary folder and judges them by what
 * is on disk afterwards: content, mode bits and the names left behind. Durability cannot be seen
 * that way, so those tests read a counter of folder syncs or ask a simulated power failure whether
 * a path would survive. The counter, the umask and the injected error function outlive a single
 * call, so tests compare differences and put changed settings back. Two groups need no folder and
 * check only how numbers and JSON values become text.
 */
#include "kadu-daten/grundlagen/dateien.hpp"

#include "kadu-daten/intern/testhaken.hpp"
#include "test_hilfen.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace kadu_daten {
namespace {

using kadu_test::lies;
using kadu_test::schreibe;
namespace fs = std::filesystem;

class Dateien : public kadu_test::TempOrdner {};

// Finds leftovers only by the ending ".tmp". A temporary file with another ending would go
// unnoticed, which is why some tests compare the complete list of names instead.
bool hat_tmp(const fs::path& ordner) {
  for (const auto& name : kadu_test::dateinamen(ordner)) {
    if (name.ends_with(".tmp")) return true;
  }
  return false;
}

TEST_F(Dateien, SchreibtAtomarMitRechtenUndOhneRest) {
  // The umask belongs to the whole process and would influence the modes checked below. 022 takes
  // no bit away from 0644 or 0600, and the previous value is put back after the last mode check.
  const mode_t alt = ::umask(022);
  const fs::path ziel = ordner() / "veranstaltung.json";
  ASSERT_TRUE(schreibe_atomar(ziel, "alt"));
  // The second write meets an existing target, so replacing is covered as well as creating.
  ASSERT_TRUE(schreibe_atomar(ziel, "neu"));
  EXPECT_EQ(lies(ziel), "neu");
  EXPECT_EQ(kadu_test::rechte(ziel), 0644u);

  const fs::path pin = ordner() / "netzwerk_pin.json";
  ASSERT_TRUE(schreibe_atomar(pin, "geheim", Dateirechte::Privat));
  EXPECT_EQ(kadu_test::rechte(pin), 0600u);
  ::umask(alt);
  EXPECT_FALSE(hat_tmp(ordner()));
  EXPECT_EQ(kadu_test::dateinamen(ordner()), (std::vector<std::string>{"netzwerk_pin.json", "veranstaltung.json"}));
}

// Jedes Ersetzen, Anlegen und Entfernen synchronisiert danach seinen Ordner: erst dann
// ueberdauert das rename oder unlink einen Stromausfall.
TEST_F(Dateien, ErsetzenUndEntfernenSynchronisierenDenOrdner) {
  const fs::path ziel = ordner() / "veranstaltung.json";
  // The steps run in table order and build on each other: the first creates ziel, which
  // kopiere_atomar reads, and the copy is what the first entferne_dauerhaft deletes. The second
  // removal finds nothing and must still succeed and sync once.
  struct Fall {
    const char* name;
    std::function<bool()> schritt;
  };
  const Fall faelle[] = {
      {"schreibe_atomar", [&] { return schreibe_atomar(ziel, "{}").has_value(); }},
      {"schreibe_json", [&] { return schreibe_json(ziel, JsonWert::object()).has_value(); }},
      {"schreibe_ueber_temporaer",
       [&] { return schreibe_ueber_temporaer(ziel, ordner() / ".eigen.tmp", "{}", Dateirechte::Privat).has_value(); }},
      {"schreibe_ohne_ersetzen",
       [&] {
         // Two answers are checked: neu says whether the call worked without an error, *neu is the
         // bool it returned.
         const auto neu = schreibe_ohne_ersetzen(ordner() / "neu.txt", ordner() / ".neu.tmp", "x", Dateirechte::Normal);
         return neu && *neu;
       }},
      {"kopiere_atomar", [&] { return kopiere_atomar(ziel, ordner() / "kopie.json").has_value(); }},
      {"schreibe_neue_datei",
       [&] { return schreibe_neue_datei(kopie_mit_zaehler(ordner() / "a.zip"), "z", Dateirechte::Normal).has_value(); }},
      {"schreibe_gesperrt", [&] { return schreibe_gesperrt(ordner() / ".vermerk", "", Ersetzen::Ja).has_value(); }},
      {"entferne_dauerhaft", [&] { return entferne_dauerhaft(ordner() / "kopie.json").has_value(); }},
      {"entferne_dauerhaft ohne Datei", [&] { return entferne_dauerhaft(ordner() / "kopie.json").has_value(); }},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // The counter keeps running across steps, so only the difference belongs to this step. Exactly
    // 1 is expected: 0 would leave the new name unsecured, 2 would be a needless extra sync.
    const auto vorher = intern::ordnersynchronisierungen();
    ASSERT_TRUE(fall.schritt());
    EXPECT_EQ(intern::ordnersynchronisierungen() - vorher, 1u);
  }
  EXPECT_FALSE(fs::exists(ordner() / "kopie.json"));
  // Unter einer gewoehnlichen Datei gibt es nichts zu entfernen, nur einen Fehler.
  schreibe(ordner() / "datei", "x");
  // A missing file counts as already removed, but here the parent is no folder, and that must not
  // pass as success.
  EXPECT_FALSE(entferne_dauerhaft(ordner() / "datei" / "drin"));
}

TEST_F(Dateien, FehlgeschlagenesUmbenennenLaesstZielUndKeinTmp) {
  // Ein nicht leerer Ordner als Ziel: Anlegen und Schreiben gelingen, das Umbenennen nicht.
  const fs::path ziel = ordner() / "veranstaltung.json";
  // This also creates ziel as a folder, and the file inside keeps it from being replaced.
  schreibe(ziel / "drin", "x");
  auto e = schreibe_atomar(ziel, "{}");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().art(), DatenFehlerArt::Datei);
  EXPECT_TRUE(e.error().text().starts_with("Dateifehler: ")) << e.error().text();
  EXPECT_TRUE(fs::is_directory(ziel));
  EXPECT_FALSE(hat_tmp(ordner()));

  // Unter einer gewoehnlichen Datei laesst sich nichts anlegen (auch als root nicht).
  schreibe(ordner() / "datei", "x");
  auto unter = schreibe_json(ordner() / "datei" / "a.json", JsonWert::object());
  ASSERT_FALSE(unter);
  EXPECT_EQ(unter.error().art(), DatenFehlerArt::Datei);
}

TEST_F(Dateien, VollesDateisystemLaesstZielUndKeinTmp) {
  // The file system holds 64 KiB and the second write wants 128 KiB, so it must run out of space
  // while the temporary file is being written, before ziel is touched.
  const kadu_test::KleinesDateisystem klein(ordner() / "klein", 64 * 1024);
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const fs::path ziel = ordner() / "klein" / "a.json";
  ASSERT_TRUE(schreibe_atomar(ziel, "alt"));
  auto e = schreibe_atomar(ziel, std::string(128 * 1024, 'x'));
  ASSERT_FALSE(e);
  // The system error code has to survive inside the variant, so that a full disk can be told apart
  // from other file errors.
  EXPECT_EQ(std::get<DateiFehler>(e.error().variante()).code, std::errc::no_space_on_device);
  EXPECT_EQ(lies(ziel), "alt");
  EXPECT_EQ(kadu_test::dateinamen(ordner() / "klein"), std::vector<std::string>{"a.json"});
}

TEST_F(Dateien, LiestJsonNurWennGanzGueltig) {
  struct Fall {
    std::string inhalt;
    bool gueltig;
  };
  // Marks the nesting limit from both sides: 128 open brackets are accepted, 129 are refused.
  const std::string tief128 = std::string(128, '[') + std::string(128, ']');
  const std::string tief129 = std::string(129, '[') + std::string(129, ']');
  // The refused cases include a byte order mark, a broken UTF-8 sequence (0x28 cannot follow
  // 0xC3), a trailing comma, 1e400, which exceeds the range of a double, and a form feed, which is
  // not JSON whitespace. Brackets inside a string are plain text.
  const Fall faelle[] = {
      {"[]", true},
      {" \t\r\n{\"a\": 1}\n ", true},
      {"{} x", false},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"a\": \"\xC3\x28\"}", false},
      {"[1,]", false},
      {"1e400", false},
      {"\"[[[[\"", true},
      {tief128, true},
      {tief129, false},
      {"\f[]", false},
  };
  for (const auto& fall : faelle) {
    // Keeps the trace readable, since the nesting cases are more than 250 characters long.
    SCOPED_TRACE(fall.inhalt.substr(0, 20));
    schreibe(ordner() / "f.json", fall.inhalt);
    EXPECT_EQ(lies_json(ordner() / "f.json").has_value(), fall.gueltig);
  }
  // A missing file, a folder and invalid content all give nullopt, so a caller cannot tell from
  // the result which one it was.
  EXPECT_EQ(lies_json(ordner() / "fehlt.json"), std::nullopt);
  EXPECT_EQ(lies_json(ordner()), std::nullopt);  // ein Ordner
  schreibe(ordner() / "f.json", "[]");
  EXPECT_EQ(*lies_json(ordner() / "f.json"), JsonWert::array());
}

TEST_F(Dateien, DoppelterSchluesselBehaeltErstenPlatzUndLetztenWert) {
  // 18446744073709551615 is 2^64 - 1 and fits only an unsigned 64-bit integer; read as a double it
  // would lose digits. 1.0 must stay a floating-point number, otherwise it would be written back
  // as 1.
  auto wert = lies_json_text(R"({"b": 1, "a": 2, "b": 3, "gross": 18446744073709551615, "neg": -5, "f": 1.0})");
  ASSERT_TRUE(wert);
  EXPECT_EQ(json_kompakt(*wert), R"({"b":3,"a":2,"gross":18446744073709551615,"neg":-5,"f":1.0})");
  EXPECT_TRUE((*wert)["gross"].is_number_unsigned());
  EXPECT_TRUE((*wert)["f"].is_number_float());
}

TEST_F(Dateien, SchreibtJsonImFestenLayout) {
  // Covers the escaping rules: quotes and control characters below 0x20 are escaped, while the
  // slash, 0x7f and UTF-8 letters are written as they are.
  JsonWert wert = JsonWert::object();
  wert["id"] = "herbst-2025";
  wert["\"Müller\""] = "a/b\x01\x7f\t";
  wert["liste"] = JsonWert::array({1, -2, 2.0, nullptr, true, JsonWert::object(), JsonWert::array()});
  wert["objekt"] = JsonWert::object({{"z", 1}, {"a", false}});
  wert["id"] = "ersetzt";  // behaelt seinen Platz
  const fs::path ziel = ordner() / "a.json";
  ASSERT_TRUE(schreibe_json(ziel, wert));
  // The whole text is compared because the layout is fixed: two spaces per level, members in
  // insertion order (z before a), empty containers on one line and no newline at the end.
  EXPECT_EQ(lies(ziel),
            "{\n"
            "  \"id\": \"ersetzt\",\n"
            "  \"\\\"M\xC3\xBCller\\\"\": \"a/b\\u0001\x7f\\t\",\n"
            "  \"liste\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.0,\n"
            "    null,\n"
            "    true,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"objekt\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": false\n"
            "  }\n"
            "}");
  // Reading back must give an equal value, so the layout loses nothing.
  EXPECT_EQ(lies_json(ziel), wert);
  EXPECT_EQ(json_eingerueckt(JsonWert::object()), "{}");
  EXPECT_EQ(json_eingerueckt("\b\f\n\r\x1f"), "\"\\b\\f\\n\\r\\u001f\"");
}

TEST(Gleitkomma, KuerzesteFormMitFesterExponentenRegel) {
  struct Fall {
    double zahl;
    const char* text;
  };
  // The text is the shortest that reads back as the same double: 0.1 + 0.2 needs 17 digits, 0.1
  // just one. Notation switches between 1e15 (plain, with ".0") and 1e16 at the top, and between
  // 0.00001 and 1.5e-6 at the bottom. Exponents carry no plus sign and no padding zeros. Infinity
  // and NaN become null because JSON has no numbers for them.
  const Fall faelle[] = {
      {2.0, "2.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {0.00001, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(gleitkomma_text(fall.zahl), fall.text);
    // The JSON writer must use the same number format as gleitkomma_text, so both are held to one
    // table.
    EXPECT_EQ(json_kompakt(JsonWert(fall.zahl)), fall.text);
  }
}

TEST(JsonText, AlsTextUndTextOder) {
  const auto objekt = *lies_json_text(R"({"n": null, "t": "  x  ", "i": 12, "f": 1.5, "w": true,
                                          "a": [1, 2], "o": {"k": "ü\""}, "g": 2.0})");
  struct Fall {
    const char* schluessel;
    const char* erwartet;
  };
  // A key that is present with null gives "None"; only a missing key gives the default. Text is
  // trimmed, and so is the default: " d " becomes "d". Arrays and objects come out as compact
  // JSON.
  const Fall faelle[] = {
      {"n", "None"}, {"t", "x"}, {"i", "12"}, {"f", "1.5"}, {"w", "True"},
      {"a", "[1,2]"}, {"o", "{\"k\":\"ü\\\"\"}"}, {"g", "2.0"}, {"fehlt", "d"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.schluessel);
    EXPECT_EQ(json_text_oder(objekt, fall.schluessel, " d "), fall.erwartet);
  }
  EXPECT_EQ(json_als_text(JsonWert(false)), "False");
  // json_als_text itself keeps the spaces; the trimming belongs to json_text_oder.
  EXPECT_EQ(json_als_text(JsonWert("  roh  ")), "  roh  ");
  // A value that is not an object has no keys, so the default applies here too.
  EXPECT_EQ(json_text_oder(JsonWert::array(), "n", "d"), "d");
}

TEST_F(Dateien, NeueDateiErsetztNieEineVorhandene) {
  const fs::path basis = ordner() / ".db_schluessel.vorherig-2026-06-27_09-05-03";
  // The same base name is requested three times. The first call gets it unchanged, the next ones
  // move on to _1 and _2, because a name already in use is skipped rather than overwritten.
  auto erste = schreibe_neue_datei(kopie_mit_zaehler(basis), "eins", Dateirechte::Privat);
  auto zweite = schreibe_neue_datei(kopie_mit_zaehler(basis), "zwei", Dateirechte::Privat);
  auto dritte = schreibe_neue_datei(kopie_mit_zaehler(basis), "drei", Dateirechte::Privat);
  ASSERT_TRUE(erste && zweite && dritte);
  EXPECT_EQ(*erste, basis);
  EXPECT_EQ(zweite->filename(), ".db_schluessel.vorherig-2026-06-27_09-05-03_1");
  EXPECT_EQ(dritte->filename(), ".db_schluessel.vorherig-2026-06-27_09-05-03_2");
  EXPECT_EQ(lies(*erste), "eins");
  EXPECT_EQ(lies(*zweite), "zwei");
  EXPECT_EQ(kadu_test::rechte(*dritte), 0600u);
  EXPECT_FALSE(hat_tmp(ordner()));

  // The rename itself refuses an existing target, and the content of the target stays as it was.
  EXPECT_EQ(benenne_um_ohne_ersetzen(*erste, *zweite), std::errc::file_exists);
  EXPECT_EQ(lies(*zweite), "zwei");
}

// Jede neue Stufe steht auf der Platte, sobald lege_ordner_an zurueckkehrt: nach einem
// Stromausfall, der jeden Namen verliert, dessen Ordner danach nicht synchronisiert
// wurde, ist der ganze Weg noch da; bei create_directories allein waere er fort.
TEST_F(Dateien, NeueOrdnerUeberdauernEinenStromausfall) {
  const kadu_test::Stromausfall ausfall;
  const fs::path tief = ordner() / "a" / "b" / "c";
  const auto vorher = intern::ordnersynchronisierungen();
  ASSERT_TRUE(lege_ordner_an(tief));
  EXPECT_EQ(intern::ordnersynchronisierungen() - vorher, 3u);  // eine je angelegte Stufe
  EXPECT_TRUE(fs::is_directory(tief));
  EXPECT_TRUE(ausfall.ueberdauert(ordner(), tief));

  // Ein vorhandener Ordner kostet nichts; eine neue Stufe darunter nur ihr eigenes fsync.
  const auto danach = intern::ordnersynchronisierungen();
  ASSERT_TRUE(lege_ordner_an(tief));
  // The trailing slash gives the path an empty last component. It must not count as a level of its
  // own, so one sync is expected and not two.
  ASSERT_TRUE(lege_ordner_an(tief / "d/"));
  EXPECT_EQ(intern::ordnersynchronisierungen() - danach, 1u);
  EXPECT_TRUE(ausfall.ueberdauert(ordner(), tief / "d"));

  // false means the folder was already there, true that this call created it. Neither is an error.
  EXPECT_EQ(lege_neuen_ordner_an(tief / "d"), false);
  ASSERT_EQ(lege_neuen_ordner_an(ordner() / "neu"), true);
  EXPECT_TRUE(ausfall.ueberdauert(ordner(), ordner() / "neu"));

  // Der Nachweis, dass der Ausfall den Fehler saehe.
  fs::create_directories(ordner() / "x" / "y");
  EXPECT_FALSE(ausfall.ueberdauert(ordner(), ordner() / "x" / "y"));

  // Unter einer gewoehnlichen Datei entsteht nichts.
  schreibe(ordner() / "datei", "x");
  const auto unter_datei = lege_ordner_an(ordner() / "datei" / "drin");
  ASSERT_FALSE(unter_datei);
  EXPECT_EQ(unter_datei.error().systemfehler(), std::errc::not_a_directory);
}

// Scheitert das fsync nach dem Anlegen, ist die Stufe wieder weg: der naechste Versuch
// legt sie neu an und sichert sie, statt sie fuer dauerhaft zu halten.
TEST_F(Dateien, OrdnerOhneGesichertenNamenVerschwindetWieder) {
  // A static variable can be used in the lambda without a capture. exchange(0) makes the error
  // fire once: the first folder sync gets EIO, each later one gets 0, including any made while
  // cleaning up.
  static std::atomic<int> scheitert{0};
  intern::setze_fehlerfunktion([](intern::Fehlerstelle stelle) {
    return stelle == intern::Fehlerstelle::OrdnerSichern && scheitert.exchange(0) > 0 ? EIO : 0;
  });
  scheitert = 1;
  const auto gescheitert = lege_ordner_an(ordner() / "a" / "b");
  // Removed before the first ASSERT, because a failing ASSERT leaves the test at once and the
  // error function would stay active for later tests.
  intern::setze_fehlerfunktion(nullptr);
  ASSERT_FALSE(gescheitert);
  EXPECT_EQ(gescheitert.error().systemfehler(), std::errc::io_error);
  // Not even the upper level may remain; if it did, the next attempt would find it present and
  // skip its sync.
  EXPECT_FALSE(fs::exists(ordner() / "a"));

  const kadu_test::Stromausfall ausfall;
  ASSERT_TRUE(lege_ordner_an(ordner() / "a" / "b"));
  EXPECT_TRUE(ausfall.ueberdauert(ordner(), ordner() / "a" / "b"));
}

// Im gemeinsamen temporaeren Ordner: nur ein eigener, echter Ordner mit 0700.
TEST_F(Dateien, PrivaterOrdnerNurEigenUndOhneVerweis) {
  // The parent "neu" does not exist either, so the call has to create both levels.
  const fs::path neu = ordner() / "neu" / "Kadu-Tool";
  ASSERT_TRUE(privater_ordner(neu));
  EXPECT_EQ(kadu_test::rechte(neu), 0700u);
  ::chmod(neu.c_str(), 0755);
  // An own folder with wider rights is accepted, but tightened from 0755 back to 0700.
  ASSERT_TRUE(privater_ordner(neu));
  EXPECT_EQ(kadu_test::rechte(neu), 0700u);

  const fs::path ziel = ordner() / "ziel";
  fs::create_directories(ziel);
  ::chmod(ziel.c_str(), 0755);
  // The link leads to a proper folder of the same user, so the link itself is the only reason to
  // refuse it.
  fs::create_directory_symlink(ziel, ordner() / "verweis");
  fs::create_directories(ordner() / "fremd");
  // Giving a folder to another user takes root rights. Adding to the own uid yields an owner that
  // differs from it.
  ASSERT_EQ(::chown((ordner() / "fremd").c_str(), ::geteuid() + 4711, ::getegid()), 0);
  schreibe(ordner() / "datei", "");
  struct Fall {
    const char* name;
    std::errc fehler;
  };
  for (const Fall& fall : {Fall{"verweis", std::errc::too_many_symbolic_link_levels},
                           Fall{"fremd", std::errc::operation_not_permitted},
                           Fall{"datei", std::errc::not_a_directory}}) {
    SCOPED_TRACE(fall.name);
    auto ergebnis = privater_ordner(ordner() / fall.name);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(std::get<DateiFehler>(ergebnis.error().variante()).code, fall.fehler);
  }
  // The mode behind the link is unchanged, so the refused call did not reach through it.
  EXPECT_EQ(kadu_test::rechte(ziel), 0755u);
}

}  // namespace
}  // namespace kadu_daten
