/*
 * Checks the data behind the pages: the order of pupils in lists, the scoring mode read from
 * stored settings, the marker file for test data and the text of data errors. Sorting and error
 * text are tested on values in memory. The Seitendatenablage tests first set up a data folder with
 * bauen(), then change its files and read them back through the loading functions of the program.
 */
#include "kadu-server/seitendaten.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/testdaten/testdaten.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

namespace fs = std::filesystem;

// Fills only the fields that the sorting looks at; the others keep their defaults.
kadu_daten::Schueler schueler(std::int64_t id, std::string klasse, std::string nachname, std::string vorname) {
  kadu_daten::Schueler s;
  s.id = id;
  s.klasse = std::move(klasse);
  s.nachname = std::move(nachname);
  s.vorname = std::move(vorname);
  return s;
}

// Reduces a list to its ids, so that a whole order can be compared in one check.
std::vector<std::int64_t> ids(const std::vector<kadu_daten::Schueler>& liste) {
  std::vector<std::int64_t> aus;
  for (const auto& s : liste) aus.push_back(s.id);
  return aus;
}

TEST(Seitendaten, TeilnehmerReihenfolge) {
  std::vector<kadu_daten::Schueler> liste = {
      schueler(1, "10a", "Abel", "Ada"),  schueler(2, "5a", "Müller", "Ben"), schueler(3, "5a", "Muller", "Ben"),
      schueler(9, "5a", "Abel", "Cem"),   schueler(4, "5a", "Abel", "Cem"),   schueler(5, "5a", "abel", "Ada"),
  };
  // Cem stands before Ada here: "Abel" and "abel" fold to the same key, then the byte 'A' comes
  // before 'a', and only after that would the first name count. 4 and 9 agree in every name, so
  // the smaller id leads.
  kadu_server::schueler_einfuegesortierung(liste);
  // Gleiche Faltung: die Bytes des Nachnamens entscheiden vor dem Vornamen ("Abel"
  // vor "abel"), "Muller" vor "Müller", bei gleichen Namen die id; 5a vor 10a.
  EXPECT_EQ(ids(liste), (std::vector<std::int64_t>{4, 9, 5, 3, 2, 1}));

  // Lange Listen sortieren mit denselben Schluesseln.
  std::vector<kadu_daten::Schueler> lang;
  // i % 3 + 5 spreads the thirty pupils over 5a, 6a and 7a, ten in each, starting with the highest
  // number.
  for (int i = 30; i > 0; --i) lang.push_back(schueler(i, std::to_string(i % 3 + 5) + "a", "N" + std::to_string(i), "V"));
  kadu_server::schueler_einfuegesortierung(lang);
  for (std::size_t i = 1; i < lang.size(); ++i) {
    const auto& a = lang[i - 1];
    const auto& b = lang[i];
    EXPECT_LE(a.klasse, b.klasse);
    if (a.klasse == b.klasse) {
      // Strictly less, because no surname occurs twice. The surnames compare as text, so N12 comes
      // before N3 within 5a.
      EXPECT_LT(a.nachname, b.nachname);
    }
  }
}

class Seitendatenablage : public rahmen_test::Datenordner {};

TEST_F(Seitendatenablage, WertungsmodusLiestDieGespeichertenTexte) {
  bauen();
  struct Fall {
    std::string wertungssystem, vergleichsgruppe;
    kadu_kern::Wertungssystem system;
    kadu_kern::Vergleichsgruppe gruppe;
  };
  constexpr auto Wettbewerb = kadu_kern::Wertungssystem::wettbewerb, Wettkampf = kadu_kern::Wertungssystem::wettkampf;
  constexpr auto Jahrgang = kadu_kern::Vergleichsgruppe::jahrgang, Klasse = kadu_kern::Vergleichsgruppe::klasse;
  // Spellings all in lower or all in upper case are recognised. The mixed spelling is not and
  // falls back to wettkampf and klasse.
  const Fall faelle[] = {
      {"wettbewerb", "jahrgang", Wettbewerb, Jahrgang},
      {"WETTBEWERB", "JAHRGANG", Wettbewerb, Jahrgang},
      {"Wettbewerb", "Jahrgang", Wettkampf, Klasse},
      {"wettkampf", "klasse", Wettkampf, Klasse},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wertungssystem + "/" + f.vergleichsgruppe);
    // The settings are written to the folder and the event is loaded afresh for each case, so the
    // result comes from the stored text.
    const kadu_daten::Formularwert werte[] = {{"wertungssystem", f.wertungssystem},
                                              {"vergleichsgruppe", f.vergleichsgruppe},
                                              {"sprint_messgenauigkeit", "hundertstel"}};
    ASSERT_TRUE(kadu_daten::speichere_einstellungen(pfade("almsportfest-2026"), werte));
    auto v = kadu_daten::lade_aktive_veranstaltung(ablage());
    ASSERT_TRUE(v);
    const auto modus = v->wertungsmodus();
    EXPECT_EQ(modus.wertungssystem, f.system);
    EXPECT_EQ(modus.vergleichsgruppe, f.gruppe);
    EXPECT_EQ(modus.sprint_messgenauigkeit, "hundertstel");
    EXPECT_EQ(v->einstellungen.wertungssystem, f.system);
    EXPECT_EQ(v->wettkampfjahr, 2026);
  }
}

TEST_F(Seitendatenablage, TestdatenmarkeUndOhneVeranstaltungsordner) {
  bauen();
  const auto p = pfade("almsportfest-2026");
  EXPECT_EQ(kadu_server::testdaten_markierung_pfad(p),
            ordner() / "veranstaltungen" / "almsportfest-2026" / "testdaten_erzeugt.txt");
  // Die Markierung schreibt die Erzeugung der Testdaten (kadu-daten), hier der Test.
  rahmen_test::schreibe(p.testdaten_markierung, kadu_daten::TestdatenMarkierungText);
  EXPECT_EQ(rahmen_test::lies(kadu_server::testdaten_markierung_pfad(p)), "Testdaten erzeugt\n");
  kadu_server::testdaten_markierung_entfernen(p);
  // The second call finds no marker any more and must pass quietly.
  kadu_server::testdaten_markierung_entfernen(p);
  EXPECT_FALSE(fs::exists(kadu_server::testdaten_markierung_pfad(p)));

  // Ohne Ordner fuer die Veranstaltungen laesst sich keine bestimmen.
  fs::remove_all(ordner() / "veranstaltungen");
  // A file now occupies the name of the folder, so the folder can be neither read nor created
  // there.
  rahmen_test::schreibe(ordner() / "veranstaltungen", "");
  auto fehler = kadu_daten::lade_aktive_veranstaltung(ablage());
  ASSERT_FALSE(fehler);
  const std::string text = kadu_server::datenfehler_text(fehler.error());
  EXPECT_TRUE(text.starts_with("Datei(")) << text;
  EXPECT_NE(text.find('\n'), std::string::npos);
}

TEST(Seitendaten, DatenfehlerText) {
  // The diagnosis comes first, then a line break, then the text for the user. The searches for
  // '\n' in other tests rest on this form.
  const auto f = kadu_daten::DatenFehler::veranstaltung("Keine aktive Veranstaltung ausgewählt.");
  EXPECT_EQ(kadu_server::datenfehler_text(f), f.diagnose() + "\n" + f.text());
}

}  // namespace
