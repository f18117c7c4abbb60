#pragma once

// Zeichnet die sechs Arten von Aenderungen so auf, wie die Seiten sie schreiben:
// die Aenderung ueber die Operationen des Speichers, die Schnappschuesse davor
// und danach, der Eintrag ueber protokolliere_aenderung.

#include "kadu-daten/riegen/riegenbildung.hpp"
#include "kadu-daten/riegen/riegenvorschau.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/riegen/schueler_aktualisieren.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"

#include "db_hilfen.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadu_test {

inline constexpr std::string_view Zeitpunkt = "2026-06-27 09:05:03";
inline constexpr std::string_view UndoZeitpunkt = "2026-06-27 10:00:00";
// Die Veranstaltung der Datenablage: Vorgaben, Datum nach der Uhr im Jahr 2026.
inline constexpr std::int64_t Wettkampfjahr = 2026;
inline constexpr kadu_kern::Wertungssystem Wertungssystem = kadu_kern::Wertungssystem::wettkampf;

struct Neuer {
  std::string vorname;
  std::string nachname;
  std::string klasse = "5a";
  std::string geschlecht = "M";
  std::int64_t geburtsjahr = 2014;
};

class MitVerlauf : public MitDatenbank {
 protected:
  void SetUp() override {
    MitDatenbank::SetUp();
    ablage_ = kadu_daten::erstelle_datenablage(ordner() / "daten", SchluesselA, uhr_.uhr());
    // Disziplinen schreibt die Disziplin-Matrix; hier eine feste Auswahl.
    sql("INSERT INTO disziplin VALUES (1, 'sprint_m', 'Sprint', 'SPRINT', 'sekunden', 'KLEINER_IST_BESSER', NULL, "
        "'M', 8, 99)");
    sql("INSERT INTO disziplin VALUES (2, 'weitsprung_m', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', "
        "NULL, 'M', 8, 99)");
  }

  // ---- Aenderungen, wie die Seiten sie machen und aufzeichnen ----

  std::int64_t eintrag(std::string_view art, const std::optional<kadu_daten::JsonWert>& davor,
                       const std::optional<kadu_daten::JsonWert>& danach) {
    auto id = kadu_daten::protokolliere_aenderung(db(), Zeitpunkt, art, "Beschreibung", "Hauptrechner", davor, danach);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id.value_or(-1);
  }

  // Das Teilnehmerformular: neue Zeile, dann der Schnappschuss danach.
  std::int64_t lege_an(const Neuer& neu, std::int64_t* eintrag_id = nullptr) {
    auto lauf = kadu_daten::lege_schueler_an(db(), daten_von(neu));
    EXPECT_TRUE(lauf && *lauf) << (lauf ? "schon da" : lauf.error().text());
    const std::int64_t id = lauf && *lauf ? **lauf : -1;
    nachfuehren();
    const std::int64_t e = eintrag("schueler_anlegen", std::nullopt, schnappschuss(id));
    if (eintrag_id != nullptr) *eintrag_id = e;
    return id;
  }

  // Die Riegenbildung der Riegenseite, danach die Nummern.
  void bilde(const kadu_daten::Riegenkriterien& kriterien = {"klasse"}) {
    auto gebildet = kadu_daten::bilde_riegen(db(), kriterien, Wettkampfjahr, Wertungssystem);
    ASSERT_TRUE(gebildet) << gebildet.error().text();
    ASSERT_TRUE(kadu_daten::vergebe_nummern(db()));
  }
  // Was die Teilnehmerseiten nach einer Aenderung tun: die letzte Bildung
  // wiederholen und, wenn sie lief, Nummern geben.
  void nachfuehren() {
    auto gebildet = kadu_daten::riegen_nachfuehren(db(), Wettkampfjahr, Wertungssystem);
    ASSERT_TRUE(gebildet) << gebildet.error().text();
    if (*gebildet) {
      ASSERT_TRUE(kadu_daten::vergebe_nummern(db()));
    }
  }
  // Wie die Teilnehmer-Einfuhr: ohne Nummer, ohne Riegen, ohne Eintrag.
  std::int64_t fuehre_ein(const Neuer& neu) {
    auto lauf = kadu_daten::lege_schueler_an(db(), daten_von(neu));
    EXPECT_TRUE(lauf && *lauf) << (lauf ? "schon da" : lauf.error().text());
    return lauf && *lauf ? **lauf : -1;
  }
  static kadu_daten::Schuelerdaten daten_von(const Neuer& neu) {
    kadu_daten::Schuelerdaten daten;
    daten.vorname = neu.vorname;
    daten.nachname = neu.nachname;
    daten.klasse = neu.klasse;
    daten.geschlecht = neu.geschlecht == "M" ? kadu_kern::Geschlecht::maennlich : kadu_kern::Geschlecht::weiblich;
    daten.geburtsjahr = neu.geburtsjahr;
    return daten;
  }
  std::int64_t riege(std::int64_t disziplin_id, std::string_view klasse) {
    return zahl_mit("SELECT id FROM riege WHERE disziplin_id = ?1 AND klasse = ?2",
                    {disziplin_id, std::string(klasse)});
  }
  std::int64_t teilnahme(std::int64_t schueler_id, std::int64_t riege_id) {
    return zahl_mit("SELECT id FROM teilnahme WHERE schueler_id = ?1 AND riege_id = ?2", {schueler_id, riege_id});
  }
  // Die Teilnahmen einer Riege nach id: so bekommt sie die Neuberechnung.
  std::vector<std::int64_t> teilnahmen_der_riege(std::int64_t riege_id) {
    const auto zeilen =
        kadu_daten::zeile_als_json(db(), "SELECT id FROM teilnahme WHERE riege_id = ?1 ORDER BY id", {riege_id});
    EXPECT_TRUE(zeilen);
    std::vector<std::int64_t> ids;
    for (const auto& zeile : zeilen.value()) ids.push_back(zeile["id"].get<std::int64_t>());
    return ids;
  }
  std::int64_t zahl_mit(std::string_view sql, std::initializer_list<kadu_daten::SqlWert> parameter) {
    auto wert = kadu_daten::frage_ganzzahl(db(), sql, parameter);
    EXPECT_TRUE(wert) << sql;
    return wert.value_or(-1);
  }

  // Ein Ergebnis speichern wie die Ergebniserfassung; 0, wenn sich nichts aenderte.
  std::int64_t speichere(std::int64_t teilnahme_id, std::optional<double> leistung,
                         std::string_view messmethode = "MANUELL", std::optional<std::int64_t> prothese = {}) {
    auto davor = kadu_daten::schnappschuss_teilnahme(db(), teilnahme_id).value();
    kadu_daten::SqlWert wert = kadu_daten::SqlNull{};
    if (leistung) wert = *leistung;
    kadu_daten::SqlWert ohne = kadu_daten::SqlNull{};
    if (prothese) ohne = *prothese;
    kadu_daten::SqlWert erfasst = kadu_daten::SqlNull{};
    if (leistung) erfasst = std::string("2026-06-27 09:05:03.") + std::to_string(100000 + ++erfassungen_);
    EXPECT_TRUE(kadu_daten::fuehre_sql_aus(
        db(),
        "UPDATE teilnahme SET leistung = ?1, messmethode = ?2, ohne_sportprothese = ?3, erfasst_am = ?4 WHERE id = ?5",
        {wert, std::string(messmethode), ohne, erfasst, teilnahme_id}));
    auto danach = kadu_daten::schnappschuss_teilnahme(db(), teilnahme_id).value();
    if (!davor || !danach) return 0;
    return eintrag("ergebnis", davor, danach);
  }

  // Die Punkte, die die Neuberechnung schriebe (hier ein fester Wert).
  void punkte(std::int64_t teilnahme_id, std::int64_t wert) {
    EXPECT_TRUE(kadu_daten::fuehre_sql_aus(db(), "UPDATE teilnahme SET punkte = ?1, platzpunkte = ?1 WHERE id = ?2",
                                           {wert, teilnahme_id}));
  }

  // Die Bearbeitung eines Teilnehmers: neue Daten samt Aufraeumen der Zuordnungen,
  // Nachfuehren; ein Eintrag nur, wenn sich die Zeile des Teilnehmers aenderte.
  std::int64_t aendere(std::int64_t schueler_id, const Neuer& neu) {
    auto davor = schnappschuss(schueler_id);
    const kadu_daten::Schuelerdaten daten = daten_von(neu);
    auto entfernt = kadu_daten::aktualisiere_schueler(db(), schueler_id, daten, Wettkampfjahr, Wertungssystem);
    EXPECT_TRUE(entfernt) << (entfernt ? "" : entfernt.error().text());
    nachfuehren();
    auto danach = schnappschuss(schueler_id);
    if (!davor || !danach || kadu_daten::json_gleich((*davor)["schueler"], (*danach)["schueler"])) return 0;
    return eintrag("schueler_aendern", davor, danach);
  }

  std::int64_t loesche(std::int64_t schueler_id) {
    auto davor = schnappschuss(schueler_id);
    EXPECT_TRUE(kadu_daten::loesche_schueler(db(), schueler_id));
    return eintrag("schueler_loeschen", davor, std::nullopt);
  }

  // Die Seite liest die ganze Zeile und loescht sie mit einer Anweisung.
  std::int64_t entferne(std::int64_t teilnahme_id) {
    auto zeilen = kadu_daten::zeile_als_json(db(), "SELECT * FROM teilnahme WHERE id = ?1", {teilnahme_id}).value();
    EXPECT_TRUE(kadu_daten::fuehre_sql_aus(db(), "DELETE FROM teilnahme WHERE id = ?1", {teilnahme_id}));
    return eintrag("teilnahme_entfernen", zeilen.at(0), std::nullopt);
  }

  // Das Loeschen schreibt seinen Eintrag selbst; er ist der neueste.
  std::int64_t loesche_riegen() {
    auto geloescht = kadu_daten::loesche_riegen(db(), {std::string(Zeitpunkt), "Hauptrechner"});
    EXPECT_TRUE(geloescht && *geloescht > 0);
    auto id = kadu_daten::frage_ganzzahl(db(), "SELECT MAX(id) FROM aenderungsverlauf");
    EXPECT_TRUE(id);
    return id.value_or(-1);
  }

  // ---- Rueckgaengig und Pruefen ----

  kadu_daten::Ergebnis<kadu_daten::RueckgaengigAusgang> rueckgaengig(std::int64_t eintrag_id,
                                                                      bool vom_hauptrechner = true) {
    neu_berechnet_.clear();
    return kadu_daten::mache_rueckgaengig(db(), veranstaltung_wie_beim_start(ablage_), {eintrag_id, std::string(UndoZeitpunkt), vom_hauptrechner},
                                          [this](kadu_daten::Verbindung&, const std::vector<std::int64_t>& ids) {
                                            neu_berechnet_.push_back(ids);
                                            return berechnen_ergebnis_;
                                          });
  }
  // Die Meldung, die die Seite zeigte; "!" vor einer Ablehnung.
  std::string meldung(std::int64_t eintrag_id, bool vom_hauptrechner = true) {
    auto ausgang = rueckgaengig(eintrag_id, vom_hauptrechner);
    EXPECT_TRUE(ausgang) << (ausgang ? "" : ausgang.error().vollstaendig());
    if (!ausgang) return "Fehler";
    EXPECT_FALSE(db().in_transaktion());
    const bool abgelehnt = ausgang->status == kadu_daten::RueckgaengigStatus::Abgelehnt;
    return (abgelehnt ? "!" : "") + ausgang->meldung;
  }

  // Alle Tabellen der Veranstaltung als Text, mit den Speicherklassen (12.0 ist nicht 12).
  // Die Daten aller Tabellen; ohne die Aenderungsmarke, die auch beim Zuruecknehmen weiterzaehlt.
  std::string stand() {
    std::string text;
    for (const char* tabelle : {"disziplin", "schueler", "riege", "teilnahme"}) {
      auto zeilen = kadu_daten::zeile_als_json(db(), std::string("SELECT * FROM ") + tabelle + " ORDER BY id").value();
      text += std::string(tabelle) + ":";
      for (auto& zeile : zeilen) {
        zeile.erase("aenderung");
        text += kadu_daten::json_kompakt(zeile) + "\n";
      }
    }
    return text;
  }
  std::optional<std::string> rueckgaengig_am(std::int64_t eintrag_id) {
    auto zeilen = kadu_daten::zeile_als_json(db(), "SELECT rueckgaengig_am FROM aenderungsverlauf WHERE id = ?1",
                                             {eintrag_id})
                      .value();
    if (zeilen.empty() || !zeilen[0]["rueckgaengig_am"].is_string()) return std::nullopt;
    return zeilen[0]["rueckgaengig_am"].get<std::string>();
  }
  std::optional<kadu_daten::JsonWert> schnappschuss(std::int64_t schueler_id) {
    return kadu_daten::schnappschuss_schueler(db(), schueler_id).value();
  }

  StellbareUhr uhr_;
  kadu_daten::Datenablage ablage_;
  // Je Aufruf der Neuberechnung die Teilnahmen, die sie bekam.
  std::vector<std::vector<std::int64_t>> neu_berechnet_;
  kadu_daten::Ergebnis<void> berechnen_ergebnis_;

 private:
  int erfassungen_ = 0;
};

}  // namespace kadu_test
