#include "kadu-daten/sicherung/archiv_import.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>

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

namespace {

struct Entpackfehler {
  DatenFehler fehler;
  // Ein JSON-Eintrag ueber JsonEintragGrenze: der Import nennt ihn beim Namen.
  bool json_zu_gross = false;
};

std::expected<std::vector<std::string>, Entpackfehler> entpacke(std::string_view bytes, const fs::path& ziel,
                                                                std::span<const std::string_view> namen,
                                                                std::uint64_t grenze) {
  const auto abbruch = [](DatenFehler f, bool json_zu_gross = false) {
    return std::unexpected(Entpackfehler{std::move(f), json_zu_gross});
  };
  auto leser = zip_archiv::ZipLeser::oeffne(bytes);
  if (!leser) return abbruch(veranstaltungsfehler("ZIP-Fehler: " + leser.error().meldung));
  for (const std::string_view name : namen) {
    const auto index = leser->finde(name);
    if (!index) continue;
    const bool json = name.ends_with(".json");
    const std::uint64_t hoechstens = json ? std::min(grenze, JsonEintragGrenze) : grenze;
    auto entpackt = leser->entpacke(*index, ziel / std::string(name), hoechstens);
    if (entpackt) continue;
    const auto& f = entpackt.error();
    switch (f.art) {
      case zip_archiv::EntpackFehlerArt::Schreiben: return abbruch(DatenFehler::datei(f.system, ziel / std::string(name)));
      case zip_archiv::EntpackFehlerArt::ZuGross:
        if (json && hoechstens == JsonEintragGrenze) {
          return abbruch(veranstaltungsfehler("Der Eintrag " + std::string(name) +
                                              " ist größer als 1 MiB; so groß ist keine echte Einstellungsdatei."),
                         true);
        }
        return abbruch(veranstaltungsfehler("Der Eintrag " + std::string(name) + " ist entpackt groesser als " +
                                            std::to_string(hoechstens) + " Bytes."));
      case zip_archiv::EntpackFehlerArt::Zip:
        return abbruch(veranstaltungsfehler("ZIP-Fehler in " + std::string(name) + ": " + f.meldung));
    }
  }
  return leser->eintragsnamen();
}

}  // namespace

Ergebnis<std::vector<std::string>> entpacke_archiv(std::string_view bytes, const fs::path& ziel,
                                                   std::span<const std::string_view> namen, std::uint64_t grenze) {
  auto entpackt = entpacke(bytes, ziel, namen, grenze);
  if (!entpackt) return fehler(std::move(entpackt.error().fehler));
  return std::move(*entpackt);
}

Ergebnis<JsonWert> importiere_sicherung(const Datenablage& ablage, std::string_view bytes,
                                        std::optional<std::string_view> neuer_name, std::uint64_t grenze) {
  auto arbeit = intern::TemporaererOrdner::lege_an("kadu_import_");
  if (!arbeit) return fehler(arbeit.error());
  if (auto entpackt = entpacke(bytes, arbeit->pfad(), SicherungsEintraege, grenze); !entpackt) {
    if (entpackt.error().json_zu_gross) {
      return fehler(veranstaltungsfehler(std::string(KeinZipBackupText) + " " + entpackt.error().fehler.text()));
    }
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
