#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/formular.hpp"
#include "kadu-server/routen.hpp"
#include "plattform/schablone/schablone.hpp"

// Teilnehmerliste, Formular, Anlegen, Bearbeiten, Loeschen und Riegenvorschau.
namespace kadu_server::seiten {

std::vector<Route> schueler_routen();

// Die Werte des Teilnehmerformulars, gelesen aus einem Post oder gebaut fuer einen
// neuen oder gespeicherten Teilnehmer.
struct Teilnehmerformular {
  std::string vorname;
  std::string nachname;
  std::string klasse;
  std::optional<kadu_kern::Geschlecht> geschlecht;
  bool divers = false;
  std::optional<std::int64_t> geburtsjahr;
  std::optional<std::uint8_t> behinderungsklasse;  // Index 0 bis 11
  std::optional<bool> nur_zwei_disziplinen_moeglich;
  std::vector<std::string> fehler;  // in der Reihenfolge der Pruefungen

  bool operator==(const Teilnehmerformular&) const = default;
};

// Liest den Post des Formulars; scheitert nie, Probleme stehen in `fehler`. Die
// Textfelder und das Geburtsjahr getrimmt (formularfeld), Geschlecht und die Wahl
// zu zwei Disziplinen genau so, wie gesendet.
Teilnehmerformular lies_teilnehmerformular(const Formularpaare& felder);

// Die Daten zum Speichern; nichts ohne Geschlecht oder Geburtsjahr.
std::optional<kadu_daten::Schuelerdaten> schueler_aus_formular(const Teilnehmerformular& formular);

// Ein JSON-Wert als Text, wie die Riegenvorschau ihre Felder liest: nullptr (fehlt)
// leer; null, true, false als "None", "True", "False"; Ganzzahlen dezimal;
// Gleitkommazahlen kuerzest mit Punkt oder Exponent (2012.0, 1e16, 1.5e-5); Texte
// unveraendert; Arrays und Objekte kompakt.
std::string json_wert_als_text(const kadu_daten::JsonWert* wert);

}  // namespace kadu_server::seiten

namespace kadu_server::vorlagen {

// Die zwoelf Behinderungsklassen fuer die Auswahlliste des Teilnehmerformulars:
// items() gibt je Klasse das Paar ({"value": Code}, Beschreibung), in der
// Reihenfolge der Faktortabellen. Sonst ein Objekt ohne Attribute.
class BehinderungsklassenBeschreibungen final : public schablone::Objekt {
 public:
  std::string_view typname() const noexcept override;
  schablone::Ergebnis<schablone::Wert> methode(std::string_view name,
                                               const schablone::Argumente& argumente) const override;
  void schreibe_text(std::string& ziel) const override;
};

// "A1 - Leichtbehinderte" ... "E - Kleinwuchs", nach dem Index der Klasse.
std::string_view behinderungsklasse_beschreibung(std::uint8_t index);

}  // namespace kadu_server::vorlagen
