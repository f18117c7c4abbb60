#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Das Programmprotokoll "protokoll/kadu-tool.log": eine Zeile je Eintrag, nach
// bestem Bemuehen; nichts hier meldet einen Fehler an den Aufrufer.
namespace kadu_daten {

inline constexpr std::uint64_t ProtokollMaxGroesse = 1000000;

// Ein Griff auf das Protokoll; seine Sperre ordnet die Zeilen, die durch ihn gehen.
// Ein Griff ohne Pfad schreibt nichts.
class Protokoll {
 public:
  explicit Protokoll(std::optional<std::filesystem::path> pfad, Uhr jetzt = {},
                     std::uint64_t max_groesse = ProtokollMaxGroesse);
  Protokoll(const Protokoll&) = delete;
  Protokoll& operator=(const Protokoll&) = delete;

  const std::optional<std::filesystem::path>& pfad() const { return pfad_; }
  std::uint64_t max_groesse() const { return max_groesse_; }

 private:
  friend void schreibe_protokollzeile(const Protokoll& protokoll, std::string_view stufe, std::string_view ziel,
                                      std::string_view text);
  std::optional<std::filesystem::path> pfad_;
  Uhr jetzt_;
  std::uint64_t max_groesse_;
  mutable std::mutex sperre_;
};

// Legt "protokoll" im Datenordner an; gelingt das nicht, hat der Griff keinen Pfad.
// Ohne Uhr gilt die Systemuhr.
Protokoll protokoll_oeffnen(const std::filesystem::path& datenordner, Uhr jetzt = {});

// Haengt "<Zeit> <Stufe> [<Ziel>] <Text>\n" an; ab max_groesse wird vorher nach
// ".1" bis ".4" rotiert. Stufen: "INFO", "ERROR"; Ziele etwa "kadu_tool.anfragen".
void schreibe_protokollzeile(const Protokoll& protokoll, std::string_view stufe, std::string_view ziel,
                             std::string_view text);

// Der Pfad mit "." und der Nummer angehaengt (kadu-tool.log.1).
std::filesystem::path protokoll_name_mit_nummer(const std::filesystem::path& pfad, int nummer);

// Das ganze Protokoll, aelteste Datei zuerst (.4, .3, .2, .1, aktuelle), als UTF-8.
std::string lies_protokoll(const std::filesystem::path& datenordner);

}  // namespace kadu_daten
