/*
 * Moves whole events in and out as ZIP archives: export, import as a new event, and replacement of
 * an existing event's data from an uploaded or stored archive. Both ways of replacing check the
 * event, the confirmation and the input first and then meet in einspielen. An import creates the
 * event, checks its database, activates it and opens it; a failure in the last three removes the
 * event again, unless the database merely needs another key. Faults of the storage medium go to
 * the general error answer, while many others become a flash message on the page the user came
 * from.
 */
#include "kadu-server/seiten/sicherungen.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/statistik.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/roter_faden.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/wiederherstellung.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/vorlagen.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Liste;
using schablone::Wert;

constexpr std::string_view Uebersicht = "veranstaltungen.veranstaltungen_uebersicht";
// Used both to register the route and to build the links back to it, so the two cannot drift
// apart.
constexpr std::string_view Wiederherstellung = "veranstaltungen.veranstaltung_backup_wiederherstellen";
// The form has to send exactly this word; see bestaetigt.
constexpr std::string_view Bestaetigungswort = "wiederherstellen";
constexpr std::string_view AndererSchluesselImportText =
    "Die Datenbank im Archiv lässt sich mit dem Schlüssel dieses Rechners nicht öffnen; sie stammt vermutlich von "
    "einem Rechner mit einem anderen Datenbank-Schlüssel. Die Veranstaltung wurde angelegt; bitte den Schlüssel "
    "übernehmen.";
constexpr std::string_view SicherungVorherFehltText =
    "Vor der Wiederherstellung konnte keine Sicherung des aktuellen Stands angelegt werden - sie wurde deshalb nicht "
    "ausgeführt.";

// Der Name fuer Meldungen und Seiten: aus den Einstellungen, sonst die Id; nichts,
// wenn es die Veranstaltung nicht gibt oder ihre Einstellungen nicht lesbar sind.
std::optional<std::string> finde_veranstaltungsname(const kadu_daten::Datenablage& ablage, const std::string& id) {
  // An id for which no paths can be formed counts as an event that does not exist.
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, id);
  if (!pfade) return std::nullopt;
  const auto einstellungen = kadu_daten::lies_json(pfade->konfiguration);
  if (!einstellungen) return std::nullopt;
  // Readable JSON of another shape still proves that the event exists: for {"veranstaltungsname":
  // 5} or a plain array the id is returned. An empty string is a string and comes back as it is.
  if (einstellungen->is_object()) {
    const auto it = einstellungen->find("veranstaltungsname");
    if (it != einstellungen->end() && it->is_string()) return it->get<std::string>();
  }
  return id;
}

// Answer of the page handlers when the id leads nowhere. The download of a stored backup answers
// with seite_nicht_gefunden instead.
Antwort veranstaltung_nicht_gefunden(const Seite& seite) {
  seite.flash("error", "Veranstaltung nicht gefunden.");
  return seite.weiterleiten_zu(Uebersicht);
}

// Die Wiederherstellungsseite der Veranstaltung, mit Anker ("" oder "#...").
std::expected<std::string, Antwort> zurueck_zu_wiederherstellung(const Seite& seite, const std::string& id,
                                                                  std::string_view anker) {
  // If the URL cannot be built, the error side already holds the finished answer, and callers only
  // have to return it.
  auto url = seite.url(Wiederherstellung, {{"veranstaltungs_id", id}});
  if (!url) return std::unexpected(interner_fehler(url_fehler_text(url.error())));
  return *url + std::string(anker);
}

// Rejects a request with a message and a redirect. Callers build the target URL before their first
// check, so each later rejection has somewhere to go.
Antwort zurueck_mit(const Seite& seite, const std::string& url, std::string text) {
  seite.flash("error", std::move(text));
  return weiterleiten(url);
}

// The comparison is exact: a missing field, other capitals or a surrounding space all count as not
// confirmed.
bool bestaetigt(const Formularpaare& felder) {
  const std::string* wort = erster_wert(felder, "bestaetigung");
  return wort != nullptr && *wort == Bestaetigungswort;
}

// Gemeinsam fuer beide Wege: das Archiv einspielen und die Antwort daraus.
Antwort einspielen(Seite& seite, const std::string& id, const std::string& name, std::string_view archiv,
                   const std::string& zurueck) {
  // The id of the active event is needed for the call below, so without one nothing is touched and
  // its error is the answer.
  auto aktiv = seite.veranstaltung();
  if (!aktiv) return seite.fehler(aktiv.error());
  // Das Einspielen kann Datei und WAL ersetzen: keine behaltene Verbindung darf sie festhalten.
  seite.zustand().vergiss_verbindungen(id);
  auto ergebnis = kadu_daten::spiele_sicherung_ein(seite.zustand().datenablage, id, archiv, (*aktiv)->id);
  // Dropped a second time, and before the result is looked at: a connection opened by another
  // request in the meantime could still refer to the replaced files, after a failure as well as
  // after a success.
  seite.zustand().vergiss_verbindungen(id);
  if (!ergebnis) {
    // The error carries a flag beside the fault. If it is set, the automatic backup of the current
    // state failed, and the restore itself was not carried out.
    const auto& [vorher, f] = ergebnis.error();
    if (vorher) {
      // The user gets only the fixed text, so the actual cause is kept in the log.
      std::fprintf(stderr, "Sicherung vor Wiederherstellung fehlgeschlagen: %s\n", f.text().c_str());
      return zurueck_mit(seite, zurueck, std::string(SicherungVorherFehltText));
    }
    // Faults of kind Wert and faults of the storage medium get the general error answer. The
    // remaining ones are shown as text on the restore page, where another archive can be chosen.
    if (f.art() == kadu_daten::DatenFehlerArt::Wert || betrifft_datentraeger(f)) return seite.fehler(f);
    return zurueck_mit(seite, zurueck, f.text());
  }
  seite.flash("success", "„" + name +
                             "“ wurde vollständig wiederhergestellt. Der vorherige Stand liegt als automatische "
                             "Sicherung bereit.");
  return seite.weiterleiten_zu(Uebersicht);
}

// Restores from an archive that already lies in the event's backup folder. The form names the
// file, and its bytes then take the same way as an upload.
Antwort sicherung_einspielen(Seite& seite) {
  const std::string& id = seite.parameter("veranstaltungs_id");
  const auto& ablage = seite.zustand().datenablage;
  const auto name = finde_veranstaltungsname(ablage, id);
  if (!name) return veranstaltung_nicht_gefunden(seite);
  auto zurueck = zurueck_zu_wiederherstellung(seite, id, "#automatische-sicherungen");
  if (!zurueck) return std::move(zurueck.error());
  const auto formular = seite.multipart("");
  // The confirmation comes before the file lookup, so an unconfirmed request never reads an
  // archive.
  if (!bestaetigt(formular.felder)) return zurueck_mit(seite, *zurueck, "Bitte die Wiederherstellung bestätigen.");
  const std::string* sicherung = erster_wert(formular.felder, "sicherung");
  // The name comes from the form, so it is resolved by sicherungsdatei_pfad and not joined to a
  // path here. A missing field is passed on as an empty name.
  const auto pfad = kadu_daten::sicherungsdatei_pfad(ablage, id, sicherung != nullptr ? *sicherung : "");
  if (!pfad) return zurueck_mit(seite, *zurueck, "Diese Sicherung wurde nicht gefunden.");
  // The whole archive is held in memory. einspielen gets only a view of it, so bytes has to live
  // until that call returns.
  auto bytes = kadu_daten::lies_datei(*pfad);
  if (!bytes) return seite.fehler(bytes.error());
  return einspielen(seite, id, *name, *bytes, *zurueck);
}

// Backup-Seite: was die Veranstaltung jetzt haelt und ihre Sicherungen.
Antwort wiederherstellen_seite(Seite& seite) {
  const std::string& id = seite.parameter("veranstaltungs_id");
  const auto& ablage = seite.zustand().datenablage;
  const auto name = finde_veranstaltungsname(ablage, id);
  if (!name) return veranstaltung_nicht_gefunden(seite);
  // Statistics, folder and list are each required: if one of them fails, the page shows that error
  // and not a partial view.
  auto statistik = kadu_daten::veranstaltungs_statistik(ablage, id);
  if (!statistik) return seite.fehler(statistik.error());
  auto ordner = kadu_daten::sicherungsordner(ablage, id);
  if (!ordner) return seite.fehler(ordner.error());
  auto sicherungen = kadu_daten::liste_sicherungen(*ordner);
  if (!sicherungen) return seite.fehler(sicherungen.error());

  Liste eintraege;
  for (const auto& s : *sicherungen) {
    // Ohne lesbare Zeit der frueheste Zeitpunkt: die Zeile steht ohnehin zuletzt.
    const auto zeit = s.zeitpunkt.value_or(kadu_daten::LokaleZeit{});
    eintraege.emplace_back(Abbildung{
        {"name", Wert(s.name)},
        {"zeitpunkt", vorlagen::DatumZeit::lokal(zeit).wert()},
        {"art", Wert(s.art)},
        {"groesse_kb", Wert(s.groesse_kb)},
    });
  }
  return seite.rendere("veranstaltung_backup_wiederherstellen.html",
                       {
                           {"veranstaltungs_id", Wert(id)},
                           {"veranstaltungsname", Wert(*name)},
                           {"stats", statistik_als_werte(*statistik)},
                           {"sicherungen", Wert(std::move(eintraege))},
                           {"version", Wert(programmversion())},
                       });
}

// Restores from an uploaded archive. The checks run from confirmation over a chosen file to its
// extension, and the first one that fails decides the message.
Antwort backup_hochladen(Seite& seite) {
  const std::string& id = seite.parameter("veranstaltungs_id");
  const auto name = finde_veranstaltungsname(seite.zustand().datenablage, id);
  if (!name) return veranstaltung_nicht_gefunden(seite);
  auto zurueck = zurueck_zu_wiederherstellung(seite, id, "");
  if (!zurueck) return std::move(zurueck.error());
  const auto formular = seite.multipart("backup_datei");
  if (!bestaetigt(formular.felder)) return zurueck_mit(seite, *zurueck, "Bitte die Wiederherstellung bestätigen.");
  // A form sent without a selection can still contain the file part, then with an empty file name,
  // so both cases are tested.
  if (!formular.datei || formular.datei->dateiname.empty()) {
    return zurueck_mit(seite, *zurueck, "Bitte eine Backup-Datei auswählen.");
  }
  // The extension is taken from the cleaned name: "Stand 1.ZIP" becomes "Stand_1.ZIP" and passes
  // as ".zip", while a bare ".zip" is cleaned to "zip", has no extension and is rejected.
  if (textregeln::ascii_klein(dateiendung(sicherer_dateiname(formular.datei->dateiname))) != ".zip") return zurueck_mit(seite, *zurueck, "Bitte ein ZIP-Backup hochladen.");
  return einspielen(seite, id, *name, formular.datei->inhalt, *zurueck);
}

// One route serves both methods: a POST replaces data, a GET only shows the page.
Antwort backup_wiederherstellen(Seite& seite) {
  return seite.ist_post() ? backup_hochladen(seite) : wiederherstellen_seite(seite);
}

Antwort sicherung_herunterladen(Seite& seite) {
  const std::string& id = seite.parameter("veranstaltungs_id");
  const auto& ablage = seite.zustand().datenablage;
  // Only the existence matters here, the name itself is not used. An unknown event and an unknown
  // file get the same answer, so a download link never ends in a redirect.
  if (!finde_veranstaltungsname(ablage, id)) return seite_nicht_gefunden();
  const std::string& dateiname = seite.parameter("dateiname");
  // Nur Namen nach dem Muster im Ordner dieser Veranstaltung: kein "/", kein "..".
  const auto pfad = kadu_daten::sicherungsdatei_pfad(ablage, id, dateiname);
  if (!pfad) return seite_nicht_gefunden();
  auto bytes = kadu_daten::lies_datei(*pfad);
  if (!bytes) return seite.fehler(bytes.error());
  // The requested name can be offered for saving because it has already led to a file in the
  // event's folder.
  return download_antwort(std::move(*bytes), "application/zip", dateiname);
}

Antwort export_zurueck(const Seite& seite, std::string text) {
  seite.flash("error", "Fehler beim Sichern: " + text);
  return seite.weiterleiten_zu(Uebersicht);
}

// Separates the two kinds of export failure: a fault of the storage medium keeps its own error
// page, anything else returns to the overview with a message.
Antwort export_gescheitert(const Seite& seite, const kadu_daten::DatenFehler& fehler) {
  if (betrifft_datentraeger(fehler)) return seite.fehler(fehler);
  return export_zurueck(seite, fehler.text());
}

// Builds the archive in memory and sends it as a download. Unlike the other handlers here it
// insists on a real event name and does not fall back to the id, because the name goes into the
// file name.
Antwort veranstaltung_exportieren(Seite& seite) {
  const std::string& id = seite.parameter("veranstaltungs_id");
  const auto& ablage = seite.zustand().datenablage;
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, id);
  std::error_code f;
  // With the error_code overload a failed query throws nothing and yields false, so it ends as
  // "not found" too.
  if (!pfade || !std::filesystem::is_directory(pfade->ordner, f)) return veranstaltung_nicht_gefunden(seite);
  const auto einstellungen = kadu_daten::lies_json(pfade->konfiguration);
  if (!einstellungen) return interner_fehler("veranstaltung.json nicht lesbar");
  // Der Name zuerst: eine abgelehnte Ausfuhr darf keine Sicherung als erstellt vermerken.
  const auto name = einstellungen->is_object() ? einstellungen->find("veranstaltungsname") : einstellungen->end();
  // The order of the tests matters: name may only be dereferenced once it is known not to be
  // end().
  if (!einstellungen->is_object() || name == einstellungen->end() || !name->is_string()) {
    return export_zurueck(seite, "'veranstaltungsname'");
  }
  // The archive is complete before anything is noted, so a failed export leaves no trace of a
  // backup.
  auto archiv = kadu_daten::schreibe_sicherungszip(ablage, id);
  if (!archiv) return export_gescheitert(seite, archiv.error());
  // Vermerkt wird erst, wenn der Download sicher beantwortet wird, und nur fuer den
  // Hauptrechner: die Kopie eines anderen Geraets geht mit ihm weg.
  if (seite.ist_hauptrechner()) {
    // Without an active event the note is skipped silently, and the download still goes out.
    if (auto aktiv = seite.veranstaltung()) {
      if (auto gemerkt = kadu_daten::merke_sicherung_erstellt(ablage, **aktiv, id); !gemerkt) {
        // Nimmt der Datentraeger nichts mehr sicher an, ist die Kopie das Wichtigste: sie
        // geht trotzdem hinaus, nur der Vermerk fehlt (der Bericht liegt ab).
        if (betrifft_datentraeger(gemerkt.error())) {
          // The download is sent together with an error report about the missing note.
          return mit_fehlerbericht(download_antwort(std::move(*archiv), "application/zip",
                                                    kadu_daten::exportdateiname(name->get<std::string>(), ablage.jetzt())),
                                   gemerkt.error().vollstaendig(), fehlerfall_von(gemerkt.error()));
        }
        // Other faults while noting do stop the export: the archive is dropped and the user sees
        // the message.
        return export_zurueck(seite, gemerkt.error().text());
      }
    }
  }
  return download_antwort(std::move(*archiv), "application/zip",
                          kadu_daten::exportdateiname(name->get<std::string>(), ablage.jetzt()));
}

Antwort importseite(Seite& seite) { return seite.rendere("veranstaltung_import.html", {{"version", Wert(programmversion())}}); }

// Shows the import form directly as the answer to the POST, whereas the restore pages redirect
// after an error.
Antwort import_fehler(Seite& seite, std::string text) {
  seite.flash("error", "Fehler beim Import: " + text);
  return importseite(seite);
}

// Ein Fehler des Datentraegers geht an die Seite seines Falls, nie als "Fehler beim Import".
Antwort import_gescheitert(Seite& seite, const kadu_daten::DatenFehler& fehler) {
  if (betrifft_datentraeger(fehler)) return seite.fehler(fehler);
  return import_fehler(seite, fehler.text());
}

// Ein Einspielen, das nach dem Anlegen scheitert, laesst keine halbe Veranstaltung
// zurueck; die vorher aktive ist es wieder.
Antwort import_zuruecknehmen(Seite& seite, const std::string& id, const std::optional<std::string>& vorher_aktiv,
                             const kadu_daten::DatenFehler& fehler) {
  // Undoes an import in the order connections, event, active choice. Connections go first so that
  // none holds the files that are about to be removed.
  const auto& ablage = seite.zustand().datenablage;
  seite.zustand().vergiss_verbindungen(id);
  // A failed removal is only logged, since the answer should name the fault that stopped the
  // import and not the one from cleaning up.
  if (auto entfernt = kadu_daten::entferne_veranstaltung(ablage, id); !entfernt) {
    std::fprintf(stderr, "Eingespielte Veranstaltung %s nicht entfernt: %s\n", id.c_str(), entfernt.error().text().c_str());
  }
  // Misslingt das, waehlt aktive_veranstaltung beim naechsten Mal selbst eine.
  if (vorher_aktiv) (void)kadu_daten::aktiviere_veranstaltung(ablage, *vorher_aktiv);
  // The fault is passed on in its zurueckgenommen form and then sorted by import_gescheitert like
  // any other import error.
  return import_gescheitert(seite, fehler.zurueckgenommen());
}

// A missing key and a value that is not a string both give an empty text, so callers cannot tell
// them apart.
std::string text_oder_leer(const kadu_daten::JsonWert& eintrag, const char* schluessel) {
  const auto it = eintrag.find(schluessel);
  return it != eintrag.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Creates a new event from an uploaded archive and makes it the active one. Up to
// importiere_sicherung nothing has been created, so the early returns have nothing to undo.
Antwort veranstaltung_importieren(Seite& seite) {
  if (!seite.ist_post()) return importseite(seite);
  const auto formular = seite.multipart("zip_datei");
  const std::string* feld = erster_wert(formular.felder, "veranstaltungsname");
  // A name made only of blanks becomes empty here and then counts as not given.
  const std::string neuer_name(feld != nullptr ? textregeln::trimme(*feld) : std::string_view());
  if (!formular.datei || formular.datei->dateiname.empty()) {
    seite.flash("error", "Bitte eine ZIP-Datei auswählen.");
    return importseite(seite);
  }
  // Checks just the end of the raw name, without regard to case, so "Sommer.ZIP" passes. Unlike in
  // backup_hochladen, a bare ".zip" passes as well.
  if (!textregeln::ascii_klein(formular.datei->dateiname).ends_with(".zip")) {
    seite.flash("error", "Bitte eine gültige ZIP-Datei auswählen.");
    return importseite(seite);
  }

  const auto& ablage = seite.zustand().datenablage;
  // Stays empty when no name was typed, which tells the import that there is no override. It is a
  // view into neuer_name, which therefore has to outlive the call.
  std::optional<std::string_view> name;
  if (!neuer_name.empty()) name = neuer_name;
  auto eintrag = kadu_daten::importiere_sicherung(ablage, formular.datei->inhalt, name);
  if (!eintrag) return import_gescheitert(seite, eintrag.error());
  // From here on the new event exists and is addressed by the id the import gave it, not by
  // anything from the form.
  const std::string id = text_oder_leer(*eintrag, "id");
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, id);
  if (!pfade) return import_gescheitert(seite, pfade.error());

  std::error_code f;
  // An archive may come without a database; then there is no key to check and the import goes on.
  if (std::filesystem::exists(pfade->datenbank, f)) {
    // Tests the database before activation, so an unreadable one never becomes part of the active
    // event. Neuanlage::Verboten is fixed here, while the opening further down takes the setting
    // of the server state.
    if (auto geprueft = kadu_daten::pruefe_datenbank(pfade->datenbank, ablage.schluessel, kadu_daten::Neuanlage::Verboten);
        !geprueft) {
      // Nur eine Datenbank unter einem anderen Schluessel behaelt ihre Veranstaltung: fuer die Uebernahme.
      if (geprueft.error().art() != kadu_daten::DatenFehlerArt::FalscherSchluessel) {
        // No previous event is passed because the active one has not been changed yet.
        return import_zuruecknehmen(seite, id, std::nullopt, geprueft.error());
      }
      // Leads to the page for taking over the key. The function returns before activation, so the
      // event that was active stays active.
      auto ziel = seite.url("veranstaltungen.veranstaltung_schluessel_uebernehmen", {{"veranstaltungs_id", id}});
      if (!ziel) return import_fehler(seite, url_fehler_text(ziel.error()));
      // Die Veranstaltung steht schon: das ist kein gescheiterter Import, sondern ein Schritt mehr.
      seite.flash("warnung", std::string(AndererSchluesselImportText));
      return weiterleiten(*ziel);
    }
  }
  // Has to be read before the activation below overwrites it, since an undo needs it to switch
  // back.
  auto vorher_aktiv = kadu_daten::aktive_veranstaltung(ablage);
  if (!vorher_aktiv) return import_zuruecknehmen(seite, id, std::nullopt, vorher_aktiv.error());
  if (auto aktiviert = kadu_daten::aktiviere_veranstaltung(ablage, id); !aktiviert) {
    return import_zuruecknehmen(seite, id, *vorher_aktiv, aktiviert.error());
  }
  // Opening comes last and is the final test: if it fails, both the activation and the new event
  // are undone. The opened result is not used here and ends with this statement.
  if (auto geoeffnet = oeffne_datenbank_mit_sicherung(ablage, id, seite.zustand().neuanlage()); !geoeffnet) {
    return import_zuruecknehmen(seite, id, *vorher_aktiv, geoeffnet.error());
  }
  auto ziel = seite.url("veranstaltungen.veranstaltung_verwalten");
  if (!ziel) return import_fehler(seite, url_fehler_text(ziel.error()));
  // The name comes from the created entry, so the message is also right when no name was typed.
  seite.flash("success", "Veranstaltung importiert: " + text_oder_leer(*eintrag, "name"));
  return weiterleiten(*ziel + "#disziplinen-section");
}

}  // namespace

// Reduces a file name to ASCII letters, digits, ".", "_" and "-". "Prüfung (1).zip" becomes
// "Prufung_1.zip": the decomposition splits "ü" into "u" and a mark that is dropped, the blank
// becomes "_", and the brackets vanish. The result can be empty.
std::string sicherer_dateiname(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string zerlegt;
  if (U_SUCCESS(status)) {
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    const icu::UnicodeString normal = nfkd->normalize(text, status);
    if (U_SUCCESS(status)) normal.toUTF8String(zerlegt);
  }
  // If ICU fails, the original bytes are used. The filter below still applies, so the result keeps
  // to the same characters, only without the base letters of accented ones.
  if (!U_SUCCESS(status)) zerlegt = std::string(name);

  // Trenner ("/", "\" und Unicode-Leerraum) werden zu einem "_" zwischen den Stuecken.
  std::string aus;
  // Remembers a separator until the next other character. A run of them thus gives a single "_",
  // and none arises at the start or the end.
  bool trenner = false;
  // The loop has no step of its own because naechstes_zeichen moves pos past the character it
  // read.
  for (std::size_t pos = 0; pos < zerlegt.size();) {
    const char32_t z = textregeln::naechstes_zeichen(zerlegt, pos);
    if (z == U'/' || z == U'\\' || textregeln::ist_leerraum(z)) {
      trenner = true;
      continue;
    }
    if (trenner && !aus.empty()) aus += '_';
    trenner = false;
    const bool erlaubt = (z >= U'A' && z <= U'Z') || (z >= U'a' && z <= U'z') || (z >= U'0' && z <= U'9') ||
                         z == U'.' || z == U'_' || z == U'-';
    // The cast loses nothing, since the permitted characters are all ASCII.
    if (erlaubt) aus += static_cast<char>(z);
  }
  // Strips dots and underscores at both ends, which also removes what is left of parent folders:
  // "../../a.zip" is ".._.._a.zip" at this point and becomes "a.zip".
  const auto anfang = aus.find_first_not_of("._");
  if (anfang == std::string::npos) return {};
  aus = aus.substr(anfang, aus.find_last_not_of("._") - anfang + 1);

  // Windows reserves device names even with an extension, so the part before the first dot is
  // compared in capitals: "con.zip" gives "CON" and is returned as "_con.zip".
  std::string stamm = aus.substr(0, aus.find('.'));
  for (char& c : stamm) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const std::string_view reserviert : {"CON", "AUX", "PRN", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2",
                                            "LPT3"}) {
    if (stamm == reserviert) return "_" + aus;
  }
  return aus;
}

// Returns the extension with its dot, in the case it was written. Leading dots do not count, so
// ".zip" gives nothing, "a.tar.gz" gives ".gz" and "a." gives ".".
std::string dateiendung(std::string_view name) {
  const auto rest_anfang = name.find_first_not_of('.');
  if (rest_anfang == std::string_view::npos) return {};
  const std::string_view rest = name.substr(rest_anfang);
  const auto punkt = rest.rfind('.');
  if (punkt == std::string_view::npos) return {};
  return std::string(rest.substr(punkt));
}

// Export is the one route here without NurHauptrechner, which is why its handler asks for the main
// computer itself before noting a backup. The two routes that take a file set UploadKoerpergrenze;
// restoring a stored backup sends only form fields and does without.
std::vector<Route> sicherungen_routen() {
  return {
      {.endpunkt = "veranstaltungen.veranstaltung_export",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/export"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = veranstaltung_exportieren},
      {.endpunkt = "veranstaltungen.veranstaltung_import",
       .regeln = {"/veranstaltungen/import"},
       .methoden = {"GET", "POST"},
       .zugang = NurHauptrechner,
       .koerpergrenze = UploadKoerpergrenze,
       .handler = veranstaltung_importieren},
      {.endpunkt = std::string(Wiederherstellung),
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/backup-wiederherstellen"},
       .methoden = {"GET", "POST"},
       .zugang = NurHauptrechner,
       .koerpergrenze = UploadKoerpergrenze,
       .handler = backup_wiederherstellen},
      {.endpunkt = "veranstaltungen.veranstaltung_sicherung_einspielen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/sicherung-einspielen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = sicherung_einspielen},
      {.endpunkt = "veranstaltungen.veranstaltung_sicherung_herunterladen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/sicherung/<dateiname>"},
       .methoden = {"GET"},
       .zugang = NurHauptrechner,
       .handler = sicherung_herunterladen},
  };
}

}  // namespace kadu_server::seiten
