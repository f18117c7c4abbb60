#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Der Datenbank-Schluessel: 64 Hex-Ziffern fuer alle Veranstaltungen eines Datenordners.
namespace kadu_daten {

inline constexpr std::string_view SchluesselDateiname = ".db_schluessel";
inline constexpr std::string_view SchluesselVariable = "KADU_DB_KEY";

// Genau 64 Hex-Ziffern, gross oder klein, ohne Leerraum.
bool ist_schluessel(std::string_view text);

// Der getrimmte Text, wenn er genau 64 Hex-Ziffern hat (Gross- und Kleinschreibung bleiben).
Ergebnis<std::string> pruefe_schluessel(std::string_view text);

// Der geltende Schluessel: der Wert von KADU_DB_KEY (nullptr: nicht gesetzt), wenn
// gesetzt, UTF-8 und nicht leer; sonst die Schluesseldatei. Die Variable liest nur der
// Programmstart, einmal: danach ist sie aus der Umgebung genommen.
Ergebnis<std::string> lade_schluessel(const std::filesystem::path& schluesseldatei, const char* umgebungswert);

// 32 Zufallsbytes als 64 Hex-Ziffern in Kleinbuchstaben.
Ergebnis<std::string> erzeuge_schluessel();

// Schreibt den Schluessel (Modus 0600) und behaelt eine vorhandene Datei daneben als
// "<name>.vorherig-<Zeit>", bei vergebenem Namen mit "_1", "_2" ...; nie wird eine
// behaltene Kopie ueberschrieben. Gibt den Pfad der Kopie zurueck, ohne alte Datei nichts.
Ergebnis<std::optional<std::filesystem::path>> ersetze_schluesseldatei(const std::filesystem::path& schluesseldatei,
                                                                       std::string_view neuer_schluessel,
                                                                       const Uhr& jetzt);

struct StartSchluessel {
  std::string schluessel;
  // Ohne Schluessel, aber mit vorhandenen Datenbanken: ein neuer Schluessel nur fuer
  // diesen Lauf, keine Schluesseldatei; die Veranstaltungen bleiben verschlossen.
  bool nur_fuer_diesen_lauf = false;
  bool aus_umgebung = false;  // aus KADU_DB_KEY statt aus der Schluesseldatei
};

// Der Schluessel beim Programmstart: Umgebungsvariable, Schluesseldatei, sonst ein neuer.
Ergebnis<StartSchluessel> schluessel_beim_start(const std::filesystem::path& datenordner, const Uhr& jetzt,
                                                const char* umgebungswert);

}  // namespace kadu_daten
