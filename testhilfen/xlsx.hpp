/*
 * Builds small XLSX workbooks in memory for tests. A test fills an XlsxMappe, xlsx_teile turns it
 * into an ordered list of entry names and XML contents, and zip_aus packs that list into the bytes
 * of an archive. A test can also take the list, change it and call zip_aus itself. Strings from
 * the test go into the XML unescaped, so it can produce malformed parts as well as valid ones.
 */
#pragma once

// Kleine Arbeitsmappen (XLSX) aus Teilen, die ein Test selbst schreibt: Blaetter,
// geteilte Texte, Formate, beliebige weitere Eintraege. Wer den Header nutzt, linkt kadu_zip.

#include "plattform/zip/zip_archiv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace testhilfen {

struct XlsxBlatt {
  // Lands inside a double-quoted attribute, so characters such as & or " must already be escaped.
  std::string name;
  std::string zeilen;  // der Inhalt von sheetData
};

struct XlsxMappe {
  std::vector<XlsxBlatt> blaetter{{"Tabelle1", ""}};
  // Cells refer to these by zero-based position: a cell with t="s" and value 0 shows texte[0].
  std::vector<std::string> texte;   // geteilte Texte, je ein si-Inhalt (roh, etwa "<t>a</t>")
  std::string formate;              // Inhalt von styleSheet; leer: kein styles.xml
  std::string vor_blaettern;        // in workbook.xml vor <sheets> (workbookPr, bookViews)
  std::vector<std::pair<std::string, std::string>> weitere;  // weitere Eintraege (Name, Inhalt)
};

inline constexpr const char* XlsxHaupt = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* XlsxBeziehung = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Die Eintraege der Mappe in Archivreihenfolge.
inline std::vector<std::pair<std::string, std::string>> xlsx_teile(const XlsxMappe& m) {
  std::vector<std::pair<std::string, std::string>> teile;
  std::string mappe = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + XlsxHaupt +
                      "\" xmlns:r=\"" + XlsxBeziehung + "\">" + m.vor_blaettern + "<sheets>";
  std::string beziehungen =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < m.blaetter.size(); ++i) {
    // Sheet numbers start at 1, and the same n links three places: blaetter[0] gets r:id rId1 in
    // the workbook, the relationship rId1, and the target worksheets/sheet1.xml.
    const std::string n = std::to_string(i + 1);
    mappe += "<sheet name=\"" + m.blaetter[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    beziehungen += "<Relationship Id=\"rId" + n + "\" Type=\"" + XlsxBeziehung + "/worksheet\" Target=\"worksheets/sheet" +
                   n + ".xml\"/>";
  }
  mappe += "</sheets></workbook>";
  if (!m.texte.empty()) {
    // The letter suffix keeps this id apart from the numbered sheet ids; the condition must match
    // the one that adds the part below, or the relationship would point to nothing.
    beziehungen += std::string("<Relationship Id=\"rIdT\" Type=\"") + XlsxBeziehung +
                   "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  if (!m.formate.empty()) {
    beziehungen += std::string("<Relationship Id=\"rIdF\" Type=\"") + XlsxBeziehung + "/styles\" Target=\"styles.xml\"/>";
  }
  beziehungen += "</Relationships>";
  teile.emplace_back("xl/workbook.xml", mappe);
  teile.emplace_back("xl/_rels/workbook.xml.rels", beziehungen);
  for (std::size_t i = 0; i < m.blaetter.size(); ++i) {
    // Must number the sheets as the relationship targets do; those are relative to xl/, hence the
    // prefix here.
    teile.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + XlsxHaupt +
                           "\"><sheetData>" + m.blaetter[i].zeilen + "</sheetData></worksheet>");
  }
  if (!m.texte.empty()) {
    std::string texte = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + XlsxHaupt + "\">";
    for (const auto& t : m.texte) texte += "<si>" + t + "</si>";
    teile.emplace_back("xl/sharedStrings.xml", texte + "</sst>");
  }
  if (!m.formate.empty()) {
    teile.emplace_back("xl/styles.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"") +
                                            XlsxHaupt + "\">" + m.formate + "</styleSheet>");
  }
  // Appended last and without a check for names already in the list.
  for (const auto& w : m.weitere) teile.push_back(w);
  return teile;
}

inline std::string zip_aus(const std::vector<std::pair<std::string, std::string>>& teile) {
  auto schreiber = zip_archiv::ZipSchreiber::neu();
  EXPECT_TRUE(schreiber);
  for (const auto& [name, inhalt] : teile) EXPECT_TRUE(schreiber->fuege_hinzu(name, inhalt));
  auto bytes = schreiber->abschliessen();
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().meldung);
  // A failed finish marks the test as failed but does not stop it; the caller then gets an empty
  // string.
  return bytes.value_or("");
}

inline std::string xlsx(const XlsxMappe& m) { return zip_aus(xlsx_teile(m)); }

}  // namespace testhilfen
