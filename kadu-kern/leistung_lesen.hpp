#pragma once

#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Der eine Leser eingegebener Leistungen: Dezimalzahl mit Komma, ganze Zahl oder
// Minuten und Sekunden, mit den Meldungen, die Seiten und Autosave unveraendert zeigen.
namespace kadu_kern {

inline constexpr std::string_view UngueltigeZahlText = "Bitte eine gültige Zahl eingeben.";
inline constexpr std::string_view KeineGanzeZahlText = "Bitte eine ganze Zahl eingeben.";
inline constexpr std::string_view NichtPositivText = "Bitte einen Wert größer als 0 eingeben.";
inline constexpr std::string_view MinutenSekundenText = "Bitte Minuten und Sekunden im Format MM:SS eingeben.";
inline constexpr std::string_view UngueltigeZeitText = "Ungültige Zeitangabe.";

// Entfernt Unicode-Leerraum und die Steuerzeichen U+001C bis U+001F an beiden Enden.
std::string_view trimme_eingabe(std::string_view text);

// Die Zahl im Speicherformat (Minuten und Sekunden als Sekunden), nichts fuer einen
// fehlenden oder leeren Text, sonst die Meldung. Es zaehlen nur der Typ der Maske
// und die beiden gelesenen Plausibilitaetsgrenzen: nur mit beiden wird geprueft,
// und abgelehnt wird erst, was bei einem Fuenftel der unteren oder dem Fuenffachen
// der oberen Grenze oder jenseits davon liegt. Die Meldung zeigt diese Grenzen, wie
// das Feld einen Wert zeigt: darum die wirksame Konfiguration uebergeben (die
// Stellen des Sprints folgen der Zeitnahme).
std::expected<std::optional<double>, std::string> lies_leistung(std::optional<std::string_view> text,
                                                                const DisziplinKonfiguration& konfiguration);

}  // namespace kadu_kern
