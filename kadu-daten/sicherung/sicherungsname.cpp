/*
 * Builds and parses the names of backup files by hand, with no regex engine and no shared state.
 * anlass_slug reduces a reason to the same characters that pruefe_sicherungsname accepts between
 * "vor-aktion_" and the next "_", so both must change together. Names from exportdateiname start
 * differently, and the parser rejects them.
 */
#include "kadu-daten/sicherung/sicherung.hpp"

#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

#include <unicode/uchar.h>

// Die Namen der Sicherungsdateien; das Ein- und Auslesen steht in sicherung.cpp.
namespace kadu_daten {

namespace {

bool ist_ascii_ziffer(char c) { return c >= '0' && c <= '9'; }
bool ist_slug_zeichen(char c) { return (c >= 'a' && c <= 'z') || ist_ascii_ziffer(c) || c == '-'; }

std::string_view ohne_striche(std::string_view text) {
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);
  while (!text.empty() && text.back() == '-') text.remove_suffix(1);
  return text;
}

// Prueft ab pos einen Teil des Musters: 'd' eine Ziffer, jedes andere Zeichen sich selbst.
bool folgt(std::string_view name, std::size_t& pos, std::string_view muster) {
  // Needs pos <= name.size(), or the unsigned subtraction wraps; the caller ensures this through
  // its prefix and "_" checks.
  if (name.size() - pos < muster.size()) return false;
  for (char m : muster) {
    const char c = name[pos++];
    if (m == 'd' ? !ist_ascii_ziffer(c) : c != m) return false;
  }
  return true;
}

}  // namespace

std::string anlass_text(std::string_view anlass) {
  struct Eintrag {
    std::string_view anlass;
    std::string_view text;
  };
  static constexpr Eintrag Texte[] = {
      {AnlassTestdaten, "vor „Testdaten erzeugen“"},
      {AnlassMigration, "vor der Datenbank-Umstellung durch eine neue Programmversion"},
      {AnlassDatenLoeschen, "vor „Alle Daten löschen“"},
      {AnlassRiegenLoeschen, "vor „Alle Riegen löschen“"},
      {AnlassWiederherstellung, "vor dem Einspielen eines Backups"},
      {"wiederherstellung-roh", "vor dem Einspielen eines Backups (Rohkopie)"},
      {AnlassLeistungsdatenLoeschen, "vor „Leistungsdaten löschen“"},
  };
  for (const auto& e : Texte) {
    if (e.anlass == anlass) return std::string(e.text);
  }
  // An unlisted reason is shown as it stands, in quotes, rather than treated as an error.
  return "vor „" + std::string(anlass) + "“";
}

std::optional<SicherungsnameTreffer> pruefe_sicherungsname(std::string_view name) {
  SicherungsnameTreffer treffer;
  std::size_t pos = 0;
  if (name.starts_with("auto-backup_")) {
    pos = 12;
  } else if (name.starts_with("vor-aktion_")) {
    // Die Gruppe kennt kein "_": sie endet am ersten "_" danach.
    const std::size_t anfang = 11;
    std::size_t ende = anfang;
    while (ende < name.size() && ist_slug_zeichen(name[ende])) ++ende;
    // The length check comes before name[ende] is read. For
    // "vor-aktion_testdaten_2025-06-27_09-05-03.zip" ende is 20 and the date starts at 21.
    if (ende == anfang || ende == name.size() || name[ende] != '_') return std::nullopt;
    treffer.anlass = std::string(name.substr(anfang, ende - anfang));
    pos = ende + 1;
  } else {
    return std::nullopt;
  }
  if (!folgt(name, pos, "dddd-dd-dd_dd-dd-dd")) return std::nullopt;
  if (pos < name.size() && name[pos] == '_') {
    const std::size_t anfang = ++pos;
    while (pos < name.size() && ist_ascii_ziffer(name[pos])) ++pos;
    // A "_" after the time needs at least one digit, so "_1.zip" passes and "_.zip" does not.
    if (pos == anfang) return std::nullopt;
  }
  // Comparing the whole remainder also rejects anything after ".zip"; pos may equal the size,
  // which substr allows.
  if (name.substr(pos) != ".zip") return std::nullopt;
  return treffer;
}

std::optional<std::string> anlass_gruppe(const SicherungsnameTreffer& treffer) { return treffer.anlass; }

std::string anlass_slug(std::string_view anlass) {
  const std::string klein = textregeln::kleinschreibung(anlass);
  std::string slug;
  bool in_folge = false;
  for (char c : klein) {
    // This works on bytes: the two UTF-8 bytes of "ö" give one "-". A real "-" ends the run, so "a
    // - b" becomes "a---b". Text without usable characters ends up empty.
    if (ist_slug_zeichen(c)) {
      slug.push_back(c);
      in_folge = false;
    } else if (!in_folge) {
      slug.push_back('-');
      in_folge = true;
    }
  }
  return std::string(ohne_striche(slug));
}

std::string exportdateiname(std::string_view veranstaltungsname, LokaleZeit zeit) {
  std::string slug;
  for (std::size_t pos = 0; pos < veranstaltungsname.size();) {
    const std::size_t anfang = pos;
    // Moves pos past the character; the loop has no other step.
    const char32_t zeichen = textregeln::naechstes_zeichen(veranstaltungsname, pos);
    const auto c = static_cast<UChar32>(zeichen);
    const bool bleibt = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    if (bleibt && zeichen != 0xFFFD) {
      // Copies the original bytes, so case and umlauts survive.
      slug.append(veranstaltungsname.substr(anfang, pos - anfang));
    } else {
      // Runs are not merged here, unlike in anlass_slug: "A, B" becomes "A--B".
      slug.push_back('-');
    }
  }
  return "kadu-backup_" + std::string(ohne_striche(slug)) + "_" + zeit_text(zeit, DateinamenZeitformat) + ".zip";
}

}  // namespace kadu_daten
