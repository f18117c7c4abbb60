#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

// Wie viele Sicherungen einer Veranstaltung bleiben: nach jeder neuen Sicherung
// wird ihr Ordner ausgeduennt.
namespace kadu_daten {

// Die drei neuesten automatischen Sicherungen bleiben immer,
inline constexpr std::size_t BehalteNeueste = 3;
// dazu die neueste je Stunde der letzten 12 Stunden
inline constexpr std::chrono::seconds StundenFenster{43200};
// und die neueste je Tag der letzten 14 Tage (beide Grenzen eingeschlossen).
inline constexpr std::chrono::seconds TageFenster{1209600};
// Von den Sicherungen vor einer Aktion bleiben die fuenf neuesten.
inline constexpr std::size_t BehalteVorAktion = 5;

inline constexpr std::string_view AutoPraefix = "auto-backup_";
inline constexpr std::string_view VorAktionPraefix = "vor-aktion_";

struct SicherungsEintrag {
  std::string name;
  LokaleZeit zeit;  // Aenderungszeit der Datei in Ortszeit
};

// Die Namen der automatischen Sicherungen, die bleiben. Gleich alte Eintraege
// behalten ihre Reihenfolge; eine Sicherung aus der Zukunft liegt in beiden Fenstern.
std::set<std::string> behalte_sicherungen(std::span<const SicherungsEintrag> eintraege, LokaleZeit jetzt);

// Duennt den Sicherungsordner einer Veranstaltung aus. Gezaehlt werden nur
// gewoehnliche Dateien mit ".zip" am Ende und einem der beiden Praefixe; was sich
// nicht loeschen laesst, bleibt bis zum naechsten Mal. Fehler: nur, wenn sich der
// Ordner nicht auflisten laesst.
Ergebnis<void> duenne_sicherungen_aus(const std::filesystem::path& ordner, const Datenablage& ablage);

// Die Aenderungszeit (Verweisen gefolgt) in Ortszeit; ist sie nicht lesbar, die
// frueheste darstellbare Zeit, so dass die Datei als aelteste gilt.
LokaleZeit aenderungszeit_lokal(const std::filesystem::path& pfad);

}  // namespace kadu_daten
