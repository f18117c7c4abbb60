#pragma once

// Gemeinsames Lesen ganzer Tabellen fuer die Leser in kadu-daten; nicht fuer andere Ziele.

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "plattform/text/text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kadu_daten::intern {

// Liest Felder einer Zeile und merkt sich den ersten Fehler, damit ein Leser
// alle Felder in einem Zug aufschreiben und danach einmal pruefen kann.
class Feldleser {
 public:
  explicit Feldleser(const Anweisung& anweisung) : anweisung_(anweisung) {}

  std::int64_t ganzzahl(int spalte) { return nimm(anweisung_.ganzzahl(spalte)); }
  std::string text(int spalte) { return nimm(anweisung_.text(spalte)); }
  std::optional<std::string> text_oder_null(int spalte) { return nimm(anweisung_.text_oder_null(spalte)); }

  const std::optional<DatenFehler>& fehler() const { return fehler_; }

 private:
  template <typename T>
  T nimm(Ergebnis<T> wert) {
    if (wert) return std::move(*wert);
    if (!fehler_) fehler_ = std::move(wert.error());
    return T{};
  }

  const Anweisung& anweisung_;
  std::optional<DatenFehler> fehler_;
};

// ---- Tabellen, eine Zeile je Spalte ----
//
// Eine Tabelle sagt je Spalte ihren Namen und das Feld des Satzes; wie gelesen
// wird, folgt aus dem Typ des Felds:
//   std::int64_t, bool            INTEGER (bool: ungleich 0)
//   std::optional<std::int64_t>,
//   std::optional<bool>           NULL oder INTEGER
//   std::optional<double>         NULL, REAL oder INTEGER
//   std::string                   TEXT in UTF-8
//   std::optional<std::string>    NULL oder TEXT
// Eine Spalte mit Umwandlung (Aufzaehlungen) liest TEXT und wandelt ihn; das
// Feld ist der Wert oder, wenn NULL erlaubt ist, ein optional davon.
//
// Die Pruefungen sind die strengen der Anweisung, mit denselben Texten. Ein Text,
// der sich nicht umwandeln laesst, ist der Fehler Wert mit "tabelle.spalte"; weil
// er wie nach dem Lesen aller Zeilen zaehlt, gewinnt ein Sqlite-Fehler irgendeiner
// Zeile, und unter den Wert-Fehlern der erste in Zeilen- und Spaltenfolge.

template <typename Satz, typename Feld, typename Umwandlung = std::nullptr_t>
struct Spalte {
  std::string_view name;
  Feld Satz::*feld;
  Umwandlung umwandlung = nullptr;
};

template <typename Satz, typename Feld>
constexpr Spalte<Satz, Feld> spalte(std::string_view name, Feld Satz::*feld) {
  return {name, feld};
}

template <typename Satz, typename Feld, typename Wert>
constexpr Spalte<Satz, Feld, std::optional<Wert> (*)(std::string_view)> spalte(
    std::string_view name, Feld Satz::*feld, std::optional<Wert> (*umwandlung)(std::string_view)) {
  return {name, feld, umwandlung};
}

template <typename Satz, typename... Spalten>
struct Tabelle {
  std::string_view name;
  std::tuple<Spalten...> spalten;
};

template <typename Satz, typename... Spalten>
constexpr Tabelle<Satz, Spalten...> tabelle(std::string_view name, Spalten... spalten) {
  return {name, {spalten...}};
}

namespace zeilen_detail {

template <typename T>
struct ist_optional : std::false_type {};
template <typename T>
struct ist_optional<std::optional<T>> : std::true_type {};

// Liest die Zeilen einer Abfrage; der Fehlerweg fragt die strengen Leser der
// Anweisung noch einmal, damit die Texte ihre bleiben.
class Zeilenleser {
 public:
  Zeilenleser(const Anweisung& anweisung, std::string_view tabelle) : a_(anweisung), tabelle_(tabelle) {}

  // false: ein Sqlite-Fehler, das Lesen endet.
  bool lies(int i, std::int64_t& ziel) {
    const Spaltenwert w = a_.wert(i);
    if (w.klasse() != Speicherklasse::Ganzzahl) return scheitert(a_.ganzzahl(i));
    ziel = w.ganzzahl();
    return true;
  }
  bool lies(int i, bool& ziel) {
    const Spaltenwert w = a_.wert(i);
    if (w.klasse() != Speicherklasse::Ganzzahl) return scheitert(a_.wahrheitswert(i));
    ziel = w.ganzzahl() != 0;
    return true;
  }
  bool lies(int i, std::optional<std::int64_t>& ziel) {
    const Spaltenwert w = a_.wert(i);
    const Speicherklasse k = w.klasse();
    if (k == Speicherklasse::Null) return ziel.reset(), true;
    if (k != Speicherklasse::Ganzzahl) return scheitert(a_.ganzzahl_oder_null(i));
    ziel = w.ganzzahl();
    return true;
  }
  bool lies(int i, std::optional<bool>& ziel) {
    const Spaltenwert w = a_.wert(i);
    const Speicherklasse k = w.klasse();
    if (k == Speicherklasse::Null) return ziel.reset(), true;
    if (k != Speicherklasse::Ganzzahl) return scheitert(a_.wahrheitswert_oder_null(i));
    ziel = w.ganzzahl() != 0;
    return true;
  }
  bool lies(int i, std::optional<double>& ziel) {
    const Spaltenwert w = a_.wert(i);
    switch (w.klasse()) {
      case Speicherklasse::Null: ziel.reset(); return true;
      case Speicherklasse::Gleitkomma: ziel = w.gleitkomma(); return true;
      case Speicherklasse::Ganzzahl: ziel = static_cast<double>(w.ganzzahl()); return true;
      default: return scheitert(a_.zahl_oder_null(i));
    }
  }
  bool lies(int i, std::string& ziel) {
    std::string_view text;
    if (!lies_text(i, text, false)) return false;
    ziel.assign(text);
    return true;
  }
  bool lies(int i, std::optional<std::string>& ziel) {
    std::string_view text;
    if (!lies_text(i, text, true)) return false;
    if (text.data() == nullptr) return ziel.reset(), true;
    ziel.emplace(text);
    return true;
  }

  template <typename Feld, typename Wert>
  bool lies(int i, std::string_view spalte, Feld& ziel, std::optional<Wert> (*umwandlung)(std::string_view)) {
    std::string_view text;
    if (!lies_text(i, text, ist_optional<Feld>::value)) return false;
    if constexpr (ist_optional<Feld>::value) {
      if (text.data() == nullptr) return ziel.reset(), true;
    }
    if (const std::optional<Wert> wert = umwandlung(text)) {
      ziel = *wert;
    } else if (!wertfehler_) {
      wertfehler_ = DatenFehler::wert(std::string(tabelle_) + "." + std::string(spalte), std::string(text));
    }
    return true;
  }

  DatenFehler nimm_sqlitefehler() {
    if (!sqlitefehler_) return DatenFehler::sqlite(0, "Spalte nicht lesbar");
    return std::move(*sqlitefehler_);
  }
  std::optional<DatenFehler>& wertfehler() { return wertfehler_; }

 private:
  // Mit null_erlaubt gibt NULL einen Text ohne Daten (data() == nullptr).
  bool lies_text(int i, std::string_view& text, bool null_erlaubt) {
    const Spaltenwert w = a_.wert(i);
    const Speicherklasse k = w.klasse();
    if (k == Speicherklasse::Null && null_erlaubt) {
      text = {};
      return true;
    }
    if (k != Speicherklasse::Text) return scheitert(a_.text(i));
    text = w.text();
    // Ein leerer Text ist ein Text, auch wenn die Engine keinen Zeiger gibt.
    if (text.data() == nullptr) text = std::string_view("", 0);
    if (!textregeln::ist_utf8(text)) return scheitert(a_.text(i));
    return true;
  }
  template <typename T>
  bool scheitert(Ergebnis<T> strenger) {
    if (!strenger) sqlitefehler_ = std::move(strenger.error());
    return false;
  }

  const Anweisung& a_;
  std::string_view tabelle_;
  std::optional<DatenFehler> sqlitefehler_;
  std::optional<DatenFehler> wertfehler_;
};

template <typename Satz, typename Feld, typename Umwandlung>
bool lies_spalte(Zeilenleser& leser, int i, const Spalte<Satz, Feld, Umwandlung>& s, Satz& satz) {
  if constexpr (std::is_same_v<Umwandlung, std::nullptr_t>) {
    return leser.lies(i, satz.*(s.feld));
  } else {
    return leser.lies(i, s.name, satz.*(s.feld), s.umwandlung);
  }
}

template <typename... Spalten, std::size_t... I>
std::optional<DatenFehler> finde_stellen(const Anweisung& anweisung, const std::tuple<Spalten...>& spalten,
                                         std::array<int, sizeof...(Spalten)>& stellen, std::index_sequence<I...>) {
  std::optional<DatenFehler> fehlt;
  const auto finde = [&](std::size_t i, std::string_view name) {
    if (fehlt) return;
    auto stelle = anweisung.spalte(name);
    if (stelle) {
      stellen[i] = *stelle;
    } else {
      fehlt = std::move(stelle.error());
    }
  };
  (finde(I, std::get<I>(spalten).name), ...);
  return fehlt;
}

template <typename Satz, typename... Spalten, std::size_t... I>
bool lies_zeile(Zeilenleser& leser, const std::tuple<Spalten...>& spalten,
                const std::array<int, sizeof...(Spalten)>& stellen, Satz& satz, std::index_sequence<I...>) {
  return (lies_spalte(leser, stellen[I], std::get<I>(spalten), satz) && ...);
}

}  // namespace zeilen_detail

// Liest alle Zeilen einer Abfrage mit ihren Parametern, ganz oder gar nicht. Die
// Spalten werden bei der ersten Zeile beim Namen gesucht (ASCII ohne Ruecksicht
// auf Gross- und Kleinschreibung), nie nach ihrer Stelle.
template <typename Satz, typename... Spalten>
Ergebnis<std::vector<Satz>> lade_tabelle(Verbindung& verbindung, std::string_view sql,
                                         const Tabelle<Satz, Spalten...>& tabelle,
                                         std::span<const SqlWert> parameter = {}) {
  constexpr auto folge = std::index_sequence_for<Spalten...>{};
  auto anweisung = verbindung.bereite_vor(sql);
  if (!anweisung) return fehler(std::move(anweisung.error()));
  anweisung->binde_alle(parameter);
  zeilen_detail::Zeilenleser leser(*anweisung, tabelle.name);
  std::vector<Satz> saetze;
  std::array<int, sizeof...(Spalten)> stellen{};
  while (true) {
    auto da = anweisung->schritt();
    if (!da) return fehler(std::move(da.error()));
    if (!*da) break;
    if (saetze.empty()) {
      if (auto fehlt = zeilen_detail::finde_stellen(*anweisung, tabelle.spalten, stellen, folge)) {
        return fehler(std::move(*fehlt));
      }
    }
    Satz& satz = saetze.emplace_back();
    if (!zeilen_detail::lies_zeile(leser, tabelle.spalten, stellen, satz, folge)) {
      return fehler(leser.nimm_sqlitefehler());
    }
  }
  if (auto& wert = leser.wertfehler()) return fehler(std::move(*wert));
  return saetze;
}

}  // namespace kadu_daten::intern
