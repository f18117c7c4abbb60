// Der Programmstart: Datenordner, Schluessel, Serverzustand, Panik-Hook, Sicherungs-,
// Nachtrags- und Serverthread, Warten auf den Port, dann das Fenster auf dem Hauptthread.
#include "app/server_faden.hpp"
#include "app/shell.hpp"
#include "app/start.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/sicherung/sicherungsthread.hpp"
#include "kadu-server/netzwerknachtrag.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

constexpr std::size_t KonfigurationsStapel = 8 * 1024 * 1024;

struct Konfigurationsauftrag {
  std::string url;
  std::uint16_t port;
  std::optional<app::Shellkonfiguration> ergebnis;
};

// Die Konfiguration der Shell entsteht auf einem eigenen Thread mit 8 MiB Stapel.
std::optional<app::Shellkonfiguration> erstelle_konfiguration(std::string url, std::uint16_t port) {
  Konfigurationsauftrag auftrag{std::move(url), port, std::nullopt};
  pthread_attr_t attribute;
  if (pthread_attr_init(&attribute) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attribute, KonfigurationsStapel);
  pthread_t faden;
  const int f = pthread_create(
      &faden, &attribute,
      [](void* daten) -> void* {
        auto* a = static_cast<Konfigurationsauftrag*>(daten);
        try {
          a->ergebnis = app::erstelle_shellkonfiguration(a->url, a->port);
        } catch (...) {
          kadu_daten::melde_panik(std::current_exception());
        }
        return nullptr;
      },
      &auftrag);
  pthread_attr_destroy(&attribute);
  if (f != 0) return std::nullopt;
  pthread_join(faden, nullptr);
  return std::move(auftrag.ergebnis);
}

void starte_serverthread(std::shared_ptr<kadu_server::Zustand> zustand, std::uint16_t port) {
  const std::filesystem::path datenordner = zustand->datenablage.datenordner;
  try {
    std::thread([zustand = std::move(zustand), port]() mutable {
      try {
        app::betreibe_server(std::move(zustand), port);
      } catch (...) {
        kadu_daten::melde_panik(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& f) {
    app::melde_serverfehler(f.code(), port, datenordner);
  }
}

[[noreturn]] void beende(int code) {
  std::fflush(nullptr);
  // Server- und Sicherungsthread laufen noch; ohne Aufraeumen enden sie mit dem Prozess.
  std::_Exit(code);
}

[[noreturn]] void starte() {
  // Vor allem anderen: danach starten schon die Dialoge des Datenordners als Kindprozesse.
  const std::optional<std::string> umgebungsschluessel = app::nimm_schluessel_aus_umgebung();
  // Viele Verbindungen anderer Geraete sollen den Server nicht von Deskriptoren abschneiden.
  if (auto grenze = http_adapter::dateigrenze_anheben(); !grenze) {
    std::fprintf(stderr, "Die Grenze offener Dateien liess sich nicht anheben: %s\n", grenze.error().message().c_str());
  }
  auto ordner = app::ermittle_startordner();
  if (!ordner) app::starte_nicht(ordner.error());
  auto schluessel = app::ermittle_schluessel(*ordner, umgebungsschluessel ? umgebungsschluessel->c_str() : nullptr);
  if (!schluessel) app::starte_nicht(schluessel.error());

  std::printf("Daten liegen in: %s\n", ordner->c_str());
  std::fflush(stdout);

  auto ablage = kadu_daten::erstelle_datenablage(*ordner, schluessel->schluessel, kadu_daten::systemuhr());
  auto zustand = kadu_server::baue_zustand(ablage, *schluessel, kadu_server::seiten::routentabelle());
  kadu_daten::installiere_panik_hook(*ordner);
  app::setze_globaler_datenordner(*ordner);

  // Niemand setzt den Stopp: der Thread sichert, bis der Prozess endet.
  kadu_daten::SicherungsKontext sicherung{.ablage = std::move(ablage),
                                          .intervall = kadu_daten::SicherungsIntervall,
                                          .bei_fehler = app::melde_sicherungsfehler};
  kadu_daten::starte_sicherungs_thread(std::move(sicherung));

  // Schreibt die Dateien des Netzwerkzugangs nach, deren Schreiben scheiterte.
  kadu_server::starte_nachtrag(zustand);
  starte_serverthread(std::move(zustand), app::ServerPort);
  app::warte_auf_server(app::ServerPort);

  auto konfiguration = erstelle_konfiguration(app::fenster_url(app::ServerPort), app::ServerPort);
  if (!konfiguration) {
    std::fprintf(stderr, "Die Konfiguration des Programmfensters liess sich nicht erstellen.\n");
    beende(101);
  }
  if (auto shell = app::baue_shell(*konfiguration, app::ServerPort); !shell) {
    std::fprintf(stderr, "Fehler beim Starten der App: %s\n", shell.error().c_str());
    app::melde_startfehler("Das Programmfenster konnte nicht starten: " + shell.error());
    beende(1);
  }
  app::fuehre_shell_aus();
  beende(0);
}

}  // namespace

int main() {
  try {
    starte();
  } catch (...) {
    kadu_daten::melde_panik(std::current_exception());
    beende(101);
  }
}
