/*
 * Finds embedded content by binary search over names, so the list must be sorted by the same
 * bytewise order used here.
 */
#include "plattform/einbettung/einbettung.hpp"

#include <algorithm>

namespace einbettung {

std::optional<std::string_view> finde(std::span<const Datei> dateien, std::string_view name) {
  auto it = std::lower_bound(dateien.begin(), dateien.end(), name,
                             [](const Datei& d, std::string_view n) { return d.name < n; });
  // lower_bound returns the first name not below the wanted one, which may be a different name.
  if (it == dateien.end() || it->name != name) return std::nullopt;
  return it->inhalt;
}

}  // namespace einbettung
