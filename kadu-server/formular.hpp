#pragma once

#include <cstddef>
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

// So viele Felder liest ein Formular hoechstens (Paare eines Suchteils oder
// URL-kodierten Koerpers, Teile eines multipart-Koerpers). Die groessten echten
// Formulare: die Ergebniseingabe einer Riege mit vier Feldern je Teilnehmer (eine
// Riege mit allen 1776 Teilnehmern einer grossen Schule: gut 7100), die Korrektur
// eines Imports mit sieben je Zeile (alle 1776 Zeilen: rund 12400), die
// Disziplinen-Matrix mit rund 200. Ohne Grenze kostete ein Koerper aus lauter kurzen
// Paaren ("a=b&") ein Vielfaches seiner Bytes, denn jedes Paar ist ein Eintrag mit
// zwei eigenen Texten.
inline constexpr std::size_t FormularFelderHoechstens = 20'000;
inline constexpr std::string_view ZuVieleFelderText =
    "Das Formular hat zu viele Felder (höchstens 20000), es wurde nichts gespeichert.";
inline constexpr std::string_view AnfrageZuGrossText = "Die Anfrage ist zu groß.";

// application/x-www-form-urlencoded: Paare an "&", Name und Wert an "=", "+" als
// Leerzeichen, prozentdekodiert; ungueltiges UTF-8 wird durch U+FFFD ersetzt.
// Nichts, wenn es mehr als FormularFelderHoechstens Paare sind: sie werden gezaehlt,
// bevor eines angelegt wird.
std::optional<Formularpaare> paare_lesen(std::string_view text);

// Der Suchteil der Anfrage als Paare (leer ohne "?" und bei zu vielen Paaren).
Formularpaare suchparameter(const Anfrage& anfrage);

// Ein URL-kodiertes Formular: bei GET und HEAD aus dem Suchteil, sonst aus dem
// Koerper. Lehnt ab mit 415, wenn der Koerper nicht als solches Formular
// ausgewiesen ist, und mit 413 (eine deutsche Seite), wenn er ueber der Grenze der
// Route lag oder mehr als FormularFelderHoechstens Felder hat.
std::expected<Formularpaare, Antwort> formular_lesen(const Anfrage& anfrage);

// Alle Teile eines multipart-Formulars (sonst das URL-kodierte Formular ohne
// Dateien). Scheitert nie: was bis zu einem Fehler (auch dem Teil nach
// FormularFelderHoechstens) gelesen war, bleibt, und das Formular ist unvollstaendig.
Formulardaten multipart_lesen(const Anfrage& anfrage);

// Wie multipart_lesen, behaelt aber nur die erste Datei des genannten Felds.
MultipartFormular multipart_formular(const Anfrage& anfrage, std::string_view dateifeld);

}  // namespace kadu_server
