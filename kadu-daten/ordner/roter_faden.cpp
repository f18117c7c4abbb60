/*
 * Keeps one JSON object in the folder of an event and changes it by reading it whole, applying a
 * callback and writing it back. The switch and the time stamps go through aendere_roter_faden, so
 * members that a callback leaves alone survive.
 */
#include "kadu-daten/ordner/roter_faden.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"

#include <nlohmann/json.hpp>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

fs::path pfad_von(const Veranstaltung& veranstaltung) { return veranstaltung.pfade.ordner / "roter_faden.json"; }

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
  // Below one microsecond the text ends with the seconds. From there on the fraction gets six
  // digits: 1500000 ns gives 1500, padded to ".001500". floor above keeps it under one second, so
  // there are at most six digits and the padding length cannot go negative.
  if (bruchteil > nanoseconds(999)) {
    const auto mikro = duration_cast<microseconds>(bruchteil).count();
    std::string ziffern = std::to_string(mikro);
    text += "." + std::string(6 - ziffern.size(), '0') + ziffern;
  }
  return text;
}

// An empty clock falls back to the system time.
std::string jetzt_iso(const Uhr& jetzt) { return iso_zeit_text(jetzt ? jetzt() : systemzeit()); }

JsonWert lies_roter_faden(const Veranstaltung& veranstaltung) { return lies_eintrag(pfad_von(veranstaltung)); }

Ergebnis<void> aendere_roter_faden(const Veranstaltung& veranstaltung, const std::function<void(JsonWert&)>& aenderung) {
  const fs::path pfad = pfad_von(veranstaltung);
  JsonWert eintrag = lies_eintrag(pfad);
  // The callback can rely on getting an object, since lies_eintrag replaces anything else with an
  // empty one.
  aenderung(eintrag);
  return schreibe_json(pfad, eintrag);
}

bool roter_faden_aktiv(const JsonWert& eintrag) {
  const auto it = eintrag.find("aktiv");
  return it == eintrag.end() || json_wahr(*it);
}

Ergebnis<bool> schalte_roter_faden_um(const Veranstaltung& veranstaltung) {
  // Filled by the callback, which runs before the write. The caller gets the new state only when
  // the write succeeded, otherwise the error.
  bool neu = false;
  auto geschrieben = aendere_roter_faden(veranstaltung, [&](JsonWert& eintrag) {
    neu = !roter_faden_aktiv(eintrag);
    eintrag["aktiv"] = neu;
  });
  if (!geschrieben) return fehler(std::move(geschrieben.error()));
  return neu;
}

Ergebnis<void> setze_roter_faden_zeitpunkt(const Datenablage& ablage, const Veranstaltung& veranstaltung,
                                           std::string_view mitglied) {
  const std::string zeit = jetzt_iso(ablage.jetzt);
  return aendere_roter_faden(veranstaltung, [&](JsonWert& eintrag) { eintrag[std::string(mitglied)] = zeit; });
}

Ergebnis<void> merke_sicherung_erstellt(const Datenablage& ablage, const Veranstaltung& veranstaltung,
                                        std::string_view veranstaltungs_id) {
  if (veranstaltungs_id != veranstaltung.id) return {};
  return setze_roter_faden_zeitpunkt(ablage, veranstaltung, "backup_erstellt_am");
}

Ergebnis<void> merke_urkunden_gedruckt(const Datenablage& ablage, const Veranstaltung& veranstaltung,
                                       std::string_view urkundentyp) {
  const std::string zeit = jetzt_iso(ablage.jetzt);
  return aendere_roter_faden(veranstaltung, [&](JsonWert& eintrag) {
    JsonWert& gedruckt = eintrag["urkunden_gedruckt"];
    // A missing member was just created as null by the [] above. Null or a value of another type
    // becomes an empty object here, while an existing object keeps the stamps of the other types.
    if (!gedruckt.is_object()) gedruckt = JsonWert::object();
    gedruckt[std::string(urkundentyp)] = zeit;
  });
}

}  // namespace kadu_daten
