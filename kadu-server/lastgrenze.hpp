#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plattform/http-adapter/adresszaehler.hpp"

// Was Anfragen anderer Geraete den Hauptrechner kosten duerfen, bevor ihr Handler laeuft.
// Schwere Anfragen (Urkunden-PDFs, Ausfuhren, Seiten ueber die ganze Veranstaltung) laufen
// nur wenige zugleich, insgesamt und je Adresse. So belegen sie nie alle Threads fuer
// andere Geraete, die Stationen speichern weiter, und ein Geraet sperrt die anderen nicht
// aus. Ein Platz wird erst genommen, wenn die Arbeit beginnt (nach dem Koerper), und gilt
// bis zum Ende des Handlers; wer ueber der Grenze ist, wartet nicht: er bekommt 503.
// Dazu zaehlt der Adapter, was fertige Antworten an eine Adresse noch ungesendet halten
// (`http_adapter::Sendestau`): ueber ihrem Anteil baut keine Anfrage der Adresse eine
// neue Antwort, und ueber der Grenze aller keine schwere.
namespace kadu_server {

enum class Aufwand;

inline constexpr unsigned SchwereAnfragenHoechstens = 4;
inline constexpr unsigned SchwereAnfragenJeGeraet = 2;
// Ungesendete Bytes fertiger Antworten: eine Seite ueber die ganze Veranstaltung einer
// grossen Schule hat gut 2,5 MB, ein ehrliches Geraet liest sie, waehrend es die naechste
// oeffnet. Was Leser, die nie lesen, halten, bleibt so bei 128 MiB und dem, was gerade
// gebaut wird.
inline constexpr std::uint64_t UngesendetHoechstens = 128ull * 1024 * 1024;
inline constexpr std::uint64_t UngesendetJeGeraet = 16ull * 1024 * 1024;

class Lastgrenze {
 public:
  using Platz = http_adapter::Adressgrenze::Platz;

  Lastgrenze();

  // Ob eine Anfrage der Adresse ihren Handler beginnen darf: eine leichte, solange die
  // Adresse unter ihrem Anteil des Ungesendeten ist (ein leerer Platz), eine schwere mit
  // einem Platz, wenn dazu alle zusammen unter der Grenze sind und ein Platz frei ist.
  std::optional<Platz> belegen(const std::string& adresse, Aufwand aufwand);

  // Der Zaehler, den der Adapter fuellt.
  const std::shared_ptr<http_adapter::Sendestau>& sendestau() const { return sendestau_; }

 private:
  http_adapter::Adressgrenze schwere_;
  std::shared_ptr<http_adapter::Sendestau> sendestau_;
};

}  // namespace kadu_server
