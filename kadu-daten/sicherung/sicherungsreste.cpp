#include "kadu-daten/sicherung/sicherungsreste.hpp"

#include "kadu-daten/intern/ordnersperre.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

using Zeitpunkt = std::chrono::system_clock::time_point;

// Alte Arbeitsordner kennen keine Sperre: ein lebender Kopierer schreibt in Abstaenden
// von Millisekunden hinein, ein verwaister steht still.
constexpr std::chrono::minutes AlterRuhezeit{10};

bool ist_zufallszeichen(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// praefix und genau sechs Zeichen, wie mkdtemp sie waehlt.
bool ist_arbeitsordnername(std::string_view name, std::string_view praefix) {
  if (!name.starts_with(praefix) || name.size() != praefix.size() + 6) return false;
  for (const char c : name.substr(praefix.size())) {
    if (!ist_zufallszeichen(c)) return false;
  }
  return true;
}

// "." Sicherungsname "." acht Hex-Ziffern ".tmp", wie schreibe_neue_datei sie anlegt.
bool ist_temporaeres_zip(std::string_view name) {
  constexpr std::string_view Ende = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(Ende) || name.size() < 1 + 9 + Ende.size()) return false;
  const std::string_view ohne = name.substr(1, name.size() - 1 - Ende.size());
  const std::string_view hex = ohne.substr(ohne.size() - 8);
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (ohne[ohne.size() - 9] != '.') return false;
  return pruefe_sicherungsname(ohne.substr(0, ohne.size() - 9)).has_value();
}

Zeitpunkt aenderung(const struct stat& st) {
  return Zeitpunkt(std::chrono::duration_cast<Zeitpunkt::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                    std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Die juengste Aenderung eines Ordners und seiner Eintraege.
Zeitpunkt juengste_aenderung(const fs::path& ordner, const struct stat& eigen) {
  Zeitpunkt juengste = aenderung(eigen);
  std::error_code f;
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && aenderung(st) > juengste) juengste = aenderung(st);
  }
  return juengste;
}

class Aufraeumen {
 public:
  explicit Aufraeumen(const Datenablage& ablage)
      : ablage_(ablage), beginn_(std::chrono::system_clock::now()) {}

  // Die Eintraege eines Ordners, die pruefe als Reste erkennt.
  template <typename Pruefe>
  void in(const fs::path& ordner, Pruefe&& pruefe) {
    std::error_code f;
    for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
      const fs::path pfad = it->path();
      struct stat st {};
      if (::lstat(pfad.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
      if (!pruefe(pfad.filename().string(), pfad, st)) continue;
      std::error_code weg;
      if (S_ISDIR(st.st_mode)) {
        fs::remove_all(pfad, weg);
      } else {
        fs::remove(pfad, weg);
      }
      if (!weg) entfernt_.push_back(pfad);
    }
  }

  // Aelter als dieser Durchgang und von niemandem gesperrt.
  bool verwaist(const fs::path& pfad, const struct stat& st) const {
    return aenderung(st) < beginn_ && intern::ungesperrt(pfad);
  }
  Zeitpunkt beginn() const { return beginn_; }

  std::vector<fs::path> ende() {
    if (!entfernt_.empty()) {
      const Protokoll protokoll = protokoll_oeffnen(ablage_.datenordner, ablage_.jetzt);
      for (const fs::path& pfad : entfernt_) {
        schreibe_protokollzeile(protokoll, "INFO", "kadu_tool.sicherung",
                                "Veraltete Sicherungsreste entfernt: " + pfad.string());
      }
    }
    return std::move(entfernt_);
  }

 private:
  const Datenablage& ablage_;
  // Verglichen wird mit Dateizeiten, also mit der Uhr des Systems, nicht der eingesetzten.
  Zeitpunkt beginn_;
  std::vector<fs::path> entfernt_;
};

}  // namespace

std::vector<fs::path> entferne_sicherungsreste(const Datenablage& ablage) {
  Aufraeumen aufraeumen(ablage);
  const fs::path bereich = ablage.datenordner / SicherungenOrdnername;
  {
    // Unter dieser Sperre legt niemand einen Arbeitsordner oder ein temporaeres ZIP an,
    // ohne es schon gesperrt zu haben.
    const intern::Ordnersperre bereichssperre(bereich, intern::Ordnersperre::Art::Exklusiv);
    aufraeumen.in(bereich, [&](const std::string& name, const fs::path& pfad, const struct stat& st) {
      if (!S_ISDIR(st.st_mode)) return false;
      if (ist_arbeitsordnername(name, ArbeitsordnerPraefix)) return aufraeumen.verwaist(pfad, st);
      // Ein Sicherungsordner einer Veranstaltung: seine temporaeren ZIPs.
      const intern::Ordnersperre ordnersperre(pfad, intern::Ordnersperre::Art::Exklusiv);
      aufraeumen.in(pfad, [&](const std::string& datei, const fs::path& zip, const struct stat& zst) {
        return S_ISREG(zst.st_mode) && ist_temporaeres_zip(datei) && aufraeumen.verwaist(zip, zst);
      });
      return false;
    });
  }

  std::error_code f;
  const fs::path temporaer = fs::temp_directory_path(f);
  if (!f) {
    aufraeumen.in(temporaer, [&](const std::string& name, const fs::path& pfad, const struct stat& st) {
      return S_ISDIR(st.st_mode) && ist_arbeitsordnername(name, AlterArbeitsordnerPraefix) &&
             juengste_aenderung(pfad, st) < aufraeumen.beginn() - AlterRuhezeit && intern::ungesperrt(pfad);
    });
  }
  return aufraeumen.ende();
}

}  // namespace kadu_daten
