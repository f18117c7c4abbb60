#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Die Disziplinen einer Veranstaltung (Tabelle disziplin): eine Zeile je
// Disziplin, Geschlecht und Altersbereich.
namespace kadu_daten {

using Disziplin = kadu_kern::Disziplin;

// Die beiden Abfragen, die das System an lade_disziplinen gibt.
inline constexpr std::string_view DisziplinenNachId = "SELECT * FROM disziplin ORDER BY id";
inline constexpr std::string_view DisziplinenFuerVerwaltung =
    "SELECT * FROM disziplin ORDER BY kategorie, name, geschlecht, altersklasse_von";

// Alle Zeilen der Abfrage (sie liefert alle Spalten von disziplin) mit ihren
// Parametern in ihrer Reihenfolge, ganz oder gar nicht.
Ergebnis<std::vector<Disziplin>> lade_disziplinen(Verbindung& verbindung, std::string_view select,
                                                  std::span<const SqlWert> parameter = {});

}  // namespace kadu_daten
