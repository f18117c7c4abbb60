/*
 * Draws pages with cairo and collects the PDF as bytes in memory. A Dokument is created, then each
 * page is opened, drawn on through its Zeichenflaeche and closed, and finally the bytes are taken
 * out. cairo remembers its first error and ignores later drawing, so the drawing methods report
 * nothing and the status is checked at page and document end; values that would cause such an
 * error are filtered beforehand. Pen and fill are shared state: drawing with one discards the
 * other.
 */
#include "kadu-pdf/intern/dokument.hpp"

#include "kadu-daten/urkunden/bilder.hpp"
#include "plattform/bild/bild.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>


namespace kadu_pdf::intern {

void CairoLoescher::operator()(cairo_t* kontext) const { cairo_destroy(kontext); }
void CairoLoescher::operator()(cairo_surface_t* flaeche) const { cairo_surface_destroy(flaeche); }

namespace {

// NaN fails the comparison, so zero, negative, infinite and undefined values are all refused.
bool positiv_endlich(double wert) { return wert > 0 && std::isfinite(wert); }

PdfFehler cairo_fehler(cairo_status_t status) { return PdfFehler::erzeugung(cairo_status_to_string(status)); }

// C-Rueckrufgrenze: eine Ausnahme darf nicht durch cairo laufen.
cairo_status_t in_bytes_schreiben(void* ziel, const unsigned char* daten, unsigned int laenge) {
  try {
    // ziel is the string handed over in Dokument::anlegen; cairo delivers the PDF in pieces, which
    // are appended in order.
    static_cast<std::string*>(ziel)->append(reinterpret_cast<const char*>(daten), laenge);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    // cairo keeps this status as its own error, so that pruefen can report it later.
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// Any other character counts as 0, so a malformed colour still gives a value in range.
int hexziffer(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

// Skips the first character and reads two hex digits per channel: "#FF8000" gives 1.0, 128 / 255 =
// 0.502 and 0. A channel the text is too short for becomes 0.
Farbe farbe_lesen(std::string_view hex) {
  auto kanal = [&](std::size_t i) {
    if (hex.size() < i + 2) return 0.0;
    return (hexziffer(hex[i]) * 16 + hexziffer(hex[i + 1])) / 255.0;
  };
  return {kanal(1), kanal(3), kanal(5)};
}

Stift linienstift(std::string_view farbe, std::vector<double> strich, double breite) {
  return {farbe_lesen(farbe), std::move(strich), breite};
}

PdfErgebnis<std::optional<UrkundenBild>> bild_einbetten(std::string_view feld, const std::optional<std::string>& bytes,
                                                        double druckbreite_mm) {
  if (!bytes) return std::optional<UrkundenBild>();
  // Punkte fuer die gedruckte Breite; sehr grosse Breiten lassen das Bild, wie es ist.
  const double punkte = std::ceil(druckbreite_mm / 25.4 * DruckDpi);
  // Guards the conversion, since casting a double outside the range of the integer type is
  // undefined. NaN also fails the comparison and gives 0, the value for leaving the size alone. A
  // width of 25.4 mm needs exactly DruckDpi pixels.
  const auto breite = punkte >= 1 && punkte < 1e9 ? static_cast<std::uint32_t>(punkte) : std::uint32_t{0};
  auto dekodiert = kadu_daten::druckbild_dekodieren(*bytes, breite);
  if (!dekodiert) return std::unexpected(PdfFehler::bild(feld, dekodiert.error().text(), dekodiert.error().diagnose()));
  // Moves out the pixels alone; width and height of dekodiert are still read at the end.
  const bild::Bild rgba = bild::als_rgba8(std::move(dekodiert->bild));

  // cairo will vormultipliziertes ARGB in 32-Bit-Worten des Rechners.
  std::shared_ptr<cairo_surface_t> flaeche(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(rgba.breite), static_cast<int>(rgba.hoehe)),
      CairoLoescher{});
  // cairo returns an error surface instead of null, so failure shows in the status; the shared
  // pointer releases that surface too.
  if (const auto status = cairo_surface_status(flaeche.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(PdfFehler::bild(feld, "Für das Bild ist kein Speicher frei.", cairo_status_to_string(status)));
  }
  // Direct writing needs this pair: flush before touching the memory, mark_dirty afterwards, so
  // that cairo does not work with stale content.
  cairo_surface_flush(flaeche.get());
  unsigned char* daten = cairo_image_surface_get_data(flaeche.get());
  // A row may be longer than width * 4 bytes, so rows are addressed through the stride, whereas
  // the source is packed without gaps.
  const auto schritt = static_cast<std::size_t>(cairo_image_surface_get_stride(flaeche.get()));
  const auto& werte = rgba.werte8();
  // Multiplies and rounds to nearest: 200 at alpha 128 is (25600 + 127) / 255 = 100. Alpha 255
  // leaves the value unchanged, alpha 0 makes it 0.
  const auto mal = [](unsigned wert, unsigned alpha) { return (wert * alpha + 127) / 255; };
  for (std::uint32_t y = 0; y < rgba.hoehe; ++y) {
    auto* zeile = reinterpret_cast<std::uint32_t*>(daten + y * schritt);
    const std::uint8_t* punkt = werte.data() + std::size_t{y} * rgba.breite * 4;
    for (std::uint32_t x = 0; x < rgba.breite; ++x, punkt += 4) {
      const unsigned a = punkt[3];
      // Shifting into a whole word gives the order cairo expects on any byte order: alpha on top,
      // then red, green and blue.
      zeile[x] = (a << 24) | (mal(punkt[0], a) << 16) | (mal(punkt[1], a) << 8) | mal(punkt[2], a);
    }
  }
  cairo_surface_mark_dirty(flaeche.get());
  return std::optional<UrkundenBild>(UrkundenBild{std::move(flaeche), static_cast<double>(dekodiert->breite),
                                                  static_cast<double>(dekodiert->hoehe),
                                                  static_cast<double>(rgba.breite), static_cast<double>(rgba.hoehe)});
}

void Zeichenflaeche::quelle(const Farbe& farbe) { cairo_set_source_rgb(kontext_, farbe.rot, farbe.gruen, farbe.blau); }

void Zeichenflaeche::linie(double x1, double y1, double x2, double y2) {
  // The fill is dropped even when no pen is set and nothing is drawn, so it has to be set again
  // before the next filled shape.
  fuellung_.reset();
  if (!stift_) return;
  quelle(stift_->farbe);
  cairo_set_line_width(kontext_, stift_->breite);
  // An empty pattern means a solid line and also clears the dashes of an earlier stroke, since
  // cairo keeps them in the context.
  cairo_set_dash(kontext_, stift_->strich.data(), static_cast<int>(stift_->strich.size()), 0);
  cairo_set_line_cap(kontext_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(kontext_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(kontext_, 10);
  cairo_new_path(kontext_);
  cairo_move_to(kontext_, x1, y1);
  cairo_line_to(kontext_, x2, y2);
  cairo_stroke(kontext_);
}

void Zeichenflaeche::rechteck(bool gefuellt, double x, double y, double breite, double hoehe) {
  cairo_new_path(kontext_);
  cairo_move_to(kontext_, x, y);
  cairo_line_to(kontext_, x, y + hoehe);
  cairo_line_to(kontext_, x + breite, y + hoehe);
  cairo_line_to(kontext_, x + breite, y);
  cairo_close_path(kontext_);
  // Without a matching fill or pen the default one is used, unlike linie, which then draws
  // nothing.
  if (gefuellt) {
    stift_.reset();
    quelle(fuellung_.value_or(Farbe{}));
    cairo_fill(kontext_);
    return;
  }
  fuellung_.reset();
  const Stift s = stift_.value_or(Stift{});
  quelle(s.farbe);
  cairo_set_line_width(kontext_, s.breite);
  cairo_set_dash(kontext_, s.strich.data(), static_cast<int>(s.strich.size()), 0);
  cairo_set_line_cap(kontext_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(kontext_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(kontext_, 10);
  cairo_stroke(kontext_);
}

void Zeichenflaeche::punkt(double x, double y, double r) {
  // Four Bézier curves approximate the circle; control points at this share of the radius keep
  // each quarter close to the true arc. For r = 10 they lie 5.523 from the end points.
  constexpr double K = 0.5523;
  const double k = K * r;
  stift_.reset();
  cairo_new_path(kontext_);
  cairo_move_to(kontext_, x + r, y);
  cairo_curve_to(kontext_, x + r, y + k, x + k, y + r, x, y + r);
  cairo_curve_to(kontext_, x - k, y + r, x - r, y + k, x - r, y);
  cairo_curve_to(kontext_, x - r, y - k, x - k, y - r, x, y - r);
  cairo_curve_to(kontext_, x + k, y - r, x + r, y - k, x + r, y);
  cairo_close_path(kontext_);
  quelle(fuellung_.value_or(Farbe{}));
  cairo_fill(kontext_);
}

void Zeichenflaeche::bild(const UrkundenBild& bild, double x, double y, double breite, double hoehe) {
  // Eine unendliche Verschiebung waere ein haftender cairo-Fehler fuer das ganze Dokument.
  if (!positiv_endlich(breite) || !positiv_endlich(hoehe) || !std::isfinite(x) || !std::isfinite(y - hoehe)) return;
  cairo_save(kontext_);
  // y is the lower edge of the image, while cairo places images by the upper left corner.
  cairo_translate(kontext_, x, y - hoehe);
  // Scales by the pixels of the surface, which may differ from the decoded size: 200 pixels drawn
  // 100 wide give 0.5. save and restore keep this away from later drawing.
  cairo_scale(kontext_, breite / bild.flaeche_breite, hoehe / bild.flaeche_hoehe);
  cairo_set_source_surface(kontext_, bild.flaeche.get(), 0, 0);
  cairo_paint(kontext_);
  cairo_restore(kontext_);
}

void Zeichenflaeche::laeufe_zeigen(const Schriftsatz& schriften, const std::vector<Textlauf>& laeufe, bool fett,
                                   double x, double y, double groesse) {
  stift_.reset();
  // Groesse 0 oder ein Unendlich aus riesigen Millimetern: nichts Sichtbares,
  // und cairo soll daran keinen haftenden Fehler nehmen.
  if (groesse == 0 || !std::isfinite(groesse) || !std::isfinite(x) || !std::isfinite(y)) return;
  quelle(fuellung_.value_or(Farbe{}));
  cairo_set_font_size(kontext_, groesse);
  std::vector<cairo_glyph_t> glyphen;
  std::vector<cairo_text_cluster_t> gruppen;
  // Runs on across the runs, so text in a fallback font continues where the previous run ended. At
  // size 12, advances of 0.5 and 0.25 put the glyphs at x, x + 6 and x + 9.
  double em = 0;  // Vorschuebe seit dem Textanfang
  for (const auto& lauf : laeufe) {
    glyphen.clear();
    gruppen.clear();
    for (const auto& g : lauf.glyphen) {
      glyphen.push_back({g.id, x + groesse * em, y});
      // One cluster per glyph ties it to its bytes in the text, which keeps the PDF searchable.
      // The byte lengths must add up to the length of lauf.text, otherwise cairo records an error.
      gruppen.push_back({static_cast<int>(g.byte_laenge), 1});
      em += g.vorschub_em;
    }
    cairo_set_font_face(kontext_, schriften.cairo_schrift(fett, lauf.ersatz));
    cairo_show_text_glyphs(kontext_, lauf.text.data(), static_cast<int>(lauf.text.size()), glyphen.data(),
                           static_cast<int>(glyphen.size()), gruppen.data(), static_cast<int>(gruppen.size()),
                           cairo_text_cluster_flags_t{});
  }
}

void Zeichenflaeche::text(const Schriftsatz& schriften, std::string_view text, bool fett, Ausrichtung ausrichtung,
                          double x_pt, double y_mm, double groesse) {
  const auto laeufe = schriften.glyphenlauf(text, fett);
  const double breite = groesse * summe_em(laeufe);
  // x is in points, y in millimetres. With x = 100 and a width of 40, the text starts at 80 when
  // centred and at 60 when right-aligned.
  double start = x_pt;
  if (ausrichtung == Ausrichtung::Mitte) start = x_pt - breite / 2;
  if (ausrichtung == Ausrichtung::Rechts) start = x_pt - breite;
  laeufe_zeigen(schriften, laeufe, fett, start, pt(y_mm), groesse);
}

void Zeichenflaeche::text_gestaucht(const Schriftsatz& schriften, std::string_view text, bool fett, double x_pt,
                                    double y_mm, double groesse, double breite_pt) {
  const double breite = schriften.textbreite(text, fett, groesse);
  // A text 80 wide in a box of 40 gives 0.5; a narrower text is stretched. An empty text has width
  // 0, and the division gives infinity or NaN, which the next check refuses.
  const double faktor = breite_pt / breite;
  // Ein Kasten ohne Breite zeigt nichts; cairo nimmt keine Skalierung mit 0.
  if (!positiv_endlich(faktor) || !std::isfinite(x_pt)) return;
  cairo_save(kontext_);
  // Moving the origin to x_pt first keeps the anchor fixed; otherwise the scaling would shift it
  // as well. The text is then centred on 0, and its height is unchanged.
  cairo_translate(kontext_, x_pt, 0);
  cairo_scale(kontext_, faktor, 1);
  this->text(schriften, text, fett, Ausrichtung::Mitte, 0, y_mm, groesse);
  cairo_restore(kontext_);
}

PdfErgebnis<Dokument> Dokument::anlegen() {
  Dokument dokument;
  // The string lives on the heap because cairo holds its address; moving the Dokument moves the
  // pointer, not the string.
  dokument.bytes_ = std::make_unique<std::string>();
  // Die Groesse setzt jede Seite selbst.
  dokument.flaeche_.reset(cairo_pdf_surface_create_for_stream(in_bytes_schreiben, dokument.bytes_.get(), 1, 1));
  dokument.kontext_.reset(cairo_create(dokument.flaeche_.get()));
  if (auto geprueft = dokument.pruefen(); !geprueft) return std::unexpected(std::move(geprueft.error()));
  // Positionen und Breiten kommen aus den Vorschueben der Schrift, nicht aus
  // gerasterten Metriken.
  cairo_font_options_t* optionen = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(optionen, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(optionen, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(dokument.kontext_.get(), optionen);
  cairo_font_options_destroy(optionen);
  return dokument;
}

PdfErgebnis<void> Dokument::pruefen() const {
  if (const auto status = cairo_status(kontext_.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(cairo_fehler(status));
  }
  if (const auto status = cairo_surface_status(flaeche_.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(cairo_fehler(status));
  }
  return {};
}

PdfErgebnis<Zeichenflaeche> Dokument::seite_anlegen(double breite_mm, double hoehe_mm) {
  const double breite = pt(breite_mm);
  const double hoehe = pt(hoehe_mm);
  if (!positiv_endlich(breite) || !positiv_endlich(hoehe)) {
    return std::unexpected(PdfFehler::papierformat(breite_mm, hoehe_mm));
  }
  // Has to happen before anything is drawn on the page. The returned Zeichenflaeche only borrows
  // the context and must not outlive the Dokument.
  cairo_pdf_surface_set_size(flaeche_.get(), breite, hoehe);
  return Zeichenflaeche(kontext_.get());
}

PdfErgebnis<void> Dokument::seite_abschliessen() {
  cairo_show_page(kontext_.get());
  return pruefen();
}

PdfErgebnis<std::string> Dokument::abschliessen() {
  if (auto geprueft = pruefen(); !geprueft) return std::unexpected(std::move(geprueft.error()));
  // Finishing writes the rest of the PDF through the callback, so errors can still arise here and
  // a second check is needed. Afterwards the bytes are moved out and the Dokument is used up.
  cairo_surface_finish(flaeche_.get());
  if (auto geprueft = pruefen(); !geprueft) return std::unexpected(std::move(geprueft.error()));
  return std::move(*bytes_);
}

}  // namespace kadu_pdf::intern
