#include "kadu-daten/datenbank/verbindungspool.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/intern/testhaken.hpp"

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

fs::path wal_pfad(const fs::path& datenbank) { return fs::path(datenbank).concat("-wal"); }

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

namespace {

bool ist_ungesichert(std::mutex& mutex, const std::optional<std::string>& ungesichert) {
  const std::lock_guard sperre(mutex);
  return ungesichert.has_value();
}

// Oeffnet das WAL, wenn es das schon gibt und noch kein Deskriptor darauf offen ist: je
// frueher er aufgeht, desto weniger Fehler beim Zurueckschreiben entgehen ihm.
void halte_offen(const fs::path& wal, Deskriptor& datei, std::uint64_t& inode) {
  if (datei.offen()) return;
  Deskriptor neu(::open(wal.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!neu.offen() || ::fstat(neu.get(), &st) != 0) return;  // das WAL entsteht erst; sichere_wal oeffnet es
  datei = std::move(neu);
  inode = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

std::shared_ptr<Verbindungspool::Walwache> Verbindungspool::wache(const std::string& datei) {
  const std::lock_guard sperre(mutex_);
  auto& w = wachen_[datei];
  if (!w) w = std::make_shared<Walwache>();
  return w;
}

Ergebnis<GelieheneVerbindung> Verbindungspool::leihe(const fs::path& pfad, std::string_view schluessel,
                                                     Neuanlage neuanlage) {
  const auto w = wache(vorratsname(pfad));
  // Die Schreibverbindung, ueber die das geht, gehoert dem Dienst.
  if (ist_ungesichert(w->mutex, w->ungesichert)) {
    schreibdienst().fuehre_aus([&] { (void)wieder_dauerhaft(pfad, schluessel, neuanlage); });
  }
  auto geliehen = leihe_aus(pfad, schluessel, neuanlage, Platz::Vorrat);
  if (geliehen) {
    const std::lock_guard sperre(w->mutex);
    halte_offen(wal_pfad(pfad), w->datei, w->inode);
  }
  return geliehen;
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
  const auto geoeffnet = kennung(pfad);
  // Auf voller Platte nur lesend geoeffnet: behalten, hielte sie spaetere Schreiber
  // derselben Datei im Prozess vom gemeinsamen Speicher des WAL fern.
  const bool nur_lesend = sqlite3_db_readonly(verbindung->roh(), "main") != 0;
  // Die Schreibverbindung sichert der Schreibdienst nach jedem Stapel (schreibe), jede
  // andere sich selbst nach jedem Festschreiben, beide ueber die Wache der Datei. Das
  // fsync der Engine beim Festschreiben entfaellt damit; scheitert die Umstellung,
  // sichert die Engine wie sonst zusaetzlich.
  if (schreiber) {
    (void)verbindung->fuehre_aus("PRAGMA synchronous=NORMAL");
  } else if (!nur_lesend && verbindung->pruefe_festschreiben([w = wache(name), wal = wal_pfad(pfad)] {
               auto f = sichere_wal(*w, wal);
               return f ? std::optional<std::string>(std::move(f->ursache)) : std::nullopt;
             })) {
    (void)verbindung->fuehre_aus("PRAGMA synchronous=NORMAL");
  }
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
  const std::string name = vorratsname(pfad);
  const fs::path wal = wal_pfad(pfad);
  Schreibdienst& dienst = schreibdienst();
  bool schrieb = false;
  dienst.fuehre_aus([&] {
    WalStand& stand = wal_staende_[name];
    // Bis die Datei wieder dauerhaft ist, laeuft nichts auf ihr: offen, nichts festgeschrieben.
    if (auto ursache = wieder_dauerhaft(pfad, schluessel, neuanlage)) {
      ergebnis = fehler(DatenFehler::unbestaetigt(std::move(*ursache)));
      return;
    }
    auto verbindung = leihe_aus(pfad, schluessel, neuanlage, Platz::Schreiber);
    if (!verbindung) {
      ergebnis = fehler(std::move(verbindung.error()));
      return;
    }
    {
      const auto w = wache(name);
      const std::lock_guard sperre(w->mutex);
      halte_offen(wal, w->datei, w->inode);
    }
    beobachte(**verbindung, stand);
    // Die Schreibverbindung schreibt beim Festschreiben ohne fsync ins WAL; das fsync
    // holt der Dienst einmal fuer alle Auftraege des Stapels nach, bevor sie antworten.
    dienst.danach(
        name,
        [this, pfad = fs::path(pfad), schluessel = std::string(schluessel), neuanlage] {
          return sichere(pfad, schluessel, neuanlage);
        },
        gesichert);
    const std::uint64_t vorher = stand.festgeschrieben;
    arbeit(**verbindung);
    schrieb = stand.festgeschrieben != vorher;
  });
  // Wer nichts festschrieb (eine Ablehnung), behaelt seine Antwort, auch wenn das fsync
  // des Stapels scheiterte.
  if (ergebnis && gesichert && schrieb) {
    ergebnis = fehler(DatenFehler::ungesichert("fsync des WAL: " + gesichert.message() + " (" + wal.string() + ")"));
  }
  return ergebnis;
}

void Verbindungspool::beobachte(Verbindung& schreiber, WalStand& stand) {
  // Zaehlt nur Transaktionen, die schreiben; eine, die nur liest, ruft den Hook nie.
  sqlite3_commit_hook(
      schreiber.roh(),
      [](void* zaehler) {
        ++*static_cast<std::uint64_t*>(zaehler);
        return 0;
      },
      &stand.festgeschrieben);
}

namespace {

// fsync des WAL ueber den gehaltenen Deskriptor; ein anderes oder neues WAL unter dem
// Namen wird geoeffnet, und dessen Eintrag im Ordner gehoert dann auch auf die Platte.
// Fehlt das WAL, obwohl geschrieben wurde, ist das ein Fehler: wohin ging dann das Festgeschriebene?
std::error_code wal_synchronisieren(const fs::path& wal, Deskriptor& datei, std::uint64_t& inode,
                                    std::uint64_t& ordner_inode) {
  const auto systemfehler = [] { return std::error_code(errno, std::generic_category()); };
  struct stat st {};
  if (::stat(wal.c_str(), &st) != 0) return systemfehler();
  if (!datei.offen() || inode != static_cast<std::uint64_t>(st.st_ino)) {
    Deskriptor neu(::open(wal.c_str(), O_RDONLY | O_CLOEXEC));
    if (!neu.offen() || ::fstat(neu.get(), &st) != 0) return systemfehler();
    datei = std::move(neu);
    inode = static_cast<std::uint64_t>(st.st_ino);
  }
  while (::fdatasync(datei.get()) != 0) {
    if (errno != EINTR) return systemfehler();
  }
  if (const int vorgetaeuscht = intern::vorgetaeuschter_fehler(intern::Fehlerstelle::WalSichern)) {
    return {vorgetaeuscht, std::generic_category()};
  }
  if (ordner_inode != inode) {
    if (auto ordner = synchronisiere_ordner_von(wal); !ordner) return ordner.error().systemfehler();
    ordner_inode = inode;
  }
  return {};
}

}  // namespace

std::optional<Verbindungspool::Walfehler> Verbindungspool::sichere_wal(Walwache& wache, const fs::path& wal) {
  const std::lock_guard sperre(wache.mutex);
  if (wache.ungesichert) return Walfehler{std::make_error_code(std::errc::io_error), *wache.ungesichert};
  if (const auto f = wal_synchronisieren(wal, wache.datei, wache.inode, wache.ordner_inode)) {
    wache.ungesichert = "fsync des WAL: " + f.message() + " (" + wal.string() + ")";
    return Walfehler{f, *wache.ungesichert};
  }
  return std::nullopt;
}

std::error_code Verbindungspool::sichere(const fs::path& pfad, std::string_view schluessel, Neuanlage neuanlage) {
  const std::string name = vorratsname(pfad);
  WalStand& stand = wal_staende_[name];
  const std::uint64_t festgeschrieben = stand.festgeschrieben;
  if (festgeschrieben == stand.gesichert) return {};  // nichts Neues seit dem letzten fsync
  const auto f = sichere_wal(*wache(name), wal_pfad(pfad));
  if (!f) {
    stand.gesichert = festgeschrieben;
    return {};
  }
  // Gleich wieder dauerhaft machen: bis dahin bestaetigt kein Schreiber der Datei etwas.
  // Gelingt es nicht, versucht es der naechste Auftrag, bevor er arbeitet, und die
  // naechste Leihe.
  (void)wieder_dauerhaft(pfad, schluessel, neuanlage);
  return f->code;
}

// Wieder dauerhaft heisst: alles, was die Engine jetzt aus der Datei liest, steht in
// der Datenbankdatei selbst, von einem Checkpoint nach dem Fehler geschrieben und mit
// dessen fsync bestaetigt, und das WAL ist leer (TRUNCATE), auch auf der Platte. Ein
// Stromausfall braucht dann keinen Rahmen des WAL mehr, den das gescheiterte fsync
// verloren haben kann. Das WAL einfach weiter zu sichern genuegte nicht: hinter einer
// verlorenen Stelle verwirft die Engine beim Wiederherstellen auch jeden spaeteren
// Rahmen, und ein neuer Deskriptor meldet den alten Fehler nicht mehr. Die
// Schreibverbindung wird dafuer geschlossen und frisch geoeffnet; der Checkpoint liest,
// was festgeschrieben ist, ueber sie. Die Wache bleibt so lange gesperrt: wer
// inzwischen festschrieb, sichert erst danach, und sein Festschreiben steht dann
// entweder schon in der Datei oder im WAL hinter dem neuen Anfang.
std::optional<std::string> Verbindungspool::wieder_dauerhaft(const fs::path& pfad, std::string_view schluessel,
                                                             Neuanlage neuanlage) {
  const std::string name = vorratsname(pfad);
  const auto w = wache(name);
  const std::lock_guard halten(w->mutex);
  if (!w->ungesichert) return std::nullopt;
  {
    std::optional<Frei> alt;
    {
      const std::lock_guard sperre(mutex_);
      Vorrat& vorrat = vorraete_[name];
      alt = std::move(vorrat.schreiber);
      vorrat.schreiber.reset();
    }
  }
  w->datei = Deskriptor();
  WalStand& stand = wal_staende_[name];
  auto verbindung = leihe_aus(pfad, schluessel, neuanlage, Platz::Schreiber);
  if (!verbindung) return "Oeffnen zum Checkpoint: " + verbindung.error().diagnose();
  beobachte(**verbindung, stand);
  int im_wal = -1;
  int zurueckgeschrieben = -1;
  const int rc = sqlite3_wal_checkpoint_v2((*verbindung)->roh(), "main", SQLITE_CHECKPOINT_TRUNCATE, &im_wal,
                                           &zurueckgeschrieben);
  if (rc != SQLITE_OK) return "Checkpoint: " + (*verbindung)->letzter_fehler().diagnose();
  if (const int vorgetaeuscht = intern::vorgetaeuschter_fehler(intern::Fehlerstelle::WalWiederSichern)) {
    return "Checkpoint: " + std::error_code(vorgetaeuscht, std::generic_category()).message();
  }
  // Die neue Laenge des WAL (0) ueber einen Deskriptor, der nach dem Fehler aufging.
  w->ordner_inode = 0;
  if (const auto f = wal_synchronisieren(wal_pfad(pfad), w->datei, w->inode, w->ordner_inode)) {
    return "fsync des leeren WAL: " + f.message();
  }
  w->ungesichert.reset();
  stand.gesichert = stand.festgeschrieben;
  return std::nullopt;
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

std::size_t Verbindungspool::wartende() { return schreibdienst().wartende(); }

std::size_t Verbindungspool::freie(const fs::path& pfad) const {
  const std::lock_guard sperre(mutex_);
  const auto vorrat = vorraete_.find(vorratsname(pfad));
  return vorrat == vorraete_.end() ? 0 : vorrat->second.frei.size();
}

}  // namespace kadu_daten
