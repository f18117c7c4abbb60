/*
 * Turns the bytes of an XLSX or XLSM workbook into rows of cell values and tells which sheet they
 * came from. The bytes are opened twice: first as a bare archive whose parts are unpacked and
 * counted against the limits, then by the workbook reader, and this order keeps oversized archives
 * away from the XML. The archive view also yields the number of the active sheet, where a failure
 * merely falls back to the first one. Cells then arrive one by one, are checked against the sheet
 * limits, converted and stored. Other failures end the run with an ImportFehler and no partial
 * table.
 */
#include "kadu-kern/import/xlsx_import.hpp"

#include "kadu-kern/intern/kalender.hpp"
#include "kadu-kern/runden.hpp"
#include "plattform/text/text.hpp"
#include "plattform/xlsx-leser/xlsx_leser.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace kadu_kern {

namespace {

constexpr std::size_t Lesestueck = 8192;
constexpr std::uint64_t MappeLesen = 4 << 20;  // so viel von xl/workbook.xml fuer das aktive Blatt
constexpr std::int64_t MsJeTag = 86400000;
// Below this bound a double holds every whole number exactly (gaps start above 2^53, about
// 9.007e15), so the cast to int64 in als_zellwert loses nothing.
constexpr double Ganzzahlgrenze = 1e15;

// Zaehlt jeden Teil entpackt, in Stuecken und nie ueber die Grenze hinaus.
std::expected<void, ImportFehler> miss_teile(const zip_archiv::ZipLeser& zip) {
  std::array<char, Lesestueck> puffer{};
  std::uint64_t gesamt = 0;
  for (std::uint64_t i = 0; i < zip.anzahl(); ++i) {
    auto eintrag = zip.oeffne_eintrag(i);
    if (!eintrag) return std::unexpected(ImportFehler::archiv(eintrag.error().meldung));
    std::uint64_t bytes = 0;
    // Ein Byte mehr als erlaubt genuegt, um einen zu grossen Teil zu erkennen.
    while (bytes <= XlsxHoechsteBytesJeTeil) {
      // The last request shrinks to what is left up to the limit plus one. After exactly 64 MiB it
      // asks for 1 byte: if that arrives the part is too large, if 0 comes back the part just
      // fits.
      const std::size_t wunsch = static_cast<std::size_t>(std::min<std::uint64_t>(Lesestueck, XlsxHoechsteBytesJeTeil + 1 - bytes));
      auto n = eintrag->lies(std::span(puffer.data(), wunsch));
      if (!n) return std::unexpected(ImportFehler::archiv(n.error().meldung));
      if (*n == 0) break;
      bytes += *n;
    }
    gesamt += bytes;
    // The sum is tested after each part, so at most 128 MiB plus one more part is unpacked before
    // the run stops. Two parts of 64 MiB pass, a single further byte in a third does not.
    if (bytes > XlsxHoechsteBytesJeTeil || gesamt > XlsxHoechsteBytesGesamt) {
      return std::unexpected(ImportFehler::zu_gross());
    }
  }
  return {};
}

// Die Nummer des aktiven Blatts aus dem rohen Text der Mappe; 0 bei jedem Hindernis.
std::uint64_t aktives_blatt(const zip_archiv::ZipLeser& zip) {
  const auto index = zip.finde("xl/workbook.xml");
  // 0 is also the number of the first sheet, so the caller cannot tell an obstacle from a workbook
  // whose first sheet is active.
  if (!index) return 0;
  auto eintrag = zip.oeffne_eintrag(*index);
  if (!eintrag) return 0;
  std::string text;
  std::array<char, Lesestueck> puffer{};
  while (text.size() < MappeLesen) {
    auto n = eintrag->lies(std::span(puffer.data(), std::min<std::size_t>(puffer.size(), MappeLesen - text.size())));
    if (!n) return 0;
    if (*n == 0) break;
    text.append(puffer.data(), *n);
  }
  if (!textregeln::ist_utf8(text)) return 0;
  const auto anfang = text.find("<workbookView");
  if (anfang == std::string::npos) return 0;
  const auto ende = text.find('>', anfang);
  if (ende == std::string::npos) return 0;
  const std::string_view element = std::string_view(text).substr(anfang, ende - anfang);
  constexpr std::string_view Merkmal = "activeTab=\"";
  // The element is cut at white space and each piece compared from its start, so an attribute
  // whose name merely ends in activeTab does not match. From <workbookView activeTab="2"/> comes
  // the piece activeTab="2"/, and stripping the prefix and the trailing quote and slash leaves 2.
  for (std::size_t pos = 0; pos < element.size();) {
    const auto stueck_ende = std::min(element.find_first_of(" \t\r\n", pos), element.size());
    std::string_view stueck = element.substr(pos, stueck_ende - pos);
    pos = stueck_ende + 1;
    if (!stueck.starts_with(Merkmal)) continue;
    stueck.remove_prefix(Merkmal.size());
    while (!stueck.empty() && (stueck.back() == '"' || stueck.back() == '/')) stueck.remove_suffix(1);
    if (stueck.empty()) return 0;
    std::uint64_t wert = 0;
    for (const char c : stueck) {
      // The bound is tested before multiplying, because a wrapped uint64 could land on the number
      // of a sheet that exists. A value that does not fit gives 0, like a character that is no
      // digit.
      if (c < '0' || c > '9' || wert > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return 0;
      wert = wert * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return wert;  // das erste passende Stueck zaehlt
  }
  return 0;
}

// Die Zahl mit fuehrenden Nullen auf so viele Stellen.
std::string stellig(std::uint64_t wert, std::size_t stellen) {
  std::string text = std::to_string(wert);
  // Only pads, never cuts: 7 on two places becomes "07", 123 stays "123".
  if (text.size() < stellen) text.insert(0, stellen - text.size(), '0');
  return text;
}

// Expects 0 to 86399999; a negative value would turn huge in the unsigned casts. Milliseconds
// appear only when present, and then with six decimals: 30600500 gives "08:30:00.500000", 30600000
// gives "08:30:00".
std::string uhrzeit(std::int64_t ms_des_tages) {
  const auto sekunden = static_cast<std::uint64_t>(ms_des_tages / 1000);
  const auto ms = static_cast<std::uint64_t>(ms_des_tages % 1000);
  std::string text = stellig(sekunden / 3600, 2) + ":" + stellig(sekunden / 60 % 60, 2) + ":" + stellig(sekunden % 60, 2);
  if (ms != 0) text += "." + stellig(ms, 3) + "000";
  return text;
}

// Tage seit dem Beginn des Datumssystems als Zeit, Datum oder (weit ausserhalb
// des Kalenders) als Zahl.
Zellwert datum_zeit(double tage, bool datum1904) {
  // A value below one day is a time without a date: 0.3541666667 becomes "08:30:00". If rounding
  // reaches the full 86400000 ms, "24:00:00" would be no valid time, so the value goes on to the
  // date branch and becomes midnight of the next day.
  if (tage >= 0.0 && tage < 1.0) {
    const double ms = std::round(tage * static_cast<double>(MsJeTag));  // Haelften von null weg
    if (ms < static_cast<double>(MsJeTag)) return zelle::Text{uhrzeit(static_cast<std::int64_t>(ms))};
  }
  // The 1904 system starts 1462 days later, so its day 1 is day 1463 here, 1904-01-02.
  double wert = datum1904 ? tage + 1462.0 : tage;
  // Die Tagesnummern des Systems 1900 zaehlen einen 29. 2. 1900, den es nie gab.
  if (wert < 60.0) wert += 1.0;
  const double ms = std::round(wert * static_cast<double>(MsJeTag));
  // Erst pruefen, dann umwandeln: eine Gleitkommazahl ausserhalb des int64 waere undefiniert.
  if (!std::isfinite(ms) || std::fabs(ms) >= 9e18) return zelle::Text{kuerzester_dezimaltext(tage)};
  const auto gesamt = static_cast<std::int64_t>(ms);
  // Division truncates towards zero, so a negative remainder is moved into the day before. For
  // tage = -1.25 in the 1900 system wert is -0.25, which gives day 0 and -21600000 ms, corrected
  // to day -1 and 18:00:00.
  std::int64_t tag = gesamt / MsJeTag;
  std::int64_t rest = gesamt % MsJeTag;
  if (rest < 0) {
    rest += MsJeTag;
    --tag;
  }
  // Day 0 is 1899-12-30, which suits day numbers from 61 on: 42493 is 2016-05-03. Smaller ones
  // were raised by 1 above, so day 1 is 1900-01-01, and days 59 and 60 both fall on 1900-02-28.
  const intern::Kalendertag kalender = intern::kalendertag(tag + intern::tage_seit_1970(1899, 12, 30));
  // Jahre 0 bis 9999 haben vier Stellen; alles weiter draussen ist kein Datum mehr.
  if (kalender.jahr < 0 || kalender.jahr > 9999) return zelle::Text{kuerzester_dezimaltext(tage)};
  return zelle::Datum{stellig(static_cast<std::uint64_t>(kalender.jahr), 4) + "-" + stellig(kalender.monat, 2) + "-" +
                          stellig(kalender.tag, 2) + " " + uhrzeit(rest),
                      kalender.jahr};
}

std::string_view fehlertext(xlsx_leser::Fehlerwert art) {
  switch (art) {
    case xlsx_leser::Fehlerwert::Div0: return "#DIV/0!";
    case xlsx_leser::Fehlerwert::NA: return "#N/A";
    case xlsx_leser::Fehlerwert::Name: return "#NAME?";
    case xlsx_leser::Fehlerwert::Null: return "#NULL!";
    case xlsx_leser::Fehlerwert::Num: return "#NUM!";
    case xlsx_leser::Fehlerwert::Ref: return "#REF!";
    case xlsx_leser::Fehlerwert::Value: return "#VALUE!";
    case xlsx_leser::Fehlerwert::Daten: return "#DATA!";
  }
  // Reached only by a value outside the listed enumerators.
  return "#N/A";
}

// Joins several lambdas into one overload set for std::visit. An alternative that no lambda
// accepts fails to compile, so a new cell type cannot be forgotten.
template <class... F>
struct Besucher : F... {
  using F::operator()...;
};

// Takes the value by copy or move and visits it through non-const references, so that the strings
// can be moved out. Each lambda names Zellwert as its result because std::visit needs one common
// return type.
Zellwert als_zellwert(xlsx_leser::Wert wert) {
  namespace w = xlsx_leser::wert;
  return std::visit(Besucher{
                        [](w::Zahl& z) -> Zellwert {
                          // 7.0 becomes Ganzzahl 7, 7.5 stays Zahl. NaN fails the first comparison
                          // and infinity the second, so neither reaches the cast.
                          if (std::trunc(z.wert) == z.wert && std::fabs(z.wert) < Ganzzahlgrenze) {
                            return zelle::Ganzzahl{static_cast<std::int64_t>(z.wert)};
                          }
                          return zelle::Zahl{z.wert};
                        },
                        [](w::Text& t) -> Zellwert { return zelle::Text{std::move(t.wert)}; },
                        [](w::IsoText& t) -> Zellwert { return zelle::Text{std::move(t.wert)}; },
                        [](w::Wahrheitswert& b) -> Zellwert { return zelle::Wahrheitswert{b.wert}; },
                        [](w::Fehler& f) -> Zellwert { return zelle::Text{std::string(fehlertext(f.art))}; },
                        [](w::DatumZeit& d) -> Zellwert { return datum_zeit(d.tage, d.datum1904); },
                    },
                    wert);
}

}  // namespace

std::expected<Tabelle, ImportFehler> lies_xlsx(std::string_view bytes) {
  auto gelesen = lies_xlsx_blatt(bytes);
  if (!gelesen) return std::unexpected(std::move(gelesen.error()));
  return std::move(gelesen->tabelle);
}

std::expected<XlsxBlatt, ImportFehler> lies_xlsx_blatt(std::string_view bytes) {
  auto zip = zip_archiv::ZipLeser::oeffne(bytes);
  if (!zip) return std::unexpected(ImportFehler::archiv(zip.error().meldung));
  if (zip->anzahl() > XlsxHoechsteTeile) return std::unexpected(ImportFehler::zu_viele_teile());
  // Must stay ahead of Arbeitsmappe::oeffne, which works on the same bytes: only after this have
  // the unpacked sizes been held against the limits.
  if (auto gemessen = miss_teile(*zip); !gemessen) return std::unexpected(gemessen.error());

  auto mappe = xlsx_leser::Arbeitsmappe::oeffne(bytes);
  if (!mappe) return std::unexpected(ImportFehler::arbeitsmappe(mappe.error().text));
  const auto& namen = mappe->blattnamen();
  if (namen.empty()) return std::unexpected(ImportFehler::kein_tabellenblatt());
  const std::uint64_t aktiv = aktives_blatt(*zip);
  // A number beyond the last sheet selects the first one; with three sheets, 3 leads to index 0.
  const std::size_t gewaehlt = aktiv < namen.size() ? static_cast<std::size_t>(aktiv) : 0;
  const std::string& blatt = namen[gewaehlt];

  auto zellen = mappe->zellen(blatt, {.text_bytes = XlsxHoechsteTextbytes});
  if (!zellen) return std::unexpected(ImportFehler::arbeitsmappe(zellen.error().text));
  Tabelle tabelle;
  for (;;) {
    auto zelle = zellen->naechste();
    // Two levels: a missing outer value is a read error, an empty inner one the end of the sheet.
    // Too much text gets its own error, so it can be told apart from a damaged workbook.
    if (!zelle) {
      if (zelle.error().art == xlsx_leser::FehlerArt::ZuVielText) return std::unexpected(ImportFehler::zu_viel_text());
      return std::unexpected(ImportFehler::arbeitsmappe(zelle.error().text));
    }
    if (!*zelle) break;
    // Erst der Wert, dann die Grenzen: eine nur formatierte Zelle zaehlt nie.
    if ((*zelle)->zeile > XlsxHoechsteZeile || (*zelle)->spalte > XlsxHoechsteSpalte) {
      return std::unexpected(ImportFehler::tabelle_zu_gross());
    }
    const auto zeile = static_cast<std::size_t>((*zelle)->zeile);
    // Grows only after the limit check, so a cell in a far row cannot force a huge allocation.
    // Skipped rows come into being empty: a first cell in row index 4 makes five rows.
    if (tabelle.size() <= zeile) tabelle.resize(zeile + 1);
    tabelle[zeile].setze(static_cast<std::uint32_t>((*zelle)->spalte), als_zellwert(std::move((*zelle)->wert)));
  }
  XlsxBlatt ergebnis{std::move(tabelle), blatt, aktiv < namen.size(), {}};
  for (std::size_t i = 0; i < namen.size(); ++i) {
    // Compares positions, not names, so exactly the sheet that was read is left out.
    if (i != gewaehlt) ergebnis.andere.push_back(namen[i]);
  }
  return ergebnis;
}

}  // namespace kadu_kern
