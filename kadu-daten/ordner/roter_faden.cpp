#include "kadu-daten/ordner/roter_faden.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

Ergebnis<fs::path> pfad_der_aktiven(const Datenablage& ablage) {
  auto id = aktive_veranstaltung(ablage);
  if (!id) return fehler(id.error());
  auto pfade = veranstaltungs_pfade(ablage, *id);
  if (!pfade) return fehler(pfade.error());
  return pfade->ordner / "roter_faden.json";
}

JsonWert lies_eintrag(const fs::path& pfad) {
  auto wert = lies_json(pfad);
  if (wert && wert->is_object()) return std::move(*wert);
  return JsonWert::object();
}

}  // namespace

std::string iso_zeit_text(LokaleZeit zeit) {
  using namespace std::chrono;
  std::string text = zeit_text(zeit, "%Y-%m-%dT%H:%M:%S");
  const auto bruchteil = zeit - floor<seconds>(zeit);
  if (bruchteil > nanoseconds(999)) {
    const auto mikro = duration_cast<microseconds>(bruchteil).count();
    std::string ziffern = std::to_string(mikro);
    text += "." + std::string(6 - ziffern.size(), '0') + ziffern;
  }
  return text;
}

std::string jetzt_iso(const Uhr& jetzt) { return iso_zeit_text(jetzt ? jetzt() : systemzeit()); }

Ergebnis<JsonWert> lies_roter_faden(const Datenablage& ablage) {
  auto pfad = pfad_der_aktiven(ablage);
  if (!pfad) return fehler(pfad.error());
  return lies_eintrag(*pfad);
}

Ergebnis<void> aendere_roter_faden(const Datenablage& ablage, const std::function<void(JsonWert&)>& aenderung) {
  auto pfad = pfad_der_aktiven(ablage);
  if (!pfad) return fehler(pfad.error());
  JsonWert eintrag = lies_eintrag(*pfad);
  aenderung(eintrag);
  return schreibe_json(*pfad, eintrag);
}

bool roter_faden_aktiv(const JsonWert& eintrag) {
  const auto it = eintrag.find("aktiv");
  return it == eintrag.end() || json_wahr(*it);
}

Ergebnis<bool> schalte_roter_faden_um(const Datenablage& ablage) {
  bool neu = false;
  auto geschrieben = aendere_roter_faden(ablage, [&](JsonWert& eintrag) {
    neu = !roter_faden_aktiv(eintrag);
    eintrag["aktiv"] = neu;
  });
  if (!geschrieben) return fehler(std::move(geschrieben.error()));
  return neu;
}

Ergebnis<void> setze_roter_faden_zeitpunkt(const Datenablage& ablage, std::string_view mitglied) {
  const std::string zeit = jetzt_iso(ablage.jetzt);
  return aendere_roter_faden(ablage, [&](JsonWert& eintrag) { eintrag[std::string(mitglied)] = zeit; });
}

Ergebnis<void> merke_sicherung_erstellt(const Datenablage& ablage, std::string_view veranstaltungs_id) {
  auto aktiv = aktive_veranstaltung(ablage);
  const std::string aktive_id = aktiv ? *aktiv : std::string();
  if (veranstaltungs_id != aktive_id) return {};
  return setze_roter_faden_zeitpunkt(ablage, "backup_erstellt_am");
}

Ergebnis<void> merke_urkunden_gedruckt(const Datenablage& ablage, std::string_view urkundentyp) {
  const std::string zeit = jetzt_iso(ablage.jetzt);
  return aendere_roter_faden(ablage, [&](JsonWert& eintrag) {
    JsonWert& gedruckt = eintrag["urkunden_gedruckt"];
    if (!gedruckt.is_object()) gedruckt = JsonWert::object();
    gedruckt[std::string(urkundentyp)] = zeit;
  });
}

}  // namespace kadu_daten
