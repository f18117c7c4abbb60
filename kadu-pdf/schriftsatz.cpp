/*
 * Opens a chosen font and a fallback font, both in regular and bold, and turns UTF-8 text into
 * runs of glyphs with their advances. laden opens the four embedded files through one FreeType
 * library and wraps the faces in cairo fonts. glyphenlauf then picks a glyph per character from
 * the chosen or the fallback face, and textbreite sums the advances of those runs, so a measured
 * width rests on the same glyph choice as the runs. The cairo fonts own the FreeType faces, which
 * may therefore outlive the Schriftsatz that opened them.
 */
#include "kadu-pdf/intern/schriftsatz.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <mutex>

#include "kadu-pdf/schriftarten.hpp"
#include "plattform/text/text.hpp"

namespace kadu_pdf::intern {

namespace {

constexpr char32_t SchmalesLeerzeichen = U'\u202F';

// Eine FreeType-Bibliothek, geteilt von ihren Gesichtern. cairo haelt Schriften
// ueber das Ende einer Zeichnung hinaus in seinem Zwischenspeicher und gibt sie
// spaeter frei, womoeglich in einem anderen Thread; das letzte Gesicht schliesst
// dann die Bibliothek.
struct Bibliothek {
  FT_Library ft = nullptr;
  std::mutex sperre;  // Anlegen und Freigeben der Gesichter dieser Bibliothek
  Bibliothek() = default;
  Bibliothek(const Bibliothek&) = delete;
  Bibliothek& operator=(const Bibliothek&) = delete;
  ~Bibliothek() {
    if (ft != nullptr) FT_Done_FreeType(ft);
  }
};

// Haengt als Nutzerdaten an der cairo-Schrift: cairo gibt das Gesicht frei, wenn
// es die Schrift selbst nicht mehr braucht.
struct Gesichtsgriff {
  // Keeps the library alive while this face is open, because FT_Done_FreeType would destroy faces
  // that still belong to it.
  std::shared_ptr<Bibliothek> bibliothek;
  FT_Face gesicht = nullptr;
};

void gesicht_schliessen(const Gesichtsgriff& griff) {
  std::lock_guard sperre(griff.bibliothek->sperre);
  FT_Done_Face(griff.gesicht);
}

void gesicht_freigeben(void* daten) {
  const std::unique_ptr<Gesichtsgriff> griff(static_cast<Gesichtsgriff*>(daten));
  // The lock inside gesicht_schliessen is released before griff goes out of scope. That order
  // matters: dropping the last reference destroys the library together with its mutex, which must
  // not be locked then.
  gesicht_schliessen(*griff);
}

// cairo identifies user data by the address of the key, so its content is irrelevant.
const cairo_user_data_key_t GesichtSchluessel{};

struct CairoSchriftLoescher {
  void operator()(cairo_font_face_t* schrift) const { cairo_font_face_destroy(schrift); }
};

const Schriftart& ersatzschrift() {
  for (const auto& s : SCHRIFTARTEN) {
    if (s.id == "dejavu-sans") return s;
  }
  return SCHRIFTARTEN[SCHRIFTARTEN.size() - 1];
}

}  // namespace

struct Schriftsatz::Schnitt {
  FT_Face gesicht = nullptr;  // gehoert der cairo-Schrift (Nutzerdaten)
  std::unique_ptr<cairo_font_face_t, CairoSchriftLoescher> cairo;
  double upem = 0;
  bool lesbar = false;

  // Glyphe des Zeichens, 0 wenn die Zeichentabelle es nicht kennt.
  std::uint32_t glyphe(char32_t zeichen) const { return FT_Get_Char_Index(gesicht, zeichen); }
  double vorschub_em(std::uint32_t id) const {
    FT_Fixed einheiten = 0;
    // FT_LOAD_NO_SCALE yields font units, so no size has to be set on the face. With 2048 units
    // per em, an advance of 1024 becomes 0.5 em; a failed query counts as width 0.
    if (FT_Get_Advance(gesicht, id, FT_LOAD_NO_SCALE, &einheiten) != 0) return 0;
    return static_cast<double>(einheiten) / upem;
  }
};

namespace {

// Ownership of the face moves in steps: griff holds it until cairo accepts it as user data, and
// from then on gesicht_freigeben closes it.
PdfErgebnis<std::unique_ptr<Schriftsatz::Schnitt>> schnitt_oeffnen(const std::shared_ptr<Bibliothek>& bibliothek,
                                                                   std::string_view bytes, std::string name) {
  FT_Face gesicht = nullptr;
  {
    std::lock_guard sperre(bibliothek->sperre);
    // Die Bytes sind eingebettet und leben so lange wie das Programm.
    const FT_Error fehler = FT_New_Memory_Face(bibliothek->ft, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                               static_cast<FT_Long>(bytes.size()), 0, &gesicht);
    if (fehler != 0) return std::unexpected(PdfFehler::schriftart(std::move(name), fehler));
  }
  auto griff = std::make_unique<Gesichtsgriff>(Gesichtsgriff{bibliothek, gesicht});
  std::unique_ptr<cairo_font_face_t, CairoSchriftLoescher> schrift(
      cairo_ft_font_face_create_for_ft_face(gesicht, FT_LOAD_NO_HINTING));
  if (cairo_font_face_status(schrift.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(schrift.get(), &GesichtSchluessel, griff.get(), gesicht_freigeben) !=
          CAIRO_STATUS_SUCCESS) {
    // cairo did not take over the user data, so nothing else will close the face. The font goes
    // first because it refers to the face. The code -1 marks a failure that did not come from
    // FreeType.
    schrift.reset();
    gesicht_schliessen(*griff);
    return std::unexpected(PdfFehler::schriftart(std::move(name), -1));
  }
  griff.release();  // gehoert jetzt cairo

  auto schnitt = std::make_unique<Schriftsatz::Schnitt>();
  schnitt->gesicht = gesicht;
  schnitt->cairo = std::move(schrift);
  schnitt->upem = gesicht->units_per_EM;
  // glyphenlauf checks this flag before it divides by upem, which could otherwise be zero.
  schnitt->lesbar = gesicht->charmap != nullptr && gesicht->units_per_EM > 0;
  return schnitt;
}

}  // namespace

Schriftsatz::Schriftsatz() = default;
Schriftsatz::Schriftsatz(Schriftsatz&&) noexcept = default;
Schriftsatz& Schriftsatz::operator=(Schriftsatz&&) noexcept = default;
Schriftsatz::~Schriftsatz() = default;

PdfErgebnis<Schriftsatz> Schriftsatz::laden(std::string_view id) {
  // An unknown id silently keeps the first table entry, the default font.
  const Schriftart* zeile = &SCHRIFTARTEN[0];
  for (const auto& s : SCHRIFTARTEN) {
    if (s.id == id) zeile = &s;
  }
  const Schriftart& ersatz = ersatzschrift();

  auto bibliothek = std::make_shared<Bibliothek>();
  if (const FT_Error fehler = FT_Init_FreeType(&bibliothek->ft); fehler != 0) {
    bibliothek->ft = nullptr;
    return std::unexpected(PdfFehler::schriftart("FreeType", fehler));
  }
  struct Quelle {
    std::string_view bytes;
    std::string name;
  };
  // The order must match the index computed in schnitt(): regular, bold, fallback regular,
  // fallback bold.
  const Quelle quellen[4] = {
      {zeile->regulaer, std::string(zeile->id) + "-regular.ttf"},
      {zeile->fett, std::string(zeile->id) + "-bold.ttf"},
      {ersatz.regulaer, std::string(ersatz.id) + "-regular.ttf"},
      {ersatz.fett, std::string(ersatz.id) + "-bold.ttf"},
  };
  Schriftsatz satz;
  for (std::size_t i = 0; i < 4; ++i) {
    auto schnitt = schnitt_oeffnen(bibliothek, quellen[i].bytes, quellen[i].name);
    if (!schnitt) return std::unexpected(std::move(schnitt.error()));
    satz.schnitte_[i] = std::move(*schnitt);
  }
  return satz;
}

const Schriftsatz::Schnitt& Schriftsatz::schnitt(bool fett, bool ersatz) const {
  // Bold in the fallback font gives 2 + 1 = 3, the last entry of quellen.
  return *schnitte_[(ersatz ? 2 : 0) + (fett ? 1 : 0)];
}

cairo_font_face_t* Schriftsatz::cairo_schrift(bool fett, bool ersatz) const { return schnitt(fett, ersatz).cairo.get(); }

std::vector<Textlauf> Schriftsatz::glyphenlauf(std::string_view text, bool fett) const {
  const Schnitt& primaer = schnitt(fett, false);
  const Schnitt& ersatz = schnitt(fett, true);
  std::vector<Textlauf> laeufe;
  // An unreadable face yields an empty list, so textbreite reports 0 instead of an error.
  if (!primaer.lesbar || !ersatz.lesbar) return laeufe;

  for (std::size_t pos = 0; pos < text.size();) {
    // Moves pos forward; the loop header has no increment of its own.
    const char32_t zeichen = textregeln::naechstes_zeichen(text, pos);
    const bool schmal = zeichen == SchmalesLeerzeichen;
    // Reihenfolge: gewaehlter Schnitt, dessen Leerzeichen fuer U+202F, Ersatzschrift,
    // deren Leerzeichen, zuletzt die Ersatzglyphe 0 des gewaehlten Schnitts.
    const Schnitt* quelle = &primaer;
    std::uint32_t id = primaer.glyphe(zeichen);
    if (id == 0 && schmal) id = primaer.glyphe(U' ');
    if (id == 0) {
      id = ersatz.glyphe(zeichen);
      if (id == 0 && schmal) id = ersatz.glyphe(U' ');
      if (id != 0) quelle = &ersatz;
    }
    // The narrow space has a computed width, whichever glyph stands in for it: with 1000 units per
    // em it is floor(166.67) / 1000 = 0.166 em.
    const double vorschub =
        schmal ? std::floor(quelle->upem / 6) / quelle->upem : quelle->vorschub_em(id);

    const bool bei_ersatz = quelle == &ersatz;
    // A run holds glyphs of one face. A single character missing from the chosen font in the
    // middle of a word therefore splits the text into three runs.
    if (laeufe.empty() || laeufe.back().ersatz != bei_ersatz) {
      laeufe.emplace_back();
      laeufe.back().ersatz = bei_ersatz;
    }
    Textlauf& lauf = laeufe.back();
    const std::size_t anfang = lauf.text.size();
    // Ungueltige Bytes gehen als U+FFFD mit: cairo nimmt nur gueltiges UTF-8.
    textregeln::haenge_utf8_an(lauf.text, zeichen);
    // Offsets count bytes in the text of the run, not in the input, since an invalid byte grows to
    // the three bytes of U+FFFD.
    lauf.glyphen.push_back({.id = id,
                            .byte_anfang = static_cast<std::uint32_t>(anfang),
                            .byte_laenge = static_cast<std::uint32_t>(lauf.text.size() - anfang),
                            .vorschub_em = vorschub});
  }
  return laeufe;
}

double summe_em(const std::vector<Textlauf>& laeufe) {
  double summe = 0;
  for (const auto& lauf : laeufe) {
    for (const auto& g : lauf.glyphen) summe += g.vorschub_em;
  }
  return summe;
}

double Schriftsatz::textbreite(std::string_view text, bool fett, double groesse) const {
  return groesse * summe_em(glyphenlauf(text, fett));
}

}  // namespace kadu_pdf::intern
