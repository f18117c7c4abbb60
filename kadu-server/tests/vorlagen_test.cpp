/*
 * Tests the template environment of the server with short sources, with broken files and with the
 * real base template. In the table tests a source runs through rendere, which builds an
 * environment from that one source and the program's routes, renders it with the values from
 * kontext and returns either the output or the error as text. So a row can expect success and
 * failure in the same way. The date type is also tested directly, without templates. The last
 * tests build environments themselves, because they look at build errors, at a page that extends
 * the base template, and at links in the built-in templates.
 */
#include "kadu-server/vorlagen.hpp"

#include "kadu-server/statisch.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using kadu_server::vorlagen::DatumZeit;
using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

// One table row: a template source and the exact text expected for it. If an error is expected,
// the text starts with "FEHLER: " and ends with the template name and line.
struct Fall {
  const char* quelle;
  const char* erwartet;
};

// Dereferences the result of erstelle without a check, so callers must pass a real calendar date
// and a time of day from 0 up to, but not including, 24 hours. The fraction is added on top: 9, 5,
// 7 with one nanosecond gives 09:05:07.000000001.
DatumZeit datumzeit(int j, unsigned m, unsigned t, int h, int min, int s, nanoseconds bruch = {}) {
  return *DatumZeit::erstelle(year(j) / m / t, hours(h) + minutes(min) + seconds(s) + bruch);
}

// The values which the table sources use by name. The name unbekannt is not set here, so a
// template that uses it meets an undefined value. That prints as nothing, whereas nichts is set to
// none and prints as None.
Wert kontext() {
  Abbildung k;
  k.setze("nichts", Wert::keins());
  k.setze("wahr", Wert(true));
  k.setze("f", Wert(3.0));
  k.setze("html", Wert("a < b & \"c\" 'd' / e"));
  k.setze("sicher", Wert::sicher("<b>fett</b>"));
  k.setze("liste", Wert(Liste{Wert("<"), Wert::keins()}));
  k.setze("zeitpunkt", datumzeit(2025, 7, 3, 9, 5, 7).wert());
  // One nanosecond after zeitpunkt. To the second both have the same time, but comparisons must
  // still tell them apart.
  k.setze("frueher", datumzeit(2025, 7, 3, 9, 5, 7, nanoseconds(1)).wert());
  return Wert(std::move(k));
}

// Rendert Quellen mit der Umgebung des Programms, ohne die eingebauten Vorlagen.
class Vorlagen : public ::testing::Test {
 protected:
  // Builds a new environment for each call and renders the one source in it. Build errors come
  // back with the prefix "BAU: ", render errors with "FEHLER: ", so the caller compares plain
  // strings in every case. The name matters: it appears in error texts, and its ending decides
  // whether output is escaped.
  std::string rendere(const std::string& quelle, const std::string& name = "t.html", Wert k = kontext()) {
    const einbettung::Datei d{name, quelle};
    auto u = kadu_server::vorlagen::umgebung_aus({&d, 1}, rahmen_test::programm_routen());
    if (!u) return "BAU: " + u.error().text();
    auto s = u->rendere(name, k);
    if (!s) return "FEHLER: " + s.error().text();
    return *s;
  }

  // The trace names the source of the row that failed, and since EXPECT_EQ does not stop the test,
  // the remaining rows still run.
  void pruefe(const std::vector<Fall>& faelle) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(f.quelle);
      EXPECT_EQ(rendere(f.quelle), f.erwartet);
    }
  }
};

TEST_F(Vorlagen, AusgabeUndMaskierung) {
  pruefe({
      {"{{ nichts }} {{ wahr }} {{ false }} [{{ unbekannt }}] {{ f }} {{ 12.5 }} {{ 7 }}", "None True False [] 3.0 12.5 7"},
      {"{{ html }}", "a &lt; b &amp; &#34;c&#34; &#39;d&#39; / e"},
      {"{{ sicher }} {{ html|safe }}", "<b>fett</b> a < b & \"c\" 'd' / e"},
      {"{{ liste }}", "[&#39;&lt;&#39;, None]"},
      {"{{ unbekannt.x }}", "FEHLER: undefinierter Wert: 'unbekannt' ist undefiniert (Attribut 'x') (t.html, Zeile 1)"},
  });
  // Nur ".html" wird maskiert.
  EXPECT_EQ(rendere("{{ html }} {{ nichts }}", "t.txt"), "a < b & \"c\" 'd' / e None");
  // The slash stays as it is, and both kinds of quotes become numeric entities.
  EXPECT_EQ(kadu_server::vorlagen::html_maskieren("<a href=\"/x\">&'"), "&lt;a href=&#34;/x&#34;&gt;&amp;&#39;");
  // A default-built Wert yields nullopt and not an empty string, so the caller can tell a missing
  // text from an empty one.
  EXPECT_EQ(kadu_server::vorlagen::vorlagenwert_als_text(Wert()), std::nullopt);
  EXPECT_EQ(kadu_server::vorlagen::vorlagenwert_als_text(Wert(2.0)), "2.0");
}

// The filters change only what they recognise. kuerze_vornamen keeps the first name and cuts each
// later one to its first letter: Anna, Maria, Luise becomes Anna M. L. A single name comes back
// untouched, outer spaces included, and a number or none gives an empty text. deutsches_datum
// converts 2025-07-03 but passes other text through. komma replaces the point in floats only, so
// the string '1.5' keeps it. einheit_name leaves unknown units alone. anzahl uses the singular for
// 1 and, if no plural is given, for other counts too.
TEST_F(Vorlagen, Filter) {
  pruefe({
      {"[{{ 'Anna Maria  Luise'|kuerze_vornamen }}] [{{ '  Erster Zweiter Dritter '|kuerze_vornamen }}]",
       "[Anna M. L.] [Erster Z. D.]"},
      // U+00A0 und U+3000 trennen, der erste Buchstabe ist ein ganzer Codepunkt.
      {"[{{ 'Jörg\xC2\xA0Ömer\xE3\x80\x80\xC3\x9Clf'|kuerze_vornamen }}]", "[Jörg Ö. Ü.]"},
      {"[{{ ' Anna '|kuerze_vornamen }}] [{{ ''|kuerze_vornamen }}] [{{ 5|kuerze_vornamen }}] [{{ nichts|kuerze_vornamen }}]",
       "[ Anna ] [] [] []"},
      {"{{ '2025-07-03'|deutsches_datum }} {{ ' 3.7.2025'|deutsches_datum }} {{ 'morgen'|deutsches_datum }} "
       "[{{ 5|deutsches_datum }}]",
       "03.07.2025  3.7.2025 morgen []"},
      {"{{ 12.5|komma }} {{ f|komma }} {{ 10.0|komma }} {{ 7|komma }} {{ '1.5'|komma }} {{ nichts|komma }} "
       "{{ wahr|komma }} [{{ unbekannt|komma }}]",
       "12,5 3,0 10,0 7 1.5 None True []"},
      // Unveraenderte Texte behalten ihre Sicher-Marke.
      {"{{ sicher|komma }} {{ sicher|einheit_name }} {{ sicher|kuerze_vornamen }}", "<b>fett</b> <b>fett</b> <b>fett</b>"},
      {"{{ 'meter'|einheit_name }} {{ 'punkte'|einheit_name }} {{ 'minuten'|einheit_name }} "
       "{{ 'sekunden'|einheit_name }} {{ 'Meter'|einheit_name }} {{ 'zentimeter'|einheit_name }} {{ 3|einheit_name }}",
       "Meter Punkte Minuten Sekunden Meter zentimeter 3"},
      {"{{ 1|anzahl('Riege', 'Riegen') }}, {{ 730|anzahl('Riege', 'Riegen') }}, {{ 1|anzahl('Teilnehmer') }}, "
       "{{ 2|anzahl(einzahl='Teilnehmer') }}, {{ [1, 2]|length|anzahl('Zeile', 'Zeilen') }}",
       "1 Riege, 730 Riegen, 1 Teilnehmer, 2 Teilnehmer, 2 Zeilen"},
      {"{{ 'x'|anzahl('Riege') }}", "FEHLER: ungültige Operation: anzahl braucht eine Ganzzahl, nicht str x (t.html, Zeile 1)"},
      {"{{ 'a b'|kuerze_vornamen(1) }}",
       "FEHLER: zu viele Argumente: höchstens 0 Argumente erwartet, 1 gegeben (t.html, Zeile 1)"},
  });
}

TEST_F(Vorlagen, UrlFor) {
  pruefe({
      {"{{ url_for('veranstaltungen.veranstaltung_verwalten', _anchor='erweitert-section') }}",
       "/veranstaltung#erweitert-section"},
      {"{{ url_for('veranstaltungen.veranstaltung_verwalten', _anchor=nichts) }}", "/veranstaltung"},
      {"{{ url_for('urkunden.urkunden_uebersicht', klasse='', urkundentyp='') }}", "/urkunden?klasse=&amp;urkundentyp="},
      {"{{ url_for('erfassung.erfassung_riege', nummer=3, x=wahr, y=nichts, z=unbekannt) }}", "/erfassung/3?x=True"},
      {"{{ url_for('static', filename='css/base.css') }}", "/static/css/base.css"},
      // Das Fragment bleibt unkodiert, nur die Ausgabe maskiert es.
      {"{{ url_for('schueler.schueler_uebersicht', _anchor='a b&c', suche='ä ö') }}",
       "/schueler?suche=%C3%A4+%C3%B6#a b&amp;c"},
      {"{{ url_for('erfassung.erfassung_riege', nummer=nichts) }}",
       "FEHLER: ungültige Operation: zu wenig Werte fuer Endpunkt erfassung.erfassung_riege (t.html, Zeile 1)"},
      {"{{ url_for('erfassung.erfassung_riege', nummer=3.0) }}",
       "FEHLER: ungültige Operation: nummer muss eine Ganzzahl sein, nicht 3.0 (t.html, Zeile 1)"},
      {"\n{{ url_for('gibt.es_nicht') }}",
       "FEHLER: ungültige Operation: unbekannter Endpunkt gibt.es_nicht (t.html, Zeile 2)"},
      {"{{ url_for('static', 'x') }}",
       "FEHLER: zu viele Argumente: url_for nimmt nur den Endpunktnamen positionell, 2 gegeben (t.html, Zeile 1)"},
      {"{{ url_for() }}", "FEHLER: fehlendes Argument: url_for braucht einen Endpunktnamen (t.html, Zeile 1)"},
  });
}

TEST_F(Vorlagen, AltersUndKlassenangabe) {
  pruefe({
      {"{{ altersangabe(8, 99) }}|{{ altersangabe(8, 8) }}|{{ altersangabe(8, 9) }}|{{ altersangabe(von=10.0, bis=120) }}",
       "ab 8 Jahren|8 Jahre|8–9 Jahre|ab 10 Jahren"},
      {"{{ klassenangabe(5, 6) }}|{{ klassenangabe(5, 5.0) }}", "Klassen 5–6|Klasse 5"},
      {"{{ altersangabe(8) }}", "FEHLER: fehlendes Argument: Argument 'bis' fehlt (t.html, Zeile 1)"},
      {"{{ klassenangabe(1, 2, 3) }}",
       "FEHLER: zu viele Argumente: höchstens 2 Argumente erwartet, 3 gegeben (t.html, Zeile 1)"},
      // Gepruefte Umwandlung: weder Bruch noch ein Wert jenseits von int64.
      {"{{ altersangabe(8.5, 9) }}", "FEHLER: ungültige Operation: von muss eine Ganzzahl sein, nicht float 8.5 (t.html, Zeile 1)"},
      {"{{ altersangabe(8, 1e300) }}",
       "FEHLER: ungültige Operation: bis muss eine Ganzzahl sein, nicht float 1e+300 (t.html, Zeile 1)"},
      {"{{ altersangabe('8', 9) }}", "FEHLER: ungültige Operation: von muss eine Ganzzahl sein, nicht str 8 (t.html, Zeile 1)"},
  });
}

// A date prints to the second but compares to the nanosecond, which is why zeitpunkt and frueher
// are not equal. A bad format is reported as an invalid operation. A missing or non-text argument
// is reported differently, as an unknown method, just like isoformat, which the type does not
// have.
TEST_F(Vorlagen, DatumZeitInVorlagen) {
  pruefe({
      {"{{ zeitpunkt }}|{{ zeitpunkt.strftime('%d.%m.%Y, %H:%M:%S') }}", "2025-07-03 09:05:07|03.07.2025, 09:05:07"},
      {"{{ zeitpunkt < frueher }} {{ frueher > zeitpunkt }} {{ zeitpunkt == zeitpunkt }} {{ zeitpunkt == frueher }}",
       "True True True False"},
      {"{{ zeitpunkt.strftime('%Q') }}", "FEHLER: ungültige Operation: ungueltiges Format (t.html, Zeile 1)"},
      {"{{ zeitpunkt.strftime('%') }}", "FEHLER: ungültige Operation: ungueltiges Format (t.html, Zeile 1)"},
      {"{{ zeitpunkt.strftime() }}",
       "FEHLER: unbekannte Methode: kadu_server::vorlagen::DatumZeit hat keine Methode 'strftime' (t.html, Zeile 1)"},
      {"{{ zeitpunkt.strftime(5) }}",
       "FEHLER: unbekannte Methode: kadu_server::vorlagen::DatumZeit hat keine Methode 'strftime' (t.html, Zeile 1)"},
      {"{{ zeitpunkt.isoformat() }}",
       "FEHLER: unbekannte Methode: kadu_server::vorlagen::DatumZeit hat keine Methode 'isoformat' (t.html, Zeile 1)"},
  });
  // Ordering a date against a number ends in an error that names both types; it does not quietly
  // give False.
  EXPECT_EQ(rendere("{{ zeitpunkt < 3 }}"),
            "FEHLER: ungültige Operation: '<' zwischen 'kadu_server::vorlagen::DatumZeit' und 'int' nicht möglich (t.html, "
            "Zeile 1)");
}

// Each row fixes one date and the exact text of several conversions, padding included. 3 July 2025
// is day 184: 181 days up to the end of June plus 3. Hour 0 reads as 12 AM. 30 December 2024 is a
// Monday that already belongs to ISO week 1 of 2025, so %G gives 2025, while %W, which starts its
// weeks on Monday within the calendar year, counts on to 53. The year 987 is filled up to 0987,
// and its century to 09.
TEST(DatumZeit, Umwandlungen) {
  const struct {
    DatumZeit dz;
    const char* format;
    const char* erwartet;
  } faelle[] = {
      {datumzeit(2025, 7, 3, 14, 5, 9), "%a %A %b %h %B %e|%C %y %j %D %F", "Thu Thursday Jul Jul July  3|20 25 184 07/03/25 2025-07-03"},
      {datumzeit(2025, 7, 3, 14, 5, 9), "%I %p %r %R %T %c %%%n%t", "02 PM 02:05:09 PM 14:05 14:05:09 Thu Jul  3 14:05:09 2025 %\n\t"},
      {datumzeit(2025, 7, 3, 0, 0, 0), "%I %p %u %w %U %W %V %G %g", "12 AM 4 4 26 26 27 2025 25"},
      // Wochen am Jahreswechsel: der 1.1.2021 (Freitag) gehoert zur ISO-Woche 53 von 2020.
      {datumzeit(2021, 1, 1, 0, 0, 0), "%V %G %U %W %u %j", "53 2020 00 00 5 001"},
      {datumzeit(2024, 12, 30, 0, 0, 0), "%V %G %a %j %W", "01 2025 Mon 365 53"},
      {datumzeit(2024, 12, 29, 0, 0, 0), "%U %W %w", "52 52 0"},
      {datumzeit(987, 2, 28, 23, 59, 59), "%Y %C %y", "0987 09 87"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.format);
    EXPECT_EQ(f.dz.formatiere(f.format), f.erwartet);
  }
  // Zones, seconds since the epoch, modifiers and flags are not supported. One bad conversion
  // voids the whole result: "abc%" gives nullopt and not "abc".
  for (const char* kaputt : {"%z", "%Z", "%s", "%Ey", "%-d", "abc%"}) {
    EXPECT_EQ(datumzeit(2025, 1, 1, 0, 0, 0).formatiere(kaputt), std::nullopt) << kaputt;
  }
  // 2025 is not a leap year, so 29 February does not exist. The time of day must be at least 0 and
  // less than 24 hours; the next two lines test just outside both ends.
  EXPECT_FALSE(DatumZeit::erstelle(year(2025) / 2 / 29, {}));
  EXPECT_FALSE(DatumZeit::erstelle(year(2025) / 2 / 28, hours(24)));
  EXPECT_FALSE(DatumZeit::erstelle(year(2025) / 2 / 28, nanoseconds(-1)));
}

// Covers two kinds of input for lokal. A point on the system clock is moved into the machine's
// time zone, while a point that is already local is taken as it stands. Both keep their fraction
// of a second, which the printed text leaves out.
TEST(DatumZeit, LokaleZeit) {
  // Die Umrechnung folgt der Zeitzone des Rechners; verglichen wird mit localtime_r.
  const auto zeitpunkt = sys_days(year(2025) / 7 / 3) + hours(12) + minutes(34) + seconds(56) + milliseconds(789);
  // A time_t counts whole seconds here, so the 789 milliseconds are cut off. The expected text
  // does not show them either; they are checked separately through tageszeit.
  const std::time_t t = system_clock::to_time_t(time_point_cast<seconds>(zeitpunkt));
  std::tm tm{};
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  char erwartet[32];
  std::strftime(erwartet, sizeof erwartet, "%Y-%m-%d %H:%M:%S", &tm);
  const DatumZeit dz = DatumZeit::lokal(time_point_cast<system_clock::duration>(zeitpunkt));
  std::string text;
  dz.schreibe_text(text);
  EXPECT_EQ(text, erwartet);
  // The remainder after whole seconds is just the fraction. The zone shifts the clock by whole
  // seconds, so this value is the same on every machine.
  EXPECT_EQ(dz.tageszeit() % seconds(1), milliseconds(789));

  // Schon lokale Zeiten (die Uhr der Datenablage), auch vor 1970.
  const DatumZeit alt = DatumZeit::lokal(local_days(year(1969) / 12 / 31) + hours(23) + seconds(59) + nanoseconds(5));
  EXPECT_EQ(alt.formatiere("%F %T"), "1969-12-31 23:00:59");
  EXPECT_EQ(alt.tageszeit() % seconds(1), nanoseconds(5));
}

// Templates are checked while the environment is built, so a faulty one is reported before any
// page is rendered. The message names the template at fault, even if others stand before it in the
// list.
TEST(Umgebung, BaufehlerNennenVorlageUndZeile) {
  // This file is meant to be the faultless one. Its parent base.html is not in the list, yet the
  // errors expected below name the other file.
  const einbettung::Datei gut{"a.html", "{% extends 'base.html' %}"};
  const einbettung::Datei kaputt{"zusatz\\kaputt.html", "x\n{% if %}"};
  const einbettung::Datei filter{"f.html", "{{ x|gibtsnicht }}"};
  // The byte C3 announces a two-byte character, but the bracket after it cannot be a second byte,
  // so the content is not valid UTF-8.
  const einbettung::Datei kein_utf8{"b.html", "\xC3("};

  std::vector<einbettung::Datei> dateien{gut, kaputt};
  auto u = kadu_server::vorlagen::umgebung_aus(dateien, rahmen_test::programm_routen());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().art(), kadu_server::ServerFehlerArt::Vorlage);
  EXPECT_TRUE(u.error().text().starts_with("Template zusatz/kaputt.html fehlerhaft: Syntaxfehler: ")) << u.error().text();
  EXPECT_TRUE(u.error().text().ends_with("(zusatz/kaputt.html, Zeile 2)")) << u.error().text();

  // The filter name is looked up during the build. The template is never rendered, and x has no
  // value anywhere in this test.
  u = kadu_server::vorlagen::umgebung_aus({&filter, 1}, rahmen_test::programm_routen());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), "Template f.html fehlerhaft: unbekannter Filter: Filter 'gibtsnicht' gibt es nicht (f.html, Zeile 1)");

  dateien = {gut, kein_utf8};
  u = kadu_server::vorlagen::umgebung_aus(dateien, rahmen_test::programm_routen());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text(), "Template b.html ist kein UTF-8");
}

// Der gemeinsame Kontext einer Seite, so wie das Rendern ihn fuellt.
Wert seitenkontext(std::string pfad, Liste nachrichten, bool testdaten) {
  Abbildung k;
  // The angle brackets let the page test see that the event name is escaped.
  k.setze("veranstaltung", Wert(Abbildung{{"veranstaltungsname", Wert("Sportfest <2025>")}}));
  k.setze("version", Wert("0.38.0"));
  k.setze("testdaten_markiert", Wert(testdaten));
  k.setze("request", Wert(Abbildung{{"path", Wert(std::move(pfad))},
                                    {"environ", Wert(Abbildung{{"SERVER_PORT", Wert("8765")}})}}));
  // The function keeps its own copy of the messages and returns the same list on each call;
  // nothing is used up. Apart from with_categories it accepts no argument, and a wrong call hands
  // the error on to the template. The value of with_categories is not read: the category is part
  // of every entry in any case.
  k.setze("get_flashed_messages", Wert::funktion([nachrichten](const schablone::Argumente& a) -> schablone::Ergebnis<Wert> {
    if (auto r = a.pruefe({"with_categories"}); !r) return std::unexpected(r.error());
    return Wert(nachrichten);
  }));
  return Wert(std::move(k));
}

// A message is a list of two: first the category, then the text. The template relies on this
// order.
Wert nachricht(const char* kategorie, const char* text) { return Wert(Liste{Wert(kategorie), Wert(text)}); }

// Reads the file byte for byte, without converting line ends. A file that cannot be opened gives
// an empty string and no error, so a wrong path shows up only in the checks that follow.
std::string datei_lesen(const std::string& pfad) {
  std::ifstream datei(pfad, std::ios::binary);
  std::stringstream inhalt;
  inhalt << datei.rdbuf();
  return inhalt.str();
}

// First the built-in environment must build and contain base.html. Then base.html is read from the
// source folder and a small page is rendered on top of it, so the checks further down concern the
// file on disk.
TEST(Umgebung, EingebauteBasisvorlage) {
  auto eingebaut = kadu_server::vorlagen::umgebung(rahmen_test::programm_routen());
  ASSERT_TRUE(eingebaut) << eingebaut.error().text();
  ASSERT_TRUE(eingebaut->hat("base.html"));

  // Eine Seite, die base.html erweitert, wie die Seiten es tun.
  const std::string basis = datei_lesen(KADU_QUELLORDNER "/templates/base.html");
  const std::vector<einbettung::Datei> dateien{
      {"base.html", basis},
      {"seite.html", "{% extends 'base.html' %}{% block title %}Teilnehmer –{% endblock %}"
                     "{% block content %}<p>Inhalt</p>{% endblock %}"}};
  auto u = kadu_server::vorlagen::umgebung_aus(dateien, rahmen_test::programm_routen());
  ASSERT_TRUE(u) << u.error().text();
  // A failed render is recorded right here, because it returns an empty string, and the checks
  // that expect something to be absent from the page would pass on that.
  auto rendere = [&](std::string pfad, Liste nachrichten = {}, bool testdaten = false) {
    auto html = u->rendere("seite.html", seitenkontext(std::move(pfad), std::move(nachrichten), testdaten));
    EXPECT_TRUE(html) << html.error().text();
    return html ? *html : std::string();
  };
  EXPECT_NE(rendere("/").find("<title>Teilnehmer – Kadu-Tool</title>"), std::string::npos);
  EXPECT_NE(rendere("/").find("<main class=\"page\" id=\"hauptinhalt\" tabindex=\"-1\">"), std::string::npos);

  struct Aktiv {
    const char* pfad;
    const char* link;
  };
  // Paths below a section count as part of it: /erfassung/3 marks the link Erfassung. The start
  // page and /veranstaltung mark the same link.
  for (const Aktiv& a : {Aktiv{"/", "Veranstaltung"}, Aktiv{"/veranstaltung", "Veranstaltung"},
                         Aktiv{"/erfassung/3", "Erfassung"}, Aktiv{"/urkunden/layout", "Urkunden"},
                         Aktiv{"/verlauf", "Änderungsverlauf"}, Aktiv{"/fehlerprotokoll", "Fehlerbericht"}}) {
    SCOPED_TRACE(a.pfad);
    const std::string html = rendere(a.pfad);
    const std::string markiert = std::string(" class=\"active\" aria-current=\"page\">") + a.link + "</a>";
    EXPECT_NE(html.find(markiert), std::string::npos);
    // The first and last position would also be equal if nothing were marked at all; the check
    // before this one rules that out.
    EXPECT_EQ(html.find("class=\"active\""), html.rfind("class=\"active\""));  // genau einer
  }
  // This path begins with the same letters as /veranstaltung but is not below it. Comparing bare
  // prefixes would mark the link wrongly.
  EXPECT_EQ(rendere("/veranstaltungen/neu").find("class=\"active\""), std::string::npos);

  // The categories error and success are shown in the order given, the category import-fehler is
  // not. The check for its absence searches the whole page, so the word Import must not appear
  // anywhere else in it either.
  const std::string html = rendere("/", {nachricht("error", "Fehler <1>"), nachricht("import-fehler", "Import"),
                                         nachricht("success", "Gut")});
  EXPECT_NE(html.find("<div class=\"flash flash-error\">Fehler &lt;1&gt;</div>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"flash flash-success\">Gut</div>"), std::string::npos);
  EXPECT_EQ(html.find("Import"), std::string::npos);
  EXPECT_LT(html.find("flash-error"), html.find("flash-success"));
  EXPECT_NE(html.find("<span class=\"veranstaltungsname\">Sportfest &lt;2025&gt;</span>"), std::string::npos);
  EXPECT_NE(html.find("Kadu-Tool v0.38.0"), std::string::npos);
  EXPECT_EQ(html.find("testdaten-kennzeichen"), std::string::npos);

  // With no messages at all the container is missing. With only a message of a category that is
  // not shown here, the container is there but empty.
  EXPECT_EQ(rendere("/").find("flash-nachrichten"), std::string::npos);
  EXPECT_NE(rendere("/", {nachricht("riegen-fehler", "R")}).find("<div class=\"flash-nachrichten\"></div>"),
            std::string::npos);
  EXPECT_NE(rendere("/", {}, true).find("<a class=\"testdaten-kennzeichen\" href=\"/veranstaltung#erweitert-section\""),
            std::string::npos);
}

// Jede statische Datei, die eine eingebaute Vorlage verlinkt, ist auch eingebaut:
// sonst liefert die Seite eine 404 mit.
TEST(Umgebung, VerlinkteStatischeDateienSindEingebaut) {
  // Counts the links found, so that the test cannot pass merely because the search matched
  // nothing.
  std::size_t verweise = 0;
  for (const auto& vorlage : kadu_server::vorlagen::eingebaute_vorlagen()) {
    // Only links written exactly like this are found. A template that sets spaces or quotes
    // differently is not covered by this check.
    for (const std::string_view anfang : {"url_for('static', filename='", "url_for(\"static\", filename=\""}) {
      // The search text ends with the opening quote, so its last character is also the one that
      // closes the file name.
      const char anfuehrung = anfang.back();
      for (auto pos = vorlage.inhalt.find(anfang); pos != std::string_view::npos;
           pos = vorlage.inhalt.find(anfang, pos + 1)) {
        // The name lies between the two quotes: for filename='css/base.css' the cut gives
        // css/base.css, the same form in which statische_bytes expects it.
        const auto start = pos + anfang.size();
        const auto ende = vorlage.inhalt.find(anfuehrung, start);
        ASSERT_NE(ende, std::string_view::npos) << vorlage.name;
        const std::string_view datei = vorlage.inhalt.substr(start, ende - start);
        EXPECT_TRUE(kadu_server::statische_bytes(datei)) << vorlage.name << " verlinkt " << datei;
        ++verweise;
      }
    }
  }
  EXPECT_GE(verweise, 10u);  // base.html allein hat schon acht
}

}  // namespace
