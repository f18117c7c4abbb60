/*
 * Turns the list of routes into a checked table that answers two questions: which route a path
 * belongs to, and which URL an endpoint has. The constructor splits each rule into parts, from
 * which baue_url assembles URLs, and into segments, which finden compares with a path. Rules refer
 * to routes by index and the lookup groups refer to rules by index, so routen_ and regeln_ must
 * keep their order once built; afterwards the member functions only read. Errors in the table
 * throw at construction, whereas an unbuildable URL is returned as an error value.
 */
#include "kadu-server/routen.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "kadu-server/seite.hpp"
#include "kadu-server/statisch.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server {

namespace {

// Yields at least one element: "/" gives one empty part, "/a/b" gives "a" and "b", "/a/" gives "a"
// and an empty part. The views point into the caller's buffer, and finden relies on that to
// compute offsets.
std::vector<std::string_view> teilen(std::string_view pfad) {
  std::vector<std::string_view> teile;
  if (pfad.starts_with('/')) pfad.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t ende = pfad.find('/', start);
    teile.push_back(pfad.substr(start, ende == std::string_view::npos ? std::string_view::npos : ende - start));
    if (ende == std::string_view::npos) break;
    start = ende + 1;
  }
  return teile;
}

Route statische_route() {
  // The name "filename" in the rule and in the handler's lookup must stay the same. No access is
  // given, so the default for all devices applies.
  return Route{.endpunkt = "static",
               .regeln = {"/static/<path:filename>"},
               .methoden = {"GET"},
               .handler = [](Seite& seite) { return statische_datei(seite.parameter("filename")); }};
}

}  // namespace

// Scans from one '<' to the next: "/schueler/<int:schueler_id>/bearbeiten" becomes the text
// "/schueler/", the Int placeholder schueler_id and the text "/bearbeiten". An empty rule gives an
// empty list; the constructor rejects it later for its missing slash.
std::expected<std::vector<RegelTeil>, std::string> regel_zerlegen(std::string_view regel) {
  std::vector<RegelTeil> teile;
  std::size_t pos = 0;
  while (pos < regel.size()) {
    std::size_t auf = regel.find('<', pos);
    if (auf == std::string_view::npos) {
      teile.push_back({false, std::string(regel.substr(pos)), Konverter::String});
      break;
    }
    // Skipped when a placeholder starts right at `pos`, so no empty text parts arise.
    if (auf > pos) teile.push_back({false, std::string(regel.substr(pos, auf - pos)), Konverter::String});
    std::size_t zu = regel.find('>', auf);
    if (zu == std::string_view::npos) return std::unexpected("'>' in Regel");
    std::string_view innen = regel.substr(auf + 1, zu - auf - 1);
    // Without a colon the whole inside is the name and the converter stays String; with one, the
    // name is replaced by what follows the colon.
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

// For hauptrechner_beim_aendern the method decides: from another device GET and HEAD pass, while
// POST is refused.
bool zugang_erlaubt(Zugang zugang, std::string_view methode, bool hauptrechner) {
  switch (zugang.geraete) {
    case Geraete::alle:
      return true;
    case Geraete::hauptrechner_beim_aendern:
      return hauptrechner || methode == "GET" || methode == "HEAD";
    case Geraete::hauptrechner:
      return hauptrechner;
  }
  // Reached only by a value outside the enum, which is then refused.
  return false;
}

Routentabelle::Routentabelle(std::vector<Route> routen) : routen_(std::move(routen)) {
  // Appended before the checks, so it passes through them like the others; a caller's own route
  // named "static" fails as a duplicate.
  routen_.push_back(statische_route());
  std::set<std::string, std::less<>> namen;
  for (std::size_t i = 0; i < routen_.size(); ++i) {
    const Route& r = routen_[i];
    auto fehler = [&](const std::string& was) { return std::logic_error("Route " + r.endpunkt + ": " + was); };
    if (!namen.insert(r.endpunkt).second) throw fehler("Endpunkt doppelt");
    if (r.regeln.empty()) throw fehler("keine Regel");
    if (r.methoden.empty()) throw fehler("keine Methode");
    for (const auto& m : r.methoden) {
      if (m != "GET" && m != "POST") throw fehler("Methode " + m + " nicht vorgesehen");
    }
    for (const auto& text : r.regeln) {
      auto teile = regel_zerlegen(text);
      if (!teile) throw fehler(teile.error());
      if (!text.starts_with('/')) throw fehler("Regel " + text + " beginnt nicht mit /");
      Regel regel{i, std::move(*teile), {}};
      // Jedes Segment ist ganz fest oder genau ein Platzhalter; <path:> nur am Ende.
      std::string fest;
      for (std::size_t t = 0; t < regel.teile.size(); ++t) {
        const RegelTeil& teil = regel.teile[t];
        if (!teil.platzhalter) {
          fest += teil.text;
          continue;
        }
        // Together with the next check this demands a slash on both sides, or the end of the rule.
        // "/a<x>" fails here, "/<x>b" fails below.
        if (!fest.ends_with('/')) throw fehler("Platzhalter " + teil.text + " ist kein ganzes Segment");
        const bool letztes = t + 1 == regel.teile.size();
        if (!letztes && !regel.teile[t + 1].text.starts_with('/')) {
          throw fehler("Platzhalter " + teil.text + " ist kein ganzes Segment");
        }
        if (teil.konverter == Konverter::Path && !letztes) throw fehler("<path:> nur am Ende");
        fest += "\x01";  // Markierung fuer den Platzhalter
      }
      std::size_t platz = 0;
      for (auto segment : teilen(fest)) {
        // Markers appear in the order of the placeholders, so `platz` only moves forward through
        // the parts. Int and String both become Parameter: finden accepts any non-empty text there
        // and does not check for a number.
        if (segment == "\x01") {
          while (!regel.teile[platz].platzhalter) ++platz;
          const RegelTeil& teil = regel.teile[platz++];
          regel.segmente.push_back(
              {teil.konverter == Konverter::Path ? Segment::Art::Rest : Segment::Art::Parameter, teil.text});
        } else {
          regel.segmente.push_back({Segment::Art::Fest, std::string(segment)});
        }
      }
      regeln_.push_back(std::move(regel));
    }
  }
  for (std::size_t r = 0; r < regeln_.size(); ++r) {
    const Regel& regel = regeln_[r];
    // Rules without a handler stay out of the lookup groups but remain in regeln_, where baue_url
    // still finds them.
    if (!routen_[regel.route].handler) continue;
    const Segment& erstes = regel.segmente.front();
    if (erstes.art == Segment::Art::Fest) {
      nach_anfang_[erstes.text].push_back(r);
    } else {
      offener_anfang_.push_back(r);
    }
  }
}

// The pointer leads into routen_ and is valid only as long as the table lives; an unknown endpoint
// gives nullptr.
const Route* Routentabelle::route(std::string_view endpunkt) const {
  auto it = std::find_if(routen_.begin(), routen_.end(), [&](const Route& r) { return r.endpunkt == endpunkt; });
  return it == routen_.end() ? nullptr : &*it;
}

// With the rule "/schueler/<int:schueler_id>/bearbeiten", schueler_id=7 and seite=2 give
// "/schueler/7/bearbeiten?seite=2": a value named by a placeholder goes into the path, the others
// go into the query in the order given.
std::expected<std::string, UrlFehler> Routentabelle::baue_url(std::string_view endpunkt,
                                                              const UrlParameter& parameter) const {
  std::vector<std::pair<std::string_view, std::string_view>> gegeben;
  for (const auto& [name, wert] : parameter) {
    // A value of nullopt counts as not given: it cannot fill a placeholder and does not appear in
    // the query.
    if (wert) gegeben.emplace_back(name, *wert);
  }
  auto wert_von = [&](std::string_view name) -> const std::string_view* {
    for (const auto& [n, w] : gegeben) {
      // If a name is given twice, the first value fills the placeholder.
      if (n == name) return &w;
    }
    return nullptr;
  };

  const Regel* gewaehlt = nullptr;
  bool bekannt = false;
  // Takes the first rule in table order whose placeholders all have values. `bekannt` keeps an
  // unknown endpoint apart from one that lacks values.
  for (const auto& r : regeln_) {
    if (routen_[r.route].endpunkt != endpunkt) continue;
    bekannt = true;
    bool alle = std::all_of(r.teile.begin(), r.teile.end(),
                            [&](const RegelTeil& t) { return !t.platzhalter || wert_von(t.text) != nullptr; });
    if (alle) {
      gewaehlt = &r;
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
    std::string_view wert = *wert_von(teil.text);
    if (teil.konverter == Konverter::Int) {
      auto zahl = textregeln::lies_ganzzahl(wert);
      if (!zahl) return std::unexpected(UrlFehler{UrlFehler::Art::KeineGanzzahl, {}, teil.text, std::string(wert)});
      // Written from the parsed number, not from the given text, so the URL holds the plain
      // decimal form.
      url += std::to_string(*zahl);
    } else {
      url += prozent_kodieren(wert, PfadKodierung);
    }
  }
  std::string suche;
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

// Takes the parameters by value because the anchor is removed before the rest goes to baue_url,
// where it would otherwise end up in the query. An anchor of nullopt adds nothing, an empty one
// adds a bare "#".
std::expected<std::string, UrlFehler> Routentabelle::url_for(std::string_view endpunkt, UrlParameter parameter) const {
  std::optional<std::string> anker;
  auto it = std::find_if(parameter.begin(), parameter.end(), [](const auto& p) { return p.first == "_anchor"; });
  if (it != parameter.end()) {
    anker = std::move(it->second);
    parameter.erase(it);
  }
  auto url = baue_url(endpunkt, parameter);
  if (url && anker) *url += "#" + *anker;
  return url;
}

// Jede Anfrage geht hier durch, auch jede statische Datei: darum kommen nur die
// Regeln mit dem passenden ersten Segment in Frage, die Parameter entstehen erst
// fuer die beste, und die Suche legt fast nichts an.
Routentabelle::Treffer Routentabelle::finden(std::string_view pfad) const {
  const auto teile = teilen(pfad);
  // Ob die Regel passt; ihr Rang (fest 2, Platzhalter 1, Rest 0 je Segment) steht
  // danach in `rang`.
  const auto passt = [&](const Regel& regel, std::vector<int>& rang) {
    const bool mit_rest = regel.segmente.back().art == Segment::Art::Rest;
    // A rest segment may cover several path parts, so the path needs at least as many parts as the
    // rule; otherwise the counts must be equal.
    if (mit_rest ? regel.segmente.size() > teile.size() : regel.segmente.size() != teile.size()) return false;
    rang.clear();
    for (std::size_t i = 0; i < regel.segmente.size(); ++i) {
      const auto& s = regel.segmente[i];
      if (s.art == Segment::Art::Rest) {
        // Der Rest beginnt dort, wo das i-te Segment im Pfad beginnt.
        if (pfad.substr(static_cast<std::size_t>(teile[i].data() - pfad.data())).empty()) return false;
        rang.push_back(0);
        return true;
      }
      // Compares the path still encoded, so a %2F inside a segment does not split it. An empty
      // part never fills a parameter.
      if (s.art == Segment::Art::Fest ? teile[i] != s.text : teile[i].empty()) return false;
      rang.push_back(s.art == Segment::Art::Fest ? 2 : 1);
    }
    return true;
  };
  const Regel* beste = nullptr;
  std::vector<int> bester_rang;
  std::vector<int> rang;
  const auto pruefen = [&](const std::vector<std::size_t>& kandidaten) {
    for (std::size_t r : kandidaten) {
      const Regel& regel = regeln_[r];
      if (!passt(regel, rang)) continue;
      // Vectors compare from the left, so the earliest difference decides: for "/schueler/neu" a
      // fixed rule has rank 2,2 and beats "/schueler/<x>" with 2,1. On equal rank the strict
      // comparison keeps the earlier rule.
      if (beste == nullptr || rang > bester_rang) {
        beste = &regel;
        bester_rang.swap(rang);
      }
    }
  };
  // teile.front() exists even for an empty path. The map's std::less<> allows the lookup by view
  // without building a string.
  if (auto gruppe = nach_anfang_.find(teile.front()); gruppe != nach_anfang_.end()) pruefen(gruppe->second);
  pruefen(offener_anfang_);
  Treffer treffer;
  if (beste == nullptr) return treffer;
  treffer.route = &routen_[beste->route];
  for (std::size_t i = 0; i < beste->segmente.size(); ++i) {
    const auto& s = beste->segmente[i];
    if (s.art == Segment::Art::Rest) {
      treffer.parameter.emplace_back(s.text, pfad.substr(static_cast<std::size_t>(teile[i].data() - pfad.data())));
      break;
    }
    if (s.art == Segment::Art::Parameter) treffer.parameter.emplace_back(s.text, teile[i]);
  }
  return treffer;
}

std::uint64_t Routentabelle::koerpergrenze(std::string_view pfad) const {
  auto treffer = finden(pfad);
  return treffer.route != nullptr ? treffer.route->koerpergrenze : StandardKoerpergrenze;
}

}  // namespace kadu_server
