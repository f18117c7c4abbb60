// Server fuer die Browsertests: der echte Serverzustand ueber einem gegebenen
// (meist leeren) Datenordner, mit allen Seitenrouten, Schichten und statischen
// Dateien, wie das Programm ihn beim Start baut; nur ohne Fenster und auf einem
// freien Port.
//
//   kadu_browsertestserver <datenordner>
//
// Schreibt "PORT <n>" auf stdout und endet, sobald stdin geschlossen wird (so
// bleibt nach einem abgebrochenen Test nichts zurueck).

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/ordner/schluessel.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/zustand.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Aufruf: " << argv[0] << " <datenordner>\n";
    return 2;
  }
  const std::filesystem::path datenordner(argv[1]);
  const auto uhr = kadu_daten::systemuhr();
  // Wie beim Programmstart, nur ohne KADU_DB_KEY: der Test haengt nicht von der
  // Umgebung ab, in der er laeuft.
  auto schluessel = kadu_daten::schluessel_beim_start(datenordner, uhr, nullptr);
  if (!schluessel) {
    std::cerr << "Datenbank-Schluessel nicht verfuegbar: " << schluessel.error().text() << "\n";
    return 1;
  }
  auto ablage = kadu_daten::erstelle_datenablage(datenordner, schluessel->schluessel, uhr);
  auto zustand = kadu_server::baue_zustand(std::move(ablage), kadu_server::schluessel_angaben(*schluessel, datenordner),
                                           kadu_server::seiten::routentabelle());

  auto server = kadu_server::Server::starten(0, zustand);
  if (!server) {
    std::cerr << "Der eingebaute Server konnte nicht starten: " << server.error().message() << "\n";
    return 1;
  }
  std::cout << "PORT " << (*server)->port() << std::endl;

  std::thread([] {
    char puffer[256];
    while (::read(STDIN_FILENO, puffer, sizeof puffer) > 0) {
    }
    std::_Exit(0);
  }).detach();
  (*server)->warten();
  return 0;
}
