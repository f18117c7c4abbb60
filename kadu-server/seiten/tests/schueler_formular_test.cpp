// Die Leser der Teilnehmerseiten ohne HTTP: das Formular mit seinen Meldungen, die
// Textform der Vorschaufelder und das Vorlagenobjekt der Behinderungsklassen.
#include "kadu-server/seiten/schueler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace {

using kadu_kern::Geschlecht;
using kadu_server::Formularpaare;
using kadu_server::seiten::lies_teilnehmerformular;
using kadu_server::seiten::Teilnehmerformular;

// An empty form must yield these five messages together. The vector is compared as a whole, so
// wording and order both count.
const std::vector<std::string> AlleFuenf{"Bitte einen Vornamen eingeben.", "Bitte einen Nachnamen eingeben.",
                                         "Bitte eine Klasse eingeben.", "Bitte ein Geschlecht auswählen.",
                                         "Bitte ein Geburtsjahr eingeben."};

// The count n is in characters, not bytes: mal(100, "ß") is 200 bytes and mal(20, "€") is 60 bytes
// in UTF-8. A reader that measured bytes against its limits would fail the boundary case.
std::string mal(std::size_t n, std::string_view zeichen) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += zeichen;
  return text;
}

// The case's own pairs come first and the valid ones are appended behind them, because the reader
// takes the first pair of a name. With {"geschlecht", "m"} the list holds m and later w, and m
// wins. A case can therefore override a field but cannot leave one out.
Formularpaare gueltig_mit(Formularpaare extra) {
  Formularpaare felder = std::move(extra);
  for (auto p : Formularpaare{{"vorname", "Ada"}, {"nachname", "Berg"}, {"klasse", "5a"}, {"geschlecht", "w"},
                              {"geburtsjahr", "2014"}}) {
    // p is a copy of the pair, so it may be moved from; the temporary list lives until the loop
    // ends.
    felder.push_back(std::move(p));
  }
  return felder;
}

TEST(Teilnehmerformular, EingabenUndIhreMeldungen) {
  struct Fall {
    std::string titel;
    Formularpaare felder;  // vor einem gueltigen Formular: bei doppelten Namen zaehlt das erste
    std::vector<std::string> fehler;
    // Nur die Felder, auf die es im Fall ankommt.
    std::function<void(const Teilnehmerformular&)> pruefe = [](const Teilnehmerformular&) {};
  };
  // The third entry is the complete list of expected messages, so an empty one also asserts that
  // the input raises no complaint. A case without a function checks nothing beyond the messages.
  const Fall faelle[] = {
      {"gueltig, getrimmt", {{"vorname", "  Ada "}, {"klasse", " 3a "}, {"geburtsjahr", " 2014 "}}, {},
       [](const Teilnehmerformular& f) {
         EXPECT_EQ(f.vorname, "Ada");
         EXPECT_EQ(f.klasse, "3a");
         EXPECT_EQ(f.geburtsjahr, 2014);
         EXPECT_EQ(f.geschlecht, Geschlecht::weiblich);
         EXPECT_FALSE(f.divers);
       }},
      {"Jahr mit Buchstabe", {{"geburtsjahr", "20a4"}}, {"Das Geburtsjahr muss eine Zahl sein."},
       [](const Teilnehmerformular& f) { EXPECT_EQ(f.geburtsjahr, std::nullopt); }},
      {"Jahr ohne Bereichspruefung", {{"geburtsjahr", "-3"}}, {},
       [](const Teilnehmerformular& f) { EXPECT_EQ(f.geburtsjahr, -3); }},
      {"Jahr mit Unterstrich und fremden Ziffern", {{"geburtsjahr", "\u0662\u0660_\u0661\u0664"}}, {},
       [](const Teilnehmerformular& f) { EXPECT_EQ(f.geburtsjahr, 2014); }},
      {"Geschlecht mit Leerzeichen", {{"geschlecht", " w"}}, {"Bitte ein Geschlecht auswählen."}},
      {"Geschlecht gross", {{"geschlecht", "W"}}, {"Bitte ein Geschlecht auswählen."}},
      {"das erste Geschlecht zaehlt", {{"geschlecht", "m"}}, {},
       [](const Teilnehmerformular& f) { EXPECT_EQ(f.geschlecht, Geschlecht::maennlich); }},
      {"divers nur mit on", {{"divers", "true"}}, {}, [](const Teilnehmerformular& f) { EXPECT_FALSE(f.divers); }},
      {"divers on", {{"divers", "on"}}, {}, [](const Teilnehmerformular& f) { EXPECT_TRUE(f.divers); }},
      {"Klasse klein geschrieben gibt keine, ja faellt weg",
       {{"behinderungsklasse", " b2 "}, {"nur_zwei_disziplinen_moeglich", "ja"}}, {},
       [](const Teilnehmerformular& f) {
         // " b2 " is trimmed but its case is not folded, so it matches no class, and this passes
         // without a message. Without a class the "ja" is dropped too, although the same field is
         // kept for class D with "nein".
         EXPECT_EQ(f.behinderungsklasse, std::nullopt);
         EXPECT_EQ(f.nur_zwei_disziplinen_moeglich, std::nullopt);
       }},
      {"Klasse getrimmt, Wahl leer", {{"behinderungsklasse", " D "}, {"nur_zwei_disziplinen_moeglich", ""}}, {},
       [](const Teilnehmerformular& f) {
         // 10 is the zero-based place of D in the order A1 to A6, B1, B2, C1, C2, D, E. Reordering
         // that list would change the number.
         EXPECT_EQ(f.behinderungsklasse, 10);
         EXPECT_EQ(f.nur_zwei_disziplinen_moeglich, std::nullopt);
       }},
      {"Klasse D mit nein", {{"behinderungsklasse", "D"}, {"nur_zwei_disziplinen_moeglich", "nein"}}, {},
       [](const Teilnehmerformular& f) { EXPECT_EQ(f.nur_zwei_disziplinen_moeglich, false); }},
      {"Namen und Klasse an der Grenze, in Zeichen gezaehlt",
       {{"vorname", mal(100, "ß")}, {"nachname", " " + mal(100, "n") + " "}, {"klasse", mal(20, "€")}}, {}},
      {"ein Zeichen zu viel",
       {{"vorname", mal(101, "a")}, {"nachname", mal(101, "ö")}, {"klasse", mal(21, "5")}, {"geschlecht", "x"}},
       {"Vorname ist zu lang (höchstens 100 Zeichen).", "Nachname ist zu lang (höchstens 100 Zeichen).",
        "Klasse ist zu lang (höchstens 20 Zeichen).", "Bitte ein Geschlecht auswählen."}},
      {"Wahl nicht getrimmt", {{"behinderungsklasse", "E"}, {"nur_zwei_disziplinen_moeglich", "ja "}}, {},
       [](const Teilnehmerformular& f) { EXPECT_EQ(f.nur_zwei_disziplinen_moeglich, std::nullopt); }},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.titel);
    const auto f = lies_teilnehmerformular(gueltig_mit(fall.felder));
    EXPECT_EQ(f.fehler, fall.fehler);
    fall.pruefe(f);
  }
  // Alle fuenf Pruefungen laufen, in ihrer Reihenfolge; Leerraum ist leer.
  EXPECT_EQ(lies_teilnehmerformular({}).fehler, AlleFuenf);
  // The values go in without gueltig_mit, because appended valid pairs are not wanted here;
  // geschlecht is simply absent. U+3000 and U+00A0 take several bytes in UTF-8, so trimming has to
  // know Unicode blanks and not just ASCII ones.
  EXPECT_EQ(lies_teilnehmerformular(
                {{"vorname", " \t"}, {"nachname", "\u3000"}, {"klasse", "\u00a0"}, {"geburtsjahr", "  "}})
                .fehler,
            AlleFuenf);
}

// Conversion to the data record yields a value for a complete form and an empty result once the
// year is gone. B2 arrives as 7, its zero-based place among the classes.
TEST(Teilnehmerformular, DatenNurMitGeschlechtUndJahr) {
  auto f = lies_teilnehmerformular(gueltig_mit({{"divers", "on"}, {"behinderungsklasse", "B2"}}));
  auto daten = kadu_server::seiten::schueler_aus_formular(f);
  ASSERT_TRUE(daten);
  EXPECT_EQ(daten->geburtsjahr, 2014);
  EXPECT_EQ(daten->behinderungsklasse, 7);
  EXPECT_TRUE(daten->divers);
  // Clearing the year alone, after a successful conversion of the same form, shows that the empty
  // result below is due to the year.
  f.geburtsjahr.reset();
  EXPECT_FALSE(kadu_server::seiten::schueler_aus_formular(f));
}

TEST(Riegenvorschau, JsonWerteAlsText) {
  using kadu_daten::JsonWert;
  struct Fall {
    std::string json;
    std::string text;
  };
  // Plain notation runs from 0.0001 up to below 1e16; outside that an exponent is used, without
  // plus sign or padding. 18446744073709551615 does not fit a signed 64-bit integer and appears as
  // a rounded floating-point number. A string at the top level loses its quotes, while strings
  // inside an array keep them and the array is written without blanks.
  const Fall faelle[] = {
      {"null", "None"},
      {"true", "True"},
      {"false", "False"},
      {"2012", "2012"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "1.8446744073709552e19"},
      {"2012.0", "2012.0"},
      {"2012.5", "2012.5"},
      {"0.5", "0.5"},
      {"0.0001", "0.0001"},
      {"0.000015", "1.5e-5"},
      {"-0.00001", "-1e-5"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"-0.0", "-0.0"},
      {"\" 5a \"", " 5a "},
      {"[1, \"a\", {\"b\": null}]", "[1,\"a\",{\"b\":null}]"},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.json);
    const auto wert = kadu_daten::lies_json_text(fall.json);
    ASSERT_TRUE(wert);
    EXPECT_EQ(kadu_server::seiten::json_wert_als_text(&*wert), fall.text);
  }
  // A null pointer stands for no value and gives an empty text, unlike the JSON value null, which
  // gives "None".
  EXPECT_EQ(kadu_server::seiten::json_wert_als_text(nullptr), "");
}

TEST(Behinderungsklassen, ObjektFuerDieAuswahlliste) {
  using kadu_server::vorlagen::BehinderungsklassenBeschreibungen;
  const auto objekt = schablone::Wert::objekt(std::make_shared<const BehinderungsklassenBeschreibungen>());
  // Each call builds a fresh environment with one template and passes the same shared object as b.
  // The lambda returns a value, so it uses EXPECT_TRUE: the ASSERT macros need a function
  // returning void. Callers must check the result before reading it.
  auto rendere = [&](std::string_view quelle) {
    schablone::Umgebung u;
    EXPECT_TRUE(u.hinzufuegen("t.txt", quelle));
    return u.rendere("t.txt", schablone::Wert(schablone::Abbildung{{"b", objekt}}));
  };
  // The bar after each entry makes the order and the number of entries part of the comparison.
  auto liste = rendere("{% for k, t in b.items() %}{{ k.value }}={{ t }}|{% endfor %}");
  ASSERT_TRUE(liste) << liste.error().text();
  EXPECT_EQ(*liste,
            "A1=A1 - Leichtbehinderte|A2=A2 - Beinbehinderte, Gehbehinderte|A3=A3 - Beinbehinderte, Rollstuhlfahrer|"
            "A4=A4 - Einseitig Arm- und Beinbehinderte|A5=A5 - Beidseitig Arm- und Beinbehinderte|"
            "A6=A6 - Beidseitig Arm- und Beinbehinderte, Rollstuhlfahrer ohne Fremdantrieb|B1=B1 - Blind|"
            "B2=B2 - Sehbehindert|C1=C1 - Gehörlos|C2=C2 - Schwerhörig|"
            "D=D - Förderschwerpunkt geistige Entwicklung|E=E - Kleinwuchs|");
  // The object prints as "{}" and still counts as true. items can be called as a method but is not
  // visible as an attribute, and an unknown key is undefined rather than an error.
  auto sonst = rendere("{{ b }}|{{ b.items is defined }}|{{ b['x'] is defined }}|{% if b %}wahr{% endif %}");
  ASSERT_TRUE(sonst) << sonst.error().text();
  EXPECT_EQ(*sonst, "{}|False|False|wahr");
  for (const auto quelle : {"{{ b.items(1) }}", "{{ b.keys() }}", "{% for x in b %}{% endfor %}"}) {
    auto fehler = rendere(quelle);
    EXPECT_FALSE(fehler) << quelle;
  }
  // Calling items with an argument is reported as an unknown method, the same kind of error as a
  // wrong name would suggest, not as a separate argument error.
  auto art = rendere("{{ b.items(1) }}");
  ASSERT_FALSE(art);
  EXPECT_EQ(art.error().art, schablone::FehlerArt::UnbekannteMethode);
}

}  // namespace
