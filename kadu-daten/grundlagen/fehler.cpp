/*
 * Sorts failures of the database engine and the file system by kind and turns them into a display
 * text and a diagnosis. Engine errors enter through sqlite(), which turns input/output errors into
 * unconfirmed writes and keeps their diagnosis as the cause. From then on the alternative held in
 * variante_ decides each answer: datentraegerfall() tells what became of the write, text() speaks
 * to the user, and diagnose() keeps the codes, paths and causes that text() may drop.
 */
#include "kadu-daten/grundlagen/fehler.hpp"

#include <cerrno>

#include "plattform/text/text.hpp"

namespace kadu_daten {

namespace {

// Die Ergebniscodes der Engine fuer einen Ein-/Ausgabefehler (SQLITE_IOERR) und eine
// volle Datenbank oder Platte (SQLITE_FULL); die Grundlagen binden sqlite3.h nicht ein.
constexpr int SqliteIoerr = 10;
constexpr int SqliteFull = 13;

// Merges one lambda per alternative into a single overload set for std::visit. An alternative
// without a matching lambda does not compile, so a new error kind has to be handled in both text()
// and diagnose().
template <class... F>
struct Besucher : F... {
  using F::operator()...;
};
template <class... F>
Besucher(F...) -> Besucher<F...>;

std::string dateifehler_text(const DateiFehler& f) {
  std::string text = "Dateifehler: " + textregeln::utf8_ersetzt(f.code.message());
  if (!f.pfad.empty()) text += " (" + textregeln::utf8_ersetzt(f.pfad.string()) + ")";
  return text;
}

}  // namespace

bool datentraeger_voll(const std::error_code& code) {
  // EDQUOT hat kein std::errc: der Wert des Systems zaehlt.
  const bool errno_wert = code.category() == std::system_category() || code.category() == std::generic_category();
  // The comparison with std::errc goes through the error condition and so works across categories.
  // EDQUOT is compared as a bare number, which has this meaning only in the two errno categories;
  // another category may use the same number for something else.
  return code == std::errc::no_space_on_device || (errno_wert && code.value() == EDQUOT);
}

DatenFehler DatenFehler::sqlite(int code, std::string meldung) {
  DatenFehler engine(SqliteFehler{code, std::move(meldung)});
  // Extended codes keep the base code in the low byte: 266 & 0xff is 10 and becomes unconfirmed,
  // while 13 stays an engine error that datentraeger_voll() recognises.
  if ((code & 0xff) != SqliteIoerr) return engine;
  return unbestaetigt(engine.diagnose());
}

bool DatenFehler::festgeschrieben() const {
  const auto* f = std::get_if<UngesichertFehler>(&variante_);
  return f != nullptr && f->stand == UngesichertStand::Festgeschrieben;
}

DatenFehler DatenFehler::zurueckgenommen() const {
  // The cause is carried over, so the diagnosis still names what failed; only the state changes.
  if (festgeschrieben()) return unbestaetigt(std::get<UngesichertFehler>(variante_).ursache);
  return *this;
}

Datentraegerfall DatenFehler::datentraegerfall() const {
  if (const auto* f = std::get_if<UngesichertFehler>(&variante_)) {
    return f->stand == UngesichertStand::Festgeschrieben ? Datentraegerfall::NichtSicher
                                                         : Datentraegerfall::NichtBestaetigt;
  }
  if (datentraeger_voll()) return Datentraegerfall::Voll;
  // Ein Ein-/Ausgabefehler einer Datei: der Datentraeger nahm das Schreiben nicht an.
  if (const auto* f = std::get_if<DateiFehler>(&variante_); f != nullptr && f->code == std::errc::io_error) {
    return Datentraegerfall::NichtBestaetigt;
  }
  // Engine errors other than a full database end here, as do key, event and value errors and file
  // errors such as a missing permission.
  return Datentraegerfall::Keiner;
}

bool DatenFehler::datentraeger_voll() const {
  if (const auto* f = std::get_if<SqliteFehler>(&variante_)) return (f->code & 0xff) == SqliteFull;
  if (const auto* f = std::get_if<DateiFehler>(&variante_)) return kadu_daten::datentraeger_voll(f->code);
  return false;
}

std::error_code DatenFehler::systemfehler() const {
  if (const auto* f = std::get_if<DateiFehler>(&variante_)) return f->code;
  // This code belongs to the generic category, while datei_errno() uses the system category, so
  // callers should compare with std::errc rather than with category and value.
  return std::make_error_code(std::errc::io_error);
}

std::string DatenFehler::text() const {
  // Die Einzelheiten (Engine, Datei) stehen in der Diagnose und damit im Fehlerbericht.
  if (datentraeger_voll()) return std::string(DatentraegerVollText);
  // A full disk or database has been answered above, so the engine and file lambdas see only other
  // failures.
  return std::visit(
      Besucher{
          [](const SqliteFehler& f) { return "Datenbankfehler: " + textregeln::utf8_ersetzt(f.meldung); },
          [](const DateiFehler& f) { return dateifehler_text(f); },
          [](const SchluesselFehler& f) { return f.text; },
          [](const FalscherSchluesselFehler&) {
            return std::string(
                "Die Datenbank laesst sich mit diesem Schluessel nicht oeffnen (falscher Schluessel oder "
                "keine Kadu-Tool-Datenbank).");
          },
          [](const VeranstaltungsFehler& f) { return f.text; },
          [](const WertFehler& f) { return "Unerwarteter Wert " + textregeln::als_literal(f.wert) + " in " + f.spalte; },
          [](const UngesichertFehler& f) {
            return std::string(f.stand == UngesichertStand::Festgeschrieben ? GespeichertNichtSicherText
                                                                            : UngesichertText);
          },
      },
      variante_);
}

std::string DatenFehler::diagnose() const {
  return std::visit(
      Besucher{
          [](const SqliteFehler& f) {
            return "Sqlite(SqliteFehler { code: " + std::to_string(f.code) +
                   ", meldung: " + textregeln::als_literal(f.meldung) + " })";
          },
          [](const DateiFehler& f) {
            std::string s = "Datei(Os { code: " + std::to_string(f.code.value()) +
                            ", kategorie: " + textregeln::als_literal(f.code.category().name()) +
                            ", meldung: " + textregeln::als_literal(f.code.message());
            if (!f.pfad.empty()) s += ", pfad: " + textregeln::als_literal(f.pfad.string());
            return s + " })";
          },
          [](const SchluesselFehler& f) { return "Schluessel(" + textregeln::als_literal(f.text) + ")"; },
          [](const FalscherSchluesselFehler&) { return std::string("FalscherSchluessel"); },
          [](const VeranstaltungsFehler& f) { return "Veranstaltung(" + textregeln::als_literal(f.text) + ")"; },
          [](const WertFehler& f) {
            return "Wert { spalte: " + textregeln::als_literal(f.spalte) + ", wert: " + textregeln::als_literal(f.wert) + " }";
          },
          [](const UngesichertFehler& f) {
            const std::string_view stand = f.stand == UngesichertStand::Festgeschrieben ? "festgeschrieben" : "offen";
            return "Ungesichert(" + std::string(stand) + ", " + textregeln::als_literal(f.ursache) + ")";
          },
      },
      variante_);
}

}  // namespace kadu_daten
