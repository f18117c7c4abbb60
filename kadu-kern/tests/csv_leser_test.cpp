#include "kadu-kern/import/csv_leser.hpp"

#include "import_hilfen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kadu_kern {
namespace {

// Alle Zeilen bis zum Ende oder bis zum Fehler.
struct Gelesen {
  std::vector<CsvZeile> zeilen;
  std::optional<ImportFehler> fehler;
};

Gelesen lies_alles(std::string text, char trenner = ';') {
  auto leser = lies_csv(std::move(text), trenner);
  Gelesen gelesen;
  for (;;) {
    auto zeile = leser.naechste_zeile();
    if (!zeile) {
      gelesen.fehler = zeile.error();
      return gelesen;
    }
    if (!*zeile) return gelesen;
    gelesen.zeilen.push_back(std::move(**zeile));
  }
}

TEST(CsvLeser, Zeilen) {
  struct Fall {
    const char* name;
    std::string text;
    std::vector<CsvZeile> zeilen;
  };
  const Fall faelle[] = {
      {"LF", "a;b\n", {{"a", "b"}}},
      {"CR LF", "a;b\r\n", {{"a", "b"}}},
      {"ohne Zeilenende am Schluss", "a;b\nc", {{"a", "b"}, {"c"}}},
      {"leere Felder", "a;;b;\n", {{"a", "", "b", ""}}},
      {"Leerzeile", "a\n\nb\n\r\n", {{"a"}, {}, {"b"}, {}}},
      {"Zitat mit Trenner", "\"a;b\";c\n", {{"a;b", "c"}}},
      {"verdoppeltes Zitat", "\"sagt \"\"hallo\"\"\"\n", {{"sagt \"hallo\""}}},
      {"Zitat ueber zwei Zeilen", "\"a\nb\";c\nd\n", {{"a\nb", "c"}, {"d"}}},
      {"Zitat mitten im Feld", "a\"b\";c\n", {{"a\"b\"", "c"}}},
      {"nach dem Zitat geht das Feld weiter", "\"ab\"c;d\n", {{"abc", "d"}}},
      {"leeres Zitat", "\"\";x\n", {{"", "x"}}},
      {"Leerzeichen gehoeren zum Feld", "a; \"b\"\n", {{"a", " \"b\""}}},
      {"Komma ist kein Trenner bei Semikolon", "a,b;c\n", {{"a,b", "c"}}},
      {"Umlaute", "Jürgen;Müller\n", {{"Jürgen", "Müller"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto gelesen = lies_alles(f.text);
    EXPECT_FALSE(gelesen.fehler) << gelesen.fehler->diagnose();
    EXPECT_EQ(gelesen.zeilen, f.zeilen);
  }
  EXPECT_EQ(lies_alles("a,b;c\n", ',').zeilen, (std::vector<CsvZeile>{{"a", "b;c"}}));
}

TEST(CsvLeser, EinzelnesCrMittenInDerZeile) {
  // Zeilen, die nur mit CR enden: der Fehler kommt am ersten CR, dem noch Text folgt.
  const auto gelesen = lies_alles("Vorname;Nachname\rAnna;Muster\r");
  ASSERT_TRUE(gelesen.fehler);
  EXPECT_EQ(gelesen.fehler->text(),
            "new-line character seen in unquoted field - do you need to open the file in universal-newline mode?");
  EXPECT_TRUE(gelesen.zeilen.empty());
  // Ein CR am Zeilenende oder vor LF ist kein Fehler.
  EXPECT_FALSE(lies_alles("a\r").fehler);
  EXPECT_FALSE(lies_alles("a\r\r\n").fehler);
}

TEST(CsvLeser, OffenesZitatNenntSeineZeile) {
  // Ohne Pruefung nahm das offene Feld den Rest der Datei mit, und die Schueler
  // darunter fehlten still.
  std::string text = "Vorname;Nachname;Klasse\n";
  for (int i = 2; i <= 6; ++i) text += "Kind;" + std::to_string(i) + ";5a\n";
  text += "\"Offen;X;5a\n";
  for (int i = 8; i <= 30; ++i) text += "Kind;" + std::to_string(i) + ";5a\n";

  const auto gelesen = lies_alles(text);
  ASSERT_TRUE(gelesen.fehler);
  EXPECT_EQ(gelesen.fehler->text(), "Ein Anführungszeichen in Zeile 7 wird nicht geschlossen - bitte die Datei prüfen.");
  EXPECT_EQ(gelesen.zeilen.size(), 6u);

  // Die Zeile, in der das Feld beginnt, auch wenn es vorher schon Zeilen umspannt.
  // Ein geschlossenes Zitat ueber zwei Zeilen davor bleibt gueltig.
  const auto spaet = lies_alles("\"x\ny\";1\n\"b\nc\"\"\nd\n");
  ASSERT_TRUE(spaet.fehler);
  EXPECT_EQ(spaet.fehler->diagnose(), "OffenesZitat { zeile: 3 }");
  EXPECT_EQ(spaet.zeilen, (std::vector<CsvZeile>{{"x\ny", "1"}}));
  // Am Ende ohne Zeilenumbruch ebenso.
  EXPECT_EQ(lies_alles("x\n\"y").fehler, ImportFehler::offenes_zitat(2));
}

TEST(CsvLeser, Datensaetze) {
  auto leser = lies_csv("a;b;a\n1;2;3\n\n\r\n4\n5;6;7;8\n", ';');
  const auto kopf = leser.naechste_zeile().value().value();
  ASSERT_EQ(kopf, (std::vector<std::string>{"a", "b", "a"}));
  const std::vector<Datensatz> erwartet{
      {{"a", "3"}, {"b", "2"}},
      // Zu kurz: fehlende Werte, auch fuer das zweite a.
      {{"a", std::nullopt}, {"b", std::nullopt}},
      {{"a", "7"}, {"b", "6"}},
  };
  for (const auto& satz : erwartet) {
    auto gelesen = naechster_datensatz(leser, kopf);
    ASSERT_TRUE(gelesen);
    ASSERT_TRUE(*gelesen);
    EXPECT_EQ(**gelesen, satz);
  }
  auto ende = naechster_datensatz(leser, kopf);
  ASSERT_TRUE(ende);
  EXPECT_FALSE(*ende);

  auto fehlerhaft = lies_csv("x\n\"offen\n", ';');
  EXPECT_TRUE(naechster_datensatz(fehlerhaft, {"x"}).value());
  EXPECT_EQ(naechster_datensatz(fehlerhaft, {"x"}).error(), ImportFehler::offenes_zitat(2));
}

TEST(CsvLeser, DatensatzSetzen) {
  Datensatz satz;
  datensatz_setzen(satz, "b", "1");
  datensatz_setzen(satz, "a", std::nullopt);
  datensatz_setzen(satz, "b", "2");
  EXPECT_EQ(satz, (Datensatz{{"b", "2"}, {"a", std::nullopt}}));
}

}  // namespace
}  // namespace kadu_kern
