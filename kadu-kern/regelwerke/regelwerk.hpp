#pragma once

#include "kadu-kern/modell.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Die getypte Form eines Regelwerks. Fehlend und null bedeuten bei optionalen
// Feldern dasselbe.
namespace kadu_kern {

// Abbildung, die die Reihenfolge des Textes behaelt; Schluessel werden genau verglichen.
template <class T>
class GeordneteAbbildung {
 public:
  using Eintrag = std::pair<std::string, T>;
  using const_iterator = typename std::vector<Eintrag>::const_iterator;

  const_iterator begin() const { return eintraege_.begin(); }
  const_iterator end() const { return eintraege_.end(); }
  std::size_t size() const { return eintraege_.size(); }
  bool empty() const { return eintraege_.empty(); }
  const Eintrag& operator[](std::size_t i) const { return eintraege_[i]; }

  const T* finde(std::string_view schluessel) const {
    for (const auto& [s, wert] : eintraege_) {
      if (s == schluessel) return &wert;
    }
    return nullptr;
  }

  void anfuegen(std::string schluessel, T wert) {
    eintraege_.emplace_back(std::move(schluessel), std::move(wert));
  }

 private:
  std::vector<Eintrag> eintraege_;
};

struct Eingabemaske {
  std::string typ;           // "dezimal", "ganzzahl" oder "mmss"
  std::string format;        // Muster fuer die Anzeige: "0,0", "0,00", "0", "MM:SS"
  std::string trennzeichen;  // "," oder ":" oder leer
  std::string vorlaufend;
  std::string nachlaufend;
  // Hat Vorrang vor dem Hinweis der Disziplin, wenn vorhanden.
  std::optional<std::string> hinweis;
};

struct DisziplinKonfiguration {
  std::string name;
  Kategorie kategorie{};
  // Unterscheidet gleichnamige Disziplinen ("50m", "80g", "10min").
  std::optional<std::string> kennwert;
  std::optional<std::string> distanz;
  std::optional<std::string> gewicht;
  std::string einheit;  // Einheit des gespeicherten Werts: "sekunden", "meter", "punkte"
  std::uint32_t nachkommastellen = 0;
  std::string anzeige_einheit;
  std::vector<Geschlecht> geschlecht;  // in der Reihenfolge des Textes
  std::int64_t ak_von = 0;
  std::int64_t ak_bis = 0;  // 99: nach oben offen
  std::optional<double> plausibel_min;
  std::optional<double> plausibel_max;
  std::optional<std::string> hinweis;
  std::optional<std::string> format;  // "mmss" fuer Minuten und Sekunden
  Eingabemaske eingabemaske;
  Wertungsrichtung wertungsrichtung{};

  bool fuer(Geschlecht g) const {
    for (const auto eintrag : geschlecht) {
      if (eintrag == g) return true;
    }
    return false;
  }
};

struct Sportart {
  std::string name;
  std::string beschreibung;
  GeordneteAbbildung<DisziplinKonfiguration> disziplinen;  // Schluessel: config_key
};

struct SchwellenBeschreibung {
  std::string quelle;
  std::string beschreibung;
};

// Alle Felder optional und ohne Vorgabe gelesen; die Auswertung von "wettbewerb"
// setzt 0.2, 0.5, 1 und 1 fuer fehlende Werte ein.
struct UrkundenKonfiguration {
  std::optional<double> ehren_prozent;
  std::optional<double> sieger_prozent;
  std::optional<std::int64_t> min_ehrenurkunden;
  std::optional<std::int64_t> min_siegerurkunden;
  std::optional<SchwellenBeschreibung> schwellenwerte;
};

struct Regelwerk {
  std::string name;
  std::string version;
  std::string beschreibung;
  Wertungssystem wertungssystem{};
  UrkundenKonfiguration urkunden;
  GeordneteAbbildung<Sportart> sportarten;

  // Die erste Disziplin dieses Schluessels, Sportarten in der Reihenfolge des Textes.
  const DisziplinKonfiguration* finde_disziplin(std::string_view config_key) const {
    for (const auto& [sport, sportart] : sportarten) {
      if (const auto* d = sportart.disziplinen.finde(config_key)) return d;
    }
    return nullptr;
  }
};

// Ein Regelwerkstext, der sich nicht lesen laesst: ein Programmfehler, kein
// erwartbarer Fehler, denn die eingebetteten Texte sind Teil des Programms.
class RegelwerkFehler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Liest einen Regelwerkstext streng: unbekannte Schluessel, doppelte Felder,
// falsche JSON-Typen und unbekannte Aufzaehlungstexte auf jeder Ebene werden
// abgelehnt. Wirft RegelwerkFehler mit "Regelwerk {schluessel} fehlerhaft: ...".
Regelwerk lade_regelwerk(std::string_view schluessel, std::string_view json_text);

}  // namespace kadu_kern
