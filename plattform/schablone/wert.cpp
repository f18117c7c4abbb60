/*
 * Implements the dynamic value of the template language, its ordered mapping, argument checks and
 * the output of values with HTML escaping. Texts, lists, mappings and functions sit behind shared
 * pointers to const data, so containers can share parts without copying them. Building a container
 * also records its depth, its node count and whether something inside can change. Comparison and
 * text output walk the values recursively. The standard formatter ties this together: it picks the
 * text form of a value and sends it through the escaper when the template asks for that.
 */
#include "plattform/schablone/intern/text.hpp"
#include "plattform/schablone/schablone.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace schablone {

// Listen und Abbildungen halten viele Werte; mehr als 32 Bytes kosten spürbar Zeit.
static_assert(sizeof(Wert) == 32);

// ---------------------------------------------------------------- Fehler

std::string_view fehlerart_text(FehlerArt art) noexcept {
  switch (art) {
    case FehlerArt::Syntax: return "Syntaxfehler";
    case FehlerArt::UnbekannterFilter: return "unbekannter Filter";
    case FehlerArt::UnbekannterTest: return "unbekannter Test";
    case FehlerArt::UnbekannteMethode: return "unbekannte Methode";
    case FehlerArt::VorlageFehlt: return "Vorlage nicht gefunden";
    case FehlerArt::Undefiniert: return "undefinierter Wert";
    case FehlerArt::UngueltigeOperation: return "ungültige Operation";
    case FehlerArt::ZuVieleArgumente: return "zu viele Argumente";
    case FehlerArt::FehlendesArgument: return "fehlendes Argument";
    case FehlerArt::Schreibfehler: return "Schreibfehler";
  }
  // Reached only when the number in art matches none of the enumerators above.
  return "Fehler";
}

// Builds for example "Syntaxfehler: x (t.html, Zeile 3)". Empty parts are left out, and the line
// number appears only together with a template name and when it is above 0.
std::string Fehler::text() const {
  std::string t(fehlerart_text(art));
  if (!detail.empty()) {
    t += ": ";
    t += detail;
  }
  if (!vorlage.empty()) {
    t += " (";
    t += vorlage;
    if (zeile > 0) {
      t += ", Zeile ";
      t += std::to_string(zeile);
    }
    t += ')';
  }
  return t;
}

// ---------------------------------------------------------------- Wert

Wert::Wert(const char* text) : Wert(std::string(text)) {}
Wert::Wert(std::string_view text) : Wert(std::string(text)) {}
Wert::Wert(std::string text)
    : art_(WertArt::Text), g_(0), zeiger_(std::make_shared<const std::string>(std::move(text))) {}
Wert::Wert(Liste elemente)
    : art_(WertArt::Liste), g_(0), zeiger_(std::make_shared<const Liste>(std::move(elemente))) {
  // Measures the stored list, since elemente has already been moved from at this point.
  vermesse(liste());
}
Wert::Wert(Abbildung abbildung)
    : art_(WertArt::Abbildung), g_(0), zeiger_(std::make_shared<const Abbildung>(std::move(abbildung))) {
  // The same calculation as vermesse, written out here because the entries are key-value pairs and
  // not a span of values.
  std::uint16_t t = 0;
  std::uint64_t k = 1;
  for (const auto& e : *this->abbildung()) {
    t = std::max(t, e.wert.tiefe_);
    k += e.wert.knoten_;
    veraenderlich_ = veraenderlich_ || e.wert.veraenderlich_;
  }
  tiefe_ = t == UINT16_MAX ? t : static_cast<std::uint16_t>(t + 1);
  knoten_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(k, UINT32_MAX));
}

// Derives depth, node count and changeability from the direct children, whose own figures are
// already final. An empty list gets depth 1 and node count 1. A part that occurs twice is counted
// twice, so the count measures the walked tree, not the memory. veraenderlich_ is only ever
// switched on here.
void Wert::vermesse(std::span<const Wert> kinder) noexcept {
  std::uint16_t t = 0;
  std::uint64_t k = 1;
  for (const Wert& w : kinder) {
    t = std::max(t, w.tiefe_);
    k += w.knoten_;
    veraenderlich_ = veraenderlich_ || w.veraenderlich_;
  }
  // Depth stops at UINT16_MAX; adding 1 there would wrap to 0 and make a very deep value look
  // flat.
  tiefe_ = t == UINT16_MAX ? t : static_cast<std::uint16_t>(t + 1);
  // The sum is kept in 64 bits and clamped at the end, so shared parts that multiply the count
  // cannot wrap the 32-bit field.
  knoten_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(k, UINT32_MAX));
}

Wert Wert::keins() noexcept {
  Wert w;
  w.art_ = WertArt::Keins;
  return w;
}

// The mark belongs to this value, not to the characters: standard_formatierer writes such a text
// unescaped, while comparison ignores the mark.
Wert Wert::sicher(std::string text) {
  Wert w(std::move(text));
  w.sicher_ = true;
  return w;
}

Wert Wert::funktion(Funktion f) {
  Wert w;
  w.art_ = WertArt::Funktion;
  w.zeiger_ = std::make_shared<const Funktion>(std::move(f));
  return w;
}

Wert Wert::objekt(std::shared_ptr<const Objekt> o) {
  Wert w;
  // A null pointer becomes none, so a value of kind Objekt made here has an object behind it.
  if (!o) return keins();
  w.art_ = WertArt::Objekt;
  // The object has to be measured and asked before o is moved into zeiger_ below.
  w.vermesse(o->inhalt());
  w.veraenderlich_ = w.veraenderlich_ || o->veraenderlich();
  w.zeiger_ = std::move(o);
  return w;
}

std::shared_ptr<const Objekt> Wert::objekt_geteilt() const noexcept {
  if (art_ != WertArt::Objekt) return nullptr;
  // Shares the reference count of zeiger_ but points to the object type, so the result keeps the
  // object alive even after this value is gone.
  return std::shared_ptr<const Objekt>(zeiger_, static_cast<const Objekt*>(zeiger_.get()));
}

// Empty texts, lists and mappings count as false, as do 0 and -0.0. NaN differs from 0.0 and is
// therefore true; functions and objects are true whatever they contain.
bool Wert::wahr() const noexcept {
  switch (art_) {
    case WertArt::Undefiniert:
    case WertArt::Keins: return false;
    case WertArt::Bool:
    case WertArt::Ganzzahl: return g_ != 0;
    case WertArt::Gleitkomma: return f_ != 0.0;
    case WertArt::Text: return !text().empty();
    case WertArt::Liste: return !liste().empty();
    case WertArt::Abbildung: return !abbildung()->leer();
    case WertArt::Funktion:
    case WertArt::Objekt: return true;
  }
  return false;
}

std::string_view Wert::typname() const noexcept {
  switch (art_) {
    case WertArt::Undefiniert: return "undefiniert";
    case WertArt::Keins: return "none";
    case WertArt::Bool: return "bool";
    case WertArt::Ganzzahl: return "int";
    case WertArt::Gleitkomma: return "float";
    case WertArt::Text: return "str";
    case WertArt::Liste: return "list";
    case WertArt::Abbildung: return "dict";
    case WertArt::Funktion: return "function";
    case WertArt::Objekt: return objekt()->typname();
  }
  return "?";
}

namespace {

// 2^28 bytes, that is 268435456, is the growth one call of schreibe_text allows before it stops
// adding elements.
constexpr std::size_t MaxTextform = std::size_t{1} << 28;

void schreibe_repr(std::string& ziel, const Wert& w);

// For example it's becomes "it's" in double quotes, while a text with both kinds stays in single
// quotes and its ' is escaped.
void schreibe_text_repr(std::string& ziel, std::string_view t) {
  // Wie Python: einfache Anführungszeichen, außer der Text enthält nur solche.
  const bool doppelt = t.find('\'') != std::string_view::npos && t.find('"') == std::string_view::npos;
  const char q = doppelt ? '"' : '\'';
  ziel += q;
  for (char c : t) {
    switch (c) {
      case '\\': ziel += "\\\\"; break;
      case '\n': ziel += "\\n"; break;
      case '\r': ziel += "\\r"; break;
      case '\t': ziel += "\\t"; break;
      default:
        if (c == q) {
          ziel += '\\';
          ziel += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          // Control bytes become two hex digits, so 0x1b is written as \x1b. Bytes from 0x80 up go
          // to the last branch unchanged, which keeps UTF-8 readable; the unsigned casts stop them
          // from counting as negative.
          static constexpr char hex[] = "0123456789abcdef";
          ziel += "\\x";
          ziel += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
          ziel += hex[static_cast<unsigned char>(c) & 0xf];
        } else {
          ziel += c;
        }
    }
  }
  ziel += q;
}

// The form used inside containers: texts are quoted and an undefined element is visible as
// Undefined, whereas schreibe_text writes nothing for it at the top level.
void schreibe_repr(std::string& ziel, const Wert& w) {
  if (w.art() == WertArt::Text) {
    schreibe_text_repr(ziel, w.text());
  } else if (w.art() == WertArt::Undefiniert) {
    ziel += "Undefined";
  } else {
    w.schreibe_text(ziel);
  }
}

}  // namespace

void Wert::schreibe_text(std::string& ziel) const {
  // Geteilte Teile können eine riesige Textform ergeben; darüber hinaus wird
  // abgeschnitten, und wer ausgibt, merkt es an der Größe.
  const std::size_t grenze = ziel.size() + MaxTextform;
  auto voll = [&] { return ziel.size() > grenze; };
  switch (art_) {
    case WertArt::Undefiniert: return;
    case WertArt::Keins: ziel += "None"; return;
    case WertArt::Bool: ziel += g_ ? "True" : "False"; return;
    case WertArt::Ganzzahl: intern::schreibe_ganzzahl(ziel, g_); return;
    case WertArt::Gleitkomma: intern::schreibe_gleitkomma(ziel, f_); return;
    case WertArt::Text: ziel += text(); return;
    case WertArt::Liste: {
      ziel += '[';
      bool erst = true;
      for (const Wert& e : liste()) {
        if (voll()) break;
        if (!erst) ziel += ", ";
        erst = false;
        schreibe_repr(ziel, e);
      }
      ziel += ']';
      return;
    }
    case WertArt::Abbildung: {
      ziel += '{';
      bool erst = true;
      for (const auto& e : *abbildung()) {
        if (voll()) break;
        if (!erst) ziel += ", ";
        erst = false;
        schreibe_text_repr(ziel, e.schluessel);
        ziel += ": ";
        schreibe_repr(ziel, e.wert);
      }
      ziel += '}';
      return;
    }
    case WertArt::Funktion: ziel += "<function>"; return;
    case WertArt::Objekt: objekt()->schreibe_text(ziel); return;
  }
}

std::string Wert::als_text() const {
  std::string s;
  schreibe_text(s);
  return s;
}

namespace {

bool numerisch(const Wert& w) {
  return w.art() == WertArt::Ganzzahl || w.art() == WertArt::Gleitkomma || w.art() == WertArt::Bool;
}

// Vergleicht zwei Zahlen genau, auch große Ganzzahlen gegen Gleitkommazahlen.
std::partial_ordering zahlen_ordnung(const Wert& a, const Wert& b) {
  // Bool counts as an integer here, which is why True equals 1 and 1.0.
  const bool ag = a.art() != WertArt::Gleitkomma;
  const bool bg = b.art() != WertArt::Gleitkomma;
  if (ag && bg) return a.ganzzahl() <=> b.ganzzahl();
  if (!ag && !bg) return a.gleitkomma() <=> b.gleitkomma();
  const bool vertauscht = ag;
  const double f = vertauscht ? b.gleitkomma() : a.gleitkomma();
  const std::int64_t g = vertauscht ? a.ganzzahl() : b.ganzzahl();
  std::partial_ordering o = std::partial_ordering::unordered;
  // NaN and values outside the int64 range must be sorted out first, because casting them to an
  // integer would be undefined. 2^63 is exact as a double, the largest int64 is not, hence >=
  // above and < below.
  if (std::isnan(f)) {
    o = std::partial_ordering::unordered;
  } else if (f >= 9223372036854775808.0) {
    o = std::partial_ordering::greater;
  } else if (f < -9223372036854775808.0) {
    o = std::partial_ordering::less;
  } else {
    // Compares in integers, since a double cannot hold every int64: 2^53 + 1 would round to 2^53.
    // With f = 2.5 and g = 2 the floor equals g and the remaining fraction makes f greater; with f
    // = -2.5 and g = -2 the floor -3 already makes it less.
    const double ganz = std::floor(f);
    const auto gf = static_cast<std::int64_t>(ganz);
    if (gf != g) {
      o = gf <=> g;
    } else {
      o = ganz < f ? std::partial_ordering::greater : std::partial_ordering::equivalent;
    }
  }
  // Up to here o says how f stands to g. If a was the integer, the answer is turned round: for a =
  // 2 and b = 2.5, greater becomes less.
  if (!vertauscht) return o;
  if (o == std::partial_ordering::less) return std::partial_ordering::greater;
  if (o == std::partial_ordering::greater) return std::partial_ordering::less;
  return o;
}

}  // namespace

// Numbers are equal across kinds; otherwise different kinds are unequal. NaN is unequal to itself,
// yet two values sharing one list that contains NaN are equal, because the pointer check comes
// before the walk.
bool operator==(const Wert& a, const Wert& b) noexcept {
  if (numerisch(a) && numerisch(b)) return zahlen_ordnung(a, b) == std::partial_ordering::equivalent;
  if (a.art_ != b.art_) return false;
  // Geteilte Werte sind gleich, ohne dass man sie durchläuft.
  if (a.zeiger_ != nullptr && a.zeiger_ == b.zeiger_) return true;
  switch (a.art_) {
    case WertArt::Undefiniert:
    case WertArt::Keins: return true;
    case WertArt::Text: return a.text() == b.text();
    case WertArt::Liste: {
      auto x = a.liste();
      auto y = b.liste();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case WertArt::Abbildung: {
      const Abbildung& x = *a.abbildung();
      const Abbildung& y = *b.abbildung();
      // The order of entries does not matter. Keys are unique within a mapping, so equal sizes and
      // a match for each key of x are enough.
      if (x.groesse() != y.groesse()) return false;
      for (const auto& e : x) {
        const Wert* w = y.finde(e.schluessel);
        if (!w || !(*w == e.wert)) return false;
      }
      return true;
    }
    case WertArt::Funktion: return a.zeiger_ == b.zeiger_;
    case WertArt::Objekt: {
      if (a.zeiger_ == b.zeiger_) return true;
      // Objects that cannot be compared count as unequal.
      auto o = a.objekt()->vergleiche(*b.objekt());
      return o && *o == std::partial_ordering::equivalent;
    }
    default: return false;
  }
}

// nullopt means that the pair has no order, as with a text and a number or two mappings; unordered
// is the answer for NaN. Two undefined values are equal under == but still have no order here.
std::optional<std::partial_ordering> vergleiche(const Wert& a, const Wert& b) {
  if (numerisch(a) && numerisch(b)) return zahlen_ordnung(a, b);
  if (a.art() != b.art()) return std::nullopt;
  switch (a.art()) {
    case WertArt::Text: {
      // Bytefolge von UTF-8 ordnet wie die Codepunkte.
      auto o = a.text().compare(b.text());
      return o < 0 ? std::partial_ordering::less
                   : (o > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
    }
    case WertArt::Liste: {
      auto x = a.liste();
      auto y = b.liste();
      // The first unequal pair decides, even if its answer is nullopt: [1, "a"] against [1, 2]
      // cannot be ordered. Without such a pair the shorter list is less, so [1, 2] comes before
      // [1, 2, 0].
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i] == y[i]) continue;
        return vergleiche(x[i], y[i]);
      }
      return x.size() <=> y.size();
    }
    case WertArt::Objekt: return a.objekt()->vergleiche(*b.objekt());
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------- Abbildung

namespace {
// Up to 8 entries are searched in sequence; the ninth brings in the hash index.
constexpr std::size_t IndexAb = 9;
constexpr std::size_t KeinePosition = static_cast<std::size_t>(-1);

}

// If a key is repeated, the last value wins but the entry keeps its first place.
Abbildung::Abbildung(std::initializer_list<std::pair<std::string_view, Wert>> eintraege) {
  for (const auto& [k, w] : eintraege) setze(k, w);
}

std::size_t Abbildung::streuwert(std::string_view schluessel) noexcept {
  return std::hash<std::string_view>{}(schluessel);
}

const Wert* Abbildung::finde(std::string_view schluessel) const noexcept {
  return finde(schluessel, streuwert(schluessel));
}

// h must be the streuwert of this very key, otherwise an existing entry is missed. The returned
// pointer leads into the entry vector, and inserting a new key can invalidate it.
const Wert* Abbildung::finde(std::string_view schluessel, std::size_t h) const noexcept {
  const std::size_t i = position(schluessel, h);
  return i == KeinePosition ? nullptr : &eintraege_[i].wert;
}

// hinweis receives the position only on a hit and stays as it was on a miss.
const Wert* Abbildung::finde_neu(std::string_view schluessel, std::size_t h, std::uint32_t& hinweis) const noexcept {
  const std::size_t i = position(schluessel, h);
  if (i == KeinePosition) return nullptr;
  hinweis = static_cast<std::uint32_t>(i);
  return &eintraege_[i].wert;
}

std::size_t Abbildung::position(std::string_view schluessel, std::size_t h) const noexcept {
  if (index_.empty()) {
    for (std::size_t i = 0; i < eintraege_.size(); ++i) {
      if (streuwerte_[i] == h && eintraege_[i].schluessel == schluessel) return i;
    }
    return KeinePosition;
  }
  // The index length is a power of two, so the mask replaces a modulo. Slots hold position + 1,
  // and 0 means empty. Probing moves on slot by slot and ends because setze keeps at least half of
  // the slots empty.
  const std::size_t maske = index_.size() - 1;
  for (std::size_t p = h & maske;; p = (p + 1) & maske) {
    const std::uint32_t platz = index_[p];
    if (platz == 0) return KeinePosition;
    const std::size_t i = platz - 1;
    if (streuwerte_[i] == h && eintraege_[i].schluessel == schluessel) return i;
  }
}

void Abbildung::setze(std::string_view schluessel, Wert wert) {
  const std::size_t h = streuwert(schluessel);
  if (const std::size_t i = position(schluessel, h); i != KeinePosition) {
    // An existing key keeps its place and its stored hash; only the value changes.
    eintraege_[i].wert = std::move(wert);
    return;
  }
  eintraege_.push_back({std::string(schluessel), std::move(wert)});
  // streuwerte_ runs parallel to eintraege_ and must grow with it, since position reads both at
  // the same index.
  streuwerte_.push_back(h);
  if (eintraege_.size() < IndexAb) return;
  // At 9 entries the index is empty and gets bit_ceil(36) = 64 slots. That lasts up to 32 entries;
  // the 33rd needs 66 and leads to 256 slots.
  if (index_.size() < 2 * eintraege_.size()) {
    baue_index();
    return;
  }
  const std::size_t maske = index_.size() - 1;
  std::size_t p = h & maske;
  while (index_[p] != 0) p = (p + 1) & maske;
  // After push_back the size is exactly the new position + 1, the form that position expects.
  index_[p] = static_cast<std::uint32_t>(eintraege_.size());
}

void Abbildung::baue_index() {
  // Starts again with zeroed slots; the stored hashes are reused, so no key is hashed anew.
  index_.assign(std::bit_ceil(4 * eintraege_.size()), 0);
  const std::size_t maske = index_.size() - 1;
  for (std::size_t i = 0; i < eintraege_.size(); ++i) {
    std::size_t p = streuwerte_[i] & maske;
    while (index_[p] != 0) p = (p + 1) & maske;
    index_[p] = static_cast<std::uint32_t>(i + 1);
  }
}

// ---------------------------------------------------------------- Objekt

Wert Objekt::attribut(std::string_view) const { return {}; }

// The answer for object types that bring no methods of their own; they override this to offer
// some.
Ergebnis<Wert> Objekt::methode(std::string_view name, const Argumente&) const {
  return std::unexpected(Fehler(FehlerArt::UnbekannteMethode,
                                std::string(typname()) + " hat keine Methode '" + std::string(name) + "'"));
}

void Objekt::schreibe_text(std::string& ziel) const {
  ziel += '<';
  ziel += typname();
  ziel += '>';
}

std::optional<std::partial_ordering> Objekt::vergleiche(const Objekt&) const { return std::nullopt; }

// ---------------------------------------------------------------- Argumente

Ergebnis<const Wert*> Argumente::erforderlich(std::size_t position, std::string_view name) const {
  if (const Wert* w = parameter(position, name)) return w;
  return std::unexpected(Fehler(FehlerArt::FehlendesArgument, "Argument '" + std::string(name) + "' fehlt"));
}

// Checks only for surplus: too many positional arguments, unknown names and doubles. A missing
// argument passes here and is reported by erforderlich.
Ergebnis<void> Argumente::pruefe_genau(std::initializer_list<std::string_view> namen) const {
  if (positionelle_.size() > namen.size()) {
    return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente,
                                  "höchstens " + std::to_string(namen.size()) + " Argumente erwartet, " +
                                      std::to_string(positionelle_.size()) + " gegeben"));
  }
  for (const auto& b : benannte_) {
    std::size_t pos = 0;
    for (auto n : namen) {
      if (n == b.name) break;
      ++pos;
    }
    if (pos == namen.size()) {
      return std::unexpected(
          Fehler(FehlerArt::ZuVieleArgumente, "unbekanntes benanntes Argument '" + std::string(b.name) + "'"));
    }
    // A name whose place is already taken by a positional argument was given twice. With names a
    // and b and one positional value, a is refused and b is accepted.
    if (pos < positionelle_.size()) {
      return std::unexpected(
          Fehler(FehlerArt::ZuVieleArgumente, "Argument '" + std::string(b.name) + "' doppelt gegeben"));
    }
  }
  return {};
}

// ---------------------------------------------------------------- Ausgabe

namespace {

// Lookup table for the bytewise search, used where the byte order is not little-endian.
constexpr auto Markiert = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
  return t;
}();

// Je Byte von x das oberste Bit, wo eines der fünf Zeichen steht. Das niedrigste
// gesetzte ist genau; darüber kann ein Übertrag falsche Treffer setzen.
constexpr std::uint64_t sonderzeichen_maske(std::uint64_t x) noexcept {
  constexpr std::uint64_t Eins = 0x0101010101010101;
  constexpr std::uint64_t Hoch = 0x8080808080808080;
  // Subtracting 1 from a zero byte sets its top bit, and ~v rules out bytes that had it already.
  // The XOR below turns the sought character into such a zero byte: < is 0x3C, with bit 2 set
  // 0x3E, and XOR 0x3E gives 0.
  auto nullbytes = [](std::uint64_t v) { return (v - Eins) & ~v & Hoch; };
  // & (0x26) und ' (0x27) unterscheiden sich nur im untersten Bit, < (0x3C) und
  // > (0x3E) nur im zweiten: drei Vergleiche für fünf Zeichen.
  return nullbytes((x | Eins) ^ (Eins * 0x27)) | nullbytes((x | (Eins * 2)) ^ (Eins * 0x3E)) |
         nullbytes(x ^ (Eins * 0x22));
}

// memcpy allows a read from an address that is not aligned for a 64-bit word.
std::uint64_t lies_wort(const char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Die letzten 1 bis 7 Bytes als Wort, oben mit Nullbytes (kein Sonderzeichen), ohne
// über das Ende zu lesen: zwei sich überlappende Stücke mit gleichen gemeinsamen Bytes.
std::uint64_t lies_rest(const char* p, std::size_t n) noexcept {
  // For n = 6, vorn holds bytes 0 to 3 and hinten bytes 2 to 5, shifted by 16 bits. Bytes 2 and 3
  // meet themselves, so the OR leaves them unchanged.
  if (n >= 4) {
    std::uint32_t vorn;
    std::uint32_t hinten;
    std::memcpy(&vorn, p, 4);
    std::memcpy(&hinten, p + n - 4, 4);
    return vorn | (std::uint64_t{hinten} << (8 * (n - 4)));
  }
  // n = 1 reads byte 0 three times, n = 2 reads 0, 1, 1 and n = 3 reads 0, 1, 2. With n = 0 the
  // last access would lie before p, so callers must rule that out.
  auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// Die Stelle des nächsten zu maskierenden Zeichens ab `i`, sonst die Länge.
inline std::size_t naechstes_sonderzeichen(std::string_view t, std::size_t i) noexcept {
  const std::size_t n = t.size();
  if constexpr (std::endian::native == std::endian::little) {
    // Acht Bytes auf einmal, der Rest als ein kurzes Wort: ohne Sprünge je Byte, die
    // bei wechselnden Längen falsch vorhergesagt werden.
    for (; i + 8 <= n; i += 8) {
      if (const std::uint64_t m = sonderzeichen_maske(lies_wort(t.data() + i))) {
        // The mark of byte k is bit 8k + 7, so a hit in byte 2 gives 23 / 8 = 2. This needs the
        // first character in the lowest byte, hence the little-endian condition.
        return i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
      }
    }
    // lies_rest needs at least one byte, so a text that ends on a word boundary, or an empty one,
    // must leave here.
    if (i == n) return n;
    const std::uint64_t m = sonderzeichen_maske(lies_rest(t.data() + i, n - i));
    return m == 0 ? n : i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
  } else {
    for (; i < n; ++i) {
      if (Markiert[static_cast<unsigned char>(t[i])]) return i;
    }
    return n;
  }
}

}  // namespace

// Appends to ziel and keeps what is there. text must not point into ziel, because growing the
// target can move its buffer.
void html_maskieren(std::string& ziel, std::string_view text) {
  std::size_t i = naechstes_sonderzeichen(text, 0);
  // Texts without a special character, the empty one included, are appended as they are.
  if (i == text.size()) {
    intern::haenge_an(ziel, text);
    return;
  }
  // Stückweise unmittelbar in den Puffer des Ziels; jedes Zeichen wird höchstens fünf
  // Bytes lang, und so reserviert ein langer Text nicht das Fünffache auf einmal.
  constexpr std::size_t Stueck = 4096;
  // offen is the first source byte not yet written and i the next special character. Both live
  // outside the loop, so the next piece carries on without searching again.
  std::size_t offen = 0;
  while (offen < text.size()) {
    const std::size_t ende = std::min(text.size(), offen + Stueck);
    const std::size_t alt = ziel.size();
    // A full piece claims 4096 * 5 = 20480 bytes behind the old content. The callback returns the
    // length really used, and the string is cut to it.
    ziel.resize_and_overwrite(alt + (ende - offen) * 5, [&](char* d, std::size_t) {
      char* p = d + alt;
      for (;;) {
        // i may lie beyond this piece, since the search covers the whole text; then only the plain
        // part up to ende is copied.
        const std::size_t bis = std::min(i, ende);
        intern::kopiere_kurz(p, text.data() + offen, bis - offen);
        p += bis - offen;
        offen = bis;
        if (i >= ende) break;
        // Fünf Bytes schreiben, die Länge des Ersatzes weiterrücken: Platz ist da.
        const char c = text[i];
        const char* ersatz = c == '&'   ? "&amp;"
                             : c == '<' ? "&lt;\0"
                             : c == '>' ? "&gt;\0"
                             : c == '"' ? "&#34;"
                                        : "&#39;";
        std::memcpy(p, ersatz, 5);
        // The fifth byte of the two short replacements is a null byte; advancing by 4 lets the
        // next write or the final length remove it.
        p += (c == '<' || c == '>') ? 4 : 5;
        // Skips the original character, so a<b gives a, &lt; and then b.
        offen = i + 1;
        i = naechstes_sonderzeichen(text, offen);
      }
      return static_cast<std::size_t>(p - d);
    });
  }
}

std::string html_maskieren(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  html_maskieren(s, text);
  return s;
}

// Undefined writes nothing, and numbers, none and bool go out unescaped. A text is escaped unless
// it is marked as sicher or the template does not escape. All other kinds are escaped as a whole,
// so a sicher mark on a list element has no effect.
Ergebnis<void> standard_formatierer(std::string& ausgabe, const Wert& wert, const Renderzustand& zustand) {
  switch (wert.art()) {
    case WertArt::Undefiniert: return {};
    case WertArt::Text:
      if (wert.ist_sicher() || !zustand.maskiert()) {
        ausgabe += wert.text();
      } else {
        html_maskieren(ausgabe, wert.text());
      }
      return {};
    case WertArt::Ganzzahl:
    case WertArt::Gleitkomma:
    case WertArt::Keins:
    case WertArt::Bool: wert.schreibe_text(ausgabe); return {};
    default: break;
  }
  if (!zustand.maskiert()) {
    wert.schreibe_text(ausgabe);
    return {};
  }
  // The detour through a buffer is needed because the text form brings its own quotes: the list
  // ['a'] appears as [&#39;a&#39;].
  std::string t;
  wert.schreibe_text(t);
  html_maskieren(ausgabe, t);
  return {};
}

}  // namespace schablone
