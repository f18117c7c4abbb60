/*
 * Looks up the thresholds for an age and gender; the range check comes first because the age minus
 * 8 indexes the table directly.
 */
#include "kadu-kern/urkundenschwellen.hpp"

namespace kadu_kern {

std::optional<Urkundenschwellen> urkundenschwellen(std::int64_t alter, Geschlecht geschlecht) {
  if (alter < UrkundenschwellenAbAlter || alter > UrkundenschwellenBisAlter) return std::nullopt;
  const auto& zeile = URKUNDENSCHWELLEN[static_cast<std::size_t>(alter - UrkundenschwellenAbAlter)];
  return geschlecht == Geschlecht::maennlich ? zeile.maennlich : zeile.weiblich;
}

}  // namespace kadu_kern
