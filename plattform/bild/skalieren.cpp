// Verkleinern mit Dreiecksfilter, von Hand: die Gewichte sind fest vorgegeben
// (Mitte, Breite, Normierung), keine Bibliothek rechnet genau so.
#include "plattform/bild/bild.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace bild {

namespace {

// Die Beitraege der Quellpunkte zu jedem Ausgabepunkt einer Richtung.
struct Gewichte {
  std::vector<std::uint32_t> erster;  // je Ausgabepunkt: erster Quellpunkt
  std::vector<std::uint32_t> anzahl;  // je Ausgabepunkt: Zahl der Quellpunkte
  std::vector<std::size_t> beginn;    // je Ausgabepunkt: Stelle in `werte`
  std::vector<float> werte;
};

Gewichte berechne_gewichte(std::uint32_t alt, std::uint32_t neu) {
  const double verhaeltnis = static_cast<double>(alt) / neu;
  const double f = std::max(verhaeltnis, 1.0);
  Gewichte g;
  g.erster.reserve(neu);
  g.anzahl.reserve(neu);
  g.beginn.reserve(neu);
  for (std::uint32_t i = 0; i < neu; ++i) {
    const double mitte = (i + 0.5) * verhaeltnis;
    // Kandidaten grosszuegig, die strenge Bedingung |j + 0.5 - mitte| < f entscheidet.
    const auto von = static_cast<std::int64_t>(std::max(0.0, std::floor(mitte - f - 0.5)));
    const auto bis = std::min<std::int64_t>(alt - 1, static_cast<std::int64_t>(std::ceil(mitte + f - 0.5)));
    std::vector<double> roh;
    std::int64_t erster = -1;
    for (std::int64_t j = von; j <= bis; ++j) {
      const double abstand = std::abs(static_cast<double>(j) + 0.5 - mitte);
      if (abstand >= f) {
        if (erster >= 0) break;
        continue;
      }
      if (erster < 0) erster = j;
      roh.push_back(1.0 - abstand / f);
    }
    double summe = 0;
    for (double w : roh) summe += w;
    g.erster.push_back(static_cast<std::uint32_t>(erster));
    g.anzahl.push_back(static_cast<std::uint32_t>(roh.size()));
    g.beginn.push_back(g.werte.size());
    for (double w : roh) g.werte.push_back(static_cast<float>(w / summe));
  }
  return g;
}

template <class T>
std::vector<T> skaliere(const std::vector<T>& quelle, std::uint32_t breite, std::uint32_t hoehe, std::size_t kanaele,
                        std::uint32_t neue_breite, std::uint32_t neue_hoehe) {
  const Gewichte senkrecht = berechne_gewichte(hoehe, neue_hoehe);
  const Gewichte waagrecht = berechne_gewichte(breite, neue_breite);
  const std::size_t quellzeile = std::size_t{breite} * kanaele;
  const std::size_t zielzeile = std::size_t{neue_breite} * kanaele;
  constexpr float Hoechstwert = static_cast<float>(std::numeric_limits<T>::max());

  std::vector<T> ziel(zielzeile * neue_hoehe);
  // Der senkrechte Durchgang liefert je Zielzeile eine Zwischenzeile; der
  // waagrechte braucht nur sie, also genuegt eine Zeile Zwischenspeicher.
  std::vector<float> zwischen(quellzeile);
  for (std::uint32_t y = 0; y < neue_hoehe; ++y) {
    std::fill(zwischen.begin(), zwischen.end(), 0.0f);
    const float* w = senkrecht.werte.data() + senkrecht.beginn[y];
    for (std::uint32_t n = 0; n < senkrecht.anzahl[y]; ++n) {
      const T* zeile = quelle.data() + std::size_t{senkrecht.erster[y] + n} * quellzeile;
      const float gewicht = w[n];
      for (std::size_t x = 0; x < quellzeile; ++x) zwischen[x] += gewicht * static_cast<float>(zeile[x]);
    }
    T* aus = ziel.data() + std::size_t{y} * zielzeile;
    for (std::uint32_t x = 0; x < neue_breite; ++x) {
      const float* wx = waagrecht.werte.data() + waagrecht.beginn[x];
      const float* punkt = zwischen.data() + std::size_t{waagrecht.erster[x]} * kanaele;
      float summe[4] = {};
      for (std::uint32_t n = 0; n < waagrecht.anzahl[x]; ++n) {
        for (std::size_t k = 0; k < kanaele; ++k) summe[k] += wx[n] * punkt[n * kanaele + k];
      }
      // Auf den naechsten Wert gerundet (Haelften aufwaerts) und in den Wertebereich begrenzt.
      for (std::size_t k = 0; k < kanaele; ++k) {
        aus[std::size_t{x} * kanaele + k] = static_cast<T>(std::clamp(summe[k], 0.0f, Hoechstwert) + 0.5f);
      }
    }
  }
  return ziel;
}

}  // namespace

Bild skaliere_dreieck(const Bild& quelle, std::uint32_t breite, std::uint32_t hoehe) {
  if (breite == 0 || hoehe == 0 || quelle.breite == 0 || quelle.hoehe == 0) {
    throw std::invalid_argument("skaliere_dreieck: leere Groesse");
  }
  Bild ziel{.breite = breite, .hoehe = hoehe, .farben = quelle.farben, .werte = {}};
  std::visit(
      [&](const auto& werte) {
        if (werte.size() != quelle.anzahl_werte()) {
          throw std::invalid_argument("skaliere_dreieck: Groesse und Werte passen nicht zusammen");
        }
        ziel.werte = skaliere(werte, quelle.breite, quelle.hoehe, quelle.kanaele(), breite, hoehe);
      },
      quelle.werte);
  return ziel;
}

}  // namespace bild
