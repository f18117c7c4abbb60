#include "kadu-daten/sicherung/wiederherstellung.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Die fuenf Eintraege einer Sicherung; alle anderen liest das Einspielen nie.
constexpr std::string_view Eintraege[] = {"kadu.db", "veranstaltung.json", "urkunden_layout.json", "schulstempel.png",
                                          "unterschrift.png"};

std::unexpected<EinspielFehler> abbruch(DatenFehler f) { return std::unexpected(EinspielFehler{false, std::move(f)}); }

bool vorhanden(const fs::path& pfad) {
  struct stat st {};
  return ::lstat(pfad.c_str(), &st) == 0;
}

// Die Datenbank ist gueltig: das Engine-Backup schreibt in die Datei, die andere
// Verbindungen offen halten. Sonst wird sie ersetzt, und was von ihrem Journal
// liegt, kommt vorher beiseite: ein altes "-wal" wuerde sonst auf die neue Datei
// angewandt.
Ergebnis<void> ersetze_datenbank(const Datenablage& ablage, const fs::path& neu, const fs::path& live) {
  if (datenbank_gueltig(live, ablage.schluessel)) {
    return kopiere_datenbank(neu, live, ablage.schluessel, ablage.schluessel);
  }
  const std::string stempel = zeit_text(ablage.jetzt(), DateinamenZeitformat);
  for (const std::string_view anhang : {"-wal", "-shm"}) {
    const fs::path begleiter = pfad_mit_anhang(live, anhang);
    if (!vorhanden(begleiter)) continue;
    const fs::path beiseite =
        verbinde_pfad(live, begleiter.filename().string() + ".vor-wiederherstellung-" + stempel);
    if (auto f = benenne_um(begleiter, beiseite); !f) return fehler(DatenFehler::datei(f.error(), begleiter));
  }
  return verschiebe_datei(neu, live);
}

Ergebnis<void> migriere(const Datenablage& ablage, const fs::path& live) {
  auto db = oeffne_datenbank(live, ablage.schluessel, Neuanlage::Verboten);
  if (!db) return fehler(db.error());
  // Die Sicherung vor dem Einspielen steht schon fuer diesen Stand.
  auto migriert = migriere_schema(*db, ohne_fortschritt);
  if (!migriert) return fehler(migriert.error());
  return {};
}

}  // namespace

std::expected<void, EinspielFehler> spiele_sicherung_ein(const Datenablage& ablage, std::string_view id,
                                                         std::string_view archiv) {
  if (auto vorher = erstelle_sicherung(ablage, id, AnlassWiederherstellung, Rohkopie::Ja); !vorher) {
    return std::unexpected(EinspielFehler{true, std::move(vorher.error())});
  }
  auto aktiv = aktive_veranstaltung(ablage);
  if (!aktiv) return abbruch(aktiv.error());
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return abbruch(pfade.error());
  const bool ist_aktiv = *aktiv == id;

  auto arbeit = intern::TemporaererOrdner::lege_an("kadu_restore_");
  if (!arbeit) return abbruch(arbeit.error());
  const fs::path& ordner = arbeit->pfad();
  auto namen = entpacke_archiv(archiv, ordner, Eintraege);
  if (!namen) return abbruch(veranstaltungsfehler(KeinZipBackupText));
  const auto im_archiv = [&](std::string_view name) {
    return std::find(namen->begin(), namen->end(), name) != namen->end();
  };
  if (!im_archiv("kadu.db") || !im_archiv("veranstaltung.json")) return abbruch(veranstaltungsfehler(SicherungUnvollstaendigText));

  const fs::path db = ordner / "kadu.db";
  if (auto f = pruefe_datenbank(db, ablage.schluessel, Neuanlage::Verboten); !f) return abbruch(f.error());
  const auto einstellungen = lies_json(ordner / "veranstaltung.json");
  if (!einstellungen || !einstellungen->is_object() || !einstellungen->contains("veranstaltungsname")) {
    return abbruch(veranstaltungsfehler(KonfigurationUngueltigText));
  }
  const bool mit_layout = im_archiv("urkunden_layout.json");
  if (mit_layout && !lies_json(ordner / "urkunden_layout.json")) return abbruch(veranstaltungsfehler(LayoutUngueltigText));

  // Ab hier wird ersetzt; die Sicherung von eben haelt den vorigen Stand.
  if (auto f = ersetze_datenbank(ablage, db, pfade->datenbank); !f) return abbruch(f.error());
  if (ist_aktiv) {
    if (auto f = migriere(ablage, pfade->datenbank); !f) return abbruch(f.error());
  }
  if (auto f = verschiebe_datei(ordner / "veranstaltung.json", pfade->konfiguration); !f) return abbruch(f.error());

  const std::pair<std::string_view, const fs::path*> optionale[] = {
      {"urkunden_layout.json", &pfade->urkunden_layout},
      {"schulstempel.png", &pfade->schulstempel},
      {"unterschrift.png", &pfade->unterschrift},
  };
  for (const auto& [name, ziel] : optionale) {
    if (im_archiv(name)) {
      if (auto f = verschiebe_datei(ordner / std::string(name), *ziel); !f) return abbruch(f.error());
      continue;
    }
    if (::unlink(ziel->c_str()) != 0 && errno != ENOENT) return abbruch(DatenFehler::datei_errno(errno, *ziel));
  }
  return {};
}

std::uint64_t groesse_in_kb(std::uintmax_t bytes) {
  const double kb = std::nearbyint(static_cast<double>(bytes) / 1024.0);  // Rundung zur geraden Zahl
  std::uint64_t ganz = 0;
  if (kb >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    ganz = std::numeric_limits<std::uint64_t>::max();
  } else if (kb > 0) {
    ganz = static_cast<std::uint64_t>(kb);
  }
  return std::max<std::uint64_t>(ganz, 1);
}

Ergebnis<std::vector<Sicherungseintrag>> liste_sicherungen(const fs::path& ordner) {
  std::vector<Sicherungseintrag> liste;
  std::error_code f;
  if (!fs::is_directory(ordner, f)) return liste;
  fs::directory_iterator it(ordner, f);
  if (f) return fehler(DatenFehler::datei(f, ordner));
  for (; it != fs::directory_iterator(); it.increment(f)) {
    if (f) break;
    const std::string name = textregeln::utf8_ersetzt(it->path().filename().native());
    const auto treffer = pruefe_sicherungsname(name);
    if (!treffer) continue;
    std::error_code g;
    if (!fs::is_regular_file(it->path(), g)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) return fehler(DatenFehler::datei_errno(errno, it->path()));
    Sicherungseintrag eintrag;
    eintrag.name = name;
    const auto anlass = anlass_gruppe(*treffer);
    eintrag.art = anlass ? anlass_text(*anlass) : "regelmäßig";
    using namespace std::chrono;
    const auto seit_epoche = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
    eintrag.zeitpunkt = lokale_zeit(system_clock::time_point(duration_cast<system_clock::duration>(seit_epoche)));
    eintrag.groesse_kb = groesse_in_kb(static_cast<std::uintmax_t>(st.st_size));
    liste.push_back(std::move(eintrag));
  }
  // Ein Eintrag, der sich nicht lesen liess, faellt weg; der Rest des Ordners zaehlt.
  std::stable_sort(liste.begin(), liste.end(), [](const Sicherungseintrag& a, const Sicherungseintrag& b) {
    if (!a.zeitpunkt || !b.zeitpunkt) return a.zeitpunkt.has_value() && !b.zeitpunkt.has_value();
    return *a.zeitpunkt > *b.zeitpunkt;
  });
  return liste;
}

}  // namespace kadu_daten
