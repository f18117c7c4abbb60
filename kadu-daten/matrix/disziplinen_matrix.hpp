#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-kern/disziplinen_matrix.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Die Disziplinen-Matrix einer Veranstaltung: je Geschlecht eine Zeile je
// Disziplinvariante des Regelwerks, eine Zelle je Alter oder Klassenstufe, mit der
// Vorauswahl aus dem Regelwerk und den gespeicherten Disziplinen; dazu das Lesen
// der geposteten Auswahl und ihr Abgleich mit der Tabelle disziplin.
//
// Wo fuer ein Alter nur eine Variante einer Kategorie passt, gibt es nichts zu
// waehlen ("fix"); passen mehrere, ist die speziellste vorgewaehlt, und eine
// gespeicherte Zeile geht der Vorauswahl fuer ihre eigene Variante vor.
namespace kadu_daten {

enum class Zellenart { fix, checkbox, radio, leer };
// "fix", "checkbox", "radio", "leer".
std::string_view text(Zellenart art);

struct MatrixZelle {
  std::string config_key{};  // die Variante der Zelle (zusammengefasste Zeilen tragen mehrere)
  Zellenart art = Zellenart::leer;
  std::int64_t spalte = 0;
  bool key_aktiv = false;  // die Variante ist fuer dieses Geschlecht gespeichert
  bool checked = false;

  bool operator==(const MatrixZelle&) const = default;
};

struct MatrixZeile {
  std::string config_key{};  // die (erste) Variante der Zeile
  std::string name{};
  std::optional<std::string> kennwert{};
  kadu_kern::Kategorie kategorie{};
  bool neue_gruppe = false;  // erste Zeile oder andere Kategorie als die vorige
  bool aktiv = false;        // eine Variante der Zeile ist fuer dieses Geschlecht gespeichert
  std::vector<MatrixZelle> zellen{};  // genau eine je Spalte, in Spaltenreihenfolge

  bool operator==(const MatrixZeile&) const = default;
};

// Eine Zeile je Variante des Geschlechts, noch nicht zusammengefasst. `gespeichert`
// sind alle Disziplinen der Veranstaltung nach id (beide Geschlechter).
std::vector<MatrixZeile> baue_disziplinmatrix(std::span<const Disziplin> gespeichert,
                                              kadu_kern::Wertungssystem wertungssystem,
                                              kadu_kern::Geschlecht geschlecht);

// Fasst benachbarte Zeilen derselben Disziplin (Kategorie, Name, Kennwert gleich)
// zusammen, solange keine Spalte in beiden belegt ist: so wird eine Disziplin, die
// das Regelwerk nach Klassenstufen teilt, eine Zeile.
std::vector<MatrixZeile> zeilen_zusammenfassen(std::vector<MatrixZeile> zeilen);

// Fuer die Seite: ein Radiofeld kann nur einen Haken zeigen, und der Browser
// behielte den letzten. Wo in einer Gruppe (Kategorie und Spalte) eine gespeicherte
// Variante angehakt ist, verliert eine nur vorgewaehlte ihren Haken, damit die
// gezeigte Auswahl die gespeicherte ist und ein erneutes Speichern nichts verliert.
void radiogruppen_eindeutig(std::vector<MatrixZeile>& zeilen);

// Die gepostete Auswahl: (config_key, Geschlechtscode "w"/"m") -> Bereich (von, bis).
using Matrixauswahl = std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>>;

struct GeleseneMatrixauswahl {
  Matrixauswahl auswahl{};
  std::vector<std::string> fehler{};  // je Variante hoechstens ein Text, in der Reihenfolge der Felder
};

// Liest die Zellenfelder ("zelle_fix__", "zelle_multi__", "zelle_radio__" mit
// Schluessel oder Kategorie, Geschlecht und Spalte); je Name zaehlt das erste Paar.
// Die gewaehlten Spalten einer Variante muessen aufeinander folgen.
GeleseneMatrixauswahl lies_matrixauswahl(std::span<const std::pair<std::string, std::string>> paare,
                                         kadu_kern::Wertungssystem wertungssystem,
                                         std::span<const std::int64_t> spalten);

struct Matrixergebnis {
  std::int64_t angelegt = 0;
  std::int64_t aktualisiert = 0;
  std::int64_t entfernt = 0;
  // Namen abgewaehlter Zeilen, die bleiben, weil Riegen sie nutzen; je Zeile einmal.
  std::vector<std::string> nicht_entfernt{};

  bool operator==(const Matrixergebnis&) const = default;
};

// Je Geschlecht und Kategorie die Alter (Klassenstufen) ohne Disziplin dieser
// Kategorie, obwohl andere Spalten desselben Geschlechts eine haben ("Mädchen
// 10-20+: kein Ausdauerlauf gewählt."). Gezaehlt werden nur Spalten, die ueberhaupt
// eine Disziplin haben und fuer die das Regelwerk eine der Kategorie anbietet.
std::vector<std::string> matrix_luecken(std::span<const Disziplin> gespeichert,
                                        kadu_kern::Wertungssystem wertungssystem);

// Bringt die Tabelle disziplin in einer Transaktion ab "BEGIN IMMEDIATE" auf die
// Auswahl: nur Varianten des Regelwerks, die dem Geschlecht der Zeile offenstehen,
// werden angelegt, im Bereich geaendert oder entfernt; alle anderen Zeilen bleiben.
Ergebnis<Matrixergebnis> speichere_disziplinmatrix(Verbindung& verbindung, kadu_kern::Wertungssystem wertungssystem,
                                                   const Matrixauswahl& auswahl);

}  // namespace kadu_daten
