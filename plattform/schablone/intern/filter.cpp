// Die Standardfilter mit Jinjas Bedeutung.

#include "plattform/schablone/intern/text.hpp"
#include "plattform/schablone/intern/werkzeug.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace schablone::intern {

// Converts, rounds, sorts, picks and rewrites template values, and enters these operations by name
// in the tables of an environment. A filter gets the input value and its arguments and hands back
// a value or an error, which callers pass on at once. map and the select family look up further
// filters and tests by name in the environment of the running Lauf, so registriere_standardfilter
// has to fill the filter table before map can find an entry there. Sequence filters go through
// als_folge first, and the sorting ones build pairs of key and element for sortiere. The mark for
// safe text is carried along by wie and set by maskiert, so that text is not escaped twice.
std::optional<std::int64_t> als_ganzzahl(double f) {
  if (!std::isfinite(f)) return std::nullopt;
  const double t = std::trunc(f);
  // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. Both limits
  // are exact doubles. INT64_MAX would round up to 2^63 as a double and let a value through whose
  // cast is undefined.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Reads an optional sign and digits of the given base, with single underscores between digits:
// "1_000" gives 1000, while "_1", "1__0" and "1_" give nothing. The magnitude is collected
// unsigned and the sign is applied at the end.
std::optional<std::int64_t> lies_ganzzahl(std::string_view s, int basis) {
  s = ohne_leerraum(s);
  bool negativ = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negativ = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Betrag bis 2^63, damit auch INT64_MIN lesbar ist.
  constexpr std::uint64_t Grenze = std::uint64_t{1} << 63;
  std::uint64_t betrag = 0;
  bool ziffer_davor = false;
  for (char c : s) {
    if (c == '_') {
      if (!ziffer_davor) return std::nullopt;
      ziffer_davor = false;
      continue;
    }
    int z = -1;
    if (c >= '0' && c <= '9') z = c - '0';
    if (c >= 'a' && c <= 'z') z = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') z = c - 'A' + 10;
    if (z < 0 || z >= basis) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(basis);
    // Tests before multiplying, so betrag * b + z can reach 2^63 but not pass it and the unsigned
    // value cannot wrap. In base 10 with z = 8 the largest betrag let through is
    // 922337203685477580.
    if (betrag > (Grenze - static_cast<std::uint64_t>(z)) / b) return std::nullopt;
    betrag = betrag * b + static_cast<std::uint64_t>(z);
    ziffer_davor = true;
  }
  // Catches an underscore at the end, which the loop accepts because it only looks at what came
  // before it.
  if (!ziffer_davor) return std::nullopt;
  // A magnitude of 2^63 cannot be held as a positive int64 and then negated, so INT64_MIN is
  // returned directly. Without the minus sign the same magnitude is out of range.
  if (negativ) return betrag == Grenze ? INT64_MIN : -static_cast<std::int64_t>(betrag);
  if (betrag == Grenze) return std::nullopt;
  return static_cast<std::int64_t>(betrag);
}

// Returns a value only if the whole text is a number, so "12abc" gives nothing. Texts such as
// "inf" and "nan" are read as well, so callers that need a finite value must check for it, as
// als_ganzzahl does.
std::optional<double> lies_gleitkomma(std::string_view s) {
  s = ohne_leerraum(s);
  // from_chars does not accept a leading plus sign, so it is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Declared outside the branch because s may point into it until the end of the function.
  std::string ohne;
  if (s.find('_') != std::string_view::npos) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '_') {
        ohne += s[i];
        continue;
      }
      // An underscore counts only between two digits: "1_0.5" becomes "10.5", while "1_.5" is
      // refused. The index tests come first so that neither neighbour is read outside the text.
      const bool zwischen = i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                            std::isdigit(static_cast<unsigned char>(s[i + 1]));
      if (!zwischen) return std::nullopt;
    }
    s = ohne;
  }
  // from_chars liest auch "nan(...)", Python nicht.
  if (s.find('(') != std::string_view::npos) return std::nullopt;
  double f = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), f);
  if (r.ec == std::errc::result_out_of_range) {
    // Python macht aus zu großen Werten inf und aus zu kleinen 0.
    f = std::strtod(std::string(s).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return f;
}

// Rounds to a number of decimal places by the exact binary value, with ties going to the even
// neighbour. Infinity and NaN come back unchanged.
double runde(double f, std::int64_t stellen) {
  if (!std::isfinite(f)) return f;
  if (stellen < 0) {
    const double faktor = std::pow(10.0, static_cast<double>(-stellen));
    // Negative places round to tens, hundreds and so on by scaling down first. 1250 with -2
    // becomes 12.5, rounds to the even 12 and returns as 1200.
    return runde(f / faktor, 0) * faktor;
  }
  // With this many places, rounding would move the value by far less than the gap between
  // neighbouring doubles, so the result is f itself.
  if (stellen > 340) return f;
  // Powers of ten up to 10^22 are exact as doubles. Beyond that the factor itself would be rounded
  // and the error term below would no longer describe the true product.
  if (stellen <= 22) {
    // Schneller Weg mit demselben Ergebnis: f * 10^n genau als p + e (fma), dann
    // zur nächsten Ganzzahl, Gleichstand zur geraden.
    static constexpr double Zehner[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double faktor = Zehner[stellen];
    const double p = f * faktor;
    // From 2^52 on, p has no fraction left and the addition trick stops working. For tiny products
    // the error term could underflow and be inexact. Such values, and zero too, take the path
    // through decimal text.
    if (std::fabs(p) < 4503599627370496.0 && std::fabs(p) > 1e-200) {
      // The part of the product lost when p was rounded. It is needed to tell a real tie from one
      // that only arose through that rounding.
      const double e = std::fma(f, faktor, -p);
      // Wie nearbyint (auch bei anderer Rundungsart und für -0.0), ohne Bibliotheksaufruf:
      // unter 2^52 rundet die Addition von 2^52 auf eine Ganzzahl.
      constexpr double ZweiHoch52 = 4503599627370496.0;
      double r = std::copysign(p >= 0 ? (p + ZweiHoch52) - ZweiHoch52 : (p - ZweiHoch52) + ZweiHoch52, p);
      const double d = p - r;
      // Corrects false ties. 2.675 is stored slightly below its decimal value, but times 100 it
      // gives p = 267.5 with e < 0. The tie goes to 268, d is -0.5, and the next line takes r back
      // to 267, so the result is 2.67.
      if (d == 0.5 && e > 0) r += 1;
      if (d == -0.5 && e < 0) r -= 1;
      return r / faktor;
    }
  }
  char puffer[400];
  auto r = std::to_chars(puffer, puffer + sizeof puffer, f, std::chars_format::fixed, static_cast<int>(stellen));
  double ergebnis = f;
  std::from_chars(puffer, r.ptr, ergebnis);
  return ergebnis;
}


namespace {

// 'common' goes through runde and keeps integers as integers, while 'ceil' and 'floor' scale by a
// power of ten and return a floating-point number even for integer input. 2.345 with precision 2
// gives 2.35 with ceil and 2.34 with floor.
Ergebnis<Wert> filter_round(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"precision", "method"}); !r) return fehler_von(r);
  std::int64_t stellen = 0;
  if (const Wert* p = a.parameter(0, "precision")) {
    if (p->art() != WertArt::Ganzzahl && p->art() != WertArt::Bool) {
      return std::unexpected(ungueltig("round: precision muss eine Ganzzahl sein"));
    }
    stellen = p->ganzzahl();
  }
  // Ohne method (der häufige Fall) kein Textvergleich.
  bool gewoehnlich = true;
  bool aufrunden = false;
  if (const Wert* m = a.parameter(1, "method")) {
    const std::string_view methode = m->text();
    if (methode != "common" && methode != "ceil" && methode != "floor") {
      return std::unexpected(ungueltig("round: method muss 'common', 'ceil' oder 'floor' sein"));
    }
    gewoehnlich = methode == "common";
    aufrunden = methode == "ceil";
  }
  if (!w.ist_zahl() && w.art() != WertArt::Bool) return std::unexpected(typfehler("round braucht eine Zahl", w));
  if (gewoehnlich) {
    if (w.art() != WertArt::Gleitkomma) {
      // An integer has no decimal places to round, so it skips the detour through double, which
      // would lose digits above 2^53. A Bool comes out as an integer here.
      if (stellen >= 0) return Wert(w.ganzzahl());
      return Wert(static_cast<std::int64_t>(runde(static_cast<double>(w.ganzzahl()), stellen)));
    }
    return Wert(runde(w.gleitkomma(), stellen));
  }
  const double x = w.art() == WertArt::Gleitkomma ? w.gleitkomma() : static_cast<double>(w.ganzzahl());
  const double faktor = std::pow(10.0, static_cast<double>(stellen));
  return Wert((aufrunden ? std::ceil(x * faktor) : std::floor(x * faktor)) / faktor);
}

// Floating-point input is cut towards zero. What cannot be converted gives the default exactly as
// passed in, without turning it into an integer. A bad base is an error even when the input is not
// a text.
Ergebnis<Wert> filter_int(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"default", "base"}); !r) return fehler_von(r);
  const Wert* vorgabe = a.parameter(0, "default");
  const Wert ersatz = vorgabe ? *vorgabe : Wert(0);
  int basis = 10;
  if (const Wert* b = a.parameter(1, "base")) {
    if (b->art() != WertArt::Ganzzahl || b->ganzzahl() < 2 || b->ganzzahl() > 36) {
      return std::unexpected(ungueltig("int: base muss eine Ganzzahl von 2 bis 36 sein"));
    }
    basis = static_cast<int>(b->ganzzahl());
  }
  switch (w.art()) {
    // Wie in Jinja: int() eines undefinierten Werts ist ein Fehler, keine Vorgabe.
    case WertArt::Undefiniert: return std::unexpected(typfehler("int", w));
    case WertArt::Ganzzahl:
    case WertArt::Bool: return Wert(w.ganzzahl());
    case WertArt::Gleitkomma: {
      auto g = als_ganzzahl(w.gleitkomma());
      return g ? Wert(*g) : ersatz;
    }
    case WertArt::Text: {
      // The integer reading comes first because a double cannot hold every integer above 2^53:
      // "9007199254740993" would lose its last digit.
      if (auto g = lies_ganzzahl(w.text(), basis)) return Wert(*g);
      // Only base 10 falls back to decimal notation, so "3.9" becomes 3 and "1e3" becomes 1000.
      // "1e30" is readable but too large for an integer and gives the default.
      if (basis == 10) {
        if (auto f = lies_gleitkomma(w.text())) {
          if (auto g = als_ganzzahl(*f)) return Wert(*g);
        }
      }
      return ersatz;
    }
    default: return ersatz;
  }
}

// Like filter_int, returns the default with its own type when nothing can be read, and treats an
// undefined value as an error even if a default was given.
Ergebnis<Wert> filter_float(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"default"}); !r) return fehler_von(r);
  const Wert* vorgabe = a.parameter(0, "default");
  const Wert ersatz = vorgabe ? *vorgabe : Wert(0.0);
  switch (w.art()) {
    case WertArt::Undefiniert: return std::unexpected(typfehler("float", w));
    case WertArt::Ganzzahl:
    case WertArt::Bool: return Wert(static_cast<double>(w.ganzzahl()));
    case WertArt::Gleitkomma: return w;
    case WertArt::Text: {
      if (auto f = lies_gleitkomma(w.text())) return Wert(*f);
      return ersatz;
    }
    default: return ersatz;
  }
}

// Text is counted in code points, not bytes, so "ä" has length 1. An undefined value has length 0,
// and an object only has a length if it says it is a sequence.
Ergebnis<Wert> filter_length(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  switch (w.art()) {
    case WertArt::Text: return Wert(anzahl_codepunkte(w.text()));
    case WertArt::Liste: return Wert(w.liste().size());
    case WertArt::Abbildung: return Wert(w.abbildung()->groesse());
    case WertArt::Undefiniert: return Wert(0);
    case WertArt::Objekt:
      if (w.objekt()->ist_folge()) return Wert(w.objekt()->inhalt().size());
      break;
    default: break;
  }
  return std::unexpected(ungueltig("Wert vom Typ '" + std::string(w.typname()) + "' hat keine Länge"));
}

Ergebnis<Wert> filter_trim(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"chars"}); !r) return fehler_von(r);
  // A copy that must live until the end, because the views below point into it.
  const std::string t = text_von(w);
  const Wert* zeichen = a.parameter(0, "chars");
  if (zeichen == nullptr || zeichen->ist_keins()) return wie(w, std::string(ohne_leerraum(t)));
  const std::string_view menge = zeichen->text();
  // Tells whether the code point at pos occurs in the set, and reports through nach where the next
  // one starts. Comparing the whole byte sequence keeps a multi-byte character from matching by
  // one of its bytes alone.
  auto gehoert = [&](std::string_view s, std::size_t pos, std::size_t& nach) {
    const std::size_t anfang = pos;
    naechster_codepunkt(s, pos);
    nach = pos;
    return menge.find(s.substr(anfang, pos - anfang)) != std::string_view::npos;
  };
  std::string_view s = t;
  std::size_t nach = 0;
  while (!s.empty() && gehoert(s, 0, nach)) s.remove_prefix(nach);
  std::size_t ende = 0;
  // UTF-8 is read forwards here, so the right edge is found by remembering the end of the last
  // character to keep. For "axbx" with chars "x", ende goes to 1 after a and to 3 after b, which
  // leaves "axb".
  for (std::size_t p = 0; p < s.size(); p = nach) {
    if (!gehoert(s, p, nach)) ende = nach;
  }
  return wie(w, std::string(s.substr(0, ende)));
}

Ergebnis<Wert> filter_string(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  // Returns the value itself so that a safe text keeps its mark. A new Wert made from the text
  // would lose it.
  if (w.ist_text()) return w;
  return Wert(text_von(w));
}

Ergebnis<Wert> filter_list(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  return als_folge(w);
}

// The cast is unchecked, so the state behind the arguments must really be a Lauf wherever map or
// the select family is called.
const Lauf& lauf_von(const Argumente& a) { return static_cast<const Lauf&>(a.zustand()); }

// Ein Attribut wie Jinjas make_attrgetter: Pfad mit Punkten, Ziffern wählen in
// Listen; `vorgabe` ersetzt einen undefinierten Wert.
Wert attribut_von(const Wert& e, const Wert& attribut, const Wert* vorgabe) {
  // An attribute that is not a text, such as the number 0, is turned into text so that both forms
  // use the same lookup.
  Wert w = attribut.ist_text() ? nachschlagen(e, attribut.text()) : nachschlagen(e, attribut.als_text());
  // A default of none counts as not given, and the undefined value is passed on.
  if (w.ist_undefiniert() && vorgabe != nullptr && !vorgabe->ist_keins()) return *vorgabe;
  return w;
}

// select, reject, selectattr, rejectattr: Test nach Namen mit weiteren Argumenten,
// ohne Test der Wahrheitswert.
Ergebnis<Wert> waehle(const Wert& w, const Argumente& a, bool mit_attribut, bool behalten, std::string_view name) {
  auto p = a.positionelle();
  // Shifts the place of the test name. In selectattr("x", "eq", 3) the attribute is at 0, the test
  // at 1 and its arguments from 2 on; in select("eq", 3) each sits one place earlier.
  const std::size_t versatz = mit_attribut ? 1 : 0;
  if (mit_attribut && p.empty()) {
    return std::unexpected(Fehler(FehlerArt::FehlendesArgument, std::string(name) + " braucht ein Attribut"));
  }
  const Test* test = nullptr;
  if (p.size() > versatz) {
    if (!p[versatz].ist_text()) return std::unexpected(ungueltig(std::string(name) + ": der Test muss ein Name sein"));
    const auto& tests = lauf_von(a).umgebung.tests;
    auto t = tests.find(p[versatz].text());
    // The test is looked up before the sequence is read, so an unknown name is reported even for
    // an empty list.
    if (t == tests.end()) {
      return std::unexpected(
          Fehler(FehlerArt::UnbekannterTest, "Test '" + std::string(p[versatz].text()) + "' gibt es nicht"));
    }
    test = &t->second;
  }
  auto folge = als_folge(w);
  if (!folge) return folge;
  // The size check is needed because subspan with an offset past the end is undefined. Named
  // arguments go to the test unchanged.
  const Argumente testargumente(p.size() > versatz + 1 ? p.subspan(versatz + 1) : std::span<const Wert>(),
                                a.benannte(), a.zustand());
  Liste treffer;
  for (const Wert& e : folge->liste()) {
    const Wert feld = mit_attribut ? attribut_von(e, p[0], nullptr) : e;
    bool ja = feld.wahr();
    if (test != nullptr) {
      auto r = (*test)(feld, testargumente);
      if (!r) return fehler_von(r);
      ja = *r;
    }
    // The attribute value only decides the choice; the result holds the whole element in its
    // original order.
    if (ja == behalten) treffer.push_back(e);
  }
  return Wert(std::move(treffer));
}

Ergebnis<Wert> filter_map(const Wert& w, const Argumente& a) {
  auto folge = als_folge(w);
  if (!folge) return folge;
  Liste ergebnis;
  // The first positional argument decides the mode: without one an attribute is read from each
  // element, with one it names a filter to be applied to each element.
  if (a.positionelle().empty()) {
    const Wert* attribut = a.benannt("attribute");
    if (attribut == nullptr) return std::unexpected(Fehler(FehlerArt::FehlendesArgument, "map braucht einen Filter oder attribute"));
    if (auto r = a.pruefe({"attribute", "default"}); !r) return fehler_von(r);
    const Wert* vorgabe = a.benannt("default");
    for (const Wert& e : folge->liste()) ergebnis.push_back(attribut_von(e, *attribut, vorgabe));
    return Wert(std::move(ergebnis));
  }
  const Wert& name = a.positionelle()[0];
  if (!name.ist_text()) return std::unexpected(ungueltig("map: der Filter muss ein Name sein"));
  const auto& filter = lauf_von(a).umgebung.filter;
  auto f = filter.find(name.text());
  if (f == filter.end()) {
    return std::unexpected(Fehler(FehlerArt::UnbekannterFilter, "Filter '" + std::string(name.text()) + "' gibt es nicht"));
  }
  // Drops the filter name and hands on everything else, so map("round", 2) calls round with
  // precision 2 for each element. The first failing element ends the whole map.
  const Argumente weitere(a.positionelle().subspan(1), a.benannte(), a.zustand());
  for (const Wert& e : folge->liste()) {
    auto r = f->second(e, weitere);
    if (!r) return r;
    ergebnis.push_back(std::move(*r));
  }
  return Wert(std::move(ergebnis));
}

// Sortierschlüssel wie Jinjas make_multi_attrgetter: eine Liste der Attribute (durch
// Kommas getrennt), ohne Groß- und Kleinschreibung klein geschrieben.
Wert sortierschluessel(const Wert& e, const Wert* attribut, bool gross_klein) {
  auto bearbeite = [&](Wert w) {
    if (!gross_klein && w.ist_text()) return Wert(klein(w.text()));
    return w;
  };
  Liste teile;
  if (attribut == nullptr || attribut->ist_keins()) {
    teile.push_back(bearbeite(e));
  } else if (attribut->ist_text()) {
    std::string_view rest = attribut->text();
    for (;;) {
      const std::size_t komma = rest.find(',');
      // When no comma is left, komma is npos and substr takes the whole rest, which is the last
      // part. "a,b" gives a key of two parts.
      teile.push_back(bearbeite(nachschlagen(e, rest.substr(0, komma))));
      if (komma == std::string_view::npos) break;
      rest.remove_prefix(komma + 1);
    }
  } else {
    teile.push_back(bearbeite(attribut_von(e, *attribut, nullptr)));
  }
  // Even a single part is wrapped in a list, so kleiner_schluessel goes through the parts in every
  // sort.
  return Wert(std::move(teile));
}

// Schlüssel aus mehreren Teilen Teil für Teil, damit ein Fehler die Teile nennt.
Ergebnis<bool> kleiner_schluessel(const Wert& a, const Wert& b) {
  if (a.art() != WertArt::Liste || b.art() != WertArt::Liste) return kleiner(a, b);
  const auto x = a.liste();
  const auto y = b.liste();
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    // The first unequal pair decides, so [1, "b"] comes before [1, "c"]. Equal parts are skipped
    // without asking kleiner, which could otherwise report an error for values that have no order.
    // If one list is the start of the other, the shorter one comes first.
    if (x[i] == y[i]) continue;
    return kleiner(x[i], y[i]);
  }
  return x.size() < y.size();
}

// Stabil sortieren wie Python; umgekehrt bleiben Gleiche in ihrer Reihenfolge.
Ergebnis<void> sortiere(std::vector<std::pair<Wert, Wert>>& paare, bool umgekehrt, std::string_view name) {
  std::optional<Fehler> fehler;
  std::stable_sort(paare.begin(), paare.end(), [&](const auto& x, const auto& y) {
    // A comparator cannot return an error, so the first one is kept and later calls answer false
    // without comparing. The order in paare means nothing then, and callers get the error in its
    // place.
    if (fehler) return false;
    // Descending order swaps the two sides rather than reversing the finished list, which would
    // also turn around elements with equal keys.
    auto r = umgekehrt ? kleiner_schluessel(y.first, x.first) : kleiner_schluessel(x.first, y.first);
    if (!r) {
      fehler = std::move(r.error());
      fehler->detail = std::string(name) + ": " + fehler->detail;
      return false;
    }
    return *r;
  });
  if (fehler) return std::unexpected(std::move(*fehler));
  return {};
}

Ergebnis<Wert> filter_sort(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"reverse", "case_sensitive", "attribute"}); !r) return fehler_von(r);
  const Wert* umgekehrt = a.parameter(0, "reverse");
  const Wert* gross_klein = a.parameter(1, "case_sensitive");
  const Wert* attribut = a.parameter(2, "attribute");
  auto folge = als_folge(w);
  if (!folge) return folge;
  std::vector<std::pair<Wert, Wert>> paare;
  for (const Wert& e : folge->liste()) {
    // The key is built once per element, not at each comparison. Case is ignored unless asked for,
    // so "a" sorts before "B".
    paare.emplace_back(sortierschluessel(e, attribut, gross_klein && gross_klein->wahr()), e);
  }
  if (auto r = sortiere(paare, umgekehrt && umgekehrt->wahr(), "sort"); !r) return fehler_von(r);
  Liste ergebnis;
  for (auto& [k, e] : paare) ergebnis.push_back(std::move(e));
  return Wert(std::move(ergebnis));
}

// Turns the mapping into a list of [key, value] pairs, sorted by one of the two. Case is ignored
// by default, but only in the sort key; the pairs keep their original spelling.
Ergebnis<Wert> filter_dictsort(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"case_sensitive", "by", "reverse"}); !r) return fehler_von(r);
  const Wert* gross_klein = a.parameter(0, "case_sensitive");
  const Wert* nach = a.parameter(1, "by");
  const Wert* umgekehrt = a.parameter(2, "reverse");
  std::size_t stelle = 0;
  if (nach != nullptr && !(nach->ist_text() && nach->text() == "key")) {
    if (!(nach->ist_text() && nach->text() == "value")) {
      return std::unexpected(ungueltig("dictsort: by muss 'key' oder 'value' sein"));
    }
    stelle = 1;
  }
  const Abbildung* m = w.abbildung();
  if (m == nullptr) return std::unexpected(typfehler("dictsort braucht eine Abbildung", w));
  std::vector<std::pair<Wert, Wert>> paare;
  for (const auto& e : *m) {
    Wert paar(Liste{Wert(e.schluessel), e.wert});
    // Refers into paar, so paar is copied into the vector below and must not be moved while teil
    // is still in use.
    const Wert& teil = paar.liste()[stelle];
    paare.emplace_back(!(gross_klein && gross_klein->wahr()) && teil.ist_text() ? Wert(klein(teil.text())) : teil,
                       paar);
  }
  if (auto r = sortiere(paare, umgekehrt && umgekehrt->wahr(), "dictsort"); !r) return fehler_von(r);
  Liste ergebnis;
  for (auto& [k, e] : paare) ergebnis.push_back(std::move(e));
  return Wert(std::move(ergebnis));
}

// Eine Gruppe von groupby: ein Tupel (grouper, list) mit diesen Attributen.
class Gruppe final : public Objekt {
 public:
  // Index 0 holds the key and index 1 the members; attribut and schreibe_text rely on this order.
  Gruppe(Wert schluessel, Wert liste) : inhalt_{std::move(schluessel), std::move(liste)} {}
  std::string_view typname() const noexcept override { return "tuple"; }
  Wert attribut(std::string_view name) const override {
    if (name == "grouper") return inhalt_[0];
    if (name == "list") return inhalt_[1];
    return {};
  }
  void schreibe_text(std::string& ziel) const override {
    // Wie Pythons Tupel: (grouper, [...])
    std::string s;
    Wert(Liste{inhalt_[0], inhalt_[1]}).schreibe_text(s);
    ziel += '(';
    // Leaves out the first and last character of the list form, so it depends on a list being
    // written with exactly one bracket at each end.
    ziel.append(s, 1, s.size() - 2);
    ziel += ')';
  }
  // The span points into the object itself and is valid only as long as the group lives.
  std::span<const Wert> inhalt() const noexcept override { return inhalt_; }
  // Makes filter_length count a group as a sequence; its length is 2, not the number of its
  // members.
  bool ist_folge() const noexcept override { return true; }

 private:
  Wert inhalt_[2];
};

// Sorts by key and then collects runs of equal neighbours, so each key gives one group. With case
// ignored, "b", "A", "a", "B" grouped by themselves would give "A" with A and a, then "b" with b
// and B.
Ergebnis<Wert> filter_groupby(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"attribute", "default", "case_sensitive"}); !r) return fehler_von(r);
  auto attribut = a.erforderlich(0, "attribute");
  if (!attribut) return fehler_von(attribut);
  const Wert* vorgabe = a.parameter(1, "default");
  const Wert* gk = a.parameter(2, "case_sensitive");
  const bool gross_klein = gk != nullptr && gk->wahr();
  auto folge = als_folge(w);
  if (!folge) return folge;
  std::vector<std::pair<Wert, Wert>> paare;
  for (const Wert& e : folge->liste()) {
    Wert k = attribut_von(e, **attribut, vorgabe);
    if (!gross_klein && k.ist_text()) k = Wert(klein(k.text()));
    paare.emplace_back(std::move(k), e);
  }
  if (auto r = sortiere(paare, false, "groupby"); !r) return fehler_von(r);
  Liste gruppen;
  for (std::size_t i = 0; i < paare.size();) {
    std::size_t j = i;
    Liste mitglieder;
    while (j < paare.size() && paare[j].first == paare[i].first) mitglieder.push_back(paare[j++].second);
    // Ohne Groß- und Kleinschreibung zeigt die Gruppe den Wert ihres ersten Elements.
    Wert schluessel = gross_klein ? paare[i].first : attribut_von(mitglieder.front(), **attribut, vorgabe);
    // The members are moved here, so the group key has to be read from the first of them
    // beforehand.
    gruppen.push_back(Wert::objekt(std::make_shared<Gruppe>(std::move(schluessel), Wert(std::move(mitglieder)))));
    i = j;
  }
  return Wert(std::move(gruppen));
}

// Adds from left to right, beginning with start or 0. For an empty sequence the start value comes
// back as it is.
Ergebnis<Wert> filter_sum(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"attribute", "start"}); !r) return fehler_von(r);
  const Wert* attribut = a.parameter(0, "attribute");
  const Wert* start = a.parameter(1, "start");
  auto folge = als_folge(w);
  if (!folge) return folge;
  Wert summe = start ? *start : Wert(0);
  for (const Wert& e : folge->liste()) {
    const Wert teil = attribut && !attribut->ist_keins() ? attribut_von(e, *attribut, nullptr) : e;
    // Checked before each addition and on both sides, so a text given as start is refused as soon
    // as there is an element to add.
    if (summe.ist_text() || teil.ist_text()) return std::unexpected(ungueltig("sum addiert keine Texte"));
    auto r = rechne(Rechenop::Plus, summe, teil, false);
    if (!r) return r;
    summe = std::move(*r);
  }
  return summe;
}

Ergebnis<Wert> filter_first(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  auto folge = als_folge(w);
  if (!folge) return folge;
  // An empty sequence gives a default-constructed value and no error. Otherwise the element is
  // copied, since folge ends with this call.
  return folge->liste().empty() ? Wert() : folge->liste().front();
}

Ergebnis<Wert> filter_last(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  auto folge = als_folge(w);
  if (!folge) return folge;
  return folge->liste().empty() ? Wert() : folge->liste().back();
}

Ergebnis<Wert> filter_reverse(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  auto folge = als_folge(w);
  if (!folge) return folge;
  // Text is put together again from its characters in reverse, so multi-byte characters stay
  // whole, and wie keeps the safe mark. Other sequences become a new list.
  if (w.ist_text()) {
    std::string s;
    auto zeichen = folge->liste();
    for (auto it = zeichen.rbegin(); it != zeichen.rend(); ++it) s += it->text();
    return wie(w, std::move(s));
  }
  Liste l(folge->liste().rbegin(), folge->liste().rend());
  return Wert(std::move(l));
}

Ergebnis<Wert> filter_abs(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  if (w.art() == WertArt::Gleitkomma) return Wert(std::fabs(w.gleitkomma()));
  if (w.art() == WertArt::Ganzzahl || w.art() == WertArt::Bool) {
    // The positive counterpart of INT64_MIN does not fit into int64, so negating it would
    // overflow.
    if (w.ganzzahl() == INT64_MIN) return std::unexpected(ungueltig("Ganzzahlüberlauf"));
    return Wert(w.ganzzahl() < 0 ? -w.ganzzahl() : w.ganzzahl());
  }
  return std::unexpected(typfehler("abs braucht eine Zahl", w));
}

// Jinjas replace: ohne Maskierung einfach ersetzen; mit Maskierung werden bei
// sicheren Texten oder sicheren Argumenten die übrigen Teile maskiert.
Ergebnis<Wert> filter_replace(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"old", "new", "count"}); !r) return fehler_von(r);
  auto alt = a.erforderlich(0, "old");
  if (!alt) return fehler_von(alt);
  auto neu = a.erforderlich(1, "new");
  if (!neu) return fehler_von(neu);
  // Any negative number means no limit; a count of none leaves it that way.
  std::int64_t anzahl = -1;
  if (const Wert* c = a.parameter(2, "count"); c != nullptr && !c->ist_keins()) {
    if (c->art() != WertArt::Ganzzahl && c->art() != WertArt::Bool) return std::unexpected(ungueltig("replace: count muss eine Ganzzahl sein"));
    anzahl = c->ganzzahl();
  }
  bool sicher = false;
  std::string text;
  std::string alt_text;
  std::string neu_text;
  if (a.zustand().maskiert() && (w.ist_sicher() || (*alt)->ist_sicher() || (*neu)->ist_sicher())) {
    sicher = true;
    // The text is copied because maskiert may return a temporary that ends with this statement.
    // Search and replacement work on the escaped form, so an unmarked "<" also finds "&lt;" in a
    // safe text.
    text = std::string(maskiert(w).text());
    alt_text = std::string(maskiert(**alt).text());
    neu_text = std::string(maskiert(**neu).text());
  } else {
    text = text_von(w);
    alt_text = text_von(**alt);
    neu_text = text_von(**neu);
  }
  std::string s;
  if (alt_text.empty()) {
    // Wie Python: der leere Text steht vor jedem Zeichen und am Ende.
    std::size_t n = 0;
    for (std::size_t pos = 0;; ++n) {
      // With the count used up, the untouched rest is appended. "ab" with "-" for the empty text
      // gives "-a-b-", and with count 2 it gives "-a-b".
      if (anzahl >= 0 && static_cast<std::int64_t>(n) >= anzahl) {
        s.append(text, pos);
        break;
      }
      s += neu_text;
      // Checked after each insertion so that a long replacement at many places stops early and
      // does not first build the whole result.
      if (s.size() > MaxText) return std::unexpected(ungueltig("Text wird zu lang"));
      if (pos >= text.size()) break;
      const std::size_t anfang = pos;
      naechster_codepunkt(text, pos);
      s.append(text, anfang, pos - anfang);
    }
  } else {
    std::size_t pos = 0;
    for (std::int64_t n = 0; anzahl < 0 || n < anzahl; ++n) {
      const std::size_t fund = text.find(alt_text, pos);
      if (fund == std::string::npos) break;
      s.append(text, pos, fund - pos);
      s += neu_text;
      if (s.size() > MaxText) return std::unexpected(ungueltig("Text wird zu lang"));
      // Continues behind the match in the source text, so inserted text is not searched again:
      // "aaa" with "a" for "aa" gives "aa".
      pos = fund + alt_text.size();
    }
    s.append(text, pos);
  }
  return sicher ? Wert::sicher(std::move(s)) : Wert(std::move(s));
}

// Counts in code points, and length includes the end mark, which must therefore fit into it. All
// arguments are checked before the value, so a bad length is reported even for undefined input.
Ergebnis<Wert> filter_truncate(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"length", "killwords", "end", "leeway"}); !r) return fehler_von(r);
  std::int64_t laenge = 255;
  if (const Wert* l = a.parameter(0, "length")) {
    if (l->art() != WertArt::Ganzzahl) return std::unexpected(ungueltig("truncate: length muss eine Ganzzahl sein"));
    laenge = l->ganzzahl();
  }
  const Wert* woerter = a.parameter(1, "killwords");
  const Wert* ende_wert = a.parameter(2, "end");
  const std::string ende = ende_wert ? text_von(*ende_wert) : "...";
  std::int64_t spielraum = 5;
  if (const Wert* s = a.parameter(3, "leeway"); s != nullptr && !s->ist_keins()) {
    if (s->art() != WertArt::Ganzzahl || s->ganzzahl() < 0) return std::unexpected(ungueltig("truncate: leeway muss eine Ganzzahl ab 0 sein"));
    spielraum = s->ganzzahl();
  }
  const auto ende_laenge = static_cast<std::int64_t>(anzahl_codepunkte(ende));
  if (laenge < ende_laenge) {
    return std::unexpected(ungueltig("truncate: length muss mindestens " + std::to_string(ende_laenge) + " sein"));
  }
  if (w.ist_undefiniert()) return w;
  if (!w.ist_text()) return std::unexpected(typfehler("truncate braucht einen Text", w));
  const std::string_view t = w.text();
  // A text that is only slightly too long stays whole. With length 10 and leeway 5, 15 characters
  // are returned unchanged, while 16 are cut down to at most 10 including the end mark.
  if (static_cast<std::int64_t>(anzahl_codepunkte(t)) <= laenge + spielraum) return w;
  std::size_t schnitt = 0;
  for (std::int64_t i = 0; i < laenge - ende_laenge; ++i) naechster_codepunkt(t, schnitt);
  std::string_view kopf = t.substr(0, schnitt);
  if (!(woerter && woerter->wahr())) {
    // Goes back to the last space so that no word is split. "foo bar baz qux quux" with length 10
    // leaves "foo bar", which is cut to "foo" and becomes "foo...". Without a space the hard cut
    // stays.
    const std::size_t leer = kopf.rfind(' ');
    if (leer != std::string_view::npos) kopf = kopf.substr(0, leer);
  }
  if (w.ist_sicher()) {
    // Sicherer Text plus Ende: das Ende wird maskiert, wie bei Markup + str.
    return Wert::sicher(std::string(kopf) + std::string(maskiert(Wert(ende)).text()));
  }
  return Wert(std::string(kopf) + ende);
}

// Appends t percent-encoded byte by byte, so "ä" becomes %C3%A4. In a query a space turns into a
// plus sign and the slash is encoded; otherwise a space becomes %20 and the slash stays.
void prozent_kodieren(std::string& ziel, std::string_view t, bool fuer_abfrage) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : t) {
    // Without the cast, bytes from 0x80 on could be negative and the shift below would give a
    // wrong index into hex.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '.' ||
        b == '-' || b == '~' || (b == '/' && !fuer_abfrage)) {
      ziel += c;
    } else if (b == ' ' && fuer_abfrage) {
      ziel += '+';
    } else {
      ziel += '%';
      ziel += hex[b >> 4];
      ziel += hex[b & 0xf];
    }
  }
}

// Mappings and lists of pairs become a query, other values a path. The mapping {"q": "a b/c"}
// gives q=a+b%2Fc, while the plain text "a b/c" gives a%20b/c.
Ergebnis<Wert> filter_urlencode(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  std::string s;
  auto paar = [&](const Wert& k, const Wert& v) {
    // An empty s marks the first pair. This works even with empty keys and values, because each
    // pair writes at least the equals sign.
    if (!s.empty()) s += '&';
    prozent_kodieren(s, text_von(k), true);
    s += '=';
    prozent_kodieren(s, text_von(v), true);
  };
  if (const Abbildung* m = w.abbildung()) {
    for (const auto& e : *m) paar(Wert(e.schluessel), e.wert);
    return Wert(std::move(s));
  }
  if (w.art() == WertArt::Liste || w.ist_undefiniert()) {
    for (const Wert& e : w.liste()) {
      auto teile = als_folge(e);
      // A text of two characters would also split into two parts, so texts are refused as pairs.
      if (!teile || teile->liste().size() != 2 || e.ist_text()) {
        return std::unexpected(ungueltig("urlencode braucht Paare aus Schlüssel und Wert"));
      }
      paar(teile->liste()[0], teile->liste()[1]);
    }
    return Wert(std::move(s));
  }
  prozent_kodieren(s, text_von(w), false);
  return Wert(std::move(s));
}

Ergebnis<Wert> filter_tojson(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"indent"}); !r) return fehler_von(r);
  int einzug = 0;
  if (const Wert* e = a.parameter(0, "indent"); e != nullptr && !e->ist_keins()) {
    if (e->art() != WertArt::Ganzzahl || e->ganzzahl() < 0 || e->ganzzahl() > 64) {
      return std::unexpected(ungueltig("tojson: indent muss eine Ganzzahl von 0 bis 64 sein"));
    }
    einzug = static_cast<int>(e->ganzzahl());
  }
  std::string s;
  if (auto r = schreibe_json(s, w, einzug); !r) return fehler_von(r);
  // Marked as safe, so a later escape returns the JSON unchanged and leaves its quotation marks
  // alone.
  return Wert::sicher(std::move(s));
}

// Returns a pointer to avoid copying the value. It points to w, to an argument or to the static
// empty text, so it must be used while the input and the arguments still exist.
Ergebnis<const Wert*> filter_default_referenz(const Wert& w, const Argumente& a) {
  static const Wert leer{std::string()};
  if (auto r = a.pruefe({"default_value", "boolean"}); !r) return fehler_von(r);
  const Wert* vorgabe = a.parameter(0, "default_value");
  const Wert* boolesch = a.parameter(1, "boolean");
  // Without boolean only an undefined value is replaced. With it, everything that counts as false
  // is replaced too, such as 0.
  if (w.ist_undefiniert() || (boolesch && boolesch->wahr() && !w.wahr())) return vorgabe ? vorgabe : &leer;
  return &w;
}

Ergebnis<Wert> filter_default(const Wert& w, const Argumente& a) {
  auto r = filter_default_referenz(w, a);
  if (!r) return fehler_von(r);
  // Copies the value, so this result does not depend on how long the input lives.
  return **r;
}

Ergebnis<Wert> filter_join(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"d", "attribute"}); !r) return fehler_von(r);
  auto folge = als_folge(w);
  if (!folge) return folge;
  const Wert* trenner = a.parameter(0, "d");
  const Wert* attribut = a.parameter(1, "attribute");
  // All parts are collected before writing, because one safe part further back also changes how
  // the earlier ones are written.
  Liste teile;
  for (const Wert& e : folge->liste()) {
    teile.push_back(attribut && !attribut->ist_keins() ? attribut_von(e, *attribut, nullptr) : e);
  }
  bool sicher = trenner && trenner->ist_sicher();
  for (const Wert& t : teile) sicher = sicher || t.ist_sicher();
  // The safe mark only matters while escaping is on. Then one safe part or separator makes the
  // result safe, and the others are escaped: "<a>" and a safe "<b>" joined with a comma give
  // "&lt;a&gt;,<b>".
  sicher = sicher && a.zustand().maskiert();
  std::string s;
  for (std::size_t i = 0; i < teile.size(); ++i) {
    // Without a separator the parts follow each other directly.
    if (i > 0 && trenner) {
      if (sicher && !trenner->ist_sicher()) {
        html_maskieren(s, trenner->als_text());
      } else {
        trenner->schreibe_text(s);
      }
    }
    if (sicher && !teile[i].ist_sicher()) {
      html_maskieren(s, teile[i].als_text());
    } else {
      teile[i].schreibe_text(s);
    }
    if (s.size() > MaxText) return std::unexpected(ungueltig("Text wird zu lang"));
  }
  if (sicher) return Wert::sicher(std::move(s));
  return Wert(std::move(s));
}

// Only sets the mark and does not change or escape the text, so the template answers for its
// content.
Ergebnis<Wert> filter_safe(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  if (w.ist_sicher()) return w;
  return Wert::sicher(text_von(w));
}

Ergebnis<Wert> filter_escape(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  return maskiert(w);
}

// Turns a plain text function into a filter without arguments. f is captured by value because the
// filter outlives this call, and the result keeps the safe mark of the input.
template <class F>
Filter textfilter(F f) {
  return [f](const Wert& w, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    return wie(w, f(text_von(w)));
  };
}

}  // namespace

// ---------------------------------------------------------------- gemeinsame Hilfen

std::string text_von(const Wert& w) { return w.ist_text() ? std::string(w.text()) : w.als_text(); }

// Passes the safe mark of the source on to a text derived from it, so callers must not have added
// unescaped foreign text.
Wert wie(const Wert& quelle, std::string text) {
  return quelle.ist_sicher() ? Wert::sicher(std::move(text)) : Wert(std::move(text));
}

Wert maskiert(const Wert& w) {
  // Text already marked is returned as it is; escaping it again would turn "&lt;" into "&amp;lt;".
  if (w.ist_sicher()) return w;
  return Wert::sicher(html_maskieren(text_von(w)));
}

Fehler typfehler(std::string_view was, const Wert& w) {
  // An undefined value gets its own kind of error, so callers can tell it from a value of the
  // wrong type.
  if (w.ist_undefiniert()) return Fehler(FehlerArt::Undefiniert, std::string(was) + ": der Wert ist undefiniert");
  return ungueltig(std::string(was) + ", nicht '" + std::string(w.typname()) + "'");
}

// For filters and tests with exactly one required argument, given by position or by name. The
// pointer comes from the arguments and should not be kept longer than they are.
Ergebnis<const Wert*> ein_argument(const Argumente& a, std::string_view name) {
  if (auto r = a.pruefe({name}); !r) return fehler_von(r);
  return a.erforderlich(0, name);
}

Ergebnis<bool> kleiner(const Wert& a, const Wert& b) {
  auto o = vergleiche(a, b);
  // Values without an order give an error that names both types, and sortiere puts the name of the
  // filter in front of it.
  if (!o) {
    return std::unexpected(ungueltig("'<' zwischen '" + std::string(a.typname()) + "' und '" +
                                     std::string(b.typname()) + "' nicht möglich"));
  }
  return *o < 0;
}

// Assigning through the index replaces an entry that already has the same name, so an
// environment's own variants must be entered after this call to take effect.
void registriere_standardfilter(Umgebung::Impl& u) {
  u.filter["length"] = filter_length;
  u.filter["count"] = filter_length;
  u.filter["lower"] = textfilter([](const std::string& t) { return klein(t); });
  u.filter["upper"] = textfilter([](const std::string& t) { return gross(t); });
  u.filter["capitalize"] = textfilter([](const std::string& t) { return kapitalisiert(t); });
  u.filter["trim"] = filter_trim;
  u.filter["round"] = filter_round;
  u.filter["int"] = filter_int;
  u.filter["float"] = filter_float;
  u.filter["abs"] = filter_abs;
  u.filter["string"] = filter_string;
  u.filter["list"] = filter_list;
  u.filter["first"] = filter_first;
  u.filter["last"] = filter_last;
  u.filter["reverse"] = filter_reverse;
  u.filter["sum"] = filter_sum;
  u.filter["sort"] = filter_sort;
  u.filter["dictsort"] = filter_dictsort;
  u.filter["groupby"] = filter_groupby;
  u.filter["map"] = filter_map;
  // The two flags are mit_attribut and behalten: the attr variants read a field first, and the
  // reject variants keep what fails the test.
  u.filter["select"] = [](const Wert& w, const Argumente& a) { return waehle(w, a, false, true, "select"); };
  u.filter["reject"] = [](const Wert& w, const Argumente& a) { return waehle(w, a, false, false, "reject"); };
  u.filter["selectattr"] = [](const Wert& w, const Argumente& a) { return waehle(w, a, true, true, "selectattr"); };
  u.filter["rejectattr"] = [](const Wert& w, const Argumente& a) { return waehle(w, a, true, false, "rejectattr"); };
  u.filter["replace"] = filter_replace;
  u.filter["truncate"] = filter_truncate;
  u.filter["urlencode"] = filter_urlencode;
  u.filter["tojson"] = filter_tojson;
  u.filter["default"] = filter_default;
  u.filter["d"] = filter_default;
  // The same names are in both tables, once copying and once by reference. As filter_default calls
  // the other function, both give the same result, and a replacement for one should be entered in
  // both.
  u.referenzfilter["default"] = filter_default_referenz;
  u.referenzfilter["d"] = filter_default_referenz;
  u.filter["join"] = filter_join;
  u.filter["safe"] = filter_safe;
  u.filter["escape"] = filter_escape;
  u.filter["e"] = filter_escape;
}

}  // namespace schablone::intern
