#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

// Der Fehlertyp des Servers dort, wo ein Fehler nicht gleich eine Antwort wird: beim
// Bau der Vorlagen, im Probedruck des Selbsttests und in der Vorschau des Imports.
namespace kadu_server {

enum class ServerFehlerArt : std::uint8_t {
  Vorlage,     // eine eingebaute Vorlage ist kein UTF-8 oder fehlerhaft, oder url_for fehlt die Routentabelle
  Probedruck,  // das PDF liess sich nicht erzeugen oder ist unbrauchbar
  Daten,       // die Datenschicht meldet einen Fehler (Text mit Diagnose)
  Rendern,     // eine Seite liess sich nicht rendern
};

class [[nodiscard]] ServerFehler {
 public:
  static ServerFehler vorlage(std::string text) { return {ServerFehlerArt::Vorlage, std::move(text)}; }
  static ServerFehler probedruck(std::string text) { return {ServerFehlerArt::Probedruck, std::move(text)}; }
  static ServerFehler daten(std::string text) { return {ServerFehlerArt::Daten, std::move(text)}; }
  static ServerFehler rendern(std::string text) { return {ServerFehlerArt::Rendern, std::move(text)}; }

  ServerFehlerArt art() const { return art_; }
  // Der fertige Text, wie ihn Protokoll, Panik oder Meldung zeigen.
  const std::string& text() const { return text_; }

 private:
  ServerFehler(ServerFehlerArt art, std::string text) : art_(art), text_(std::move(text)) {}

  ServerFehlerArt art_;
  std::string text_;
};

template <class T>
using ServerErgebnis = std::expected<T, ServerFehler>;

}  // namespace kadu_server
