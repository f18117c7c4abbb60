/*
 * Registers handlers by pattern and method, then picks and calls the right one for each request. A
 * registration that names an endpoint is first checked against the endpoint table, so patterns,
 * methods and names cannot drift apart unnoticed; a mismatch throws. For a request, the path is
 * matched while still encoded, the method is chosen among the route's handlers, and only then are
 * the parameters decoded and stored in the request. Matches hold pointers to registered routes, so
 * registration belongs before the first request.
 */
#include "kadu-server/router.hpp"

#include <algorithm>
#include <stdexcept>

#include "kadu-daten/grundlagen/text.hpp"
#include "kadu-server/endpunkte.hpp"
#include "kadu-server/statisch.hpp"

namespace kadu_server {

namespace {

// The pattern is compared as plain text, including the placeholder names: if {typ} were renamed in
// the route alone, the upload would fall back to the default limit.
struct GrosseGrenze {
  std::string_view muster;
  std::uint64_t grenze;
};

// Die Uploads von Sicherungen, Archiven und Importdateien und die Urkundenvorlage.
constexpr GrosseGrenze GrosseGrenzen[] = {
    {"/veranstaltungen/import", 256ull * 1024 * 1024},
    {"/veranstaltungen/{veranstaltungs_id}/backup-wiederherstellen", 256ull * 1024 * 1024},
    {"/veranstaltung/schueler-import/analyse", 256ull * 1024 * 1024},
    {"/urkunden/layout/vorlage/{typ}", 20ull * 1024 * 1024},
};

// Serves patterns and request paths alike, so both are cut by the same rules and their segment
// counts can be compared. A trailing slash adds an empty last part.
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

// Die Regel einer Endpunkt-Tabelle als Routenmuster: <int:x> und <x> werden {x},
// <path:x> wird {*x}.
std::string regel_als_muster(const endpunkte::Endpunkt& e) {
  std::string muster;
  for (const auto& t : e.teile) {
    if (!t.platzhalter) {
      muster += t.text;
    } else if (t.konverter == endpunkte::Konverter::Path) {
      // The star must stay, because Router::route recognises a rest segment by it:
      // "/static/<path:filename>" becomes "/static/{*filename}".
      muster += "{*" + t.text + "}";
    } else {
      muster += "{" + t.text + "}";
    }
  }
  return muster;
}

// Name and pattern must both match, since an endpoint can have several rules. The first such entry
// decides: if it lacks the method, that is an error, and so is finding no entry.
void gegen_endpunkte_pruefen(std::string_view muster, std::string_view methode, std::string_view endpunkt) {
  for (const auto& e : endpunkte::lade_endpunkte()) {
    if (e.endpunkt != endpunkt || regel_als_muster(e) != muster) continue;
    if (std::find(e.methoden.begin(), e.methoden.end(), methode) == e.methoden.end()) {
      throw std::logic_error("Route " + std::string(muster) + ": Methode " + std::string(methode) +
                             " fehlt beim Endpunkt " + std::string(endpunkt));
    }
    return;
  }
  throw std::logic_error("Route " + std::string(muster) + " hat keine Regel beim Endpunkt " + std::string(endpunkt));
}

}  // namespace

std::uint64_t koerpergrenze_fuer(std::string_view muster) {
  for (const auto& g : GrosseGrenzen) {
    if (g.muster == muster) return g.grenze;
  }
  return StandardKoerpergrenze;
}

// Decodes in one pass and does not look at its own output again: "%2541" becomes "%41", not "A". A
// '%' for which hex_byte gives no value stays as it is, and '+' is not turned into a space.
std::string prozent_dekodieren(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (const auto byte = kadu_daten::hex_byte(text, i + 1)) {
        aus += static_cast<char>(*byte);
        // Skips the two hex digits; the loop's own step passes the '%'.
        i += 2;
        continue;
      }
    }
    aus += text[i];
  }
  return aus;
}

void Router::route(std::string_view muster, std::string_view methode, std::string_view endpunkt, Handler handler) {
  // An empty endpoint skips the check, which allows routes that are not in the endpoint table.
  if (!endpunkt.empty()) gegen_endpunkte_pruefen(muster, methode, endpunkt);
  auto bestehend = std::find_if(routen_.begin(), routen_.end(), [&](const Route& r) { return r.muster == muster; });
  if (bestehend == routen_.end()) {
    Route r{std::string(muster), std::string(endpunkt), {}, {}, koerpergrenze_fuer(muster)};
    for (auto teil : teilen(muster)) {
      // Has to come before the test for a plain '{', which would match as well and keep the star
      // in the name. For "{*filename}", 11 characters long, substr(2, 8) leaves "filename".
      if (teil.starts_with("{*") && teil.ends_with('}')) {
        r.segmente.push_back({Segment::Art::Rest, std::string(teil.substr(2, teil.size() - 3))});
      } else if (teil.starts_with('{') && teil.ends_with('}')) {
        r.segmente.push_back({Segment::Art::Parameter, std::string(teil.substr(1, teil.size() - 2))});
      } else {
        r.segmente.push_back({Segment::Art::Fest, std::string(teil)});
      }
    }
    routen_.push_back(std::move(r));
    // push_back may move the routes, so the iterator is fetched again before it is used below.
    bestehend = routen_.end() - 1;
  } else if (bestehend->endpunkt != endpunkt) {
    throw std::logic_error("Route " + std::string(muster) + " hat schon den Endpunkt " + bestehend->endpunkt);
  }
  for (const auto& [m, h] : bestehend->methoden) {
    if (m == methode) throw std::logic_error("Route " + std::string(muster) + " hat " + std::string(methode) + " doppelt");
  }
  bestehend->methoden.emplace_back(std::string(methode), std::move(handler));
}

// Tries all routes and keeps the best by rank per segment: fixed 2, parameter 1, rest 0, compared
// from the left. "/urkunden/layout/vorlage/{typ}" has 2,2,2,1 and loses to a matching pattern that
// is fixed throughout. The parameters in the result are still encoded.
Router::Treffer Router::finden(std::string_view pfad) const {
  auto teile = teilen(pfad);
  Treffer bester;
  std::vector<int> bester_rang;
  for (const auto& route : routen_) {
    std::vector<std::pair<std::string, std::string>> parameter;
    std::vector<int> rang;
    bool passt = true;
    std::size_t i = 0;
    for (; i < route.segmente.size() && passt; ++i) {
      const auto& s = route.segmente[i];
      if (s.art == Segment::Art::Rest) {
        if (i >= teile.size()) {
          passt = false;
          break;
        }
        // Der Rest beginnt dort, wo das i-te Segment im Pfad beginnt.
        std::string_view rest = pfad.substr(static_cast<std::size_t>(teile[i].data() - pfad.data()));
        if (rest.empty()) {
          passt = false;
          break;
        }
        parameter.emplace_back(s.text, std::string(rest));
        rang.push_back(0);
        // Marks the whole path as used up, so that the length check after the loop also accepts a
        // rest of several parts.
        i = teile.size();
        break;
      }
      if (i >= teile.size()) {
        passt = false;
      } else if (s.art == Segment::Art::Fest) {
        passt = teile[i] == s.text;
        rang.push_back(2);
      } else {
        passt = !teile[i].empty();
        parameter.emplace_back(s.text, std::string(teile[i]));
        rang.push_back(1);
      }
    }
    // An `i` below the number of parts means that the path is longer than the pattern.
    if (!passt || i != teile.size()) continue;
    // Strictly greater, so of two routes with equal rank the one registered first wins.
    if (bester.route == nullptr || rang > bester_rang) {
      bester = {&route, std::move(parameter)};
      bester_rang = std::move(rang);
    }
  }
  return bester;
}

// Needs only the path, not the method, so all methods of a pattern share one limit.
std::uint64_t Router::koerpergrenze(std::string_view pfad) const {
  auto treffer = finden(pfad);
  return treffer.route != nullptr ? treffer.route->grenze : StandardKoerpergrenze;
}

Antwort Router::bearbeiten(Anfrage& anfrage) const {
  auto treffer = finden(anfrage.pfad());
  // The fallback runs only when no pattern matches; a known path with the wrong method gets 405
  // further down.
  if (treffer.route == nullptr) return rueckfall_ ? rueckfall_(anfrage) : nicht_gefunden();

  const auto& methoden = treffer.route->methoden;
  auto handler = std::find_if(methoden.begin(), methoden.end(), [&](const auto& m) { return m.first == anfrage.methode(); });
  // A HEAD handler of its own takes precedence; only without one does the GET handler answer.
  if (handler == methoden.end() && anfrage.methode() == "HEAD") {
    handler = std::find_if(methoden.begin(), methoden.end(), [](const auto& m) { return m.first == "GET"; });
  }
  if (handler == methoden.end()) {
    // A route with GET and POST yields "GET, HEAD, POST", because GET also serves HEAD.
    std::string erlaubt;
    for (const auto& [m, h] : methoden) {
      if (!erlaubt.empty()) erlaubt += ", ";
      erlaubt += m;
      if (m == "GET") erlaubt += ", HEAD";
    }
    Antwort antwort = Antwort::leer(405);
    antwort.kopf_setzen("allow", std::move(erlaubt));
    return antwort;
  }

  // Decoding comes after matching, so an encoded slash in a value stays part of that value. All
  // values are checked before the request is changed; one that is not UTF-8 ends in 400 and the
  // handler does not run.
  std::vector<std::pair<std::string, std::string>> parameter;
  for (auto& [name, roh] : treffer.parameter) {
    std::string wert = prozent_dekodieren(roh);
    if (!kadu_daten::ist_utf8(wert)) {
      return Antwort::text("Invalid URL: Der Pfadparameter " + name + " ist kein gültiges UTF-8.", 400);
    }
    parameter.emplace_back(name, std::move(wert));
  }
  // Must precede the handler call, since the handler receives nothing but the request.
  anfrage.parameter_setzen(std::move(parameter));
  return handler->second(anfrage);
}

}  // namespace kadu_server
