#pragma once

// Zerlegt eine Vorlagenquelle in Zeichen für den Parser. Nur die Schicht selbst
// bindet das ein.

#include "plattform/schablone/schablone.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace schablone::intern {

enum class Tok : std::uint8_t { Daten, VarAnfang, VarEnde, BlockAnfang, BlockEnde, Name, Text, Ganz, Gleit, Op, Ende };

struct Token {
  Tok art;
  std::string text;  // Name, Operator, Textinhalt, Daten
  int zeile;
  std::int64_t g = 0;
  double f = 0;
};

Fehler syntaxfehler(const std::string& vorlage, std::string detail, int zeile);

// Zeilenenden sind schon vereinheitlicht. {% raw %} wird hier zu Daten.
Ergebnis<std::vector<Token>> zerlege(std::string_view quelle, const std::string& name);

}  // namespace schablone::intern
