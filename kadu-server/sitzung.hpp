#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kadu-server/anfrage.hpp"
#include "kadu-server/schichten.hpp"

// Sitzungen im Speicher des Servers, erkannt am Cookie "kadu_sitzung", und ihre
// Flash-Meldungen. Ein Eintrag entsteht erst, wenn eine Anfrage etwas hineinschreibt.
namespace kadu_server::sitzung {

inline constexpr std::string_view CookieName = "kadu_sitzung";
inline constexpr std::size_t MaxSitzungen = 2000;
inline constexpr std::chrono::seconds MaxLeerlauf{86400};
inline constexpr std::string_view KeinZufallText =
    "Das Betriebssystem liefert keine Zufallszahlen; Kadu-Tool kann keine sichere Sitzung anlegen. "
    "Bitte den Rechner neu starten.";

// Schluessel in `daten`, die das Programm benutzt.
inline constexpr std::string_view PinBestaetigt = "netzwerk_pin_bestaetigt";
inline constexpr std::string_view ImportKennung = "schueler_import_kennung";
inline constexpr std::string_view UpdateErgebnis = "update_ergebnis";

// (kategorie, text)
using Flash = std::pair<std::string, std::string>;

using Zeitpunkt = std::chrono::steady_clock::time_point;
// Die monotone Uhr des Speichers; Tests setzen eine eigene ein.
using MonotoneUhr = std::function<Zeitpunkt()>;

struct SitzungsDaten {
  std::vector<Flash> flash;
  std::map<std::string, std::string, std::less<>> daten;
  Zeitpunkt zuletzt;
};

// Alle Sitzungen hinter einer Sperre; jede Operation haelt sie nur fuer sich.
class Sitzungsspeicher {
 public:
  explicit Sitzungsspeicher(MonotoneUhr uhr = {});
  Sitzungsspeicher(const Sitzungsspeicher&) = delete;
  Sitzungsspeicher& operator=(const Sitzungsspeicher&) = delete;

  bool vorhanden(std::string_view id) const;
  std::size_t anzahl() const;

  // Schreibzugriffe: erst veraltete Eintraege entfernen, bei vollem Speicher den am
  // laengsten nicht beschriebenen, dann den Eintrag anlegen und `zuletzt` setzen.
  void flash(std::string_view id, std::string_view kategorie, std::string text);
  void setzen(std::string_view id, std::string_view schluessel, std::string wert);

  // Lesezugriffe: kein Aufraeumen, kein Anlegen, `zuletzt` bleibt.
  std::optional<std::string> wert(std::string_view id, std::string_view schluessel) const;
  void entfernen(std::string_view id, std::string_view schluessel);
  // Nimmt die ganze Flash-Liste heraus (eine leere bleibt); leer ohne Eintrag.
  std::vector<Flash> flash_nehmen(std::string_view id);

 private:
  SitzungsDaten& beschreiben(std::string_view id);

  MonotoneUhr uhr_;
  mutable std::mutex sperre_;
  std::unordered_map<std::string, SitzungsDaten> eintraege_;
};

bool sitzung_vorhanden(const Sitzungsspeicher& speicher, std::string_view id);

// Der Griff einer Anfrage auf ihre Sitzung: Id und Speicher. Eine Sitzung heisst
// noch nicht, dass es einen Eintrag gibt.
class Sitzung {
 public:
  Sitzung(std::string id, std::shared_ptr<Sitzungsspeicher> speicher)
      : id_(std::move(id)), speicher_(std::move(speicher)) {}

  const std::string& id() const { return id_; }
  const std::shared_ptr<Sitzungsspeicher>& speicher() const { return speicher_; }

  void flash(std::string_view kategorie, std::string text) const { speicher_->flash(id_, kategorie, std::move(text)); }
  void flash(std::string_view kategorie, std::string_view text) const { flash(kategorie, std::string(text)); }
  void flash(std::string_view kategorie, const char* text) const { flash(kategorie, std::string(text)); }
  void setzen(std::string_view schluessel, std::string wert) const {
    speicher_->setzen(id_, schluessel, std::move(wert));
  }
  std::optional<std::string> wert(std::string_view schluessel) const { return speicher_->wert(id_, schluessel); }
  void entfernen(std::string_view schluessel) const { speicher_->entfernen(id_, schluessel); }
  std::vector<Flash> flash_nehmen() const { return speicher_->flash_nehmen(id_); }

 private:
  std::string id_;
  std::shared_ptr<Sitzungsspeicher> speicher_;
};

// Die Id aus dem ersten passenden Stueck aller Cookie-Kopfzeilen, ungeprueft.
std::optional<std::string> cookie_kandidat(const Anfrage& anfrage);
// Genau 64 Hex-Ziffern (auch Grossbuchstaben).
bool ist_sitzungs_id(std::string_view id);

// Zufallsbytes des Betriebssystems; Tests setzen eine versagende Quelle ein.
using Zufallsquelle = std::function<std::expected<std::vector<std::uint8_t>, std::error_code>(std::size_t)>;
// 32 Zufallsbytes als 64 Hex-Ziffern in Kleinbuchstaben.
std::expected<std::string, std::error_code> neue_sitzungs_id(const Zufallsquelle& zufall);

// Schicht 3: gibt jeder Anfrage ihre Sitzung und setzt das Cookie, wenn eine neue
// Sitzung etwas gespeichert hat.
Schicht sitzung_zuordnen(std::shared_ptr<Sitzungsspeicher> speicher, Zufallsquelle zufall = {});

}  // namespace kadu_server::sitzung
