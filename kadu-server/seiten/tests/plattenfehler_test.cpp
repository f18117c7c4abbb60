// Jeder Weg, der schreibt, unter einem Datentraeger, der nichts sicher annimmt: der
// Server des Programms laeuft als eigener Prozess, unter ihm scheitern fsync und
// fdatasync dort, wo das System sie wirklich ausfuehrt (vorgeladene Bibliothek, auch das
// fsync, das die Engine beim Festschreiben selbst macht), oder der Datenordner ist voll.
// Jede Zeile der Tabelle prueft ueber echtes HTTP Status und deutschen Text der Antwort
// und nach dem Heilen und einem frischen Oeffnen der Datenbank, dass gilt, was die
// Antwort sagte: bestaetigt oder "gespeichert, aber nicht sicher" ist gespeichert, "voll"
// ist es nicht.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/tests/test_hilfen.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/regelwerke/eingebettet.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/seiten/tests/schueler_import_hilfen.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"
#include "testhilfen/auslassung.hpp"
#include "testhilfen/seitenclient.hpp"

// Sends each writing request of the program to a real server process while its disk refuses syncs
// or is full, and compares the reply with what is stored afterwards. The fixture fills a data
// folder, starts the child process and keeps the ids that requests and checks share. Each case
// then runs in a fixed order: optional first write, preparation, failure, action, judging the
// reply, healing, ending the server, reopening the database in the test process. A control file is
// the switch between the test and the library preloaded into the server. The table holds the
// expected statement per request and failure.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testclient::Antwort;
using rahmen_test::enthaelt;
using testclient::enthaelt;
using testclient::Seitenclient;

// Der Testserver der Browsertests als Kindprozess, mit dem vorgeladenen Plattenfehler,
// gesteuert ueber `steuerdatei`. Er endet, wenn sein stdin zugeht.
class Kindserver {
 public:
  // Returns only after the child has written its first line or closed its output, so port() is
  // final once the object exists.
  Kindserver(const fs::path& datenordner, const fs::path& steuerdatei, const fs::path& fehlerausgabe) {
    int ein[2], aus[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited the write end
    // of its own stdin, it would never see the end of input and beenden() would wait forever.
    if (::pipe2(ein, O_CLOEXEC) != 0 || ::pipe2(aus, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> umgebung;
    std::string asan = "verify_asan_link_order=0";
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view eintrag(*e);
      if (eintrag.starts_with("ASAN_OPTIONS=")) {
        // 13 is the length of "ASAN_OPTIONS=". Options already set are kept in front:
        // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
        asan = std::string(eintrag.substr(13)) + ":" + asan;
      } else if (!eintrag.starts_with("LD_PRELOAD=") && !eintrag.starts_with("KADU_PLATTENFEHLER=")) {
        // The two names set below are left out of the inherited entries, otherwise they could
        // appear twice with different values.
        umgebung.emplace_back(eintrag);
      }
    }
    // Vorgeladen laeuft die Bibliothek vor der Laufzeit des Sanitizers; das duldet er so.
    umgebung.push_back("ASAN_OPTIONS=" + asan);
    umgebung.push_back(std::string("LD_PRELOAD=") + KADU_PLATTENFEHLER_BIBLIOTHEK);
    umgebung.push_back("KADU_PLATTENFEHLER=" + steuerdatei.string());
    std::vector<char*> envp;
    // envp points into the strings of umgebung, so the list must be complete before this loop and
    // stay unchanged until posix_spawn has returned. A later push_back could move the strings.
    for (auto& e : umgebung) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv needs writable character pointers, hence local copies that outlive the spawn call.
    std::string programm = KADU_TESTSERVER, ordner = datenordner.string();
    char* argv[] = {programm.data(), ordner.data(), nullptr};

    posix_spawn_file_actions_t aktionen;
    posix_spawn_file_actions_init(&aktionen);
    // The duplicates on 0 and 1 do not carry the close-on-exec flag, so exactly these ends reach
    // the program while the original descriptors close.
    posix_spawn_file_actions_adddup2(&aktionen, ein[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&aktionen, aus[1], STDOUT_FILENO);
    // Error output goes to a file instead of a pipe: nobody has to drain it, and SetUp can show it
    // when the start fails.
    posix_spawn_file_actions_addopen(&aktionen, STDERR_FILENO, fehlerausgabe.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // posix_spawn returns the error number itself and does not report through errno, so zero is
    // the only success.
    const int gestartet = ::posix_spawn(&pid_, programm.c_str(), &aktionen, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&aktionen);
    ::close(ein[0]);
    ::close(aus[1]);
    // The write end stays open for the life of the child; closing it is the signal to stop.
    stdin_ = ein[1];
    if (gestartet != 0) {
      ::close(aus[0]);
      throw std::runtime_error("Testserver nicht gestartet");
    }
    // Bis er seinen Port nennt; endet er vorher, bleibt der Port 0.
    std::string gelesen;
    // Reads one byte at a time and stops at the first newline. If the child ends early, read
    // returns 0, which works only because the parent has already closed its own copy of the write
    // end.
    char zeichen;
    while (!gelesen.ends_with('\n') && ::read(aus[0], &zeichen, 1) == 1) gelesen += zeichen;
    ::close(aus[0]);
    // "PORT 54321\n" leaves "54321\n" after five characters, and stoi stops at the newline. Any
    // other first line leaves the port at 0.
    if (gelesen.starts_with("PORT ")) port_ = static_cast<std::uint16_t>(std::stoi(gelesen.substr(5)));
  }
  // The test may already have called beenden(); a second call finds both fields reset and does
  // nothing.
  ~Kindserver() { beenden(); }
  // A copy would close the same descriptor and wait for the same process a second time.
  Kindserver(const Kindserver&) = delete;
  Kindserver& operator=(const Kindserver&) = delete;

  std::uint16_t port() const { return port_; }
  // Schliesst stdin und wartet, bis der Prozess weg ist.
  void beenden() {
    // The exchange marks the descriptor as closed before anything else, so a number the system has
    // since reused is not closed by a second call.
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
    if (pid_ > 0) {
      int status = 0;
      // Waits again only when a signal interrupted the call; any other error ends the loop. The
      // wait must block, because the test opens the database itself right afterwards.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // Keeps a second call from waiting for a process number that is no longer ours.
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  // -1 means there is nothing to close.
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

// Was der Datentraeger verweigert. Vor jeder ausser den "NeuesWal" hat der Server schon
// einmal geschrieben, wie im Betrieb: sein WAL steht dann samt Ordnereintrag auf der
// Platte. Ein neues WAL (das erste Schreiben nach dem Start) synct die Engine beim
// Festschreiben selbst (SQLITE_IOERR_FSYNC), und es braucht das fsync seines Ordners,
// sonst geht es bei einem Stromausfall mitsamt allem darin verloren.
enum class Stoerung { WalSyncNeuesWal, WalSync, OrdnerSyncNeuesWal, OrdnerSync, VollePlatte };
// The enum value serves as index into Zeile::erwartet, so this order must equal that of the enum.
// The size of this array also sets the length of each expectation list; an entry left out there
// would silently become Gespeichert, the value 0.
constexpr Stoerung AlleStoerungen[] = {Stoerung::WalSyncNeuesWal, Stoerung::WalSync, Stoerung::OrdnerSyncNeuesWal,
                                       Stoerung::OrdnerSync, Stoerung::VollePlatte};

// The result becomes part of the test name, so it may hold only letters, digits and underscores.
std::string name_von(Stoerung s) {
  switch (s) {
    case Stoerung::WalSyncNeuesWal: return "WalSyncNeuesWal";
    case Stoerung::WalSync: return "WalSync";
    case Stoerung::OrdnerSyncNeuesWal: return "OrdnerSyncNeuesWal";
    case Stoerung::OrdnerSync: return "OrdnerSync";
    case Stoerung::VollePlatte: return "VollePlatte";
  }
  return "?";
}

// Was eine Antwort sagt.
enum class Aussage {
  Gespeichert,      // bestaetigt (2xx, 302 ohne Meldung des Datentraegers)
  NichtSicher,      // 503: gespeichert, aber nicht sicher
  NichtBestaetigt,  // 503: ob es gilt, steht nicht fest
  Voll,             // 507: nichts gespeichert
  Abgelehnt,        // ohne Sicherung davor nicht ausgefuehrt
  Anderes,
};

// Lets failed comparisons print a word instead of a number. Namen is indexed by the enum value and
// must follow its order: Voll is 3 and gives Namen[3].
std::ostream& operator<<(std::ostream& aus, Aussage a) {
  constexpr const char* Namen[] = {"Gespeichert", "NichtSicher", "NichtBestaetigt", "Voll", "Abgelehnt", "Anderes"};
  return aus << Namen[static_cast<int>(a)];
}

// Die Datenbank und der Datenordner nach dem Heilen, frisch geoeffnet.
struct Nachher {
  // Only references: the object must not outlive the connection, the folder access and the id it
  // was built from.
  kadu_daten::Verbindung& db;
  const kadu_daten::Datenablage& ablage;
  const std::string& id;

  // A failing query is reported as a test failure and gives -1, which matches neither of the
  // counts 0 and 1 that the checks compare with.
  std::int64_t zahl(std::string_view sql, std::initializer_list<kadu_daten::SqlWert> werte = {}) const {
    auto wert = kadu_daten::frage_ganzzahl(db, sql, werte);
    EXPECT_TRUE(wert) << sql << ": " << (wert ? "" : wert.error().text());
    return wert.value_or(-1);
  }
  // Die Leistung einer Teilnahme in Hundertsteln, ohne Leistung -1.
  std::int64_t leistung(std::int64_t teilnahme) const {
    // Whole hundredths avoid comparing floating point values: 3.4 becomes 340 and 3.1 becomes 310,
    // while NULL passes through ROUND and CAST and ends as -1.
    return zahl("SELECT COALESCE(CAST(ROUND(leistung * 100) AS INTEGER), -1) FROM teilnahme WHERE id = ?1",
                {teilnahme});
  }
};

// Die Zeilen, die ein Test vorher anlegt.
struct Bestand {
  // id is the active event, whose database is opened again at the end; zweite is the inactive one
  // that can be switched to or deleted.
  std::string id, zweite;
  // Row ids of the four pupils. Clara starts without a participation, which the check for forming
  // groups depends on.
  std::int64_t anna = 0, berta = 0, clara = 0, frida = 0;
  // Row ids of their participations. Frida's is kept for the first write in anlaufen(), so that
  // write leaves Anna's and Berta's values as they were.
  std::int64_t anna_weit = 0, berta_weit = 0, frida_weit = 0;
};

// One writing request with everything needed to run and judge it. The test calls vorbereiten,
// aktion and gespeichert in this order, with the failure starting between the first two and healed
// before the third.
struct Zeile {
  const char* name;
  const char* quelle;
  // Vor der Stoerung, etwa ein Upload oder ein Eintrag im Verlauf; gibt, was die Aktion sendet.
  std::function<testclient::Paare(Seitenclient&, const Bestand&)> vorbereiten;
  // Receives what vorbereiten returned, so a form fetched on the intact disk can be sent on the
  // failing one.
  std::function<Antwort(Seitenclient&, const Bestand&, const testclient::Paare&)> aktion;
  // Ob die Aenderung nach dem Heilen gilt.
  std::function<bool(const Nachher&, const Bestand&)> gespeichert;
  // Was die Antwort sagen muss, je Stoerung in der Reihenfolge von AlleStoerungen.
  Aussage erwartet[std::size(AlleStoerungen)];
};

std::string id_text(std::int64_t id) { return std::to_string(id); }

testclient::Paare ohne_vorbereitung(Seitenclient&, const Bestand&) { return {}; }

// The 3 in the path is the number of the group that fuelle_datenbank creates. The field with the
// original value carries 3,10, equal to the 3.1 stored there.
Antwort riegenformular(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/erfassung/3", {{"leistung_" + id_text(b.anna_weit), "3,40"},
                                 {"leistung_orig_" + id_text(b.anna_weit), "3,10"},
                                 {"aktion", "speichern"}});
}
// For id 7 the body reads {"teilnahme_id": "7", "wert": "3,40"}: the id travels as a string and
// the value with a decimal comma.
Antwort autosave(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post_json("/erfassung/3/autosave", R"({"teilnahme_id": ")" + id_text(b.anna_weit) + R"(", "wert": "3,40"})");
}
// Changes the same participation to the same value through the pupil's page, so anna_340 can judge
// all three ways of entering a result.
Antwort ergebnisformular(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/schueler/" + id_text(b.anna) + "/ergebnisse",
                {{"leistung_" + id_text(b.anna_weit), "3,40"}, {"leistung_orig_" + id_text(b.anna_weit), "3,10"}});
}
// The stored value starts at 310, so 340 can only come from the action.
bool anna_340(const Nachher& n, const Bestand& b) { return n.leistung(b.anna_weit) == 340; }

Antwort anlegen(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post("/schueler/neu", {{"vorname", "Dora"},
                                  {"nachname", "Neu"},
                                  {"klasse", "5a"},
                                  {"geschlecht", "w"},
                                  {"geburtsjahr", "2015"}});
}
// Nobody is called Dora beforehand. Exactly one row is required, so a pupil created twice fails as
// well.
bool dora_da(const Nachher& n, const Bestand&) {
  return n.zahl("SELECT COUNT(*) FROM schueler WHERE vorname = 'Dora'") == 1;
}
// Sends the complete form although only the class moves from 5a to 5b, which is the one field
// anna_5b looks at.
Antwort bearbeiten(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/schueler/" + id_text(b.anna) + "/bearbeiten", {{"vorname", "Anna"},
                                                                  {"nachname", "Müller"},
                                                                  {"klasse", "5b"},
                                                                  {"geschlecht", "w"},
                                                                  {"geburtsjahr", "2015"}});
}
bool anna_5b(const Nachher& n, const Bestand& b) {
  return n.zahl("SELECT COUNT(*) FROM schueler WHERE id = ?1 AND klasse = '5b'", {b.anna}) == 1;
}
Antwort loeschen(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/schueler/" + id_text(b.berta) + "/loeschen", {{"bestaetigung", "schueler-loeschen"}});
}
bool berta_weg(const Nachher& n, const Bestand& b) {
  return n.zahl("SELECT COUNT(*) FROM schueler WHERE id = ?1", {b.berta}) == 0;
}
// Removes only Berta's participation, not Berta; teilnahme_weg therefore looks for the
// participation row.
Antwort teilnahme_entfernen(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/schueler/" + id_text(b.berta) + "/teilnahme/" + id_text(b.berta_weit) + "/entfernen");
}
bool teilnahme_weg(const Nachher& n, const Bestand& b) {
  return n.zahl("SELECT COUNT(*) FROM teilnahme WHERE id = ?1", {b.berta_weit}) == 0;
}

// Das Formular der Vorschau, wie der Browser es sendet.
testclient::Paare hochladen(Seitenclient& c, const Bestand&) {
  // Runs before the failure starts, so only the import that follows meets the failing disk.
  const auto vorschau = import_test::hochladen(
      c, "liste.csv", "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr\nEmil;Import;5a;w;2015\n");
  // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(vorschau.status, 200) << vorschau;
  return import_test::formular_von(vorschau.koerper, import_test::ImportPfad);
}
Antwort importieren(Seitenclient& c, const Bestand&, const testclient::Paare& formular) {
  return c.post(std::string(import_test::ImportPfad), formular);
}
bool emil_da(const Nachher& n, const Bestand&) {
  return n.zahl("SELECT COUNT(*) FROM schueler WHERE vorname = 'Emil'") == 1;
}
// Importiert, solange die Platte annimmt, eine Zeile ohne Geschlecht; gibt das Formular
// der Ergebnisseite mit dem nachgetragenen.
testclient::Paare importiert_ohne_geschlecht(Seitenclient& c, const Bestand&) {
  // The empty field between the two semicolons after 5a is the missing gender that brings up the
  // correction form.
  const auto vorschau = import_test::hochladen(
      c, "liste.csv", "Vorname;Nachname;Klasse;Geschlecht;Geburtsjahr\nGerd;Korrektur;5a;;2015\n");
  EXPECT_EQ(vorschau.status, 200) << vorschau;
  const auto ergebnis =
      c.post(std::string(import_test::ImportPfad), import_test::formular_von(vorschau.koerper, import_test::ImportPfad));
  EXPECT_EQ(ergebnis.status, 200) << ergebnis;
  auto korrektur = import_test::formular_von(ergebnis.koerper, import_test::KorrekturPfad);
  // Gerd stands in the second line of the uploaded file, after the header.
  import_test::setze(korrektur, "zeile_2_geschlecht", "m");
  return korrektur;
}
Antwort korrigieren(Seitenclient& c, const Bestand&, const testclient::Paare& formular) {
  return c.post(std::string(import_test::KorrekturPfad), formular);
}
// Relies on the first import leaving Gerd out: with a full disk the table expects that he is still
// missing.
bool gerd_da(const Nachher& n, const Bestand&) {
  return n.zahl("SELECT COUNT(*) FROM schueler WHERE vorname = 'Gerd'") == 1;
}

Antwort riegen_bilden(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post("/veranstaltung/riegen-bilden", {{"kriterien", "klasse"}});
}
// Clara has no participation at the start, so one row shows that the new groups include her.
bool clara_eingeteilt(const Nachher& n, const Bestand& b) {
  return n.zahl("SELECT COUNT(*) FROM teilnahme WHERE schueler_id = ?1", {b.clara}) == 1;
}
Antwort riegen_loeschen(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post("/veranstaltung/riegen-loeschen", {{"bestaetigung", "riegen-loeschen"}});
}
// Also has to recognise the refused case: the group from fuelle_datenbank must then still be
// there.
bool keine_riegen(const Nachher& n, const Bestand&) { return n.zahl("SELECT COUNT(*) FROM riege") == 0; }

// Ein Eintrag im Verlauf, solange die Platte noch annimmt.
testclient::Paare eintrag_im_verlauf(Seitenclient& c, const Bestand& b) {
  // Moves Anna from 3,10 to 3,20. Undoing leads back to 310, while a refused undo leaves 320, so
  // the check can tell the two apart.
  const auto gespeichert = c.post_json("/erfassung/3/autosave",
                                       R"({"teilnahme_id": ")" + id_text(b.anna_weit) + R"(", "wert": "3,20"})");
  EXPECT_EQ(gespeichert.status, 200) << gespeichert;
  return {};
}
// Der juengste Eintrag, wie die Seite des Verlaufs ihn anbietet.
Antwort rueckgaengig(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  // This page is fetched while the disk is already failing, so reading has to work even then.
  const auto verlauf = c.get("/verlauf");
  EXPECT_EQ(verlauf.status, 200) << verlauf;
  static const std::regex ziel(R"re(action="/verlauf/(\d+)/rueckgaengig")re");
  // The largest id wins, whatever order the page lists the entries in: 4 and 7 give 7. Frida's
  // entry from anlaufen() may be listed too and is older. Without a match the id stays 0.
  std::int64_t juengster = 0;
  for (auto t = std::sregex_iterator(verlauf.koerper.begin(), verlauf.koerper.end(), ziel); t != std::sregex_iterator();
       ++t) {
    juengster = std::max<std::int64_t>(juengster, std::stoll((*t)[1]));
  }
  return c.post("/verlauf/" + id_text(juengster) + "/rueckgaengig");
}
bool anna_310(const Nachher& n, const Bestand& b) { return n.leistung(b.anna_weit) == 310; }
Antwort leistungsdaten_loeschen(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post("/veranstaltung/leistungsdaten-loeschen", {{"bestaetigung", "leistungsdaten-loeschen"}});
}
// -1 is what leistung() gives for NULL, so the value must be gone and not merely changed.
bool anna_ohne_leistung(const Nachher& n, const Bestand& b) { return n.leistung(b.anna_weit) == -1; }

Antwort veranstaltung_anlegen(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post("/veranstaltungen/neu", {{"veranstaltungsname", "Herbstfest"}});
}
bool herbstfest_da(const Nachher& n, const Bestand&) {
  auto liste = kadu_daten::liste_veranstaltungen(n.ablage);
  EXPECT_TRUE(liste) << (liste ? "" : liste.error().text());
  // After an error the loop runs over an empty list and the function returns false; the error
  // itself has already been reported above.
  for (const auto& e : liste.value_or(std::vector<kadu_daten::JsonWert>{})) {
    if (e.value("name", "") == "Herbstfest") return true;
  }
  return false;
}
Antwort einstellungen(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post("/veranstaltung/speichern", {{"veranstalter", "Grundschule Nord"}});
}
// The setting is looked up in the configuration file, not the database, which is why the table
// expects both WAL failures to leave this row untouched.
bool veranstalter_nord(const Nachher& n, const Bestand& b) {
  auto pfade = kadu_daten::veranstaltungs_pfade(n.ablage, b.id);
  return pfade && testhilfen::lies(pfade->konfiguration).contains("Grundschule Nord");
}
Antwort wechseln(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/veranstaltungen/" + b.zweite + "/wechseln");
}
// An unreadable active event becomes an empty text and so does not equal the id of the second
// event.
bool zweite_aktiv(const Nachher& n, const Bestand& b) {
  return kadu_daten::aktive_veranstaltung(n.ablage).value_or("") == b.zweite;
}
// Deletes the second event, because the test still has to open the database of the first one at
// the end.
Antwort veranstaltung_loeschen(Seitenclient& c, const Bestand& b, const testclient::Paare&) {
  return c.post("/veranstaltungen/" + b.zweite + "/loeschen", {{"bestaetigung", "veranstaltung-loeschen"}});
}
bool zweite_weg(const Nachher& n, const Bestand& b) {
  auto liste = kadu_daten::liste_veranstaltungen(n.ablage);
  for (const auto& e : liste.value_or(std::vector<kadu_daten::JsonWert>{})) {
    if (e.value("id", "") == b.zweite) return false;
  }
  return true;
}
// The double underscores separate the levels: teilnahme__name__x ends up as teilnahme, name, x in
// the layout file, and "12,5" as the number 12.5.
Antwort urkundenlayout(Seitenclient& c, const Bestand&, const testclient::Paare&) {
  return c.post_multipart("/urkunden/layout", {{"teilnahme__name__x", "12,5"}, {"aktion", "speichern"}});
}
bool layout_125(const Nachher& n, const Bestand& b) {
  auto pfade = kadu_daten::veranstaltungs_pfade(n.ablage, b.id);
  if (!pfade) return false;
  // Parsing without exceptions turns a missing or broken layout into a discarded value, which
  // counts as not stored. A missing key gives null, which is not 12.5 either.
  auto layout = nlohmann::json::parse(testhilfen::lies(pfade->urkunden_layout), nullptr, false);
  return !layout.is_discarded() && layout["teilnahme"]["name"]["x"] == 12.5;
}

// Both are loopback addresses, so one machine can play two devices; they differ for the server
// only in the address the request comes from.
constexpr const char* Haupt = "127.0.0.1";
constexpr const char* Station = "127.0.0.2";
using enum Aussage;

// Die Tabelle: jeder Weg, der schreibt (ohne Netzwerk und PIN), von jedem Geraet, das ihn darf.
const std::vector<Zeile>& tabelle() {
  // Built on first use, which is already when the cases are registered. Rows that write to the
  // database expect Gespeichert for OrdnerSync, since an existing WAL needs no further folder
  // sync. Rows that write plain files behave the other way round: WAL failures do not reach them,
  // folder failures do. The two Abgelehnt rows need a backup first, which none of the five
  // failures lets through.
  static const std::vector<Zeile> zeilen = {
      // Name, Geraet, vorher, Aktion, gilt danach; erwartet je Stoerung: WalSyncNeuesWal, WalSync,
      // OrdnerSyncNeuesWal, OrdnerSync, VollePlatte.
      {"RiegenformularStation", Station, ohne_vorbereitung, riegenformular, anna_340,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"RiegenformularHauptrechner", Haupt, ohne_vorbereitung, riegenformular, anna_340,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"AutomatischesSpeichernStation", Station, ohne_vorbereitung, autosave, anna_340,
       {NichtBestaetigt, NichtBestaetigt, NichtBestaetigt, Gespeichert, Voll}},
      {"ErgebnisformularStation", Station, ohne_vorbereitung, ergebnisformular, anna_340,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"ErgebnisformularHauptrechner", Haupt, ohne_vorbereitung, ergebnisformular, anna_340,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnehmerAnlegenStation", Station, ohne_vorbereitung, anlegen, dora_da,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnehmerAnlegenHauptrechner", Haupt, ohne_vorbereitung, anlegen, dora_da,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnehmerBearbeitenStation", Station, ohne_vorbereitung, bearbeiten, anna_5b,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnehmerBearbeitenHauptrechner", Haupt, ohne_vorbereitung, bearbeiten, anna_5b,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnehmerLoeschenStation", Station, ohne_vorbereitung, loeschen, berta_weg,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnehmerLoeschenHauptrechner", Haupt, ohne_vorbereitung, loeschen, berta_weg,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"TeilnahmeEntfernenStation", Station, ohne_vorbereitung, teilnahme_entfernen, teilnahme_weg,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"Teilnehmerimport", Haupt, hochladen, importieren, emil_da,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"Importkorrektur", Haupt, importiert_ohne_geschlecht, korrigieren, gerd_da,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"RiegenBilden", Haupt, ohne_vorbereitung, riegen_bilden, clara_eingeteilt,
       {NichtBestaetigt, NichtSicher, NichtSicher, Gespeichert, Voll}},
      {"AlleRiegenLoeschen", Haupt, ohne_vorbereitung, riegen_loeschen, keine_riegen,
       {Abgelehnt, Abgelehnt, Abgelehnt, Abgelehnt, Abgelehnt}},
      // Der Eintrag im Verlauf davor schreibt schon: danach ist auch ein neues WAL im Ordner gesichert.
      {"Rueckgaengig", Haupt, eintrag_im_verlauf, rueckgaengig, anna_310,
       {NichtSicher, NichtSicher, Gespeichert, Gespeichert, Voll}},
      {"LeistungsdatenLoeschen", Haupt, ohne_vorbereitung, leistungsdaten_loeschen, anna_ohne_leistung,
       {Abgelehnt, Abgelehnt, Abgelehnt, Abgelehnt, Abgelehnt}},
      {"VeranstaltungAnlegen", Haupt, ohne_vorbereitung, veranstaltung_anlegen, herbstfest_da,
       {NichtBestaetigt, NichtBestaetigt, NichtBestaetigt, NichtBestaetigt, Voll}},
      {"Einstellungen", Haupt, ohne_vorbereitung, einstellungen, veranstalter_nord,
       {Gespeichert, Gespeichert, NichtSicher, NichtSicher, Voll}},
      {"VeranstaltungWechseln", Haupt, ohne_vorbereitung, wechseln, zweite_aktiv,
       {Gespeichert, Gespeichert, NichtSicher, NichtSicher, Voll}},
      {"VeranstaltungLoeschen", Haupt, ohne_vorbereitung, veranstaltung_loeschen, zweite_weg,
       {Gespeichert, Gespeichert, NichtBestaetigt, NichtBestaetigt, Voll}},
      {"Urkundenlayout", Haupt, ohne_vorbereitung, urkundenlayout, layout_125,
       {Gespeichert, Gespeichert, NichtSicher, NichtSicher, Voll}},
  };
  return zeilen;
}

// Holds an index instead of a copy of the row, so a case stays small and its row can be looked up
// in tabelle() at any time.
struct Fall {
  Stoerung stoerung;
  std::size_t zeile;
};
// googletest finds this overload through the argument type; without it a failure would print the
// raw bytes of the case.
void PrintTo(const Fall& f, std::ostream* aus) { *aus << name_von(f.stoerung) << " " << tabelle()[f.zeile].name; }

class Plattenfehler : public rahmen_test::Datenordner, public testing::WithParamInterface<Fall> {
 protected:
  // The order is binding: the small file system has to cover the data folder before the first file
  // is written there, and the server may start only once all data is in place.
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    // mkdtemp replaces the six X in place, hence a writable string. The control folder lies
    // outside the data folder, so a full disk cannot block the switch.
    std::string muster = (fs::temp_directory_path() / "kadu-steuerung-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    steuerordner_ = muster;
    // Empty content means no failure and has to be there before the server starts.
    testhilfen::schreibe(steuerdatei(), "");
    if (GetParam().stoerung == Stoerung::VollePlatte) {
      // 16 << 20 is 16777216 bytes, that is 16 MiB: room for the test data, yet quick to fill.
      klein_ = std::make_unique<kadu_test::KleinesDateisystem>(ordner(), 16 << 20);
      if (!klein_->eingehaengt()) KADU_AUSLASSEN("tmpfs laesst sich hier nicht einhaengen");
    }
    // The child is given only the folder as argument, so the key must lie there. The test uses the
    // same key to fill the database and to open it again.
    testhilfen::schreibe(ordner() / std::string(kadu_daten::SchluesselDateiname), rahmen_test::SchluesselA);
    // Created without activation, so Sportfest is the active event when the server starts.
    bestand_.zweite = veranstaltung("Winterfest", rahmen_test::SchluesselA, kadu_daten::Aktivierung::Nein);
    bestand_.id = veranstaltung("Sportfest", rahmen_test::SchluesselA);
    // Must match the rule set from which fuelle_datenbank takes its discipline.
    const kadu_daten::Formularwert wertung[] = {{"wertungssystem", "wettkampf"}};
    ASSERT_TRUE(kadu_daten::speichere_einstellungen(pfade(bestand_.id), wertung));
    fuelle_datenbank();
    netzwerk_vorbereiten();
    // fuelle_datenbank has closed its connection by now. The cases with a new WAL depend on the
    // server not having written before the action or its preparation.
    server_ = std::make_unique<Kindserver>(ordner(), steuerdatei(), steuerordner_ / "stderr.txt");
    ASSERT_NE(server_->port(), 0) << testhilfen::lies(steuerordner_ / "stderr.txt");
  }
  // Also runs when SetUp stopped early, so both pointers may be empty. The server goes first,
  // because its open files would keep the mounted file system busy.
  void TearDown() override {
    server_.reset();
    if (klein_) klein_->leere();
    klein_.reset();
    // Cleaning up with an error code does not throw, so the base class still gets its turn.
    std::error_code ignoriert;
    fs::remove_all(steuerordner_, ignoriert);
    rahmen_test::Datenordner::TearDown();
  }

  void fuelle_datenbank() {
    auto db = kadu_daten::oeffne_datenbank(datenbank(bestand_.id), rahmen_test::SchluesselA);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(kadu_daten::erstelle_aenderungsverlauf(*db));
    // Name, unit and direction come from the program's own rules instead of being repeated here,
    // so the row fits them.
    const auto* weit =
        kadu_kern::regelwerk_fuer(kadu_kern::Wertungssystem::wettkampf).finde_disziplin("weitsprung_w_9_99");
    // The pointer is dereferenced below; a key missing from the rules has to end the setup here.
    ASSERT_NE(weit, nullptr);
    // Returns the id of the new row, which the following inserts use as a reference. It has to be
    // read before the next insert replaces it.
    const auto einfuegen = [&](std::string_view sql, std::initializer_list<kadu_daten::SqlWert> werte) {
      auto lauf = kadu_daten::fuehre_sql_aus(*db, sql, werte);
      EXPECT_TRUE(lauf) << sql << ": " << (lauf ? "" : lauf.error().text());
      return db->letzte_zeilen_id();
    };
    const auto disziplin = einfuegen(
        "INSERT INTO disziplin (config_key, name, kategorie, einheit, wertungsrichtung, kennwert, geschlecht, "
        "altersklasse_von, altersklasse_bis) VALUES ('weitsprung_w_9_99', ?1, ?2, ?3, ?4, NULL, 'W', 9, 12)",
        {weit->name, std::string(kadu_kern::grossname(weit->kategorie)), weit->einheit,
         std::string(kadu_kern::grossname(weit->wertungsrichtung))});
    const auto schueler = [&](const char* vorname) {
      return einfuegen(
          "INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
          "VALUES (?1, 'Müller', '5a', 'W', 2015, 0, 0)",
          {std::string(vorname)});
    };
    bestand_.anna = schueler("Anna");
    bestand_.berta = schueler("Berta");
    bestand_.clara = schueler("Clara");
    bestand_.frida = schueler("Frida");
    // Number 3 is what the paths starting with /erfassung/3 address; the row id may differ.
    const auto riege = einfuegen(
        "INSERT INTO riege (disziplin_id, klasse, kriterien, nummer, abgeschlossen) VALUES (?1, '5a', NULL, 3, 0)",
        {disziplin});
    // 3.1 is the starting point of anna_310 and of the original values sent in the forms.
    bestand_.anna_weit = einfuegen(
        "INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (?1, ?2, 3.1, 'MANUELL')",
        {bestand_.anna, riege});
    // Berta has a participation without a result, enough for removing it or deleting her.
    bestand_.berta_weit = einfuegen(
        "INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (?1, ?2, NULL, 'MANUELL')",
        {bestand_.berta, riege});
    bestand_.frida_weit = einfuegen(
        "INSERT INTO teilnahme (schueler_id, riege_id, leistung, messmethode) VALUES (?1, ?2, NULL, 'MANUELL')",
        {bestand_.frida, riege});
  }

  fs::path steuerdatei() const { return steuerordner_ / "steuerung"; }
  // The list of refused syncs lies beside the control file as "steuerung.treffer"; concat appends
  // without a path separator. If the file is missing, nothing was refused and the text is empty.
  std::string treffer() const {
    std::error_code f;
    const fs::path pfad = fs::path(steuerdatei()).concat(".treffer");
    return fs::exists(pfad, f) ? testhilfen::lies(pfad) : std::string();
  }
  // Works on the running server, without a restart. Each pair shares one control word; its two
  // cases differ only in whether anlaufen() has written before.
  void stoeren() {
    switch (GetParam().stoerung) {
      case Stoerung::WalSyncNeuesWal:
      case Stoerung::WalSync: testhilfen::schreibe(steuerdatei(), "wal"); break;
      case Stoerung::OrdnerSyncNeuesWal:
      case Stoerung::OrdnerSync: testhilfen::schreibe(steuerdatei(), "ordner"); break;
      // klein_ exists only in this case, since SetUp creates it for no other.
      case Stoerung::VollePlatte: klein_->fuelle(); break;
    }
  }
  // Undoes every kind of failure, so the test need not ask which one was active.
  void heilen() {
    testhilfen::schreibe(steuerdatei(), "");
    if (klein_) klein_->leere();
  }
  Seitenclient client(const char* quelle) const { return Seitenclient(server_->port(), quelle); }
  // Ein erstes Schreiben, wie im Betrieb, bevor der Datentraeger versagt.
  void anlaufen() {
    // Without this return the server would already have its WAL and both cases would test the same
    // as their counterparts. A full disk also gets the first write.
    const Stoerung s = GetParam().stoerung;
    if (s == Stoerung::WalSyncNeuesWal || s == Stoerung::OrdnerSyncNeuesWal) return;
    const auto gespeichert = client(Haupt).post_json(
        "/erfassung/3/autosave", R"({"teilnahme_id": ")" + id_text(bestand_.frida_weit) + R"(", "wert": "2,50"})");
    ASSERT_EQ(gespeichert.status, 200) << gespeichert;
  }

  Bestand bestand_;
  fs::path steuerordner_;
  // Empty except for the full disk. Declared before server_, so even without TearDown the server
  // would be destroyed first.
  std::unique_ptr<kadu_test::KleinesDateisystem> klein_;
  std::unique_ptr<Kindserver> server_;
};

// Was die Antwort sagt; eine Weiterleitung zaehlt erst mit der Seite, auf die sie fuehrt,
// JSON mit seinem Feld "fehler".
Aussage aussage_von(Seitenclient& c, const Antwort& a, std::string& seite) {
  // seite hands the judged text back to the test, which searches it again for texts that must not
  // appear.
  seite = a.koerper;
  // Sends another request to the server, so this function has to run before the server is ended.
  if (a.status == 302) seite = c.folgen(a).koerper;
  if (a.feld("content-type") == "application/json") {
    const auto json = nlohmann::json::parse(a.koerper, nullptr, false);
    // JSON without an error field leaves an empty text, so only the status then decides.
    seite = json.is_object() && json.contains("fehler") ? json["fehler"].get<std::string>() : std::string();
  }
  // Stands before the success check, because a refused action also answers with a plain 302.
  if (a.status == 302 && enthaelt(seite, kadu_server::seiten::SicherungVorAktionFehltText)) return Aussage::Abgelehnt;
  const bool nicht_sicher = enthaelt(seite, kadu_daten::GespeichertNichtSicherText);
  const bool nicht_bestaetigt = enthaelt(seite, kadu_daten::UngesichertText) ||
                                enthaelt(seite, kadu_server::seiten::SpeichernNichtBestaetigtText);
  const bool voll = enthaelt(seite, kadu_daten::DatentraegerVollText);
  // The two 503 texts exclude each other. A page showing both would contradict itself and falls
  // through to Anderes.
  if (a.status == 503 && nicht_sicher && !nicht_bestaetigt) return Aussage::NichtSicher;
  if (a.status == 503 && nicht_bestaetigt && !nicht_sicher) return Aussage::NichtBestaetigt;
  if (a.status == 507 && voll) return Aussage::Voll;
  // The status alone is not enough: a 302 to a page with an error message did not confirm anything
  // and becomes Anderes.
  if ((a.status == 200 || a.status == 204 || a.status == 302) && !nicht_sicher && !nicht_bestaetigt && !voll &&
      !enthaelt(seite, "flash flash-error") && !enthaelt(seite, "ergebnis-karte fehler")) {
    return Aussage::Gespeichert;
  }
  return Aussage::Anderes;
}

TEST_P(Plattenfehler, DieAntwortSagtWasGilt) {
  const Zeile& zeile = tabelle()[GetParam().zeile];
  anlaufen();
  auto c = client(zeile.quelle);
  // The same client prepares and acts, so whatever it keeps between requests carries over.
  const auto gesendet = zeile.vorbereiten(c, bestand_);
  stoeren();
  const Antwort antwort = zeile.aktion(c, bestand_, gesendet);
  std::string seite;
  const Aussage aussage = aussage_von(c, antwort, seite);
  // Read before healing and before the server ends, so nothing that happens during shutdown is
  // counted against the answer.
  const std::string getroffen = treffer();
  heilen();
  // The database must be free of the server's connection, so that the check below sees what is in
  // the files and not what a running process still holds.
  server_->beenden();

  // For VollePlatte the index is 4, the last entry of the row.
  const Aussage erwartet = zeile.erwartet[static_cast<std::size_t>(GetParam().stoerung)];
  EXPECT_EQ(aussage, erwartet) << antwort << "\n" << seite << "\nverweigert:\n" << getroffen;
  // Nie die allgemeine Fehlerseite, nie der Text der Engine.
  EXPECT_FALSE(enthaelt(seite, "Es ist ein Fehler aufgetreten")) << seite;
  EXPECT_FALSE(enthaelt(seite, "disk I/O error")) << seite;
  EXPECT_FALSE(enthaelt(seite, "Datenbankfehler")) << seite;
  // Was der Datentraeger verweigerte, hat niemand bestaetigt bekommen.
  if (aussage == Aussage::Gespeichert) {
    // For example, saving the settings under WalSync counts as confirmed only if no sync was
    // refused along the way.
    EXPECT_EQ(getroffen, "") << antwort;
  }
  if (aussage != Aussage::Gespeichert && GetParam().stoerung != Stoerung::VollePlatte) {
    // The reverse: an answer that reports trouble must come from a sync that was really refused.
    // The full disk is left out, because there the control file stays empty.
    EXPECT_NE(getroffen, "") << antwort;
  }
  // Mit der Fehlernummer; den Bericht selbst erreicht nur der Hauptrechner.
  const bool seite_des_programms = antwort.feld("content-type") != "application/json";
  if (seite_des_programms && (aussage == Aussage::NichtSicher || aussage == Aussage::NichtBestaetigt)) {
    EXPECT_TRUE(enthaelt(antwort, "Fehlernummer: ")) << antwort;
    // Checks both directions: the link must appear on the main computer and be absent at a
    // station. string_view compares the characters, where two plain pointers would compare
    // addresses.
    EXPECT_EQ(enthaelt(antwort, "Fehlerbericht anzeigen</a>"), std::string_view(zeile.quelle) == Haupt) << antwort;
  }

  // Geheilt und frisch geoeffnet: es gilt, was die Antwort sagte.
  const auto ablage = kadu_daten::erstelle_datenablage(ordner(), rahmen_test::SchluesselA, kadu_daten::systemuhr());
  auto db = kadu_daten::oeffne_datenbank(datenbank(bestand_.id), rahmen_test::SchluesselA);
  ASSERT_TRUE(db) << db.error().text();
  // The temporary object lives until the end of this call, long enough for the check that uses its
  // references.
  const bool gilt = zeile.gespeichert(Nachher{*db, ablage, bestand_.id}, bestand_);
  switch (aussage) {
    case Aussage::Gespeichert:
    case Aussage::NichtSicher: EXPECT_TRUE(gilt) << "bestaetigt oder als gespeichert gemeldet, aber nicht da"; break;
    case Aussage::Voll:
    case Aussage::Abgelehnt: EXPECT_FALSE(gilt) << "als nicht gespeichert gemeldet, aber da"; break;
    case Aussage::NichtBestaetigt:
    // Unconfirmed means either outcome is allowed. Anderes has already failed above, since no row
    // of the table expects it.
    case Aussage::Anderes: break;
  }
}

// Every failure is combined with every row: 5 times 23 gives 115 cases. A new row in the table
// joins in without a change here.
std::vector<Fall> alle_faelle() {
  std::vector<Fall> faelle;
  for (const auto s : AlleStoerungen) {
    for (std::size_t i = 0; i < tabelle().size(); ++i) faelle.push_back({s, i});
  }
  return faelle;
}

// The names have to be unique and free of special characters, so failure and row are joined with
// an underscore, as in WalSync_Importkorrektur.
INSTANTIATE_TEST_SUITE_P(JederSchreibweg, Plattenfehler, testing::ValuesIn(alle_faelle()),
                         [](const testing::TestParamInfo<Fall>& info) {
                           return name_von(info.param.stoerung) + "_" + tabelle()[info.param.zeile].name;
                         });

}  // namespace
