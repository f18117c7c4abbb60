#pragma once

// Was nur Tests brauchen: eine Anfrage, die schon ganz da ist, in einem Zug durch
// Schichten und Router.

#include <memory>
#include <utility>
#include <variant>

#include "kadu-server/schichten.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace schichten_test {

// Urteil und Huellen des Stapels in einem Zug um `innen`.
inline kadu_server::Antwort bearbeiten(const kadu_server::Schichtstapel& stapel, kadu_server::Anfrage& anfrage,
                                       const kadu_server::Innen& innen) {
  if (auto abweisung = stapel.kopf_urteilen(anfrage)) return std::move(*abweisung);
  return stapel.umhuellen(anfrage, innen);
}

// Router und Handler ohne Schichten: der Verteiler des Programms mit leerem Stapel.
inline http_adapter::Antwort verteilen(std::shared_ptr<kadu_server::Zustand> zustand, const http_adapter::Anfrage& roh) {
  const kadu_server::Verteiler verteiler(std::move(zustand), kadu_server::Schichtstapel{});
  auto urteil = verteiler.kopf_urteilen(roh);
  if (auto* antwort = std::get_if<http_adapter::Antwort>(&urteil)) return std::move(*antwort);
  return std::get<http_adapter::Zulassung>(urteil).beantworten(roh);
}

}  // namespace schichten_test
