/*
 * Checks the strict reading of a Regelwerk from JSON text. The tests start from one small valid
 * text, change one place in it and look at either the loaded object or the error message. Messages
 * are expected to carry the key of the Regelwerk, the cause, the path to the field and mostly line
 * and column, so wording and path format are part of what is fixed here. The last test does the
 * same with an embedded text in order to check positions in a real file.
 */
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include "kadu-kern/regelwerke/eingebettet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kadu_kern {
namespace {

// The trailing comma belongs to the constant, so that replacing all of it with nothing leaves
// valid JSON and the loader complains about the missing field, not about the syntax.
constexpr std::string_view Maske =
    R"("eingabemaske": {"typ": "dezimal", "format": "0,0", "trennzeichen": ",", "vorlaufend": "0", "nachlaufend": "0"},)";

// Kept separate because tests swap the whole object for "{}" or "null". The comma after it stands
// in the template, so a replacement must not bring its own.
constexpr std::string_view Urkunden =
    R"({"ehren_prozent": 0.2, "min_ehrenurkunden": 1, "schwellenwerte": {"quelle": "q", "beschreibung": "b"}})";

// Ein kleines gueltiges Regelwerk; jeder Fall aendert genau eine Stelle.
std::string vorlage() {
  // The wording and spacing matter: the cases search for exact fragments of this text, and a
  // changed blank makes ersetzt throw. "sportarten" has to remain the last key, since one test
  // cuts the text off in front of it and writes its own ending.
  return R"({
  "name": "Test",
  "version": "1",
  "beschreibung": "b",
  "wertungssystem": "wettbewerb",
  "urkunden": )" + std::string(Urkunden) + R"(,
  "sportarten": {
    "s": {
      "name": "S",
      "beschreibung": "B",
      "disziplinen": {
        "d": {
          "name": "Sprint",
          "kategorie": "sprint",
          "kennwert": "50m",
          "einheit": "sekunden",
          "nachkommastellen": 1,
          "anzeige_einheit": "s",
          "geschlecht": ["w", "m"],
          "ak_von": 1,
          "ak_bis": 2,
          "plausibel_min": 5.4,
          "plausibel_max": 13.6,
          )" + std::string(Maske) + R"(
          "wertungsrichtung": "kleiner_ist_besser"
        }
      }
    }
  }
})";
}

std::string ersetzt(std::string text, std::string_view alt, std::string_view neu) {
  // Finds the first occurrence alone, so a fragment must be distinct enough: "name": "S", with its
  // closing quote and comma does not match "name": "Sprint",.
  const auto stelle = text.find(alt);
  // Without this exception a mistyped fragment would leave the template unchanged, and the test
  // would examine the valid text instead of its intended change.
  if (stelle == std::string::npos) throw std::logic_error("nicht in der Vorlage: " + std::string(alt));
  return text.replace(stelle, alt.size(), neu);
}

// Turns the outcome into text that can be compared. Success yields "(gelesen)", which no expected
// message contains, so an input that is wrongly accepted shows up as a failed comparison. Other
// exception types are not caught and fail the test directly.
std::string fehlertext(std::string_view schluessel, const std::string& text) {
  try {
    lade_regelwerk(schluessel, text);
  } catch (const RegelwerkFehler& f) {
    return f.what();
  }
  return "(gelesen)";
}

TEST(RegelwerkLaden, VorlageIstGueltig) {
  const Regelwerk r = lade_regelwerk("test", vorlage());
  EXPECT_EQ(r.name, "Test");
  EXPECT_EQ(r.urkunden.ehren_prozent, 0.2);
  // Optional fields that the template leaves out must arrive empty and not as 0 or an empty text,
  // so that later code can tell "not given" from a given value.
  EXPECT_FALSE(r.urkunden.sieger_prozent);
  EXPECT_EQ(r.urkunden.min_ehrenurkunden, 1);
  ASSERT_TRUE(r.urkunden.schwellenwerte);
  EXPECT_EQ(r.urkunden.schwellenwerte->quelle, "q");
  // The pointer refers into r, so r has to stay alive while d is used.
  const auto* d = r.finde_disziplin("d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kennwert, "50m");
  EXPECT_FALSE(d->distanz);
  EXPECT_FALSE(d->gewicht);
  EXPECT_FALSE(d->hinweis);
  EXPECT_FALSE(d->format);
  EXPECT_EQ(d->plausibel_max, 13.6);
  EXPECT_EQ(d->eingabemaske.format, "0,0");
  EXPECT_FALSE(d->eingabemaske.hinweis);
  EXPECT_TRUE(d->fuer(Geschlecht::maennlich));
}

TEST(RegelwerkLaden, AngenommeneAbweichungen) {
  // Returns the discipline by value: the loaded Regelwerk is a temporary that is gone when the
  // lambda ends, and a pointer or reference into it would dangle.
  const auto disziplin = [](const std::string& text) {
    return *lade_regelwerk("test", text).finde_disziplin("d");
  };
  // Fields of type double also take a JSON integer. The reverse is refused: the rejected cases
  // include 1.0 for nachkommastellen.
  EXPECT_EQ(disziplin(ersetzt(vorlage(), R"("plausibel_min": 5.4)", R"("plausibel_min": 638)")).plausibel_min, 638.0);
  // For an optional field an explicit null means the same as leaving it out. Required fields such
  // as name refuse null.
  EXPECT_FALSE(disziplin(ersetzt(vorlage(), R"("kennwert": "50m")", R"("kennwert": null)")).kennwert);
  EXPECT_FALSE(disziplin(ersetzt(vorlage(), R"("plausibel_max": 13.6)", R"("plausibel_max": null)")).plausibel_max);
  EXPECT_TRUE(disziplin(ersetzt(vorlage(), R"(["w", "m"])", "[]")).geschlecht.empty());
  // 4294967295 is the largest uint32 value and is still accepted; 4294967296 is among the rejected
  // cases. The ak_von case that follows marks the lower end of int64 in the same way.
  EXPECT_EQ(disziplin(ersetzt(vorlage(), R"("nachkommastellen": 1)", R"("nachkommastellen": 4294967295)"))
                .nachkommastellen,
            4294967295u);
  EXPECT_EQ(disziplin(ersetzt(vorlage(), R"("ak_von": 1)", R"("ak_von": -9223372036854775808)")).ak_von,
            std::numeric_limits<std::int64_t>::min());
  const auto mit_hinweis =
      disziplin(ersetzt(vorlage(), R"("nachlaufend": "0"})", R"("nachlaufend": "0", "hinweis": "h"})"));
  EXPECT_EQ(mit_hinweis.eingabemaske.hinweis, "h");

  // "urkunden": {} ist gueltig; die Auswertung setzt dann ihre Vorgaben ein.
  const auto leer = lade_regelwerk(
      "test", ersetzt(vorlage(), Urkunden, "{}"));
  EXPECT_FALSE(leer.urkunden.ehren_prozent);
  EXPECT_FALSE(leer.urkunden.min_ehrenurkunden);
  EXPECT_FALSE(leer.urkunden.schwellenwerte);
}

TEST(RegelwerkLaden, AbgelehnteAbweichungen) {
  // 200 nested lists are correct JSON, so the refusal has to come from the depth limit and not
  // from a syntax error.
  const std::string tief = std::string(200, '[') + std::string(200, ']');
  struct Fall {
    // alt is the fragment to replace, neu its replacement and erwartet a part of the message. neu
    // owns its text because one case is put together at run time.
    std::string_view alt;
    std::string neu;
    std::string erwartet;
  };
  // Many expected texts end with an open bracket. The position follows it, so this pins the end of
  // the path: "x" followed directly by the bracket means the top level, without any path. Two
  // cases also fix the precedence of errors: an empty "d": {} before the real one is reported as a
  // duplicate, not for its missing fields. Where the last field is removed, "hinweis": null takes
  // its place, because a comma left at the end would be a syntax error.
  const Fall faelle[] = {
      // Unbekannte Schluessel auf jeder Ebene.
      {R"("version": "1",)", R"("version": "1", "x": 1,)", R"(unbekanntes Feld "x" ()"},
      {R"("ehren_prozent": 0.2,)", R"("ehren_prozent": 0.2, "x": 1,)", R"(unbekanntes Feld "x" in urkunden ()"},
      {R"("quelle": "q",)", R"("quelle": "q", "x": 1,)", R"(unbekanntes Feld "x" in urkunden.schwellenwerte ()"},
      {R"("name": "S",)", R"("name": "S", "x": 1,)", R"(unbekanntes Feld "x" in sportarten.s ()"},
      {R"("name": "Sprint",)", R"("name": "Sprint", "x": 1,)", R"(unbekanntes Feld "x" in sportarten.s.disziplinen.d ()"},
      {R"("typ": "dezimal",)", R"("typ": "dezimal", "x": 1,)",
       R"(unbekanntes Feld "x" in sportarten.s.disziplinen.d.eingabemaske ()"},
      {R"("typ": "dezimal",)", R"("typ": "dezimal", "Typ": 1,)", R"(unbekanntes Feld "Typ")"},
      // Doppelte Felder und doppelte Schluessel in den Abbildungen.
      {R"("ak_von": 1,)", R"("ak_von": 1, "ak_von": 1,)", R"(Schlüssel "ak_von" kommt doppelt vor)"},
      {R"("name": "Test",)", R"("name": "Test", "name": "Test",)", R"(Schlüssel "name" kommt doppelt vor)"},
      {R"("d": {)", R"("d": {}, "d": {)", R"(Schlüssel "d" kommt doppelt vor)"},
      {R"("s": {)", R"("s": {}, "s": {)", R"(Schlüssel "s" kommt doppelt vor)"},
      // Fehlende Pflichtfelder.
      {R"("wertungsrichtung": "kleiner_ist_besser")", R"("hinweis": null)",
       R"(Feld "wertungsrichtung" fehlt in sportarten.s.disziplinen.d ()"},
      {Maske, "", R"(Feld "eingabemaske" fehlt in sportarten.s.disziplinen.d ()"},
      {R"("vorlaufend": "0", )", "", R"(Feld "vorlaufend" fehlt in sportarten.s.disziplinen.d.eingabemaske)"},
      {R"("urkunden": {"ehren_prozent")", R"("urkunde": {"ehren_prozent")", R"(unbekanntes Feld "urkunde")"},
      {R"(, "beschreibung": "b"})", "}", R"(Feld "beschreibung" fehlt in urkunden.schwellenwerte)"},
      // Falsche JSON-Typen.
      {R"("nachkommastellen": 1)", R"("nachkommastellen": 1.0)",
       "falscher Typ: erwartet ganze Zahl von 0 bis 4294967295, gefunden Dezimalzahl in "
       "sportarten.s.disziplinen.d.nachkommastellen ("},
      {R"("nachkommastellen": 1)", R"("nachkommastellen": -1)", "Zahl außerhalb von 0 bis 4294967295"},
      {R"("nachkommastellen": 1)", R"("nachkommastellen": 4294967296)", "Zahl außerhalb von 0 bis 4294967295"},
      {R"("ak_von": 1)", R"("ak_von": "1")", "falscher Typ: erwartet ganze Zahl, gefunden Text in sportarten.s.disziplinen.d.ak_von"},
      {R"("ak_von": 1)", R"("ak_von": 1.5)", "falscher Typ: erwartet ganze Zahl, gefunden Dezimalzahl"},
      {R"("ak_bis": 2)", R"("ak_bis": 9223372036854775808)", "Zahl außerhalb des Bereichs einer 64-Bit-Ganzzahl"},
      {R"("ak_bis": 2)", R"("ak_bis": 1e30)", "falscher Typ: erwartet ganze Zahl, gefunden Dezimalzahl"},
      {R"("min_ehrenurkunden": 1)", R"("min_ehrenurkunden": 1.0)", "erwartet ganze Zahl, gefunden Dezimalzahl in urkunden.min_ehrenurkunden"},
      {R"("ehren_prozent": 0.2)", R"("ehren_prozent": "0.2")", "erwartet Zahl, gefunden Text in urkunden.ehren_prozent"},
      {R"("plausibel_min": 5.4)", R"("plausibel_min": true)", "erwartet Zahl, gefunden Wahrheitswert"},
      {R"("name": "Sprint")", R"("name": null)", "erwartet Text, gefunden null in sportarten.s.disziplinen.d.name"},
      {R"("kennwert": "50m")", R"("kennwert": 50)", "erwartet Text, gefunden ganze Zahl in sportarten.s.disziplinen.d.kennwert"},
      {R"(["w", "m"])", R"("w")", "erwartet Liste, gefunden Text in sportarten.s.disziplinen.d.geschlecht"},
      {R"(["w", "m"])", R"(["w", 1])", "erwartet Text, gefunden ganze Zahl in sportarten.s.disziplinen.d.geschlecht[1]"},
      {Urkunden, "null", "erwartet Objekt, gefunden null in urkunden ("},
      {R"("format": "0,0")", R"("format": ["0,0"])", "erwartet Text, gefunden Liste in sportarten.s.disziplinen.d.eingabemaske.format"},
      // Aufzaehlungen nur klein geschrieben, Geschlecht nur "w" oder "m".
      {R"("kategorie": "sprint")", R"("kategorie": "Sprint")",
       R"(unbekannter Wert "Sprint", erwartet "sprint", "sprung", "wurf" oder "ausdauer" in sportarten.s.disziplinen.d.kategorie)"},
      {R"("kategorie": "sprint")", R"("kategorie": "SPRINT")", R"(unbekannter Wert "SPRINT")"},
      {R"("wertungsrichtung": "kleiner_ist_besser")", R"("wertungsrichtung": "KLEINER_IST_BESSER")",
       R"(unbekannter Wert "KLEINER_IST_BESSER", erwartet "kleiner_ist_besser" oder "groesser_ist_besser")"},
      {R"("wertungssystem": "wettbewerb")", R"("wertungssystem": "Wettbewerb")",
       R"(unbekannter Wert "Wettbewerb", erwartet "wettkampf" oder "wettbewerb" in wertungssystem)"},
      {R"(["w", "m"])", R"(["x"])", R"(unbekanntes Geschlecht "x", erwartet "w" oder "m" in sportarten.s.disziplinen.d.geschlecht[0])"},
      {R"(["w", "m"])", R"(["W"])", R"(unbekanntes Geschlecht "W")"},
      // Kein JSON oder mehr als ein Wert.
      {R"("version": "1",)", R"("version": "1",,)", "kein gültiges JSON: syntax error while parsing object key"},
      {R"("plausibel_min": 5.4)", R"("plausibel_min": 5.4.1)", "kein gültiges JSON"},
      {R"("plausibel_min": 5.4)", R"("plausibel_min": )" + tief, "zu tief verschachtelt"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.neu);
    const std::string meldung = fehlertext("test", ersetzt(vorlage(), f.alt, f.neu));
    // The prefix with the key is checked apart from the cause, so that the cases need not repeat
    // it.
    EXPECT_TRUE(meldung.starts_with("Regelwerk test fehlerhaft: ")) << meldung;
    EXPECT_NE(meldung.find(f.erwartet), std::string::npos) << meldung;
  }
  const std::string vor = vorlage();
  // Everything before "sportarten", including the comma after urkunden. Each following call adds
  // an ending of its own, which is simpler than replacing a nested object with all its brackets.
  const std::string kopf = vor.substr(0, vor.find(R"("sportarten")"));
  EXPECT_NE(fehlertext("test", kopf + R"("sportarten": []})").find("erwartet Objekt, gefunden Liste in sportarten ("),
            std::string::npos);
  EXPECT_NE(fehlertext("test", kopf + R"("sportarten": {"s": {"name": "S", "beschreibung": "B", "disziplinen": null}}})")
                .find("erwartet Objekt, gefunden null in sportarten.s.disziplinen ("),
            std::string::npos);
  EXPECT_NE(fehlertext("test", kopf + R"("sportarten": {"s": {"name": "S", "beschreibung": "B", "disziplinen": {"d": 1}}}})")
                .find("erwartet Objekt, gefunden ganze Zahl in sportarten.s.disziplinen.d ("),
            std::string::npos);
  // The template is complete at this point, so these two show that reading goes on to the end of
  // the text and does not stop after the first value.
  EXPECT_NE(fehlertext("test", vorlage() + " x").find("kein gültiges JSON"), std::string::npos);
  EXPECT_NE(fehlertext("test", vorlage() + " {}").find("kein gültiges JSON"), std::string::npos);
  EXPECT_NE(fehlertext("test", "").find("kein gültiges JSON"), std::string::npos);
  // The three bytes are the UTF-8 byte order mark. The whole message is compared: it names the
  // mark itself and gives no position.
  EXPECT_EQ(fehlertext("test", "\xEF\xBB\xBF" + vorlage()),
            "Regelwerk test fehlerhaft: Byte-Order-Mark am Anfang");
  EXPECT_EQ(fehlertext("test", "[]"),
            "Regelwerk test fehlerhaft: falscher Typ: erwartet Objekt, gefunden Liste (Zeile 1, Spalte 1)");
  // Nachgestellter Leerraum ist erlaubt.
  EXPECT_NO_THROW(lade_regelwerk("test", vorlage() + " \n\t\r\n"));
}

TEST(RegelwerkLaden, EingebetteteKopieMitZusatzschluessel) {
  const std::string text(regelwerk_text(Wertungssystem::wettbewerb));
  const std::string kopie = ersetzt(text, "  \"version\": \"1.1\",\n", "  \"version\": \"1.1\",\n  \"extra\": 1,\n");
  EXPECT_EQ(fehlertext(RegelwerkWettbewerb, kopie),
            R"(Regelwerk leichtathletik_wettbewerb fehlerhaft: unbekanntes Feld "extra" (Zeile 4, Spalte 9))");

  // Ein Zusatzfeld in der zweiten Disziplin nennt deren Pfad und Zeile.
  const std::string zweite = ersetzt(text, "\"name\": \"Hindernissprint\",",
                                     "\"name\": \"Hindernissprint\", \"extra\": 1,");
  const std::string meldung = fehlertext(RegelwerkWettbewerb, zweite);
  EXPECT_TRUE(meldung.starts_with(
      R"(Regelwerk leichtathletik_wettbewerb fehlerhaft: unbekanntes Feld "extra" in sportarten.leichtathletik.disziplinen.hindernissprint_30m_klasse_1_2 (Zeile )"))
      << meldung;
}

}  // namespace
}  // namespace kadu_kern
