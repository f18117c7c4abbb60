#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kadu-pdf/intern/dokument.hpp"
#include "kadu-pdf/intern/layoutwerte.hpp"
#include "kadu-pdf/intern/schriftsatz.hpp"
#include "kadu-pdf/urkunden_pdf.hpp"

// Eine Urkunde auf einer Seite: Jahr, Streichlinien, Punkte, Name, Veranstalter
// und Datum, Klasse und Leistungen; die Bilder zeichnet der Aufrufer danach.
namespace kadu_pdf::intern {

// Text und Streichlinien einer Urkunde nach dem Typobjekt des Layouts.
void zeichne_urkunde(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const JsonWert* typobjekt,
                     const UrkundenDatensatz& urkunde, std::string_view veranstalter_datum, std::string_view jahr);

// Ein Text an Position und Groesse eines Elements.
void zeichne_textfeld(Zeichenflaeche& flaeche, const Schriftsatz& schriften, const JsonWert* element,
                      std::string_view text, bool fett);

// Ein Bild mit seiner linken unteren Ecke an x und y des Elements.
void zeichne_bild(Zeichenflaeche& flaeche, const UrkundenBild& bild, const JsonWert* element, double breite_mm,
                  double hoehe_mm);

// Die Breite in mm, mit der ein Element sein Bild druckt: es ist ein Objekt mit
// "aktiv" und einer Zahl "breite_mm" ueber 0. Sonst nichts.
std::optional<double> bildbreite_mm(const JsonWert* element);

// Stempel und Unterschrift eines Dokuments, einmal dekodiert fuer die groesste
// Breite, mit der eines der Typobjekte sie druckt. Ein Bild, das kein Typobjekt
// druckt, wird nicht gelesen; eines, das gedruckt werden soll und sich nicht lesen
// laesst, ist ein Fehler: die Urkunden erscheinen nie stillschweigend ohne es.
struct Druckbilder {
  std::optional<UrkundenBild> schulstempel;
  std::optional<UrkundenBild> unterschrift;
};
PdfErgebnis<Druckbilder> druckbilder_laden(const UrkundenPdfEingabe& eingabe,
                                           std::span<const JsonWert* const> typobjekte);

// Erster Vorname ganz, weitere als Anfangsbuchstabe mit Punkt, dann der Nachname
// ("Konrad S. J. Bäcker-Lindqvist").
std::string gekuerzter_name(std::string_view vorname, std::string_view nachname);

// Die Schriftgroesse des gekuerzten Namens, der bei `start` nicht passt: von
// `start` in Schritten von 0,5 abwaerts, solange die Groesse ueber 7 liegt, bis er
// passt, sonst 7. `em` ist die Breite bei Groesse 1, `grenze_pt` die erlaubte Breite.
double namensgroesse(double start, double em, double grenze_pt);

}  // namespace kadu_pdf::intern
