#pragma once

// Gemeinsames der Benchmarks: der Kurzlauf fuer CTest und die Verhaeltniszeile,
// aus der skripte/benchmarks.sh seine Tabelle baut.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// "--kurz": winzige Groessen, ein oder zwei Runden; der ganze Weg laeuft trotzdem.
struct Lauf {
  bool kurz = false;
  // Waehlt die Zahl fuer den Kurz- oder den vollen Lauf.
  template <class T>
  T waehle(T kurz_wert, T voll_wert) const {
    return kurz ? kurz_wert : voll_wert;
  }
};

inline Lauf lauf_aus(int argc, char** argv) {
  Lauf lauf;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--kurz") lauf.kurz = true;
  }
  return lauf;
}

// Median der Zeiten in Mikrosekunden ueber `runden` Laeufe von f.
template <class F>
double median_mikrosekunden(F&& f, int runden) {
  std::vector<double> zeiten;
  zeiten.reserve(static_cast<std::size_t>(std::max(runden, 1)));
  for (int i = 0; i < std::max(runden, 1); ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    const auto b = std::chrono::steady_clock::now();
    zeiten.push_back(std::chrono::duration<double, std::micro>(b - a).count());
  }
  std::sort(zeiten.begin(), zeiten.end());
  return zeiten[zeiten.size() / 2];
}

enum class Richtung { Hoechstens, Mindestens };

// Eine Zeile je gemessenem Weg, durch Tabulatoren getrennt:
// Verhaeltnis <Weg> <unsere Zahl> <Referenz> <Faktor> <Ziel>
// Der Faktor ist wir/Referenz; das Ziel sagt, ob er hoechstens oder mindestens
// so gross sein soll.
inline void verhaeltnis_zeile(std::string_view weg, double wir, double referenz, std::string_view einheit,
                              double ziel, Richtung richtung = Richtung::Hoechstens) {
  const double faktor = referenz > 0 ? wir / referenz : 0.0;
  std::printf("Verhaeltnis\t%.*s\t%.3f %.*s\t%.3f %.*s\t%.2f\t%s %.2f\n", static_cast<int>(weg.size()), weg.data(),
              wir, static_cast<int>(einheit.size()), einheit.data(), referenz, static_cast<int>(einheit.size()),
              einheit.data(), faktor, richtung == Richtung::Hoechstens ? "<=" : ">=", ziel);
  std::fflush(stdout);
}

}  // namespace bench
