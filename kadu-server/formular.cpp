#include "kadu-server/formular.hpp"

#include <algorithm>

#include "kadu-server/notseiten.hpp"
#include "kadu-server/url.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server {

namespace {

using textregeln::ascii_klein;

std::string_view ohne_rand(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool sichtbar(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Der Medientyp ohne Parameter, klein geschrieben.
std::string medientyp(std::string_view content_type) {
  return ascii_klein(ohne_rand(content_type.substr(0, content_type.find(';'))));
}

// Parameter nach dem ersten ";": name=wert oder name="wert" (ohne Escapes, wie
// Browser sie schreiben: ein Anfuehrungszeichen im Namen kommt als %22).
std::vector<std::pair<std::string, std::string>> kopfparameter(std::string_view wert) {
  std::vector<std::pair<std::string, std::string>> parameter;
  std::size_t pos = wert.find(';');
  while (pos != std::string_view::npos && pos < wert.size()) {
    ++pos;
    std::size_t gleich = wert.find('=', pos);
    std::size_t semikolon = wert.find(';', pos);
    if (gleich == std::string_view::npos || (semikolon != std::string_view::npos && semikolon < gleich)) {
      pos = semikolon;
      continue;
    }
    std::string name = ascii_klein(ohne_rand(wert.substr(pos, gleich - pos)));
    std::size_t start = gleich + 1;
    while (start < wert.size() && (wert[start] == ' ' || wert[start] == '\t')) ++start;
    std::string text;
    if (start < wert.size() && wert[start] == '"') {
      std::size_t zu = wert.find('"', start + 1);
      if (zu == std::string_view::npos) zu = wert.size();
      text = std::string(wert.substr(start + 1, zu - start - 1));
      pos = wert.find(';', zu);
    } else {
      std::size_t ende = wert.find(';', start);
      text = std::string(ohne_rand(wert.substr(start, ende == std::string_view::npos ? std::string_view::npos : ende - start)));
      pos = ende;
    }
    parameter.emplace_back(std::move(name), std::move(text));
  }
  return parameter;
}

const std::string* parameter_von(const std::vector<std::pair<std::string, std::string>>& parameter,
                                 std::string_view name) {
  for (const auto& [n, w] : parameter) {
    if (n == name) return &w;
  }
  return nullptr;
}

struct Teil {
  std::optional<std::string> name;
  std::optional<std::string> dateiname;
  std::string_view inhalt;
};

// Geht die Teile eines multipart-Koerpers durch, bis zum Ende oder zum ersten Fehler;
// wahr nur, wenn der Schluss-Trenner erreicht wurde.
template <class Rueckruf>
bool teile_durchgehen(std::string_view koerper, std::string_view grenze, Rueckruf&& rueckruf) {
  std::size_t teile = 0;
  const std::string trenner = "--" + std::string(grenze);
  std::size_t pos;
  if (koerper.starts_with(trenner)) {
    pos = trenner.size();
  } else {
    std::size_t erster = koerper.find("\r\n" + trenner);
    if (erster == std::string_view::npos) return false;
    pos = erster + 2 + trenner.size();
  }
  const std::string zwischen = "\r\n" + trenner;
  for (;;) {
    if (koerper.substr(pos, 2) == "--") return true;  // der Schluss-Trenner
    while (pos < koerper.size() && (koerper[pos] == ' ' || koerper[pos] == '\t')) ++pos;
    if (koerper.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    std::size_t kopfende = koerper.find("\r\n\r\n", pos);
    std::size_t inhalt_start;
    std::string_view kopf;
    if (koerper.substr(pos, 2) == "\r\n") {  // Teil ohne Kopfzeilen
      inhalt_start = pos + 2;
    } else if (kopfende == std::string_view::npos) {
      return false;
    } else {
      kopf = koerper.substr(pos, kopfende - pos);
      inhalt_start = kopfende + 4;
    }
    std::size_t inhalt_ende = koerper.find(zwischen, inhalt_start);
    if (inhalt_ende == std::string_view::npos) return false;  // abgeschnitten: der Teil geht verloren
    if (++teile > FormularFelderHoechstens) return false;

    Teil teil;
    teil.inhalt = koerper.substr(inhalt_start, inhalt_ende - inhalt_start);
    std::size_t zeile = 0;
    while (zeile <= kopf.size()) {
      std::size_t ende = kopf.find("\r\n", zeile);
      std::string_view z = kopf.substr(zeile, ende == std::string_view::npos ? std::string_view::npos : ende - zeile);
      std::size_t doppelpunkt = z.find(':');
      if (doppelpunkt != std::string_view::npos &&
          ascii_klein(ohne_rand(z.substr(0, doppelpunkt))) == "content-disposition") {
        auto parameter = kopfparameter(z.substr(doppelpunkt + 1));
        if (const auto* n = parameter_von(parameter, "name")) teil.name = *n;
        if (const auto* d = parameter_von(parameter, "filename*")) {
          // RFC 5987: Zeichensatz''prozentkodiert
          std::string_view v = *d;
          std::size_t apostrophe = v.find("''");
          teil.dateiname = prozent_dekodieren(apostrophe == std::string_view::npos ? v : v.substr(apostrophe + 2));
        } else if (const auto* f = parameter_von(parameter, "filename")) {
          teil.dateiname = *f;
        }
      }
      if (ende == std::string_view::npos) break;
      zeile = ende + 2;
    }
    rueckruf(std::move(teil));
    pos = inhalt_ende + zwischen.size();
  }
}

// Die Grenze aus einem multipart-Content-Type, oder nichts, wenn der Koerper kein
// multipart-Formular ist. Eine leere Grenze heisst: multipart, aber nicht lesbar.
std::optional<std::string> multipart_grenze(const Anfrage& anfrage) {
  const std::string* typ = anfrage.kopf("content-type");
  if (typ == nullptr || !sichtbar(*typ) || !ascii_klein(*typ).starts_with("multipart/form-data")) return std::nullopt;
  // Die Parameter leben bis hier: der Zeiger darf nicht in einen Temporaerwert zeigen.
  const auto parameter = kopfparameter(*typ);
  const auto* grenze = parameter_von(parameter, "boundary");
  return grenze != nullptr ? *grenze : std::string();
}


// Ein Name oder Wert eines URL-kodierten Formulars in einem Durchgang: "+" wird zum
// Leerzeichen, "%XX" zum Byte (ein "+" aus "%2B" bleibt eines); eine zweite Kopie
// entsteht nur fuer ungueltiges UTF-8.
std::string formular_dekodieren(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      aus += ' ';
    } else if (const auto byte = c == '%' ? textregeln::hex_byte(text, i + 1) : std::nullopt) {
      aus += static_cast<char>(*byte);
      i += 2;
    } else {
      aus += c;
    }
  }
  if (!textregeln::ist_utf8(aus)) return textregeln::utf8_ersetzt(aus);
  return aus;
}

}  // namespace

const std::string* erster_wert(const Formularpaare& paare, std::string_view name) {
  for (const auto& [n, w] : paare) {
    if (n == name) return &w;
  }
  return nullptr;
}

std::optional<Formularpaare> paare_lesen(std::string_view text) {
  // Erst zaehlen: ein Koerper ueber der Grenze legt kein einziges Paar an.
  std::size_t anzahl = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t ende = std::min(text.find('&', start), text.size());
    if (ende > start && ++anzahl > FormularFelderHoechstens) return std::nullopt;
    start = ende + 1;
  }
  Formularpaare paare;
  paare.reserve(anzahl);
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t ende = std::min(text.find('&', start), text.size());
    const std::string_view stueck = text.substr(start, ende - start);
    start = ende + 1;
    if (stueck.empty()) continue;
    const std::size_t gleich = stueck.find('=');
    if (gleich == std::string_view::npos) {
      paare.emplace_back(formular_dekodieren(stueck), std::string());
    } else {
      paare.emplace_back(formular_dekodieren(stueck.substr(0, gleich)), formular_dekodieren(stueck.substr(gleich + 1)));
    }
  }
  return paare;
}

Formularpaare suchparameter(const Anfrage& anfrage) {
  auto text = anfrage.suchtext();
  if (!text) return {};
  return paare_lesen(*text).value_or(Formularpaare{});
}

std::expected<Formularpaare, Antwort> formular_lesen(const Anfrage& anfrage) {
  std::string_view text;
  if (anfrage.methode() == "GET" || anfrage.methode() == "HEAD") {
    text = anfrage.suchtext().value_or(std::string_view());
  } else {
    const std::string* typ = anfrage.kopf("content-type");
    if (typ == nullptr || medientyp(*typ) != "application/x-www-form-urlencoded") {
      return std::unexpected(
          Antwort::text("Formulare müssen mit Content-Type application/x-www-form-urlencoded gesendet werden.", 415));
    }
    if (anfrage.koerper_zu_gross()) return std::unexpected(ablehnungsseite("Anfrage zu groß", AnfrageZuGrossText, 413));
    text = anfrage.koerper();
  }
  auto paare = paare_lesen(text);
  if (!paare) return std::unexpected(ablehnungsseite("Zu viele Felder", ZuVieleFelderText, 413));
  return std::move(*paare);
}

Formulardaten multipart_lesen(const Anfrage& anfrage) {
  auto grenze = multipart_grenze(anfrage);
  if (!grenze) {
    auto gelesen = formular_lesen(anfrage);
    return {gelesen ? std::move(*gelesen) : Formularpaare{}, {}, gelesen.has_value()};
  }
  Formulardaten daten;
  if (grenze->empty()) return daten;
  const bool bis_zum_schluss = teile_durchgehen(anfrage.koerper(), *grenze, [&](Teil teil) {
    if (teil.dateiname) {
      daten.dateien.push_back({teil.name.value_or(""), std::move(*teil.dateiname), std::string(teil.inhalt)});
    } else {
      daten.felder.emplace_back(teil.name.value_or(""), textregeln::utf8_ersetzt(teil.inhalt));
    }
  });
  daten.vollstaendig = bis_zum_schluss && !anfrage.koerper_zu_gross();
  return daten;
}

MultipartFormular multipart_formular(const Anfrage& anfrage, std::string_view dateifeld) {
  auto grenze = multipart_grenze(anfrage);
  if (!grenze) {
    auto gelesen = formular_lesen(anfrage);
    return {gelesen ? std::move(*gelesen) : Formularpaare{}, std::nullopt, gelesen.has_value()};
  }
  MultipartFormular formular;
  if (grenze->empty()) return formular;
  const bool bis_zum_schluss = teile_durchgehen(anfrage.koerper(), *grenze, [&](Teil teil) {
    if (!teil.dateiname) {
      formular.felder.emplace_back(teil.name.value_or(""), textregeln::utf8_ersetzt(teil.inhalt));
    } else if (!formular.datei && teil.name.value_or("") == dateifeld) {
      formular.datei = Formulardatei{std::string(dateifeld), std::move(*teil.dateiname), std::string(teil.inhalt)};
    }
  });
  formular.vollstaendig = bis_zum_schluss && !anfrage.koerper_zu_gross();
  return formular;
}

}  // namespace kadu_server
