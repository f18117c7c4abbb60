/*
 * Reads, counts, creates, numbers and deletes the rows of the table schueler. Reading goes through
 * one column mapping, writing through prepared statements whose values are bound, and database
 * errors travel back to the caller as Ergebnis. A new row starts with nummer 0, which stands for
 * "no number yet"; vergebe_nummern later replaces the zeros in sorted order and leaves existing
 * numbers alone.
 */
#include "kadu-daten/datenbank/schueler.hpp"

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/intern/zeilen.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/sortierung.hpp"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <tuple>

namespace kadu_daten {

namespace {

// Geschlecht and behinderungsklasse are stored as text and pass through a converter on reading.
// binde_schuelerdaten writes the same two columns in the other direction, so a change to one side
// needs the matching change on the other.
const auto SchuelerTabelle = intern::tabelle<Schueler>(
    "schueler",
    intern::spalte("id", &Schueler::id),
    intern::spalte("vorname", &Schueler::vorname),
    intern::spalte("nachname", &Schueler::nachname),
    intern::spalte("klasse", &Schueler::klasse),
    intern::spalte("geschlecht", &Schueler::geschlecht, kadu_kern::geschlecht_aus_text),
    intern::spalte("geburtsjahr", &Schueler::geburtsjahr),
    intern::spalte("divers", &Schueler::divers),
    intern::spalte("behinderungsklasse", &Schueler::behinderungsklasse, kadu_kern::behinderungsklasse_index),
    intern::spalte("nur_zwei_disziplinen_moeglich", &Schueler::nur_zwei_disziplinen_moeglich),
    intern::spalte("nummer", &Schueler::nummer));

// The defaulted comparison goes through the members from top to bottom, so their order is the
// numbering order: class, last name, first name. The id comes last and decides between equal
// names, which keeps the result the same on each run.
struct Nummernfolge {
  kadu_kern::Sortierschluessel klasse;
  kadu_kern::Vergleichstext nachname;
  kadu_kern::Vergleichstext vorname;
  std::int64_t id;
  auto operator<=>(const Nummernfolge&) const = default;
};

}  // namespace

Ergebnis<std::vector<Schueler>> lade_schueler(Verbindung& verbindung) {
  return lade_schueler(verbindung, "SELECT * FROM schueler ORDER BY id", {});
}

Ergebnis<std::vector<Schueler>> lade_schueler(Verbindung& verbindung, std::string_view select,
                                              std::span<const SqlWert> parameter) {
  return intern::lade_tabelle(verbindung, select, SchuelerTabelle, parameter);
}

// Loads the whole table and searches it in memory, so the cost grows with the number of
// participants. An unknown id gives an empty optional, not an error.
Ergebnis<std::optional<Schueler>> finde_schueler(Verbindung& verbindung, std::int64_t id) {
  auto liste = lade_schueler(verbindung);
  if (!liste) return fehler(std::move(liste.error()));
  for (Schueler& s : *liste) {
    if (s.id == id) return std::optional<Schueler>(std::move(s));
  }
  return std::optional<Schueler>();
}

Ergebnis<std::int64_t> zaehle_schueler(Verbindung& verbindung) {
  return frage_ganzzahl(verbindung, "SELECT COUNT(*) FROM schueler");
}

Ergebnis<bool> zaehle_gleiche_schueler(Verbindung& verbindung, const Schuelerdaten& daten,
                                       std::optional<std::int64_t> ausser) {
  // With ?5 as NULL every match counts. With an id, that row is left out, so a participant being
  // edited does not count as its own duplicate.
  auto anweisung = verbindung.bereite_vor(
      "SELECT COUNT(*) FROM schueler WHERE vorname = ?1 AND nachname = ?2 AND klasse = ?3 AND geburtsjahr = ?4 "
      "AND (?5 IS NULL OR id != ?5)");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  auto zeile = anweisung->binde(1, daten.vorname)
                   .binde(2, daten.nachname)
                   .binde(3, daten.klasse)
                   .binde(4, daten.geburtsjahr)
                   .binde(5, ausser)
                   .schritt();
  if (!zeile) return fehler(std::move(zeile.error()));
  auto anzahl = anweisung->ganzzahl(0);
  if (!anzahl) return fehler(std::move(anzahl.error()));
  return *anzahl > 0;
}

Ergebnis<void> loesche_schueler(Verbindung& verbindung, std::int64_t id) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<void> {
    // The teilnahme rows go first, because they refer to the participant by schueler_id and would
    // otherwise point to a row that is gone. The shared transaction keeps both deletions together.
    for (const std::string_view sql : {"DELETE FROM teilnahme WHERE schueler_id = ?1", "DELETE FROM schueler WHERE id = ?1"}) {
      if (auto lauf = fuehre_sql_aus(verbindung, sql, {SqlWert{id}}); !lauf) return fehler(std::move(lauf.error()));
    }
    return {};
  });
}

Ergebnis<std::int64_t> vergebe_nummern(Verbindung& verbindung) {
  // Hoechste Nummer und Teilnehmer werden in der Transaktion gelesen, damit zwei
  // Laeufe nie dieselbe Nummer vergeben.
  return in_transaktion(verbindung, [&]() -> Ergebnis<std::int64_t> {
    // MAX over an empty table is NULL; COALESCE turns it into 0, so the first number given is 1.
    auto hoechste = frage_ganzzahl(verbindung, "SELECT COALESCE(MAX(nummer), 0) FROM schueler");
    if (!hoechste) return hoechste;
    auto liste = lade_schueler(verbindung);
    if (!liste) return fehler(std::move(liste.error()));

    // Die Schluessel einmal je Teilnehmer, nicht in jedem Vergleich.
    std::vector<Nummernfolge> ohne_nummer;
    for (const Schueler& s : *liste) {
      // Numbers already given stay, and gaps are not filled: with 1, 4, 0 and 0 in the table, the
      // two open rows get 5 and 6.
      if (s.nummer != 0) continue;
      ohne_nummer.push_back({kadu_kern::natuerlicher_sortierschluessel(s.klasse), kadu_kern::vergleichstext(s.nachname),
                             kadu_kern::vergleichstext(s.vorname), s.id});
    }
    std::sort(ohne_nummer.begin(), ohne_nummer.end());

    auto setzen = verbindung.bereite_vor("UPDATE schueler SET nummer = ?1 WHERE id = ?2");
    if (!setzen) return fehler(std::move(setzen.error()));
    std::int64_t nummer = *hoechste;
    for (const Nummernfolge& n : ohne_nummer) {
      // The statement is prepared once and used for each row. The engine refuses new bindings on a
      // statement that has been stepped and not reset.
      setzen->zuruecksetzen();
      if (auto lauf = setzen->binde(1, ++nummer).binde(2, n.id).ausfuehren(); !lauf) {
        return fehler(std::move(lauf.error()));
      }
    }
    // The result is how many participants got a number in this run, not the highest number; 0 if
    // none was open.
    return static_cast<std::int64_t>(ohne_nummer.size());
  });
}

// ---- Anlegen ----

Anweisung& binde_schuelerdaten(Anweisung& anweisung, const Schuelerdaten& daten) {
  std::optional<std::string_view> code;
  // Ein Index ausserhalb der zwoelf Klassen ist ein Programmfehler (at wirft).
  if (daten.behinderungsklasse) code = kadu_kern::Behinderungsklassen.at(*daten.behinderungsklasse);
  // Three states are kept apart: not stated stays an empty optional, while no and yes become 0 and
  // 1.
  std::optional<std::int64_t> nur_zwei;
  if (daten.nur_zwei_disziplinen_moeglich) nur_zwei = *daten.nur_zwei_disziplinen_moeglich ? 1 : 0;
  // The positions 1 to 8 must match the placeholders of the statement passed in. The id and nummer
  // are not bound here.
  return anweisung.binde(1, daten.vorname)
      .binde(2, daten.nachname)
      .binde(3, daten.klasse)
      .binde(4, kadu_kern::grossname(daten.geschlecht))
      .binde(5, daten.geburtsjahr)
      .binde(6, std::int64_t{daten.divers ? 1 : 0})
      .binde(7, code)
      .binde(8, nur_zwei);
}

// Separates three outcomes: the new id, an empty optional if the participant already exists, and
// an error for anything else. The unique constraint decides about duplicates during the insert
// itself, so no check beforehand is needed that another writer could overtake.
Ergebnis<std::optional<std::int64_t>> lege_schueler_an(Verbindung& verbindung, const Schuelerdaten& daten) {
  auto anweisung = verbindung.bereite_vor(
      "INSERT INTO schueler (id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse, "
      "nur_zwei_disziplinen_moeglich, nummer) VALUES (" +
      neue_id_sql("schueler") + ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  if (auto lauf = binde_schuelerdaten(*anweisung, daten).ausfuehren(); !lauf) {
    if (ist_doppelter_schueler(lauf.error())) return std::optional<std::int64_t>();
    return fehler(std::move(lauf.error()));
  }
  // Must be read before the next insert on this connection, which would replace the value.
  return std::optional<std::int64_t>(verbindung.letzte_zeilen_id());
}

bool ist_doppelter_schueler(const DatenFehler& grund) {
  // Die einzige UNIQUE-Bedingung der Tabelle ist die Identitaet des Teilnehmers.
  const auto* engine = std::get_if<SqliteFehler>(&grund.variante());
  // Compares with the extended result code, so other constraint failures, such as a missing
  // mandatory value, are not taken for a duplicate. An error of another kind leaves the pointer
  // null and gives false.
  return engine != nullptr && engine->code == SQLITE_CONSTRAINT_UNIQUE;
}

}  // namespace kadu_daten
