/*
 * Builds the certificate layout as JSON from the stored file and the embedded default. Loading
 * first adds the members the file lacks and then limits the position of the organiser and date
 * line. That order matters: a stored page size can meet a position that came from the default, and
 * only the completed object shows both. Corrections affect the returned value, not the file.
 */
#include "kadu-daten/urkunden/layout.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <stdexcept>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "plattform/einbettung/einbettung.hpp"

namespace kadu_daten {

namespace urkundenlayout_eingebettet {
std::span<const einbettung::Datei> dateien();
}  // namespace urkundenlayout_eingebettet

std::string_view standardlayout() {
  const auto inhalt = einbettung::finde(urkundenlayout_eingebettet::dateien(), "standardlayout.json");
  if (!inhalt) throw std::logic_error("Standardlayout der Urkunden nicht eingebettet");
  return *inhalt;
}

namespace {

// Ergaenzt, was dem gespeicherten Objekt fehlt; `ebenen` zaehlt mit dieser.
void ergaenzen(JsonWert& gespeichert, const JsonWert& vorgabe, int ebenen) {
  // Starting with 3, this reaches type, group and single value, such as "breite_mm" inside
  // "seite". At the last level missing members are still added, but nothing deeper is merged. A
  // stored null counts as present and stays.
  for (const auto& [name, wert] : vorgabe.items()) {
    const auto vorhanden = gespeichert.find(name);
    if (vorhanden == gespeichert.end()) {
      gespeichert[name] = wert;
    } else if (ebenen > 1 && vorhanden->is_object() && wert.is_object()) {
      ergaenzen(*vorhanden, wert, ebenen - 1);
    }
  }
}

// Vergleich auf dem Zahlenwert; long double haelt jede 64-Bit-Ganzzahl und jedes double genau.
long double zahlwert(const JsonWert& zahl) {
  // is_number_integer is also true for unsigned values, hence the second condition; large ones
  // would not fit into int64.
  if (zahl.is_number_integer() && !zahl.is_number_unsigned()) return static_cast<long double>(zahl.get<std::int64_t>());
  if (zahl.is_number_unsigned()) return static_cast<long double>(zahl.get<std::uint64_t>());
  return zahl.get<double>();
}

// Mass minus 10, wenn das mindestens 10 ist, sonst die Ganzzahl 10; in der Zahlform des Masses.
JsonWert obergrenze(const JsonWert& mass) {
  if (mass.is_number_float()) {
    const double grenze = mass.get<double>() - 10;
    return grenze >= 10 ? JsonWert(grenze) : JsonWert(10);
  }
  if (mass.is_number_unsigned()) {
    const std::uint64_t wert = mass.get<std::uint64_t>();
    // Compared before subtracting, because 5 - 10 would wrap to a huge unsigned number. A measure
    // of 210 gives 200, one of 15 gives 10.
    return wert >= 20 ? JsonWert(wert - 10) : JsonWert(10);
  }
  const std::int64_t wert = mass.get<std::int64_t>();
  return wert >= 20 ? JsonWert(wert - 10) : JsonWert(10);
}

// The upper limit is never below 10, so the second step cannot undo the first. With a height of
// 297, y = 295 becomes 287 and y = 3 becomes 10; values in range are not rewritten.
void begrenzen(JsonWert& zeile, const char* koordinate, const JsonWert& seite, const char* mass_name) {
  const auto mass = seite.find(mass_name);
  const auto wert = zeile.find(koordinate);
  if (mass == seite.end() || !mass->is_number() || wert == zeile.end() || !wert->is_number()) return;
  const JsonWert grenze = obergrenze(*mass);
  if (zahlwert(*wert) < 10) *wert = 10;
  if (zahlwert(*wert) > zahlwert(grenze)) *wert = grenze;
}

}  // namespace

void veranstalter_datum_begrenzen(JsonWert& layout) {
  if (!layout.is_object()) return;
  for (auto& [name, typ] : layout.items()) {
    // Entries of an unexpected shape are skipped, so one odd type does not keep the others from
    // being limited.
    if (!typ.is_object()) continue;
    const auto seite = typ.find("seite");
    const auto zeile = typ.find("veranstalter_datum");
    if (seite == typ.end() || zeile == typ.end() || !seite->is_object() || !zeile->is_object()) continue;
    begrenzen(*zeile, "x", *seite, "breite_mm");
    begrenzen(*zeile, "y", *seite, "hoehe_mm");
  }
}

JsonWert lade_urkunden_layout(const std::filesystem::path& pfad) {
  // Das eingebaute Layout ist gueltig (ein Test liest es); es wird bei jedem Aufruf neu gelesen.
  JsonWert vorgabe = *lies_json_text(standardlayout());
  std::optional<JsonWert> gespeichert = lies_json(pfad);
  JsonWert layout;
  if (gespeichert && gespeichert->is_object()) {
    layout = std::move(*gespeichert);
    ergaenzen(layout, vorgabe, 3);
  } else {
    layout = std::move(vorgabe);
  }
  veranstalter_datum_begrenzen(layout);
  return layout;
}

}  // namespace kadu_daten
