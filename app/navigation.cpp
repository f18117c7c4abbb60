/*
 * Decides whether a URL the main window wants to load stays with the web view or becomes a desktop
 * action. The URL is split, its path alone is looked up in a fixed table, and for PDF and file
 * hits the target is rebuilt from path and query. That target is then compared with a one-shot
 * slot: a match empties the slot and lets the web view load it, so a target handed back to the
 * window is not caught a second time. A mutex guards the slot because it can be filled from
 * another thread.
 */
#include "app/navigation.hpp"

#include "plattform/text/text.hpp"

#include <array>

namespace app {

namespace {

struct Zeile {
  std::string_view pfad;
  bool praefix;  // der Pfad beginnt damit und ist laenger
  Navigationsaktion aktion;
};

// Paths without a row fall through to Laden. "/urkunden/pdf/7" gives Pdf, but "/urkunden/pdf/"
// alone does not, because a prefix row needs at least one more byte.
constexpr std::array<Zeile, 7> Routingtabelle{{
    {"/urkunden/pdf/", true, Navigationsaktion::Pdf},
    {"/urkunden/probedruck/", true, Navigationsaktion::Pdf},
    {"/ergebnisbericht/export.csv", false, Navigationsaktion::Datei},
    {"/ergebnisbericht/export.xlsx", false, Navigationsaktion::Datei},
    {"/fehlerprotokoll/herunterladen", false, Navigationsaktion::Datei},
    {"/__vorschau__", false, Navigationsaktion::Vorschau},
    {"/__drucken__", false, Navigationsaktion::Drucken},
}};

bool ist_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Url> zerlege_url(std::string_view text) {
  const std::size_t doppelpunkt = text.find(':');
  // Testing for position 0 first also keeps text[0] valid. A relative path such as "/a:b" fails
  // here because a scheme starts with a letter.
  if (doppelpunkt == std::string_view::npos || doppelpunkt == 0 || !ist_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, doppelpunkt)) {
    if (!ist_alpha(c) && !ist_ziffer(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.schema = textregeln::ascii_klein(text.substr(0, doppelpunkt));
  std::string_view rest = text.substr(doppelpunkt + 1);
  // The fragment has to go before the query is searched: "/a#b?c" then yields path "/a" and no
  // query.
  if (const std::size_t raute = rest.find('#'); raute != std::string_view::npos) rest = rest.substr(0, raute);
  if (const std::size_t frage = rest.find('?'); frage != std::string_view::npos) {
    url.suche = std::string(rest.substr(frage + 1));
    rest = rest.substr(0, frage);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t schraeg = rest.find('/');
    url.host = std::string(rest.substr(0, schraeg));
    rest = schraeg == std::string_view::npos ? std::string_view() : rest.substr(schraeg);
  }
  const bool hierarchisch = url.schema == "http" || url.schema == "https";
  // Other schemes pass without a host: "about:blank" gets the path "blank".
  if (hierarchisch && (!url.host || url.host->empty())) return std::nullopt;
  url.pfad = std::string(rest);
  if (hierarchisch && url.pfad.empty()) url.pfad.push_back('/');
  return url;
}

Navigationsaktion aktion_fuer_pfad(std::string_view pfad) {
  for (const Zeile& zeile : Routingtabelle) {
    const bool passt = zeile.praefix ? pfad.size() > zeile.pfad.size() && pfad.starts_with(zeile.pfad)
                                     : pfad == zeile.pfad;
    if (passt) return zeile.aktion;
  }
  return Navigationsaktion::Laden;
}

// An empty query is still a query, so "/a?" keeps its question mark.
std::string navigationsziel(const Url& url) { return url.suche ? url.pfad + "?" + *url.suche : url.pfad; }

void Durchlassziel::setze(std::string ziel) {
  std::lock_guard sperre(sperre_);
  ziel_ = std::move(ziel);
}

bool Durchlassziel::nimm(std::string_view ziel) {
  std::lock_guard sperre(sperre_);
  // A different target leaves the slot filled for a later navigation.
  if (!ziel_ || *ziel_ != ziel) return false;
  ziel_.reset();
  return true;
}

Durchlassziel& durchlass_ziel() {
  static Durchlassziel ziel;
  return ziel;
}

Navigationsentscheid entscheide_navigation(std::string_view text, Durchlassziel& durchlass) {
  const auto url = zerlege_url(text);
  if (!url) return {};
  const Navigationsaktion aktion = aktion_fuer_pfad(url->pfad);
  if (aktion == Navigationsaktion::Pdf || aktion == Navigationsaktion::Datei) {
    std::string ziel = navigationsziel(*url);
    if (durchlass.nimm(ziel)) return {};
    return {aktion, std::move(ziel)};
  }
  return {aktion, {}};
}

}  // namespace app
