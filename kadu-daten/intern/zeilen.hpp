#pragma once

// Gemeinsames Lesen ganzer Tabellen fuer die Leser in kadu-daten; nicht fuer andere Ziele.

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kadu_daten::intern {

// Liest Felder einer Zeile und merkt sich den ersten Fehler, damit ein Leser
// alle Felder in einem Zug aufschreiben und danach einmal pruefen kann.
class Feldleser {
 public:
  explicit Feldleser(const Anweisung& anweisung) : anweisung_(anweisung) {}

  int spalte(std::string_view name) { return nimm(anweisung_.spalte(name), -1); }
  std::int64_t ganzzahl(int spalte) { return nimm(anweisung_.ganzzahl(spalte)); }
  std::optional<std::int64_t> ganzzahl_oder_null(int spalte) { return nimm(anweisung_.ganzzahl_oder_null(spalte)); }
  bool wahrheitswert(int spalte) { return nimm(anweisung_.wahrheitswert(spalte)); }
  std::optional<bool> wahrheitswert_oder_null(int spalte) { return nimm(anweisung_.wahrheitswert_oder_null(spalte)); }
  std::optional<double> zahl_oder_null(int spalte) { return nimm(anweisung_.zahl_oder_null(spalte)); }
  std::string text(int spalte) { return nimm(anweisung_.text(spalte)); }
  std::optional<std::string> text_oder_null(int spalte) { return nimm(anweisung_.text_oder_null(spalte)); }

  const std::optional<DatenFehler>& fehler() const { return fehler_; }

 private:
  template <typename T>
  T nimm(Ergebnis<T> wert, T ersatz = T{}) {
    if (wert) return std::move(*wert);
    if (!fehler_) fehler_ = std::move(wert.error());
    return ersatz;
  }

  const Anweisung& anweisung_;
  std::optional<DatenFehler> fehler_;
};

// Die gelesenen Saetze und, je Satz, die Texte ihrer Aufzaehlungen, die erst
// nach dem Lesen aller Zeilen umgewandelt werden.
template <typename Satz, typename Texte>
struct Rohzeilen {
  std::vector<Satz> saetze;
  std::vector<Texte> texte;
};

// Liest alle Zeilen einer Abfrage mit ihren Parametern. Zeile beschreibt die Tabelle:
// `Zeile::Spalten Zeile::finde(Feldleser&)` sucht die Spalten beim Namen (einmal,
// bei der ersten Zeile), `void Zeile::lies(Feldleser&, const Spalten&, Satz&, Texte&)`
// liest eine Zeile. Die erste unlesbare Zeile beendet das Lesen mit ihrem Fehler.
template <typename Zeile>
Ergebnis<Rohzeilen<typename Zeile::Satz, typename Zeile::Texte>> lies_alle(
    Verbindung& verbindung, std::string_view sql, std::span<const SqlWert> parameter = {}) {
  auto anweisung = verbindung.bereite_vor(sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  anweisung->binde_alle(parameter);
  Rohzeilen<typename Zeile::Satz, typename Zeile::Texte> zeilen;
  std::optional<typename Zeile::Spalten> spalten;
  while (true) {
    auto da = anweisung->schritt();
    if (!da) return fehler(std::move(da.error()));
    if (!*da) return zeilen;
    Feldleser leser(*anweisung);
    if (!spalten) {
      spalten = Zeile::finde(leser);
      if (leser.fehler()) return fehler(*leser.fehler());
    }
    Zeile::lies(leser, *spalten, zeilen.saetze.emplace_back(), zeilen.texte.emplace_back());
    if (leser.fehler()) return fehler(*leser.fehler());
  }
}

}  // namespace kadu_daten::intern
