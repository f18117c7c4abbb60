#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

// Was jede Adresse gerade haelt, gezaehlt gegen eine Grenze fuer alle zusammen und eine
// je Adresse: fuer offene Verbindungen, Plaetze fuer Koerper und schwere Anfragen, damit
// kein Geraet und keine Handvoll Geraete die anderen aussperrt.
namespace http_adapter {

// Ohne eigene Sperre: wer ihn teilt, zaehlt unter seiner. 0 heisst keine Grenze.
class Adresszaehler {
 public:
  Adresszaehler(unsigned gesamt, unsigned je_adresse) : gesamt_(gesamt), je_adresse_(je_adresse) {}

  // Ob die Adresse noch unter ihrem Anteil ist.
  bool unter_anteil(const std::string& adresse) const;
  // Ob beide Grenzen noch einen Platz fuer die Adresse lassen.
  bool frei_fuer(const std::string& adresse) const {
    return (gesamt_ == 0 || belegt_ < gesamt_) && unter_anteil(adresse);
  }
  void nehmen(const std::string& adresse);
  void abgeben(const std::string& adresse);

 private:
  unsigned gesamt_;
  unsigned je_adresse_;
  unsigned belegt_ = 0;
  // Nur Adressen, die gerade etwas halten.
  std::unordered_map<std::string, unsigned> je_adresse_belegt_;
};

// Ein Adresszaehler hinter seiner Sperre, fuer Grenzen ohne Warten: ein Platz sofort
// oder nichts. Die Grenze muss laenger leben als ihre Plaetze.
class Adressgrenze {
 public:
  // Gibt sich frei, wenn er zerstoert wird; ein leerer Platz zaehlt nicht.
  class Platz {
   public:
    Platz() = default;
    Platz(Platz&& anderer) noexcept
        : grenze_(std::exchange(anderer.grenze_, nullptr)), adresse_(std::move(anderer.adresse_)) {}
    Platz& operator=(Platz&&) = delete;
    ~Platz() {
      if (grenze_ != nullptr) grenze_->abgeben(adresse_);
    }

   private:
    friend class Adressgrenze;
    Platz(Adressgrenze* grenze, std::string adresse) : grenze_(grenze), adresse_(std::move(adresse)) {}
    Adressgrenze* grenze_ = nullptr;
    std::string adresse_;
  };

  Adressgrenze(unsigned gesamt, unsigned je_adresse) : zaehler_(gesamt, je_adresse) {}
  Adressgrenze(const Adressgrenze&) = delete;
  Adressgrenze& operator=(const Adressgrenze&) = delete;

  std::optional<Platz> belegen(const std::string& adresse);

 private:
  void abgeben(const std::string& adresse);

  std::mutex mutex_;
  Adresszaehler zaehler_;
};

}  // namespace http_adapter
