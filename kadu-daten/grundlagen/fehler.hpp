#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

// Der Fehlertyp aller Operationen des Datenordners und der Datenbanken.
namespace kadu_daten {

// Ein Fehler der Datenbank-Engine, wie sie ihn meldet.
struct SqliteFehler {
  int code = 0;          // Ergebniscode der Engine (auch erweitert)
  std::string meldung;   // Fehlertext der Engine
};

// Ein Ein-/Ausgabefehler des Betriebssystems, mit der betroffenen Datei, soweit bekannt.
struct DateiFehler {
  std::error_code code;
  std::filesystem::path pfad;
};

// Die Datenbank laesst sich mit dem Schluessel nicht oeffnen.
struct FalscherSchluesselFehler {};

// Ein Problem mit dem Datenbank-Schluessel; der Text ist der Anzeigetext.
struct SchluesselFehler {
  std::string text;
};

// Ein Problem mit einer Veranstaltung; der Text ist der Anzeigetext.
struct VeranstaltungsFehler {
  std::string text;
};

// Ein gespeicherter Text, der sich nicht lesen liess.
struct WertFehler {
  std::string spalte;  // Tabelle und Spalte, z. B. "disziplin.kategorie"
  std::string wert;    // der gespeicherte Text
};

// Was von einem nicht bestaetigten Schreiben schon gilt.
enum class UngesichertStand {
  // Festgeschrieben oder umbenannt: andere lesen es bereits, auf der Platte steht es
  // nicht sicher (das fsync danach scheiterte).
  Festgeschrieben,
  // Ob es gilt, steht nicht fest, oder es gilt nicht: der Datentraeger nahm das
  // Festschreiben selbst nicht an (ein Ein-/Ausgabefehler der Engine, eine Datei,
  // die noch nicht wieder dauerhaft war).
  Offen,
};

// Ein Schreiben, das der Datentraeger nicht sicher angenommen hat. Die Ursache ist die
// Diagnose dessen, was scheiterte (fsync, Checkpoint, die Engine), fuer den Fehlerbericht.
struct UngesichertFehler {
  std::string ursache;
  UngesichertStand stand = UngesichertStand::Festgeschrieben;
};

// Der Anzeigetext eines offenen: nicht bestaetigt, auch auf voller Platte (dort hiesse
// DatentraegerVollText faelschlich, es sei sicher nichts gespeichert).
inline constexpr std::string_view UngesichertText =
    "Das Speichern ist nicht bestätigt: die Daten ließen sich nicht sicher auf den Datenträger schreiben. "
    "Bitte erneut speichern.";
// Der Anzeigetext eines festgeschriebenen: es gilt schon, nie "nichts gespeichert".
inline constexpr std::string_view GespeichertNichtSicherText =
    "Die Änderung ist gespeichert und gilt ab sofort, ließ sich aber nicht sicher auf den Datenträger schreiben: "
    "nach einem Stromausfall fehlt sie vielleicht wieder.";

// Was ein Fehler ueber den Datentraeger sagt; danach waehlen die Seiten ihre Antwort,
// nie nach dem Text.
enum class Datentraegerfall {
  Keiner,
  Voll,             // SQLITE_FULL, ENOSPC, EDQUOT: nichts gespeichert
  NichtBestaetigt,  // offen, oder ein Ein-/Ausgabefehler (EIO) einer Datei
  NichtSicher,      // festgeschrieben, aber nicht sicher auf der Platte
};

// Der Anzeigetext jedes Fehlers, der an vollem Datentraeger oder voller Datenbank
// scheitert: was geschah und was zu tun ist. Den Fall selbst erkennt die Fehlerseite
// an der Art des Fehlers (`datentraeger_voll`), nie an diesem Text.
inline constexpr std::string_view DatentraegerVollText =
    "Der Datenträger ist voll: bitte Platz schaffen (zum Beispiel alte Sicherungen löschen) und erneut speichern. "
    "Es wurde nichts gespeichert.";

// Ob ein Fehler des Systems einen vollen Datentraeger meldet (ENOSPC, EDQUOT).
bool datentraeger_voll(const std::error_code& code);

enum class DatenFehlerArt { Sqlite, Datei, Schluessel, FalscherSchluessel, Veranstaltung, Wert, Ungesichert };

class [[nodiscard]] DatenFehler {
 public:
  using Variante = std::variant<SqliteFehler, DateiFehler, SchluesselFehler, FalscherSchluesselFehler,
                                VeranstaltungsFehler, WertFehler, UngesichertFehler>;

  DatenFehler(SqliteFehler f) : variante_(std::move(f)) {}
  DatenFehler(DateiFehler f) : variante_(std::move(f)) {}
  DatenFehler(SchluesselFehler f) : variante_(std::move(f)) {}
  DatenFehler(FalscherSchluesselFehler f) : variante_(f) {}
  DatenFehler(VeranstaltungsFehler f) : variante_(std::move(f)) {}
  DatenFehler(WertFehler f) : variante_(std::move(f)) {}
  DatenFehler(UngesichertFehler f) : variante_(std::move(f)) {}

  // Ein Ein-/Ausgabefehler der Engine (SQLITE_IOERR und alle erweiterten Codes, etwa
  // 1034 fuer ein fsync, das sie selbst beim Festschreiben macht) ist ein offenes
  // Ungesichert mit der Diagnose der Engine als Ursache: der Datentraeger hat das
  // Festschreiben nicht angenommen. Jeder Fehler der Engine kommt hier herein.
  static DatenFehler sqlite(int code, std::string meldung);
  static DatenFehler datei(std::error_code code, std::filesystem::path pfad = {}) {
    return DateiFehler{code, std::move(pfad)};
  }
  // Aus errno, gleich nach dem fehlgeschlagenen Aufruf.
  static DatenFehler datei_errno(int fehlernummer, std::filesystem::path pfad = {}) {
    return DateiFehler{std::error_code(fehlernummer, std::system_category()), std::move(pfad)};
  }
  static DatenFehler schluessel(std::string text) { return SchluesselFehler{std::move(text)}; }
  static DatenFehler falscher_schluessel() { return FalscherSchluesselFehler{}; }
  static DatenFehler veranstaltung(std::string text) { return VeranstaltungsFehler{std::move(text)}; }
  static DatenFehler wert(std::string spalte, std::string wert) {
    return WertFehler{std::move(spalte), std::move(wert)};
  }
  // Festgeschrieben, aber nicht sicher auf der Platte.
  static DatenFehler ungesichert(std::string ursache) {
    return UngesichertFehler{std::move(ursache), UngesichertStand::Festgeschrieben};
  }
  // Nicht angenommen oder ungewiss.
  static DatenFehler unbestaetigt(std::string ursache) {
    return UngesichertFehler{std::move(ursache), UngesichertStand::Offen};
  }

  DatenFehlerArt art() const { return static_cast<DatenFehlerArt>(variante_.index()); }
  const Variante& variante() const { return variante_; }

  // Ob der Datentraeger das Schreiben nicht sicher annahm: bestaetigt nie.
  bool ungesichert() const { return art() == DatenFehlerArt::Ungesichert; }
  // Ob es trotzdem schon gilt (UngesichertStand::Festgeschrieben).
  bool festgeschrieben() const;
  // Dasselbe Ungesicherte als offen: was festgeschrieben war, ist wieder zurueckgenommen
  // (etwa eine halbe Anlage). Jeder andere Fehler bleibt, wie er ist.
  DatenFehler zurueckgenommen() const;
  // Voll, nicht bestaetigt, nicht sicher oder keiner (siehe Datentraegerfall).
  Datentraegerfall datentraegerfall() const;
  // Der Fehler des Systems eines Datei-Fehlers; fuer jede andere Art EIO.
  std::error_code systemfehler() const;
  // Ob Datentraeger oder Datenbank voll sind (SQLITE_FULL, ENOSPC, EDQUOT); nie fuer
  // Ungesichert, gleich woran das fsync scheiterte.
  bool datentraeger_voll() const;
  // Der deutsche Anzeigetext; auf vollem Datentraeger DatentraegerVollText, ungesichert
  // UngesichertText oder GespeichertNichtSicherText.
  std::string text() const;
  // Die Diagnoseform: Art und Inhalt, Texte in Anfuehrungszeichen mit Escapes.
  std::string diagnose() const;
  // Diagnoseform, Zeilenumbruch, Anzeigetext: so halten Seiten einen Fehler vollstaendig fest.
  std::string vollstaendig() const { return diagnose() + "\n" + text(); }

 private:
  Variante variante_;
};

inline DatenFehler veranstaltungsfehler(std::string_view text) {
  return DatenFehler::veranstaltung(std::string(text));
}

template <typename T>
using Ergebnis = std::expected<T, DatenFehler>;

// Kurzform fuer Rueckgaben: return fehler(DatenFehler::...);
inline std::unexpected<DatenFehler> fehler(DatenFehler f) { return std::unexpected<DatenFehler>(std::move(f)); }

}  // namespace kadu_daten
