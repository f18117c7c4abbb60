#pragma once

// Gemeinsames der Server- und Seitentests: ein echter Datenordner mit echten
// verschluesselten Datenbanken, der gebaute Zustand und ein Server auf einem
// freien Loopback-Port.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-server/routen.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "testhilfen/datenbank.hpp"
#include "testhilfen/ordner.hpp"
#include "testhilfen/testclient.hpp"

namespace rahmen_test {

namespace fs = std::filesystem;

using testhilfen::lies;
using testhilfen::SchluesselA;
using testhilfen::SchluesselB;
using testhilfen::schreibe;

inline bool enthaelt(std::string_view text, std::string_view teil) { return text.find(teil) != std::string_view::npos; }

// Eine Ortszeit, die bei jedem Ablesen eine Sekunde weitergeht: so bekommen
// nacheinander angelegte Veranstaltungen verschiedene Anlagezeiten.
inline kadu_daten::Uhr laufende_uhr(int jahr = 2026) {
  using namespace std::chrono;
  auto sekunden = std::make_shared<std::atomic<int>>(0);
  const kadu_daten::LokaleZeit start(local_days{year(jahr) / June / 18} + hours(10));
  return [sekunden, start] { return start + seconds(sekunden->fetch_add(1)); };
}

// Die Routen des Programms; eigene Zeilen ersetzen die gleichnamigen und kommen dazu.
inline std::shared_ptr<const kadu_server::Routentabelle> programm_routen(std::vector<kadu_server::Route> eigene = {}) {
  std::vector<kadu_server::Route> alle;
  const auto programm = kadu_server::seiten::routentabelle();
  for (const auto& r : programm->routen()) {
    if (r.endpunkt == "static") continue;  // haengt die Tabelle selbst an
    const bool ersetzt = std::any_of(eigene.begin(), eigene.end(), [&](const auto& e) { return e.endpunkt == r.endpunkt; });
    if (!ersetzt) alle.push_back(r);
  }
  for (auto& e : eigene) alle.push_back(std::move(e));
  return std::make_shared<const kadu_server::Routentabelle>(std::move(alle));
}

class Datenordner : public testhilfen::TempOrdner {
 protected:
  // Alle Ablagen eines Tests teilen eine Uhr (ausser einer mit anderem Jahr).
  kadu_daten::Datenablage ablage(const std::string& schluessel = SchluesselA, int jahr = 2026) const {
    return kadu_daten::erstelle_datenablage(ordner(), schluessel, jahr == 2026 ? uhr_ : laufende_uhr(jahr));
  }

  // Legt eine Veranstaltung an, auf Wunsch mit einer Datenbank unter `db_schluessel`.
  std::string veranstaltung(const std::string& name, std::optional<std::string> db_schluessel,
                            kadu_daten::Aktivierung aktivierung = kadu_daten::Aktivierung::Ja) {
    const auto a = ablage();
    const kadu_daten::Formularwert werte[] = {{"veranstaltungsname", name}};
    auto eintrag = kadu_daten::lege_veranstaltung_an(a, werte, aktivierung);
    EXPECT_TRUE(eintrag) << eintrag.error().text();
    const std::string id = (*eintrag)["id"].get<std::string>();
    if (db_schluessel) {
      auto pfade = kadu_daten::veranstaltungs_pfade(a, id);
      auto db = testhilfen::migrierte_datenbank(pfade->datenbank, *db_schluessel);
      EXPECT_TRUE(db) << db.error().text();
    }
    return id;
  }

  kadu_daten::VeranstaltungsPfade pfade(const std::string& id) const { return *kadu_daten::veranstaltungs_pfade(ablage(), id); }
  fs::path datenbank(const std::string& id) const { return pfade(id).datenbank; }
  // Die aktive Veranstaltung, jetzt gelesen (wie die naechste Anfrage sie bestimmt).
  kadu_daten::Veranstaltung aktive() const {
    auto v = kadu_daten::lade_aktive_veranstaltung(ablage());
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    return v.value_or(kadu_daten::Veranstaltung{});
  }

  kadu_server::SchluesselAngaben angaben(const std::string& schluessel = SchluesselA) const {
    return {.schluessel = schluessel,
            .schluesseldatei = ordner() / ".db_schluessel",
            .fehlende_schluesseldatei = {},
            .aus_umgebung = false};
  }

  std::shared_ptr<kadu_server::Zustand> bauen(const std::string& schluessel = SchluesselA, int jahr = 2026,
                                              std::shared_ptr<const kadu_server::Routentabelle> routen = {}) const {
    netzwerk_vorbereiten();
    return kadu_server::baue_zustand(ablage(schluessel, jahr), angaben(schluessel),
                                     routen ? std::move(routen) : programm_routen());
  }

  // Ohne "netzwerk_zugriff.json" bleiben andere Geraete draussen. Die Tests spielen
  // Stationen: vor dem Bau des Zustands schaltet der Datenordner den Zugriff darum
  // ein wie die Lehrkraft, ausser ein Test schrieb die Datei selbst oder pruefte den
  // frischen Datenordner (`ohne_netzwerkschalter`).
  void netzwerk_vorbereiten() const {
    const fs::path datei = ordner() / "netzwerk_zugriff.json";
    std::error_code f;
    if (netzwerk_einschalten_ && !fs::exists(datei, f)) schreibe(datei, R"({"erlaubt": true})");
  }
  void ohne_netzwerkschalter() { netzwerk_einschalten_ = false; }
  // Eine andere Uhr fuer alle Ablagen ab jetzt (auch den Zustand, den `bauen` baut).
  void setze_uhr(kadu_daten::Uhr uhr) { uhr_ = std::move(uhr); }

  std::string fehlerlog() const { return lies(ordner() / "protokoll" / "error.log"); }

  // Die Zeilen des Programmprotokolls ohne Zeitstempel.
  std::vector<std::string> protokollzeilen() const {
    std::vector<std::string> zeilen;
    std::istringstream text(lies(ordner() / "protokoll" / "kadu-tool.log"));
    for (std::string zeile; std::getline(text, zeile);) zeilen.push_back(zeile.substr(20));
    return zeilen;
  }

 private:
  kadu_daten::Uhr uhr_ = laufende_uhr();
  bool netzwerk_einschalten_ = true;
};

// Ein Server auf einem freien Port; `holen` spricht ihn ueber echtes HTTP an.
class Testserver {
 public:
  explicit Testserver(std::shared_ptr<kadu_server::Zustand> zustand,
                      http_adapter::Einstellungen einstellungen = kadu_server::Server::standard_einstellungen())
      : zustand_(std::move(zustand)) {
    auto server = kadu_server::Server::starten(0, zustand_, std::move(einstellungen));
    if (!server) throw std::runtime_error("Testserver: " + server.error().message());
    server_ = std::move(*server);
  }

  std::uint16_t port() const { return server_->port(); }
  kadu_server::Zustand& zustand() const { return *zustand_; }

  testclient::Antwort holen(const std::string& methode, const std::string& ziel, const std::string& kopf = "",
                            const std::string& koerper = "", const char* quelle = "127.0.0.1") const {
    std::string text = methode + " " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + kopf;
    if (!koerper.empty()) text += "Content-Length: " + std::to_string(koerper.size()) + "\r\n";
    text += "\r\n" + koerper;
    return testclient::anfrage(port(), text, quelle, methode == "HEAD");
  }

 private:
  std::shared_ptr<kadu_server::Zustand> zustand_;
  std::unique_ptr<kadu_server::Server> server_;
};

// "kadu_sitzung=<id>" aus der Set-Cookie-Zeile, fuer die naechste Anfrage.
// Macht beim ersten Halt vor dem Schreiben von Einstellungen eine andere Veranstaltung
// aktiv, wie ein zweites Fenster zwischen dem Laden einer Seite und ihrem Speichern
// (hier: mitten darin, nachdem die Anfrage ihre Veranstaltung bestimmt hat).
class UmschaltenBeimSpeichern {
 public:
  UmschaltenBeimSpeichern(kadu_daten::Datenablage ablage, std::string ziel) {
    zustand() = {std::move(ablage), std::move(ziel), false};
    kadu_daten::intern::setze_haltefunktion(halt);
  }
  ~UmschaltenBeimSpeichern() { kadu_daten::intern::setze_haltefunktion(nullptr); }
  UmschaltenBeimSpeichern(const UmschaltenBeimSpeichern&) = delete;
  UmschaltenBeimSpeichern& operator=(const UmschaltenBeimSpeichern&) = delete;
  bool umgeschaltet() const { return zustand().umgeschaltet; }

 private:
  struct Stand {
    kadu_daten::Datenablage ablage;
    std::string ziel;
    bool umgeschaltet = false;
  };
  static Stand& zustand() {
    static Stand stand;
    return stand;
  }
  static void halt(kadu_daten::intern::Haltepunkt punkt) {
    auto& s = zustand();
    if (punkt != kadu_daten::intern::Haltepunkt::EinstellungenVorDemSchreiben || s.umgeschaltet) return;
    EXPECT_TRUE(kadu_daten::aktiviere_veranstaltung(s.ablage, s.ziel));
    s.umgeschaltet = true;
  }
};

inline std::string cookie_aus(const testclient::Antwort& antwort) {
  auto feld = antwort.feld("set-cookie");
  if (!feld) return {};
  return "Cookie: " + feld->substr(0, feld->find(';')) + "\r\n";
}

}  // namespace rahmen_test
