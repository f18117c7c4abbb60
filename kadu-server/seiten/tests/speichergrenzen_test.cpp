// Was ein Geraet im Netz den Hauptrechner an Speicher kosten kann: Koerper, die
// parallel ueber echtes HTTP von anderen Adressen kommen (tief verschachteltes JSON,
// lange Werte, grosse Formulare), heben den Spitzenspeicher des Prozesses nur um
// eine feste Grenze, und der Hauptrechner wird dabei bedient.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kadu-server/seiten/tests/erfassung_hilfen.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/routen.hpp"
#include "kadu-server/server.hpp"
#include "plattform/http-adapter/http_adapter.hpp"
#include "testhilfen/nie_lesende.hpp"
#include "testhilfen/speicherstand.hpp"
#include "testhilfen/testclient.hpp"

namespace erfassung_test {
namespace {

using testhilfen::status_kib;

// Setzt VmHWM auf den jetzigen Stand zurueck (seit Linux 4.0).
bool spitze_zuruecksetzen() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

struct Gesendet {
  int status = 0;
  std::string koerper;
};

// Kopf und Koerper auf eigener Verbindung; der Koerper ist fuer alle Threads derselbe
// Text (der Test selbst soll den Speicher nicht heben). Schliesst der Server nach
// seiner Antwort, bevor alles gesendet ist, zaehlt die Antwort.
Gesendet senden(std::uint16_t port, const char* quelle, std::string_view ziel, std::string_view inhaltstyp,
                std::string_view koerper) {
  Gesendet ergebnis;
  try {
    testclient::Verbindung v(port, quelle);
    v.senden("POST " + std::string(ziel) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nContent-Type: " + std::string(inhaltstyp) + "\r\nContent-Length: " + std::to_string(koerper.size()) +
             "\r\n\r\n");
    try {
      v.senden(koerper);
    } catch (const std::runtime_error&) {
    }
    const auto antwort = v.lesen();
    ergebnis = {antwort.status, antwort.koerper};
  } catch (const std::runtime_error& e) {
    ergebnis.koerper = e.what();
  }
  return ergebnis;
}

// Eine Anfrage, wie sie ist, auf eigener Verbindung; die Antwort, sonst der Fehler als Text.
Gesendet senden_roh(std::uint16_t port, const char* quelle, std::string_view anfrage) {
  Gesendet ergebnis;
  try {
    testclient::Verbindung v(port, quelle);
    v.senden(anfrage);
    const auto antwort = v.lesen();
    ergebnis = {antwort.status, antwort.koerper};
  } catch (const std::runtime_error& e) {
    ergebnis.koerper = e.what();
  }
  return ergebnis;
}

// Haelt von jeder Adresse `je_adresse` langsame Koerper offen, auf einem eigenen Thread:
// Kopf mit "Expect: 100-continue", nach dem "100 Continue" (dem Platz) ein Byte je
// Sekunde, nie das letzte; beendet der Server eine Verbindung (408), oeffnet die Adresse
// eine neue. Endet spaetestens nach fuenf Minuten von selbst.
class LangsameKoerper {
 public:
  LangsameKoerper(std::uint16_t port, const std::vector<std::string>& adressen, int je_adresse, std::string kopf,
                  std::size_t laenge)
      : port_(port), kopf_(std::move(kopf)), laenge_(laenge) {
    for (const auto& adresse : adressen) {
      for (int i = 0; i < je_adresse; ++i) plaetze_.push_back({adresse});
    }
    for (auto& p : plaetze_) oeffnen(p);
    thread_ = std::thread([this] { laufen(); });
  }
  LangsameKoerper(const LangsameKoerper&) = delete;
  LangsameKoerper& operator=(const LangsameKoerper&) = delete;
  ~LangsameKoerper() {
    ende_ = true;
    thread_.join();
    for (auto& p : plaetze_) {
      if (p.fd >= 0) ::close(p.fd);
    }
  }

  // Bis jede Verbindung einmal ihren Platz bekam.
  bool alle_hatten_platz(std::chrono::seconds hoechstens) {
    std::unique_lock sperre(m_);
    return cv_.wait_for(sperre, hoechstens, [&] { return mit_platz_ == plaetze_.size(); });
  }

 private:
  struct Platz {
    std::string adresse;
    int fd = -1;
    bool tropft = false;
    bool hatte_platz = false;
    std::size_t gesendet = 0;
  };

  void oeffnen(Platz& p) {
    if (p.fd >= 0) ::close(p.fd);
    p.fd = testclient::verbinde(port_, p.adresse.c_str());
    p.tropft = false;
    p.gesendet = 0;
    if (p.fd < 0) return;  // der naechste Durchlauf versucht es wieder
    (void)::send(p.fd, kopf_.data(), kopf_.size(), MSG_NOSIGNAL);
  }

  void gelesen(Platz& p) {
    char puffer[4096];
    const auto n = ::recv(p.fd, puffer, sizeof puffer, MSG_DONTWAIT);
    const std::string_view antwort(puffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const bool weiter = !p.tropft && antwort.starts_with("HTTP/1.1 100");
    if (!weiter) {
      oeffnen(p);  // Antwort (408) oder Ende: eine neue Verbindung
      return;
    }
    p.tropft = true;
    if (p.hatte_platz) return;
    p.hatte_platz = true;
    std::lock_guard sperre(m_);
    ++mit_platz_;
    cv_.notify_all();
  }

  void laufen() {
    using Uhr = std::chrono::steady_clock;
    const auto schluss = Uhr::now() + std::chrono::minutes(5);
    auto naechstes_byte = Uhr::now() + std::chrono::seconds(1);
    std::vector<pollfd> fds(plaetze_.size());
    while (!ende_ && Uhr::now() < schluss) {
      for (auto& p : plaetze_) {
        if (p.fd < 0) oeffnen(p);
      }
      for (std::size_t i = 0; i < plaetze_.size(); ++i) fds[i] = {plaetze_[i].fd, POLLIN, 0};
      const auto bis_byte = std::chrono::duration_cast<std::chrono::milliseconds>(naechstes_byte - Uhr::now());
      const auto warten = static_cast<int>(std::clamp<std::int64_t>(bis_byte.count(), 0, 200));
      const int bereit = ::poll(fds.data(), fds.size(), warten);
      for (std::size_t i = 0; bereit > 0 && i < plaetze_.size(); ++i) {
        if (fds[i].revents != 0) gelesen(plaetze_[i]);
      }
      if (Uhr::now() < naechstes_byte) continue;
      naechstes_byte += std::chrono::seconds(1);
      for (auto& p : plaetze_) {
        if (!p.tropft || p.gesendet + 1 >= laenge_) continue;
        if (::send(p.fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++p.gesendet;
      }
    }
  }

  const std::uint16_t port_;
  const std::string kopf_;
  const std::size_t laenge_;
  std::vector<Platz> plaetze_;
  std::thread thread_;
  std::atomic<bool> ende_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t mit_platz_ = 0;
};

class Speichergrenzen : public Erfassungsfest {
 protected:
  void SetUp() override {
    Erfassungsfest::SetUp();
    sprint_ = disziplin(kadu_kern::Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    schueler_ = schueler("Müller", "Anna");
    riege_ = riege(sprint_, 4);
    teilnahme_ = teilnahme(schueler_, riege_);
  }
  // Die Seite der Riege 4, wie die Uebersicht sie oeffnet.
  std::string riegenseite() const { return "/erfassung/riege/" + std::to_string(riege_); }
  // Eine grosse Schule dazu: 1776 Teilnehmer mit langen Namen in 24 Klassen, vier
  // Disziplinen je Geschlecht und eine Riege je Klasse, Geschlecht und Disziplin (192
  // Riegen, 7104 Teilnahmen, die meisten mit Wert): "/riegen" hat dann gut 2 MB.
  void grosse_schule() {
    const std::array<std::array<const char*, 4>, 2> keys{{
        {"sprint_50m_w_9_12", "weitsprung_w_9_99", "schlagballwurf_80g_w_9_11", "ausdauer_800m_w_9_99"},
        {"sprint_50m_m_9_12", "weitsprung_m_9_99", "schlagballwurf_80g_m_9_10", "ausdauer_1000m_m_9_99"},
    }};
    const std::array<const char*, 6> nachnamen{"Zimmermann-Großkopf", "Müller-Lüdenscheidt", "Schmidt-Oberländer",
                                               "Papadopoulos", "Çelik-Weiß", "Jovanović"};
    const std::array<const char*, 4> vornamen{"Anna-Sophie", "Marie Charlotte", "Jan-Niklas", "Maximilian"};
    sql("BEGIN");
    std::array<std::array<std::int64_t, 4>, 2> disziplinen{};
    for (int g = 0; g < 2; ++g) {
      for (int d = 0; d < 4; ++d) {
        disziplinen[g][d] = g == 0 && d == 0 ? sprint_
                                             : disziplin(kadu_kern::Wertungssystem::wettkampf, keys[g][d], g == 0 ? "W" : "M");
      }
    }
    std::int64_t nummer = 100;
    std::map<std::pair<int, int>, std::array<std::int64_t, 4>> riegen;
    for (int s = 0; s < 1776; ++s) {
      const int k = s % 24;
      const int g = (s / 24) % 2;
      const std::string klasse = std::to_string(5 + k / 4) + static_cast<char>('a' + k % 4);
      auto& je_disziplin = riegen[{k, g}];
      if (je_disziplin[0] == 0) {
        for (int d = 0; d < 4; ++d) je_disziplin[d] = riege(disziplinen[g][d], nummer++, false, klasse);
      }
      const auto id = schueler(nachnamen[s % 6], std::string(vornamen[s % 4]) + " " + std::to_string(s), klasse,
                               g == 0 ? "W" : "M", std::nullopt, s + 1);
      for (int d = 0; d < 4; ++d) {
        teilnahme(id, je_disziplin[d], s % 10 == 0 ? std::nullopt : std::optional<double>(8.0 + (s % 40) / 10.0));
      }
    }
    sql("COMMIT");
  }
  std::string gueltig(std::string_view wert) const {
    return R"({"teilnahme_id": ")" + std::to_string(teilnahme_) + R"(", "wert": ")" + std::string(wert) + "\"}";
  }
  std::int64_t sprint_ = 0;
  std::int64_t schueler_ = 0;
  std::int64_t teilnahme_ = 0;
  std::int64_t riege_ = 0;
};

// Die Grenzen eines Autosave-Koerpers: Tiefe 32 (darueber 400) und 4 KiB (darueber 413).
TEST_F(Speichergrenzen, AutosaveLiestHoechstensZweiunddreissigEbenenUndVierKiB) {
  const auto mit_extra = [&](std::string_view extra, std::size_t auffuellen = 0) {
    return std::string(auffuellen, ' ') + R"({"teilnahme_id": ")" + std::to_string(teilnahme_) +
           R"(", "wert": "9,4", "extra": )" + std::string(extra) + "}";
  };
  // Das Objekt selbst ist die erste Ebene.
  const auto tief = [](int ebenen) { return std::string(ebenen - 1, '[') + std::string(ebenen - 1, ']'); };
  struct Fall {
    const char* name;
    std::string koerper;
    int status;
    std::string_view fehler = {};
  };
  const std::string knapp = mit_extra("1");
  const Fall faelle[] = {
      {"32 Ebenen", mit_extra(tief(32)), 200},
      {"33 Ebenen", mit_extra(tief(33)), 400, "Ungültige Anfrage."},
      {"Klammern im Text zaehlen nicht", mit_extra("\"" + std::string(100, '[') + "\""), 200},
      {"genau 4 KiB", mit_extra("1", 4096 - knapp.size()), 200},
      {"ein Byte ueber 4 KiB", mit_extra("1", 4097 - knapp.size()), 413, "Die Eingabe ist zu lang."},
  };
  auto telefon = client("127.0.0.2");
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const std::string ziele[] = {"/erfassung/4/autosave", "/schueler/" + std::to_string(schueler_) + "/ergebnisse/autosave"};
    for (const auto& ziel : ziele) {
      const auto antwort = telefon.post_json(ziel, fall.koerper);
      EXPECT_EQ(antwort.status, fall.status) << ziel << ": " << antwort;
      if (!fall.fehler.empty()) {
        EXPECT_EQ(json_von(antwort)["fehler"], fall.fehler) << antwort;
      }
    }
  }
}

// Die Riegenvorschau liest ihr JSON ganz: mehr als 4 KiB bleiben ungelesen (413).
TEST_F(Speichergrenzen, RiegenvorschauLiestHoechstensVierKiB) {
  const std::string klein = R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": "2015"})";
  std::string gross = R"({"geschlecht": "w", "klasse": "5a", "geburtsjahr": "2015", "x": [)";
  while (gross.size() < 4096) gross += "0,";
  gross += "0]}";
  auto telefon = client("127.0.0.2");
  EXPECT_EQ(telefon.post_json("/schueler/riegen-vorschau", klein).status, 200);
  EXPECT_EQ(telefon.post_json("/schueler/riegen-vorschau", gross).status, 413);
}

TEST_F(Speichergrenzen, FlutVonTelefonenHebtDenSpeicherNurBegrenztUndDerHauptrechnerAntwortet) {
  constexpr std::size_t Gross = 1'900'000;
  const std::string verschachtelt(Gross, '[');
  const std::string langer_wert = gueltig(std::string(Gross, '1'));
  const std::string langes_formular = "wert_" + std::to_string(teilnahme_) + "=" + std::string(Gross, '1');
  const std::uint16_t port = server_port();

  // Einmal alles, was beim ersten Gebrauch entsteht (Verbindungen, Vorlagen).
  ASSERT_EQ(client("127.0.0.2").post_json("/erfassung/4/autosave", gueltig("9,5")).status, 200);
  ASSERT_EQ(client().get(riegenseite()).status, 200);
  ASSERT_TRUE(spitze_zuruecksetzen());
  const long vorher = status_kib("VmHWM");
  ASSERT_GT(vorher, 0);

  // Ein Telefon mit so vielen Verbindungen, wie es haben darf, und ein zweites mit Formularen.
  struct Auftrag {
    const char* quelle;
    std::string ziel;
    std::string_view inhaltstyp;
    const std::string* koerper;
  };
  std::vector<Auftrag> auftraege;
  for (int i = 0; i < 32; ++i) auftraege.push_back({"127.0.0.2", "/erfassung/4/autosave", "application/json", &verschachtelt});
  for (int i = 0; i < 32; ++i) auftraege.push_back({"127.0.0.2", "/erfassung/4/autosave", "application/json", &langer_wert});
  for (int i = 0; i < 32; ++i) {
    auftraege.push_back({"127.0.0.3", "/erfassung/4", "application/x-www-form-urlencoded", &langes_formular});
  }
  std::vector<Gesendet> ergebnisse(auftraege.size());
  std::vector<std::thread> telefone;
  for (std::size_t i = 0; i < auftraege.size(); ++i) {
    telefone.emplace_back([&, i] {
      const auto& a = auftraege[i];
      ergebnisse[i] = senden(port, a.quelle, a.ziel, a.inhaltstyp, *a.koerper);
    });
  }
  // Waehrend der Flut: der Hauptrechner liest und speichert.
  const auto seite = client().get(riegenseite());
  const auto gespeichert = client().post_json("/erfassung/4/autosave", gueltig("9,1"));
  for (auto& t : telefone) t.join();
  const long spitze = status_kib("VmHWM");

  EXPECT_EQ(seite.status, 200) << seite;
  EXPECT_TRUE(enthaelt(seite, "Müller")) << seite;
  EXPECT_EQ(gespeichert.status, 200) << gespeichert;
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(ergebnisse[i].status, 413) << i << ": " << ergebnisse[i].koerper;
    EXPECT_EQ(json_von({.status = 0, .statuszeile = {}, .kopf = {}, .koerper = ergebnisse[i].koerper})["fehler"],
              "Die Eingabe ist zu lang.")
        << ergebnisse[i].koerper;
  }
  for (std::size_t i = 64; i < ergebnisse.size(); ++i) {
    // Bedient oder nach der Wartezeit abgewiesen, nie ein Fehler des Servers.
    EXPECT_TRUE(ergebnisse[i].status < 500 || ergebnisse[i].status == 503) << i << ": " << ergebnisse[i].koerper;
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.1);

  const long gestiegen_mib = (spitze - vorher) / 1024;
  std::printf("Spitzenspeicher: vorher %ld MiB, waehrend der Flut %ld MiB (+%ld MiB), danach %ld MiB\n", vorher / 1024,
              spitze / 1024, gestiegen_mib, status_kib("VmRSS") / 1024);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer haelt freigegebenen Speicher in Quarantaene und legt Schattenspeicher
  // daneben: die Zahlen taugen dort nicht, geprueft wird nur, dass alles beantwortet wurde.
  (void)gestiegen_mib;
#else
  EXPECT_LT(gestiegen_mib, 100);
  // Was die Flut belegte, ist wieder frei.
  EXPECT_LT(status_kib("VmRSS") - vorher, 40 * 1024);
#endif
}

// Formulare anderer Geraete kosten, was ihre Felder kosten: acht Telefone senden
// zugleich und immer wieder 1,9 MB aus lauter kurzen Paaren ("a=b&", weit ueber der
// Grenze der Felder: abgewiesen, bevor ein Paar entsteht) und Formulare mit genau so
// vielen Feldern, wie eines haben darf (jeder Name und Wert laenger als ein kurzer
// Text, also je ein eigener Speicherblock). Der Spitzenspeicher steigt um weniger als
// 64 MiB, und der Hauptrechner speichert waehrenddessen.
TEST_F(Speichergrenzen, FormulareMitVielenFeldernKostenWenigUndDerHauptrechnerSpeichert) {
  std::string kurze_paare;
  while (kurze_paare.size() < 1'900'000) kurze_paare += "a=b&";
  std::string volle_felder;
  for (std::size_t i = 0; i < kadu_server::FormularFelderHoechstens; ++i) {
    volle_felder += "feld_" + std::string(20 - std::to_string(i).size(), '0') + std::to_string(i) + "=" +
                    std::string(30, 'w') + "&";
  }
  ASSERT_LT(volle_felder.size(), kadu_server::StandardKoerpergrenze);
  const std::uint16_t port = server_port();
  const auto formular = "application/x-www-form-urlencoded";

  ASSERT_EQ(client("127.0.0.2").post("/erfassung/4", {{"x", "1"}}).status, 200);
  ASSERT_EQ(client().post_json("/erfassung/4/autosave", gueltig("9,5")).status, 200);
  ASSERT_TRUE(spitze_zuruecksetzen());
  const long vorher = status_kib("VmHWM");
  ASSERT_GT(vorher, 0);

  constexpr int Telefone = 8;
  constexpr int Runden = 3;
  std::vector<std::vector<Gesendet>> ergebnisse(Telefone);
  std::atomic<int> fertig{0};
  std::vector<std::thread> telefone;
  for (int t = 0; t < Telefone; ++t) {
    telefone.emplace_back([&, t] {
      const std::string quelle = "127.0.0." + std::to_string(2 + t);
      for (int r = 0; r < Runden; ++r) {
        ergebnisse[t].push_back(senden(port, quelle.c_str(), "/erfassung/4", formular, kurze_paare));
        ergebnisse[t].push_back(senden(port, quelle.c_str(), "/erfassung/4", formular, volle_felder));
      }
      ++fertig;
    });
  }
  // Waehrend der Flut: der Hauptrechner speichert, bis das letzte Telefon fertig ist.
  int gespeichert = 0;
  for (int i = 0; fertig.load() < Telefone || i == 0; ++i) {
    const auto antwort = client().post_json("/erfassung/4/autosave", gueltig(i % 2 == 0 ? "9,1" : "9,2"));
    EXPECT_EQ(antwort.status, 200) << antwort;
    gespeichert += antwort.status == 200 ? 1 : 0;
  }
  for (auto& t : telefone) t.join();
  const long spitze = status_kib("VmHWM");

  EXPECT_GT(gespeichert, 0);
  for (const auto& je_telefon : ergebnisse) {
    for (std::size_t i = 0; i < je_telefon.size(); ++i) {
      const auto& e = je_telefon[i];
      if (i % 2 == 0) {
        EXPECT_EQ(e.status, 413) << e.koerper;
        EXPECT_TRUE(e.koerper.contains(kadu_server::ZuVieleFelderText)) << e.koerper;
      } else {
        EXPECT_EQ(e.status, 200) << e.koerper;
      }
    }
  }
  const long gestiegen_mib = (spitze - vorher) / 1024;
  std::printf("Spitzenspeicher: vorher %ld MiB, waehrend der Formulare %ld MiB (+%ld MiB), danach %ld MiB\n",
              vorher / 1024, spitze / 1024, gestiegen_mib, status_kib("VmRSS") / 1024);
#if defined(__SANITIZE_ADDRESS__)
  (void)gestiegen_mib;
#else
  EXPECT_LT(gestiegen_mib, 64);
#endif
}

// Acht langsame Telefone halten alle Plaetze fuer kleine Koerper (hier nur acht; ihr
// "100 Continue" kam erst mit dem Platz); zwei weitere Telefone warten, bekommen nach der
// Wartezeit das deutsche 503 (JSON fuer das automatische Speichern, fuer das Formular eine
// Seite mit dem Weg zurueck zur Eingabe), und der Hauptrechner wird die ganze Zeit
// bedient. Sobald ihre Koerper ganz da sind, speichern die langsamen.
TEST_F(Speichergrenzen, LangsameTelefoneBelegenDiePlaetzeUndWerDanachKommtBekommtDas503) {
  auto einstellungen = kadu_server::Server::standard_einstellungen();
  einstellungen.koerper_klein_gleichzeitig = 8;
  einstellungen.koerper_wartezeit = std::chrono::milliseconds(300);
  server_neu(einstellungen);
  const std::uint16_t port = server_port();
  const auto kopf = [&](std::string_view ziel, std::string_view inhaltstyp, std::size_t laenge, bool warten) {
    return "POST " + std::string(ziel) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: " + std::string(inhaltstyp) + "\r\nContent-Length: " + std::to_string(laenge) +
           (warten ? "\r\nExpect: 100-continue" : "") + "\r\n\r\n";
  };
  const std::string koerper = gueltig("9,3");
  std::vector<std::unique_ptr<testclient::Verbindung>> langsame;
  for (int i = 0; i < 8; ++i) {
    const std::string quelle = "127.0.0." + std::to_string(2 + i);
    auto telefon = std::make_unique<testclient::Verbindung>(port, quelle.c_str());
    telefon->senden(kopf("/erfassung/4/autosave", "application/json", koerper.size(), true));
    ASSERT_EQ(telefon->lesen().status, 100) << quelle;
    telefon->senden(koerper.substr(0, 10));
    langsame.push_back(std::move(telefon));
  }
  EXPECT_EQ(client().get(riegenseite()).status, 200);
  const auto gespeichert = client().post_json("/erfassung/4/autosave", gueltig("9,1"));
  EXPECT_EQ(gespeichert.status, 200) << gespeichert;

  const std::string formular = "leistung_" + std::to_string(teilnahme_) + "=9,2";
  testclient::Verbindung json_telefon(port, "127.0.0.10");
  json_telefon.senden(kopf("/erfassung/4/autosave", "application/json", koerper.size(), false) + koerper);
  testclient::Verbindung formular_telefon(port, "127.0.0.11");
  formular_telefon.senden(kopf("/erfassung/4", "application/x-www-form-urlencoded", formular.size(), false) + formular);
  const auto json_abgewiesen = json_telefon.lesen();
  EXPECT_EQ(json_abgewiesen.status, 503) << json_abgewiesen;
  EXPECT_EQ(json_von(json_abgewiesen)["fehler"], kadu_server::UeberlastetText) << json_abgewiesen;
  const auto formular_abgewiesen = formular_telefon.lesen();
  EXPECT_EQ(formular_abgewiesen.status, 503) << formular_abgewiesen;
  EXPECT_EQ(formular_abgewiesen.feld("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(enthaelt(formular_abgewiesen, kadu_server::UeberlastetText)) << formular_abgewiesen;
  EXPECT_TRUE(enthaelt(formular_abgewiesen, ">Zurück zur Eingabe</a>")) << formular_abgewiesen;
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.1);

  // Der Hauptrechner lebt und speichert weiter, waehrend die Plaetze belegt sind.
  const auto danach = client().post_json("/erfassung/4/autosave", gueltig("9,0"));
  EXPECT_EQ(danach.status, 200) << danach;
  for (auto& telefon : langsame) {
    telefon->senden(koerper.substr(10));
    const auto antwort = telefon->lesen();
    EXPECT_EQ(antwort.status, 200) << antwort;
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.3);
}

// Ein Telefon haelt vierzig langsame Koerper offen: es bekommt hoechstens seinen Anteil
// der Plaetze, die uebrigen warten. Eine ehrliche Station an einer anderen Adresse
// speichert derweil dreissigmal, jedes Mal sofort, und der Hauptrechner ebenso.
TEST_F(Speichergrenzen, EinTelefonMitVierzigLangsamenKoerpernSperrtDieStationNichtAus) {
  const std::uint16_t port = server_port();
  const std::string koerper = gueltig("9,3");
  const std::string kopf = "POST /erfassung/4/autosave HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(koerper.size()) + "\r\nExpect: 100-continue\r\n\r\n";
  std::vector<std::unique_ptr<testclient::Verbindung>> langsame;
  const auto langsam = [&] {
    langsame.push_back(std::make_unique<testclient::Verbindung>(port, "127.0.0.2"));
    langsame.back()->senden(kopf);
  };
  // Die ersten beiden bekommen ihren Platz ("100 Continue") und senden nur den Anfang.
  for (int i = 0; i < 2; ++i) {
    langsam();
    ASSERT_EQ(langsame.back()->lesen().status, 100);
    langsame.back()->senden(koerper.substr(0, 10));
  }
  for (int i = 2; i < 40; ++i) langsam();

  auto station = client("127.0.0.3");
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const auto gespeichert = station.post_json("/erfassung/4/autosave", gueltig(i % 2 == 0 ? "9,1" : "9,2"));
    ASSERT_EQ(gespeichert.status, 200) << gespeichert;
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.2);
  const auto hauptrechner = client().post_json("/erfassung/4/autosave", gueltig("9,0"));
  EXPECT_EQ(hauptrechner.status, 200) << hauptrechner;

  // Wer seinen Platz hat, speichert, sobald sein Koerper ganz da ist.
  for (int i = 0; i < 2; ++i) {
    langsame[static_cast<std::size_t>(i)]->senden(koerper.substr(10));
    const auto antwort = langsame[static_cast<std::size_t>(i)]->lesen();
    EXPECT_EQ(antwort.status, 200) << antwort;
  }
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.3);
}


// Dreissig Adressen halten je zwei langsame Koerper des automatischen Speicherns offen
// (jeder hat seinen Platz, tropft ein Byte je Sekunde und bekommt nach seiner Frist 408,
// dann kommt ein neuer). Eine ehrliche Station speichert derweil einmal je Sekunde,
// dreissigmal: mindestens 29 davon gelingen, und der Hauptrechner speichert auch.
TEST_F(Speichergrenzen, DreissigAdressenMitLangsamenKoerpernSperrenDieStationNichtAus) {
  const std::uint16_t port = server_port();
  const std::string koerper = gueltig("9,3");
  const std::string kopf = "POST /erfassung/4/autosave HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(koerper.size()) + "\r\nExpect: 100-continue\r\n\r\n";
  std::vector<std::string> adressen;
  for (int i = 0; i < 30; ++i) adressen.push_back("127.0.0." + std::to_string(10 + i));
  LangsameKoerper langsame(port, adressen, 2, kopf, koerper.size());
  ASSERT_TRUE(langsame.alle_hatten_platz(std::chrono::seconds(60)));

  auto station = client("127.0.0.3");
  int gespeichert = 0;
  std::vector<std::string> abgewiesen;
  for (int i = 0; i < 30; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));  // der Takt der Station
    const auto a = station.post_json("/erfassung/4/autosave", gueltig(i % 2 == 0 ? "9,1" : "9,2"));
    if (a.status == 200) {
      ++gespeichert;
    } else {
      abgewiesen.push_back(std::to_string(a.status) + " " + a.koerper.substr(0, 200));
    }
  }
  EXPECT_GE(gespeichert, 29) << testing::PrintToString(abgewiesen);
  const auto hauptrechner = client().post_json("/erfassung/4/autosave", gueltig("9,0"));
  EXPECT_EQ(hauptrechner.status, 200) << hauptrechner;
  EXPECT_EQ(zeile(teilnahme_).leistung, 9.0);
}

// Zwei Geraete schicken auf je zwei Verbindungen immer wieder ein GET einer Urkunde (des
// Probedrucks, den es ohne Ergebnisse gibt) mit
// einem angekuendigten Koerper von 2 MiB, den sie nie senden: jedes bekommt sofort 413.
// Drei ehrliche Geraete holen derweil Urkunden, die Urkunden- und Riegenseite und das
// Dashboard; keine ihrer Anfragen wird abgewiesen.
TEST_F(Speichergrenzen, SchwereSeitenMitLangsamenKoerpernSperrenEhrlicheGeraeteNichtAus) {
  const std::uint16_t port = server_port();
  const std::string urkunde = "/urkunden/probedruck/teilnahme";
  ASSERT_EQ(client().get(urkunde).feld("content-type"), "application/pdf");
  const std::string kopf = "GET " + urkunde + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Length: 2097152\r\n\r\nx";
  std::atomic<bool> ende{false};
  std::mutex m;
  std::vector<std::string> fehler;
  std::atomic<int> langsam_abgewiesen{0};
  std::vector<std::thread> langsame;
  for (const char* quelle : {"127.0.0.20", "127.0.0.20", "127.0.0.21", "127.0.0.21"}) {
    langsame.emplace_back([&, quelle] {
      const auto schluss = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!ende && std::chrono::steady_clock::now() < schluss) {
        const auto a = senden_roh(port, quelle, kopf);
        if (a.status == 413) {
          ++langsam_abgewiesen;
        } else {
          std::lock_guard sperre(m);
          fehler.push_back(std::string(quelle) + " langsam: " + std::to_string(a.status) + " " +
                           a.koerper.substr(0, 200));
          return;
        }
      }
    });
  }
  std::vector<std::thread> ehrliche;
  for (const char* quelle : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    ehrliche.emplace_back([&, quelle] {
      auto geraet = client(quelle);
      for (int runde = 0; runde < 8; ++runde) {
        for (const std::string& ziel :
             {urkunde, std::string("/urkunden"), std::string("/riegen"), std::string("/dashboard")}) {
          const auto a = geraet.get(ziel);
          if (a.status == 200) continue;
          std::lock_guard sperre(m);
          fehler.push_back(std::string(quelle) + " " + ziel + ": " + std::to_string(a.status) + " " +
                           a.koerper.substr(0, 200));
        }
      }
    });
  }
  for (auto& t : ehrliche) t.join();
  ende = true;
  for (auto& t : langsame) t.join();
  EXPECT_TRUE(fehler.empty()) << testing::PrintToString(fehler);
  EXPECT_GT(langsam_abgewiesen, 0);
}

// Das Formular einer Riege ist bis RiegenformularKleinBis ein kleiner Koerper: halten acht
// langsame Koerper von vier Adressen alle grossen Plaetze, speichert ein Formular von 200 KB
// unter beiden Adressen der Riege gleich. Ein Formular derselben Groesse an die Ergebnisse
// eines Teilnehmers (dort gilt die Grenze des Adapters, 16 KiB) und eines ueber der Grenze
// der Riege warten als grosse und bekommen nach der Wartezeit das 503.
TEST_F(Speichergrenzen, DasFormularEinerGrossenRiegeIstEinKleinerKoerper) {
  auto einstellungen = kadu_server::Server::standard_einstellungen();
  einstellungen.koerper_wartezeit = std::chrono::milliseconds(500);
  server_neu(einstellungen);
  const std::uint16_t port = server_port();
  ASSERT_EQ(einstellungen.koerper_gleichzeitig, 8u);
  const std::string kopf = "POST " + riegenseite() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 2000000\r\n"
                           "Expect: 100-continue\r\n\r\n";
  LangsameKoerper langsame(port, {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"}, 2, kopf, 2'000'000);
  ASSERT_TRUE(langsame.alle_hatten_platz(std::chrono::seconds(60)));

  const auto formular = [&](std::string_view wert, std::size_t bytes) {
    // So lang, wie der Koerper kodiert ist: das Komma geht als "%2C".
    const std::string feld = "leistung_" + std::to_string(teilnahme_);
    const std::size_t kodiert = feld.size() + wert.size() + 2 * std::ranges::count(wert, ',');
    const std::size_t fuellung = bytes - kodiert - std::string_view("=&fuellung=").size();
    return testclient::Paare{{feld, std::string(wert)}, {"fuellung", std::string(fuellung, 'x')}};
  };
  struct Fall {
    std::string ziel;
    std::size_t bytes;
    int status;
  };
  const Fall faelle[] = {
      {riegenseite(), 200'000, 200},
      {"/erfassung/4", 200'000, 200},
      {riegenseite(), kadu_server::RiegenformularKleinBis, 200},
      {riegenseite(), kadu_server::RiegenformularKleinBis + 1, 503},
      {"/schueler/" + std::to_string(schueler_) + "/ergebnisse", 20'000, 503},
  };
  auto station = client("127.0.0.3");
  for (std::size_t i = 0; i < std::size(faelle); ++i) {
    const auto& fall = faelle[i];
    SCOPED_TRACE(fall.ziel + " " + std::to_string(fall.bytes));
    const std::string wert = "9," + std::to_string(i);
    const auto vorher = zeile(teilnahme_).leistung;
    const auto antwort = station.post(fall.ziel, formular(wert, fall.bytes));
    EXPECT_EQ(antwort.status, fall.status) << antwort;
    if (fall.status == 200) {
      EXPECT_EQ(zeile(teilnahme_).leistung, 9.0 + static_cast<double>(i) / 10) << antwort;
    } else {
      EXPECT_TRUE(enthaelt(antwort, kadu_server::UeberlastetText)) << antwort;
      EXPECT_EQ(zeile(teilnahme_).leistung, vorher);
    }
  }
}

// Zehn Adressen halten je bis zu 62 Verbindungen mit kleinem Empfangsfenster, auf denen
// "/riegen" einer grossen Schule (gut 2 MB) beginnt und nie gelesen wird, in drei Wellen.
// Was die Antworten ungelesen halten, ist je Adresse und insgesamt begrenzt (darueber
// 503): der Spitzenspeicher bleibt unter 400 MiB, eine ehrliche Station an ihrer eigenen
// Adresse speichert einmal je Sekunde, der Hauptrechner oeffnet seine Seite, und wer nie
// liest, verliert nach der Leerlauffrist seine Verbindung; danach ist der Speicher wieder frei.
TEST_F(Speichergrenzen, LeserDieNieLesenHaltenHoechstensIhrenAnteilImSpeicher) {
  ASSERT_TRUE(http_adapter::dateigrenze_anheben());
  grosse_schule();
  auto einstellungen = kadu_server::Server::standard_einstellungen();
  einstellungen.leerlauf_zeitlimit = std::chrono::seconds(6);
  server_neu(einstellungen);
  const std::uint16_t port = server_port();
  const auto riegen = client().get("/riegen");
  ASSERT_EQ(riegen.status, 200);
  const std::size_t seite = riegen.koerper.size();
  std::printf("/riegen: %zu Bytes\n", seite);
  ASSERT_GT(seite, 2'000'000u);
  ASSERT_EQ(client("127.0.0.3").post_json("/erfassung/4/autosave", gueltig("9,5")).status, 200);
  ASSERT_TRUE(spitze_zuruecksetzen());
  const long vorher = status_kib("VmHWM");
  ASSERT_GT(vorher, 0);

  std::vector<std::string> adressen;
  for (int i = 0; i < 10; ++i) adressen.push_back("127.0.0." + std::to_string(40 + i));
  testclient::NieLesende leser(port, adressen, 62,
                   "GET /riegen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  auto station = client("127.0.0.3");
  int gespeichert = 0;
  int hauptrechner = 0;
  std::vector<std::string> abgewiesen;
  constexpr int Takte = 40;
  const auto beginn = std::chrono::steady_clock::now();
  for (int i = 0; i < Takte; ++i) {
    // Der Takt der Station; alle 13 s eine neue Welle der Leser.
    std::this_thread::sleep_until(beginn + std::chrono::seconds(i));
    if (i == 13 || i == 26) leser.neue_welle();
    const auto a = station.post_json("/erfassung/4/autosave", gueltig(i % 2 == 0 ? "9,1" : "9,2"));
    if (a.status == 200) {
      ++gespeichert;
    } else {
      abgewiesen.push_back(std::to_string(i) + ": " + std::to_string(a.status) + " " + a.koerper.substr(0, 200));
    }
    if (i % 4 == 0) hauptrechner += client().get("/").status == 200 ? 1 : 0;
  }
  const long spitze = status_kib("VmHWM");
  // Was laenger als die Leerlauffrist (und etwas Spiel) ungelesen lag, hat der Server aufgegeben.
  const auto alt_ab = std::chrono::steady_clock::now() - einstellungen.leerlauf_zeitlimit - std::chrono::seconds(2);
  const auto ende = leser.lesen_bis_zum_ende(seite, alt_ab, std::chrono::seconds(60));
  std::printf("Leser: %ld Seiten begonnen, %ld mal abgewiesen; von der letzten Welle lange ungelesen: %d aufgegeben, "
              "%d ganz, %d offen\n",
              leser.gehalten_insgesamt(), leser.abgewiesen(), ende.aufgegeben, ende.ganz, ende.offen);
  EXPECT_GE(gespeichert, Takte - 2) << testing::PrintToString(abgewiesen);
  EXPECT_EQ(hauptrechner, Takte / 4);
  EXPECT_GT(leser.gehalten_insgesamt(), 0);
  EXPECT_GT(ende.aufgegeben, 0);
  EXPECT_EQ(ende.offen, 0);
  EXPECT_EQ(ende.ganz, 0);

  const long gestiegen_mib = (spitze - vorher) / 1024;
  std::printf("Spitzenspeicher: vorher %ld MiB, mit den Lesern %ld MiB (+%ld MiB), danach %ld MiB\n", vorher / 1024,
              spitze / 1024, gestiegen_mib, status_kib("VmRSS") / 1024);
#if defined(__SANITIZE_ADDRESS__)
  (void)gestiegen_mib;
#else
  EXPECT_LT(spitze / 1024, 400);
  // Die Antworten sind frei und der Heap zurueckgegeben.
  const auto schluss = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status_kib("VmRSS") - vorher > 64 * 1024 && std::chrono::steady_clock::now() < schluss) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(status_kib("VmRSS") - vorher, 64 * 1024);
#endif
}

}  // namespace
}  // namespace erfassung_test
