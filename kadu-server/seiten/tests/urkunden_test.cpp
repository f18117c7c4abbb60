// Die Urkunden-PDFs ueber echtes HTTP, von beiden Geraeten: Dateinamen, Inhalt
// (pdftotext) und Fehler des Zeichnens.
#include "kadu-server/seiten/urkunden.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kadu-pdf/tests/pdf_hilfen.hpp"
#include "kadu-server/seiten/tests/urkunden_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using testclient::enthaelt;

// Fetches trial prints of the certificate PDFs from a running server and checks status, headers
// and the text read back from the PDF. Each body goes from the HTTP answer into a scratch file,
// through pdftotext and back as a string. That file has one fixed name, so a later call overwrites
// the PDF of an earlier one. A second test stores a broken layout and expects an error page
// instead of a PDF.
class UrkundenPdf : public urkunden_test::MitServer {
 protected:
  // Der Text des PDFs nach pdftotext.
  std::string pdf_text(const std::string& pdf) {
    const fs::path datei = ordner() / "probe.pdf";
    testhilfen::schreibe(datei, pdf);
    return pdf_test::ausgabe("pdftotext -enc UTF-8 '" + datei.string() + "' -");
  }
};

TEST_F(UrkundenPdf, ProbedruckFuerJedesGeraet) {
  const struct {
    const char* ziel;
    const char* dateiname;
    bool mit_beispiel;
  } faelle[] = {
      {"/urkunden/probedruck/ehren?beispieldaten=1", "probedruck_ehren_mm-raster_mit-beispieldaten.pdf", true},
      {"/urkunden/probedruck/sieger?beispieldaten=true", "probedruck_sieger_mm-raster.pdf", false},
      {"/urkunden/probedruck/teilnahme?beispieldaten=0&beispieldaten=1", "probedruck_teilnahme_mm-raster_mit-beispieldaten.pdf",
       true},
  };
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    // The three cases pin how the parameter is read: "true" does not switch sample data on, while
    // a repeated parameter with 0 and then 1 does.
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(quelle) + " " + f.ziel);
      auto a = testclient::Seitenclient(server_->port(), quelle).get(f.ziel);
      ASSERT_EQ(a.status, 200) << a;
      EXPECT_EQ(a.feld("content-type"), "application/pdf");
      EXPECT_EQ(a.feld("content-disposition"), std::string("attachment; filename=") + f.dateiname);
      const std::string text = pdf_text(a.koerper);
      // The prefix "/urkunden/probedruck/" has 21 characters. For ehren the question mark sits at
      // index 26, so 26 - 21 = 5 characters remain: "ehren".
      const std::string typ = std::string(f.ziel).substr(21, std::string(f.ziel).find('?') - 21);
      EXPECT_TRUE(pdf_test::enthaelt(text, "Probedruck – " + typ)) << text;
      EXPECT_EQ(pdf_test::enthaelt(text, "mit zufälligem Beispieldatensatz"), f.mit_beispiel) << text;
      // Die feste Zeile des Veranstalters mit dem heutigen Datum der Uhr.
      if (f.mit_beispiel) {
        EXPECT_TRUE(pdf_test::enthaelt(text, "Velmar für Sport, 18.06.2026")) << text;
      }
    }
  }
  auto falsch = tablet().get("/urkunden/probedruck/urkunde");
  EXPECT_EQ(falsch.status, 404) << falsch;
  EXPECT_TRUE(enthaelt(falsch, "Seite nicht gefunden"));
}

TEST_F(UrkundenPdf, EinFehlerDesZeichnensEndetAufDerFehlerseite) {
  fs::create_directories(ereignisordner());
  // A page width of 0 is valid JSON, so the failure appears while drawing.
  testhilfen::schreibe(ereignisordner() / "urkunden_layout.json", R"({"sieger": {"seite": {"breite_mm": 0}}})");
  auto a = hauptrechner().get("/urkunden/probedruck/sieger");
  EXPECT_EQ(a.status, 500) << a;
  EXPECT_TRUE(enthaelt(a, "PDF: ungueltiges Papierformat")) << a;
}

}  // namespace
