/*
 * Measures and shortens name and class texts by characters, not bytes. laengenfehler and
 * anzeigetext share hoechstlaenge and laenger_als, so a field is shortened for display exactly
 * when it would be rejected as too long. namensfeld_pruefen deals with the empty text first and
 * leaves the rest to laengenfehler.
 */
#include "kadu-kern/teilnehmerfelder.hpp"

#include "plattform/text/text.hpp"

namespace kadu_kern {

namespace {

std::string_view feldname(Namensfeld feld) {
  switch (feld) {
    case Namensfeld::vorname: return "Vorname";
    case Namensfeld::nachname: return "Nachname";
    case Namensfeld::klasse: return "Klasse";
  }
  return "Feld";
}

// Ob der Text mehr Zeichen hat als erlaubt; zaehlt nur bis eins darueber.
bool laenger_als(std::string_view text, std::size_t grenze) {
  // Jedes Zeichen hat mindestens ein Byte: kurze Texte brauchen kein Zaehlen.
  if (text.size() <= grenze) return false;
  std::size_t pos = 0;
  // Twenty two-byte characters make 40 bytes against a limit of 20: the loop ends with pos at 40,
  // the end of the text, so it still fits.
  for (std::size_t n = 0; n < grenze; ++n) {
    if (pos >= text.size()) return false;
    textregeln::naechstes_zeichen(text, pos);
  }
  return pos < text.size();  // noch ein Zeichen nach den erlaubten
}

}  // namespace

std::size_t hoechstlaenge(Namensfeld feld) {
  return feld == Namensfeld::klasse ? HoechstlaengeKlasse : HoechstlaengeName;
}

std::optional<std::string> laengenfehler(Namensfeld feld, std::string_view text) {
  const std::size_t grenze = hoechstlaenge(feld);
  if (!laenger_als(text, grenze)) return std::nullopt;
  return std::string(feldname(feld)) + " ist zu lang (höchstens " + std::to_string(grenze) + " Zeichen).";
}

std::optional<std::string> namensfeld_pruefen(Namensfeld feld, std::string_view text, std::string_view fehlt) {
  if (text.empty()) return std::string(fehlt);
  return laengenfehler(feld, text);
}

std::string gekuerzt(std::string text, std::size_t zeichen) {
  if (!laenger_als(text, zeichen)) return text;
  std::size_t pos = 0;
  // This needs no check for the end, because laenger_als has just found more than this many
  // characters.
  for (std::size_t i = 0; i < zeichen; ++i) textregeln::naechstes_zeichen(text, pos);
  text.resize(pos);
  text += "…";
  return text;
}

std::string anzeigetext(Namensfeld feld, std::string text) { return gekuerzt(std::move(text), hoechstlaenge(feld)); }

}  // namespace kadu_kern
