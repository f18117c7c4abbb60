#include "kadu-daten/erfassung/speichern.hpp"

#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/leistung.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <iostream>

namespace kadu_daten {

namespace {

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

JsonWert mitglied_oder_null(const JsonWert& schnappschuss, std::string_view name) {
  const auto wert = schnappschuss.find(name);
  return wert == schnappschuss.end() ? JsonWert(nullptr) : *wert;
}

// erfasst_am allein ist keine Aenderung.
bool ergebnis_geaendert(const JsonWert& davor, const JsonWert& danach) {
  const auto alt = zahl_mitglied(davor, "leistung");
  const auto neu = zahl_mitglied(danach, "leistung");
  if (alt.has_value() != neu.has_value() || (alt && *alt != *neu)) return true;
  if (mitglied_oder_null(davor, "messmethode") != mitglied_oder_null(danach, "messmethode")) return true;
  return prothese_mitglied(davor) != prothese_mitglied(danach);
}

// "Nachname, Vorname (Klasse), Disziplin: alt → neu", ohne passende Zeilen die id.
Ergebnis<std::string> beschreibung(Verbindung& verbindung, std::int64_t teilnahme_id, const JsonWert& davor,
                                   const JsonWert& danach) {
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
  bruch.insert(0, 6 - bruch.size(), '0');
  return zeit_text(jetzt, "%Y-%m-%d %H:%M:%S") + "." + bruch;
}

Ergebnis<bool> leistung_speichern(Verbindung& verbindung, const Teilnahme& teilnahme, const Aenderungsquelle& quelle) {
  auto davor = schnappschuss_teilnahme(verbindung, teilnahme.id);
  if (!davor) return fehler(std::move(davor.error()));

  const std::optional<std::int64_t> prothese =
      teilnahme.ohne_sportprothese ? std::optional<std::int64_t>(*teilnahme.ohne_sportprothese ? 1 : 0) : std::nullopt;
  auto geaendert = fuehre_sql_aus(
      verbindung,
      "UPDATE teilnahme SET leistung = ?1, messmethode = ?2, ohne_sportprothese = ?3, erfasst_am = ?4 WHERE id = ?5",
      {teilnahme.leistung ? SqlWert{*teilnahme.leistung} : SqlWert{SqlNull{}},
       SqlWert{std::string(kadu_kern::grossname(teilnahme.messmethode))},
       prothese ? SqlWert{*prothese} : SqlWert{SqlNull{}},
       teilnahme.erfasst_am ? SqlWert{*teilnahme.erfasst_am} : SqlWert{SqlNull{}}, SqlWert{teilnahme.id}});
  if (!geaendert) return fehler(std::move(geaendert.error()));

  auto danach = schnappschuss_teilnahme(verbindung, teilnahme.id);
  if (!danach) return fehler(std::move(danach.error()));
  const bool gespeichert = *geaendert > 0;
  if (!*davor || !*danach || !ergebnis_geaendert(**davor, **danach)) return gespeichert;

  auto text = beschreibung(verbindung, teilnahme.id, **davor, **danach);
  if (!text) return fehler(std::move(text.error()));
  if (auto eintrag = protokolliere_aenderung(verbindung, quelle.zeitpunkt, "ergebnis", *text, quelle.quelle, *davor,
                                             *danach);
      !eintrag) {
    std::cerr << VerlaufNichtGeschriebenText << eintrag.error().text() << '\n';
  }
  return gespeichert;
}

}  // namespace kadu_daten
