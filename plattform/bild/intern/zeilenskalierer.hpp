#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

// Der Dreiecksfilter Zeile fuer Zeile: die Quellzeilen kommen von oben nach unten,
// jede Zielzeile ist fertig, sobald ihre letzte Quellzeile da war. So braucht ein
// Dekodierer das ganze Bild nie im Speicher, nur die wenigen Zwischenzeilen, zu
// denen die laufende Quellzeile beitraegt. Gerechnet wird genau wie in
// skaliere_dreieck beschrieben (die Beitraege einer Zwischenzeile in der Reihenfolge
// der Quellzeilen), das Ergebnis ist also dasselbe, wie auch immer die Zeilen kommen.
namespace bild::intern {

// Die Beitraege der Quellpunkte zu jedem Ausgabepunkt einer Richtung.
struct Gewichte {
  std::vector<std::uint32_t> erster;  // je Ausgabepunkt: erster Quellpunkt
  std::vector<std::uint32_t> anzahl;  // je Ausgabepunkt: Zahl der Quellpunkte (mindestens 1)
  std::vector<std::size_t> beginn;    // je Ausgabepunkt: Stelle in `werte`
  std::vector<float> werte;
};

Gewichte berechne_gewichte(std::uint32_t alt, std::uint32_t neu);

template <class T>
class Zeilenskalierer {
 public:
  Zeilenskalierer(std::uint32_t breite, std::uint32_t hoehe, std::size_t kanaele, std::uint32_t neue_breite,
                  std::uint32_t neue_hoehe)
      : senkrecht_(berechne_gewichte(hoehe, neue_hoehe)),
        waagrecht_(berechne_gewichte(breite, neue_breite)),
        kanaele_(kanaele),
        quellzeile_(std::size_t{breite} * kanaele),
        zielzeile_(std::size_t{neue_breite} * kanaele),
        neue_hoehe_(neue_hoehe),
        ziel_(zielzeile_ * neue_hoehe) {}

  // Die naechste Quellzeile, breite * kanaele Werte.
  void zeile(const T* werte) {
    const auto j = quelle_;
    ++quelle_;
    // Zielzeilen, deren Fenster hier beginnt, bekommen eine leere Zwischenzeile.
    while (eroeffnet_ < neue_hoehe_ && senkrecht_.erster[eroeffnet_] <= j) {
      offen_.push_back(freie_zeile());
      ++eroeffnet_;
    }
    for (std::size_t k = 0; k < offen_.size(); ++k) {
      const std::uint32_t y = fertig_ + static_cast<std::uint32_t>(k);
      const std::uint32_t n = j - senkrecht_.erster[y];
      if (n >= senkrecht_.anzahl[y]) continue;
      const float gewicht = senkrecht_.werte[senkrecht_.beginn[y] + n];
      float* zwischen = offen_[k].data();
      for (std::size_t x = 0; x < quellzeile_; ++x) zwischen[x] += gewicht * static_cast<float>(werte[x]);
    }
    // Fenster enden in der Reihenfolge der Zielzeilen.
    while (!offen_.empty() && senkrecht_.erster[fertig_] + senkrecht_.anzahl[fertig_] - 1 == j) {
      waagrecht(offen_.front(), ziel_.data() + std::size_t{fertig_} * zielzeile_);
      frei_.push_back(std::move(offen_.front()));
      offen_.pop_front();
      ++fertig_;
    }
  }

  // Die Zielwerte, Zeile fuer Zeile; erst nach der letzten Quellzeile vollstaendig.
  std::vector<T> nimm() { return std::move(ziel_); }

 private:
  std::vector<float> freie_zeile() {
    if (frei_.empty()) return std::vector<float>(quellzeile_, 0.0f);
    std::vector<float> zeile = std::move(frei_.back());
    frei_.pop_back();
    std::fill(zeile.begin(), zeile.end(), 0.0f);
    return zeile;
  }

  void waagrecht(const std::vector<float>& zwischen, T* aus) const {
    constexpr float Hoechstwert = static_cast<float>(std::numeric_limits<T>::max());
    const std::size_t neue_breite = zielzeile_ / kanaele_;
    for (std::size_t x = 0; x < neue_breite; ++x) {
      const float* wx = waagrecht_.werte.data() + waagrecht_.beginn[x];
      const float* punkt = zwischen.data() + std::size_t{waagrecht_.erster[x]} * kanaele_;
      float summe[4] = {};
      for (std::uint32_t n = 0; n < waagrecht_.anzahl[x]; ++n) {
        for (std::size_t k = 0; k < kanaele_; ++k) summe[k] += wx[n] * punkt[n * kanaele_ + k];
      }
      // Auf den naechsten Wert gerundet (Haelften aufwaerts) und in den Wertebereich begrenzt.
      for (std::size_t k = 0; k < kanaele_; ++k) {
        aus[x * kanaele_ + k] = static_cast<T>(std::clamp(summe[k], 0.0f, Hoechstwert) + 0.5f);
      }
    }
  }

  Gewichte senkrecht_;
  Gewichte waagrecht_;
  std::size_t kanaele_;
  std::size_t quellzeile_;
  std::size_t zielzeile_;
  std::uint32_t neue_hoehe_;
  std::vector<T> ziel_;
  std::uint32_t quelle_ = 0;     // Zahl der gelieferten Quellzeilen
  std::uint32_t fertig_ = 0;     // Zielzeilen vor dieser sind fertig
  std::uint32_t eroeffnet_ = 0;  // Zielzeilen vor dieser haben eine Zwischenzeile
  std::deque<std::vector<float>> offen_;  // Zwischenzeilen von fertig_ bis eroeffnet_
  std::vector<std::vector<float>> frei_;
};

}  // namespace bild::intern
