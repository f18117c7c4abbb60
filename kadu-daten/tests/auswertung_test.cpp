// Die Auswertung auf echten verschluesselten Veranstaltungsdatenbanken: Summen,
// Schwellen und Fragen im "wettkampf", Plaetze ueber die ganze Veranstaltung im
// "wettbewerb", die Reihenfolge der Teilnehmer und die Fehler der Leser.
#include "kadu-daten/auswertung/auswertung.hpp"

#include "auswertung_hilfen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using kadu_kern::FrageNurZweiDisziplinen;
using kadu_kern::FrageOhneSportprothese;
using kadu_kern::SonderfallFrage;
using kadu_kern::Urkundentyp;

// Names the result list a pupil ended up in, so that one comparison covers all three lists.
enum class Liste { eingestuft, unvollstaendig, nicht_einstufbar };

// Serves both as the expected and as the actual result of one pupil. The defaults suit pupils
// without a classification: sum 0, the lowest certificate and no questions.
struct Erwartung {
  Liste liste;
  std::int64_t gesamt = 0;
  Urkundentyp typ = Urkundentyp::teilnahme;
  std::vector<SonderfallFrage> fragen = {};
};

// Adds one discipline per category to the event. Groups 1 to 4 carry the id of their discipline,
// so a test can write the same number for both. Groups 7 and 8 also belong to the long jump, which
// lets one pupil have several results in a single category.
class Auswertung : public kadu_test::MitVeranstaltung {
 protected:
  void SetUp() override {
    MitVeranstaltung::SetUp();
    disziplin(1, "Sprint", "SPRINT", "50m");
    disziplin(2, "Weitsprung", "SPRUNG");
    disziplin(3, "Wurf", "WURF", "200g");
    disziplin(4, "Ausdauer", "AUSDAUER", "800m");
    for (int d = 1; d <= 4; ++d) riege(d, d, d);
    riege(7, 2, 7);
    riege(8, 2, 8);
  }

  // Liste, Summe, Urkunde und Fragen jedes Teilnehmers der Auswertung.
  static std::map<std::int64_t, Erwartung> ergebnis(const kadu_kern::Auswertung& a) {
    std::map<std::int64_t, Erwartung> je;
    for (const auto& e : a.eingestuft) je[e.schueler_id] = {Liste::eingestuft, e.gesamt, e.urkundentyp};
    for (const auto id : a.unvollstaendig) je[id] = {Liste::unvollstaendig};
    for (const auto id : a.nicht_einstufbar) je[id] = {Liste::nicht_einstufbar};
    // The questions have to come last, because the assignments above replace a pupil's whole
    // record. Were a pupil in none of the three lists, operator[] would add an entry here that
    // looks like eingestuft with sum 0.
    for (const auto& s : a.sonderfaelle) je[s.schueler_id].fragen = s.fragen;
    return je;
  }
};

// Each row is one pupil, and all of them are evaluated in a single run, so they must not influence
// one another. The expected sums follow from the best results: 320, 300, 280 and 150 give 900,
// with the 150 left out. With two disciplines allowed, 300 and 251 make 551, and one and a half
// times that is 826.5, expected as 826. The threshold rows sit on the edge: three times 325 is 975
// and earns a girl of 12 the top certificate, while 974 leaves a boy of 12 at sieger.
TEST_F(Auswertung, WettkampfSummenSchwellenUndFragen) {
  struct Fall {
    const char* name;
    std::int64_t id;
    std::string_view geschlecht;
    std::int64_t geburtsjahr;
    std::string_view behinderung;
    std::string_view nur_zwei;
    // (Riege, Punkte, ohne Sportprothese)
    std::vector<std::tuple<std::int64_t, std::string_view, std::string_view>> teilnahmen;
    Erwartung erwartet;
  };
  // This question concerns the pupil as a whole and so carries no number. The prosthesis questions
  // name the group they refer to, 7 or 8.
  const SonderfallFrage nur_zwei{std::nullopt, std::string(FrageNurZweiDisziplinen)};
  const Fall faelle[] = {
      {"vier Kategorien", 1, "W", 2014, "NULL", "NULL",
       {{1, "320", "NULL"}, {2, "300", "NULL"}, {3, "280", "NULL"}, {4, "150", "NULL"}},
       {Liste::eingestuft, 900, Urkundentyp::sieger}},
      {"Behinderungsklasse, zwei Kategorien, drei Wertungen", 2, "W", 2014, "'A1'", "NULL",
       {{1, "300", "NULL"}, {2, "280", "0"}, {7, "260", "0"}},
       {Liste::eingestuft, 840, Urkundentyp::sieger}},
      {"dasselbe ohne Behinderungsklasse", 3, "W", 2014, "NULL", "NULL",
       {{1, "300", "NULL"}, {2, "280", "NULL"}, {7, "260", "NULL"}},
       {Liste::unvollstaendig}},
      {"nur zwei Disziplinen: ja", 4, "M", 2014, "NULL", "1", {{1, "300", "NULL"}, {3, "251", "NULL"}},
       {Liste::eingestuft, 826, Urkundentyp::sieger}},
      {"nur zwei Disziplinen: nein, keine Frage", 5, "M", 2014, "'B1'", "0", {{1, "300", "NULL"}, {3, "251", "NULL"}},
       {Liste::unvollstaendig}},
      {"nur zwei Disziplinen: offen", 6, "M", 2014, "'B1'", "NULL", {{1, "300", "NULL"}, {3, "251", "NULL"}},
       {Liste::unvollstaendig, 0, Urkundentyp::teilnahme, {nur_zwei}}},
      {"Behinderungsklasse ohne jede Wertung", 7, "M", 2014, "'C1'", "NULL", {{1, "NULL", "NULL"}},
       {Liste::unvollstaendig, 0, Urkundentyp::teilnahme, {nur_zwei}}},
      {"zwei Weitsprünge ohne Antwort zur Prothese", 8, "W", 2014, "'A2'", "0",
       {{7, "NULL", "NULL"}, {8, "NULL", "NULL"}, {2, "NULL", "1"}},
       {Liste::unvollstaendig, 0, Urkundentyp::teilnahme,
        {{7, std::string(FrageOhneSportprothese)}, {8, std::string(FrageOhneSportprothese)}}}},
      {"dieselben Weitsprünge ohne Behinderungsklasse", 9, "W", 2014, "NULL", "NULL",
       {{7, "NULL", "NULL"}, {8, "NULL", "NULL"}},
       {Liste::unvollstaendig}},
      {"7 Jahre", 10, "W", 2019, "NULL", "NULL", {{1, "900", "NULL"}, {2, "900", "NULL"}, {3, "900", "NULL"}},
       {Liste::nicht_einstufbar}},
      {"8 Jahre: erste Zeile", 11, "M", 2018, "NULL", "NULL",
       {{1, "200", "NULL"}, {2, "200", "NULL"}, {3, "175", "NULL"}},
       {Liste::eingestuft, 575, Urkundentyp::ehren}},
      {"30 Jahre: Zeile von 20", 12, "M", 1996, "NULL", "NULL",
       {{1, "500", "NULL"}, {2, "500", "NULL"}, {3, "549", "NULL"}},
       {Liste::eingestuft, 1549, Urkundentyp::sieger}},
      {"Mädchen, 12, genau 975", 13, "W", 2014, "NULL", "NULL",
       {{1, "325", "NULL"}, {2, "325", "NULL"}, {3, "325", "NULL"}},
       {Liste::eingestuft, 975, Urkundentyp::ehren}},
      {"Junge, 12, 974", 14, "M", 2014, "NULL", "NULL", {{1, "325", "NULL"}, {2, "325", "NULL"}, {3, "324", "NULL"}},
       {Liste::eingestuft, 974, Urkundentyp::sieger}},
      {"Junge, 12, 749", 15, "M", 2014, "NULL", "NULL", {{1, "250", "NULL"}, {2, "250", "NULL"}, {3, "249", "NULL"}},
       {Liste::eingestuft, 749, Urkundentyp::teilnahme}},
      {"0 Punkte zaehlen", 16, "W", 2014, "NULL", "NULL", {{1, "0", "NULL"}, {2, "0", "NULL"}, {3, "0", "NULL"}},
       {Liste::eingestuft, 0, Urkundentyp::teilnahme}},
  };
  // Runs on across all rows. The two open long jumps of pupil 8 get the ids 18 and 19 this way, so
  // the 7 and 8 expected in the questions can be told apart from participation ids.
  std::int64_t teilnahme_id = 1;
  for (const auto& f : faelle) {
    schueler(f.id, "5a", f.geschlecht, f.geburtsjahr, f.behinderung, f.nur_zwei);
    for (const auto& [riege, punkte, prothese] : f.teilnahmen) {
      // Performance and points are present or absent together: "NULL" points also leave the
      // performance NULL, which stands for a participation without a result.
      teilnahme(teilnahme_id++, f.id, riege, punkte == "NULL" ? "NULL" : "1.0", punkte, prothese);
    }
  }
  const auto je = ergebnis(auswerten());
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Has to hold before at() is called below, which would throw for a pupil who is in no list.
    ASSERT_TRUE(je.contains(f.id));
    const auto& e = je.at(f.id);
    EXPECT_EQ(e.liste, f.erwartet.liste);
    EXPECT_EQ(e.fragen, f.erwartet.fragen);
    // Sum and certificate belong to classified pupils; for the other two lists the record holds
    // just the defaults.
    if (f.erwartet.liste == Liste::eingestuft) {
      EXPECT_EQ(e.gesamt, f.erwartet.gesamt);
      EXPECT_EQ(e.typ, f.erwartet.typ);
    }
  }
  // Together with the lookup of each pupil above, the equal count rules out extra pupils in the
  // result.
  EXPECT_EQ(je.size(), std::size(faelle));
}

// Pupil 1 has three categories with 300 each and is classified. Pupil 2 has two usable results,
// and the two added below must not count: with four results in two categories the disability class
// would be enough for a sum, and the pupil would leave the incomplete list.
TEST_F(Auswertung, NurNutzbareTeilnahmenUndNurGegebeneTeilnehmerInIhrerReihenfolge) {
  schueler(1, "5a", "W", 2014);
  // Mit Behinderungsklasse ergaeben vier Wertungen in zwei Kategorien eine Summe.
  schueler(2, "5a", "W", 2014, "'A1'", "0");
  teilnahme(1, 1, 1, "1", "300");
  teilnahme(2, 1, 2, "1", "300");
  teilnahme(3, 1, 3, "1", "300");
  teilnahme(4, 2, 1, "1", "300");
  teilnahme(5, 2, 3, "1", "300");
  // Aus einem eingespielten Archiv: eine Riege ohne Disziplin und eine Teilnahme ohne Riege.
  sql("PRAGMA foreign_keys = OFF");
  // Discipline 99 does not exist, and neither does group 77 used further down. Both inserts rely
  // on the foreign key check having been switched off just before.
  riege(20, 99, 20);
  teilnahme(6, 2, 20, "1", "300");
  teilnahme(7, 2, 77, "1", "300");

  auto alle_schueler = alle();
  std::reverse(alle_schueler.begin(), alle_schueler.end());
  kadu_daten::Schueler unbekannt;
  // Id 404 has no row in the database. The checks below require that it turns up neither among the
  // classified nor among the incomplete pupils.
  unbekannt.id = 404;
  alle_schueler.push_back(unbekannt);
  const auto a = auswerten(kadu_kern::Wertungssystem::wettkampf, alle_schueler);
  ASSERT_EQ(a.eingestuft.size(), 1u);
  EXPECT_EQ(a.eingestuft[0].schueler_id, 1);
  EXPECT_EQ(a.unvollstaendig, (std::vector<std::int64_t>{2}));

  // Eine leere Liste ergibt vier leere Listen, in beiden Systemen.
  for (const auto system : {kadu_kern::Wertungssystem::wettkampf, kadu_kern::Wertungssystem::wettbewerb}) {
    // Passing the vector explicitly matters: leaving the argument out would evaluate everyone.
    const auto leer = auswerten(system, std::vector<kadu_daten::Schueler>{});
    EXPECT_TRUE(leer.eingestuft.empty() && leer.unvollstaendig.empty() && leer.nicht_einstufbar.empty() &&
                leer.sonderfaelle.empty());
  }
}

// Compares one evaluation of everybody with an evaluation of each pupil alone. If places were
// worked out among the given pupils, a pupil evaluated alone would come first everywhere. Pupil 1,
// who has the weakest performance in each discipline, would then differ from the overall result.
TEST_F(Auswertung, WettbewerbPlatziertImmerUeberDieGanzeVeranstaltung) {
  // Fuenf Maedchen der 5a mit je einer Leistung in jeder Kategorie, eine ohne Lauf.
  for (std::int64_t s = 1; s <= 5; ++s) {
    schueler(s, "5a", "W", 2014);
    for (std::int64_t d = 1; d <= 4; ++d) {
      // Pupil 5 lacks the endurance run and so has three of the four categories, which is not
      // enough for a classification here.
      if (s == 5 && d == 4) continue;
      // The performance is 10 * s + d, so pupil 3 throws 33 and pupil 4 throws 43. No two pupils
      // tie in a discipline, and since larger is better in all four, the order is the same in
      // each.
      teilnahme(s * 10 + d, s, d, std::to_string(10 * s + d));
    }
  }
  // Pupil 6 has no participation at all and is still expected in the incomplete list.
  schueler(6, "5b", "W", 2014);
  const auto ganz = auswerten(kadu_kern::Wertungssystem::wettbewerb);
  EXPECT_TRUE(ganz.nicht_einstufbar.empty());
  EXPECT_TRUE(ganz.sonderfaelle.empty());
  ASSERT_EQ(ganz.eingestuft.size(), 4u);
  EXPECT_EQ(ganz.unvollstaendig, (std::vector<std::int64_t>{5, 6}));

  for (const auto& s : alle()) {
    SCOPED_TRACE(s.id);
    const auto allein = auswerten(kadu_kern::Wertungssystem::wettbewerb, std::vector<kadu_daten::Schueler>{s});
    const auto im_ganzen = std::find_if(ganz.eingestuft.begin(), ganz.eingestuft.end(),
                                        [&](const auto& e) { return e.schueler_id == s.id; });
    // Taken by pupils 5 and 6, who must stay incomplete when evaluated alone.
    if (im_ganzen == ganz.eingestuft.end()) {
      EXPECT_TRUE(allein.eingestuft.empty());
      EXPECT_EQ(allein.unvollstaendig, (std::vector<std::int64_t>{s.id}));
    } else {
      ASSERT_EQ(allein.eingestuft.size(), 1u);
      // Compares the complete entry, so points and certificate have to agree as well as the id.
      EXPECT_EQ(allein.eingestuft[0], *im_ganzen);
    }
  }
}

TEST_F(Auswertung, TeilnehmerfolgeUndFehlerDerLeser) {
  schueler(1, "10a", "W", 2014, "NULL", "NULL", "Bauer", "Anna");
  schueler(2, "10a", "W", 2014, "NULL", "NULL", "Ärger", "Ida");
  schueler(3, "5b", "M", 2014, "NULL", "NULL", "Zander", "Zoe");
  schueler(4, "10a", "W", 2014, "NULL", "NULL", "arger", "Ida");
  std::vector<std::int64_t> ids;
  for (const auto& s : alle()) ids.push_back(s.id);
  // Classes sort by number: 5b precedes 10a, although plain text order would put "10a" first.
  // Within 10a, arger and Ärger come before Bauer, while byte order would place both after it,
  // since lower case letters and the umlaut have higher byte values than B.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4, 2, 1}));

  // Ein gespeicherter Text, der kein Wert seiner Spalte ist, beendet die Auswertung.
  sql("UPDATE disziplin SET kategorie = 'Sprint' WHERE id = 1");
  // The evaluation is called directly here because auswerten() would record the wanted error as a
  // test failure.
  const kadu_kern::Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel"};
  // Reading the pupils still succeeds, so the error below comes from the evaluation and its look
  // at the disciplines.
  const auto schueler = alle();
  auto a = kadu_daten::auswertung_berechnen(db(), grundlage(modus), schueler);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().art(), kadu_daten::DatenFehlerArt::Wert);
  // The diagnosis has to name table and column, so that the faulty row can be found in a real
  // database.
  EXPECT_NE(a.error().diagnose().find("disziplin.kategorie"), std::string::npos) << a.error().diagnose();

  // Das Wettkampfjahr kommt mit der Veranstaltung, auch im "wettbewerb": ohne
  // Veranstaltungsliste keine Veranstaltung, obwohl die offene Datenbank noch lesbar waere.
  sql("UPDATE disziplin SET kategorie = 'SPRINT' WHERE id = 1");
  std::filesystem::rename(ordner() / "veranstaltungen", ordner() / "weg");
  // A plain file now has the name of the folder. Reading the list therefore hits a file error, not
  // the case of a folder that is simply absent.
  kadu_test::schreibe(ordner() / "veranstaltungen", "kein Ordner");
  auto ohne = kadu_daten::lade_aktive_veranstaltung(ablage());
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().art(), kadu_daten::DatenFehlerArt::Datei) << ohne.error().vollstaendig();
}

}  // namespace
