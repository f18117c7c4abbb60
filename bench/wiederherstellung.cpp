// Spielt die Sicherung einer Veranstaltung mit 2000 Teilnehmern (im Kurzlauf 20)
// ueber spiele_sicherung_ein zurueck: Sicherung des aktuellen Stands, Entpacken,
// Pruefen der Datenbank, Kopie ueber das Online-Backup, Migration, Einstellungen.
// Die Referenz entpackt nur kadu.db aus demselben Archiv und kopiert sie ueber die
// Datei. Das Verhaeltnis ist, was die Sicherheit des Einspielens kostet.

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/wiederherstellung.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include "bench/bench_hilfen.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kadu_daten;

// Builds an event in a temporary folder, fills its database and packs it into one archive held in
// memory. Both timings then work from these same bytes and overwrite the same database file, first
// through the full restore and then through plain unpacking and copying. The order matters: the
// archive has to be written after filling, or it would not contain the participants. Failed
// results end the process through abbruch, so the measured steps need no handling of their own.
const std::string Schluessel = "3f0c9a1be27d4c8596a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566";

[[noreturn]] void abbruch(const std::string& text) {
  std::fprintf(stderr, "wiederherstellung-bench: %s\n", text.c_str());
  std::exit(1);
}

// Moves the value out of a successful result and ends the process on an error. The compile-time
// branch is needed because a result of type void has no value to return.
template <typename T>
T pruefe(Ergebnis<T> ergebnis, const char* was) {
  if (!ergebnis) abbruch(std::string(was) + ": " + ergebnis.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*ergebnis);
}

void fuelle(const fs::path& datenbank, int teilnehmer) {
  auto db = pruefe(oeffne_datenbank(datenbank, Schluessel), "oeffnen");
  pruefe(migriere_schema(db, ohne_fortschritt), "migrieren");
  // One transaction around all inserts; otherwise each row would be committed on its own and
  // filling would take far longer.
  pruefe(db.fuehre_aus("BEGIN"), "begin");
  for (int i = 0; i < teilnehmer; ++i) {
    // The values come from the counter alone: i = 7 gives "Vorname7", class "7a", "W" and number
    // 8.
    pruefe(db.fuehre_aus("INSERT INTO schueler (vorname, nachname, klasse, geschlecht, geburtsjahr, divers, nummer) "
                         "VALUES ('Vorname" +
                         std::to_string(i) + "', 'Nachname', '" + std::to_string(5 + i % 5) + "a', '" +
                         (i % 2 ? "W" : "M") + "', 2014, 0, " + std::to_string(i + 1) + ")"),
           "einfuegen");
  }
  pruefe(db.fuehre_aus("COMMIT"), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  const int teilnehmer = lauf.waehle(20, 2000);
  const int runden = lauf.waehle(1, 9);

  // The process id in the name keeps runs that overlap in time from sharing a folder.
  const fs::path ordner = fs::temp_directory_path() / ("kadu_bench_wiederherstellung_" + std::to_string(::getpid()));
  fs::create_directories(ordner);
  const Datenablage ablage = erstelle_datenablage(ordner, Schluessel);
  const Formularwert werte[] = {{"veranstaltungsname", "Sportfest"}};
  auto eintrag = pruefe(lege_veranstaltung_an(ablage, werte, Aktivierung::Ja), "anlegen");
  const std::string id = eintrag["id"].get<std::string>();
  const auto pfade = pruefe(veranstaltungs_pfade(ablage, id), "pfade");
  fuelle(pfade.datenbank, teilnehmer);
  const std::string archiv = pruefe(schreibe_sicherungszip(ablage, id), "archiv");

  const double wir = bench::median_mikrosekunden(
      [&] {
        // Each round restores the archive over the result of the previous one, so all rounds
        // replace a database with the same participants.
        if (auto f = spiele_sicherung_ein(ablage, id, archiv, id); !f) abbruch("einspielen: " + f.error().fehler.text());
      },
      runden);
  const fs::path zwischen = ordner / "entpackt.db";
  const double roh = bench::median_mikrosekunden(
      [&] {
        auto leser = zip_archiv::ZipLeser::oeffne(archiv);
        if (!leser) abbruch("zip: " + leser.error().meldung);
        const auto index = leser->finde("kadu.db");
        if (!index) abbruch("kadu.db fehlt");
        if (auto f = leser->entpacke(*index, zwischen, std::uint64_t{1} << 30); !f) abbruch("entpacken: " + f.error().meldung);
        // The target already exists in every round, and without overwrite_existing the copy would
        // fail with an exception.
        fs::copy_file(zwischen, pfade.datenbank, fs::copy_options::overwrite_existing);
      },
      runden);
  std::printf("Einspielen einer Sicherung mit %d Teilnehmern: %.1f ms, Entpacken und Kopieren: %.1f ms\n", teilnehmer,
              wir / 1000.0, roh / 1000.0);
  bench::verhaeltnis_zeile("Sicherung einspielen (" + std::to_string(teilnehmer) + " Teilnehmer)", wir / 1000.0,
                           roh / 1000.0, "ms", 20.0);
  fs::remove_all(ordner);
  return 0;
}
