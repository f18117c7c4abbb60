/*
 * Checks how uploaded pictures are turned into the two stored forms: an RGBA PNG for stamp and
 * signature, and an RGB JPEG for certificate templates. Most tests stay in memory: they build a
 * picture, encode it, pass the bytes to one or both conversions and decode the result to compare
 * size and pixels. Rejections are compared by their exact message or error kind. The last group
 * works in a real event folder and covers paths, loading, replacing and removing files, including
 * what remains on disk after a failure.
 */
#include "kadu-daten/urkunden/bilder.hpp"

#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "test_hilfen.hpp"
#include "testhilfen/jpeg_marken.hpp"
#include "testhilfen/png_kopf.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using bild::Bild;
using bild::Farben;
using kadu_test::lies;
using kadu_test::schreibe;

std::string als_text(const bild::Bytes& b) { return std::string(b.begin(), b.end()); }
// A view without a copy: the text behind it has to live as long as the span is used.
std::span<const std::uint8_t> als_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Builds a picture in a single colour. The number of entries in punkt also chooses the colour
// type: {77} is grey, two entries add alpha, three are RGB and four RGBA. punkt must not be empty,
// since its size is the divisor of the index below.
Bild flaeche(std::uint32_t b, std::uint32_t h, std::vector<std::uint8_t> punkt, int bits = 8) {
  Bild bild = bild::neues_bild(b, h, static_cast<Farben>(punkt.size()), bits);
  std::visit(
      [&](auto& w) {
        // For 16 bits the value is multiplied by 257, which repeats the byte in both halves: 200
        // becomes 51400 and 255 becomes 65535. Reducing to 8 bits then gives back exactly the
        // starting value.
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::remove_reference_t<decltype(w[0])>>(
                                                       punkt[i % punkt.size()] * (bits == 16 ? 257 : 1));
      },
      bild.werte);
  return bild;
}
std::string png(const Bild& b) { return als_text(bild::kodiere_png(b).value()); }
std::string jpeg(const Bild& b) { return als_text(bild::kodiere_jpeg(b).value()); }
// Haengt Nullen an, bis die Datei genau so gross ist; Leser hoeren am Bildende auf.
std::string auf_groesse(std::string datei, std::size_t groesse) {
  // resize would also cut a longer file, so groesse has to be at least the present size.
  datei.resize(groesse, '\0');
  return datei;
}

// If decoding fails, the failure is recorded and an empty picture returned, so callers that check
// the size or colour type next fail there too.
Bild lies_bild(std::string_view datei) {
  auto b = bild::dekodiere(als_bytes(datei));
  EXPECT_TRUE(b) << (b ? "" : b.error().detail);
  return b.value_or(Bild{});
}

constexpr std::string_view KeinBild = "Datei ist kein gültiges JPEG oder PNG.";
constexpr std::string_view NurJpegPng = "Nur JPEG- oder PNG-Dateien sind erlaubt.";

// Beide Arten pruefen Groesse und Signatur gleich, nur mit eigener Grenze.
TEST(Bilder, AblehnungenNachGroesseUndErstenBytes) {
  using namespace std::string_view_literals;
  // A valid picture to be padded: the size cases then differ in length alone, and a rejection can
  // come from nothing but the limit.
  const std::string klein_png = png(flaeche(2, 2, {1, 2, 3}));
  struct Fall {
    std::string_view name;
    std::string datei;
    std::string_view stempel;  // leer: angenommen
    std::string_view vorlage;
  };
  // Limits are inclusive: 5242880 bytes still pass as a stamp and one more does not, while
  // templates go up to 15 MiB. Entries with the sv suffix keep their zero bytes. The plain
  // literals for GIF and BMP end at the first zero, which still leaves the leading letters that
  // identify the format. ICO gets the same answer as plain text, not the one for a foreign image
  // format.
  const Fall faelle[] = {
      {"leer", "", KeinBild, KeinBild},
      {"Text", "Schulstempel\n", KeinBild, KeinBild},
      {"ICO", std::string("\0\0\1\0\1\0\x10\x10"sv), KeinBild, KeinBild},
      {"GIF", "GIF89a\1\0\1\0", NurJpegPng, NurJpegPng},
      {"BMP", "BM\0\0", NurJpegPng, NurJpegPng},
      {"TIFF", std::string("MM\0*\0\0\0\x08"sv), NurJpegPng, NurJpegPng},
      {"WebP", std::string("RIFF\x1a\0\0\0WEBPVP8 "sv), NurJpegPng, NurJpegPng},
      {"PNG-Signatur ohne Bild", "\x89PNG\r\n\x1a\nkaputt", KeinBild, KeinBild},
      {"JPEG-Anfang ohne Bild", "\xff\xd8\xff\xe0kaputt", KeinBild, KeinBild},
      {"genau 5 MiB", auf_groesse(klein_png, 5 * 1024 * 1024), "", ""},
      {"5 MiB und ein Byte", auf_groesse(klein_png, 5 * 1024 * 1024 + 1), "Datei zu groß (maximal 5 MB erlaubt).", ""},
      {"genau 15 MiB", auf_groesse(klein_png, 15 * 1024 * 1024), "Datei zu groß (maximal 5 MB erlaubt).", ""},
      {"15 MiB und ein Byte", auf_groesse(klein_png, 15 * 1024 * 1024 + 1), "Datei zu groß (maximal 5 MB erlaubt).",
       "Datei zu groß (maximal 15 MB erlaubt)."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto stempel = normalisiertes_png(f.datei);
    // Success is mapped to an empty text, so a single comparison covers both acceptance and the
    // exact message.
    EXPECT_EQ(stempel ? "" : stempel.error().text(), f.stempel);
    const auto vorlage = vorlagen_jpeg(f.datei);
    EXPECT_EQ(vorlage ? "" : vorlage.error().text(), f.vorlage);
  }
}

// Ein Bild, dem das Ende fehlt, wird nie gespeichert: weder als Stempel noch als Vorlage.
TEST(Bilder, AbgeschnitteneBilderWerdenAbgelehnt) {
  Bild muster = bild::neues_bild(24, 16, Farben::Rgb);
  auto& w = std::get<0>(muster.werte);
  // Neighbouring values differ, so the encoded data is more than one repeated run. At i = 33, for
  // example, 1221 xor 1 is 1220, stored as 196.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
  const std::string ganz_png = png(muster);
  const std::string ganz_jpeg = jpeg(muster);
  // Both complete files must be accepted first; otherwise the rejections below would say nothing
  // about the missing end.
  ASSERT_TRUE(normalisiertes_png(ganz_png));
  ASSERT_TRUE(vorlagen_jpeg(ganz_jpeg));
  // Jede Stelle, an der eine Uebertragung abreissen kann.
  for (const std::string* ganz : {&ganz_png, &ganz_jpeg}) {
    // Runs from the empty file to one byte short of the whole. Each prefix goes through both
    // conversions, so a cut PNG is tried as a template and a cut JPEG as a stamp.
    for (std::size_t laenge = 0; laenge < ganz->size(); ++laenge) {
      const std::string datei = ganz->substr(0, laenge);
      const auto stempel = normalisiertes_png(datei);
      // ASSERT ends the test at the first accepted prefix, and the message gives format and
      // length.
      ASSERT_FALSE(stempel) << (ganz == &ganz_png ? "PNG" : "JPEG") << " nach " << laenge << " Bytes";
      EXPECT_EQ(stempel.error().text(), KeinBild) << laenge;
      const auto vorlage = vorlagen_jpeg(datei);
      ASSERT_FALSE(vorlage) << (ganz == &ganz_png ? "PNG" : "JPEG") << " nach " << laenge << " Bytes";
      EXPECT_EQ(vorlage.error().text(), KeinBild) << laenge;
    }
  }
}

// Ein Telefon speichert ein aufrecht aufgenommenes Foto quer mit EXIF-Orientierung 6:
// Stempel und Vorlage stehen aufrecht, auch wenn die Vorlage dabei verkleinert wird.
TEST(Bilder, JpegMitExifOrientierungWirdAufrechtGespeichert) {
  // Encodes a landscape picture first and then inserts the orientation tag into the finished JPEG,
  // so the stored pixels stay landscape.
  const auto quer = [](std::uint32_t b, std::uint32_t h) {
    const std::string datei = jpeg(flaeche(b, h, {200, 30, 90}));
    const bild::Bytes roh(datei.begin(), datei.end());
    return als_text(testhilfen::mit_exif_orientierung(roh, 6, true));
  };
  const auto stempel = normalisiertes_png(quer(40, 30));
  ASSERT_TRUE(stempel) << stempel.error().diagnose();
  const Bild s = lies_bild(*stempel);
  // Stored as 40 x 30, the picture has to come out as 30 x 40: the rotation is applied to the
  // pixels, as a PNG reader would not look for the old tag.
  EXPECT_EQ(s.breite, 30u);
  EXPECT_EQ(s.hoehe, 40u);
  const auto vorlage = vorlagen_jpeg(quer(2400, 1800));
  ASSERT_TRUE(vorlage) << vorlage.error().diagnose();
  const Bild v = lies_bild(*vorlage);
  // Upright, the picture is 1800 x 2400. The longer side shrinks to 1800 and the other to 1800 *
  // 1800 / 2400 = 1350. Without the rotation the result would be 1800 x 1350.
  EXPECT_EQ(v.breite, 1350u);
  EXPECT_EQ(v.hoehe, 1800u);
}

// Stempel und Unterschrift: immer PNG mit Farbtyp 6, 8 Bit, ohne Interlacing, bis
// 2000 Punkte auf der laengeren Seite in Originalgroesse.
TEST(Bilder, StempelWirdRgbaPngInOriginalgroesse) {
  struct Fall {
    std::string_view name;
    std::string datei;
    std::vector<std::uint8_t> punkt;  // erwarteter RGBA-Punkt
    int abweichung;
  };
  // JPEG is lossy, so the first two cases allow a small deviation, while PNG input must match
  // exactly. The fully transparent case expects its colour 10, 20, 30 to survive although it is
  // invisible. Missing alpha is filled with 255, and grey is copied into all three colour
  // channels.
  const Fall faelle[] = {
      {"graues JPEG", jpeg(flaeche(30, 20, {77})), {77, 77, 77, 255}, 2},
      {"RGB-JPEG", jpeg(flaeche(30, 20, {200, 30, 90})), {200, 30, 90, 255}, 3},
      {"PNG mit Transparenz", png(flaeche(30, 20, {10, 20, 30, 0})), {10, 20, 30, 0}, 0},
      {"graues PNG mit Alpha", png(flaeche(30, 20, {50, 128})), {50, 50, 50, 128}, 0},
      {"PNG mit 16 Bit", png(flaeche(30, 20, {1, 2, 3}, 16)), {1, 2, 3, 255}, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto ergebnis = normalisiertes_png(f.datei);
    ASSERT_TRUE(ergebnis) << ergebnis.error().diagnose();
    const std::string& datei = *ergebnis;
    // Guards the fixed offsets below. In a PNG, 8 bytes of signature, 8 of chunk length and type
    // and 8 of width and height come before the bit depth at byte 24.
    ASSERT_GT(datei.size(), 29u);
    EXPECT_EQ(datei[24], 8);   // Tiefe
    EXPECT_EQ(datei[25], 6);   // RGBA
    EXPECT_EQ(datei[28], 0);   // kein Interlacing
    const Bild b = lies_bild(datei);
    EXPECT_EQ(b.breite, 30u);
    EXPECT_EQ(b.hoehe, 20u);
    // The comparison below picks the expected channel with i % 4, which is right just for four
    // channels.
    ASSERT_EQ(b.farben, Farben::Rgba);
    for (std::size_t i = 0; i < b.anzahl_werte(); ++i) {
      ASSERT_NEAR(b.werte8()[i], f.punkt[i % 4], f.abweichung) << "Wert " << i;
    }
  }
}

// Groesser wird mit dem Dreiecksfilter auf 2000 Punkte verkleinert, in den
// Proportionen des Bilds; 16 Bit werden 8 Bit.
TEST(Bilder, GrosserStempelWirdAuf2000PunkteVerkleinert) {
  struct Fall {
    std::string_view name;
    std::string datei;
    std::uint32_t breite, hoehe;
    std::vector<std::uint8_t> punkt;
  };
  // The longer side becomes 2000 and the other follows: 300 * 2000 / 2400 = 250, and 10 * 2000 /
  // 2001 = 9.995 rounds to 10. The case with exactly 2000 points marks the limit up to which the
  // size stays.
  const Fall faelle[] = {
      {"2001 x 10", png(flaeche(2001, 10, {10, 20, 30, 40})), 2000, 10, {10, 20, 30, 40}},
      {"10 x 2001 grau", png(flaeche(10, 2001, {90})), 10, 2000, {90, 90, 90, 255}},
      {"2400 x 300 mit 16 Bit", png(flaeche(2400, 300, {200, 100, 50, 255}, 16)), 2000, 250, {200, 100, 50, 255}},
      {"2000 x 40 bleibt", png(flaeche(2000, 40, {1, 2, 3})), 2000, 40, {1, 2, 3, 255}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto ergebnis = normalisiertes_png(f.datei);
    ASSERT_TRUE(ergebnis) << ergebnis.error().diagnose();
    EXPECT_EQ((*ergebnis)[24], 8);
    EXPECT_EQ((*ergebnis)[25], 6);
    const Bild b = lies_bild(*ergebnis);
    EXPECT_EQ(b.breite, f.breite);
    EXPECT_EQ(b.hoehe, f.hoehe);
    ASSERT_EQ(b.farben, Farben::Rgba);
    ASSERT_EQ(b.bits(), 8);
    // No tolerance is needed: averaging equal neighbours gives the same value again, also at the
    // edges and in the alpha channel.
    for (std::size_t i = 0; i < b.anzahl_werte(); ++i) ASSERT_EQ(b.werte8()[i], f.punkt[i % 4]) << "Wert " << i;
  }
  // Genau die Werte des Dreiecksfilters auf dem ganzen Bild.
  Bild muster = bild::neues_bild(2400, 30, Farben::GrauAlpha);
  auto& w = std::get<0>(muster.werte);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>(i * 7 % 251);
  // A flat colour would not reveal a different filter, so a varied pattern is compared with a
  // direct call of the scaling. The reference scales grey with alpha first and converts to RGBA
  // afterwards. 2400 x 30 becomes 2000 x 25.
  EXPECT_EQ(lies_bild(normalisiertes_png(png(muster)).value()).werte8(),
            bild::als_rgba8(bild::skaliere_dreieck(muster, 2000, 25)).werte8());
}

// Was der Dekodierer nicht entpacken darf, sagt seine Groesse, statt "kein gueltiges Bild".
TEST(Bilder, UeberDerSpeichergrenzeNenntDieGroesse) {
  const std::string klein = png(flaeche(4, 4, {7}));
  // The picture data stays that of 4 x 4 points and just the size in the header changes. At one
  // byte per point 30000 x 30000 would need 900000000 bytes, so the test reaches the limit without
  // a large file.
  const std::string riesig = testhilfen::png_mit_groesse(klein, 30000, 30000);
  // Stamp and template have to report the same error, including the size from the header.
  for (const auto& ergebnis : {normalisiertes_png(riesig), vorlagen_jpeg(riesig)}) {
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error().art(), BildFehlerArt::UeberSpeichergrenze);
    EXPECT_EQ(ergebnis.error().text(), "Das Bild ist zu groß (30000 × 30000 Pixel).");
  }
  // 23170 x 23170 grau passt unter 512 MiB: der Kopf allein reicht nicht, die Daten fehlen.
  const auto kaputt = normalisiertes_png(testhilfen::png_mit_groesse(klein, 23170, 23170));
  // 23170 * 23170 is 536848900, just below 536870912 bytes. The size is therefore accepted, and
  // the missing data leads to the ordinary message.
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().text(), KeinBild);
}

// The size calculation is tested by itself, without a picture. The longer side is capped at 1800
// and the other is rounded: 1801 * 1800 / 3600 = 900.5 becomes 901. Very narrow pictures keep at
// least one point here, as 10 * 1800 / 20000 = 0.9 rounds to 1. At exactly 1800 nothing changes.
TEST(Bilder, VorlagengroesseNurUeber1800MitRundungVonNullWeg) {
  struct Fall {
    std::uint32_t b, h, neu_b, neu_h;
  };
  const Fall faelle[] = {
      {4000, 3000, 1800, 1350}, {1000, 3000, 600, 1800}, {1800, 1000, 1800, 1000}, {100, 50, 100, 50},
      {20000, 10, 1800, 1},     {10, 20000, 1, 1800},    {3600, 1801, 1800, 901},  {1801, 1801, 1800, 1800},
      {1801, 1, 1800, 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::to_string(f.b) + " x " + std::to_string(f.h));
    EXPECT_EQ(vorlagen_groesse(f.b, f.h), std::make_pair(f.neu_b, f.neu_h));
  }
}

TEST(Bilder, VorlageWirdVerkleinertesBaselineJpegOhneAlpha) {
  // Links rot, rechts blau: nach dem Verkleinern liegen die Farben noch auf ihrer Seite.
  Bild foto = bild::neues_bild(4000, 3000, Farben::Rgb);
  auto& w = std::get<0>(foto.werte);
  for (std::size_t p = 0; p < std::size_t{4000} * 3000; ++p) {
    // p counts points row by row, so the remainder by 4000 is the column, and the colours meet in
    // the middle of each row.
    const bool links = p % 4000 < 2000;
    w[p * 3] = links ? 220 : 0;
    w[p * 3 + 2] = links ? 0 : 220;
  }
  const auto gross = vorlagen_jpeg(jpeg(foto));
  ASSERT_TRUE(gross) << gross.error().diagnose();
  testhilfen::erwarte_baseline_jpeg(als_bytes(*gross), 85, 1800, 1350, 3);
  const Bild klein = lies_bild(*gross);
  // Reads channel k of one point, 0 for red and 2 for blue. The row length 1800 is fixed, so this
  // fits just the reduced picture, whose size has been checked before.
  const auto punkt = [&](std::size_t x, std::size_t y, std::size_t k) { return klein.werte8()[(y * 1800 + x) * 3 + k]; };
  // Columns 100 and 1700 lie far from the seam at column 900, where scaling and JPEG blend the two
  // colours. The tolerance of 4 allows for the loss of two JPEG encodings, one in the test and one
  // in the conversion.
  EXPECT_NEAR(punkt(100, 675, 0), 220, 4);
  EXPECT_NEAR(punkt(100, 675, 2), 0, 4);
  EXPECT_NEAR(punkt(1700, 675, 0), 0, 4);
  EXPECT_NEAR(punkt(1700, 675, 2), 220, 4);

  // Transparenz und Grau werden drei Farbkanaele; kleine Bilder behalten ihre Groesse.
  for (const std::string& datei : {png(flaeche(90, 40, {10, 200, 30, 0})), png(flaeche(90, 40, {99}))}) {
    const auto vorlage = vorlagen_jpeg(datei);
    ASSERT_TRUE(vorlage) << vorlage.error().diagnose();
    testhilfen::erwarte_baseline_jpeg(als_bytes(*vorlage), 85, 90, 40, 3);
  }
}

// Sets up storage with an active event in a temporary folder, without opening a database
// connection of its own. The event folder is also put together by hand from the id, so the path
// tests compare the library's paths with an independently built one.
class BilderDateien : public kadu_test::TempOrdner {
 protected:
  void SetUp() override {
    TempOrdner::SetUp();
    ablage_ = erstelle_datenablage(ordner(), "");
    auto id = stelle_aktive_veranstaltung_her(ablage_);
    // Must hold before the id is dereferenced for the two paths below.
    ASSERT_TRUE(id);
    veranstaltung_ = ordner() / "veranstaltungen" / *id;
    pfade_ = *veranstaltungs_pfade(ablage_, *id);
  }
  const Datenablage& ablage() const { return ablage_; }
  const VeranstaltungsPfade& pfade() const { return pfade_; }
  const fs::path& veranstaltung() const { return veranstaltung_; }

 private:
  Datenablage ablage_;
  VeranstaltungsPfade pfade_;
  fs::path veranstaltung_;
};

TEST_F(BilderDateien, PfadeLadenUndVorschauDerAktivenVeranstaltung) {
  EXPECT_EQ(bildfeld_pfad(pfade(), Bildfeld::Schulstempel), veranstaltung() / "schulstempel.png");
  EXPECT_EQ(bildfeld_pfad(pfade(), Bildfeld::Unterschrift), veranstaltung() / "unterschrift.png");
  EXPECT_EQ(vorlage_pfad(pfade(), kadu_kern::Urkundentyp::sieger),
            veranstaltung() / "urkunden_vorlage_sieger.jpg");
  EXPECT_EQ(bildfeld_aus_name("schulstempel"), Bildfeld::Schulstempel);
  EXPECT_EQ(bildfeld_aus_name("unterschrift"), Bildfeld::Unterschrift);
  // The lookup is case-sensitive, and an unknown name gives no value where a default field might
  // be expected.
  EXPECT_EQ(bildfeld_aus_name("Schulstempel"), std::nullopt);

  // A picture that was not uploaded is an ordinary state and yields no value, for loading as well
  // as for the preview.
  EXPECT_EQ(bild_laden(pfade(), Bildfeld::Unterschrift), std::nullopt);
  EXPECT_EQ(bild_vorschau_base64(pfade(), Bildfeld::Unterschrift), std::nullopt);
  // Ungeprueft: geladen wird, was in der Datei steht.
  schreibe(veranstaltung() / "unterschrift.png", "\x89PNG?");
  EXPECT_EQ(bild_laden(pfade(), Bildfeld::Unterschrift), "\x89PNG?");
  // The five bytes 89 50 4E 47 3F encode to iVBORz8=, with one padding sign for the incomplete
  // last group. The media type is PNG even though these bytes are no complete picture.
  EXPECT_EQ(bild_vorschau_base64(pfade(), Bildfeld::Unterschrift), "data:image/png;base64,iVBORz8=");

  // Ohne bestimmbare Veranstaltung gibt es keine, deren Pfade gelten koennten.
  fs::remove_all(ordner() / "veranstaltungen");
  // With a plain file where the folder belongs, loading the active event has to fail and not
  // quietly produce a new one.
  schreibe(ordner() / "veranstaltungen", "kein Ordner");
  EXPECT_FALSE(lade_aktive_veranstaltung(ablage()));
}

// Follows one stamp through a successful save, a rejected replacement and a failed write. A
// rejection must leave both the old picture and the set of files in the folder untouched.
TEST_F(BilderDateien, SpeichernErsetztGanzEineAblehnungLaesstDasAlteBild) {
  const fs::path ziel = bildfeld_pfad(pfade(), Bildfeld::Schulstempel);
  ASSERT_TRUE(bild_normalisieren(ziel, jpeg(flaeche(8, 8, {40}))));
  const std::string erstes = lies(ziel);
  EXPECT_EQ(lies_bild(erstes).farben, Farben::Rgba);
  // umask can be read just by setting it, so the old value is taken here and put back at once.
  const mode_t maske = ::umask(022);
  ::umask(maske);
  // The file gets the rights of a normally created one: with a mask of 022 that is 0644. A file
  // left readable by its owner alone would fail here.
  EXPECT_EQ(kadu_test::rechte(ziel), 0666u & ~maske);

  const auto vorher = kadu_test::dateinamen(veranstaltung());
  const auto abgelehnt = bild_normalisieren(ziel, "GIF89a");
  ASSERT_FALSE(abgelehnt);
  EXPECT_EQ(abgelehnt.error().art(), BildFehlerArt::FremdesFormat);
  EXPECT_EQ(lies(ziel), erstes);
  // The same names as before show that the rejected attempt left no temporary file behind.
  EXPECT_EQ(kadu_test::dateinamen(veranstaltung()), vorher);

  const fs::path vorlage = vorlage_pfad(pfade(), kadu_kern::Urkundentyp::teilnahme);
  ASSERT_TRUE(bild_verarbeiten(vorlage, png(flaeche(20, 10, {1, 2, 3}))));
  // A template is stored as a three-channel picture, unlike the stamp above, although both started
  // from a picture without alpha.
  EXPECT_EQ(lies_bild(lies(vorlage)).farben, Farben::Rgb);

  // Unter einer Datei laesst sich nichts anlegen: der Speicherfehler kommt mit seinem Text.
  const auto ungueltig = bild_verarbeiten(ziel / "darunter.jpg", png(flaeche(2, 2, {1, 2, 3})));
  ASSERT_FALSE(ungueltig);
  // The input picture is valid, so the error comes from writing: the parent in this path is the
  // stamp file saved above.
  EXPECT_EQ(ungueltig.error().art(), BildFehlerArt::Speichern);
  // Just the beginning is compared, since the rest comes from the operating system and can differ.
  EXPECT_TRUE(ungueltig.error().text().starts_with("Bild konnte nicht gespeichert werden: Dateifehler: "))
      << ungueltig.error().text();
}

TEST_F(BilderDateien, EntfernenFehlendIstErfolgJedeAndereUrsacheNicht) {
  const fs::path ziel = bildfeld_pfad(pfade(), Bildfeld::Unterschrift);
  // Nothing has been stored yet; the wanted state is already reached, so removal counts as done.
  EXPECT_TRUE(bilddatei_entfernen(ziel));
  schreibe(ziel, "x");
  EXPECT_TRUE(bilddatei_entfernen(ziel));
  EXPECT_FALSE(fs::exists(ziel));

  // Ein nicht leerer Ordner an der Stelle des Bilds bleibt, und das wird gemeldet.
  schreibe(ziel / "inhalt.txt", "x");
  // The path now names a folder with content, which a plain removal cannot delete.
  const auto fehlschlag = bilddatei_entfernen(ziel);
  ASSERT_FALSE(fehlschlag);
  EXPECT_EQ(fehlschlag.error().art(), BildFehlerArt::Entfernen);
  EXPECT_TRUE(fehlschlag.error().text().starts_with("Datei konnte nicht entfernt werden: Dateifehler: "))
      << fehlschlag.error().text();
  // The content must survive, which would not be so if removal worked recursively.
  EXPECT_TRUE(fs::exists(ziel / "inhalt.txt"));
}

}  // namespace
}  // namespace kadu_daten
