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

// Fuer die Seiten, deren Aenderung ohne ihren Verlaufseintrag gilt.
inline constexpr std::string_view VerlaufNichtGeschriebenText = "Aenderungsverlauf: Eintrag nicht geschrieben: ";

// Mit Wert die Ortszeit der Uhr der Ablage als "%Y-%m-%d %H:%M:%S.ffffff", ohne Wert nichts.
std::optional<std::string> erfasst_am_jetzt(std::optional<double> leistung, const Datenablage& ablage);

// Speichert ein Ergebnis der Teilnahme `gelesen.id`: von leistung, messmethode,
// ohne_sportprothese und erfasst_am nur die Spalten, in denen `neu` anders ist als
// `gelesen`, die Zeile, wie der Aufrufer sie in seiner Transaktion eben las. Eine
// Spalte, die die Aktion nicht aendert, bleibt so, wie sie gespeichert ist. Der
// Verlaufseintrag folgt nur, wenn sich Wert, Messmethode oder Prothesenangabe (NULL
// wie 0) geaendert haben. Jeder Fehler, auch der des Verlaufseintrags, ist einer: der
// Aufrufer rollt dann alles zurueck, denn nach einem Fehler der Engine ist nicht
// sicher, dass seine Transaktion noch laeuft. Ohne offene Transaktion in einer eigenen.
// true, wenn es die Zeile gab; false, wenn die Teilnahme inzwischen fehlt.
Ergebnis<bool> leistung_speichern(Verbindung& verbindung, const Teilnahme& gelesen, const Teilnahme& neu,
                                  const Aenderungsquelle& quelle);

}  // namespace kadu_daten
