// Verkleinern mit Dreiecksfilter, von Hand: die Gewichte sind fest vorgegeben
// (Mitte, Breite, Normierung), keine Bibliothek rechnet genau so.
#include "plattform/bild/bild.hpp"

#include "plattform/bild/intern/zeilenskalierer.hpp"
#include "plattform/bild/intern/zeilensenke.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace bild {

namespace intern {

// Computes for each target position which source positions count and how much. From 4 to 2, target
// 0 has its centre at 1 and f = 2: distances 0.5, 0.5 and 1.5 give 0.75, 0.75 and 0.25, divided by
// their sum 1.75 to 3/7, 3/7 and 1/7. Neither size may be 0.
Gewichte berechne_gewichte(std::uint32_t alt, std::uint32_t neu) {
  const double verhaeltnis = static_cast<double>(alt) / neu;
  // Never below 1, so enlarging interpolates linearly between neighbours: from 2 to 4, target 1
  // has its centre at 0.75 and weights 0.75 and 0.25.
  const double f = std::max(verhaeltnis, 1.0);
  Gewichte g;
  g.erster.reserve(neu);
  g.anzahl.reserve(neu);
  g.beginn.reserve(neu);
  std::vector<double> roh;
  for (std::uint32_t i = 0; i < neu; ++i) {
    const double mitte = (i + 0.5) * verhaeltnis;
    // Kandidaten grosszuegig, die strenge Bedingung |j + 0.5 - mitte| < f entscheidet.
    const auto von = static_cast<std::int64_t>(std::max(0.0, std::floor(mitte - f - 0.5)));
    const auto bis = std::min<std::int64_t>(alt - 1, static_cast<std::int64_t>(std::ceil(mitte + f - 0.5)));
    roh.clear();
    std::int64_t erster = -1;
    for (std::int64_t j = von; j <= bis; ++j) {
      const double abstand = std::abs(static_cast<double>(j) + 0.5 - mitte);
      if (abstand >= f) {
        // The hits are contiguous: before the first one the search goes on, after the last one no
        // more can follow.
        if (erster >= 0) break;
        continue;
      }
      if (erster < 0) erster = j;
      roh.push_back(1.0 - abstand / f);
    }
    // Never zero: the nearest source centre is at most 0.5 away and f is at least 1, so one raw
    // weight is at least 0.5. For the same reason erster is set by now.
    double summe = 0;
    for (double w : roh) summe += w;
    g.erster.push_back(static_cast<std::uint32_t>(erster));
    g.anzahl.push_back(static_cast<std::uint32_t>(roh.size()));
    // Must be stored before the weights are appended, as it is the index of this target's first
    // weight in the shared array.
    g.beginn.push_back(g.werte.size());
    for (double w : roh) g.werte.push_back(static_cast<float>(w / summe));
  }
  return g;
}

// Ohne Filter wird das Bild Zeile fuer Zeile gefuellt, sonst sammelt der Skalierer
// der passenden Wertbreite.
struct Bildsenke::Zustand {
  // At most one of the two scalers is set. If neither is, rows are copied straight into bild, and
  // gefuellt counts them.
  Bild bild;
  std::size_t zeilenwerte = 0;
  std::uint32_t gefuellt = 0;
  std::optional<Zeilenskalierer<std::uint8_t>> acht;
  std::optional<Zeilenskalierer<std::uint16_t>> sechzehn;
};

Bildsenke::Bildsenke(std::uint32_t breite, std::uint32_t hoehe, Farben farben, int bits, std::uint32_t ziel_breite,
                     std::uint32_t ziel_hoehe)
    : zustand_(std::make_unique<Zustand>()) {
  Zustand& z = *zustand_;
  z.zeilenwerte = std::size_t{breite} * kanalzahl(farben);
  if (ziel_breite == breite && ziel_hoehe == hoehe) {
    z.bild = neues_bild(breite, hoehe, farben, bits);
    return;
  }
  // The values stay empty here; nimm fills them in from the scaler.
  z.bild = Bild{.breite = ziel_breite, .hoehe = ziel_hoehe, .farben = farben, .werte = {}};
  if (bits == 16) {
    z.sechzehn.emplace(breite, hoehe, kanalzahl(farben), ziel_breite, ziel_hoehe);
  } else {
    z.acht.emplace(breite, hoehe, kanalzahl(farben), ziel_breite, ziel_hoehe);
  }
}

// Defined here because deleting Zustand needs its complete type.
Bildsenke::~Bildsenke() = default;

// Expects one full row of the source width per call, from top to bottom. For 16-bit images the
// pointer must be aligned for uint16_t.
void Bildsenke::zeile(const std::uint8_t* werte) {
  Zustand& z = *zustand_;
  if (z.acht) return z.acht->zeile(werte);
  // Die Zeilenpuffer der Dekodierer sind fuer 16 Bit als uint16_t angelegt.
  if (z.sechzehn) return z.sechzehn->zeile(reinterpret_cast<const std::uint16_t*>(werte));
  // Surplus rows are ignored, so the copy cannot run past the end of the image.
  if (z.gefuellt >= z.bild.hoehe) return;
  std::visit(
      [&](auto& ziel) {
        using Wert = typename std::decay_t<decltype(ziel)>::value_type;
        std::memcpy(ziel.data() + std::size_t{z.gefuellt} * z.zeilenwerte, werte, z.zeilenwerte * sizeof(Wert));
      },
      z.bild.werte);
  ++z.gefuellt;
}

// Call once, after the last row: the image is moved out and the sink is spent.
Bild Bildsenke::nimm() {
  Zustand& z = *zustand_;
  if (z.acht) z.bild.werte = z.acht->nimm();
  if (z.sechzehn) z.bild.werte = z.sechzehn->nimm();
  return std::move(z.bild);
}

std::pair<std::uint32_t, std::uint32_t> zielgroesse(const Groessenwahl& groesse, std::uint32_t breite,
                                                    std::uint32_t hoehe) {
  const auto ziel = groesse(breite, hoehe);
  // A zero side must stop here, since berechne_gewichte divides by the target size.
  if (ziel.first == 0 || ziel.second == 0) throw std::invalid_argument("Groessenwahl: leere Groesse");
  return ziel;
}

}  // namespace intern

// An unchanged size needs no special case: with ratio 1 and f = 1 both neighbours lie at distance
// 1 and drop out, leaving each value with weight 1.
Bild skaliere_dreieck(const Bild& quelle, std::uint32_t breite, std::uint32_t hoehe) {
  if (breite == 0 || hoehe == 0 || quelle.breite == 0 || quelle.hoehe == 0) {
    throw std::invalid_argument("skaliere_dreieck: leere Groesse");
  }
  Bild ziel{.breite = breite, .hoehe = hoehe, .farben = quelle.farben, .werte = {}};
  std::visit(
      [&](const auto& werte) {
        // The row pointers below are computed from width, height and channels, so a shorter buffer
        // would be read past its end.
        if (werte.size() != quelle.anzahl_werte()) {
          throw std::invalid_argument("skaliere_dreieck: Groesse und Werte passen nicht zusammen");
        }
        using Wert = typename std::decay_t<decltype(werte)>::value_type;
        intern::Zeilenskalierer<Wert> skalierer(quelle.breite, quelle.hoehe, quelle.kanaele(), breite, hoehe);
        const std::size_t zeile = std::size_t{quelle.breite} * quelle.kanaele();
        for (std::uint32_t y = 0; y < quelle.hoehe; ++y) skalierer.zeile(werte.data() + y * zeile);
        ziel.werte = skalierer.nimm();
      },
      quelle.werte);
  return ziel;
}

}  // namespace bild
