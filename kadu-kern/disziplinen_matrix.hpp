#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Was die Disziplinen-Matrix allein aus den Regelwerken nimmt: die Spalten (Alter
// oder Klassenstufen), die Disziplinen des Regelwerks und die Varianten eines
// Geschlechts in der festen Reihenfolge.
namespace kadu_kern {

// Die Spalte "20+" des Wettkampfs traegt den Wert 99, wie die obere Grenze "und aelter";
// eine Disziplin, die dort beginnt, gilt ab 20 Jahren.
inline constexpr std::int64_t SpalteZwanzigPlus = 99;
inline constexpr std::int64_t AlterZwanzigPlus = 20;

// Alter 8 bis 19 und 99 fuer "20 und aelter"; 99 folgt direkt auf 19.
std::vector<std::int64_t> wettkampf_spalten();
// Die untere Grenze eines Bereichs, der in dieser Spalte beginnt: 20 fuer "20+",
// sonst der Spaltenwert.
std::int64_t bereichsanfang(std::int64_t spalte);
// Wettkampf: wettkampf_spalten(); Wettbewerb: die Klassenstufen 1 bis 10.
std::vector<std::int64_t> matrix_spalten(Wertungssystem wertungssystem);
// "8" bis "19" und "20+" fuer 99; im Wettbewerb "Kl. 3".
std::string spaltenbeschriftung(Wertungssystem wertungssystem, std::int64_t spalte);

// "Sprint", "Sprung", "Wurf / Stoß", "Ausdauer".
std::string_view kategorie_beschriftung(Kategorie kategorie);

struct RegelwerkDisziplin {
  std::string_view config_key;
  const DisziplinKonfiguration* konfiguration;  // geliehen; das Regelwerk lebt bis zum Ende
};

// Alle Disziplinen des Regelwerks, Sportarten und Disziplinen in der Reihenfolge des Textes.
std::vector<RegelwerkDisziplin> disziplinen_des_regelwerks(Wertungssystem wertungssystem);
// Der Name der ersten Disziplin mit genau diesem Schluessel, sonst der Schluessel selbst.
std::string disziplinname_aus_regelwerk(Wertungssystem wertungssystem, std::string_view config_key);

// Eine Disziplin des Regelwerks als moegliche Zeile fuer ein Geschlecht.
struct Disziplinvariante {
  std::string config_key{};
  std::string name{};
  std::optional<std::string> kennwert{};
  Kategorie kategorie{};
  std::int64_t ak_von = 0;
  std::int64_t ak_bis = 0;  // eingeschlossen
  const DisziplinKonfiguration* konfiguration = nullptr;

  bool deckt(std::int64_t spalte) const { return ak_von <= spalte && spalte <= ak_bis; }
};

// Die Disziplinen, die dem Geschlecht offenstehen, stabil nach disziplin_reihenfolge.
std::vector<Disziplinvariante> regelwerk_disziplinen_fuer_geschlecht(Wertungssystem wertungssystem, Geschlecht geschlecht);

}  // namespace kadu_kern
