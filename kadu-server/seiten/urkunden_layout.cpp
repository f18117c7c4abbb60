/*
 * Serves the editor for certificate layouts and the preview that follows it. A submitted form is
 * parsed, laid over the stored layout by layout_formular_lesen and then either written to the JSON
 * file or only reported to the shared preview state in seite.zustand().vorschau. Readers of the
 * preview values get the reported layout while there is one and the stored file otherwise, so
 * saving, resetting and opening the editor discard the reported one. Stamp and signature images
 * travel in the same form but are stored as files of their own.
 */
#include "kadu-server/seiten/urkunden_layout.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-daten/urkunden/urkunden.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-pdf/probedruck.hpp"
#include "kadu-pdf/schriftarten.hpp"
#include "kadu-pdf/urkunden_pdf.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

namespace fs = std::filesystem;
using kadu_daten::JsonWert;
using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

// Zwei Bilder an der Grenze von 5 MiB und die Felder des Formulars.
constexpr std::uint64_t EditorKoerpergrenze = 12ull * 1024 * 1024;
// Der Abstand der Zeile mit Veranstalter und Datum zu den Seitenraendern.
constexpr std::int64_t VeranstalterDatumRandMm = 10;

constexpr std::string_view UnvollstaendigText = "Nicht gespeichert: Die Anfrage war zu groß oder unvollständig.";

// Names one checkbox of the form by element and property; together with a certificate type it
// gives the field name "typ__element__eigenschaft".
struct Schalter {
  std::string_view element;
  std::string_view eigenschaft;
};
// Both passes over the form use this table: felder_setzen skips these names and schalter_setzen
// sets them. A checkbox missing here would be treated as a number field, and leaving it unticked
// would no longer switch it off.
constexpr Schalter SchalterFelder[] = {
    {"schulstempel", "aktiv"}, {"unterschrift", "aktiv"}, {"klasse", "aktiv"},
    {"leistungen", "aktiv"},   {"leistungen", "alle"},
};

bool ist_schalter(std::string_view element, std::string_view eigenschaft) {
  for (const auto& s : SchalterFelder) {
    if (s.element == element && s.eigenschaft == eigenschaft) return true;
  }
  return false;
}

// The name is the key in the page and preview data and also the prefix of the form fields, as in
// "schulstempel_datei" and "schulstempel_entfernen". The display name appears in messages to the
// user.
struct Bildfeldangabe {
  kadu_daten::Bildfeld feld;
  std::string_view name;
  std::string_view anzeigename;
};
constexpr Bildfeldangabe Bildfelder[] = {
    {kadu_daten::Bildfeld::Schulstempel, "schulstempel", "Schulstempel"},
    {kadu_daten::Bildfeld::Unterschrift, "unterschrift", "Unterschrift"},
};

// Zerlegt an jedem "__", von links, ohne Ueberlappung.
std::vector<std::string_view> namensteile(std::string_view name) {
  // "a__b__c" gives a, b and c; "a___b" gives a and _b, because the search resumes right after the
  // first two underscores. A name without a separator, even an empty one, gives one part. The
  // parts are views into the name and must not outlive it.
  std::vector<std::string_view> teile;
  std::size_t start = 0;
  for (;;) {
    const std::size_t trenner = name.find("__", start);
    if (trenner == std::string_view::npos) {
      teile.push_back(name.substr(start));
      return teile;
    }
    teile.push_back(name.substr(start, trenner - start));
    start = trenner + 2;
  }
}

// Vorzeichen, Ziffern, Punkt mit Nachkommastellen, Exponent; sonst nichts.
bool ist_dezimalzahl(std::string_view text) {
  std::size_t i = 0;
  auto ziffern = [&] {
    const std::size_t anfang = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - anfang;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Digits before and after the point are counted together, so "5." and ".5" pass while "." or a
  // lone sign fails.
  std::size_t stellen = ziffern();
  if (i < text.size() && text[i] == '.') {
    ++i;
    stellen += ziffern();
  }
  if (stellen == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent needs at least one digit of its own: "1e" and "1e+" are refused.
    if (ziffern() == 0) return false;
  }
  // Anything left over refuses the whole text, for example "10mm" or the second point in "1.5.0".
  return i == text.size();
}

// " 1_0,5 " wird 10.5, "12,0" die Ganzzahl 12; Unendliches und Unlesbares nichts.
std::optional<JsonWert> zahl_aus_feld(std::string_view roh) {
  std::string text;
  for (char c : textregeln::trimme(roh)) {
    // Underscores vanish wherever they stand and each comma becomes a point. "1_0,5" thus turns
    // into "10.5", while "1.000,5" turns into "1.000.5" and is refused below.
    if (c == '_') continue;
    text += c == ',' ? '.' : c;
  }
  if (!ist_dezimalzahl(text)) return std::nullopt;
  std::string_view ziffern = text;
  // std::from_chars accepts a leading minus but no plus. Reading front() is allowed here because
  // ist_dezimalzahl has already demanded at least one digit.
  if (ziffern.front() == '+') ziffern.remove_prefix(1);
  double wert = 0;
  const auto [ende, fehler] = std::from_chars(ziffern.data(), ziffern.data() + ziffern.size(), wert);
  // The form check does not limit the size: "1e999" is well formed but out of range for a double
  // and yields nothing here.
  if (fehler != std::errc() || ende != ziffern.data() + ziffern.size() || !std::isfinite(wert)) return std::nullopt;
  // Unter 9e18 passt jede ganze Zahl sicher in int64.
  if (std::trunc(wert) == wert && std::fabs(wert) < 9e18) return JsonWert(static_cast<std::int64_t>(wert));
  return JsonWert(wert);
}

// Entfernt ein Mitglied; war es nicht das letzte, rueckt das letzte an seine Stelle.
void entfernen_mit_tausch(JsonWert& objekt, std::string_view schluessel) {
  // Removing b from {a, b, c, d} gives {a, d, c}. An unknown key leaves the object unchanged.
  const auto weg = objekt.find(schluessel);
  if (weg == objekt.end()) return;
  // The key was found, so the object has at least one member and std::prev is valid.
  const auto letztes = std::prev(objekt.end());
  JsonWert neu = JsonWert::object();
  for (auto it = objekt.begin(); it != objekt.end(); ++it) {
    // The last member is skipped at its old place. This test must come before the next one: if the
    // member to remove is itself the last, it is simply dropped and nothing moves up.
    if (it == letztes) continue;
    if (it == weg) {
      neu[letztes.key()] = std::move(letztes.value());
    } else {
      neu[it.key()] = std::move(it.value());
    }
  }
  objekt = std::move(neu);
}

// Takes over the number fields named "typ__element__eigenschaft". A field can change only elements
// the layout already has; it creates neither types nor elements.
void felder_setzen(JsonWert& layout, const Formularpaare& felder) {
  std::set<std::string_view> gesehen;
  for (const auto& [name, wert] : felder) {
    // The first field of a name wins, even if its value turns out to be unreadable; later ones
    // with the same name are ignored.
    if (!gesehen.insert(name).second) continue;
    const auto teile = namensteile(name);
    // Other fields of the form, such as "aktion" or "schriftart", do not have three parts and drop
    // out here. Switches are left to schalter_setzen, which stores true or false instead of a
    // number.
    if (teile.size() != 3 || ist_schalter(teile[1], teile[2])) continue;
    const auto typ = layout.find(teile[0]);
    if (typ == layout.end() || !typ->is_object()) continue;
    const auto element = typ->find(teile[1]);
    if (element == typ->end() || !element->is_object()) continue;
    // Empty or unreadable input keeps the value already in the layout.
    if (auto zahl = zahl_aus_feld(wert)) (*element)[std::string(teile[2])] = std::move(*zahl);
  }
}

// Ein Kaestchen, das nicht angekreuzt ist, sendet der Browser nicht: jeder Schalter
// ohne Feld ist aus, in jedem Typ.
void schalter_setzen(JsonWert& layout, const Formularpaare& felder) {
  // The set holds views into felder, which outlives it. Only the presence of a name counts, its
  // value is not looked at.
  std::set<std::string_view> gesendet;
  for (const auto& [name, wert] : felder) gesendet.insert(name);
  for (auto& [schluessel, typ] : layout.items()) {
    if (!typ.is_object()) continue;
    for (const auto& s : SchalterFelder) {
      const auto element = typ.find(s.element);
      // A type without this element gets no switch, so the form cannot add elements here either.
      if (element == typ.end() || !element->is_object()) continue;
      const std::string feldname = schluessel + "__" + std::string(s.element) + "__" + std::string(s.eigenschaft);
      (*element)[std::string(s.eigenschaft)] = gesendet.contains(feldname);
    }
  }
}

// A missing or unknown font leaves the layout as it was. Choosing the first entry of SCHRIFTARTEN
// removes the key instead of storing it, so the order of that table decides which font is
// expressed by a missing key.
void schrift_setzen(JsonWert& layout, const Formularpaare& felder) {
  const std::string* schrift = erster_wert(felder, "schriftart");
  if (schrift == nullptr || !kadu_pdf::schriftart_gueltig(*schrift)) return;
  if (*schrift == kadu_pdf::SCHRIFTARTEN[0].id) {
    entfernen_mit_tausch(layout, "schriftart");
  } else {
    layout["schriftart"] = *schrift;
  }
}

// Each entry is a pair of id and display name, in the order of the table.
Wert schriftarten_liste() {
  Liste liste;
  for (const auto& s : kadu_pdf::SCHRIFTARTEN) liste.push_back(Wert(Liste{Wert(s.id), Wert(s.anzeigename)}));
  return Wert(std::move(liste));
}

// Ein Fehlen ist schon entfernt; jede andere Ursache meldet der Fehler.
kadu_daten::Ergebnis<void> datei_entfernen(const fs::path& pfad) {
  if (::unlink(pfad.c_str()) == 0 || errno == ENOENT) return {};
  return kadu_daten::fehler(kadu_daten::DatenFehler::datei_errno(errno, pfad));
}

// Die Seite "Urkunden-Positionen" mit dem gespeicherten Layout und den Bildern.
Antwort layout_seite(Seite& seite, bool gespeichert) {
  // Reads layout and images from disk each time, so after a refused save the page shows what is
  // stored and not what was sent.
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  const JsonWert layout = kadu_daten::lade_urkunden_layout((*veranstaltung)->pfade.urkunden_layout);
  Abbildung anzeigenamen;
  Abbildung vorschauen;
  for (const auto& b : Bildfelder) {
    auto vorschau = kadu_daten::bild_vorschau_base64((*veranstaltung)->pfade, b.feld);
    anzeigenamen.setze(b.name, Wert(b.anzeigename));
    // The key is set even without an image, so the template finds an entry for each image field.
    vorschauen.setze(b.name, vorschau ? Wert(std::move(*vorschau)) : Wert::keins());
  }
  return seite.rendere("urkunden_layout.html",
                       {
                           {"layout", json_als_wert(layout)},
                           {"urkundentypen", urkundentypen_liste()},
                           {"bildfeld_anzeigenamen", Wert(std::move(anzeigenamen))},
                           {"bild_vorschauen", Wert(std::move(vorschauen))},
                           {"gespeichert", Wert(gespeichert)},
                           {"schriftarten", schriftarten_liste()},
                           {"aktuelle_schriftart", Wert(kadu_pdf::schriftart_aus_layout(layout))},
                           {"veranstalter_datum_rand_mm", Wert(VeranstalterDatumRandMm)},
                           {"version", Wert(programmversion())},
                       });
}

// Browsers send a file field without a chosen file as a part with an empty file name; such a part
// does not count as an upload. The result points into formular and is valid only as long as it
// lives.
const Formulardatei* erste_datei(const Formulardaten& formular, const std::string& feldname) {
  for (const auto& datei : formular.dateien) {
    if (datei.feldname == feldname && !datei.dateiname.empty()) return &datei;
  }
  return nullptr;
}

// Stempel und Unterschrift aus dem Formular: eine Datei gewinnt vor "_entfernen".
// Jede Ablehnung steht als Meldung auf der Seite; das Layout wird trotzdem gespeichert.
std::optional<Antwort> bilder_aus_formular(Seite& seite, const Formulardaten& formular) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  for (const auto& b : Bildfelder) {
    const fs::path pfad = kadu_daten::bildfeld_pfad((*veranstaltung)->pfade, b.feld);
    // Stays a success if the form brings neither a file nor a removal for this field, so no
    // message appears.
    kadu_daten::BildErgebnis<void> ergebnis;
    if (const Formulardatei* datei = erste_datei(formular, std::string(b.name) + "_datei")) {
      ergebnis = kadu_daten::bild_normalisieren(pfad, datei->inhalt);
    } else if (const std::string* entfernen = erster_wert(formular.felder, std::string(b.name) + "_entfernen");
               entfernen != nullptr && *entfernen == "1") {
      ergebnis = kadu_daten::bilddatei_entfernen(pfad);
    }
    // The loop goes on after a refusal, so a bad stamp does not keep a good signature from being
    // stored.
    if (!ergebnis) seite.flash("error", std::string(b.anzeigename) + ": " + ergebnis.error().text());
  }
  return std::nullopt;
}

// Festgeschrieben gilt das neue Layout schon: die Vorschau zeigt es, auch wenn die Seite
// sagt, dass es nicht sicher auf der Platte steht.
Antwort nicht_gesichert(Seite& seite, const kadu_daten::DatenFehler& fehler) {
  if (fehler.festgeschrieben()) seite.zustand().vorschau.zuruecksetzen();
  return seite.fehler(fehler);
}

// Saves or resets the layout, depending on "aktion". Until the form has proved complete, neither a
// file nor the preview state is touched.
Antwort layout_speichern(Seite& seite) {
  const Formulardaten formular = multipart_lesen(seite.anfrage());
  // Was hinter dem ersten unvollstaendigen Teil kam, fehlt, auch "aktion" und die
  // Schalter: gespeichert wuerde sonst ein anderes Layout als das gesendete.
  if (!formular.vollstaendig) {
    seite.flash("error", std::string(UnvollstaendigText));
    return layout_seite(seite, false);
  }
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  const fs::path& pfad = (*veranstaltung)->pfade.urkunden_layout;

  bool gespeichert = true;
  const std::string* aktion = erster_wert(formular.felder, "aktion");
  // A reset deletes only the layout file. Images and other fields sent along are not evaluated.
  if (aktion != nullptr && *aktion == "zuruecksetzen") {
    if (auto entfernt = datei_entfernen(pfad); !entfernt) {
      // Errors of the storage medium end in an error page; other failures become a message on the
      // editor page, which then does not report success.
      if (betrifft_datentraeger(entfernt.error())) return nicht_gesichert(seite, entfernt.error());
      seite.flash("error", "Zurücksetzen fehlgeschlagen: " + entfernt.error().text());
      gespeichert = false;
    }
  } else {
    if (auto abbruch = bilder_aus_formular(seite, formular)) return std::move(*abbruch);
    // The stored layout is the base, because the form may leave out fields or carry unreadable
    // numbers, and those keep their stored values.
    JsonWert layout = kadu_daten::lade_urkunden_layout(pfad);
    layout_formular_lesen(layout, formular.felder);
    if (auto geschrieben = kadu_daten::schreibe_json(pfad, layout); !geschrieben) {
      return nicht_gesichert(seite, geschrieben.error());
    }
  }
  // Comes after the file has been written or deleted: once the reported layout is gone, the
  // preview reads the file and must find the new state there.
  seite.zustand().vorschau.zuruecksetzen();
  return layout_seite(seite, gespeichert);
}

// GET zeigt die Seite (fuer alle Geraete), POST speichert (nur der Hauptrechner,
// das regelt die Zeile). Beide verwerfen das ungespeicherte Layout der Vorschau.
Antwort layout_bearbeiten(Seite& seite) {
  // Saving resets the preview itself, because whether that is right depends on how the save ended.
  if (seite.ist_post()) return layout_speichern(seite);
  seite.zustand().vorschau.zuruecksetzen();
  return layout_seite(seite, false);
}

// The overload with an error code does not throw; a missing or inaccessible path counts as no
// file.
bool ist_datei(const fs::path& pfad) {
  std::error_code ignoriert;
  return fs::is_regular_file(pfad, ignoriert);
}

Antwort vorschau_werte_lesen(Seite& seite, const kadu_daten::VeranstaltungsPfade& pfade) {
  // Read once, so that version, type and layout in the answer come from the same reading of the
  // state.
  const auto stand = seite.zustand().vorschau.lesen();
  const JsonWert layout = stand.layout ? *stand.layout : kadu_daten::lade_urkunden_layout(pfade.urkunden_layout);
  nlohmann::json bilder = nlohmann::json::object();
  // Images and templates are reported only as present or absent, not with their content.
  for (const auto& b : Bildfelder) bilder[std::string(b.name)] = ist_datei(kadu_daten::bildfeld_pfad(pfade, b.feld));
  nlohmann::json vorlagen = nlohmann::json::object();
  for (auto typ : kadu_kern::UrkundentypenZurAuswahl) {
    vorlagen[std::string(kadu_kern::id(typ))] = ist_datei(kadu_daten::vorlage_pfad(pfade, typ));
  }
  return json_antwort(200, nlohmann::json{
                               {"version", stand.version},
                               {"typ", stand.typ.empty() ? std::string(kadu_kern::id(kadu_kern::Urkundentyp::teilnahme))
                                                         : stand.typ},
                               {"layout", nlohmann::json(layout)},
                               {"schriftart", kadu_pdf::schriftart_aus_layout(layout)},
                               {"bilder", std::move(bilder)},
                               {"vorlagen", std::move(vorlagen)},
                           });
}

// GET: was die Vorschau zeichnen soll. POST: das Formular des Editors ueber dem
// gespeicherten Layout (nie ueber dem zuletzt gemeldeten) und der gezeigte Typ.
Antwort vorschau_werte(Seite& seite) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  const fs::path& layout_pfad = (*veranstaltung)->pfade.urkunden_layout;
  if (!seite.ist_post()) return vorschau_werte_lesen(seite, (*veranstaltung)->pfade);

  const Formulardaten formular = multipart_lesen(seite.anfrage());
  // Starting from the file keeps reports independent of each other: a number that is unreadable in
  // this form falls back to the stored value, not to one from an earlier report.
  JsonWert layout = kadu_daten::lade_urkunden_layout(layout_pfad);
  layout_formular_lesen(layout, formular.felder);
  const std::string* typ = erster_wert(formular.felder, "vorschau_typ");
  seite.zustand().vorschau.layout_melden(std::move(layout), typ != nullptr ? std::string_view(*typ) : "");
  return json_antwort(200, nlohmann::json{{"ok", true}});
}

// Supplies the frame and sample data of the preview. Only the font is taken from the stored layout
// here; the positions come from vorschau_werte.
Antwort vorschau_seite(Seite& seite) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return seite.fehler(veranstaltung.error());
  const JsonWert layout = kadu_daten::lade_urkunden_layout((*veranstaltung)->pfade.urkunden_layout);
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return seite.fehler(jahr.error());
  const std::string datum = kadu_daten::urkundendatum((*veranstaltung)->einstellungen, seite.zustand().datenablage);

  Liste beispiele;
  // Class and result lines come from sample 0 alone, while the loop below collects name and points
  // of each sample.
  const auto erstes = kadu_pdf::beispieldatensatz(0);
  for (std::uint64_t i = 0; i < kadu_pdf::Beispielanzahl; ++i) {
    auto b = kadu_pdf::beispieldatensatz(i);
    beispiele.push_back(Wert(Liste{Wert(std::move(b.vorname)), Wert(std::move(b.nachname)), Wert(b.punkte)}));
  }
  Liste relevant;
  for (const auto& zeile : erstes.leistungen) relevant.push_back(Wert(zeile));
  Liste alle;
  for (const auto& zeile : erstes.alle_leistungen) alle.push_back(Wert(zeile));

  return seite.rendere("zusatz/urkunden_vorschau.html",
                       {
                           {"urkundentypen", urkundentypen_liste()},
                           {"schriftarten", schriftarten_liste()},
                           {"aktuelle_schriftart", Wert(kadu_pdf::schriftart_aus_layout(layout))},
                           {"jahr_kurz", Wert(kadu_daten::jahr_kurz(*jahr))},
                           // Veranstalter und Datum der Urkunden dieser Veranstaltung, nicht die Vorgabe.
                           {"veranstalter_datum",
                            Wert(kadu_pdf::veranstalter_datum_zeile((*veranstaltung)->einstellungen.veranstalter, datum))},
                           {"beispiel_daten", Wert(std::move(beispiele))},
                           {"beispiel_klasse", Wert(erstes.klasse)},
                           {"beispiel_relevant", Wert(std::move(relevant))},
                           {"beispiel_alle", Wert(std::move(alle))},
                           {"version", Wert(programmversion())},
                       });
}

}  // namespace

// Saving and preview both go through here, so the same form leads to the same layout in both. The
// limiting step comes last because it has to see the numbers the form has just set.
void layout_formular_lesen(JsonWert& layout, const Formularpaare& felder) {
  if (layout.is_object()) {
    felder_setzen(layout, felder);
    schalter_setzen(layout, felder);
    schrift_setzen(layout, felder);
  }
  kadu_daten::veranstalter_datum_begrenzen(layout);
}

// Die Seite und die Vorschau stehen allen Geraeten offen; Speichern nur dem Hauptrechner.
std::vector<Route> urkunden_layout_routen() {
  // Of these handlers only layout_bearbeiten writes files; a POST to vorschau_werte changes
  // nothing but the preview state.
  return {
      {.endpunkt = "urkunden.urkunden_layout_bearbeiten",
       .regeln = {"/urkunden/layout"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechner,
       .koerpergrenze = EditorKoerpergrenze,
       .handler = layout_bearbeiten},
      {.endpunkt = "urkunden.urkunden_layout_vorschau",
       .regeln = {"/urkunden/layout/vorschau"},
       .methoden = {"GET"},
       .handler = vorschau_seite},
      {.endpunkt = "urkunden.urkunden_layout_vorschau_werte",
       .regeln = {"/urkunden/layout/vorschau-werte"},
       .methoden = {"GET", "POST"},
       .handler = vorschau_werte},
  };
}

}  // namespace kadu_server::seiten
