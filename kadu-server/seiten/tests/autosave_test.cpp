// Die beiden Endpunkte des automatischen Speicherns ueber echtes HTTP, vom
// Hauptrechner und von einem anderen Geraet: Antwort im festen JSON-Format, die
// Reihenfolge der Pruefungen mit Status und Text, Wettbewerb ueber Riegen hinweg,
// eine inzwischen geloeschte Teilnahme, ein gescheitertes fsync, der Hinweis auf den
// Wert eines anderen Geraets, die Aenderungsmarke, eine Seite einer anderen oder einer
// unlesbaren Veranstaltung, die Riegenseite nach id unter neuer Nummer, wieder
// vergebene ids und Wert und Messmethode zweier Geraete zugleich.
#include "kadu-server/seiten/ergebnis_einzeln.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>

#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"

namespace erfassung_test {
namespace {

namespace fs = std::filesystem;
using kadu_kern::Wertungssystem;

std::size_t berichte_in(std::string_view text) {
  std::size_t n = 0;
  for (auto pos = text.find("==== Fehlerbericht "); pos != std::string_view::npos;
       pos = text.find("==== Fehlerbericht ", pos + 1)) {
    ++n;
  }
  return n;
}

class Autosave : public Erfassungsfest {
 protected:
  void SetUp() override {
    Erfassungsfest::SetUp();
    sprint_ = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    riege_ = riege(sprint_, 4);
    anna_ = schueler("Müller", "Anna");
    teilnahme_ = teilnahme(anna_, riege_);
  }

  std::string teilnehmer_url(std::int64_t schueler_id = 0) const {
    return "/schueler/" + std::to_string(schueler_id == 0 ? anna_ : schueler_id) + "/ergebnisse/autosave";
  }
  std::string anfrage(std::string_view rest) const {
    return R"({"teilnahme_id": ")" + std::to_string(teilnahme_) + "\"" + std::string(rest) + "}";
  }

  std::int64_t sprint_ = 0, riege_ = 0, anna_ = 0, teilnahme_ = 0;
};

TEST_F(Autosave, SpeichertUndAntwortetImFestenFormatVonBeidenSeiten) {
  const std::string nach_id = "/erfassung/riege/" + std::to_string(riege_) + "/autosave";
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave"), nach_id}) {
    SCOPED_TRACE(url);
    sql("DELETE FROM aenderungsverlauf");
    sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL");
    auto hauptrechner = client();
    const auto antwort = hauptrechner.post_json(url, anfrage(R"(, "wert": "12,34", "veranstaltungs_id": ")" +
                                                           veranstaltungs_id() + "\""));
    ASSERT_EQ(antwort.status, 200) << antwort;
    EXPECT_EQ(antwort.feld("content-type"), "application/json");
    const auto punkte = zeile(teilnahme_).punkte;
    ASSERT_TRUE(punkte);
    // Die Antwort nennt die Aenderungsmarke nach dem Speichern, die Riegenseite auch ihre Nummer.
    const std::string nummer = url == teilnehmer_url() ? "" : ",\n  \"riege_nummer\": 4";
    EXPECT_EQ(antwort.koerper, "{\n  \"aenderung\": " + std::to_string(zeile(teilnahme_).aenderung) +
                                   ",\n  \"eingabemaske\": {\n    \"format\": \"0,0\",\n    \"trennzeichen\": \",\",\n"
                                   "    \"typ\": \"dezimal\"\n  },\n  \"formatiert\": \"12,3\",\n  \"messmethode\": \"manuell\",\n"
                                   "  \"ok\": true,\n"
                                   "  \"punkte\": " +
                                   std::to_string(*punkte) + nummer + "\n}\n");
    EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
    ASSERT_EQ(verlauf().size(), 1u);
    EXPECT_TRUE(verlauf()[0].beschreibung.ends_with("leer → 12,3\u202Fs")) << verlauf()[0].beschreibung;
    EXPECT_EQ(verlauf()[0].quelle, "Hauptrechner");

    // Derselbe Wert noch einmal: kein zweiter Eintrag; von einem Tablet mit dessen Adresse.
    ASSERT_EQ(hauptrechner.post_json(url, anfrage(R"(, "wert": "12,34")")).status, 200);
    EXPECT_EQ(verlauf().size(), 1u);
    auto tablet = client("127.0.0.2");
    const auto vom_tablet = tablet.post_json(url, anfrage(R"(, "wert": "13,0")"));
    ASSERT_EQ(vom_tablet.status, 200) << vom_tablet;
    ASSERT_EQ(verlauf().size(), 2u);
    EXPECT_EQ(verlauf()[0].quelle, "Gerät 127.0.0.2");
  }
}

TEST_F(Autosave, PruefungenInIhrerReihenfolge) {
  const auto fremde = schueler("Abel", "Berta");
  const auto fremde_teilnahme = teilnahme(fremde, riege(sprint_, 5));
  const std::string fremde_id = R"({"teilnahme_id": )" + std::to_string(fremde_teilnahme) + "}";
  const std::string andere_veranstaltung = R"(, "veranstaltungs_id": "anderes-fest")";
  struct Fall {
    std::string url;
    std::string inhaltstyp;
    std::string koerper;
    int status;
    std::string fehler;  // leer: die HTML-Seite "Seite nicht gefunden"
    std::string fehlt = {};  // bei 404: die eine Angabe, was fehlt
  };
  const std::string riege_url = "/erfassung/4/autosave";
  const Fall faelle[] = {
      {"/erfassung/12a/autosave", "application/json", anfrage(""), 404, ""},
      {"/schueler/-1/ergebnisse/autosave", "application/json", anfrage(""), 404, ""},
      // Der Koerper vor der Veranstaltung, beide vor Teilnehmer und Riege: eine Seite einer
      // anderen Veranstaltung sucht ihre Riege nicht in der geoeffneten.
      {teilnehmer_url(99999), "text/plain", "kein json", 400, "Ungültige Anfrage."},
      {"/erfassung/77/autosave", "text/plain", "kein json", 400, "Ungültige Anfrage."},
      {"/erfassung/77/autosave", "application/json", anfrage(andere_veranstaltung), 409,
       "Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen."},
      {teilnehmer_url(), "text/plain", anfrage(andere_veranstaltung), 400, "Ungültige Anfrage."},
      {riege_url, "text/plain", anfrage(""), 400, "Ungültige Anfrage."},
      {riege_url, "", anfrage(""), 400, "Ungültige Anfrage."},
      {riege_url, "application/json\xC3\xA4", anfrage(""), 400, "Ungültige Anfrage."},
      {riege_url, "Application/Problem+JSON ; x=1", anfrage(R"(, "wert": "abc")"), 400,
       "Bitte eine gültige Zahl eingeben."},
      {riege_url, "application/json", "[1, 2]", 400, "Ungültige Anfrage."},
      {riege_url, "application/json", anfrage("") + " x", 400, "Ungültige Anfrage."},
      {riege_url, "application/json", "\xEF\xBB\xBF" + anfrage(""), 400, "Ungültige Anfrage."},
      // Ueber den 4 KiB der Route, ungelesen.
      {riege_url, "application/json", std::string(100000, '[') + std::string(100000, ']'), 413, "Die Eingabe ist zu lang."},
      {teilnehmer_url(), "text/plain", std::string(200000, '['), 413, "Die Eingabe ist zu lang."},
      {riege_url, "application/json", anfrage(R"(, "wert": 12.5)"), 400, "Ungültige Anfrage."},
      // Die Aenderungsmarke ist eine Ganzzahl, der Text einer oder null.
      {riege_url, "application/json", anfrage(R"(, "aenderung": 1.5)"), 400, "Ungültige Anfrage."},
      {riege_url, "application/json", anfrage(R"(, "aenderung": "eins")"), 400, "Ungültige Anfrage."},
      {riege_url, "application/json", anfrage(R"(, "aenderung": [1])"), 400, "Ungültige Anfrage."},
      {riege_url, "application/json", anfrage(R"(, "aenderung": true)"), 400, "Ungültige Anfrage."},
      // Teilnehmer und Disziplin der Seite ebenso.
      {riege_url, "application/json", anfrage(R"(, "schueler_id": "Anna")"), 400, "Ungültige Anfrage."},
      {riege_url, "application/json", anfrage(R"(, "disziplin_id": 1.5)"), 400, "Ungültige Anfrage."},
      // Andere Veranstaltung, die Id auch als Zahl verglichen.
      {teilnehmer_url(), "application/json", anfrage(andere_veranstaltung), 409,
       "Diese Seite gehört zu einer anderen Veranstaltung - bitte neu öffnen."},
      {riege_url, "application/json", anfrage(R"(, "veranstaltungs_id": 12)"), 409,
       "Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen."},
      // Erst dann Teilnehmer und Riege des Pfads, und die Teilnahme muss zu ihnen gehoeren.
      {teilnehmer_url(99999), "application/json", anfrage(""), 404, "Teilnehmer nicht gefunden.", "teilnahme_fehlt"},
      {"/erfassung/77/autosave", "application/json", anfrage(R"(, "aenderung": null)"), 404,
       "Riege nicht gefunden.", "riege_fehlt"},
      {teilnehmer_url(), "application/json", fremde_id, 404, "Teilnahme nicht gefunden.", "teilnahme_fehlt"},
      {riege_url, "application/json", fremde_id, 404, "Teilnahme nicht gefunden.", "teilnahme_fehlt"},
      {riege_url, "application/json", anfrage(R"(, "wert": "0,5")"), 400,
       "Dieser Wert ist unrealistisch und wurde nicht gespeichert (erwartet zwischen 1,56 und 91,0)."},
      {teilnehmer_url(), "application/json; charset=utf-8", anfrage(R"(, "messmethode": "MANUELL")"), 400,
       "Ungültige Messmethode."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.url + " " + f.koerper.substr(0, 80));
    auto tablet = client("127.0.0.2");
    const std::string kopf = f.inhaltstyp.empty() ? "" : "Content-Type: " + f.inhaltstyp + "\r\n";
    const auto antwort = tablet.senden("POST", f.url, kopf, f.koerper);
    EXPECT_EQ(antwort.status, f.status) << antwort;
    if (f.fehler.empty()) {
      EXPECT_TRUE(enthaelt(antwort, "Seite nicht gefunden")) << antwort;
    } else {
      nlohmann::json erwartet{{"fehler", f.fehler}, {"ok", false}};
      if (!f.fehlt.empty()) erwartet[f.fehlt] = true;
      EXPECT_EQ(json_von(antwort), erwartet) << antwort;
    }
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
  EXPECT_EQ(zeile(teilnahme_).messmethode, kadu_kern::Messmethode::manuell);
  EXPECT_TRUE(verlauf().empty());
}

TEST_F(Autosave, InzwischenGeloeschteTeilnahmeIstNichtGefunden) {
  // Die Seite war offen, dann wurden die Riegen geloescht.
  sql("DELETE FROM teilnahme");
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave")}) {
    SCOPED_TRACE(url);
    const auto antwort = client().post_json(url, anfrage(R"(, "wert": "12,3")"));
    EXPECT_EQ(antwort.status, 404) << antwort;
    EXPECT_EQ(json_von(antwort),
              (nlohmann::json{{"fehler", "Teilnahme nicht gefunden."}, {"ok", false}, {"teilnahme_fehlt", true}}));
  }
  EXPECT_TRUE(verlauf().empty());
}

TEST_F(Autosave, WettbewerbPlatziertDieGruppeUeberRiegenHinweg) {
  einstellungen({{"wertungssystem", "wettbewerb"}});
  const auto sprint = disziplin(Wertungssystem::wettbewerb, "sprint_50m_klasse_5_6", "W");
  const auto riege_a = riege(sprint, 10);
  const auto riege_b = riege(sprint, 11);
  const auto in_a = teilnahme(schueler("Arndt", "Ada"), riege_a);
  const auto in_b = teilnahme(schueler("Berg", "Bea"), riege_b, 9.5);
  sql("UPDATE teilnahme SET platzpunkte = 1 WHERE id = ?1", {in_b});

  const auto antwort = client("127.0.0.2").post_json(
      "/erfassung/10/autosave", R"({"teilnahme_id": )" + std::to_string(in_a) + R"(, "wert": "9,1", "messmethode": "x"})");
  ASSERT_EQ(antwort.status, 200) << antwort;
  // Im Wettbewerb zaehlt der Platz, und die Zeitnahme wird nicht einmal geprueft.
  EXPECT_EQ(json_von(antwort)["punkte"], 1);
  EXPECT_EQ(zeile(in_a).platzpunkte, 1);
  EXPECT_EQ(zeile(in_b).platzpunkte, 2);
  EXPECT_EQ(zeile(in_a).punkte, std::nullopt);
}

TEST_F(Autosave, EineDisziplinOhneRegelwerkIstDieFehlerseite) {
  const auto kaputt = disziplin_zeile("gibt_es_nicht", "Sprint", "SPRINT", "sekunden", "KLEINER_IST_BESSER",
                                      std::nullopt, "W");
  const auto t = teilnahme(anna_, riege(kaputt, 6));
  const auto antwort = client().post_json(teilnehmer_url(), R"({"teilnahme_id": )" + std::to_string(t) +
                                                                R"(, "wert": "12,3"})");
  EXPECT_EQ(antwort.status, 500) << antwort;
  EXPECT_EQ(antwort.feld("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(enthaelt(antwort, "gibt_es_nicht")) << antwort;
}

// Scheitert das Schreiben, sieht ein anderes Geraet nur, dass nichts gespeichert wurde;
// Meldung der Engine und Pfade stehen im Fehlerbericht und beim Hauptrechner.
TEST_F(Autosave, GescheitertesSpeichernZeigtAnderenGeraetenKeineEinzelheiten) {
  const std::string innen = "Sperre in " + ordner().string();
  sql("CREATE TRIGGER sperre BEFORE UPDATE ON teilnahme BEGIN SELECT RAISE(ABORT, '" + innen + "'); END");
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave")}) {
    SCOPED_TRACE(url);
    testing::internal::CaptureStderr();
    const auto tablet = client("127.0.0.2").post_json(url, anfrage(R"(, "wert": "12,3")"));
    const auto haupt = client().post_json(url, anfrage(R"(, "wert": "12,3")"));
    const std::string berichte = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tablet.status, 500) << tablet;
    EXPECT_EQ(tablet.koerper, "{\n  \"fehler\": \"Speichern fehlgeschlagen. Die Einzelheiten stehen im "
                              "Fehlerbericht auf dem Hauptrechner.\",\n  \"ok\": false\n}\n");
    EXPECT_EQ(haupt.status, 500) << haupt;
    EXPECT_TRUE(json_von(haupt)["fehler"].get<std::string>().starts_with("Speichern fehlgeschlagen: Sqlite(")) << haupt;
    EXPECT_TRUE(enthaelt(haupt, innen)) << haupt;
    // Beide Berichte mit den Einzelheiten, im Datenordner und auf der Fehlerausgabe.
    const std::string log = fehlerlog();
    EXPECT_EQ(berichte_in(log), 2u) << log;
    EXPECT_TRUE(log.contains(innen)) << log;
    EXPECT_TRUE(berichte.contains(innen)) << berichte;
    EXPECT_TRUE(log.contains("Anfrage von: anderem Geraet")) << log;
    EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
    testhilfen::schreibe(ordner() / "protokoll" / "error.log", "");
  }
}

// Ein fsync des WAL, das einmal mit EIO scheitert.
std::atomic<int> fsync_scheitert{0};
int wal_fsync_scheitert(kadu_daten::intern::Fehlerstelle stelle) {
  return stelle == kadu_daten::intern::Fehlerstelle::WalSichern && fsync_scheitert.exchange(0) > 0 ? EIO : 0;
}

// Scheitert das fsync nach dem Festschreiben, hoert das Geraet 503 mit dem Text, dass
// nichts bestaetigt ist (sein Skript sendet den Wert dann von selbst noch einmal), auch
// wenn andere den Wert schon lesen; bevor der Server wieder etwas bestaetigt, steht alles
// in der Datenbankdatei und das WAL ist leer. Die Wiederholung wird bestaetigt.
TEST_F(Autosave, NichtGesichertIst503UndDieWiederholungWirdBestaetigt) {
  kadu_daten::intern::setze_fehlerfunktion(wal_fsync_scheitert);
  struct Fall {
    std::string url;
    const char* quelle;
    const char* wert;
    double gespeichert;
  };
  const Fall faelle[] = {{teilnehmer_url(), "127.0.0.2", "12,3", 12.3},
                         {"/erfassung/4/autosave", "127.0.0.2", "11,8", 11.8},
                         {"/erfassung/4/autosave", "127.0.0.1", "10,9", 10.9}};
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.url + " von " + fall.quelle);
    fsync_scheitert = 1;
    testing::internal::CaptureStderr();
    const std::string koerper = anfrage(std::string(R"(, "wert": ")") + fall.wert + "\"");
    const auto gescheitert = client(fall.quelle).post_json(fall.url, koerper);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(gescheitert.status, 503) << gescheitert;
    EXPECT_EQ(gescheitert.feld("content-type"), "application/json");
    EXPECT_EQ(json_von(gescheitert)["fehler"], std::string(kadu_server::seiten::SpeichernNichtBestaetigtText));
    EXPECT_EQ(json_von(gescheitert)["ok"], false);
    // Den Bericht schreibt die erste Antwort der Stoerung; die weiteren zaehlt das Protokoll.
    if (&fall == &faelle[0]) {
      EXPECT_TRUE(fehlerlog().contains("Ungesichert(")) << fehlerlog();
    }
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(datenbank(veranstaltungs_id())).concat("-wal")), 0u);

    const auto wiederholt = client(fall.quelle).post_json(fall.url, koerper);
    ASSERT_EQ(wiederholt.status, 200) << wiederholt;
    EXPECT_EQ(json_von(wiederholt)["ok"], true);
    EXPECT_EQ(zeile(teilnahme_).leistung, fall.gespeichert);
    testhilfen::schreibe(ordner() / "protokoll" / "error.log", "");
  }
  kadu_daten::intern::setze_fehlerfunktion(nullptr);
}

// Geraet A speichert, Geraet B zeigte noch den alten Stand: B bekommt 409 mit A's
// Wert, nichts wird ueberschrieben; B speichert erneut und ueberschreibt bewusst.
TEST_F(Autosave, FremderWertGehtNichtStillVerloren) {
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave")}) {
    SCOPED_TRACE(url);
    sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL");
    sql("DELETE FROM aenderungsverlauf");
    auto a = client();
    auto b = client("127.0.0.2");
    ASSERT_EQ(a.post_json(url, anfrage(R"(, "wert": "12,3", "bisher": null)")).status, 200);
    const auto punkte = zeile(teilnahme_).punkte;

    const auto abgelehnt = b.post_json(url, anfrage(R"(, "wert": "12,8", "bisher": null)"));
    EXPECT_EQ(abgelehnt.status, 409) << abgelehnt;
    EXPECT_EQ(abgelehnt.koerper,
              "{\n  \"aenderung\": " + std::to_string(zeile(teilnahme_).aenderung) +
                  ",\n  \"fehler\": \"Inzwischen von einem anderen Ger\\u00e4t gespeichert: 12,3. Zum "
                  "\\u00dcberschreiben erneut speichern.\",\n  \"gespeichert\": \"12,3\",\n  \"messmethode\": "
                  "\"manuell\",\n  \"ohne_sportprothese\": null,\n  \"ok\": false" +
                  std::string(url == teilnehmer_url() ? "" : ",\n  \"riege_nummer\": 4") + "\n}\n");
    EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
    EXPECT_EQ(zeile(teilnahme_).punkte, punkte);
    EXPECT_EQ(verlauf().size(), 1u);

    const auto ueberschrieben = b.post_json(url, anfrage(R"(, "wert": "12,8", "bisher": "12,3")"));
    ASSERT_EQ(ueberschrieben.status, 200) << ueberschrieben;
    EXPECT_EQ(json_von(ueberschrieben)["formatiert"], "12,8");
    EXPECT_EQ(zeile(teilnahme_).leistung, 12.8);
    ASSERT_EQ(verlauf().size(), 2u);
    EXPECT_EQ(verlauf()[0].quelle, "Gerät 127.0.0.2");
  }
}

// Mit der Aenderungsmarke zaehlen Aenderungen, nicht Werte: ein Wert, der inzwischen
// gesetzt und wieder geleert wurde, liest sich wie der gesehene und ist doch fremd.
// Die Ablehnung nennt die neue Marke; mit ihr geht das bewusste Uebernehmen durch.
TEST_F(Autosave, DieMarkeZaehltAenderungenNichtWerte) {
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave")}) {
    SCOPED_TRACE(url);
    sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL");
    const std::int64_t gesehen = zeile(teilnahme_).aenderung;
    auto hauptrechner = client();
    ASSERT_EQ(hauptrechner.post_json(url, anfrage(R"(, "wert": "12,3")")).status, 200);
    ASSERT_EQ(hauptrechner.post_json(url, anfrage(R"(, "wert": "")")).status, 200);
    const std::int64_t jetzt = zeile(teilnahme_).aenderung;
    ASSERT_EQ(jetzt, gesehen + 2);

    auto telefon = client("127.0.0.2");
    const std::string alt = std::to_string(gesehen);
    const auto abgelehnt = telefon.post_json(url, anfrage(R"(, "wert": "12,8", "bisher": "", "aenderung": )" + alt));
    EXPECT_EQ(abgelehnt.status, 409) << abgelehnt;
    auto erwartet = nlohmann::json{{"aenderung", jetzt},
                                   {"fehler", "Inzwischen von einem anderen Gerät gespeichert: leer. Zum Überschreiben "
                                              "erneut speichern."},
                                   {"gespeichert", ""},
                                   {"messmethode", "manuell"},
                                   {"ohne_sportprothese", nullptr},
                                   {"ok", false}};
    if (url != teilnehmer_url()) erwartet["riege_nummer"] = 4;
    EXPECT_EQ(json_von(abgelehnt), erwartet);
    EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
    EXPECT_EQ(zeile(teilnahme_).aenderung, jetzt);

    // Die Marke auch als Text; danach die naechste.
    const auto uebernommen =
        telefon.post_json(url, anfrage(R"(, "wert": "12,8", "aenderung": ")" + std::to_string(jetzt) + "\""));
    ASSERT_EQ(uebernommen.status, 200) << uebernommen;
    EXPECT_EQ(json_von(uebernommen)["aenderung"], jetzt + 1);
    EXPECT_EQ(zeile(teilnahme_).leistung, 12.8);

    // Dieselbe Marke noch einmal, nachdem sie sich bewegt hat: fremd, auch mit passendem "bisher".
    const auto veraltet = telefon.post_json(
        url, anfrage(R"(, "wert": "13,0", "bisher": "12,8", "aenderung": )" + std::to_string(jetzt)));
    EXPECT_EQ(veraltet.status, 409) << veraltet;
    EXPECT_EQ(zeile(teilnahme_).leistung, 12.8);
    // Derselbe Wert wie gespeichert ist nie ein Konflikt, gleich welche Marke.
    EXPECT_EQ(telefon.post_json(url, anfrage(R"(, "wert": "12,8", "aenderung": 0)")).status, 200);
    // Ohne Marke gilt weiter "bisher": der gezeigte Wert stimmt, also gespeichert.
    ASSERT_EQ(telefon.post_json(url, anfrage(R"(, "wert": "13,0", "bisher": "12,8")")).status, 200);
    EXPECT_EQ(zeile(teilnahme_).leistung, 13.0);
  }
}

// Ist am Hauptrechner inzwischen eine andere Veranstaltung geoeffnet, nennt die Antwort
// beide und ist als solche erkennbar; nichts wird gespeichert, auch nicht in der
// geoeffneten. Ist die eigene wieder geoeffnet, geht dieselbe Anfrage durch.
TEST_F(Autosave, SeiteEinerAnderenVeranstaltungBehaeltIhrenWert) {
  const std::string herbst = veranstaltung("Herbstfest", rahmen_test::SchluesselA);
  ASSERT_EQ(aktive().id, herbst);
  const std::string koerper =
      anfrage(R"(, "wert": "12,3", "aenderung": 0, "veranstaltungs_id": ")" + veranstaltungs_id() + "\"");
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave")}) {
    SCOPED_TRACE(url);
    const auto antwort = client("127.0.0.2").post_json(url, koerper);
    EXPECT_EQ(antwort.status, 409) << antwort;
    EXPECT_EQ(json_von(antwort),
              (nlohmann::json{{"andere_veranstaltung", true},
                              {"fehler", "Am Hauptrechner ist gerade „Herbstfest“ geöffnet – der Wert bleibt hier und "
                                         "wird gespeichert, sobald „Sportfest“ wieder geöffnet ist."},
                              {"ok", false}}));
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
  EXPECT_TRUE(verlauf().empty());

  ASSERT_TRUE(kadu_daten::aktiviere_veranstaltung(ablage(), veranstaltungs_id()));
  const auto zurueck = client("127.0.0.2").post_json("/erfassung/4/autosave", koerper);
  ASSERT_EQ(zurueck.status, 200) << zurueck;
  EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
}

// Eine Veranstaltungs-Id, die kein Ordnername sein kann (zu lang, fremde Zeichen), ist
// sicher keine Veranstaltung: die endgueltige Absage, nie "konnte gerade nicht pruefen"
// (das Telefon saendete sonst ewig).
TEST_F(Autosave, IdDieKeinOrdnerSeinKannIstEndgueltig) {
  for (const std::string& id : {std::string(300, 'a'), std::string(4000, 'b'), std::string("../sportfest"),
                                std::string("Sport Fest")}) {
    SCOPED_TRACE(id.substr(0, 20));
    const auto antwort = client("127.0.0.2").post_json(
        teilnehmer_url(), anfrage(R"(, "wert": "12,3", "veranstaltungs_id": ")" + id + "\""));
    EXPECT_EQ(antwort.status, 409) << antwort;
    EXPECT_EQ(json_von(antwort),
              (nlohmann::json{{"fehler", "Diese Seite gehört zu einer anderen Veranstaltung - bitte neu öffnen."},
                              {"ok", false}}));
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
}

// Laesst sich nicht feststellen, welche Veranstaltung geoeffnet ist oder ob es die der
// Seite noch gibt, ist das kein "andere Veranstaltung": 503, nichts gespeichert, und
// das Skript sendet den Wert wieder. Nur eine Veranstaltung, die es sicher nicht gibt,
// bekommt die endgueltige Absage. Beide Ergebnisformulare entscheiden ebenso: eine
// andere Veranstaltung ist eine Meldung, eine unlesbare "nicht gespeichert, bitte noch
// einmal" mit Fehlerbericht (dem Hauptrechner die Fehlerseite, einem anderen Geraet 503
// mit dem Weg zurueck zur Eingabe).
TEST_F(Autosave, UnlesbareVeranstaltungIst503UndKeineAbsage) {
  const std::string winter = veranstaltung("Winterfest", std::nullopt, kadu_daten::Aktivierung::Nein);
  const fs::path ordner = pfade(winter).ordner;
  const fs::path beiseite = ordner.string() + ".beiseite";
  const fs::path aktiv = ordner.parent_path() / "aktiv.json";
  const std::string aktiv_vorher = rahmen_test::lies(aktiv);
  const std::string sperrt_nicht = "Diese Seite gehört zu einer anderen Veranstaltung - bitte die Riege neu öffnen.";
  struct Fall {
    std::string name;
    std::function<void()> vorbereiten;
    int status;
    std::string fehler;
  };
  const Fall faelle[] = {
      {"Ordner fehlt", [&] { fs::rename(ordner, beiseite); }, 409, sperrt_nicht},
      {"Ordner ist eine Datei", [&] {
         fs::rename(ordner, beiseite);
         rahmen_test::schreibe(ordner, "x");
       }, 409, sperrt_nicht},
      {"Ordner ist eine Schleife", [&] {
         fs::rename(ordner, beiseite);
         fs::create_directory_symlink(ordner.filename(), ordner);
       },
       503, std::string(kadu_server::seiten::VeranstaltungNichtLesbarText)},
      {"geoeffnete unlesbar", [&] {
         fs::remove(aktiv);
         fs::create_directory(aktiv);
       }, 503,
       std::string(kadu_server::seiten::VeranstaltungNichtLesbarText)},
  };
  const testclient::Paare formular{{"veranstaltungs_id", winter},
                                   {"leistung_" + std::to_string(teilnahme_), "12,3"},
                                   {"leistung_orig_" + std::to_string(teilnahme_), ""}};
  const std::string formulare[] = {"/erfassung/riege/" + std::to_string(riege_),
                                   "/schueler/" + std::to_string(anna_) + "/ergebnisse"};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    f.vorbereiten();
    for (const std::string& url : {teilnehmer_url(), "/erfassung/riege/" + std::to_string(riege_) + "/autosave"}) {
      SCOPED_TRACE(url);
      const auto antwort = client("127.0.0.2").post_json(
          url, anfrage(R"(, "wert": "12,3", "veranstaltungs_id": ")" + winter + "\""));
      EXPECT_EQ(antwort.status, f.status) << antwort;
      const std::string text = url == teilnehmer_url() && f.status == 409
                                   ? "Diese Seite gehört zu einer anderen Veranstaltung - bitte neu öffnen."
                                   : f.fehler;
      EXPECT_EQ(json_von(antwort), (nlohmann::json{{"fehler", text}, {"ok", false}}));
    }
    for (const std::string& url : formulare) {
      SCOPED_TRACE(url);
      const auto berichte_vorher = berichte_in(fehlerlog());
      auto telefon = client("127.0.0.2");
      testing::internal::CaptureStderr();
      const auto antwort = telefon.post(url, formular);
      (void)testing::internal::GetCapturedStderr();
      if (f.status == 409) {
        ASSERT_EQ(antwort.status, 302) << antwort;
        EXPECT_TRUE(enthaelt(telefon.folgen(antwort), "Diese Seite gehört zu einer anderen Veranstaltung als der "
                                                      "inzwischen aktiven."));
        continue;
      }
      EXPECT_EQ(antwort.status, 503) << antwort;
      EXPECT_TRUE(enthaelt(antwort, std::string(kadu_server::seiten::FormularVeranstaltungNichtLesbarText))) << antwort;
      EXPECT_TRUE(enthaelt(antwort, "<a href=\"javascript:history.back()\">Zurück zur Eingabe</a>")) << antwort;
      EXPECT_FALSE(enthaelt(antwort, "anderen Veranstaltung")) << antwort;
      testing::internal::CaptureStderr();
      const auto hauptrechner = client().post(url, formular);
      (void)testing::internal::GetCapturedStderr();
      EXPECT_EQ(hauptrechner.status, 500) << hauptrechner;
      EXPECT_TRUE(enthaelt(hauptrechner, std::string(kadu_server::seiten::FormularVeranstaltungNichtLesbarText)))
          << hauptrechner;
      EXPECT_EQ(berichte_in(fehlerlog()), berichte_vorher + 2) << fehlerlog();
    }
    std::error_code egal;
    fs::remove(ordner, egal);
    if (fs::exists(beiseite)) fs::rename(beiseite, ordner);
    fs::remove(aktiv, egal);
    rahmen_test::schreibe(aktiv, aktiv_vorher);
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
  EXPECT_TRUE(verlauf().empty());
}

// Eine offene Riegenseite speichert nach der id ihrer Riege: bekommt die Riege eine
// neue Nummer und eine andere die alte, landet der Wert doch in der Teilnahme der
// Seite, und die Antwort nennt die jetzige Nummer. Nach der alten Nummer gesendet,
// gehoert die Teilnahme zu keiner Riege, die die Nummer jetzt traegt.
TEST_F(Autosave, RiegenseiteNachIdBehaeltIhreRiegeUnterNeuerNummer) {
  const std::string seite = "/erfassung/riege/" + std::to_string(riege_);
  const auto offen = client("127.0.0.2").get(seite);
  ASSERT_EQ(offen.status, 200) << offen;
  EXPECT_TRUE(enthaelt(offen, "data-riege-nummer=\"4\"")) << offen;
  sql("UPDATE riege SET nummer = 9 WHERE id = ?1", {riege_});
  const auto bea = teilnahme(schueler("Abel", "Bea", "5b"), riege(sprint_, 4, false, "5b"));
  const std::string koerper = anfrage(R"(, "wert": "12,3", "schueler_id": )" + std::to_string(anna_) +
                                      R"(, "disziplin_id": )" + std::to_string(sprint_));

  const auto nach_nummer = client("127.0.0.2").post_json("/erfassung/4/autosave", koerper);
  EXPECT_EQ(nach_nummer.status, 404) << nach_nummer;
  EXPECT_EQ(json_von(nach_nummer)["teilnahme_fehlt"], true);
  const auto nach_id = client("127.0.0.2").post_json(seite + "/autosave", koerper);
  ASSERT_EQ(nach_id.status, 200) << nach_id;
  EXPECT_EQ(json_von(nach_id)["riege_nummer"], 9);
  EXPECT_EQ(zeile(teilnahme_).leistung, 12.3);
  EXPECT_EQ(zeile(bea).leistung, std::nullopt);
}

// Geloeschte Riegen und Teilnahmen geben ihre ids wieder her. Eine Seite von vorher
// sendet Teilnehmer und Disziplin mit: ist die id jetzt die einer anderen Teilnahme
// oder einer Riege einer anderen Disziplin, speichert sie nichts, und die Antwort sagt,
// was fehlt.
TEST_F(Autosave, WiederVergebeneIdsSpeichernNichtsFremdes) {
  const std::string url = "/erfassung/riege/" + std::to_string(riege_) + "/autosave";
  const std::string koerper = anfrage(R"(, "wert": "12,3", "schueler_id": )" + std::to_string(anna_) +
                                      R"(, "disziplin_id": )" + std::to_string(sprint_));
  const auto fehlt = [&](std::string_view was) {
    const auto antwort = client("127.0.0.2").post_json(url, koerper);
    EXPECT_EQ(antwort.status, 404) << antwort;
    EXPECT_EQ(json_von(antwort)[std::string(was)], true) << antwort;
  };

  // Die Teilnahme neu vergeben, an Bea in derselben Riege.
  sql("DELETE FROM teilnahme");
  const auto bea = teilnahme(schueler("Abel", "Bea"), riege_);
  ASSERT_EQ(bea, teilnahme_);
  fehlt("teilnahme_fehlt");
  EXPECT_EQ(zeile(bea).leistung, std::nullopt);

  // Die Riege neu gebildet, mit derselben id fuer den Weitsprung, Anna wieder darin.
  sql("DELETE FROM teilnahme");
  sql("DELETE FROM riege");
  const auto weit = riege(disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W"), 4);
  ASSERT_EQ(weit, riege_);
  ASSERT_EQ(teilnahme(anna_, weit), teilnahme_);
  fehlt("riege_fehlt");
  EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);
  EXPECT_TRUE(verlauf().empty());
}

// Zwei Geraete auf derselben Teilnahme zugleich: eines den Wert, das andere die
// Zeitnahme (oder ein Feld verliert den Fokus, waehrend das Optionsfeld geklickt wird).
// Das andere Geraet stellte nur die Zeitnahme um, ohne Wert: der Konflikt nennt sie und
// die Prothesenangabe. Mit der Zeitnahme der Zeile geht der eigene Wert danach so
// hinein, wie die Helferin ihn sah, und die Antwort nennt die gespeicherte Zeitnahme;
// dieselbe Zahl in der anderen Zeitnahme ist dabei nie schon gespeichert.
TEST_F(Autosave, KonfliktNenntZeitnahmeUndProtheseUndUebernimmtDieDerZeile) {
  for (const std::string& url : {teilnehmer_url(), std::string("/erfassung/4/autosave")}) {
    SCOPED_TRACE(url);
    sql("UPDATE teilnahme SET leistung = NULL, punkte = NULL, messmethode = 'MANUELL', ohne_sportprothese = NULL");
    const std::string gesehen = std::to_string(zeile(teilnahme_).aenderung);
    auto hauptrechner = client();
    ASSERT_EQ(hauptrechner.post_json(url, anfrage(R"(, "messmethode": "elektronisch")")).status, 200);
    sql("UPDATE teilnahme SET ohne_sportprothese = 1");

    auto telefon = client("127.0.0.3");
    const auto abgelehnt = telefon.post_json(url, anfrage(R"(, "wert": "8,8", "aenderung": )" + gesehen));
    ASSERT_EQ(abgelehnt.status, 409) << abgelehnt;
    const auto konflikt = json_von(abgelehnt);
    EXPECT_EQ(konflikt["gespeichert"], "");
    EXPECT_EQ(konflikt["messmethode"], "elektronisch");
    EXPECT_EQ(konflikt["ohne_sportprothese"], true);
    EXPECT_EQ(zeile(teilnahme_).leistung, std::nullopt);

    const std::string marke = std::to_string(konflikt["aenderung"].get<std::int64_t>());
    const auto uebernommen =
        telefon.post_json(url, anfrage(R"(, "wert": "8,8", "messmethode": "manuell", "aenderung": )" + marke));
    ASSERT_EQ(uebernommen.status, 200) << uebernommen;
    EXPECT_EQ(json_von(uebernommen)["messmethode"], "manuell");
    EXPECT_EQ(json_von(uebernommen)["formatiert"], "8,8");
    const auto t = zeile(teilnahme_);
    EXPECT_EQ(t.leistung, 8.8);
    EXPECT_EQ(t.messmethode, kadu_kern::Messmethode::manuell);
    EXPECT_EQ(t.ohne_sportprothese, true);

    // Inzwischen 8,8 elektronisch vom Hauptrechner: 8,8 manuell mit der alten Marke ist fremd.
    ASSERT_EQ(hauptrechner.post_json(url, anfrage(R"(, "messmethode": "elektronisch")")).status, 200);
    const auto veraltet = telefon.post_json(
        url, anfrage(R"(, "wert": "8,8", "messmethode": "manuell", "aenderung": )" + marke));
    EXPECT_EQ(veraltet.status, 409) << veraltet;
    EXPECT_EQ(zeile(teilnahme_).messmethode, kadu_kern::Messmethode::elektronisch);
  }
}

TEST_F(Autosave, WertUndMessmethodeZugleichGehenNichtVerloren) {
  for (int runde = 0; runde < 100; ++runde) {
    SCOPED_TRACE(runde);
    const bool gerade = runde % 2 == 0;
    const std::string wert = gerade ? "9,4" : "10,1";
    const std::string methode = gerade ? "elektronisch" : "manuell";
    const std::string wert_url = runde % 4 < 2 ? teilnehmer_url() : "/erfassung/4/autosave";
    const std::string methode_url = runde % 4 < 2 ? "/erfassung/4/autosave" : teilnehmer_url();
    auto a = client();
    auto b = client("127.0.0.2");
    std::latch start(2);
    int status_wert = 0;
    int status_methode = 0;
    std::thread wert_geraet([&] {
      start.arrive_and_wait();
      status_wert = a.post_json(wert_url, anfrage(R"(, "wert": ")" + wert + "\"")).status;
    });
    std::thread methode_geraet([&] {
      start.arrive_and_wait();
      status_methode = b.post_json(methode_url, anfrage(R"(, "messmethode": ")" + methode + "\"")).status;
    });
    wert_geraet.join();
    methode_geraet.join();
    EXPECT_EQ(status_wert, 200);
    EXPECT_EQ(status_methode, 200);
    const auto t = zeile(teilnahme_);
    EXPECT_EQ(t.leistung, gerade ? 9.4 : 10.1);
    EXPECT_EQ(t.messmethode, gerade ? kadu_kern::Messmethode::elektronisch : kadu_kern::Messmethode::manuell);
  }
}

}  // namespace
}  // namespace erfassung_test
