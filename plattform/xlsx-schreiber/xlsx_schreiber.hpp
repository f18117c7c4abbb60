#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Arbeitsmappen XLSX mit einem Blatt, ueber libxlsxwriter (der Header bleibt in
// xlsx_schreiber.cpp). Die Version 1.1.4 kann nicht in den Speicher schreiben: die
// Mappe entsteht in einer eigenen Datei (mkstemp) unter einem gegebenen Ordner, der
// auch die Zwischendateien der Bibliothek aufnimmt; abschliessen() liest sie
// zurueck und entfernt sie, der Destruktor verwirft alles ohne zu schreiben.
//
//   auto mappe = xlsx_schreiber::Arbeitsmappe::anlegen(ordner, "Ergebnisse");
//   auto fett = mappe->fettes_format();
//   mappe->text(0, 0, "Klasse", *fett);
//   auto bytes = std::move(*mappe).abschliessen();
namespace xlsx_schreiber {

// Der Text von lxw_strerror oder des Betriebssystems.
struct Fehler {
  std::string text;
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

// Die Grenzen des Formats: Zeilen 0 bis 1048575, Spalten 0 bis 16383.
inline constexpr std::uint64_t ZeilenMax = 1048576;
inline constexpr std::uint64_t SpaltenMax = 16384;

// Ein Zellformat der Mappe, die es angelegt hat.
struct Format {
  std::size_t nummer = 0;
};

class Arbeitsmappe {
 public:
  static Ergebnis<Arbeitsmappe> anlegen(const std::filesystem::path& temp_ordner, std::string_view blattname);

  Arbeitsmappe(Arbeitsmappe&&) noexcept;
  Arbeitsmappe& operator=(Arbeitsmappe&&) noexcept;
  ~Arbeitsmappe();

  // Fett, sonst die Vorgaben (Calibri 11).
  Ergebnis<Format> fettes_format();

  // Ein Text bleibt Text, auch wenn er wie eine Zahl oder Formel aussieht; ein
  // leerer Text ohne Format schreibt keine Zelle.
  Ergebnis<void> text(std::uint64_t zeile, std::uint64_t spalte, const std::string& text,
                      std::optional<Format> format = std::nullopt);
  Ergebnis<void> zahl(std::uint64_t zeile, std::uint64_t spalte, double zahl);
  // Breite in Zeichen.
  Ergebnis<void> spaltenbreite(std::uint64_t spalte, double breite);
  Ergebnis<void> autofilter(std::uint64_t erste_zeile, std::uint64_t erste_spalte, std::uint64_t letzte_zeile,
                            std::uint64_t letzte_spalte);
  // Zeilen darueber und Spalten links davon bleiben stehen.
  Ergebnis<void> fixieren(std::uint64_t zeile, std::uint64_t spalte);

  // Schreibt die Mappe, gibt ihre Bytes und entfernt die Datei, auch im Fehlerfall.
  Ergebnis<std::string> abschliessen() &&;

 private:
  struct Innen;
  explicit Arbeitsmappe(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

}  // namespace xlsx_schreiber
