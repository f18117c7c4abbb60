#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// ZIP-Archive im Speicher ueber libzip. Der Header von libzip bleibt in zip_archiv.cpp.
namespace zip_archiv {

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

// Ein geoeffneter Eintrag, entpackt in Stuecken gelesen. Die CRC-32 prueft libzip am
// Ende: erst das Lesen, das 0 ergibt, hat den ganzen Eintrag geprueft.
class ZipEintrag {
 public:
  ZipEintrag(ZipEintrag&&) noexcept;
  ZipEintrag& operator=(ZipEintrag&&) noexcept;
  ~ZipEintrag();

  // Hoechstens puffer.size() Bytes; 0 am Ende des Eintrags.
  [[nodiscard]] std::expected<std::size_t, ZipFehler> lies(std::span<char> puffer);

 private:
  friend class ZipLeser;
  struct Zustand;
  explicit ZipEintrag(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> zustand_;
};

// Liest ein Archiv aus Bytes, die der Aufrufer so lange haelt wie den Leser und
// seine Eintraege.
class ZipLeser {
 public:
  [[nodiscard]] static std::expected<ZipLeser, ZipFehler> oeffne(std::string_view bytes);
  ZipLeser(ZipLeser&&) noexcept;
  ZipLeser& operator=(ZipLeser&&) noexcept;
  ~ZipLeser();

  // Die Zahl der Eintraege (Ordner zaehlen mit).
  std::uint64_t anzahl() const;
  // Die Namen aller Eintraege in der Reihenfolge des Archivs.
  std::vector<std::string> eintragsnamen() const;
  // Der Eintrag genau dieses Namens (Bytes verglichen, Ordner zaehlen mit).
  std::optional<std::uint64_t> finde(std::string_view name) const;
  // Oeffnet den Eintrag zum Lesen; scheitert etwa an Verschluesselung oder einem
  // unbekannten Kompressionsverfahren, mit dem Text von libzip.
  [[nodiscard]] std::expected<ZipEintrag, ZipFehler> oeffne_eintrag(std::uint64_t index) const;
  // Entpackt den Eintrag in Stuecken in eine temporaere Datei neben ziel, synchronisiert
  // sie und benennt sie dann ueber ziel um; mehr als hoechstens Bytes werden nie
  // geschrieben. Die CRC-32 wird am Ende geprueft. Nach einem Fehler bleibt nichts liegen.
  [[nodiscard]] std::expected<void, EntpackFehler> entpacke(std::uint64_t index, const std::filesystem::path& ziel,
                                                            std::uint64_t hoechstens) const;
  // Den ganzen Eintrag in den Speicher, ebenfalls mit Obergrenze und Pruefsumme.
  [[nodiscard]] std::expected<std::string, EntpackFehler> lies(std::uint64_t index, std::uint64_t hoechstens) const;

 private:
  struct Zustand;
  explicit ZipLeser(std::unique_ptr<Zustand> zustand);
  std::unique_ptr<Zustand> zustand_;
};

}  // namespace zip_archiv
