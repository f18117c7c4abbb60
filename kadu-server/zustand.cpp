/*
 * Builds the server's shared state at start and holds the helpers for opening an event's database,
 * explaining key problems and spotting cloud synchronisation. baue_zustand runs the steps in a
 * fixed order: clean up, open the active event or fall back to another, self-test, read network
 * access, check for cloud folders, then set up log, sessions and templates. Problems found on the
 * way mostly do not stop the start; they end up in the start message, the database flag or the
 * log. Only templates that cannot be built abort it. The order matters because later steps use
 * what earlier ones stored, such as the log that the session store writes to.
 */
#include "kadu-server/zustand.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "kadu-daten/protokoll/fehlerbericht.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-daten/protokoll/panik.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/sicherungsreste.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/update_abruf.hpp"
#include "kadu-server/vorlagen.hpp"
#include "plattform/text/text.hpp"

namespace kadu_server {

namespace {

namespace fs = std::filesystem;
using Uhrzeit = std::chrono::steady_clock;

constexpr std::string_view Betriebssystem = "linux";

struct Clouddienst {
  std::string_view text;
  std::string_view name;
};
// The search texts must be lower case, because they are looked up in a lower-cased path. The first
// hit wins, and several spellings may share one display name.
constexpr Clouddienst Clouddienste[] = {
    {"pcloud", "pCloud"},
    {"dropbox", "Dropbox"},
    {"onedrive", "OneDrive"},
    {"google drive", "Google Drive"},
    {"googledrive", "Google Drive"},
    {"mobile documents", "iCloud Drive"},
    {"com~apple~clouddocs", "iCloud Drive"},
    {"nextcloud", "Nextcloud"},
    {"cloudstation", "Synology CloudStation"},
};
// Ends the folder walk early; it also caps the number named in the warning.
constexpr std::size_t MaxKonfliktkopien = 5;

bool ist_konfliktkopie(std::string_view name) {
  const std::string k = textregeln::ascii_klein(name);
  return k.find("[conflicted") != std::string::npos || k.find("conflicted copy") != std::string::npos ||
         k.find("conflict-copy") != std::string::npos;
}

// Tiefe zuerst mit einem Stapel; Verknuepfungen auf Ordner zaehlen als Ordner.
// Jeder Ordner (Geraet und Inode) wird nur einmal gelesen, sonst liefe eine
// Verknuepfungsschleife ewig.
std::vector<std::string> konfliktkopien(const fs::path& datenordner) {
  std::vector<std::string> funde;
  std::set<std::pair<dev_t, ino_t>> besucht;
  struct stat st {};
  // The root is marked as visited first, so a link that leads back to it is not read a second
  // time.
  if (::stat(datenordner.c_str(), &st) == 0) besucht.insert({st.st_dev, st.st_ino});
  std::vector<fs::path> stapel{datenordner};
  while (!stapel.empty()) {
    const fs::path ordner = std::move(stapel.back());
    stapel.pop_back();
    std::vector<fs::path> eintraege;
    std::error_code fehler;
    // Errors do not throw here: an unreadable folder yields no entries, and one that fails midway
    // keeps those read so far.
    for (fs::directory_iterator it(ordner, fehler), ende; !fehler && it != ende; it.increment(fehler)) {
      eintraege.push_back(it->path());
    }
    // Directory order is not defined, so sorting by name keeps the choice of the first few finds
    // repeatable.
    std::sort(eintraege.begin(), eintraege.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& eintrag : eintraege) {
      // stat follows links; a dangling link or an entry that has just vanished is skipped.
      if (::stat(eintrag.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // insert reports whether the device and inode pair is new, so a folder reachable by two
        // paths goes on the stack once.
        if (besucht.insert({st.st_dev, st.st_ino}).second) stapel.push_back(eintrag);
      } else if (ist_konfliktkopie(eintrag.filename().native())) {
        // Reported relative to the data folder and as valid UTF-8, since file names on Linux may
        // hold arbitrary bytes.
        funde.push_back(textregeln::utf8_ersetzt(eintrag.lexically_relative(datenordner).native()));
        if (funde.size() >= MaxKonfliktkopien) return funde;
      }
    }
  }
  return funde;
}

std::int64_t millisekunden_seit(Uhrzeit::time_point t0) {
  const auto jetzt = Uhrzeit::now();
  if (jetzt < t0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(jetzt - t0).count();
}

bool datei_da(const fs::path& pfad) {
  std::error_code fehler;
  const bool da = fs::exists(pfad, fehler);
  // Laesst sich das nicht feststellen, soll die Pruefung den Fehler melden.
  return da || fehler;
}

// Die zuletzt aktive Veranstaltung pruefen und oeffnen; der erste Fehler, oder nichts.
// Gibt es noch keine, entsteht hier, beim Start, die erste.
std::optional<kadu_daten::DatenFehler> aktive_oeffnen(const kadu_daten::Datenablage& ablage,
                                                      kadu_daten::Neuanlage neuanlage) {
  // Each step hands its own error up and ends the attempt, so the caller gets the reason closest
  // to the cause.
  auto id = kadu_daten::stelle_aktive_veranstaltung_her(ablage);
  if (!id) return std::move(id.error());
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, *id);
  if (!pfade) return std::move(pfade.error());
  // An existing database is checked before the opening below may migrate it, and with Verboten
  // whatever neuanlage says. A missing file skips the check, because the opening may be allowed to
  // create it.
  if (datei_da(pfade->datenbank)) {
    if (auto geprueft = kadu_daten::pruefe_datenbank_vor_migration(pfade->datenbank, ablage.schluessel,
                                                                   kadu_daten::Neuanlage::Verboten);
        !geprueft) {
      return std::move(geprueft.error());
    }
  }
  if (auto offen = oeffne_datenbank_mit_sicherung(ablage, *id, neuanlage); !offen) return std::move(offen.error());
  return std::nullopt;
}

// Three outcomes: no message and no problem means the active event opened, a message alone means
// another event was chosen, and a message with datenbank_problem means that none is open.
struct Oeffnungsergebnis {
  std::optional<std::string> startmeldung;
  bool datenbank_problem = false;
};

// Wechselt zur ersten anderen Veranstaltung der Liste, die sich oeffnen laesst.
Oeffnungsergebnis ausweichen(const kadu_daten::Datenablage& ablage, kadu_daten::Neuanlage neuanlage,
                             const kadu_daten::DatenFehler& erster) {
  std::optional<std::string> aktiv;
  // If the active id cannot be read, aktiv stays empty and no candidate is left out below.
  if (auto id = kadu_daten::aktive_veranstaltung(ablage)) aktiv = std::move(*id);
  std::optional<std::string> gewaehlt;
  if (auto liste = kadu_daten::liste_veranstaltungen(ablage)) {
    for (const auto& eintrag : *liste) {
      // Entries that are not objects or lack a text id are passed over, so one damaged entry does
      // not end the search.
      if (!eintrag.is_object()) continue;
      auto id = eintrag.find("id");
      if (id == eintrag.end() || !id->is_string()) continue;
      const std::string kandidat = id->get<std::string>();
      // This event has just failed to open, so it is not tried again.
      if (aktiv && kandidat == *aktiv) continue;
      auto pfade = kadu_daten::veranstaltungs_pfade(ablage, kandidat);
      if (!pfade) continue;
      // A missing file is acceptable only where creating is allowed; an existing one has to pass
      // the check with the current key.
      if (!datei_da(pfade->datenbank)) {
        // Ohne Erlaubnis zum Anlegen laesst sich eine Veranstaltung ohne Datenbank nicht oeffnen.
        if (neuanlage == kadu_daten::Neuanlage::Verboten) continue;
      } else if (!kadu_daten::pruefe_datenbank(pfade->datenbank, ablage.schluessel, kadu_daten::Neuanlage::Verboten)) {
        continue;
      }
      gewaehlt = kandidat;
      break;
    }
  }
  if (!gewaehlt) {
    return {"Die aktive Veranstaltung konnte nicht geöffnet werden (" + erster.text() +
                ") - vermutlich mit einem anderen Datenbank-Schlüssel verschlüsselt, und es gibt keine andere "
                "Veranstaltung, zu der automatisch gewechselt werden könnte.",
            true};
  }
  auto geoeffnet = kadu_daten::aktiviere_veranstaltung(ablage, *gewaehlt);
  // Opened only if activating worked; either error ends up in geoeffnet and so in the same message
  // below.
  if (geoeffnet) geoeffnet = oeffne_datenbank_mit_sicherung(ablage, *gewaehlt, neuanlage);
  if (!geoeffnet) {
    return {"Keine der vorhandenen Veranstaltungen konnte geöffnet werden (" + geoeffnet.error().text() +
                "). Vermutlich passt der aktuelle Datenbank-Schlüssel zu keiner der Veranstaltungen.",
            true};
  }
  return {"Die zuletzt aktive Veranstaltung konnte nicht geöffnet werden (" + erster.text() +
              ") - vermutlich mit einem anderen Datenbank-Schlüssel verschlüsselt. Kadu-Tool wurde deshalb "
              "automatisch zu einer anderen Veranstaltung gewechselt.",
          false};
}

// Replaces both {} and {0} with the path and copies other characters as they are: "a{}b{0}" with
// "x" becomes "axbx". Inserted text is not scanned again, so braces inside the path stay as they
// are.
std::string ersetze_pfad(std::string_view muster, std::string_view pfad) {
  std::string aus;
  for (std::size_t i = 0; i < muster.size();) {
    if (muster.substr(i).starts_with("{0}")) {
      aus += pfad;
      i += 3;
    } else if (muster.substr(i).starts_with("{}")) {
      aus += pfad;
      i += 2;
    } else {
      aus += muster[i++];
    }
  }
  return aus;
}

}  // namespace

std::string_view programmversion() { return KADU_VERSION; }

void PinFehlversuche::aendern(std::string_view client,
                              const std::function<void(std::optional<PinFehlversuch>&)>& aenderung) {
  // The lock covers lookup, change and write-back, so two requests from one client cannot
  // overwrite each other's count. aenderung runs under it and must not call back into this object,
  // since gefunden is still used afterwards.
  std::lock_guard sperre(sperre_);
  auto gefunden = eintraege_.find(client);
  // The callback works on a copy. An empty optional means there is no entry on the way in, and on
  // the way out it asks for deletion.
  std::optional<PinFehlversuch> eintrag;
  if (gefunden != eintraege_.end()) eintrag = gefunden->second;
  aenderung(eintrag);
  if (!eintrag) {
    if (gefunden != eintraege_.end()) eintraege_.erase(gefunden);
  } else if (gefunden != eintraege_.end()) {
    gefunden->second = *eintrag;
  } else {
    // The key is copied into a string only here, when a new entry is really created.
    eintraege_.emplace(std::string(client), *eintrag);
  }
}

kadu_daten::Ergebnis<void> oeffne_datenbank_mit_sicherung(const kadu_daten::Datenablage& ablage,
                                                          std::string_view veranstaltungs_id,
                                                          kadu_daten::Neuanlage neuanlage) {
  auto pfade = kadu_daten::veranstaltungs_pfade(ablage, veranstaltungs_id);
  if (!pfade) return std::unexpected(std::move(pfade.error()));
  // The connection lives only within this function; callers learn whether the database opens and
  // its schema is current, and open their own later.
  auto verbindung = kadu_daten::oeffne_datenbank(pfade->datenbank, ablage.schluessel, neuanlage);
  if (!verbindung) return std::unexpected(std::move(verbindung.error()));
  // Stays empty if migriere_schema does not call the callback, which keeps "no backup made" apart
  // from "backup failed".
  std::optional<kadu_daten::Ergebnis<fs::path>> sicherung;
  auto migration = kadu_daten::migriere_schema(*verbindung, [&](std::int64_t) {
    sicherung = kadu_daten::erstelle_sicherung(ablage, veranstaltungs_id, kadu_daten::AnlassMigration,
                                               kadu_daten::Rohkopie::Nein);
  });
  // A failed backup is written to stderr only; the return value depends on the migration.
  if (sicherung && !*sicherung) {
    std::fprintf(stderr, "Sicherung vor der Migration von %s fehlgeschlagen: %s\n", std::string(veranstaltungs_id).c_str(),
                 sicherung->error().text().c_str());
  }
  if (!migration) return std::unexpected(std::move(migration.error()));
  return {};
}

std::string datenbank_hinweis_fuer(const SchluesselAngaben& schluessel) {
  // The cases go from specific to general: a missing key file comes first, then a key from the
  // environment, and last a key file that does not seem to fit.
  if (schluessel.fehlende_schluesseldatei) {
    return ersetze_pfad(
        "<p><strong>Die Schlüsseldatei fehlt oder ist leer:</strong> <code>{}</code></p><p>Ohne diesen Schlüssel "
        "lassen sich die vorhandenen, verschlüsselten Veranstaltungen nicht öffnen. Kadu-Tool hat deshalb bewusst "
        "<em>keinen</em> neuen Schlüssel angelegt und nichts überschrieben - die Veranstaltungen sind unverändert "
        "vorhanden.</p><p>Bitte eine Sicherungskopie dieser Datei (z. B. <code>{0}.vorherig-…</code> im selben "
        "Ordner, oder eine Kopie von einem anderen Speicherort) unter genau diesem Namen wieder ablegen und Kadu-Tool "
        "neu starten.</p>",
        schablone::html_maskieren(textregeln::utf8_ersetzt(schluessel.fehlende_schluesseldatei->native())));
  }
  if (schluessel.aus_umgebung) {
    return "<p>Vermutlich passt der Datenbank-Schlüssel aus der Umgebungsvariable <code>KADU_DB_KEY</code> nicht zu "
           "den vorhandenen Veranstaltungen.</p>";
  }
  return ersetze_pfad(
      "<p>Vermutlich passt der aktuelle Datenbank-Schlüssel (<code>{}</code>) nicht zu den vorhandenen "
      "Veranstaltungen, oder die Datei fehlt. Prüfen Sie, ob kürzlich ein anderer Schlüssel importiert wurde (siehe "
      "„Veranstaltung verwalten“ → „Erweitert“ → „Datenbank-Schlüssel“) - eine automatische Sicherungskopie des "
      "vorherigen Schlüssels liegt dann im selben Ordner unter <code>{0}.vorherig-…</code> und kann unter dem "
      "ursprünglichen Namen zurückkopiert werden. Danach Kadu-Tool neu starten.</p>",
      schablone::html_maskieren(textregeln::utf8_ersetzt(schluessel.schluesseldatei.native())));
}

std::optional<std::string> cloud_sync_pruefen(const fs::path& datenordner) {
  std::error_code fehler;
  // Resolves links, so a data folder that is linked into a synchronised folder is recognised by
  // its real location. If that fails, the path is searched as given.
  fs::path kanonisch = fs::canonical(datenordner, fehler);
  if (fehler) kanonisch = datenordner;
  const std::string pfadtext = textregeln::ascii_klein(textregeln::utf8_ersetzt(kanonisch.native()));

  std::vector<std::string> teile;
  for (const auto& dienst : Clouddienste) {
    if (pfadtext.find(dienst.text) != std::string::npos) {
      teile.push_back("Der Datenordner scheint innerhalb eines von " + std::string(dienst.name) +
                      " synchronisierten Ordners zu liegen.");
      // One service is enough for the warning; further matches in the same path would only repeat
      // it.
      break;
    }
  }
  const auto funde = konfliktkopien(datenordner);
  if (!funde.empty()) {
    std::string beispiele;
    // Names at most three examples: with five finds the text says five files and lists the first
    // three.
    for (std::size_t i = 0; i < funde.size() && i < 3; ++i) {
      if (i > 0) beispiele += ", ";
      beispiele += funde[i];
    }
    const auto anzahl = static_cast<std::int64_t>(funde.size());
    teile.push_back("Es " + std::string(kadu_kern::nach_anzahl(anzahl, "wurde ", "wurden ")) +
                    kadu_kern::anzahl_text(anzahl, "Datei", "Dateien") +
                    " mit einem für Cloud-Sync-Konflikte typischen Namen gefunden (z. B. " + beispiele +
                    ") - ein Anzeichen dafür, dass ein Cloud-Dienst bereits mitten in einem Schreibvorgang "
                    "synchronisiert hat.");
  }
  // The advice below is added only when at least one sign was found; otherwise there is no text at
  // all.
  if (teile.empty()) return std::nullopt;
  teile.push_back(
      "Das kann bei den Datenbank-Dateien im laufenden Betrieb zu Beschädigungen führen. Es wird empfohlen, den "
      "Datenordner von der Cloud-Synchronisierung auszuschließen.");
  std::string text;
  for (const auto& teil : teile) {
    if (!text.empty()) text += ' ';
    text += teil;
  }
  return text;
}

void Zustand::vergiss_verbindungen(std::string_view veranstaltungs_id) {
  // Ohne Pfad (ungueltige Id) gibt es auch keine Verbindungen darauf.
  if (auto pfade = kadu_daten::veranstaltungs_pfade(datenablage, veranstaltungs_id)) verbindungen.vergiss(pfade->datenbank);
}

std::shared_ptr<Zustand> baue_zustand(kadu_daten::Datenablage datenablage, const SchluesselAngaben& schluessel,
                                      std::shared_ptr<const Routentabelle> routen) {
  const auto t0 = Uhrzeit::now();
  auto zustand = std::make_shared<Zustand>();
  // A missing table becomes an empty one, so code that follows routen never meets a null pointer.
  zustand->routen = routen ? std::move(routen) : std::make_shared<const Routentabelle>(std::vector<Route>{});
  // The parameter is empty of use after this move; the steps below go through ablage, which refers
  // to the copy in the state.
  zustand->datenablage = std::move(datenablage);
  zustand->schluessel = {.nur_fuer_diesen_lauf = schluessel.fehlende_schluesseldatei.has_value(),
                         .aus_umgebung = schluessel.aus_umgebung};
  const auto& ablage = zustand->datenablage;
  // Asked only after the storage and key details above are filled in, and then used for both
  // opening attempts.
  const auto neuanlage = zustand->neuanlage();

  // Vor dem ersten Oeffnen: eine abgebrochene Wiederherstellung wird zu Ende gefuehrt,
  // eine abgebrochene Einfuhr ausgetragen, und was Abstuerze liegen liessen, verschwindet.
  (void)kadu_daten::raeume_beim_start_auf(ablage);

  Oeffnungsergebnis geoeffnet;
  // aktive_oeffnen returns an error or nothing, so a value here means failure and starts the
  // fallback with that first error.
  if (auto erster = aktive_oeffnen(ablage, neuanlage)) geoeffnet = ausweichen(ablage, neuanlage, *erster);
  std::optional<std::string> startmeldung = std::move(geoeffnet.startmeldung);
  zustand->datenbank_problem = geoeffnet.datenbank_problem;
  const auto d1 = millisekunden_seit(t0);

  // Runs only if the active event opened directly. After a fallback the message already explains
  // the switch and must not be replaced by self-test results.
  if (!startmeldung && !zustand->datenbank_problem) {
    zustand->selbsttest_beim_start = selbsttest(ablage, false);
    std::string probleme;
    for (const auto& zeile : zustand->selbsttest_beim_start) {
      // The message collects failed lines only; the full list stays in selbsttest_beim_start.
      if (zeile.ok) continue;
      if (!probleme.empty()) probleme += ' ';
      probleme += zeile.name + ": " + zeile.text;
    }
    if (!probleme.empty()) {
      startmeldung = "Der Selbsttest beim Start hat Probleme gefunden - " + probleme +
                     " Unter „Selbsttest“ im Menü lässt er sich wiederholen.";
    }
  }
  // d1, d2 and d3 all count from t0, so they add up: 120 and then 180 ms means that the self-test
  // took about 60 ms.
  const auto d2 = millisekunden_seit(t0);

  auto zugang = kadu_daten::lies_netzwerkzugang(ablage.datenordner);
  // Has to come before zugang is moved into the state further down, as does the computation of
  // zugangsstand.
  zustand->netzwerkzugriff_erlaubt.store(zugang.zugriff.has_value());
  // Die Sitzungen beginnen unter dem Stand dieses einen Lesens, nicht unter einem zweiten.
  std::string zugangsstand = kadu_daten::zugangsstand(zugang);
  zustand->netzwerkzugang.setzen(std::move(zugang));
  zustand->cloud_sync_hinweis = cloud_sync_pruefen(ablage.datenordner);
  const auto d3 = millisekunden_seit(t0);

  // Protokoll laesst sich nicht verschieben: direkt aus dem Rueckgabewert angelegt.
  zustand->protokoll = std::shared_ptr<const kadu_daten::Protokoll>(
      new kadu_daten::Protokoll(kadu_daten::protokoll_oeffnen(ablage.datenordner, ablage.jetzt)));
  kadu_daten::schreibe_protokollzeile(*zustand->protokoll, "INFO", "kadu_tool",
                                      "Start: Kadu-Tool v" + std::string(programmversion()) + ", " +
                                          std::string(Betriebssystem) + " (" +
                                          std::string(kadu_daten::Prozessorfamilie) + "), " +
                                          // Ob Stationen hereinkommen, steht sonst nur auf der Verwaltungsseite.
                                          (zustand->netzwerkzugriff_erlaubt.load()
                                               ? "Netzwerkzugriff fuer andere Geraete an"
                                               : "Netzwerkzugriff fuer andere Geraete aus"));
  kadu_daten::schreibe_protokollzeile(*zustand->protokoll, "INFO", "kadu_tool",
                                      "Startdauer: Datenbank " + std::to_string(d1) + " ms, Selbsttest bis " +
                                          std::to_string(d2) + " ms, Cloud-Pruefung bis " + std::to_string(d3) + " ms");
  // Stationen mit bestaetigter PIN bleiben ueber einen Neustart angemeldet; was der Start
  // von der Ablage nicht liest, steht im Protokoll.
  zustand->sitzungen = std::make_shared<sitzung::Sitzungsspeicher>(
      sitzung::MonotoneUhr{},
      sitzung::Sitzungsablage{.datenordner = ablage.datenordner,
                              .wanduhr = {},
                              .melden = [protokoll = zustand->protokoll](const std::string& zeile) {
                                // Goes to stderr as well as to the log. The lambda holds its own
                                // share of the log, so the log lives at least as long as the
                                // session store may report to it.
                                std::fprintf(stderr, "%s\n", zeile.c_str());
                                kadu_daten::schreibe_protokollzeile(*protokoll, "WARNING", "kadu_tool.sitzungen", zeile);
                              },
                              .zugangsstand = std::move(zugangsstand)});

  if (startmeldung) {
    kadu_daten::FehlerberichtKontext kontext;
    // The event is read again here because the fallback may have switched to another one; if it
    // cannot be read, the report goes out without an id.
    if (auto aktiv = kadu_daten::aktive_veranstaltung(ablage)) kontext.veranstaltungs_id = std::move(*aktiv);
    // Reported before startmeldung is moved into the state at the end. This covers the fallback
    // messages and the self-test alike.
    kadu_daten::berichte_fehler(ablage.datenordner, kadu_daten::FehlerberichtArt::Programmstart, kontext,
                                *startmeldung, ablage.jetzt);
  }

  zustand->netzwerk_ip.setzen(kadu_daten::lokale_adresse());
  // Kept as a callable in the state, so the way of fetching can be swapped without touching its
  // users.
  zustand->update_abruf = [](std::string_view url) { return rufe_url_ab(url); };

  zustand->gestartet = Uhrzeit::now();
  auto umgebung = vorlagen::umgebung(zustand->routen);
  // Eine kaputte eingebaute Vorlage ist ein Baufehler: das Programm startet nicht.
  if (!umgebung) kadu_daten::panik(umgebung.error().text());
  // Shared as const: requests use the one finished environment and cannot change it through this
  // pointer.
  zustand->vorlagen_umgebung = std::make_shared<const schablone::Umgebung>(std::move(*umgebung));

  zustand->datenbank_hinweis = datenbank_hinweis_fuer(schluessel);
  // May be empty, which means that there is nothing to show after the start.
  zustand->startmeldung.setzen(std::move(startmeldung));
  return zustand;
}

}  // namespace kadu_server
