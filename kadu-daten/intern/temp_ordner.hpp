#pragma once

#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

// Ein Arbeitsordner, der mit seinem Inhalt verschwindet, wenn der Besitzer ihn loslaesst.
namespace kadu_daten::intern {

class TemporaererOrdner {
 public:
  // Im temporaeren Verzeichnis des Systems. Name: praefix und sechs zufaellige
  // Buchstaben oder Ziffern (mkdtemp), Rechte 0700.
  [[nodiscard]] static Ergebnis<TemporaererOrdner> lege_an(std::string_view praefix);
  // Ebenso in `basis`, und solange er lebt, gesperrt (ordnersperre.hpp): bleibt er nach
  // einem Absturz liegen, erkennt das Aufraeumen ihn daran, dass niemand ihn sperrt.
  [[nodiscard]] static Ergebnis<TemporaererOrdner> lege_gesperrt_an(const std::filesystem::path& basis,
                                                                    std::string_view praefix);

  TemporaererOrdner(TemporaererOrdner&& anderer) noexcept
      : pfad_(std::move(anderer.pfad_)), sperre_(std::move(anderer.sperre_)) {
    anderer.pfad_.clear();
  }
  TemporaererOrdner& operator=(TemporaererOrdner&&) = delete;
  TemporaererOrdner(const TemporaererOrdner&) = delete;
  // Entfernt den Ordner samt Inhalt; ein Fehler dabei wird uebergangen.
  ~TemporaererOrdner();

  const std::filesystem::path& pfad() const { return pfad_; }

  // Benennt den Ordner um, ohne einen vorhandenen Eintrag zu ersetzen (dann EEXIST oder
  // ENOTEMPTY); er bleibt gesperrt und verschwindet weiter mit dem Besitzer, unter dem
  // neuen Namen.
  [[nodiscard]] std::error_code benenne_um(const std::filesystem::path& ziel);
  // Der Ordner bleibt, wo er ist; die Sperre faellt.
  void behalten();

 private:
  TemporaererOrdner(std::filesystem::path pfad, Deskriptor sperre)
      : pfad_(std::move(pfad)), sperre_(std::move(sperre)) {}
  std::filesystem::path pfad_;
  Deskriptor sperre_;  // haelt die Sperre des Ordners bis nach dem Entfernen
};

}  // namespace kadu_daten::intern
