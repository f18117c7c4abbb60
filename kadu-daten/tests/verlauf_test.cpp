/*
 * Checks the change history itself: writing an entry, which creates the table on first use, then
 * counting, loading and emptying. A second group covers what entries can carry: rows turned into
 * JSON, and snapshots of a pupil, a teilnahme or the Riegen. The database tests share a fixture
 * that writes entries with a fixed time, kind and source, so only description and snapshots vary.
 * The search at the end works on a list in memory and needs no database.
 */
#include "kadu-daten/verlauf/verlauf.hpp"
#include "plattform/text/unicode.hpp"

#include "db_hilfen.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {
namespace {

class Verlauf : public kadu_test::MitDatenbank {
 protected:
  Ergebnis<std::int64_t> eintrag(std::string_view beschreibung, const std::optional<JsonWert>& davor = std::nullopt,
                                 const std::optional<JsonWert>& danach = std::nullopt) {
    return protokolliere_aenderung(db(), "2026-06-27 09:05:03", "ergebnis", beschreibung, "Gerät 192.168.1.20",
                                   davor, danach);
  }
  // The column is spliced in as SQL text, so an expression such as typeof(davor) works too; the id
  // is bound. The result is a JSON dump: SQL NULL gives null without quotes, the text null gives
  // it with quotes, which is how callers tell the two apart.
  std::string gespeichert(std::string_view spalte, std::int64_t id) {
    auto zeilen = zeile_als_json(db(), "SELECT " + std::string(spalte) + " AS wert FROM aenderungsverlauf WHERE id = ?1",
                                 {SqlWert{id}});
    EXPECT_TRUE(zeilen && zeilen->size() == 1);
    return zeilen && zeilen->size() == 1 ? zeilen->front()["wert"].dump() : "";
  }
};

TEST_F(Verlauf, ErsterEintragLegtDieTabelleAn) {
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM sqlite_master WHERE name = 'aenderungsverlauf'"), 0);
  JsonWert danach = JsonWert::object();
  danach["leistung"] = 12.0;
  danach["name"] = "Jörg \"J\"";
  danach["liste"] = JsonWert::array({1, nullptr, true});
  EXPECT_EQ(eintrag("Ergebnis Jörg", std::nullopt, danach).value_or(-1), 1);

  // Der fehlende Schnappschuss ist NULL, nicht der Text "null"; der andere kompakt in UTF-8.
  EXPECT_EQ(gespeichert("davor", 1), "null");
  EXPECT_EQ(gespeichert("typeof(davor)", 1), "\"null\"");
  auto text = db().bereite_vor("SELECT danach, quelle, rueckgaengig_am FROM aenderungsverlauf");
  ASSERT_TRUE(text && text->schritt().value_or(false));
  EXPECT_EQ(text->text(0).value_or(""), "{\"leistung\":12.0,\"name\":\"Jörg \\\"J\\\"\",\"liste\":[1,null,true]}");
  EXPECT_EQ(text->text(1).value_or(""), "Gerät 192.168.1.20");

  // SQLite keeps the column list as it was written, so this pins even the line breaks and
  // indentation of the CREATE statement.
  auto katalog = db().bereite_vor("SELECT sql FROM sqlite_master WHERE name = 'aenderungsverlauf'");
  ASSERT_TRUE(katalog && katalog->schritt().value_or(false));
  EXPECT_EQ(katalog->text(0).value_or(""),
            "CREATE TABLE aenderungsverlauf (\n"
            "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "            zeitpunkt TEXT NOT NULL,\n"
            "            art TEXT NOT NULL,\n"
            "            beschreibung TEXT NOT NULL,\n"
            "            quelle TEXT NOT NULL,\n"
            "            davor TEXT,\n"
            "            danach TEXT,\n"
            "            rueckgaengig_am TEXT\n"
            "        )");
}

TEST_F(Verlauf, BehaeltDieNeuesten2000) {
  // In einer Transaktion, damit 2500 Eintraege nicht 2500 Mal synchronisieren.
  auto t = Transaktion::beginne(db());
  ASSERT_TRUE(t);
  // One entry more than is kept: writing id 2001 removes id 1, which leaves 2 to 2001.
  for (int i = 1; i <= 2001; ++i) ASSERT_TRUE(eintrag("Eintrag " + std::to_string(i)));
  EXPECT_EQ(zaehle_aenderungen(db()).value_or(-1), 2000);
  EXPECT_EQ(zahl("SELECT MIN(id) FROM aenderungsverlauf"), 2);

  auto neueste = lade_aenderungen(db(), 300);
  ASSERT_TRUE(neueste);
  ASSERT_EQ(neueste->size(), 300u);
  EXPECT_EQ(neueste->front().id, 2001);
  // The newest come first, so 300 entries run from 2001 down to 2001 - 299 = 1702.
  EXPECT_EQ(neueste->back().id, 1702);
  EXPECT_EQ(neueste->front(), (AenderungsEintrag{2001, "2026-06-27 09:05:03", "ergebnis", "Eintrag 2001",
                                                 "Gerät 192.168.1.20", std::nullopt}));
  EXPECT_EQ(lade_aenderungen(db(), std::nullopt).value().size(), 2000u);

  for (int i = 2002; i <= 2500; ++i) ASSERT_TRUE(eintrag("Eintrag " + std::to_string(i)));
  ASSERT_TRUE(t->commit());
  // With 2500 as the newest id, the oldest one kept is 2500 - 2000 + 1 = 501.
  EXPECT_EQ(zahl("SELECT MIN(id) FROM aenderungsverlauf"), 501);
  EXPECT_EQ(zaehle_aenderungen(db()).value_or(-1), 2000);

  // Nach dem Leeren zaehlen die ids weiter.
  ASSERT_TRUE(leere_aenderungsverlauf(db()));
  EXPECT_EQ(zaehle_aenderungen(db()).value_or(-1), 0);
  // AUTOINCREMENT remembers the highest id given out even when the table is empty; a plain rowid
  // would start again at 1, and an old id could then mean a new entry.
  EXPECT_EQ(eintrag("danach").value_or(-1), 2501);
}

TEST_F(Verlauf, ZaehlenUndLesenLegenDieTabelleAn) {
  EXPECT_EQ(zaehle_aenderungen(db()).value_or(-1), 0);
  // Dropped again so that loading, too, starts without the table; the INSERT below relies on
  // loading having created it.
  sql("DROP TABLE aenderungsverlauf");
  EXPECT_EQ(lade_aenderungen(db(), 300).value().size(), 0u);
  // X'35' is a blob, and SQLite leaves a blob unconverted even in a TEXT column. Loading must then
  // fail as a whole instead of passing the value off as text.
  sql("INSERT INTO aenderungsverlauf (zeitpunkt, art, beschreibung, quelle, rueckgaengig_am) "
      "VALUES ('z', 'a', 'b', 'q', X'35')");
  auto falsch = lade_aenderungen(db(), std::nullopt);
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().art(), DatenFehlerArt::Sqlite);
}

TEST_F(Verlauf, ZeilenAlsJsonNachSpeicherklasse) {
  // 9e999 overflows to infinity, which JSON cannot express, so null is expected, as for the blob.
  // The byte FF is invalid in UTF-8 and becomes the replacement character EF BF BD between A and
  // B.
  auto zeilen = zeile_als_json(db(),
                               "SELECT NULL AS n, 7 AS i, 12.0 AS r, 9e999 AS inf, CAST(X'41FF42' AS TEXT) AS t, "
                               "X'00' AS b, 1 AS d, 2 AS d WHERE ?1 = 1",
                               {SqlWert{std::int64_t{1}}});
  ASSERT_TRUE(zeilen);
  ASSERT_EQ(zeilen->size(), 1u);
  // Doppelte Namen: der spaetere Wert auf dem ersten Platz.
  EXPECT_EQ(json_kompakt(zeilen->front()), "{\"n\":null,\"i\":7,\"r\":12.0,\"inf\":null,\"t\":\"A\xEF\xBF\xBD"
                                           "B\",\"b\":null,\"d\":2}");
  EXPECT_TRUE(zeilen->front()["r"].is_number_float());

  EXPECT_EQ(zeile_als_json(db(), "SELECT 1 WHERE 0").value().size(), 0u);
  EXPECT_FALSE(zeile_als_json(db(), "SELECT ?1, ?2", {SqlWert{std::int64_t{1}}}));
}

TEST_F(Verlauf, Schnappschuesse) {
  sql("INSERT INTO disziplin VALUES (1, 'k', 'n', 'SPRINT', 's', 'KLEINER_IST_BESSER', NULL, 'W', 8, 12)");
  sql("INSERT INTO riege VALUES (1, 1, '5a', NULL, 1, 0)");
  sql("INSERT INTO schueler VALUES (1, 'Ada', 'Abel', '5a', 'W', 2014, 0, NULL, NULL, 3)");
  sql("INSERT INTO schueler VALUES (2, 'Ben', 'Berg', '5a', 'M', 2014, 1, 'B1', 1, 4)");
  sql("INSERT INTO teilnahme VALUES (5, 2, 1, 12, 'MANUELL', NULL, NULL, NULL, NULL, NULL, 0)");
  sql("INSERT INTO teilnahme VALUES (6, 1, 1, NULL, 'MANUELL', NULL, NULL, NULL, NULL, NULL, 0)");
  sql("UPDATE teilnahme SET leistung = 12.0 WHERE id = 5");

  EXPECT_EQ(json_kompakt(schnappschuss_schueler(db(), 1).value().value()),
            "{\"schueler\":{\"id\":1,\"vorname\":\"Ada\",\"nachname\":\"Abel\",\"klasse\":\"5a\",\"geschlecht\":\"W\","
            "\"geburtsjahr\":2014,\"divers\":0,\"behinderungsklasse\":null,\"nur_zwei_disziplinen_moeglich\":null,"
            "\"nummer\":3},\"teilnahmen\":[{\"id\":6,\"schueler_id\":1,\"riege_id\":1,\"leistung\":null,"
            "\"messmethode\":\"MANUELL\",\"ohne_sportprothese\":null,\"punkte\":null,\"platzpunkte\":null,"
            "\"gesamtpunktzahl\":null,\"erfasst_am\":null,\"aenderung\":0}]}");
  sql("DELETE FROM teilnahme WHERE id = 6");
  // Without any teilnahme the list stays present as an empty array, so a reader need not tell
  // missing from empty.
  EXPECT_EQ(schnappschuss_schueler(db(), 1).value().value()["teilnahmen"], JsonWert::array());
  // An unknown id is a successful query without a snapshot, not an error; hence the two value()
  // calls above, one for each layer.
  EXPECT_EQ(schnappschuss_schueler(db(), 9).value(), std::nullopt);

  EXPECT_EQ(json_kompakt(schnappschuss_teilnahme(db(), 5).value().value()),
            "{\"teilnahme_id\":5,\"leistung\":12.0,\"messmethode\":\"MANUELL\",\"ohne_sportprothese\":null,"
            "\"erfasst_am\":null,\"schueler_id\":2,\"riege_id\":1}");
  EXPECT_EQ(schnappschuss_teilnahme(db(), 6).value(), std::nullopt);

  auto riegen = schnappschuss_riegen(db());
  ASSERT_TRUE(riegen);
  EXPECT_EQ((*riegen)["riegen"].size(), 1u);
  EXPECT_EQ((*riegen)["teilnahmen"].size(), 1u);
  EXPECT_EQ(json_kompakt(*riegen).substr(0, 11), "{\"riegen\":[");
  sql("DELETE FROM teilnahme");
  sql("DELETE FROM riege");
  EXPECT_EQ(json_kompakt(schnappschuss_riegen(db()).value()), "{\"riegen\":[],\"teilnahmen\":[]}");
}

TEST(Verlaufssuche, NurBeschreibungKleingeschrieben) {
  std::vector<AenderungsEintrag> eintraege;
  for (int i = 0; i < 400; ++i) {
    eintraege.push_back({i, "z", "ergebnis", "Ergebnis MÜLLER, 5a (" + std::to_string(i) + ")", "Hauptrechner", {}});
  }
  eintraege.push_back({400, "z", "schueler_loeschen", "Teilnehmer gelöscht", "Gerät 10.0.0.7", {}});

  // All 400 MÜLLER entries match the lower-case search text; the limit cuts the hits after id 299
  // and keeps their order.
  const auto treffer = aenderungen_aufbereiten(eintraege, "müller", 300);
  ASSERT_EQ(treffer.size(), 300u);
  EXPECT_EQ(treffer.front().id, 0);
  EXPECT_EQ(treffer.back().id, 299);
  // This entry sits at index 400, behind the first 300, and is still found: the limit counts hits,
  // not entries searched.
  EXPECT_EQ(aenderungen_aufbereiten(eintraege, "gelöscht", 300).size(), 1u);
  EXPECT_EQ(aenderungen_aufbereiten(eintraege, "10.0.0.7", 300).size(), 0u);
  EXPECT_EQ(aenderungen_aufbereiten(eintraege, "schueler_loeschen", 300).size(), 0u);
  // Lower-casing has to reach beyond ASCII; otherwise MÜLLER would keep its Ü and miss the search
  // text.
  EXPECT_EQ(textregeln::kleinschreibung("ÄÖÜ STRASSE Σ"), "äöü strasse σ");
}

}  // namespace
}  // namespace kadu_daten
