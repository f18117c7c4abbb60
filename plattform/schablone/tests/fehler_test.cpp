/*
 * Feeds broken templates to Umgebung and checks which Fehler comes back: its kind, its message,
 * the template it blames and the line. Errors surface at two points, so one table covers sources
 * that hinzufuegen() must reject and another covers sources that translate but must fail in
 * rendere(). Both tables run through the same Fehlerfall rows and
 * vorlagentabelle::pruefe_fehler(). Further tests follow errors through inheritance chains,
 * including a circular one, and the last compares renders from several threads with a result
 * computed beforehand.
 */
#include "plattform/schablone/schablone.hpp"

#include "plattform/schablone/tests/vorlagentabelle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using schablone::Abbildung;
using schablone::Argumente;
using schablone::Ergebnis;
using schablone::Fehler;
using schablone::FehlerArt;
using schablone::Liste;
using schablone::Umgebung;
using schablone::Wert;

namespace {

using vorlagentabelle::Fehlerfall;

// Context for the render table. The rows depend on its shape: m has only the key a, so m.fehlt is
// undefined, and zahlen holds plain integers, so its elements cannot be unpacked into two names.
Wert kontext() {
  return Wert(Abbildung{{"m", Wert(Abbildung{{"a", Wert(1)}})}, {"zahlen", Wert(Liste{Wert(1), Wert(2)})}});
}

TEST(Fehler, TextNenntArtDetailVorlageUndZeile) {
  Umgebung u;
  auto r = u.hinzufuegen("seite.html", "a\n{% if x %}\nb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Syntaxfehler: 'elif' oder 'else' oder 'endif' erwartet, gefunden Ende der Vorlage (seite.html, Zeile 3)");
  EXPECT_EQ(Fehler(FehlerArt::UngueltigeOperation, "ungueltiges Format").text(),
            "ungültige Operation: ungueltiges Format");
  // A source that fails to translate must not be stored under its name.
  EXPECT_FALSE(u.hat("seite.html"));
}

TEST(Fehler, BeimUebersetzen) {
  const std::vector<Fehlerfall> faelle = {
      {"a\n\n{{ x|gibtsnicht }}", FehlerArt::UnbekannterFilter, "Filter 'gibtsnicht' gibt es nicht", 3},
      {"{% if x is komisch %}{% endif %}", FehlerArt::UnbekannterTest, "Test 'komisch' gibt es nicht", 1},
      {"{{ x|selectattr('a', 'komisch') }}", FehlerArt::UnbekannterTest, "Test 'komisch'", 1},
      {"x\n{% endfor %}", FehlerArt::Syntax, "unerwartete Anweisung 'endfor'", 2},
      {"{% includes 'x.html' %}", FehlerArt::Syntax, "unbekannte Anweisung 'includes'", 1},
      {"{% for x in y %}\n{% endif %}", FehlerArt::Syntax, "unerwartete Anweisung 'endif'", 2},
      {"{{ x", FehlerArt::Syntax, "'}}' fehlt", 1},
      {"{% if x", FehlerArt::Syntax, "'%}' fehlt", 1},
      {"{# x", FehlerArt::Syntax, "Kommentar ohne '#}'", 1},
      {"{{ 'abc }}", FehlerArt::Syntax, "Textliteral nicht geschlossen", 1},
      {"{{ 'abc\\", FehlerArt::Syntax, "Textliteral nicht geschlossen", 1},
      {"\n{{ 1 + }}", FehlerArt::Syntax, "unerwartet: '}}'", 2},
      {"{{ x ? 1 }}", FehlerArt::Syntax, "unerwartetes Zeichen '?'", 1},
      {"{{ f(a=1, 2) }}", FehlerArt::Syntax, "positionelles Argument nach benanntem", 1},
      {"{{ (1, 2 }}", FehlerArt::Syntax, "unerwartet: '}', erwartet ')'", 1},
      {"{% block a %}{% endblock %}{% block a %}{% endblock %}", FehlerArt::Syntax, "Block 'a' ist mehrfach", 1},
      {"{% block a %}{% endblock b %}", FehlerArt::Syntax, "passt nicht zu Block 'a'", 1},
      {"{% macro m(a=1, b) %}{% endmacro %}", FehlerArt::Syntax, "ohne Vorgabe", 1},
      {"{{ 99999999999999999999 }}", FehlerArt::Syntax, "Zahl zu groß", 1},
      {"{{ super(1) }}", FehlerArt::Syntax, "super() nimmt keine Argumente", 1},
      {"a\xff", FehlerArt::Syntax, "kein gültiges UTF-8", 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.quelle);
    // A fresh environment for each row keeps templates of earlier rows from influencing the
    // result.
    Umgebung u;
    auto r = u.hinzufuegen("t.html", f.quelle);
    // Must come before r.error(), which may only be called on a result that holds an error.
    ASSERT_FALSE(r);
    vorlagentabelle::pruefe_fehler(r.error(), f);
  }
  // Tiefe Schachtelung endet mit einem Fehler statt mit einem Stapelüberlauf.
  std::string ifs;
  // These ifs are never closed, so the depth limit has to strike before the parser reaches the end
  // and complains about a missing endif.
  for (int i = 0; i < 5000; ++i) ifs += "{% if x %}";
  // Three ways to nest: parentheses, prefix operators and statements. The first two are well
  // formed, so depth is the only reason to reject them. The space after the opening braces keeps
  // the first minus from being read as a trim mark.
  for (const std::string& tief : {"{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}",
                                  "{{ " + std::string(5000, '-') + "1 }}", ifs}) {
    Umgebung u;
    auto r = u.hinzufuegen("t.html", tief);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detail.find("zu tief verschachtelt"), std::string::npos) << r.error().text();
  }
}

TEST(Fehler, BeimRendern) {
  // Some rows fix when a check happens. A missing parent is reported while rendering, not while
  // adding. The extends inside a loop must fail for its position, although a.html does not exist
  // either. 9223372036854775807 is the int64 maximum, so adding 1 must be an error instead of
  // wrapping around.
  const std::vector<Fehlerfall> faelle = {
      {"a\n{{ nix.attr }}", FehlerArt::Undefiniert, "'nix' ist undefiniert (Attribut 'attr')", 2},
      {"{{ m.fehlt.x }}", FehlerArt::Undefiniert, "'m.fehlt' ist undefiniert (Attribut 'x')", 1},
      {"{{ nix['a'] }}", FehlerArt::Undefiniert, "'nix' ist undefiniert", 1},
      {"{{ nix() }}", FehlerArt::Undefiniert, "'nix' ist undefiniert und nicht aufrufbar", 1},
      {"{{ nix.m() }}", FehlerArt::Undefiniert, "'nix' ist undefiniert (Methode 'm')", 1},
      {"{{ nix + 1 }}", FehlerArt::Undefiniert, "'+' mit einem undefinierten Wert", 1},
      {"{{ 1 + 'a' }}", FehlerArt::UngueltigeOperation, "'+' zwischen 'int' und 'str' nicht möglich", 1},
      {"{{ 1 / 0 }}{{ 1 // 0 }}", FehlerArt::UngueltigeOperation, "Division durch null", 1},
      {"{{ 9223372036854775807 + 1 }}", FehlerArt::UngueltigeOperation, "Ganzzahlüberlauf", 1},
      {"{% if 'a' < 1 %}{% endif %}", FehlerArt::UngueltigeOperation, "'<' zwischen 'str' und 'int'", 1},
      {"{{ 1 in 2 }}", FehlerArt::UngueltigeOperation, "'in' zwischen 'int' und 'int'", 1},
      {"{{ 5.startswith('a') }}", FehlerArt::UnbekannteMethode, "Methode 'startswith' gibt es für 'int' nicht", 1},
      {"{{ m() }}", FehlerArt::UngueltigeOperation, "'dict' ist nicht aufrufbar", 1},
      {"{{ 'x'|round }}", FehlerArt::UngueltigeOperation, "round braucht eine Zahl, nicht 'str'", 1},
      {"{{ 1.5|round(method='oben') }}", FehlerArt::UngueltigeOperation, "method muss", 1},
      {"{{ 1|length }}", FehlerArt::UngueltigeOperation, "'int' hat keine Länge", 1},
      {"{{ 'a'|lower(1) }}", FehlerArt::ZuVieleArgumente, "höchstens 0 Argumente erwartet, 1 gegeben", 1},
      {"{{ 'a'|default('x', y=1) }}", FehlerArt::ZuVieleArgumente, "unbekanntes benanntes Argument 'y'", 1},
      {"{{ m|tojson }}{{ nix|tojson }}", FehlerArt::UngueltigeOperation, "nicht als JSON", 1},
      {"{% for x in 5 %}{% endfor %}", FehlerArt::UngueltigeOperation, "'int' ist nicht iterierbar", 1},
      {"{% for a, b in zahlen %}{% endfor %}", FehlerArt::UngueltigeOperation, "nicht in 2 Werte entpacken", 1},
      {"\n{% extends 'fehlt.html' %}", FehlerArt::VorlageFehlt, "Vorlage 'fehlt.html' gibt es nicht", 2},
      {"{% macro m(a) %}{% endmacro %}\n{{ m(1, 2) }}", FehlerArt::ZuVieleArgumente, "höchstens 1 Argumente", 2},
      {"{% macro m(a) %}{% endmacro %}{{ m(b=2) }}", FehlerArt::ZuVieleArgumente, "keinen Parameter 'b'", 1},
      {"{{ super() }}", FehlerArt::UngueltigeOperation, "super() außerhalb eines Blocks", 1},
      {"{% block a %}{{ super() }}{% endblock %}", FehlerArt::UngueltigeOperation, "keinen übergeordneten Block", 1},
      {"{% macro r() %}{{ r() }}{% endmacro %}{{ r() }}", FehlerArt::UngueltigeOperation, "zu tiefe Rekursion", 1},
      {"{% for x in [1] %}{% extends 'a.html' %}{% endfor %}", FehlerArt::UngueltigeOperation, "oberster Ebene", 1},
      {"{{ kaputt() }}", FehlerArt::UngueltigeOperation, "kaputt", 1},
      {"{{ m.get() }}", FehlerArt::FehlendesArgument, "Argument 'key' fehlt", 1},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.quelle);
    Umgebung u;
    schablone::standard_methoden(u);
    u.registriere_funktion("kaputt", [](const Argumente&) -> Ergebnis<Wert> {
      return std::unexpected(Fehler(FehlerArt::UngueltigeOperation, "kaputt"));
    });
    // Proves that the row's error stems from rendering and not from translation.
    ASSERT_TRUE(u.hinzufuegen("t.html", f.quelle));
    auto r = u.rendere("t.html", kontext());
    ASSERT_FALSE(r);
    vorlagentabelle::pruefe_fehler(r.error(), f);
  }
}

TEST(Fehler, NenntDieVorlageDesFehlerhaftenKnotens) {
  Umgebung u;
  ASSERT_TRUE(u.hinzufuegen("basis.html", "a\n{{ 1 + 'x' }}{% block b %}{% endblock %}"));
  ASSERT_TRUE(u.hinzufuegen("kind.html", "{% extends 'basis.html' %}{% block b %}\n\n{{ nix.a }}{% endblock %}"));
  ASSERT_TRUE(u.hinzufuegen("kind2.html", "{% extends 'kind.html' %}"));
  // kind2 extends kind, which extends basis, so the top level of basis runs. Its faulty addition
  // precedes block b, so the error names basis.html, not the template that was requested.
  auto r = u.rendere("kind2.html", Wert());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "ungültige Operation: '+' zwischen 'int' und 'str' nicht möglich (basis.html, Zeile 2)");

  ASSERT_TRUE(u.hinzufuegen("basis.html", "{% block b %}{% endblock %}"));
  r = u.rendere("kind2.html", Wert());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().vorlage, "kind.html");
  EXPECT_EQ(r.error().zeile, 3);

  r = u.rendere("gibt-es-nicht.html", Wert());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().art, FehlerArt::VorlageFehlt);
  EXPECT_FALSE(u.rendere("kind.html", Wert(5)));
}

TEST(Fehler, SelbstErweiterndeVorlageEndet) {
  Umgebung u;
  // The parent b.html does not exist yet at this point; adding succeeds all the same, which is
  // what makes a cycle possible.
  ASSERT_TRUE(u.hinzufuegen("a.html", "{% extends 'b.html' %}"));
  ASSERT_TRUE(u.hinzufuegen("b.html", "{% extends 'a.html' %}"));
  auto r = u.rendere("a.html", Wert());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("zu tiefe Vererbung"), std::string::npos);
}

// Viele Threads rendern gleichzeitig aus einer Umgebung und einem geteilten Kontext.
TEST(Nebenlaeufigkeit, VieleThreadsRendernOhneSperre) {
  Umgebung u;
  ASSERT_TRUE(u.hinzufuegen("basis.html", "<ul>{% block inhalt %}{% endblock %}</ul>"));
  ASSERT_TRUE(u.hinzufuegen("liste.html",
                            "{% extends 'basis.html' %}{% macro zeile(z) %}<li>{{ z.name|upper }} "
                            "{{ z.wert|round(1) }}</li>{% endmacro %}{% block inhalt %}{% for z in zeilen %}"
                            "{{ zeile(z) }}{% set x = loop.index %}{{ x }}{% endfor %}{% endblock %}"));
  Liste zeilen;
  for (int i = 0; i < 200; ++i) {
    // The names contain a less-than sign, so escaping takes part in the comparison, and the thirds
    // give round(1) real work: 1/3.0 becomes 0.3.
    zeilen.emplace_back(Abbildung{{"name", Wert("n<" + std::to_string(i))}, {"wert", Wert(i / 3.0)}});
  }
  const Wert k(Abbildung{{"zeilen", Wert(std::move(zeilen))}});
  auto erwartet = u.rendere("liste.html", k);
  // The threads dereference erwartet, so it must hold a value before they start.
  ASSERT_TRUE(erwartet);
  std::vector<int> abweichungen(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < abweichungen.size(); ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of abweichungen, so the counters need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto r = u.rendere("liste.html", k);
        // The test of r comes first, so a failed render counts as a deviation without its missing
        // value being read.
        if (!r || *r != *erwartet) ++abweichungen[t];
      }
    });
  }
  // Joining makes the counters safe to read below and must precede the destruction of the threads,
  // since destroying a joinable std::thread terminates the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(abweichungen, std::vector<int>(8, 0));
}

}  // namespace
