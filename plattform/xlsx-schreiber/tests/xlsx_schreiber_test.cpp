/*
 * Builds workbooks through the writer and inspects the result from outside: teil() unpacks one
 * part of the returned bytes with libzip, and enthaelt() looks for exact XML fragments in it. The
 * fixture supplies a fresh folder for the writer's temporary file, and pruefe_leer() checks that
 * nothing stays behind. Besides the normal path, limits, a bad sheet name and an unusable folder
 * are driven into errors.
 */
#include "plattform/xlsx-schreiber/xlsx_schreiber.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;
using xlsx_schreiber::Arbeitsmappe;

struct ZipFrei {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Ein Teil der Mappe als Text, gelesen mit libzip aus dem Speicher.
std::string teil(const std::string& mappe, const char* name) {
  zip_error_t fehler;
  zip_error_init(&fehler);
  zip_source_t* quelle = zip_source_buffer_create(mappe.data(), mappe.size(), 0, &fehler);
  // On success the archive owns the source and frees it with itself. If opening fails, the source
  // still belongs to us, hence the free below.
  std::unique_ptr<zip_t, ZipFrei> archiv(quelle != nullptr ? zip_open_from_source(quelle, ZIP_RDONLY, &fehler) : nullptr);
  zip_error_fini(&fehler);
  if (!archiv) {
    if (quelle != nullptr) zip_source_free(quelle);
    ADD_FAILURE() << "keine ZIP-Datei";
    return {};
  }
  zip_file_t* datei = zip_fopen(archiv.get(), name, 0);
  if (datei == nullptr) {
    ADD_FAILURE() << "kein Teil " << name;
    return {};
  }
  std::string text;
  char puffer[4096];
  zip_int64_t n = 0;
  while ((n = zip_fread(datei, puffer, sizeof puffer)) > 0) text.append(puffer, static_cast<std::size_t>(n));
  zip_fclose(datei);
  return text;
}

bool enthaelt(const std::string& text, const std::string& teil) { return text.find(teil) != std::string::npos; }

class XlsxSchreiber : public testhilfen::TempOrdner {
 protected:
  // Der Ordner ist danach so leer wie vorher.
  void pruefe_leer() const { EXPECT_TRUE(fs::is_empty(ordner())) << testhilfen::dateinamen(ordner()).size(); }
};

TEST_F(XlsxSchreiber, SchreibtTexteZahlenFormatBreitenFilterUndFixierung) {
  auto mappe = Arbeitsmappe::anlegen(ordner(), "Ergebnisse");
  ASSERT_TRUE(mappe) << mappe.error().text;
  auto fett = mappe->fettes_format();
  ASSERT_TRUE(fett);
  ASSERT_TRUE(mappe->text(0, 0, "Klasse", *fett));
  ASSERT_TRUE(mappe->text(0, 1, "Wert"));
  ASSERT_TRUE(mappe->spaltenbreite(0, 12));
  ASSERT_TRUE(mappe->spaltenbreite(1, 23));
  ASSERT_TRUE(mappe->text(1, 0, "=1+1"));
  ASSERT_TRUE(mappe->zahl(1, 1, 8.5));
  // Row 2 still lies inside the filter range set next, although A3 must not appear in the sheet.
  ASSERT_TRUE(mappe->text(2, 0, ""));  // keine Zelle
  ASSERT_TRUE(mappe->autofilter(0, 0, 2, 1));
  ASSERT_TRUE(mappe->fixieren(1, 0));
  // abschliessen() is callable only on an rvalue. The emptied mappe stays in scope, so the check
  // after it shows that the call itself removes the file.
  auto bytes = std::move(*mappe).abschliessen();
  ASSERT_TRUE(bytes) << bytes.error().text;
  pruefe_leer();

  EXPECT_TRUE(enthaelt(teil(*bytes, "xl/workbook.xml"), "<sheet name=\"Ergebnisse\""));
  const std::string blatt = teil(*bytes, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(enthaelt(blatt, "<autoFilter ref=\"A1:B3\"/>")) << blatt;
  EXPECT_TRUE(enthaelt(blatt, "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"))
      << blatt;
  // 23 characters at 7 pixels plus 5 pixels of padding make 166 pixels; 166 / 7, cut to 1/256, is
  // 23.7109375.
  EXPECT_TRUE(enthaelt(blatt, "<col min=\"2\" max=\"2\" width=\"23.7109375\" customWidth=\"1\"/>")) << blatt;
  // t="s" marks an index into the shared strings, so the text itself is looked up in that part
  // further down.
  EXPECT_TRUE(enthaelt(blatt, "<c r=\"A2\" t=\"s\">")) << blatt;
  EXPECT_TRUE(enthaelt(blatt, "<c r=\"B2\"><v>8.5</v></c>")) << blatt;
  EXPECT_FALSE(enthaelt(blatt, "<f>"));
  EXPECT_FALSE(enthaelt(blatt, "r=\"A3\""));
  EXPECT_TRUE(enthaelt(teil(*bytes, "xl/sharedStrings.xml"), "<t>=1+1</t>"));
  EXPECT_TRUE(enthaelt(teil(*bytes, "xl/styles.xml"), "<b/>"));
}

TEST_F(XlsxSchreiber, FehlerMitTextUndOhneReste) {
  // Ausserhalb der Grenzen des Formats.
  {
    auto mappe = Arbeitsmappe::anlegen(ordner(), "Blatt");
    ASSERT_TRUE(mappe);
    const auto zu_weit = mappe->zahl(xlsx_schreiber::ZeilenMax, 0, 1);
    ASSERT_FALSE(zu_weit);
    EXPECT_FALSE(zu_weit.error().text.empty());
    EXPECT_FALSE(mappe->text(0, xlsx_schreiber::SpaltenMax, "x"));
    // One character more than the 32767 a cell can hold.
    EXPECT_FALSE(mappe->text(0, 0, std::string(32768, 'x')));  // laenger als eine Zelle fassen kann
  }
  // The block has ended without abschliessen(), so here the destructor has to have removed the
  // file.
  pruefe_leer();
  // Ein Blattname mit verbotenem Zeichen.
  auto falsch = Arbeitsmappe::anlegen(ordner(), "a/b");
  ASSERT_FALSE(falsch);
  EXPECT_FALSE(falsch.error().text.empty());
  pruefe_leer();
  // Ein Ordner unter einer Datei: der Text des Systems.
  testhilfen::schreibe(ordner() / "datei", "x");
  // The parent is a regular file, so creating the temporary file fails with ENOTDIR before the
  // library is involved.
  auto kein_ordner = Arbeitsmappe::anlegen(ordner() / "datei" / "tmp", "Blatt");
  ASSERT_FALSE(kein_ordner);
  EXPECT_EQ(kein_ordner.error().text, std::error_code(ENOTDIR, std::system_category()).message());
}

}  // namespace
