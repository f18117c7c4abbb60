#include "kadu-daten/datenbank/verbindungspool.hpp"

#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

struct Dateikennung {
  std::uint64_t geraet = 0;
  std::uint64_t inode = 0;
};

std::optional<Dateikennung> kennung(const fs::path& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  return Dateikennung{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string vorratsname(const fs::path& pfad) { return pfad.lexically_normal().string(); }

// Nur eine Verbindung ohne offene Transaktion und ohne laufende Anweisung taugt fuer
// die naechste Anfrage.
bool sauber(Verbindung& verbindung) {
  return !verbindung.in_transaktion() && sqlite3_next_stmt(verbindung.roh(), nullptr) == nullptr;
}

}  // namespace

GelieheneVerbindung::~GelieheneVerbindung() {
  if (!verbindung_ || pool_ == nullptr) return;
  if (!herkunft_.behalten || !sauber(*verbindung_)) return;
  pool_->zurueck(std::move(*verbindung_), std::move(herkunft_));
  verbindung_.reset();
}

Ergebnis<GelieheneVerbindung> Verbindungspool::leihe(const fs::path& pfad, std::string_view schluessel,
                                                     Neuanlage neuanlage) {
  const std::string name = vorratsname(pfad);
  const auto jetzt = kennung(pfad);
  // Geschlossen wird ausserhalb der Sperre: das Schliessen geht an die Datei.
  std::vector<Frei> veraltet;
  std::optional<Frei> gefunden;
  std::uint64_t stand = 0;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[name];
    stand = vorrat.stand;
    while (!vorrat.frei.empty() && !gefunden) {
      Frei kandidat = std::move(vorrat.frei.back());
      vorrat.frei.pop_back();
      const bool passt = jetzt && kandidat.herkunft.geraet == jetzt->geraet && kandidat.herkunft.inode == jetzt->inode &&
                         kandidat.herkunft.schluessel == schluessel;
      if (passt) {
        gefunden.emplace(std::move(kandidat));
      } else {
        veraltet.push_back(std::move(kandidat));
      }
    }
  }
  veraltet.clear();
  if (gefunden) return GelieheneVerbindung(this, std::move(gefunden->verbindung), std::move(gefunden->herkunft));

  auto verbindung = oeffne_datenbank(pfad, schluessel, neuanlage);
  if (!verbindung) return fehler(std::move(verbindung.error()));
  // Eine Verbindung je Anfrage schloss bisher mit einem Checkpoint; behalten oder
  // geschlossen bleibt, was festgeschrieben ist, im WAL neben der Datei.
  verbindung->behalte_wal_beim_schliessen();
  const auto geoeffnet = kennung(pfad);
  GelieheneVerbindung::Herkunft herkunft{
      .datei = name,
      .schluessel = std::string(schluessel),
      .geraet = geoeffnet ? geoeffnet->geraet : 0,
      .inode = geoeffnet ? geoeffnet->inode : 0,
      .stand = stand,
      // Auf voller Platte nur lesend geoeffnet: behalten, hielte sie spaetere
      // Schreiber derselben Datei im Prozess vom gemeinsamen Speicher des WAL fern.
      .behalten = geoeffnet.has_value() && sqlite3_db_readonly(verbindung->roh(), "main") == 0,
  };
  return GelieheneVerbindung(this, std::move(*verbindung), std::move(herkunft));
}

void Verbindungspool::zurueck(Verbindung verbindung, GelieheneVerbindung::Herkunft herkunft) {
  std::optional<Verbindung> schliessen;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[herkunft.datei];
    if (herkunft.stand != vorrat.stand || vorrat.frei.size() >= frei_je_datei_) {
      schliessen.emplace(std::move(verbindung));
    } else {
      vorrat.frei.push_back({std::move(verbindung), std::move(herkunft)});
    }
  }
}

void Verbindungspool::vergiss(const fs::path& pfad) {
  std::vector<Frei> schliessen;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[vorratsname(pfad)];
    ++vorrat.stand;
    schliessen = std::move(vorrat.frei);
    vorrat.frei.clear();
  }
}

std::size_t Verbindungspool::freie(const fs::path& pfad) const {
  const std::lock_guard sperre(mutex_);
  const auto vorrat = vorraete_.find(vorratsname(pfad));
  return vorrat == vorraete_.end() ? 0 : vorrat->second.frei.size();
}

}  // namespace kadu_daten
