// Uebersicht, Bestenliste, Ergebnisbericht und die beiden Downloads ueber echtes
// HTTP auf echten verschluesselten Veranstaltungsdatenbanken, vom Hauptrechner und
// von 127.0.0.2.
#include "kadu-server/seiten/dashboard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"
#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;
using testclient::enthaelt;
using veranstaltung_test::ohne_leerraum_zwischen_tags;

// The pages put this narrow no-break space (U+202F) between a number and its unit or percent sign.
// Expected texts have to be built with it, because an ordinary space would not match.
const std::string S = "\u202F";

// Fixture with one event that is created anew for each test. A test fills the event's database
// through sql, then calls starten and sends its requests through client. The shared data set puts
// two participants one point apart, 975 and 974, on either side of a certificate limit, so a
// shifted limit shows up.
class Auswertungsseiten : public veranstaltung_test::Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    // The returned id is what sql and ordner_von work with later. Date and organiser come back in
    // the report test, the date as 14.06.2025.
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}, {"datum", "2025-06-14"}, {"veranstalter", "Schule am See"}},
                  rahmen_test::SchluesselA);
  }
  // Binds the statements to this test's event. The name hides the method of the base class, so the
  // inner call has to be qualified; a plain two-argument call would not compile.
  void sql(std::string_view text) { Veranstaltungsseiten::sql(id_, text); }

  // Sechs Teilnehmer im Jahr 2025, acht Riegen in allen Staenden:
  // Ahn (w, 12) 975 Ehren; Berg (m, 12) 974 Sieger; Cor (m, 12, A1, nur zwei) 551
  // gibt 826 Sieger; Dorn (m, 12) 749 Teilnahme; Erb (7 Jahre) nicht einstufbar;
  // Fux (B1) mit einem Wert unvollstaendig.
  void sechs_teilnehmer() {
    // The rows are inserted without column names, so each must supply a value for every column in
    // table order, and a changed schema breaks them here. Disciplines 1 to 3 are for girls and 4
    // to 6 for boys; the Riegen below refer to them by these ids.
    sql("INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', "
        "'KLEINER_IST_BESSER', '50m', 'W', 8, 13);"
        "INSERT INTO disziplin VALUES (2, 'weit_w', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', NULL, "
        "'W', 8, 99);"
        "INSERT INTO disziplin VALUES (3, 'wurf_w', 'Wurf', 'WURF', 'meter', 'GROESSER_IST_BESSER', '200g', 'W', 8, "
        "99);"
        "INSERT INTO disziplin VALUES (4, 'sprint_50m_m_9_12', 'Sprint', 'SPRINT', 'sekunden', "
        "'KLEINER_IST_BESSER', '50m', 'M', 8, 13);"
        "INSERT INTO disziplin VALUES (5, 'weit_m', 'Weitsprung', 'SPRUNG', 'meter', 'GROESSER_IST_BESSER', NULL, "
        "'M', 8, 99);"
        "INSERT INTO disziplin VALUES (6, 'wurf_m', 'Wurf', 'WURF', 'meter', 'GROESSER_IST_BESSER', '200g', 'M', 8, "
        "99);"
        "INSERT INTO schueler VALUES (1, 'Gina', 'Ahn', '5a', 'W', 2013, 0, NULL, NULL, 1);"
        "INSERT INTO schueler VALUES (2, 'Ben', 'Berg', '5b', 'M', 2013, 0, NULL, NULL, 2);"
        "INSERT INTO schueler VALUES (3, 'Cem', 'Cor', '5b', 'M', 2013, 0, 'A1', 1, 3);"
        "INSERT INTO schueler VALUES (4, 'Dan', 'Dorn', '10a', 'M', 2013, 0, NULL, NULL, 4);"
        "INSERT INTO schueler VALUES (5, 'Eli', 'Erb', '5a', 'M', 2018, 0, NULL, NULL, 5);"
        "INSERT INTO schueler VALUES (6, 'Fin', 'Fux', '10a', 'M', 2013, 0, 'B1', NULL, 6);");
    // Riegen 1-5 ganz erfasst, 6 abgeschlossen mit Luecke, 7 teilweise, 8 ohne Teilnahmen.
    sql("INSERT INTO riege VALUES (1, 1, 'r1', NULL, 1, 0); INSERT INTO riege VALUES (2, 2, 'r2', NULL, 2, 0);"
        "INSERT INTO riege VALUES (3, 3, 'r3', NULL, 3, 0); INSERT INTO riege VALUES (4, 4, 'r4', NULL, 4, 0);"
        "INSERT INTO riege VALUES (5, 5, 'r5', NULL, 5, 0); INSERT INTO riege VALUES (6, 6, 'r6', NULL, 6, 1);"
        "INSERT INTO riege VALUES (7, 4, 'r7', NULL, 7, 0); INSERT INTO riege VALUES (8, 5, 'r8', NULL, 8, 0);");
    std::string t;
    // Value and points are passed as SQL text, which lets "NULL" stand for a participation without
    // a result. The points are written by hand, chosen for the totals they add up to.
    const auto teilnahme = [&](int id, int schueler, int riege, const char* leistung, const char* punkte) {
      t += "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, punkte) VALUES (" + std::to_string(id) + ", " +
           std::to_string(schueler) + ", " + std::to_string(riege) + ", " + leistung + ", " + punkte + ");";
    };
    // Ahn gets 3 × 325 = 975 points, which is enough for Ehren.
    teilnahme(1, 1, 1, "8.0", "325");
    teilnahme(2, 1, 2, "3.5", "325");
    teilnahme(3, 1, 3, "20", "325");
    // Berg's rows 4, 8 and 12 add up to 325 + 325 + 324 = 974, one point below Ahn, and that gives
    // Sieger.
    teilnahme(4, 2, 4, "8.6", "325");
    // Cor's two results give 300 + 251 = 551. Scaled from two disciplines to three that is 551 × 3
    // / 2 = 826.5, counted as 826.
    teilnahme(5, 3, 4, "9.0", "300");
    teilnahme(6, 4, 4, "9.5", "250");
    // Erb's results are worth 3 × 300 = 900 points and he still stays unclassified, because born
    // in 2018 he is 7 in 2025. Points alone must not lead to a certificate.
    teilnahme(7, 5, 4, "9.1", "300");
    teilnahme(8, 2, 5, "3.6", "325");
    teilnahme(9, 3, 5, "3.0", "251");
    teilnahme(10, 4, 5, "2.9", "250");
    teilnahme(11, 5, 5, "3.1", "300");
    teilnahme(12, 2, 6, "30", "324");
    // An empty result in Riege 6, which is marked as closed all the same. It therefore counts as
    // finished in the overview although a value is missing.
    teilnahme(13, 3, 6, "NULL", "NULL");
    teilnahme(14, 4, 6, "25", "249");
    teilnahme(15, 5, 6, "28", "300");
    // Riege 7 has one result and one empty row and so counts as partly recorded. Together with row
    // 13 that makes 2 empty rows out of 17.
    teilnahme(16, 6, 7, "9.9", "200");
    teilnahme(17, 5, 7, "NULL", "NULL");
    sql(t);
  }

  std::string id_;
};

// ---------------------------------------------------------------- Uebersicht

TEST_F(Auswertungsseiten, UebersichtMitRiegenUrkundenUndKlassenFuerBeideGeraete) {
  sechs_teilnehmer();
  starten();
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    auto a = client(quelle).get("/dashboard");
    ASSERT_EQ(a.status, 200) << a;
    // With the whitespace between tags removed, the expected markup does not depend on how the
    // template is indented.
    const std::string seite = ohne_leerraum_zwischen_tags(a.koerper);
    // Riegen 1 to 5 are fully recorded and 6 is closed, so 6 of 8 count, which is 75 percent.
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<span class=\"kachel-titel\">Riegen abgeschlossen</span><span "
                                             "class=\"kachel-wert\">6/8</span><span class=\"kachel-prozent\">75" +
                                                 S + "%</span>"))
        << a;
    EXPECT_TRUE(enthaelt(a, "<span class=\"kachel-wert\">15/17</span>")) << a;
    // Ahn, Berg, Cor and Dorn have a certificate. 4 of 6 is 66.7 percent and is shown as 67.
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<span class=\"kachel-titel\">Urkunden eingestuft</span><span "
                                             "class=\"kachel-wert\">4/6</span><span class=\"kachel-prozent\">67" +
                                                 S + "%</span>"))
        << a;
    // 1 von 8 ist 12,5 und rundet zur geraden 12.
    EXPECT_TRUE(enthaelt(a, "segment-teilweise\" style=\"width: 12%\"")) << a;
    // Riege 8 has no participations and counts as open, again 1 of 8.
    EXPECT_TRUE(enthaelt(a, "segment-offen\" style=\"width: 12%\"")) << a;
    // Gesamt: 1 Ehren, 2 Sieger, 1 Teilnahme, 2 noch nicht eingestuft (auch der Siebenjaehrige).
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<th>Gesamt</th><td class=\"zahl\">6</td><td class=\"zahl\">1</td><td "
                                "class=\"zahl\">2</td><td class=\"zahl\">1</td><td class=\"zahl\">2</td>"))
        << a;
    // Class 5a holds Ahn and Erb, so 2 participants with 1 Ehren. Class 5b holds Berg and Cor,
    // with no Ehren and 2 Sieger.
    const auto k5a = seite.find("<tr><td>5a</td><td class=\"zahl\">2</td><td class=\"zahl\">1</td>");
    const auto k5b = seite.find("<tr><td>5b</td><td class=\"zahl\">2</td><td class=\"zahl\">0</td><td "
                                "class=\"zahl\">2</td>");
    const auto k10a = seite.find("<tr><td>10a</td>");
    // find returns npos, the largest size_t, when nothing matches. A missing row could then pass
    // the comparisons below as the later position, so presence is asserted first.
    ASSERT_NE(k5a, std::string::npos) << a;
    ASSERT_NE(k5b, std::string::npos) << a;
    ASSERT_NE(k10a, std::string::npos) << a;
    EXPECT_LT(k5a, k5b);
    // Classes are ordered by their number; compared as text, 10a would come before 5a.
    EXPECT_LT(k5b, k10a);
    EXPECT_FALSE(enthaelt(a, "Noch keine Teilnehmer angelegt."));
  }
}

TEST_F(Auswertungsseiten, UebersichtOhneTeilnehmerNurDerHinweis) {
  starten();
  auto a = client().get("/dashboard");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_TRUE(enthaelt(a, "Noch keine Teilnehmer angelegt. Sobald Teilnehmerdaten importiert sind,")) << a;
  EXPECT_FALSE(enthaelt(a, "Riegen abgeschlossen"));
  EXPECT_FALSE(enthaelt(a, "Klassenvergleich"));
}

TEST_F(Auswertungsseiten, NetzwerkadresseMitDemPortDesHostKopfs) {
  const std::uint16_t port = starten().port();
  // Address and permission are set directly in the state of the running server, and the next
  // request already has to show them.
  zustand().netzwerk_ip.setzen("192.168.1.23");
  zustand().netzwerkzugriff_erlaubt.store(true);
  auto mit_port = client().get("/dashboard");
  ASSERT_EQ(mit_port.status, 200) << mit_port;
  // Der Testclient nennt den Port des Servers im Host-Kopf.
  EXPECT_TRUE(enthaelt(mit_port, "http://192.168.1.23:" + std::to_string(port) + "/")) << mit_port;

  // The request is written by hand because the test client would put the port into the Host
  // header. Without one, the address falls back to 8765, whatever port this test server listens
  // on.
  const std::string anfrage = "GET /dashboard HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto ohne_port = testclient::anfrage(port, anfrage);
  ASSERT_EQ(ohne_port.status, 200) << ohne_port;
  EXPECT_TRUE(enthaelt(ohne_port, "http://192.168.1.23:8765/")) << ohne_port;
}

TEST(Netzwerkport, AusDemHostKopfSonstDerDesServers) {
  struct Fall {
    // No value stands for a request without a Host header, which is handed over as nullptr.
    std::optional<std::string> host;
    std::string port;
  };
  // The port is taken from the header only if it is a number up to 65535; an empty, non-numeric or
  // larger one gives 8765. Colons inside the brackets of an IPv6 address don't introduce a port,
  // so "[::1]" has none while "[::1]:9000" gives 9000.
  const Fall faelle[] = {
      {std::nullopt, "8765"},   {"127.0.0.1", "8765"},      {"127.0.0.1:5000", "5000"}, {"[::1]:9000", "9000"},
      {"[::1]", "8765"},        {"rechner:", "8765"},       {"rechner:80a", "8765"},    {"rechner:65536", "8765"},
      {"rechner:65535", "65535"}, {"rechner:123456", "8765"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.host.value_or("(ohne)"));
    EXPECT_EQ(kadu_server::seiten::netzwerk_port(f.host ? &*f.host : nullptr), f.port);
  }
}

TEST_F(Auswertungsseiten, EineUngueltigeKategorieEndetInDerFehlerseite) {
  // The fourth value is the category, spelled 'Sprint' where the other tests store 'SPRINT'. One
  // participant is needed as well, since the overview shows just its hint without any.
  sql("INSERT INTO disziplin VALUES (1, 'x', 'Sprint', 'Sprint', 'sekunden', 'KLEINER_IST_BESSER', '50m', 'W', 8, "
      "13);"
      "INSERT INTO schueler VALUES (1, 'Ada', 'Ahn', '5a', 'W', 2013, 0, NULL, NULL, 1);");
  starten();
  for (const char* pfad : {"/dashboard", "/bestenliste?gruppierung=klasse", "/ergebnisbericht",
                           "/ergebnisbericht/export.csv", "/ergebnisbericht/export.xlsx"}) {
    SCOPED_TRACE(pfad);
    auto a = client().get(pfad);
    EXPECT_EQ(a.status, 500) << a;
    EXPECT_TRUE(enthaelt(a, "disziplin.kategorie")) << a;
  }
}

// ---------------------------------------------------------------- Bestenliste

TEST_F(Auswertungsseiten, BestenlisteMerktDenFilterJeGeraet) {
  sechs_teilnehmer();
  starten();
  auto hauptrechner = client();
  auto tablet = client("127.0.0.2");

  // A request with parameters is answered directly and also remembered as this device's filter.
  // The bare request further down depends on it.
  auto stufen = hauptrechner.get("/bestenliste?gruppierung=klassenstufe&top10=1");
  ASSERT_EQ(stufen.status, 200) << stufen;
  const auto fuenf = stufen.koerper.find("Klassenstufe 5");
  const auto zehn = stufen.koerper.find("Klassenstufe 10");
  ASSERT_NE(fuenf, std::string::npos) << stufen;
  ASSERT_NE(zehn, std::string::npos) << stufen;
  EXPECT_LT(fuenf, zehn);

  // Der Filter des Hauptrechners gilt nicht fuer das Tablet, und umgekehrt.
  EXPECT_EQ(tablet.get("/bestenliste").status, 200);
  // The tablet had nothing remembered until now, which is why its bare request just before was
  // answered with 200 and not with a redirect.
  ASSERT_EQ(tablet.get("/bestenliste?nach_geschlecht=1").status, 200);
  auto eigener = hauptrechner.get("/bestenliste");
  EXPECT_EQ(eigener.status, 302) << eigener;
  EXPECT_EQ(eigener.feld("location"), "/bestenliste?gruppierung=klassenstufe&top10=1");
  auto getrennt = tablet.get("/bestenliste");
  EXPECT_EQ(getrennt.status, 302) << getrennt;
  // The underscore comes back percent-encoded in the redirect target, although the request sent it
  // plainly. Following the redirect shows that the encoded name is understood too.
  EXPECT_EQ(getrennt.feld("location"), "/bestenliste?nach%5Fgeschlecht=1");
  auto seite = tablet.folgen(getrennt);
  ASSERT_EQ(seite.status, 200) << seite;
  // Nach Klasse (die Vorgabe), je Klasse erst "weiblich", dann "männlich"; leere Teile fehlen.
  const auto w5a = seite.koerper.find("<summary>5a (weiblich)");
  const auto m5a = seite.koerper.find("<summary>5a (männlich)");
  ASSERT_NE(w5a, std::string::npos) << seite;
  ASSERT_NE(m5a, std::string::npos) << seite;
  EXPECT_LT(w5a, m5a);
  // Both participants in 5b are boys, so the female half of that class would be empty and is left
  // out.
  EXPECT_FALSE(enthaelt(seite, "<summary>5b (weiblich)"));

  // Ein unbekannter oder anders geschriebener Wert nimmt die Vorgabe.
  auto klasse = hauptrechner.get("/bestenliste?gruppierung=Klasse&gruppierung=jahrgang");
  ASSERT_EQ(klasse.status, 200) << klasse;
  EXPECT_TRUE(enthaelt(klasse, "<summary>5b · 2 Teilnehmer")) << klasse;
  EXPECT_FALSE(enthaelt(klasse, "<summary>Klassenstufe"));
}

TEST_F(Auswertungsseiten, BestenlisteMitFaktorTexteUndReihenfolgeDerDisziplinen) {
  sechs_teilnehmer();
  // Gives Berg a second sprint over 75 m, so that two sprint lists exist in Klassenstufe 5 and
  // their order can be checked. His first name becomes markup to show that the page escapes it.
  sql("INSERT INTO disziplin VALUES (7, 'sprint_75m_m_13_14', 'Sprint', 'SPRINT', 'sekunden', "
      "'KLEINER_IST_BESSER', '75m', 'M', 13, 14);"
      "INSERT INTO riege VALUES (9, 7, 'r9', NULL, 9, 0);"
      "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, punkte) VALUES (18, 2, 9, 11.2, NULL);"
      "UPDATE schueler SET vorname = '<b>Ben</b>' WHERE id = 2;");
  starten();
  auto a = client("127.0.0.2").get("/bestenliste?gruppierung=klassenstufe");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_FALSE(enthaelt(a, "<b>Ben</b>"));
  EXPECT_TRUE(enthaelt(a, "&lt;b&gt;Ben&lt;/b&gt;")) << a;
  const std::string seite = a.koerper;
  const auto block50 = seite.find("Klassenstufe 5 · Sprint 50m</h2>");
  const auto block75 = seite.find("Klassenstufe 5 · Sprint 75m</h2>");
  ASSERT_NE(block50, std::string::npos) << a;
  ASSERT_NE(block75, std::string::npos) << a;
  EXPECT_LT(block50, block75);
  // Cor (A1) mit 9,0 s steht mit dem Faktor der Jungen vor Berg mit 8,6 s und zeigt seinen Wert.
  const std::string sprint = seite.substr(block50, block75 - block50);
  const auto cor = sprint.find("<td>Cor</td>");
  const auto berg = sprint.find("<td>Berg</td>");
  ASSERT_NE(cor, std::string::npos) << sprint;
  ASSERT_NE(berg, std::string::npos) << sprint;
  EXPECT_LT(cor, berg);
  EXPECT_TRUE(enthaelt(a, "9,0" + S + "s (A1)")) << sprint;
  EXPECT_TRUE(enthaelt(a, "8,6" + S + "s")) << sprint;
  // Nur eingestufte Teilnehmer in der Gesamtliste; die Exporte, weil es Gruppen gibt.
  EXPECT_TRUE(enthaelt(a, "href=\"/ergebnisbericht/export.csv\""));
  EXPECT_TRUE(enthaelt(a, "Diese Liste drucken"));
  EXPECT_TRUE(enthaelt(a, "Alle Listen drucken"));
}

TEST_F(Auswertungsseiten, BestenlisteNachKlassenstufeLaesstNiemandenWeg) {
  // Die Klassen einer Schule mit Oberstufe, wie eine Importdatei sie schreibt.
  const std::vector<std::string> klassen{"5a", "05b", "5 a", "6c", "7b", "Kl. 7c", "8d", "9a", "10e", "EF", "Q1", "Q2"};
  std::string t;
  // These participants have no results at all and still have to be listed. "5a", "05b" and "5 a"
  // count as Klassenstufe 5, while "Kl. 7c", "EF", "Q1" and "Q2" don't start with a number and
  // form the group without one: 3 + 5 × 1 + 4 = 12.
  for (std::size_t i = 0; i < klassen.size(); ++i) {
    const auto id = std::to_string(i + 1);
    t += "INSERT INTO schueler VALUES (" + id + ", 'V" + id + "', 'N" + id + "', '" + klassen[i] + "', 'W', 2010, 0, " +
         "NULL, NULL, " + id + ");";
  }
  sql(t);
  starten();
  auto a = client().get("/bestenliste?gruppierung=klassenstufe");
  ASSERT_EQ(a.status, 200) << a;
  // In der Reihenfolge der Seite; zusammen alle zwoelf.
  const std::vector<std::string> erwartet{
      "Klassenstufe 5 · 3 Teilnehmer", "Klassenstufe 6 · 1 Teilnehmer",  "Klassenstufe 7 · 1 Teilnehmer",
      "Klassenstufe 8 · 1 Teilnehmer", "Klassenstufe 9 · 1 Teilnehmer",  "Klassenstufe 10 · 1 Teilnehmer",
      "Ohne Klassenstufe · 4 Teilnehmer",
  };
  // Each search starts where the last heading was found, so the loop checks the order along with
  // the presence.
  std::size_t stelle = 0;
  for (const auto& summary : erwartet) {
    SCOPED_TRACE(summary);
    const auto gefunden = a.koerper.find("<summary>" + summary + "</summary>", stelle);
    ASSERT_NE(gefunden, std::string::npos) << a;
    stelle = gefunden;
  }
  // The inner search lands inside the last heading, behind its own opening tag. Any further match
  // would be another group after it.
  EXPECT_EQ(a.koerper.find("<summary>", a.koerper.find("Ohne Klassenstufe")), std::string::npos)
      << "die Gruppe ohne Klassenstufe steht am Ende";
}

TEST_F(Auswertungsseiten, BestenlisteOhneTeilnehmer) {
  starten();
  auto a = client().get("/bestenliste?gruppierung=klasse");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_TRUE(enthaelt(a, "Noch keine Teilnehmer mit dieser Gruppierung vorhanden.")) << a;
  EXPECT_FALSE(enthaelt(a, "href=\"/ergebnisbericht/export.csv\""));
}

// ---------------------------------------------------------------- Ergebnisbericht

TEST_F(Auswertungsseiten, BerichtZaehltNurEingestufteUndZeigtDasDatumDeutsch) {
  sechs_teilnehmer();
  // Ahn is marked as divers but keeps 'W' as sex, and the report goes on counting her under
  // Weiblich.
  sql("UPDATE schueler SET divers = 1 WHERE id = 1");
  starten();
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    auto a = client(quelle).get("/ergebnisbericht");
    ASSERT_EQ(a.status, 200) << a;
    const std::string seite = ohne_leerraum_zwischen_tags(a.koerper);
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<tr><td>Weiblich</td><td class=\"zahl\">1</td></tr>")) << a;
    // Berg, Cor and Dorn; with Ahn that makes 4. Erb and Fux have no certificate and are missing
    // from the totals.
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<tr><td>Männlich</td><td class=\"zahl\">3</td></tr>")) << a;
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<th>Gesamt</th><td class=\"zahl\">4</td>")) << a;
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<tr><td>Siegerurkunden</td><td class=\"zahl\">2</td></tr>")) << a;
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<dd>14.06.2025</dd>")) << a;
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<dd>Schule am See</dd>")) << a;
    EXPECT_TRUE(enthaelt(a, "erfassten Ergebnissen in Sprint, Sprung und Wurf.")) << a;
  }
}

TEST_F(Auswertungsseiten, DruckvermerkVonBeidenGeraetenBehaeltDieAnderenSchluessel) {
  const fs::path faden = ordner_von(id_) / "roter_faden.json";
  // Puts another key into the file beforehand. Marking the report as printed must change its own
  // key and keep this one.
  testhilfen::schreibe(faden, R"({"veranstaltung_angelegt_am": "2025-06-01T08:00:00"})");
  starten(veranstaltung_test::feste_uhr(2025, 6, 14));
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    auto a = client(quelle).post("/ergebnisbericht/gedruckt-markieren");
    EXPECT_EQ(a.status, 204) << a;
    EXPECT_TRUE(a.koerper.empty());
  }
  const auto inhalt = nlohmann::json::parse(testhilfen::lies(faden));
  // The file is read after both requests, so it also shows that the second marking did not drop
  // anything.
  EXPECT_EQ(inhalt["veranstaltung_angelegt_am"], "2025-06-01T08:00:00");
  EXPECT_EQ(inhalt["bericht_erstellt_am"], "2025-06-14T09:00:00") << inhalt.dump();
  EXPECT_EQ(client().get("/ergebnisbericht/gedruckt-markieren").status, 405);
}

// ---------------------------------------------------------------- Downloads

TEST_F(Auswertungsseiten, CsvAlsDownloadMitKopfUndHead) {
  sechs_teilnehmer();
  // A cell starting with "=" would be run as a formula by a spreadsheet. The export therefore
  // writes an apostrophe in front, as the expected row shows.
  sql("UPDATE schueler SET vorname = '=Max' WHERE id = 1");
  starten(veranstaltung_test::feste_uhr(2025, 6, 14));
  auto a = client("127.0.0.2").get("/ergebnisbericht/export.csv");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_EQ(a.feld("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(a.feld("content-disposition"), "attachment; filename=kadu-ergebnisse_2025-06-14_09-00-00.csv");
  // The file starts with the UTF-8 byte order mark, by which Excel recognises the encoding and
  // shows umlauts correctly.
  const std::string kopf = "\xEF\xBB\xBF" "Klasse;Nachname;Vorname;Geschlecht;Geburtsjahr;";
  ASSERT_EQ(a.koerper.substr(0, kopf.size()), kopf) << a;
  EXPECT_TRUE(a.koerper.ends_with("\r\n"));
  EXPECT_TRUE(enthaelt(a, "\r\n5a;Ahn;'=Max;w;2013;8;3,5;20;")) << a;
  // Erb ist nicht einstufbar: Summe, Platz und Urkunde leer.
  EXPECT_TRUE(enthaelt(a, "\r\n5a;Erb;Eli;m;2018;9,1;3,1;28;;;\r\n")) << a;
  // The first line feed belongs to the first CRLF, so the header line contains no bare one.
  EXPECT_EQ(a.koerper.find("\n"), a.koerper.find("\r\n") + 1);

  // HEAD must announce the same headers as GET, with the length of the body it leaves out. The
  // fixed clock keeps the time in the file name equal for both requests.
  auto kopfanfrage = client().head("/ergebnisbericht/export.csv");
  EXPECT_EQ(kopfanfrage.status, 200);
  EXPECT_EQ(kopfanfrage.feld("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(kopfanfrage.feld("content-disposition"), a.feld("content-disposition"));
  EXPECT_EQ(kopfanfrage.feld("content-length"), std::to_string(a.koerper.size()));
  EXPECT_TRUE(kopfanfrage.koerper.empty());
}

TEST_F(Auswertungsseiten, XlsxAlsDownloadUndOhneResteBeiUnbrauchbaremTmpdir) {
  sechs_teilnehmer();
  starten(veranstaltung_test::feste_uhr(2025, 6, 14));
  auto a = client("127.0.0.2").get("/ergebnisbericht/export.xlsx");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_EQ(a.feld("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(a.feld("content-disposition"), "attachment; filename=kadu-ergebnisse_2025-06-14_09-00-00.xlsx");
  // An xlsx file is a ZIP archive, and those begin with "PK".
  EXPECT_EQ(a.koerper.substr(0, 2), "PK");

  // TMPDIR unter einer Datei: die Fehlerseite, und nirgends bleibt eine Datei.
  const fs::path datei = ordner() / "keinordner";
  testhilfen::schreibe(datei, "x");
  const char* vorher = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may become invalid with the next setenv.
  // No value means the variable was not set and has to be removed again afterwards.
  const std::optional<std::string> alt = vorher ? std::optional<std::string>(vorher) : std::nullopt;
  ::setenv("TMPDIR", (datei / "tmp").c_str(), 1);
  auto fehler = client().get("/ergebnisbericht/export.xlsx");
  // Restored before the checks, since the environment belongs to the whole process and later tests
  // would inherit the unusable directory.
  if (alt) {
    ::setenv("TMPDIR", alt->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(fehler.status, 500) << fehler;
  EXPECT_TRUE(enthaelt(fehler, "Excel-Export: ")) << fehler;
  // With a download header the browser would save the error page as a file instead of showing it.
  EXPECT_FALSE(fehler.feld("content-disposition"));
  EXPECT_TRUE(fs::is_regular_file(datei));
}

}  // namespace
