/*
 * Follows a pupil import from the column header to the finished list. Headers are matched to
 * fields, cells are read as sex and birth year, and a row then either becomes an ImportSchueler or
 * is recorded with its reasons in the ImportErgebnis. Accepted pupils last pass a duplicate check
 * against the known identities. Corrected rows arrive as plain text and meet the same limits and
 * messages. ImportErgebnis collects across calls, so tests that count entries begin with a fresh
 * one.
 */
#include "kadu-kern/import/schueler_import.hpp"

#include "import_hilfen.hpp"
#include "kadu-kern/inklusion.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kadu_kern {
namespace {

using namespace zelle;
constexpr std::int64_t Bezugsjahr = 2026;

// Turns "no field" into a word of its own, so the table below can list plain strings and a failure
// stays readable.
std::string feldname(std::optional<Importfeld> feld) { return feld ? std::string(text(*feld)) : "nichts"; }

// ---------------------------------------------------------------- Spalten

TEST(Spaltenzuordnung, CsvKopftexte) {
  struct Fall {
    const char* kopf;
    const char* feld;
  };
  // Case and outer blanks do not matter. The prefix "schueler_" falls first and "klassen_" after
  // it, which is why "schueler_klassen_klasse" is found and "klassen_schueler_vorname" is not.
  // What remains must match as a whole: "Geschlecht (m/w)" fails here. The prefix is known only in
  // its spelling with "ue".
  const Fall faelle[] = {
      {"Vorname", "vorname"},
      {" VORNAME ", "vorname"},
      {"Schueler_Vorname", "vorname"},
      {"VN", "vorname"},
      {"Name", "vorname"},
      {"Nachname", "nachname"},
      {"schueler_klassen_klasse", "klasse"},
      {"Klassenbezeichnung", "klasse"},
      {"Klassen_Bezeichnung", "nichts"},  // die Vorsilbe faellt, "bezeichnung" kennt niemand
      {"Startklasse", "behinderungsklasse"},
      {"Behinderung", "behinderungsklasse"},
      {"Jahrgang", "geburtsjahr"},
      {"JG", "geburtsjahr"},
      {"Geburtstag", "geburtsdatum"},
      {"Geb", "geburtsdatum"},
      {"SEX", "geschlecht"},
      {"Geschlecht (m/w)", "nichts"},
      {"Schüler_Vorname", "nichts"},
      {"klassen_schueler_vorname", "nichts"},
      {"", "nichts"},
      {"schueler_", "nichts"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.kopf);
    EXPECT_EQ(feldname(spalte_zuordnen(f.kopf)), f.feld);
  }
}

TEST(Spaltenzuordnung, TabellenkoepfeUndFehlendePflichtspalten) {
  // Table headers are matched more loosely than CSV headers: "Geschlecht (m/w)" is accepted, and
  // "Klassenlehrer" counts as klasse. Each field goes to the first column that fits, so "Vorname
  // 2" and the later "Klasse" get nothing. The number 0 is no header, but it still takes up index
  // 3, and the birth year stays at 4.
  const Tabellenzeile kopf({Text{"Geschlecht (m/w)"}, Text{"Vorname"}, Text{"Vorname 2"}, Ganzzahl{0},
                            Text{"GEBURTSJAHR"}, Text{"Klassenlehrer"}, Text{"Behinderungsklasse"},
                            Text{"Klasse"}});
  const Spaltenvorschlaege vorschlaege = zuordnungen_vorschlagen(kopf);
  EXPECT_EQ(vorschlaege, (Spaltenvorschlaege{{0, Importfeld::geschlecht},
                                             {1, Importfeld::vorname},
                                             {4, Importfeld::geburtsdatum},
                                             {5, Importfeld::klasse},
                                             {6, Importfeld::behinderungsklasse}}));
  EXPECT_EQ(fehlende_pflichtspalten(vorschlaege), std::vector<Importfeld>{Importfeld::nachname});

  // The field name "unbekannt" fills no mandatory field. The result follows the fixed order of the
  // fields, not that of the mapping, and a missing birth column is not reported.
  const Spaltenzuordnung zuordnung{{"NN", "nachname"}, {"G", "geschlecht"}, {"X", "unbekannt"}};
  EXPECT_EQ(fehlende_pflichtspalten(zuordnung), (std::vector<Importfeld>{Importfeld::vorname, Importfeld::klasse}));
  EXPECT_TRUE(fehlende_pflichtspalten(Spaltenzuordnung{
      {"a", "klasse"}, {"b", "geschlecht"}, {"c", "nachname"}, {"d", "vorname"}}).empty());
}

// Nur eine Zelle in der ersten Zeile einer Tabelle, mit einem Trennzeichen darin: die
// ungeteilte Liste; alles andere bekommt den Hinweis auf einen Titel.
TEST(Spaltenzuordnung, KopfzeilenHinweisErkenntDieUngeteilteListe) {
  const std::string Titel = "steht darüber ein Titel";
  struct Fall {
    std::vector<std::string> kopf;
    Importquelle quelle;
    std::string erwartet;
  };
  // A tab wins over a semicolon in the same cell. A comma in a row of two cells says nothing,
  // because that row is already split. Text input gets the title hint even when its single cell
  // contains a comma.
  const Fall faelle[] = {
      {{"Vorname;Nachname;Klasse"}, Importquelle::Tabelle, "durch „;“ getrennt"},
      {{"Vorname,Nachname,Klasse"}, Importquelle::Tabelle, "durch „,“ getrennt"},
      {{"Vorname\tNachname;Klasse"}, Importquelle::Tabelle, "durch Tabulatoren getrennt"},
      {{"Teilnehmerliste 2026"}, Importquelle::Tabelle, Titel},
      {{"Name, Vorname", "Klasse"}, Importquelle::Tabelle, Titel},
      {{}, Importquelle::Tabelle, Titel},
      {{"Vorname,Nachname"}, Importquelle::Text, Titel},
  };
  for (const auto& f : faelle) {
    // front() on an empty vector is undefined, so the case without cells needs its own label.
    SCOPED_TRACE(f.kopf.empty() ? "(leer)" : f.kopf.front());
    EXPECT_NE(kopfzeilen_hinweis(f.kopf, f.quelle).find(f.erwartet), std::string::npos);
  }
}

TEST(Spaltenzuordnung, CsvDatensatzNachFeldern) {
  const Datensatz satz{{"Name", " Anna "}, {"Vorname", "Berta"}, {"Klasse", std::nullopt}, {"Notiz", "x"},
                       {"Jahrgang", ""},   {"Geburtstag", "3.5.12"}};
  const Spaltenzuordnung zuordnung{{"Name", "vorname"}, {"Vorname", "vorname"}, {"Klasse", "klasse"},
                                   {"Jahrgang", "geburtsjahr"}, {"Geburtstag", "geburtsdatum"}};
  // Two columns lead to vorname and the later one wins, giving "Berta". "Notiz" has no mapping and
  // is dropped. A null value and an empty text stay distinct here, which the choice of the birth
  // value below relies on.
  const Datensatz nach_feld = datensatz_umschluesseln(satz, zuordnung);
  EXPECT_EQ(nach_feld, (Datensatz{{"vorname", "Berta"}, {"klasse", std::nullopt}, {"geburtsjahr", ""},
                                  {"geburtsdatum", "3.5.12"}}));
  EXPECT_EQ(feldtext(datensatz_umschluesseln(satz, {{"Name", "vorname"}}), Importfeld::vorname), "Anna");
  // For the reader of a field, a null value and an absent column look the same: both give empty
  // text.
  EXPECT_EQ(feldtext(nach_feld, Importfeld::klasse), "");
  EXPECT_EQ(feldtext(nach_feld, Importfeld::nachname), "");

  struct Fall {
    const char* name;
    Datensatz satz;
    Zellwert geburt;
  };
  // The year column comes first, and only a null, absent or truly empty year passes the choice on
  // to the date column. A single blank counts as filled, so " " hides the date "2012". Once the
  // choice has moved on, the date is returned as it is, even when it is empty or null.
  const Fall faelle[] = {
      {"Jahr leer, Datum gefuellt", nach_feld, Text{"3.5.12"}},
      {"Jahr aus Leerzeichen zaehlt", {{"geburtsjahr", " "}, {"geburtsdatum", "2012"}}, Text{" "}},
      {"beide leer", {{"geburtsjahr", ""}, {"geburtsdatum", ""}}, Text{""}},
      {"Datum ohne Wert", {{"geburtsjahr", ""}, {"geburtsdatum", std::nullopt}}, Leer{}},
      {"keine der Spalten", {{"vorname", "A"}}, Leer{}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(geburtsangabe_waehlen(f.satz), f.geburt);
  }
}

TEST(Spaltenzuordnung, TabellenzellenNachFeld) {
  const Spaltenvorschlaege vorschlaege{{0, Importfeld::klasse}, {1, Importfeld::vorname}, {7, Importfeld::nachname}};
  // The row has three cells. An empty cell, column 7 beyond its end and a field without a column
  // all give empty text instead of Leer, so a short row needs no length check by the caller.
  const Tabellenzeile zeile({Ganzzahl{0}, Leer{}, Text{" x "}});
  EXPECT_EQ(zelle_nach_feld(zeile, vorschlaege, Importfeld::klasse), Zellwert(Ganzzahl{0}));
  EXPECT_EQ(zelle_nach_feld(zeile, vorschlaege, Importfeld::vorname), Zellwert(Text{""}));
  EXPECT_EQ(zelle_nach_feld(zeile, vorschlaege, Importfeld::nachname), Zellwert(Text{""}));
  EXPECT_EQ(zelle_nach_feld(zeile, vorschlaege, Importfeld::geschlecht), Zellwert(Text{""}));
  // Die Vorschau zeigt die 0, die Zeilenpruefung nimmt sie als leer.
  EXPECT_EQ(feldtext_aus_zeile(zeile, vorschlaege, Importfeld::klasse), "0");
  // With two cells for one field the first one wins here, "Anna" before "Berta". That is the
  // reverse of datensatz_umschluesseln, where the later column wins.
  const Feldzeile nach_feld{{Importfeld::klasse, Ganzzahl{0}}, {Importfeld::vorname, Text{" Anna "}},
                            {Importfeld::vorname, Text{"Berta"}}};
  EXPECT_EQ(feldtext_aus_zellen(nach_feld, Importfeld::klasse), "");
  EXPECT_EQ(feldtext_aus_zellen(nach_feld, Importfeld::vorname), "Anna");
  EXPECT_EQ(feldtext_aus_zellen(nach_feld, Importfeld::nachname), "");
}

// ---------------------------------------------------------------- Zeilen

TEST(Zeilenpruefung, Geschlecht) {
  const auto W = Geschlecht::weiblich;
  const auto M = Geschlecht::maennlich;
  struct Fall {
    const char* text;
    // The three parts are: whether the entry is divers, the sex to be used, and whether a divers
    // entry still lacks that sex.
    GeschlechtErkennung erwartet;
  };
  // An entry starting with "d" is read as divers, even "Dame". Its sex comes from an "(m)" or
  // "(w)", which may follow another bracket, as in "divers (x) (m)". Without one the last flag is
  // set and the sex has to come from elsewhere. Upper case is folded for umlauts as well. "mw" is
  // contradictory and is not recognised, although "m (Gastschüler)" is.
  const Fall faelle[] = {
      {"m", {false, M, false}},
      {" M ", {false, M, false}},
      {"Junge", {false, M, false}},
      {"männlich", {false, M, false}},
      {"MÄNNLICH", {false, M, false}},
      {"m (Gastschüler)", {false, M, false}},
      {"w", {false, W, false}},
      {"weiblich", {false, W, false}},
      {"Mädchen", {false, W, false}},
      {"divers (w)", {true, W, false}},
      {"d(m)", {true, M, false}},
      {"divers (x) (m)", {true, M, false}},
      {"divers", {true, std::nullopt, true}},
      {"d", {true, std::nullopt, true}},
      {"Dame", {true, std::nullopt, true}},
      {"x", {}},
      {"", {}},
      {"None", {}},
      {"mw", {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(erkenne_geschlecht(f.text), f.erwartet);
  }
}

// Text may hold a date or just a year. Two-digit years in a date turn over between 30 and 31:
// "3-5/30" gives 2030, "3.5.31" gives 1931. Years with one or three digits are refused. Otherwise
// a plausible group of four digits is looked for: "20120" yields 2012, and "1850 oder 2013" skips
// 1850 as too early and yields 2013.
TEST(Zeilenpruefung, GeburtsjahrAusZelle) {
  constexpr auto Gross = std::numeric_limits<std::int64_t>::max();
  constexpr auto Klein = std::numeric_limits<std::int64_t>::min();
  struct Fall {
    Zellwert wert;
    std::optional<std::int64_t> jahr;
  };
  // A whole number such as 1900 or 2012 is a year; from 2101 on it is a spreadsheet day number,
  // and its year must lie between 1950 and 2100. Day 18264 is 1 January 1950 and day 73415 is 31
  // December 2100, so both neighbours outside fail. Fractions are cut off: 40000.75 is day 40000
  // in 2009. NaN, infinity and -1e300 must be caught before a conversion to std::int64_t, which
  // would be undefined for them.
  const Fall faelle[] = {
      {Ganzzahl{2012}, 2012},
      {Ganzzahl{1900}, 1900},
      {Ganzzahl{2101}, std::nullopt},  // als Tagesnummer im Jahr 1905
      {Ganzzahl{40000}, 2009},
      {Ganzzahl{45}, std::nullopt},
      {Ganzzahl{18263}, std::nullopt},  // 31. 12. 1949
      {Ganzzahl{18264}, 1950},
      {Ganzzahl{73415}, 2100},
      {Ganzzahl{73416}, std::nullopt},
      {Ganzzahl{Gross}, std::nullopt},
      {Ganzzahl{Klein}, std::nullopt},
      {Zahl{2012.9}, 2012},
      {Zahl{40000.75}, 2009},
      {Zahl{-2012.5}, std::nullopt},
      {Zahl{8.9e18}, std::nullopt},
      {Zahl{9e18}, std::nullopt},
      {Zahl{-1e300}, std::nullopt},
      {Zahl{std::numeric_limits<double>::quiet_NaN()}, std::nullopt},
      {Zahl{std::numeric_limits<double>::infinity()}, std::nullopt},
      {Datum{"2016-05-03 00:00:00", 2016}, 2016},
      {Datum{"1899-12-31 00:00:00", 1899}, std::nullopt},
      {Wahrheitswert{true}, std::nullopt},
      {Leer{}, std::nullopt},
      {Text{"03.05.2012"}, 2012},
      {Text{"3.5.12"}, 2012},
      {Text{"3.5.31"}, 1931},
      {Text{"3-5/30"}, 2030},
      {Text{" 1.12.99 "}, 1999},
      {Text{"3.5.2"}, std::nullopt},
      {Text{"3.5.123"}, std::nullopt},
      {Text{"123.5.12"}, std::nullopt},
      {Text{"2012-05-03"}, 2012},
      {Text{"Jg. 2011/12"}, 2011},
      {Text{"20120"}, 2012},
      {Text{"12345"}, std::nullopt},
      {Text{"1850"}, std::nullopt},
      {Text{"1850 oder 2013"}, 2013},
      {Text{"٢٠١٢"}, std::nullopt},  // nur ASCII-Ziffern zaehlen
      {Text{""}, std::nullopt},
      {Text{"   "}, std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(testing::PrintToString(f.wert));
    EXPECT_EQ(jahr_aus_zelle(f.wert), f.jahr);
  }
}

TEST(Zeilenpruefung, GruendeInFesterReihenfolge) {
  const Pflichtangaben alle{.vorname = "Anna", .nachname = "Muster", .klasse = "5a"};
  const auto W = Geschlecht::weiblich;
  struct Fall {
    const char* name;
    Pflichtangaben angaben;
    std::optional<Geschlecht> geschlecht;
    std::optional<std::int64_t> jahr;
    Zellwert geschlecht_zelle;
    Zellwert geburt_zelle;
    std::vector<std::string> gruende;
  };
  // The order is first name, surname, class, sex, birth, however many reasons apply. For a value
  // that could not be read, the raw cell decides the wording: an empty cell or the number 0 is
  // "fehlt", any other content is quoted without its outer blanks. A year that was read is judged
  // by age instead: 2026 - 2021 = 5 passes, 2026 - 2022 = 4 does not, and the message quotes the
  // year, not the cell.
  const Fall faelle[] = {
      {"brauchbar", alle, W, 2016, Text{"w"}, Ganzzahl{2016}, {}},
      {"Alter 5 und 20", alle, W, 2021, Text{"w"}, Leer{}, {}},
      {"alles fehlt", {}, std::nullopt, std::nullopt, Leer{}, Leer{},
       {"Vorname fehlt", "Nachname fehlt", "Klasse fehlt", "Geschlecht fehlt", "Geburtsjahr/-datum fehlt"}},
      {"0 ist kein Geschlecht", alle, std::nullopt, 2016, Ganzzahl{0}, Leer{}, {"Geschlecht fehlt"}},
      {"nicht erkannt", {.nachname = "Muster", .klasse = "5a"}, std::nullopt, std::nullopt, Text{" x "}, Text{"bald"},
       {"Vorname fehlt", "Geschlecht nicht erkannt (Wert: „x“)", "Geburtsjahr/-datum nicht erkannt (Wert: „bald“)"}},
      {"30 Jahre alt", alle, W, 1996, Text{"w"}, Leer{},
       {"Geburtsjahr unplausibel (Wert: „1996“, ergibt Alter 30) - bitte prüfen"}},
      {"noch nicht geboren", alle, W, 2030, Text{"w"}, Leer{},
       {"Geburtsjahr unplausibel (Wert: „2030“, ergibt Alter -4) - bitte prüfen"}},
      {"4 Jahre alt", alle, W, 2022, Text{"w"}, Leer{},
       {"Geburtsjahr unplausibel (Wert: „2022“, ergibt Alter 4) - bitte prüfen"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(pruefe_importzeile(f.angaben, f.geschlecht, f.jahr, f.geschlecht_zelle, f.geburt_zelle, Bezugsjahr),
              f.gruende);
  }
  // Ein absurdes Bezugsjahr rechnet nicht ueber.
  const auto extrem = pruefe_importzeile(alle, W, 2012, Text{"w"}, Leer{}, std::numeric_limits<std::int64_t>::min());
  ASSERT_EQ(extrem.size(), 1u);
  // Only the beginning is compared, because the age itself, the smallest std::int64_t minus 2012,
  // cannot be represented.
  EXPECT_TRUE(extrem[0].starts_with("Geburtsjahr unplausibel")) << extrem[0];
}

// Gezaehlt werden Zeichen, nicht Bytes: 100 "ä" sind 200 Bytes und noch erlaubt.
TEST(Zeilenpruefung, FeldlaengenInZeichen) {
  // n counts characters as long as zeichen holds exactly one. "€" takes three bytes in UTF-8, so
  // w(20, "€") has 60 bytes and still meets the limit of 20 for a class.
  const auto w = [](std::size_t n, std::string_view zeichen = "a") {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += zeichen;
    return text;
  };
  const std::string vorname_zu_lang = "Vorname ist zu lang (höchstens 100 Zeichen).";
  const std::string nachname_zu_lang = "Nachname ist zu lang (höchstens 100 Zeichen).";
  const std::string klasse_zu_lang = "Klasse ist zu lang (höchstens 20 Zeichen).";
  struct Fall {
    const char* name;
    std::string vorname, nachname, klasse;
    std::vector<std::string> gruende;
  };
  const Fall faelle[] = {
      {"an den Grenzen", w(100, "ä"), w(100), w(20, "€"), {}},
      {"ein Zeichen mehr", w(101), w(101, "ä"), w(21), {vorname_zu_lang, nachname_zu_lang, klasse_zu_lang}},
      {"in der Reihenfolge der Felder", w(101), "", "5a", {vorname_zu_lang, "Nachname fehlt"}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(pruefe_importzeile({.vorname = f.vorname, .nachname = f.nachname, .klasse = f.klasse},
                                 Geschlecht::weiblich, 2016, Text{"w"}, Leer{}, Bezugsjahr),
              f.gruende);
  }

  // Import und Korrektur lehnen mit demselben Text ab; die Ergebnisseite zeigt den
  // Anfang und "…", das unveraendert zurueckgesendet wieder zu lang ist.
  ImportErgebnis ergebnis;
  // This row has two problems of different weight: the surname of 300 characters refuses it, while
  // the unclear "F7" only adds a note. Both must be recorded, so a refused row still appears in
  // behinderungsklasse_unklar, there too with the shortened name.
  const Importzeile lang{7, "Anna", w(300, "ö"), "5a", Text{"w"}, Ganzzahl{2016}, Text{"F7"}};
  EXPECT_FALSE(zeilen_klassifizieren(ergebnis, lang, {}, Bezugsjahr));
  ASSERT_EQ(ergebnis.fehlgeschlagene_zeilen.size(), 1u);
  const AbgelehnteZeile& zeile = ergebnis.fehlgeschlagene_zeilen[0];
  EXPECT_EQ(zeile.grund, nachname_zu_lang);
  EXPECT_EQ(zeile.nachname, w(100, "ö") + "…");
  ASSERT_EQ(ergebnis.behinderungsklasse_unklar.size(), 1u);
  EXPECT_TRUE(ergebnis.behinderungsklasse_unklar[0].starts_with("Zeile 7 (Anna " + w(100, "ö") + "…): „F7“"));

  // Auch die Zellen, die eine Meldung zitiert, kommen nur gekuerzt auf die Seite.
  ImportErgebnis zitiert;
  // Names and class are fine here; only the two cells are unreadable. Each is cut to 100
  // characters plus "…" in the reason and again in the stored raw value, otherwise one cell could
  // put 5000 characters on the page twice.
  const Importzeile unlesbar{8, "Bo", "Berg", "5a", Text{w(5000, "x")}, Text{w(5000, "y")}, Leer{}};
  EXPECT_FALSE(zeilen_klassifizieren(zitiert, unlesbar, {}, Bezugsjahr));
  ASSERT_EQ(zitiert.fehlgeschlagene_zeilen.size(), 1u);
  const AbgelehnteZeile& gekuerzte = zitiert.fehlgeschlagene_zeilen[0];
  EXPECT_EQ(gekuerzte.grund, "Geschlecht nicht erkannt (Wert: „" + w(100, "x") + "…“); Geburtsjahr/-datum nicht erkannt (Wert: „" +
                                 w(100, "y") + "…“)");
  EXPECT_EQ(gekuerzte.geschlecht_roh, w(100, "x") + "…");
  EXPECT_EQ(gekuerzte.geburtsdatum_roh, w(100, "y") + "…");

  // The stored surname now has 100 characters and the "…", 101 in all. Sending it back unchanged
  // must fail, or a cut-off name would be accepted as the real one.
  const auto zurueck = korrekturzeile_pruefen({"Anna", zeile.nachname, "5a", "w", "2016"}, Bezugsjahr);
  ASSERT_FALSE(zurueck);
  EXPECT_EQ(zurueck.error(), std::vector<std::string>{nachname_zu_lang});
  // Blanks are removed before counting: the class text has 22 characters as sent, but 20 that
  // count.
  EXPECT_TRUE(korrekturzeile_pruefen({"Anna", w(100, "ö"), " " + w(20) + " ", "w", "2016"}, Bezugsjahr));
  // ergebnis already holds row 7, so the new refusal is looked up at the back. The name is trimmed
  // first and cut afterwards.
  korrekturzeile_uebernehmen(ergebnis, 8, {" " + w(150) + " ", "Muster", "5a", "w", "2016"}, Bezugsjahr);
  EXPECT_EQ(ergebnis.fehlgeschlagene_zeilen.back().vorname, w(100) + "…");
  EXPECT_EQ(ergebnis.fehlgeschlagene_zeilen.back().grund, vorname_zu_lang);
}

// Names and class are valid here, so only the cells passed in can decide the outcome.
Importzeile zeile(std::int64_t nummer, Zellwert geschlecht, Zellwert geburt, Zellwert behinderung = Leer{}) {
  return {nummer, "Anna", "Muster", "5a", std::move(geschlecht), std::move(geburt), std::move(behinderung)};
}

TEST(Zeilenpruefung, KlassifizierenMitBehinderungsklasse) {
  struct Fall {
    Zellwert behinderung;
    std::optional<std::string_view> klasse;
    bool unklar;
  };
  // Case and white space are ignored, also between letter and digit, so "a 1" is A1. The no-break
  // space, the line separator and the control characters 1C and 1F count as white space too. The
  // number 0 stands for an empty cell, while 1 is content that matches no class and is therefore
  // unclear.
  const Fall faelle[] = {
      {Leer{}, std::nullopt, false},
      {Text{"  "}, std::nullopt, false},
      {Ganzzahl{0}, std::nullopt, false},
      {Text{"a 1"}, "A1", false},
      {Text{"A1"}, "A1", false},
      {Text{"b2"}, "B2", false},
      {Text{"e"}, "E", false},
      {Text{"c\u00A0\u20282\x1C\x1F"}, "C2", false},
      {Text{"F7"}, std::nullopt, true},
      {Ganzzahl{1}, std::nullopt, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(testing::PrintToString(f.behinderung));
    ImportErgebnis ergebnis;
    const auto schueler = zeilen_klassifizieren(ergebnis, zeile(4, Text{"w"}, Ganzzahl{2016}, f.behinderung), {},
                                                Bezugsjahr);
    // Eine unklare Klasse lehnt nie ab.
    ASSERT_TRUE(schueler);
    EXPECT_TRUE(ergebnis.fehlgeschlagene_zeilen.empty());
    // The pupil stores an index into Behinderungsklassen. Comparing the text behind it keeps the
    // table independent of the order of the classes.
    const std::optional<std::string_view> klasse =
        schueler->behinderungsklasse ? std::optional(Behinderungsklassen[*schueler->behinderungsklasse])
                                     : std::nullopt;
    EXPECT_EQ(klasse, f.klasse);
    EXPECT_EQ(ergebnis.behinderungsklasse_unklar.size(), f.unklar ? 1u : 0u);
  }

  ImportErgebnis ergebnis;
  const auto schueler =
      zeilen_klassifizieren(ergebnis, zeile(4, Text{"w"}, Ganzzahl{2016}, Text{" F7 "}), {}, Bezugsjahr);
  ASSERT_TRUE(schueler);
  EXPECT_EQ(*schueler, (ImportSchueler{"Anna", "Muster", "5a", 2016, Geschlecht::weiblich, false, std::nullopt}));
  EXPECT_EQ(ergebnis.behinderungsklasse_unklar,
            std::vector<std::string>{"Zeile 4 (Anna Muster): „F7“ nicht erkannt, keine Behinderungsklasse zugeordnet "
                                     "- bitte ggf. in der Teilnehmerverwaltung nachtragen."});
}

TEST(Zeilenpruefung, KlassifizierenGeschlechtUndAblehnung) {
  // The choices made in the preview are keyed by row number and so reach only rows 3 and 4. Row 3
  // becomes male and loses the divers mark, whereas "divers (w)" in row 2 keeps it. The "x" for
  // row 4 is no sex, and the row is refused just like row 5, which has no choice at all.
  const Geschlechtswahl wahl{{3, "m"}, {4, "x"}};
  struct Fall {
    const char* name;
    Importzeile zeile;
    std::optional<std::pair<Geschlecht, bool>> geschlecht_divers;  // nichts: abgelehnt
    std::string grund;
  };
  const Fall faelle[] = {
      {"divers mit Angabe", zeile(2, Text{"divers (w)"}, Ganzzahl{2016}),
       std::pair{Geschlecht::weiblich, true}, ""},
      {"divers mit Wahl der Vorschau", zeile(3, Text{"divers"}, Ganzzahl{2016}),
       std::pair{Geschlecht::maennlich, false}, ""},
      {"divers mit ungueltiger Wahl", zeile(4, Text{"divers"}, Ganzzahl{2016}), std::nullopt,
       "Geschlecht nicht erkannt (Wert: „divers“)"},
      {"divers ohne Wahl", zeile(5, Text{"divers"}, Ganzzahl{2016}), std::nullopt,
       "Geschlecht nicht erkannt (Wert: „divers“)"},
      // Eine leere Zelle wird als "None" gelesen und zitiert.
      {"leere Zelle", zeile(6, Leer{}, Text{"2016"}), std::nullopt, "Geschlecht fehlt"},
      {"Text None", zeile(7, Text{"None"}, Text{"2016"}), std::nullopt, "Geschlecht nicht erkannt (Wert: „None“)"},
      {"zwei Gruende", {8, "", "Muster", "5a", Text{"?"}, Ganzzahl{2016}, Leer{}}, std::nullopt,
       "Vorname fehlt; Geschlecht nicht erkannt (Wert: „?“)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    ImportErgebnis ergebnis;
    const auto schueler = zeilen_klassifizieren(ergebnis, f.zeile, wahl, Bezugsjahr);
    // A row ends in exactly one of two places: it is returned as a pupil and leaves no refusal, or
    // nothing is returned and one refusal is added.
    if (f.geschlecht_divers) {
      ASSERT_TRUE(schueler);
      EXPECT_EQ(schueler->geschlecht, f.geschlecht_divers->first);
      EXPECT_EQ(schueler->divers, f.geschlecht_divers->second);
      EXPECT_TRUE(ergebnis.fehlgeschlagene_zeilen.empty());
    } else {
      EXPECT_FALSE(schueler);
      ASSERT_EQ(ergebnis.fehlgeschlagene_zeilen.size(), 1u);
      EXPECT_EQ(ergebnis.fehlgeschlagene_zeilen[0].grund, f.grund);
    }
  }

  ImportErgebnis ergebnis;
  // The number 0.0 is taken as an empty birth cell, so the reason is "fehlt" and the stored raw
  // text is empty. The raw sex is kept without its blanks.
  EXPECT_FALSE(zeilen_klassifizieren(ergebnis, zeile(9, Text{" x "}, Zahl{0.0}), {}, Bezugsjahr));
  const std::vector<AbgelehnteZeile> abgelehnt{
      {9, "Anna", "Muster", "5a", "x", "", "Geschlecht nicht erkannt (Wert: „x“); Geburtsjahr/-datum fehlt", std::nullopt, false,
       std::nullopt}};
  EXPECT_EQ(ergebnis.fehlgeschlagene_zeilen, abgelehnt);
}

TEST(Zeilenpruefung, Korrekturzeilen) {
  const auto angenommen = korrekturzeile_pruefen({" Anna ", "Muster", "5a", "w", "2016"}, Bezugsjahr);
  ASSERT_TRUE(angenommen);
  EXPECT_EQ(*angenommen, (ImportSchueler{"Anna", "Muster", "5a", 2016, Geschlecht::weiblich, false, std::nullopt}));
  // The date "3.5.16" is read as 2016, and "(m)" supplies the sex while the divers mark stays.
  EXPECT_TRUE(korrekturzeile_pruefen({"A", "B", "C", "divers (m)", "3.5.16"}, Bezugsjahr).value().divers);

  ImportErgebnis ergebnis;
  // A correction takes no preview choice, so "divers" alone is refused. What could be read is
  // still kept in the entry: the year 1990, although its age of 36 is the reason for refusal, and
  // the divers mark.
  EXPECT_FALSE(korrekturzeile_uebernehmen(ergebnis, 12, {" Anna ", " ", "5a", " divers ", " 1990 "}, Bezugsjahr));
  const std::vector<AbgelehnteZeile> abgelehnt{
      {12, "Anna", "", "5a", "divers", "1990",
       "Nachname fehlt; Geschlecht nicht erkannt (Wert: „divers“); Geburtsjahr unplausibel (Wert: „1990“, ergibt "
       "Alter 36) - bitte prüfen", 1990, true, std::nullopt}};
  EXPECT_EQ(ergebnis.fehlgeschlagene_zeilen, abgelehnt);
}

TEST(Zeilenpruefung, ImportlisteUeberspringtBekannte) {
  const ImportSchueler anna{"Anna", "Muster", "5a", 2016, Geschlecht::weiblich, false, std::nullopt};
  ImportSchueler gespeichert = anna;
  gespeichert.vorname = "Berta";
  // Starts with the stored pupil's identity. importliste_bilden has to add each accepted identity
  // to this set, otherwise the repeated row below would be imported twice.
  Identitaeten bekannte{identitaet(gespeichert)};
  ImportErgebnis ergebnis;
  std::vector<ImportSchueler> liste;

  importliste_bilden(ergebnis, liste, bekannte, anna);
  importliste_bilden(ergebnis, liste, bekannte, anna);         // dieselbe Zeile noch einmal
  importliste_bilden(ergebnis, liste, bekannte, gespeichert);  // schon gespeichert
  ImportSchueler klein = anna;
  klein.vorname = "anna";  // Gross- und Kleinschreibung unterscheiden
  importliste_bilden(ergebnis, liste, bekannte, klein);
  ImportSchueler anderes_geschlecht = anna;
  anderes_geschlecht.geschlecht = Geschlecht::maennlich;  // gehoert nicht zur Identitaet
  importliste_bilden(ergebnis, liste, bekannte, anderes_geschlecht);

  // anna and klein are imported. The repeated row, the stored pupil and the row that differs only
  // in sex are skipped, and the list keeps the order of arrival.
  EXPECT_EQ(ergebnis.importiert, 2u);
  EXPECT_EQ(ergebnis.uebersprungen, 3u);
  EXPECT_EQ(liste, (std::vector<ImportSchueler>{anna, klein}));
}

// Refused rows carry their reasons in this joined form. The separator stands only between texts,
// so one reason stays unchanged and no reasons give an empty text.
TEST(Importzeile, GruendeVerbinden) {
  struct Fall {
    std::vector<std::string> gruende;
    std::string text;
  };
  const Fall faelle[] = {
      {{}, ""},
      {{"Vorname fehlt"}, "Vorname fehlt"},
      {{"Vorname fehlt", "Klasse fehlt", "Geschlecht fehlt"}, "Vorname fehlt; Klasse fehlt; Geschlecht fehlt"},
      {{"", "Klasse fehlt"}, "Klasse fehlt"},  // vor einem leeren Anfang kein Trenner
  };
  for (const auto& f : faelle) EXPECT_EQ(gruende_verbinden(f.gruende), f.text) << f.text;
}

}  // namespace
}  // namespace kadu_kern
