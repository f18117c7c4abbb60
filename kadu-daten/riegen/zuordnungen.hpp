#pragma once

#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/teilnahmen.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Die Riegen-Zuordnungen eines Teilnehmers, wie das Teilnehmerformular sie zeigt:
// jede mit der Angabe, ob sie noch zu seinen heutigen Daten passt; und das
// Entfernen einer einzelnen Zuordnung.
namespace kadu_daten {

struct Zuordnung {
  TeilnahmeMitRiege teilnahme;
  bool passt = true;
};

// Die Teilnahmen des Teilnehmers in der Reihenfolge von teilnahmen_des_schuelers.
// Eine passt, wenn das Geschlecht der Disziplin stimmt, ihr Bereich die Klassenstufe
// (im Wettbewerb) oder das Alter im Wettkampfjahr enthaelt (dann darf auch die
// Behinderungsklasse die Disziplin nicht ausschliessen) und die Riege den
// Gruppenschluessel hat, den die letzte Bildung ihm heute gaebe. Ohne Kriterien
// einer Bildung passt jede.
Ergebnis<std::vector<Zuordnung>> pruefe_zuordnungen(Verbindung& verbindung, const Schueler& schueler,
                                                    std::int64_t jahr, kadu_kern::Wertungssystem wertungssystem);

// Die Zeile "SELECT * FROM teilnahme WHERE id = ?1" als Objekt (zeile_als_json),
// der Schnappschuss vor dem Entfernen; nichts ohne Zeile.
Ergebnis<std::optional<JsonWert>> teilnahme_als_json(Verbindung& verbindung, std::int64_t teilnahme_id);
// Loescht die Teilnahme mit ihrem Ergebnis (eine Anweisung, keine eigene Transaktion).
Ergebnis<void> entferne_teilnahme(Verbindung& verbindung, std::int64_t teilnahme_id);
// Der Name der Disziplin einer Riege; eine fehlende Riege ist ein Fehler wie jeder.
Ergebnis<std::string> disziplinname_der_riege(Verbindung& verbindung, std::int64_t riege_id);

}  // namespace kadu_daten
