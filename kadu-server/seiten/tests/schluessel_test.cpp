// Die Seiten des Datenbank-Schluessels ueber echtes HTTP: Export als Schluesseldatei
// (gegengeprueft mit python3-cryptography), Ersetzen mit allen Ablehnungen in ihrer
// Reihenfolge, und die Uebernahme einer Veranstaltung unter fremdem Schluessel.
#include "kadu-server/seiten/schluessel.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "kadu-daten/ordner/schluessel_export.hpp"
#include "kadu-server/seiten/tests/wartung_hilfen.hpp"
#include "plattform/text/text.hpp"
#include "testhilfen/python.hpp"

namespace {

namespace fs = std::filesystem;
using rahmen_test::SchluesselA;
using rahmen_test::SchluesselB;
using testclient::Paare;
using testclient::Upload;
using wartung_test::enthaelt;
using wartung_test::flash;

constexpr const char* Export = "/veranstaltung/schluessel/exportieren";
constexpr const char* Ersetzen = "/veranstaltung/schluessel/importieren";
// Exports and replacements that are refused return here, and so does a successful replacement. The
// message then appears on the management page.
constexpr const char* ZumAbschnitt = "/veranstaltung#datenbank-schluessel-section";

// Entschluesselt eine Schluesseldatei unabhaengig vom Programm (Argumente als Hex).
std::string mit_python_entschluesselt(const std::string& datei, const std::string& passphrase) {
  // Reads the salt from the file, derives 32 bytes from the passphrase with 600000 rounds of
  // PBKDF2-SHA256 and uses them, in URL-safe Base64, as the Fernet key. Hex arguments carry
  // umlauts, quotes and other bytes through the command line unchanged.
  const auto lauf = testhilfen::python(
      "import base64, hashlib, json, sys\n"
      "from cryptography.fernet import Fernet\n"
      "d = json.loads(bytes.fromhex(sys.argv[1]))\n"
      "k = base64.urlsafe_b64encode(hashlib.pbkdf2_hmac(\"sha256\", bytes.fromhex(sys.argv[2]), "
      "base64.b64decode(d[\"salt\"]), 600000))\n"
      "sys.stdout.write(Fernet(k).decrypt(d[\"daten\"].encode()).decode())\n",
      {textregeln::als_hex({reinterpret_cast<const std::uint8_t*>(datei.data()), datei.size()}),
       textregeln::als_hex({reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()})});
  EXPECT_EQ(lauf.status, 0) << lauf.ausgabe;
  return lauf.ausgabe;
}

// Fixture with one event encrypted under SchluesselA and the same key in the key file. Each test
// starts the server itself, because some change the key file or prepare further events first.
class Schluesselseiten : public wartung_test::Wartungsseiten {
 protected:
  void SetUp() override {
    Wartungsseiten::SetUp();
    id_ = anlegen({{"veranstaltungsname", "Sportfest"}}, SchluesselA);
    // The key is written without a trailing newline, whereas a replacement writes one. Tests can
    // therefore tell an untouched file from a rewritten one, even for the same key.
    schreibe_schluessel(SchluesselA);
  }
  fs::path schluesseldatei() const { return ordner() / ".db_schluessel"; }
  void schreibe_schluessel(const std::string& text) const { testhilfen::schreibe(schluesseldatei(), text); }
  // Die behaltenen Kopien der Schluesseldatei.
  std::vector<std::string> kopien() const {
    std::vector<std::string> namen;
    // The copies keep the order in which the names are listed. The replacement test takes the last
    // one as the newest, so it relies on ascending names.
    for (const auto& name : testhilfen::dateinamen(ordner())) {
      if (name.starts_with(".db_schluessel.vorherig-")) namen.push_back(name);
    }
    return namen;
  }
  static std::string schluesseldatei_fuer(const std::string& schluessel, const std::string& passphrase) {
    // Returns an empty text after a failure, since a helper with a return value cannot stop the
    // test with ASSERT. The failed expectation still marks the test as failed.
    auto datei = kadu_daten::erzeuge_schluesseldatei(schluessel, passphrase);
    EXPECT_TRUE(datei) << datei.error().text();
    return datei.value_or("");
  }

  std::string id_;
};

TEST_F(Schluesselseiten, ExportIstDieEineZeileUndBeideExporteEntschluesselnZumSchluessel) {
  schreibe_schluessel(SchluesselB + "\n");  // mit Grossbuchstaben, wie gelesen
  // The fixed clock makes the download name predictable, so it can be compared in full, including
  // date and time.
  server_starten(veranstaltung_test::feste_uhr(2026, 6, 30));
  auto hauptrechner = geraet();
  std::vector<std::string> dateien;
  // Two exports with the same passphrase are made so that they can be compared: their contents
  // must differ, yet both must decrypt to the same key.
  for (int i = 0; i < 2; ++i) {
    auto antwort = hauptrechner.post(Export, {{"export_passphrase", "geheim123"}});
    ASSERT_EQ(antwort.status, 200) << antwort;
    EXPECT_EQ(antwort.feld("content-type"), "application/octet-stream");
    EXPECT_EQ(antwort.feld("content-disposition"), "attachment; filename=kadu-schluessel_2026-06-30_09-00-00.kadukey");
    // A salt of 16 bytes gives 22 Base64 characters and "==". regex_match covers the whole body,
    // so extra text or a newline at the end would fail. The static avoids compiling the pattern
    // again in the second round.
    static const std::regex zeile(
        R"(\{"verfahren": "pbkdf2-sha256-fernet-v1", "salt": "[A-Za-z0-9+/]{22}==", "daten": "[A-Za-z0-9_=-]+"\})");
    EXPECT_TRUE(std::regex_match(antwort.koerper, zeile)) << antwort.koerper;
    EXPECT_EQ(mit_python_entschluesselt(antwort.koerper, "geheim123"), SchluesselB);
    dateien.push_back(antwort.koerper);
  }
  EXPECT_NE(dateien[0], dateien[1]);  // neues Salt, neuer IV
  // The download is the answer itself and leaves no message waiting for the next page.
  EXPECT_FALSE(enthaelt(hauptrechner.get("/veranstaltung"), "flash flash-"));

  // Zurueck ueber das Ersetzen aus der Datei: der Schluessel kommt in seiner Schreibung wieder.
  schreibe_schluessel(SchluesselA);
  auto ersetzt = hauptrechner.post_multipart(
      Ersetzen, {{"bestaetigung", "schluessel-ersetzen"}, {"import_passphrase", "geheim123"}},
      {{"schluessel_datei", "kadu-schluessel.kadukey", dateien[1]}});
  ASSERT_EQ(ersetzt.status, 302) << ersetzt;
  // SchluesselB comes back in exactly its original spelling, followed by the newline that the
  // replacement adds.
  EXPECT_EQ(testhilfen::lies(schluesseldatei()), SchluesselB + "\n");
}

TEST_F(Schluesselseiten, ExportOhnePassphraseOderOhneLesbarenSchluessel) {
  server_starten();
  auto hauptrechner = geraet();
  // An empty field and a missing one get the same answer, so the handler may not assume that the
  // field was sent.
  for (const Paare& formular : {Paare{{"export_passphrase", ""}}, Paare{}}) {
    auto antwort = hauptrechner.post(Export, formular);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
    EXPECT_TRUE(enthaelt(hauptrechner.get("/veranstaltung"), flash("error", "Bitte eine Passphrase eingeben.")));
  }
  // Unter 8 Zeichen lehnt der Server ab, was auch immer der Browser geprueft hat; 8
  // Zeichen (auch Umlaute, auch Leerzeichen) genuegen.
  for (const char* kurz : {" ", "1234567", "äöüäöüä"}) {
    SCOPED_TRACE(kurz);
    auto antwort = hauptrechner.post(Export, {{"export_passphrase", kurz}});
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
    EXPECT_TRUE(enthaelt(hauptrechner.get("/veranstaltung"),
                         flash("error", "Die Passphrase muss mindestens 8 Zeichen lang sein.")));
  }
  // Eight blanks are accepted and must also decrypt as eight blanks, so the passphrase is not
  // trimmed anywhere on the way.
  for (const char* genug : {"        ", "äöüäöüäö"}) {
    auto antwort = hauptrechner.post(Export, {{"export_passphrase", genug}});
    ASSERT_EQ(antwort.status, 200) << antwort;
    // Cuts the file content to the 64 hex characters of the key, so a newline after it would not
    // disturb the comparison.
    EXPECT_EQ(mit_python_entschluesselt(antwort.koerper, genug), testhilfen::lies(schluesseldatei()).substr(0, 64));
  }

  // The file disappears while the server is running. The export then has to fail with 500 instead
  // of falling back to the key in memory, because that one counts only if it came from the
  // environment.
  fs::remove(schluesseldatei());
  auto ohne = hauptrechner.post(Export, {{"export_passphrase", "geheim123"}});
  EXPECT_EQ(ohne.status, 500) << ohne;

  // Kam der Schluessel beim Start aus KADU_DB_KEY, gilt der dieses Laufs, ohne Datei.
  serverzustand().schluessel.aus_umgebung = true;
  auto aus_umgebung = hauptrechner.post(Export, {{"export_passphrase", "geheim123"}});
  // The key file is still missing here, so the exported key can only come from the state of the
  // running server.
  ASSERT_EQ(aus_umgebung.status, 200) << aus_umgebung;
  EXPECT_EQ(mit_python_entschluesselt(aus_umgebung.koerper, "geheim123"), serverzustand().datenablage.schluessel);
}

// Jede Ablehnung des Ersetzens in ihrer Reihenfolge; keine schreibt etwas.
TEST_F(Schluesselseiten, ErsetzenLehntInDerReihenfolgeAbUndSchreibtNichts) {
  const std::string datei_b = schluesseldatei_fuer(SchluesselB, "pass");
  server_starten();
  // One case holds the fields and files of the form, whether the key counts as coming from the
  // environment, and the category and text of the expected message.
  struct Fall {
    std::string name;
    Paare felder;
    std::vector<Upload> dateien;
    bool variable;
    std::string kategorie;
    std::string text;
  };
  const Paare bestaetigt{{"bestaetigung", "schluessel-ersetzen"}};
  // Puts the confirmation in front of the fields of a case, so that the request gets past the
  // first check and reaches the one the case is about.
  const auto mit = [&](Paare mehr) {
    Paare felder = bestaetigt;
    felder.insert(felder.end(), mehr.begin(), mehr.end());
    return felder;
  };
  const std::string env_text =
      "Der Datenbank-Schlüssel wird auf diesem Rechner über die Umgebungsvariable KADU_DB_KEY festgelegt - eine hier "
      "importierte Schlüsseldatei hätte keine Wirkung. Bitte die Umgebungsvariable stattdessen von Hand anpassen.";
  const std::string keins = "Bitte entweder einen Schlüssel einfügen oder eine Schlüsseldatei hochladen.";
  // The order shows where two reasons meet: the first case lacks the confirmation and has the
  // variable set, and the confirmation is reported. Blank text plus a file field without a name
  // counts as no input. The last case shows that whitespace around the key is removed before it is
  // compared with the active one.
  const Fall faelle[] = {
      {"ohne Bestaetigung, auch mit Variable", {{"neuer_schluessel", SchluesselB}}, {}, true, "error",
       "Bitte das Ersetzen des Schlüssels bestätigen."},
      {"falsches Wort", {{"bestaetigung", "ja"}, {"neuer_schluessel", SchluesselB}}, {}, false, "error",
       "Bitte das Ersetzen des Schlüssels bestätigen."},
      {"Variable gesetzt", mit({{"neuer_schluessel", SchluesselB}}), {}, true, "error", env_text},
      {"nichts", bestaetigt, {}, false, "error", keins},
      {"leeres Dateifeld", mit({{"neuer_schluessel", "  "}}), {{"schluessel_datei", "", ""}}, false, "error", keins},
      {"kein Schluessel", mit({{"neuer_schluessel", "abc"}}), {}, false, "error",
       "Das ist kein gültiger Datenbank-Schlüssel (muss aus genau 64 Hex-Zeichen bestehen, wie er z. B. beim "
       "Schlüssel anzeigen erscheint)."},
      {"keine Schluesseldatei", mit({{"import_passphrase", "pass"}}), {{"schluessel_datei", "a.kadukey", "{}"}}, false,
       "error", "Das ist keine gueltige Kadu-Tool-Schluesseldatei."},
      {"Passphrase fehlt", bestaetigt, {{"schluessel_datei", "a.kadukey", datei_b}}, false, "error",
       "Bitte die Passphrase eingeben."},
      {"falsche Passphrase", mit({{"import_passphrase", "falsch"}}), {{"schluessel_datei", "a.kadukey", datei_b}},
       false, "error", "Falsche Passphrase oder beschaedigte Schluesseldatei."},
      {"derselbe Schluessel", mit({{"neuer_schluessel", "\n " + SchluesselA + "\t"}}), {}, false, "info",
       "Dieser Schlüssel ist bereits aktiv - nichts geändert."},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Wie beim Start aus KADU_DB_KEY: das weiss danach nur noch der Zustand.
    serverzustand().schluessel.aus_umgebung = fall.variable;
    // A new client for each case, so a message left over from the case before cannot satisfy the
    // check.
    auto hauptrechner = geraet();
    auto antwort = hauptrechner.post_multipart(Ersetzen, fall.felder, fall.dateien);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(antwort.feld("location"), ZumAbschnitt);
    auto seite = hauptrechner.get("/veranstaltung");
    EXPECT_TRUE(enthaelt(seite, flash(fall.kategorie, fall.text))) << seite;
    // Checked after every refusal: the key file is unchanged and no copy has been put aside. A
    // copy would mean that the replacement had already begun.
    EXPECT_EQ(testhilfen::lies(schluesseldatei()), SchluesselA);
    EXPECT_TRUE(kopien().empty());
  }

  // Even a valid new key is refused when there is no current key file, and the failed attempt must
  // not create one.
  fs::remove(schluesseldatei());
  auto ohne_datei = geraet().post_multipart(Ersetzen, mit({{"neuer_schluessel", SchluesselB}}));
  EXPECT_EQ(ohne_datei.status, 500) << ohne_datei;
  EXPECT_FALSE(fs::exists(schluesseldatei()));
}

TEST_F(Schluesselseiten, ErsetztPerTextPerDateiUndMitBeidemGewinntDerText) {
  const std::string datei_b = schluesseldatei_fuer(SchluesselB, "pass");
  const std::string gross_a(64, 'A');  // derselbe Schluessel in anderer Schreibung ersetzt
  server_starten();
  struct Fall {
    std::string name;
    Paare felder;
    std::vector<Upload> dateien;
    std::string neu;
  };
  // The cases build on each other, as each one replaces the key left by the one before. In the
  // last, the file field holds SchluesselB and the passphrase is wrong; success with SchluesselA
  // shows that the uploaded file is ignored once a text is given.
  const Fall faelle[] = {
      {"Text", {{"neuer_schluessel", " " + gross_a + "\r\n"}}, {}, gross_a},
      {"Datei", {{"neuer_schluessel", ""}, {"import_passphrase", "pass"}}, {{"schluessel_datei", "b.kadukey", datei_b}},
       SchluesselB},
      {"beides", {{"neuer_schluessel", SchluesselA}, {"import_passphrase", "falsch"}},
       {{"schluessel_datei", "b.kadukey", datei_b}}, SchluesselA},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Read anew in each round, because the copy has to match the content just before this
    // replacement, with or without its newline.
    const std::string vorher = testhilfen::lies(schluesseldatei());
    auto felder = fall.felder;
    felder.insert(felder.begin(), {"bestaetigung", "schluessel-ersetzen"});
    auto hauptrechner = geraet();
    auto antwort = hauptrechner.post_multipart(Ersetzen, felder, fall.dateien);
    ASSERT_EQ(antwort.status, 302) << antwort;
    EXPECT_EQ(testhilfen::lies(schluesseldatei()), fall.neu + "\n");
    const auto neueste = kopien();
    // Guards the call to back() below, which is undefined on an empty list.
    ASSERT_FALSE(neueste.empty());
    auto seite = hauptrechner.get("/veranstaltung");
    EXPECT_TRUE(enthaelt(seite, flash("success",
                                      "Datenbank-Schlüssel ersetzt. Bitte starte Kadu-Tool jetzt neu, damit er "
                                      "verwendet wird. Der bisherige Schlüssel wurde zusätzlich gesichert unter: " +
                                          (ordner() / neueste.back()).string())))
        << seite;
    EXPECT_EQ(testhilfen::lies(ordner() / neueste.back()), vorher);
    // Das laufende Programm bleibt bei seinem Schluessel.
    EXPECT_EQ(serverzustand().datenablage.schluessel, SchluesselA);
    // The page still loads after the key file was replaced, since the running server goes on using
    // the key it started with.
    EXPECT_EQ(seite.status, 200);
  }
}

// Takes over an event encrypted under another key: first the refusals, then the success with a
// re-encrypted database, the old file kept and the event activated.
TEST_F(Schluesselseiten, UebernahmeEinerFremdVerschluesseltenVeranstaltung) {
  // Created without activation, so that the later check of the active event can only be met by the
  // takeover itself. The two pupils added next serve as proof that the data survives.
  const std::string fremd = anlegen({{"veranstaltungsname", "Fremd"}}, SchluesselB, kadu_daten::Aktivierung::Nein);
  mit_daten(fremd, SchluesselB);
  // Without a key this event gets no database, which is needed for the last refusal below.
  const std::string ohne_db = anlegen({{"veranstaltungsname", "Leer"}}, std::nullopt, kadu_daten::Aktivierung::Nein);
  const std::string datei_a = schluesseldatei_fuer(SchluesselA, "pass");
  const std::string datei_b = schluesseldatei_fuer(SchluesselB, "pass");
  server_starten();
  auto hauptrechner = geraet();
  const std::string seite_fremd = "/veranstaltungen/" + fremd + "/schluessel-uebernehmen";

  auto formular = hauptrechner.get(seite_fremd);
  ASSERT_EQ(formular.status, 200) << formular;
  EXPECT_TRUE(enthaelt(formular, "Die Veranstaltung „Fremd“ ließ sich nicht öffnen."));
  EXPECT_TRUE(enthaelt(formular, "action=\"" + seite_fremd + "\" enctype=\"multipart/form-data\""));
  EXPECT_TRUE(enthaelt(formular, "accept=\".kadukey\""));

  struct Fall {
    std::string name;
    std::string ziel;
    Paare felder;
    std::vector<Upload> dateien;
    std::string text;
  };
  // The third file is valid and its passphrase correct, but the key inside is SchluesselA. The
  // refusal therefore has to come from trying the key on the database, not from reading the file.
  const Fall faelle[] = {
      {"ohne Datei", seite_fremd, {{"passphrase", "pass"}}, {{"schluessel_datei", "", ""}},
       "Bitte eine Schlüsseldatei hochladen."},
      {"falsche Passphrase", seite_fremd, {{"passphrase", "falsch"}}, {{"schluessel_datei", "b.kadukey", datei_b}},
       "Falsche Passphrase oder beschaedigte Schluesseldatei."},
      {"Schluessel passt nicht", seite_fremd, {{"passphrase", "pass"}}, {{"schluessel_datei", "a.kadukey", datei_a}},
       "Dieser Schlüssel passt nicht zu dieser Veranstaltung."},
      {"ohne Datenbank", "/veranstaltungen/" + ohne_db + "/schluessel-uebernehmen", {{"passphrase", "pass"}},
       {{"schluessel_datei", "b.kadukey", datei_b}}, "Diese Veranstaltung hat noch keine Datenbank."},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    auto antwort = hauptrechner.post_multipart(fall.ziel, fall.felder, fall.dateien);
    ASSERT_EQ(antwort.status, 302) << antwort;
    // Refusals lead back to the form of the same event, where the message is shown, so the user
    // can try again at once.
    EXPECT_EQ(antwort.feld("location"), fall.ziel);
    auto zurueck = hauptrechner.folgen(antwort);
    EXPECT_TRUE(enthaelt(zurueck, flash("error", fall.text))) << zurueck;
  }
  // An unknown id, a parent folder and an encoded slash are all treated alike, for the form and
  // for the upload: back to the list with one message and no hint about what lies at that path.
  for (const std::string id : {"gibt-es-nicht", "..", "a%2Fb"}) {
    SCOPED_TRACE(id);
    for (const bool post : {false, true}) {
      const std::string ziel = "/veranstaltungen/" + id + "/schluessel-uebernehmen";
      auto antwort = post ? hauptrechner.post_multipart(ziel, {{"passphrase", "pass"}}, {{"schluessel_datei", "b", datei_b}})
                          : hauptrechner.get(ziel);
      ASSERT_EQ(antwort.status, 302) << antwort;
      EXPECT_EQ(antwort.feld("location"), "/veranstaltungen");
      EXPECT_TRUE(enthaelt(hauptrechner.get("/veranstaltungen"), flash("error", "Veranstaltung nicht gefunden.")));
    }
  }
  const fs::path db = datenbank(fremd);
  // After all the refusals the database still does not open with SchluesselA, so none of them
  // re-encrypted it. Opening it without permission to create a file keeps the check from producing
  // a new database.
  EXPECT_FALSE(kadu_daten::oeffne_datenbank(db, SchluesselA, kadu_daten::Neuanlage::Verboten));

  // Ohne "veranstaltung.json" nennt die Meldung die Id.
  fs::remove(ordner_von(fremd) / "veranstaltung.json");
  // The message below names the id instead of "Fremd", as the file with the event's name has just
  // been removed. The missing file must not stop the takeover.
  auto uebernommen = hauptrechner.post_multipart(seite_fremd, {{"passphrase", "pass"}},
                                                 {{"schluessel_datei", "b.kadukey", datei_b}});
  ASSERT_EQ(uebernommen.status, 302) << uebernommen;
  EXPECT_EQ(uebernommen.feld("location"), "/schueler");
  EXPECT_NE(aktiv().find(fremd), std::string::npos);
  EXPECT_EQ(zahl(fremd, "SELECT COUNT(*) FROM schueler"), 2);  // jetzt unter dem eigenen Schluessel

  std::vector<std::string> behalten;
  for (const auto& name : testhilfen::dateinamen(ordner_von(fremd))) {
    // SQLite may put -wal and -shm files beside a database. They would match the prefix too, so
    // they are left out and only the kept database itself is counted.
    if (name.starts_with("kadu.db.vor-uebernahme-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      behalten.push_back(name);
    }
  }
  ASSERT_EQ(behalten.size(), 1u);
  // The kept copy must still open with the foreign key, so the original data stays reachable after
  // the takeover.
  EXPECT_TRUE(kadu_daten::pruefe_datenbank(ordner_von(fremd) / behalten[0], SchluesselB, kadu_daten::Neuanlage::Verboten));
  auto seite = hauptrechner.get("/veranstaltung");
  EXPECT_TRUE(enthaelt(seite, flash("success", "„" + fremd +
                                                   "“ wurde erfolgreich übernommen und ist jetzt aktiv. Die vorherige, "
                                                   "fremd verschlüsselte Datenbankdatei wurde zusätzlich gesichert "
                                                   "unter: " +
                                                   (ordner_von(fremd) / behalten[0]).string())))
      << seite;

  // Kein Schluessel in Protokoll oder Fehlerberichten.
  for (const std::string& text : {fehlerlog(), testhilfen::lies(ordner() / "protokoll" / "kadu-tool.log")}) {
    // Both keys are searched for, as each was used in this test: one by the running server, the
    // other in the uploaded file, including in attempts that were refused.
    EXPECT_EQ(text.find(SchluesselA), std::string::npos);
    EXPECT_EQ(text.find(SchluesselB), std::string::npos);
  }
}

}  // namespace
