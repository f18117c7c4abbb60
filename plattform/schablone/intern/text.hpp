#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Text- und Zahlhilfen der Vorlagenmaschine.
namespace schablone::intern {

// Hängt ein kurzes Stück ohne memcpy-Aufruf an: bis 32 Bytes als sich überlappende
// Wörter. Die Ausgabe besteht fast nur aus solchen Stücken.
inline void haenge_an(std::string& ziel, std::string_view t) {
  const std::size_t n = t.size();
  if (n > 32) {
    ziel.append(t);
    return;
  }
  if (n == 0) return;
  const std::size_t alt = ziel.size();
  ziel.resize_and_overwrite(alt + n, [&](char* d, std::size_t) {
    char* p = d + alt;
    const char* q = t.data();
    auto kopiere = [](char* nach, const char* von, auto wort) {
      std::memcpy(&wort, von, sizeof wort);
      std::memcpy(nach, &wort, sizeof wort);
    };
    if (n >= 16) {
      kopiere(p, q, std::uint64_t{});
      kopiere(p + 8, q + 8, std::uint64_t{});
      kopiere(p + n - 16, q + n - 16, std::uint64_t{});
      kopiere(p + n - 8, q + n - 8, std::uint64_t{});
    } else if (n >= 8) {
      kopiere(p, q, std::uint64_t{});
      kopiere(p + n - 8, q + n - 8, std::uint64_t{});
    } else if (n >= 4) {
      kopiere(p, q, std::uint32_t{});
      kopiere(p + n - 4, q + n - 4, std::uint32_t{});
    } else {
      p[0] = q[0];
      p[n / 2] = q[n / 2];
      p[n - 1] = q[n - 1];
    }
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
