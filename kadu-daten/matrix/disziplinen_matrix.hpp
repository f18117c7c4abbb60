#pragma once

#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/disziplinen_matrix.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Der Abgleich der geposteten Auswahl der Disziplinen-Matrix mit der Tabelle disziplin;
// Zellen, Vorauswahl und das Lesen der Auswahl stehen im Kern.
namespace kadu_daten {

struct Matrixergebnis {
  std::int64_t angelegt = 0;
  std::int64_t aktualisiert = 0;
  std::int64_t entfernt = 0;
  // Namen abgewaehlter Zeilen, die bleiben, weil Riegen sie nutzen; je Zeile einmal.
  std::vector<std::string> nicht_entfernt{};

  bool operator==(const Matrixergebnis&) const = default;
};

// Bringt die Tabelle disziplin in einer Transaktion ab "BEGIN IMMEDIATE" auf die
// Auswahl: nur Varianten des Regelwerks, die dem Geschlecht der Zeile offenstehen,
// werden angelegt, im Bereich geaendert oder entfernt; alle anderen Zeilen bleiben.
Ergebnis<Matrixergebnis> speichere_disziplinmatrix(Verbindung& verbindung, kadu_kern::Wertungssystem wertungssystem,
                                                   const kadu_kern::Matrixauswahl& auswahl);

}  // namespace kadu_daten
