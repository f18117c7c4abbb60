/*
 * Reads a typed performance into the stored number or returns the message to show. lies_leistung
 * trims the text, lets the mask type choose between lies_minuten_sekunden and lies_dezimal, and
 * then tests the number for being positive and plausible. Missing or blank input is a success
 * without a value, so callers must distinguish three outcomes: a message, no value and a number.
 */
#include "kadu-kern/leistung_lesen.hpp"

#include "kadu-kern/leistung.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace kadu_kern {

namespace {

// True for an empty text as well; lies_dezimal relies on this to accept "5," and ",5" and checks
// separately that at least one side has digits.
bool nur_ascii_ziffern(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::unexpected<std::string> meldung(std::string_view text) { return std::unexpected(std::string(text)); }

// Eine Grenze, wie das Feld sie zeigt (Minuten und Sekunden, Dezimalkomma mit den
// Stellen der Maske); hat die Grenze mehr Stellen als die Maske, zeigt sie alle bis
// zur sechsten, damit "2,16" nicht zu "2,2" gerundet wird (4.9 / 5 ist 0.98000000000000010).
std::string grenze_anzeigen(double grenze, const DisziplinKonfiguration& konfiguration) {
  if (konfiguration.eingabemaske.typ == "mmss") return formatiere_leistung(grenze, konfiguration);
  // Works on a copy, because only the number of decimals shown in the message may change.
  DisziplinKonfiguration anzeige = konfiguration;
  char puffer[64];
  // Six decimals drop the binary residue of the division: 0.98000000000000010 becomes "0.980000"
  // and, once trimmed, "0.98".
  const auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, grenze, std::chars_format::fixed, 6);
  if (fehler == std::errc{}) {
    const std::string kurz = nullen_abschneiden(std::string_view(puffer, static_cast<std::size_t>(ende - puffer)));
    const auto punkt = kurz.find('.');
    if (punkt != std::string::npos) {
      // Counts the digits after the point, two for "2.16"; the mask's own number wins if it is
      // larger.
      anzeige.nachkommastellen =
          std::max(anzeige.nachkommastellen, static_cast<std::uint32_t>(kurz.size() - punkt - 1));
    }
  }
  return formatiere_leistung(grenze, anzeige);
}

// Minuten und Sekunden als Sekunden; eine Summe jenseits von int64 ist keine Zeitangabe.
std::expected<double, std::string> lies_minuten_sekunden(std::string_view text) {
  const auto doppelpunkt = text.find(':');
  if (doppelpunkt == std::string_view::npos) return meldung(MinutenSekundenText);
  const auto minuten = textregeln::lies_ganzzahl(text.substr(0, doppelpunkt));
  const auto sekunden = textregeln::lies_ganzzahl(text.substr(doppelpunkt + 1));
  if (!minuten || !sekunden) return meldung(MinutenSekundenText);
  // Readable numbers outside the range get a different message than unreadable ones: "1:60" is an
  // invalid time. Minutes have no upper limit of their own here.
  if (*minuten < 0 || *sekunden < 0 || *sekunden > 59) return meldung(UngueltigeZeitText);
  std::int64_t summe = 0;
  // Both builtins return true on overflow, so the sum is used only if it fits: "2:05" gives 2 * 60
  // + 5 = 125.
  if (__builtin_mul_overflow(*minuten, std::int64_t{60}, &summe) || __builtin_add_overflow(summe, *sekunden, &summe)) {
    return meldung(MinutenSekundenText);
  }
  return static_cast<double>(summe);
}

std::expected<double, std::string> lies_dezimal(std::string_view eingabe, bool ganzzahl) {
  // Komma als Dezimalpunkt, Ziffern jeder Schrift als ASCII-Ziffern.
  std::string text;
  // naechstes_zeichen moves pos past the character it reads, so anfang to pos covers exactly its
  // bytes. Other characters are copied unchanged and, apart from a leading minus and one point,
  // fail the digit check below.
  for (std::size_t pos = 0; pos < eingabe.size();) {
    const std::size_t anfang = pos;
    const char32_t zeichen = textregeln::naechstes_zeichen(eingabe, pos);
    if (zeichen == U',') {
      text += '.';
    } else if (const auto ziffer = textregeln::ziffernwert(zeichen)) {
      text += static_cast<char>('0' + *ziffer);
    } else {
      text.append(eingabe.substr(anfang, pos - anfang));
    }
  }

  std::string_view rest = text;
  // A minus is accepted here so that "-5" gets the message about values above 0 from
  // lies_leistung; a plus sign is refused as a non-digit.
  const bool negativ = !rest.empty() && rest.front() == '-';
  if (negativ) rest.remove_prefix(1);
  // Only the first point separates. "1.234,5" has become "1.234.5", leaves "234.5" as the fraction
  // and is refused, so thousands separators are not accepted.
  const auto punkt = rest.find('.');
  const std::string_view ganz = rest.substr(0, punkt);
  const std::string_view bruch = punkt == std::string_view::npos ? std::string_view{} : rest.substr(punkt + 1);
  if ((ganz.empty() && bruch.empty()) || !nur_ascii_ziffern(ganz) || !nur_ascii_ziffern(bruch)) {
    return meldung(UngueltigeZahlText);
  }

  // Rebuilds the number in a plain form for from_chars: ",5" becomes "0.5" and "5," becomes "5".
  std::string zahl = negativ ? "-" : "";
  zahl += ganz.empty() ? std::string_view("0") : ganz;
  if (!bruch.empty()) {
    zahl += '.';
    zahl += bruch;
  }
  double wert = 0.0;
  const auto [ende, fehler] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), wert);
  // from_chars reports too large and too small alike and leaves wert untouched, so a nonzero digit
  // before the point decides which case it is.
  if (fehler == std::errc::result_out_of_range) {
    // Zu gross ist keine Zahl; zu klein rundet zur Null und scheitert unten am Vorzeichen.
    if (ganz.find_first_not_of('0') != std::string_view::npos) return meldung(UngueltigeZahlText);
    wert = negativ ? -0.0 : 0.0;
  } else if (fehler != std::errc{} || ende != zahl.data() + zahl.size() || !std::isfinite(wert)) {
    return meldung(UngueltigeZahlText);
  }
  // The value counts, not the spelling: "7,0" passes as a whole number and "7,5" does not.
  if (ganzzahl && wert != std::trunc(wert)) return meldung(KeineGanzeZahlText);
  return wert;
}

}  // namespace

std::string_view trimme_eingabe(std::string_view text) {
  // U+001C bis U+001F sind einzelne ASCII-Bytes, nie Teil einer laengeren UTF-8-Folge.
  const auto ist_trenner = [](char c) { return c >= '\x1C' && c <= '\x1F'; };
  // Removing one kind of character can expose the other, as with a space, U+001C and another
  // space, so both steps repeat until a pass shortens nothing. The result is a view into the
  // caller's text.
  while (true) {
    const std::size_t vorher = text.size();
    text = textregeln::trimme(text);
    while (!text.empty() && ist_trenner(text.front())) text.remove_prefix(1);
    while (!text.empty() && ist_trenner(text.back())) text.remove_suffix(1);
    if (text.size() == vorher) return text;
  }
}

std::expected<std::optional<double>, std::string> lies_leistung(std::optional<std::string_view> text,
                                                                const DisziplinKonfiguration& konfiguration) {
  if (!text) return std::optional<double>();
  const std::string_view eingabe = trimme_eingabe(*text);
  if (eingabe.empty()) return std::optional<double>();

  const std::string& typ = konfiguration.eingabemaske.typ;
  auto wert = typ == "mmss" ? lies_minuten_sekunden(eingabe) : lies_dezimal(eingabe, typ == "ganzzahl");
  if (!wert) return std::unexpected(std::move(wert.error()));
  // Also refuses negative zero, including one that came from a tiny negative number.
  if (*wert <= 0.0) return meldung(NichtPositivText);

  if (konfiguration.plausibel_min && konfiguration.plausibel_max) {
    // With limits 5 and 20, values must lie strictly between 1 and 100; 1 and 100 themselves are
    // refused.
    const double unten = *konfiguration.plausibel_min / 5.0;
    const double oben = 5.0 * *konfiguration.plausibel_max;
    if (*wert <= unten || *wert >= oben) {
      return std::unexpected("Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen " +
                             grenze_anzeigen(unten, konfiguration) + " und " + grenze_anzeigen(oben, konfiguration) + ").");
    }
  }
  return std::optional<double>(*wert);
}

}  // namespace kadu_kern
