#include "kadu-daten/datenbank/verbindungspool.hpp"

#include "kadu-daten/datenbank/schreibreihe.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "testhilfen/prozess.hpp"

#include "db_hilfen.hpp"

#include <sqlcipher/sqlite3.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kadu_daten {
namespace {

namespace fs = std::filesystem;
using kadu_test::SchluesselA;
using kadu_test::SchluesselB;

class Verbindungsvorrat : public kadu_test::MitDatenbank {
 protected:
  Verbindungspool pool{2};
  sqlite3* geliehen_roh() {
    auto leihe = pool.leihe(pfad(), SchluesselA);
    EXPECT_TRUE(leihe) << (leihe ? "" : leihe.error().text());
    return leihe ? (*leihe)->roh() : nullptr;
  }
  // Die Schreibverbindung, mit der eine Arbeit des Schreibdienstes lief.
  sqlite3* schreiber_roh(const std::string& schluessel = SchluesselA) {
    sqlite3* roh = nullptr;
    const auto lauf = pool.schreibe(pfad(), schluessel, Neuanlage::Verboten, [&](Verbindung& v) { roh = v.roh(); });
    EXPECT_TRUE(lauf) << (lauf ? "" : lauf.error().text());
    return roh;
  }
};

TEST_F(Verbindungsvorrat, EineZurueckgegebeneVerbindungDientDerNaechstenAnfrageHoechstensSovieleWieErlaubt) {
  sqlite3* erste = geliehen_roh();
  EXPECT_EQ(pool.freie(pfad()), 1U);
  EXPECT_EQ(geliehen_roh(), erste);

  {
    std::vector<GelieheneVerbindung> gleichzeitig;
    for (int i = 0; i < 3; ++i) {
      auto leihe = pool.leihe(pfad(), SchluesselA);
      ASSERT_TRUE(leihe);
      gleichzeitig.push_back(std::move(*leihe));
    }
    EXPECT_EQ(pool.freie(pfad()), 0U);
  }
  EXPECT_EQ(pool.freie(pfad()), 2U);
}

TEST_F(Verbindungsvorrat, WasNochSchreibtOderLiestKommtNichtZurueck) {
  {
    auto leihe = pool.leihe(pfad(), SchluesselA);
    ASSERT_TRUE(leihe);
    ASSERT_TRUE((*leihe)->fuehre_aus("BEGIN IMMEDIATE"));
  }
  EXPECT_EQ(pool.freie(pfad()), 0U);
  // Die Schreibsperre ging mit der Verbindung: eine andere schreibt sofort.
  sql("CREATE TABLE nach_abbruch (x INTEGER)");

  sqlite3_stmt* anweisung = nullptr;
  {
    auto leihe = pool.leihe(pfad(), SchluesselA);
    ASSERT_TRUE(leihe);
    ASSERT_EQ(sqlite3_prepare_v2((*leihe)->roh(), "SELECT 1", -1, &anweisung, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(pool.freie(pfad()), 0U);
  // Geschlossen ist sie erst mit der letzten Anweisung.
  sqlite3_finalize(anweisung);
  EXPECT_EQ(pool.freie(pfad()), 0U);
  geliehen_roh();
  EXPECT_EQ(pool.freie(pfad()), 1U);
}

TEST_F(Verbindungsvorrat, NachVergissUndAufEinerErsetztenDateiGiltKeineAlteVerbindung) {
  {
    auto vorher = pool.leihe(pfad(), SchluesselA);
    ASSERT_TRUE(vorher);
    pool.vergiss(pfad());
  }
  EXPECT_EQ(pool.freie(pfad()), 0U);

  geliehen_roh();
  ASSERT_EQ(pool.freie(pfad()), 1U);
  // Eine andere Datei mit anderem Inhalt tritt an die Stelle der alten.
  const fs::path neu = ordner() / "neu.db";
  {
    auto andere = testhilfen::migrierte_datenbank(neu, SchluesselA);
    ASSERT_TRUE(andere);
    ASSERT_TRUE(andere->fuehre_aus("CREATE TABLE nur_in_der_neuen (x INTEGER)"));
  }
  fs::rename(neu, pfad());
  fs::remove(ordner() / "kadu.db-wal");
  fs::remove(ordner() / "kadu.db-shm");
  auto leihe = pool.leihe(pfad(), SchluesselA);
  ASSERT_TRUE(leihe) << leihe.error().text();
  // Die alte Verbindung saehe den alten Inode: die Tabelle fehlte ihr.
  EXPECT_EQ(frage_ganzzahl(**leihe, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'nur_in_der_neuen'").value_or(-1),
            1);
}

TEST_F(Verbindungsvorrat, EinAndererSchluesselBekommtKeineOffeneVerbindung) {
  geliehen_roh();
  ASSERT_EQ(pool.freie(pfad()), 1U);
  auto falsch = pool.leihe(pfad(), SchluesselB);
  EXPECT_FALSE(falsch);
  EXPECT_EQ(pool.freie(pfad()), 0U);
  EXPECT_NE(geliehen_roh(), nullptr);
}

// Die Schreibverbindung laeuft auf dem Thread des Dienstes, bleibt von Arbeit zu Arbeit
// dieselbe und geht an keine Seite; vergiss, ein anderer Schluessel und eine ersetzte
// Datei geben eine neue.
TEST_F(Verbindungsvorrat, DieSchreibverbindungBleibtDieselbeUndGehtAnKeineSeite) {
  std::thread::id faden;
  ASSERT_TRUE(pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten,
                            [&](Verbindung&) { faden = std::this_thread::get_id(); }));
  EXPECT_NE(faden, std::this_thread::get_id());

  sqlite3* schreiber = schreiber_roh();
  ASSERT_NE(schreiber, nullptr);
  EXPECT_EQ(schreiber_roh(), schreiber);
  EXPECT_EQ(pool.freie(pfad()), 0U);
  EXPECT_NE(geliehen_roh(), schreiber);
  EXPECT_EQ(schreiber_roh(), schreiber);

  pool.vergiss(pfad());
  sqlite3* nach_vergiss = schreiber_roh();
  EXPECT_NE(nach_vergiss, nullptr);
  EXPECT_EQ(schreiber_roh(), nach_vergiss);

  bool lief = false;
  const auto falsch = pool.schreibe(pfad(), SchluesselB, Neuanlage::Verboten, [&](Verbindung&) { lief = true; });
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().art(), DatenFehlerArt::FalscherSchluessel);
  EXPECT_FALSE(lief);
}

// Wer auf einer anderen Verbindung schreibt, hat die Schreibreihe der Datei: der Dienst
// stellt sich dahinter an und sieht danach, was jener festschrieb.
TEST_F(Verbindungsvorrat, DerSchreibdienstStehtHinterAnderenSchreibernAn) {
  sql("CREATE TABLE stand (wert INTEGER)");
  auto halter = oeffne_datenbank(pfad(), SchluesselA);
  ASSERT_TRUE(halter);
  auto sperre = Transaktion::beginne(*halter);
  ASSERT_TRUE(sperre);
  ASSERT_TRUE(fuehre_sql_aus(*halter, "INSERT INTO stand VALUES (1)"));

  const auto reihe = schreibreihe_fuer(pfad());
  std::optional<std::int64_t> gesehen;
  std::thread geraet([&] {
    const auto lauf = pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung& v) {
      auto t = Transaktion::beginne(v);
      ASSERT_TRUE(t);
      gesehen = frage_ganzzahl(v, "SELECT COUNT(*) FROM stand").value_or(-1);
      ASSERT_TRUE(fuehre_sql_aus(v, "INSERT INTO stand VALUES (2)"));
      ASSERT_TRUE(t->commit());
    });
    EXPECT_TRUE(lauf);
  });
  EXPECT_TRUE(testhilfen::warte_bis([&] { return reihe->wartende() == 1; }));
  EXPECT_EQ(gesehen, std::nullopt);
  ASSERT_TRUE(sperre->commit());
  geraet.join();
  EXPECT_EQ(gesehen, 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 2);
}

// Auf voller Platte oeffnet eine Seite nur lesend; deren nur lesbaren gemeinsamen
// Speicher des WAL erbt eine Schreibverbindung, die daneben aufgeht. Behalten, koennte
// sie auch mit wieder freier Platte nie mehr schreiben.
TEST_F(Verbindungsvorrat, NebenEinerNurLesendenBleibtKeineVerbindung) {
  const kadu_test::KleinesDateisystem klein(ordner() / "klein", 512 << 10);
  if (!klein.eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
  const fs::path voll = ordner() / "klein" / "kadu.db";
  ASSERT_TRUE(testhilfen::migrierte_datenbank(voll, SchluesselA));
  int nummer = 0;
  const auto schreibe_zeile = [&] {
    std::optional<Ergebnis<std::int64_t>> geschrieben;
    const auto lauf = pool.schreibe(voll, SchluesselA, Neuanlage::Verboten, [&](Verbindung& v) {
      geschrieben = fuehre_sql_aus(v,
                                   "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, "
                                   "nummer) VALUES ('Ada', 'A', '5a', 'W', 2015 + ?1, 0, ?1)",
                                   {SqlWert{std::int64_t{++nummer}}});
    });
    EXPECT_TRUE(lauf);
    return geschrieben.value_or(fehler(DatenFehler::falscher_schluessel()));
  };
  const auto vorher = schreibe_zeile();
  ASSERT_TRUE(vorher) << vorher.error().vollstaendig();
  // Die letzte Verbindung schreibt beim Schliessen zurueck und nimmt WAL und Speicher mit:
  // auf voller Platte lassen sie sich dann nicht wieder anlegen.
  pool.vergiss(voll);
  ASSERT_TRUE(oeffne_datenbank(voll, SchluesselA));

  klein.fuelle();
  {
    auto lesend = pool.leihe(voll, SchluesselA, Neuanlage::Verboten);
    ASSERT_TRUE(lesend) << lesend.error().vollstaendig();
    ASSERT_TRUE((*lesend)->nur_lesend());
    EXPECT_FALSE(schreibe_zeile());
  }
  klein.leere();
  const auto danach = schreibe_zeile();
  EXPECT_TRUE(danach) << danach.error().vollstaendig();
  auto seite = pool.leihe(voll, SchluesselA, Neuanlage::Verboten);
  ASSERT_TRUE(seite);
  EXPECT_FALSE((*seite)->nur_lesend());
  EXPECT_EQ(frage_ganzzahl(**seite, "SELECT COUNT(*) FROM schueler").value_or(-1), 2);
}

// Ein fsync des WAL, das einmal mit EIO scheitert, und ein Checkpoint, der scheitert,
// solange `checkpoint_scheitert` steht; dazu, ob beim fsync schon festgeschrieben war.
std::atomic<int> fsync_scheitert{0};
std::atomic<bool> checkpoint_scheitert{false};
std::atomic<bool> festgeschrieben{false};
std::atomic<int> fsync_nach_festschreiben{0};
std::atomic<int> fsync_davor{0};

int vorgetaeuscht(intern::Fehlerstelle stelle) {
  if (stelle == intern::Fehlerstelle::WalWiederSichern) return checkpoint_scheitert ? EIO : 0;
  if (stelle != intern::Fehlerstelle::WalSichern) return 0;
  ++(festgeschrieben ? fsync_nach_festschreiben : fsync_davor);
  if (fsync_scheitert > 0) {
    --fsync_scheitert;
    return EIO;
  }
  return 0;
}

class GescheitertesFsync : public Verbindungsvorrat {
 protected:
  void SetUp() override {
    Verbindungsvorrat::SetUp();
    sql("CREATE TABLE stand (wert INTEGER)");
    fsync_scheitert = 0;
    checkpoint_scheitert = false;
    festgeschrieben = false;
    fsync_nach_festschreiben = 0;
    fsync_davor = 0;
    intern::setze_fehlerfunktion(vorgetaeuscht);
  }
  void TearDown() override {
    intern::setze_fehlerfunktion(nullptr);
    Verbindungsvorrat::TearDown();
  }
  // Schreibt eine Zeile auf dem Schreibdienst; `lief`: ob die Arbeit ueberhaupt lief.
  Ergebnis<void> schreibe_zeile(int wert, bool* lief = nullptr) {
    return pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&, wert](Verbindung& v) {
      if (lief != nullptr) *lief = true;
      EXPECT_TRUE(fuehre_sql_aus(v, "INSERT INTO stand VALUES (?1)", {SqlWert{std::int64_t{wert}}}));
    });
  }
  // Was nur die Datenbankdatei selbst haelt, ohne ihr WAL: das, was ein Absturz nie verliert.
  std::int64_t in_der_datei(std::string_view abfrage) {
    const fs::path kopie = ordner() / "nur-die-datei.db";
    fs::remove(kopie);
    fs::copy_file(pfad(), kopie);
    auto v = oeffne_datenbank(kopie, SchluesselA, Neuanlage::Verboten);
    EXPECT_TRUE(v) << (v ? "" : v.error().vollstaendig());
    return v ? frage_ganzzahl(*v, abfrage).value_or(-1) : -1;
  }
  fs::path wal() const { return fs::path(pfad()).concat("-wal"); }
};

// Scheitert das fsync nach dem Festschreiben, ist die Speicherung nicht bestaetigt, auch
// wenn andere den Wert schon lesen. Bevor der Dienst wieder etwas bestaetigt, steht alles
// in der Datenbankdatei selbst und das WAL ist leer; der Prozess lebt weiter.
TEST_F(GescheitertesFsync, DerStapelIstNichtGespeichertUndDieDateiWirdWiederDauerhaft) {
  ASSERT_TRUE(schreibe_zeile(1));
  fsync_scheitert = 1;
  const auto gescheitert = schreibe_zeile(2);
  ASSERT_FALSE(gescheitert);
  EXPECT_EQ(gescheitert.error().art(), DatenFehlerArt::Ungesichert);
  EXPECT_FALSE(gescheitert.error().datentraeger_voll());
  // Festgeschrieben: die Antwort sagt, dass es gilt, nur nicht sicher.
  EXPECT_TRUE(gescheitert.error().festgeschrieben());
  EXPECT_EQ(gescheitert.error().text(), GespeichertNichtSicherText);
  EXPECT_NE(gescheitert.error().diagnose().find("Input/output error"), std::string::npos) << gescheitert.error().diagnose();
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 2);  // festgeschrieben war es schon

  EXPECT_EQ(fs::file_size(wal()), 0u);
  EXPECT_EQ(in_der_datei("SELECT COUNT(*) FROM stand"), 2);
  const auto danach = schreibe_zeile(3);
  EXPECT_TRUE(danach) << danach.error().vollstaendig();
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 3);
}

// Laesst sich die Datei nicht wieder dauerhaft machen, laeuft keine Arbeit mehr auf ihr,
// und jeder Auftrag hoert, dass nichts bestaetigt ist; erst wenn es gelingt, arbeitet der
// naechste, und zwar nach dem Checkpoint.
TEST_F(GescheitertesFsync, BisDieDateiWiederDauerhaftIstWirdNichtsBestaetigt) {
  fsync_scheitert = 1;
  checkpoint_scheitert = true;
  EXPECT_FALSE(schreibe_zeile(1));
  bool lief = false;
  const auto waehrenddessen = schreibe_zeile(2, &lief);
  ASSERT_FALSE(waehrenddessen);
  EXPECT_EQ(waehrenddessen.error().art(), DatenFehlerArt::Ungesichert);
  // Nichts lief: offen, nie "gespeichert".
  EXPECT_FALSE(waehrenddessen.error().festgeschrieben());
  EXPECT_EQ(waehrenddessen.error().text(), UngesichertText);
  EXPECT_FALSE(lief);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 1);

  checkpoint_scheitert = false;
  std::optional<std::uintmax_t> wal_beim_arbeiten;
  std::int64_t datei_beim_arbeiten = -1;
  const auto wieder = pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung& v) {
    wal_beim_arbeiten = fs::file_size(wal());
    datei_beim_arbeiten = in_der_datei("SELECT COUNT(*) FROM stand");
    EXPECT_TRUE(fuehre_sql_aus(v, "INSERT INTO stand VALUES (3)"));
  });
  EXPECT_TRUE(wieder) << wieder.error().vollstaendig();
  EXPECT_EQ(wal_beim_arbeiten, 0u);
  EXPECT_EQ(datei_beim_arbeiten, 1);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 2);
}

// Fehlt das WAL nach dem Festschreiben, ist nichts gesichert: wohin ging es dann?
TEST_F(GescheitertesFsync, EinFehlendesWalNachDemFestschreibenIstEinFehler) {
  ASSERT_TRUE(schreibe_zeile(1));
  ASSERT_TRUE(pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung&) {}));
  fs::remove(wal());
  // Nur gelesen: nichts zu sichern, auch ohne WAL.
  EXPECT_TRUE(pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten,
                            [&](Verbindung& v) { EXPECT_TRUE(frage_ganzzahl(v, "SELECT COUNT(*) FROM stand")); }));
  const auto ohne_wal = schreibe_zeile(2);
  ASSERT_FALSE(ohne_wal);
  EXPECT_EQ(ohne_wal.error().art(), DatenFehlerArt::Ungesichert);
  EXPECT_NE(ohne_wal.error().diagnose().find("No such file or directory"), std::string::npos)
      << ohne_wal.error().diagnose();
}

// Eine Verbindung aus dem Vorrat, die selbst festschreibt (Formulare, Rueckgaengig,
// Importe), hoert "gespeichert" nur, wenn ihr WAL gesichert ist. Nach einem gescheiterten
// fsync bestaetigt keine Verbindung der Datei etwas, auch nicht, wenn ihr eigenes fsync
// gelaenge, und auch nicht der Schreibdienst, bis die Datei wieder dauerhaft ist: das
// versucht jede Leihe, und erst die, der es gelingt, arbeitet auf einer Datei, deren
// Inhalt ganz in der Datenbankdatei steht.
TEST_F(GescheitertesFsync, EinFestschreibenEinerSeiteIstNurGesichertBestaetigt) {
  const auto einfuegen = [&](Verbindung& v, int wert) {
    return in_transaktion(v, [&] { return fuehre_sql_aus(v, "INSERT INTO stand VALUES (?1)", {SqlWert{std::int64_t{wert}}}); });
  };
  auto erste = pool.leihe(pfad(), SchluesselA, Neuanlage::Verboten);
  ASSERT_TRUE(erste);
  ASSERT_TRUE(einfuegen(**erste, 1));
  fsync_scheitert = 1;
  checkpoint_scheitert = true;
  const auto gescheitert = einfuegen(**erste, 2);
  ASSERT_FALSE(gescheitert);
  EXPECT_EQ(gescheitert.error().art(), DatenFehlerArt::Ungesichert);
  EXPECT_EQ(gescheitert.error().text(), GespeichertNichtSicherText);
  EXPECT_NE(gescheitert.error().diagnose().find("Input/output error"), std::string::npos) << gescheitert.error().diagnose();
  EXPECT_FALSE((*erste)->in_transaktion());
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 2);  // festgeschrieben, nicht bestaetigt

  // Die Datei bleibt ungesichert: weder eine andere Verbindung noch der Dienst bestaetigt etwas.
  auto zweite = pool.leihe(pfad(), SchluesselA, Neuanlage::Verboten);
  ASSERT_TRUE(zweite);
  const auto ohne_transaktion = fuehre_sql_aus(**zweite, "INSERT INTO stand VALUES (3)");
  ASSERT_FALSE(ohne_transaktion);
  EXPECT_EQ(ohne_transaktion.error().art(), DatenFehlerArt::Ungesichert);
  EXPECT_FALSE(einfuegen(**erste, 4));
  bool lief = false;
  EXPECT_FALSE(schreibe_zeile(5, &lief));
  EXPECT_FALSE(lief);
  // Lesen geht weiter.
  EXPECT_EQ(frage_ganzzahl(**zweite, "SELECT COUNT(*) FROM stand").value_or(-1), 4);

  checkpoint_scheitert = false;
  auto dritte = pool.leihe(pfad(), SchluesselA, Neuanlage::Verboten);
  ASSERT_TRUE(dritte);
  EXPECT_EQ(fs::file_size(wal()), 0u);
  EXPECT_EQ(in_der_datei("SELECT COUNT(*) FROM stand"), 4);
  const auto danach = einfuegen(**dritte, 6);
  EXPECT_TRUE(danach) << danach.error().vollstaendig();
  EXPECT_TRUE(einfuegen(**erste, 7));
  EXPECT_TRUE(schreibe_zeile(8));
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM stand"), 7);
}

// Viele Seiten und der Schreibdienst schreiben zugleich, eines der fsync scheitert, und
// die Datei laesst sich nicht wieder dauerhaft machen: kein Festschreiben, das nach dem
// Fehler begann, wird bestaetigt, gleich auf welchem Weg, und der Prozess lebt. Wird es
// wieder dauerhaft, steht alles Bestaetigte in der Datenbankdatei selbst.
std::atomic<int> syncs_bis_zum_fehler{0};
std::atomic<bool> fehler_geschehen{false};
int scheitert_beim_zwanzigsten(intern::Fehlerstelle stelle) {
  if (stelle == intern::Fehlerstelle::WalWiederSichern) return checkpoint_scheitert ? EIO : 0;
  if (stelle != intern::Fehlerstelle::WalSichern || syncs_bis_zum_fehler.fetch_sub(1) != 1) return 0;
  fehler_geschehen = true;
  return EIO;
}

TEST_F(GescheitertesFsync, NachDemFehlerBestaetigtKeinSchreiberEtwasGleichzeitig) {
  syncs_bis_zum_fehler = 20;
  fehler_geschehen = false;
  checkpoint_scheitert = true;
  intern::setze_fehlerfunktion(scheitert_beim_zwanzigsten);
  struct Zaehler {
    std::atomic<int> bestaetigt_nach_dem_fehler{0};
    std::atomic<int> abgelehnt{0};
    std::mutex sperre;
    std::vector<int> bestaetigt;
  } z;
  const auto schreiber = [&](int nummer, bool seite) {
    for (int i = 0; i < 40; ++i) {
      const int wert = nummer * 1000 + i;
      const bool danach = fehler_geschehen.load();
      Ergebnis<void> lauf;
      if (seite) {
        auto v = pool.leihe(pfad(), SchluesselA, Neuanlage::Verboten);
        ASSERT_TRUE(v);
        auto eingefuegt = in_transaktion(**v, [&] {
          return fuehre_sql_aus(**v, "INSERT INTO stand VALUES (?1)", {SqlWert{std::int64_t{wert}}});
        });
        if (!eingefuegt) lauf = fehler(eingefuegt.error());
      } else {
        std::optional<DatenFehler> innen;
        lauf = pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung& v) {
          if (auto f = fuehre_sql_aus(v, "INSERT INTO stand VALUES (?1)", {SqlWert{std::int64_t{wert}}}); !f) {
            innen = f.error();
          }
        });
        if (lauf && innen) lauf = fehler(*innen);
      }
      if (lauf) {
        if (danach) ++z.bestaetigt_nach_dem_fehler;
        const std::lock_guard halten(z.sperre);
        z.bestaetigt.push_back(wert);
      } else {
        ASSERT_EQ(lauf.error().art(), DatenFehlerArt::Ungesichert) << lauf.error().vollstaendig();
        ++z.abgelehnt;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int n = 1; n <= 6; ++n) threads.emplace_back(schreiber, n, n % 2 == 0);
  }
  EXPECT_TRUE(fehler_geschehen.load());
  EXPECT_EQ(z.bestaetigt_nach_dem_fehler.load(), 0);
  EXPECT_GT(z.abgelehnt.load(), 0);

  checkpoint_scheitert = false;
  ASSERT_TRUE(pool.leihe(pfad(), SchluesselA, Neuanlage::Verboten));
  EXPECT_EQ(fs::file_size(wal()), 0u);
  for (const int wert : z.bestaetigt) {
    EXPECT_EQ(in_der_datei("SELECT COUNT(*) FROM stand WHERE wert = " + std::to_string(wert)), 1) << wert;
  }
}

// Ein Auftrag, der nichts festschrieb (eine Ablehnung), behaelt seine Antwort, auch wenn
// das fsync seines Stapels scheitert; der, der schrieb, hoert Ungesichert.
TEST_F(GescheitertesFsync, WerImGescheitertenStapelNichtsSchriebBehaeltSeineAntwort) {
  ASSERT_TRUE(schreibe_zeile(1));
  fsync_scheitert = 1;
  Ergebnis<void> schreibend, lesend;
  std::int64_t gelesen = -1;
  {
    std::atomic<bool> haelt{false};
    // Haelt den Dienst, bis beide Auftraege auf denselben naechsten Stapel warten.
    std::jthread halter([&] {
      EXPECT_TRUE(pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung&) {
        haelt = true;
        EXPECT_TRUE(testhilfen::warte_bis([&] { return pool.wartende() == 2; }));
      }));
    });
    ASSERT_TRUE(testhilfen::warte_bis([&] { return haelt.load(); }));
    std::jthread a([&] { schreibend = schreibe_zeile(2); });
    std::jthread b([&] {
      lesend = pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten,
                             [&](Verbindung& v) { gelesen = frage_ganzzahl(v, "SELECT COUNT(*) FROM stand").value_or(-1); });
    });
  }
  ASSERT_FALSE(schreibend);
  EXPECT_EQ(schreibend.error().art(), DatenFehlerArt::Ungesichert);
  EXPECT_TRUE(lesend) << lesend.error().vollstaendig();
  EXPECT_GE(gelesen, 1);
}

// Ein verschachteltes schreibe sichert sein WAL erst, nachdem seine Arbeit festschrieb.
TEST_F(GescheitertesFsync, VerschachteltSichertDasFsyncNachDemFestschreiben) {
  const auto lauf = pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung&) {
    const auto innen = pool.schreibe(pfad(), SchluesselA, Neuanlage::Verboten, [&](Verbindung& v) {
      EXPECT_TRUE(fuehre_sql_aus(v, "INSERT INTO stand VALUES (1)"));
      festgeschrieben = true;
    });
    EXPECT_TRUE(innen);
    EXPECT_EQ(fsync_nach_festschreiben.load(), 1);
  });
  EXPECT_TRUE(lauf);
  EXPECT_EQ(fsync_davor.load(), 0);
}

}  // namespace
}  // namespace kadu_daten
