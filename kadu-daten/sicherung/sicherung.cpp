#include "kadu-daten/sicherung/sicherung.hpp"

#include "kadu-daten/sicherung/aufbewahrung.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <sys/stat.h>

#include <vector>

namespace kadu_daten {

namespace fs = std::filesystem;
using zip_archiv::ZipFehler;
using zip_archiv::ZipSchreiber;

namespace {

bool vorhanden(const fs::path& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0;
}

// Fehler des konsistenten Archivs: Ein-/Ausgabe wird Datei, alles andere ein ZIP-Fehler.
DatenFehler zip_fehler(const ZipFehler& f) {
  if (f.system) return DatenFehler::datei(f.system);
  return veranstaltungsfehler("ZIP-Fehler: " + f.meldung);
}

// Im Rohkopie-Archiv steht der Text von libzip allein.
DatenFehler roh_zip_fehler(const ZipFehler& f) { return veranstaltungsfehler(f.meldung); }

using Zipfehlerbild = DatenFehler (*)(const ZipFehler&);

Ergebnis<void> datei_in_zip(ZipSchreiber& zip, const fs::path& pfad, std::string_view name, Zipfehlerbild bild) {
  auto inhalt = lies_datei(pfad);
  if (!inhalt) return fehler(inhalt.error());
  if (auto f = zip.fuege_hinzu(name, std::move(*inhalt)); !f) return fehler(bild(f.error()));
  return {};
}

Ergebnis<std::string> zip_abschliessen(ZipSchreiber& zip, Zipfehlerbild bild) {
  auto bytes = zip.abschliessen();
  if (!bytes) return fehler(bild(bytes.error()));
  return std::move(*bytes);
}

// Die Dateien, wie sie auf der Platte liegen, auch mitten in einem Schreibvorgang;
// nur als Notbehelf vor einer Wiederherstellung.
Ergebnis<std::string> schreibe_rohkopie(const Datenablage& ablage, std::string_view id) {
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(pfade.error());
  auto zip = ZipSchreiber::neu();
  if (!zip) return fehler(roh_zip_fehler(zip.error()));
  const std::string db_name = pfade->datenbank.filename().string();
  const std::pair<fs::path, std::string> dateien[] = {
      {pfade->datenbank, db_name},
      {pfad_mit_anhang(pfade->datenbank, "-wal"), db_name + "-wal"},
      {pfad_mit_anhang(pfade->datenbank, "-shm"), db_name + "-shm"},
      {pfade->konfiguration, "veranstaltung.json"},
  };
  for (const auto& [pfad, name] : dateien) {
    if (!vorhanden(pfad)) continue;
    if (auto f = datei_in_zip(*zip, pfad, name, roh_zip_fehler); !f) return fehler(f.error());
  }
  return zip_abschliessen(*zip, roh_zip_fehler);
}

}  // namespace

Ergebnis<fs::path> sicherungsordner(const Datenablage& ablage, std::string_view id) {
  if (auto pfade = veranstaltungs_pfade(ablage, id); !pfade) return fehler(pfade.error());
  return ablage.datenordner / SicherungenOrdnername / std::string(id);
}

Ergebnis<std::string> schreibe_sicherungszip(const Datenablage& ablage, std::string_view id) {
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(pfade.error());
  if (!vorhanden(pfade->datenbank)) return fehler(veranstaltungsfehler(DatenbankFehltText));

  // Die Kopie bleibt im Datenordner (dasselbe Dateisystem, 0700), nie im gemeinsamen
  // temporaeren Ordner; nach einem Absturz raeumt entferne_sicherungsreste sie weg.
  auto arbeit = intern::TemporaererOrdner::lege_gesperrt_an(ablage.datenordner / SicherungenOrdnername,
                                                            ArbeitsordnerPraefix);
  if (!arbeit) return fehler(arbeit.error());
  // Eine Kopie ueber das Online-Backup der Engine ist auch bei laufenden Schreibern stimmig.
  const fs::path kopie = arbeit->pfad() / "kopie.sqlite3";
  if (auto f = kopiere_datenbank(pfade->datenbank, kopie, ablage.schluessel, ablage.schluessel); !f) {
    return fehler(f.error());
  }

  auto zip = ZipSchreiber::neu();
  if (!zip) return fehler(zip_fehler(zip.error()));
  if (auto f = datei_in_zip(*zip, kopie, "kadu.db", zip_fehler); !f) return fehler(f.error());
  if (auto f = datei_in_zip(*zip, pfade->konfiguration, "veranstaltung.json", zip_fehler); !f) {
    return fehler(f.error());
  }
  std::vector<fs::path> weitere{pfade->urkunden_layout, pfade->schulstempel, pfade->unterschrift};
  // Die Hintergrundvorlagen zuletzt: ein Archiv ohne sie bleibt, wie es vorher war.
  for (const auto typ : kadu_kern::Urkundentypen) weitere.push_back(vorlage_pfad(*pfade, typ));
  for (const fs::path& pfad : weitere) {
    if (!vorhanden(pfad)) continue;
    if (auto f = datei_in_zip(*zip, pfad, pfad.filename().string(), zip_fehler); !f) return fehler(f.error());
  }
  return zip_abschliessen(*zip, zip_fehler);
}

Ergebnis<fs::path> erstelle_sicherung(const Datenablage& ablage, std::string_view id,
                                      std::optional<std::string_view> anlass, Rohkopie rohkopie) {
  std::optional<std::string> grund;
  if (anlass) grund = std::string(*anlass);
  // Vor jeder Sicherung, also auch vor der ersten nach dem Start.
  (void)entferne_sicherungsreste(ablage);
  auto bytes = schreibe_sicherungszip(ablage, id);
  if (!bytes) {
    if (rohkopie == Rohkopie::Nein) return fehler(bytes.error());
    // Der erste Fehler weicht der Rohkopie; ihr Name sagt, dass es eine ist.
    bytes = schreibe_rohkopie(ablage, id);
    if (!bytes) return fehler(bytes.error());
    grund = grund.value_or("sicherung") + "-roh";
  }

  auto ordner = sicherungsordner(ablage, id);
  if (!ordner) return fehler(ordner.error());
  // "automatische-sicherungen" und der Ordner der Veranstaltung: ohne ihre Namen auf der
  // Platte ginge die Sicherung mit ihnen verloren.
  if (auto angelegt = lege_ordner_an(*ordner); !angelegt) return fehler(std::move(angelegt.error()));

  const std::string stempel = zeit_text(ablage.jetzt(), DateinamenZeitformat);
  const std::string praefix =
      grund ? std::string(VorAktionPraefix) + anlass_slug(*grund) + "_" : std::string(AutoPraefix);
  const auto name = [&](unsigned zaehler) {
    std::string datei = praefix + stempel;
    if (zaehler > 0) datei += "_" + std::to_string(zaehler);
    return *ordner / (datei + ".zip");
  };
  // Zwei Sicherungen derselben Sekunde duerfen einander nie ersetzen: die fertige
  // Datei wird ohne Ersetzen umbenannt, bei vergebenem Namen auf den naechsten Zaehler.
  auto pfad = schreibe_neue_datei(name, *bytes, Dateirechte::Normal);
  if (!pfad) return fehler(pfad.error());

  if (auto duenn = duenne_sicherungen_aus(*ordner, ablage); !duenn) return fehler(duenn.error());
  return std::move(*pfad);
}

std::optional<fs::path> sicherungsdatei_pfad(const Datenablage& ablage, std::string_view id, std::string_view name) {
  if (!pruefe_sicherungsname(name)) return std::nullopt;
  auto ordner = sicherungsordner(ablage, id);
  if (!ordner) return std::nullopt;
  fs::path pfad = *ordner / std::string(name);
  std::error_code f;
  if (!fs::is_regular_file(pfad, f)) return std::nullopt;
  return pfad;
}

}  // namespace kadu_daten
