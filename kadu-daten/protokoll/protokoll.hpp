#pragma once

#include "kadu-daten/grundlagen/datenablage.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Das Programmprotokoll "protokoll/kadu-tool.log": eine Zeile je Eintrag, nach
// bestem Bemuehen; nichts hier meldet einen Fehler an den Aufrufer.
namespace kadu_daten {

inline constexpr std::uint64_t ProtokollMaxGroesse = 1000000;

// Eine Stoerung, an der eine Antwort nach der anderen gleich scheitert (ein Datentraeger,
// der nichts sicher annimmt oder voll ist), gilt als vorbei, wenn so lange keine mehr an
// ihr scheiterte.
inline constexpr std::chrono::seconds StoerungRuhe{60};

// Was melde_stoerung einer Antwort sagt: die erste einer Stoerung schreibt ihren Bericht
// und ihre Zeile selbst, jede weitere wird nur gezaehlt.
struct Stoerungsmeldung {
  bool erste = true;
  std::string bericht;  // die Kennung des ersten Berichts der Stoerung, sobald er steht
};

// Ein Griff auf das Protokoll; seine Sperre ordnet die Zeilen, die durch ihn gehen.
// Ein Griff ohne Pfad schreibt nichts.
class Protokoll {
 public:
  explicit Protokoll(std::optional<std::filesystem::path> pfad, Uhr jetzt = {},
                     std::uint64_t max_groesse = ProtokollMaxGroesse);
  Protokoll(const Protokoll&) = delete;
  Protokoll& operator=(const Protokoll&) = delete;
  // Eine Stoerung, die noch Gezaehltes hat, bekommt ihre Zeile.
  ~Protokoll();

  const std::optional<std::filesystem::path>& pfad() const { return pfad_; }
  std::uint64_t max_groesse() const { return max_groesse_; }

 private:
  friend void schreibe_protokollzeile(const Protokoll& protokoll, std::string_view stufe, std::string_view ziel,
                                      std::string_view text);
  friend Stoerungsmeldung melde_stoerung(const Protokoll& protokoll, std::string_view art);
  friend void stoerung_berichtet(const Protokoll& protokoll, std::string_view art, std::string_view bericht);
  struct Stoerung {
    std::string art;
    LokaleZeit beginn;
    LokaleZeit letzte;
    std::uint64_t gezaehlt = 0;  // Antworten nach der ersten
    std::string bericht;
  };
  // Unter der Sperre: schreibt die Zeilen der Stoerungen, die seit StoerungRuhe ruhen
  // (alle mit `alle`), und vergisst sie.
  void stoerungen_beenden(LokaleZeit jetzt, bool alle) const;
  void anhaengen(const std::string& zeile) const;

  std::optional<std::filesystem::path> pfad_;
  Uhr jetzt_;
  std::uint64_t max_groesse_;
  mutable std::mutex sperre_;
  mutable std::vector<Stoerung> stoerungen_;
};

// Legt "protokoll" im Datenordner an; gelingt das nicht, hat der Griff keinen Pfad.
// Ohne Uhr gilt die Systemuhr.
Protokoll protokoll_oeffnen(const std::filesystem::path& datenordner, Uhr jetzt = {});

// Haengt "<Zeit> <Stufe> [<Ziel>] <Text>\n" an; ab max_groesse wird vorher nach
// ".1" bis ".4" rotiert. Stufen: "INFO", "ERROR"; Ziele etwa "kadu_tool.anfragen".
// Davor steht die Zeile jeder Stoerung, die inzwischen vorbei ist.
void schreibe_protokollzeile(const Protokoll& protokoll, std::string_view stufe, std::string_view ziel,
                             std::string_view text);

// Meldet eine Antwort, die an der Stoerung `art` scheiterte (etwa "datentraeger"). Die
// erste einer Stoerung schreibt Bericht und Zeile selbst und nennt danach den Bericht
// (stoerung_berichtet); jede weitere zaehlt nur, solange die Stoerung nicht ruht. Ist
// sie vorbei, steht eine ERROR-Zeile mit der Zahl der gezaehlten Antworten und dem
// ersten Bericht im Protokoll, vor seiner naechsten Zeile: so bleibt der eine Bericht,
// auf den es ankommt, in error.log zu finden, statt in einem je Anfrage zu versinken.
Stoerungsmeldung melde_stoerung(const Protokoll& protokoll, std::string_view art);
void stoerung_berichtet(const Protokoll& protokoll, std::string_view art, std::string_view bericht);

// Der Pfad mit "." und der Nummer angehaengt (kadu-tool.log.1).
std::filesystem::path protokoll_name_mit_nummer(const std::filesystem::path& pfad, int nummer);

// Das ganze Protokoll, aelteste Datei zuerst (.4, .3, .2, .1, aktuelle), als UTF-8.
std::string lies_protokoll(const std::filesystem::path& datenordner);

}  // namespace kadu_daten
