#include "kadu-daten/sicherung/archiv_import.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/intern/zip_archiv.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Fuer den Teil nach dem Anlegen: ein Fehler dort nimmt die halbe Veranstaltung wieder weg.
Ergebnis<void> fuelle_veranstaltung(const Datenablage& ablage, const std::string& id, const fs::path& entpackt,
                                    const JsonWert& archiv_einstellungen) {
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(pfade.error());
  const std::pair<const char*, const fs::path*> dateien[] = {
      {"kadu.db", &pfade->datenbank},
      {"urkunden_layout.json", &pfade->urkunden_layout},
      {"schulstempel.png", &pfade->schulstempel},
      {"unterschrift.png", &pfade->unterschrift},
  };
  for (const auto& [name, ziel] : dateien) {
    const fs::path quelle = entpackt / name;
    std::error_code f;
    if (!fs::exists(quelle, f)) continue;
    fs::copy_file(quelle, *ziel, fs::copy_options::overwrite_existing, f);
    if (f) return fehler(DatenFehler::datei(f, *ziel));
  }

  // Diese beiden Einstellungen schreibt das Anlegen nicht selbst.
  auto gelesen = lies_json(pfade->konfiguration);
  JsonWert einstellungen = gelesen && gelesen->is_object() ? std::move(*gelesen) : JsonWert::object();
  bool ergaenzt = false;
  for (const char* schluessel : {"wettkampfjahr", "sprint_messgenauigkeit"}) {
    const auto it = archiv_einstellungen.find(schluessel);
    if (it == archiv_einstellungen.end() || !it->is_string()) continue;
    einstellungen[schluessel] = *it;
    ergaenzt = true;
  }
  if (ergaenzt) return schreibe_json(pfade->konfiguration, einstellungen);
  return {};
}

}  // namespace

Ergebnis<std::vector<std::string>> entpacke_archiv(std::string_view bytes, const fs::path& ziel,
                                                   std::span<const std::string_view> namen, std::uint64_t grenze) {
  auto leser = intern::ZipLeser::oeffne(bytes);
  if (!leser) return fehler(veranstaltungsfehler("ZIP-Fehler: " + leser.error().meldung));
  for (const std::string_view name : namen) {
    const auto index = leser->finde(name);
    if (!index) continue;
    auto entpackt = leser->entpacke(*index, ziel / std::string(name), grenze);
    if (entpackt) continue;
    const auto& f = entpackt.error();
    switch (f.art) {
      case intern::EntpackFehlerArt::Schreiben: return fehler(DatenFehler::datei(f.system, ziel / std::string(name)));
      case intern::EntpackFehlerArt::ZuGross:
        return fehler(veranstaltungsfehler("Der Eintrag " + std::string(name) + " ist entpackt groesser als " +
                                           std::to_string(grenze) + " Bytes."));
      case intern::EntpackFehlerArt::Zip:
        return fehler(veranstaltungsfehler("ZIP-Fehler in " + std::string(name) + ": " + f.meldung));
    }
  }
  return leser->eintragsnamen();
}

Ergebnis<JsonWert> importiere_sicherung(const Datenablage& ablage, std::string_view bytes,
                                        std::optional<std::string_view> neuer_name, std::uint64_t grenze) {
  auto arbeit = intern::TemporaererOrdner::lege_an("kadu_import_");
  if (!arbeit) return fehler(arbeit.error());
  if (!entpacke_archiv(bytes, arbeit->pfad(), SicherungsEintraege, grenze)) {
    return fehler(veranstaltungsfehler(KeinZipBackupText));
  }

  const fs::path konfiguration = arbeit->pfad() / "veranstaltung.json";
  std::error_code f;
  if (!fs::exists(konfiguration, f)) return fehler(veranstaltungsfehler(KonfigurationFehltText));
  auto einstellungen = lies_json(konfiguration);
  if (!einstellungen || !einstellungen->is_object()) return fehler(veranstaltungsfehler(KonfigurationUngueltigText));
  if (neuer_name && !neuer_name->empty()) (*einstellungen)["veranstaltungsname"] = std::string(*neuer_name);

  std::vector<Formularwert> werte;
  for (const auto& [schluessel, wert] : einstellungen->items()) {
    if (wert.is_string()) werte.emplace_back(schluessel, wert.get<std::string>());
  }
  auto eintrag = lege_veranstaltung_an(ablage, werte, Aktivierung::Nein);
  if (!eintrag) return fehler(eintrag.error());

  const auto id_it = eintrag->find("id");
  const std::string id = id_it != eintrag->end() && id_it->is_string() ? id_it->get<std::string>() : std::string();
  if (auto gefuellt = fuelle_veranstaltung(ablage, id, arbeit->pfad(), *einstellungen); !gefuellt) {
    // Keine leere oder halbe Veranstaltung zuruecklassen; ihr Ordner ist eben erst entstanden.
    if (!id.empty()) (void)entferne_veranstaltung(ablage, id);
    return fehler(gefuellt.error());
  }
  return std::move(*eintrag);
}

}  // namespace kadu_daten
