/*
 * Builds the template environment: it sets the output rules, registers filters and functions, then
 * adds the sources in sorted order and stops at the first error. While a page renders, values pass
 * through the filters and end in the formatter, which decides on escaping. Filters and functions
 * check their arguments first and report failures as result values, which weiter passes up
 * unchanged. They keep no state between calls; url_for alone relies on shared data, the route
 * table held by its registered function.
 */
#include "kadu-server/vorlagen.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/routen.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::vorlagen {

namespace eingebettet {
std::span<const einbettung::Datei> dateien();
}

namespace {

using schablone::Argumente;
using schablone::Ergebnis;
using schablone::Fehler;
using schablone::FehlerArt;
using schablone::Wert;
using schablone::WertArt;

// Carries an error from one result type into another. It moves the error out, so e must hold an
// error and is not to be read afterwards.
template <class T>
std::unexpected<Fehler> weiter(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

using textregeln::ist_utf8;

char32_t naechster_codepunkt(std::string_view s, std::size_t& pos) noexcept {
  return textregeln::naechstes_zeichen(s, pos);
}

// Works on code points, so it also finds separators outside ASCII such as the no-break space 0xA0,
// which takes two bytes in UTF-8.
bool ist_trennraum(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Eine Zahl ist Ganzzahl oder Gleitkomma; Wahrheitswerte zaehlen nicht.
bool ist_zahl(const Wert& w) noexcept { return w.art() == WertArt::Ganzzahl || w.art() == WertArt::Gleitkomma; }

// Der Text eines Werts, ein undefinierter als leerer Text.
std::string text_form(const Wert& w) { return vorlagenwert_als_text(w).value_or(std::string()); }

Fehler ungueltig(std::string detail) { return Fehler(FehlerArt::UngueltigeOperation, std::move(detail)); }

// Eine Ganzzahl oder ganzzahlige Gleitkommazahl im Bereich von int64; gepruefte
// Umwandlung, denn ein Gleitkommawert ausserhalb des Bereichs waere undefiniert.
Ergebnis<std::int64_t> ganzzahl_argument(const Argumente& a, std::size_t position, std::string_view name) {
  auto w = a.erforderlich(position, name);
  if (!w) return weiter(w);
  const Wert& wert = **w;
  if (wert.art() == WertArt::Ganzzahl) return wert.ganzzahl();
  if (wert.art() == WertArt::Gleitkomma) {
    const double f = wert.gleitkomma();
    // The upper bound excludes 2^63, since int64 ends one below it, while -2^63 itself fits. 3.0
    // passes as 3; 3.5, NaN and infinity go on to the error.
    if (std::isfinite(f) && std::trunc(f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
      return static_cast<std::int64_t>(f);
    }
  }
  return std::unexpected(
      ungueltig(std::string(name) + " muss eine Ganzzahl sein, nicht " + std::string(wert.typname()) + " " +
                wert.als_text()));
}

// Shared frame of the two range functions: both bounds are required, and von is read first, so its
// error wins when both are bad.
template <class F>
Ergebnis<Wert> spanne(const Argumente& a, F f) {
  if (auto r = a.pruefe({"von", "bis"}); !r) return weiter(r);
  auto von = ganzzahl_argument(a, 0, "von");
  if (!von) return weiter(von);
  auto bis = ganzzahl_argument(a, 1, "bis");
  if (!bis) return weiter(bis);
  return Wert(f(*von, *bis));
}

}  // namespace

std::string html_maskieren(std::string_view text) { return schablone::html_maskieren(text); }

std::optional<std::string> vorlagenwert_als_text(const Wert& wert) {
  if (wert.ist_undefiniert()) return std::nullopt;
  if (wert.ist_text()) return std::string(wert.text());
  return wert.als_text();
}

// The safe mark counts for text values alone. Numbers, objects and other values are turned into
// text first and are escaped whenever the template is.
Ergebnis<void> formatierer(std::string& ausgabe, const Wert& wert, const schablone::Renderzustand& zustand) {
  if (wert.ist_undefiniert()) return {};
  if (wert.ist_text()) {
    // Der haeufigste Fall ohne Kopie des Texts.
    if (wert.ist_sicher() || !zustand.maskiert()) {
      ausgabe += wert.text();
    } else {
      schablone::html_maskieren(ausgabe, wert.text());
    }
    return {};
  }
  const std::string text = wert.als_text();
  if (!zustand.maskiert()) {
    ausgabe += text;
  } else {
    schablone::html_maskieren(ausgabe, text);
  }
  return {};
}

// Keeps the first word whole and cuts the others to one character and a dot: "Eins Zwei Drei"
// becomes "Eins Z. D.". Non-text gives an empty text. With fewer than two words the value comes
// back untouched, outer spaces included.
Ergebnis<Wert> kuerze_vornamen(const Wert& wert, const Argumente& argumente) {
  if (auto r = argumente.pruefe({}); !r) return weiter(r);
  if (!wert.ist_text()) return Wert("");
  const std::string_view text = wert.text();
  std::vector<std::string_view> woerter;
  std::size_t pos = 0;
  std::size_t anfang = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t hier = pos;
    if (ist_trennraum(naechster_codepunkt(text, pos))) {
      // anfang is npos between words, so leading, trailing or doubled separators produce no empty
      // word.
      if (anfang != std::string_view::npos) woerter.push_back(text.substr(anfang, hier - anfang));
      anfang = std::string_view::npos;
    } else if (anfang == std::string_view::npos) {
      anfang = hier;
    }
  }
  if (anfang != std::string_view::npos) woerter.push_back(text.substr(anfang));
  if (woerter.size() < 2) return wert;
  std::string kurz(woerter.front());
  for (std::size_t i = 1; i < woerter.size(); ++i) {
    std::size_t laenge = 0;
    // Called for its side effect: laenge becomes the byte length of the first character, so a
    // multi-byte letter is kept whole.
    naechster_codepunkt(woerter[i], laenge);
    kurz += ' ';
    kurz += woerter[i].substr(0, laenge);
    kurz += '.';
  }
  return Wert(std::move(kurz));
}

// A value that is not text is handed on as a missing date, so the wording for that case stays in
// kadu_daten, as in iso_datum.
Ergebnis<Wert> deutsches_datum(const Wert& wert, const Argumente& argumente) {
  if (auto r = argumente.pruefe({}); !r) return weiter(r);
  if (!wert.ist_text()) return Wert(kadu_daten::deutsches_datum_text(std::nullopt));
  return Wert(kadu_daten::deutsches_datum_text(wert.text()));
}

Ergebnis<Wert> iso_datum(const Wert& wert, const Argumente& argumente) {
  if (auto r = argumente.pruefe({}); !r) return weiter(r);
  if (!wert.ist_text()) return Wert(kadu_daten::iso_datum_text(std::nullopt));
  return Wert(kadu_daten::iso_datum_text(wert.text()));
}

// {{ n | anzahl('Ergebnis', 'Ergebnisse') }}; ohne Mehrzahl gilt die Einzahl fuer
// jede Zahl ("Teilnehmer").
Ergebnis<Wert> anzahl(const Wert& wert, const Argumente& argumente) {
  if (auto r = argumente.pruefe({"einzahl", "mehrzahl"}); !r) return weiter(r);
  auto einzahl = argumente.erforderlich(0, "einzahl");
  if (!einzahl) return weiter(einzahl);
  const Wert* mehrzahl = argumente.parameter(1, "mehrzahl");
  const std::string eins = text_form(**einzahl);
  const std::string viele = mehrzahl != nullptr ? text_form(*mehrzahl) : eins;
  // Checked after the arguments, so a wrong call is reported before a wrong value. A
  // floating-point 2.0 is refused too.
  if (wert.art() != WertArt::Ganzzahl) {
    return std::unexpected(ungueltig("anzahl braucht eine Ganzzahl, nicht " + std::string(wert.typname()) + " " +
                                     wert.als_text()));
  }
  return Wert(kadu_kern::anzahl_text(wert.ganzzahl(), eins, viele));
}

Ergebnis<Wert> komma(const Wert& wert, const Argumente& argumente) {
  if (auto r = argumente.pruefe({}); !r) return weiter(r);
  // Ein Text bleibt, wie er ist, auch mit seiner Sicher-Marke.
  if (wert.ist_text()) return wert;
  std::string text = text_form(wert);
  // 2.5 becomes "2,5". Other values such as booleans keep their text, and an undefined one gives
  // an empty text.
  if (ist_zahl(wert)) std::replace(text.begin(), text.end(), '.', ',');
  return Wert(std::move(text));
}

Ergebnis<Wert> einheit_name(const Wert& wert, const Argumente& argumente) {
  if (auto r = argumente.pruefe({}); !r) return weiter(r);
  std::string text = text_form(wert);
  if (text == "meter" || text == "punkte" || text == "minuten" || text == "sekunden") {
    return Wert(kadu_kern::erster_buchstabe_gross(text));
  }
  // Unknown units pass through; returning wert itself keeps a text value as it was, its safe mark
  // included.
  if (wert.ist_text()) return wert;
  return Wert(std::move(text));
}

Ergebnis<Wert> url_for(const Routentabelle& routen, const Argumente& argumente) {
  const auto positionelle = argumente.positionelle();
  if (positionelle.empty()) {
    return std::unexpected(Fehler(FehlerArt::FehlendesArgument, "url_for braucht einen Endpunktnamen"));
  }
  if (positionelle.size() > 1) {
    return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "url_for nimmt nur den Endpunktnamen positionell, " +
                                                                   std::to_string(positionelle.size()) + " gegeben"));
  }
  UrlParameter parameter;
  parameter.reserve(argumente.benannte().size());
  for (const auto& b : argumente.benannte()) {
    // keins und undefiniert gelten als nicht angegeben.
    std::optional<std::string> text;
    // Without the keins check a none value would reach the URL as its text form "None" instead of
    // counting as left out.
    if (!b.wert.ist_keins()) text = vorlagenwert_als_text(b.wert);
    parameter.emplace_back(std::string(b.name), std::move(text));
  }
  auto url = routen.url_for(text_form(positionelle.front()), std::move(parameter));
  if (!url) return std::unexpected(ungueltig(url.error().text()));
  return Wert(std::move(*url));
}

Ergebnis<Wert> altersangabe(const Argumente& argumente) {
  return spanne(argumente, [](std::int64_t von, std::int64_t bis) { return kadu_kern::altersangabe(von, bis); });
}

Ergebnis<Wert> klassenangabe(const Argumente& argumente) {
  return spanne(argumente, [](std::int64_t von, std::int64_t bis) { return kadu_kern::klassenangabe(von, bis); });
}

ServerErgebnis<Umgebung> umgebung_aus(std::span<const einbettung::Datei> dateien,
                                      std::shared_ptr<const Routentabelle> routen) {
  Umgebung u;
  schablone::standard_methoden(u);
  u.setze_formatierer(formatierer);
  // The name decides on escaping: "seite.html" is escaped, "seite.txt" is written raw. The
  // comparison is case-sensitive.
  u.setze_maskierung([](std::string_view name) { return name.ends_with(".html"); });
  u.registriere_filter("kuerze_vornamen", kuerze_vornamen);
  u.registriere_filter("deutsches_datum", deutsches_datum);
  u.registriere_filter("iso_datum", iso_datum);
  u.registriere_filter("anzahl", anzahl);
  u.registriere_filter("komma", komma);
  u.registriere_filter("einheit_name", einheit_name);
  if (!routen) return std::unexpected(ServerFehler::vorlage("Keine Routentabelle fuer url_for"));
  // The captured copy of the shared pointer keeps the table alive as long as the registered
  // function exists.
  u.registriere_funktion("url_for", [routen](const Argumente& a) { return url_for(*routen, a); });
  u.registriere_funktion("altersangabe", altersangabe);
  u.registriere_funktion("klassenangabe", klassenangabe);

  // The name is an own copy because it gets rewritten below; text is a view, so the file bytes
  // must outlive the sorting and adding.
  struct Quelle {
    std::string name;
    std::string_view text;
  };
  std::vector<Quelle> quellen;
  quellen.reserve(dateien.size());
  for (const auto& d : dateien) {
    if (!ist_utf8(d.inhalt)) {
      return std::unexpected(ServerFehler::vorlage("Template " + std::string(d.name) + " ist kein UTF-8"));
    }
    std::string name(d.name);
    // Gives subfolders one spelling, so "zusatz\selbsttest.html" is added as
    // "zusatz/selbsttest.html".
    std::replace(name.begin(), name.end(), '\\', '/');
    quellen.push_back({std::move(name), d.inhalt});
  }
  // Feste Reihenfolge, damit der erste gemeldete Fehler nicht vom Bau abhaengt.
  std::sort(quellen.begin(), quellen.end(), [](const Quelle& a, const Quelle& b) {
    // Two files can share a name once the separators are unified; comparing the text then settles
    // the order, as std::sort is not stable.
    if (a.name != b.name) return a.name < b.name;
    return a.text < b.text;
  });
  for (const auto& q : quellen) {
    if (auto r = u.hinzufuegen(q.name, q.text); !r) {
      return std::unexpected(ServerFehler::vorlage("Template " + q.name + " fehlerhaft: " + r.error().text()));
    }
  }
  return u;
}

std::span<const einbettung::Datei> eingebaute_vorlagen() { return eingebettet::dateien(); }

ServerErgebnis<Umgebung> umgebung(std::shared_ptr<const Routentabelle> routen) {
  return umgebung_aus(eingebettet::dateien(), std::move(routen));
}

}  // namespace kadu_server::vorlagen
