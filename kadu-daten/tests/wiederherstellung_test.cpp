#include "kadu-daten/sicherung/wiederherstellung.hpp"

#include "sicherung_hilfen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::lies;
using kadu_test::schreibe;
using kadu_test::SchluesselA;

// Die Veranstaltung vor der Wiederherstellung ("A") und in der Sicherung ("B"): jede
// ihrer fuenf Dateien unterscheidet sich, so zeigt sich jede Mischung.
struct Stand {
  std::string vornamen;
  std::string name;
  std::string layout;
  std::string stempel;       // leer: keine Datei
  std::string unterschrift;  // leer: keine Datei
  bool operator==(const Stand&) const = default;
};

std::ostream& operator<<(std::ostream& aus, const Stand& s) {
  return aus << "{" << s.vornamen << " | " << s.name << " | " << s.layout << " | Stempel " << s.stempel.size()
             << " B | Unterschrift " << s.unterschrift.size() << " B}";
}

enum class Variante { Aktiv, NichtAktiv, OhneDatenbank };

class Wiederherstellung : public kadu_test::MitDatenordner {
 protected:
  void SetUp() override {
    MitDatenordner::SetUp();
    id_ = lege_an("Sportfest");
    // Die Sicherung "B" kommt aus einer zweiten Veranstaltung.
    const std::string quelle = lege_an("Quelle", Aktivierung::Nein);
    const auto q = pfade(quelle);
    auto db = testhilfen::migrierte_datenbank(q.datenbank, SchluesselA);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->fuehre_aus("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                               "nummer) VALUES ('Xaver', 'Yilmaz', '7b', 'M', 2012, 0, 1)"));
    JsonWert einstellungen = lies_json(q.konfiguration).value();
    einstellungen["veranstaltungsname"] = "Sportfest B";
    ASSERT_TRUE(schreibe_json(q.konfiguration, einstellungen));
    schreibe(q.urkunden_layout, "{\"b\": 2}");
    schreibe(q.unterschrift, testhilfen::kleines_png(2));
    archiv_ = schreibe_sicherungszip(ablage(), quelle).value();
    ASSERT_TRUE(entferne_veranstaltung(ablage(), quelle));
    anderes_ = lege_an("Anderes", Aktivierung::Nein);
  }

  Stand a() const { return {"Zoe,Ben,Ada,", "Sportfest", "{\"a\": 1}", testhilfen::kleines_png(1), ""}; }
  Stand b() const { return {"Xaver,", "Sportfest B", "{\"b\": 2}", "", testhilfen::kleines_png(2)}; }

  // Stellt den Stand vor der Wiederherstellung her.
  void stelle_her(Variante variante) {
    const auto p = pfade(id_);
    fs::remove_all(p.ordner);
    fs::create_directories(p.ordner);
    JsonWert einstellungen = JsonWert::object();
    einstellungen["veranstaltungsname"] = "Sportfest";
    ASSERT_TRUE(schreibe_json(p.konfiguration, einstellungen));
    schreibe(p.urkunden_layout, "{\"a\": 1}");
    schreibe(p.schulstempel, testhilfen::kleines_png(1));
    if (variante == Variante::OhneDatenbank) {
      schreibe(pfad_mit_anhang(p.datenbank, "-wal"), "altes journal");
    } else {
      lege_datenbank_an(p.datenbank, SchluesselA);
    }
    ASSERT_TRUE(aktiviere_veranstaltung(ablage(), variante == Variante::NichtAktiv ? anderes_ : id_));
  }

  Stand stand() {
    const auto p = pfade(id_);
    const auto einstellungen = lies_json(p.konfiguration);
    const auto datei = [](const fs::path& pfad) { return fs::exists(pfad) ? lies(pfad) : std::string(); };
    return {fs::exists(p.datenbank) ? vornamen(p.datenbank, SchluesselA) : "keine Datenbank",
            einstellungen && einstellungen->is_object() ? einstellungen->value("veranstaltungsname", "?") : "?",
            datei(p.urkunden_layout), datei(p.schulstempel), datei(p.unterschrift)};
  }

  // Nichts Verstecktes bleibt, im Ordner der Veranstaltung, im Sicherungsbereich und im temporaeren Ordner.
  void pruefe_ohne_reste() {
    const auto versteckte = [](const fs::path& ordner) {
      std::vector<std::string> namen;
      if (!fs::exists(ordner)) return namen;
      for (const auto& n : kadu_test::dateinamen(ordner)) {
        if (n.starts_with(".")) namen.push_back(n);
      }
      return namen;
    };
    const fs::path bereich = ablage().datenordner / SicherungenOrdnername;
    EXPECT_EQ(versteckte(pfade(id_).ordner), std::vector<std::string>{});
    EXPECT_EQ(versteckte(bereich), std::vector<std::string>{});
    EXPECT_EQ(versteckte(bereich / id_), std::vector<std::string>{});
    EXPECT_EQ(versteckte(ablage().datenordner / "veranstaltungen"), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp()));
  }

  bool spiele_ein() { return spiele_sicherung_ein(ablage(), id_, archiv_, aktive_veranstaltung(ablage()).value_or("")).has_value(); }

  std::string id_;
  std::string anderes_;
  std::string archiv_;
};

// Der Kern: ein Abbruch an jeder Stelle (kill -9 am n-ten Haltepunkt, auch mitten im
// Online-Backup der Engine und waehrend der Start schon zu Ende fuehrt), dann der Start
// auf demselben Ordner: die Veranstaltung ist ganz wie vorher oder ganz wie in der
// Sicherung, und es bleibt nichts liegen.
TEST_F(Wiederherstellung, VierzigAbbruecheLassenNieEineGemischteVeranstaltung) {
  const Variante varianten[] = {Variante::Aktiv, Variante::NichtAktiv, Variante::OhneDatenbank};
  unsigned naechster[3] = {1, 1, 1};
  int abbrueche = 0;
  int vorher = 0;
  int nachher = 0;
  for (int runde = 0; abbrueche < 42; ++runde) {
    const int v = runde % 3;
    SCOPED_TRACE("Runde " + std::to_string(runde) + ", Variante " + std::to_string(v) + ", Haltepunkt " +
                 std::to_string(naechster[v]));
    stelle_her(varianten[v]);
    const Stand a_hier = varianten[v] == Variante::OhneDatenbank ? Stand{"keine Datenbank", "Sportfest", "{\"a\": 1}",
                                                                          testhilfen::kleines_png(1), ""}
                                                                  : a();
    if (!kadu_test::toete_am_halt(naechster[v], [&] { return spiele_ein(); })) {
      // Ohne Abbruch bis zum Ende: das ist Stand B, und die Variante beginnt von vorn.
      naechster[v] = 1;
      EXPECT_EQ(stand(), b());
      continue;
    }
    ++abbrueche;
    ++naechster[v];
    // Jede dritte Runde bricht auch der erste Start ab, waehrend er zu Ende fuehrt.
    if (runde % 3 == 0) {
      (void)kadu_test::toete_am_halt(2, [&] {
        (void)raeume_beim_start_auf(ablage());
        return true;
      });
    }
    (void)raeume_beim_start_auf(ablage());
    const Stand jetzt = stand();
    EXPECT_TRUE(jetzt == a_hier || jetzt == b()) << jetzt;
    vorher += jetzt == a_hier;
    nachher += jetzt == b();
    pruefe_ohne_reste();
    EXPECT_EQ(aktive_veranstaltung(ablage()).value(), varianten[v] == Variante::NichtAktiv ? anderes_ : id_);
    if (testing::Test::HasFailure()) break;
  }
  // Beide Ausgaenge kamen vor: Abbrueche vor und nach dem Vermerk.
  EXPECT_GT(vorher, 3);
  EXPECT_GT(nachher, 10);
  EXPECT_NE(lies_protokoll(ablage().datenordner).find("Abgebrochene Wiederherstellung zu Ende gefuehrt: " + id_),
            std::string::npos);
}

// Fehlt dem Start, was der Vermerk noch einsetzen sollte (der Arbeitsordner ist weg),
// setzt er die Sicherung davor wieder ein.
TEST_F(Wiederherstellung, OhneArbeitsordnerNimmtDerStartSieZurueck) {
  stelle_her(Variante::Aktiv);
  // Der erste Abbruch, nach dem die Datenbank schon eingesetzt ist, die Einstellungen noch nicht.
  unsigned halt = 0;
  for (unsigned n = 1; n < 20 && halt == 0; ++n) {
    stelle_her(Variante::Aktiv);
    if (!kadu_test::toete_am_halt(n, [&] { return spiele_ein(); })) break;
    if (stand().vornamen == "Xaver,") halt = n;
    if (halt == 0) (void)raeume_beim_start_auf(ablage());
  }
  ASSERT_NE(halt, 0u);
  ASSERT_EQ(stand().name, "Sportfest");  // gemischt: neue Datenbank, alte Einstellungen
  const auto vermerk = lies_json(pfade(id_).ordner / std::string(WiederherstellungsVermerk));
  ASSERT_TRUE(vermerk);
  fs::remove_all(pfade(id_).ordner / (*vermerk)["arbeitsordner"].get<std::string>());

  auto abschluss = schliesse_wiederherstellung_ab(ablage(), id_);
  ASSERT_TRUE(abschluss) << abschluss.error().text();
  EXPECT_EQ(*abschluss, Abschluss::Zurueckgenommen);
  EXPECT_EQ(stand(), a());
  pruefe_ohne_reste();
  EXPECT_EQ(schliesse_wiederherstellung_ab(ablage(), id_).value(), Abschluss::Nichts);
}

// Ein Telefon kann Werte fuer Zeilen halten, die nach der Sicherung entstanden: die
// eingespielte Datenbank gibt keine id, die die ersetzte schon vergeben hatte, ob sie
// aktiv ist (gleich migriert) oder erst beim Oeffnen migriert wird, und auch aus einer
// Sicherung von vor den vergebenen ids (Version 9).
TEST_F(Wiederherstellung, DieEingespielteVergibtKeineIdDerErsetzten) {
  const std::string aktuell = archiv_;
  const std::string alt = [&] {
    const std::string quelle = lege_an("Alt", Aktivierung::Nein);
    {
      auto db = testhilfen::migrierte_datenbank(pfade(quelle).datenbank, SchluesselA);
      EXPECT_TRUE(db && db->fuehre_aus("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, "
                                       "divers, nummer) VALUES ('Xaver', 'Yilmaz', '7b', 'M', 2012, 0, 1);"
                                       "DROP TRIGGER tr_schueler_vergeben; DROP TRIGGER tr_riege_vergeben;"
                                       "DROP TRIGGER tr_teilnahme_vergeben; DROP TABLE vergebene_ids;"
                                       "PRAGMA user_version = 9"));
    }
    std::string zip = schreibe_sicherungszip(ablage(), quelle).value_or("");
    EXPECT_TRUE(entferne_veranstaltung(ablage(), quelle));
    return zip;
  }();
  struct Fall {
    Variante variante;
    const std::string* archiv;
  };
  for (const Fall& fall : {Fall{Variante::Aktiv, &aktuell}, Fall{Variante::NichtAktiv, &aktuell},
                           Fall{Variante::Aktiv, &alt}, Fall{Variante::NichtAktiv, &alt}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(fall.variante)) + (fall.archiv == &alt ? " Version 9" : ""));
    stelle_her(fall.variante);
    const Schuelerdaten spaet{.vorname = "Spät", .nachname = "Sommer", .klasse = "7b",
                              .geschlecht = kadu_kern::Geschlecht::maennlich, .geburtsjahr = 2012, .divers = false,
                              .behinderungsklasse = std::nullopt, .nur_zwei_disziplinen_moeglich = std::nullopt};
    {
      auto db = oeffne_datenbank(pfade(id_).datenbank, SchluesselA);
      ASSERT_TRUE(db);
      for (int i = 0; i < 9; ++i) {
        Schuelerdaten d = spaet;
        d.vorname += std::to_string(i);
        ASSERT_TRUE(lege_schueler_an(*db, d).value_or(std::nullopt));
      }
      ASSERT_EQ(frage_ganzzahl(*db, "SELECT MAX(id) FROM schueler").value_or(-1), 12);
      ASSERT_TRUE(db->fuehre_aus("DELETE FROM schueler WHERE id > 3"));
    }
    archiv_ = *fall.archiv;
    ASSERT_TRUE(spiele_ein());
    EXPECT_EQ(stand().vornamen, "Xaver,");
    auto db = oeffne_datenbank(pfade(id_).datenbank, SchluesselA, Neuanlage::Verboten);
    ASSERT_TRUE(db);
    ASSERT_TRUE(migriere_schema(*db, ohne_fortschritt));
    EXPECT_EQ(lege_schueler_an(*db, spaet).value_or(std::nullopt), 13);
  }
}

// Einen Vermerk und einen Arbeitsordner, die ein lebender Prozess haelt, laesst der Start in Ruhe.
std::function<void(intern::Haltepunkt)>& beim_halt() {
  static std::function<void(intern::Haltepunkt)> tun;
  return tun;
}

TEST_F(Wiederherstellung, LaufendeWiederherstellungBleibtUnberuehrt) {
  stelle_her(Variante::Aktiv);
  bool gesehen = false;
  beim_halt() = [&](intern::Haltepunkt punkt) {
    if (punkt != intern::Haltepunkt::WiederherstellungSchritt || gesehen) return;
    gesehen = true;
    EXPECT_TRUE(fs::exists(pfade(id_).ordner / std::string(WiederherstellungsVermerk)));
    EXPECT_EQ(schliesse_wiederherstellung_ab(ablage(), id_).value(), Abschluss::Nichts);
    EXPECT_TRUE(raeume_beim_start_auf(ablage()).empty());
  };
  intern::setze_haltefunktion([](intern::Haltepunkt punkt) { beim_halt()(punkt); });
  const bool ok = spiele_ein();
  intern::setze_haltefunktion(nullptr);
  beim_halt() = nullptr;
  EXPECT_TRUE(ok);
  EXPECT_TRUE(gesehen);
  EXPECT_EQ(stand(), b());
  pruefe_ohne_reste();
}

}  // namespace
}  // namespace kadu_daten
