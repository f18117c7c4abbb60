/*
 * Runs autosave requests through the same steps as the endpoint, from JSON over reading and saving
 * to the response text, against a real encrypted database. The helper speichere joins these steps,
 * and the fixture offers them from the participant page and from the Riege page, so many tests run
 * once for either side. Besides the stored row, the tests look at the change history, the
 * recalculated points and places, and the change mark that guards against overwriting. The last
 * part sends requests from several threads with their own connections and fixes their order with a
 * held write lock.
 */
#include "kadu-daten/erfassung/autosave.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schreibreihe.hpp"
#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"
#include "testhilfen/prozess.hpp"

#include "kadu-daten/tests/erfassung_hilfen.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kadu_test {
namespace {

using kadu_daten::AutosaveAuftrag;
using kadu_daten::ErfassungsFehlerArt;
using kadu_kern::Wertungssystem;

// Ordinary scoring with sprint times in tenths; most helper calls use it as their default.
const kadu_kern::Wertungsmodus Zehntel{.sprint_messgenauigkeit = "zehntel"};
// The same precision, but results are ranked by place instead of being scored with points.
const kadu_kern::Wertungsmodus Wettbewerb{.sprint_messgenauigkeit = "zehntel",
                                          .wertungssystem = kadu_kern::Wertungssystem::wettbewerb};

// Eine Ablehnung, wie der Endpunkt sie beantwortet: die des Speichers oder, bei
// Werten, die kein Text sind, die der Anfrage.
class ErfassungsFehler {
 public:
  // Wraps a refusal that came from the storage.
  explicit ErfassungsFehler(kadu_daten::ErfassungsFehler fehler) : fehler_(std::move(fehler)) {}
  // The refusal for values that could not be read. It carries no storage error, and the methods
  // below answer such an object with status 400 and the fixed text.
  static ErfassungsFehler ungueltige_anfrage() { return ErfassungsFehler(); }

  unsigned status() const { return fehler_ ? kadu_server::seiten::autosave_fehler_status(*fehler_) : 400; }
  std::string text() const {
    return fehler_ ? kadu_server::seiten::autosave_fehler_text(*fehler_)
                   : std::string(kadu_server::seiten::UngueltigeAnfrageText);
  }
  // Internal errors are the one kind that is not answered as JSON.
  bool als_json() const { return !fehler_ || fehler_->art != ErfassungsFehlerArt::Intern; }
  nlohmann::json json() const {
    return fehler_ ? kadu_server::seiten::autosave_fehler_json(*fehler_) : nlohmann::json{{"fehler", text()}, {"ok", false}};
  }
  std::string diagnose() const { return fehler_ ? fehler_->diagnose() : "Ungueltig"; }

 private:
  // Private, so that an object without a storage error can be made through ungueltige_anfrage
  // alone.
  ErfassungsFehler() = default;
  // Empty means the request itself was invalid and the storage was never asked.
  std::optional<kadu_daten::ErfassungsFehler> fehler_;
};
using Ausgang = std::expected<kadu_daten::AutosaveAntwort, ErfassungsFehler>;

// Das Anfrageobjekt, wie der Endpunkt es liest; nicht lesbare Werte lehnt er vor dem Speicher ab.
struct Eingabe {
  kadu_daten::AutosaveEingabe eingabe;
  bool werte_lesbar = true;
};
// The text must be valid JSON, because parse throws otherwise.
Eingabe eingabe(std::string_view json) {
  auto anfrage = kadu_server::seiten::lies_autosave_anfrage(nlohmann::json::parse(json));
  return {std::move(anfrage.eingabe), anfrage.werte_lesbar};
}

// Vorbereiten und Festschreiben auf einer Verbindung.
Ausgang speichere(kadu_daten::Verbindung& verbindung, const kadu_daten::Datenablage& ablage,
                  std::variant<kadu_daten::VonTeilnehmerseite, kadu_daten::VonRiegenseite> seite, const Eingabe& e,
                  const kadu_kern::Wertungsmodus& modus, const kadu_daten::Aenderungsquelle& quelle) {
  // Refused before the storage is called, so an unreadable value can't change a row or leave a
  // history entry.
  if (!e.werte_lesbar) return std::unexpected(ErfassungsFehler::ungueltige_anfrage());
  auto antwort = autosave_speichern(verbindung, ablage, {std::move(seite), e.eingabe, modus, quelle});
  if (!antwort) return std::unexpected(ErfassungsFehler(std::move(antwort.error())));
  return std::move(*antwort);
}

// Die Antwort, wie der Endpunkt sie schreibt; eine Ablehnung als {"fehler", "ok"}.
std::string als_text(const Ausgang& antwort) {
  // dump writes object keys in alphabetical order. The expected strings in the tests have to list
  // them in that order too.
  if (antwort) return kadu_server::seiten::autosave_antwort_json(*antwort).dump();
  return antwort.error().json().dump();
}

// Fixture with Riege 4, a sprint for class 5a. Anna starts without a result, while her neighbour
// Berta has 9.0 s but no points yet, so Berta's row reveals whether saving Anna's value
// recalculates the whole Riege.
class AutosaveSpeicher : public MitErfassung {
 protected:
  void SetUp() override {
    MitErfassung::SetUp();
    const auto sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    riege_ = riege(sprint, "5a", 4);
    anna_ = schueler("Müller", "Anna", "5a", "W");
    teilnahme_ = teilnahme(anna_, riege_);
    nachbarin_ = teilnahme(schueler("Abel", "Berta", "5a", "W"), riege_, 9.0);
  }

  // A schueler_id of 0 stands for Anna, since a default argument can't refer to the member anna_.
  Ausgang teilnehmerseite(
      std::string_view json, const kadu_kern::Wertungsmodus& modus = Zehntel, std::int64_t schueler_id = 0) {
    return speichere(db(), ablage(), kadu_daten::VonTeilnehmerseite{schueler_id == 0 ? anna_ : schueler_id}, eingabe(json), modus,
                        AmHauptrechner);
  }
  Ausgang riegenseite(
      std::string_view json, const kadu_kern::Wertungsmodus& modus = Zehntel, std::int64_t nummer = 4,
      const kadu_daten::Aenderungsquelle& quelle = AmHauptrechner) {
    return riegenseite_auf(db(), json, modus, nummer, quelle);
  }
  // Loads the Riege on the connection that also saves, as a separate device would. The number must
  // belong to an existing Riege.
  Ausgang riegenseite_auf(
      kadu_daten::Verbindung& verbindung, std::string_view json, const kadu_kern::Wertungsmodus& modus = Zehntel,
      std::int64_t nummer = 4, const kadu_daten::Aenderungsquelle& quelle = AmHauptrechner) {
    auto daten = kadu_daten::riege_laden(verbindung, nummer);
    EXPECT_TRUE(daten && *daten);
    return speichere(verbindung, ablage(), kadu_daten::VonRiegenseite{std::move(**daten)}, eingabe(json), modus, quelle);
  }
  // Builds a request for Anna's Teilnahme with the id as text. The rest is appended as it stands
  // and must bring its own comma: with id 1, the rest `, "wert": "12,3"` gives {"teilnahme_id":
  // "1", "wert": "12,3"}.
  std::string json(std::string_view rest) {
    return R"({"teilnahme_id": ")" + std::to_string(teilnahme_) + "\"" + std::string(rest) + "}";
  }

  std::int64_t riege_ = 0, anna_ = 0, teilnahme_ = 0, nachbarin_ = 0;
};

TEST_F(AutosaveSpeicher, ZwoelfKommaDreiVierBeiHandzeitnahme) {
  // The loop empties the history table directly by SQL, so the table has to exist before the first
  // save.
  ASSERT_TRUE(kadu_daten::erstelle_aenderungsverlauf(db()));
  for (const bool von_der_riege : {false, true}) {
    SCOPED_TRACE(von_der_riege ? "Riegenseite" : "Teilnehmerseite");
    sql("DELETE FROM aenderungsverlauf");
    // Clears the points of the neighbour as well. Otherwise the second pass would find those from
    // the first and prove nothing.
    sql("UPDATE teilnahme SET punkte = NULL");
    sql("UPDATE teilnahme SET leistung = NULL WHERE id = " + std::to_string(teilnahme_));
    const auto anfrage = json(R"(, "wert": "12,34")");
    const auto antwort = von_der_riege ? riegenseite(anfrage) : teilnehmerseite(anfrage);
    ASSERT_TRUE(antwort) << antwort.error().diagnose();
    // Hand timing keeps one decimal, so 12,34 is answered and stored as 12,3.
    EXPECT_EQ(antwort->formatiert, "12,3");
    EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
    EXPECT_EQ(antwort->punkte, zeile(teilnahme_).punkte);
    EXPECT_NE(antwort->punkte, std::nullopt);
    // Die ganze Riege ist nachgerechnet.
    EXPECT_NE(zeile(nachbarin_).punkte, std::nullopt);
    ASSERT_EQ(verlauf().size(), 1u);
    EXPECT_EQ(verlauf()[0].beschreibung, "Müller, Anna (5a), Sprint: leer → 12,3\u202Fs");

    // Derselbe Wert noch einmal: kein zweiter Eintrag.
    ASSERT_TRUE(von_der_riege ? riegenseite(anfrage) : teilnehmerseite(anfrage));
    // The repeated 12,34 again becomes 12,3, which equals the stored value, so nothing has changed
    // and nothing is logged.
    EXPECT_EQ(verlauf().size(), 1u);
  }
  EXPECT_EQ(als_text(teilnehmerseite(json(R"(, "wert": "12,34")"))),
            R"({"aenderung":)" + std::to_string(zeile(teilnahme_).aenderung) +
                R"(,"eingabemaske":{"format":"0,0","trennzeichen":",","typ":"dezimal"},"formatiert":"12,3",)"
                R"("messmethode":"manuell","ok":true,)"
                R"("punkte":)" + std::to_string(*zeile(teilnahme_).punkte) + "}");
}

TEST_F(AutosaveSpeicher, AblehnungenMitStatusUndText) {
  struct Fall {
    std::string anfrage;
    unsigned status;
    std::string text;
  };
  // The range check answers with the limits it applied. The method "MANUELL" is refused although
  // the database stores that spelling, because requests use lower case. An id that is missing,
  // unreadable or unknown ends in the same 404.
  const Fall faelle[] = {
      {json(R"(, "wert": "0,5")"), 400,
       "Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0)."},
      {json(R"(, "wert": "abc")"), 400, "Bitte eine gültige Zahl eingeben."},
      {json(R"(, "wert": 12.5)"), 400, "Ungültige Anfrage."},
      {json(R"(, "messmethode": "MANUELL")"), 400, "Ungültige Messmethode."},
      {R"({"teilnahme_id": "abc", "wert": "12,3"})", 404, "Teilnahme nicht gefunden."},
      {R"({"wert": "12,3"})", 404, "Teilnahme nicht gefunden."},
      {R"({"teilnahme_id": 999, "wert": "12,3"})", 404, "Teilnahme nicht gefunden."},
  };
  for (const bool von_der_riege : {false, true}) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(f.anfrage + (von_der_riege ? " (Riege)" : " (Teilnehmer)"));
      const auto antwort = von_der_riege ? riegenseite(f.anfrage) : teilnehmerseite(f.anfrage);
      ASSERT_FALSE(antwort);
      EXPECT_EQ(antwort.error().status(), f.status);
      EXPECT_EQ(antwort.error().text(), f.text);
      EXPECT_TRUE(antwort.error().als_json());
    }
  }
  // Die Teilnahme eines anderen Teilnehmers, einer anderen Riege.
  const auto fremd = teilnahme(schueler("Zorn", "Zoe", "5b", "W"), riege(1, "5b", 5));
  const auto fremde = R"({"teilnahme_id": )" + std::to_string(fremd) + R"(, "wert": "12,3"})";
  // Die Seite behaelt den Wert: die Antwort sagt, dass die Teilnahme fehlt.
  EXPECT_EQ(als_text(teilnehmerseite(fremde)), R"({"fehler":"Teilnahme nicht gefunden.","ok":false,"teilnahme_fehlt":true})");
  EXPECT_EQ(als_text(riegenseite(fremde)), R"({"fehler":"Teilnahme nicht gefunden.","ok":false,"teilnahme_fehlt":true})");
  // None of the refused requests may have touched the row or the history.
  EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
  EXPECT_EQ(verlauf().size(), 0u);
}

TEST_F(AutosaveSpeicher, LeerenUndMessmethode) {
  // Electronic timing keeps both decimals, which gives the method change below something to
  // shorten.
  ASSERT_TRUE(teilnehmerseite(json(R"(, "wert": "12,34", "messmethode": "elektronisch")")));
  EXPECT_EQ(zeile(teilnahme_).leistung, 12.34);

  // Nur die Messmethode: der gespeicherte Wert folgt den Stellen der neuen Zeitnahme.
  const auto manuell = riegenseite(json(R"(, "messmethode": "manuell")"));
  ASSERT_TRUE(manuell);
  EXPECT_EQ(manuell->formatiert, "12,3");
  // The input mask follows the new method, so the field offers one decimal from now on.
  EXPECT_EQ(manuell->eingabemaske.format, "0,0");
  EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
  EXPECT_EQ(zeile(teilnahme_).erfasst_am, "2026-06-27 09:05:03.000000");

  // Drei Leerzeichen auf der Teilnehmerseite leeren Wert, Zeit, Punkte und Platz.
  sql("UPDATE teilnahme SET platzpunkte = 3 WHERE id = " + std::to_string(teilnahme_));
  // Blank text counts as an order to clear the field and not as an invalid number. The history
  // then shows the change from 12,3 to empty.
  const auto leer = teilnehmerseite(json(R"(, "wert": "   ")"));
  ASSERT_TRUE(leer);
  EXPECT_EQ(als_text(leer),
            R"({"aenderung":)" + std::to_string(zeile(teilnahme_).aenderung) +
                R"(,"eingabemaske":{"format":"0,0","trennzeichen":",","typ":"dezimal"},"formatiert":"",)"
                R"("messmethode":"manuell","ok":true,)"
                R"("punkte":null})");
  EXPECT_EQ(zeile(teilnahme_).erfasst_am, std::nullopt);
  EXPECT_EQ(zeile(teilnahme_).platzpunkte, std::nullopt);
  // The newest entry comes first in the history; the earlier saves of this test stand behind it.
  EXPECT_EQ(verlauf()[0].beschreibung, "Müller, Anna (5a), Sprint: 12,3\u202Fs → leer");
}

TEST_F(AutosaveSpeicher, WettbewerbPlatziertDieGruppeUeberRiegenHinweg) {
  const auto sprint = disziplin(Wertungssystem::wettbewerb, "sprint_50m_klasse_5_6", "W");
  const auto riege_a = riege(sprint, "A", 7);
  const auto riege_b = riege(sprint, "B", 8);
  const auto in_a = teilnahme(schueler("Adam", "Ada", "5a", "W"), riege_a, 9.0, "ELEKTRONISCH");
  const auto in_b = teilnahme(schueler("Bauer", "Bea", "5a", "W"), riege_b, 8.5);
  // Just one id is passed, yet the girl in the other Riege gets place 1 with 8.5 s against 9.0 s.
  // Places are given across the group, not within a Riege.
  ASSERT_TRUE(kadu_daten::berechne_wertungen(db(), Wettbewerb, std::vector<std::int64_t>{in_a}));
  EXPECT_EQ(zeile(in_b).platzpunkte, 1);

  // With 8,0 s Ada passes Bea's 8,5 s, so the two swap places 1 and 2. The invalid method would be
  // refused with 400 under the points system; here it is ignored.
  const auto antwort = riegenseite(R"({"teilnahme_id": )" + std::to_string(in_a) +
                                       R"(, "wert": "8,0", "messmethode": "unsinn"})",
                                   Wettbewerb, 7, {"2026-06-27 09:05:03", "Gerät 127.0.0.2"});
  ASSERT_TRUE(antwort) << antwort.error().diagnose();
  EXPECT_EQ(antwort->punkte, 1);  // der Platz, da keine Punkte gespeichert sind
  // Bea's row changes although the request names neither her nor her Riege.
  EXPECT_EQ(zeile(in_b).platzpunkte, 2);
  // Im Wettbewerb zaehlt eine mitgeschickte Messmethode nicht; die gespeicherte bleibt.
  EXPECT_EQ(zeile(in_a).messmethode, kadu_kern::Messmethode::elektronisch);
  EXPECT_EQ(verlauf()[0].quelle, "Gerät 127.0.0.2");
}

TEST_F(AutosaveSpeicher, GeloeschteTeilnahmeIstNichtGefundenUndNichtsGespeichert) {
  // Die Seite hat die Riege geladen, dann wurde die Zuordnung entfernt.
  auto daten = kadu_daten::riege_laden(db(), 4);
  ASSERT_TRUE(daten && *daten);
  sql("DELETE FROM teilnahme WHERE id = " + std::to_string(teilnahme_));
  // Counting starts after the deletion, so that the zero further down covers the save alone.
  zaehle_wertungsschreibungen();
  const auto antwort = speichere(db(), ablage(), kadu_daten::VonRiegenseite{std::move(**daten)}, eingabe(json(R"(, "wert": "12,3")")), Zehntel,
                      AmHauptrechner);
  ASSERT_FALSE(antwort);
  EXPECT_EQ(als_text(antwort), R"({"fehler":"Teilnahme nicht gefunden.","ok":false,"teilnahme_fehlt":true})");
  EXPECT_EQ(antwort.error().status(), 404u);
  // Looks at the whole table: the value must not have ended up in another row either.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE leistung = 12.3"), 0);
  EXPECT_EQ(wertungsschreibungen(), 0);
  EXPECT_EQ(verlauf().size(), 0u);
}

TEST_F(AutosaveSpeicher, RiegendatenNachNummerSortiert) {
  // Eine zweite Riege mit derselben Nummer: die mit der kleineren id gilt.
  riege(1, "5b", 4);
  teilnahme(schueler("Ärger", "Zoe", "5a", "W"), riege_);
  teilnahme(schueler("abel", "Berta", "5a", "W"), riege_);
  auto daten = kadu_daten::riegendaten_laden(db(), 4);
  ASSERT_TRUE(daten && *daten);
  EXPECT_EQ((*daten)->riege.id, riege_);
  EXPECT_EQ((*daten)->disziplin.config_key, "sprint_50m_w_9_12");
  std::vector<std::string> namen;
  for (const auto& e : (*daten)->eintraege) namen.push_back(e.schueler.nachname + " " + e.schueler.vorname);
  // Gefaltet "abel" vor "aerger", bei gleicher Faltung genau: "Abel" vor "abel".
  EXPECT_EQ(namen, (std::vector<std::string>{"Abel Berta", "abel Berta", "Ärger Zoe", "Müller Anna"}));
  // An unknown number is an empty result and not an error; value() would throw on an error.
  EXPECT_EQ(kadu_daten::riegendaten_laden(db(), 99).value(), std::nullopt);
}

// Zwanzig Geraete speichern zugleich in eine Gruppe ueber vier Riegen, jedes mit eigener Verbindung.
TEST_F(AutosaveSpeicher, ParalleleSpeicherungenLassenStimmigePlaetze) {
  const auto sprint = disziplin(Wertungssystem::wettbewerb, "sprint_50m_klasse_5_6", "W");
  std::vector<std::int64_t> riegen;
  // The Riegen get the numbers 10 to 13, and child i goes to Riege 10 + i % 4. Neighbouring
  // children thus sit in different Riegen but compete in one group.
  for (int r = 0; r < 4; ++r) riegen.push_back(riege(sprint, "R" + std::to_string(r), 10 + r));
  std::vector<std::int64_t> teilnahmen;
  for (int i = 0; i < 20; ++i) {
    teilnahmen.push_back(teilnahme(schueler("Kind", "K" + std::to_string(i), "5a", "W"), riegen[i % 4]));
  }

  // Jedes Geraet oeffnet seine Verbindung und laedt seine Riege; dann speichern alle zugleich.
  std::atomic<int> fehlgeschlagen{0};
  // Counts exactly the 20 threads below. If one of them did not arrive, the others would wait
  // forever.
  std::latch start(20);
  std::vector<std::thread> geraete;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop variable moves on while the threads are
    // still running.
    geraete.emplace_back([&, i] {
      auto verbindung = kadu_daten::oeffne_datenbank(pfad(), SchluesselA);
      // Without a connection the result stays empty, so the thread still gets as far as the latch
      // and reports its failure after it.
      auto daten = verbindung ? kadu_daten::riege_laden(*verbindung, 10 + i % 4)
                              : kadu_daten::Ergebnis<std::optional<kadu_daten::RiegeMitDisziplin>>(std::nullopt);
      // Has to come before the check for failure: a thread returning earlier would never arrive,
      // and the start would hang.
      start.arrive_and_wait();
      if (!daten || !*daten) {
        ++fehlgeschlagen;
        return;
      }
      // Gleiche Zeiten fuer je zwei Kinder, damit auch geteilte Plaetze entstehen.
      const std::string anfrage = R"({"teilnahme_id": )" + std::to_string(teilnahmen[static_cast<std::size_t>(i)]) +
                                  R"(, "wert": ")" + std::to_string(8 + i / 2) + ",0\"}";
      auto antwort = speichere(*verbindung, ablage(), kadu_daten::VonRiegenseite{std::move(**daten)}, eingabe(anfrage), Wettbewerb,
                          AmHauptrechner);
      if (!antwort) ++fehlgeschlagen;
    });
  }
  for (auto& g : geraete) g.join();
  ASSERT_EQ(fehlgeschlagen.load(), 0);

  // The places are noted as the parallel saves left them, before the recalculation below could
  // correct them.
  std::vector<std::optional<std::int64_t>> vorher;
  for (const auto id : teilnahmen) vorher.push_back(zeile(id).platzpunkte);
  zaehle_wertungsschreibungen();
  ASSERT_TRUE(kadu_daten::berechne_wertungen(db(), Wettbewerb, teilnahmen));
  // A full recalculation finds nothing to write, so the last save already left all places
  // consistent.
  EXPECT_EQ(wertungsschreibungen(), 0);
  for (std::size_t i = 0; i < teilnahmen.size(); ++i) {
    SCOPED_TRACE(i);
    // Children 0 and 1 both have 8,0 s and share place 1, children 2 and 3 follow on place 3, and
    // the last pair ends on 19. A shared place uses up the next one.
    EXPECT_EQ(vorher[i], static_cast<std::int64_t>(i / 2 * 2 + 1));
  }
  EXPECT_EQ(verlauf().size(), 20u);
}

// Ein anderes Geraet hat gespeichert, seit die Seite den Wert "bisher" zeigte: kein
// stilles Ueberschreiben, sondern 409 mit dem anderen Wert und der Marke; ohne
// Aenderungsmarke werden Werte verglichen, mit ihr Aenderungen. In der Anfrage steht
// {marke} fuer die Marke nach dem Vorbereiten des Falls, {vorige} fuer die davor.
TEST_F(AutosaveSpeicher, BisherSchuetztVorStillemUeberschreiben) {
  ASSERT_TRUE(kadu_daten::erstelle_aenderungsverlauf(db()));
  const std::string id = std::to_string(teilnahme_);
  struct Fall {
    std::string name;
    std::optional<std::string> gespeichert;  // SQL-Wert vor der Anfrage, nichts fuer NULL
    std::string methode;
    std::string rest;  // Schluessel der Anfrage nach der teilnahme_id
    // Empty means the save has to succeed; otherwise the expected refusal without the fields that
    // are checked separately below.
    std::string antwort;
    std::optional<double> danach;
  };
  const std::string konflikt_12_5 =
      R"({"fehler":"Inzwischen von einem anderen Gerät gespeichert: 12,5. Zum Überschreiben erneut speichern.",)"
      R"("gespeichert":"12,5","ok":false})";
  // Without a mark, a save conflicts if the stored value differs both from the one the page showed
  // and from the new one. Stored 12.5 with bisher "12,3" and new "12,8" is refused, while stored
  // 12.8 goes through because nothing would be lost. With a mark, a moved mark is refused even if
  // bisher matches the stored 12,5.
  const Fall faelle[] = {
      {"fremder Wert", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "12,3")", konflikt_12_5, 12.5},
      {"fremder Wert ueber leerem Feld", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": null)", konflikt_12_5, 12.5},
      {"leer heisst null", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "")", konflikt_12_5, 12.5},
      {"fremd geleert",
       std::nullopt,
       "MANUELL",
       R"(, "wert": "12,8", "bisher": "12,3")",
       R"({"fehler":"Inzwischen von einem anderen Gerät gespeichert: leer. Zum Überschreiben erneut speichern.",)"
       R"("gespeichert":"","ok":false})",
       std::nullopt},
      {"unlesbarer Stand", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "abc")", konflikt_12_5, 12.5},
      {"der gezeigte Wert ueberschreibt", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "12,5")", "", 12.8},
      {"Stand mit Leerraum", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": " 12,5 ")", "", 12.8},
      {"leeres Feld ueber nichts", std::nullopt, "MANUELL", R"(, "wert": "12,8", "bisher": null)", "", 12.8},
      // Nach dem Wechsel auf Handzeitnahme ist 12,34 als 12,3 gespeichert: derselbe Wert.
      {"gerundet nach Methodenwechsel", "12.3", "MANUELL", R"(, "wert": "12,8", "bisher": "12,34")", "", 12.8},
      // Wer denselben Wert speichert, ueberschreibt nichts.
      {"derselbe Wert", "12.8", "MANUELL", R"(, "wert": "12,8", "bisher": "12,3")", "", 12.8},
      {"ohne bisher wie bisher", "12.5", "MANUELL", R"(, "wert": "12,8")", "", 12.8},
      // Eine Messmethode aendert keinen getippten Wert: der Stand zaehlt nicht.
      {"nur Messmethode", "12.5", "MANUELL", R"(, "messmethode": "elektronisch", "bisher": "9,9")", "", 12.5},
      {"bisher keine Zeichenkette", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": 12.5)",
       R"({"fehler":"Ungültige Anfrage.","ok":false})", 12.5},
      // Mit Marke zaehlt nur sie, "bisher" daneben nicht.
      {"Marke wie gesehen", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "9,9", "aenderung": {marke})", "",
       12.8},
      {"Marke als Text", "12.5", "MANUELL", R"(, "wert": "12,8", "aenderung": "{marke}")", "", 12.8},
      {"Marke bewegt", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "12,5", "aenderung": {vorige})",
       konflikt_12_5, 12.5},
      {"Marke bewegt, geleert",
       std::nullopt,
       "MANUELL",
       R"(, "wert": "12,8", "bisher": "", "aenderung": {vorige})",
       R"({"fehler":"Inzwischen von einem anderen Gerät gespeichert: leer. Zum Überschreiben erneut speichern.",)"
       R"("gespeichert":"","ok":false})",
       std::nullopt},
      {"Marke null wie ohne", "12.5", "MANUELL", R"(, "wert": "12,8", "bisher": "12,5", "aenderung": null)", "",
       12.8},
      {"Marke keine Ganzzahl", "12.5", "MANUELL", R"(, "wert": "12,8", "aenderung": 1.5)",
       R"({"fehler":"Ungültige Anfrage.","ok":false})", 12.5},
  };
  // Replaces the first occurrence and returns the text unchanged if the placeholder is absent, so
  // it can be applied to cases without a mark too.
  const auto ersetze = [](std::string text, std::string_view platzhalter, std::int64_t zahl) {
    if (const auto pos = text.find(platzhalter); pos != std::string::npos) {
      text.replace(pos, platzhalter.size(), std::to_string(zahl));
    }
    return text;
  };
  for (const bool von_der_riege : {false, true}) {
    for (const Fall& f : faelle) {
      SCOPED_TRACE(f.name + (von_der_riege ? " (Riege)" : " (Teilnehmer)"));
      sql("UPDATE teilnahme SET leistung = " + f.gespeichert.value_or("NULL") + ", messmethode = '" + f.methode +
          "' WHERE id = " + id);
      sql("DELETE FROM aenderungsverlauf");
      // Read after the update above, because preparing the case moves the mark as well. An earlier
      // reading would already be out of date and turn the accepted cases into conflicts.
      const std::int64_t marke = zeile(teilnahme_).aenderung;
      // The previous mark is formed as marke - 1 and must not become negative.
      ASSERT_GT(marke, 0);
      const std::string rest = ersetze(ersetze(f.rest, "{marke}", marke), "{vorige}", marke - 1);
      const auto antwort = von_der_riege ? riegenseite(json(rest)) : teilnehmerseite(json(rest));
      if (f.antwort.empty()) {
        ASSERT_TRUE(antwort) << antwort.error().diagnose();
      } else {
        // Eine Ablehnung nennt die Marke, bei der nichts gespeichert wurde.
        auto wert = nlohmann::json::parse(als_text(antwort));
        // Just the conflict answers carry the stored value. Their fields that vary with the mark
        // and the page are checked one by one and removed, so the rest can be compared as fixed
        // text.
        if (wert.contains("gespeichert")) {
          EXPECT_EQ(wert["aenderung"], marke);
          wert.erase("aenderung");
          // Von der Riegenseite mit der Nummer, die die Riege jetzt hat.
          EXPECT_EQ(wert.contains("riege_nummer"), von_der_riege);
          if (von_der_riege) {
            EXPECT_EQ(wert["riege_nummer"], 4);
          }
          wert.erase("riege_nummer");
          // Zeitnahme und Prothesenangabe, wie gespeichert.
          EXPECT_EQ(wert["messmethode"], "manuell");
          EXPECT_EQ(wert["ohne_sportprothese"], nullptr);
          wert.erase("messmethode");
          wert.erase("ohne_sportprothese");
        }
        EXPECT_EQ(wert.dump(), f.antwort);
        ASSERT_FALSE(antwort);
        // A conflict is answered with 409, an unreadable request with 400.
        EXPECT_EQ(antwort.error().status(), f.antwort.find("Inzwischen") != std::string::npos ? 409u : 400u);
        EXPECT_TRUE(verlauf().empty());
      }
      // Checked after refusals too: there the value prepared for the case must still be in place.
      EXPECT_EQ(zeile(teilnahme_).leistung, f.danach);
    }
  }
}

// Zwei Anfragen derselben Teilnahme stehen hinter einer gehaltenen Schreibsperre in
// der Reihe, in fester Folge; dann wird die Sperre frei. Wer seine Zeile vor der
// Sperre gelesen haette, schriebe sie ueber die Aenderung des anderen zurueck.
class Gleichzeitig : public AutosaveSpeicher {
 protected:
  // Runs the requests in exactly the given order. Each thread is started only once the one before
  // it has been seen waiting behind the held lock; the commit then lets them through, and the
  // method returns when they have finished.
  void der_reihe_nach(const std::vector<std::function<void()>>& anfragen) {
    auto halter = kadu_daten::oeffne_datenbank(pfad(), SchluesselA);
    ASSERT_TRUE(halter) << halter.error().text();
    auto sperre = kadu_daten::Transaktion::beginne(*halter);
    ASSERT_TRUE(sperre) << sperre.error().text();
    // The queue belongs to the database path, so the connections opened by the threads line up in
    // the same one.
    const auto reihe = kadu_daten::schreibreihe_fuer(pfad());
    std::vector<std::thread> laeufe;
    for (const auto& anfrage : anfragen) {
      // Taken before the thread starts. Read afterwards, the count could already include it, and
      // the wait would never see an increase.
      const std::size_t vorher = reihe->wartende();
      laeufe.emplace_back(anfrage);
      EXPECT_TRUE(testhilfen::warte_bis([&] { return reihe->wartende() > vorher; })) << "nicht angestellt";
    }
    // Releases the write lock. Until here none of the waiting requests can have saved anything.
    EXPECT_TRUE(sperre->commit());
    for (auto& lauf : laeufe) lauf.join();
  }
  // Ein Geraet mit eigener Verbindung; abwechselnd ueber Teilnehmer- und Riegenseite.
  std::function<void()> geraet(std::string anfrage, bool von_der_riege) {
    // The request text is moved into the function because it runs later on another thread, when
    // the caller's argument is gone.
    return [this, anfrage = std::move(anfrage), von_der_riege] {
      auto verbindung = kadu_daten::oeffne_datenbank(pfad(), SchluesselA);
      ASSERT_TRUE(verbindung);
      const auto antwort =
          von_der_riege ? riegenseite_auf(*verbindung, anfrage)
                        : speichere(*verbindung, ablage(), kadu_daten::VonTeilnehmerseite{anna_},
                                                                         eingabe(anfrage), Zehntel, AmHauptrechner);
      EXPECT_TRUE(antwort) << antwort.error().diagnose();
    };
  }
};

TEST_F(Gleichzeitig, WertUndMessmethodeGehenBeideNichtVerloren) {
  for (int runde = 0; runde < 100; ++runde) {
    SCOPED_TRACE(runde);
    // The round number mixes the cases: parity picks value and method, the remainder by 3 decides
    // which request comes from the Riege page, and the remainder by 4 decides the order. The two
    // requests come from different pages in every round.
    const bool gerade = runde % 2 == 0;
    const std::string wert = gerade ? "9,4" : "10,1";
    const std::string methode = gerade ? "elektronisch" : "manuell";
    auto wert_speichern = geraet(json(R"(, "wert": ")" + wert + "\""), runde % 3 == 0);
    auto methode_speichern = geraet(json(R"(, "messmethode": ")" + methode + "\""), runde % 3 != 0);
    if (runde % 4 < 2) {
      der_reihe_nach({wert_speichern, methode_speichern});
    } else {
      der_reihe_nach({methode_speichern, wert_speichern});
    }
    const auto t = zeile(teilnahme_);
    // Whichever request came first, both changes must be there. The values have one decimal, so
    // switching to hand timing does not alter them.
    EXPECT_EQ(t.leistung, gerade ? 9.4 : 10.1);
    EXPECT_EQ(t.messmethode, gerade ? kadu_kern::Messmethode::elektronisch : kadu_kern::Messmethode::manuell);
    EXPECT_NE(t.punkte, std::nullopt);
  }
}

// Zwei Geraete sahen dieselbe Marke und senden zugleich verschiedene Werte: das erste
// in der Reihe speichert, das zweite bekommt den fremden Wert mit der neuen Marke;
// keines schreibt still ueber das andere.
TEST_F(Gleichzeitig, DieselbeMarkeSpeichertNurEinmal) {
  for (int runde = 0; runde < 40; ++runde) {
    SCOPED_TRACE(runde);
    // Empties the row first, so that both values are new and neither save counts as a repetition.
    sql("UPDATE teilnahme SET leistung = NULL WHERE id = " + std::to_string(teilnahme_));
    // Read once after the reset and sent by both devices, as if both pages had loaded the same
    // state.
    const std::string marke = std::to_string(zeile(teilnahme_).aenderung);
    // Filled with a refusal in advance, so a thread that stops before saving can't look like a
    // success. For the second device, the comparison of the full answer tells this filler from a
    // real conflict.
    std::vector<Ausgang> ausgaenge(2, std::unexpected(ErfassungsFehler::ungueltige_anfrage()));
    const auto senden = [&](std::size_t k, std::string wert) {
      // The results and the mark are captured by reference. That holds because der_reihe_nach
      // joins its threads before it returns, and each thread writes its own element.
      return [&, k, wert = std::move(wert)] {
        auto verbindung = kadu_daten::oeffne_datenbank(pfad(), SchluesselA);
        ASSERT_TRUE(verbindung);
        const std::string anfrage = json(R"(, "wert": ")" + wert + R"(", "aenderung": )" + marke);
        // The pages alternate: in even rounds the first device uses the Riege page and the second
        // the participant page, in odd rounds the other way round.
        ausgaenge[k] = (runde + k) % 2 == 0
                           ? riegenseite_auf(*verbindung, anfrage)
                           : speichere(*verbindung, ablage(), kadu_daten::VonTeilnehmerseite{anna_}, eingabe(anfrage),
                                       Zehntel, AmHauptrechner);
      };
    };
    der_reihe_nach({senden(0, "9,4"), senden(1, "10,1")});
    ASSERT_TRUE(ausgaenge[0]) << ausgaenge[0].error().diagnose();
    ASSERT_FALSE(ausgaenge[1]);
    const auto t = zeile(teilnahme_);
    EXPECT_EQ(t.leistung, 9.4);
    // The winner's answer already names the mark the row has now, so that device can save again
    // without running into a conflict. The refused device receives the same mark below.
    EXPECT_EQ(ausgaenge[0]->aenderung, t.aenderung);
    auto abgelehnt = nlohmann::json::parse(als_text(ausgaenge[1]));
    abgelehnt.erase("riege_nummer");  // nur von der Riegenseite
    EXPECT_EQ(abgelehnt.dump(), R"({"aenderung":)" + std::to_string(t.aenderung) +
                                    R"(,"fehler":"Inzwischen von einem anderen Gerät gespeichert: 9,4. Zum Überschreiben erneut )"
                                    R"(speichern.","gespeichert":"9,4","messmethode":"manuell",)"
                                    R"("ohne_sportprothese":null,"ok":false})");
  }
}

TEST_F(Gleichzeitig, RueckgaengigUndMessmethode) {
  for (int runde = 0; runde < 40; ++runde) {
    SCOPED_TRACE(runde);
    const bool rueckgaengig_zuerst = runde % 2 == 0;
    // Resets the method as well; otherwise the switch to electronic timing would change nothing
    // from the second round on.
    sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL, messmethode = 'MANUELL' WHERE id = " +
        std::to_string(teilnahme_));
    ASSERT_TRUE(teilnehmerseite(json(R"(, "wert": "9,4")")));
    // The newest entry is the save from the line before, and that is the one to be undone.
    const std::int64_t eintrag = verlauf().front().id;
    std::optional<kadu_daten::RueckgaengigAusgang> ausgang;
    auto rueckgaengig = [&] {
      auto verbindung = kadu_daten::oeffne_datenbank(pfad(), SchluesselA);
      ASSERT_TRUE(verbindung);
      // Undoing gets a function for recalculating points, which runs on the connection of the undo
      // and uses the same scoring mode as the saves.
      auto gemacht = kadu_daten::mache_rueckgaengig(
          *verbindung, kadu_test::veranstaltung_wie_beim_start(ablage()), {eintrag, "2026-06-27 09:06:00", true},
          [](kadu_daten::Verbindung& v, const auto& ids) { return kadu_daten::berechne_wertungen(v, Zehntel, ids); });
      ASSERT_TRUE(gemacht) << gemacht.error().vollstaendig();
      ausgang = *gemacht;
    };
    // Uses the Riege page in two of four rounds, so either order of the two actions occurs with
    // either page.
    auto methode = geraet(json(R"(, "messmethode": "elektronisch")"), runde % 4 < 2);
    if (rueckgaengig_zuerst) {
      der_reihe_nach({rueckgaengig, methode});
    } else {
      der_reihe_nach({methode, rueckgaengig});
    }
    ASSERT_TRUE(ausgang);
    const auto t = zeile(teilnahme_);
    // The new method is kept in both orders, whether the undo succeeds or not.
    EXPECT_EQ(t.messmethode, kadu_kern::Messmethode::elektronisch);
    if (rueckgaengig_zuerst) {
      // Das Zuruecksetzen bleibt: die Messmethode danach schreibt den alten Wert nicht zurueck.
      EXPECT_EQ(ausgang->meldung, "Ergebnis zurückgesetzt.");
      EXPECT_EQ(t.leistung, std::nullopt);
      EXPECT_EQ(t.punkte, std::nullopt);
    } else {
      // If the method changed first, the row no longer matches the entry's state. The undo is
      // refused, and the value stays together with its points.
      EXPECT_EQ(ausgang->status, kadu_daten::RueckgaengigStatus::Abgelehnt);
      EXPECT_EQ(t.leistung, 9.4);
      EXPECT_NE(t.punkte, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace kadu_test
