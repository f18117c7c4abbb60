#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

// Was jede Adresse gerade haelt, gezaehlt gegen eine Grenze fuer alle zusammen und eine
// je Adresse: fuer offene Verbindungen, Plaetze fuer Koerper, schwere Anfragen und die
// Bytes fertiger Antworten, die noch nicht gesendet sind, damit kein Geraet und keine
// Handvoll Geraete die anderen aussperrt.
namespace http_adapter {

// Ohne eigene Sperre: wer ihn teilt, zaehlt unter seiner. 0 heisst keine Grenze. Eine
// Adresse ist unter ihrem Anteil, solange sie weniger haelt als er: wer Bytes zaehlt, darf
// mit einer Menge darueber gehen, danach kommt nichts mehr dazu.
class Adresszaehler {
 public:
  Adresszaehler(std::uint64_t gesamt, std::uint64_t je_adresse) : gesamt_(gesamt), je_adresse_(je_adresse) {}

  // Ob die Adresse noch unter ihrem Anteil ist.
  bool unter_anteil(const std::string& adresse) const;
  // Ob beide Grenzen noch etwas fuer die Adresse lassen.
  bool frei_fuer(const std::string& adresse) const {
    return (gesamt_ == 0 || belegt_ < gesamt_) && unter_anteil(adresse);
  }
  void nehmen(const std::string& adresse, std::uint64_t menge = 1);
  void abgeben(const std::string& adresse, std::uint64_t menge = 1);
  std::uint64_t belegt() const { return belegt_; }
  std::uint64_t belegt(const std::string& adresse) const;

 private:
  std::uint64_t gesamt_;
  std::uint64_t je_adresse_;
  std::uint64_t belegt_ = 0;
  // Nur Adressen, die gerade etwas halten.
  std::unordered_map<std::string, std::uint64_t> je_adresse_belegt_;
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

// Die Bytes fertiger Antworten an andere Geraete, die der Server haelt, bis sie ganz
// gesendet sind oder das Senden scheitert: je Adresse und insgesamt. Der Server bucht
// eine Antwort, die nicht gleich ganz hinausging; die Anwendung fragt, bevor sie eine
// Antwort baut, ob die Adresse noch darf. So halten Geraete, die nie lesen, nie mehr
// als die Grenzen und das, was gerade gebaut wird.
class Sendestau {
 public:
  // Gibt seine Bytes frei, wenn er zerstoert wird; ein leerer Posten zaehlt nicht.
  class Posten {
   public:
    Posten() = default;
    Posten(Posten&& anderer) noexcept
        : stau_(std::exchange(anderer.stau_, nullptr)), adresse_(std::move(anderer.adresse_)), bytes_(anderer.bytes_) {}
    Posten& operator=(Posten&&) = delete;
    ~Posten() {
      if (stau_ != nullptr) stau_->abgeben(adresse_, bytes_);
    }

   private:
    friend class Sendestau;
    Posten(Sendestau* stau, std::string adresse, std::uint64_t bytes)
        : stau_(stau), adresse_(std::move(adresse)), bytes_(bytes) {}
    Sendestau* stau_ = nullptr;
    std::string adresse_;
    std::uint64_t bytes_ = 0;
  };

  Sendestau(std::uint64_t gesamt, std::uint64_t je_adresse) : zaehler_(gesamt, je_adresse) {}
  Sendestau(const Sendestau&) = delete;
  Sendestau& operator=(const Sendestau&) = delete;

  // Ob die Adresse unter ihrem Anteil ist und alle zusammen unter der Grenze.
  bool frei_fuer(const std::string& adresse) const;
  bool unter_anteil(const std::string& adresse) const;
  // Zaehlt die Bytes einer Antwort, bis der Posten endet; immer, auch ueber der Grenze:
  // die Antwort ist schon gebaut.
  Posten buchen(const std::string& adresse, std::uint64_t bytes);
  std::uint64_t belegt() const;
  std::uint64_t belegt(const std::string& adresse) const;

 private:
  void abgeben(const std::string& adresse, std::uint64_t bytes);

  mutable std::mutex mutex_;
  Adresszaehler zaehler_;
};

}  // namespace http_adapter
