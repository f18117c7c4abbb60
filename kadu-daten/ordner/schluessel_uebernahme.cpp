#include "kadu-daten/ordner/schluessel_export.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/intern/ordnersperre.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <sys/stat.h>

// Die Uebernahme einer Veranstaltung unter den eigenen Schluessel.
namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

bool vorhanden(const fs::path& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0;
}

void entferne_mit_begleitern(const fs::path& pfad) {
  std::error_code ignoriert;
  for (const char* anhang : {"", "-wal", "-shm"}) fs::remove(pfad_mit_anhang(pfad, anhang), ignoriert);
}

}  // namespace

Ergebnis<fs::path> uebernehme_veranstaltung(const Datenablage& ablage, std::string_view id,
                                            std::string_view fremder_schluessel) {
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(pfade.error());
  const fs::path& db = pfade->datenbank;
  if (!vorhanden(db)) return fehler(veranstaltungsfehler(KeineDatenbankText));
  if (!pruefe_datenbank(db, fremder_schluessel, Neuanlage::Verboten)) {
    return fehler(veranstaltungsfehler(FremderSchluesselPasstNichtText));
  }

  // Solange die Kopie liegt, haelt das Aufraeumen beim Start sie nicht fuer einen Rest.
  const intern::Ordnersperre sperre(pfade->ordner, intern::Ordnersperre::Art::Geteilt);
  // Reste eines frueheren Versuchs, auch ein altes Protokoll, das die Engine sonst
  // in die neue Kopie einspielen wuerde.
  const fs::path kopie = pfad_mit_anhang(db, UebernahmeAnhang);
  entferne_mit_begleitern(kopie);
  auto kopiert = kopiere_datenbank(db, kopie, fremder_schluessel, ablage.schluessel);
  if (kopiert) kopiert = pruefe_datenbank(kopie, ablage.schluessel, Neuanlage::Verboten);
  if (!kopiert) {
    entferne_mit_begleitern(kopie);
    return fehler(kopiert.error());
  }

  // Die bisherige Datei bleibt unter dem fremden Schluessel liegen. Eine gleichnamige
  // aus derselben Sekunde wird nicht ueberschrieben.
  const fs::path behalten = pfad_mit_anhang(db, ".vor-uebernahme-" + zeit_text(ablage.jetzt(), DateinamenZeitformat));
  std::error_code f;
  fs::copy_file(db, behalten, fs::copy_options::none, f);
  if (f) return fehler(DatenFehler::datei(f, behalten));
  for (const char* anhang : {"-wal", "-shm"}) {
    const fs::path begleiter = pfad_mit_anhang(db, anhang);
    if (!vorhanden(begleiter)) continue;
    if (auto umbenannt = benenne_um(begleiter, pfad_mit_anhang(behalten, anhang)); !umbenannt) {
      return fehler(DatenFehler::datei(umbenannt.error(), begleiter));
    }
  }
  if (auto umbenannt = benenne_um(kopie, db); !umbenannt) return fehler(DatenFehler::datei(umbenannt.error(), db));
  return behalten;
}

}  // namespace kadu_daten
