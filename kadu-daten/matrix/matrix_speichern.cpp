/*
 * Brings the stored disciplines in line with a chosen matrix. For each pair of sex and rulebook
 * discipline, two questions decide the step: is the pair in the selection, and is there a row for
 * it? The answers lead to a delete, an insert, a change of the age range or nothing. Everything
 * runs inside one in_transaktion call, and the counts come back in a Matrixergebnis.
 */
#include "kadu-daten/matrix/disziplinen_matrix.hpp"

#include "kadu-daten/datenbank/disziplinen.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace kadu_daten {

namespace {

using kadu_kern::Geschlecht;
using kadu_kern::Wertungssystem;

}  // namespace

Ergebnis<Matrixergebnis> speichere_disziplinmatrix(Verbindung& verbindung, Wertungssystem wertungssystem,
                                                   const kadu_kern::Matrixauswahl& auswahl) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<Matrixergebnis> {
    // Loaded once, ahead of both loops: q points into this list, and the statements below change
    // only the database, so the iterators stay valid.
    auto gespeichert = lade_disziplinen(verbindung, DisziplinenNachId);
    if (!gespeichert) return fehler(std::move(gespeichert.error()));
    Matrixergebnis ergebnis;
    for (const Geschlecht geschlecht : {Geschlecht::weiblich, Geschlecht::maennlich}) {
      const std::string code(kadu_kern::geschlechtscode(geschlecht));
      for (const auto& v : kadu_kern::regelwerk_disziplinen_fuer_geschlecht(wertungssystem, geschlecht)) {
        // A pair missing from the selection is unwanted. Selected keys or stored rows that the
        // rulebook does not list for this sex are never visited and stay as they are.
        const auto s = auswahl.find({v.config_key, code});
        const auto q = std::find_if(gespeichert->begin(), gespeichert->end(), [&](const Disziplin& d) {
          return d.config_key == v.config_key && d.geschlecht == geschlecht;
        });
        const bool hat_q = q != gespeichert->end();
        if (s == auswahl.end() && hat_q) {
          // Rows in riege that refer to the discipline prevent its deletion. That is a result and
          // not an error: the name is noted in nicht_entfernt and the loop goes on.
          auto riegen = frage_ganzzahl(verbindung, "SELECT COUNT(*) FROM riege WHERE disziplin_id = ?1", {q->id});
          if (!riegen) return fehler(std::move(riegen.error()));
          if (*riegen > 0) {
            ergebnis.nicht_entfernt.push_back(q->name);
            continue;
          }
          auto geloescht = fuehre_sql_aus(verbindung, "DELETE FROM disziplin WHERE id = ?1", {q->id});
          if (!geloescht) return fehler(std::move(geloescht.error()));
          ++ergebnis.entfernt;
        } else if (s != auswahl.end() && !hat_q) {
          const auto& d = *v.konfiguration;
          const auto [von, bis] = s->second;
          auto angelegt = fuehre_sql_aus(
              verbindung,
              "INSERT INTO disziplin (config_key, name, kategorie, einheit, wertungsrichtung, geschlecht, "
              "altersklasse_von, altersklasse_bis, kennwert) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              {SqlWert(v.config_key), SqlWert(d.name), SqlWert(std::string(kadu_kern::grossname(d.kategorie))),
               SqlWert(d.einheit), SqlWert(std::string(kadu_kern::grossname(d.wertungsrichtung))),
               SqlWert(std::string(kadu_kern::grossname(geschlecht))), SqlWert(von), SqlWert(bis),
               d.kennwert ? SqlWert(*d.kennwert) : SqlWert(SqlNull{})});
          if (!angelegt) return fehler(std::move(angelegt.error()));
          ++ergebnis.angelegt;
        } else if (s != auswahl.end() && hat_q) {
          const auto [von, bis] = s->second;
          // An equal range needs no write and is not counted. Stored 8 to 10 against chosen 8 to
          // 12 differs in bis and is updated; name, unit and kennwert of an existing row are left
          // alone.
          if (q->altersklasse_von == von && q->altersklasse_bis == bis) continue;
          auto geaendert = fuehre_sql_aus(verbindung,
                                          "UPDATE disziplin SET altersklasse_von = ?1, altersklasse_bis = ?2 WHERE id = ?3",
                                          {SqlWert(von), SqlWert(bis), SqlWert(q->id)});
          if (!geaendert) return fehler(std::move(geaendert.error()));
          ++ergebnis.aktualisiert;
        }
      }
    }
    return ergebnis;
  });
}

}  // namespace kadu_daten
