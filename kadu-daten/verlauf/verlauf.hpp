#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Der Aenderungsverlauf einer Veranstaltung (Tabelle aenderungsverlauf):
// Eintraege schreiben, Schnappschuesse der betroffenen Zeilen bauen, auflisten,
// zaehlen, leeren. Die Tabelle gehoert nicht zum Schema; jede Operation hier
// legt sie an, wenn sie fehlt. Sie haelt die neuesten 2000 Eintraege.
namespace kadu_daten {

inline constexpr std::int64_t VerlaufHoechstzahl = 2000;

// Eine Zeile, wie die Verlaufsseite sie auflistet (ohne die Schnappschuesse).
struct AenderungsEintrag {
  std::int64_t id = 0;
  std::string zeitpunkt;  // Ortszeit "%Y-%m-%d %H:%M:%S"
  std::string art;        // "ergebnis", "schueler_anlegen", ...
  std::string beschreibung;
  std::string quelle;  // "Hauptrechner", "Gerät im Netzwerk" oder "Gerät <Adresse>"
  std::optional<std::string> rueckgaengig_am;

  bool operator==(const AenderungsEintrag&) const = default;
};

// "CREATE TABLE IF NOT EXISTS aenderungsverlauf (...)"; auch fuer das Rueckgaengigmachen.
Ergebnis<void> erstelle_aenderungsverlauf(Verbindung& verbindung);

// Schreibt einen Eintrag (die Schnappschuesse als kompakter JSON-Text, ein
// fehlender als NULL) und loescht, was aus den neuesten 2000 faellt. Oeffnet
// keine eigene Transaktion. Gibt die id des Eintrags.
Ergebnis<std::int64_t> protokolliere_aenderung(Verbindung& verbindung, std::string_view zeitpunkt,
                                               std::string_view art, std::string_view beschreibung,
                                               std::string_view quelle, const std::optional<JsonWert>& davor,
                                               const std::optional<JsonWert>& danach);

// Jede Ergebniszeile als Objekt: ein Mitglied je Spalte in Spaltenreihenfolge,
// nach der Speicherklasse: NULL null, INTEGER Ganzzahl, REAL Gleitkommazahl
// (auch ganze bleiben Gleitkomma; NaN und unendlich null), TEXT Text (kein UTF-8
// wird U+FFFD), BLOB null.
Ergebnis<std::vector<JsonWert>> zeile_als_json(Verbindung& verbindung, std::string_view sql,
                                               std::span<const SqlWert> parameter = {});
Ergebnis<std::vector<JsonWert>> zeile_als_json(Verbindung& verbindung, std::string_view sql,
                                               std::initializer_list<SqlWert> parameter);

// {"schueler": Zeile, "teilnahmen": [...]}; nichts, wenn es den Teilnehmer nicht gibt.
Ergebnis<std::optional<JsonWert>> schnappschuss_schueler(Verbindung& verbindung, std::int64_t schueler_id);
// {"teilnahme_id", "leistung", "messmethode", "ohne_sportprothese", "erfasst_am", "schueler_id",
// "riege_id"}; nichts ohne Teilnahme. Die beiden letzten halten fest, wem die Zeile gehoerte:
// die Engine vergibt die id einer geloeschten letzten Zeile neu.
Ergebnis<std::optional<JsonWert>> schnappschuss_teilnahme(Verbindung& verbindung, std::int64_t teilnahme_id);
// {"riegen": [...], "teilnahmen": [...]}: alle Riegen und alle Teilnahmen.
Ergebnis<JsonWert> schnappschuss_riegen(Verbindung& verbindung);

// Die neuesten Eintraege zuerst; ohne Grenze alle.
Ergebnis<std::vector<AenderungsEintrag>> lade_aenderungen(Verbindung& verbindung, std::optional<std::int64_t> grenze);
// Die Eintraege, deren klein geschriebene Beschreibung den Suchtext enthaelt (der
// Aufrufer gibt ihn getrimmt und klein geschrieben), in ihrer Reihenfolge, hoechstens so viele.
std::vector<AenderungsEintrag> aenderungen_aufbereiten(std::vector<AenderungsEintrag> eintraege,
                                                       std::string_view suchtext, std::size_t hoechstens);
Ergebnis<std::int64_t> zaehle_aenderungen(Verbindung& verbindung);
// Loescht alle Eintraege; die ids zaehlen danach weiter (AUTOINCREMENT).
Ergebnis<void> leere_aenderungsverlauf(Verbindung& verbindung);

}  // namespace kadu_daten
