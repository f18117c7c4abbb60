#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Die Schriften der Urkunden, ins Programm eingebaut.
namespace kadu_pdf {

// Eine Zeile der Tabelle; beide Schnitte sind vollstaendige TrueType-Dateien.
struct Schriftart {
  std::string_view id;           // der Wert des Layout-Schluessels "schriftart"
  std::string_view anzeigename;
  std::string_view regulaer;
  std::string_view fett;
};

// Die sechs Schriften in fester Reihenfolge; die erste ist die Vorgabe.
class Urkundenschrift {
 public:
  std::span<const Schriftart> eintraege() const;
  auto begin() const { return eintraege().begin(); }
  auto end() const { return eintraege().end(); }
  std::size_t size() const { return eintraege().size(); }
  const Schriftart& operator[](std::size_t i) const { return eintraege()[i]; }
};

inline constexpr Urkundenschrift SCHRIFTARTEN{};

}  // namespace kadu_pdf
