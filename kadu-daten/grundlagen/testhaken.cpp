#include "kadu-daten/intern/testhaken.hpp"

#include <atomic>

namespace kadu_daten::intern {

namespace {

std::atomic<Haltefunktion> haltefunktion{nullptr};

}  // namespace

void setze_haltefunktion(Haltefunktion funktion) { haltefunktion.store(funktion); }

void halte_an(Haltepunkt punkt) {
  if (const Haltefunktion funktion = haltefunktion.load()) funktion(punkt);
}

}  // namespace kadu_daten::intern
