#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Die Disziplinen einer Veranstaltung (Tabelle disziplin): eine Zeile je
// Disziplin, Geschlecht und Altersbereich.
namespace kadu_daten {

struct Disziplin {
  std::int64_t id = 0;
  std::string config_key;  // Schluessel der Disziplin im Regelwerk
  std::string name;
  kadu_kern::Kategorie kategorie{};
  std::string einheit;
  kadu_kern::Wertungsrichtung wertungsrichtung{};
  std::optional<std::string> kennwert;
  kadu_kern::Geschlecht geschlecht{};
  std::int64_t altersklasse_von = 0;  // Alter (wettkampf) oder Klassenstufe (wettbewerb)
  std::int64_t altersklasse_bis = 0;  // eingeschlossen

  bool operator==(const Disziplin&) const = default;
};

// Die beiden Abfragen, die das System an lade_disziplinen gibt.
inline constexpr std::string_view DisziplinenNachId = "SELECT * FROM disziplin ORDER BY id";
inline constexpr std::string_view DisziplinenFuerVerwaltung =
    "SELECT * FROM disziplin ORDER BY kategorie, name, geschlecht, altersklasse_von";

// Alle Zeilen der Abfrage (sie liefert alle Spalten von disziplin) mit ihren
// Parametern in ihrer Reihenfolge, ganz oder gar nicht.
Ergebnis<std::vector<Disziplin>> lade_disziplinen(Verbindung& verbindung, std::string_view select,
                                                  std::span<const SqlWert> parameter = {});

}  // namespace kadu_daten
