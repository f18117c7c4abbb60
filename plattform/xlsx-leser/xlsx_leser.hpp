#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Arbeitsmappen im Format XLSX/XLSM aus dem Speicher: Blattnamen und die Zellen eines
// Blatts, gestreamt. ZIP ueber plattform/zip, XML ueber expat; beide Header bleiben in
// xlsx_leser.cpp. Eine DOCTYPE-Deklaration in einem Teil beendet das Lesen, damit
// keine Entitaet je aufgeloest wird.
namespace xlsx_leser {

enum class FehlerArt : std::uint8_t {
  Zip,       // Archiv oder Teil unlesbar (der Text von libzip)
  Teil,      // ein noetiger Teil fehlt oder verweist ins Leere
  Xml,       // kein wohlgeformtes XML (der Text von expat)
  Doctype,   // ein Teil enthaelt eine DOCTYPE-Deklaration
  Zelle,     // eine Zelle laesst sich nicht lesen
  ZuVielText,  // die Zellen brachten zusammen mehr Text als erlaubt
};

struct Fehler {
  FehlerArt art;
  std::string text;  // Anzeigetext
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

// Die Fehlerwerte einer Zelle; Daten bedeutet "#GETTING_DATA" (Daten werden noch geholt).
enum class Fehlerwert : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, Daten };

namespace wert {
struct Zahl {
  double wert = 0.0;
};
// Geteilter, eingebetteter Text oder Ergebnis einer Formel; _xHHHH_ ist aufgeloest.
struct Text {
  std::string wert;
};
struct Wahrheitswert {
  bool wert = false;
};
// Eine Zahl in einer Zelle mit Datums- oder Zeitformat: Tage seit dem Beginn des
// Datumssystems der Mappe (1900, oder 1904 bei datum1904).
struct DatumZeit {
  double tage = 0.0;
  bool datum1904 = false;
};
// Typ "d": Datum und Zeit (oder Dauer) nach ISO 8601, wie geschrieben.
struct IsoText {
  std::string wert;
};
struct Fehler {
  Fehlerwert art = Fehlerwert::NA;
};
}  // namespace wert

// Eine Zelle ohne Wert (nur formatiert) ist kein Eintrag des Lesers.
using Wert = std::variant<wert::Zahl, wert::Text, wert::Wahrheitswert, wert::DatumZeit, wert::IsoText, wert::Fehler>;

struct Zelle {
  std::uint64_t zeile = 0;   // ab 0, wie im Blatt geschrieben (Zeile 1 ist 0)
  std::uint64_t spalte = 0;  // ab 0 (A ist 0); sehr grosse Bezuege bleiben beim groessten Wert stehen
  Wert wert;
};

// Was ein Zellenleser hoechstens liefert. Ein geteilter Text zaehlt bei jeder Zelle,
// die ihn nennt: erst die Kopien machen aus einer kleinen Datei viel Speicher.
struct Lesegrenzen {
  // Bytes aller Texte (geteilt, eingebettet, Formelergebnis, ISO-Text) zusammen.
  std::uint64_t text_bytes = std::numeric_limits<std::uint64_t>::max();
};

// Liest die Zellen eines Blatts der Reihe nach, ohne das Blatt je ganz zu halten.
class Zellenleser {
 public:
  Zellenleser(Zellenleser&&) noexcept;
  Zellenleser& operator=(Zellenleser&&) noexcept;
  ~Zellenleser();

  // Die naechste Zelle mit Wert, nichts am Ende des Blatts. Nach einem Fehler wird
  // der Leser nicht weiter benutzt.
  [[nodiscard]] Ergebnis<std::optional<Zelle>> naechste();

 private:
  friend class Arbeitsmappe;
  struct Zustand;
  explicit Zellenleser(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> zustand_;
};

// Die Bytes der Datei haelt der Aufrufer, solange Mappe und Zellenleser leben.
class Arbeitsmappe {
 public:
  // Liest Mappe, Beziehungen, Formate und geteilte Texte.
  [[nodiscard]] static Ergebnis<Arbeitsmappe> oeffne(std::string_view bytes);
  Arbeitsmappe(Arbeitsmappe&&) noexcept;
  Arbeitsmappe& operator=(Arbeitsmappe&&) noexcept;
  ~Arbeitsmappe();

  // Die Blattnamen in der Reihenfolge der Mappe.
  const std::vector<std::string>& blattnamen() const;
  bool datum1904() const;

  [[nodiscard]] Ergebnis<Zellenleser> zellen(std::string_view blattname, Lesegrenzen grenzen = {}) const;

 private:
  struct Zustand;
  explicit Arbeitsmappe(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> zustand_;
};

// Ob ein Zahlenformat Datum oder Zeit zeigt: eingebaute Nummern 14-22, 27-36, 45-47,
// 50-58, oder ein eigener Formatcode, der ohne Zitate, Escapes und Klammern (ausser
// [h], [m], [s]) d, m, y, h oder s enthaelt ("General" ausgenommen).
bool ist_datumsformat(std::uint32_t nummer, std::optional<std::string_view> formatcode);

// Loest _xHHHH_ auf (UTF-16-Codeeinheiten; Paare werden zusammengesetzt).
std::string entschluessele_xstring(std::string_view text);

}  // namespace xlsx_leser
