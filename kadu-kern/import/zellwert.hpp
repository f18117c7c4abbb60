#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Eine Zelle einer eingelesenen Teilnehmerliste, aus einer Tabelle oder einem
// CSV-Wert. Jeder Wert hat genau einen Anzeigetext, damit Spaltenzuordnung und
// Zeilenpruefung nicht davon abhaengen, wie eine Datei ihn gespeichert hat.
namespace kadu_kern {

namespace zelle {

struct Leer {
  friend bool operator==(const Leer&, const Leer&) = default;
};
struct Text {
  std::string wert;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Ganzzahl {
  std::int64_t wert = 0;
  friend bool operator==(const Ganzzahl&, const Ganzzahl&) = default;
};
struct Zahl {
  double wert = 0.0;
  friend bool operator==(const Zahl&, const Zahl&) = default;
};
struct Wahrheitswert {
  bool wert = false;
  friend bool operator==(const Wahrheitswert&, const Wahrheitswert&) = default;
};
// Ein Datum aus einer Tabelle: sein Anzeigetext und sein Kalenderjahr.
struct Datum {
  std::string text;
  std::int64_t jahr = 0;
  friend bool operator==(const Datum&, const Datum&) = default;
};

}  // namespace zelle

using Zellwert = std::variant<zelle::Leer, zelle::Text, zelle::Ganzzahl, zelle::Zahl, zelle::Wahrheitswert,
                              zelle::Datum>;

// Eine Tabellenzeile haelt nur ihre gespeicherten Zellen mit ihren Spalten
// (aufsteigend); davor und dazwischen steht Leer. So braucht ein Blatt mit je einer
// Zelle weit rechts nur so viel Speicher, wie es Zellen hat.
class Tabellenzeile {
 public:
  Tabellenzeile() = default;
  // Dicht in Spaltenreihenfolge; Leer wird nicht gespeichert.
  explicit Tabellenzeile(std::vector<Zellwert> zellen);

  // Spalte der letzten gespeicherten Zelle plus eins; 0 ohne Zellen.
  std::size_t laenge() const { return zellen_.empty() ? 0 : zellen_.back().first + 1; }
  bool leer() const { return zellen_.empty(); }
  // Leer fuer jede Spalte ohne gespeicherte Zelle, auch hinter dem Ende.
  const Zellwert& operator[](std::size_t spalte) const;
  // Setzt eine Zelle; eine spaetere an derselben Stelle ersetzt die fruehere.
  // Leer entfernt die Zelle.
  void setze(std::uint32_t spalte, Zellwert wert);

  std::span<const std::pair<std::uint32_t, Zellwert>> gespeichert() const { return zellen_; }
  std::span<std::pair<std::uint32_t, Zellwert>> gespeichert() { return zellen_; }

  friend bool operator==(const Tabellenzeile&, const Tabellenzeile&) = default;

 private:
  std::vector<std::pair<std::uint32_t, Zellwert>> zellen_;
};

using Tabelle = std::vector<Tabellenzeile>;

// "None" fuer Leer, "True"/"False", Ganzzahlen dezimal, Zahlen mit den kuerzesten
// Ziffern, die zur selben Zahl zurueckfuehren: 2012.0, 0.5, 1e16, 1.5e-5, nan, inf.
std::string zelle_als_text(const Zellwert& wert);

// Leer fuer eine nicht ausgefuellte Zelle (Leer, "", 0, 0.0, -0.0, false),
// sonst der Anzeigetext ohne Leerraum an den Enden. Ein Datum ist immer ausgefuellt.
std::string zelle_als_eingabetext(const Zellwert& wert);

// Der Eingabetext fuer Meldungen und Korrekturfelder: ein Datum deutsch ("15.05.2105",
// mit Uhrzeit nur, wenn sie nicht Mitternacht ist), alles andere wie zelle_als_eingabetext.
std::string zelle_als_meldungstext(const Zellwert& wert);

// Die Pruefung hinter zelle_als_eingabetext, ohne zu trimmen: Leer, "", 0, 0.0,
// -0.0 und false sind nicht ausgefuellt; NaN und ein Text aus Leerzeichen schon.
bool zelle_ausgefuellt(const Zellwert& wert);

// Eine Zeile ohne Zellen oder nur mit Leer und leeren Texten; solche Zeilen
// ueberspringt der Import (eine 0 ist dagegen Inhalt).
bool zeile_ohne_inhalt(const Tabellenzeile& zeile);

// Bringt jeden Text in Normalform C; die anderen Werte (auch der Text eines Datums)
// bleiben, wie sie sind.
void tabelle_normalisieren(Tabelle& tabelle);

}  // namespace kadu_kern
