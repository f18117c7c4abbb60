#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Wie lang Vorname, Nachname und Klasse eines Teilnehmers sein duerfen, gezaehlt in
// Zeichen (Unicode-Codepunkten) des getrimmten Texts. Formular, Import und Korrektur
// pruefen mit denselben Grenzen und denselben Worten: Laengeres wird nie gespeichert,
// und jede Seite, die Teilnehmer zeigt, bleibt klein.
namespace kadu_kern {

enum class Namensfeld : std::uint8_t { vorname, nachname, klasse };

inline constexpr std::size_t HoechstlaengeName = 100;   // Vor- und Nachname
inline constexpr std::size_t HoechstlaengeKlasse = 20;

std::size_t hoechstlaenge(Namensfeld feld);

// "Vorname ist zu lang (höchstens 100 Zeichen)." fuer einen zu langen Text, sonst nichts.
std::optional<std::string> laengenfehler(Namensfeld feld, std::string_view text);

// Der Grund, aus dem das Feld nicht gespeichert werden kann: `fehlt` fuer einen
// leeren Text (jede Seite hat dafuer ihre eigenen Worte), laengenfehler fuer einen
// zu langen; nichts, wenn es passt.
std::optional<std::string> namensfeld_pruefen(Namensfeld feld, std::string_view text, std::string_view fehlt);

// Ein zu langer Text fuer die Anzeige gekuerzt: seine ersten erlaubten Zeichen und
// "…". So bleibt eine Seite mit abgelehnten Zeilen klein, und wer das Feld
// unveraendert zuruecksendet, bekommt es wieder abgelehnt.
std::string anzeigetext(Namensfeld feld, std::string text);

// Ein Text, der in einer Meldung zitiert wird, hoechstens so lang: eine Zelle kann
// beliebig lang sein, die Meldung nicht.
inline constexpr std::size_t ZitatHoechstzeichen = 100;
// Die ersten `zeichen` Zeichen und "…", wenn der Text laenger ist; sonst der Text.
std::string gekuerzt(std::string text, std::size_t zeichen);

}  // namespace kadu_kern
