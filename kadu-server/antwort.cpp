/*
 * Builds the responses that handlers and layers return, and manages their header fields by
 * case-insensitive name. Error details travel as an attached Fehlerbericht and not in the body, so
 * a layer further out can decide what to do with them.
 */
#include "kadu-server/antwort.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "kadu-daten/grundlagen/json_text.hpp"

namespace kadu_server {

Antwort Antwort::html(std::string text, unsigned status) {
  Antwort a;
  a.status = status;
  a.kopfzeilen.push_back({"content-type", "text/html; charset=utf-8"});
  a.koerper = std::move(text);
  return a;
}

Antwort Antwort::text(std::string text, unsigned status) {
  Antwort a;
  a.status = status;
  a.kopfzeilen.push_back({"content-type", "text/plain; charset=utf-8"});
  a.koerper = std::move(text);
  return a;
}

Antwort Antwort::leer(unsigned status) {
  Antwort a;
  a.status = status;
  return a;
}

const std::string* Antwort::kopf(std::string_view name) const {
  for (const auto& k : kopfzeilen) {
    if (http_adapter::gleicher_name(k.name, name)) return &k.wert;
  }
  return nullptr;
}

void Antwort::kopf_setzen(std::string_view name, std::string wert) {
  // Removes the old fields before adding the new one; name must not point into one of them, as it
  // is still read afterwards.
  std::erase_if(kopfzeilen, [&](const Kopfzeile& k) { return http_adapter::gleicher_name(k.name, name); });
  kopfzeilen.push_back({std::string(name), std::move(wert)});
}

// Leaves fields of the same name in place, as repeated ones such as Set-Cookie need.
void Antwort::kopf_hinzufuegen(std::string name, std::string wert) {
  kopfzeilen.push_back({std::move(name), std::move(wert)});
}

Antwort interner_fehler(std::string fehlertext, Fehlerfall fall) {
  Antwort antwort = Antwort::text("Interner Fehler", 500);
  antwort.erweiterungen.setzen(Fehlerbericht{.text = std::move(fehlertext), .fall = fall});
  return antwort;
}

Antwort mit_fehlerbericht(Antwort antwort, std::string fehlertext, Fehlerfall fall) {
  // antwort_bleibt marks the response as final; interner_fehler leaves it false.
  antwort.erweiterungen.setzen(Fehlerbericht{.text = std::move(fehlertext), .fall = fall, .antwort_bleibt = true});
  return antwort;
}

Antwort weiterleiten(std::string_view ziel) {
  Antwort antwort = Antwort::leer(302);
  const bool gueltig = std::none_of(ziel.begin(), ziel.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters, so a target with UTF-8 would lose its Location. A line break does fail
    // the test, as it would end the header field early.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (gueltig) antwort.kopf_setzen("location", std::string(ziel));
  return antwort;
}

Antwort json_antwort(unsigned status, const nlohmann::json& wert) {
  Antwort antwort;
  antwort.status = status;
  antwort.kopfzeilen.push_back({"content-type", "application/json"});
  antwort.koerper = kadu_daten::json_text(
      wert, {.sortiert = true, .nur_ascii = true, .exponent_mit_plus = true, .zeilenende = true});
  return antwort;
}

Antwort json_fehler(unsigned status, std::string_view text) {
  return json_antwort(status, nlohmann::json{{"fehler", std::string(text)}, {"ok", false}});
}

}  // namespace kadu_server
