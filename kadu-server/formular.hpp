#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-server/anfrage.hpp"

// Die Leser fuer Suchteile, URL-kodierte Formulare und multipart/form-data.
namespace kadu_server {

// Name-Wert-Paare in ihrer Reihenfolge; doppelte Namen bleiben einzelne Eintraege.
using Formularpaare = std::vector<std::pair<std::string, std::string>>;

struct Formulardatei {
  std::string feldname;   // leer, wenn der Teil keinen nennt
  std::string dateiname;  // kann leer sein (leeres Dateifeld im Browser)
  std::string inhalt;
};

// `vollstaendig`: der ganze Koerper wurde bis zum Schluss-Trenner gelesen. Sonst
// (zu gross, abgeschnitten, kein lesbares Formular) fehlt, was danach kam.
struct Formulardaten {
  Formularpaare felder;
  std::vector<Formulardatei> dateien;
  bool vollstaendig = false;
};

struct MultipartFormular {
  Formularpaare felder;
  std::optional<Formulardatei> datei;
  bool vollstaendig = false;
};

// Der erste Wert dieses Namens, oder nullptr.
const std::string* erster_wert(const Formularpaare& paare, std::string_view name);

// application/x-www-form-urlencoded: Paare an "&", Name und Wert an "=", "+" als
// Leerzeichen, prozentdekodiert; ungueltiges UTF-8 wird durch U+FFFD ersetzt.
Formularpaare paare_lesen(std::string_view text);

// Der Suchteil der Anfrage als Paare (leer ohne "?").
Formularpaare suchparameter(const Anfrage& anfrage);

// Ein URL-kodiertes Formular: bei GET und HEAD aus dem Suchteil, sonst aus dem
// Koerper. Lehnt ab mit 415, wenn der Koerper nicht als solches Formular
// ausgewiesen ist, und mit 413, wenn er ueber der Grenze der Route lag.
std::expected<Formularpaare, Antwort> formular_lesen(const Anfrage& anfrage);

// Alle Teile eines multipart-Formulars (sonst das URL-kodierte Formular ohne
// Dateien). Scheitert nie: was bis zu einem Fehler gelesen war, bleibt.
Formulardaten multipart_lesen(const Anfrage& anfrage);

// Wie multipart_lesen, behaelt aber nur die erste Datei des genannten Felds.
MultipartFormular multipart_formular(const Anfrage& anfrage, std::string_view dateifeld);

}  // namespace kadu_server
