// Oeffnet eine Datenbank als erstes in einem frischen Prozess und schreibt die Art
// des Ergebnisses auf stdout: so sieht ein Test, was beim allerersten Schluessel
// eines Programmlaufs auf stderr landet (die Engine richtet sich erst dann ein).
#include "kadu-daten/datenbank/datenbank.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto verbindung = kadu_daten::oeffne_datenbank(argv[1], argv[2], kadu_daten::Neuanlage::Verboten);
  std::printf("%s\n", verbindung ? "offen" : verbindung.error().diagnose().c_str());
  return 0;
}
