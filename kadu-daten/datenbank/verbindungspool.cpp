#include "kadu-daten/datenbank/verbindungspool.hpp"

#include "kadu-daten/grundlagen/deskriptor.hpp"

#include <sqlcipher/sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  if (herkunft_.nur_lesend) {
    verbindung_.reset();
    pool_->nur_lesend_geschlossen(herkunft_.datei);
    return;
  }
  if (!herkunft_.behalten || !sauber(*verbindung_)) return;
  pool_->zurueck(std::move(*verbindung_), std::move(herkunft_));
  verbindung_.reset();
}

Ergebnis<GelieheneVerbindung> Verbindungspool::leihe(const fs::path& pfad, std::string_view schluessel,
                                                     Neuanlage neuanlage) {
  return leihe_aus(pfad, schluessel, neuanlage, Platz::Vorrat);
}

Ergebnis<GelieheneVerbindung> Verbindungspool::leihe_aus(const fs::path& pfad, std::string_view schluessel,
                                                         Neuanlage neuanlage, Platz platz) {
  const bool schreiber = platz == Platz::Schreiber;
  const std::string name = vorratsname(pfad);
  const auto jetzt = kennung(pfad);
  // Geschlossen wird ausserhalb der Sperre: das Schliessen geht an die Datei.
  std::vector<Frei> veraltet;
  std::optional<Frei> gefunden;
  const auto pruefe = [&](Frei kandidat) {
    const bool passt = jetzt && kandidat.herkunft.geraet == jetzt->geraet &&
                       kandidat.herkunft.inode == jetzt->inode && kandidat.herkunft.schluessel == schluessel;
    if (passt) {
      gefunden.emplace(std::move(kandidat));
    } else {
      veraltet.push_back(std::move(kandidat));
    }
  };
  std::uint64_t stand = 0;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[name];
    stand = vorrat.stand;
    if (schreiber && vorrat.schreiber) {
      pruefe(std::move(*vorrat.schreiber));
      vorrat.schreiber.reset();
    }
    while (!schreiber && !vorrat.frei.empty() && !gefunden) {
      pruefe(std::move(vorrat.frei.back()));
      vorrat.frei.pop_back();
    }
  }
  veraltet.clear();
  if (gefunden) return GelieheneVerbindung(this, std::move(gefunden->verbindung), std::move(gefunden->herkunft));

  auto verbindung = oeffne_datenbank(pfad, schluessel, neuanlage);
  if (!verbindung) return fehler(std::move(verbindung.error()));
  // Eine Verbindung je Anfrage schloss bisher mit einem Checkpoint; behalten oder
  // geschlossen bleibt, was festgeschrieben ist, im WAL neben der Datei.
  verbindung->behalte_wal_beim_schliessen();
  // Die Schreibverbindung nimmt nur der Schreibdienst, und der sichert das WAL nach
  // jedem Stapel selbst (schreibe); scheitert die Umstellung, sichert die Engine wie sonst.
  if (schreiber) (void)verbindung->fuehre_aus("PRAGMA synchronous=NORMAL");
  const auto geoeffnet = kennung(pfad);
  // Auf voller Platte nur lesend geoeffnet: behalten, hielte sie spaetere Schreiber
  // derselben Datei im Prozess vom gemeinsamen Speicher des WAL fern.
  const bool nur_lesend = sqlite3_db_readonly(verbindung->roh(), "main") != 0;
  bool neben_nur_lesender = false;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[name];
    neben_nur_lesender = vorrat.nur_lesend_offen > 0;
    if (nur_lesend) ++vorrat.nur_lesend_offen;
  }
  GelieheneVerbindung::Herkunft herkunft{
      .datei = name,
      .schluessel = std::string(schluessel),
      .geraet = geoeffnet ? geoeffnet->geraet : 0,
      .inode = geoeffnet ? geoeffnet->inode : 0,
      .stand = stand,
      .behalten = geoeffnet.has_value() && !nur_lesend && !neben_nur_lesender,
      .nur_lesend = nur_lesend,
      .schreiber = schreiber,
  };
  return GelieheneVerbindung(this, std::move(*verbindung), std::move(herkunft));
}

void Verbindungspool::zurueck(Verbindung verbindung, GelieheneVerbindung::Herkunft herkunft) {
  std::optional<Verbindung> schliessen;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[herkunft.datei];
    if (herkunft.stand != vorrat.stand) {
      schliessen.emplace(std::move(verbindung));
    } else if (herkunft.schreiber) {
      if (vorrat.schreiber) {
        schliessen.emplace(std::move(verbindung));
      } else {
        vorrat.schreiber.emplace(Frei{std::move(verbindung), std::move(herkunft)});
      }
    } else if (vorrat.frei.size() >= frei_je_datei_) {
      schliessen.emplace(std::move(verbindung));
    } else {
      vorrat.frei.push_back({std::move(verbindung), std::move(herkunft)});
    }
  }
}

void Verbindungspool::nur_lesend_geschlossen(const std::string& datei) {
  const std::lock_guard sperre(mutex_);
  Vorrat& vorrat = vorraete_[datei];
  if (vorrat.nur_lesend_offen > 0) --vorrat.nur_lesend_offen;
}

Schreibdienst& Verbindungspool::schreibdienst() {
  const std::lock_guard sperre(mutex_);
  if (!dienst_) dienst_ = std::make_unique<Schreibdienst>("kadu-schreiben");
  return *dienst_;
}

Ergebnis<void> Verbindungspool::schreibe(const fs::path& pfad, std::string_view schluessel, Neuanlage neuanlage,
                                         std::move_only_function<void(Verbindung&)> arbeit) {
  Ergebnis<void> ergebnis;
  std::error_code gesichert;
  const fs::path wal = fs::path(pfad).concat("-wal");
  Schreibdienst& dienst = schreibdienst();
  dienst.fuehre_aus([&] {
    auto verbindung = leihe_aus(pfad, schluessel, neuanlage, Platz::Schreiber);
    if (!verbindung) {
      ergebnis = fehler(std::move(verbindung.error()));
      return;
    }
    // Die Schreibverbindung schreibt beim Festschreiben ohne fsync ins WAL; das fsync
    // holt der Dienst einmal fuer alle Auftraege des Stapels nach, bevor sie antworten.
    dienst.danach(wal.string(), [this, wal] { return wal_sichern(wal); }, gesichert);
    arbeit(**verbindung);
  });
  if (ergebnis && gesichert) ergebnis = fehler(DatenFehler::datei(gesichert, wal));
  return ergebnis;
}

std::error_code Verbindungspool::wal_sichern(const fs::path& wal) {
  const Deskriptor datei(::open(wal.c_str(), O_RDONLY | O_CLOEXEC));
  if (!datei.offen()) {
    // Ohne WAL (nur lesend, oder nichts geschrieben) gibt es nichts zu sichern.
    const int nummer = errno;
    return nummer == ENOENT ? std::error_code() : std::error_code(nummer, std::generic_category());
  }
  if (::fdatasync(datei.get()) != 0) return {errno, std::generic_category()};
  // Ein neu angelegtes WAL braucht auch seinen Eintrag im Ordner auf der Platte.
  struct stat st {};
  if (::fstat(datei.get(), &st) != 0) return {errno, std::generic_category()};
  auto& bekannt = wal_inodes_[wal.string()];
  if (bekannt != static_cast<std::uint64_t>(st.st_ino)) {
    const Deskriptor ordner(::open(wal.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordner.offen() || ::fsync(ordner.get()) != 0) return {errno, std::generic_category()};
    bekannt = static_cast<std::uint64_t>(st.st_ino);
  }
  return {};
}

void Verbindungspool::vergiss(const fs::path& pfad) {
  std::vector<Frei> schliessen;
  {
    const std::lock_guard sperre(mutex_);
    Vorrat& vorrat = vorraete_[vorratsname(pfad)];
    ++vorrat.stand;
    schliessen = std::move(vorrat.frei);
    vorrat.frei.clear();
    if (vorrat.schreiber) schliessen.push_back(std::move(*vorrat.schreiber));
    vorrat.schreiber.reset();
  }
}

std::size_t Verbindungspool::freie(const fs::path& pfad) const {
  const std::lock_guard sperre(mutex_);
  const auto vorrat = vorraete_.find(vorratsname(pfad));
  return vorrat == vorraete_.end() ? 0 : vorrat->second.frei.size();
}

}  // namespace kadu_daten
