#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// ZIP-Archive im Speicher ueber libzip; nur fuer kadu-daten selbst. Der Header von
// libzip bleibt in zip_archiv.cpp.
namespace kadu_daten::intern {

struct ZipFehler {
  std::error_code system;  // gesetzt, wenn libzip einen Fehler des Betriebssystems meldet
  std::string meldung;     // der Text von libzip
};

// Schreibt ein Archiv in den Speicher. Jeder Eintrag: deflate Stufe 6, datiert auf
// 1980-01-01 00:00:00 (ohne eigene Zeit, damit gleiche Inhalte gleiche Archive geben),
// Rechte einer gewoehnlichen Datei (0644).
class ZipSchreiber {
 public:
  [[nodiscard]] static std::expected<ZipSchreiber, ZipFehler> neu();
  ZipSchreiber(ZipSchreiber&&) noexcept;
  ZipSchreiber& operator=(ZipSchreiber&&) noexcept;
  ~ZipSchreiber();  // verwirft ein nicht abgeschlossenes Archiv

  [[nodiscard]] std::expected<void, ZipFehler> fuege_hinzu(std::string_view name, std::string bytes);
  // Schreibt das zentrale Verzeichnis und gibt die Bytes des Archivs; danach ist der Schreiber leer.
  [[nodiscard]] std::expected<std::string, ZipFehler> abschliessen();

 private:
  struct Zustand;
  explicit ZipSchreiber(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> zustand_;
};

enum class EntpackFehlerArt {
  Zip,        // Archiv oder Eintrag unlesbar, Pruefsumme falsch
  ZuGross,    // der Eintrag entpackt zu mehr als erlaubt
  Schreiben,  // die Zieldatei liess sich nicht schreiben
};

struct EntpackFehler {
  EntpackFehlerArt art;
  std::string meldung;
  std::error_code system;  // bei Schreiben
};

// Liest ein Archiv aus Bytes, die der Aufrufer so lange haelt wie den Leser.
class ZipLeser {
 public:
  [[nodiscard]] static std::expected<ZipLeser, ZipFehler> oeffne(std::string_view bytes);
  ZipLeser(ZipLeser&&) noexcept;
  ZipLeser& operator=(ZipLeser&&) noexcept;
  ~ZipLeser();

  // Die Namen aller Eintraege in der Reihenfolge des Archivs.
  std::vector<std::string> eintragsnamen() const;
  // Der Eintrag genau dieses Namens (Bytes verglichen, Ordner zaehlen mit).
  std::optional<std::uint64_t> finde(std::string_view name) const;
  // Entpackt den Eintrag in Stuecken in eine temporaere Datei neben ziel und benennt sie
  // dann ueber ziel um; mehr als hoechstens Bytes werden nie geschrieben. Die CRC-32 wird
  // am Ende geprueft. Nach einem Fehler bleibt nichts liegen.
  [[nodiscard]] std::expected<void, EntpackFehler> entpacke(std::uint64_t index, const std::filesystem::path& ziel,
                                                            std::uint64_t hoechstens) const;
  // Den ganzen Eintrag in den Speicher, ebenfalls mit Obergrenze und Pruefsumme.
  [[nodiscard]] std::expected<std::string, EntpackFehler> lies(std::uint64_t index, std::uint64_t hoechstens) const;

 private:
  struct Zustand;
  explicit ZipLeser(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> zustand_;
};

}  // namespace kadu_daten::intern
