/*
 * Renders small templates in an in-memory environment and compares the exact output, or the error,
 * with what each table row expects. The fixture registers a handful of helper templates and a
 * shared context; the tests then feed it rows of source and expected text, grouped by language
 * area. Error cases come in two phases, those that must fail when a template is added and those
 * that must fail only when it is rendered. The last test builds its own environments and checks
 * that runaway templates stop with an error.
 */
#include "plattform/schablone/schablone.hpp"

#include "plattform/schablone/tests/vorlagentabelle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using schablone::Abbildung;
using schablone::FehlerArt;
using schablone::Liste;
using schablone::Umgebung;
using schablone::Wert;

namespace {

using vorlagentabelle::Fall;
using vorlagentabelle::Fehlerfall;

// Takes the points as a double, so 9.0 stays a floating value; the one row built without this
// helper carries the integer 1 instead.
Wert zeile(const char* name, const char* klasse, double punkte) {
  return Wert(Abbildung{{"name", Wert(name)}, {"klasse", Wert(klasse)}, {"punkte", Wert(punkte)}});
}

// Builds a new value on each call. The expected strings below depend on the order and content of
// these entries, so changing one means rechecking the rows that print it.
Wert kontext() {
  Abbildung k;
  k.setze("titel", Wert("Liste & Co"));
  k.setze("html", Wert("<b>"));
  // Deliberately unsorted, so that a filter which keeps the order (3, 1, 2) can be told from one
  // that sorts.
  k.setze("zahlen", Wert(Liste{Wert(3), Wert(1), Wert(2)}));
  k.setze("namen", Wert(Liste{Wert("bo"), Wert("Al"), Wert("cy"), Wert("Bea")}));
  // The classes 5a and 5A differ only in case, which decides whether grouping yields one group or
  // two. The last row has no class at all and so exercises defaults and missing attributes. The
  // points add up to 7.5 + 9.0 + 3.25 + 1 = 20.75.
  k.setze("zeilen", Wert(Liste{zeile("Bo", "5a", 7.5), zeile("Al", "5b", 9.0), zeile("Cy", "5A", 3.25),
                               Wert(Abbildung{{"name", Wert("Di")}, {"punkte", Wert(1)}})}));
  // Insertion order b, a, C differs from sorted order, with or without case. Listing the keys must
  // give b, a, C, while dictsort gives a, b, C.
  k.setze("m", Wert(Abbildung{{"b", Wert(2)}, {"a", Wert(1)}, {"C", Wert(3)}}));
  k.setze("nichts", Wert::keins());
  k.setze("text", Wert("Hallo schöne Welt"));
  return Wert(std::move(k));
}

// googletest constructs the fixture anew for each test, so templates that one test adds under
// t.html do not reach the next.
class Jinja : public vorlagentabelle::Tabelle {
 protected:
  // Registration goes through hinzu because a fatal googletest assertion cannot stand directly in
  // a constructor. If one fails, only hinzu returns and the remaining templates are still added,
  // but the test body is then skipped.
  Jinja() {
    kontext_ = kontext();
    // The name set here must stay inside the template: after the include, printing nur_dort in the
    // including template gives nothing.
    hinzu("kopf.html", "<h1>{{ titel }}</h1>{% set nur_dort = 1 %}");
    // Neither name is set here, so the output shows just what the including template passes on:
    // [1x] with context, [] without.
    hinzu("lokal.html", "[{{ i }}{{ nur_hier }}]");
    // The .txt ending turns escaping off for this template even when an .html template includes
    // it.
    hinzu("roh.txt", "{{ html }}");
    // Top-level names are exported with the macros, except those starting with an underscore:
    // m.farbe prints rot, m._geheim prints nothing. The macro knopf reads farbe from its own
    // module, so it works without the importer's context. The macro liste passes arguments back to
    // the call block through caller(x, loop.index).
    hinzu("makros.html",
          "{% set farbe = 'rot' %}{% set _geheim = 1 %}"
          "{% macro knopf(text, art='normal') %}<button class=\"{{ art }} {{ farbe }}\">{{ text }}</button>"
          "{% endmacro %}"
          "{% macro rahmen(titel) %}<div title=\"{{ titel }}\">{{ caller() }}</div>{% endmacro %}"
          "{% macro liste(xs) %}{% for x in xs %}<li>{{ caller(x, loop.index) }}</li>{% endfor %}{% endmacro %}"
          "{% macro _privat() %}p{% endmacro %}");
    // The macro reads titel from outside its parameters, so its result shows whether the import
    // handed the context over.
    hinzu("mitkontext.html", "{% macro zeig() %}{{ titel }}{% endmacro %}");
  }

  // Stops with the error text if the source does not compile, which keeps a broken helper template
  // from surfacing later as a confusing mismatch.
  void hinzu(const std::string& name, const std::string& quelle) {
    auto r = u_.hinzufuegen(name, quelle);
    ASSERT_TRUE(r) << r.error().text();
  }

};

TEST_F(Jinja, IncludeImportUndCall) {
  // A call block runs with the names of the place where it is written, not those of the macro: in
  // the rahmen row the macro has its own titel 'T', yet the block prints the context's title. In
  // the liste row the block still reads vor and receives x = 'a' and n = 1, giving &gt;1a. With a
  // list of names, include takes the first one that exists.
  pruefe_tabelle({
      // include sieht Kontext und Schleifennamen, seine set bleiben drinnen.
      {"{% include 'kopf.html' %}[{{ nur_dort }}]", "<h1>Liste &amp; Co</h1>[]"},
      {"{% for i in [1, 2] %}{% set nur_hier = 'x' %}{% include 'lokal.html' %}{% endfor %}", "[1x][2x]"},
      {"{% for i in [1] %}{% include 'lokal.html' without context %}{% endfor %}", "[]"},
      {"{% include 'fehlt.html' ignore missing %}|{% include ['fehlt.html', 'kopf.html'] %}",
       "|<h1>Liste &amp; Co</h1>"},
      // Die eingebundene Vorlage maskiert nach ihrem eigenen Namen.
      {"{% include 'roh.txt' %}{{ html }}", "<b>&lt;b&gt;"},
      {"{% import 'makros.html' as m %}{{ m.knopf('OK') }}{{ m.knopf('<x>', art='gross') }}[{{ m.farbe }}][{{ m._geheim }}]",
       "<button class=\"normal rot\">OK</button><button class=\"gross rot\">&lt;x&gt;</button>[rot][]"},
      {"{% from 'makros.html' import knopf as k, farbe %}{{ k(farbe) }}[{{ knopf }}]",
       "<button class=\"normal rot\">rot</button>[]"},
      // Ohne Kontext sieht das Modul den Kontext nicht, mit Kontext schon.
      {"{% import 'mitkontext.html' as a %}{% import 'mitkontext.html' as b with context %}[{{ a.zeig() }}|{{ b.zeig() }}]",
       "[|Liste &amp; Co]"},
      {"{% from 'makros.html' import rahmen %}{% call rahmen('T') %}<i>{{ titel }}</i>{% endcall %}",
       "<div title=\"T\"><i>Liste &amp; Co</i></div>"},
      {"{% from 'makros.html' import liste %}{% set vor = '>' %}{% call(x, n) liste(['a', 'b']) %}{{ vor }}{{ n }}{{ x }}"
       "{% endcall %}",
       "<li>&gt;1a</li><li>&gt;2b</li>"},
      {"{% macro m() %}{{ caller()|upper }}{% endmacro %}{% for z in zahlen %}{% call m() %}x{{ z }}{% endcall %}"
       "{% endfor %}",
       "X3X1X2"},
      // Ohne call-Block ist caller undefiniert: leer beim Ausgeben.
      {"{% macro m() %}[{{ caller }}]{% endmacro %}{{ m() }}", "[]"},
  });
}

// Covers blocks that transform or capture rendered text. What matters is the moment of escaping,
// since the filter or the assignment sees text that is already escaped.
TEST_F(Jinja, BloeckeFuerFilterMaskierungUndRoh) {
  // Upper-casing after escaping turns &lt; into &LT;. A macro keeps the escaping of the place
  // where it was defined, so m() yields &lt;b&gt; even under autoescape false, with length 4 + 1 +
  // 4 = 9. Plain set does not outlive a loop pass, but a namespace attribute does: 0 + 3 + 1 + 2 =
  // 6. A loop condition filters before counting, so 3, 1, 2 with z > 1 gives length 2.
  // loop.changed compares with the previous call only, hence the last True for 1, 1, 2, 1.
  pruefe_tabelle({
      {"{% filter upper %}a{{ html }}{% endfilter %}", "A&LT;B&GT;"},
      {"{% filter replace('a', 'o')|upper %}hallo{% endfilter %}", "HOLLO"},
      {"{% autoescape false %}{{ html }}{% autoescape true %}{{ html }}{% endautoescape %}{% endautoescape %}{{ html }}",
       "<b>&lt;b&gt;&lt;b&gt;"},
      {"{% macro m() %}{{ html }}{% endmacro %}{% autoescape false %}{{ m() }}{{ m()|length }}{% endautoescape %}",
       "&lt;b&gt;9"},
      {"{% raw %}{{ x }}{% if %}{% endraw %}|{%- raw -%}  a  {%- endraw -%}  |", "{{ x }}{% if %}|a|"},
      {"{% set x | upper %}ab{{ html }}{% endset %}{{ x }}", "AB&LT;B&GT;"},
      {"{% set ns = namespace(summe=0, n=0) %}{% for z in zahlen %}{% set ns.summe = ns.summe + z %}"
       "{% set ns.n = loop.index %}{% endfor %}{{ ns.summe }}/{{ ns.n }}",
       "6/3"},
      {"{% set ns = namespace() %}{% set ns.x %}<{{ html }}>{% endset %}{{ ns.x }}", "<&lt;b&gt;>"},
      {"{% for z in zahlen if z > 1 %}{{ loop.index }}/{{ loop.length }}:{{ z }} {% else %}leer{% endfor %}",
       "1/2:3 2/2:2 "},
      {"{% for z in zahlen if z > 5 %}{{ z }}{% else %}leer{% endfor %}", "leer"},
      {"{% for z in zahlen %}{{ loop.cycle('a', 'b') }}{{ loop.revindex }}{{ loop.revindex0 }}"
       "[{{ loop.previtem }}|{{ loop.nextitem }}]{% endfor %}",
       "a32[|1]b21[3|2]a10[1|]"},
      {"{% for z in [1, 1, 2, 1] %}{{ loop.changed(z) }} {% endfor %}", "True False True True "},
  });
}

// Covers literals, slices, powers, string methods and format specifications. The &#39; in the
// expected text comes from escaping the quotes of printed lists and mappings.
TEST_F(Jinja, AusdrueckeUndMethoden) {
  // Powers group from the left: 2 ** 3 ** 2 is (2 ** 3) ** 2 = 64, not 512. Slices count
  // characters rather than bytes, so 'schön'[1:4] gives chö although ö takes two bytes in UTF-8.
  // The limit in split counts cuts: two cuts of 'a,b,,c' leave ',c' as the rest. Mappings print in
  // insertion order.
  pruefe_tabelle({
      {"{{ {'b': 1, 'a': [2]} }} {{ {}|length }} {{ {'k': titel}['k'] }} {{ dict(a=1, b=nichts) }}",
       "{&#39;b&#39;: 1, &#39;a&#39;: [2]} 0 Liste &amp; Co {&#39;a&#39;: 1, &#39;b&#39;: None}"},
      {"{{ zahlen[1:] }} {{ zahlen[:-1] }} {{ zahlen[::-1] }} {{ zahlen[5:] }} {{ 'schön'[1:4] }} {{ 'abc'[::2] }}",
       "[1, 2] [3, 1] [2, 1, 3] [] chö ac"},
      {"{{ range(3)|list }} {{ range(1, 10, 4)|list }} {{ range(3, 0, -1)|list }} {{ range(0)|list }}",
       "[0, 1, 2] [1, 5, 9] [3, 2, 1] []"},
      {"{{ 2 ** 10 }} {{ 2 ** -1 }} {{ 2 ** 3 ** 2 }} {{ 9 ** 0.5 }}", "1024 0.5 64 3.0"},
      {"{{ text.upper() }}|{{ text.lower() }}|{{ text.split() }}|{{ 'a,b,,c'.split(',', 2) }}",
       "HALLO SCHÖNE WELT|hallo schöne welt|[&#39;Hallo&#39;, &#39;schöne&#39;, &#39;Welt&#39;]|"
       "[&#39;a&#39;, &#39;b&#39;, &#39;,c&#39;]"},
      {"{{ text.startswith('Hal') }} {{ text.endswith(('x', 'Welt')) }} [{{ '  x '.strip() }}] {{ 'aXa'.replace('a', 'b') }}",
       "True True [x] bXb"},
      {"{{ '{} und {}'.format(1, 'zwei') }}|{{ '{1}{0}{1}'.format('a', 'b') }}|{{ '{n}: {p:.2f}'.format(n='x', p=2.5) }}",
       "1 und zwei|bab|x: 2.50"},
      {"{{ '{:>5}|{:<4}|{:^7}|{:*^5}'.format('ab', 'c', 'mit', 1) }}", "   ab|c   |  mit  |**1**"},
      {"{{ '{:05d}|{:+d}|{:,}|{:x}|{:#o}|{:.1%}|{:e}|{:g}|{:.3}'.format(42, 7, 1234567, 255, 8, 0.256, 1234.5, 0.0001, 2.0) }}",
       "00042|+7|1,234,567|ff|0o10|25.6%|1.234500e+03|0.0001|2.0"},
      {"{{ '{0[a]}'.format({'a': 1}) }} {{ '{{}}{}'.format(html) }} {{ '{!r}'.format('x') }}",
       "1 {}&lt;b&gt; &#39;x&#39;"},
      {"{{ m.keys()|list }} {{ m.values()|list }} {{ m.items()|first|last }} {{ m.get('a') }} {{ m.get('z', 5000) }}",
       "[&#39;b&#39;, &#39;a&#39;, &#39;C&#39;] [2, 1, 3] 2 1 5000"},
  });
}

// Covers the filters, with most rows aimed at ties, missing values and text that is already marked
// as safe.
TEST_F(Jinja, Filter) {
  // Reverse sorting keeps ties in their input order: b, B, a becomes bBa, not Bba. Truncating to 9
  // includes the three dots, leaving 6 characters 'Hallo '; without the true flag the cut moves
  // back to the last space. A none value is not undefined, so d('x') leaves it alone. On safe
  // text, replace escapes the inserted part, giving <&amp;>. Encoding a text writes a space as
  // %20, encoding a mapping writes it as +.
  pruefe_tabelle({
      {"{{ html|e }} {{ html|escape|e }} [{{ unbekannt|e }}] {{ nichts|d('x') }} {{ unbekannt|d('x') }}",
       "&lt;b&gt; &lt;b&gt; [] None x"},
      // sort: ohne Groß- und Kleinschreibung, stabil, auch umgekehrt
      {"{{ namen|sort }} {{ namen|sort(reverse=true) }}",
       "[&#39;Al&#39;, &#39;Bea&#39;, &#39;bo&#39;, &#39;cy&#39;] [&#39;cy&#39;, &#39;bo&#39;, &#39;Bea&#39;, &#39;Al&#39;]"},
      {"{{ ['b', 'B', 'a']|sort|join }} {{ ['b', 'B', 'a']|sort(reverse=true)|join }} "
       "{{ ['b', 'B', 'a']|sort(case_sensitive=true)|join }}",
       "abB bBa Bab"},
      {"{{ zeilen|sort(attribute='punkte')|map(attribute='name')|join(',') }} "
       "{{ zeilen|sort(attribute='punkte', reverse=true)|map(attribute='name')|first }}",
       "Di,Cy,Bo,Al Al"},
      {"{{ zeilen|map(attribute='klasse', default='-')|join }} {{ namen|map('upper')|join('/') }}", "5a5b5A- BO/AL/CY/BEA"},
      {"{{ zahlen|sum }} {{ zeilen|sum(attribute='punkte') }} {{ zahlen|sum(start=10) }} {{ unbekannt|sum }}",
       "6 20.75 16 0"},
      {"{{ zahlen|first }} {{ zahlen|last }} {{ 'abc'|first }} [{{ []|first }}] {{ m|first }}", "3 2 a [] b"},
      {"{{ '3.5'|float }} {{ 'x'|float }} {{ 'x'|float(1.5) }} {{ 2|float }} {{ ' 1_000.5 '|float }} {{ 'inf'|float }}",
       "3.5 0.0 1.5 2.0 1000.5 inf"},
      {"{{ 2.5|round }} {{ '7'|int + 1 }} {{ -3|abs }} {{ zahlen|reverse|list }} {{ 'abc'|reverse }}",
       "2.0 8 3 [2, 1, 3] cba"},
      {"{{ 'Hallo Welt und mehr'|truncate(9) }}|{{ 'Hallo Welt und mehr'|truncate(9, true) }}|"
       "{{ 'kurzer Text'|truncate(5, leeway=0) }}|{{ 'Hallo Welt'|truncate(8, end='…', leeway=0) }}",
       "Hallo...|Hallo ...|ku...|Hallo…"},
      {"{{ 'aaa'|replace('a', 'b', 2) }} {{ html|replace('b', 'i') }} {{ '<x>'|safe|replace('x', '&') }}",
       "bba &lt;i&gt; <&amp;>"},
      {"{{ zahlen|select('odd')|list }} {{ zahlen|reject('odd')|list }} {{ zahlen|select('lt', 3)|list }}",
       "[3, 1] [2] [1, 2]"},
      {"{{ zeilen|selectattr('punkte', 'lt', 5)|map(attribute='name')|join }} "
       "{{ zeilen|rejectattr('klasse')|map(attribute='name')|join }} {{ zeilen|selectattr('klasse', 'defined')|list|count }}",
       "CyDi Di 3"},
      {"{{ m|dictsort|map('first')|join }} {{ m|dictsort(true)|first|first }} "
       "{{ m|dictsort(by='value', reverse=true)|first|last }}",
       "abC C 3"},
      // groupby: sortiert, ohne Groß- und Kleinschreibung, mit dem Wert des ersten Elements
      {"{% for g, liste in zeilen|groupby('klasse', default='?') %}{{ g }}:{{ liste|map(attribute='name')|join }} "
       "{% endfor %}",
       "5a:BoCy 5b:Al ?:Di "},
      {"{% for g in zeilen[:3]|groupby('klasse', case_sensitive=true) %}{{ g.grouper }}={{ g.list|length }} {% endfor %}",
       "5A=1 5a=1 5b=1 "},
      {"{{ 'a b/ä?'|urlencode }} {{ {'q': 'a b', 'x': '&'}|urlencode }} {{ [('k', 1)]|urlencode }}",
       "a%20b/%C3%A4%3F q=a+b&amp;x=%26 k=1"},
  });
}

// Covers the tests after 'is', with and without parentheses around the argument.
TEST_F(Jinja, Tests) {
  // Some results are less obvious: true counts as a number, 1 equals 1.0, 3.0 counts as odd, and
  // an undefined value passes as a sequence, in line with loops treating it as empty.
  pruefe_tabelle({
      {"{{ 1 is lt 2 }} {{ 2 is le 2 }} {{ 3 is ge 4 }} {{ 1 is ne 1 }} {{ 1 is eq 1.0 }} {{ 'a' is in 'abc' }}",
       "True True False False True True"},
      {"{{ x is undefined }} {{ nichts is none }} {{ 1 is number }} {{ true is number }} {{ 'a' is string }} "
       "{{ m is mapping }} {{ zahlen is sequence }} {{ 5 is sequence }} {{ x is sequence }}",
       "True True True True True True True False True"},
      {"{{ 3 is odd }} {{ 4 is even }} {{ 9 is divisibleby 3 }} {{ 9 is divisibleby(2) }} {{ 3.0 is odd }}",
       "True True True False True"},
      {"{{ html|e is escaped }} {{ range is callable }} {{ 1 is integer }} {{ 1.0 is float }} {{ false is false }}",
       "True True True True True"},
  });
}

TEST_F(Jinja, TojsonWieJinja) {
  // Keys are sorted at each level, so b before a in the source comes out as a before b. Characters
  // beyond ASCII are written in UTF-16 units; the emoji U+1F600 lies above U+FFFF and needs the
  // pair d83d, de00. The option indent=2 breaks the lines and adds two spaces per level.
  pruefe_tabelle({
      {"{{ {'b': 1, 'a': 'Müller</script>'}|tojson }}", "{\"a\": \"M\\u00fcller\\u003c/script\\u003e\", \"b\": 1}"},
      {"{{ [1, 'it\\'s', none, true, 2.5, {'z': [], 'y': {}}]|tojson }}",
       "[1, \"it\\u0027s\", null, true, 2.5, {\"y\": {}, \"z\": []}]"},
      {"{{ ['&', '\\n', '😀']|tojson }}", "[\"\\u0026\", \"\\n\", \"\\ud83d\\ude00\"]"},
      {"{{ {'a': [1, 2]}|tojson(indent=2) }}", "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {"<div data-x='{{ titel|tojson }}'>", "<div data-x='\"Liste \\u0026 Co\"'>"},
  });
}

TEST_F(Jinja, FehlerNennenVorlageUndZeile) {
  const std::vector<Fehlerfall> uebersetzen = {
      {"a\n{% filter gibtsnicht %}{% endfilter %}", FehlerArt::UnbekannterFilter, "Filter 'gibtsnicht'", 2},
      {"\n\n{{ x|map('gibtsnicht') }}", FehlerArt::UnbekannterFilter, "Filter 'gibtsnicht'", 3},
      {"{{ x|select('komisch') }}", FehlerArt::UnbekannterTest, "Test 'komisch'", 1},
      {"{{ x|rejectattr('a', 'komisch') }}", FehlerArt::UnbekannterTest, "Test 'komisch'", 1},
      {"{% set y | gibtsnicht %}{% endset %}", FehlerArt::UnbekannterFilter, "Filter 'gibtsnicht'", 1},
      {"\n{% from 'makros.html' import _privat %}", FehlerArt::Syntax, "'_' am Anfang", 2},
      {"{% call knopf %}{% endcall %}", FehlerArt::Syntax, "call braucht den Aufruf eines Makros", 1},
      {"{% raw %}x", FehlerArt::Syntax, "Rohblock ohne 'endraw'", 1},
      {"{{ {1: 2} }}", FehlerArt::Syntax, "Schlüssel einer Abbildung muss ein Text sein", 1},
      {"{% import 'makros.html' %}", FehlerArt::Syntax, "'as' erwartet", 1},
      {"{{ x] }}", FehlerArt::Syntax, "unerwartet: ']'", 1},
  };
  for (const auto& f : uebersetzen) {
    // Puts the template source into each failure message; otherwise a failing row in the loop
    // could not be identified.
    SCOPED_TRACE(f.quelle);
    auto r = u_.hinzufuegen("t.html", f.quelle);
    // Must be fatal, because r holds an error to inspect only if adding failed.
    ASSERT_FALSE(r);
    vorlagentabelle::pruefe_fehler(r.error(), f);
  }
  // These compile and fail only once values are known. A literal key as in {1: 2} is refused when
  // adding, but {x: 1} has to wait until x is evaluated. Values sit just past a bound where there
  // is one: 100001 for range, and 2 ** 64, which no 64-bit integer can hold. Format fields count
  // from 0, so with a single argument it is field 1 that is missing.
  const std::vector<Fehlerfall> rendern = {
      {"a\n{% include 'fehlt.html' %}", FehlerArt::VorlageFehlt, "Vorlage 'fehlt.html' gibt es nicht", 2},
      {"{% include ['x.html', 'y.html'] %}", FehlerArt::VorlageFehlt, "keine der Vorlagen 'x.html', 'y.html'", 1},
      {"\n{% import 'fehlt.html' as m %}", FehlerArt::VorlageFehlt, "Vorlage 'fehlt.html' gibt es nicht", 2},
      {"{% from 'makros.html' import gibtsnicht %}\n{{ gibtsnicht() }}", FehlerArt::Undefiniert,
       "'gibtsnicht' ist undefiniert und nicht aufrufbar", 2},
      {"{% import 'makros.html' as m %}{{ m.fehlt() }}", FehlerArt::UnbekannteMethode, "kein Makro 'fehlt'", 1},
      {"{% macro m() %}{% endmacro %}{% call m() %}{% endcall %}", FehlerArt::ZuVieleArgumente,
       "keinen Parameter 'caller'", 1},
      {"{% set ns = 5 %}{% set ns.a = 1 %}", FehlerArt::UngueltigeOperation, "nur an einem namespace()", 1},
      {"{% set ns = namespace() %}{% set ns.selbst = [ns] %}", FehlerArt::UngueltigeOperation,
       "keinen Wert auf, der einen namespace enthält", 1},
      {"{{ range(100001)|length }}", FehlerArt::UngueltigeOperation, "range zu groß", 1},
      {"{{ range(1, 2, 0) }}", FehlerArt::UngueltigeOperation, "Schrittweite 0", 1},
      {"{{ zahlen[::0] }}", FehlerArt::UngueltigeOperation, "Schrittweite 0", 1},
      {"{{ {x: 1} }}", FehlerArt::UngueltigeOperation, "Schlüssel einer Abbildung muss ein Text sein", 1},
      {"{{ zeilen|groupby('fehlt') }}", FehlerArt::UngueltigeOperation,
       "groupby: '<' zwischen 'undefiniert' und 'undefiniert'", 1},
      {"{{ [1, 'a']|sort }}", FehlerArt::UngueltigeOperation, "sort: '<' zwischen '", 1},
      {"{{ unbekannt|int }}", FehlerArt::Undefiniert, "int: der Wert ist undefiniert", 1},
      {"{{ '{} {}'.format(1) }}", FehlerArt::UngueltigeOperation, "Feld 1 fehlt", 1},
      {"{{ '{:d}'.format('x') }}", FehlerArt::UngueltigeOperation, "unbekannter Typ 'd' für str", 1},
      {"{{ 2 ** 64 }}", FehlerArt::UngueltigeOperation, "Ganzzahlüberlauf", 1},
      {"{{ m|tojson }}{{ unbekannt|tojson }}", FehlerArt::UngueltigeOperation, "nicht als JSON", 1},
  };
  for (const auto& f : rendern) {
    SCOPED_TRACE(f.quelle);
    // Reuses the name t.html for each row, so adding has to replace the earlier template;
    // otherwise the first row's error would appear for all of them.
    auto r = u_.hinzufuegen("t.html", f.quelle);
    ASSERT_TRUE(r) << r.error().text();
    auto s = u_.rendere("t.html", kontext());
    // The rendered text is streamed only when the assertion fails, which is exactly when s holds a
    // value.
    ASSERT_FALSE(s) << *s;
    vorlagentabelle::pruefe_fehler(s.error(), f);
  }
}

// Lange Ketten, tiefe Einbindung und Rekursion enden mit einem Fehler, nie mit einem
// übergelaufenen Stapel oder einem Hänger.
TEST(Robustheit, KettenRekursionUndWachstumEndenMitFehler) {
  // Builds one expression from a start and n copies of a link: kette("1", " + 1", 2) gives {{ 1 +
  // 1 + 1 }}.
  auto kette = [](const std::string& anfang, const std::string& glied, int n) {
    std::string s = "{{ " + anfang;
    for (int i = 0; i < n; ++i) s += glied;
    return s + " }}";
  };
  // Covers operators, comparisons, filters, attribute access, indexing and calls. Even chains that
  // look flat must be stopped by the depth limit while the template is added, since 20000 links
  // could otherwise exhaust the stack.
  for (const std::string& q : {kette("1", " + 1", 20000), kette("'a'", " ~ 'a'", 20000), kette("x", " and x", 20000),
                               kette("x", "|upper", 20000), kette("x", ".x", 20000), kette("x", "[0]", 20000),
                               kette("x", "()", 20000), kette("1", " ** 1", 20000),
                               kette("1", " < 1", 20000)}) {
    // The sources are 40 kB and longer, so the trace shows only the start, which is enough to
    // recognise the link.
    SCOPED_TRACE(q.substr(0, 20));
    Umgebung u;
    auto r = u.hinzufuegen("t.html", q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "zu tief verschachtelt");
    EXPECT_EQ(r.error().vorlage, "t.html");
  }

  Umgebung u;
  // Caps the work so that the exponential and nested-loop cases end quickly: the two loops alone
  // would make 100000 * 100000 passes.
  u.setze_schrittgrenze(200000);
  // In caller.html the mention of caller matters: a macro that never uses it refuses a call block
  // with a different error before any recursion starts. In wachsen.html and text.html the value
  // doubles on each pass, so a size limit has to stop them, not the number of steps.
  const std::vector<std::pair<std::string, std::string>> vorlagen = {
      {"selbst.html", "{% include 'selbst.html' %}"},
      {"a.html", "a{% include 'b.html' %}"},
      {"b.html", "{% import 'a.html' as m %}"},
      {"makro.html", "{% macro m(n) %}{{ m(n + 1) }}{% endmacro %}{{ m(0) }}"},
      {"caller.html",
       "{% macro m() %}{% call m() %}{% endcall %}{{ caller is defined }}{% endmacro %}{% call m() %}{% endcall %}"},
      // Doppelte Rekursion: nicht tief, aber 2^40 Aufrufe.
      {"breit.html", "{% macro m(n) %}{% if n %}{{ m(n - 1) }}{{ m(n - 1) }}{% endif %}{% endmacro %}{{ m(40) }}"},
      {"schleifen.html", "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}"},
      {"wachsen.html",
       "{% set ns = namespace(x=[]) %}{% for i in range(1000) %}{% set ns.x = [ns.x, ns.x] %}{% endfor %}{{ ns.x }}"},
      {"text.html", "{% set ns = namespace(x='ab') %}{% for i in range(100) %}{% set ns.x = ns.x ~ ns.x %}{% endfor %}"},
  };
  // Everything is added before anything is rendered. The template a.html names b.html before that
  // exists, which works because includes are looked up during rendering.
  for (const auto& [name, quelle] : vorlagen) ASSERT_TRUE(u.hinzufuegen(name, quelle)) << name;
  // b.html is missing here because it only closes the cycle for a.html. The entries are fragments
  // of the message, not the whole text.
  const std::vector<std::pair<std::string, std::string>> erwartet = {
      {"selbst.html", "zu tiefe Rekursion"},   {"a.html", "zu tiefe Rekursion"},
      {"makro.html", "zu tiefe Rekursion"},    {"caller.html", "zu tiefe Rekursion"},
      {"breit.html", "zu viele Rechenschritte"}, {"schleifen.html", "zu viele Rechenschritte"},
      {"wachsen.html", "Wert zu groß"}, {"text.html", "Text wird zu lang"},
  };
  for (const auto& [name, detail] : erwartet) {
    SCOPED_TRACE(name);
    // Renders with a default-constructed value as context; these templates use only names they set
    // themselves.
    auto r = u.rendere(name, Wert());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detail.find(detail), std::string::npos) << r.error().text();
  }
}

}  // namespace
