// Eine Teilnehmerliste in Windows-1252 mit ";" wird wie beim Import gelesen:
// Zeichensatz erkennen und dekodieren, Trennzeichen finden, CSV lesen, Spalten
// zuordnen, jede Zeile pruefen und doppelte Teilnehmer aussortieren. Die Referenz
// ist ein roher Durchlauf ueber dieselben Bytes: memchr nach LF und ";", jedes Feld
// als string_view. Das Verhaeltnis ist der Preis der Importregeln je Byte.

#include "kadu-kern/import/csv_leser.hpp"
#include "kadu-kern/import/import_text.hpp"
#include "kadu-kern/import/schueler_import.hpp"

#include "bench/bench_hilfen.hpp"
#include "bench/import_roh.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kadu_kern;

// Passed to zeilen_klassifizieren as a constant and not taken from the clock, so the outcome does
// not change with the day of the run. The generated birth years 2010 to 2017 lie 9 to 16 years
// before it.
constexpr std::int64_t Bezugsjahr = 2026;

// Because this never returns, callers can dereference a result right after the check, without an
// else branch.
[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "import_text-bench: %s\n", text.c_str());
  std::exit(1);
}

// Namen mit Umlauten als einzelne Bytes (0xE4 ä, 0xF6 ö, 0xFC ü, 0xDF ß).
std::string liste(std::size_t zeilen) {
  // A hex escape takes in every hex digit that follows it. Here each one is followed by a letter
  // beyond f or by the end of the literal; a new name with, say, an a or e after the umlaut has to
  // be split into two literals.
  static const char* const Vornamen[] = {"J\xFCrgen", "B\xE4rbel", "Anna", "S\xF6ren", "Lea", "Jo\xEBl"};
  static const char* const Nachnamen[] = {"M\xFCller", "Gro\xDF", "Schmidt", "K\xF6hler", "Meyer"};
  static const char* const Geschlechter[] = {"w", "m", "weiblich", "M\xE4nnlich", "divers (w)"};
  std::string text = "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr;Startklasse\r\n";
  for (std::size_t i = 0; i < zeilen; ++i) {
    text += Vornamen[i % 6];
    text += ';';
    text += Nachnamen[i % 5];
    // The row number keeps the participants distinct. First and last names alone repeat every 30
    // rows, and main expects as many new participants as there are rows.
    text += std::to_string(i);
    // Row 7 gives 5 + 1 and 'a' + 3, so "6d". The cast turns the sum, which is a std::size_t, back
    // into a character.
    text += ";" + std::to_string(5 + i % 6) + static_cast<char>('a' + i % 4) + ";";
    text += Geschlechter[i % 5];
    text += ";" + std::to_string(2010 + i % 8) + ";";
    if (i % 50 == 0) text += "B1";
    text += "\r\n";
  }
  return text;
}

// Der ganze Textweg des Imports; gibt die Zahl der neuen Teilnehmer.
std::size_t importiere(std::string_view bytes) {
  auto text = erkenne_encoding(bytes);
  if (!text) abbruch(text.error().text());
  // The separator is determined before the text is moved into the reader. If none is recognised,
  // ";" applies.
  const char trenner = erkenne_dialekt(*text).value_or(';');
  CsvLeser leser = lies_csv(std::move(*text), trenner);
  auto kopf = leser.naechste_zeile();
  // The outer level reports a read error, the inner one the end of the input. Both are fatal for
  // the header, while in the loop below the end is the normal way out.
  if (!kopf || !*kopf) abbruch("keine Kopfzeile");
  Spaltenzuordnung zuordnung;
  for (const std::string& spalte : **kopf) {
    const auto feld = spalte_zuordnen(spalte);
    if (!feld) continue;
    // The first column for a field wins; a later one with the same meaning is skipped. The
    // qualified name is needed because the local variable text hides the function.
    if (std::ranges::any_of(zuordnung, [&](const auto& p) { return p.second == kadu_kern::text(*feld); })) continue;
    zuordnung.emplace_back(spalte, std::string(kadu_kern::text(*feld)));
  }

  ImportErgebnis ergebnis;
  Identitaeten bekannte;
  std::vector<ImportSchueler> liste;
  const Geschlechtswahl wahl;
  // The header counts as row 1, so the first record gets number 2.
  for (std::int64_t nummer = 2;; ++nummer) {
    auto satz = naechster_datensatz(leser, **kopf);
    if (!satz) abbruch(satz.error().text());
    if (!*satz) break;
    const Datensatz nach_feld = datensatz_umschluesseln(**satz, zuordnung);
    // Keeps three cases apart: a missing column gives an empty text, a column without a value
    // gives Leer, and anything else gives its text.
    const auto wert = [&](Importfeld feld) -> Zellwert {
      const auto it = std::ranges::find(nach_feld, kadu_kern::text(feld), &Datensatz::value_type::first);
      if (it == nach_feld.end()) return zelle::Text{};
      if (!it->second) return zelle::Leer{};
      return zelle::Text{*it->second};
    };
    Importzeile zeile{nummer,
                      feldtext(nach_feld, Importfeld::vorname),
                      feldtext(nach_feld, Importfeld::nachname),
                      feldtext(nach_feld, Importfeld::klasse),
                      wert(Importfeld::geschlecht),
                      geburtsangabe_waehlen(nach_feld),
                      wert(Importfeld::behinderungsklasse)};
    // Only rows that yield a participant go on to the duplicate check. The set of known identities
    // is local, so each round starts with none.
    if (auto schueler = zeilen_klassifizieren(ergebnis, zeile, wahl, Bezugsjahr)) {
      importliste_bilden(ergebnis, liste, bekannte, std::move(*schueler));
    }
  }
  if (!ergebnis.fehlgeschlagene_zeilen.empty()) abbruch("abgelehnt: " + ergebnis.fehlgeschlagene_zeilen[0].grund);
  return liste.size();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  const int runden = lauf.waehle(1, 21);
  for (const std::size_t zeilen : {lauf.waehle<std::size_t>(20, 2000), lauf.waehle<std::size_t>(200, 100000)}) {
    const std::string bytes = liste(zeilen);
    // Both counters are filled inside the measured lambdas and hold the value of the last round;
    // the check follows after the timing.
    std::size_t neu = 0;
    std::size_t felder = 0;
    const double wir = bench::median_mikrosekunden([&] { neu = importiere(bytes); }, runden);
    const double referenz = bench::median_mikrosekunden([&] { felder = import_roh::roh_csv(bytes); }, runden);
    if (neu != zeilen) abbruch("nur " + std::to_string(neu) + " von " + std::to_string(zeilen) + " importiert");
    std::printf("%zu Zeilen (%zu Bytes, %zu Felder): Import %.0f µs, roh %.0f µs\n", zeilen, bytes.size(), felder,
                wir, referenz);
    bench::verhaeltnis_zeile("Textimport: " + std::to_string(zeilen) + " Zeilen", wir, referenz, "µs", 150.0);
  }
  return 0;
}
