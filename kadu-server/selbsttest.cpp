/*
 * Checks whether the program can work on this machine and returns one row per check, with a name,
 * an ok flag and a text. The checks do not build on each other: those that need the active event
 * resolve its paths themselves, and both database checks open their own connection, so one failed
 * row does not prevent the next. Errors returned by the calls are turned into row text by problem
 * instead of being passed up. probedruck_pruefen can also be called on its own and then runs
 * outside the lock that selbsttest holds.
 */
#include "kadu-server/selbsttest.hpp"

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/urkunden/layout.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/verlauf/verlauf.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-kern/punkte.hpp"
#include "kadu-pdf/probedruck.hpp"
#include "kadu-pdf/schriftarten.hpp"

namespace kadu_server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view Testinhalt = "kadu";

SelbsttestZeile gut(std::string_view name, std::string text) { return {std::string(name), true, std::move(text)}; }
SelbsttestZeile problem(std::string_view name, std::string text) { return {std::string(name), false, std::move(text)}; }

// Must be called directly after the failed system call, because any later call may overwrite
// errno.
std::error_code letzter_fehler() { return {errno, std::system_category()}; }

std::error_code schreibe_datei(const fs::path& pfad, std::string_view inhalt) {
  // O_TRUNC lets the test start from an empty file even if an earlier run left one behind. The
  // mode 0600 takes effect only when the file is created.
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return letzter_fehler();
  std::error_code fehler;
  // write may accept fewer bytes than offered. If it takes 3 of the 4 bytes of "kadu",
  // remove_prefix leaves "u" for the next round; after EINTR the same remainder is tried again.
  while (!inhalt.empty()) {
    const ssize_t n = ::write(fd, inhalt.data(), inhalt.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fehler = letzter_fehler();
      break;
    }
    inhalt.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on closing, so this result counts too. An error
  // already found is kept, since it is the earlier cause.
  if (::close(fd) != 0 && !fehler) fehler = letzter_fehler();
  return fehler;
}

// Reads until read returns 0, the end of the file, so the content may be longer than the buffer.
std::expected<std::string, std::error_code> lies_ganz(const fs::path& pfad) {
  const int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(letzter_fehler());
  std::string inhalt;
  char puffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which could replace errno with its own value.
      const auto fehler = letzter_fehler();
      ::close(fd);
      return std::unexpected(fehler);
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return inhalt;
}

SelbsttestZeile datenordner_pruefen(const kadu_daten::Datenablage& ablage) {
  constexpr std::string_view Name = "Datenordner beschreibbar";
  const fs::path datei = ablage.datenordner / ".selbsttest.tmp";
  if (auto fehler = schreibe_datei(datei, Testinhalt)) {
    return problem(Name, "Schreiben nicht möglich (" + fehler.message() + ").");
  }
  auto gelesen = lies_ganz(datei);
  if (!gelesen) return problem(Name, "Lesen nicht möglich (" + gelesen.error().message() + ").");
  // The file is removed before the comparison, so differing content does not leave it behind. A
  // failed removal does not affect the result.
  std::error_code ignoriert;
  fs::remove(datei, ignoriert);
  if (*gelesen != Testinhalt) return problem(Name, "Geschriebene Daten kamen verändert zurück.");
  return gut(Name, ablage.datenordner.string());
}

// Der Test legt nichts an: eine fehlende Datenbankdatei ist ein Problem, keine neue Datei.
kadu_daten::Ergebnis<kadu_daten::VeranstaltungsPfade> aktive_pfade(const kadu_daten::Datenablage& ablage) {
  auto id = kadu_daten::aktive_veranstaltung(ablage);
  if (!id) return std::unexpected(std::move(id.error()));
  return kadu_daten::veranstaltungs_pfade(ablage, *id);
}

// The steps go from general to specific: pruefe_datenbank, opening, schema version, then a real
// query. Comparing the version before the query means that a different schema, older or newer, is
// named as such instead of showing up as an SQL error.
SelbsttestZeile datenbank_pruefen(const kadu_daten::Datenablage& ablage) {
  constexpr std::string_view Name = "Datenbank lesbar und konsistent";
  auto pfade = aktive_pfade(ablage);
  if (!pfade) return problem(Name, pfade.error().text());
  if (auto geprueft = kadu_daten::pruefe_datenbank(pfade->datenbank, ablage.schluessel, kadu_daten::Neuanlage::Verboten);
      !geprueft) {
    return problem(Name, geprueft.error().text());
  }
  auto verbindung = kadu_daten::oeffne_datenbank(pfade->datenbank, ablage.schluessel, kadu_daten::Neuanlage::Verboten);
  if (!verbindung) return problem(Name, verbindung.error().text());
  auto version = kadu_daten::schema_version(*verbindung);
  if (!version) return problem(Name, version.error().text());
  if (*version != kadu_daten::AktuelleSchemaVersion) {
    return problem(Name, "Schema-Version " + std::to_string(*version) + " statt " +
                             std::to_string(kadu_daten::AktuelleSchemaVersion) + ".");
  }
  auto anzahl = kadu_daten::frage_ganzzahl(*verbindung, "SELECT COUNT(*) FROM schueler");
  if (!anzahl) return problem(Name, anzahl.error().text());
  return gut(Name, "Schema-Version " + std::to_string(*version) + ", " + std::to_string(*anzahl) + " Teilnehmer.");
}

// Has its own row so that a problem with the history can be told apart from one with the database.
// An empty history passes, with a count of 0.
SelbsttestZeile verlauf_pruefen(const kadu_daten::Datenablage& ablage) {
  constexpr std::string_view Name = "Änderungsverlauf";
  auto pfade = aktive_pfade(ablage);
  if (!pfade) return problem(Name, pfade.error().text());
  auto verbindung = kadu_daten::oeffne_datenbank(pfade->datenbank, ablage.schluessel, kadu_daten::Neuanlage::Verboten);
  if (!verbindung) return problem(Name, verbindung.error().text());
  auto anzahl = kadu_daten::zaehle_aenderungen(*verbindung);
  if (!anzahl) return problem(Name, anzahl.error().text());
  return gut(Name, kadu_kern::anzahl_text(*anzahl, "Eintrag", "Einträge") + ".");
}

SelbsttestZeile punkte_pruefen() {
  constexpr std::string_view Name = "Punkteberechnung";
  struct Beispiel {
    kadu_kern::Wertungsdisziplin disziplin;
    double leistung;
    std::int64_t erwartet;
  };
  // Fixed inputs with known results: 8.0 in the 50m Sprint with maennlich false must give 366, and
  // 200.0 over 800m with maennlich true must give 260. Each example needs a kennwert, because the
  // failure text dereferences it.
  const Beispiel beispiele[] = {
      {{.kennwert = "50m", .name = "Sprint", .kategorie = kadu_kern::Kategorie::sprint, .maennlich = false}, 8.0, 366},
      {{.kennwert = "800m", .name = "Ausdauerlauf", .kategorie = kadu_kern::Kategorie::ausdauer, .maennlich = true},
       200.0, 260},
  };
  for (const auto& b : beispiele) {
    const std::optional<std::int64_t> punkte = kadu_kern::wettkampf_punkte(b.disziplin, false, b.leistung);
    // An empty optional is unequal to every number, so a missing result fails like a wrong one. A
    // result of 365 for the first example would read "Sprint 50m: Some(365) Punkte statt 366."
    if (punkte != b.erwartet) {
      const std::string ergebnis = punkte ? "Some(" + std::to_string(*punkte) + ")" : "None";
      return problem(Name, std::string(b.disziplin.name) + " " + std::string(*b.disziplin.kennwert) + ": " + ergebnis +
                               " Punkte statt " + std::to_string(b.erwartet) + ".");
    }
  }
  return gut(Name, "Beispielrechnungen stimmen.");
}

SelbsttestZeile uhr_pruefen(const kadu_daten::Datenablage& ablage) {
  constexpr std::string_view Name = "Systemuhr";
  const kadu_daten::LokaleZeit jetzt = ablage.jetzt ? ablage.jetzt() : kadu_daten::systemzeit();
  const std::int64_t jahr = kadu_daten::jahr_von(jetzt);
  // A coarse plausibility test with both years included: a clock reset to 1970 is reported, one
  // that is an hour off is not.
  if (jahr >= 2024 && jahr <= 2100) return gut(Name, kadu_daten::zeit_text(jetzt, "%d.%m.%Y %H:%M"));
  return problem(Name, "Die Systemuhr zeigt " + kadu_daten::zeit_text(jetzt, "%d.%m.%Y") +
                           " - bitte Datum und Uhrzeit prüfen.");
}

// The print with the event's own layout runs in both modes. With voll set, every selectable font
// follows, and the first one that fails ends the check and is named in the row.
SelbsttestZeile pdf_pruefen(const kadu_daten::Datenablage& ablage, bool voll) {
  constexpr std::string_view Name = "PDF-Erzeugung";
  auto pfade = aktive_pfade(ablage);
  if (!pfade) return problem(Name, pfade.error().text());
  const kadu_daten::JsonWert layout = kadu_daten::lade_urkunden_layout(pfade->urkunden_layout);
  auto groesse = probedruck_pruefen(layout, ablage.jetzt);
  if (!groesse) return problem(Name, groesse.error().text());
  if (!voll) return gut(Name, "Probedruck mit dem eigenen Layout (" + std::to_string(*groesse) + " Byte).");

  std::string namen;
  for (const auto& schrift : kadu_pdf::SCHRIFTARTEN) {
    // A fresh copy for each font, so the prints differ only in schriftart and the loaded layout
    // stays unchanged.
    kadu_daten::JsonWert mit_schrift = layout;
    mit_schrift["schriftart"] = std::string(schrift.id);
    if (auto geprueft = probedruck_pruefen(mit_schrift, ablage.jetzt); !geprueft) {
      return problem(Name, "Schrift " + std::string(schrift.anzeigename) + ": " + geprueft.error().text());
    }
    if (!namen.empty()) namen += ", ";
    namen += schrift.anzeigename;
  }
  return gut(Name, "Probedruck mit allen " + std::to_string(kadu_pdf::SCHRIFTARTEN.size()) + " Schriften: " + namen +
                       ".");
}

}  // namespace

// The layout is copied into the input, so the caller's object is neither changed nor kept. An
// empty uhr falls back to the system time. Stamp and signature are left out, so this print does
// not exercise those images.
ServerErgebnis<std::size_t> probedruck_pruefen(const kadu_daten::JsonWert& layout, const kadu_daten::Uhr& uhr) {
  const kadu_daten::LokaleZeit jetzt = uhr ? uhr() : kadu_daten::systemzeit();
  const kadu_pdf::UrkundenPdfEingabe eingabe{
      .layout = std::make_shared<const kadu_daten::JsonWert>(layout),
      .veranstalter = "Selbsttest",
      .datum = kadu_daten::zeit_text(jetzt, "%d.%m.%Y"),
      .jahr = "00",
      .schulstempel = std::nullopt,
      .unterschrift = std::nullopt,
  };
  auto pdf = kadu_pdf::rendere_vorschau("teilnahme", eingabe, true, 0);
  if (!pdf) return std::unexpected(ServerFehler::probedruck(pdf.error().text()));
  if (pdf->size() < 1000 || !pdf->starts_with("%PDF")) {
    return std::unexpected(ServerFehler::probedruck("Das erzeugte PDF ist unbrauchbar."));
  }
  return pdf->size();
}

std::vector<SelbsttestZeile> selbsttest(const kadu_daten::Datenablage& ablage, bool voll) {
  // Jedes Geraet darf den Test starten; zwei Laeufe teilten sich sonst ".selbsttest.tmp"
  // und meldeten einander als Problem.
  static std::mutex laeuft;
  // Held until all rows are built, so a second caller waits for the whole run, trial prints
  // included. The braced list below is evaluated from left to right, which fixes the order of both
  // the checks and the rows.
  std::lock_guard sperre(laeuft);
  return {
      datenordner_pruefen(ablage), datenbank_pruefen(ablage), verlauf_pruefen(ablage),
      punkte_pruefen(),            uhr_pruefen(ablage),         pdf_pruefen(ablage, voll),
  };
}

}  // namespace kadu_server
