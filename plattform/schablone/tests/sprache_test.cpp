/*
 * Checks the core of the template language by rendering short sources against a fixed context and
 * comparing the exact text. Most tests hand a table of rows to the fixture; others call rendere
 * directly, because they need a particular template name, several templates or a changed
 * environment. Two tests bypass templates and check number formatting and HTML escaping at the
 * level of the functions themselves. The last ones plug their own objects, functions, filters and
 * formatter into the environment, always before rendering.
 */
#include "plattform/schablone/schablone.hpp"

#include "plattform/schablone/tests/vorlagentabelle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using schablone::Abbildung;
using schablone::Argumente;
using schablone::Ergebnis;
using schablone::Liste;
using schablone::Umgebung;
using schablone::Wert;

namespace {

using vorlagentabelle::Fall;

// Keeps the age an integer and the flag a boolean, so that selectattr can filter on truth as well
// as by comparison.
Wert person(const char* name, int alter, bool aktiv) {
  return Wert(Abbildung{{"name", Wert(name)}, {"alter", Wert(alter)}, {"aktiv", Wert(aktiv)}});
}

// Supplies the values that the tables refer to by name. Lengths and escaped forms of these texts
// are written out in the expected strings, so edits here carry over into many rows.
Wert kontext() {
  Abbildung k;
  k.setze("name", Wert("Ada"));
  // Defined but false: it separates default('d'), which leaves it empty, from default('d', true),
  // which replaces it.
  k.setze("leer", Wert(""));
  k.setze("zahlen", Wert(Liste{Wert(1), Wert(2), Wert(3)}));
  k.setze("personen", Wert(Liste{person("Bo", 12, true), person("Cy", 9, false), person("Di", 14, true)}));
  k.setze("m", Wert(Abbildung{{"a", Wert(1)}, {"b", Wert(2)}}));
  // Contains all five characters that get escaped, at 29 characters in total. Escaping adds 28
  // more, which gives 57.
  k.setze("html", Wert("<a href=\"x\">Tom & Jerry's</a>"));
  // Marked as safe, so it is printed unescaped where the same text as an ordinary value would not
  // be.
  k.setze("sicher", Wert::sicher("<i>kursiv</i>"));
  k.setze("nichts", Wert::keins());
  k.setze("f", Wert(2.5));
  // A whole number held as a floating value, which must print as 3.0 and not as 3.
  k.setze("g", Wert(3.0));
  k.setze("wahr", Wert(true));
  k.setze("pfad", Wert("/erfassung/3"));
  return Wert(std::move(k));
}

class Sprache : public vorlagentabelle::Tabelle {
 protected:
  // Runs before each test body, so functions, filters and globals registered inside a test come
  // after the standard methods.
  Sprache() {
    schablone::standard_methoden(u_);
    kontext_ = kontext();
  }
};

TEST_F(Sprache, AusgabeMaskierungUndLeerraum) {
  // Exactly one newline at the end of a template is dropped: two leave one. A newline after a
  // block tag stays, as the if row shows, and \r\n is turned into \n. The minus sign removes
  // whitespace across line breaks on its side, for comments too. An undefined name prints nothing,
  // while a none value prints None.
  pruefe_tabelle({
      {"Hallo {{ name }}!", "Hallo Ada!"},
      {"{{ html }}", "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
      {"{{ sicher }}|{{ html|safe }}", "<i>kursiv</i>|<a href=\"x\">Tom & Jerry's</a>"},
      {"{{ 'a/b' }}", "a/b"},
      {"[{{ unbekannt }}]", "[]"},
      {"{{ nichts }} {{ wahr }} {{ false }} {{ g }} {{ f }} {{ 7 }}", "None True False 3.0 2.5 7"},
      {"{{ zahlen }} {{ m }}", "[1, 2, 3] {&#39;a&#39;: 1, &#39;b&#39;: 2}"},
      {"a {# Kommentar #} b", "a  b"},
      {"a  {{- name -}}  b", "aAdab"},
      {"a\n  {%- if true -%}\n  x\n  {%- endif -%}\n  b", "axb"},
      {"a {#- weg -#} b", "ab"},
      {"{% if true %}\nx\n{% endif %}\n", "\nx\n"},
      {"zeile\n\n", "zeile\n"},
      {"zeile\r\nzwei\r\n", "zeile\nzwei"},
      {"{{ '{{' }} }}", "{{ }}"},
  });
}

// The template name alone decides about escaping, so the same source gives different output under
// .txt and .xml.
TEST_F(Sprache, MaskierungNachVorlagenname) {
  EXPECT_EQ(rendere("{{ html }}", "mail.txt"), "<a href=\"x\">Tom & Jerry's</a>");
  EXPECT_EQ(rendere("{{ html }}", "x.xml"), "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  // Swaps the built-in rule for its near opposite. From here on only .txt names are escaped, and
  // the two checks below must come out reversed.
  u_.setze_maskierung([](std::string_view n) { return n.ends_with(".txt"); });
  EXPECT_EQ(rendere("{{ html }}", "mail.txt"), "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(rendere("{{ html }}", "seite.html"), "<a href=\"x\">Tom & Jerry's</a>");
}

TEST_F(Sprache, Ausdruecke) {
  // Integer division rounds down, so -7 // 2 is -4, and the remainder takes the sign of the
  // divisor: -7.5 % 2 = -7.5 + 8 = 0.5. Plain division gives a floating value even for 6 / 2.
  // Chained comparisons join their pairs: 3 > 2 > 2 means 3 > 2 and 2 > 2, hence False. The
  // operators and and or return an operand, so leer and 5 prints the empty text. Joining with ~
  // binds more loosely than *, so 'a' ~ 2 * 3 is a6.
  pruefe_tabelle({
      // Literale
      {"{{ 'a' \"b\" }} {{ 'it\\'s\\n'|length }} {{ '\\u00e4' }}", "ab 5 ä"},
      {"{{ 1_000 + 1 }} {{ 1.5e3 }} {{ -2 }} {{ +3 }} {{ -f }}", "1001 1500.0 -2 3 -2.5"},
      {"{{ [1, 'x', none] }} {{ (1, 2) }} {{ () }} {{ (1,) }}", "[1, &#39;x&#39;, None] [1, 2] [] [1]"},
      {"{{ True }}{{ None }}{{ true and false }}", "TrueNoneFalse"},
      // Rechnen
      {"{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 6 / 2 }}", "3 -4 1 2 3.5 3.0"},
      {"{{ 2 * 3 + 4 }} {{ 2 * (3 + 4) }} {{ 1 + 2.5 }} {{ 7.5 // 2 }} {{ -7.5 % 2 }}", "10 14 3.5 3.0 0.5"},
      {"{{ 'ab' + 'cd' }} {{ 'ab' * 3 }} {{ zahlen + [4] }} {{ wahr + 1 }}", "abcd ababab [1, 2, 3, 4] 2"},
      {"{{ 1 ~ 2 ~ nichts ~ unbekannt ~ 'x' }} {{ 'a' ~ 2 * 3 }}", "12Nonex a6"},
      // Vergleiche und Logik
      {"{{ 1 == 1.0 }} {{ 1 != 2 }} {{ 'a' < 'b' }} {{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }}", "True True True True False"},
      {"{{ [1, 2] < [1, 3] }} {{ unbekannt == unbekannt }} {{ nichts == none }}", "True True True"},
      {"{{ 2 in zahlen }} {{ 5 not in zahlen }} {{ 'a' in m }} {{ 'xy' in name }} {{ 1 in unbekannt }}",
       "True True True False False"},
      {"{{ not leer }} {{ not not name }} {{ 0 or 'x' }} {{ name and 5 }} {{ leer and 5 }}", "True True x 5 "},
      {"{{ 'j' if wahr else 'n' }} {{ 'j' if leer else 'n' }} [{{ 'j' if leer }}]", "j n []"},
      {"{{ 'a' if leer else 'b' if wahr else 'c' }}", "b"},
      {"{{ not 1 == 2 }} {{ not wahr or wahr }}", "True True"},
      // Zugriff
      {"{{ m.a }} {{ m['b'] }} {{ zahlen[0] }} {{ zahlen.1 }} {{ zahlen[-1] }} [{{ zahlen[9] }}]", "1 2 1 2 3 []"},
      {"{{ personen[1].name }} {{ personen.0['alter'] }} [{{ m.fehlt }}] [{{ nichts.x }}]", "Cy 12 [] []"},
      {"{{ personen|selectattr('aktiv')|list|length }}", "2"},
  });
}

TEST_F(Sprache, Gleitkommazahlen) {
  // The text is the shortest one that reads back as the same double, so 0.1 + 0.2 shows all its
  // digits. Large values switch to an exponent between 1e15 and 1e16, small ones between 0.0001
  // and 1.5e-7, and the exponent has at least two digits. Negative zero keeps its sign.
  const std::vector<std::pair<double, const char*>> faelle = {
      {2.0, "2.0"},      {12.5, "12.5"},          {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},    {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {1.5e-7, "1.5e-07"}, {0.0001, "0.0001"},     {123456.789, "123456.789"},
      {0.05, "0.05"},    {-1234567.0, "-1234567.0"}, {999999999.5, "999999999.5"},
  };
  for (const auto& [zahl, text] : faelle) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Wert(zahl).als_text(), text);
  }
  EXPECT_EQ(Wert(std::nan("")).als_text(), "NaN");
  EXPECT_EQ(Wert(-1.0 / 0.0).als_text(), "-inf");
  EXPECT_EQ(Wert(1.0 / 0.0).als_text(), "inf");
  // 2 to the power of 63 is one more than the largest signed 64-bit integer, so the value turns
  // into a floating number instead of wrapping to a negative one.
  EXPECT_EQ(Wert(std::uint64_t{1} << 63).als_text(), "9.223372036854776e+18");
}

// Maskieren und Anhängen gehen wortweise; Fehler zeigten sich an Längen um die
// Wortgrenzen, an der Stelle des Sonderzeichens und an Bytes neben ihm.
TEST_F(Sprache, MaskierenUndAnhaengenJederLaengeUndStelle) {
  // A plain reference that looks at one byte at a time. It shares no code with the function under
  // test, so an error in the word-wise path cannot hide in the expected value. UTF-8 bytes fall
  // through to the default and stay unchanged.
  auto von_hand = [](std::string_view t) {
    std::string s;
    for (char c : t) {
      switch (c) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&#34;"; break;
        case '\'': s += "&#39;"; break;
        default: s += c;
      }
    }
    return s;
  };
  // Nachbarn, die einem Sonderzeichen bis auf ein Bit gleichen, und UTF-8.
  const std::string fuellung = "ab=?#%;\x01\xc3\xa4 &<>\"'";
  // Runs through the lengths 0 to 40, and so below, at and above each multiple of 8 in that range.
  // Each length n produces 2 + 6 * n texts, 242 for the longest.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string grund;
    // Repeats an eight-byte pattern of harmless bytes with one real special character, '>', at
    // index 6. Indexing the literal with i % 8 never reaches its terminating zero.
    for (std::size_t i = 0; i < n; ++i) grund += "xyz=?#>\x01"[i % 8];
    // For n = 0 both texts are empty, which checks that nothing is appended.
    std::vector<std::string> texte = {std::string(n, 'q'), grund};
    for (std::size_t stelle = 0; stelle < n; ++stelle) {
      // Places each special character alone at each position among harmless letters, so a miss can
      // be traced to one character and one offset.
      for (char c : std::string_view("&<>\"'")) {
        std::string t(n, 'q');
        t[stelle] = c;
        texte.push_back(t);
      }
      std::string t = grund;
      // Swaps a single byte, so at position 8 the lead byte \xc3 stands without its partner. Such
      // incomplete UTF-8 must pass through unchanged. The filling has 16 bytes, so the choice
      // wraps from position 16 on.
      t[stelle] = fuellung[stelle % fuellung.size()];
      texte.push_back(t);
    }
    for (const auto& t : texte) {
      // Prints control bytes and broken UTF-8 in escaped form, which keeps the failure message
      // readable.
      SCOPED_TRACE(testing::PrintToString(t));
      // Starts with content so that the check also proves that escaping appends and does not
      // overwrite the target.
      std::string ziel = "vorher";
      schablone::html_maskieren(ziel, t);
      EXPECT_EQ(ziel, "vorher" + von_hand(t));
    }
    // Text vor und nach einem Ausdruck jeder Länge.
    const std::string davor(n, 'v');
    const std::string danach(n, 'n');
    // Literal text of each length sits before, between and after two expressions, so appending is
    // tried at many different fill levels of the output.
    EXPECT_EQ(rendere(davor + "{{ 1 }}" + danach + "{{ name }}" + davor), davor + "1" + danach + "Ada" + davor);
  }
  // Länger als ein Stück des Maskierens, mit Sonderzeichen über dessen Grenzen.
  std::string lang;
  // Gives 6000 bytes with a special pair every 14 bytes. As 14 is not a multiple of 8, the pairs
  // shift against word boundaries: they start at offsets 0, 6, 4, 2 and then 0 again.
  for (int i = 0; i < 3000; ++i) lang += i % 7 == 0 ? "<&" : "ab";
  std::string ziel;
  schablone::html_maskieren(ziel, lang);
  EXPECT_EQ(ziel, von_hand(lang));
}

TEST_F(Sprache, Anweisungen) {
  // A set inside a loop lasts for one pass: x is 1 again at the start of each, giving 110, 120,
  // 130 and finally 1. In with, the values are computed before any of the names takes effect, so b
  // = a still reads the outer 1. A captured set is escaped once and counts as safe afterwards; its
  // length is 3 + 57 + 4 = 64. Parameter defaults are evaluated at the call, so b=a * 2 becomes 4
  // for l(2).
  pruefe_tabelle({
      {"{% if leer %}a{% elif zahlen %}b{% else %}c{% endif %}", "b"},
      {"{% if unbekannt %}a{% else %}c{% endif %}", "c"},
      {"{% for z in zahlen %}{{ loop.index }}{{ loop.index0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }};"
       "{% endfor %}",
       "10TrueFalse3;21FalseFalse3;32FalseTrue3;"},
      {"{% for k, v in m.items() %}{{ k }}={{ v }},{% endfor %}", "a=1,b=2,"},
      {"{% for (k, v) in [[1, 2]] %}{{ k + v }}{% endfor %}", "3"},
      {"{% for k in m %}{{ k }}{% endfor %}|{% for c in 'äb' %}[{{ c }}]{% endfor %}", "ab|[ä][b]"},
      {"{% for x in unbekannt %}x{% else %}leer{% endfor %}", "leer"},
      {"{% for x in [] %}x{% else %}leer{% endfor %}{% for x in [1] %}x{% else %}leer{% endfor %}", "leerx"},
      {"{% for a in [1, 2] %}{% for b in [3] %}{{ loop.index }}{{ a }}{{ b }} {% endfor %}{{ loop.index }}"
       "{% endfor %}",
       "113 1123 2"},
      // set: oben gilt für den Rest, in der Schleife nur für einen Durchlauf
      {"{% set x = 1 %}{% for i in zahlen %}{{ x }}{% set x = i * 10 %}{{ x }} {% endfor %}{{ x }}",
       "110 120 130 1"},
      {"{% set a, b = 1, 2 %}{{ a }}{{ b }}{% set t = 3, 4 %}{{ t }}", "12[3, 4]"},
      {"{% if true %}{% set y = 5 %}{% endif %}{{ y }}", "5"},
      {"{% set x %}<b>{{ html }}</b>{% endset %}{{ x }}{{ x|length }}",
       "<b>&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;</b>64"},
      {"{% with a = 1, b = name %}{{ a }}{{ b }}{% set c = 3 %}{% endwith %}[{{ a }}{{ c }}]", "1Ada[]"},
      {"{% set a = 1 %}{% with a = 2, b = a %}{{ a }}{{ b }}{% endwith %}{{ a }}", "211"},
      // Makros
      {"{% macro gruss(wer, gruss='Hallo', zeichen='!') %}{{ gruss }} {{ wer }}{{ zeichen }}{% endmacro %}"
       "{{ gruss('Bo') }}|{{ gruss('Cy', zeichen='?') }}|{{ gruss(gruss='Hi', wer='Di') }}",
       "Hallo Bo!|Hallo Cy?|Hi Di!"},
      {"{% macro b() %}<b>{{ html }}</b>{% endmacro %}{{ b() }}",
       "<b>&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;</b>"},
      {"{% macro m1(x) %}[{{ x }}]{{ name }}{% endmacro %}{{ m1() }}", "[]Ada"},
      {"{% macro name2(name) %}{{ name }}{% endmacro %}{{ name2('Zed') }}{{ name }}", "ZedAda"},
      {"{% macro z(n) %}{% if n > 0 %}{{ n }}{{ z(n - 1) }}{% endif %}{% endmacro %}{{ z(3) }}", "321"},
      {"{% macro l(a, b=a * 2) %}{{ a }}/{{ b }}{% endmacro %}{{ l(2) }}", "2/4"},
      {"{% macro t(x) %}{{ x }}{% endmacro %}{{ t('<')|length }} {{ t(1) ~ '<' }}", "4 1&lt;"},
  });
}

TEST_F(Sprache, VererbungMitBloeckenUndSuper) {
  // Parents must be registered here because rendere is given only the child's source.
  ASSERT_TRUE(u_.hinzufuegen("basis.html",
                             "<title>{% block titel %}Basis{% endblock %} - {{ seite }}</title>\n"
                             "{% block inhalt %}[leer]{% endblock %}|{% block fuss %}F{% endblock fuss %}"));
  // A middle level that overrides two of the three blocks, so that super() has to climb one step
  // at a time and inhalt has to be found in the base.
  ASSERT_TRUE(u_.hinzufuegen("mitte.html",
                             "{% extends 'basis.html' %}{% block titel %}Mitte/{{ super() }}{% endblock %}"
                             "{% block fuss %}{{ super() }}M{% endblock %}"));
  // Text before extends is printed, text after it is dropped, but a set after it still runs and
  // supplies seite to the parent.
  EXPECT_EQ(rendere("vor|{% extends \"basis.html\" %}nach{% set seite = 'Kind' %}"
                    "{% block inhalt %}{% for z in zahlen %}{{ z }}{% endfor %}{{ seite }}{% endblock %}"),
            "vor|<title>Basis - Kind</title>\n123Kind|F");
  // Each super() adds the next older version: fuss starts as F, the middle makes it FM, the child
  // FMK. The name seite is set nowhere here, so the title ends after the dash.
  EXPECT_EQ(rendere("{% extends 'mitte.html' %}{% block titel %}Kind/{{ super() }}{% endblock %}"
                    "{% block fuss %}{{ super() }}K{% endblock %}"),
            "<title>Kind/Mitte/Basis - </title>\n[leer]|FMK");
  // Ein Block sieht die Namen der obersten Ebene, nicht die einer umgebenden Schleife.
  EXPECT_EQ(rendere("{% set seite = 'S' %}{% for i in [1] %}{% block b %}{{ i }}{{ seite }}{% endblock %}"
                    "{% endfor %}"),
            "S");
  // Verschachtelte Blöcke lassen sich einzeln überschreiben.
  ASSERT_TRUE(u_.hinzufuegen("nest.html", "{% block aussen %}A{% block innen %}i{% endblock %}A{% endblock %}"));
  EXPECT_EQ(rendere("{% extends 'nest.html' %}{% block innen %}I{{ super() }}{% endblock %}"), "AIiA");
}

TEST_F(Sprache, FilterUndTests) {
  // Rounding sends exact halves to the even neighbour: 2.5 gives 2.0, 3.5 gives 4.0, 0.125 gives
  // 0.12. 2.675 gives 2.67 because the stored double lies slightly below the half. An integer
  // stays an integer. Converting with int cuts towards zero, so -3.9 becomes -3, and unreadable
  // text gives 0 or the given default. When join meets a safe element, the others are escaped and
  // the safe one is kept.
  pruefe_tabelle({
      {"{{ name|length }} {{ 'äöü'|length }} {{ zahlen|length }} {{ m|length }} {{ unbekannt|length }}",
       "3 3 3 2 0"},
      {"{{ 'ÄBC Straße'|lower }} {{ 'straße'|upper }} {{ 'éCOLE'|capitalize }} {{ 'x'|upper|lower }}",
       "äbc straße STRASSE École x"},
      {"[{{ '  a b \u00a0'|trim }}] [{{ 'xxaxx'|trim('x') }}] {{ sicher|upper }}", "[a b] [a] <I>KURSIV</I>"},
      {"{{ 2.5|round }} {{ 3.5|round }} {{ 2.675|round(2) }} {{ 42.55|round(1) }} {{ 7|round }}",
       "2.0 4.0 2.67 42.5 7"},
      {"{{ 2.1|round(method='ceil') }} {{ 2.9|round(0, 'floor') }} {{ 1234|round(-2) }}", "3.0 2.0 1200"},
      {"{{ 0.125|round(2) }} {{ 0.375|round(2) }} {{ -0.04|round(1) }} {{ 1e300|round(2) }}", "0.12 0.38 -0.0 1e+300"},
      {"{{ -2.5|round }} {{ -3.5|round }} {{ -2.675|round(2) }} {{ -0.4|round }}", "-2.0 -4.0 -2.67 -0.0"},
      {"{{ '42'|int }} {{ ' -7 '|int }} {{ '1_000'|int }} {{ '3.9'|int }} {{ 3.9|int }} {{ -3.9|int }}",
       "42 -7 1000 3 3 -3"},
      {"{{ 'x'|int }} {{ 'x'|int(5) }} {{ nichts|int }} {{ wahr|int }} {{ 'ff'|int(base=16) }}", "0 5 0 1 255"},
      {"{{ 5|string ~ nichts|string }} {{ sicher|string }} {{ html|string|length }}", "5None <i>kursiv</i> 29"},
      {"{{ 'ab'|list }} {{ m|list }} {{ zahlen|list }}",
       "[&#39;a&#39;, &#39;b&#39;] [&#39;a&#39;, &#39;b&#39;] [1, 2, 3]"},
      {"{% for p in personen|selectattr('alter', 'gt', 10) %}{{ p.name }}{% endfor %}", "BoDi"},
      {"{% for p in personen|selectattr('name', 'equalto', 'Cy') %}{{ p.alter }}{% endfor %}", "9"},
      {"{{ zahlen|tojson }} {{ m|tojson }} {{ nichts|tojson }} {{ [1.0, true, 'ä']|tojson }}",
       "[1, 2, 3] {\"a\": 1, \"b\": 2} null [1.0, true, \"\\u00e4\"]"},
      {"{{ html|tojson }}", "\"\\u003ca href=\\\"x\\\"\\u003eTom \\u0026 Jerry\\u0027s\\u003c/a\\u003e\""},
      {"{{ unbekannt|default('d') }} {{ leer|default('d') }} {{ leer|default('d', true) }} [{{ unbekannt|default }}]",
       "d  d []"},
      // default gibt seinen Eingang ohne Kopie zurück, auch einen eben berechneten.
      {"{{ ('a' ~ name)|default('d') }} {{ (zahlen|first)|d }} {{ unbekannt|default(name) }} "
       "{{ (nichts ~ '')|default('d', boolean=true) }}",
       "aAda 1 Ada None"},
      {"{{ zahlen|join(', ') }} {{ personen|join('/', attribute='name') }} {{ [html, sicher]|join }}",
       "1, 2, 3 Bo/Cy/Di &lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;<i>kursiv</i>"},
      {"{{ ['<', '>']|join('&') }}", "&lt;&amp;&gt;"},
      {"{{ unbekannt is defined }} {{ name is defined }} {{ nichts is none }} {{ 0 is not none }}",
       "False True True True"},
      {"{{ 3 is equalto 3 }} {{ 3 is equalto(4) }} {{ 5 is gt 4 }} {{ name is not gt 'B' }}",
       "True False True True"},
      {"{{ -2|string }} {{ zahlen|length + 1 }}", "-2 4"},
  });
}

TEST_F(Sprache, MethodenFunktionenUndObjekte) {
  // The smallest useful custom object: it offers one attribute, one method and its own text form.
  class Datum final : public schablone::Objekt {
   public:
    std::string_view typname() const noexcept override { return "test::Datum"; }
    // A default-constructed Wert stands for undefined, so datum.monat prints nothing and raises no
    // error. Access by index, datum['jahr'], gives the same result.
    Wert attribut(std::string_view name) const override { return name == "jahr" ? Wert(2024) : Wert(); }
    Ergebnis<Wert> methode(std::string_view name, const Argumente& a) const override {
      if (name == "plus" && a.positionelle().size() == 1) return Wert(2024 + a.positionelle()[0].ganzzahl());
      // Unknown names and a wrong number of arguments go to the base class, which keeps the answer
      // to such calls in one place.
      return Objekt::methode(name, a);
    }
    // The '<' at the end shows that text written by an object is still escaped on output.
    void schreibe_text(std::string& ziel) const override { ziel += "2024-01-02 <"; }
  };
  // Echoes its arguments, positional ones first and then the named ones in call order, so the
  // expected string proves both the values and their order.
  u_.registriere_funktion("paare", [](const Argumente& a) -> Ergebnis<Wert> {
    std::string s;
    for (const auto& p : a.positionelle()) s += p.als_text() + ";";
    for (const auto& b : a.benannte()) s += std::string(b.name) + "=" + b.wert.als_text() + ";";
    return Wert(s);
  });
  u_.registriere_global("datum", Wert::objekt(std::make_shared<Datum>()));
  u_.registriere_global("name", Wert("global"));  // der Kontext verdeckt Globale
  // A prefix list in startswith matches if one entry fits: '/x' fails but '/er' succeeds. A
  // missing key in get gives None, not undefined. The last row prints the context's name although
  // a global of the same name is registered.
  pruefe_tabelle({
      {"{{ pfad.startswith('/erfassung') }} {{ pfad.startswith(['/x', '/er']) }} {{ name.startswith('x') }}",
       "True True False"},
      {"{{ m.get('a') }} {{ m.get('z', 5000) }} {{ m.get('z') }} {{ m.items() }}",
       "1 5000 None [[&#39;a&#39;, 1], [&#39;b&#39;, 2]]"},
      {"{{ paare(1, 'a', z=nichts, b=true) }}", "1;a;z=None;b=True;"},
      {"{{ datum }} {{ datum.jahr }} [{{ datum.monat }}] {{ datum.plus(1) }} {{ datum['jahr'] }}",
       "2024-01-02 &lt; 2024 [] 2025 2024"},
      {"{{ name }}", "Ada"},
  });
}

TEST_F(Sprache, EigenerFilterErsetztEingebauten) {
  // The replacement applies to the registered name only. The short form d keeps the built-in
  // behaviour, hence Ada in the third place.
  u_.registriere_filter("default", [](const Wert&, const Argumente&) -> Ergebnis<Wert> { return Wert("eigen"); });
  EXPECT_EQ(rendere("{{ name|default('d') }} {{ unbekannt|default('d') }} {{ name|d }}"), "eigen eigen Ada");
}

TEST_F(Sprache, EigenerFormatierer) {
  // The formatter decides how the result of an expression is written to the output. It does not
  // take part in computing values, so 'a' ~ nichts still gives aNone while a bare none prints a
  // dash.
  u_.setze_formatierer([](std::string& aus, const Wert& w, const schablone::Renderzustand& z) -> Ergebnis<void> {
    if (w.ist_keins()) {
      aus += "-";
      return {};
    }
    if (w.art() == schablone::WertArt::Gleitkomma) {
      std::string t = w.als_text();
      // Changes the text of the number after conversion, so 2.5 becomes 2,5. Writing it directly
      // is fine because number text contains no characters that need escaping.
      for (char& c : t) c = c == '.' ? ',' : c;
      aus += t;
      return {};
    }
    // Everything else goes to the standard formatter, which also does the escaping; appending the
    // text directly here would print html raw.
    return schablone::standard_formatierer(aus, w, z);
  });
  EXPECT_EQ(rendere("{{ nichts }} {{ f }} {{ html }} {{ 'a' ~ nichts }}"),
            "- 2,5 &lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt; aNone");
}

}  // namespace
