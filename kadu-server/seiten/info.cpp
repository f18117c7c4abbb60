/*
 * Answers a click on the update search. The handler asks the shared check in the server state,
 * which runs update_pruefen on its own thread, then stores the result as compact JSON in the
 * session and redirects to the administration page. update_pruefen fetches version.json through
 * the passed-in function, picks the entry for the platform, compares it with the installed version
 * and returns each outcome, failures included, as an UpdateErgebnis. It knows nothing of request
 * or session, so it can run with another server, platform or version.
 */
#include "kadu-server/seiten/info.hpp"

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/sitzung.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server::seiten {

namespace {

std::string nicht_auswertbar() { return "Die Versionsangabe konnte nicht ausgewertet werden."; }

// An unreachable host leaves the switch by break, so the final return also covers a value outside
// the enumeration. Only the status case has a number to show.
std::string meldung_fuer(const AbrufFehler& fehler, std::string_view host) {
  const std::string h(host);
  switch (fehler.art) {
    case AbrufFehler::Art::Status:
      return h + " hat keine Versionsinformation geliefert (Fehler " + std::to_string(fehler.status) +
             "). Bitte später erneut versuchen oder selbst auf der Download-Seite nachsehen.";
    case AbrufFehler::Art::Tls:
      return "Die sichere Verbindung zu " + h + " konnte nicht geprüft werden. Bitte selbst auf der Download-Seite nachsehen.";
    case AbrufFehler::Art::NichtErreichbar:
      break;
  }
  return h + " ist nicht erreichbar - besteht eine Internetverbindung? Kadu-Tool selbst funktioniert auch ohne "
             "Internet ganz normal weiter.";
}

// Die erste abweichende Stelle entscheidet; bei gleichem Anfang ist die kuerzere Liste aelter.
bool ist_aelter(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // Compares numbers, not text: {1,9} is older than {1,10}, and {1,2} is older than {1,2,0}. Equal
  // lists give false, so the same version is not reported as new.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

Antwort update_pruefung_starten(Seite& seite) {
  // Die Pruefung laeuft auf ihrem eigenen Thread. Der Hauptrechner wartet auf seinen eigenen
  // Threads auf sie; ein anderes Geraet nie (so wenig wie eine schwere Seite auf einen
  // Platz): solange sie laeuft, sagt seine Seite das, und der naechste Klick zeigt das Ergebnis.
  const auto warten =
      seite.ist_hauptrechner() ? Updatepruefung::Warten::auf_das_ergebnis : Updatepruefung::Warten::nein;
  // The lambda holds its own copy of the fetch function, because the check can still be running
  // after the request of a device that does not wait has ended.
  const Updatestand stand = seite.zustand().update_pruefung->anfragen(
      [abruf = seite.zustand().update_abruf] { return update_pruefen(abruf); }, warten);
  if (const auto* abgebrochen = std::get_if<UpdateAbgebrochen>(&stand)) {
    return interner_fehler("Update-Prüfung abgebrochen: " + abgebrochen->beschreibung);
  }
  // An aborted check has already returned above without touching the session. A null pointer here
  // therefore means the check is still running, and the "laeuft" result is stored in its place.
  const auto* ergebnis = std::get_if<UpdateErgebnis>(&stand);
  seite.sitzung().setzen(sitzung::UpdateErgebnis, update_ergebnis_json(ergebnis ? *ergebnis : update_laeuft()));
  auto url = seite.url("veranstaltungen.veranstaltung_verwalten");
  if (!url) return interner_fehler(url_fehler_text(url.error()));
  return weiterleiten(*url + "#programmversion");
}

}  // namespace

std::string_view plattformschluessel(std::string_view architektur) {
  return architektur == "aarch64" || architektur == "arm64" ? "linux-arm64" : "linux-x64";
}

std::string_view eigener_plattformschluessel() { return plattformschluessel(kadu_daten::Prozessorfamilie); }

// Accepts only groups of ASCII digits separated by single dots, after trimming: "1.4.10" becomes
// {1,4,10} and "1.02" becomes {1,2}. Empty text, "1..2", "v1.2" and "1.2-beta" yield nothing.
std::optional<std::vector<std::uint64_t>> zerlege_version(std::string_view text) {
  text = textregeln::trimme(text);
  std::vector<std::uint64_t> teile;
  while (true) {
    const std::size_t punkt = text.find('.');
    const std::string_view teil = text.substr(0, punkt);
    if (teil.empty()) return std::nullopt;
    std::uint64_t zahl = 0;
    for (char c : teil) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto ziffer = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. At
      // 1844674407370955161 a following 5 still fits and gives UINT64_MAX, while a 6 is refused.
      if (zahl > (UINT64_MAX - ziffer) / 10) return std::nullopt;
      zahl = zahl * 10 + ziffer;
    }
    teile.push_back(zahl);
    // Without a further dot this was the last group. After a trailing dot, as in "1.", the loop
    // runs once more on empty text and is refused there.
    if (punkt == std::string_view::npos) return teile;
    text.remove_prefix(punkt + 1);
  }
}

UpdateErgebnis update_fehler(std::string meldung, std::string_view installiert) {
  return {.status = "fehler", .installiert = std::string(installiert), .verfuegbar = {}, .meldung = std::move(meldung)};
}

UpdateErgebnis update_laeuft(std::string_view installiert) {
  return {.status = "laeuft",
          .installiert = std::string(installiert),
          .verfuegbar = {},
          .meldung = std::string(UpdateLaeuftText)};
}

UpdateErgebnis update_pruefen(const UpdateAbruf& abruf, const Updatequelle& quelle, std::string_view plattform,
                              std::string_view installiert_text) {
  const auto fehler = [&](std::string meldung) {
    return update_fehler(std::move(meldung), installiert_text);
  };
  const std::string ungueltig = "Die Antwort von " + quelle.host + " war ungültig.";
  auto koerper = abruf(quelle.adresse + "/version.json");
  if (!koerper) return fehler(meldung_fuer(koerper.error(), quelle.host));
  // Checked before parsing, so an oversized body never reaches the JSON reader. Exactly
  // VersionsdateiMaxBytes is still accepted.
  if (koerper->size() > VersionsdateiMaxBytes) return fehler(ungueltig);
  // lies_json_text verlangt gueltiges UTF-8.
  const auto json = kadu_daten::lies_json_text(*koerper);
  if (!json || !json->is_object()) return fehler(ungueltig);
  const auto versionen = json->find("versionen");
  if (versionen == json->end() || !versionen->is_object()) return fehler(ungueltig);

  auto eintrag = versionen->find(std::string(plattform));
  // The exact key wins; "linux" is a shared fallback for both architectures. If that is missing
  // too, the iterator stays at the end and the status becomes "unbekannt".
  if (eintrag == versionen->end() && plattform.starts_with("linux-")) eintrag = versionen->find("linux");
  const std::string installiert(installiert_text);
  if (eintrag == versionen->end()) {
    return {.status = "unbekannt",
            .installiert = installiert,
            .verfuegbar = {},
            .meldung = "Für dieses System ist auf " + quelle.host + " derzeit keine Version zum Herunterladen hinterlegt."};
  }
  // An entry that exists but is no string, such as null or the number 1.2, is an error and not
  // "unbekannt". The check must also precede get<std::string>, which throws on other types.
  if (!eintrag->is_string()) return fehler(nicht_auswertbar());
  const std::string verfuegbar = eintrag->get<std::string>();
  const auto liste = zerlege_version(verfuegbar);
  const auto eigene = zerlege_version(installiert);
  if (!liste || !eigene) return fehler(nicht_auswertbar());
  // Only a strictly older installation is offered the update. With 1.5 installed and 1.4 on the
  // server, the result is "aktuell", with 1.4 still given as the available version.
  if (ist_aelter(*eigene, *liste)) {
    return {.status = "neuer",
            .installiert = installiert,
            .verfuegbar = verfuegbar,
            .meldung = "Eine neuere Version ist verfügbar: " + verfuegbar + " (installiert: " + installiert + ")."};
  }
  return {.status = "aktuell",
          .installiert = installiert,
          .verfuegbar = verfuegbar,
          .meldung = "Kadu-Tool ist auf dem neuesten Stand (Version " + installiert + ")."};
}

std::string update_ergebnis_json(const UpdateErgebnis& ergebnis) {
  kadu_daten::JsonWert wert = kadu_daten::JsonWert::object();
  wert["status"] = ergebnis.status;
  wert["installiert"] = ergebnis.installiert;
  // Without an available version the key is written as null rather than left out, so the JSON has
  // the same four keys for every status.
  wert["verfuegbar"] = ergebnis.verfuegbar ? kadu_daten::JsonWert(*ergebnis.verfuegbar) : kadu_daten::JsonWert();
  wert["meldung"] = ergebnis.meldung;
  return kadu_daten::json_kompakt(wert);
}

std::vector<Route> info_routen() {
  return {
      {.endpunkt = "info.update_pruefung_starten",
       .regeln = {"/update/pruefen"},
       .methoden = {"POST"},
       .zugang = FuerAlle,
       .handler = update_pruefung_starten},
  };
}

}  // namespace kadu_server::seiten
