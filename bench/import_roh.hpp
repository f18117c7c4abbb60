/*
 * Generates a list with known content in two formats and walks such bytes doing little more than
 * finding their parts. importlisten calls both generators, which use the same formulas per row, so
 * the two forms hold the same people and one expected count fits both. Its mappe flag tells the
 * caller whether roh_xlsx or roh_csv fits the bytes. The functions share no state, and errors from
 * the zip and XML libraries end the process through abbruch instead of reaching the caller.
 */
#pragma once
// Gemeinsames der Benchmarks des Teilnehmerimports: die rohe Arbeit, die das Lesen
// einer Liste mindestens kostet (memchr ueber den Text; libzip entpackt jeden Teil,
// expat laeuft mit leeren Rueckrufen ueber die Blaetter), und fuer die Benchmarks
// ueber dem Datenordner eine Liste als CSV und als Arbeitsmappe.

#include <expat.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plattform/zip/zip_archiv.hpp"

namespace import_roh {

[[noreturn]] inline void abbruch(const std::string& text) {
  std::fprintf(stderr, "import-bench: %s\n", text.c_str());
  std::exit(1);
}

inline const char* geschlecht(std::size_t i) { return i % 2 != 0 ? "m" : "w"; }

// Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr, lauter gueltige, verschiedene Zeilen.
inline std::string csv_liste(std::size_t zeilen, int jahr) {
  std::string text = "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr\n";
  // First names repeat after 50 rows; the running number in the last name keeps rows distinct. For
  // i = 7 and jahr = 2025 the row is Name7;Müller7;6a;m;2016, since 7 % 6 = 1. Birth years run
  // from jahr - 8 down to jahr - 13. xlsx_liste repeats these formulas, so change both together.
  for (std::size_t i = 0; i < zeilen; ++i) {
    text += "Name" + std::to_string(i % 50) + ";M\xC3\xBCller" + std::to_string(i) + ";" + std::to_string(5 + i % 6) +
            "a;" + geschlecht(i) + ";" + std::to_string(jahr - 8 - static_cast<int>(i % 6)) + "\n";
  }
  return text;
}

inline constexpr const char* Haupt = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves both as the namespace of r:id and as the prefix of the relationship types, such as the
// one ending in /worksheet.
inline constexpr const char* Beziehung = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Eine Mappe mit einem Blatt (Inhalt von sheetData), geteilten Texten und einem
// Datumsformat (Stil 1).
inline std::string mappe_aus(const std::string& zeilen, const std::vector<std::string>& texte) {
  auto zip = zip_archiv::ZipSchreiber::neu();
  if (!zip) abbruch(zip.error().meldung);
  std::string sst = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + Haupt + "\">";
  // The texts go in without escaping, so callers must not pass a bare < or &; the same goes for
  // zeilen. A cell refers to a shared text by its position in this list, counted from 0.
  for (const auto& t : texte) sst += "<si><t>" + t + "</t></si>";
  sst += "</sst>";
  // The parts refer to each other: r:id="rId1" in the workbook must match the Id of the
  // relationship that leads to worksheets/sheet1.xml.
  const std::vector<std::pair<std::string, std::string>> teile{
      {"xl/workbook.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + Haupt +
                              "\" xmlns:r=\"" + Beziehung +
                              "\"><sheets><sheet name=\"Klasse\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                   "Type=\"") +
           Beziehung + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + Beziehung +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + Beziehung +
           "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"") + Haupt +
                            "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/sheet1.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + Haupt +
                                       "\"><sheetData>" + zeilen + "</sheetData></worksheet>"},
  };
  for (const auto& [name, inhalt] : teile) {
    if (auto f = zip->fuege_hinzu(name, inhalt); !f) abbruch(f.error().meldung);
  }
  // Finishes the archive and returns its bytes, so it has to follow the last part added.
  auto bytes = zip->abschliessen();
  if (!bytes) abbruch(bytes.error().meldung);
  return std::move(*bytes);
}

// Dieselbe Liste als Arbeitsmappe: Texte eingebettet, Geburtsjahr als Zahl.
inline std::string xlsx_liste(std::size_t zeilen, int jahr) {
  // With inlineStr the text stands in the cell itself, which is why the list of shared texts stays
  // empty in the call at the end.
  auto text = [](const std::string& ref, const std::string& t) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  std::string xml = "<row r=\"1\">" + text("A1", "Vorname") + text("B1", "Nachname") + text("C1", "Klasse") +
                    text("D1", "Geschlecht") + text("E1", "Geburtsjahr") + "</row>";
  for (std::size_t i = 0; i < zeilen; ++i) {
    // Sheet rows count from 1 and the header takes the first, so i = 0 lands in row 2. The year
    // cell has no type attribute and is therefore read as a number.
    const std::string r = std::to_string(i + 2);
    xml += "<row r=\"" + r + "\">" + text("A" + r, "Name" + std::to_string(i % 50)) +
           text("B" + r, "M\xC3\xBCller" + std::to_string(i)) + text("C" + r, std::to_string(5 + i % 6) + "a") +
           text("D" + r, geschlecht(i)) + "<c r=\"E" + r + "\"><v>" +
           std::to_string(jahr - 8 - static_cast<int>(i % 6)) + "</v></c></row>";
  }
  return mappe_aus(xml, {});
}

// Dieselbe Liste als CSV und als Arbeitsmappe, mit dem Ziel des Verhaeltnisses je Weg.
struct Importliste {
  // name and datei point to string literals, so copies of the struct stay valid without owning
  // them.
  const char* name;
  const char* datei;
  std::string bytes;
  bool mappe;
  // Upper target for the ratio of the timed path to the raw work; it differs per format because
  // the raw work does too.
  double ziel;
};
inline std::vector<Importliste> importlisten(std::size_t zeilen, int jahr, double ziel_csv, double ziel_xlsx) {
  std::vector<Importliste> listen;
  listen.push_back({"CSV", "liste.csv", csv_liste(zeilen, jahr), false, ziel_csv});
  listen.push_back({"XLSX", "liste.xlsx", xlsx_liste(zeilen, jahr), true, ziel_xlsx});
  return listen;
}

// Zeilen und Felder finden, mehr nicht.
inline std::size_t roh_csv(std::string_view bytes) {
  // Lives outside the loop and is only cleared per line, so its memory is reused and the loop
  // rarely allocates.
  std::vector<std::string_view> felder;
  std::size_t anzahl = 0;
  const char* p = bytes.data();
  const char* const ende = p + bytes.size();
  while (p < ende) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(ende - p)));
    // A last line without a line feed ends at the end of the data and is still counted.
    const char* zeilenende = lf == nullptr ? ende : lf;
    felder.clear();
    const char* feld = p;
    while (const char* s = static_cast<const char*>(std::memchr(feld, ';', static_cast<std::size_t>(zeilenende - feld)))) {
      felder.emplace_back(feld, static_cast<std::size_t>(s - feld));
      feld = s + 1;
    }
    // The rest after the last semicolon is always a field, even an empty one: "a;b" gives 2, "a;"
    // also 2. With five columns, 2000 rows and the header come to 10005.
    felder.emplace_back(feld, static_cast<std::size_t>(zeilenende - feld));
    anzahl += felder.size();
    p = zeilenende + 1;
  }
  return anzahl;
}

// expat still has to split the markup, check it and make the calls; the empty bodies only leave
// out any use of the result.
inline void XMLCALL leer_beginn(void*, const XML_Char*, const XML_Char**) {}
inline void XMLCALL leer_ende(void*, const XML_Char*) {}
inline void XMLCALL leer_text(void*, const XML_Char*, int) {}

// Jeden Teil entpacken, das Blatt durch expat; gibt die entpackten Bytes.
inline std::size_t roh_xlsx(const std::string& bytes) {
  zip_error_t fehler;
  zip_error_init(&fehler);
  // The 0 means libzip neither copies nor frees the buffer, so bytes must stay unchanged until the
  // archive is discarded.
  zip_source_t* quelle = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &fehler);
  zip_t* archiv = quelle != nullptr ? zip_open_from_source(quelle, ZIP_RDONLY, &fehler) : nullptr;
  if (archiv == nullptr) abbruch("zip_open_from_source");
  std::size_t entpackt = 0;
  std::vector<char> puffer(65536);
  const zip_int64_t anzahl = zip_get_num_entries(archiv, 0);
  for (zip_int64_t i = 0; i < anzahl; ++i) {
    // Only sheets get a parser; the other parts are unpacked and counted.
    const bool blatt = std::string_view(zip_get_name(archiv, static_cast<zip_uint64_t>(i), 0)).starts_with("xl/worksheets/");
    XML_Parser parser = blatt ? XML_ParserCreate("UTF-8") : nullptr;
    if (parser != nullptr) {
      XML_SetElementHandler(parser, leer_beginn, leer_ende);
      XML_SetCharacterDataHandler(parser, leer_text);
    }
    zip_file_t* eintrag = zip_fopen_index(archiv, static_cast<zip_uint64_t>(i), 0);
    if (eintrag == nullptr) abbruch("zip_fopen_index");
    for (;;) {
      const zip_int64_t n = zip_fread(eintrag, puffer.data(), puffer.size());
      // Has to come before the cast, which would turn -1 into a huge size.
      if (n < 0) abbruch("zip_fread");
      entpackt += static_cast<std::size_t>(n);
      // The read that returns 0 bytes is passed on as the final piece, so expat can report a
      // document that breaks off. That is why the loop ends only after this call.
      if (parser != nullptr && XML_Parse(parser, puffer.data(), static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        abbruch("expat");
      }
      if (n == 0) break;
    }
    zip_fclose(eintrag);
    if (parser != nullptr) XML_ParserFree(parser);
  }
  // Closes the archive without writing and releases the source with it, so quelle needs no call of
  // its own.
  zip_discard(archiv);
  zip_error_fini(&fehler);
  return entpackt;
}

}  // namespace import_roh
