#pragma once

#include <string>
#include <string_view>

#include "kadu-server/antwort.hpp"

// Die handgeschriebenen Seiten ohne Vorlage, an einer Stelle: wenn die Vorlagen
// nicht helfen koennen (Fehlerseite, Datenbankproblem) oder nicht gebraucht werden
// (nicht gefunden, Ablehnungen der Schichten).
namespace kadu_server {

// Die Seite "Seite nicht gefunden" (227 Bytes).
std::string_view nicht_gefunden_html();

// Eine Abweisung (sonst 403) mit Titel und Text, beide so, wie sie dastehen.
Antwort ablehnungsseite(std::string_view titel, std::string_view text, unsigned status = 403);

// Die Problemseiten, ohne Zeilenumbruch.
std::string problemseite_anderes_geraet();
// Startmeldung und Bericht werden maskiert, der Hinweis ist schon HTML.
std::string problemseite_hauptrechner(std::string_view startmeldung, std::string_view datenbank_hinweis,
                                      std::string_view bericht);

// Ein Speichern, das nicht gelang: Titel, Text und der Weg zurueck zur Eingabe (die der
// Browser dort noch haelt) und zur Startseite.
Antwort speicherhinweis_seite(std::string_view titel, std::string_view text, unsigned status);
// 507: der Datentraeger ist voll, mit DatentraegerVollText und dem Weg zurueck zur
// Eingabe (die der Browser dort noch haelt).
Antwort datentraeger_voll_seite();
// 503: der Datentraeger nahm ein Schreiben nicht sicher an, mit demselben Weg zurueck;
// ob es gilt, steht nicht fest (kadu_daten::UngesichertText), oder es gilt schon
// (nicht_sicher_seite, kadu_daten::GespeichertNichtSicherText). Der Rueckfall, wenn
// sich der Rahmen des Programms nicht zeichnen laesst.
Antwort nicht_bestaetigt_seite();
Antwort nicht_sicher_seite();

// Die Seite, wenn sich "fehlerseite.html" nicht rendern laesst; der Bericht wird maskiert.
std::string fehlerseite_rueckfall(std::string_view bericht);

}  // namespace kadu_server
