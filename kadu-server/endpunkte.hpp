#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Die Endpunkt-Tabelle: Endpunktname -> URL-Regel, und das Bauen von URLs daraus.
// Sie dient nur dem Bauen; der Router vergleicht Anfragen mit seiner eigenen Liste.
namespace kadu_server::endpunkte {

enum class Konverter { String, Path, Int };

// Ein Stueck einer Regel: fester Text oder ein Platzhalter mit Namen und Konverter.
struct RegelTeil {
  bool platzhalter = false;
  std::string text;  // der feste Text, oder der Name des Platzhalters
  Konverter konverter = Konverter::String;
  bool operator==(const RegelTeil&) const = default;
};

struct Endpunkt {
  std::string endpunkt;
  std::string regel;
  std::vector<std::string> methoden;
  std::vector<RegelTeil> teile;
};

// Geordnete Parameter; ein fehlender Wert zaehlt als nicht angegeben.
using UrlParameter = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct UrlFehler {
  enum class Art { UnbekannterEndpunkt, ZuWenigWerte, KeineGanzzahl };
  Art art;
  std::string endpunkt;  // bei UnbekannterEndpunkt und ZuWenigWerte
  std::string name;      // bei KeineGanzzahl: der Platzhalter
  std::string wert;      // bei KeineGanzzahl: der gegebene Text
  std::string text() const;
};

// Zeichen, die ausser Buchstaben, Ziffern und "-._~" unkodiert bleiben; `form`
// schreibt ein Leerzeichen als "+".
struct Kodierung {
  std::string_view behalten;
  bool form;
};
inline constexpr Kodierung PfadKodierung{"!$&'()*+,/:;=@", false};
inline constexpr Kodierung SuchKodierung{"!$'()*,/:;?@", true};

std::string prozent_kodieren(std::string_view text, Kodierung kodierung);

// Zerlegt eine Regel; eine kaputte Regel ergibt die Meldung.
std::expected<std::vector<RegelTeil>, std::string> regel_zerlegen(std::string_view regel);

// Die eingebaute Tabelle (gespeicherte Eintraege, dann die im Code ergaenzten),
// einmal beim ersten Gebrauch gebaut.
const std::vector<Endpunkt>& lade_endpunkte();
// Baut die Tabelle aus einem gespeicherten JSON-Text; ein Fehler darin ist ein
// Baufehler des Programms und wirft std::logic_error.
std::vector<Endpunkt> endpunkte_aus_json(std::string_view json);

std::expected<std::string, UrlFehler> baue_url(std::string_view endpunkt, const UrlParameter& parameter);
// "_anchor" wird zum Fragment (unkodiert), alles andere wie bei baue_url.
std::expected<std::string, UrlFehler> url_for(std::string_view endpunkt, UrlParameter parameter);

std::string url_fehler_text(const UrlFehler& fehler);
// Fuer Handler: alle Paare gegeben; im Fehlerfall der Text von url_fehler_text.
std::expected<std::string, std::string> url_fuer(std::string_view endpunkt,
                                                 const std::vector<std::pair<std::string, std::string>>& paare);

}  // namespace kadu_server::endpunkte
