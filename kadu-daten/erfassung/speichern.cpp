/*
 * Writes a changed result to its teilnahme row and logs the change. leistung_speichern builds an
 * UPDATE from the columns that differ, then takes a snapshot, runs the UPDATE, takes a second
 * snapshot and writes the log entry, all in one transaction. The helpers before it compare the two
 * JSON snapshots, so the log follows what the database held before and after, not what the caller
 * passed in. The time stamp text is made separately by erfasst_am_jetzt.
 */
#include "kadu-daten/erfassung/speichern.hpp"

#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/leistung.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kadu_daten {

namespace {

// A missing member, null and a non-number all give nothing. An integer passes as a number too, so
// 12 is read as 12.0.
std::optional<double> zahl_mitglied(const JsonWert& schnappschuss, std::string_view name) {
  const auto wert = schnappschuss.find(name);
  if (wert == schnappschuss.end() || !wert->is_number()) return std::nullopt;
  return wert->get<double>();
}

// Die Prothesenangabe als Ganzzahl; fehlend, null und alles andere zaehlt als 0.
std::int64_t prothese_mitglied(const JsonWert& schnappschuss) {
  const auto wert = schnappschuss.find("ohne_sportprothese");
  if (wert == schnappschuss.end() || !wert->is_number_integer()) return 0;
  return wert->get<std::int64_t>();
}

// Makes an absent member equal to a stored null, so the comparison sees no change between the two.
JsonWert mitglied_oder_null(const JsonWert& schnappschuss, std::string_view name) {
  const auto wert = schnappschuss.find(name);
  return wert == schnappschuss.end() ? JsonWert(nullptr) : *wert;
}

// erfasst_am allein ist keine Aenderung.
bool ergebnis_geaendert(const JsonWert& davor, const JsonWert& danach) {
  const auto alt = zahl_mitglied(davor, "leistung");
  const auto neu = zahl_mitglied(danach, "leistung");
  // Presence is compared first, so both values exist when they are dereferenced. The doubles are
  // compared exactly, without a tolerance.
  if (alt.has_value() != neu.has_value() || (alt && *alt != *neu)) return true;
  if (mitglied_oder_null(davor, "messmethode") != mitglied_oder_null(danach, "messmethode")) return true;
  return prothese_mitglied(davor) != prothese_mitglied(danach);
}

// "Nachname, Vorname (Klasse), Disziplin: alt → neu", ohne passende Zeilen die id.
Ergebnis<std::string> beschreibung(Verbindung& verbindung, std::int64_t teilnahme_id, const JsonWert& davor,
                                   const JsonWert& danach) {
  // The inner joins give no row as soon as the pupil, the Riege or the discipline is missing; the
  // text then names only the id.
  auto anweisung = verbindung.bereite_vor(
      "SELECT s.nachname, s.vorname, s.klasse, d.name, d.einheit FROM teilnahme t "
      "JOIN schueler s ON s.id = t.schueler_id JOIN riege r ON r.id = t.riege_id "
      "JOIN disziplin d ON d.id = r.disziplin_id WHERE t.id = ?1");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  anweisung->binde(1, teilnahme_id);
  auto zeile = anweisung->schritt();
  if (!zeile) return fehler(std::move(zeile.error()));
  if (!*zeile) return "Ergebnis der Teilnahme " + std::to_string(teilnahme_id);
  auto nachname = anweisung->text(0);
  auto vorname = anweisung->text(1);
  auto klasse = anweisung->text(2);
  auto disziplin = anweisung->text(3);
  auto einheit = anweisung->text(4);
  for (const auto* feld : {&nachname, &vorname, &klasse, &disziplin, &einheit}) {
    if (!*feld) return fehler(feld->error());
  }
  return *nachname + ", " + *vorname + " (" + *klasse + "), " + *disziplin + ": " +
         kadu_kern::wert_mit_einheit(zahl_mitglied(davor, "leistung"), *einheit) + " → " +
         kadu_kern::wert_mit_einheit(zahl_mitglied(danach, "leistung"), *einheit);
}

}  // namespace

std::optional<std::string> erfasst_am_jetzt(std::optional<double> leistung, const Datenablage& ablage) {
  if (!leistung) return std::nullopt;
  const LokaleZeit jetzt = ablage.jetzt ? ablage.jetzt() : systemzeit();
  const auto sekunde = std::chrono::floor<std::chrono::seconds>(jetzt);
  const auto mikro = std::chrono::floor<std::chrono::microseconds>(jetzt - sekunde).count();
  std::string bruch = std::to_string(mikro);
  // Pads to six digits: 1234 microseconds become "001234". Unpadded, ".1234" would read as 123400
  // microseconds. The count is below one million, so the subtraction cannot go under zero.
  bruch.insert(0, 6 - bruch.size(), '0');
  return zeit_text(jetzt, "%Y-%m-%d %H:%M:%S") + "." + bruch;
}

Ergebnis<bool> leistung_speichern(Verbindung& verbindung, const Teilnahme& gelesen, const Teilnahme& neu,
                                  const Aenderungsquelle& quelle) {
  std::string spalten;
  std::vector<SqlWert> werte;
  // The placeholder number is taken before the value is added, so it matches the value's position.
  // If only leistung and erfasst_am differ, the result is "leistung = ?1, erfasst_am = ?2", and
  // the id added below becomes ?3.
  const auto setze = [&](std::string_view spalte, SqlWert wert) {
    spalten += spalten.empty() ? "" : ", ";
    spalten += std::string(spalte) + " = ?" + std::to_string(werte.size() + 1);
    werte.push_back(std::move(wert));
  };
  if (neu.leistung != gelesen.leistung) setze("leistung", neu.leistung ? SqlWert{*neu.leistung} : SqlWert{SqlNull{}});
  if (neu.messmethode != gelesen.messmethode) {
    setze("messmethode", SqlWert{std::string(kadu_kern::grossname(neu.messmethode))});
  }
  if (neu.ohne_sportprothese != gelesen.ohne_sportprothese) {
    setze("ohne_sportprothese",
          neu.ohne_sportprothese ? SqlWert{std::int64_t{*neu.ohne_sportprothese ? 1 : 0}} : SqlWert{SqlNull{}});
  }
  if (neu.erfasst_am != gelesen.erfasst_am) {
    setze("erfasst_am", neu.erfasst_am ? SqlWert{*neu.erfasst_am} : SqlWert{SqlNull{}});
  }
  // Without a difference no SQL runs and no transaction is opened; the row counts as present
  // because the caller has just read it.
  if (werte.empty()) return true;
  werte.emplace_back(std::in_place_type<std::int64_t>, gelesen.id);
  const std::string sql = "UPDATE teilnahme SET " + spalten + " WHERE id = ?" + std::to_string(werte.size());

  return in_transaktion(verbindung, [&]() -> Ergebnis<bool> {
    auto davor = schnappschuss_teilnahme(verbindung, gelesen.id);
    if (!davor) return fehler(std::move(davor.error()));
    auto geaendert = fuehre_sql_aus(verbindung, sql, werte);
    if (!geaendert) return fehler(std::move(geaendert.error()));
    auto danach = schnappschuss_teilnahme(verbindung, gelesen.id);
    if (!danach) return fehler(std::move(danach.error()));
    const bool gespeichert = *geaendert > 0;
    // A change of erfasst_am alone updates the row but ends here without a log entry. So does a
    // missing snapshot; the result still tells whether a row was updated.
    if (!*davor || !*danach || !ergebnis_geaendert(**davor, **danach)) return gespeichert;

    auto text = beschreibung(verbindung, gelesen.id, **davor, **danach);
    if (!text) return fehler(std::move(text.error()));
    auto eintrag =
        protokolliere_aenderung(verbindung, quelle.zeitpunkt, "ergebnis", *text, quelle.quelle, *davor, *danach);
    if (!eintrag) return fehler(std::move(eintrag.error()));
    return gespeichert;
  });
}

}  // namespace kadu_daten
