#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-server/antwort.hpp"
#include "kadu-server/erweiterungen.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

// Die Anfrage, wie Schichten und Handler sie sehen.
namespace kadu_server {

// Die Adressen des Hauptrechners selbst: genau 127.0.0.1 und ::1.
bool ist_hauptrechner_adresse(std::string_view ip);

class Anfrage {
 public:
  explicit Anfrage(const http_adapter::Anfrage& roh);

  const std::string& methode() const { return roh_.methode; }
  const std::string& ziel() const { return roh_.ziel; }
  // Pfad des Ziels ohne Suchteil, roh (noch prozentkodiert); "/" wenn er leer ist.
  std::string_view pfad() const { return pfad_; }
  // Der Text hinter dem ersten "?", oder nichts ohne "?".
  std::optional<std::string_view> suchtext() const { return suchtext_; }

  const std::vector<Kopfzeile>& kopfzeilen() const { return roh_.kopfzeilen; }
  // Das erste Kopffeld dieses Namens (Gross- und Kleinschreibung egal), oder nullptr.
  const std::string* kopf(std::string_view name) const { return roh_.kopf(name); }

  const std::optional<http_adapter::Gegenstelle>& gegenstelle() const { return roh_.gegenstelle; }
  // Genau 127.0.0.1 oder ::1; andere Loopback-Adressen zaehlen als anderes Geraet.
  bool ist_hauptrechner() const;
  // Ob die Anfrage JSON sendet (ein Seitenskript): Abweisungen gehen ihr als JSON.
  bool sendet_json() const;

  const std::string& koerper() const { return roh_.koerper; }
  bool koerper_zu_gross() const { return roh_.koerper_zu_gross; }

  // Pfadparameter der gefundenen Route, prozentdekodiert; vom Router gesetzt.
  const std::string* parameter(std::string_view name) const;
  void parameter_setzen(std::vector<std::pair<std::string, std::string>> parameter) {
    parameter_ = std::move(parameter);
  }

  // Anhaenge der Schichten, etwa die Sitzung.
  Erweiterungen& erweiterungen() { return erweiterungen_; }
  const Erweiterungen& erweiterungen() const { return erweiterungen_; }

 private:
  const http_adapter::Anfrage& roh_;
  std::string_view pfad_;
  std::optional<std::string_view> suchtext_;
  std::vector<std::pair<std::string, std::string>> parameter_;
  Erweiterungen erweiterungen_;
};

// Die Namen der Parameter eines Suchteils in ihrer Reihenfolge, wie sie dastehen
// (nicht dekodiert); leere Namen entfallen, Werte nie.
std::vector<std::string> teile_paare(std::string_view suchtext);

}  // namespace kadu_server
