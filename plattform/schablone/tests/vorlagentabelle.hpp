#pragma once

// Gemeinsames der Tabellentests: Quelltext mit genauer Ausgabe, Fehler mit Art,
// Einzelheit, Vorlage und Zeile.

#include "plattform/schablone/schablone.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlagentabelle {

struct Fall {
  const char* quelle;
  const char* erwartet;
};

struct Fehlerfall {
  const char* quelle;
  schablone::FehlerArt art;
  const char* detail;  // muss im Detail vorkommen
  int zeile;
};

// Der Fehler passt zum Fall und nennt die Vorlage "t.html".
inline void pruefe_fehler(const schablone::Fehler& f, const Fehlerfall& fall) {
  EXPECT_EQ(f.art, fall.art);
  EXPECT_NE(f.detail.find(fall.detail), std::string::npos) << f.text();
  EXPECT_EQ(f.vorlage, "t.html");
  EXPECT_EQ(f.zeile, fall.zeile);
}

// Übersetzt und rendert Quellen (als "t.html", maskiert) mit dem Kontext kontext_.
class Tabelle : public ::testing::Test {
 protected:
  std::string rendere(const std::string& quelle, const std::string& name = "t.html") {
    auto r = u_.hinzufuegen(name, quelle);
    if (!r) return "ÜBERSETZUNG: " + r.error().text();
    auto s = u_.rendere(name, kontext_);
    if (!s) return "RENDERN: " + s.error().text();
    return *s;
  }

  void pruefe_tabelle(const std::vector<Fall>& faelle) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(f.quelle);
      EXPECT_EQ(rendere(f.quelle), f.erwartet);
    }
  }

  schablone::Umgebung u_;
  schablone::Wert kontext_;
};

}  // namespace vorlagentabelle
