// Ausdrücke: Werte nachschlagen, rechnen, vergleichen, aufrufen.

#include "plattform/schablone/intern/ast.hpp"
#include "plattform/schablone/intern/text.hpp"

#include <cmath>
#include <utility>

namespace schablone::intern {

namespace {

// Evaluates the expression nodes of a template against a running Lauf. A node yields its result
// through werte, as a value of its own, or through referenz, as a pointer that is either borrowed
// or aimed at the caller's platz, which saves copying large values. The base class defines each of
// the two by the other, so a node has to supply at least one. Operators, argument lists, slices
// and membership tests are worked out in free functions whose errors carry no position; the
// calling node adds its zeile through l.verorte. Reading something missing mostly gives the shared
// undefined value, and the error comes only when that value is used further.
const Wert& undefiniert() { return Undefiniert; }

// Carries a failure from one result type to another. e must hold an error, and that error is moved
// out, so e must not be read for it afterwards.
template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

// An empty beschreibung() means the basis has no form worth naming, so the general wording is
// used. A basis described as "a.b" with was "Attribut 'c'" gives "'a.b' ist undefiniert (Attribut
// 'c')".
std::string undefiniert_text(const Ausdruck& basis, std::string_view was) {
  const std::string b = basis.beschreibung();
  if (b.empty()) return std::string(was) + " eines undefinierten Werts";
  return "'" + b + "' ist undefiniert (" + std::string(was) + ")";
}

// Serves error messages only. There is no default branch, so a compiler can warn when a new
// operator is left out here.
std::string_view op_text(Rechenop op) {
  switch (op) {
    case Rechenop::Plus: return "+";
    case Rechenop::Minus: return "-";
    case Rechenop::Mal: return "*";
    case Rechenop::Geteilt: return "/";
    case Rechenop::Ganzteil: return "//";
    case Rechenop::Rest: return "%";
    case Rechenop::Potenz: return "**";
    case Rechenop::Verketten: return "~";
  }
  return "?";
}

std::string_view op_text(Vergleichsop op) {
  switch (op) {
    case Vergleichsop::Gleich: return "==";
    case Vergleichsop::Ungleich: return "!=";
    case Vergleichsop::Kleiner: return "<";
    case Vergleichsop::KleinerGleich: return "<=";
    case Vergleichsop::Groesser: return ">";
    case Vergleichsop::GroesserGleich: return ">=";
    case Vergleichsop::In: return "in";
    case Vergleichsop::NichtIn: return "not in";
  }
  return "?";
}

Fehler operandenfehler(std::string_view op, const Wert& a, const Wert& b) {
  return Fehler(FehlerArt::UngueltigeOperation, "'" + std::string(op) + "' zwischen '" + std::string(a.typname()) +
                                                    "' und '" + std::string(b.typname()) + "' nicht möglich");
}

// Bool counts as an integer, so truth values take part in arithmetic, indexing and slice bounds
// through ganzzahl().
bool ganzartig(const Wert& w) { return w.art() == WertArt::Ganzzahl || w.art() == WertArt::Bool; }
bool zahlartig(const Wert& w) { return ganzartig(w) || w.art() == WertArt::Gleitkomma; }
// Expects a value for which zahlartig holds. Integers beyond 2^53 in magnitude may be rounded by
// the conversion.
double als_double(const Wert& w) {
  return w.art() == WertArt::Gleitkomma ? w.gleitkomma() : static_cast<double>(w.ganzzahl());
}

Fehler ueberlauf() { return Fehler(FehlerArt::UngueltigeOperation, "Ganzzahlüberlauf"); }
Fehler durch_null() { return Fehler(FehlerArt::UngueltigeOperation, "Division durch null"); }
Fehler zu_lang() { return Fehler(FehlerArt::UngueltigeOperation, "Text wird zu lang"); }

// A text marked sicher is taken over unchanged, since masking it again would turn its markup into
// visible characters. Anything else is converted to text and masked.
void teil_maskiert(std::string& ziel, const Wert& w) {
  if (w.ist_sicher()) {
    ziel += w.text();
  } else {
    html_maskieren(ziel, w.als_text());
  }
}

Ergebnis<Wert> wiederhole(std::string_view text, std::int64_t n) {
  // Zero and negative counts give an empty text. Catching the empty text here also keeps the next
  // line from dividing by zero.
  if (n <= 0 || text.empty()) return Wert(std::string());
  // Comparing n with the quotient avoids the product n * size, which could overflow before it was
  // checked. With a size of 3, n may be at most MaxText / 3, rounded down.
  if (static_cast<std::uint64_t>(n) > MaxText / text.size()) return std::unexpected(zu_lang());
  std::string s;
  s.reserve(text.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) s += text;
  return Wert(std::move(s));
}

// Ganzzahlige Potenz mit Überlaufprüfung; negative Exponenten geben wie in Python
// eine Gleitkommazahl.
Ergebnis<Wert> potenz(std::int64_t basis, std::int64_t exponent) {
  // 2 ** -1 gives 0.5. A base of 0 would mean 1 / 0 and is reported as division by zero.
  if (exponent < 0) {
    if (basis == 0) return std::unexpected(durch_null());
    return Wert(std::pow(static_cast<double>(basis), static_cast<double>(exponent)));
  }
  std::int64_t ergebnis = 1;
  std::int64_t b = basis;
  // Square and multiply, one round per bit of the exponent. 3 ** 5 runs as e=5: result 3, b=9;
  // e=2: b=81; e=1: result 3 * 81 = 243. An exponent of 0 skips the loop and gives 1, also for
  // base 0.
  for (std::int64_t e = exponent; e > 0; e >>= 1) {
    if ((e & 1) != 0 && __builtin_mul_overflow(ergebnis, b, &ergebnis)) return std::unexpected(ueberlauf());
    // The last round leaves out the squaring because its result would not be used but could still
    // overflow: 2^40 to the power 1 fits, while its square does not.
    if (e > 1 && __builtin_mul_overflow(b, b, &b)) return std::unexpected(ueberlauf());
  }
  return Wert(ergebnis);
}

// Eine Grenze einer Teilfolge: fehlend, none oder undefiniert heißt Vorgabe.
Ergebnis<std::optional<std::int64_t>> grenze(Lauf& l, const AusdruckPtr& a) {
  // A bound that was left out of the source arrives as a null pointer.
  if (!a) return std::optional<std::int64_t>();
  Wert platz;
  // w may point into platz, so platz has to stay in scope until ganzzahl() has been read.
  auto r = a->referenz(l, platz);
  if (!r) return fehler_von(r);
  const Wert& w = **r;
  if (w.ist_keins() || w.ist_undefiniert()) return std::optional<std::int64_t>();
  if (!ganzartig(w)) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "Grenzen einer Teilfolge müssen Ganzzahlen sein, nicht '" +
                                        std::string(w.typname()) + "'",
                                    a->zeile));
  }
  return std::optional<std::int64_t>(w.ganzzahl());
}

// Pythons slice.indices: die Stellen, die eine Teilfolge der Länge n wählt.
std::vector<std::size_t> stellen(std::optional<std::int64_t> anfang, std::optional<std::int64_t> ende,
                                 std::int64_t schritt, std::size_t n) {
  const auto laenge = static_cast<std::int64_t>(n);
  // The end is exclusive, so a backward walk needs -1 as the place before the first element. With
  // n=4, step -1 and no bounds, a is 3 and e is -1, which gives 3, 2, 1, 0. schritt must not be 0,
  // or the loops below would not advance; Teilfolge::werte refuses it beforehand.
  const std::int64_t unten = schritt > 0 ? 0 : -1;
  const std::int64_t oben = schritt > 0 ? laenge : laenge - 1;
  auto klemme = [&](std::optional<std::int64_t> g, std::int64_t vorgabe) {
    if (!g) return vorgabe;
    std::int64_t v = *g;
    // Negative bounds count from the end: with laenge 5, -2 becomes 3. Anything before the start,
    // such as -9, goes to unten instead of being added up.
    if (v < 0) v = v < -laenge ? unten : v + laenge;
    return std::clamp(v, unten, oben);
  };
  const std::int64_t a = klemme(anfang, schritt < 0 ? oben : unten);
  const std::int64_t e = klemme(ende, schritt < 0 ? unten : oben);
  std::vector<std::size_t> s;
  if (schritt > 0) {
    for (std::int64_t i = a; i < e; i += schritt) {
      s.push_back(static_cast<std::size_t>(i));
      // A step longer than the sequence can hit one element at most. Leaving here also avoids the
      // addition i += schritt, which could overflow for a huge step.
      if (schritt > laenge) break;
    }
  } else {
    for (std::int64_t i = a; i > e; i += schritt) {
      s.push_back(static_cast<std::size_t>(i));
      if (-schritt > laenge) break;
    }
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------- Grundlagen

Fehler ungueltig(std::string detail) { return Fehler(FehlerArt::UngueltigeOperation, std::move(detail)); }

// A value exactly at a limit still passes. Depth and node count come from the value itself, so its
// contents are not walked here.
Ergebnis<void> pruefe_wert_genau(const Wert& w) {
  if (w.tiefe() > MaxWerttiefe) return std::unexpected(ungueltig("Wert zu tief verschachtelt"));
  if (w.knoten() > MaxKnoten) return std::unexpected(ungueltig("Wert zu groß"));
  if (w.ist_text() && w.text().size() > MaxText) return std::unexpected(zu_lang());
  return {};
}

// The default for nodes that supply only referenz. A node supplying neither would make the two
// defaults call each other without end.
Ergebnis<Wert> Ausdruck::werte(Lauf& l) const {
  Wert platz;
  auto r = referenz(l, platz);
  if (!r) return fehler_von(r);
  // A result built in platz belongs to this call and can be moved out on return. A borrowed one
  // belongs to someone else and is copied on the next line.
  if (*r == &platz) return platz;
  return **r;
}

// The default for nodes that supply only werte. The pointer returned is good only as long as the
// caller's platz lives and is not written again.
Ergebnis<const Wert*> Ausdruck::referenz(Lauf& l, Wert& platz) const {
  auto r = werte(l);
  if (!r) return fehler_von(r);
  platz = std::move(*r);
  return &platz;
}

// Gives the depth of the deepest argument, positional or named, and 0 for an empty list.
int Argliste::tiefe() const noexcept {
  int t = 0;
  for (const auto& p : positionelle) t = std::max(t, p->tiefe);
  for (const auto& [name, ausdruck] : benannte) t = std::max(t, ausdruck->tiefe);
  return t;
}

// Collects the values in advance when all arguments are constants, which spares evaluating them on
// each call. Both checks run before anything is stored, so a mixed list leaves the fixed lists
// empty. An empty argument list counts as fixed. Meant to run once per list, since a second run
// would append the values again.
void Argliste::vorbereiten() {
  for (const auto& p : positionelle) {
    if (p->konstante() == nullptr) return;
  }
  for (const auto& [name, ausdruck] : benannte) {
    if (ausdruck->konstante() == nullptr) return;
  }
  for (const auto& p : positionelle) feste_positionelle.push_back(*p->konstante());
  for (const auto& [name, ausdruck] : benannte) feste_benannte.push_back({name, *ausdruck->konstante()});
  fest = true;
}

// Evaluates positional arguments before named ones, in source order, and stops at the first
// failure. speicher has to come in empty, because the evaluating branch appends to it without
// clearing it.
Ergebnis<Argumente> werte_argumente(Lauf& l, const Argliste& a, Aufrufwerte& speicher,
                                    const BenanntesArgument* zusatz) {
  if (a.fest && zusatz == nullptr) return Argumente(a.feste_positionelle, a.feste_benannte, l);
  // The fixed lists belong to the node and are shared by its calls, so they are copied before
  // zusatz is appended.
  if (a.fest) {
    speicher.positionelle.assign(a.feste_positionelle.begin(), a.feste_positionelle.end());
    speicher.benannte.assign(a.feste_benannte.begin(), a.feste_benannte.end());
  } else {
    for (const auto& p : a.positionelle) {
      auto w = p->werte(l);
      if (!w) return fehler_von(w);
      speicher.positionelle.push_back(std::move(*w));
    }
    for (const auto& [name, ausdruck] : a.benannte) {
      auto w = ausdruck->werte(l);
      if (!w) return fehler_von(w);
      speicher.benannte.push_back(BenanntesArgument{name, std::move(*w)});
    }
  }
  if (zusatz != nullptr) {
    // Only the added argument is checked against the named ones here; without zusatz no search
    // takes place.
    for (const auto& b : speicher.benannte) {
      if (b.name == zusatz->name) {
        return std::unexpected(ungueltig("Argument '" + std::string(zusatz->name) + "' doppelt gegeben"));
      }
    }
    speicher.benannte.push_back(*zusatz);
  }
  return Argumente(speicher.positionelle, speicher.benannte, l);
}

// Gives the list a loop would walk: a mapping yields its keys, an undefined value an empty list,
// and a text its code points, so "né" becomes "n" and "é". Objects count only if they call
// themselves a sequence; other types are an error.
Ergebnis<Wert> als_folge(const Wert& w) {
  switch (w.art()) {
    case WertArt::Liste: return w;
    case WertArt::Undefiniert: return Wert(Liste{});
    case WertArt::Abbildung: {
      Liste schluessel;
      schluessel.reserve(w.abbildung()->groesse());
      for (const auto& e : *w.abbildung()) schluessel.emplace_back(e.schluessel);
      return Wert(std::move(schluessel));
    }
    case WertArt::Text: {
      Liste zeichen;
      const std::string_view t = w.text();
      for (std::size_t pos = 0; pos < t.size();) {
        const std::size_t anfang = pos;
        // Moves pos behind one code point, so the bytes from anfang to pos form one element even
        // when the character takes several bytes.
        naechster_codepunkt(t, pos);
        zeichen.emplace_back(t.substr(anfang, pos - anfang));
      }
      return Wert(std::move(zeichen));
    }
    case WertArt::Objekt:
      if (w.objekt()->ist_folge()) {
        auto inhalt = w.objekt()->inhalt();
        return Wert(Liste(inhalt.begin(), inhalt.end()));
      }
      break;
    default: break;
  }
  return std::unexpected(
      Fehler(FehlerArt::UngueltigeOperation, "Wert vom Typ '" + std::string(w.typname()) + "' ist nicht iterierbar"));
}

// Follows a dotted path such as "posten.1.name", one part per round. A part that is not found
// gives a default Wert and no error. An empty path is treated as one empty part, not as basis
// itself.
Wert nachschlagen(const Wert& basis, std::string_view pfad) {
  Wert w = basis;
  while (true) {
    const std::size_t punkt = pfad.find('.');
    const std::string_view teil = pfad.substr(0, punkt);
    // Up to 18 digits stay below 10^18 and fit into 64 bits, so the index built below cannot
    // overflow there. Longer digit runs are treated as names.
    const bool ziffern = !teil.empty() && teil.size() < 19 && teil.find_first_not_of("0123456789") == std::string_view::npos;
    std::span<const Wert> folge;
    if (w.art() == WertArt::Liste) folge = w.liste();
    if (w.objekt() != nullptr && w.objekt()->ist_folge()) folge = w.objekt()->inhalt();
    // Mappings come first, so "0" is looked up in them as a key and not as a position.
    if (const Abbildung* a = w.abbildung()) {
      const Wert* e = a->finde(teil);
      // The conditional makes a copy before the assignment, so w does not read from the very
      // content it is giving up.
      w = e ? *e : Wert();
    } else if (ziffern && (w.art() == WertArt::Liste || !folge.empty())) {
      std::size_t i = 0;
      for (char c : teil) i = i * 10 + static_cast<std::size_t>(c - '0');
      w = i < folge.size() ? folge[i] : Wert();
    } else if (const Objekt* o = w.objekt()) {
      w = o->attribut(teil);
    } else {
      return {};
    }
    if (punkt == std::string_view::npos) return w;
    pfad.remove_prefix(punkt + 1);
  }
}

// For texts this is a substring search, so an empty element is found in each text. Mappings are
// searched by key, and a key that is not a text is simply absent. An undefined container holds
// nothing. The element is the left operand, which sets the order in the error message.
Ergebnis<bool> enthaelt(const Wert& behaelter, const Wert& element) {
  switch (behaelter.art()) {
    case WertArt::Text:
      if (!element.ist_text()) return std::unexpected(operandenfehler("in", element, behaelter));
      return behaelter.text().find(element.text()) != std::string_view::npos;
    case WertArt::Liste:
      for (const Wert& e : behaelter.liste()) {
        if (e == element) return true;
      }
      return false;
    case WertArt::Abbildung: return element.ist_text() && behaelter.abbildung()->finde(element.text()) != nullptr;
    case WertArt::Undefiniert: return false;
    case WertArt::Objekt:
      if (behaelter.objekt()->ist_folge()) {
        for (const Wert& e : behaelter.objekt()->inhalt()) {
          if (e == element) return true;
        }
        return false;
      }
      break;
    default: break;
  }
  return std::unexpected(operandenfehler("in", element, behaelter));
}

// Goes from the most permissive case to the strictest: joining accepts undefined values,
// everything after it does not. Two integers stay exact, a mix with a floating-point number is
// computed in double, and texts and lists follow. maskiert matters only for joining.
Ergebnis<Wert> rechne(Rechenop op, const Wert& a, const Wert& b, bool maskiert) {
  if (op == Rechenop::Verketten) {
    std::string s;
    // One part marked sicher makes the whole sicher, so the other part must be masked first: "<b>"
    // marked sicher joined with a plain "<i>" gives "<b>&lt;i&gt;".
    if (maskiert && (a.ist_sicher() || b.ist_sicher())) {
      teil_maskiert(s, a);
      teil_maskiert(s, b);
      return Wert::sicher(std::move(s));
    }
    a.schreibe_text(s);
    b.schreibe_text(s);
    return Wert(std::move(s));
  }
  if (a.ist_undefiniert() || b.ist_undefiniert()) {
    return std::unexpected(Fehler(FehlerArt::Undefiniert,
                                  "'" + std::string(op_text(op)) + "' mit einem undefinierten Wert nicht möglich"));
  }
  if (zahlartig(a) && zahlartig(b)) {
    if (ganzartig(a) && ganzartig(b)) {
      const std::int64_t x = a.ganzzahl();
      const std::int64_t y = b.ganzzahl();
      std::int64_t r = 0;
      switch (op) {
        case Rechenop::Plus:
          if (__builtin_add_overflow(x, y, &r)) return std::unexpected(ueberlauf());
          return Wert(r);
        case Rechenop::Minus:
          if (__builtin_sub_overflow(x, y, &r)) return std::unexpected(ueberlauf());
          return Wert(r);
        case Rechenop::Mal:
          if (__builtin_mul_overflow(x, y, &r)) return std::unexpected(ueberlauf());
          return Wert(r);
        case Rechenop::Geteilt:
          if (y == 0) return std::unexpected(durch_null());
          // Division gives a floating-point number even for two integers: 7 / 2 is 3.5 and 6 / 3
          // is 2.0.
          return Wert(static_cast<double>(x) / static_cast<double>(y));
        case Rechenop::Ganzteil: {
          if (y == 0) return std::unexpected(durch_null());
          // The quotient would be 2^63, one more than the type holds, and the C++ division itself
          // would be undefined.
          if (y == -1 && x == INT64_MIN) return std::unexpected(ueberlauf());
          std::int64_t q = x / y;
          // C++ cuts towards zero, but the result should be rounded down. For -7 // 2, q is -3
          // with remainder -1; the signs differ, so q becomes -4.
          if (x % y != 0 && ((x < 0) != (y < 0))) --q;
          return Wert(q);
        }
        case Rechenop::Rest: {
          if (y == 0) return std::unexpected(durch_null());
          // The remainder by -1 is 0 for any x. Computing it would be undefined for INT64_MIN, so
          // the answer is given directly.
          if (y == -1) return Wert(0);
          std::int64_t m = x % y;
          // The remainder takes the sign of the divisor: -7 % 2 goes from -1 to 1. That matches
          // the rounded-down quotient, since -4 * 2 + 1 is -7.
          if (m != 0 && ((m < 0) != (y < 0))) m += y;
          return Wert(m);
        }
        case Rechenop::Potenz: return potenz(x, y);
        case Rechenop::Verketten: break;
      }
    }
    // Reached when at least one operand is a floating-point number; integer operands are
    // converted.
    const double x = als_double(a);
    const double y = als_double(b);
    switch (op) {
      case Rechenop::Plus: return Wert(x + y);
      case Rechenop::Minus: return Wert(x - y);
      case Rechenop::Mal: return Wert(x * y);
      case Rechenop::Geteilt:
        if (y == 0) return std::unexpected(durch_null());
        return Wert(x / y);
      case Rechenop::Ganzteil:
        if (y == 0) return std::unexpected(durch_null());
        return Wert(std::floor(x / y));
      case Rechenop::Rest: {
        if (y == 0) return std::unexpected(durch_null());
        double m = std::fmod(x, y);
        // Same sign rule as for integers: -7.5 % 2 goes from -1.5 to 0.5.
        if (m != 0 && ((m < 0) != (y < 0))) m += y;
        return Wert(m);
      }
      case Rechenop::Potenz:
        // std::pow would return infinity here; the error matches the integer case.
        if (x == 0 && y < 0) return std::unexpected(durch_null());
        // Eine negative Basis hoch einen Bruch wäre komplex.
        if (x < 0 && std::isfinite(y) && std::trunc(y) != y) return std::unexpected(operandenfehler("**", a, b));
        return Wert(std::pow(x, y));
      case Rechenop::Verketten: break;
    }
  }
  if (op == Rechenop::Plus && a.ist_text() && b.ist_text()) {
    if (a.text().size() + b.text().size() > MaxText) return std::unexpected(zu_lang());
    std::string s(a.text());
    s += b.text();
    // Adding does not mask anything, so the result may be marked sicher only if both halves
    // already are.
    if (a.ist_sicher() && b.ist_sicher()) return Wert::sicher(std::move(s));
    return Wert(std::move(s));
  }
  if (op == Rechenop::Plus && a.art() == WertArt::Liste && b.art() == WertArt::Liste) {
    // Widening before the addition keeps the sum from wrapping in a narrower type. The check comes
    // before copying, so an oversized list is never built.
    if (static_cast<std::uint64_t>(a.knoten()) + b.knoten() > MaxKnoten) {
      return std::unexpected(ungueltig("Wert zu groß"));
    }
    Liste l(a.liste().begin(), a.liste().end());
    l.insert(l.end(), b.liste().begin(), b.liste().end());
    return Wert(std::move(l));
  }
  // The count may stand on either side: "ab" * 3 and 3 * "ab" give the same text.
  if (op == Rechenop::Mal && a.ist_text() && ganzartig(b)) return wiederhole(a.text(), b.ganzzahl());
  if (op == Rechenop::Mal && ganzartig(a) && b.ist_text()) return wiederhole(b.text(), a.ganzzahl());
  return std::unexpected(operandenfehler(op_text(op), a, b));
}

// ---------------------------------------------------------------- Ausdrücke

Ergebnis<const Wert*> Name::referenz(Lauf& l, Wert&) const {
  // A missing name is not an error yet; operators, attribute access and calls complain once they
  // meet the undefined value.
  if (const Wert* w = l.finde(id, name, streuwert)) return w;
  return &undefiniert();
}

std::string Attribut::beschreibung() const {
  std::string b = basis->beschreibung();
  // Without a describable basis the whole description stays empty, which makes undefiniert_text
  // choose its general wording.
  return b.empty() ? b : b + "." + name;
}

// Tries the cheapest way first: a direct hit from in_abbildung, then a basis that is a plain name,
// and only then a basis evaluated as an expression.
Ergebnis<const Wert*> Attribut::referenz(Lauf& l, Wert& platz) const {
  if (const Wert* w = in_abbildung(l)) return w;
  if (name_basis != nullptr) {
    // x.y mit einem Namen x: x liegt in einem Rahmen, y lässt sich ohne Kopie leihen.
    const Wert* bp = l.finde(name_basis->id, name_basis->name, name_basis->streuwert);
    return von(l, bp != nullptr ? *bp : undefiniert(), platz, true);
  }
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  // If the basis was built in basisplatz, it dies when this method returns, so a pointer into it
  // must not leave. leihbar tells von whether borrowing is allowed.
  return von(l, **b, platz, *b != &basisplatz);
}

Ergebnis<const Wert*> Attribut::von(Lauf& l, const Wert& bw, Wert& platz, bool leihbar) const {
  switch (bw.art()) {
    case WertArt::Undefiniert:
      return std::unexpected(
          l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Attribut '" + name + "'"), zeile));
    case WertArt::Abbildung: {
      const Wert* w = eintrag(*bw.abbildung());
      if (leihbar || w->ist_undefiniert()) return w;
      // The mapping hangs on a temporary of the caller, so the entry is copied out before that
      // temporary goes away.
      platz = *w;
      return &platz;
    }
    case WertArt::Objekt: platz = bw.objekt()->attribut(name); return &platz;
    // Numbers, texts and lists have no attributes; asking for one gives the undefined value, not
    // an error.
    default: return &undefiniert();
  }
}

std::string Index::beschreibung() const {
  std::string b = basis->beschreibung();
  if (b.empty()) return b;
  const Wert* k = schluessel->konstante();
  // A key that is known only at run time is not evaluated for a message; it appears as "[...]".
  if (k == nullptr) return b + "[...]";
  std::string t;
  k->schreibe_text(t);
  return b + "[" + t + "]";
}

// Evaluates the basis before the key. A missing key, a position out of range or an unsuitable key
// type leaves treffer null and gives the undefined value; only an undefined basis is an error.
Ergebnis<const Wert*> Index::referenz(Lauf& l, Wert& platz) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  Wert schluesselplatz;
  auto s = schluessel->referenz(l, schluesselplatz);
  if (!s) return fehler_von(s);
  const Wert& bw = **b;
  const Wert& sw = **s;
  const Wert* treffer = nullptr;
  auto aus_folge = [&](std::span<const Wert> elemente) {
    if (!ganzartig(sw)) return;
    std::int64_t i = sw.ganzzahl();
    // With 3 elements, -1 becomes 2, while -4 becomes -1 and fails the range check below.
    if (i < 0) i += static_cast<std::int64_t>(elemente.size());
    if (i >= 0 && static_cast<std::size_t>(i) < elemente.size()) treffer = &elemente[static_cast<std::size_t>(i)];
  };
  switch (bw.art()) {
    case WertArt::Undefiniert:
      return std::unexpected(l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Eintrag"), zeile));
    case WertArt::Abbildung:
      if (sw.ist_text()) treffer = bw.abbildung()->finde(sw.text());
      break;
    case WertArt::Liste: aus_folge(bw.liste()); break;
    case WertArt::Objekt:
      // For objects a text key means an attribute, and that answer is final. Integers are tried as
      // positions only if the object is a sequence.
      if (sw.ist_text()) {
        platz = bw.objekt()->attribut(sw.text());
        return &platz;
      }
      if (bw.objekt()->ist_folge()) aus_folge(bw.objekt()->inhalt());
      break;
    default: break;
  }
  if (treffer == nullptr) return &undefiniert();
  // The hit may be lent out only if the basis outlives this call; a basis held in basisplatz
  // forces a copy.
  if (*b != &basisplatz) return treffer;
  platz = *treffer;
  return &platz;
}

// Evaluates the basis, then start, end and step, and leaves the choice of positions to stellen.
// The result is a new text or list.
Ergebnis<Wert> Teilfolge::werte(Lauf& l) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  const Wert& bw = **b;
  if (bw.ist_undefiniert()) {
    return std::unexpected(l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Teilfolge"), zeile));
  }
  auto a = grenze(l, anfang);
  if (!a) return fehler_von(a);
  auto e = grenze(l, ende);
  if (!e) return fehler_von(e);
  auto s = grenze(l, schritt);
  if (!s) return fehler_von(s);
  const std::int64_t sch = s->value_or(1);
  if (sch == 0) return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation, "Schrittweite 0 in einer Teilfolge", zeile));
  if (bw.ist_text()) {
    // Nach Codepunkten, wie Python Texte teilt; die Sicher-Marke bleibt.
    const std::string_view t = bw.text();
    // Holds the byte offset of each code point plus the end of the text, so code point i runs from
    // grenzen[i] to grenzen[i + 1]. "aéb" gives 0, 1, 3, 4; a step of -1 then picks 2, 1, 0 and
    // yields "béa".
    std::vector<std::size_t> grenzen;
    for (std::size_t pos = 0; pos < t.size();) {
      grenzen.push_back(pos);
      naechster_codepunkt(t, pos);
    }
    // The closing entry gives the last code point an end, and it is why the count passed to
    // stellen is size() - 1.
    grenzen.push_back(t.size());
    std::string ergebnis;
    for (std::size_t i : stellen(*a, *e, sch, grenzen.size() - 1)) {
      ergebnis.append(t.substr(grenzen[i], grenzen[i + 1] - grenzen[i]));
    }
    return bw.ist_sicher() ? Wert::sicher(std::move(ergebnis)) : Wert(std::move(ergebnis));
  }
  std::span<const Wert> folge;
  if (bw.art() == WertArt::Liste) {
    folge = bw.liste();
  } else if (bw.objekt() != nullptr && bw.objekt()->ist_folge()) {
    folge = bw.objekt()->inhalt();
  } else {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "Wert vom Typ '" + std::string(bw.typname()) + "' hat keine Teilfolgen", zeile));
  }
  Liste ergebnis;
  for (std::size_t i : stellen(*a, *e, sch, folge.size())) ergebnis.push_back(folge[i]);
  return Wert(std::move(ergebnis));
}

// Settles the kind of expression once, so that output need not repeat the casts. They read the
// member ausdruck because a has been moved from, so ausdruck must be declared before aufruf and
// attribut in the class.
Ausgabe::Ausgabe(int z, AusdruckPtr a)
    : Anweisung(z),
      ausdruck(std::move(a)),
      aufruf(dynamic_cast<const Aufruf*>(ausdruck.get()) != nullptr ||
             dynamic_cast<const Methodenaufruf*>(ausdruck.get()) != nullptr),
      attribut(dynamic_cast<const Attribut*>(ausdruck.get())) {}

// Evaluates the target, then the arguments, then calls. l.direkt is null during the first two
// steps, is put back just for the call itself and is null again afterwards, also after a failure.
Ergebnis<Wert> Aufruf::rufe(Lauf& l, const BenanntesArgument* zusatz) const {
  // Nur der äußerste Aufruf darf unmittelbar schreiben, nicht die in den Argumenten.
  std::string* const direkt = std::exchange(l.direkt, nullptr);
  Wert zielplatz;
  auto z = ziel->referenz(l, zielplatz);
  if (!z) return fehler_von(z);
  const Wert& f = **z;
  if (const Funktion* fn = f.funktion()) {
    Aufrufwerte speicher;
    auto args = werte_argumente(l, argumente, speicher, zusatz);
    if (!args) return std::unexpected(l.verorte(std::move(args.error()), zeile));
    l.direkt = direkt;
    auto r = (*fn)(*args);
    l.direkt = nullptr;
    if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
    // A function may return something far larger than its arguments, so its result is held to the
    // limits before it travels on.
    if (auto p = pruefe_wert(*r); !p) return std::unexpected(l.verorte(std::move(p.error()), zeile));
    return r;
  }
  if (f.ist_undefiniert()) {
    const std::string b = ziel->beschreibung();
    return std::unexpected(
        l.fehler(FehlerArt::Undefiniert,
                 b.empty() ? "undefinierter Wert ist nicht aufrufbar" : "'" + b + "' ist undefiniert und nicht aufrufbar",
                 zeile));
  }
  return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                  "Wert vom Typ '" + std::string(f.typname()) + "' ist nicht aufrufbar", zeile));
}

// Looks for the method in a fixed order: on an object, in the methods registered for the value
// type, and last as a function stored in a mapping under that name. A registered method therefore
// hides a mapping entry of the same name. l.direkt is handled as in Aufruf::rufe.
Ergebnis<Wert> Methodenaufruf::rufe(Lauf& l, const BenanntesArgument* zusatz) const {
  std::string* const direkt = std::exchange(l.direkt, nullptr);
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  const Wert& bw = **b;
  if (bw.ist_undefiniert()) {
    return std::unexpected(
        l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Methode '" + name + "'"), zeile));
  }
  // Announces the work before it is done, scaled to the size of the receiver: a text of 6400 bytes
  // adds 100. A refusal ends the call before any argument is evaluated.
  if (auto s = l.schritt(bw.knoten() + bw.text().size() / 64, zeile); !s) return fehler_von(s);
  Aufrufwerte speicher;
  auto argumente_oder_fehler = werte_argumente(l, argumente, speicher, zusatz);
  if (!argumente_oder_fehler) return std::unexpected(l.verorte(std::move(argumente_oder_fehler.error()), zeile));
  const Argumente& args = *argumente_oder_fehler;
  Ergebnis<Wert> r = Wert();
  l.direkt = direkt;
  if (const Objekt* o = bw.objekt()) {
    r = o->methode(name, args);
  } else if (const Methode* m = l.umgebung.finde_methode(bw.art(), name)) {
    r = (*m)(bw, args);
  } else if (const Wert* feld = bw.abbildung() ? bw.abbildung()->finde(name, streuwert) : nullptr;
             feld != nullptr && feld->funktion() != nullptr) {
    // A function kept in a mapping is a plain function, so it gets the arguments without the
    // receiver.
    r = (*feld->funktion())(args);
  } else {
    // This branch leaves early and must clear l.direkt itself, or later evaluation could still
    // find it set.
    l.direkt = nullptr;
    return std::unexpected(l.fehler(FehlerArt::UnbekannteMethode,
                                    "Methode '" + name + "' gibt es für '" + std::string(bw.typname()) + "' nicht",
                                    zeile));
  }
  l.direkt = nullptr;
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  if (auto p = pruefe_wert(*r); !p) return std::unexpected(l.verorte(std::move(p.error()), zeile));
  return r;
}

Ergebnis<Wert> Superaufruf::werte(Lauf& l) const {
  if (l.kette == nullptr) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation, "super() außerhalb eines Blocks", zeile));
  }
  // The parent block is one step further along the chain. With two entries, stufe 0 renders entry
  // 1, and stufe 1 has nothing above it.
  if (l.stufe + 1 >= l.kette->stufen.size()) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "Block '" + l.kette->stufen[l.stufe]->name + "' hat keinen übergeordneten Block",
                                    zeile));
  }
  // Has to exist before the block is rendered, because it catches the output that would otherwise
  // go to the running page.
  Mitschnitt m(l);
  if (auto r = l.rendere_block(*l.kette, l.stufe + 1, zeile); !r) return fehler_von(r);
  // The text is finished output of the parent block; the mark keeps it from being masked a second
  // time where super() is printed.
  return Wert::sicher(std::move(m.puffer));
}

// Errors from the arguments, from the filter and from the size check are all given their line
// here, which is why mit_argumenten returns them as they are.
Ergebnis<Wert> Filteranwendung::wende_an(Lauf& l, const Wert& w) const {
  if (auto s = l.schritt(w.knoten() + w.text().size() / 64, zeile); !s) return fehler_von(s);
  // Feste Argumente ohne Umweg; ein Ergebnis, das durch alle Wege zurückgeht.
  Ergebnis<Wert> r = argumente.fest ? rufe(w, Argumente(argumente.feste_positionelle, argumente.feste_benannte, l))
                                    : mit_argumenten(l, w);
  if (!r) {
    r = std::unexpected(l.verorte(std::move(r.error()), zeile));
  } else if (auto p = pruefe_wert(*r); !p) {
    r = std::unexpected(l.verorte(std::move(p.error()), zeile));
  }
  return r;
}

Ergebnis<Wert> Filteranwendung::mit_argumenten(Lauf& l, const Wert& w) const {
  // Lives in this method so that the evaluated arguments remain until rufe has returned.
  Aufrufwerte speicher;
  auto args = werte_argumente(l, argumente, speicher);
  if (!args) return fehler_von(args);
  return rufe(w, *args);
}

// Without referenzfunktion the filter result is new and goes into platz.
Ergebnis<const Wert*> Filteranwendung::referenz(Lauf& l, Wert& platz) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  if (referenzfunktion != nullptr) {
    // Das Ergebnis ist der Basiswert oder ein festes Argument: ohne Kopie.
    const Wert& w = **b;
    if (auto s = l.schritt(w.knoten() + w.text().size() / 64, zeile); !s) return fehler_von(s);
    // The fixed lists are read without asking argumente.fest, so referenzfunktion may be set only
    // for a filter whose arguments are all constant.
    auto r = referenzfunktion(w, Argumente(argumente.feste_positionelle, argumente.feste_benannte, l));
    if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
    // Anything outside basisplatz outlives this call and can be lent on. A result that is the
    // local basis itself is moved to the caller's platz first.
    if (*r != &basisplatz) return r;
    platz = std::move(basisplatz);
    return &platz;
  }
  auto r = wende_an(l, **b);
  if (!r) return fehler_von(r);
  platz = std::move(*r);
  return &platz;
}

// An undefined basis is passed to the test like any other value, so a test can ask about just
// that.
Ergebnis<Wert> Testanwendung::werte(Lauf& l) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  Aufrufwerte speicher;
  auto args = werte_argumente(l, argumente, speicher);
  if (!args) return fehler_von(args);
  auto r = (*test)(**b, *args);
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  // The comparison flips the answer for a negated test: true with verneint set gives false.
  return Wert(*r != verneint);
}

Ergebnis<Wert> Nicht::werte(Lauf& l) const {
  Wert platz;
  auto r = x->referenz(l, platz);
  if (!r) return fehler_von(r);
  return Wert(!(*r)->wahr());
}

// Serves both "and" and "or": the walk stops at the first operand whose truth differs from und, or
// at the last one. The operand itself is returned, not a truth value, so 0 or 'x' gives 'x'. platz
// can be reused because a passed operand is no longer needed. glieder must not be empty.
Ergebnis<const Wert*> Logik::referenz(Lauf& l, Wert& platz) const {
  for (std::size_t i = 0;; ++i) {
    auto a = glieder[i]->referenz(l, platz);
    if (!a || i + 1 == glieder.size() || (*a)->wahr() != und) return a;
  }
}

Ergebnis<Wert> Vergleich::werte(Lauf& l) const {
  // The first operand uses slot 0, the later ones take slots 1 and 2 in turn. In a < b < c < d, d
  // overwrites the slot of b while c, now on the left, stays intact in the other.
  Wert plaetze[3];
  auto a = erst->referenz(l, plaetze[0]);
  if (!a) return fehler_von(a);
  const Wert* links = *a;
  std::size_t frei = 1;
  for (const auto& [op, ausdruck] : weitere) {
    auto b = ausdruck->referenz(l, plaetze[frei]);
    if (!b) return fehler_von(b);
    const Wert* rechts = *b;
    bool ja = false;
    switch (op) {
      case Vergleichsop::Gleich: ja = *links == *rechts; break;
      case Vergleichsop::Ungleich: ja = !(*links == *rechts); break;
      case Vergleichsop::In:
      case Vergleichsop::NichtIn: {
        // Membership may have to look at each element, so the size of the container is announced
        // before the search.
        if (auto s = l.schritt(rechts->knoten(), zeile); !s) return fehler_von(s);
        auto e = enthaelt(*rechts, *links);
        if (!e) return std::unexpected(l.verorte(std::move(e.error()), zeile));
        ja = *e == (op == Vergleichsop::In);
        break;
      }
      default: {
        auto o = vergleiche(*links, *rechts);
        // vergleiche gives no result for types without an order between them; equality above never
        // fails this way.
        if (!o) return std::unexpected(l.verorte(operandenfehler(op_text(op), *links, *rechts), zeile));
        switch (op) {
          case Vergleichsop::Kleiner: ja = *o < 0; break;
          case Vergleichsop::KleinerGleich: ja = *o <= 0; break;
          case Vergleichsop::Groesser: ja = *o > 0; break;
          default: ja = *o >= 0; break;
        }
      }
    }
    // The first false link decides the chain, and operands after it are not evaluated. A middle
    // operand is evaluated once and serves both comparisons.
    if (!ja) return Wert(false);
    links = rechts;
    frei = frei == 1 ? 2 : 1;
  }
  return Wert(true);
}

// Each operand has a slot of its own because both must be alive when rechne reads them.
Ergebnis<Wert> Rechnung::werte(Lauf& l) const {
  Wert pa;
  Wert pb;
  auto a = links->referenz(l, pa);
  if (!a) return fehler_von(a);
  auto b = rechts->referenz(l, pb);
  if (!b) return fehler_von(b);
  auto r = rechne(op, **a, **b, l.maskiert());
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return r;
}

Ergebnis<Wert> Verkettung::werte(Lauf& l) const {
  // Wie Jinja: ist ein Teil sicher und die Vorlage maskiert, wird der Rest maskiert
  // und das Ganze ist sicher.
  boost::container::small_vector<Wert, 4> plaetze(teile.size());
  // Points into plaetze, which is therefore given its full size beforehand and must not grow
  // during the loop.
  boost::container::small_vector<const Wert*, 4> werte;
  bool sicher = false;
  // All parts are evaluated before any is written, because a late part marked sicher changes how
  // the earlier ones have to be written.
  for (std::size_t i = 0; i < teile.size(); ++i) {
    auto w = teile[i]->referenz(l, plaetze[i]);
    if (!w) return fehler_von(w);
    werte.push_back(*w);
    sicher = sicher || (*w)->ist_sicher();
  }
  sicher = sicher && l.maskiert();
  std::string s;
  for (const Wert* w : werte) {
    if (sicher) {
      teil_maskiert(s, *w);
    } else {
      w->schreibe_text(s);
    }
    // Checked after each part, so the text can exceed the limit by no more than the last part
    // before it is refused.
    if (s.size() > MaxText) return std::unexpected(l.verorte(zu_lang(), zeile));
  }
  return sicher ? Wert::sicher(std::move(s)) : Wert(std::move(s));
}

// A Bool comes out as an integer, even with a plus sign. Texts and other types are refused instead
// of being converted.
Ergebnis<Wert> Vorzeichen::werte(Lauf& l) const {
  Wert platz;
  auto r = x->referenz(l, platz);
  if (!r) return fehler_von(r);
  const Wert& w = **r;
  if (ganzartig(w)) {
    if (!negativ) return Wert(w.ganzzahl());
    // The negation would be 2^63, which the type cannot hold.
    if (w.ganzzahl() == INT64_MIN) return std::unexpected(l.verorte(ueberlauf(), zeile));
    return Wert(-w.ganzzahl());
  }
  if (w.art() == WertArt::Gleitkomma) return Wert(negativ ? -w.gleitkomma() : w.gleitkomma());
  const std::string op = negativ ? "-" : "+";
  if (w.ist_undefiniert()) {
    return std::unexpected(l.fehler(FehlerArt::Undefiniert, "'" + op + "' vor einem undefinierten Wert", zeile));
  }
  return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                  "'" + op + "' vor '" + std::string(w.typname()) + "' nicht möglich", zeile));
}

// Only the chosen branch is evaluated, so an error in the other one does not show. Without an else
// branch a false condition gives the undefined value.
Ergebnis<const Wert*> Bedingt::referenz(Lauf& l, Wert& platz) const {
  Wert bp;
  auto b = bedingung->referenz(l, bp);
  if (!b) return fehler_von(b);
  if ((*b)->wahr()) return dann->referenz(l, platz);
  if (sonst) return sonst->referenz(l, platz);
  return &undefiniert();
}

Ergebnis<Wert> ListeBauen::werte(Lauf& l) const {
  Liste werte;
  werte.reserve(elemente.size());
  for (const auto& e : elemente) {
    // The list owns its elements, so each is fetched as a value of its own and not as a borrowed
    // pointer.
    auto w = e->werte(l);
    if (!w) return fehler_von(w);
    werte.push_back(std::move(*w));
  }
  Wert ergebnis(std::move(werte));
  // Elements that are each within the limits can exceed them together, so the finished list is
  // checked as well.
  if (auto p = pruefe_wert(ergebnis); !p) return std::unexpected(l.verorte(std::move(p.error()), zeile));
  return ergebnis;
}

// Evaluates each pair in source order, the key before its value. A key that is not a text ends the
// build before its value is evaluated, and the error names the line of the key.
Ergebnis<Wert> AbbildungBauen::werte(Lauf& l) const {
  Abbildung a;
  for (const auto& [k, w] : paare) {
    auto schluessel = k->werte(l);
    if (!schluessel) return fehler_von(schluessel);
    if (!schluessel->ist_text()) {
      return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                      "Schlüssel einer Abbildung muss ein Text sein, nicht '" +
                                          std::string(schluessel->typname()) + "'",
                                      k->zeile));
    }
    auto wert = w->werte(l);
    if (!wert) return fehler_von(wert);
    a.setze(schluessel->text(), std::move(*wert));
  }
  Wert ergebnis(std::move(a));
  if (auto p = pruefe_wert(ergebnis); !p) return std::unexpected(l.verorte(std::move(p.error()), zeile));
  return ergebnis;
}

}  // namespace schablone::intern
