#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/ordner/veranstaltung.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Rueckgaengigmachen eines Eintrags im Aenderungsverlauf: die Zeilen, die die
// Aenderung traf, kommen aus den Schnappschuessen "davor" und "danach" zurueck,
// solange der heutige Stand noch zum Eintrag passt. Jede Art prueft erst alles
// und schreibt dann; eine Ablehnung nennt auf Deutsch, was im Weg steht.
namespace kadu_daten {

// ---- JSON der Schnappschuesse ----

// Gleichheit der Schnappschuesse: eine Ganzzahl ist nie gleich einer
// Gleitkommazahl, Objekte sind gleich ohne Ruecksicht auf die Reihenfolge ihrer
// Mitglieder (der Operator == der JSON-Bibliothek macht beides anders).
bool json_gleich(const JsonWert& a, const JsonWert& b);
// Das Mitglied, wenn es eine Ganzzahl im Bereich von int64 ist; sonst nichts
// (auch bei einer Gleitkommazahl oder wenn der Wert kein Objekt ist).
std::optional<std::int64_t> ganzzahl_mitglied(const JsonWert& wert, std::string_view name);
// Das Mitglied, wenn es ein Text ist.
std::optional<std::string> text_mitglied(const JsonWert& wert, std::string_view name);
// Beide Objekte und gleich, wenn man "nummer" bei beiden weglaesst.
bool gleiche_schuelerdaten(const JsonWert& a, const JsonWert& b);
// Die Ganzzahl-Mitglieder "id" der Objekte eines Arrays; kein Array: leer.
std::vector<std::int64_t> ids_der_zeilen(const JsonWert& wert);

// ---- Hilfen auf der Datenbank ----

// "SELECT EXISTS (<sql>)".
Ergebnis<bool> zeile_existiert(Verbindung& verbindung, std::string_view sql, std::span<const SqlWert> parameter = {});
Ergebnis<bool> zeile_existiert(Verbindung& verbindung, std::string_view sql, std::initializer_list<SqlWert> parameter);
// Fuegt ein Objekt als eine Zeile ein, die Spalten in der Reihenfolge seiner
// Mitglieder (nur Namen aus ASCII-Buchstaben, Ziffern und "_"); alte ids bleiben.
// Kein Objekt: nichts geschieht. Der Tabellenname ist ein fester Text des Systems.
Ergebnis<void> fuege_zeile_ein(Verbindung& verbindung, std::string_view tabelle, const JsonWert& zeile);
// "SELECT riege_id FROM teilnahme WHERE id = ?1"; keine Zeile ist ein Fehler.
Ergebnis<std::int64_t> riege_der_teilnahme(Verbindung& verbindung, std::int64_t teilnahme_id);
// "SELECT COALESCE(MAX(nummer), 0) FROM schueler".
Ergebnis<std::int64_t> hoechste_nummer(Verbindung& verbindung);

// ---- Die sechs Arten ----

struct RueckgaengigErgebnis {
  // Die Aenderung laesst sich nicht rueckgaengig machen; der Aufrufer rollt zurueck.
  struct Abgelehnt {
    std::string meldung;
    bool operator==(const Abgelehnt&) const = default;
  };
  // Die Zeilen sind zurueck; der Aufrufer markiert den Eintrag und schreibt fest.
  struct Erledigt {
    std::string meldung;
    std::vector<std::int64_t> neu_zu_berechnen;  // Riegen, deren Punkte und Plaetze folgen muessen
    bool nachfuehren = false;                    // Riegen der letzten Bildung nachfuehren
    bool operator==(const Erledigt&) const = default;
  };

  std::variant<Abgelehnt, Erledigt> ausgang;

  bool abgelehnt() const { return std::holds_alternative<Abgelehnt>(ausgang); }
  const std::string& meldung() const;
  bool operator==(const RueckgaengigErgebnis&) const = default;
};

inline constexpr std::string_view UnvollstaendigText = "Der Eintrag ist unvollständig.";

// Jede Operation laeuft in der offenen Transaktion des Aufrufers und beginnt,
// beendet oder rollt keine eigene. Ein fehlender Schnappschuss ist nichts.
Ergebnis<RueckgaengigErgebnis> rueckgaengig_ergebnis(Verbindung& verbindung, const std::optional<JsonWert>& davor,
                                                     const std::optional<JsonWert>& danach);
Ergebnis<RueckgaengigErgebnis> rueckgaengig_schueler_anlegen(Verbindung& verbindung,
                                                             const std::optional<JsonWert>& danach);
Ergebnis<RueckgaengigErgebnis> rueckgaengig_schueler_aendern(Verbindung& verbindung,
                                                             const std::optional<JsonWert>& davor,
                                                             const std::optional<JsonWert>& danach);
Ergebnis<RueckgaengigErgebnis> rueckgaengig_schueler_loeschen(Verbindung& verbindung,
                                                              const std::optional<JsonWert>& davor);
Ergebnis<RueckgaengigErgebnis> rueckgaengig_teilnahme_entfernen(Verbindung& verbindung,
                                                                const std::optional<JsonWert>& davor);
Ergebnis<RueckgaengigErgebnis> rueckgaengig_riegen_loeschen(Verbindung& verbindung,
                                                            const std::optional<JsonWert>& davor);

// ---- Ein ganzes Rueckgaengigmachen fuer die Verlaufsseite ----

struct RueckgaengigAnfrage {
  std::int64_t eintrag_id = 0;
  // Zeit der Anfrage, "%Y-%m-%d %H:%M:%S" (wie in der Aenderungsquelle); wird rueckgaengig_am.
  std::string zeitpunkt;
  // Vom Hauptrechner darf jede Art rueckgaengig gemacht werden, von anderen Geraeten nur "ergebnis".
  bool vom_hauptrechner = false;
};

// Rechnet Punkte und Plaetze der Teilnahmen neu (die Ergebniserfassung mit dem
// Wertungsmodus der Veranstaltung), in der Transaktion des Rueckgaengigmachens.
// Bekommt die ids aller Teilnahmen der betroffenen Riegen, Riege fuer Riege; gerufen
// nur, wenn es solche Riegen gibt.
using WertungenNeuBerechnen =
    std::function<Ergebnis<void>(Verbindung& verbindung, const std::vector<std::int64_t>& teilnahme_ids)>;

enum class RueckgaengigStatus { Abgelehnt, Erledigt };

struct RueckgaengigAusgang {
  RueckgaengigStatus status = RueckgaengigStatus::Abgelehnt;
  // Abgelehnt: der Grund (Meldung "error"); Erledigt: die Erfolgsmeldung ("success"), nie leer.
  std::string meldung;
};

inline constexpr std::string_view RueckgaengigStandardText = "Änderung rückgängig gemacht.";

// Der ganze Ablauf fuer eine Eintrags-id, in einer Transaktion ab "BEGIN IMMEDIATE":
// Eintrag lesen und pruefen, die Operation der Art, Eintrag markieren, Punkte und
// Plaetze neu berechnen und, wo die Art es verlangt, die Riegen nachfuehren
// (mit Wertungssystem und Wettkampfjahr der Veranstaltung) und
// Nummern vergeben; dann ein Festschreiben. Ablehnungen und Fehler lassen die
// Datenbank, wie sie war. Die Verbindung darf keine Transaktion offen haben.
Ergebnis<RueckgaengigAusgang> mache_rueckgaengig(Verbindung& verbindung, const Veranstaltung& veranstaltung,
                                                 const RueckgaengigAnfrage& anfrage,
                                                 const WertungenNeuBerechnen& neu_berechnen);

}  // namespace kadu_daten
