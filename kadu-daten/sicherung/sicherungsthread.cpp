/*
 * Backs up the active event from a detached thread, looking it up anew on each pass so that a
 * switch takes effect at the next one. A failed pass reports through bei_fehler and the loop
 * carries on. To stop it, the caller keeps its own copy of the stopp pointer before handing the
 * context over. The backup before a migration runs on the calling thread instead.
 */
#include "kadu-daten/sicherung/sicherungsthread.hpp"

#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <system_error>
#include <thread>

namespace kadu_daten {

namespace {

void melde(const SicherungsKontext& kontext, const DatenFehler& f) {
  if (kontext.bei_fehler) kontext.bei_fehler(f);
}

void durchgang(const SicherungsKontext& kontext) {
  auto id = aktive_veranstaltung(kontext.ablage);
  if (!id) return melde(kontext, id.error());
  auto pfad = erstelle_sicherung(kontext.ablage, *id, std::nullopt, Rohkopie::Nein);
  if (!pfad) melde(kontext, pfad.error());
}

}  // namespace

std::chrono::nanoseconds schlafscheibe(std::chrono::nanoseconds intervall) {
  return intervall < LaengsteSchlafscheibe ? intervall : std::chrono::nanoseconds(LaengsteSchlafscheibe);
}

void sicherungs_schleife(SicherungsKontext kontext) {
  using Uhr = std::chrono::steady_clock;
  const auto scheibe = schlafscheibe(kontext.intervall);
  for (;;) {
    durchgang(kontext);
    // Counted from the end of the pass: a backup taking 5 minutes with a 30-minute interval starts
    // every 35 minutes.
    const auto frist = Uhr::now() + kontext.intervall;
    while (Uhr::now() < frist) {
      if (kontext.stopp->load()) return;
      // sleep_for schlaeft nach einem Signal die restliche Zeit weiter.
      std::this_thread::sleep_for(scheibe);
    }
  }
}

void sicherungs_thread(SicherungsKontext kontext) {
  fuehre_thread_aus(std::string(SicherungsThreadName),
                    [&kontext] { sicherungs_schleife(std::move(kontext)); });
}

void starte_sicherungs_thread(SicherungsKontext kontext) {
  // Copied first because kontext is moved from by the time the catch block needs the callback.
  auto bei_fehler = kontext.bei_fehler;
  try {
    std::thread(sicherungs_thread, std::move(kontext)).detach();
  } catch (const std::system_error& f) {
    if (bei_fehler) bei_fehler(DatenFehler::datei(f.code()));
  }
}

// sicherung.ablage must be set, as it is dereferenced unchecked.
void sichere_vor_migration(MigrationsSicherung& sicherung, std::int64_t /*fruehere_version*/) {
  sicherung.ergebnis = erstelle_sicherung(*sicherung.ablage, sicherung.veranstaltungs_id, AnlassMigration,
                                          Rohkopie::Nein);
}

}  // namespace kadu_daten
