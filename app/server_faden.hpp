#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

// Der Serverthread: startet den eingebauten Server und erkennt, ob auf dem Port
// schon ein laufendes Kadu-Tool antwortet.
namespace kadu_server {
class Zustand;
}

namespace app {

// Genau diese 73 Bytes fragt die Sonde an.
inline constexpr std::string_view Sondenanfrage =
    "GET /static/css/base.css HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// Nur das eigene Stylesheet definiert diese Eigenschaft.
inline constexpr std::string_view Instanzmerkmal = "--nav-drawer-breite";

struct Sondengrenzen {
  std::chrono::milliseconds verbinden{2000};
  std::chrono::milliseconds lesen{2000};
  std::chrono::milliseconds schreiben{2000};
  std::size_t hoechstens = 524288;
};

// Gelingt innerhalb der Frist eine TCP-Verbindung zu 127.0.0.1:port?
bool verbindet(std::uint16_t port, std::chrono::milliseconds frist);

// Beginnt die Antwort mit "HTTP/1." und enthaelt sie das Merkmal?
bool ist_laufende_instanz(std::string_view antwort);
// Sendet die Sondenanfrage an 127.0.0.1:port und gibt zurueck, was bis zum Ende, zur
// Grenze oder zum ersten Lesefehler ankam; leer, wenn Verbinden oder Senden scheitert.
std::string sondiere(std::uint16_t port, const Sondengrenzen& grenzen = {});

// Was nach einem gescheiterten Serverstart geschieht: Zeilen auf stderr, bei belegtem
// Port die Sonde, sonst oder ohne Erfolg ein Fehlerbericht. true, wenn ein laufendes
// Kadu-Tool den Port hat.
bool melde_serverfehler(std::error_code fehler, std::uint16_t port, const std::filesystem::path& datenordner,
                        const Sondengrenzen& grenzen = {});

// Koerper des Serverthreads: der Server mit allen Seitenrouten; kehrt erst zurueck,
// wenn er nicht (mehr) laeuft.
void betreibe_server(std::shared_ptr<kadu_server::Zustand> zustand, std::uint16_t port);

}  // namespace app
