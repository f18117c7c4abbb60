#pragma once

#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reine Textregeln, nach denen Teilnehmer, Klassen und Disziplinen geordnet werden.
namespace kadu_kern {

// Ein Name in akzent- und schreibungsfreier Form, dazu der Text selbst. Der
// Vergleich nimmt erst die gefaltete Form, dann den Text, beide Byte fuer Byte.
struct Vergleichstext {
  std::string gefaltet;
  std::string text;

  friend std::strong_ordering operator<=>(const Vergleichstext&, const Vergleichstext&) = default;
  friend bool operator==(const Vergleichstext&, const Vergleichstext&) = default;
};

// NFKD, kombinierende Zeichen entfernt, volle Faltung: "Ä" wird "a", "Straße" "strasse".
Vergleichstext vergleichstext(std::string_view text);

// Natuerlicher Sortierschluessel: "5b" vor "10a", "Klasse 9" vor "Klasse 10".
// Die Arten vergleichen vor den Inhalten, in dieser Reihenfolge.
enum class Teilart : std::uint8_t { ziffern, text, volltext };

struct Schluesselteil {
  Teilart art{};
  // ziffern: ASCII-Ziffern ohne fuehrende Nullen; text: gefaltete Form; volltext: die Eingabe.
  std::string text;
};

class Sortierschluessel {
 public:
  explicit Sortierschluessel(std::vector<Schluesselteil> teile) : teile_(std::move(teile)) {}

  const std::vector<Schluesselteil>& teile() const { return teile_; }

  // Eine totale Ordnung; gleich sind nur Schluessel gleicher Texte.
  friend std::strong_ordering operator<=>(const Sortierschluessel& a, const Sortierschluessel& b);
  friend bool operator==(const Sortierschluessel& a, const Sortierschluessel& b) {
    return (a <=> b) == 0;
  }

 private:
  std::vector<Schluesselteil> teile_;  // endet immer mit genau einem Volltext-Teil
};

Sortierschluessel natuerlicher_sortierschluessel(std::string_view text);

// Die Klassenstufe am Anfang eines Klassentextes ("7c" ergibt 7): fuehrender
// Leerraum wird uebersprungen, dann ASCII-Ziffern als vorzeichenlose 32-Bit-Zahl.
std::optional<std::uint32_t> klassenstufe(std::optional<std::string_view> klasse);

// Die Zahl am Anfang eines Kennwerts ("7,26kg" ergibt 7.26); 0.0, wenn keine.
double zahl_aus_text(std::optional<std::string_view> text);

// "Kleiner als" fuer die feste Reihenfolge der Disziplinen eines Regelwerks:
// Kategorie, Name, Zahl des Kennwerts, ak_von. Fuer eine stabile Sortierung.
bool disziplin_reihenfolge(const DisziplinKonfiguration& a, const DisziplinKonfiguration& b);

}  // namespace kadu_kern
