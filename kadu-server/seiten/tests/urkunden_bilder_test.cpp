// Schulstempel, Unterschrift und Hintergrundvorlagen ueber echtes HTTP, vom
// Hauptrechner und von einem anderen Geraet (127.0.0.2), mit echten Bildern.
#include "kadu-server/seiten/urkunden_bilder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-server/seiten/tests/urkunden_hilfen.hpp"
#include "plattform/bild/bild.hpp"
#include "plattform/fernet/fernet.hpp"
#include "testhilfen/jpeg_marken.hpp"
#include "testhilfen/png_kopf.hpp"
#include "testhilfen/seitenclient.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testclient::enthaelt;
using testclient::Seitenclient;
using testclient::Upload;

// The span borrows the string's memory, so the string must outlive every use of it. The tests keep
// the file content in a named local for that reason.
std::span<const std::uint8_t> als_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string als_text(const bild::Bytes& b) { return std::string(b.begin(), b.end()); }

// Sets every channel to the same value, alpha included, so an RGBA area with 128 is also half
// transparent. The length comes from anzahl_werte(), which keeps the buffer matched to size and
// colour mode.
bild::Bild flaeche(std::uint32_t breite, std::uint32_t hoehe, bild::Farben farben, std::uint8_t wert) {
  bild::Bild b = bild::neues_bild(breite, hoehe, farben);
  std::get<0>(b.werte).assign(b.anzahl_werte(), wert);
  return b;
}
// value() makes a failed encoding end the test at once instead of handing an empty body to the
// upload.
std::string grau_jpeg(std::uint32_t breite, std::uint32_t hoehe) {
  return als_text(bild::kodiere_jpeg(flaeche(breite, hoehe, bild::Farben::Grau, 90)).value());
}
std::string rgb_jpeg(std::uint32_t breite, std::uint32_t hoehe) {
  return als_text(bild::kodiere_jpeg(flaeche(breite, hoehe, bild::Farben::Rgb, 200)).value());
}
std::string kleines_png() { return als_text(bild::kodiere_png(flaeche(3, 2, bild::Farben::Rgba, 128)).value()); }

// With exceptions switched off, a body that is not JSON becomes a discarded value. Comparing it
// with an expected object then fails as an ordinary expectation that can still print its trace.
json als_json(const testclient::Antwort& a) { return json::parse(a.koerper, nullptr, false); }
// Callers compare the whole object, so an additional or missing field in the answer fails too; the
// order of the keys does not matter.
json fehler_json(std::string_view text) { return json{{"fehler", std::string(text)}, {"ok", false}}; }

// Tells the HTML page for unknown addresses apart from the JSON refusals of the upload routes,
// which is why the content type is checked along with the status.
void erwarte_404_seite(const testclient::Antwort& a) {
  EXPECT_EQ(a.status, 404) << a;
  EXPECT_EQ(a.feld("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(enthaelt(a, "Seite nicht gefunden")) << a;
}

class UrkundenBilder : public urkunden_test::MitServer {
 protected:
  // Sends from the main computer under the form field "datei", the field name the upload routes
  // look for. Tests that need another field, an empty file name or another device call
  // post_multipart themselves.
  testclient::Antwort hochladen(const std::string& pfad, std::string inhalt, std::string dateiname = "bild.png") {
    return hauptrechner().post_multipart(pfad, {}, {{"datei", std::move(dateiname), std::move(inhalt)}});
  }
};

// Die Geraetepruefung kommt vor Name, Koerper und Bild: auch ein falscher Name oder
// ein riesiger Koerper bekommt von einem anderen Geraet die JSON-Abweisung.
TEST_F(UrkundenBilder, AndereGeraeteBekommenImmer403UndNichtsAendertSich) {
  const std::string riesig(7 * 1024 * 1024, 'x');
  // Valid and unknown names are mixed, for uploading and for removing. The main computer gets a
  // 404 for the unknown ones, so an identical 403 here shows that the device is checked first.
  const std::string pfade[] = {
      "/urkunden/layout/bild/schulstempel",         "/urkunden/layout/bild/foo",
      "/urkunden/layout/bild/unterschrift/entfernen", "/urkunden/layout/bild/foo/entfernen",
      "/urkunden/layout/vorlage/sieger",            "/urkunden/layout/vorlage/urkunde",
      "/urkunden/layout/vorlage/ehren/entfernen",   "/urkunden/layout/vorlage/urkunde/entfernen",
  };
  for (const auto& pfad : pfade) {
    // The null pointer stands for a small valid JPEG, so each path is tried with an oversized and
    // a harmless body. The cast gives both list elements the same type, without which the loop's
    // list could not be deduced.
    for (const std::string* inhalt : {&riesig, static_cast<const std::string*>(nullptr)}) {
      SCOPED_TRACE(pfad + (inhalt ? " (riesig)" : ""));
      auto a = tablet().post_multipart(pfad, {}, {{"datei", "s.jpg", inhalt ? *inhalt : grau_jpeg(4, 4)}});
      EXPECT_EQ(a.status, 403) << a;
      EXPECT_EQ(a.feld("content-type"), "application/json");
      EXPECT_EQ(als_json(a), fehler_json(kadu_server::NurHauptrechnerText));
    }
  }
  EXPECT_FALSE(fs::exists(ereignisordner() / "schulstempel.png"));
  EXPECT_FALSE(fs::exists(ereignisordner() / "urkunden_vorlage_sieger.jpg"));
  EXPECT_EQ(version(), 0u);
}

// Jede Ablehnung laesst das vorige Bild und die Version der Vorschau, wie sie waren.
TEST_F(UrkundenBilder, AblehnungenBeimHochladen) {
  // Both slots must be filled first, otherwise the comparisons at the end could not show that a
  // refused upload leaves the earlier image in place.
  ASSERT_EQ(hochladen("/urkunden/layout/bild/schulstempel", kleines_png()).status, 200);
  ASSERT_EQ(hochladen("/urkunden/layout/vorlage/teilnahme", rgb_jpeg(8, 8)).status, 200);
  const std::string stempel_vorher = testhilfen::lies(ereignisordner() / "schulstempel.png");
  const std::string vorlage_vorher = testhilfen::lies(ereignisordner() / "urkunden_vorlage_teilnahme.jpg");
  const std::uint64_t version_vorher = version();

  std::string png_5mib_und_1 = kleines_png();
  // Zero bytes are appended to a real PNG, giving 5,242,881 bytes, one more than 5 MiB. The start
  // of the file is still that of a PNG, so only the size can be the reason for the refusal.
  png_5mib_und_1.resize(5 * 1024 * 1024 + 1, '\0');
  std::string png_15mib_und_1 = kleines_png();
  png_15mib_und_1.resize(15 * 1024 * 1024 + 1, '\0');
  const std::string zu_gross_5 = "Datei zu groß (maximal 5 MB erlaubt).";
  const std::string zu_gross_15 = "Datei zu groß (maximal 15 MB erlaubt).";
  const std::string kein_bild = "Datei ist kein gültiges JPEG oder PNG.";
  const std::string fremd = "Nur JPEG- oder PNG-Dateien sind erlaubt.";
  struct Fall {
    std::string name;
    std::vector<Upload> dateien;
    std::string fehler;
  };
  // Each upload lists field, file name and content. Unrecognisable content and a recognised but
  // unwanted format get different messages. The last case is a tiny file whose header claims 30000
  // × 30000, that is 900 million pixels, and the answer must name these dimensions.
  const std::vector<Fall> faelle = {
      {"ohne Dateinamen", {{"datei", "", kleines_png()}}, "Keine Datei ausgewählt."},
      {"anderes Feld", {{"bild", "s.png", kleines_png()}}, "Keine Datei ausgewählt."},
      {"0 Bytes", {{"datei", "leer.png", ""}}, kein_bild},
      {"Text", {{"datei", "stempel.png", "Schulstempel\n"}}, kein_bild},
      {"GIF", {{"datei", "s.gif", "GIF89a\1\0\1\0\0\0\0;"}}, fremd},
      {"Kopf ueber der Speichergrenze", {{"datei", "s.png", testhilfen::png_mit_groesse(kleines_png(), 30000, 30000)}},
       "Das Bild ist zu groß (30000 × 30000 Pixel)."},
  };
  for (const char* ziel : {"/urkunden/layout/bild/schulstempel", "/urkunden/layout/vorlage/teilnahme"}) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(ziel) + ": " + f.name);
      auto a = hauptrechner().post_multipart(ziel, {}, f.dateien);
      EXPECT_EQ(a.status, 400) << a;
      EXPECT_EQ(als_json(a), fehler_json(f.fehler));
    }
  }
  // Groessen: knapp ueber der Grenze der Datei, und ein Koerper ueber der Grenze der Route.
  const std::string koerper_7mib(7 * 1024 * 1024, 'x');
  const std::string koerper_21mib(21 * 1024 * 1024, 'x');
  // The table holds pointers so that bodies of up to 21 MiB are not copied into it; the strings
  // are locals that outlive it. The bodies made of 'x' are no images at all, yet the size message
  // is expected, so size has to be judged before content.
  const struct {
    const char* ziel;
    const std::string* inhalt;
    const std::string* fehler;
  } groessen[] = {
      {"/urkunden/layout/bild/schulstempel", &png_5mib_und_1, &zu_gross_5},
      {"/urkunden/layout/bild/schulstempel", &koerper_7mib, &zu_gross_5},
      {"/urkunden/layout/vorlage/teilnahme", &png_15mib_und_1, &zu_gross_15},
      {"/urkunden/layout/vorlage/teilnahme", &koerper_21mib, &zu_gross_15},
  };
  for (const auto& g : groessen) {
    SCOPED_TRACE(std::string(g.ziel) + " mit " + std::to_string(g.inhalt->size()) + " Bytes");
    auto a = hochladen(g.ziel, *g.inhalt);
    // A body above the route's limit must also end in 400 with the JSON text, not in a bare 413.
    EXPECT_EQ(a.status, 400) << a;
    EXPECT_EQ(als_json(a), fehler_json(*g.fehler));
  }
  // Kein multipart-Formular: keine Datei.
  auto formular = hauptrechner().post("/urkunden/layout/bild/schulstempel", {{"datei", "x"}});
  EXPECT_EQ(als_json(formular), fehler_json("Keine Datei ausgewählt."));

  // Compared byte for byte after 17 refused requests: six cases on two routes, four sizes and the
  // form without multipart.
  EXPECT_EQ(testhilfen::lies(ereignisordner() / "schulstempel.png"), stempel_vorher);
  EXPECT_EQ(testhilfen::lies(ereignisordner() / "urkunden_vorlage_teilnahme.jpg"), vorlage_vorher);
  EXPECT_EQ(version(), version_vorher);

  // Ein falscher Name oder Typ ist vom Hauptrechner die Seite "Seite nicht gefunden".
  for (const char* pfad : {"/urkunden/layout/bild/foo", "/urkunden/layout/bild/foo/entfernen",
                           "/urkunden/layout/vorlage/urkunde", "/urkunden/layout/vorlage/urkunde/entfernen"}) {
    SCOPED_TRACE(pfad);
    // The content is a valid PNG, so the name in the path is the only thing left to cause the 404.
    erwarte_404_seite(hochladen(pfad, kleines_png()));
  }
  // Checked again because the four requests with unknown names came after the previous check.
  EXPECT_EQ(version(), version_vorher);
}

TEST_F(UrkundenBilder, StempelHochladenAnzeigenUndEntfernen) {
  // Ein graues JPEG unter einem PNG-Namen: nur der Inhalt zaehlt.
  auto a = hochladen("/urkunden/layout/bild/schulstempel", grau_jpeg(30, 20), "stempel.png");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_EQ(version(), 1u);
  const std::string datei = testhilfen::lies(ereignisordner() / "schulstempel.png");
  const auto gespeichert = bild::dekodiere(als_bytes(datei));
  ASSERT_TRUE(gespeichert) << gespeichert.error().detail;
  EXPECT_EQ(bild::erkenne_format(als_bytes(datei)), bild::Dateiformat::Png);
  // The upload was grey and had no alpha channel; what is stored is a re-encoded 8-bit RGBA PNG
  // with unchanged dimensions.
  EXPECT_EQ(gespeichert->farben, bild::Farben::Rgba);
  EXPECT_EQ(gespeichert->bits(), 8);
  EXPECT_EQ(gespeichert->breite, 30u);
  EXPECT_EQ(gespeichert->hoehe, 20u);
  const auto& werte = gespeichert->werte8();
  // RGBA has four values per pixel, so alpha sits at 3, 7, 11 and so on: 600 of the 2400 values
  // for 30 × 20. ASSERT stops at the first wrong one instead of reporting hundreds.
  for (std::size_t i = 3; i < werte.size(); i += 4) ASSERT_EQ(werte[i], 255) << "Alpha an Stelle " << i;

  const json antwort = als_json(a);
  EXPECT_EQ(antwort["ok"], true);
  const std::string vorschau = antwort["vorschau"].get<std::string>();
  const std::string praefix = "data:image/png;base64,";
  ASSERT_TRUE(vorschau.starts_with(praefix)) << vorschau.substr(0, 40);
  // Only the part after the prefix is Base64. Decoded, the preview must equal the stored file
  // exactly, so the page shows what was saved and not the uploaded JPEG.
  const auto dekodiert = fernet::base64_dekodiere(vorschau.substr(praefix.size()), fernet::Alphabet::Standard);
  ASSERT_TRUE(dekodiert);
  EXPECT_EQ(als_text(*dekodiert), datei);

  // Anzeigen duerfen alle Geraete.
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    auto anzeige = Seitenclient(server_->port(), quelle).get("/urkunden/layout/bild-anzeigen/schulstempel");
    EXPECT_EQ(anzeige.status, 200) << anzeige;
    EXPECT_EQ(anzeige.feld("content-type"), "image/png");
    // no-cache lets a browser keep the image but makes it ask again before each use, so a replaced
    // stamp does not stay hidden behind an old copy.
    EXPECT_EQ(anzeige.feld("cache-control"), "no-cache");
    EXPECT_EQ(anzeige.koerper, datei);
  }
  // A known name without an image and an unknown name give the same page.
  erwarte_404_seite(tablet().get("/urkunden/layout/bild-anzeigen/unterschrift"));
  erwarte_404_seite(tablet().get("/urkunden/layout/bild-anzeigen/foo"));

  // Entfernen, auch ohne Bild: "ok" true und jedes Mal eine Version mehr.
  for (std::uint64_t erwartet : {2u, 3u}) {
    auto entfernt = hauptrechner().post("/urkunden/layout/bild/schulstempel/entfernen");
    EXPECT_EQ(entfernt.status, 200) << entfernt;
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the comma inside the braces.
    EXPECT_EQ(als_json(entfernt), (json{{"ok", true}}));
    EXPECT_EQ(version(), erwartet);
  }
  EXPECT_FALSE(fs::exists(ereignisordner() / "schulstempel.png"));
  erwarte_404_seite(hauptrechner().get("/urkunden/layout/bild-anzeigen/schulstempel"));
}

TEST_F(UrkundenBilder, VorlageWirdVerkleinertUndAlsJpegGezeigt) {
  erwarte_404_seite(tablet().get("/urkunden/layout/vorlage/sieger"));  // nie die eingebaute
  erwarte_404_seite(tablet().get("/urkunden/layout/vorlage/urkunde"));

  auto a = hochladen("/urkunden/layout/vorlage/sieger", rgb_jpeg(4000, 3000), "scan.jpg");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_EQ(als_json(a), (json{{"ok", true}}));
  EXPECT_EQ(version(), 1u);
  const std::string datei = testhilfen::lies(ereignisordner() / "urkunden_vorlage_sieger.jpg");
  // 4000 × 3000 is reduced to 1800 × 1350, a factor of 0.45 on both sides, so the 4:3 ratio is
  // kept.
  testhilfen::erwarte_baseline_jpeg(als_bytes(datei), 85, 1800, 1350, 3);

  auto anzeige = tablet().get("/urkunden/layout/vorlage/sieger");
  EXPECT_EQ(anzeige.status, 200) << anzeige;
  EXPECT_EQ(anzeige.feld("content-type"), "image/jpeg");
  EXPECT_EQ(anzeige.feld("cache-control"), "no-cache");
  // The route delivers the reduced file as stored, without encoding it again.
  EXPECT_EQ(anzeige.koerper, datei);

  auto entfernt = hauptrechner().post("/urkunden/layout/vorlage/sieger/entfernen");
  EXPECT_EQ(als_json(entfernt), (json{{"ok", true}}));
  EXPECT_EQ(version(), 2u);
  // After removal the address is empty again, just as it was before the first upload.
  erwarte_404_seite(hauptrechner().get("/urkunden/layout/vorlage/sieger"));
}

// Laesst sich eine Datei nicht loeschen, ist sie nicht entfernt: 500 mit dem
// Grund, und die Vorschau bleibt bei ihrer Version.
TEST_F(UrkundenBilder, ScheiterndesEntfernenWirdGemeldet) {
  for (const char* name : {"schulstempel.png", "urkunden_vorlage_ehren.jpg"}) {
    // A directory that is not empty takes the place of each image file. A plain remove fails on it
    // whatever the user's rights are, which makes the error reproducible.
    fs::create_directories(ereignisordner() / name / "inhalt");
  }
  for (const char* pfad : {"/urkunden/layout/bild/schulstempel/entfernen", "/urkunden/layout/vorlage/ehren/entfernen"}) {
    SCOPED_TRACE(pfad);
    auto a = hauptrechner().post(pfad);
    EXPECT_EQ(a.status, 500) << a;
    const json antwort = als_json(a);
    EXPECT_EQ(antwort["ok"], false);
    // Only the beginning is compared, because the reason that follows depends on the system.
    EXPECT_TRUE(antwort["fehler"].get<std::string>().starts_with("Datei konnte nicht entfernt werden: ")) << antwort;
  }
  // Differs from removing an image that does not exist, which succeeds and does raise the version.
  EXPECT_EQ(version(), 0u);
  // The inner directory must survive, so a removal that deletes recursively would fail here.
  EXPECT_TRUE(fs::is_directory(ereignisordner() / "schulstempel.png" / "inhalt"));
}

}  // namespace
