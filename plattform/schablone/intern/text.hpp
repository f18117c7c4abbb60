#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Text- und Zahlhilfen der Vorlagenmaschine.
namespace schablone::intern {

// Kopiert n Bytes; bis 32 als sich überlappende Wörter statt über einen memcpy-Aufruf,
// denn die Ausgabe besteht fast nur aus kurzen Stücken.
inline void kopiere_kurz(char* p, const char* q, std::size_t n) noexcept {
  auto wort = [](char* nach, const char* von, auto w) {
    std::memcpy(&w, von, sizeof w);
    std::memcpy(nach, &w, sizeof w);
  };
  if (n > 32) {
    std::memcpy(p, q, n);
  } else if (n >= 16) {
    wort(p, q, std::uint64_t{});
    wort(p + 8, q + 8, std::uint64_t{});
    wort(p + n - 16, q + n - 16, std::uint64_t{});
    wort(p + n - 8, q + n - 8, std::uint64_t{});
  } else if (n >= 8) {
    wort(p, q, std::uint64_t{});
    wort(p + n - 8, q + n - 8, std::uint64_t{});
  } else if (n >= 4) {
    wort(p, q, std::uint32_t{});
    wort(p + n - 4, q + n - 4, std::uint32_t{});
  } else if (n > 0) {
    p[0] = q[0];
    p[n / 2] = q[n / 2];
    p[n - 1] = q[n - 1];
  }
}

inline void haenge_an(std::string& ziel, std::string_view t) {
  const std::size_t n = t.size();
  if (n > 32) {
    ziel.append(t);
    return;
  }
  const std::size_t alt = ziel.size();
  ziel.resize_and_overwrite(alt + n, [&](char* d, std::size_t) {
    kopiere_kurz(d + alt, t.data(), n);
    return alt + n;
  });
}

void schreibe_ganzzahl(std::string& ziel, std::int64_t g);
// Wie Python repr: kürzeste Ziffern, ".0" bei ganzen Werten, Exponent ab 1e16 und
// unter 1e-4; NaN, inf und -inf.
void schreibe_gleitkomma(std::string& ziel, double f);

bool ist_utf8(std::string_view text) noexcept;
// Liest einen Codepunkt ab `pos` und rückt vor; eine ungültige Folge ergibt U+FFFD.
char32_t naechster_codepunkt(std::string_view text, std::size_t& pos) noexcept;
void schreibe_utf8(std::string& ziel, char32_t cp);
std::size_t anzahl_codepunkte(std::string_view text) noexcept;

// Leerraum wie Pythons str.isspace.
bool ist_leerraum(char32_t cp) noexcept;
std::string_view ohne_leerraum(std::string_view text) noexcept;

std::string klein(std::string_view text);
std::string gross(std::string_view text);
// Erstes Zeichen als Titelbuchstabe, der Rest klein (Pythons str.capitalize).
std::string kapitalisiert(std::string_view text);

}  // namespace schablone::intern
