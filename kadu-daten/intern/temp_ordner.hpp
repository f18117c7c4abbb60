#pragma once

#include "kadu-daten/grundlagen/fehler.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

// Ein Arbeitsordner im temporaeren Verzeichnis des Systems, der mit seinem
// Inhalt verschwindet, wenn der Besitzer ihn loslaesst.
namespace kadu_daten::intern {

class TemporaererOrdner {
 public:
  // Name: praefix und sechs zufaellige Buchstaben oder Ziffern (mkdtemp), Rechte 0700.
  [[nodiscard]] static Ergebnis<TemporaererOrdner> lege_an(std::string_view praefix);

  TemporaererOrdner(TemporaererOrdner&& anderer) noexcept : pfad_(std::move(anderer.pfad_)) { anderer.pfad_.clear(); }
  TemporaererOrdner& operator=(TemporaererOrdner&&) = delete;
  TemporaererOrdner(const TemporaererOrdner&) = delete;
  // Entfernt den Ordner samt Inhalt; ein Fehler dabei wird uebergangen.
  ~TemporaererOrdner();

  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  explicit TemporaererOrdner(std::filesystem::path pfad) : pfad_(std::move(pfad)) {}
  std::filesystem::path pfad_;
};

}  // namespace kadu_daten::intern
