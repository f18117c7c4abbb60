/*
 * Gives GoogleTest a PrintTo for the cell types, the import error and a whole table row.
 * GoogleTest finds these overloads by argument-dependent lookup, so each has to stay in the
 * namespace of its type; moved elsewhere, it would no longer be picked up.
 */
#pragma once

// Lesbare Ausgabe der Importwerte in fehlgeschlagenen Pruefungen.

#include "kadu-kern/import/import_fehler.hpp"
#include "kadu-kern/import/zellwert.hpp"

#include <ostream>

namespace kadu_kern {

namespace zelle {
inline void PrintTo(const Leer&, std::ostream* aus) { *aus << "Leer"; }
inline void PrintTo(const Text& t, std::ostream* aus) { *aus << "Text(\"" << t.wert << "\")"; }
inline void PrintTo(const Ganzzahl& g, std::ostream* aus) { *aus << "Ganzzahl(" << g.wert << ")"; }
inline void PrintTo(const Zahl& z, std::ostream* aus) { *aus << "Zahl(" << zelle_als_text(z) << ")"; }
inline void PrintTo(const Wahrheitswert& w, std::ostream* aus) { *aus << (w.wert ? "true" : "false"); }
inline void PrintTo(const Datum& d, std::ostream* aus) { *aus << "Datum(\"" << d.text << "\", " << d.jahr << ")"; }
}  // namespace zelle

inline void PrintTo(const ImportFehler& f, std::ostream* aus) { *aus << f.diagnose(); }

inline void PrintTo(const Tabellenzeile& zeile, std::ostream* aus) {
  *aus << "[";
  for (const auto& [spalte, wert] : zeile.gespeichert()) {
    *aus << " " << spalte << ":";
    // The unqualified call lets the lookup choose the overload in zelle for whichever type the
    // variant holds.
    std::visit([aus](const auto& w) { PrintTo(w, aus); }, wert);
  }
  *aus << " ]";
}

}  // namespace kadu_kern
