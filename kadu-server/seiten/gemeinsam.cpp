/*
 * Helpers shared by the page handlers: they read forms and autosave JSON, decide whether a
 * submission belongs to the open event, carry out an autosave and wrap values for templates. An
 * autosave takes two calls: autosave_eingabe checks the request and yields the input, then
 * autosave_beantworten takes the order the caller supplies, prepares and writes it, and answers.
 * Refusals found while reading travel as a finished Antwort on the error side of std::expected,
 * ready to be returned. No state is held here between requests; it comes in through Seite.
 */
#include "kadu-server/seiten/gemeinsam.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <variant>

#include <sys/stat.h>

#include <cerrno>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/notseiten.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// The limit is a variant, and the generic lambda hands the number to Wert in the type it is stored
// in. A missing limit becomes keins, not 0, which would be a limit of its own.
Wert grenze_wert(const std::optional<kadu_kern::Grenzwert>& grenze) {
  if (!grenze) return Wert::keins();
  return std::visit([](auto zahl) { return Wert(zahl); }, *grenze);
}

// Gives nullptr both for a missing key and for a value that is no object. A key holding null gives
// a valid pointer, so callers can tell the two apart. The pointer leads into objekt and must not
// outlive it.
const nlohmann::json* mitglied(const nlohmann::json& objekt, std::string_view name) {
  if (!objekt.is_object()) return nullptr;
  const auto wert = objekt.find(name);
  return wert == objekt.end() ? nullptr : &*wert;
}

// Text oder nicht gegeben (fehlend, null); jede andere Art macht die Anfrage ungueltig.
std::optional<std::string> text_oder_nichts(const nlohmann::json& objekt, std::string_view name, bool& lesbar) {
  const nlohmann::json* wert = mitglied(objekt, name);
  if (wert == nullptr || wert->is_null()) return std::nullopt;
  if (wert->is_string()) return wert->get<std::string>();
  // The flag is only ever lowered here, so a caller can pass the same one for many fields and
  // check it once at the end. It has to start as true.
  lesbar = false;
  return std::nullopt;
}

// Eine Ganzzahl oder der Text einer, oder nicht gegeben (fehlend, null); alles andere
// (auch eine Gleitkommazahl, ein Text wie "1e3") macht die Anfrage ungueltig.
std::optional<std::int64_t> ganzzahl_oder_nichts(const nlohmann::json& objekt, std::string_view name, bool& lesbar) {
  const nlohmann::json* wert = mitglied(objekt, name);
  if (wert == nullptr || wert->is_null()) return std::nullopt;
  std::optional<std::int64_t> zahl;
  // The type is checked first because json_als_ganzzahl is more lenient: it would turn 2.7 into 2
  // and true into 1. Here both leave zahl empty and so make the request invalid.
  if (wert->is_number_integer() || wert->is_number_unsigned() || wert->is_string()) zahl = json_als_ganzzahl(wert);
  if (!zahl) lesbar = false;
  return zahl;
}

}  // namespace

// A missing field and one holding only white space both give an empty string, so the caller needs
// just one check for "not filled in".
std::string formularfeld(const Formularpaare& paare, std::string_view name) {
  const std::string* wert = erster_wert(paare, name);
  return wert != nullptr ? std::string(textregeln::trimme(*wert)) : std::string();
}

// Has three outcomes: an empty optional when the request is no POST, the pairs when the form was
// read, and a finished error answer when reading failed. Callers must check the expected first and
// the optional second.
std::expected<std::optional<Formularpaare>, Antwort> formular_bei_post(const Seite& seite) {
  if (!seite.ist_post()) return std::optional<Formularpaare>();
  auto gelesen = seite.formular();
  if (!gelesen) return std::unexpected(std::move(gelesen.error()));
  return std::optional<Formularpaare>(std::move(*gelesen));
}

// Accepts application/json and any application type ending in +json, regardless of case and
// parameters. "Application/JSON; charset=utf-8" is cut at the semicolon, trimmed and lowered to
// "application/json" and passes; "text/json" does not.
bool ist_json_inhaltstyp(const std::string* inhaltstyp) {
  if (inhaltstyp == nullptr || inhaltstyp->empty()) return false;
  const bool sichtbar = std::all_of(inhaltstyp->begin(), inhaltstyp->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
  // A control character other than tab, or a byte beyond ASCII, rejects the whole header, even if
  // it stands in the parameters that are cut off below.
  if (!sichtbar) return false;
  const std::string typ =
      textregeln::ascii_klein(textregeln::trimme(std::string_view(*inhaltstyp).substr(0, inhaltstyp->find(';'))));
  return typ == "application/json" || (typ.starts_with("application/") && typ.ends_with("+json"));
}


// Wrong content type, byte order mark, unreadable JSON and a value that is no object all end in
// the same nullopt. autosave_eingabe answers each of them with the same 400.
std::optional<nlohmann::json> autosave_objekt(const Seite& seite) {
  if (!ist_json_inhaltstyp(seite.anfrage().kopf("content-type"))) return std::nullopt;
  // Eine Bytereihenfolgemarke ist kein JSON-Text, auch wenn der Leser sie duldet.
  if (seite.anfrage().koerper().starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto wert = seite.json();
  if (!wert || !wert->is_object()) return std::nullopt;
  return wert;
}

std::optional<std::int64_t> json_als_ganzzahl(const nlohmann::json* wert) {
  if (wert == nullptr) return std::nullopt;
  constexpr auto Groesste = std::numeric_limits<std::int64_t>::max();
  constexpr auto Kleinste = std::numeric_limits<std::int64_t>::min();
  switch (wert->type()) {
    case nlohmann::json::value_t::string: return textregeln::lies_ganzzahl(wert->get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer: return wert->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto zahl = wert->get<std::uint64_t>();
      // Numbers above the int64 range are capped instead of wrapping to negative:
      // 9223372036854775808 becomes 9223372036854775807.
      return zahl > static_cast<std::uint64_t>(Groesste) ? Groesste : static_cast<std::int64_t>(zahl);
    }
    case nlohmann::json::value_t::number_float: {
      // Ausserhalb von int64 waere die Umwandlung undefiniert: gekappt.
      const double zahl = wert->get<double>();
      // NaN fails every comparison, so without this line it would slip past both bounds into the
      // cast, which is undefined for it.
      if (std::isnan(zahl)) return 0;
      // The bound is 2^63 itself because a double can hold it exactly, whereas the largest int64,
      // one less, would be rounded up to it. With >= everything that reaches the cast fits.
      if (zahl >= 0x1p63) return Groesste;
      if (zahl <= -0x1p63) return Kleinste;
      return static_cast<std::int64_t>(zahl);
    }
    case nlohmann::json::value_t::boolean: return wert->get<bool>() ? 1 : 0;
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> teilnahme_id_aus_json(const nlohmann::json& objekt) {
  return json_als_ganzzahl(mitglied(objekt, "teilnahme_id"));
}

// Never fails itself: a field of the wrong type lowers werte_lesbar and reading goes on. That way
// the event id is available even for an invalid request, and autosave_eingabe can check the event
// before it looks at the flag.
AutosaveAnfrage lies_autosave_anfrage(const nlohmann::json& objekt) {
  AutosaveAnfrage anfrage;
  kadu_daten::AutosaveEingabe& eingabe = anfrage.eingabe;
  // Eine Zahl mit Nachkommastellen oder ein Wahrheitswert naennte eine andere Teilnahme
  // (893.5 waere 893, true die 1): ungueltig. Ein Text, der keine Zahl ist, nennt keine.
  if (const nlohmann::json* id = mitglied(objekt, "teilnahme_id");
      id != nullptr && (id->is_number_float() || id->is_boolean())) {
    anfrage.werte_lesbar = false;
  } else {
    eingabe.teilnahme_id = teilnahme_id_aus_json(objekt);
  }
  // An id that is not text is not marked invalid but compared by its JSON text, so the number 7
  // becomes "7". Null counts as not given.
  if (const nlohmann::json* id = mitglied(objekt, "veranstaltungs_id"); id != nullptr && !id->is_null()) {
    anfrage.veranstaltungs_id =
        id->is_string() ? id->get<std::string>() : kadu_daten::json_text(*id, kadu_daten::JsonForm{.eingerueckt = false});
  }
  eingabe.wert = text_oder_nichts(objekt, "wert", anfrage.werte_lesbar);
  eingabe.messmethode = text_oder_nichts(objekt, "messmethode", anfrage.werte_lesbar);
  // Assigned only if the key is present; otherwise the field keeps its default from
  // AutosaveEingabe. A null that was sent does go through the assignment.
  if (mitglied(objekt, "bisher") != nullptr) eingabe.bisher = text_oder_nichts(objekt, "bisher", anfrage.werte_lesbar);
  eingabe.aenderung = ganzzahl_oder_nichts(objekt, "aenderung", anfrage.werte_lesbar);
  eingabe.schueler_id = ganzzahl_oder_nichts(objekt, "schueler_id", anfrage.werte_lesbar);
  eingabe.disziplin_id = ganzzahl_oder_nichts(objekt, "disziplin_id", anfrage.werte_lesbar);
  return anfrage;
}

std::string andere_veranstaltung_text(std::string_view geoeffnet, std::string_view eigene) {
  return "Am Hauptrechner ist gerade „" + std::string(geoeffnet) + "“ geöffnet – der Wert bleibt hier und wird " +
         "gespeichert, sobald „" + std::string(eigene) + "“ wieder geöffnet ist.";
}

namespace {

// Die Veranstaltung liess sich nicht lesen: der Wert wartet auf dem Geraet und kommt wieder.
Antwort veranstaltung_nicht_lesbar(const kadu_daten::DatenFehler& fehler) {
  return mit_fehlerbericht(json_fehler(503, VeranstaltungNichtLesbarText), datenfehler_text(fehler));
}

// Ob der Ordner der Veranstaltung da ist; fehlt er (auch ein Teil des Pfads) oder kann
// es ihn nicht geben (ein Name laenger, als das Dateisystem zulaesst), nein. Laesst er
// sich nicht pruefen, ist das ein Fehler, nie ein "gibt es nicht".
kadu_daten::Ergebnis<bool> ordner_vorhanden(const std::filesystem::path& ordner) {
  // stat follows symbolic links, so a link to a directory counts as present. A plain file of that
  // name does not.
  struct stat angaben {};
  if (::stat(ordner.c_str(), &angaben) == 0) return S_ISDIR(angaben.st_mode);
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
  // Missing access rights, for example, end up here, so a folder that merely cannot be reached is
  // not taken for a deleted event.
  return std::unexpected(kadu_daten::DatenFehler::datei_errno(errno, ordner));
}

}  // namespace

// Sorts the id a page sent into three cases: the open event, another one that exists, or an
// unknown one. The default-constructed result stands for the open event. A storage failure is
// returned as an error and never as Unbekannt, because autosave_eingabe answers Unbekannt with a
// final refusal.
kadu_daten::Ergebnis<VeranstaltungDerSeite> veranstaltung_der_seite(
    Seite& seite, const std::optional<std::string>& veranstaltungs_id) {
  using Bezug = VeranstaltungDerSeite::Bezug;
  VeranstaltungDerSeite unbekannt;
  unbekannt.bezug = Bezug::Unbekannt;
  // A submission without an id, or with an empty one, is treated as belonging to the open event.
  if (!veranstaltungs_id || veranstaltungs_id->empty()) return VeranstaltungDerSeite{};
  // Einmal je Anfrage bestimmt.
  auto geoeffnet = seite.veranstaltung();
  if (!geoeffnet) return std::unexpected(std::move(geoeffnet.error()));
  if ((*geoeffnet)->id == *veranstaltungs_id) return VeranstaltungDerSeite{};
  auto eigene = kadu_daten::lade_veranstaltung(seite.zustand().datenablage, *veranstaltungs_id);
  if (!eigene) {
    // Eine Id, die keine sein kann, ist keine Veranstaltung; alles andere ein Fehler des Speichers.
    if (eigene.error().art() == kadu_daten::DatenFehlerArt::Veranstaltung) return unbekannt;
    return std::unexpected(std::move(eigene.error()));
  }
  // Loading without an error is not taken as proof that the event exists; its folder must be there
  // too. Without it the result is Unbekannt.
  auto vorhanden = ordner_vorhanden(eigene->pfade.ordner);
  if (!vorhanden) return std::unexpected(std::move(vorhanden.error()));
  if (!*vorhanden) return unbekannt;
  return VeranstaltungDerSeite{Bezug::Andere, (*geoeffnet)->einstellungen.veranstaltungsname,
                               eigene->einstellungen.veranstaltungsname};
}

// Returns nothing when the form belongs to the open event and the caller may go on. Otherwise the
// result is a finished answer, and the caller must return it without saving. Another event and an
// unknown one get the same message here, unlike in autosave_eingabe.
std::optional<Antwort> formular_fremder_veranstaltung(Seite& seite, const Formularpaare& formular,
                                                      std::string_view andere_text,
                                                      const std::function<Antwort()>& danach) {
  std::optional<std::string> veranstaltungs_id;
  if (const std::string* id = erster_wert(formular, "veranstaltungs_id")) veranstaltungs_id = *id;
  const auto gehoert = veranstaltung_der_seite(seite, veranstaltungs_id);
  if (!gehoert) {
    const std::string bericht =
        std::string(FormularVeranstaltungNichtLesbarText) + "\n" + datenfehler_text(gehoert.error());
    // The main computer gets the full report as an internal error. Other devices see the general
    // text with status 503, and the details go only into the error report.
    if (seite.ist_hauptrechner()) return interner_fehler(bericht);
    return mit_fehlerbericht(speicherhinweis_seite("Nicht gespeichert", FormularVeranstaltungNichtLesbarText, 503),
                             bericht);
  }
  if (gehoert->bezug == VeranstaltungDerSeite::Bezug::Geoeffnet) return std::nullopt;
  seite.flash("error", std::string(andere_text));
  // Called only after the flash message has been set, so the page that danach leads to can show
  // it.
  return danach();
}

// The key that is set to true tells the page what is missing; autosave_fehler_json uses the same
// two keys, so both must change together.
Antwort fehlt_antwort(Fehlt was, std::string_view text) {
  return json_antwort(404, {{was == Fehlt::Riege ? "riege_fehlt" : "teilnahme_fehlt", true},
                            {"fehler", text},
                            {"ok", false}});
}

// Checks in a fixed order: size (413), JSON object (400), event (503 or 409), and last the field
// types (400). The first failure decides the answer. The text passed in is used only for an event
// that does not exist.
std::expected<kadu_daten::AutosaveEingabe, Antwort> autosave_eingabe(Seite& seite,
                                                                   std::string_view andere_veranstaltung) {
  if (seite.anfrage().koerper_zu_gross()) return std::unexpected(json_fehler(413, EingabeZuLangText));
  auto objekt = autosave_objekt(seite);
  if (!objekt) return std::unexpected(json_fehler(400, UngueltigeAnfrageText));
  auto anfrage = lies_autosave_anfrage(*objekt);
  const auto gehoert = veranstaltung_der_seite(seite, anfrage.veranstaltungs_id);
  if (!gehoert) return std::unexpected(veranstaltung_nicht_lesbar(gehoert.error()));
  // Eine, die es noch gibt, kommt wieder dran: die Antwort sagt es mit beiden Namen.
  // Nur eine, die es sicher nicht gibt, bekommt die endgueltige Absage.
  if (gehoert->bezug == VeranstaltungDerSeite::Bezug::Andere) {
    // The key andere_veranstaltung separates this 409 from the one below, which lacks it: here the
    // value can still be saved later, there it cannot.
    return std::unexpected(json_antwort(409, {{"andere_veranstaltung", true},
                                              {"fehler", andere_veranstaltung_text(gehoert->geoeffnet_name,
                                                                                   gehoert->eigene_name)},
                                              {"ok", false}}));
  }
  if (gehoert->bezug == VeranstaltungDerSeite::Bezug::Unbekannt) {
    return std::unexpected(json_fehler(409, andere_veranstaltung));
  }
  // Comes after the event check on purpose: a request for another event gets its 409 even if one
  // of its fields has the wrong type.
  if (!anfrage.werte_lesbar) return std::unexpected(json_fehler(400, UngueltigeAnfrageText));
  return std::move(anfrage.eingabe);
}

namespace {

// Festgeschrieben, aber das fsync danach scheiterte: nicht bestaetigt, nie "nichts gespeichert".
bool nicht_bestaetigt(const kadu_daten::ErfassungsFehler& fehler) {
  // An error without a cause counts as an ordinary failure, since nothing shows that the write
  // took place.
  return fehler.ursache && fehler.ursache->ungesichert();
}

}  // namespace

// The unconfirmed write is picked out first because it shares the kind Speichern with real
// failures: it gives 503, those give 500.
unsigned autosave_fehler_status(const kadu_daten::ErfassungsFehler& fehler) {
  using enum kadu_daten::ErfassungsFehlerArt;
  if (fehler.art == Speichern && nicht_bestaetigt(fehler)) return 503;
  switch (fehler.art) {
    case MessmethodeUnbekannt:
    case WertAbgelehnt: return 400;
    case TeilnahmeFehlt:
    case RiegeFehlt: return 404;
    case FremderWert: return 409;
    case Speichern:
    case Intern: return 500;
  }
  // Reached only for a value outside the listed kinds. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return 500;
}

// Takes the cases in the same order as autosave_fehler_status, so text and status fit together.
// For Speichern and Intern the text can contain the full cause; autosave_beantworten decides which
// device may see it.
std::string autosave_fehler_text(const kadu_daten::ErfassungsFehler& fehler) {
  using enum kadu_daten::ErfassungsFehlerArt;
  if (fehler.art == Speichern && nicht_bestaetigt(fehler)) return std::string(SpeichernNichtBestaetigtText);
  switch (fehler.art) {
    case MessmethodeUnbekannt: return std::string(UngueltigeMessmethodeText);
    case WertAbgelehnt: return fehler.grund;
    case TeilnahmeFehlt: return std::string(TeilnahmeNichtGefundenText);
    case RiegeFehlt: return std::string(RiegeNichtGefundenText);
    case FremderWert:
      // An empty stored value is spelled out as "leer", otherwise the sentence would have a gap
      // where the value belongs.
      return std::string(FremderWertText) + (fehler.gespeichert.empty() ? "leer" : fehler.gespeichert) +
             std::string(UeberschreibenText);
    case Speichern: return std::string(SpeichernFehlgeschlagenText) + (fehler.ursache ? fehler.ursache->vollstaendig() : "");
    case Intern: return fehler.ursache ? fehler.ursache->vollstaendig() : std::string();
  }
  return {};
}

// Besides the message, a conflict carries the stored state, so the page can show what it would
// overwrite. An unknown ohne_sportprothese is sent as null, while an unknown riege_nummer is left
// out altogether.
nlohmann::json autosave_fehler_json(const kadu_daten::ErfassungsFehler& fehler) {
  nlohmann::json wert{{"fehler", autosave_fehler_text(fehler)}, {"ok", false}};
  if (fehler.art == kadu_daten::ErfassungsFehlerArt::FremderWert) {
    wert["gespeichert"] = fehler.gespeichert;
    wert["aenderung"] = fehler.aenderung;
    // Was ausser dem Wert gespeichert ist: die Seite nennt, was das andere Geraet aenderte.
    wert["messmethode"] = kadu_kern::text(fehler.messmethode);
    wert["ohne_sportprothese"] =
        fehler.ohne_sportprothese ? nlohmann::json(*fehler.ohne_sportprothese) : nlohmann::json(nullptr);
    if (fehler.riege_nummer) wert["riege_nummer"] = *fehler.riege_nummer;
  }
  if (fehler.art == kadu_daten::ErfassungsFehlerArt::TeilnahmeFehlt) wert["teilnahme_fehlt"] = true;
  if (fehler.art == kadu_daten::ErfassungsFehlerArt::RiegeFehlt) wert["riege_fehlt"] = true;
  return wert;
}

// Missing points are sent as null so that the key is always there, whereas riege_nummer appears
// only if it is known. The input mask is reduced to three fields; eingabemaske_wert gives
// templates more.
nlohmann::json autosave_antwort_json(const kadu_daten::AutosaveAntwort& antwort) {
  nlohmann::json wert = nlohmann::json::object();
  wert["ok"] = true;
  wert["aenderung"] = antwort.aenderung;
  wert["formatiert"] = antwort.formatiert;
  wert["messmethode"] = kadu_kern::text(antwort.messmethode);
  wert["punkte"] = antwort.punkte ? nlohmann::json(*antwort.punkte) : nlohmann::json(nullptr);
  wert["eingabemaske"] = {{"typ", antwort.eingabemaske.typ},
                          {"format", antwort.eingabemaske.format},
                          {"trennzeichen", antwort.eingabemaske.trennzeichen}};
  if (antwort.riege_nummer) wert["riege_nummer"] = *antwort.riege_nummer;
  return wert;
}

namespace {

using AutosaveAusgang = std::expected<kadu_daten::AutosaveAntwort, kadu_daten::ErfassungsFehler>;

// Geprueft und gelesen auf der Verbindung der Anfrage, geschrieben auf dem Schreibdienst.
AutosaveAusgang autosave_ausfuehren(Seite& seite, kadu_daten::Verbindung& verbindung,
                                    const kadu_daten::AutosaveAuftrag& auftrag) {
  // An order that fails here never reaches the write service.
  auto vorhaben = kadu_daten::autosave_vorbereiten(verbindung, auftrag);
  if (!vorhaben) return std::unexpected(std::move(vorhaben.error()));
  const auto& ablage = seite.zustand().datenablage;
  // Carries the result out of the lambda, which captures by reference. It is an optional because
  // it stays empty until the lambda has run.
  std::optional<AutosaveAusgang> geschrieben;
  auto lauf = seite.schreibe([&](kadu_daten::Verbindung& schreiber) {
    geschrieben = kadu_daten::autosave_festschreiben(schreiber, ablage, *vorhaben);
  });
  // Has to be checked before geschrieben is read: if the write run failed, the optional may be
  // empty, and a result already in it does not count. The dereference below relies on a successful
  // run having executed the lambda.
  if (!lauf) return std::unexpected(kadu_daten::ErfassungsFehler::speichern(std::move(lauf.error())));
  return std::move(*geschrieben);
}

}  // namespace

// Runs the autosave and picks the answer by falling through the cases from special to general. The
// full disk comes first because its cause could otherwise be caught by the branches for Intern or
// Speichern, which would answer with another status and text.
Antwort autosave_beantworten(Seite& seite, kadu_daten::Verbindung& verbindung,
                             const kadu_daten::AutosaveAuftrag& auftrag) {
  const auto antwort = autosave_ausfuehren(seite, verbindung, auftrag);
  if (antwort) return json_antwort(200, autosave_antwort_json(*antwort));
  const auto& fehler = antwort.error();
  // Auf vollem Datentraeger sagt die Antwort nur das; die Einzelheiten gehen in den Bericht.
  if (fehler.ursache && fehler.ursache->datentraeger_voll()) {
    return mit_fehlerbericht(json_fehler(507, kadu_daten::DatentraegerVollText), datenfehler_text(*fehler.ursache),
                             Fehlerfall::DatentraegerVoll);
  }
  if (fehler.art == kadu_daten::ErfassungsFehlerArt::Intern && fehler.ursache) return seite.fehler(*fehler.ursache);
  // Engine und Pfade im Datenordner sieht nur der Hauptrechner; der Bericht haelt sie fest.
  if (fehler.art == kadu_daten::ErfassungsFehlerArt::Speichern && fehler.ursache) {
    // The text for an unconfirmed write is a fixed sentence without details, so other devices may
    // get it too. For other storage failures they receive the general text instead.
    const std::string text = seite.ist_hauptrechner() || nicht_bestaetigt(fehler)
                                 ? autosave_fehler_text(fehler)
                                 : std::string(SpeichernFehlgeschlagenGeraetText);
    return mit_fehlerbericht(json_fehler(autosave_fehler_status(fehler), text), datenfehler_text(*fehler.ursache),
                             fehlerfall_von(*fehler.ursache));
  }
  // Left for errors the user can act on, such as a conflict (409) or a missing entry (404), and
  // for Intern or Speichern without a cause, which has no details to report.
  return json_antwort(autosave_fehler_status(fehler), autosave_fehler_json(fehler));
}

Wert eingabeformat_wert(const kadu_kern::Eingabeformat& format) {
  return Wert(Abbildung{
      {"nachkommastellen", Wert(format.nachkommastellen)},
      {"anzeige_einheit", Wert(format.anzeige_einheit)},
      {"hinweis", Wert(format.hinweis)},
      {"format", Wert(format.format)},
      {"plausibel_min", grenze_wert(format.plausibel_min)},
      {"plausibel_max", grenze_wert(format.plausibel_max)},
  });
}

// A missing hint becomes an empty text and not keins, so the template can print it without a
// check.
Wert eingabemaske_wert(const kadu_kern::Eingabemaske& maske) {
  return Wert(Abbildung{
      {"typ", Wert(maske.typ)},
      {"format", Wert(maske.format)},
      {"trennzeichen", Wert(maske.trennzeichen)},
      {"vorlaufend", Wert(maske.vorlaufend)},
      {"nachlaufend", Wert(maske.nachlaufend)},
      {"hinweis", Wert(maske.hinweis.value_or(""))},
  });
}

// Tests whether points are present, not whether they are above zero: punkte 0 with platzpunkte 5
// gives 0. Only without punkte do the platzpunkte count, and without both the result is keins.
Wert punkte_wert(const std::optional<std::int64_t>& punkte, const std::optional<std::int64_t>& platzpunkte) {
  if (punkte) return Wert(*punkte);
  return platzpunkte ? Wert(*platzpunkte) : Wert::keins();
}

kadu_daten::Ergebnis<kadu_daten::VeranstaltungsStatistik> statistik_fuer_uebersicht(
    const kadu_daten::Datenablage& ablage, std::string_view veranstaltungs_id) {
  // Only this check can make the function fail, so a bad id is reported and not shown as an event
  // with no entries.
  if (auto ordner = kadu_daten::veranstaltungsordner(ablage, veranstaltungs_id); !ordner) {
    return std::unexpected(std::move(ordner.error()));
  }
  // A failure to read the statistics is dropped here and replaced by the default values, so one
  // unreadable event does not cost the caller its overview.
  return kadu_daten::veranstaltungs_statistik(ablage, veranstaltungs_id).value_or(kadu_daten::VeranstaltungsStatistik{});
}

Wert statistik_als_werte(const kadu_daten::VeranstaltungsStatistik& statistik) {
  return Wert(Abbildung{
      {"anzahl_schueler", Wert(statistik.anzahl_schueler)},
      {"anzahl_riegen", Wert(statistik.anzahl_riegen)},
      {"anzahl_teilnahmen", Wert(statistik.anzahl_teilnahmen)},
      {"anzahl_erfasste_teilnahmen", Wert(statistik.anzahl_erfasste_teilnahmen)},
  });
}

// Returns true only if the backup was made. On false the error has been logged and the flash
// message set, so the caller need only break off its action and must not report the failure again.
bool vor_aktion_sichern(Seite& seite, std::string_view anlass) {
  // The lambda is called on the spot and merges two possible failures, finding the open event and
  // writing the backup, into one result with a single error path.
  const auto sicherung = [&]() -> kadu_daten::Ergebnis<std::filesystem::path> {
    auto v = seite.veranstaltung();
    if (!v) return std::unexpected(v.error());
    return kadu_daten::erstelle_sicherung(seite.zustand().datenablage, (*v)->id, anlass, kadu_daten::Rohkopie::Nein);
  }();
  if (sicherung) return true;
  // The length is passed along because a string_view need not end in a null byte, which a plain %s
  // would require.
  std::fprintf(stderr, "Sicherung vor Aktion '%.*s' fehlgeschlagen: %s\n", static_cast<int>(anlass.size()),
               anlass.data(), sicherung.error().text().c_str());
  seite.flash("error", std::string(SicherungVorAktionFehltText));
  return false;
}

// Each entry is itself a list of two, first the id and then the display name, in the order of
// UrkundentypenZurAuswahl. Templates depend on these positions.
Wert urkundentypen_liste() {
  schablone::Liste liste;
  for (auto typ : kadu_kern::UrkundentypenZurAuswahl) {
    liste.push_back(Wert(schablone::Liste{Wert(kadu_kern::id(typ)), Wert(kadu_kern::anzeigename(typ))}));
  }
  return Wert(std::move(liste));
}

}  // namespace kadu_server::seiten
