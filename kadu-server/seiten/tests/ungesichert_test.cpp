// Ein gescheitertes fsync des WAL ueber echtes HTTP: das automatische Speichern auf dem
// Schreibdienst, das Formular eines Teilnehmers und das Rueckgaengigmachen auf ihren
// eigenen Verbindungen. Solange die Datei nicht wieder dauerhaft ist, hoert keiner von
// ihnen "gespeichert", vom Hauptrechner wie von einem anderen Geraet; der Server dient
// weiter, und sobald es gelingt, wird wieder bestaetigt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <cerrno>
#include <filesystem>
#include <cstdio>

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"

namespace erfassung_test {
namespace {

using kadu_kern::Wertungssystem;

// Das naechste fsync des WAL scheitert einmal; der Checkpoint, der die Datei wieder
// dauerhaft macht, solange `checkpoint_scheitert` steht.
std::atomic<int> fsync_scheitert{0};
std::atomic<bool> checkpoint_scheitert{false};
int vorgetaeuscht(kadu_daten::intern::Fehlerstelle stelle) {
  using enum kadu_daten::intern::Fehlerstelle;
  if (stelle == WalWiederSichern) return checkpoint_scheitert ? EIO : 0;
  return stelle == WalSichern && fsync_scheitert.exchange(0) > 0 ? EIO : 0;
}

class NichtBestaetigt : public Erfassungsfest {
 protected:
  void SetUp() override {
    Erfassungsfest::SetUp();
    anna_ = schueler("Müller", "Anna", "5a", "W", std::nullopt, 12);
    weit_ = teilnahme(anna_, riege(disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W"), 3));
    kadu_daten::intern::setze_fehlerfunktion(vorgetaeuscht);
  }
  void TearDown() override {
    kadu_daten::intern::setze_fehlerfunktion(nullptr);
    fsync_scheitert = 0;
    checkpoint_scheitert = false;
    Erfassungsfest::TearDown();
  }
  testclient::Antwort autosave(const char* quelle, std::string_view wert) {
    return client(quelle).post_json("/schueler/" + std::to_string(anna_) + "/ergebnisse/autosave",
                                    R"({"teilnahme_id": )" + std::to_string(weit_) + R"(, "wert": ")" +
                                        std::string(wert) + "\"}");
  }
  testclient::Antwort formular(const char* quelle, std::string_view bisher, std::string_view wert) {
    const std::string id = std::to_string(weit_);
    return client(quelle).post("/schueler/" + std::to_string(anna_) + "/ergebnisse",
                               {{"leistung_" + id, std::string(wert)}, {"leistung_orig_" + id, std::string(bisher)}});
  }
  testclient::Antwort rueckgaengig(const char* quelle) {
    return client(quelle).post("/verlauf/" + std::to_string(verlauf().front().id) + "/rueckgaengig");
  }
  std::uintmax_t wal_groesse() {
    return std::filesystem::file_size(std::filesystem::path(datenbank(veranstaltungs_id())).concat("-wal"));
  }

  std::int64_t anna_ = 0, weit_ = 0;
};

TEST_F(NichtBestaetigt, KeinSchreiberHoertGespeichertBisDieDateiWiederDauerhaftIst) {
  ASSERT_EQ(autosave("127.0.0.2", "3,10").status, 200);
  fsync_scheitert = 1;
  checkpoint_scheitert = true;
  testing::internal::CaptureStderr();

  const auto gescheitert = autosave("127.0.0.2", "3,20");
  EXPECT_EQ(gescheitert.status, 503) << gescheitert;
  EXPECT_EQ(nlohmann::json::parse(gescheitert.koerper)["fehler"],
            std::string(kadu_server::seiten::SpeichernNichtBestaetigtText));
  // Festgeschrieben war es schon; bestaetigt ist es nicht.
  EXPECT_EQ(zeile(weit_).leistung, 3.2);

  // Das Formular und das Rueckgaengigmachen schreiben auf ihrer eigenen Verbindung, ihr
  // eigenes fsync gelaenge: trotzdem nicht bestaetigt. Festgeschrieben ist es, und das
  // sagt die Seite jedem Geraet, im Rahmen des Programms, nie die allgemeine Fehlerseite.
  for (const char* quelle : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(quelle);
    const bool hauptrechner = std::string_view(quelle) == "127.0.0.1";
    const auto antwort = hauptrechner ? formular(quelle, "3,30", "3,40") : formular(quelle, "3,20", "3,30");
    EXPECT_EQ(antwort.status, 503) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "<h1>Gespeichert, aber nicht sicher</h1>")) << antwort;
    EXPECT_TRUE(enthaelt(antwort, kadu_daten::GespeichertNichtSicherText)) << antwort;
    EXPECT_TRUE(enthaelt(antwort, "Fehlernummer: ")) << antwort;
    EXPECT_EQ(enthaelt(antwort, "Fehlerbericht anzeigen</a>"), hauptrechner) << antwort;
    EXPECT_FALSE(enthaelt(antwort, "Es ist ein Fehler aufgetreten")) << antwort;
  }
  EXPECT_EQ(zeile(weit_).leistung, 3.4);
  const auto zurueck = rueckgaengig("127.0.0.2");
  EXPECT_EQ(zurueck.status, 503) << zurueck;
  EXPECT_EQ(zeile(weit_).leistung, 3.3);
  EXPECT_EQ(autosave("127.0.0.1", "3,50").status, 503);

  // Der Server dient weiter, lesend.
  const auto seite = client("127.0.0.2").get("/schueler/" + std::to_string(anna_) + "/ergebnisse");
  EXPECT_EQ(seite.status, 200) << seite;
  (void)testing::internal::GetCapturedStderr();

  // Die Datei wird wieder dauerhaft: erst steht alles in der Datenbankdatei, dann wird
  // wieder bestaetigt, auf jedem Weg.
  checkpoint_scheitert = false;
  ASSERT_EQ(client("127.0.0.2").get("/schueler/" + std::to_string(anna_) + "/ergebnisse").status, 200);
  EXPECT_EQ(wal_groesse(), 0u);
  const auto wieder = formular("127.0.0.1", "3,30", "3,60");
  EXPECT_EQ(wieder.status, 302) << wieder;
  EXPECT_EQ(zeile(weit_).leistung, 3.6);
  EXPECT_EQ(autosave("127.0.0.2", "3,70").status, 200);
  EXPECT_EQ(rueckgaengig("127.0.0.2").status, 302);
  EXPECT_EQ(zeile(weit_).leistung, 3.6);
}

// Ein Datentraeger, der nichts mehr annimmt, laesst jede Anfrage gleich scheitern: der
// erste Bericht landet in error.log, die weiteren Antworten zaehlt das Protokoll nur,
// und wenn die Stoerung eine Minute ruht, nennt eine Zeile ihre Zahl und den Bericht.
// Die Uhr geht nur, wenn der Test sie stellt.
class Stoerungsfenster : public NichtBestaetigt {
 protected:
  void SetUp() override {
    using namespace std::chrono;
    const kadu_daten::LokaleZeit beginn(local_days{year(2026) / June / 18} + hours(10));
    setze_uhr([sekunden = sekunden_, beginn] { return beginn + seconds(sekunden->load()); });
    NichtBestaetigt::SetUp();
  }
  void stelle_vor(std::chrono::seconds dauer) { *sekunden_ += static_cast<int>(dauer.count()); }
  std::size_t berichte() const {
    const std::string log = fehlerlog();
    std::size_t zahl = 0;
    constexpr std::string_view Kopf = "==== Fehlerbericht ";
    for (auto pos = log.find(Kopf); pos != std::string::npos; pos = log.find(Kopf, pos + 1)) ++zahl;
    return zahl;
  }
  std::vector<std::string> stoerungszeilen() const {
    std::vector<std::string> zeilen;
    for (auto& z : protokollzeilen()) {
      if (z.contains("Stoerung des Datentraegers")) zeilen.push_back(z);
    }
    return zeilen;
  }

  std::shared_ptr<std::atomic<int>> sekunden_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(Stoerungsfenster, EinBerichtJeStoerungUndEineZeileMitDerZahl) {
  ASSERT_EQ(autosave("127.0.0.2", "3,10").status, 200);
  fsync_scheitert = 1;
  checkpoint_scheitert = true;
  testing::internal::CaptureStderr();
  std::vector<std::string> kennungen;
  for (int i = 0; i < 6; ++i) {
    stelle_vor(std::chrono::seconds(10));
    // Abwechselnd ein Geraet und der Hauptrechner; das Formular sendet den Stand, den es sah.
    char gesehen[16];
    std::snprintf(gesehen, sizeof gesehen, "%.2f", zeile(weit_).leistung.value_or(0));
    std::string bisher = gesehen;
    std::replace(bisher.begin(), bisher.end(), '.', ',');
    const auto antwort = i % 2 == 0 ? autosave("127.0.0.2", "3," + std::to_string(20 + i))
                                    : formular("127.0.0.1", bisher, "3," + std::to_string(20 + i));
    EXPECT_EQ(antwort.status, 503) << antwort;
    const auto nummer = antwort.koerper.find("Fehlernummer: ");
    if (nummer != std::string::npos) {
      const auto anfang = nummer + 14;
      kennungen.push_back(antwort.koerper.substr(anfang, antwort.koerper.find_first_of("\n< ", anfang) - anfang));
    }
  }
  (void)testing::internal::GetCapturedStderr();
  // Ein Bericht; jede Seite nennt seine Nummer.
  EXPECT_EQ(berichte(), 1u) << fehlerlog();
  ASSERT_EQ(kennungen.size(), 3u);
  EXPECT_EQ(kennungen[0], kennungen[1]);
  EXPECT_EQ(kennungen[1], kennungen[2]);
  EXPECT_TRUE(fehlerlog().contains("==== Fehlerbericht " + kennungen[0])) << fehlerlog();
  auto zeilen = stoerungszeilen();
  ASSERT_EQ(zeilen.size(), 1u) << testing::PrintToString(protokollzeilen());
  EXPECT_TRUE(zeilen[0].starts_with("ERROR [kadu_tool] Stoerung des Datentraegers, weitere Antworten bis zu ihrem "
                                    "Ende nur gezaehlt "))
      << zeilen[0];

  // Die Platte heilt; eine Minute spaeter ist die Stoerung vorbei, und die naechste Zeile
  // des Protokolls kommt nach ihrer.
  checkpoint_scheitert = false;
  stelle_vor(std::chrono::seconds(61));
  ASSERT_EQ(autosave("127.0.0.2", "3,90").status, 200);
  zeilen = stoerungszeilen();
  ASSERT_EQ(zeilen.size(), 2u) << testing::PrintToString(protokollzeilen());
  EXPECT_EQ(zeilen[1], "ERROR [kadu_tool] Stoerung des Datentraegers vorbei: 5 weitere Antworten von "
                       "2026-06-18 10:00:10 bis 2026-06-18 10:01:00 nur gezaehlt, erster Bericht " +
                           kennungen[0] + " in error.log");
  EXPECT_EQ(berichte(), 1u);

  // Eine neue Stoerung bekommt ihren eigenen Bericht.
  fsync_scheitert = 1;
  checkpoint_scheitert = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(autosave("127.0.0.2", "3,95").status, 503);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(berichte(), 2u);
}

}  // namespace
}  // namespace erfassung_test
