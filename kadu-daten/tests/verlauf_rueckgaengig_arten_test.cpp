#include "kadu-daten/verlauf/verlauf_rueckgaengig.hpp"

#include "verlauf_rueckgaengig_hilfen.hpp"

#include <algorithm>

namespace kadu_daten {
namespace {

using Ids = std::vector<std::int64_t>;

// Zwei Teilnehmer der 5a, in Sprint und Weitsprung eingeteilt und nummeriert.
class Arten : public kadu_test::MitVerlauf {
 protected:
  void SetUp() override {
    MitVerlauf::SetUp();
    anna_ = lege_an({"Anna", "Abel"});
    ben_ = lege_an({"Ben", "Berg"});
    bilde();
    sprint_ = riege(1, "5a");
    weit_ = riege(2, "5a");
    anna_sprint_ = teilnahme(anna_, sprint_);
    anna_weit_ = teilnahme(anna_, weit_);
    ben_sprint_ = teilnahme(ben_, sprint_);
    ben_weit_ = teilnahme(ben_, weit_);
  }
  Ids beide_riegen() {
    Ids ids = teilnahmen_der_riege(sprint_);
    for (const std::int64_t id : teilnahmen_der_riege(weit_)) ids.push_back(id);
    return ids;
  }
  std::int64_t anna_ = 0, ben_ = 0, sprint_ = 0, weit_ = 0;
  std::int64_t anna_sprint_ = 0, anna_weit_ = 0, ben_sprint_ = 0, ben_weit_ = 0;
};

TEST_F(Arten, ErgebnisZweiMalNurDasNeuereZuerst) {
  const std::string leer = stand();
  const std::int64_t erstes = speichere(anna_sprint_, 9.4);
  punkte(anna_sprint_, 310);
  const std::string nach_erstem = stand();
  const std::int64_t zweites = speichere(anna_sprint_, 12.0, "ELEKTRONISCH", 1);

  const std::string nach_zweitem = stand();
  EXPECT_EQ(meldung(erstes), "!Danach wurde dies noch einmal geändert. Mache zuerst die neuere Änderung rückgängig "
                             "(oder korrigiere den Wert von Hand).");
  EXPECT_EQ(stand(), nach_zweitem);
  EXPECT_EQ(rueckgaengig_am(erstes), std::nullopt);

  // Das neuere von einem Geraet im Netzwerk: Ergebnisse darf jedes Geraet zuruecknehmen.
  EXPECT_EQ(meldung(zweites, false), "Ergebnis zurückgesetzt.");
  EXPECT_EQ(stand(), nach_erstem);  // die Punkte bleiben bis zur Neuberechnung
  EXPECT_EQ(neu_berechnet_, std::vector<Ids>{teilnahmen_der_riege(sprint_)});
  EXPECT_EQ(rueckgaengig_am(zweites), std::string(kadu_test::UndoZeitpunkt));

  // Das erste war die erste Eingabe: Leistung und Punkte werden leer.
  EXPECT_EQ(meldung(erstes), "Ergebnis zurückgesetzt.");
  EXPECT_EQ(stand(), leer);
  EXPECT_EQ(meldung(erstes), "!Diese Änderung wurde schon rückgängig gemacht.");
}

TEST_F(Arten, ErgebnisVergleichtNurWasZaehlt) {
  struct Fall {
    const char* seitdem;  // SQL auf die Teilnahme ?1
    bool abgelehnt;
  };
  const Fall faelle[] = {
      {"UPDATE teilnahme SET leistung = leistung + 1e-12 WHERE id = ?1", false},
      {"UPDATE teilnahme SET leistung = leistung + 1e-6 WHERE id = ?1", true},
      {"UPDATE teilnahme SET erfasst_am = 'spaeter' WHERE id = ?1", false},
      {"UPDATE teilnahme SET ohne_sportprothese = 0 WHERE id = ?1", false},  // null gilt als 0
      {"UPDATE teilnahme SET ohne_sportprothese = 1 WHERE id = ?1", true},
      {"UPDATE teilnahme SET messmethode = 'ELEKTRONISCH' WHERE id = ?1", true},
      {"UPDATE teilnahme SET leistung = NULL WHERE id = ?1", true},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.seitdem);
    const std::int64_t e = speichere(anna_weit_, 3.25);
    ASSERT_TRUE(fuehre_sql_aus(db(), fall.seitdem, {SqlWert{anna_weit_}}));
    const std::string vorher = stand();
    const std::string m = meldung(e);
    EXPECT_EQ(m.starts_with("!Danach wurde dies noch einmal geändert."), fall.abgelehnt) << m;
    if (fall.abgelehnt) {
      EXPECT_EQ(stand(), vorher);
    }
    sql("UPDATE teilnahme SET leistung = NULL, erfasst_am = NULL, ohne_sportprothese = NULL, messmethode = 'MANUELL'");
  }
}

// Ein Ergebnis eines geloeschten Teilnehmers kommt nie in die Teilnahme eines neuen:
// seine id bekommt keine neue Teilnahme, und eine, die sie von frueher traegt (eine
// Bildung von vor den vergebenen ids), gehoert einem anderen Teilnehmer.
TEST_F(Arten, ErgebnisEinerWiedervergebenenIdWirdAbgelehnt) {
  const std::int64_t letzte = zahl("SELECT MAX(id) FROM teilnahme");
  const std::int64_t besitzer = zahl("SELECT schueler_id FROM teilnahme WHERE id = (SELECT MAX(id) FROM teilnahme)");
  speichere(letzte, 4.25);
  const std::int64_t geleert = speichere(letzte, std::nullopt);
  loesche(besitzer);
  const std::int64_t carl = lege_an({"Carl", "Czech"});
  EXPECT_GT(zahl_mit("SELECT MIN(id) FROM teilnahme WHERE schueler_id = ?1", {carl}), letzte);
  EXPECT_EQ(meldung(geleert), "!Die Teilnahme gibt es nicht mehr (Teilnehmer oder Riege wurden gelöscht).");

  sql("DELETE FROM teilnahme WHERE schueler_id = " + std::to_string(carl) + " AND riege_id = " +
      std::to_string(sprint_));
  ASSERT_TRUE(fuehre_sql_aus(db(), "INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (?1, ?2, ?3)",
                             {letzte, carl, sprint_}));
  const std::string vorher = stand();
  EXPECT_EQ(meldung(geleert), "!Die Teilnahme gibt es nicht mehr (Teilnehmer oder Riege wurden gelöscht).");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(geleert), std::nullopt);
}

TEST_F(Arten, ErgebnisOhneTeilnahme) {
  const std::int64_t e = speichere(ben_sprint_, 8.1);
  entferne(ben_sprint_);
  EXPECT_EQ(meldung(e), "!Die Teilnahme gibt es nicht mehr (Teilnehmer oder Riege wurden gelöscht).");
}

TEST_F(Arten, SchuelerAnlegen) {
  // Nach der Riegenbildung angelegt: gleich eingeteilt und nummeriert.
  const std::string vorher = stand();
  std::int64_t eintrag = 0;
  const std::int64_t carl = lege_an({"Carl", "Christ"}, &eintrag);
  ASSERT_EQ(zahl_mit("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {carl}), 2);
  EXPECT_EQ(meldung(eintrag), "Teilnehmer wieder entfernt.");
  EXPECT_EQ(stand(), vorher);
  EXPECT_TRUE(neu_berechnet_.empty());

  // Vor der Riegenbildung angelegt: die Nummer kam erst danach und haelt nicht auf.
  const std::int64_t dora = lege_an({"Dora", "Dorn", "6b"}, &eintrag);
  bilde();
  ASSERT_GT(finde_schueler(db(), dora).value()->nummer, 0);
  EXPECT_EQ(meldung(eintrag), "Teilnehmer wieder entfernt.");
  EXPECT_EQ(finde_schueler(db(), dora).value(), std::nullopt);
  EXPECT_EQ(zahl_mit("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {dora}), 0);
}

TEST_F(Arten, SchuelerAnlegenAbgelehnt) {
  std::int64_t eintrag = 0;
  const std::int64_t carl = lege_an({"Carl", "Christ"}, &eintrag);
  const std::int64_t t = teilnahme(carl, sprint_);

  speichere(t, 8.0);
  std::string vorher = stand();
  EXPECT_EQ(meldung(eintrag),
            "!Für diesen Teilnehmer sind inzwischen Ergebnisse erfasst. Lösche ihn bei Bedarf von Hand.");
  EXPECT_EQ(stand(), vorher);

  speichere(t, std::nullopt);
  aendere(carl, {"Carl", "Christ", "5b"});
  vorher = stand();
  EXPECT_EQ(meldung(eintrag), "!Die Daten dieses Teilnehmers wurden danach geändert. Lösche ihn bei Bedarf von Hand.");
  EXPECT_EQ(stand(), vorher);

  loesche(carl);
  EXPECT_EQ(meldung(eintrag), "!Dieser Teilnehmer wurde schon gelöscht.");
  EXPECT_EQ(rueckgaengig_am(eintrag), std::nullopt);
}

TEST_F(Arten, SchuelerAendernHoltEntfernteTeilnahmenZurueck) {
  speichere(anna_weit_, 3.5);
  punkte(anna_weit_, 200);
  const std::string vorher = stand();
  // Der Wechsel in die 6c nimmt die Zuordnung ohne Ergebnis weg und teilt in neue Riegen ein.
  const std::int64_t e = aendere(anna_, {"Anne", "Abel", "6c", "M", 2013});
  ASSERT_EQ(zahl_mit("SELECT COUNT(*) FROM teilnahme WHERE id = ?1", {anna_sprint_}), 0);
  const std::int64_t sprint_6c = riege(1, "6c");
  ASSERT_GT(teilnahme(anna_, sprint_6c), 0);
  // Ein eingefuehrter Teilnehmer ohne Riegen und Nummer kommt mit dem Nachfuehren dazu.
  const std::int64_t emil = fuehre_ein({"Emil", "Ernst"});

  auto ausgang = rueckgaengig(e);
  ASSERT_TRUE(ausgang) << ausgang.error().vollstaendig();
  EXPECT_EQ(ausgang->meldung, "Teilnehmerdaten zurückgesetzt.");
  // Neu berechnet: die Riege der 6c, aus der die Zuordnung wieder ging, und die der
  // zurueckgeholten.
  Ids zurueck{anna_sprint_, ben_sprint_};
  std::sort(zurueck.begin(), zurueck.end());
  EXPECT_EQ(neu_berechnet_, std::vector<Ids>{zurueck});
  EXPECT_EQ(finde_schueler(db(), emil).value()->nummer, 3);
  EXPECT_GT(teilnahme(emil, sprint_), 0);

  // Anna steht nur noch in den Riegen ihrer alten Klasse: was die Aenderung zufuegte,
  // ist fort, nur Emil und die leeren Riegen der 6c kamen dazu; sonst ist alles wie
  // vorher, Ergebnis und Punkte der behaltenen Zuordnung eingeschlossen.
  EXPECT_EQ(zahl_mit("SELECT COUNT(*) FROM teilnahme WHERE riege_id IN (SELECT id FROM riege WHERE klasse = '6c')", {}),
            0);
  ASSERT_TRUE(fuehre_sql_aus(db(), "DELETE FROM teilnahme WHERE schueler_id = ?1", {SqlWert{emil}}));
  sql("DELETE FROM riege WHERE klasse = '6c'");
  ASSERT_TRUE(fuehre_sql_aus(db(), "DELETE FROM schueler WHERE id = ?1", {SqlWert{emil}}));
  EXPECT_EQ(stand(), vorher);
}

// Eine Zuordnung der neuen Klasse mit Ergebnis bleibt beim Rueckgaengigmachen stehen.
TEST_F(Arten, SchuelerAendernBehaeltZugefuegteTeilnahmeMitErgebnis) {
  const std::int64_t e = aendere(anna_, {"Anne", "Abel", "6c", "M", 2013});
  const std::int64_t sprint_6c = riege(1, "6c");
  const std::int64_t mit_ergebnis = teilnahme(anna_, sprint_6c);
  ASSERT_GT(mit_ergebnis, 0);
  sql("UPDATE teilnahme SET leistung = 9.1 WHERE id = " + std::to_string(mit_ergebnis));
  EXPECT_EQ(meldung(e), "Teilnehmerdaten zurückgesetzt.");
  EXPECT_EQ(teilnahme(anna_, sprint_6c), mit_ergebnis);
  EXPECT_GT(teilnahme(anna_, sprint_), 0);
  EXPECT_GT(teilnahme(anna_, weit_), 0);
}

TEST_F(Arten, FehlerDesNachfuehrensRolltAllesZurueck) {
  const std::int64_t e = aendere(ben_, {"Benno", "Berg"});
  sql("UPDATE riege SET kriterien = 'kaputt' WHERE id = (SELECT MAX(id) FROM riege)");
  auto ausgang = rueckgaengig(e);
  ASSERT_FALSE(ausgang);
  EXPECT_EQ(ausgang.error().text(), "Unerwarteter Wert \"kaputt\" in riege.kriterien");
  EXPECT_EQ(finde_schueler(db(), ben_).value()->vorname, "Benno");
  EXPECT_EQ(rueckgaengig_am(e), std::nullopt);
}

TEST_F(Arten, SchuelerAendernAbgelehnt) {
  const std::int64_t e = aendere(anna_, {"Anne", "Abel"});
  // Ein anderer Teilnehmer hat inzwischen die alten Daten: die Bedingung der Tabelle lehnt ab.
  const std::int64_t zweite = lege_an({"Anna", "Abel"});
  std::string vorher = stand();
  EXPECT_EQ(meldung(e),
            "!Es gibt inzwischen einen anderen Teilnehmer mit diesen Daten (gleicher Name, Klasse und Geburtsjahr).");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(e), std::nullopt);

  loesche(zweite);
  const std::int64_t spaeter = aendere(anna_, {"Anne", "Abel", "5b"});
  vorher = stand();
  EXPECT_EQ(meldung(e), "!Danach wurde dies noch einmal geändert. Mache zuerst die neuere Änderung rückgängig (oder "
                        "korrigiere den Wert von Hand).");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(meldung(spaeter), "Teilnehmerdaten zurückgesetzt.");
  EXPECT_EQ(meldung(e), "Teilnehmerdaten zurückgesetzt.");
  EXPECT_EQ(finde_schueler(db(), anna_).value()->vorname, "Anna");

  const std::int64_t weg = aendere(ben_, {"Benno", "Berg"});
  loesche(ben_);
  EXPECT_EQ(meldung(weg), "!Dieser Teilnehmer wurde inzwischen gelöscht.");
}

TEST_F(Arten, SchuelerLoeschen) {
  speichere(anna_sprint_, 9.0);
  punkte(anna_sprint_, 300);
  speichere(anna_weit_, 3.0);
  const std::string vorher = stand();
  const std::int64_t e = loesche(anna_);

  EXPECT_EQ(meldung(e), "Teilnehmer wiederhergestellt.");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(neu_berechnet_, std::vector<Ids>{beide_riegen()});
}

TEST_F(Arten, SchuelerLoeschenNeueNummerUndFehlendeRiege) {
  const std::int64_t e = loesche(anna_);
  entferne(ben_weit_);
  ASSERT_TRUE(fuehre_sql_aus(db(), "DELETE FROM riege WHERE id = ?1", {SqlWert{weit_}}));  // nun leer
  sql("UPDATE schueler SET nummer = 1");  // Ben hat Annas Nummer

  EXPECT_EQ(meldung(e), "Teilnehmer wiederhergestellt. 1 Riegen-Zuordnung konnte nicht zurückgeholt werden, "
                        "weil es die Riege nicht mehr gibt.");
  EXPECT_EQ(finde_schueler(db(), anna_).value()->nummer, 2);  // die hoechste plus eins
  EXPECT_EQ(zahl_mit("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {anna_}), 1);
}

TEST_F(Arten, SchuelerLoeschenAbgelehnt) {
  const std::int64_t e = loesche(anna_);
  // Dieselbe Identitaet unter neuer id.
  const std::int64_t neu = lege_an({"Anna", "Abel"});
  std::string vorher = stand();
  EXPECT_EQ(meldung(e), "!Es gibt inzwischen wieder einen Teilnehmer mit gleichem Namen, gleicher Klasse und gleichem "
                        "Geburtsjahr.");
  EXPECT_EQ(stand(), vorher);
  // Eine neue Zeile bekommt die alte id nie; eine, die sie von frueher traegt, steht im Weg.
  loesche(neu);
  loesche(ben_);
  EXPECT_GT(lege_an({"Dora", "Dorn"}), neu);
  ASSERT_TRUE(fuehre_sql_aus(db(),
                             "INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                             "nummer) VALUES (?1, 'Emil', 'Ernst', '5a', 'M', 2014, 0, 0)",
                             {anna_}));
  vorher = stand();
  EXPECT_EQ(meldung(e), "!Diese Teilnehmer-Nummer ist inzwischen wieder vergeben.");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(e), std::nullopt);
}

// Nach dem Neubilden bekommt keine neue Teilnahme eine alte id: die Teilnahmen des
// geloeschten Teilnehmers fehlen mit ihren Riegen, er selbst kommt zurueck.
TEST_F(Arten, SchuelerLoeschenNachNeuerBildung) {
  const std::int64_t e = loesche(anna_);
  loesche_riegen();
  bilde();
  EXPECT_GT(teilnahme(ben_, riege(2, "5a")), anna_weit_);
  EXPECT_EQ(meldung(e), "Teilnehmer wiederhergestellt. 2 Riegen-Zuordnungen konnten nicht zurückgeholt werden, weil "
                        "es die Riege nicht mehr gibt.");
  EXPECT_EQ(zahl_mit("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {anna_}), 0);
}

// Jede Art lehnt ab, wenn eine Zeile, die zurueckkaeme, auf das stoesst, was seitdem
// entstand (hier Ids, die eine Bildung von vor den vergebenen ids neu gab): nie die
// Fehlerseite, und nichts bleibt geschrieben, auch nicht der schon eingefuegte Teilnehmer.
TEST_F(Arten, ZeilenVonFruehereAmPlatzWerdenAbgelehnt) {
  const std::string ZeilenVergeben =
      "!Seitdem wurde an derselben Stelle Neues angelegt (zum Beispiel die Riegen neu gebildet); die alten Zeilen "
      "können nicht zurückkommen. Lege sie bei Bedarf von Hand neu an.";
  const std::int64_t geloescht = loesche(anna_);
  entferne(ben_weit_);
  ASSERT_TRUE(fuehre_sql_aus(db(), "INSERT INTO teilnahme (id, schueler_id, riege_id) VALUES (?1, ?2, ?3)",
                             {anna_weit_, ben_, weit_}));
  std::string vorher = stand();
  EXPECT_EQ(meldung(geloescht), "!Seitdem wurden die Riegen neu gebildet, und die alten Riegen-Zuordnungen dieses "
                                "Teilnehmers gehören inzwischen anderen. Lege ihn bei Bedarf neu an.");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(geloescht), std::nullopt);

  // Eine Bedingung, die erst das Einfuegen selbst bemerkt: abgelehnt, alles zurueck.
  sql("CREATE TRIGGER im_weg BEFORE INSERT ON teilnahme BEGIN SELECT RAISE(ABORT, 'im Weg'); END");
  sql("DELETE FROM teilnahme WHERE id = " + std::to_string(anna_weit_));
  vorher = stand();
  EXPECT_EQ(meldung(geloescht), ZeilenVergeben);
  EXPECT_EQ(stand(), vorher);
  const std::int64_t entfernt = entferne(ben_sprint_);
  EXPECT_EQ(meldung(entfernt), ZeilenVergeben);
  EXPECT_TRUE(neu_berechnet_.empty());
}

TEST_F(Arten, EinFehlerMittendrinNimmtAllesZurueck) {
  // Der Teilnehmer ist schon eingefuegt, als das Einfuegen seiner Teilnahme scheitert
  // (kein Konflikt, ein Fehler der Engine).
  const std::int64_t e = loesche(anna_);
  sql("CREATE TABLE hilfe (x INTEGER)");
  sql("CREATE TRIGGER kaputt BEFORE INSERT ON teilnahme BEGIN INSERT INTO hilfe VALUES (1); END");
  sql("DROP TABLE hilfe");
  const std::string vorher = stand();

  auto ausgang = rueckgaengig(e);
  ASSERT_FALSE(ausgang);
  EXPECT_EQ(ausgang.error().art(), DatenFehlerArt::Sqlite);
  EXPECT_FALSE(db().in_transaktion());
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(rueckgaengig_am(e), std::nullopt);
  EXPECT_TRUE(neu_berechnet_.empty());
}

TEST_F(Arten, TeilnahmeEntfernen) {
  speichere(anna_weit_, 3.75, "MANUELL", 0);
  punkte(anna_weit_, 250);
  const std::string vorher = stand();
  const std::int64_t e = entferne(anna_weit_);

  // Das Nachfuehren hat sie wieder zugeordnet: abgelehnt, und nichts aendert sich.
  nachfuehren();
  const std::int64_t wieder = teilnahme(anna_, weit_);
  ASSERT_GT(wieder, 0);
  const std::string zugeordnet = stand();
  EXPECT_EQ(meldung(e), "!Die Zuordnung besteht inzwischen wieder.");
  EXPECT_EQ(stand(), zugeordnet);
  entferne(wieder);

  EXPECT_EQ(meldung(e), "Riegen-Zuordnung wiederhergestellt.");
  EXPECT_EQ(stand(), vorher);  // mit Ergebnis und Punkten
  EXPECT_EQ(neu_berechnet_, std::vector<Ids>{teilnahmen_der_riege(weit_)});

  const std::int64_t ben_weg = entferne(ben_sprint_);
  loesche(ben_);
  EXPECT_EQ(meldung(ben_weg), "!Teilnehmer oder Riege gibt es nicht mehr.");
}

TEST_F(Arten, RiegenLoeschen) {
  speichere(anna_sprint_, 9.2);
  punkte(anna_sprint_, 280);
  ASSERT_TRUE(fuehre_sql_aus(db(), "UPDATE riege SET abgeschlossen = 1 WHERE id = ?1", {SqlWert{sprint_}}));
  const std::string vorher = stand();
  const std::int64_t e = loesche_riegen();

  // Neu gebildete Riegen stehen im Weg.
  bilde({"klasse", "geschlecht"});
  const std::string neu = stand();
  EXPECT_EQ(meldung(e), "!Seitdem wurden neue Riegen gebildet. Lösche die neuen Riegen zuerst, wenn die alten "
                        "wiederkommen sollen.");
  EXPECT_EQ(stand(), neu);
  loesche_riegen();

  EXPECT_EQ(meldung(e), "2 Riegen wiederhergestellt.");
  EXPECT_EQ(stand(), vorher);
  EXPECT_EQ(neu_berechnet_, std::vector<Ids>{beide_riegen()});
}

TEST_F(Arten, RiegenLoeschenOhneDisziplinUndTeilnehmer) {
  const std::int64_t e = loesche_riegen();
  sql("DELETE FROM disziplin WHERE id = 2");
  loesche(ben_);
  EXPECT_EQ(meldung(e), "1 Riege wiederhergestellt. 3 Zuordnungen fehlen, weil Teilnehmer oder Disziplin "
                        "inzwischen gelöscht wurden.");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM riege"), 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM teilnahme"), 1);
  EXPECT_EQ(neu_berechnet_, std::vector<Ids>{{anna_sprint_}});
}

}  // namespace
}  // namespace kadu_daten
