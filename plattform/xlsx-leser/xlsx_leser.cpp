/*
 * Reads an xlsx workbook from a ZIP archive and hands out the cells of one sheet at a time,
 * without loading the whole sheet. Opening parses the workbook part, its relationships, the styles
 * and the shared strings in that order, since relationship targets locate the later parts. The
 * results that cells depend on go into a shared Mappendaten, which keeps them alive for readers
 * that outlast the workbook object. For each part an expat parser forwards events to an XmlLeser
 * subclass, and a handler stops parsing by setting abbruch. Zellenleser::naechste feeds the sheet
 * XML in chunks only until BlattLeser has queued a cell.
 */
#include "plattform/xlsx-leser/xlsx_leser.hpp"

#include "plattform/text/text.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <span>
#include <type_traits>
#include <utility>

namespace xlsx_leser {

namespace {

// Trennt bei der Namensraum-Verarbeitung von expat URI und lokalen Namen; ein
// Leerzeichen kommt in keinem URI vor.
constexpr XML_Char Namenstrenner = ' ';
// Bytes unpacked and parsed per step. fuettere casts the chunk size to int for expat, so this must
// stay within the int range.
constexpr std::size_t Lesestueck = 65536;
// Saturation value for row, column and number arithmetic: values too large stick here instead of
// wrapping round to a small, plausible one.
constexpr std::uint64_t Groesster = std::numeric_limits<std::uint64_t>::max();

Fehler fehler(FehlerArt art, std::string text) { return Fehler{art, std::move(text)}; }

std::string in_anfuehrung(std::string_view text) { return "„" + std::string(text) + "“"; }

// With namespace processing expat reports names as "URI local". Cutting after the last separator
// makes the handlers independent of the prefix a file chose; a name without a namespace is
// returned whole. The view points into expat's buffer and is valid only during the callback.
std::string_view lokal(const XML_Char* name) {
  const std::string_view n(name);
  const auto trenner = n.rfind(Namenstrenner);
  return trenner == std::string_view::npos ? n : n.substr(trenner + 1);
}

// Der Wert des Attributs mit diesem lokalen Namen; mit_namensraum verlangt ein
// Attribut aus einem Namensraum (r:id), sonst eines ohne.
std::optional<std::string_view> attribut(const XML_Char** attribute, std::string_view name,
                                         bool mit_namensraum = false) {
  // expat passes names and values alternately and ends the list with a null pointer, hence the
  // step of two.
  for (std::size_t i = 0; attribute[i] != nullptr; i += 2) {
    const std::string_view voll(attribute[i]);
    const bool hat_namensraum = voll.find(Namenstrenner) != std::string_view::npos;
    if (hat_namensraum == mit_namensraum && lokal(attribute[i]) == name) return std::string_view(attribute[i + 1]);
  }
  return std::nullopt;
}

bool ist_xml_leerraum(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view ohne_leerraum(std::string_view text) {
  while (!text.empty() && ist_xml_leerraum(text.front())) text.remove_prefix(1);
  while (!text.empty() && ist_xml_leerraum(text.back())) text.remove_suffix(1);
  return text;
}

// Eine Dezimalzahl ohne Vorzeichen; sehr grosse bleiben beim groessten Wert stehen.
std::optional<std::uint64_t> lies_zahl(std::string_view text) {
  text = ohne_leerraum(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t wert = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto ziffer = static_cast<std::uint64_t>(c - '0');
    // The test is rearranged so that it cannot overflow itself. Once the maximum is reached the
    // condition holds for each further digit, so the value stays there, while a later non-digit
    // still rejects the text.
    wert = wert > (Groesster - ziffer) / 10 ? Groesster : wert * 10 + ziffer;
  }
  return wert;
}

// "B3" ergibt Zeile 2, Spalte 1.
std::optional<std::pair<std::uint64_t, std::uint64_t>> lies_bezug(std::string_view bezug) {
  std::size_t i = 0;
  std::uint64_t spalte = 0;
  while (i < bezug.size() && ((bezug[i] >= 'A' && bezug[i] <= 'Z') || (bezug[i] >= 'a' && bezug[i] <= 'z'))) {
    // The low five bits of an ASCII letter are its position in the alphabet in either case.
    // Columns are base 26 without a zero digit: "AB12" gives 1, then 1 * 26 + 2 = 28, and so the
    // zero-based column 27 in row 11.
    const auto buchstabe = static_cast<std::uint64_t>((bezug[i] & 0x1F));  // A und a ergeben 1
    spalte = spalte > (Groesster - buchstabe) / 26 ? Groesster : spalte * 26 + buchstabe;
    ++i;
  }
  if (i == 0) return std::nullopt;
  const auto zeile = lies_zahl(bezug.substr(i));
  // lies_zahl trims whitespace, so the character right after the letters is checked separately;
  // otherwise "B 3" would pass as B3. Row 0 is refused because the subtraction below would wrap.
  if (!zeile || *zeile == 0 || bezug.size() == i || bezug[i] < '0' || bezug[i] > '9') return std::nullopt;
  return std::pair{*zeile - 1, spalte - 1};
}

// ---------------------------------------------------------------- XML

struct ParserFrei {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFrei>;

// Die Rueckrufe eines Teils. Ein Rueckruf, der abbrechen will, setzt abbruch.
class XmlLeser {
 public:
  virtual ~XmlLeser() = default;
  virtual void beginn(std::string_view name, const XML_Char** attribute) = 0;
  virtual void ende(std::string_view name) = 0;
  virtual void zeichen(std::string_view) {}

  std::optional<Fehler> abbruch;
  std::exception_ptr ausnahme;  // an der C-Grenze gefangen, nach XML_Parse neu geworfen
};

// Ruft f auf und haelt den Parser an, wenn f eine Ausnahme wirft oder abbrechen will.
template <class F>
void rufe(XML_Parser parser, XmlLeser& leser, F&& f) {
  // expat may still deliver a few callbacks after XML_StopParser, for example the end of an empty
  // element. Ignoring them keeps the first error from being overwritten and the handler from
  // running in a half-finished state.
  if (leser.abbruch || leser.ausnahme) return;
  try {
    f();
  } catch (...) {
    // An exception must not unwind through the C frames of expat. It is parked here and fuettere
    // throws it again once XML_Parse has returned.
    leser.ausnahme = std::current_exception();
  }
  // XML_FALSE makes the stop final rather than resumable, so XML_Parse returns an error status.
  if (leser.abbruch || leser.ausnahme) XML_StopParser(parser, XML_FALSE);
}

// Bundles what the C callbacks need behind their single user data pointer. leser is not owned and
// must outlive the parser.
struct Xml {
  Parser parser;
  XmlLeser* leser = nullptr;
  std::string teil;  // fuer Fehlertexte
};

void XMLCALL beginn_rueckruf(void* daten, const XML_Char* name, const XML_Char** attribute) {
  auto* xml = static_cast<Xml*>(daten);
  rufe(xml->parser.get(), *xml->leser, [&] { xml->leser->beginn(lokal(name), attribute); });
}

void XMLCALL ende_rueckruf(void* daten, const XML_Char* name) {
  auto* xml = static_cast<Xml*>(daten);
  rufe(xml->parser.get(), *xml->leser, [&] { xml->leser->ende(lokal(name)); });
}

void XMLCALL zeichen_rueckruf(void* daten, const XML_Char* text, int laenge) {
  auto* xml = static_cast<Xml*>(daten);
  rufe(xml->parser.get(), *xml->leser,
       [&] { xml->leser->zeichen(std::string_view(text, static_cast<std::size_t>(laenge))); });
}

// Refusing the declaration at its start means no entity defined in the document is ever expanded,
// which rules out exponential growth through nested entities.
void XMLCALL doctype_rueckruf(void* daten, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* xml = static_cast<Xml*>(daten);
  rufe(xml->parser.get(), *xml->leser, [&] {
    xml->leser->abbruch = fehler(FehlerArt::Doctype, in_anfuehrung(xml->teil) +
                                                         " enthält eine DOCTYPE-Deklaration; solche Dateien "
                                                         "werden nicht gelesen.");
  });
}

// The Xml object lives on the heap because expat keeps its raw address as user data. Returning it
// by value could move it and leave the callbacks with a dangling pointer.
std::unique_ptr<Xml> neuer_parser(XmlLeser& leser, std::string teil) {
  auto xml = std::make_unique<Xml>();
  xml->parser.reset(XML_ParserCreateNS("UTF-8", Namenstrenner));
  // expat reports failed allocation by returning null, which is turned into the usual C++
  // exception.
  if (!xml->parser) throw std::bad_alloc();
  xml->leser = &leser;
  xml->teil = std::move(teil);
  XML_SetUserData(xml->parser.get(), xml.get());
  XML_SetElementHandler(xml->parser.get(), beginn_rueckruf, ende_rueckruf);
  XML_SetCharacterDataHandler(xml->parser.get(), zeichen_rueckruf);
  XML_SetStartDoctypeDeclHandler(xml->parser.get(), doctype_rueckruf);
  // Externe Entitaeten werden nie geladen; ohne DOCTYPE gibt es auch keine eigenen.
  XML_SetParamEntityParsing(xml->parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  return xml;
}

// Gibt dem Parser ein Stueck; ende: das letzte.
Ergebnis<void> fuettere(Xml& xml, std::string_view stueck, bool ende) {
  const auto status = XML_Parse(xml.parser.get(), stueck.data(), static_cast<int>(stueck.size()), ende);
  // The order of these checks matters. After a stop by a handler the status is an error too, so
  // testing it first would replace the real cause with expat's generic message about an aborted
  // parse. abbruch stays set, so feeding the same parser again returns the same error.
  if (xml.leser->ausnahme) std::rethrow_exception(xml.leser->ausnahme);
  if (xml.leser->abbruch) return std::unexpected(*xml.leser->abbruch);
  if (status != XML_STATUS_OK) {
    const auto code = XML_GetErrorCode(xml.parser.get());
    return std::unexpected(fehler(
        FehlerArt::Xml, "Fehler im XML von " + in_anfuehrung(xml.teil) + " (Zeile " +
                            std::to_string(XML_GetCurrentLineNumber(xml.parser.get())) + "): " + XML_ErrorString(code)));
  }
  return {};
}

Fehler zip_fehler(const zip_archiv::ZipFehler& f) { return fehler(FehlerArt::Zip, f.meldung); }

// Liest einen Teil des Archivs ganz durch den Leser, in Stuecken.
Ergebnis<void> lies_teil(const zip_archiv::ZipLeser& zip, std::uint64_t index, const std::string& name,
                         XmlLeser& leser) {
  auto eintrag = zip.oeffne_eintrag(index);
  if (!eintrag) return std::unexpected(zip_fehler(eintrag.error()));
  auto xml = neuer_parser(leser, name);
  std::array<char, Lesestueck> puffer{};
  for (;;) {
    auto n = eintrag->lies(puffer);
    if (!n) return std::unexpected(zip_fehler(n.error()));
    // A read of zero bytes marks the end of the entry and is still passed on as the final chunk.
    // Only then does expat notice unclosed elements or a part with no root element.
    if (auto gefuettert = fuettere(*xml, std::string_view(puffer.data(), *n), *n == 0); !gefuettert) {
      return gefuettert;
    }
    if (*n == 0) return {};
  }
}

// ---------------------------------------------------------------- Teile der Mappe

struct Beziehung {
  std::string id;
  std::string ziel;
  std::string typ;
};

// Collects relationships in document order. Missing attributes become empty strings instead of
// dropping the entry, so users of the list must treat an empty id as no match.
class BeziehungsLeser : public XmlLeser {
 public:
  std::vector<Beziehung> beziehungen;

  void beginn(std::string_view name, const XML_Char** a) override {
    if (name != "Relationship") return;
    beziehungen.push_back({std::string(attribut(a, "Id").value_or("")), std::string(attribut(a, "Target").value_or("")),
                           std::string(attribut(a, "Type").value_or(""))});
  }
  void ende(std::string_view) override {}
};

struct Blatt {
  std::string name;
  std::string beziehung;
};

// Takes the sheets in workbook order and the date system flag. The plain name attribute and the
// namespaced id are looked up differently, because r:id carries a namespace and name does not.
class MappenLeser : public XmlLeser {
 public:
  std::vector<Blatt> blaetter;
  bool datum1904 = false;

  void beginn(std::string_view name, const XML_Char** a) override {
    if (name == "workbookPr") {
      const auto wert = attribut(a, "date1904");
      datum1904 = wert == "1" || wert == "true";
    } else if (name == "sheet") {
      blaetter.push_back({std::string(attribut(a, "name").value_or("")), std::string(attribut(a, "id", true).value_or(""))});
    }
  }
  void ende(std::string_view) override {}
};

// Gathers the two tables that decide whether a cell style shows a date: format codes by number,
// and the number used by each cell format. The flags restrict both to their own section, because
// numFmt also occurs in differential formats and xf also in cellStyleXfs; counting those xf would
// shift the indices that cells refer to.
class FormatLeser : public XmlLeser {
 public:
  std::map<std::uint32_t, std::string> formatcodes;
  std::vector<std::uint32_t> zellformate;  // numFmtId je Eintrag von cellXfs

  void beginn(std::string_view name, const XML_Char** a) override {
    if (name == "numFmts") {
      in_formaten_ = true;
    } else if (name == "cellXfs") {
      in_zellformaten_ = true;
    } else if (name == "numFmt" && in_formaten_) {
      const auto nummer = lies_zahl(attribut(a, "numFmtId").value_or(""));
      if (nummer && *nummer <= std::numeric_limits<std::uint32_t>::max()) {
        formatcodes[static_cast<std::uint32_t>(*nummer)] = std::string(attribut(a, "formatCode").value_or(""));
      }
    } else if (name == "xf" && in_zellformaten_) {
      const auto nummer = lies_zahl(attribut(a, "numFmtId").value_or("0"));
      // An entry is added even when its number is unreadable or too large, with the maximum as
      // placeholder. Skipping it would assign the formats after it to the wrong cells.
      zellformate.push_back(nummer && *nummer <= std::numeric_limits<std::uint32_t>::max()
                                ? static_cast<std::uint32_t>(*nummer)
                                : std::numeric_limits<std::uint32_t>::max());
    }
  }
  void ende(std::string_view name) override {
    if (name == "numFmts") in_formaten_ = false;
    if (name == "cellXfs") in_zellformaten_ = false;
  }

 private:
  bool in_formaten_ = false;
  bool in_zellformaten_ = false;
};

// Sammelt den Text eines si- oder is-Elements: alle t, auch in Laeufen r, ohne die
// phonetischen Laeufe rPh.
class TextSammler {
 public:
  void beginn(std::string_view name) {
    if (name == "rPh") ++in_phonetik_;
    // Depth counters instead of flags let text count exactly while at least one t is open and no
    // rPh is.
    if (name == "t") ++in_t_;
  }
  void ende(std::string_view name) {
    if (name == "rPh" && in_phonetik_ > 0) --in_phonetik_;
    if (name == "t" && in_t_ > 0) --in_t_;
  }
  void zeichen(std::string_view text) {
    if (in_t_ > 0 && in_phonetik_ == 0) text_.append(text);
  }
  // Hands over the collected text with _xHHHH_ escapes resolved and resets the collector for the
  // next element, so it must be called once at the end of each si or is.
  std::string nimm() {
    // Ohne _x bleibt der Text, wie er ist: nicht kopieren, er kann viele Megabyte haben.
    std::string t = text_.find("_x") == std::string::npos ? std::move(text_) : entschluessele_xstring(text_);
    // A moved-from string has an unspecified content, so it is cleared explicitly before the next
    // text is appended.
    text_.clear();
    in_t_ = 0;
    in_phonetik_ = 0;
    return t;
  }

 private:
  std::string text_;
  int in_t_ = 0;
  int in_phonetik_ = 0;
};

// Geteilte Texte eng gepackt: ein Blatt aus lauter leeren Eintraegen soll nicht je
// Eintrag einen eigenen String kosten.
class GeteilteTexte {
 public:
  void fuege_an(std::string_view text) {
    alle_.append(text);
    enden_.push_back(alle_.size());
  }
  std::size_t anzahl() const { return enden_.size(); }
  // Requires i < anzahl(). The view points into the common string and becomes invalid when
  // fuege_an makes it grow.
  std::string_view text(std::size_t i) const {
    const std::size_t anfang = i == 0 ? 0 : enden_[i - 1];
    return std::string_view(alle_).substr(anfang, enden_[i] - anfang);
  }

 private:
  std::string alle_;
  std::vector<std::size_t> enden_;
};

class TextLeser : public XmlLeser {
 public:
  GeteilteTexte texte;

  void beginn(std::string_view name, const XML_Char**) override {
    if (name == "si") {
      in_si_ = true;
      return;
    }
    if (in_si_) sammler_.beginn(name);
  }
  void ende(std::string_view name) override {
    if (name == "si") {
      // Empty entries are appended too, because cells address shared texts by position.
      texte.fuege_an(sammler_.nimm());
      in_si_ = false;
      return;
    }
    if (in_si_) sammler_.ende(name);
  }
  void zeichen(std::string_view text) override {
    if (in_si_) sammler_.zeichen(text);
  }

 private:
  bool in_si_ = false;
  TextSammler sammler_;
};

// "worksheets/sheet1.xml" liegt unter "xl/", "/xl/..." ab der Wurzel; "." und ".." aufgeloest.
std::string teilpfad(std::string_view ziel) {
  std::string voll = ziel.starts_with('/') ? std::string(ziel.substr(1)) : "xl/" + std::string(ziel);
  std::vector<std::string_view> teile;
  std::string_view rest = voll;
  while (!rest.empty()) {
    const auto schraeg = rest.find('/');
    const std::string_view stueck = rest.substr(0, schraeg);
    rest = schraeg == std::string_view::npos ? std::string_view() : rest.substr(schraeg + 1);
    if (stueck.empty() || stueck == ".") continue;
    if (stueck == "..") {
      // A ".." at the root is dropped, so the result never climbs above the archive root.
      if (!teile.empty()) teile.pop_back();
      continue;
    }
    teile.push_back(stueck);
  }
  std::string pfad;
  for (const auto& t : teile) {
    if (!pfad.empty()) pfad += '/';
    pfad += t;
  }
  return pfad;
}

// Only the end of the type URI is compared, because the transitional and strict variants of the
// format use different URI prefixes for the same kind of part.
bool typ_endet_mit(const Beziehung& b, std::string_view endung) {
  return b.typ.size() >= endung.size() && b.typ.compare(b.typ.size() - endung.size(), endung.size(), endung) == 0;
}

}  // namespace

// ---------------------------------------------------------------- oeffentlich

bool ist_datumsformat(std::uint32_t nummer, std::optional<std::string_view> formatcode) {
  // Built-in formats need not be listed in the styles part, so these numbers decide on their own,
  // and a format code passed along with them is not looked at.
  if ((nummer >= 14 && nummer <= 22) || (nummer >= 27 && nummer <= 36) || (nummer >= 45 && nummer <= 47) ||
      (nummer >= 50 && nummer <= 58)) {
    return true;
  }
  if (!formatcode) return false;
  // rest keeps only the characters that act as format symbols; literal text and most bracketed
  // parts are left out. "[h]:mm" becomes "h:mm" and counts as a date, while "[Red]0.00" becomes
  // "0.00" and does not, although "Red" contains a d.
  std::string rest;
  const std::string_view code = *formatcode;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto ende = code.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and what was collected before it decides.
      if (ende == std::string_view::npos) break;
      i = ende;
    } else if (c == '\\') {
      // Skips the escaped character as well, so a literal d after a backslash is not taken for a
      // day.
      ++i;
    } else if (c == '[') {
      const auto ende = code.find(']', i + 1);
      if (ende == std::string_view::npos) break;
      const std::string_view innen = code.substr(i + 1, ende - i - 1);
      if (innen.size() == 1 && std::string_view("hmsHMS").find(innen[0]) != std::string_view::npos) {
        rest += innen[0];
      }
      i = ende;
    } else {
      rest += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
  if (rest == "general") return false;
  return rest.find_first_of("dmyhs") != std::string::npos;
}

// Resolves escapes of the form _xHHHH_, each one UTF-16 code unit, and copies other bytes
// unchanged. Scanning runs once from left to right: "_x005F_x000D_" yields an underscore followed
// by the literal "x000D_", so an escaped escape sequence survives as text.
std::string entschluessele_xstring(std::string_view text) {
  const auto hex = [&](std::size_t pos) -> std::optional<char32_t> {
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') {
      return std::nullopt;
    }
    char32_t wert = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
      const char c = text[i];
      const int ziffer = c >= '0' && c <= '9'   ? c - '0'
                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (ziffer < 0) return std::nullopt;
      wert = wert * 16 + static_cast<char32_t>(ziffer);
    }
    return wert;
  };
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string ergebnis;
  for (std::size_t i = 0; i < text.size();) {
    const auto einheit = hex(i);
    if (!einheit) {
      ergebnis.push_back(text[i]);
      ++i;
      continue;
    }
    i += 7;
    char32_t zeichen = *einheit;
    if (zeichen >= 0xD800 && zeichen <= 0xDBFF) {
      const auto tief = hex(i);
      if (tief && *tief >= 0xDC00 && *tief <= 0xDFFF) {
        // Two escapes can form one surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The second escape is consumed only here; after a lone high half it is
        // examined again as a unit of its own.
        zeichen = 0x10000 + ((zeichen - 0xD800) << 10) + (*tief - 0xDC00);
        i += 7;
      } else {
        zeichen = 0xFFFD;
      }
    } else if (zeichen >= 0xDC00 && zeichen <= 0xDFFF) {
      // A surrogate half alone has no valid UTF-8 form and is replaced by U+FFFD.
      zeichen = 0xFFFD;
    }
    textregeln::haenge_utf8_an(ergebnis, zeichen);
  }
  return ergebnis;
}

// Was die Zellenleser von der Mappe brauchen; geteilt, damit ein Leser die Mappe
// ueberleben darf.
struct Mappendaten {
  zip_archiv::ZipLeser zip;
  GeteilteTexte texte;
  std::vector<bool> datumsformat;  // je Zellformat
  bool datum1904 = false;
};

// ---------------------------------------------------------------- Zellen

namespace {

// Turns the events of one sheet into finished cells in the queue zellen, which naechste empties.
// State is kept for the current row and the current cell; errors go through abbruch. It holds a
// reference to the workbook data, so those must outlive it.
class BlattLeser : public XmlLeser {
 public:
  BlattLeser(const Mappendaten& mappe, std::string teil, Lesegrenzen grenzen)
      : mappe_(mappe), teil_(std::move(teil)), grenzen_(grenzen) {}

  std::deque<Zelle> zellen;

  void beginn(std::string_view name, const XML_Char** a) override {
    // Inside a cell only the value elements matter. Returning here also keeps nested elements from
    // being mistaken for rows or cells.
    if (in_zelle_) {
      if (name == "v") {
        in_wert_ = true;
        hat_wert_ = true;
      } else if (name == "is") {
        in_inline_ = true;
        hat_wert_ = true;
      } else if (in_inline_) {
        sammler_.beginn(name);
      }
      return;
    }
    if (name == "row") {
      const auto r = attribut(a, "r");
      const auto nummer = r ? lies_zahl(*r) : std::nullopt;
      if (r && (!nummer || *nummer == 0)) {
        abbruch = fehler(FehlerArt::Zelle, "Ungültige Zeilennummer " + in_anfuehrung(*r) + " in " + in_anfuehrung(teil_) + ".");
        return;
      }
      // Eine Zeile ohne Nummer ist die naechste.
      zeile_ = nummer ? *nummer - 1 : !zeile_ ? 0 : *zeile_ == Groesster ? Groesster : *zeile_ + 1;
      // Cells without a reference are counted from the left again in each row.
      naechste_spalte_ = 0;
    } else if (name == "c") {
      in_zelle_ = true;
      hat_wert_ = false;
      wert_.clear();
      const auto r = attribut(a, "r");
      // An explicit reference takes precedence over the counted position and does not change
      // zeile_. After a cell C5, a cell without a reference lands in column D of the current row.
      if (r) {
        const auto bezug = lies_bezug(*r);
        if (!bezug) {
          abbruch = fehler(FehlerArt::Zelle, "Ungültiger Zellbezug " + in_anfuehrung(*r) + " in " + in_anfuehrung(teil_) + ".");
          return;
        }
        zelle_zeile_ = bezug->first;
        zelle_spalte_ = bezug->second;
        bezug_ = std::string(*r);
      } else {
        zelle_zeile_ = zeile_.value_or(0);
        zelle_spalte_ = naechste_spalte_;
        bezug_.clear();
      }
      naechste_spalte_ = zelle_spalte_ == Groesster ? Groesster : zelle_spalte_ + 1;
      typ_ = std::string(attribut(a, "t").value_or("n"));
      const auto stil = lies_zahl(attribut(a, "s").value_or("0"));
      // A style index that is unreadable or beyond the table means no date rather than an error.
      datum_ = stil && *stil < mappe_.datumsformat.size() && mappe_.datumsformat[*stil];
    }
  }

  void ende(std::string_view name) override {
    if (!in_zelle_) return;
    if (name == "c") {
      in_zelle_ = false;
      // zellwert returns nothing both for a cell without a value and after setting abbruch, so
      // neither puts a cell in the queue.
      if (auto wert = zellwert()) {
        zellen.push_back({zelle_zeile_, zelle_spalte_, std::move(*wert)});
      }
      return;
    }
    if (name == "v") in_wert_ = false;
    if (name == "is") {
      in_inline_ = false;
      wert_ = sammler_.nimm();
    } else if (in_inline_) {
      sammler_.ende(name);
    }
  }

  // expat may split one text into several calls, so the pieces are appended. Text outside v and
  // is, such as a formula, is ignored.
  void zeichen(std::string_view text) override {
    if (in_wert_) {
      wert_.append(text);
    } else if (in_inline_) {
      sammler_.zeichen(text);
    }
  }

 private:
  std::string ort() const {
    return "Zelle " + (bezug_.empty() ? "Zeile " + std::to_string(zelle_zeile_ + 1) + ", Spalte " +
                                            std::to_string(zelle_spalte_ + 1)
                                      : bezug_) +
           " in " + in_anfuehrung(teil_);
  }

  // Zaehlt einen Text gegen die Grenze, bevor er kopiert wird; false, wenn er sie
  // ueberschreitet (dann ist abbruch gesetzt).
  bool text_zaehlen(std::size_t bytes) {
    // Comparing with the remainder avoids an overflowing sum, and the subtraction cannot wrap
    // because text_bytes_ never exceeds the limit. With a limit of 100 and 90 used, 10 more bytes
    // pass and 11 abort.
    if (bytes > grenzen_.text_bytes - text_bytes_) {  // text_bytes_ bleibt unter der Grenze
      abbruch = fehler(FehlerArt::ZuVielText, "Die Zellen von " + in_anfuehrung(teil_) + " enthalten mehr als " +
                                                  std::to_string(grenzen_.text_bytes) + " Bytes Text.");
      return false;
    }
    text_bytes_ += bytes;
    return true;
  }

  // Der Wert der eben beendeten Zelle; nichts fuer eine Zelle ohne Wert.
  std::optional<Wert> zellwert() {
    if (!hat_wert_) return std::nullopt;
    // Text types come before the trimming below, so their whitespace is kept and an empty text is
    // still a value. Of these only str is decoded here: text from an is element has already been
    // decoded by TextSammler, and a second pass could change it.
    if (typ_ == "inlineStr" || typ_ == "str" || typ_ == "d") {
      std::string text = typ_ == "str" ? entschluessele_xstring(wert_) : std::move(wert_);
      if (!text_zaehlen(text.size())) return std::nullopt;
      if (typ_ == "d") return wert::IsoText{std::move(text)};
      return wert::Text{std::move(text)};
    }
    const std::string_view v = ohne_leerraum(wert_);
    // For the remaining types an empty or blank v counts as no value.
    if (v.empty()) return std::nullopt;
    if (typ_ == "s") {
      const auto index = lies_zahl(v);
      // lies_zahl saturates, so an absurdly large index also fails this range check instead of
      // wrapping to an existing text.
      if (!index || *index >= mappe_.texte.anzahl()) {
        abbruch = fehler(FehlerArt::Zelle, ort() + ": der geteilte Text " + in_anfuehrung(v) + " fehlt (die Mappe hat " +
                                               std::to_string(mappe_.texte.anzahl()) + ").");
        return std::nullopt;
      }
      const std::string_view text = mappe_.texte.text(*index);
      // Counted for each reference and not once per shared text, because each cell receives its
      // own copy; a short sheet can otherwise multiply one long text many times.
      if (!text_zaehlen(text.size())) return std::nullopt;
      return wert::Text{std::string(text)};
    }
    if (typ_ == "b") {
      if (v == "1" || v == "true") return wert::Wahrheitswert{true};
      if (v == "0" || v == "false") return wert::Wahrheitswert{false};
      abbruch = fehler(FehlerArt::Zelle, ort() + ": kein Wahrheitswert: " + in_anfuehrung(v) + ".");
      return std::nullopt;
    }
    if (typ_ == "e") {
      static constexpr std::array<std::pair<std::string_view, Fehlerwert>, 8> Fehlerwerte{{
          {"#DIV/0!", Fehlerwert::Div0},
          {"#N/A", Fehlerwert::NA},
          {"#NAME?", Fehlerwert::Name},
          {"#NULL!", Fehlerwert::Null},
          {"#NUM!", Fehlerwert::Num},
          {"#REF!", Fehlerwert::Ref},
          {"#VALUE!", Fehlerwert::Value},
          {"#GETTING_DATA", Fehlerwert::Daten},
      }};
      for (const auto& [literal, art] : Fehlerwerte) {
        if (literal == v) return wert::Fehler{art};
      }
      abbruch = fehler(FehlerArt::Zelle, ort() + ": unbekannter Fehlerwert " + in_anfuehrung(v) + ".");
      return std::nullopt;
    }
    if (typ_ != "n") {
      abbruch = fehler(FehlerArt::Zelle, ort() + ": unbekannter Zelltyp " + in_anfuehrung(typ_) + ".");
      return std::nullopt;
    }
    double zahl = 0.0;
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    const std::string_view ziffern = v.starts_with('+') ? v.substr(1) : v;
    const auto [ende, f] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), zahl);
    // from_chars stops at the first character that does not fit and reports success for "1.5x";
    // comparing the end pointer demands that the whole text is a number.
    if (f != std::errc{} || ende != ziffern.data() + ziffern.size()) {
      abbruch = fehler(FehlerArt::Zelle, ort() + ": keine Zahl: " + in_anfuehrung(v) + ".");
      return std::nullopt;
    }
    // The style matters only for numeric cells. The serial number is passed on unconverted
    // together with the date system, since the same number means different days in the two
    // systems.
    if (datum_) return wert::DatumZeit{zahl, mappe_.datum1904};
    return wert::Zahl{zahl};
  }

  const Mappendaten& mappe_;
  std::string teil_;
  Lesegrenzen grenzen_;
  std::uint64_t text_bytes_ = 0;  // bisher gelieferte Textbytes, nie ueber der Grenze
  std::optional<std::uint64_t> zeile_;  // die Zeile, in der der Leser steht
  // Zero-based column for the next cell that has no reference of its own.
  std::uint64_t naechste_spalte_ = 0;
  bool in_zelle_ = false;
  bool in_wert_ = false;
  bool in_inline_ = false;
  bool hat_wert_ = false;
  bool datum_ = false;
  std::uint64_t zelle_zeile_ = 0;
  std::uint64_t zelle_spalte_ = 0;
  // The reference as written in the file, used only for error messages; empty when the cell had
  // none, and ort then builds the position from row and column.
  std::string bezug_;
  std::string typ_;
  std::string wert_;
  TextSammler sammler_;
};

}  // namespace

// Members are destroyed in reverse order, and that order is needed: xml points to blatt, and blatt
// refers to the data held by mappe. The heap objects keep their addresses when the reader is
// moved.
struct Zellenleser::Zustand {
  std::shared_ptr<const Mappendaten> mappe;
  std::optional<zip_archiv::ZipEintrag> eintrag;
  std::unique_ptr<BlattLeser> blatt;
  std::unique_ptr<Xml> xml;
  bool fertig = false;
  std::array<char, Lesestueck> puffer{};
};

Zellenleser::Zellenleser(std::unique_ptr<Zustand> zustand) : zustand_(std::move(zustand)) {}
Zellenleser::Zellenleser(Zellenleser&&) noexcept = default;
Zellenleser& Zellenleser::operator=(Zellenleser&&) noexcept = default;
// Defaulted here and not in the class, because destroying the unique_ptr needs the complete type
// Zustand. A moved-from reader holds null and must not be asked for cells.
Zellenleser::~Zellenleser() = default;

// Returns the next cell in document order, or an empty optional at the end of the sheet. One chunk
// may contain many cells, which then wait in the queue, or none, in which case reading continues.
// Errors in the sheet therefore surface during iteration and not when the reader is created.
Ergebnis<std::optional<Zelle>> Zellenleser::naechste() {
  Zustand& z = *zustand_;
  // Immer nur so viel XML lesen, bis wieder Zellen bereitliegen.
  while (z.blatt->zellen.empty() && !z.fertig) {
    auto n = z.eintrag->lies(z.puffer);
    if (!n) return std::unexpected(zip_fehler(n.error()));
    // Set before feeding, because the empty read must reach expat as the final chunk; afterwards
    // the entry is not read again.
    z.fertig = *n == 0;
    if (auto gefuettert = fuettere(*z.xml, std::string_view(z.puffer.data(), *n), z.fertig); !gefuettert) {
      return std::unexpected(gefuettert.error());
    }
  }
  if (z.blatt->zellen.empty()) return std::nullopt;
  Zelle zelle = std::move(z.blatt->zellen.front());
  z.blatt->zellen.pop_front();
  return zelle;
}

// namen and pfade run in parallel: the position of a name is the position of its path.
struct Arbeitsmappe::Zustand {
  std::shared_ptr<Mappendaten> daten;
  std::vector<std::string> namen;
  std::vector<std::string> pfade;  // je Blatt der Teil im Archiv, leer ohne Ziel
};

Arbeitsmappe::Arbeitsmappe(std::unique_ptr<Zustand> zustand) : zustand_(std::move(zustand)) {}
Arbeitsmappe::Arbeitsmappe(Arbeitsmappe&&) noexcept = default;
Arbeitsmappe& Arbeitsmappe::operator=(Arbeitsmappe&&) noexcept = default;
Arbeitsmappe::~Arbeitsmappe() = default;

// Only the workbook part is mandatory. Without relationships, styles or shared strings the
// defaults apply: usual part names, no dates by style, no shared texts. A part that exists but
// cannot be read makes opening fail.
Ergebnis<Arbeitsmappe> Arbeitsmappe::oeffne(std::string_view bytes) {
  auto zip = zip_archiv::ZipLeser::oeffne(bytes);
  if (!zip) return std::unexpected(zip_fehler(zip.error()));

  constexpr std::string_view MappenTeil = "xl/workbook.xml";
  const auto mappen_index = zip->finde(MappenTeil);
  if (!mappen_index) {
    return std::unexpected(
        fehler(FehlerArt::Teil, "Die Arbeitsmappe ist unvollständig: " + in_anfuehrung(MappenTeil) + " fehlt."));
  }
  MappenLeser mappe;
  if (auto gelesen = lies_teil(*zip, *mappen_index, std::string(MappenTeil), mappe); !gelesen) {
    return std::unexpected(gelesen.error());
  }

  BeziehungsLeser beziehungen;
  constexpr std::string_view BeziehungsTeil = "xl/_rels/workbook.xml.rels";
  if (const auto index = zip->finde(BeziehungsTeil)) {
    if (auto gelesen = lies_teil(*zip, *index, std::string(BeziehungsTeil), beziehungen); !gelesen) {
      return std::unexpected(gelesen.error());
    }
  }
  // The first relationship of the wanted type wins, even if its target does not exist in the
  // archive; the default path serves only when no relationship has that type.
  const auto teil_mit_typ = [&](std::string_view endung, std::string_view vorgabe) {
    for (const auto& b : beziehungen.beziehungen) {
      if (typ_endet_mit(b, endung)) return teilpfad(b.ziel);
    }
    return std::string(vorgabe);
  };

  // The archive moves into the shared data here, so from this point on it must be used through
  // daten and no longer through zip.
  auto daten = std::make_shared<Mappendaten>(Mappendaten{std::move(*zip), {}, {}, mappe.datum1904});

  FormatLeser formate;
  const std::string formatteil = teil_mit_typ("/styles", "xl/styles.xml");
  if (const auto index = daten->zip.finde(formatteil)) {
    if (auto gelesen = lies_teil(daten->zip, *index, formatteil, formate); !gelesen) {
      return std::unexpected(gelesen.error());
    }
  }
  daten->datumsformat.reserve(formate.zellformate.size());
  // Works out the date question once per cell format, so a cell needs only a lookup by its style
  // index. Formats with the numbers 0, 14 and 164, where 164 has the code "0.00", give false,
  // true, false.
  for (const std::uint32_t nummer : formate.zellformate) {
    const auto code = formate.formatcodes.find(nummer);
    daten->datumsformat.push_back(ist_datumsformat(
        nummer, code == formate.formatcodes.end() ? std::nullopt : std::optional<std::string_view>(code->second)));
  }

  TextLeser texte;
  const std::string textteil = teil_mit_typ("/sharedStrings", "xl/sharedStrings.xml");
  if (const auto index = daten->zip.finde(textteil)) {
    if (auto gelesen = lies_teil(daten->zip, *index, textteil, texte); !gelesen) {
      return std::unexpected(gelesen.error());
    }
  }
  daten->texte = std::move(texte.texte);

  auto zustand = std::make_unique<Zustand>();
  for (const auto& blatt : mappe.blaetter) {
    zustand->namen.push_back(blatt.name);
    std::string pfad;
    for (const auto& b : beziehungen.beziehungen) {
      // A missing attribute was stored as an empty string on both sides, so without the second
      // condition a sheet without an id would be tied to a relationship without one.
      if (b.id == blatt.beziehung && !blatt.beziehung.empty()) {
        pfad = teilpfad(b.ziel);
        break;
      }
    }
    // A path is stored even when it is empty, to keep both lists aligned. A sheet without a target
    // is still listed by name, and the error comes only when its cells are requested.
    zustand->pfade.push_back(std::move(pfad));
  }
  zustand->daten = std::move(daten);
  return Arbeitsmappe(std::move(zustand));
}

const std::vector<std::string>& Arbeitsmappe::blattnamen() const { return zustand_->namen; }

bool Arbeitsmappe::datum1904() const { return zustand_->daten->datum1904; }

Ergebnis<Zellenleser> Arbeitsmappe::zellen(std::string_view blattname, Lesegrenzen grenzen) const {
  // Names are compared exactly, including case; of several sheets with the same name the first is
  // used.
  const auto it = std::ranges::find(zustand_->namen, blattname);
  if (it == zustand_->namen.end()) {
    return std::unexpected(fehler(FehlerArt::Teil, "Das Tabellenblatt " + in_anfuehrung(blattname) + " gibt es nicht."));
  }
  const std::string& pfad = zustand_->pfade[static_cast<std::size_t>(it - zustand_->namen.begin())];
  const auto index = pfad.empty() ? std::nullopt : zustand_->daten->zip.finde(pfad);
  if (!index) {
    return std::unexpected(fehler(FehlerArt::Teil, "Das Tabellenblatt " + in_anfuehrung(blattname) +
                                                       " fehlt in der Datei" +
                                                       (pfad.empty() ? std::string(".") : " (" + in_anfuehrung(pfad) + ").")));
  }
  auto eintrag = zustand_->daten->zip.oeffne_eintrag(*index);
  if (!eintrag) return std::unexpected(zip_fehler(eintrag.error()));

  auto zustand = std::make_unique<Zellenleser::Zustand>();
  // Sharing ownership lets the reader continue after the workbook object is gone. Each reader has
  // its own archive entry, parser and text count, so the limit applies per reader.
  zustand->mappe = zustand_->daten;
  zustand->eintrag.emplace(std::move(*eintrag));
  // The handler must exist before the parser that stores a pointer to it, and it refers to the
  // data through the shared pointer placed in the state just before.
  zustand->blatt = std::make_unique<BlattLeser>(*zustand->mappe, pfad, grenzen);
  zustand->xml = neuer_parser(*zustand->blatt, pfad);
  return Zellenleser(std::move(zustand));
}

}  // namespace xlsx_leser
