#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-server/serverfehler.hpp"

// Der Selbsttest: ob das Programm auf diesem Rechner seine Arbeit tun kann, ohne
// Daten einer Veranstaltung zu aendern. Beim Start still, auf der Seite "Selbsttest"
// von Hand.
namespace kadu_server {

struct SelbsttestZeile {
  std::string name;
  bool ok = false;
  std::string text;
};

// Die sechs Pruefungen der Reihe nach; jeder Fehler landet in seiner eigenen Zeile.
// `voll` fuegt die Probedrucke mit jeder waehlbaren Schrift hinzu.
std::vector<SelbsttestZeile> selbsttest(const kadu_daten::Datenablage& ablage, bool voll);

// Ein Probedruck der Teilnahmeurkunde mit dem ersten Beispieldatensatz: die Groesse
// des PDF, wenn es mindestens 1000 Bytes hat und mit "%PDF" beginnt, sonst der Fehlertext.
ServerErgebnis<std::size_t> probedruck_pruefen(const kadu_daten::JsonWert& layout, const kadu_daten::Uhr& uhr);

}  // namespace kadu_server
