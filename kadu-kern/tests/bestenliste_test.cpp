// Die Bestenlisten einer Gruppe und die Gruppen selbst, ueber geladenen Zeilen.
#include "kadu-kern/bestenliste.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace {

using kadu_kern::Disziplin;
using kadu_kern::Geschlecht;
using kadu_kern::Kategorie;
using kadu_kern::Schueler;
using kadu_kern::Teilnahme;
using kadu_kern::Urkundentyp;
using kadu_kern::Wertungsrichtung;
using kadu_kern::Wertungssystem;

// The narrow no-break space expected between number and unit. An ordinary space in its place would
// fail the text comparisons.
const std::string S = "\u202F";

// Eine kleine Veranstaltung im Speicher: Disziplinen, je eine Riege dazu (gleiche id)
// und Teilnahmen mit fortlaufender id.
class Listen : public ::testing::Test {
 protected:
  // Everyone is in class 5a and is named after the id, so participants differ only in what a test
  // sets. The returned reference stays valid while more are added, but not after
  // schueler_.clear().
  Schueler& teilnehmer(std::int64_t id, Geschlecht g = Geschlecht::maennlich,
                       std::optional<std::uint8_t> behinderung = std::nullopt) {
    Schueler s;
    s.id = id;
    s.nachname = "N" + std::to_string(id);
    s.klasse = "5a";
    s.geschlecht = g;
    s.behinderungsklasse = behinderung;
    return schueler_.emplace_back(std::move(s));
  }
  // The group created along with it has the same id, which lets leistung() use a discipline id
  // directly as riege_id. Sex and age range of the discipline keep their defaults, so a test tells
  // boys' and girls' disciplines apart by config_key alone.
  void disziplin(std::int64_t id, std::string name, std::optional<std::string> kennwert, Kategorie k,
                 Wertungsrichtung r, std::string config_key = "", std::string einheit = "sekunden") {
    Disziplin d;
    d.id = id;
    d.name = std::move(name);
    d.kennwert = std::move(kennwert);
    d.kategorie = k;
    d.wertungsrichtung = r;
    d.config_key = std::move(config_key);
    d.einheit = std::move(einheit);
    daten_.disziplinen.push_back(d);
    kadu_kern::Riege riege;
    riege.id = id;
    riege.disziplin_id = id;
    daten_.riegen.push_back(riege);
  }
  // Call disziplin() with this id first, since the result reaches its discipline through the group
  // created there. A second call for the same participant and discipline adds another row and
  // replaces nothing.
  void leistung(std::int64_t schueler_id, std::int64_t disziplin_id, double wert) {
    Teilnahme t;
    t.id = static_cast<std::int64_t>(daten_.teilnahmen.size()) + 1;
    t.schueler_id = schueler_id;
    t.riege_id = disziplin_id;
    t.leistung = wert;
    daten_.teilnahmen.push_back(t);
  }
  // Puts sum and certificate straight into the evaluation, so list tests need no points and the
  // two values need not match each other.
  void einstufung(std::int64_t id, std::int64_t gesamt, Urkundentyp typ = Urkundentyp::teilnahme) {
    auswertung_.eingestuft.push_back({id, gesamt, typ});
  }

  kadu_kern::Bestenlistengruppe listen(Wertungssystem wertungssystem = Wertungssystem::wettkampf, bool top10 = false) {
    // The context is built anew on each call, so a test can change daten_ or auswertung_ and call
    // listen() again to see the effect.
    kontext_ = kadu_kern::bestenlistenkontext(daten_, auswertung_, wertungssystem);
    std::vector<const Schueler*> mitglieder;
    for (const auto& s : schueler_) mitglieder.push_back(&s);
    return kadu_kern::bestenliste_gruppe(mitglieder, kontext_, top10);
  }

  // A deque leaves existing elements where they are when one is appended. The lists hold pointers
  // to these participants, and a growing vector could move them and leave those pointers dangling.
  std::deque<Schueler> schueler_;
  kadu_kern::Veranstaltungsdaten daten_;
  kadu_kern::Auswertung auswertung_;
  kadu_kern::Bestenlistenkontext kontext_;
};

// Works for the entries of all three kinds of list, as long as they have a rang.
template <class Eintrag>
std::vector<std::int64_t> raenge(const std::vector<Eintrag>& liste) {
  std::vector<std::int64_t> r;
  for (const auto& e : liste) r.push_back(e.rang);
  return r;
}
template <class Eintrag>
std::vector<std::int64_t> ids(const std::vector<Eintrag>& liste) {
  std::vector<std::int64_t> r;
  for (const auto& e : liste) r.push_back(e.schueler->id);
  return r;
}

TEST_F(Listen, GesamtUndUrkundenlisteNachSummeMitStellenUndGeteiltenRaengen) {
  for (std::int64_t id = 1; id <= 5; ++id) teilnehmer(id);
  einstufung(2, 1100, Urkundentyp::sieger);
  einstufung(1, 900);
  einstufung(4, 1200, Urkundentyp::ehren);
  einstufung(3, 1100, Urkundentyp::sieger);
  const auto l = listen();
  // Participant 5 has no evaluation and therefore appears in neither list.
  EXPECT_EQ(ids(l.gesamt), (std::vector<std::int64_t>{4, 2, 3, 1}));
  EXPECT_EQ(raenge(l.gesamt), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ids(l.urkundenliste), (std::vector<std::int64_t>{4, 2, 3, 1}));
  // Participants 2 and 3 both have 1100. The certificate list gives them rank 2 together and goes
  // on with 4, whereas the overall list above simply numbers its positions.
  EXPECT_EQ(raenge(l.urkundenliste), (std::vector<std::int64_t>{1, 2, 2, 4}));
  EXPECT_EQ(l.urkundenliste[1].urkundentyp, Urkundentyp::sieger);
  EXPECT_TRUE(l.je_disziplin.empty());

  // Im "wettbewerb" ist die kleinste Summe die beste.
  auswertung_.eingestuft = {{1, 12, Urkundentyp::teilnahme}, {2, 7, Urkundentyp::ehren}, {3, 9, Urkundentyp::sieger}};
  EXPECT_EQ(ids(listen(Wertungssystem::wettbewerb).gesamt), (std::vector<std::int64_t>{2, 3, 1}));
}

TEST_F(Listen, BesteZehnBehaltenDieGleichaufMitDemZehnten) {
  struct Fall {
    std::vector<std::int64_t> summen;
    std::size_t gesamt;
  };
  // In the first case the tenth sum is 50 and two more 50s follow, so 12 entries remain and 40 and
  // 30 drop out. The other two cases have nothing to cut: exactly ten entries, and fewer than ten.
  const Fall faelle[] = {
      {{140, 130, 120, 110, 100, 90, 80, 70, 60, 50, 50, 50, 40, 30}, 12},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10},
      {{5, 5, 5}, 3},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.summen.size());
    // The ids start at 1 again in each case, so participants and sums of the previous case must go
    // first, or ids would occur twice.
    schueler_.clear();
    auswertung_ = {};
    for (std::size_t i = 0; i < f.summen.size(); ++i) {
      teilnehmer(static_cast<std::int64_t>(i) + 1);
      einstufung(static_cast<std::int64_t>(i) + 1, f.summen[i]);
    }
    const auto l = listen(Wertungssystem::wettkampf, true);
    EXPECT_EQ(l.gesamt.size(), f.gesamt);
    // The limit does not apply to the certificate list: all 14 entries of the first case stay in
    // it.
    EXPECT_EQ(l.urkundenliste.size(), f.summen.size());
  }
}

TEST_F(Listen, DisziplinlistenNachNameUndKennwertMitFaktorenUndTexten) {
  // Entered out of order on purpose of the check below: 75m comes before 50m here and after it in
  // the result. Disciplines 2 and 3 share name and kennwert and end up in one list, although their
  // keys differ.
  disziplin(1, "Sprint", "75m", Kategorie::sprint, Wertungsrichtung::kleiner_ist_besser, "sprint_75m_m_13_14");
  disziplin(2, "Sprint", "50m", Kategorie::sprint, Wertungsrichtung::kleiner_ist_besser, "sprint_50m_m_9_12");
  disziplin(3, "Sprint", "50m", Kategorie::sprint, Wertungsrichtung::kleiner_ist_besser, "sprint_50m_w_9_12");
  disziplin(4, "Weitsprung", std::nullopt, Kategorie::sprung, Wertungsrichtung::groesser_ist_besser, "gibt_es_nicht",
            "meter");
  disziplin(5, "Weitsprung", "", Kategorie::sprung, Wertungsrichtung::groesser_ist_besser, "", "meter");
  disziplin(6, "Wurf", "3,5kg", Kategorie::wurf, Wertungsrichtung::groesser_ist_besser, "", "meter");

  teilnehmer(1);                                 // ohne Klasse
  teilnehmer(2, Geschlecht::maennlich, 0);       // A1: Sprint der Jungen mal 0,95
  teilnehmer(3, Geschlecht::weiblich);
  teilnehmer(4, Geschlecht::weiblich);
  teilnehmer(5, Geschlecht::weiblich, 1);        // A2: "3,5kg" ist kein bekanntes Geraet, kein Faktor
  leistung(1, 2, 8.6);
  leistung(2, 2, 9.0);
  leistung(3, 3, 7.9);
  leistung(4, 3, 7.9);
  leistung(1, 1, 11.0);
  leistung(1, 4, 3.1);
  leistung(2, 4, 3.55);
  // A second row for participant 2 in the same discipline. As larger is better here, infinity
  // sorts to the front, ahead of 3.55 and 3.1.
  leistung(2, 4, std::numeric_limits<double>::infinity());
  leistung(3, 5, 2.0);
  leistung(5, 6, 5.0);
  leistung(3, 6, 5.5);

  const auto l = listen();
  std::vector<std::string> namen;
  for (const auto& d : l.je_disziplin) namen.push_back(d.disziplin_name);
  // Weitsprung appears twice because a missing kennwert and an empty one are kept apart. The
  // missing one comes first.
  EXPECT_EQ(namen, (std::vector<std::string>{"Sprint 50m", "Sprint 75m", "Weitsprung", "Weitsprung", "Wurf 3,5kg"}));

  // Maedchen und Jungen in einer Liste; 9,0 mal 0,95 liegt vor 8,6, gezeigt wird 9,0.
  const auto& sprint = l.je_disziplin[0];
  // The factor turns 9.0 into 8.55, just ahead of 8.6. The two equal times of 7.9 still get ranks
  // 1 and 2, since these lists number positions.
  EXPECT_EQ(ids(sprint.eintraege), (std::vector<std::int64_t>{3, 4, 2, 1}));
  EXPECT_EQ(raenge(sprint.eintraege), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(sprint.eintraege[2].leistung, 9.0);
  // With a known config_key the text has one decimal and the short unit, while einheit of the list
  // keeps the word from the row.
  EXPECT_EQ(sprint.eintraege[2].leistung_text, "9,0" + S + "s");
  EXPECT_EQ(sprint.einheit, "sekunden");

  // Ohne Konfiguration: kuerzester Text mit Komma und die Einheit der Zeile; zwei
  // Teilnahmen sind zwei Eintraege, eine unendliche Leistung hat keinen Wert.
  const auto& weit = l.je_disziplin[2];
  // Checked with ASSERT because the lines below index into the entries and would read past the end
  // of a shorter list.
  ASSERT_EQ(weit.eintraege.size(), 3u);
  EXPECT_EQ(ids(weit.eintraege), (std::vector<std::int64_t>{2, 2, 1}));
  EXPECT_FALSE(weit.eintraege[0].leistung.has_value());
  EXPECT_EQ(weit.eintraege[1].leistung_text, "3,55" + S + "meter");
  EXPECT_EQ(ids(l.je_disziplin[3].eintraege), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(ids(l.je_disziplin[4].eintraege), (std::vector<std::int64_t>{3, 5}));

  // Im "wettbewerb" zaehlt der erfasste Wert.
  EXPECT_EQ(ids(listen(Wertungssystem::wettbewerb).je_disziplin[0].eintraege), (std::vector<std::int64_t>{3, 4, 1, 2}));

  // Die besten zehn im Sprint 75m: der zehnte (10,40 mit Faktor, eingeordnet als
  // 9,88) und der elfte (10,40 ohne) sind am erfassten Wert gleichauf.
  for (std::int64_t id = 10; id <= 18; ++id) {
    // Nine times from 9.0 to 9.8 fill the first nine places. Participant 1 with 11.0 from above is
    // still in the list and has to drop out.
    teilnehmer(id);
    leistung(id, 1, 9.0 + 0.1 * static_cast<double>(id - 10));
  }
  teilnehmer(21, Geschlecht::maennlich, 0);
  leistung(21, 1, 10.40);
  teilnehmer(22);
  leistung(22, 1, 10.40);
  const auto kurz = listen(Wertungssystem::wettkampf, true);
  const auto& sprint75 = kurz.je_disziplin[1];
  // The order uses 9.88 for participant 21, but the cut compares the measured 10.40 with that of
  // participant 22, so both stay. Comparing the values with factor would leave only ten.
  ASSERT_EQ(sprint75.eintraege.size(), 11u);
  EXPECT_EQ(sprint75.eintraege[9].schueler->id, 21);
  EXPECT_EQ(sprint75.eintraege[10].schueler->id, 22);
}

TEST(Gruppen, SchluesselBeschriftungUndReihenfolge) {
  auto s = [](std::int64_t id, std::string klasse, std::int64_t jahr, Geschlecht g = Geschlecht::weiblich) {
    Schueler x;
    x.id = id;
    x.klasse = std::move(klasse);
    x.geburtsjahr = jahr;
    x.geschlecht = g;
    return x;
  };
  // Die Klassen einer Schule mit Oberstufe und den Schreibweisen einer Importdatei.
  const std::vector<Schueler> alle{s(1, "10a", 2013),       s(2, "5b", 2013, Geschlecht::maennlich),
                                   s(3, "05c", 2012),       s(4, "Sportklasse", 2012),
                                   s(5, "5a", 2014, Geschlecht::maennlich), s(6, "EF", 2009),
                                   s(7, "Q1", 2008),        s(8, "Kl. 7c", 2012),
                                   s(9, "5 a", 2014),       s(10, "Q2", 2007),
                                   s(11, " 7c", 2012)};
  using kadu_kern::Gruppierung;
  struct Fall {
    Gruppierung gruppierung;
    std::vector<std::string> namen;
    std::vector<std::vector<std::int64_t>> mitglieder;
  };
  // Classes starting with a digit come before those starting with text, so " 7c" with its leading
  // space follows "10a". "05c" counts as 5 and comes after "5b". For the class level leading space
  // is skipped, so " 7c" belongs to level 7, but "Kl. 7c" starts with letters and has none. Within
  // a group the members keep the order of the input.
  const Fall faelle[] = {
      {Gruppierung::klasse,
       {"5 a", "5a", "5b", "05c", "10a", " 7c", "EF", "Kl. 7c", "Q1", "Q2", "Sportklasse"},
       {{9}, {5}, {2}, {3}, {1}, {11}, {6}, {8}, {7}, {10}, {4}}},
      // Wer keine Klassenstufe hat, steht in einer eigenen Gruppe am Ende, keiner faellt weg.
      {Gruppierung::klassenstufe,
       {"Klassenstufe 5", "Klassenstufe 7", "Klassenstufe 10", "Ohne Klassenstufe"},
       {{2, 3, 5, 9}, {11}, {1}, {4, 6, 7, 8, 10}}},
      {Gruppierung::geburtsjahr,
       {"Jahrgang 2007", "Jahrgang 2008", "Jahrgang 2009", "Jahrgang 2012", "Jahrgang 2013", "Jahrgang 2014"},
       {{10}, {7}, {6}, {3, 4, 8, 11}, {1, 2}, {5, 9}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(kadu_kern::text(f.gruppierung)));
    const auto gruppen = kadu_kern::bilde_gruppen(alle, f.gruppierung);
    std::vector<std::string> namen;
    std::vector<std::vector<std::int64_t>> mitglieder;
    for (const auto& g : gruppen) {
      // A group carries only its key; the label shown depends on the kind of grouping as well, so
      // both are passed.
      namen.push_back(kadu_kern::gruppenname(g.schluessel, f.gruppierung));
      std::vector<std::int64_t> m;
      for (const Schueler* x : g.mitglieder) m.push_back(x->id);
      mitglieder.push_back(std::move(m));
    }
    EXPECT_EQ(namen, f.namen);
    EXPECT_EQ(mitglieder, f.mitglieder);
  }

  // Copies the first group out of the returned list, which is gone after this line. Its members
  // point to participants in alle, which lives until the end of the test.
  const auto stufe5 = kadu_kern::bilde_gruppen(alle, Gruppierung::klassenstufe).front();
  const auto geteilt = kadu_kern::geschlechtergruppen(stufe5.mitglieder);
  ASSERT_EQ(geteilt.size(), 2u);
  // Girls come first, although the first member of this level, id 2, is a boy.
  EXPECT_EQ(geteilt[0].anzeige, "weiblich");
  EXPECT_EQ(geteilt[1].anzeige, "männlich");
  EXPECT_EQ(geteilt[0].mitglieder.size(), 2u);
  EXPECT_EQ(geteilt[1].mitglieder.size(), 2u);
  const std::vector<const Schueler*> nur_jungen{&alle[1]};
  // A sex without members gets no group, so callers must not count on two.
  ASSERT_EQ(kadu_kern::geschlechtergruppen(nur_jungen).size(), 1u);
  EXPECT_EQ(kadu_kern::geschlechtergruppen(nur_jungen)[0].anzeige, "männlich");
}

}  // namespace
