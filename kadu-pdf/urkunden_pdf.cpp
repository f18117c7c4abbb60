/*
 * Renders a list of certificate records into one PDF, returned as bytes. The drawing lock is taken
 * first, then font and images are loaded once for all pages, and each record gets its own page:
 * text first, images on top, then the page is closed. The first error ends the run and is returned
 * in place of a partial document. Font ids from the layout are checked against the font table,
 * with its first entry as the fallback.
 */
#include "kadu-pdf/urkunden_pdf.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "kadu-pdf/intern/dokument.hpp"
#include "kadu-pdf/intern/layoutwerte.hpp"
#include "kadu-pdf/intern/schriftsatz.hpp"
#include "kadu-pdf/intern/urkunde.hpp"
#include "kadu-pdf/intern/zeichensperre.hpp"
#include "kadu-pdf/schriftarten.hpp"

namespace kadu_pdf {

using namespace intern;

namespace {

// Stempel und Unterschrift liegen ueber dem Text, in den Proportionen des Bildes.
void zeichne_bilder(Zeichenflaeche& flaeche, const JsonWert* typobjekt, const Druckbilder& bilder) {
  const std::pair<const char*, const std::optional<UrkundenBild>*> paare[] = {
      {"schulstempel", &bilder.schulstempel}, {"unterschrift", &bilder.unterschrift}};
  for (const auto& [name, bild] : paare) {
    const JsonWert* el = element(typobjekt, name);
    const auto breite = bildbreite_mm(el);
    // The images are shared by all pages, so one may be loaded because another type prints it; the
    // width of this page's type decides whether it appears here.
    if (!breite || !*bild) continue;
    zeichne_bild(flaeche, **bild, el, *breite, *breite * ((*bild)->hoehe_px / (*bild)->breite_px));
  }
}

}  // namespace

bool schriftart_gueltig(std::string_view id) {
  for (const auto& s : SCHRIFTARTEN) {
    if (s.id == id) return true;
  }
  return false;
}

// The type checks come first because find on a non-object yields no usable entry and get_ref
// throws on a value that is not a string. A wrong or unknown entry falls back silently.
std::string schriftart_aus_layout(const kadu_daten::JsonWert& layout) {
  if (layout.is_object()) {
    const auto it = layout.find("schriftart");
    if (it != layout.end() && it->is_string() && schriftart_gueltig(it->get_ref<const std::string&>())) {
      return it->get<std::string>();
    }
  }
  return std::string(SCHRIFTARTEN[0].id);
}

std::string veranstalter_datum_zeile(std::string_view veranstalter, std::string_view datum) {
  return std::string(veranstalter) + ", " + std::string(datum);
}

PdfErgebnis<std::string> rendere_urkunden(const UrkundenPdfEingabe& eingabe,
                                          std::span<const UrkundenDatensatz> datensaetze) {
  if (datensaetze.empty()) return std::string();
  // Zuerst: was cairo hier anlegt, geht auch unter ihr wieder weg.
  const Zeichensperre sperre;
  static const JsonWert Leer;
  // A reference, not a copy: the type pointers collected below point into this value, which
  // eingabe keeps alive during the call.
  const JsonWert& layout = eingabe.layout ? *eingabe.layout : Leer;

  auto schriften = Schriftsatz::laden(schriftart_aus_layout(layout));
  if (!schriften) return std::unexpected(std::move(schriften.error()));
  std::vector<const JsonWert*> typen;
  for (const auto& urkunde : datensaetze) {
    const JsonWert* typ = typobjekt(&layout, urkunde.typ);
    // Collects each type object once, compared by address, so hundreds of records of one type cost
    // a single entry when the image widths are compared.
    if (std::ranges::find(typen, typ) == typen.end()) typen.push_back(typ);
  }
  auto bilder = druckbilder_laden(eingabe, typen);
  if (!bilder) return std::unexpected(std::move(bilder.error()));
  const std::string veranstalter_datum = veranstalter_datum_zeile(eingabe.veranstalter, eingabe.datum);

  auto dokument = Dokument::anlegen();
  if (!dokument) return std::unexpected(std::move(dokument.error()));
  for (const auto& urkunde : datensaetze) {
    const JsonWert* typ = typobjekt(&layout, urkunde.typ);
    const Seitengroesse groesse = seitengroesse(typ);
    auto flaeche = dokument->seite_anlegen(groesse.breite_mm, groesse.hoehe_mm);
    if (!flaeche) return std::unexpected(std::move(flaeche.error()));
    zeichne_urkunde(*flaeche, *schriften, typ, urkunde, veranstalter_datum, eingabe.jahr);
    zeichne_bilder(*flaeche, typ, *bilder);
    // Each page is closed before the next one is opened, and the document is finished only after
    // the last page.
    if (auto fertig = dokument->seite_abschliessen(); !fertig) return std::unexpected(std::move(fertig.error()));
  }
  return dokument->abschliessen();
}

PdfErgebnis<std::string> rendere_eine_urkunde(const UrkundenPdfEingabe& eingabe, const UrkundenDatensatz& datensatz) {
  // The span refers to the caller's record without copying it, which is enough because it is used
  // only during this call.
  return rendere_urkunden(eingabe, std::span(&datensatz, 1));
}

}  // namespace kadu_pdf
