/*
 * Loads and saves the settings of an event as a JSON object and turns date texts into calendar
 * dates and back. Loading fills gaps from the Datenablage or fixed defaults, while saving merges
 * form values over the old file and writes a fresh object. Both start from lies_objekt, which
 * hides a bad file behind an empty object. The date functions share the pattern matcher passe:
 * lies_datum builds on it, and the two formatters build on lies_datum.
 */
#include "kadu-daten/ordner/einstellungen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Die acht Schluessel in ihrer Schreibreihenfolge, mit der Vorgabe beim Speichern.
constexpr std::array<std::string_view, 8> Schluesselliste{
    "veranstaltungsname", "veranstalter",  "datum",         "veranstaltungstyp",
    "wertungssystem",     "vergleichsgruppe", "wettkampfjahr", "sprint_messgenauigkeit"};
// Parallel to Schluesselliste by index: position 4 pairs wertungssystem with "wettkampf", position
// 7 sprint_messgenauigkeit with "zehntel". A key that is moved or inserted in one array needs the
// same change in the other.
constexpr std::array<std::string_view, 8> Speichervorgaben{"", "", "", "", "wettkampf", "klasse", "", "zehntel"};

// A failed read and JSON that is no object both end as an empty object, so callers can look up
// keys without checking first.
JsonWert lies_objekt(const fs::path& pfad) {
  auto wert = lies_json(pfad);
  if (wert && wert->is_object()) return std::move(*wert);
  return JsonWert::object();
}

// Teilt den Text in Zeichen und prueft ein Muster aus Unicode-Dezimalziffern ('d')
// und festen Zeichen; gibt die Ziffernfolgen der Gruppen zurueck.
std::optional<std::vector<std::string>> passe(std::string_view text, std::string_view muster) {
  // One group per run of 'd': "03.07.2025" against "dd.dd.dddd" gives {"03", "07", "2025"}.
  std::vector<std::string> gruppen;
  std::string gruppe;
  std::size_t pos = 0;
  for (char m : muster) {
    // The text ended before the pattern did, as with "3.7.2025", which already fails at the second
    // 'd'.
    if (pos >= text.size()) return std::nullopt;
    const std::size_t anfang = pos;
    const char32_t z = textregeln::naechstes_zeichen(text, pos);
    if (m == 'd') {
      if (!u_isdigit(static_cast<UChar32>(z))) return std::nullopt;
      // Copies the bytes from anfang up to the advanced pos, so a digit that takes several bytes
      // in UTF-8 stays whole.
      gruppe.append(text.substr(anfang, pos - anfang));
    } else {
      if (z != static_cast<char32_t>(m)) return std::nullopt;
      gruppen.push_back(std::move(gruppe));
      // After the move the string has an unspecified value; clear makes it a defined empty start
      // for the next group.
      gruppe.clear();
    }
  }
  // Text left over after the pattern is a mismatch too, so a date followed by a time is refused.
  if (pos != text.size()) return std::nullopt;
  // No separator follows the last run of digits, so its group is stored here.
  gruppen.push_back(std::move(gruppe));
  return gruppen;
}

}  // namespace

VeranstaltungsEinstellungen lade_einstellungen(const Datenablage& ablage, const VeranstaltungsPfade& pfade) {
  const JsonWert objekt = lies_objekt(pfade.konfiguration);

  VeranstaltungsEinstellungen einstellungen;
  // The first four texts fall back to the values of the Datenablage, the later ones to fixed
  // defaults.
  einstellungen.veranstaltungsname = json_text_oder(objekt, "veranstaltungsname", ablage.veranstaltungsname);
  einstellungen.veranstalter = json_text_oder(objekt, "veranstalter", ablage.veranstalter);
  einstellungen.datum = json_text_oder(objekt, "datum", ablage.datum);
  einstellungen.veranstaltungstyp = json_text_oder(objekt, "veranstaltungstyp", ablage.veranstaltungstyp);
  einstellungen.wertungssystem = kadu_kern::wertungssystem_aus_text(json_text_oder(objekt, "wertungssystem", ""))
                                     .value_or(kadu_kern::Wertungssystem::wettkampf);
  einstellungen.vergleichsgruppe = kadu_kern::vergleichsgruppe_aus_text(json_text_oder(objekt, "vergleichsgruppe", ""))
                                       .value_or(kadu_kern::Vergleichsgruppe::klasse);
  einstellungen.wettkampfjahr = json_text_oder(objekt, "wettkampfjahr", "");
  einstellungen.sprint_messgenauigkeit = json_text_oder(objekt, "sprint_messgenauigkeit", "zehntel");
  // Any other text from the file becomes "zehntel", so users of the struct meet just the two known
  // values.
  if (einstellungen.sprint_messgenauigkeit != "zehntel" && einstellungen.sprint_messgenauigkeit != "hundertstel") {
    einstellungen.sprint_messgenauigkeit = "zehntel";
  }
  return einstellungen;
}

Ergebnis<void> speichere_einstellungen(const VeranstaltungsPfade& pfade, std::span<const Formularwert> werte) {
  std::error_code f;
  if (!fs::is_directory(pfade.ordner, f)) return fehler(veranstaltungsfehler(KeineAktiveText));

  intern::halte_an(intern::Haltepunkt::EinstellungenVorDemSchreiben);
  const fs::path& datei = pfade.konfiguration;
  // Taken as the source for keys the form does not send. If the file cannot be read, those keys
  // get their defaults; entries outside Schluesselliste are dropped, because neu starts empty.
  const JsonWert alt = lies_objekt(datei);
  JsonWert neu = JsonWert::object();
  for (std::size_t i = 0; i < Schluesselliste.size(); ++i) {
    const std::string name(Schluesselliste[i]);
    // If a name is given twice, the first value counts. An empty value is still a given one and
    // replaces the old text.
    const auto gegeben = std::find_if(werte.begin(), werte.end(), [&](const Formularwert& w) { return w.first == name; });
    if (gegeben != werte.end()) {
      // Nur ein gegebener Name: ein alter zu langer haelt andere Einstellungen nicht auf.
      if (name == "veranstaltungsname" && veranstaltungsname_zu_lang(gegeben->second)) {
        return fehler(veranstaltungsfehler(NameZuLangText));
      }
      neu[name] = gegeben->second;
    } else if (const auto it = alt.find(name); it != alt.end()) {
      // Carried over as a JSON value without a check of its type or content; lade_einstellungen
      // deals with odd values when reading.
      neu[name] = *it;
    } else {
      neu[name] = Speichervorgaben[i];
    }
  }
  return schreibe_json(datei, neu);
}

JsonWert einstellungen_als_json(const VeranstaltungsEinstellungen& einstellungen) {
  JsonWert objekt = JsonWert::object();
  objekt["veranstaltungsname"] = einstellungen.veranstaltungsname;
  objekt["veranstalter"] = einstellungen.veranstalter;
  objekt["datum"] = einstellungen.datum;
  objekt["veranstaltungstyp"] = einstellungen.veranstaltungstyp;
  objekt["wertungssystem"] = std::string(kadu_kern::text(einstellungen.wertungssystem));
  objekt["vergleichsgruppe"] = std::string(kadu_kern::text(einstellungen.vergleichsgruppe));
  objekt["wettkampfjahr"] = einstellungen.wettkampfjahr;
  objekt["sprint_messgenauigkeit"] = einstellungen.sprint_messgenauigkeit;
  return objekt;
}

std::int64_t wettkampfjahr(const VeranstaltungsEinstellungen& einstellungen, const Datenablage& ablage) {
  // A set year wins over the date. If it is not a readable integer, the date is tried next, then
  // the clock: with no year set, "03.07.2025" and "2025-07-03" both give 2025.
  if (!einstellungen.wettkampfjahr.empty()) {
    if (const auto jahr = textregeln::lies_ganzzahl(einstellungen.wettkampfjahr)) return *jahr;
  }
  // Ziffern einer Schrift, die lies_ganzzahl nicht kennt, ergeben das laufende Jahr, nicht 0.
  std::optional<std::string> jahrestext;
  if (const auto g = passe(einstellungen.datum, "dd.dd.dddd")) {
    jahrestext = (*g)[2];
  } else if (const auto g2 = passe(einstellungen.datum, "dddd-dd-dd")) {
    jahrestext = (*g2)[0];
  }
  if (jahrestext) {
    if (const auto jahr = textregeln::lies_ganzzahl(*jahrestext)) return *jahr;
  }
  return jahr_von(ablage.jetzt());
}

std::optional<std::chrono::year_month_day> lies_datum(std::string_view text) {
  const std::string_view getrimmt = textregeln::trimme(text);
  std::string_view jahr, monat, tag;
  // At most one pattern can match, since the third character is a dot in one and a digit in the
  // other. Both results must outlive the views jahr, monat and tag, which point into their
  // strings.
  const auto iso = passe(getrimmt, "dddd-dd-dd");
  const auto deutsch = iso ? std::nullopt : passe(getrimmt, "dd.dd.dddd");
  if (iso) {
    jahr = (*iso)[0], monat = (*iso)[1], tag = (*iso)[2];
  } else if (deutsch) {
    tag = (*deutsch)[0], monat = (*deutsch)[1], jahr = (*deutsch)[2];
  } else {
    return std::nullopt;
  }
  const auto j = textregeln::lies_ganzzahl(jahr), m = textregeln::lies_ganzzahl(monat), t = textregeln::lies_ganzzahl(tag);
  // Rejects digits that lies_ganzzahl cannot read and the year 0. The pattern limits the lengths
  // to four and two digits, so the casts below lose nothing.
  if (!j || !m || !t || *j < 1) return std::nullopt;
  const std::chrono::year_month_day datum{std::chrono::year(static_cast<int>(*j)),
                                          std::chrono::month(static_cast<unsigned>(*m)),
                                          std::chrono::day(static_cast<unsigned>(*t))};
  // The pattern checks only the shape. "2025-02-30" passes it and fails here, because that day
  // does not exist.
  if (!datum.ok()) return std::nullopt;
  return datum;
}

namespace {

std::string zweistellig(unsigned wert) {
  // Builds the string from two characters: 7 gives '0' and '7'. Only the last two digits of a
  // larger number would remain, which days and months never reach.
  return {static_cast<char>('0' + wert / 10 % 10), static_cast<char>('0' + wert % 10)};
}

std::string vierstelliges_jahr(std::chrono::year jahr) {
  std::string text = std::to_string(static_cast<int>(jahr));
  // Pads on the left, so year 987 becomes "0987" and the result fits the four-digit pattern of
  // lies_datum again.
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return text;
}

}  // namespace

std::string deutsches_datum_text(std::optional<std::string_view> text) {
  if (!text) return {};
  const auto datum = lies_datum(*text);
  // Returns the text as given, including spaces that lies_datum trims only for its own reading.
  if (!datum) return std::string(*text);
  return zweistellig(static_cast<unsigned>(datum->day())) + "." + zweistellig(static_cast<unsigned>(datum->month())) +
         "." + vierstelliges_jahr(datum->year());
}

std::string iso_datum_text(std::optional<std::string_view> text) {
  const auto datum = text ? lies_datum(*text) : std::nullopt;
  if (!datum) return {};
  return vierstelliges_jahr(datum->year()) + "-" + zweistellig(static_cast<unsigned>(datum->month())) + "-" +
         zweistellig(static_cast<unsigned>(datum->day()));
}

}  // namespace kadu_daten
