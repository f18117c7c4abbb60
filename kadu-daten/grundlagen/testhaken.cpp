/*
 * Holds process-wide callbacks and a counter. The setters install a callback, and the matching
 * functions run it if one is set; without one, halte_an() does nothing and
 * vorgetaeuschter_fehler() returns 0. Directory syncs are counted whether or not an observer is
 * installed.
 */
#include "kadu-daten/intern/testhaken.hpp"

#include <atomic>

namespace kadu_daten::intern {

namespace {

std::atomic<Haltefunktion> haltefunktion{nullptr};
std::atomic<Fehlerfunktion> fehlerfunktion{nullptr};
std::atomic<std::uint64_t> ordnersyncs{0};
std::atomic<Ordnerbeobachter> ordnerbeobachter{nullptr};

}  // namespace

void setze_haltefunktion(Haltefunktion funktion) { haltefunktion.store(funktion); }

void halte_an(Haltepunkt punkt) {
  // Loaded once, so the check and the call see the same pointer even if another thread replaces it
  // in between.
  if (const Haltefunktion funktion = haltefunktion.load()) funktion(punkt);
}

void setze_fehlerfunktion(Fehlerfunktion funktion) { fehlerfunktion.store(funktion); }

int vorgetaeuschter_fehler(Fehlerstelle stelle) {
  const Fehlerfunktion funktion = fehlerfunktion.load();
  return funktion != nullptr ? funktion(stelle) : 0;
}

void setze_ordnerbeobachter(Ordnerbeobachter beobachter) { ordnerbeobachter.store(beobachter); }

void zaehle_ordnersynchronisierung(const std::filesystem::path& ordner) {
  ordnersyncs.fetch_add(1, std::memory_order_relaxed);
  if (const Ordnerbeobachter beobachter = ordnerbeobachter.load()) beobachter(ordner);
}

std::uint64_t ordnersynchronisierungen() { return ordnersyncs.load(std::memory_order_relaxed); }

}  // namespace kadu_daten::intern
