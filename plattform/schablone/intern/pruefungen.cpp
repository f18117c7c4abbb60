// Die Standardtests (x is ...) mit Jinjas Bedeutung.

#include "plattform/schablone/intern/werkzeug.hpp"

#include <cmath>

namespace schablone::intern {

namespace {

// Wraps a plain predicate as a Test: f runs only once pruefe({}) has accepted the arguments, so f
// needs neither argument handling nor an error path.
template <class F>
Test ohne_argument(F f) {
  return [f](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    return f(w);
  };
}

// Vergleichstests wie Pythons Operatoren; ohne Ordnung ein Fehler.
template <class F>
Test vergleichstest(std::string_view op, F f) {
  // op is captured as a string_view, so the text behind it must outlive the stored test; the
  // callers pass string literals.
  return [op, f](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto b = ein_argument(a, "other");
    if (!b) return fehler_von(b);
    auto o = vergleiche(w, **b);
    // An empty result means the two kinds have no order at all; the message then names both types.
    if (!o) {
      return std::unexpected(ungueltig("'" + std::string(op) + "' zwischen '" + std::string(w.typname()) + "' und '" +
                                       std::string((*b)->typname()) + "' nicht möglich"));
    }
    // std::partial_ordering::unordered is a valid result here: each of the four predicates answers
    // false to it, so neither < nor >= holds.
    return f(*o);
  };
}

bool ist_folge(const Wert& w) {
  switch (w.art()) {
    case WertArt::Text:
    case WertArt::Liste:
    case WertArt::Abbildung:
    // Jinjas Undefined hat __len__ und __getitem__.
    case WertArt::Undefiniert: return true;
    // Objects decide for themselves; any kind not listed falls through to false.
    case WertArt::Objekt: return w.objekt()->ist_folge();
    default: return false;
  }
}

// value % teiler wie Python, für odd, even und divisibleby.
Ergebnis<Wert> rest(const Wert& w, const Wert& teiler) {
  // In Python % on a text means formatting, so a text on the left is refused before any
  // arithmetic.
  if (w.ist_text()) return std::unexpected(ungueltig("'%' mit einem Text nicht möglich"));
  return rechne(Rechenop::Rest, w, teiler, false);
}

}  // namespace

void registriere_standardtests(Umgebung::Impl& u) {
  u.tests["defined"] = ohne_argument([](const Wert& w) { return !w.ist_undefiniert(); });
  u.tests["undefined"] = ohne_argument([](const Wert& w) { return w.ist_undefiniert(); });
  u.tests["none"] = ohne_argument([](const Wert& w) { return w.ist_keins(); });
  u.tests["boolean"] = ohne_argument([](const Wert& w) { return w.art() == WertArt::Bool; });
  // The kind is checked first, so the number 1 is not "true", and boolesch() is read only from a
  // Bool.
  u.tests["true"] = ohne_argument([](const Wert& w) { return w.art() == WertArt::Bool && w.boolesch(); });
  u.tests["false"] = ohne_argument([](const Wert& w) { return w.art() == WertArt::Bool && !w.boolesch(); });
  // A Bool has its own kind and therefore fails here, although Python counts True as an int.
  u.tests["integer"] = ohne_argument([](const Wert& w) { return w.art() == WertArt::Ganzzahl; });
  u.tests["float"] = ohne_argument([](const Wert& w) { return w.art() == WertArt::Gleitkomma; });
  // Wie Pythons numbers.Number: auch True und False.
  u.tests["number"] = ohne_argument([](const Wert& w) { return w.ist_zahl() || w.art() == WertArt::Bool; });
  u.tests["string"] = ohne_argument([](const Wert& w) { return w.ist_text(); });
  u.tests["mapping"] = ohne_argument([](const Wert& w) { return w.art() == WertArt::Abbildung; });
  u.tests["sequence"] = ohne_argument(ist_folge);
  u.tests["iterable"] = ohne_argument(ist_folge);
  u.tests["escaped"] = ohne_argument([](const Wert& w) { return w.ist_sicher(); });
  // Undefined counts as callable because Jinja's Undefined defines __call__.
  u.tests["callable"] = ohne_argument(
      [](const Wert& w) { return w.art() == WertArt::Funktion || w.ist_undefiniert(); });

  // Shared body of odd and even, with gesucht as the wanted answer. Comparing with 1 relies on
  // Python's remainder, which takes the divisor's sign: -3 gives 1, where C++'s % would give -1.
  auto ungerade = [](const Wert& w, const Argumente& a, bool gesucht) -> Ergebnis<bool> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    auto m = rest(w, Wert(2));
    if (!m) return fehler_von(m);
    return (*m == Wert(1)) == gesucht;
  };
  u.tests["odd"] = [ungerade](const Wert& w, const Argumente& a) { return ungerade(w, a, true); };
  u.tests["even"] = [ungerade](const Wert& w, const Argumente& a) { return ungerade(w, a, false); };
  u.tests["divisibleby"] = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto n = ein_argument(a, "num");
    if (!n) return fehler_von(n);
    auto m = rest(w, **n);
    if (!m) return fehler_von(m);
    return *m == Wert(0);
  };
  u.tests["in"] = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto folge = ein_argument(a, "seq");
    if (!folge) return fehler_von(folge);
    // The operands swap places: the tested value is the element, the argument the container.
    return enthaelt(**folge, w);
  };

  const Test gleich = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto b = ein_argument(a, "other");
    if (!b) return fehler_von(b);
    return w == **b;
  };
  // Negates the same == that gleich uses, so the two cannot both hold. Unlike the ordering tests,
  // neither needs an order between the kinds.
  const Test ungleich = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto b = ein_argument(a, "other");
    if (!b) return fehler_von(b);
    return !(w == **b);
  };
  const Test lt = vergleichstest("<", [](std::partial_ordering o) { return o < 0; });
  const Test le = vergleichstest("<=", [](std::partial_ordering o) { return o <= 0; });
  const Test gt = vergleichstest(">", [](std::partial_ordering o) { return o > 0; });
  const Test ge = vergleichstest(">=", [](std::partial_ordering o) { return o >= 0; });
  // Aliases share one behaviour; a new spelling belongs in these lists, not in a second lambda.
  for (const char* n : {"==", "eq", "equalto"}) u.tests[n] = gleich;
  for (const char* n : {"!=", "ne"}) u.tests[n] = ungleich;
  for (const char* n : {"<", "lt", "lessthan"}) u.tests[n] = lt;
  for (const char* n : {"<=", "le"}) u.tests[n] = le;
  for (const char* n : {">", "gt", "greaterthan"}) u.tests[n] = gt;
  for (const char* n : {">=", "ge"}) u.tests[n] = ge;
}

}  // namespace schablone::intern
