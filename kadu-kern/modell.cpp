/*
 * Translates the enum values to their fixed texts and back, and words ranges and counts for
 * display. Writing and reading share one table per enum, with the value's number as position, so
 * table order and enum order must change together. Reading an unknown text gives nullopt, while
 * writing indexes without a check. The helpers at the end stand alone and produce German phrases.
 */
#include "kadu-kern/modell.hpp"

#include "plattform/text/unicode.hpp"

#include <cstddef>

namespace kadu_kern {
namespace {

// The views point at string literals, so texts handed out from the tables stay valid for the whole
// run.
struct Texte {
  std::string_view klein;
  std::string_view gross;
};

// Je Aufzaehlung die Texte in der Reihenfolge der Werte.
constexpr std::array<Texte, 2> WertungssystemTexte{{{"wettkampf", "WETTKAMPF"},
                                                    {"wettbewerb", "WETTBEWERB"}}};
constexpr std::array<Texte, 2> VergleichsgruppeTexte{{{"klasse", "KLASSE"},
                                                      {"jahrgang", "JAHRGANG"}}};
// Kategorie::sprung has number 1 and so finds "sprung" and "SPRUNG". A value inserted in the enum
// but not here would shift the texts of all that follow.
constexpr std::array<Texte, 4> KategorieTexte{{{"sprint", "SPRINT"},
                                               {"sprung", "SPRUNG"},
                                               {"wurf", "WURF"},
                                               {"ausdauer", "AUSDAUER"}}};
constexpr std::array<Texte, 2> WertungsrichtungTexte{
    {{"kleiner_ist_besser", "KLEINER_IST_BESSER"}, {"groesser_ist_besser", "GROESSER_IST_BESSER"}}};
constexpr std::array<Texte, 2> MessmethodeTexte{{{"manuell", "MANUELL"},
                                                 {"elektronisch", "ELEKTRONISCH"}}};
// geschlechtscode in matrix_auswahl.cpp spells the same "w" and "m" on its own, so a change here
// has to be made there too.
constexpr std::array<Texte, 2> GeschlechtTexte{{{"w", "W"}, {"m", "M"}}};

// These types have one id and a display name instead of two spellings, so lies does not fit and
// urkundentyp_aus_id searches the table itself.
struct UrkundentypTexte {
  std::string_view id;
  std::string_view name;
};
constexpr std::array<UrkundentypTexte, 3> UrkundentypTabelle{{{"ehren", "Ehrenurkunde"},
                                                              {"sieger", "Siegerurkunde"},
                                                              {"teilnahme", "Teilnahmeurkunde"}}};

// E appears only in the return type, so callers must name it; N follows from the table. "SPRUNG"
// matches at position 1 and becomes Kategorie::sprung, "Sprung" matches nothing.
template <class E, std::size_t N>
std::optional<E> lies(const std::array<Texte, N>& texte, std::string_view eingabe) {
  for (std::size_t i = 0; i < N; ++i) {
    if (eingabe == texte[i].klein || eingabe == texte[i].gross) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Requires a named enum value: a number cast from elsewhere would read outside the table.
template <class E, std::size_t N>
const Texte& texte_von(const std::array<Texte, N>& texte, E wert) {
  return texte[static_cast<std::size_t>(wert)];
}

std::string spanne(std::int64_t von, std::int64_t bis) {
  return std::to_string(von) + "\u2013" + std::to_string(bis);
}

}  // namespace

std::string_view text(Wertungssystem w) { return texte_von(WertungssystemTexte, w).klein; }
std::string_view text(Vergleichsgruppe v) { return texte_von(VergleichsgruppeTexte, v).klein; }
std::string_view text(Kategorie k) { return texte_von(KategorieTexte, k).klein; }
std::string_view text(Wertungsrichtung r) { return texte_von(WertungsrichtungTexte, r).klein; }
std::string_view text(Messmethode m) { return texte_von(MessmethodeTexte, m).klein; }
std::string_view text(Geschlecht g) { return texte_von(GeschlechtTexte, g).klein; }

// These names go into database columns. After changing one, lies no longer recognises values
// stored under the old name.
std::string_view grossname(Wertungssystem w) { return texte_von(WertungssystemTexte, w).gross; }
std::string_view grossname(Vergleichsgruppe v) { return texte_von(VergleichsgruppeTexte, v).gross; }
std::string_view grossname(Kategorie k) { return texte_von(KategorieTexte, k).gross; }
std::string_view grossname(Wertungsrichtung r) { return texte_von(WertungsrichtungTexte, r).gross; }
std::string_view grossname(Messmethode m) { return texte_von(MessmethodeTexte, m).gross; }
std::string_view grossname(Geschlecht g) { return texte_von(GeschlechtTexte, g).gross; }

std::optional<Wertungssystem> wertungssystem_aus_text(std::string_view t) {
  return lies<Wertungssystem>(WertungssystemTexte, t);
}
std::optional<Vergleichsgruppe> vergleichsgruppe_aus_text(std::string_view t) {
  return lies<Vergleichsgruppe>(VergleichsgruppeTexte, t);
}
std::optional<Kategorie> kategorie_aus_text(std::string_view t) {
  return lies<Kategorie>(KategorieTexte, t);
}
std::optional<Wertungsrichtung> wertungsrichtung_aus_text(std::string_view t) {
  return lies<Wertungsrichtung>(WertungsrichtungTexte, t);
}
std::optional<Messmethode> messmethode_aus_text(std::string_view t) {
  return lies<Messmethode>(MessmethodeTexte, t);
}
std::optional<Geschlecht> geschlecht_aus_text(std::string_view t) {
  return lies<Geschlecht>(GeschlechtTexte, t);
}

std::string_view id(Urkundentyp t) { return UrkundentypTabelle[static_cast<std::size_t>(t)].id; }
std::string_view anzeigename(Urkundentyp t) {
  return UrkundentypTabelle[static_cast<std::size_t>(t)].name;
}
std::optional<Urkundentyp> urkundentyp_aus_id(std::string_view t) {
  for (std::size_t i = 0; i < UrkundentypTabelle.size(); ++i) {
    if (t == UrkundentypTabelle[i].id) return static_cast<Urkundentyp>(i);
  }
  return std::nullopt;
}

// The open end is tested first, so 99 to 99 reads "ab 99 Jahren", not "99 Jahre". An upper age of
// 98 still gives a plain range.
std::string altersangabe(std::int64_t von, std::int64_t bis) {
  if (bis >= 99) return "ab " + std::to_string(von) + " Jahren";
  if (von == bis) return std::to_string(von) + " Jahre";
  return spanne(von, bis) + " Jahre";
}

// Knows no open end, unlike altersangabe: 5 to 99 gives "Klassen 5–99".
std::string klassenangabe(std::int64_t von, std::int64_t bis) {
  if (von == bis) return "Klasse " + std::to_string(von);
  return "Klassen " + spanne(von, bis);
}

// Zero and negative counts take the plural. The result is one of the views passed in, so it lives
// only as long as the caller's text.
std::string_view nach_anzahl(std::int64_t anzahl, std::string_view einzahl, std::string_view mehrzahl) {
  return anzahl == 1 ? einzahl : mehrzahl;
}

// Takes the word from nach_anzahl, which keeps the singular rule in one place, and returns its own
// string.
std::string anzahl_text(std::int64_t anzahl, std::string_view einzahl, std::string_view mehrzahl) {
  return std::to_string(anzahl) + " " + std::string(nach_anzahl(anzahl, einzahl, mehrzahl));
}

// The length counts bytes of the whole first character, since cutting after one byte would split a
// letter such as "ä" in UTF-8. A length of zero returns the text unchanged, and the result may
// have more letters than the input: "ßa" becomes "SSa".
std::string erster_buchstabe_gross(std::string_view t) {
  const auto laenge = textregeln::laenge_erstes_zeichen(t);
  if (laenge == 0) return std::string(t);
  return textregeln::grossschreibung(t.substr(0, laenge)) + std::string(t.substr(laenge));
}

}  // namespace kadu_kern
