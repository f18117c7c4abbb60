#include "kadu-daten/erfassung/speichern.hpp"

#include "erfassung_hilfen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kadu_test {
namespace {

using kadu_kern::Messmethode;
using kadu_kern::Wertungssystem;

class ErgebnisSpeichern : public MitErfassung {
 protected:
  void SetUp() override {
    MitErfassung::SetUp();
    const auto sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    const auto riege_id = riege(sprint, "5a", 1);
    id_ = teilnahme(schueler("Müller", "Anna", "5a", "W"), riege_id);
  }

  // Speichert wie die Seiten: die gespeicherte Zeile mit neuen Werten.
  void speichere(std::optional<double> leistung, Messmethode methode = Messmethode::manuell,
                 std::optional<bool> prothese = std::nullopt,
                 const kadu_daten::Aenderungsquelle& quelle = AmHauptrechner) {
    const kadu_daten::Teilnahme gelesen = zeile(id_);
    kadu_daten::Teilnahme t = gelesen;
    t.leistung = leistung;
    t.messmethode = methode;
    t.ohne_sportprothese = prothese;
    t.erfasst_am = kadu_daten::erfasst_am_jetzt(leistung, ablage());
    auto gespeichert = kadu_daten::leistung_speichern(db(), gelesen, t, quelle);
    ASSERT_TRUE(gespeichert) << gespeichert.error().text();
    EXPECT_TRUE(*gespeichert);
  }
  std::int64_t id_ = 0;
};

TEST_F(ErgebnisSpeichern, VerlaufNurBeiEchterAenderung) {
  speichere(12.3);
  auto eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(eintraege[0].art, "ergebnis");
  EXPECT_EQ(eintraege[0].zeitpunkt, "2026-06-27 09:05:03");
  EXPECT_EQ(eintraege[0].quelle, "Hauptrechner");
  EXPECT_EQ(eintraege[0].beschreibung, "Müller, Anna (5a), Sprint: leer → 12,3\u202Fs");
  EXPECT_EQ(zeile(id_).erfasst_am, "2026-06-27 09:05:03.000000");

  // Derselbe Wert noch einmal: die Zeile bekommt die neue Zeit, der Verlauf nichts.
  uhr().stelle(zeit(2026, 6, 27, 9, 7, 0, std::chrono::microseconds(250)));
  speichere(12.3);
  EXPECT_EQ(verlauf().size(), 1u);
  EXPECT_EQ(zeile(id_).erfasst_am, "2026-06-27 09:07:00.000250");

  // Nur die Messmethode: gleicher Wert auf beiden Seiten des Pfeils.
  speichere(12.3, Messmethode::elektronisch, std::nullopt, {"2026-06-27 09:08:00", "Gerät 127.0.0.2"});
  eintraege = verlauf();
  ASSERT_EQ(eintraege.size(), 2u);
  EXPECT_EQ(eintraege[0].beschreibung, "Müller, Anna (5a), Sprint: 12,3\u202Fs → 12,3\u202Fs");
  EXPECT_EQ(eintraege[0].quelle, "Gerät 127.0.0.2");

  // Prothesenangabe: NULL und 0 sind gleich, 0 und 1 nicht.
  speichere(12.3, Messmethode::elektronisch, false);
  EXPECT_EQ(verlauf().size(), 2u);
  speichere(12.3, Messmethode::elektronisch, true);
  EXPECT_EQ(verlauf().size(), 3u);

  // Geleert: "leer" hinter dem Pfeil, keine Erfassungszeit.
  speichere(std::nullopt, Messmethode::elektronisch, true);
  EXPECT_EQ(verlauf()[0].beschreibung, "Müller, Anna (5a), Sprint: 12,3\u202Fs → leer");
  EXPECT_EQ(zeile(id_).erfasst_am, std::nullopt);
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
}

TEST_F(ErgebnisSpeichern, SchnappschuesseFuerDasRueckgaengigmachen) {
  speichere(12.3);
  auto zeilen = kadu_daten::zeile_als_json(db(), "SELECT davor, danach FROM aenderungsverlauf");
  ASSERT_TRUE(zeilen);
  ASSERT_EQ(zeilen->size(), 1u);
  EXPECT_EQ((*zeilen)[0]["davor"],
            R"({"teilnahme_id":1,"leistung":null,"messmethode":"MANUELL","ohne_sportprothese":null,"erfasst_am":null,)"
            R"("schueler_id":1,"riege_id":1})");
  EXPECT_EQ((*zeilen)[0]["danach"],
            R"({"teilnahme_id":1,"leistung":12.3,"messmethode":"MANUELL","ohne_sportprothese":null,)"
            R"("erfasst_am":"2026-06-27 09:05:03.000000","schueler_id":1,"riege_id":1})");
}

TEST_F(ErgebnisSpeichern, InDerTransaktionDesAufrufersGehtAllesZurueck) {
  {
    auto transaktion = kadu_daten::Transaktion::beginne(db());
    ASSERT_TRUE(transaktion);
    speichere(12.3);
    EXPECT_TRUE(db().in_transaktion());
    // Ohne commit rollt die Transaktion zurueck: Wert und Verlaufseintrag.
  }
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
  EXPECT_EQ(verlauf().size(), 0u);
}

TEST_F(ErgebnisSpeichern, GescheiterterVerlaufseintragLaesstNichtsGespeichert) {
  sql("CREATE TABLE aenderungsverlauf (id INTEGER PRIMARY KEY AUTOINCREMENT, zeitpunkt TEXT, art TEXT, "
      "beschreibung TEXT, quelle TEXT, davor TEXT, danach TEXT, rueckgaengig_am TEXT)");
  sql("CREATE TRIGGER kein_verlauf BEFORE INSERT ON aenderungsverlauf BEGIN SELECT RAISE(ABORT, 'voll'); END");
  kadu_daten::Teilnahme t = zeile(id_);
  t.leistung = 12.3;
  auto gespeichert = kadu_daten::leistung_speichern(db(), zeile(id_), t, AmHauptrechner);
  ASSERT_FALSE(gespeichert);
  EXPECT_EQ(gespeichert.error().text(), "Datenbankfehler: voll");
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(zeile(id_).leistung, std::nullopt);
}

// Nur die Spalten, die sich gegenueber der gelesenen Zeile aendern, werden geschrieben.
TEST_F(ErgebnisSpeichern, SchreibtNurGeaenderteSpalten) {
  sql("UPDATE teilnahme SET leistung = 9.5, messmethode = 'ELEKTRONISCH' WHERE id = " + std::to_string(id_));
  // Was die Aktion nicht aendert, schreibt sie auch nicht zurueck, selbst wenn die
  // gelesene Zeile einen anderen Stand hatte.
  kadu_daten::Teilnahme gelesen = zeile(id_);
  gelesen.leistung = 7.0;
  kadu_daten::Teilnahme neu = gelesen;
  neu.messmethode = Messmethode::manuell;
  ASSERT_TRUE(kadu_daten::leistung_speichern(db(), gelesen, neu, AmHauptrechner));
  EXPECT_EQ(zeile(id_).leistung, 9.5);
  EXPECT_EQ(zeile(id_).messmethode, Messmethode::manuell);
}

TEST_F(ErgebnisSpeichern, FehlendeTeilnahmeSchreibtNichts) {
  kadu_daten::Teilnahme weg = zeile(id_);
  weg.id = 99;
  weg.leistung = 12.3;
  kadu_daten::Teilnahme gelesen = zeile(id_);
  gelesen.id = 99;
  auto gespeichert = kadu_daten::leistung_speichern(db(), gelesen, weg, AmHauptrechner);
  ASSERT_TRUE(gespeichert);
  EXPECT_FALSE(*gespeichert);
  EXPECT_EQ(verlauf().size(), 0u);
}

}  // namespace
}  // namespace kadu_test
