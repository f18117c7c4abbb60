#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Urkunden im Wertungssystem "wettbewerb": je Vergleichsgruppe (Klasse oder
// Klassenstufe, Geschlecht) entscheidet die Summe der vier besten Plaetze, eine
// je Kategorie; die Besten nach den Anteilen des Regelwerks erhalten Ehren-, die
// naechsten Siegerurkunden, die uebrigen Teilnahmeurkunden.
namespace kadu_kern {

// Eine Teilnahme, wie die Urkundenvergabe sie sieht.
struct Platzierungsergebnis {
  std::optional<double> leistung;
  std::int64_t disziplin_id = 0;
  bool kleiner_ist_besser = false;
  bool riege_abgeschlossen = false;
  Kategorie kategorie{};
};

struct UrkundenKandidat {
  std::vector<Platzierungsergebnis> ergebnisse;
  std::optional<std::string> klasse;
  std::int64_t schueler_id = 0;
  bool maennlich = false;
};

// Die vier Werte der Urkundenkonfiguration, fehlende schon durch 0.2, 0.5, 1, 1 ersetzt.
struct Urkundenanteile {
  double ehren_prozent = 0.2;
  double sieger_prozent = 0.5;
  std::int64_t min_ehrenurkunden = 1;
  std::int64_t min_siegerurkunden = 1;
};

Urkundenanteile urkundenanteile(const UrkundenKonfiguration& konfiguration);

struct Einstufung {
  std::int64_t schueler_id = 0;
  std::int64_t gesamt = 0;  // Summe der vier besten Plaetze; kleiner ist besser
  Urkundentyp urkundentyp = Urkundentyp::teilnahme;

  friend bool operator==(const Einstufung&, const Einstufung&) = default;
};

// Jeder Kandidat steht in genau einer der beiden Listen, einmal.
struct Urkundenvergabe {
  std::vector<Einstufung> eingestuft;        // Gruppe fuer Gruppe, je aufsteigend nach gesamt
  std::vector<std::int64_t> unvollstaendig;  // schueler_id derer, die sich nicht einstufen lassen
};

// ⌈n × anteil⌉, genau auf dem Dezimaltext des Anteils gerechnet: 10 × 0.7 gibt 7, nicht 8.
std::int64_t anzahl_aufgerundet(std::uint64_t n, double anteil);

Urkundenvergabe vergib_urkunden(std::span<const UrkundenKandidat> kandidaten, const Urkundenanteile& anteile,
                                Vergleichsgruppe vergleichsgruppe);

}  // namespace kadu_kern
