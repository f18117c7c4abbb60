#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

// Wie viele schwere Anfragen anderer Geraete zugleich laufen (Urkunden-PDFs, Ausfuhren,
// Seiten ueber die ganze Veranstaltung): insgesamt und je Adresse begrenzt. So belegen sie
// nie alle Threads fuer andere Geraete, die Stationen speichern weiter, und ein Geraet
// sperrt die anderen nicht aus. Wer ueber der Grenze ist, wartet nicht: er bekommt 503.
namespace kadu_server {

inline constexpr unsigned SchwereAnfragenHoechstens = 4;
inline constexpr unsigned SchwereAnfragenJeGeraet = 2;

class Lastgrenze {
 public:
  // Gibt sich frei, wenn er zerstoert wird.
  class Platz {
   public:
    Platz(Lastgrenze* grenze, std::string adresse) : grenze_(grenze), adresse_(std::move(adresse)) {}
    Platz(Platz&& anderer) noexcept
        : grenze_(std::exchange(anderer.grenze_, nullptr)), adresse_(std::move(anderer.adresse_)) {}
    Platz& operator=(Platz&&) = delete;
    ~Platz() {
      if (grenze_ != nullptr) grenze_->freigeben(adresse_);
    }

   private:
    Lastgrenze* grenze_;
    std::string adresse_;
  };

  Lastgrenze(unsigned gesamt, unsigned je_adresse) : gesamt_(gesamt), je_adresse_(je_adresse) {}

  // Ein Platz fuer diese Adresse, oder nichts, wenn eine der Grenzen erreicht ist.
  std::optional<Platz> belegen(const std::string& adresse) {
    std::lock_guard sperre(mutex_);
    unsigned& eigene = belegt_[adresse];
    if (belegt_gesamt_ >= gesamt_ || eigene >= je_adresse_) {
      if (eigene == 0) belegt_.erase(adresse);
      return std::nullopt;
    }
    ++eigene;
    ++belegt_gesamt_;
    return Platz(this, adresse);
  }

 private:
  void freigeben(const std::string& adresse) {
    std::lock_guard sperre(mutex_);
    --belegt_gesamt_;
    if (auto eintrag = belegt_.find(adresse); eintrag != belegt_.end() && --eintrag->second == 0) {
      belegt_.erase(eintrag);
    }
  }

  const unsigned gesamt_;
  const unsigned je_adresse_;
  std::mutex mutex_;
  unsigned belegt_gesamt_ = 0;
  std::unordered_map<std::string, unsigned> belegt_;
};

}  // namespace kadu_server
