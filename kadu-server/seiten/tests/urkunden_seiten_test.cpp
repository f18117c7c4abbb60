// Urkunden-Uebersicht und Urkunden-PDFs ueber echtes HTTP auf einer echten
// verschluesselten Veranstaltung, vom Hauptrechner und von 127.0.0.2: Filter und
// gemerkter Filter, Dateinamen, Seiten und Text der PDFs (poppler-utils) und der
// Druckvermerk in "roter_faden.json".
#include "kadu-server/seiten/urkunden.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kadu-pdf/tests/pdf_hilfen.hpp"
#include "kadu-server/seiten/tests/veranstaltung_hilfen.hpp"
#include "testhilfen/ordner.hpp"

namespace {

namespace fs = std::filesystem;
using testclient::enthaelt;
using veranstaltung_test::ohne_leerraum_zwischen_tags;

// Sets up one event with a date, an organiser and seven pupils whose points lead to different
// grades, and a running server. The tests judge a print from three sides: the HTTP answer, the PDF
// as the poppler tools read it, and the mark in the event folder.
class Urkundenseiten : public veranstaltung_test::Veranstaltungsseiten {
 protected:
  void SetUp() override {
    Veranstaltungsseiten::SetUp();
    // id_ must be set before teilnehmer(), which writes its rows into the event with this id.
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}, {"datum", "2025-06-14"}, {"veranstalter", "Schule am See"}},
                  rahmen_test::SchluesselA);
    teilnehmer();
    starten();
  }

  // Im Jahr 2025: Ahn (5a, w, 975) Ehren; Berg (5b), van den Bosch (5 a) und Cohn
  // (10a) je 974 Sieger; Dorn (10a) 749 Teilnahme; Erb (5a, 7 Jahre) nicht
  // einstufbar; Fux (10a) nur mit dem Sprint unvollstaendig.
  void teilnehmer() {
    // The statements name no columns, so the values must follow the column order of the tables.
    // Riegen 1 to 3 are used for the W disciplines and 4 to 6 for the M ones, both in the order
    // sprint, jump, throw. '5 a' and '5a' are two separate classes of the same year, which the
    // filter tests rely on.
    std::string t =
        "INSERT INTO disziplin VALUES (1, 'sprint_50m_w_9_12', 'Sprint', 'SPRINT', 'sekunden', "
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
        "INSERT INTO schueler VALUES (3, 'Jonas Valentin', 'van den Bosch', '5 a', 'M', 2013, 0, NULL, NULL, 3);"
        "INSERT INTO schueler VALUES (4, 'Cid', 'Cohn', '10a', 'M', 2013, 0, NULL, NULL, 4);"
        "INSERT INTO schueler VALUES (5, 'Dan', 'Dorn', '10a', 'M', 2013, 0, NULL, NULL, 5);"
        "INSERT INTO schueler VALUES (6, 'Eli', 'Erb', '5a', 'M', 2018, 0, NULL, NULL, 6);"
        "INSERT INTO schueler VALUES (7, 'Fin', 'Fux', '10a', 'M', 2013, 0, NULL, NULL, 7);"
        "INSERT INTO riege VALUES (1, 1, 'r1', NULL, 1, 1); INSERT INTO riege VALUES (2, 2, 'r2', NULL, 2, 1);"
        "INSERT INTO riege VALUES (3, 3, 'r3', NULL, 3, 1); INSERT INTO riege VALUES (4, 4, 'r4', NULL, 4, 1);"
        "INSERT INTO riege VALUES (5, 5, 'r5', NULL, 5, 1); INSERT INTO riege VALUES (6, 6, 'r6', NULL, 6, 1);";
    // Counted up inside the lambda, so the 19 rows get the ids 1 to 19. Rows that a test adds need
    // ids beyond these.
    int id = 0;
    // leistung and punkte go into the SQL text as they are, so they must be number literals.
    const auto teilnahme = [&](int schueler, int riege, const char* leistung, const char* punkte) {
      t += "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, punkte) VALUES (" + std::to_string(++id) +
           ", " + std::to_string(schueler) + ", " + std::to_string(riege) + ", " + leistung + ", " + punkte + ");";
    };
    // 3 * 325 = 975 points.
    teilnahme(1, 1, "8.0", "325");
    teilnahme(1, 2, "3.5", "325");
    teilnahme(1, 3, "20", "325");
    // 325 + 325 + 324 = 974 points for these three, one less than Ahn has.
    for (int s : {2, 3, 4}) {
      teilnahme(s, 4, "8.6", "325");
      teilnahme(s, 5, "3.6", "325");
      teilnahme(s, 6, "30", "324");
    }
    // 250 + 250 + 249 = 749 points.
    teilnahme(5, 4, "9.5", "250");
    teilnahme(5, 5, "2.9", "250");
    teilnahme(5, 6, "25", "249");
    // 3 * 300 = 900 points, more than Dorn has. Erb was born in 2018 and is 7 in the year of the
    // event, so it is the age that keeps him out and not the result.
    teilnahme(6, 4, "9.1", "300");
    teilnahme(6, 5, "3.1", "300");
    teilnahme(6, 6, "28", "300");
    teilnahme(7, 4, "9.9", "200");
    sql(id_, t);
  }

  // Gives an empty string as long as there is no file, which gedruckt() takes as nothing printed.
  std::string roter_faden() const {
    const fs::path datei = ordner_von(id_) / "roter_faden.json";
    return fs::exists(datei) ? testhilfen::lies(datei) : std::string();
  }
  bool gedruckt(const char* typ) const {
    const std::string text = roter_faden();
    if (text.empty()) return false;
    const auto json = nlohmann::json::parse(text);
    // contains must be asked first: on a const JSON value, square brackets with a missing key are
    // undefined behaviour.
    return json.contains("urkunden_gedruckt") && json["urkunden_gedruckt"].contains(typ);
  }
  // Writes the PDF to a file that the next call overwrites, and returns what the tool prints.
  // pdftotext needs the "-" to write to standard output instead of a text file; pdfinfo and
  // pdffonts print there anyway.
  std::string poppler(const char* werkzeug, const std::string& pdf, const char* optionen = "") {
    const fs::path datei = ordner() / "probe.pdf";
    testhilfen::schreibe(datei, pdf);
    return pdf_test::ausgabe(std::string(werkzeug) + " " + optionen + " '" + datei.string() + "'" +
                             (std::string(werkzeug) == "pdftotext" ? " -" : ""));
  }

  std::string id_;
};

// Die Nachnamen der Haupttabelle, in ihrer Reihenfolge.
std::vector<std::string> eingestufte(const std::string& html) {
  // The row marker searched for below is found only when no whitespace is left between the tags.
  const std::string seite = ohne_leerraum_zwischen_tags(html);
  const auto anfang = seite.find("class=\"urkunden-tabelle\"");
  std::vector<std::string> namen;
  // A page without the table counts as a page without rows.
  if (anfang == std::string::npos) return namen;
  for (auto pos = seite.find("<tr><td>", anfang); pos != std::string::npos; pos = seite.find("<tr><td>", pos + 1)) {
    // The row marker has 8 characters, so the text of the first cell begins here and runs to the
    // end of that cell.
    const auto start = pos + 8;
    namen.push_back(seite.substr(start, seite.find("</td>", start) - start));
  }
  return namen;
}

// pdffonts: jede Schrift mit "yes" in der Spalte "emb", und mindestens eine.
::testing::AssertionResult alle_schriften_eingebettet(const std::string& ausgabe) {
  // pdffonts prints aligned columns, so the place of "emb" in the heading, counted from the start
  // of its line, is also where yes or no stands in the rows.
  const auto kopf = ausgabe.find("emb");
  const auto zeilenanfang = ausgabe.rfind('\n', kopf);
  const std::size_t spalte = kopf - (zeilenanfang == std::string::npos ? 0 : zeilenanfang + 1);
  std::size_t schriften = 0;
  // Finds the line of dashes under the heading. The loop starts at the line break behind it, so
  // that pos stands on the break before a row each time.
  std::size_t pos = ausgabe.find("\n-", kopf);
  for (pos = ausgabe.find('\n', pos + 1); pos != std::string::npos && pos + 1 < ausgabe.size();
       pos = ausgabe.find('\n', pos + 1)) {
    const std::string zeile = ausgabe.substr(pos + 1, ausgabe.find('\n', pos + 1) - pos - 1);
    if (zeile.empty()) continue;
    // The length is checked first, because substr throws when its start lies beyond the end of the
    // line.
    if (zeile.size() < spalte + 3 || zeile.substr(spalte, 3) != "yes") {
      return ::testing::AssertionFailure() << "nicht eingebettet: " << zeile << "\n" << ausgabe;
    }
    ++schriften;
  }
  if (schriften == 0) return ::testing::AssertionFailure() << "keine Schrift\n" << ausgabe;
  return ::testing::AssertionSuccess();
}

TEST_F(Urkundenseiten, UebersichtZeigtEingestufteUnvollstaendigeUndFiltertFuerBeideGeraete) {
  for (const char* quelle : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(quelle);
    // Both parameters are sent, though empty, so the page shows this selection and not a
    // remembered filter.
    auto a = client(quelle).get("/urkunden?klasse=&urkundentyp=");
    ASSERT_EQ(a.status, 200) << a;
    // Sorted by class with the number read as a number, so 10a comes after 5b, and "5 a" stands
    // before "5a". Fux has no grade and is therefore missing here; he belongs to the incomplete
    // results checked below.
    EXPECT_EQ(eingestufte(a.koerper),
              (std::vector<std::string>{"van den Bosch", "Ahn", "Berg", "Cohn", "Dorn"}));
    const std::string seite = ohne_leerraum_zwischen_tags(a.koerper);
    EXPECT_TRUE(enthaelt(a, "Siegerurkunde")) << a;
    EXPECT_TRUE(enthaelt(a, "1 Teilnehmer mit unvollständigem Ergebnis")) << a;
    EXPECT_TRUE(enthaelt(a, ">Fux</a>")) << a;
    EXPECT_TRUE(enthaelt(a, ">Bereich Sprung, Bereich Wurf/Stoß, Bereich Ausdauer</a>")) << a;
    // Zu jung fuer eine Schwelle: in keiner Liste.
    EXPECT_FALSE(enthaelt(a, "Erb")) << a;
    EXPECT_TRUE(enthaelt(a, "Vorläufige Einstufung anhand der amtlichen Schwellenwerte")) << a;
    EXPECT_TRUE(enthaelt(a, "<option value=\"jahrgang_5\">Jahrgangsstufe 5</option>")) << a;
    EXPECT_TRUE(rahmen_test::enthaelt(seite, "<option value=\"5 a\">5 a</option><option value=\"5a\">5a</option>"
                                             "<option value=\"5b\">5b</option><option value=\"10a\">10a</option>"))
        << a;
  }

  // jahrgang_05 and jahrgang_%2B5 are read as the number 5 (%2B is a plus sign, which left bare in
  // a query would mean a blank). A year that is no number selects nobody. Class names are compared
  // with case, so 5A finds nothing, and EHREN in capitals is no known type and filters nothing.
  // mit_fux shows that the list of incomplete results follows the class but not the type.
  const struct {
    const char* suche;
    std::vector<std::string> eingestuft;
    bool mit_fux;
  } faelle[] = {
      {"klasse=jahrgang_5", {"van den Bosch", "Ahn", "Berg"}, false},
      {"klasse=jahrgang_05", {"van den Bosch", "Ahn", "Berg"}, false},
      {"klasse=jahrgang_%2B5", {"van den Bosch", "Ahn", "Berg"}, false},
      {"klasse=jahrgang_10", {"Cohn", "Dorn"}, true},
      {"klasse=jahrgang_x", {}, false},
      {"klasse=jahrgang_", {}, false},
      {"klasse=5a", {"Ahn"}, false},
      {"klasse=5A", {}, false},
      {"urkundentyp=EHREN", {"van den Bosch", "Ahn", "Berg", "Cohn", "Dorn"}, true},
      {"urkundentyp=ehren", {"Ahn"}, true},
      {"klasse=10a&urkundentyp=sieger", {"Cohn"}, true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.suche);
    auto a = client("127.0.0.2").get(std::string("/urkunden?") + f.suche);
    ASSERT_EQ(a.status, 200) << a;
    EXPECT_EQ(eingestufte(a.koerper), f.eingestuft);
    EXPECT_EQ(enthaelt(a, ">Fux</a>"), f.mit_fux) << a;
  }
}

TEST_F(Urkundenseiten, GemerkterFilterGiltJeGeraetUndZuruecksetzenBleibt) {
  auto hauptrechner = client();
  auto station = client("127.0.0.2");
  auto erster = hauptrechner.get("/urkunden");
  EXPECT_EQ(erster.status, 200) << erster;
  EXPECT_EQ(eingestufte(erster.koerper).size(), 5u);

  // A request with a filter is answered directly and leaves that filter behind; the next bare
  // /urkunden is redirected to it.
  EXPECT_EQ(hauptrechner.get("/urkunden?klasse=5a").status, 200);
  auto weiter = hauptrechner.get("/urkunden");
  EXPECT_EQ(weiter.status, 302) << weiter;
  EXPECT_EQ(weiter.feld("location"), "/urkunden?klasse=5a");
  // Eine Station bekommt den Filter des Hauptrechners nicht, und ihrer lenkt ihn nicht.
  EXPECT_EQ(station.get("/urkunden").status, 200);
  // Nobody is in 7z. The request is there to give the station a filter of its own, which must not
  // turn up at the main machine.
  EXPECT_EQ(station.get("/urkunden?klasse=7z&urkundentyp=ehren").status, 200);
  EXPECT_EQ(hauptrechner.get("/urkunden").feld("location"), "/urkunden?klasse=5a");

  // Resetting is itself a choice that is remembered: the later redirect leads to the two empty
  // parameters and not back to 5a. As that target has a query, it is shown and not redirected
  // again.
  auto zurueck = hauptrechner.get("/urkunden?klasse=&urkundentyp=");
  EXPECT_EQ(eingestufte(zurueck.koerper).size(), 5u);
  auto spaeter = hauptrechner.get("/urkunden");
  EXPECT_EQ(spaeter.status, 302) << spaeter;
  EXPECT_EQ(spaeter.feld("location"), "/urkunden?klasse=&urkundentyp=");
}

// Der Modus erkennt auch "WETTBEWERB"; die Seite erklaert dann den Wettbewerb.
TEST_F(Urkundenseiten, GrossGeschriebenerWettbewerbZeigtDieErklaerungDesWettbewerbs) {
  const std::string id = anlegen({{"veranstaltungsname", "Grundschule"}, {"wertungssystem", "WETTBEWERB"}},
                                 rahmen_test::SchluesselA);
  // SetUp has already started a server for the Sportfest event. Starting again after the new event
  // was created makes the page show the new one.
  starten();
  auto a = client("127.0.0.2").get("/urkunden");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_TRUE(enthaelt(a, "Wettbewerb (Klassen 1-6)")) << a;
  EXPECT_FALSE(enthaelt(a, "Vorläufige Einstufung")) << a;
}

TEST_F(Urkundenseiten, UrkundenEinesTypsInTeilnehmerreihenfolgeMitDruckvermerk) {
  // The type in the path decides what is printed; the urkundentyp=ehren sent along from the
  // overview's filter does not change it.
  auto a = client("127.0.0.2").get("/urkunden/pdf/typ/sieger?urkundentyp=ehren");
  ASSERT_EQ(a.status, 200) << a;
  EXPECT_EQ(a.feld("content-type"), "application/pdf");
  EXPECT_EQ(a.feld("content-disposition"), "attachment; filename=urkunden_sieger.pdf");
  const std::string info = poppler("pdfinfo", a.koerper);
  // One page for each of the three pupils with 974 points.
  EXPECT_TRUE(pdf_test::enthaelt(info, "Pages:           3")) << info;
  // The paper size in points: 145.25 mm / 25.4 * 72 = 411.732 and 210 mm / 25.4 * 72 = 595.276.
  EXPECT_TRUE(pdf_test::enthaelt(info, "411.732 x 595.276 pts")) << info;
  const std::string text = poppler("pdftotext", a.koerper, "-enc UTF-8");
  const auto bosch = text.find("van den Bosch");
  const auto berg = text.find("Berg");
  const auto cohn = text.find("Cohn");
  // Checking Cohn is enough here: a missing name gives npos, the largest value, so if one of the
  // other two were missing, one of the comparisons below would fail.
  ASSERT_NE(cohn, std::string::npos) << text;
  EXPECT_LT(bosch, berg) << text;
  EXPECT_LT(berg, cohn) << text;  // 5b vor 10a
  EXPECT_TRUE(pdf_test::enthaelt(text, "Schule am See, 14.06.2025")) << text;
  EXPECT_TRUE(alle_schriften_eingebettet(poppler("pdffonts", a.koerper)));
  // A print of a whole type is marked under that type alone, also when another device asked for
  // it.
  EXPECT_TRUE(gedruckt("sieger")) << roter_faden();
  EXPECT_FALSE(gedruckt("teilnahme"));
}

// 64 Schleifen von vier Adressen holen zugleich und immer wieder die 200 Urkunden einer
// Klasse, dazwischen Einzelurkunden und Probedrucke. Jede Anfrage bekommt eine Antwort:
// ihr PDF oder, ueber der Grenze schwerer Anfragen, sofort die deutsche Seite mit 503. Der
// Hauptrechner wird die ganze Zeit bedient, auch mit seinen eigenen PDFs.
TEST_F(Urkundenseiten, VieleGeraeteHolenZugleichUrkundenUndDerHauptrechnerWirdBedient) {
  std::string t;
  // 200 pupils with the ids 100 to 299, clear of the seven from the fixture and all in 6c, so that
  // one class filter selects exactly them.
  for (int s = 100; s < 300; ++s) {
    const std::string id = std::to_string(s);
    // Lange Namen, die gekuerzt und kleiner gesetzt werden, und welche in der Ersatzschrift.
    t += "INSERT INTO schueler VALUES (" + id + ", 'Jonas Valentin', '" +
         (s % 5 == 0 ? "Հովհաննիսյան" : "Oberhuber-Schwarzenberger-") + id + "', '6c', 'M', 2013, 0, NULL, NULL, " +
         id + ");";
    for (int d = 0; d < 3; ++d) {
      // The ids 1000 + s * 3 + d run from 1300 to 1899 without a collision. Riegen 4 to 6 and 250
      // + 250 + 249 = 749 points repeat Dorn's case, so the whole class gets Teilnahme.
      t += "INSERT INTO teilnahme (id, schueler_id, riege_id, leistung, punkte) VALUES (" +
           std::to_string(1000 + s * 3 + d) + ", " + id + ", " + std::to_string(4 + d) + ", " +
           (d == 0 ? "9.5" : d == 1 ? "2.9" : "25") + ", " + (d == 2 ? "249" : "250") + ");";
    }
  }
  sql(id_, t);
  // The first target is the heavy one with 200 pages. The loops below pick targets by index, so
  // the order matters.
  const std::string ziele[] = {"/urkunden/pdf/typ/teilnahme?klasse=6c", "/urkunden/pdf/schueler/150",
                               "/urkunden/probedruck/teilnahme?beispieldaten=1"};

  constexpr int Schleifen = 64;
  constexpr int Runden = 5;
  // The threads count in atomics without a lock; fehler is a plain vector and is changed only
  // under the mutex.
  std::atomic<int> fertig{0};
  std::atomic<int> pdfs{0};
  std::mutex m;
  std::vector<std::string> fehler;
  std::vector<std::thread> geraete;
  for (int i = 0; i < Schleifen; ++i) {
    // i is copied because the loop variable changes while the thread runs. The rest is taken by
    // reference and stays alive until the joins below.
    geraete.emplace_back([&, i] {
      const std::string quelle = "127.0.0." + std::to_string(2 + i % 4);
      auto geraet = client(quelle.c_str());
      for (int r = 0; r < Runden; ++r) {
        // 80 of the 320 requests go to the two small targets. For i = 0 these are rounds 0 and 4,
        // both with index 1 + 0 = 1; for i = 3 it is round 1 with index 1 + 1 = 2.
        const std::string& ziel = ziele[(i + r) % 4 == 0 ? 1 + static_cast<std::size_t>(r % 2) : 0];
        // An exception that left the thread would end the whole test program, so a failed request
        // is noted as an error like a wrong answer.
        try {
          const auto a = geraet.get(ziel);
          // A 200 counts only with the PDF type and the PDF signature at the start of the body.
          // Otherwise it reaches the next condition and is noted as an error.
          if (a.status == 200 && a.feld("content-type") == "application/pdf" && a.koerper.starts_with("%PDF")) {
            ++pdfs;
          } else if (a.status != 503 || a.koerper.find(kadu_server::UeberlastetSeiteText) == std::string::npos) {
            std::lock_guard sperre(m);
            fehler.push_back(ziel + ": " + std::to_string(a.status) + " " + a.koerper.substr(0, 200));
          }
        } catch (const std::runtime_error& e) {
          std::lock_guard sperre(m);
          fehler.push_back(ziel + ": " + e.what());
        }
      }
      // Comes after the thread's last request, so the loop of the main thread goes on until all
      // the devices are done.
      ++fertig;
    });
  }
  int hauptrechner = 0;
  // The second condition ensures at least one round even if the threads have already finished.
  while (fertig.load() < Schleifen || hauptrechner == 0) {
    const auto seite = client().get("/");
    EXPECT_EQ(seite.status, 200) << seite;
    // Goes through the three targets in turn. A 503 is a failure here, because the limit for heavy
    // requests must not hit the main machine.
    const auto pdf = client().get(ziele[static_cast<std::size_t>(hauptrechner) % std::size(ziele)]);
    EXPECT_EQ(pdf.status, 200) << pdf.status << " " << pdf.koerper.substr(0, 200);
    ++hauptrechner;
  }
  // The threads use local variables by reference, so they must have ended before the results are
  // judged and the test returns.
  for (auto& g : geraete) g.join();
  std::printf("%d PDFs an Geraete von %d Anfragen, %d Runden des Hauptrechners\n", pdfs.load(), Schleifen * Runden,
              hauptrechner);
  std::lock_guard sperre(m);
  // fehler.front() is evaluated only when the check fails, and then there is at least one entry.
  EXPECT_TRUE(fehler.empty()) << fehler.size() << " Fehler, zuerst: " << fehler.front();
  // A server that answered everything with 503 would pass the check above, so at least one PDF
  // must have arrived.
  EXPECT_GT(pdfs.load(), 0);
  // Once the load is over, the class print must be complete, with one page per pupil.
  const std::string info = poppler("pdfinfo", client().get(ziele[0]).koerper);
  EXPECT_TRUE(pdf_test::enthaelt(info, "Pages:           200")) << info;
}

// Die Live-Vorschau zeigt die Zeile des Veranstalters, die die Urkunden drucken,
// nicht die Vorgabe des Programms.
TEST_F(Urkundenseiten, DieVorschauZeigtVeranstalterUndDatumWieDieUrkunden) {
  // The print serves as the yardstick: the event's date 2025-06-14 appears as 14.06.2025 behind
  // the organiser, and the preview must carry the same text.
  auto pdf = client().get("/urkunden/pdf/typ/sieger");
  ASSERT_EQ(pdf.status, 200) << pdf;
  EXPECT_TRUE(pdf_test::enthaelt(poppler("pdftotext", pdf.koerper, "-enc UTF-8"), "Schule am See, 14.06.2025"));
  auto vorschau = client().get("/urkunden/layout/vorschau");
  ASSERT_EQ(vorschau.status, 200) << vorschau;
  EXPECT_TRUE(enthaelt(vorschau, "\"veranstalterDatum\": \"Schule am See, 14.06.2025\"")) << vorschau;
  EXPECT_FALSE(enthaelt(vorschau, "Velmar"));
}

TEST_F(Urkundenseiten, KlassenfilterDateinamenUndWeiterleitungenOhneDruckvermerk) {
  // The blank belongs to the class name, so "5 a" selects van den Bosch alone and gives one page.
  // In the file name it becomes an underscore.
  auto klasse = client().get("/urkunden/pdf/typ/sieger?klasse=5%20a");
  ASSERT_EQ(klasse.status, 200) << klasse;
  EXPECT_EQ(klasse.feld("content-disposition"), "attachment; filename=urkunden_sieger_5_a.pdf");
  EXPECT_TRUE(pdf_test::enthaelt(poppler("pdfinfo", klasse.koerper), "Pages:           1"));

  auto stufe = client().get("/urkunden/pdf/typ/sieger?klasse=jahrgang_10");
  EXPECT_EQ(stufe.feld("content-disposition"), "attachment; filename=urkunden_sieger_jahrgang_10.pdf") << stufe;

  // Just a part of the type was printed, one class or one year, so the type must not count as
  // printed.
  EXPECT_FALSE(gedruckt("sieger")) << roter_faden();
  EXPECT_FALSE(gedruckt("ehren")) << roter_faden();

  auto einzeln = client("127.0.0.2").get("/urkunden/pdf/schueler/3");
  ASSERT_EQ(einzeln.status, 200) << einzeln;
  EXPECT_EQ(einzeln.feld("content-disposition"), "attachment; filename=urkunde_van_den_Bosch_Jonas_Valentin.pdf");
  EXPECT_TRUE(pdf_test::enthaelt(poppler("pdftotext", einzeln.koerper, "-enc UTF-8"), "van den Bosch"));

  // The same client is kept for both steps, since the warning is shown on the page reached by
  // following the redirect.
  auto hauptrechner = client();
  // Fux has only the sprint and so no grade. The answer is a redirect with a warning and not an
  // error page.
  auto unvollstaendig = hauptrechner.get("/urkunden/pdf/schueler/7");
  EXPECT_EQ(unvollstaendig.status, 302) << unvollstaendig;
  EXPECT_EQ(unvollstaendig.feld("location"), "/urkunden");
  EXPECT_TRUE(enthaelt(hauptrechner.folgen(unvollstaendig),
                       "<div class=\"flash flash-warnung\">Keine Urkunde für Fin Fux: noch nicht eingestuft.</div>"));
  // Searching the raw text covers all types at once, after the single certificate as well as the
  // refused one.
  EXPECT_EQ(roter_faden().find("urkunden_gedruckt"), std::string::npos) << roter_faden();

  // 12a and -3 are no plain numbers, 999 belongs to no pupil, and type names are compared with
  // case. On the overview EHREN merely filters nothing, but here an unknown type must end in a
  // 404.
  for (const char* ziel : {"/urkunden/pdf/schueler/12a", "/urkunden/pdf/schueler/-3", "/urkunden/pdf/schueler/999",
                           "/urkunden/pdf/typ/urkunde", "/urkunden/pdf/typ/EHREN"}) {
    SCOPED_TRACE(ziel);
    auto a = client("127.0.0.2").get(ziel);
    EXPECT_EQ(a.status, 404) << a;
    EXPECT_TRUE(enthaelt(a, "Seite nicht gefunden")) << a;
  }
}

// Der Ersatzname fuer Sticks und alte Programme schreibt Deutsch um, filename* traegt
// den Namen selbst.
TEST_F(Urkundenseiten, DateinamenMitUmlautenLesenSichDeutsch) {
  // Changed in the database while the server is running; the requests below must already use the
  // new names.
  sql(id_, "UPDATE schueler SET vorname = 'Jörg Ülf', nachname = 'Weiß-Möller' WHERE id = 1;"
           "UPDATE schueler SET klasse = 'Äu 5' WHERE id = 2;");
  struct Fall {
    const char* ziel;
    const char* disposition;
  };
  // In filename, ß becomes ss, ö becomes oe, Ü becomes Ue and Ä becomes Ae, while filename* keeps
  // the letters as percent-encoded UTF-8, ß as C3 9F. Blanks turn into underscores in both. Names
  // without such letters get no filename*, as the tests above expect.
  const Fall faelle[] = {
      {"/urkunden/pdf/schueler/1",
       "attachment; filename=urkunde_Weiss-Moeller_Joerg_Uelf.pdf; "
       "filename*=UTF-8''urkunde_Wei%C3%9F-M%C3%B6ller_J%C3%B6rg_%C3%9Clf.pdf"},
      {"/urkunden/pdf/typ/sieger?klasse=%C3%84u%205",
       "attachment; filename=urkunden_sieger_Aeu_5.pdf; filename*=UTF-8''urkunden_sieger_%C3%84u_5.pdf"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    auto a = client("127.0.0.2").get(f.ziel);
    ASSERT_EQ(a.status, 200) << a;
    EXPECT_EQ(a.feld("content-disposition"), f.disposition);
  }
}

// Ein Druck ohne eine Urkunde der Art sagt das auf der Uebersicht, deren Filter so
// bleibt, wie die Knoepfe ihn mitgeben; ohne Suchteil gilt der gemerkte.
TEST_F(Urkundenseiten, LeererDruckWarntMitDerArtUndLaesstDenFilter) {
  auto station = client("127.0.0.2");
  // Gives the station a remembered filter that differs from those the prints below bring along.
  ASSERT_EQ(station.get("/urkunden?klasse=10a&urkundentyp=").status, 200);
  // Dorn is the one pupil graded Teilnahme, so from here on that type is empty for the whole
  // event. His results go first because they refer to him.
  sql(id_, "DELETE FROM teilnahme WHERE schueler_id = 5; DELETE FROM schueler WHERE id = 5;");
  struct Fall {
    std::string ziel;
    std::string location;
    std::string warnung;
  };
  // Ahn in 5a is the one pupil graded Ehren, so 5b and year 10 have none. The order of the cases
  // matters: the last one has no query and meets the empty filter that the case before it left
  // behind.
  const Fall faelle[] = {
      {"/urkunden/pdf/typ/ehren?klasse=5b&urkundentyp=", "/urkunden?klasse=5b&urkundentyp=",
       "Keine Teilnehmer für Ehrenurkunden eingestuft (Auswahl: 5b)."},
      {"/urkunden/pdf/typ/ehren?klasse=jahrgang_10&urkundentyp=sieger", "/urkunden?klasse=jahrgang_10&urkundentyp=sieger",
       "Keine Teilnehmer für Ehrenurkunden eingestuft (Auswahl: Jahrgangsstufe 10)."},
      {"/urkunden/pdf/typ/teilnahme?klasse=&urkundentyp=", "/urkunden?klasse=&urkundentyp=",
       "Keine Teilnehmer für Teilnahmeurkunden eingestuft."},
      {"/urkunden/pdf/typ/teilnahme", "/urkunden", "Keine Teilnehmer für Teilnahmeurkunden eingestuft."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    auto a = station.get(f.ziel);
    ASSERT_EQ(a.status, 302) << a;
    EXPECT_EQ(a.feld("location"), f.location);
    auto seite = station.folgen(a);
    // A bare /urkunden leads on to the remembered filter, and the warning must survive this second
    // redirect.
    if (seite.status == 302) seite = station.folgen(seite);  // der gemerkte Filter
    ASSERT_EQ(seite.status, 200) << seite;
    EXPECT_TRUE(enthaelt(seite, "<div class=\"flash flash-warnung\">" + f.warnung + "</div>")) << seite;
    // Somebody is still listed under each of these filters. This note would appear if the overview
    // had been narrowed to the empty type that was printed.
    EXPECT_FALSE(enthaelt(seite, "Keine eingestuften Teilnehmer für diese Auswahl.")) << seite;
  }
  // Die Uebersicht merkt sich, was zuletzt gefiltert war, nicht die gedruckte Art.
  EXPECT_EQ(station.get("/urkunden").feld("location"), "/urkunden?klasse=&urkundentyp=");
  EXPECT_EQ(roter_faden().find("urkunden_gedruckt"), std::string::npos) << roter_faden();
}

// Scheitert das Zeichnen, ist nichts gedruckt: kein Vermerk.
TEST_F(Urkundenseiten, EinFehlerDesZeichnensVermerktKeinenDruck) {
  // A page width of 0 makes the drawing fail. The file sets this for sieger alone, so teilnahme
  // still prints and serves as the counter-check below.
  testhilfen::schreibe(ordner_von(id_) / "urkunden_layout.json", R"({"sieger": {"seite": {"breite_mm": 0}}})");
  auto a = client().get("/urkunden/pdf/typ/sieger");
  EXPECT_EQ(a.status, 500) << a;
  EXPECT_TRUE(enthaelt(a, "PDF: ungueltiges Papierformat")) << a;
  EXPECT_FALSE(gedruckt("sieger")) << roter_faden();
  EXPECT_EQ(client().get("/urkunden/pdf/typ/teilnahme").status, 200);
  EXPECT_TRUE(gedruckt("teilnahme")) << roter_faden();
}

// Ein eingeschalteter Stempel, dessen Datei kaputt ist, faellt nie stillschweigend
// weg: Urkunden und Probedruck enden auf der Fehlerseite, die ihn nennt, und nichts
// wird als gedruckt vermerkt.
TEST_F(Urkundenseiten, KaputterStempelWirdGemeldetStattWeggelassen) {
  testhilfen::schreibe(ordner_von(id_) / "urkunden_layout.json",
                       R"({"sieger": {"schulstempel": {"aktiv": true, "breite_mm": 40}}})");
  // The signature at the start is that of a real PNG and what follows is no image, so looking at
  // the first bytes alone would not reveal the damage.
  testhilfen::schreibe(ordner_von(id_) / "schulstempel.png", "\x89PNG\r\n\x1a\nabgeschnitten");
  // Covers the whole type, a single pupil and the sample print. Pupil 3 has 974 points and so gets
  // the sieger layout with the stamp turned on.
  for (const char* ziel : {"/urkunden/pdf/typ/sieger", "/urkunden/pdf/schueler/3", "/urkunden/probedruck/sieger"}) {
    SCOPED_TRACE(ziel);
    auto a = client().get(ziel);
    EXPECT_EQ(a.status, 500) << a;
    EXPECT_TRUE(enthaelt(a, "PDF: Der Schulstempel kann nicht gedruckt werden: Datei ist kein gültiges JPEG oder PNG."))
        << a;
  }
  EXPECT_FALSE(gedruckt("sieger")) << roter_faden();
  // Wo er ausgeschaltet ist, wird die Datei gar nicht gelesen.
  EXPECT_EQ(client().get("/urkunden/pdf/typ/teilnahme").status, 200);
  // The broken stamp still lies in the folder, yet this print goes through and is marked.
  EXPECT_TRUE(gedruckt("teilnahme")) << roter_faden();
}

}  // namespace
