/*
 * Keeps one preview state behind a mutex and raises its version with each change, so a reader can
 * tell from the number that something is new. Writers return the version they produced, and
 * readers get a copy taken under the same lock.
 */
#include "kadu-server/vorschauzustand.hpp"

#include "kadu-kern/modell.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace kadu_server {

std::uint64_t Vorschauzustand::layout_melden(kadu_daten::JsonWert layout, std::string_view typ) {
  // Anlegen und spaeteres Freigeben des alten Layouts ausserhalb der Sperre.
  std::shared_ptr<const kadu_daten::JsonWert> neu = std::make_shared<const kadu_daten::JsonWert>(std::move(layout));
  const bool typ_gueltig = kadu_kern::urkundentyp_aus_id(typ).has_value();
  std::string neuer_typ = typ_gueltig ? std::string(typ) : std::string();
  std::lock_guard sperre(sperre_);
  stand_.layout.swap(neu);
  if (typ_gueltig) stand_.typ.swap(neuer_typ);
  return ++stand_.version;
}

std::uint64_t Vorschauzustand::zuruecksetzen() {
  // Declared before the lock, so it is destroyed after it and the old layout is released unlocked.
  std::shared_ptr<const kadu_daten::JsonWert> alt;
  std::lock_guard sperre(sperre_);
  stand_.layout.swap(alt);
  return ++stand_.version;
}

std::uint64_t Vorschauzustand::bild_geaendert() {
  std::lock_guard sperre(sperre_);
  return ++stand_.version;
}

Vorschauzustand::Stand Vorschauzustand::lesen() const {
  std::lock_guard sperre(sperre_);
  return stand_;
}

}  // namespace kadu_server
