/*
 * Lists the events and lets the user create, switch to or delete one, and decides when an event is
 * old enough for a hint to delete it. The list joins index entries with each event's own header
 * data and its statistics. The changing handlers alter the data store first, then open the
 * database of the event that is now active, and answer with a redirect. Order matters throughout:
 * open connections are dropped before an event is removed, and an event is made active before its
 * database is opened. Errors of kind Veranstaltung mostly return as a message on a normal page,
 * others as the error page.
 */
#include "kadu-server/seiten/veranstaltungen.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/teilnehmerfelder.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/seiten/gemeinsam.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

namespace fs = std::filesystem;
using kadu_daten::JsonWert;
using schablone::Abbildung;
using schablone::Wert;

// Shared by the route and the redirects back to the list, so the two cannot drift apart.
constexpr std::string_view Uebersicht = "veranstaltungen.veranstaltungen_uebersicht";
constexpr std::string_view NichtGefundenText = "Die ausgewählte Veranstaltung wurde nicht gefunden.";

// The test for empty text is needed because all_of is true for an empty range. tag_aus_zeitstempel
// relies on it to refuse a dot with no digits behind it.
bool ziffern(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "hh:mm:ss" als gueltige Uhrzeit (eine Schaltsekunde eingeschlossen).
bool ist_uhrzeit(std::string_view text) {
  // The length is checked first, so the fixed positions used below exist.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  // Gives a number just for two digits, for example "09" as 0 * 10 + 9 = 9; hence it is called
  // after the digit checks.
  const auto zahl = [&](std::size_t pos) { return (text[pos] - '0') * 10 + (text[pos + 1] - '0'); };
  if (!ziffern(text.substr(0, 2)) || !ziffern(text.substr(3, 2)) || !ziffern(text.substr(6, 2))) return false;
  // "23:59:60" passes with 23, 59 and 60, while "24:00:00" and "10:60:00" fail.
  return zahl(0) < 24 && zahl(3) < 60 && zahl(6) <= 60;
}

// Der Tag eines Zeitstempels "%Y-%m-%dT%H:%M:%S" (auch mit Sekundenbruchteil) oder
// "%Y-%m-%d %H:%M:%S", sonst eines blossen Datums "%Y-%m-%d".
std::optional<std::chrono::year_month_day> tag_aus_zeitstempel(std::string_view text) {
  // The layout is enforced before lies_datum sees the text, because that function also reads the
  // event's date field, which is kept in German form. "05.03.2026" is turned away here: its first
  // four characters are not all digits.
  if (text.size() < 10 || !ziffern(text.substr(0, 4)) || text[4] != '-' || !ziffern(text.substr(5, 2)) ||
      text[7] != '-' || !ziffern(text.substr(8, 2))) {
    return std::nullopt;
  }
  const auto datum = kadu_daten::lies_datum(text.substr(0, 10));
  // Exactly ten characters are a plain date and are finished here; anything longer must prove to
  // be a complete timestamp.
  if (!datum || text.size() == 10) return datum;
  const char trenner = text[10];
  if (trenner != 'T' && trenner != ' ') return std::nullopt;
  // Nineteen characters are the date, the separator and eight for the time. A wrong time discards
  // the date too, so "2025-03-01T24:00:00" gives no day.
  if (text.size() < 19 || !ist_uhrzeit(text.substr(11, 8))) return std::nullopt;
  const std::string_view rest = text.substr(19);
  if (rest.empty()) return datum;
  // A fraction is accepted after the "T" form alone: "2025-03-01T10:15:00.123456" gives 1 March
  // 2025. The same text with a space, or one ending in "Z" or "+01:00", gives nothing.
  if (trenner == 'T' && rest.front() == '.' && ziffern(rest.substr(1))) return datum;
  return std::nullopt;
}

// Derselbe Tag ein Jahr spaeter, den es nicht gibt (29. Februar) als Monatsletzten.
std::chrono::year_month_day zwoelf_monate_spaeter(std::chrono::year_month_day datum) {
  // Changing just the year can produce a day that does not exist, which ok() detects: 29 February
  // 2024 becomes 29 February 2025 and is replaced by 28 February 2025. The given date must itself
  // be valid.
  const std::chrono::year_month_day spaeter{datum.year() + std::chrono::years(1), datum.month(), datum.day()};
  if (spaeter.ok()) return spaeter;
  return std::chrono::year_month_day_last(spaeter.year(), std::chrono::month_day_last(spaeter.month()));
}

// Returns a pointer into the given object, so it holds as long as that object lives and the member
// is not changed. No object, no such key and a value that is not text all give nullptr, and
// callers treat them alike.
const std::string* text_mitglied(const JsonWert& objekt, const char* schluessel) {
  if (!objekt.is_object()) return nullptr;
  const auto it = objekt.find(schluessel);
  return it != objekt.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Das Datum der Uhr der Datenablage.
std::chrono::year_month_day heute(const kadu_daten::Datenablage& ablage) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(ablage.jetzt()));
}

// The text is queued before the redirect and so belongs to the page that loads next.
Antwort fehler_zur_uebersicht(const Seite& seite, std::string text) {
  seite.flash("error", std::move(text));
  return seite.weiterleiten_zu(Uebersicht);
}

// Ob es den Ordner einer Veranstaltung mit dieser Id gibt.
bool veranstaltung_da(const kadu_daten::Datenablage& ablage, std::string_view id) {
  // An id for which no paths can be formed counts as absent. The error_code overload keeps
  // is_directory from throwing, so a folder that cannot be examined counts as absent too.
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, id);
  std::error_code f;
  return pfade && fs::is_directory(pfade->ordner, f);
}

// One event whose statistics or header data cannot be read fails the whole page; the list is not
// shown with gaps.
Antwort veranstaltungen_uebersicht(Seite& seite) {
  const auto& ablage = seite.zustand().datenablage;
  auto liste = kadu_daten::liste_veranstaltungen(ablage);
  if (!liste) return seite.fehler(liste.error());
  schablone::Liste eintraege;
  for (const auto& index_eintrag : *liste) {
    // Index entries that are no objects are skipped, while an object without a text id continues
    // with an empty id.
    if (!index_eintrag.is_object()) continue;
    const std::string* id_text = text_mitglied(index_eintrag, "id");
    const std::string id = id_text != nullptr ? *id_text : std::string();
    auto statistik = statistik_fuer_uebersicht(ablage, id);
    if (!statistik) return seite.fehler(statistik.error());
    auto kopf = kadu_daten::veranstaltungs_kopfdaten(ablage, id);
    if (!kopf) return seite.fehler(kopf.error());

    // Works on a copy: other keys of the index entry reach the template unchanged, and the
    // original stays available as the fallback for name and date.
    JsonWert eintrag = index_eintrag;
    // The event's own header data wins, the index fills in when that is empty, and otherwise the
    // result is empty text. The value is therefore a string in each case.
    const auto kopf_oder_index = [&](const std::string& aus_kopf, const char* schluessel) {
      if (!aus_kopf.empty()) return aus_kopf;
      const std::string* aus_index = text_mitglied(index_eintrag, schluessel);
      return aus_index != nullptr ? *aus_index : std::string();
    };
    eintrag["name"] = kopf_oder_index(kopf->veranstaltungsname, "name");
    eintrag["datum"] = kopf_oder_index(kopf->datum, "datum");
    eintrag["anzahl_schueler"] = statistik->anzahl_schueler;
    eintrag["anzahl_riegen"] = statistik->anzahl_riegen;
    eintrag["anzahl_teilnahmen"] = statistik->anzahl_teilnahmen;
    eintrag["anzahl_erfasste_teilnahmen"] = statistik->anzahl_erfasste_teilnahmen;
    // The hint needs the date chosen above, so "datum" must be set before this point. get_ref
    // would throw on anything but a string, which kopf_oder_index rules out.
    const std::string* erstellt_am = text_mitglied(index_eintrag, "erstellt_am");
    eintrag["loeschhinweis"] =
        loeschhinweis(statistik->anzahl_schueler, eintrag["datum"].get_ref<const std::string&>(),
                      erstellt_am != nullptr ? std::optional<std::string_view>(*erstellt_am) : std::nullopt,
                      heute(ablage));
    eintraege.push_back(json_als_wert(eintrag));
  }
  // Erst nach der Liste: gibt es keine Veranstaltung, legt das eine an, die beim naechsten Laden erscheint.
  auto aktiv = seite.veranstaltung();
  if (!aktiv) return seite.fehler(aktiv.error());
  return seite.rendere("veranstaltungen.html", {
                                                   {"veranstaltungen", Wert(std::move(eintraege))},
                                                   {"loeschhinweis_monate", Wert(LoeschhinweisMonate)},
                                                   {"aktive_id", Wert((*aktiv)->id)},
                                                   {"version", Wert(programmversion())},
                                               });
}

// Die Felder des Formulars in ihrer Reihenfolge, auf dem leeren Formular die Vorgaben der Ablage.
JsonWert standardwerte_neue_veranstaltung(const kadu_daten::Datenablage& ablage) {
  // Covers four of the six form fields. wertungssystem and vergleichsgruppe are added when
  // veranstaltung_neu shows a refused form again and copies the sent values over these.
  JsonWert werte = JsonWert::object();
  werte["veranstaltungsname"] = ablage.veranstaltungsname;
  werte["veranstalter"] = ablage.veranstalter;
  werte["datum"] = ablage.datum;
  werte["veranstaltungstyp"] = ablage.veranstaltungstyp;
  return werte;
}

// Serves the blank form and the refused one. It answers with the page directly and not with a
// redirect, so the values typed in are still there.
Antwort zeige_formular_neue_veranstaltung(Seite& seite, const JsonWert& werte, std::optional<std::string> fehler) {
  auto liste = kadu_daten::liste_veranstaltungen(seite.zustand().datenablage);
  if (!liste) return seite.fehler(liste.error());
  schablone::Liste veranstaltungen;
  for (const auto& eintrag : *liste) veranstaltungen.push_back(json_als_wert(eintrag));
  return seite.rendere("veranstaltung_neu.html", {
                                                     {"standardwerte", json_als_wert(werte)},
                                                     {"fehler", fehler ? Wert(std::move(*fehler)) : Wert::keins()},
                                                     {"veranstaltungen", Wert(std::move(veranstaltungen))},
                                                     {"version", Wert(programmversion())},
                                                 });
}

// A GET shows the blank form. A POST creates and activates the event, then opens its database; if
// that fails, the creation is undone, so the user can send the same form again.
Antwort veranstaltung_neu(Seite& seite) {
  const auto& ablage = seite.zustand().datenablage;
  if (!seite.ist_post()) return zeige_formular_neue_veranstaltung(seite, standardwerte_neue_veranstaltung(ablage), {});

  auto formular = seite.formular();
  if (!formular) return formular.error();
  const std::pair<const char*, const char*> felder[] = {
      {"veranstaltungsname", ""}, {"veranstalter", ""},           {"datum", ""},
      {"veranstaltungstyp", ""},  {"wertungssystem", "wettkampf"}, {"vergleichsgruppe", "klasse"},
  };
  std::vector<kadu_daten::Formularwert> werte;
  for (const auto& [name, vorgabe] : felder) {
    // The default applies to a field that was not sent at all. Without wertungssystem the value is
    // "wettkampf"; a field sent empty stays empty and is left to lege_veranstaltung_an.
    const std::string* gesendet = erster_wert(*formular, name);
    std::string wert = gesendet != nullptr ? *gesendet : std::string(vorgabe);
    // Das Datumsfeld des Browsers sendet "2026-12-16"; gespeichert wird die deutsche
    // Form wie beim Vorgabedatum und im Einstellungsformular.
    if (std::string_view(name) == "datum") wert = kadu_daten::deutsches_datum_text(wert);
    werte.emplace_back(name, std::move(wert));
  }

  // Die Veranstaltung der Anfrage, die aktiv war, bevor die neue es wurde.
  std::optional<std::string> vorher_aktiv;
  // Must run before the creation, which changes the active event. If the lookup fails,
  // vorher_aktiv stays empty and the undo below activates nothing.
  if (auto v = seite.veranstaltung()) vorher_aktiv = (*v)->id;
  auto eintrag = kadu_daten::lege_veranstaltung_an(ablage, werte, kadu_daten::Aktivierung::Ja);
  kadu_daten::Ergebnis<void> ergebnis;
  if (eintrag) {
    const std::string* id_text = text_mitglied(*eintrag, "id");
    const std::string id = id_text != nullptr ? *id_text : std::string();
    ergebnis = oeffne_datenbank_mit_sicherung(ablage, id, seite.zustand().neuanlage());
    // The undo goes in order: drop the connections, remove the event, then make the former one
    // active again. An open database file can block its own removal on Windows, so the connections
    // come first.
    if (!ergebnis) {
      // Ohne Datenbank bleibt nichts von der Anlage: sonst legte ein zweiter Versuch
      // mit demselben Formular eine zweite Veranstaltung an.
      seite.zustand().vergiss_verbindungen(id);
      (void)kadu_daten::entferne_veranstaltung(ablage, id);
      // Comparing the ids avoids activating the event that was just removed. The results of the
      // undo steps are discarded, because the error worth reporting is the one from opening the
      // database.
      if (vorher_aktiv && *vorher_aktiv != id) (void)kadu_daten::aktiviere_veranstaltung(ablage, *vorher_aktiv);
      ergebnis = std::unexpected(ergebnis.error().zurueckgenommen());
    }
  } else {
    ergebnis = std::unexpected(std::move(eintrag.error()));
  }

  if (ergebnis) {
    seite.flash("success",
                "Neue Veranstaltung angelegt. Bitte die gewünschten Disziplinen unter \"Verfügbare Disziplinen "
                "auswählen\" hinzufügen.");
    return seite.weiterleiten_zu("veranstaltungen.veranstaltung_verwalten", {{"_anchor", "disziplinen-auswahl-section"}});
  }
  // Errors of kind Veranstaltung can be answered by the user in the form; the rest go to the error
  // page.
  if (ergebnis.error().art() != kadu_daten::DatenFehlerArt::Veranstaltung) return seite.fehler(ergebnis.error());
  JsonWert angezeigt = standardwerte_neue_veranstaltung(ablage);
  // Ein zu langer Name kommt gekuerzt zurueck: die Seite bleibt klein, und wer ihn
  // unveraendert absendet, bekommt ihn wieder abgelehnt.
  for (const auto& [name, wert] : werte) {
    angezeigt[name] =
        name == "veranstaltungsname" ? kadu_kern::gekuerzt(wert, kadu_daten::HoechstlaengeVeranstaltungsname) : wert;
  }
  return zeige_formular_neue_veranstaltung(seite, angezeigt, ergebnis.error().text());
}

// Checks the target before anything changes: the folder must exist and an existing database must
// open with the current key. Then the event is made active and its database opened, and success
// leads to the list of pupils.
Antwort veranstaltung_wechseln(Seite& seite) {
  const auto& ablage = seite.zustand().datenablage;
  const std::string& id = seite.parameter("veranstaltungs_id");
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, id);
  if (!pfade || !veranstaltung_da(ablage, id)) return fehler_zur_uebersicht(seite, std::string(NichtGefundenText));

  // For a file that is simply missing, exists returns false and leaves f clear. The check is then
  // skipped and the opening further down deals with the absent database.
  std::error_code f;
  // Laesst sich nicht feststellen, ob es die Datei gibt, soll die Pruefung es melden.
  if (fs::exists(pfade->datenbank, f) || f) {
    // Runs ahead of the activation and with Neuanlage::Verboten, so a database that does not open
    // with this key leaves the active event as it was.
    if (auto geprueft = kadu_daten::pruefe_datenbank(pfade->datenbank, ablage.schluessel, kadu_daten::Neuanlage::Verboten);
        !geprueft) {
      // Ein Datentraeger, der nicht liest, ist kein fremder Schluessel.
      if (betrifft_datentraeger(geprueft.error())) return seite.fehler(geprueft.error());
      seite.flash("error", "Diese Veranstaltung konnte nicht geöffnet werden: " + geprueft.error().text() +
                               " Vermutlich wurde sie mit einem anderen Datenbank-Schlüssel verschlüsselt als die "
                               "aktuell aktive Installation. Falls der ursprüngliche Schlüssel noch verfügbar ist, "
                               "kann sie übernommen werden.");
      return seite.weiterleiten_zu("veranstaltungen.veranstaltung_schluessel_uebernehmen",
                                   {{"veranstaltungs_id", id}});
    }
  }

  auto ergebnis = kadu_daten::aktiviere_veranstaltung(ablage, id);
  // Festgeschrieben gilt der Wechsel schon: die Datenbank wird geoeffnet, und die Seite
  // sagt danach, dass er nicht sicher auf der Platte steht.
  std::optional<kadu_daten::DatenFehler> nicht_sicher;
  // The error is set aside and ergebnis reset to success, so that the opening below still runs. If
  // it succeeds, the page reports nicht_sicher; if it fails, its own error is reported and
  // nicht_sicher is dropped.
  if (!ergebnis && ergebnis.error().festgeschrieben()) {
    nicht_sicher = std::move(ergebnis.error());
    ergebnis = {};
  }
  if (ergebnis) ergebnis = oeffne_datenbank_mit_sicherung(ablage, id, seite.zustand().neuanlage());
  if (ergebnis && nicht_sicher) return seite.fehler(*nicht_sicher);
  if (ergebnis) return seite.weiterleiten_zu("schueler.schueler_uebersicht");
  if (ergebnis.error().art() == kadu_daten::DatenFehlerArt::Veranstaltung) {
    return fehler_zur_uebersicht(seite, ergebnis.error().text());
  }
  return seite.fehler(ergebnis.error());
}

// Der Name der Veranstaltung, wie die Liste ihn fuehrt (sonst die Id); oder schon die Antwort.
std::expected<std::string, Antwort> veranstaltung_suchen(const Seite& seite, const std::string& id) {
  // The folder decides whether the event exists, the index merely supplies its name. A folder the
  // index does not list, or an entry without a text name, is therefore shown under its id.
  const auto& ablage = seite.zustand().datenablage;
  if (!veranstaltung_da(ablage, id)) return std::unexpected(fehler_zur_uebersicht(seite, "Veranstaltung nicht gefunden."));
  auto liste = kadu_daten::liste_veranstaltungen(ablage);
  if (!liste) return std::unexpected(seite.fehler(liste.error()));
  for (const auto& eintrag : *liste) {
    const std::string* eigene = text_mitglied(eintrag, "id");
    if (eigene == nullptr || *eigene != id) continue;
    const std::string* name = text_mitglied(eintrag, "name");
    return name != nullptr ? *name : id;
  }
  return id;
}

// The GET half of the deletion: it shows what would be lost and changes nothing. The POST half is
// in veranstaltung_loeschen.
Antwort loeschen_bestaetigen(Seite& seite, const std::string& id) {
  auto name = veranstaltung_suchen(seite, id);
  if (!name) return std::move(name.error());
  auto statistik = statistik_fuer_uebersicht(seite.zustand().datenablage, id);
  if (!statistik) return seite.fehler(statistik.error());
  return seite.rendere("veranstaltung_loeschen_bestaetigen.html", {
                                                                      {"veranstaltungs_id", Wert(id)},
                                                                      {"veranstaltungsname", Wert(std::move(*name))},
                                                                      {"stats", statistik_als_werte(*statistik)},
                                                                      {"version", Wert(programmversion())},
                                                                  });
}

// Loescht die Veranstaltung; war sie die aktive, wird die naechste aktive gleich geoeffnet.
kadu_daten::Ergebnis<void> loesche_und_oeffne_naechste(const Seite& seite, const std::string& id) {
  const auto& ablage = seite.zustand().datenablage;
  // Nennt "aktiv.json" keine, macht das Loeschen eine aktiv; auch die wird geoeffnet.
  const auto aktiv = kadu_daten::aktive_veranstaltung(ablage);
  // Dropped before the deletion, since open connections would still hold files in the folder that
  // is about to go.
  seite.zustand().vergiss_verbindungen(id);
  auto geloescht = kadu_daten::loesche_veranstaltung(ablage, id);
  // Festgeschrieben ist sie schon weg: die naechste wird trotzdem geoeffnet, gemeldet
  // wird danach, dass das Loeschen nicht sicher auf der Platte steht.
  if (!geloescht && !geloescht.error().festgeschrieben()) return geloescht;
  // The active event is read again because the deletion may have changed it. With "a" active,
  // deleting "b" skips this block; deleting "a" opens whichever event is named now.
  if (!aktiv || *aktiv == id) {
    auto naechste = kadu_daten::aktive_veranstaltung(ablage);
    if (!naechste) return std::unexpected(std::move(naechste.error()));
    if (auto f = oeffne_datenbank_mit_sicherung(ablage, *naechste, seite.zustand().neuanlage()); !f) return f;
  }
  // Can still carry the error of a deletion that took effect but is not safely on disk. The caller
  // then reports it, although the next event is already open.
  return geloescht;
}

Antwort veranstaltung_loeschen(Seite& seite) {
  const std::string id = seite.parameter("veranstaltungs_id");
  if (!seite.ist_post()) return loeschen_bestaetigen(seite, id);

  auto formular = seite.formular();
  if (!formular) return formular.error();
  // The name is not used here; the call ensures that an event which no longer exists is reported
  // as missing before any confirmation is asked for.
  if (auto name = veranstaltung_suchen(seite, id); !name) return std::move(name.error());
  const std::string* bestaetigung = erster_wert(*formular, "bestaetigung");
  // The word must match exactly. Otherwise the redirect leads by GET to the same endpoint, which
  // shows the confirmation page again.
  if (bestaetigung == nullptr || *bestaetigung != "veranstaltung-loeschen") {
    seite.flash("error", "Bitte das Löschen dieser Veranstaltung bestätigen.");
    return seite.weiterleiten_zu("veranstaltungen.veranstaltung_loeschen", {{"veranstaltungs_id", id}});
  }

  auto ergebnis = loesche_und_oeffne_naechste(seite, id);
  // The order of the branches counts: disk trouble is tested before the general DateiFehler case.
  // Swapped, a failing disk that arrives as a DateiFehler would end as a short message on the list
  // and not as the error page.
  if (ergebnis) {
    seite.flash("success", "Veranstaltung gelöscht.");
  } else if (betrifft_datentraeger(ergebnis.error())) {
    return seite.fehler(ergebnis.error());
  } else if (const auto* datei = std::get_if<kadu_daten::DateiFehler>(&ergebnis.error().variante())) {
    // Nur der Text des Systems, ohne den Vorspann der Fehlermeldung.
    seite.flash("error", datei->code.message());
  } else if (ergebnis.error().art() == kadu_daten::DatenFehlerArt::Veranstaltung) {
    seite.flash("error", ergebnis.error().text());
  } else {
    return seite.fehler(ergebnis.error());
  }
  return seite.weiterleiten_zu(Uebersicht);
}

}  // namespace

// True when the event has pupils and its reference day lies at least twelve months back. For
// "16.06.2024" the answer is false on 15 June 2025 and true from 16 June 2025 on. An event without
// pupils, or without any readable date, gets no hint.
bool loeschhinweis(std::int64_t anzahl_schueler, std::string_view datum, std::optional<std::string_view> erstellt_am,
                   std::chrono::year_month_day heute) {
  if (anzahl_schueler <= 0) return false;
  auto bezug = kadu_daten::lies_datum(datum);
  // The creation time stands in just when the event date cannot be read; a readable event date
  // wins even if the event was created much earlier or later.
  if (!bezug && erstellt_am) bezug = tag_aus_zeitstempel(*erstellt_am);
  if (!bezug) return false;
  return std::chrono::sys_days(heute) >= std::chrono::sys_days(zwoelf_monate_spaeter(*bezug));
}

// The placeholder veranstaltungs_id must keep this name, since the handlers ask for it through
// seite.parameter and the redirects fill it in. Routes with GET and POST share one handler that
// branches on ist_post, while switching accepts POST alone because it changes the active event.
std::vector<Route> veranstaltungen_routen() {
  return {
      {.endpunkt = std::string(Uebersicht),
       .regeln = {"/veranstaltungen"},
       .methoden = {"GET"},
       .handler = veranstaltungen_uebersicht},
      {.endpunkt = "veranstaltungen.veranstaltung_neu",
       .regeln = {"/veranstaltungen/neu"},
       .methoden = {"GET", "POST"},
       .zugang = NurHauptrechner,
       .handler = veranstaltung_neu},
      {.endpunkt = "veranstaltungen.veranstaltung_wechseln",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/wechseln"},
       .methoden = {"POST"},
       .zugang = NurHauptrechner,
       .handler = veranstaltung_wechseln},
      {.endpunkt = "veranstaltungen.veranstaltung_loeschen",
       .regeln = {"/veranstaltungen/<veranstaltungs_id>/loeschen"},
       .methoden = {"GET", "POST"},
       .zugang = NurHauptrechner,
       .handler = veranstaltung_loeschen},
  };
}

}  // namespace kadu_server::seiten
