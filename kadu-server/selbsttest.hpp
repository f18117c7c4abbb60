#pragma once

#include <string>
#include <vector>

#include "kadu-daten/grundlagen/datenablage.hpp"

// Der Selbsttest: ob das Programm auf diesem Rechner seine Arbeit tun kann, ohne
// Daten einer Veranstaltung zu aendern. Beim Start still, auf der Seite "Selbsttest"
// von Hand.
namespace kadu_server {

struct SelbsttestZeile {
  std::string name;
  bool ok = false;
  std::string text;
};

// Die Pruefungen der Reihe nach; jeder Fehler landet in seiner eigenen Zeile.
// `voll` fuegt spaeter die Probedrucke mit jeder Schrift hinzu.
std::vector<SelbsttestZeile> selbsttest(const kadu_daten::Datenablage& ablage, bool voll);

}  // namespace kadu_server
