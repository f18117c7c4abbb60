#pragma once

#include "kadu-kern/modell.hpp"
#include "kadu-kern/regelwerke/regelwerk.hpp"
#include "kadu-kern/tabellen.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Was die Disziplinen-Matrix allein aus den Regelwerken nimmt: die Spalten (Alter
// oder Klassenstufen), die Disziplinen des Regelwerks und die Varianten eines
// Geschlechts in der festen Reihenfolge.
namespace kadu_kern {

// Die Spalte "20+" des Wettkampfs traegt den Wert 99, wie die obere Grenze "und aelter";
// eine Disziplin, die dort beginnt, gilt ab 20 Jahren.
inline constexpr std::int64_t SpalteZwanzigPlus = 99;
inline constexpr std::int64_t AlterZwanzigPlus = 20;

// Alter 8 bis 19 und 99 fuer "20 und aelter"; 99 folgt direkt auf 19.
std::vector<std::int64_t> wettkampf_spalten();
// Die untere Grenze eines Bereichs, der in dieser Spalte beginnt: 20 fuer "20+",
// sonst der Spaltenwert.
std::int64_t bereichsanfang(std::int64_t spalte);
// Wettkampf: wettkampf_spalten(); Wettbewerb: die Klassenstufen 1 bis 10.
std::vector<std::int64_t> matrix_spalten(Wertungssystem wertungssystem);
// "8" bis "19" und "20+" fuer 99; im Wettbewerb "Kl. 3".
std::string spaltenbeschriftung(Wertungssystem wertungssystem, std::int64_t spalte);
// Ein Bereich von Spalten: "10-20+" oder "12" im Wettkampf, "Klassen 3–4" oder
// "Klasse 3" im Wettbewerb.
std::string spaltenbereich(Wertungssystem wertungssystem, std::int64_t von, std::int64_t bis);

// "Sprint", "Sprung", "Wurf / Stoß", "Ausdauer".
std::string_view kategorie_beschriftung(Kategorie kategorie);

struct RegelwerkDisziplin {
  std::string_view config_key;
  const DisziplinKonfiguration* konfiguration;  // geliehen; das Regelwerk lebt bis zum Ende
};

// Alle Disziplinen des Regelwerks, Sportarten und Disziplinen in der Reihenfolge des Textes.
std::vector<RegelwerkDisziplin> disziplinen_des_regelwerks(Wertungssystem wertungssystem);
// Der Name der ersten Disziplin mit genau diesem Schluessel, sonst der Schluessel selbst.
std::string disziplinname_aus_regelwerk(Wertungssystem wertungssystem, std::string_view config_key);

// Eine Disziplin des Regelwerks als moegliche Zeile fuer ein Geschlecht.
struct Disziplinvariante {
  std::string config_key{};
  std::string name{};
  std::optional<std::string> kennwert{};
  Kategorie kategorie{};
  std::int64_t ak_von = 0;
  std::int64_t ak_bis = 0;  // eingeschlossen
  const DisziplinKonfiguration* konfiguration = nullptr;

  bool deckt(std::int64_t spalte) const { return ak_von <= spalte && spalte <= ak_bis; }
};

// Die Disziplinen, die dem Geschlecht offenstehen, stabil nach disziplin_reihenfolge.
std::vector<Disziplinvariante> regelwerk_disziplinen_fuer_geschlecht(Wertungssystem wertungssystem, Geschlecht geschlecht);

// ---- Die Matrix einer Veranstaltung ----
//
// Die Disziplinen-Matrix einer Veranstaltung: je Geschlecht eine Zeile je
// Disziplinvariante des Regelwerks, eine Zelle je Alter oder Klassenstufe, mit der
// Vorauswahl aus dem Regelwerk und den gespeicherten Disziplinen; dazu das Lesen
// der geposteten Auswahl (den Abgleich mit der Tabelle disziplin macht der Speicher).
//
// Wo fuer ein Alter nur eine Variante einer Kategorie passt, gibt es nichts zu
// waehlen ("fix"); passen mehrere, ist die speziellste vorgewaehlt, und eine
// gespeicherte Zeile geht der Vorauswahl fuer ihre eigene Variante vor.

// "w" oder "m": das Geschlecht in Feldnamen und Auswahl der Matrix.
std::string_view geschlechtscode(Geschlecht geschlecht);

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
  Kategorie kategorie{};
  bool neue_gruppe = false;  // erste Zeile oder andere Kategorie als die vorige
  bool aktiv = false;        // eine Variante der Zeile ist fuer dieses Geschlecht gespeichert
  std::vector<MatrixZelle> zellen{};  // genau eine je Spalte, in Spaltenreihenfolge

  bool operator==(const MatrixZeile&) const = default;
};

// Eine Zeile je Variante des Geschlechts, noch nicht zusammengefasst. `gespeichert`
// sind alle Disziplinen der Veranstaltung nach id (beide Geschlechter).
std::vector<MatrixZeile> baue_disziplinmatrix(std::span<const Disziplin> gespeichert,
                                              Wertungssystem wertungssystem,
                                              Geschlecht geschlecht);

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
  // Angehakte Zellen, die die Matrix nicht anbietet, mit dem Grund und, wo es eine
  // gibt, der Disziplin, die dort passt; sie fallen aus der Auswahl, der Rest gilt.
  std::vector<std::string> nicht_uebernommen{};
};

// Liest die Zellenfelder ("zelle_fix__", "zelle_multi__", "zelle_radio__" mit
// Schluessel oder Kategorie, Geschlecht und Spalte); je Name zaehlt das erste Paar.
// Uebernommen wird nur, was die Matrix als Zelle anbietet; die gewaehlten Spalten
// einer Variante muessen aufeinander folgen.
GeleseneMatrixauswahl lies_matrixauswahl(std::span<const std::pair<std::string, std::string>> paare,
                                         Wertungssystem wertungssystem,
                                         std::span<const std::int64_t> spalten);

// Je Geschlecht und Kategorie die Alter (Klassenstufen) ohne Disziplin dieser
// Kategorie, obwohl andere Spalten desselben Geschlechts eine haben ("Mädchen
// 10-20+: kein Ausdauerlauf gewählt."). Gezaehlt werden nur Spalten, die ueberhaupt
// eine Disziplin haben und fuer die das Regelwerk eine der Kategorie anbietet, und nur
// gespeicherte Zeilen, die die Matrix zeigt: Varianten des Regelwerks des
// Wertungssystems, in deren Spalten.
std::vector<std::string> matrix_luecken(std::span<const Disziplin> gespeichert,
                                        Wertungssystem wertungssystem);

}  // namespace kadu_kern
