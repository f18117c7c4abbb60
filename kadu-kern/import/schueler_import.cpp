#include "kadu-kern/import/schueler_import.hpp"

#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/intern/kalender.hpp"
#include "plattform/text/unicode.hpp"
#include "kadu-kern/teilnehmerfelder.hpp"
#include "plattform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace kadu_kern {

namespace {

constexpr std::array<std::string_view, 7> Feldtexte{"vorname",      "nachname",    "klasse",
                                                    "geschlecht",   "geburtsjahr", "geburtsdatum",
                                                    "behinderungsklasse"};

// Kopftexte einer CSV-Datei nach dem Trimmen, Kleinschreiben und Entfernen der Vorsilben.
constexpr std::array<std::pair<std::string_view, Importfeld>, 21> Spaltennamen{{
    {"vn", Importfeld::vorname},
    {"name", Importfeld::vorname},
    {"vorname", Importfeld::vorname},
    {"nn", Importfeld::nachname},
    {"nachname", Importfeld::nachname},
    {"kl", Importfeld::klasse},
    {"klasse", Importfeld::klasse},
    {"klassenbezeichnung", Importfeld::klasse},
    {"sex", Importfeld::geschlecht},
    {"geschl", Importfeld::geschlecht},
    {"geschlecht", Importfeld::geschlecht},
    {"jg", Importfeld::geburtsjahr},
    {"jahrgang", Importfeld::geburtsjahr},
    {"geburtsjahr", Importfeld::geburtsjahr},
    {"geb", Importfeld::geburtsdatum},
    {"geburtstag", Importfeld::geburtsdatum},
    {"geburtsdatum", Importfeld::geburtsdatum},
    {"beh", Importfeld::behinderungsklasse},
    {"behinderung", Importfeld::behinderungsklasse},
    {"startklasse", Importfeld::behinderungsklasse},
    {"behinderungsklasse", Importfeld::behinderungsklasse},
}};

// Suchtexte fuer Tabellenkoepfe, in dieser Reihenfolge; nie "geburtsjahr".
constexpr std::array<std::pair<std::string_view, Importfeld>, 6> Kopfsuchtexte{{
    {"vorname", Importfeld::vorname},
    {"nachname", Importfeld::nachname},
    {"geschl", Importfeld::geschlecht},
    {"geburts", Importfeld::geburtsdatum},
    {"beh", Importfeld::behinderungsklasse},
    {"klasse", Importfeld::klasse},
}};

std::string getrimmt(std::string_view text) { return std::string(textregeln::trimme(text)); }

template <class Paare>
std::vector<Importfeld> fehlende(const Paare& paare, auto feld_von) {
  std::vector<Importfeld> fehlen;
  for (const Importfeld pflicht : Pflichtfelder) {
    if (std::ranges::none_of(paare, [&](const auto& paar) { return feld_von(paar) == pflicht; })) {
      fehlen.push_back(pflicht);
    }
  }
  return fehlen;
}

// Die Grenzen der Tagesnummern, deren Jahr als Geburtsjahr in Frage kommt.
constexpr std::int64_t TagesnummerNull = -intern::tage_seit_1970(1899, 12, 30);
constexpr std::int64_t ErsteTagesnummer = intern::tage_seit_1970(1950, 1, 1) + TagesnummerNull;
constexpr std::int64_t LetzteTagesnummer = intern::tage_seit_1970(2100, 12, 31) + TagesnummerNull;
static_assert(TagesnummerNull == 25569);

std::optional<std::int64_t> jahr_aus_ganzzahl(std::int64_t n) {
  if (n >= 1900 && n <= 2100) return n;
  // Ausserhalb dieser Tage laege das Jahr nicht zwischen 1950 und 2100; so rechnet
  // auch keine riesige Zahl ueber.
  if (n < ErsteTagesnummer || n > LetzteTagesnummer) return std::nullopt;
  return intern::kalendertag(n - TagesnummerNull).jahr;
}

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

// "3.5.12", "03-05-2012" nicht: ein- oder zweistellig, Trenner, ein- oder zweistellig,
// Trenner, genau zwei Ziffern am Ende.
std::optional<std::int64_t> jahr_aus_kurzdatum(std::string_view text) {
  std::size_t pos = 0;
  const auto ziffern = [&](std::size_t hoechstens) {
    std::size_t anzahl = 0;
    while (pos < text.size() && anzahl < hoechstens && ist_ziffer(text[pos])) {
      ++pos;
      ++anzahl;
    }
    return anzahl;
  };
  const auto trenner = [&] {
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '.' || text[pos] == '/')) {
      ++pos;
      return true;
    }
    return false;
  };
  if (ziffern(2) == 0 || !trenner() || ziffern(2) == 0 || !trenner()) return std::nullopt;
  const std::size_t jahr_anfang = pos;
  if (ziffern(2) != 2 || pos != text.size()) return std::nullopt;
  const int jj = (text[jahr_anfang] - '0') * 10 + (text[jahr_anfang + 1] - '0');
  return jj < 31 ? 2000 + jj : 1900 + jj;
}

std::optional<std::int64_t> jahr_aus_text(std::string_view roh) {
  const std::string_view text = textregeln::trimme(roh);
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    if (!ist_ziffer(text[i])) {
      ++i;
      continue;
    }
    std::size_t ende = i;
    while (ende < text.size() && ende - i < 4 && ist_ziffer(text[ende])) ++ende;
    if (ende - i == 4) {
      const int jahr = (text[i] - '0') * 1000 + (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 +
                       (text[i + 3] - '0');
      if (jahr >= 1900 && jahr <= 2100) return jahr;
    }
    i = ende;
  }
  return jahr_aus_kurzdatum(text);
}

// Fuer die Behinderungsklasse faellt jeder Leerraum weg, auch die Informationstrenner
// U+001C bis U+001F.
std::string ohne_leerraum(std::string_view text) {
  std::string ergebnis;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t anfang = pos;
    const char32_t zeichen = textregeln::naechstes_zeichen(text, pos);
    if ((zeichen >= 0x1C && zeichen <= 0x1F) || textregeln::ist_leerraum(zeichen)) continue;
    ergebnis.append(text.substr(anfang, pos - anfang));
  }
  return ergebnis;
}

std::int64_t alter(std::int64_t bezugsjahr, std::int64_t geburtsjahr) {
  std::int64_t differenz = 0;
  if (__builtin_sub_overflow(bezugsjahr, geburtsjahr, &differenz)) {
    // Nur bei einem absurden Bezugsjahr: ein Alter, das sicher ausserhalb liegt.
    return bezugsjahr < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return differenz;
}

std::string in_anfuehrung(std::string_view text) { return "„" + std::string(text) + "“"; }

}  // namespace

std::string_view text(Importfeld feld) { return Feldtexte[static_cast<std::size_t>(feld)]; }

std::optional<Importfeld> importfeld_aus_text(std::string_view text) {
  for (std::size_t i = 0; i < Feldtexte.size(); ++i) {
    if (Feldtexte[i] == text) return static_cast<Importfeld>(i);
  }
  return std::nullopt;
}

std::optional<Importfeld> spalte_zuordnen(std::string_view kopftext) {
  const std::string klein = textregeln::kleinschreibung(textregeln::trimme(kopftext));
  std::string_view rest = klein;
  if (rest.starts_with("schueler_")) rest.remove_prefix(9);
  if (rest.starts_with("klassen_")) rest.remove_prefix(8);
  for (const auto& [name, feld] : Spaltennamen) {
    if (name == rest) return feld;
  }
  return std::nullopt;
}

std::string gesuchte_kopftexte(Importfeld feld, Importquelle quelle) {
  static constexpr std::array<std::string_view, 7> Anzeigenamen{
      "Vorname", "Nachname", "Klasse", "Geschlecht", "Geburtsjahr", "Geburtsdatum", "Behinderungsklasse"};
  std::vector<std::string_view> namen;
  if (quelle == Importquelle::Text) {
    for (const auto& [name, f] : Spaltennamen) {
      if (f == feld) namen.push_back(name);
    }
  } else {
    for (const auto& [suchtext, f] : Kopfsuchtexte) {
      if (f == feld) namen.push_back(suchtext);
    }
  }
  std::string text = std::string(Anzeigenamen[static_cast<std::size_t>(feld)]) + ": ";
  if (quelle == Importquelle::Tabelle) text += "eine Überschrift mit ";
  for (std::size_t i = 0; i < namen.size(); ++i) {
    if (i > 0) text += i + 1 == namen.size() ? " oder " : ", ";
    text += in_anfuehrung(namen[i]);
  }
  return text;
}

std::string kopfzeilen_hinweis(const std::vector<std::string>& kopftexte, Importquelle quelle) {
  static constexpr std::array<std::pair<char, std::string_view>, 3> Trenner{
      {{'\t', "Tabulatoren"}, {';', "„;“"}, {',', "„,“"}}};
  if (quelle == Importquelle::Tabelle && kopftexte.size() == 1) {
    for (const auto& [zeichen, name] : Trenner) {
      if (kopftexte.front().find(zeichen) == std::string::npos) continue;
      return "Die ganze erste Zeile steht in einer einzigen Spalte, durch " + std::string(name) +
             " getrennt: So sieht eine CSV-Liste aus, die eine Tabellenkalkulation ohne Aufteilen in Spalten "
             "geöffnet hat. Bitte die Liste als CSV-Datei speichern und diese hochladen, oder die Spalte in der "
             "Tabellenkalkulation aufteilen (zum Beispiel mit „Text in Spalten“) und die Datei erneut hochladen.";
    }
  }
  return "Die Spaltenüberschriften müssen in der ersten Zeile stehen; steht darüber ein Titel, bitte diese Zeile "
         "löschen und die Datei erneut hochladen.";
}

Spaltenvorschlaege zuordnungen_vorschlagen(const Tabellenzeile& kopf) {
  Spaltenvorschlaege vorschlaege;
  // Leere Zellen enthalten keinen Suchtext; es genuegt, die gespeicherten anzusehen.
  for (const auto& [spalte, zelle] : kopf.gespeichert()) {
    const std::string kopftext = textregeln::kleinschreibung(zelle_als_eingabetext(zelle));
    for (const auto& [suchtext, feld] : Kopfsuchtexte) {
      const bool vergeben = std::ranges::any_of(vorschlaege, [f = feld](const auto& v) { return v.second == f; });
      if (vergeben || kopftext.find(suchtext) == std::string::npos) continue;
      vorschlaege.emplace_back(spalte, feld);
      break;
    }
  }
  return vorschlaege;
}

std::vector<Importfeld> fehlende_pflichtspalten(const Spaltenzuordnung& zuordnung) {
  return fehlende(zuordnung, [](const auto& paar) { return importfeld_aus_text(paar.second); });
}

std::vector<Importfeld> fehlende_pflichtspalten(const Spaltenvorschlaege& vorschlaege) {
  return fehlende(vorschlaege, [](const auto& paar) { return std::optional(paar.second); });
}

Datensatz datensatz_umschluesseln(const Datensatz& satz, const Spaltenzuordnung& zuordnung) {
  Datensatz nach_feld;
  for (const auto& [kopftext, wert] : satz) {
    const auto it = std::ranges::find(zuordnung, kopftext, &Spaltenzuordnung::value_type::first);
    if (it == zuordnung.end()) continue;
    datensatz_setzen(nach_feld, it->second, wert);
  }
  return nach_feld;
}

std::string feldtext(const Datensatz& nach_feld, Importfeld feld) {
  const auto it = std::ranges::find(nach_feld, text(feld), &Datensatz::value_type::first);
  if (it == nach_feld.end() || !it->second) return {};
  return getrimmt(*it->second);
}

Zellwert geburtsangabe_waehlen(const Datensatz& nach_feld) {
  const auto wert = [&](Importfeld feld) -> const std::optional<std::string>* {
    const auto it = std::ranges::find(nach_feld, text(feld), &Datensatz::value_type::first);
    return it == nach_feld.end() ? nullptr : &it->second;
  };
  const auto* jahr = wert(Importfeld::geburtsjahr);
  if (jahr != nullptr && *jahr && !(*jahr)->empty()) return zelle::Text{**jahr};
  const auto* datum = wert(Importfeld::geburtsdatum);
  if (datum != nullptr && *datum) return zelle::Text{**datum};
  return zelle::Leer{};
}

Zellwert zelle_nach_feld(const Tabellenzeile& zeile, const Spaltenvorschlaege& vorschlaege, Importfeld feld) {
  const auto it = std::ranges::find(vorschlaege, feld, &Spaltenvorschlaege::value_type::second);
  if (it == vorschlaege.end() || it->first >= zeile.laenge()) return zelle::Text{};
  const Zellwert& zelle = zeile[it->first];
  if (std::holds_alternative<zelle::Leer>(zelle)) return zelle::Text{};
  return zelle;
}

std::string feldtext_aus_zeile(const Tabellenzeile& zeile, const Spaltenvorschlaege& vorschlaege, Importfeld feld) {
  return getrimmt(zelle_als_text(zelle_nach_feld(zeile, vorschlaege, feld)));
}

std::string feldtext_aus_zellen(const Feldzeile& zeile, Importfeld feld) {
  const auto it = std::ranges::find(zeile, feld, &Feldzeile::value_type::first);
  if (it == zeile.end()) return {};
  return zelle_als_eingabetext(it->second);
}

// ---------------------------------------------------------------- Zeilen

std::size_t IdentitaetHash::operator()(const Identitaet& identitaet) const {
  std::size_t h = std::hash<std::string>{}(identitaet.vorname);
  const auto mische = [&h](std::size_t wert) { h ^= wert + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mische(std::hash<std::string>{}(identitaet.nachname));
  mische(std::hash<std::string>{}(identitaet.klasse));
  mische(std::hash<std::int64_t>{}(identitaet.geburtsjahr));
  return h;
}

Identitaet identitaet(const ImportSchueler& schueler) {
  return {schueler.vorname, schueler.nachname, schueler.klasse, schueler.geburtsjahr};
}

GeschlechtErkennung erkenne_geschlecht(std::string_view eingabe) {
  const std::string text = textregeln::kleinschreibung(textregeln::trimme(eingabe));
  GeschlechtErkennung erkennung;
  if (text.empty()) return erkennung;
  if (text.front() == 'd') {
    erkennung.divers = true;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      if (text[i] != '(' || text[i + 2] != ')') continue;
      if (text[i + 1] == 'w') erkennung.geschlecht = Geschlecht::weiblich;
      if (text[i + 1] == 'm') erkennung.geschlecht = Geschlecht::maennlich;
      if (erkennung.geschlecht) return erkennung;
    }
    erkennung.divers_ohne_angabe = true;
    return erkennung;
  }
  const std::string_view vor_klammer = textregeln::trimme(std::string_view(text).substr(0, text.find('(')));
  if (vor_klammer == "m" || vor_klammer == "junge" || vor_klammer == "männlich") {
    erkennung.geschlecht = Geschlecht::maennlich;
  } else if (vor_klammer == "w" || vor_klammer == "weiblich" || vor_klammer == "mädchen") {
    erkennung.geschlecht = Geschlecht::weiblich;
  }
  return erkennung;
}

std::optional<std::int64_t> jahr_aus_zelle(const Zellwert& wert) {
  if (const auto* g = std::get_if<zelle::Ganzzahl>(&wert)) return jahr_aus_ganzzahl(g->wert);
  if (const auto* z = std::get_if<zelle::Zahl>(&wert)) {
    // Erst pruefen, dann umwandeln: eine Gleitkommazahl ausserhalb des int64 waere undefiniert.
    if (!std::isfinite(z->wert) || std::fabs(z->wert) >= 9e18) return std::nullopt;
    return jahr_aus_ganzzahl(static_cast<std::int64_t>(z->wert));
  }
  if (const auto* d = std::get_if<zelle::Datum>(&wert)) {
    if (d->jahr >= 1900 && d->jahr <= 2100) return d->jahr;
    return std::nullopt;
  }
  if (const auto* t = std::get_if<zelle::Text>(&wert)) return jahr_aus_text(t->wert);
  return std::nullopt;
}

bool name_mit_fragezeichen(std::string_view vorname, std::string_view nachname) {
  return vorname.find('?') != std::string_view::npos || nachname.find('?') != std::string_view::npos;
}

std::string gruende_verbinden(const std::vector<std::string>& gruende) {
  std::string text;
  for (const auto& grund : gruende) {
    if (!text.empty()) text += "; ";
    text += grund;
  }
  return text;
}

std::vector<std::string> pruefe_importzeile(Pflichtangaben angaben, std::optional<Geschlecht> geschlecht,
                                            std::optional<std::int64_t> geburtsjahr,
                                            const Zellwert& geschlecht_zelle, const Zellwert& geburt_zelle,
                                            std::int64_t bezugsjahr) {
  std::vector<std::string> gruende;
  const std::tuple<Namensfeld, std::string_view, std::string_view> namen[] = {
      {Namensfeld::vorname, angaben.vorname, "Vorname fehlt"},
      {Namensfeld::nachname, angaben.nachname, "Nachname fehlt"},
      {Namensfeld::klasse, angaben.klasse, "Klasse fehlt"},
  };
  for (const auto& [feld, wert, fehlt] : namen) {
    if (auto grund = namensfeld_pruefen(feld, wert, fehlt)) gruende.push_back(std::move(*grund));
  }
  if (!geschlecht) {
    const std::string eingabe = zelle_als_meldungstext(geschlecht_zelle);
    gruende.push_back(eingabe.empty() ? std::string("Geschlecht fehlt")
                                      : "Geschlecht nicht erkannt (Wert: " + in_anfuehrung(gekuerzt(eingabe, ZitatHoechstzeichen)) + ")");
  }
  if (geburtsjahr) {
    const std::int64_t jahre = alter(bezugsjahr, *geburtsjahr);
    if (jahre < JuengstesAlter || jahre > AeltestesAlter) {
      gruende.push_back("Geburtsjahr unplausibel (Wert: " + in_anfuehrung(std::to_string(*geburtsjahr)) +
                        ", ergibt Alter " + std::to_string(jahre) + ") - bitte prüfen");
    }
  } else {
    const std::string eingabe = zelle_als_meldungstext(geburt_zelle);
    gruende.push_back(eingabe.empty() ? std::string("Geburtsjahr/-datum fehlt")
                                      : "Geburtsjahr/-datum nicht erkannt (Wert: " +
                                                          in_anfuehrung(gekuerzt(eingabe, ZitatHoechstzeichen)) + ")");
  }
  return gruende;
}

AbgelehnteZeile problemzeile_bilden(std::int64_t zeile, std::string vorname, std::string nachname,
                                    std::string klasse, const Zellwert& geschlecht_zelle,
                                    const Zellwert& geburt_zelle, std::string grund) {
  std::string geschlecht = zelle_als_meldungstext(geschlecht_zelle);
  const bool divers = erkenne_geschlecht(geschlecht).divers;
  return {zeile,
          anzeigetext(Namensfeld::vorname, std::move(vorname)),
          anzeigetext(Namensfeld::nachname, std::move(nachname)),
          anzeigetext(Namensfeld::klasse, std::move(klasse)),
          gekuerzt(std::move(geschlecht), ZitatHoechstzeichen),
          gekuerzt(zelle_als_meldungstext(geburt_zelle), ZitatHoechstzeichen),
          std::move(grund),
          jahr_aus_zelle(geburt_zelle),
          divers,
          std::nullopt};
}

std::optional<std::uint8_t> behinderungsklasse_lesen(ImportErgebnis& ergebnis, std::int64_t zeile,
                                                    std::string_view vorname, std::string_view nachname,
                                                    const Zellwert& zelle) {
  const std::string eingabe = zelle_als_eingabetext(zelle);
  if (eingabe.empty()) return std::nullopt;
  auto klasse = behinderungsklasse_index(textregeln::grossschreibung(ohne_leerraum(eingabe)));
  if (!klasse) {
    ergebnis.behinderungsklasse_unklar.push_back(
        "Zeile " + std::to_string(zeile) + " (" + std::string(vorname) + " " + std::string(nachname) +
        "): " + in_anfuehrung(zelle_als_meldungstext(zelle)) +
        " nicht erkannt, keine Behinderungsklasse zugeordnet - bitte ggf. in der Teilnehmerverwaltung nachtragen.");
  }
  return klasse;
}

std::optional<ImportSchueler> zeilen_klassifizieren(ImportErgebnis& ergebnis, const Importzeile& zeile,
                                                    const Geschlechtswahl& geschlechter, std::int64_t bezugsjahr) {
  const GeschlechtErkennung erkennung = erkenne_geschlecht(zelle_als_text(zeile.geschlecht));
  std::optional<Geschlecht> geschlecht = erkennung.geschlecht;
  bool divers = erkennung.divers;
  if (erkennung.divers_ohne_angabe) {
    if (const auto wahl = geschlechter.find(zeile.zeile); wahl != geschlechter.end()) {
      geschlecht = wahl->second == "m"   ? std::optional(Geschlecht::maennlich)
                   : wahl->second == "w" ? std::optional(Geschlecht::weiblich)
                                         : std::nullopt;
      divers = false;
    }
  }
  const std::optional<std::int64_t> geburtsjahr = jahr_aus_zelle(zeile.geburt);

  const std::optional<std::uint8_t> behinderungsklasse =
      behinderungsklasse_lesen(ergebnis, zeile.zeile, anzeigetext(Namensfeld::vorname, zeile.vorname),
                               anzeigetext(Namensfeld::nachname, zeile.nachname), zeile.behinderung);

  const auto gruende =
      pruefe_importzeile({.vorname = zeile.vorname, .nachname = zeile.nachname, .klasse = zeile.klasse}, geschlecht,
                         geburtsjahr, zeile.geschlecht, zeile.geburt, bezugsjahr);
  if (!gruende.empty() || !geschlecht || !geburtsjahr) {
    ergebnis.fehlgeschlagene_zeilen.push_back(problemzeile_bilden(zeile.zeile, zeile.vorname, zeile.nachname,
                                                                  zeile.klasse, zeile.geschlecht, zeile.geburt,
                                                                  gruende_verbinden(gruende)));
    ergebnis.fehlgeschlagene_zeilen.back().behinderungsklasse = behinderungsklasse;
    return std::nullopt;
  }
  return ImportSchueler{zeile.vorname, zeile.nachname, zeile.klasse, *geburtsjahr,
                        *geschlecht,   divers,         behinderungsklasse};
}

std::expected<ImportSchueler, std::vector<std::string>> korrekturzeile_pruefen(const Korrekturzeile& korrektur,
                                                                               std::int64_t bezugsjahr) {
  std::string vorname = getrimmt(korrektur.vorname);
  std::string nachname = getrimmt(korrektur.nachname);
  std::string klasse = getrimmt(korrektur.klasse);
  const GeschlechtErkennung erkennung = erkenne_geschlecht(korrektur.geschlecht);
  const Zellwert geburt = zelle::Text{korrektur.geburtsdatum};
  const std::optional<std::int64_t> geburtsjahr = jahr_aus_zelle(geburt);
  auto gruende = pruefe_importzeile({.vorname = vorname, .nachname = nachname, .klasse = klasse},
                                    erkennung.geschlecht, geburtsjahr, zelle::Text{korrektur.geschlecht}, geburt,
                                    bezugsjahr);
  if (!gruende.empty() || !erkennung.geschlecht || !geburtsjahr) return std::unexpected(std::move(gruende));
  return ImportSchueler{std::move(vorname), std::move(nachname), std::move(klasse), *geburtsjahr,
                        *erkennung.geschlecht, erkennung.divers, std::nullopt};
}

std::optional<ImportSchueler> korrekturzeile_uebernehmen(ImportErgebnis& ergebnis, std::int64_t zeile,
                                                         const Korrekturzeile& korrektur, std::int64_t bezugsjahr) {
  auto geprueft = korrekturzeile_pruefen(korrektur, bezugsjahr);
  if (geprueft) return std::move(*geprueft);
  ergebnis.fehlgeschlagene_zeilen.push_back(problemzeile_bilden(
      zeile, getrimmt(korrektur.vorname), getrimmt(korrektur.nachname), getrimmt(korrektur.klasse),
      zelle::Text{korrektur.geschlecht}, zelle::Text{korrektur.geburtsdatum}, gruende_verbinden(geprueft.error())));
  return std::nullopt;
}

void importliste_bilden(ImportErgebnis& ergebnis, std::vector<ImportSchueler>& liste, Identitaeten& bekannte,
                        ImportSchueler schueler) {
  if (!bekannte.insert(identitaet(schueler)).second) {
    ++ergebnis.uebersprungen;
    return;
  }
  ++ergebnis.importiert;
  liste.push_back(std::move(schueler));
}

}  // namespace kadu_kern
