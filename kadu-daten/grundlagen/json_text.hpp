#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

// JSON-Werte des Datenordners: Lesen nach festen Regeln, Schreiben im festen Layout.
namespace kadu_daten {

// Objekte behalten die Reihenfolge ihrer Mitglieder (Einfuegereihenfolge).
using JsonWert = nlohmann::ordered_json;

// Hoechstens so viele ineinander geschachtelte Arrays und Objekte liest lies_json.
inline constexpr int JsonMaxTiefe = 128;

// Ob ein JSON-Text tiefer als `hoechstens` Arrays und Objekte schachtelt; Klammern in
// Texten zaehlen nicht. Laeuft ohne Speicher ueber den Text: vor dem Parsen, das
// fuer jede Ebene Speicher anlegt, ein ganzer Text aus "[" also ein Vielfaches seiner Groesse.
bool json_tiefer_als(std::string_view text, int hoechstens);

// Ein JSON-Wert aus Text, sonst nichts: kein BOM, nichts nach dem Wert ausser
// Leerraum, gueltiges UTF-8, Schachtelung bis JsonMaxTiefe. Doppelte Schluessel
// behalten ihren ersten Platz und den letzten Wert.
std::optional<JsonWert> lies_json_text(std::string_view text);

// Die Wahrheit eines Werts, wie die Schalter des Datenordners sie lesen: null,
// false, 0, ein leerer Text und ein leeres Array oder Objekt sind falsch.
bool json_wahr(const JsonWert& wert);

// Wie ein JSON-Text geschrieben wird. Die Vorgabe ist das Layout der Dateien im
// Datenordner; die Antworten des Servers sortieren, schreiben nur ASCII, den
// Exponenten mit "+" und ein Zeilenende.
struct JsonForm {
  bool eingerueckt = true;         // zwei Leerzeichen je Ebene und ": ", sonst ohne Leerraum
  bool sortiert = false;           // Schluessel nach Bytes statt in ihrer Reihenfolge
  bool nur_ascii = false;          // alles ausser U+0020 bis U+007E als \uXXXX
  bool exponent_mit_plus = false;  // 1e+16 statt 1e16
  bool zeilenende = false;
};
std::string json_text(const JsonWert& wert, const JsonForm& form);
std::string json_text(const nlohmann::json& wert, const JsonForm& form);

// Das Layout der JSON-Dateien im Datenordner: zwei Leerzeichen Einrueckung,
// Mitglieder in ihrer Reihenfolge, Nicht-ASCII als UTF-8, kein Zeilenumbruch am Ende.
std::string json_eingerueckt(const JsonWert& wert);
// Dieselben Regeln ohne jeden Leerraum.
std::string json_kompakt(const JsonWert& wert);
// Eine Gleitkommazahl so, wie die JSON-Dateien sie schreiben (2.0, 0.1, 1e16, 1.5e-6):
// die kuerzesten Ziffern, ohne Exponent von 1e-5 bis unter 1e16; NaN und
// Unendlich als null.
std::string gleitkomma_text(double zahl, bool exponent_mit_plus = false);

// Text eines Werts: null, true, false als "None", "True", "False"; Zahlen als
// Ziffern; Texte ohne Anfuehrungszeichen; Arrays und Objekte kompakt.
std::string json_als_text(const JsonWert& wert);
// json_als_text des Mitglieds oder die Vorgabe, an beiden Enden getrimmt.
std::string json_text_oder(const JsonWert& objekt, std::string_view schluessel, std::string_view vorgabe);

}  // namespace kadu_daten
