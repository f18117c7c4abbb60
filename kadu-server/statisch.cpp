/*
 * Answers a name below "/static/" with built-in bytes and a matching content type, or with the
 * not-found response. statische_datei asks statische_bytes, which first rejects bad path segments
 * and then picks one of two sources: names under "schriften/" go to the font table, the others to
 * the embedded tree. The content type follows from the name alone, not from the bytes.
 */
#include "kadu-server/statisch.hpp"

#include "kadu-pdf/schriftarten.hpp"
#include "plattform/einbettung/einbettung.hpp"

namespace kadu_server {

namespace statisch_eingebettet {
std::span<const einbettung::Datei> dateien();
}

namespace {

struct Typ {
  std::string_view endung;
  std::string_view inhaltstyp;
};

constexpr Typ Typen[] = {
    {"js", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"png", "image/png"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ttf", "font/ttf"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
};

// An empty name and a leading, doubled or trailing "/" each produce an empty segment and so count
// as bad. For "a/" start ends at 2, the length of the name; substr accepts that position and
// returns an empty view.
bool hat_schlechtes_segment(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t ende = name.find('/', start);
    std::string_view segment = name.substr(start, ende == std::string_view::npos ? std::string_view::npos : ende - start);
    if (segment.empty() || segment == "..") return true;
    if (ende == std::string_view::npos) return false;
    start = ende + 1;
  }
}

std::optional<std::string_view> schrift(std::string_view name) {
  constexpr std::string_view Endung = ".ttf";
  if (!name.ends_with(Endung)) return std::nullopt;
  std::string_view stamm = name.substr(0, name.size() - Endung.size());
  std::string_view id;
  bool fett = false;
  // The font id is what stands before the suffix: "x-bold.ttf" has the stem "x-bold", and 6 - 5
  // characters leave "x" with fett set. A stem with neither suffix yields nothing.
  if (stamm.size() > 7 && stamm.ends_with("-regular")) {
    id = stamm.substr(0, stamm.size() - 8);
  } else if (stamm.size() >= 5 && stamm.ends_with("-bold")) {
    id = stamm.substr(0, stamm.size() - 5);
    fett = true;
  } else {
    return std::nullopt;
  }
  for (const auto& s : kadu_pdf::SCHRIFTARTEN) {
    if (s.id == id) return fett ? s.fett : s.regulaer;
  }
  return std::nullopt;
}

}  // namespace

std::string_view inhaltstyp(std::string_view name) {
  std::size_t punkt = name.rfind('.');
  if (punkt != std::string_view::npos) {
    std::string_view endung = name.substr(punkt + 1);
    for (const auto& t : Typen) {
      if (t.endung == endung) return t.inhaltstyp;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string_view> statische_bytes(std::string_view dateiname) {
  if (hat_schlechtes_segment(dateiname)) return std::nullopt;
  constexpr std::string_view Schriften = "schriften/";
  // An unknown font ends here with nothing; the embedded tree is not searched as a fallback.
  if (dateiname.starts_with(Schriften)) return schrift(dateiname.substr(Schriften.size()));
  return einbettung::finde(statisch_eingebettet::dateien(), dateiname);
}

Antwort statische_datei(std::string_view dateiname) {
  auto bytes = statische_bytes(dateiname);
  if (!bytes) return nicht_gefunden();
  Antwort antwort;
  // Platz auch fuer die Koepfe, die die Schichten noch anhaengen (Sicherheitskoepfe).
  antwort.kopfzeilen.reserve(8);
  antwort.kopfzeilen.push_back({"content-type", std::string(inhaltstyp(dateiname))});
  antwort.koerper = Inhalt::dauerhaft(*bytes);
  return antwort;
}


}  // namespace kadu_server
