#include "kadu-server/netzwerknachtrag.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server {

namespace {

constexpr std::chrono::seconds Scheibe{1};
constexpr std::string_view Quelle = "kadu_tool.netzwerk";

void protokollieren(const Zustand& zustand, const char* stufe, const std::string& zeile) {
  if (zustand.protokoll) kadu_daten::schreibe_protokollzeile(*zustand.protokoll, stufe, std::string(Quelle), zeile);
}

}  // namespace

void netzwerkdatei_offen(Zustand& zustand, kadu_daten::Netzwerkdatei datei) {
  (datei == kadu_daten::Netzwerkdatei::Zugriff ? zustand.netzwerk_offen.zugriff : zustand.netzwerk_offen.pin) = true;
  zustand.netzwerk_ungesichert.store(true);
}

kadu_daten::Ergebnis<void> schreibe_offene_netzwerkdateien(Zustand& zustand) {
  auto& offen = zustand.netzwerk_offen;
  const kadu_daten::Netzwerkzugang zugang = zustand.netzwerkzugang.kopie();
  kadu_daten::Ergebnis<void> erster;
  const auto schreiben = [&](bool& datei_offen, kadu_daten::Netzwerkdatei datei) {
    if (!datei_offen) return;
    auto geschrieben = kadu_daten::schreibe_netzwerkdatei(zustand.datenablage.datenordner, datei, zugang);
    datei_offen = !geschrieben;
    if (!geschrieben && erster) erster = std::move(geschrieben);
  };
  schreiben(offen.zugriff, kadu_daten::Netzwerkdatei::Zugriff);
  schreiben(offen.pin, kadu_daten::Netzwerkdatei::Pin);
  zustand.netzwerk_ungesichert.store(offen.zugriff || offen.pin);
  // Eine Zeile, wenn die Dateien nicht mehr stimmen, und eine, wenn sie es wieder tun;
  // dazwischen nicht jede Minute eine.
  if (!erster && !offen.gemeldet) {
    protokollieren(zustand, "WARNING",
                   "Die Dateien des Netzwerkzugangs liessen sich nicht sicher schreiben; der Zugang gilt im Speicher, "
                   "sie werden wieder geschrieben, sobald der Datentraeger es zulaesst: " +
                       erster.error().vollstaendig());
    offen.gemeldet = true;
  } else if (erster && offen.gemeldet) {
    protokollieren(zustand, "INFO", "Die Dateien des Netzwerkzugangs sind wieder sicher geschrieben.");
    offen.gemeldet = false;
  }
  return erster;
}

kadu_daten::Ergebnis<void> netzwerkzugang_nachtragen(Zustand& zustand) {
  kadu_daten::Ergebnis<void> dateien;
  {
    const std::lock_guard reihe(zustand.netzwerk_aenderungen);
    dateien = schreibe_offene_netzwerkdateien(zustand);
  }
  auto ablage = zustand.sitzungen->ablage_nachholen();
  if (!dateien) return dateien;
  return ablage;
}

void nachtrags_schleife(Zustand& zustand, std::stop_token stopp, const Nachtragsuhr& uhr) {
  const Nachtragsuhr jetzt = uhr ? uhr : Nachtragsuhr([] { return std::chrono::steady_clock::now(); });
  std::mutex sperre;
  std::condition_variable_any wecker;
  auto letzter = jetzt();
  std::unique_lock warten(sperre);
  while (!stopp.stop_requested()) {
    const auto rest = NachtragsIntervall - (jetzt() - letzter);
    if (rest > std::chrono::steady_clock::duration::zero()) {
      // Hoechstens eine Scheibe: eine gestellte Uhr springt, ohne dass jemand weckt.
      const auto dauer = std::min<std::chrono::steady_clock::duration>(rest, Scheibe);
      wecker.wait_for(warten, stopp, dauer, [] { return false; });
      continue;
    }
    letzter = jetzt();
    (void)netzwerkzugang_nachtragen(zustand);
  }
}

void starte_nachtrag(std::shared_ptr<Zustand> zustand) {
  try {
    std::thread([zustand] {
      kadu_daten::fuehre_thread_aus(std::string(NachtragsThreadName),
                                    [&zustand] { nachtrags_schleife(*zustand, std::stop_token{}); });
    }).detach();
  } catch (const std::system_error& f) {
    const std::string zeile = "Der Nachtrag des Netzwerkzugangs laesst sich nicht starten: " + f.code().message();
    std::fprintf(stderr, "%s\n", zeile.c_str());
    protokollieren(*zustand, "ERROR", zeile);
  }
}

}  // namespace kadu_server
