/*
 * Builds URLs from endpoint names and parameters. A table of rules, each parsed into fixed text
 * and placeholders, is built on first use from an embedded JSON text followed by a list in the
 * code. baue_url searches it in order, takes the first entry of that name whose placeholders all
 * have values, fills them in and sends the leftover values to the query string. url_for and
 * url_fuer only prepare parameters or convert errors around it. Defects in the table throw
 * std::logic_error, while unsuitable arguments come back as UrlFehler.
 */
#include "kadu-server/endpunkte.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "kadu-daten/grundlagen/text.hpp"
#include "plattform/einbettung/einbettung.hpp"

namespace kadu_server::endpunkte {

namespace eingebettet {
std::span<const einbettung::Datei> dateien();
}

namespace {

struct Eingebaut {
  std::string_view endpunkt;
  std::string_view regel;
  std::vector<std::string> methoden;
};

// Endpunkte ohne Regel in der gespeicherten Tabelle; sie nennen HEAD neben GET.
std::vector<Eingebaut> eingebaute_eintraege() {
  return {
      {"verlauf.verlauf_uebersicht", "/verlauf", {"GET", "HEAD"}},
      {"verlauf.verlauf_rueckgaengig", "/verlauf/<int:eintrag_id>/rueckgaengig", {"POST"}},
      {"verlauf.verlauf_leeren", "/verlauf/leeren", {"POST"}},
      {"ergebnisbericht.ergebnisbericht_export_xlsx", "/ergebnisbericht/export.xlsx", {"GET", "HEAD"}},
      {"ergebnisbericht.ergebnisbericht_export_csv", "/ergebnisbericht/export.csv", {"GET", "HEAD"}},
      {"urkunden.urkunden_layout_vorschau", "/urkunden/layout/vorschau", {"GET", "HEAD"}},
      {"urkunden.urkunden_layout_vorschau_werte", "/urkunden/layout/vorschau-werte", {"GET", "HEAD", "POST"}},
      {"urkunden.urkunden_layout_bild_anzeigen", "/urkunden/layout/bild-anzeigen/<feldname>", {"GET", "HEAD"}},
      {"urkunden.urkunden_layout_vorlage", "/urkunden/layout/vorlage/<typ>", {"GET", "HEAD", "POST"}},
      {"urkunden.urkunden_layout_vorlage_entfernen", "/urkunden/layout/vorlage/<typ>/entfernen", {"POST"}},
      {"selbsttest.selbsttest_seite", "/selbsttest", {"GET", "HEAD", "POST"}},
  };
}

// Shared by the stored and the built-in entries, so a broken rule stops both with the same
// exception. The rule is parsed before it is moved into the result; the parts own their text and
// do not depend on it.
Endpunkt eintrag(std::string endpunkt, std::string regel, std::vector<std::string> methoden) {
  auto teile = regel_zerlegen(regel);
  if (!teile) throw std::logic_error(teile.error());
  return {std::move(endpunkt), std::move(regel), std::move(methoden), std::move(*teile)};
}

bool ist_unreserviert(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Each kind reads only the fields filled for it: KeineGanzzahl leaves endpunkt empty, the other
// two leave name and wert empty.
std::string UrlFehler::text() const {
  switch (art) {
    case Art::UnbekannterEndpunkt:
      return "unbekannter Endpunkt " + endpunkt;
    case Art::ZuWenigWerte:
      return "zu wenig Werte fuer Endpunkt " + endpunkt;
    case Art::KeineGanzzahl:
      return name + " muss eine Ganzzahl sein, nicht " + wert;
  }
  return {};
}

std::string url_fehler_text(const UrlFehler& fehler) { return "url_for: " + fehler.text(); }

// Works byte by byte, so a UTF-8 "ö" (C3 B6) becomes "%C3%B6". A percent sign is in neither
// predefined set, so text that is already encoded gets encoded again: "%20" turns into "%2520".
// SuchKodierung also leaves "+" out, which keeps a real plus ("%2B") distinct from a space ("+").
std::string prozent_kodieren(std::string_view text, Kodierung kodierung) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string aus;
  aus.reserve(text.size());
  for (char zeichen : text) {
    // Without the unsigned conversion a byte above 7F could be negative, pass the ASCII test and
    // index outside Hex.
    auto c = static_cast<unsigned char>(zeichen);
    if (ist_unreserviert(c) || (c < 0x80 && kodierung.behalten.find(zeichen) != std::string_view::npos)) {
      aus += zeichen;
    } else if (c == ' ' && kodierung.form) {
      aus += '+';
    } else {
      aus += '%';
      aus += Hex[c >> 4];
      aus += Hex[c & 0x0F];
    }
  }
  return aus;
}

// The rule of verlauf.verlauf_rueckgaengig yields three parts: the text "/verlauf/", an Int
// placeholder eintrag_id and the text "/rueckgaengig". An empty rule yields an empty list.
std::expected<std::vector<RegelTeil>, std::string> regel_zerlegen(std::string_view regel) {
  std::vector<RegelTeil> teile;
  std::size_t pos = 0;
  while (pos < regel.size()) {
    std::size_t auf = regel.find('<', pos);
    if (auf == std::string_view::npos) {
      teile.push_back({false, std::string(regel.substr(pos)), Konverter::String});
      break;
    }
    // Skipped when a placeholder starts right at pos, so no empty text parts arise.
    if (auf > pos) teile.push_back({false, std::string(regel.substr(pos, auf - pos)), Konverter::String});
    std::size_t zu = regel.find('>', auf);
    if (zu == std::string_view::npos) return std::unexpected("'>' in Regel");
    std::string_view innen = regel.substr(auf + 1, zu - auf - 1);
    // Without a colon the whole content is the name and the converter stays String; with one, the
    // text before the first colon must be a known converter.
    RegelTeil teil{true, std::string(innen), Konverter::String};
    if (auto doppelpunkt = innen.find(':'); doppelpunkt != std::string_view::npos) {
      std::string_view name = innen.substr(0, doppelpunkt);
      if (name == "int") {
        teil.konverter = Konverter::Int;
      } else if (name == "path") {
        teil.konverter = Konverter::Path;
      } else if (name != "string") {
        return std::unexpected("Konverter " + std::string(name) + " in " + std::string(regel) + " nicht umgesetzt");
      }
      teil.text = std::string(innen.substr(doppelpunkt + 1));
    }
    teile.push_back(std::move(teil));
    pos = zu + 1;
  }
  return teile;
}

std::vector<Endpunkt> endpunkte_aus_json(std::string_view text) {
  // Eigene Pruefung auf doppelte Schluessel: der JSON-Leser behielte stumm den letzten.
  std::vector<std::set<std::string>> offene;
  bool doppelt = false;
  // Keeps one key set per open object, so the same key in two different entries is no duplicate.
  // Returning true keeps every parsed value; duplicates are only noted here and reported after
  // parsing.
  auto beobachter = [&](int, nlohmann::json::parse_event_t ereignis, nlohmann::json& wert) {
    using E = nlohmann::json::parse_event_t;
    if (ereignis == E::object_start) {
      offene.emplace_back();
    } else if (ereignis == E::object_end) {
      offene.pop_back();
    } else if (ereignis == E::key && !offene.empty()) {
      if (!offene.back().insert(wert.get<std::string>()).second) doppelt = true;
    }
    return true;
  };
  auto unlesbar = [](const std::string& grund) { return std::logic_error("endpunkte.json lesbar: " + grund); };
  nlohmann::json tabelle;
  try {
    tabelle = nlohmann::json::parse(text.begin(), text.end(), beobachter);
  } catch (const nlohmann::json::exception& e) {
    throw unlesbar(e.what());
  }
  if (doppelt) throw unlesbar("doppelter Schluessel");
  if (!tabelle.is_array()) throw unlesbar("keine Liste");
  std::vector<Endpunkt> eintraege;
  for (const auto& satz : tabelle) {
    // Size three plus the three names rules out extra keys. This must come before the accesses
    // below, because operator[] on a const JSON object requires the key to exist.
    if (!satz.is_object() || satz.size() != 3 || !satz.contains("endpunkt") || !satz.contains("regel") ||
        !satz.contains("methoden")) {
      throw unlesbar("Eintrag braucht genau endpunkt, regel und methoden");
    }
    const auto& name = satz["endpunkt"];
    const auto& regel = satz["regel"];
    const auto& methoden = satz["methoden"];
    if (!name.is_string() || !regel.is_string() || !methoden.is_array() ||
        !std::all_of(methoden.begin(), methoden.end(), [](const auto& m) { return m.is_string(); })) {
      throw unlesbar("falscher Typ in " + satz.dump());
    }
    eintraege.push_back(
        eintrag(name.get<std::string>(), regel.get<std::string>(), methoden.get<std::vector<std::string>>()));
  }
  return eintraege;
}

const std::vector<Endpunkt>& lade_endpunkte() {
  // Initialised once, even with concurrent first calls; if building throws, the next call tries
  // again. The stored entries come first and therefore win over built-in ones of the same name
  // when both fit.
  static const std::vector<Endpunkt> tabelle = [] {
    auto json = einbettung::finde(eingebettet::dateien(), "endpunkte.json");
    if (!json) throw std::logic_error("endpunkte.json lesbar: nicht eingebettet");
    auto eintraege = endpunkte_aus_json(*json);
    for (auto& e : eingebaute_eintraege()) {
      eintraege.push_back(eintrag(std::string(e.endpunkt), std::string(e.regel), std::move(e.methoden)));
    }
    return eintraege;
  }();
  return tabelle;
}

// If a placeholder name is given twice, the first value is used and neither reaches the query;
// other repeated names all appear there, in the given order.
std::expected<std::string, UrlFehler> baue_url(std::string_view endpunkt, const UrlParameter& parameter) {
  // Views into parameter, without copies. Only missing values are dropped; an empty string counts
  // as given.
  std::vector<std::pair<std::string_view, std::string_view>> gegeben;
  for (const auto& [name, wert] : parameter) {
    if (wert) gegeben.emplace_back(name, *wert);
  }
  auto wert_von = [&](std::string_view name) -> const std::string_view* {
    for (const auto& [n, w] : gegeben) {
      if (n == name) return &w;
    }
    return nullptr;
  };

  const auto& tabelle = lade_endpunkte();
  const Endpunkt* gewaehlt = nullptr;
  bool bekannt = false;
  for (const auto& e : tabelle) {
    if (e.endpunkt != endpunkt) continue;
    bekannt = true;
    // An entry without placeholders always fits, so among entries of the same name it hides all
    // later ones.
    bool alle = std::all_of(e.teile.begin(), e.teile.end(),
                            [&](const RegelTeil& t) { return !t.platzhalter || wert_von(t.text) != nullptr; });
    if (alle) {
      gewaehlt = &e;
      break;
    }
  }
  if (!bekannt) return std::unexpected(UrlFehler{UrlFehler::Art::UnbekannterEndpunkt, std::string(endpunkt), {}, {}});
  if (gewaehlt == nullptr) return std::unexpected(UrlFehler{UrlFehler::Art::ZuWenigWerte, std::string(endpunkt), {}, {}});

  std::string url;
  for (const auto& teil : gewaehlt->teile) {
    if (!teil.platzhalter) {
      url += teil.text;
      continue;
    }
    // Cannot be null: the chosen entry passed the check that every placeholder has a value.
    std::string_view wert = *wert_von(teil.text);
    if (teil.konverter == Konverter::Int) {
      auto zahl = kadu_daten::lies_ganzzahl(wert);
      if (!zahl) {
        return std::unexpected(UrlFehler{UrlFehler::Art::KeineGanzzahl, {}, teil.text, std::string(wert)});
      }
      // Writes the parsed number, not the given text, so the URL carries its plain decimal form.
      url += std::to_string(*zahl);
    } else {
      // String and Path are encoded alike; a "/" in the value stays a slash in both.
      url += prozent_kodieren(wert, PfadKodierung);
    }
  }
  std::string suche;
  // For verlauf.verlauf_rueckgaengig with eintrag_id "7" and q "a b", the id is already in the
  // path and is skipped here, giving "/verlauf/7/rueckgaengig?q=a+b".
  for (const auto& [name, wert] : gegeben) {
    bool ist_platzhalter = std::any_of(gewaehlt->teile.begin(), gewaehlt->teile.end(),
                                       [&](const RegelTeil& t) { return t.platzhalter && t.text == name; });
    if (ist_platzhalter) continue;
    if (!suche.empty()) suche += '&';
    suche += prozent_kodieren(name, SuchKodierung);
    suche += '=';
    suche += prozent_kodieren(wert, SuchKodierung);
  }
  if (!suche.empty()) url += "?" + suche;
  return url;
}

// Takes the parameters by value because it removes the anchor before building; otherwise it would
// land in the query.
std::expected<std::string, UrlFehler> url_for(std::string_view endpunkt, UrlParameter parameter) {
  std::optional<std::string> anker;
  auto it = std::find_if(parameter.begin(), parameter.end(), [](const auto& p) { return p.first == "_anchor"; });
  if (it != parameter.end()) {
    // Must be moved out before the erase. An anchor without a value is removed too and adds no
    // fragment.
    anker = std::move(it->second);
    parameter.erase(it);
  }
  auto url = baue_url(endpunkt, parameter);
  if (url && anker) *url += "#" + *anker;
  return url;
}

// Here "_anchor" has no special meaning and is treated like any other name.
std::expected<std::string, std::string> url_fuer(std::string_view endpunkt,
                                                 const std::vector<std::pair<std::string, std::string>>& paare) {
  UrlParameter parameter;
  parameter.reserve(paare.size());
  for (const auto& [name, wert] : paare) parameter.emplace_back(name, wert);
  auto url = baue_url(endpunkt, parameter);
  if (!url) return std::unexpected(url_fehler_text(url.error()));
  return *url;
}

}  // namespace kadu_server::endpunkte
