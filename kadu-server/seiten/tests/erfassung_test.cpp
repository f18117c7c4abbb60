// Riegenuebersicht und Erfassung je Riege ueber echtes HTTP: Suche nach Nummer,
// Fortschritt und Stand der Riegen, die Seite einer Riege mit ihren Spalten, das
// Speichern des Formulars mit abgelehnten Werten, Abschluss und Konflikthinweis
// zweier Geraete, eine Seite einer anderen Veranstaltung, eine Riege unter neuer
// Nummer, wieder vergebene ids und die umgestellte Zeitnahme in beiden Formularen.
#include "kadu-server/seiten/erfassung.hpp"

#include <gtest/gtest.h>

#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/erfassung/formulare.hpp"

#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"

namespace erfassung_test {
namespace {

using kadu_kern::Wertungssystem;
using testclient::Paare;

class Erfassung : public Erfassungsfest {
 protected:
  void SetUp() override {
    Erfassungsfest::SetUp();
    sprint_ = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
  }
  std::int64_t sprint_ = 0;
};

std::string zwischen(const std::string& text, std::string_view von, std::string_view bis) {
  const auto a = text.find(von);
  if (a == std::string::npos) return {};
  const auto b = text.find(bis, a + von.size());
  return text.substr(a + von.size(), b == std::string::npos ? std::string::npos : b - a - von.size());
}

TEST_F(Erfassung, UebersichtSuchtNachNummer) {
  riege(sprint_, 2);
  const std::string sieben = "/erfassung/riege/" + std::to_string(riege(sprint_, 7));
  struct Fall {
    std::string suche;
    std::optional<std::string> ziel;
    bool meldung;
  };
  const Fall faelle[] = {
      // Gleich zur Seite der Riege nach ihrer id.
      {"?nummer=7", sieben, false},
      {"?nummer=%20007%20", sieben, false},
      {"?nummer=7&nummer=99", sieben, false},
      {"?nummer=abc", std::nullopt, false},
      {"?nummer=", std::nullopt, false},
      {"", std::nullopt, false},
      {"?nummer=99", std::nullopt, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.suche);
    const auto antwort = client("127.0.0.2").get("/erfassung" + f.suche);
    if (f.ziel) {
      EXPECT_EQ(antwort.status, 302) << antwort;
      EXPECT_EQ(antwort.feld("location"), *f.ziel);
      continue;
    }
    ASSERT_EQ(antwort.status, 200) << antwort;
    EXPECT_EQ(enthaelt(antwort, "<p class=\"fehler\">Riege Nr. 99 wurde nicht gefunden.</p>"), f.meldung) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "class=\"riegen-kasten status-rot\"")) << antwort;
  }
}

TEST_F(Erfassung, UebersichtZeigtStandFortschrittUndUnplausibles) {
  const auto anna = schueler("Müller", "Anna");
  const auto ben = schueler("Zander", "Ben");
  // Acht Riegen, drei davon fertig: gruen (auch ohne den inzwischen geloeschten Teilnehmer),
  // abgeschlossen ohne Teilnahmen, abgeschlossen mit Luecke.
  const auto weg = schueler("Weg", "Gelöscht");
  teilnahme(weg, riege(sprint_, 1), 9.0);
  sql("PRAGMA foreign_keys = OFF");
  sql("DELETE FROM schueler WHERE id = ?1", {weg});
  sql("PRAGMA foreign_keys = ON");
  riege(sprint_, 2, true);
  const auto hellgruen = riege(sprint_, 3, true);
  teilnahme(anna, hellgruen, 9.0);
  teilnahme(ben, hellgruen);
  const auto orange = riege(sprint_, 4);
  teilnahme(anna, orange, 9.0);
  teilnahme(ben, orange);
  riege(sprint_, 5);
  // Unter plausibel_min (7,8), aber ueber einem Fuenftel davon: gespeichert und markiert.
  const auto unplausibel = riege(sprint_, 6);
  teilnahme(anna, unplausibel, 2.0);
  teilnahme(ben, unplausibel);
  // Ohne Konfiguration im Regelwerk nie unplausibel.
  const auto ohne_grenzen = disziplin(Wertungssystem::wettkampf, "ausdauer_800m_w_9_99", "W");
  sql("UPDATE disziplin SET config_key = 'gibt_es_nicht' WHERE id = ?1", {ohne_grenzen});
  const auto ohne = riege(ohne_grenzen, 7);
  teilnahme(anna, ohne, 1.0);
  teilnahme(ben, ohne);
  teilnahme(anna, riege(sprint_, 8));

  const auto seite = client().get("/erfassung");
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "aria-label=\"3 von 8 Riegen abgeschlossen\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "style=\"width: 38%\"")) << seite;
  const std::string gitter = zwischen(seite.koerper, "id=\"riegen-liste\"", "riegenfilter-leer");
  const std::pair<std::string, std::string> kaesten[] = {
      {"1", "status-gruen\"\n     href=\"/erfassung/1\"\n     title=\"Status: fertig\""},
      {"2", "status-gruen\"\n     href=\"/erfassung/2\""},
      {"3", "status-hellgruen\"\n     href=\"/erfassung/3\"\n     title=\"Status: abgeschlossen, aber nicht alle Ergebnisse erfasst\""},
      {"4", "status-orange\"\n     href=\"/erfassung/4\"\n     title=\"Status: teilweise erfasst\""},
      {"5", "status-rot\"\n     href=\"/erfassung/5\"\n     title=\"Status: noch nichts erfasst\""},
      {"6", "status-orange unplausibel\"\n     href=\"/erfassung/6\"\n     title=\"Status: teilweise erfasst, unplausible Werte - bitte prüfen\""},
      {"7", "status-orange\"\n     href=\"/erfassung/7\""},
      {"8", "status-rot\"\n     href=\"/erfassung/8\""},
  };
  for (const auto& [nummer, erwartet] : kaesten) {
    EXPECT_TRUE(rahmen_test::enthaelt(gitter, erwartet)) << nummer << "\n" << gitter;
  }
  ASSERT_NE(gitter.find("riegen-kasten-warnung"), std::string::npos) << gitter;
  EXPECT_EQ(gitter.find("riegen-kasten-warnung"), gitter.rfind("riegen-kasten-warnung")) << gitter;
}

TEST_F(Erfassung, OhneRiegenKeinFortschritt) {
  const auto seite = client().get("/erfassung");
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_FALSE(enthaelt(seite, "erfassung-fortschritt\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "🎉 Alle Riegen sind fertig erfasst.")) << seite;
}

TEST_F(Erfassung, RiegenseiteNachNummer) {
  const auto r = riege(sprint_, 7);
  teilnahme(schueler("Becker", "Bea Maria", "5a", "W", std::nullopt, 12), r, 9.25);
  teilnahme(schueler("Ärger", "Ali"), r);
  teilnahme(schueler("Weg", "Gelöscht"), r, 8.0);
  sql("PRAGMA foreign_keys = OFF");
  sql("DELETE FROM schueler WHERE nachname = 'Weg'");
  sql("PRAGMA foreign_keys = ON");
  riege(sprint_, 7, false, "5b");  // eine zweite mit derselben Nummer: die mit der kleineren id gilt
  const std::string seite_7 = "/erfassung/riege/" + std::to_string(r);

  struct Fall {
    std::string pfad;
    int status;
    std::string ort;
  };
  const Fall faelle[] = {
      {"/erfassung/7a", 404, ""}, {"/erfassung/-7", 404, ""}, {"/erfassung/+7", 404, ""},
      {"/erfassung/42", 302, "/erfassung?nummer=42"},
      // Nummern (getippt, gedruckt, aus der Uebersicht) fuehren zur Seite der Riege nach ihrer id.
      {"/erfassung/007", 302, seite_7},
      {"/erfassung/riege/7a", 404, ""},
      {"/erfassung/riege/999", 302, "/erfassung"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    const auto antwort = client().get(f.pfad);
    EXPECT_EQ(antwort.status, f.status) << antwort;
    if (!f.ort.empty()) {
      EXPECT_EQ(antwort.feld("location"), f.ort);
    }
  }

  // Eine Riege, die es nicht mehr gibt, sagt es in der Uebersicht.
  auto telefon = client("127.0.0.2");
  EXPECT_TRUE(enthaelt(telefon.folgen(telefon.get("/erfassung/riege/999")),
                       "<div class=\"flash flash-error\">" + std::string(kadu_daten::RiegeGibtEsNichtText) + "</div>"));

  const auto seite = client("127.0.0.2").get(seite_7);
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<title>Riege 7 – Ergebniserfassung Kadu-Tool</title>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "class=\"status-punkt status-orange\" title=\"Status: teilweise erfasst\"")) << seite;
  // Im Kopf die Beschreibung der Riege, wie die Druckansicht sie zeigt.
  const auto kopf = seite.koerper.find("<p class=\"riege-beschreibung\">");
  ASSERT_NE(kopf, std::string::npos) << seite;
  const auto beschreibung = seite.koerper.substr(kopf, seite.koerper.find("</p>", kopf) - kopf);
  EXPECT_NE(beschreibung.find(" | Mädchen | Klasse "), std::string::npos) << beschreibung;
  // Aerger vor Becker (gefaltet), die Teilnahme ohne Teilnehmer fehlt; der Vorname gekuerzt.
  const auto aerger = seite.koerper.find("<td class=\"nachname\">Ärger</td>");
  const auto becker = seite.koerper.find("<td class=\"nachname\">Becker</td>");
  EXPECT_LT(aerger, becker) << seite;
  EXPECT_FALSE(enthaelt(seite, "Gelöscht")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<td class=\"vorname\">Bea M.</td>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "value=\"9,2\" placeholder=\"0,0\"")) << seite;  // 9.25 halb auf gerade
  EXPECT_TRUE(enthaelt(seite, "data-plausibel-min=\"7.8\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<legend>Messmethode für alle:</legend>")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<th>Ergebnis (s)</th>")) << seite;
  EXPECT_FALSE(enthaelt(seite, "Sportprothese")) << seite;
  EXPECT_FALSE(enthaelt(seite, "✓ Gespeichert")) << seite;
  EXPECT_TRUE(enthaelt(seite, "data-gespeichert=\"nein\"")) << seite;

  // Im Wettbewerb keine Zeitnahme, auch nicht beim Sprint.
  einstellungen({{"wertungssystem", "wettbewerb"}});
  sql("UPDATE disziplin SET config_key = 'sprint_50m_klasse_5_6'");
  const auto wettbewerb = client().get(seite_7);
  ASSERT_EQ(wettbewerb.status, 200) << wettbewerb;
  EXPECT_FALSE(enthaelt(wettbewerb, "Messmethode")) << wettbewerb;
}

TEST_F(Erfassung, ProthesenfrageNurBeimWeitsprungUndMitBehinderungsklasse) {
  const auto weit = riege(disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W"), 3);
  const auto mit = teilnahme(schueler("Adler", "Ada", "5a", "W", "B1"), weit);
  sql("UPDATE teilnahme SET ohne_sportprothese = 0 WHERE id = ?1", {mit});
  teilnahme(schueler("Berg", "Bo"), weit);
  const auto seite = client().get("/erfassung/riege/" + std::to_string(weit));
  ASSERT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "<th>ohne Sportprothese (+1m)</th>")) << seite;
  EXPECT_FALSE(enthaelt(seite, "Messmethode")) << seite;
  EXPECT_TRUE(enthaelt(seite, "name=\"ohne_sportprothese_" + std::to_string(mit) + "\"")) << seite;
  EXPECT_TRUE(enthaelt(seite, "<option value=\"nein\" selected>nein</option>")) << seite;
  EXPECT_EQ(seite.koerper.find("ohne_sportprothese_", seite.koerper.find("<td class=\"nachname\">Berg</td>")), std::string::npos) << seite;
}

class RiegenFormular : public Erfassung {
 protected:
  void SetUp() override {
    Erfassung::SetUp();
    riege_ = riege(sprint_, 7);
    anna_ = teilnahme(schueler("Müller", "Anna"), riege_, 12.3);
    ben_ = teilnahme(schueler("Zander", "Ben"), riege_);
  }
  // Die Seite der Riege 7, wie die Uebersicht sie oeffnet.
  std::string seite() const { return "/erfassung/riege/" + std::to_string(riege_); }
  Paare formular(std::string anna, std::string ben, std::string aktion = "speichern") const {
    return {{"veranstaltungs_id", veranstaltungs_id()},
            {"leistung_" + std::to_string(anna_), std::move(anna)},
            {"leistung_orig_" + std::to_string(anna_), "12,3"},
            {"leistung_" + std::to_string(ben_), std::move(ben)},
            {"leistung_orig_" + std::to_string(ben_), ""},
            {"aktion", std::move(aktion)}};
  }
  std::int64_t riege_ = 0, anna_ = 0, ben_ = 0;
};

TEST_F(RiegenFormular, AbgelehnterWertBleibtImFeldDieAnderenWerdenGespeichert) {
  auto tablet = client("127.0.0.2");
  const auto antwort = tablet.post(seite(), formular(" abc ", "10,1"));
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Ungültiger Wert für Müller, Anna:  abc . Bitte eine gültige Zahl eingeben.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "value=\" abc \"")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "class=\"feld-abgelehnt\" aria-invalid=\"true\"")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "name=\"leistung_orig_" + std::to_string(anna_) + "\" value=\"12,3\"")) << antwort;
  EXPECT_FALSE(enthaelt(antwort, "✓ Gespeichert")) << antwort;
  EXPECT_EQ(zeile(anna_).leistung, 12.3);
  EXPECT_EQ(zeile(ben_).leistung, 10.1);
  EXPECT_TRUE(zeile(ben_).punkte);
  // Die Meldung erscheint einmal, auf dieser Seite.
  EXPECT_FALSE(enthaelt(tablet.get(seite()), "Ungültiger Wert"));
}

// Der Grund jeder abgelehnten Zeile steht als Text in ihrer Zelle, wie die Meldung des
// automatischen Speicherns, und das Feld nennt ihn als Beschreibung; oben bleibt die
// Sammelmeldung. Eine angenommene Zeile hat keine Meldung.
TEST_F(RiegenFormular, GrundDerAblehnungStehtInDerZeile) {
  const auto carla = teilnahme(schueler("Öztürk", "Carla"), riege_);
  auto paare = formular("abc", "999");
  paare.insert(paare.end(), {{"leistung_" + std::to_string(carla), "9,9"}, {"leistung_orig_" + std::to_string(carla), ""}});
  const auto antwort = client("127.0.0.2").post(seite(), paare);
  ASSERT_EQ(antwort.status, 200) << antwort;
  const std::string unrealistisch =
      "Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0).";
  EXPECT_TRUE(enthaelt(antwort, "Ungültiger Wert für Zander, Ben: 999. " + unrealistisch)) << antwort;
  struct Fall {
    std::int64_t id;
    std::string wert;
    std::string grund;
  };
  for (const Fall& fall : {Fall{anna_, "abc", "Bitte eine gültige Zahl eingeben."}, Fall{ben_, "999", unrealistisch}}) {
    SCOPED_TRACE(fall.wert);
    const std::string id = std::to_string(fall.id);
    const std::string zelle = zwischen(antwort.koerper, "name=\"leistung_" + id + "\"", "</td>");
    for (const std::string& teil :
         {"value=\"" + fall.wert + "\"",
          "class=\"feld-abgelehnt\" aria-invalid=\"true\" aria-describedby=\"feld-meldung-" + id + "\">",
          "<div class=\"feld-meldung fehler\" id=\"feld-meldung-" + id + "\">" + fall.grund + "</div>"}) {
      EXPECT_NE(zelle.find(teil), std::string::npos) << teil << "\n" << zelle;
    }
  }
  const std::string angenommen = zwischen(antwort.koerper, "name=\"leistung_" + std::to_string(carla) + "\"", "</td>");
  EXPECT_EQ(angenommen.find("feld-meldung"), std::string::npos) << angenommen;
  EXPECT_EQ(angenommen.find("feld-abgelehnt"), std::string::npos) << angenommen;
  EXPECT_EQ(zeile(carla).leistung, 9.9);
  // Ohne Ablehnung (ein GET) keine Meldung in einer Zeile.
  const auto danach = client().get(seite());
  EXPECT_FALSE(enthaelt(danach, "feld-meldung")) << danach;
}

TEST_F(RiegenFormular, AbschliessenInDerselbenAntwort) {
  const auto antwort = client().post(seite(), formular("12,3", "", "abschliessen"));
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "✓ Gespeichert")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "Diese Riege ist als abgeschlossen markiert.")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "status-punkt status-hellgruen")) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "data-gespeichert=\"ja\"")) << antwort;
  EXPECT_TRUE(verlauf().empty());  // nichts geaendert

  // "speichern" oeffnet nicht wieder.
  ASSERT_EQ(client().post(seite(), formular("12,3", "9,9", "Abschliessen")).status, 200);
  const auto danach = client().get(seite());
  EXPECT_TRUE(enthaelt(danach, "status-punkt status-gruen")) << danach;
}

// Ein Formularfeld schreibt nie ueber einen Wert, den ein anderes Geraet gespeichert
// hat, seit die Seite ihn sah: ohne Marke zaehlt der gezeigte Wert, mit ihr jede
// gespeicherte Aenderung. Die Zeile nennt den nicht gespeicherten Wert, die Meldung
// beide, und der gespeicherte bleibt.
TEST_F(RiegenFormular, KonflikthinweisWennEinAnderesGeraetInzwischenGespeichertHat) {
  // Geraet B speichert 12,5 ueber das automatische Speichern, Geraet A sendet danach 12,8 ueber 12,3.
  auto b = client("127.0.0.2");
  const auto speichere_b = [&](std::int64_t id, std::string_view wert) {
    ASSERT_EQ(b.post_json("/erfassung/7/autosave",
                          R"({"teilnahme_id": )" + std::to_string(id) + R"(, "wert": ")" + std::string(wert) + "\"}")
                  .status,
              200);
  };
  speichere_b(anna_, "12,5");
  auto a = client();
  const auto antwort = a.post("/erfassung/7", formular("12,8", ""));
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "<div class=\"flash flash-error\">Nicht gespeichert: Diese Werte hat inzwischen ein "
                                "anderes Gerät gespeichert; sie bleiben, wie sie sind: Müller, Anna 12,5 (deine Eingabe "
                                "12,8)</div>"))
      << antwort;
  EXPECT_TRUE(enthaelt(antwort, "data-nicht-gespeichert=\"12,8\"")) << antwort;
  EXPECT_FALSE(enthaelt(antwort, "✓ Gespeichert")) << antwort;
  EXPECT_EQ(zeile(anna_).leistung, 12.5);

  // Unberuehrt gesendet (gesendet gleich gezeigt) behaelt den Wert des anderen Geraets.
  speichere_b(anna_, "13,0");
  const auto unberuehrt = a.post("/erfassung/7", formular("12,3", ""));
  EXPECT_FALSE(enthaelt(unberuehrt, "Nicht gespeichert")) << unberuehrt;
  EXPECT_EQ(zeile(anna_).leistung, 13.0);

  // Mit Marken: Ben war leer, B setzt 10,1 und leert wieder; der Wert liest sich wie
  // der gezeigte, die Marke aber hat sich bewegt. Anna steht noch, wie A sie sah.
  const std::string anna_marke = std::to_string(zeile(anna_).aenderung);
  const std::string ben_marke = std::to_string(zeile(ben_).aenderung);
  speichere_b(ben_, "10,1");
  speichere_b(ben_, "");
  auto mit_marken = formular("13,4", "10,5");
  mit_marken[2].second = "13,0";
  mit_marken.push_back({"aenderung_" + std::to_string(anna_), anna_marke});
  mit_marken.push_back({"aenderung_" + std::to_string(ben_), ben_marke});
  const auto gemischt = a.post("/erfassung/7", mit_marken);
  ASSERT_EQ(gemischt.status, 200) << gemischt;
  EXPECT_TRUE(enthaelt(gemischt, "sie bleiben, wie sie sind: Zander, Ben leer (deine Eingabe 10,5)</div>")) << gemischt;
  EXPECT_TRUE(enthaelt(gemischt, "data-nicht-gespeichert=\"10,5\"")) << gemischt;
  EXPECT_EQ(zeile(anna_).leistung, 13.4);
  EXPECT_EQ(zeile(ben_).leistung, std::nullopt);
  // Die neue Seite traegt die neuen Marken.
  EXPECT_TRUE(enthaelt(gemischt, "name=\"aenderung_" + std::to_string(ben_) + "\" value=\"" +
                                     std::to_string(zeile(ben_).aenderung) + "\""))
      << gemischt;
}

TEST_F(RiegenFormular, SeiteEinerAnderenVeranstaltungSpeichertNichts) {
  auto tablet = client("127.0.0.2");
  auto paare = formular("9,9", "9,9");
  paare[0].second = "anderes-fest";
  const auto antwort = tablet.post("/erfassung/7", paare);
  EXPECT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), "/erfassung");
  EXPECT_TRUE(enthaelt(tablet.folgen(antwort),
                       "Nicht gespeichert: Diese Seite gehört zu einer anderen Veranstaltung als der inzwischen "
                       "aktiven. Bitte die Riege neu öffnen und die Werte dort eintragen."));
  EXPECT_EQ(zeile(anna_).leistung, 12.3);
  EXPECT_EQ(zeile(ben_).leistung, std::nullopt);
  EXPECT_TRUE(verlauf().empty());
}

TEST_F(RiegenFormular, ZeitnahmeUndRundungBeimSpeichern) {
  sql("UPDATE teilnahme SET leistung = 7.25, messmethode = 'ELEKTRONISCH' WHERE id = ?1", {anna_});
  const Paare paare{{"messmethode_" + std::to_string(anna_), "manuell"},
                    {"messmethode_" + std::to_string(ben_), "Elektronisch"}};
  ASSERT_EQ(client().post("/erfassung/7", paare).status, 200);
  // Handzeitnahme mit Zehnteln: 7,25 wird 7,3 (halb von Null weg), ohne dass etwas getippt wurde.
  EXPECT_EQ(zeile(anna_).messmethode, kadu_kern::Messmethode::manuell);
  EXPECT_EQ(zeile(anna_).leistung, 7.3);
  EXPECT_EQ(zeile(ben_).messmethode, kadu_kern::Messmethode::manuell);
}

// Die Seite einer Riege meint die Riege, fuer die sie gebaut wurde: bekommt diese eine
// neue Nummer und eine andere Riege die alte, speichert und schliesst das Formular doch
// die eigene ab, und die Seite sagt, dass die Nummer jetzt eine andere ist. Nummern
// fuehren zur Riege, die sie jetzt traegt.
TEST_F(RiegenFormular, FormularMeintSeineRiegeAuchUnterNeuerNummer) {
  sql("UPDATE riege SET nummer = 9 WHERE id = ?1", {riege_});
  const auto andere = riege(sprint_, 7, false, "5b");
  const auto carl = teilnahme(schueler("Abel", "Carl", "5b"), andere);
  auto paare = formular("12,3", "10,1", "abschliessen");
  paare.insert(paare.end(), {{"riege_nummer", "7"}, {"disziplin_id", std::to_string(sprint_)}});
  const auto antwort = client("127.0.0.2").post(seite(), paare);
  ASSERT_EQ(antwort.status, 200) << antwort;
  EXPECT_TRUE(enthaelt(antwort, "<p class=\"hinweis riege-nummer-hinweis\" id=\"riege-nummer-hinweis\" role=\"status\">"
                                "Diese Riege hat jetzt die Nummer 9.</p>"))
      << antwort;
  EXPECT_TRUE(enthaelt(antwort, "data-riege-nummer=\"9\"")) << antwort;
  EXPECT_EQ(zeile(ben_).leistung, 10.1);
  EXPECT_EQ(zeile(carl).leistung, std::nullopt);
  auto riegen = kadu_daten::lade_riegen(db());
  ASSERT_TRUE(riegen) << riegen.error().text();
  for (const auto& r : *riegen) EXPECT_EQ(r.abgeschlossen, r.id == riege_) << r.klasse;

  // Mit der Nummer, die die Seite schon zeigt, kein Hinweis.
  paare[paare.size() - 2].second = "9";
  EXPECT_FALSE(enthaelt(client().post(seite(), paare), "riege-nummer-hinweis"));
  EXPECT_EQ(client().get("/erfassung/9").feld("location"), seite());
  EXPECT_EQ(client().get("/erfassung/7").feld("location"), "/erfassung/riege/" + std::to_string(andere));
}

// Eine Seite von vor den ids postet an die Nummer. Traegt sie inzwischen eine andere
// Riege, schreibt das Formular nichts hinein und schliesst sie nicht ab.
TEST_F(RiegenFormular, AlteSeiteNachNummerSchliesstKeineAndereRiegeAb) {
  sql("UPDATE riege SET nummer = 9 WHERE id = ?1", {riege_});
  const auto andere = riege(sprint_, 7, false, "5b");
  const auto carl = teilnahme(schueler("Abel", "Carl", "5b"), andere);
  auto tablet = client("127.0.0.2");
  const auto antwort = tablet.post("/erfassung/7", formular("12,3", "10,1", "abschliessen"));
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), "/erfassung");
  const auto uebersicht = tablet.folgen(antwort);
  EXPECT_TRUE(enthaelt(uebersicht, std::string(kadu_daten::NichtGespeichertText) +
                                       std::string(kadu_daten::NummerAndererRiegeText) +
                                       " Diese Werte wurden nicht gespeichert: Zander, Ben 10,1."))
      << uebersicht;
  EXPECT_EQ(zeile(ben_).leistung, std::nullopt);
  EXPECT_EQ(zeile(carl).leistung, std::nullopt);
  auto riegen = kadu_daten::lade_riegen(db());
  ASSERT_TRUE(riegen) << riegen.error().text();
  for (const auto& r : *riegen) EXPECT_FALSE(r.abgeschlossen) << r.klasse;

  // Die eigene Riege unter ihrer Nummer speichert und schliesst ab wie bisher.
  ASSERT_EQ(tablet.post("/erfassung/9", formular("12,3", "10,1", "abschliessen")).status, 200);
  EXPECT_EQ(zeile(ben_).leistung, 10.1);
}

// Geloeschte Teilnahmen und Riegen geben ihre ids wieder her. Das Formular einer Seite
// von vorher schreibt nichts in eine Teilnahme eines anderen Teilnehmers oder eine Riege
// einer anderen Disziplin, und die Meldung nennt die getippten Werte mit Namen.
TEST_F(RiegenFormular, WiederVergebeneIdsSpeichernNichtsUndNennenDieWerte) {
  auto paare = formular("12,5", "10,1");
  paare.insert(paare.end(), {{"disziplin_id", std::to_string(sprint_)},
                             {"schueler_" + std::to_string(anna_), std::to_string(zeile(anna_).schueler_id)},
                             {"schueler_" + std::to_string(ben_), std::to_string(zeile(ben_).schueler_id)}});
  auto tablet = client("127.0.0.2");

  // Bens Teilnahme geht an Dora in derselben Riege.
  sql("DELETE FROM teilnahme WHERE id = ?1", {ben_});
  const auto dora = teilnahme(schueler("Ernst", "Dora"), riege_);
  ASSERT_EQ(dora, ben_);
  const auto umverteilt = tablet.post(seite(), paare);
  ASSERT_EQ(umverteilt.status, 200) << umverteilt;
  EXPECT_TRUE(enthaelt(umverteilt, "<div class=\"flash flash-error\">" + std::string(kadu_daten::TeilnahmenFehlenText) +
                                       "Zander, Ben 10,1</div>"))
      << umverteilt;
  EXPECT_EQ(zeile(anna_).leistung, 12.5);
  EXPECT_EQ(zeile(dora).leistung, std::nullopt);

  // Die Riegen neu gebildet: dieselbe id fuer eine Riege im Weitsprung, Anna wieder darin.
  const auto anna_schueler = zeile(anna_).schueler_id;
  sql("DELETE FROM teilnahme");
  sql("DELETE FROM riege");
  const auto weit = riege(disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W"), 7);
  ASSERT_EQ(weit, riege_);
  ASSERT_EQ(teilnahme(anna_schueler, weit), anna_);
  paare[1].second = "12,8";
  const auto neu_gebildet = tablet.post(seite(), paare);
  ASSERT_EQ(neu_gebildet.status, 302) << neu_gebildet;
  EXPECT_TRUE(enthaelt(tablet.folgen(neu_gebildet),
                       "<div class=\"flash flash-error\">Nicht gespeichert: " +
                           std::string(kadu_daten::RiegeGibtEsNichtText) +
                           " Diese Werte wurden nicht gespeichert: Müller, Anna 12,8; Zander, Ben 10,1.</div>"));
  EXPECT_EQ(zeile(anna_).leistung, std::nullopt);
  EXPECT_EQ(verlauf().size(), 1u);  // nur Annas 12,5 von eben
}

// Nach "Alle Riegen löschen" und dem neuen Bilden mit denselben Kriterien ist keine
// id der Seite von vorher wieder vergeben: Riege und Teilnahmen fehlen, weder das
// automatische Speichern noch das Formular schreiben irgendwo hinein, und auch
// "Riege abschließen" schliesst keine andere Riege ab.
TEST_F(RiegenFormular, NachLoeschenUndNeuBildenSpeichertDieAlteSeiteNichts) {
  const auto anna = zeile(anna_).schueler_id;
  const auto ben = zeile(ben_).schueler_id;
  auto paare = formular("12,5", "10,1", "abschliessen");
  paare.insert(paare.end(), {{"disziplin_id", std::to_string(sprint_)},
                             {"schueler_" + std::to_string(anna_), std::to_string(anna)},
                             {"schueler_" + std::to_string(ben_), std::to_string(ben)}});
  auto hauptrechner = client();
  ASSERT_EQ(hauptrechner.post("/veranstaltung/riegen-loeschen", {{"bestaetigung", "riegen-loeschen"}}).status, 302);
  ASSERT_EQ(hauptrechner.post("/veranstaltung/riegen-bilden", {{"kriterien", "klasse"}}).status, 302);
  ASSERT_GT(zahl("SELECT COUNT(*) FROM riege"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE id <= " + std::to_string(riege_)), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE id <= " + std::to_string(std::max(anna_, ben_))), 0);

  auto telefon = client("127.0.0.2");
  const auto autosave = telefon.post_json(
      seite() + "/autosave", R"({"teilnahme_id": )" + std::to_string(anna_) + R"(, "wert": "12,5", "schueler_id": )" +
                                 std::to_string(anna) + R"(, "disziplin_id": )" + std::to_string(sprint_) + "}");
  EXPECT_EQ(autosave.status, 404) << autosave;
  EXPECT_EQ(json_von(autosave), (nlohmann::json{{"fehler", "Riege nicht gefunden."}, {"ok", false}, {"riege_fehlt", true}}));
  const auto antwort = telefon.post(seite(), paare);
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_TRUE(enthaelt(telefon.folgen(antwort), "<div class=\"flash flash-error\">Nicht gespeichert: " +
                                                    std::string(kadu_daten::RiegeGibtEsNichtText) +
                                                    " Diese Werte wurden nicht gespeichert: Müller, Anna 12,5; "
                                                    "Zander, Ben 10,1.</div>"));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme WHERE leistung IS NOT NULL"), 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen <> 0"), 0);
}

// Das Formular einer Riege an die id einer anderen derselben Disziplin (von Hand, oder
// eine Seite, deren id inzwischen eine andere Riege traegt): keine seiner Zeilen gehoert
// zu ihr, also wird nichts geschrieben und nichts abgeschlossen, und die Antwort nennt
// die Werte. Gehoeren die Zeilen zur Riege, schliesst sie ab, auch ohne einen Wert, und
// eine leere Riege schliesst ohne Zeilen ab.
TEST_F(RiegenFormular, FormularEinerAnderenRiegeSchreibtNichtsUndSchliesstNichtsAb) {
  const auto andere = riege(sprint_, 8, false, "5b");
  const auto carl = teilnahme(schueler("Abel", "Carl", "5b"), andere);
  const std::string andere_seite = "/erfassung/riege/" + std::to_string(andere);
  auto paare = formular("12,5", "10,1", "abschliessen");
  paare.emplace_back("disziplin_id", std::to_string(sprint_));
  auto tablet = client("127.0.0.2");
  const auto antwort = tablet.post(andere_seite, paare);
  ASSERT_EQ(antwort.status, 302) << antwort;
  EXPECT_EQ(antwort.feld("location"), "/erfassung");
  const auto uebersicht = tablet.folgen(antwort);
  EXPECT_TRUE(enthaelt(uebersicht, "<div class=\"flash flash-error\">Nicht gespeichert: " +
                                       std::string(kadu_daten::AndereRiegeText) +
                                       " Diese Werte wurden nicht gespeichert: Müller, Anna 12,5; Zander, Ben 10,1."
                                       "</div>"))
      << uebersicht;
  EXPECT_FALSE(enthaelt(uebersicht, "✓ Gespeichert"));
  EXPECT_EQ(zeile(anna_).leistung, 12.3);
  EXPECT_EQ(zeile(ben_).leistung, std::nullopt);
  EXPECT_EQ(zeile(carl).leistung, std::nullopt);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege WHERE abgeschlossen <> 0"), 0);
  EXPECT_TRUE(verlauf().empty());

  // Die eigenen Zeilen ohne einen Wert schliessen die Riege ab.
  const auto eigene = tablet.post(andere_seite, {{"veranstaltungs_id", veranstaltungs_id()},
                                                 {"disziplin_id", std::to_string(sprint_)},
                                                 {"leistung_" + std::to_string(carl), ""},
                                                 {"leistung_orig_" + std::to_string(carl), ""},
                                                 {"aktion", "abschliessen"}});
  ASSERT_EQ(eigene.status, 200) << eigene;
  EXPECT_EQ(zahl("SELECT abgeschlossen FROM riege WHERE id = " + std::to_string(andere)), 1);
  const auto leer = riege(sprint_, 9, false, "5c");
  const auto ohne_zeilen = tablet.post("/erfassung/riege/" + std::to_string(leer),
                                       {{"veranstaltungs_id", veranstaltungs_id()},
                                        {"disziplin_id", std::to_string(sprint_)},
                                        {"aktion", "abschliessen"}});
  ASSERT_EQ(ohne_zeilen.status, 200) << ohne_zeilen;
  EXPECT_EQ(zahl("SELECT abgeschlossen FROM riege WHERE id = " + std::to_string(leer)), 1);
  EXPECT_EQ(zahl("SELECT abgeschlossen FROM riege WHERE id = " + std::to_string(riege_)), 0);
}

// Beide Formulare vergleichen den gezeigten Wert in der Zeitnahme, in der die Seite ihn
// zeigte: wer die Zeitnahme umstellt, ueberschreibt nichts Fremdes und bekommt keinen
// Konflikt fuer den eigenen Wert. Ueber einem fremden Wert oder mit einer Marke, die
// sich nicht lesen laesst, bleibt die ganze Zeile, auch ihre Zeitnahme.
TEST_F(Erfassung, ZeitnahmeUmgestelltUndKonfliktInBeidenFormularen) {
  const auto anna = schueler("Müller", "Anna");
  const auto r = riege(sprint_, 7);
  const auto t = teilnahme(anna, r);
  const std::string tid = std::to_string(t);
  const std::string riegenseite = "/erfassung/riege/" + std::to_string(r);
  const std::string teilnehmerseite = "/schueler/" + std::to_string(anna) + "/ergebnisse";
  constexpr const char* Aktuell = "aktuell";
  struct Fall {
    std::string name, gesendet;
    std::optional<std::string> marke;  // Aktuell: die gespeicherte vor "inzwischen"
    std::optional<double> inzwischen;
    double leistung;
    kadu_kern::Messmethode methode;
    bool konflikt;
  };
  using enum kadu_kern::Messmethode;
  const Fall faelle[] = {
      {"umgestellt, wie die Seite rundet", "7,3", std::nullopt, std::nullopt, 7.3, manuell, false},
      {"umgestellt und neu getippt", "7,5", std::nullopt, std::nullopt, 7.5, manuell, false},
      {"umgestellt und neu getippt, mit Marke", "7,5", Aktuell, std::nullopt, 7.5, manuell, false},
      {"inzwischen fremd gespeichert", "7,5", std::nullopt, 7.4, 7.4, elektronisch, true},
      {"inzwischen fremd, mit Marke", "7,5", Aktuell, 7.4, 7.4, elektronisch, true},
      {"Marke als Exponent", "7,5", "1e3", std::nullopt, 7.25, elektronisch, true},
      {"Marke leer", "7,5", "", std::nullopt, 7.25, elektronisch, true},
      {"Marke zu gross", "7,5", std::string(40, '9'), std::nullopt, 7.25, elektronisch, true},
  };
  for (const std::string& url : {riegenseite, teilnehmerseite}) {
    for (const auto& f : faelle) {
      SCOPED_TRACE(url + ": " + f.name);
      sql("UPDATE teilnahme SET leistung = 7.25, messmethode = 'ELEKTRONISCH' WHERE id = ?1", {t});
      const std::string aktuell = std::to_string(zeile(t).aenderung);
      if (f.inzwischen) sql("UPDATE teilnahme SET leistung = ?1 WHERE id = ?2", {*f.inzwischen, t});
      Paare paare{{"veranstaltungs_id", veranstaltungs_id()},
                  {"leistung_" + tid, f.gesendet},
                  {"leistung_orig_" + tid, "7,25"},
                  {"messmethode_" + tid, "manuell"}};
      if (f.marke) paare.emplace_back("aenderung_" + tid, *f.marke == Aktuell ? aktuell : *f.marke);
      auto tablet = client("127.0.0.2");
      auto antwort = tablet.post(url, paare);
      if (antwort.status == 302) antwort = tablet.folgen(antwort);
      ASSERT_EQ(antwort.status, 200) << antwort;
      EXPECT_EQ(enthaelt(antwort, kadu_daten::FremdeWerteBleibenText), f.konflikt) << antwort;
      EXPECT_EQ(zeile(t).leistung, f.leistung);
      EXPECT_EQ(zeile(t).messmethode, f.methode);
    }
  }
}

// Ueber einem fremden Wert bleibt auch die Prothesenangabe, wie das andere Geraet sie liess.
TEST_F(Erfassung, KonfliktBehaeltDieProthesenangabe) {
  const auto weit = riege(disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W"), 3);
  const auto t = teilnahme(schueler("Adler", "Ada", "5a", "W", "B1"), weit, 3.4);
  const std::string tid = std::to_string(t);
  const auto senden = [&](std::string_view gezeigt) {
    return client("127.0.0.2").post("/erfassung/riege/" + std::to_string(weit),
                                    {{"leistung_" + tid, "3,60"},
                                     {"leistung_orig_" + tid, std::string(gezeigt)},
                                     {"ohne_sportprothese_" + tid, "ja"}});
  };
  EXPECT_TRUE(enthaelt(senden("3,10"), kadu_daten::FremdeWerteBleibenText));
  EXPECT_EQ(zeile(t).leistung, 3.4);
  EXPECT_EQ(zeile(t).ohne_sportprothese, std::nullopt);
  EXPECT_FALSE(enthaelt(senden("3,40"), kadu_daten::FremdeWerteBleibenText));
  EXPECT_EQ(zeile(t).leistung, 3.6);
  EXPECT_EQ(zeile(t).ohne_sportprothese, true);
}

}  // namespace
}  // namespace erfassung_test
