#pragma once

#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <optional>
#include <string>
#include <string_view>

// Ein Ergebnis speichern: die Zeile der Teilnahme und, nur bei einer echten
// Aenderung, ein Eintrag "ergebnis" im Aenderungsverlauf.
namespace kadu_daten {

// Zeit und Herkunft einer Aenderung, wie die Anfrage sie gibt.
struct Aenderungsquelle {
  std::string zeitpunkt;  // Ortszeit "%Y-%m-%d %H:%M:%S"
  std::string quelle;     // "Hauptrechner", "Gerät <adresse>" oder "Gerät im Netzwerk"
};

inline constexpr std::string_view VerlaufNichtGeschriebenText = "Aenderungsverlauf: Eintrag nicht geschrieben: ";

// Mit Wert die Ortszeit der Uhr der Ablage als "%Y-%m-%d %H:%M:%S.ffffff", ohne Wert nichts.
std::optional<std::string> erfasst_am_jetzt(std::optional<double> leistung, const Datenablage& ablage);

// Schreibt leistung, messmethode, ohne_sportprothese und erfasst_am der Teilnahme
// `teilnahme.id`; die anderen Felder bleiben. Der Verlaufseintrag folgt nur, wenn
// sich Wert, Messmethode oder Prothesenangabe (NULL wie 0) geaendert haben; scheitert
// er, steht eine Zeile auf der Standardfehlerausgabe und das Speichern gilt.
// Oeffnet keine Transaktion: ohne eine des Aufrufers gilt jede Anweisung sofort.
// true, wenn es die Zeile gab; false, wenn die Teilnahme inzwischen fehlt.
Ergebnis<bool> leistung_speichern(Verbindung& verbindung, const Teilnahme& teilnahme, const Aenderungsquelle& quelle);

}  // namespace kadu_daten
