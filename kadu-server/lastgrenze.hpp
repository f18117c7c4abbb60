#pragma once

#include "plattform/http-adapter/adresszaehler.hpp"

// Wie viele schwere Anfragen anderer Geraete zugleich laufen (Urkunden-PDFs, Ausfuhren,
// Seiten ueber die ganze Veranstaltung): insgesamt und je Adresse begrenzt. So belegen sie
// nie alle Threads fuer andere Geraete, die Stationen speichern weiter, und ein Geraet
// sperrt die anderen nicht aus. Ein Platz wird erst genommen, wenn die Arbeit beginnt
// (nach dem Koerper), und gilt bis zum Ende des Handlers; wer ueber der Grenze ist,
// wartet nicht: er bekommt 503.
namespace kadu_server {

inline constexpr unsigned SchwereAnfragenHoechstens = 4;
inline constexpr unsigned SchwereAnfragenJeGeraet = 2;

// Eine eigene Klasse, damit server.hpp sie nur vordeklariert.
class Lastgrenze : public http_adapter::Adressgrenze {
 public:
  Lastgrenze() : Adressgrenze(SchwereAnfragenHoechstens, SchwereAnfragenJeGeraet) {}
};

}  // namespace kadu_server
