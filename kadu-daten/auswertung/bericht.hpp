#pragma once

#include "kadu-daten/auswertung/auswertung.hpp"

#include <cstdint>
#include <span>

// Die Zahlen des Ergebnisberichts: nur eingestufte Teilnehmer, nach Geschlecht und
// nach Urkunde.
namespace kadu_daten {

struct Berichtszahlen {
  std::int64_t teilnehmer_weiblich = 0;
  std::int64_t teilnehmer_maennlich = 0;
  std::int64_t teilnehmer_gesamt = 0;
  std::int64_t urkunden_teilnahme = 0;
  std::int64_t urkunden_sieger = 0;
  std::int64_t urkunden_ehren = 0;
  std::int64_t urkunden_gesamt = 0;

  bool operator==(const Berichtszahlen&) const = default;
};

// Maennlich zaehlt, wer maennlich gespeichert ist, alle anderen weiblich; "divers"
// aendert daran nichts.
Berichtszahlen berichtszahlen(std::span<const Schueler> schueler, const kadu_kern::Auswertung& auswertung);

}  // namespace kadu_daten
