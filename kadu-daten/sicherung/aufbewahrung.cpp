/*
 * Thins out a folder of backups by age. duenne_sicherungen_aus sorts the zip files into two lists
 * by name prefix and deletes what each rule does not keep. For automatic backups
 * behalte_sicherungen makes the choice from names and times alone, without touching the disk;
 * backups made before an action are simply cut to a fixed number. Both rules rest on the times
 * from aenderungszeit_lokal.
 */
#include "kadu-daten/sicherung/aufbewahrung.hpp"

#include "plattform/text/text.hpp"

#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

void neueste_zuerst(std::vector<SicherungsEintrag>& eintraege) {
  std::stable_sort(eintraege.begin(), eintraege.end(),
                   [](const SicherungsEintrag& a, const SicherungsEintrag& b) { return a.zeit > b.zeit; });
}

// Alter hoechstens fenster, ohne die Differenz zu bilden: die frueheste Zeit
// einer unlesbaren Datei liesse sie ueberlaufen.
bool im_fenster(LokaleZeit zeit, LokaleZeit jetzt, std::chrono::seconds fenster) { return zeit >= jetzt - fenster; }

// The path is kept beside the entry because the name has passed through utf8_ersetzt and may
// differ from the real file name; deleting needs the real one.
struct Gefunden {
  SicherungsEintrag eintrag;
  fs::path pfad;
};

void loesche(const fs::path& pfad) {
  std::error_code ignoriert;  // vielleicht hat ein anderer Thread sie eben schon geloescht
  fs::remove(pfad, ignoriert);
}

}  // namespace

std::set<std::string> behalte_sicherungen(std::span<const SicherungsEintrag> eintraege, LokaleZeit jetzt) {
  using namespace std::chrono;
  std::vector<SicherungsEintrag> sortiert(eintraege.begin(), eintraege.end());
  neueste_zuerst(sortiert);

  std::set<std::string> behalten;
  for (std::size_t i = 0; i < sortiert.size() && i < BehalteNeueste; ++i) behalten.insert(sortiert[i].name);

  // Each set holds the clock hours or calendar days already served. As the newest come first, the
  // first insert for an hour is its newest backup. At 12:30, with files from 12:20, 12:10, 12:05,
  // 11:50 and 11:20, the first three stay as the newest, 11:50 stays for hour 11, and 11:20 goes.
  std::set<local_time<hours>> stunden;
  std::set<local_days> tage;
  for (const auto& e : sortiert) {
    if (im_fenster(e.zeit, jetzt, StundenFenster) && stunden.insert(floor<hours>(e.zeit)).second) {
      behalten.insert(e.name);
    }
    if (im_fenster(e.zeit, jetzt, TageFenster) && tage.insert(floor<days>(e.zeit)).second) {
      behalten.insert(e.name);
    }
  }
  return behalten;
}

Ergebnis<void> duenne_sicherungen_aus(const fs::path& ordner, const Datenablage& ablage) {
  std::error_code f;
  fs::directory_iterator it(ordner, f);
  if (f) return fehler(DatenFehler::datei(f, ordner));

  std::vector<Gefunden> automatisch;
  std::vector<Gefunden> vor_aktion;
  for (const fs::directory_iterator ende; it != ende; it.increment(f)) {
    if (f) break;
    const fs::path pfad = it->path();
    std::error_code ignoriert;
    if (!fs::is_regular_file(pfad, ignoriert)) continue;
    std::string name = textregeln::utf8_ersetzt(pfad.filename().string());
    if (!name.ends_with(".zip")) continue;
    auto* liste = name.starts_with(AutoPraefix)        ? &automatisch
                  : name.starts_with(VorAktionPraefix) ? &vor_aktion
                                                       : nullptr;
    if (liste == nullptr) continue;
    liste->push_back({{std::move(name), aenderungszeit_lokal(pfad)}, pfad});
  }

  // The choice needs the complete list, so nothing is deleted until the folder has been read.
  std::vector<SicherungsEintrag> eintraege;
  for (const auto& g : automatisch) eintraege.push_back(g.eintrag);
  const auto behalten = behalte_sicherungen(eintraege, ablage.jetzt());
  for (const auto& g : automatisch) {
    if (!behalten.contains(g.eintrag.name)) loesche(g.pfad);
  }

  std::stable_sort(vor_aktion.begin(), vor_aktion.end(),
                   [](const Gefunden& a, const Gefunden& b) { return a.eintrag.zeit > b.eintrag.zeit; });
  // With 7 files, indices 5 and 6 are deleted; with 5 or fewer the loop does not run.
  for (std::size_t i = BehalteVorAktion; i < vor_aktion.size(); ++i) loesche(vor_aktion[i].pfad);
  return {};
}

LokaleZeit aenderungszeit_lokal(const fs::path& pfad) {
  using namespace std::chrono;
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return LokaleZeit::min();
  // Nanosekunden in 64 Bit reichen nur bis etwa 2262; fernere Zeiten werden begrenzt.
  constexpr std::int64_t Grenze = 9'000'000'000;
  // 9'000'000'000 seconds are 9.0e18 nanoseconds, below the 64-bit limit of about 9.22e18, which
  // leaves room for adding the nanosecond part.
  const std::int64_t sekunden = std::clamp<std::int64_t>(st.st_mtim.tv_sec, -Grenze, Grenze);
  const auto zeitpunkt = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(sekunden) + nanoseconds(st.st_mtim.tv_nsec)));
  return lokale_zeit(zeitpunkt);
}

}  // namespace kadu_daten
