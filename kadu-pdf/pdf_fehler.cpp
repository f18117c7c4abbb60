/*
 * Builds the errors of PDF creation and their display text. Each factory fixes the kind, the
 * detail for the user and a finished diagnosis string with the inner values; text() later picks a
 * sentence by kind and adds the detail where that kind shows one.
 */
#include "kadu-pdf/pdf_fehler.hpp"

#include "kadu-daten/grundlagen/json_text.hpp"
#include "plattform/text/text.hpp"

namespace kadu_pdf {

PdfFehler PdfFehler::schriftart(std::string schnitt, int code) {
  // The diagnosis is built before the return moves schnitt away; erzeugung and bild depend on the
  // same order.
  std::string diagnose =
      "Schriftart { schnitt: " + textregeln::als_literal(schnitt) + ", freetype: " + std::to_string(code) + " }";
  return PdfFehler(PdfFehlerArt::Schriftart, std::move(schnitt), std::move(diagnose));
}

PdfFehler PdfFehler::papierformat(double breite_mm, double hoehe_mm) {
  // The detail stays empty because the display text for this kind is fixed; the measurements
  // appear only in the diagnosis.
  return PdfFehler(PdfFehlerArt::Papierformat, {},
                   "Papierformat { breite_mm: " + kadu_daten::gleitkomma_text(breite_mm) +
                       ", hoehe_mm: " + kadu_daten::gleitkomma_text(hoehe_mm) + " }");
}

PdfFehler PdfFehler::erzeugung(std::string beschreibung) {
  std::string diagnose = "Erzeugung(" + textregeln::als_literal(beschreibung) + ")";
  return PdfFehler(PdfFehlerArt::Erzeugung, std::move(beschreibung), std::move(diagnose));
}

PdfFehler PdfFehler::bild(std::string_view feld, std::string ursache, std::string_view detail) {
  std::string diagnose = "Bild { feld: " + textregeln::als_literal(feld) + ", ursache: " +
                         textregeln::als_literal(ursache) + ", detail: " + textregeln::als_literal(detail) + " }";
  return PdfFehler(PdfFehlerArt::Bild, std::move(ursache), std::move(diagnose), std::string(feld));
}

std::string PdfFehler::text() const {
  switch (art_) {
    case PdfFehlerArt::Schriftart: return "Schriftart konnte nicht geladen werden";
    case PdfFehlerArt::Papierformat: return "ungueltiges Papierformat";
    case PdfFehlerArt::Erzeugung: return "PDF konnte nicht erzeugt werden: " + detail_;
    case PdfFehlerArt::Bild:
      // Any field other than "schulstempel" reads as the signature.
      return (feld_ == "schulstempel" ? "Der Schulstempel" : "Die Unterschrift") +
             std::string(" kann nicht gedruckt werden: ") + detail_ +
             " Bitte das Bild im Layout-Editor neu hochladen oder dort ausschalten.";
  }
  // Reached only if art_ holds none of the enumerators.
  return {};
}

}  // namespace kadu_pdf
