#pragma once

#include <any>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kadu_server {

// Typisierte Anhaenge an Anfragen und Antworten: hoechstens ein Wert je Typ
// (die Sitzung einer Anfrage, der Fehlerbericht einer Antwort).
class Erweiterungen {
 public:
  // Ersetzt einen frueheren Wert desselben Typs.
  template <class T>
  void setzen(T wert) {
    for (auto& e : eintraege_) {
      if (e.type() == typeid(T)) {
        e = std::move(wert);
        return;
      }
    }
    eintraege_.emplace_back(std::move(wert));
  }

  template <class T>
  const T* finden() const {
    for (const auto& e : eintraege_) {
      if (const T* wert = std::any_cast<T>(&e)) return wert;
    }
    return nullptr;
  }

 private:
  std::vector<std::any> eintraege_;
};

}  // namespace kadu_server
