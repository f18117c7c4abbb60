#include "kadu-daten/sicherung/sicherungsreste.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/ordnersperre.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/intern/veranstaltungsanlage.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/sicherung/aufbewahrung.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "kadu-daten/sicherung/wiederherstellung.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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
  const auto ziel = ziel_der_temporaerdatei(name);
  return ziel && pruefe_sicherungsname(*ziel).has_value();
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

constexpr std::string_view SicherungsresteText = "Veraltete Sicherungsreste entfernt: ";
constexpr std::string_view ResteText = "Veraltete Reste entfernt: ";

class Aufraeumen {
 public:
  explicit Aufraeumen(const Datenablage& ablage, std::string_view text = SicherungsresteText)
      : ablage_(ablage), text_(text), beginn_(std::chrono::system_clock::now()) {}

  // Die Eintraege eines Ordners, die pruefe als Reste erkennt.
  template <typename Pruefe>
  void in(const fs::path& ordner, Pruefe&& pruefe) {
    std::error_code f;
    for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
      const fs::path pfad = it->path();
      struct stat st {};
      if (::lstat(pfad.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
      if (!pruefe(pfad.filename().string(), pfad, st)) continue;
      entferne(pfad, S_ISDIR(st.st_mode));
    }
  }

  void entferne(const fs::path& pfad, bool ordner) {
    std::error_code weg;
    if (ordner) {
      fs::remove_all(pfad, weg);
    } else {
      fs::remove(pfad, weg);
    }
    if (!weg) entfernt_.push_back(pfad);
  }

  // Aelter als dieser Durchgang und von niemandem gesperrt.
  bool verwaist(const fs::path& pfad, const struct stat& st) const {
    return aenderung(st) < beginn_ && intern::ungesperrt(pfad);
  }
  Zeitpunkt beginn() const { return beginn_; }

  // Eine Zeile ins Programmprotokoll, ausser den Entfernungen (die schreibt ende()).
  void melde(std::string_view stufe, const std::string& text) { meldungen_.emplace_back(stufe, text); }

  std::vector<fs::path> ende() {
    if (!entfernt_.empty() || !meldungen_.empty()) {
      const Protokoll protokoll = protokoll_oeffnen(ablage_.datenordner, ablage_.jetzt);
      for (const auto& [stufe, text] : meldungen_) {
        schreibe_protokollzeile(protokoll, stufe, "kadu_tool.sicherung", text);
      }
      for (const fs::path& pfad : entfernt_) {
        schreibe_protokollzeile(protokoll, "INFO", "kadu_tool.sicherung", std::string(text_) + pfad.string());
      }
    }
    return std::move(entfernt_);
  }

 private:
  const Datenablage& ablage_;
  std::string_view text_;
  // Verglichen wird mit Dateizeiten, also mit der Uhr des Systems, nicht der eingesetzten.
  Zeitpunkt beginn_;
  std::vector<fs::path> entfernt_;
  std::vector<std::pair<std::string_view, std::string>> meldungen_;
};

bool ist_temporaerdatei(const std::string& name, const struct stat& st) {
  return S_ISREG(st.st_mode) && ziel_der_temporaerdatei(name).has_value();
}

// Die Ordner der Veranstaltungen (nur Namen nach dem Muster der Ids, keine Verweise).
std::vector<std::string> veranstaltungsordner_ids(const fs::path& veranstaltungen) {
  std::vector<std::string> ids;
  std::error_code f;
  for (fs::directory_iterator it(veranstaltungen, f), ende; !f && it != ende; it.increment(f)) {
    struct stat st {};
    const std::string name = it->path().filename().string();
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ist_veranstaltungs_id(name)) ids.push_back(name);
  }
  return ids;
}

// Der Zeitstempel einer "vor-aktion_wiederherstellung[-roh]_<Zeit>[_n].zip", sonst nichts.
std::optional<std::string> wiederherstellungs_stempel(std::string_view name) {
  const auto treffer = pruefe_sicherungsname(name);
  if (!treffer) return std::nullopt;
  const auto anlass = anlass_gruppe(*treffer);
  if (!anlass || (*anlass != AnlassWiederherstellung && *anlass != std::string(AnlassWiederherstellung) + "-roh")) {
    return std::nullopt;
  }
  const std::size_t anfang = VorAktionPraefix.size() + anlass->size() + 1;
  return std::string(name.substr(anfang, 19));
}

// Die beiseite gelegten Begleiter gehoeren zu einer Wiederherstellung, deren eigene
// Sicherung (die juengste "wiederherstellung" bis zu ihrem Zeitstempel) den Stand
// davor haelt: ist sie nicht aelter als der Begleiter, ist er ueberfluessig.
bool begleiter_gesichert(const fs::path& sicherungen, std::string_view stempel, const struct stat& begleiter) {
  std::optional<std::pair<std::string, Zeitpunkt>> eigene;
  std::error_code f;
  for (fs::directory_iterator it(sicherungen, f), ende; !f && it != ende; it.increment(f)) {
    const auto zeit = wiederherstellungs_stempel(it->path().filename().string());
    struct stat st {};
    if (!zeit || *zeit > stempel || ::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!eigene || *zeit > eigene->first) eigene = std::pair{*zeit, aenderung(st)};
  }
  return eigene && aenderung(begleiter) <= eigene->second;
}

// "kadu.db-wal" oder "kadu.db-shm", BeiseiteAnhang und ein Zeitstempel: dieser, sonst nichts.
std::optional<std::string_view> begleiter_stempel(std::string_view name) {
  for (const std::string_view begleiter : {"kadu.db-wal", "kadu.db-shm"}) {
    if (!name.starts_with(begleiter) || !name.substr(begleiter.size()).starts_with(BeiseiteAnhang)) continue;
    const std::string_view stempel = name.substr(begleiter.size() + BeiseiteAnhang.size());
    constexpr std::string_view Form = "0000-00-00_00-00-00";
    if (stempel.size() != Form.size()) return std::nullopt;
    for (std::size_t i = 0; i < Form.size(); ++i) {
      const bool ziffer = stempel[i] >= '0' && stempel[i] <= '9';
      if (Form[i] == '0' ? !ziffer : stempel[i] != Form[i]) return std::nullopt;
    }
    return stempel;
  }
  return std::nullopt;
}

// Abgebrochene Wiederherstellungen und Einfuhren zu Ende fuehren.
void schliesse_ab(const Datenablage& ablage, const fs::path& veranstaltungen, Aufraeumen& aufraeumen) {
  const auto liste = intern::ids_im_index(ablage);
  for (const std::string& id : veranstaltungsordner_ids(veranstaltungen)) {
    const fs::path ordner = veranstaltungen / id;
    struct stat st {};
    if (::lstat((ordner / std::string(intern::AnlageVermerk)).c_str(), &st) == 0 && intern::ungesperrt(ordner)) {
      // Ohne brauchbare Liste baut das naechste Lesen sie aus den Ordnern: dann gehoert er dazu.
      if (!liste || liste->contains(id)) {
        ::unlink((ordner / std::string(intern::AnlageVermerk)).c_str());
        aufraeumen.melde("INFO", "Abgebrochene Einfuhr zu Ende gefuehrt: " + id);
      } else {
        aufraeumen.entferne(ordner, true);
      }
    }
    auto abschluss = schliesse_wiederherstellung_ab(ablage, id);
    if (!abschluss) {
      aufraeumen.melde("ERROR", "Abgebrochene Wiederherstellung von " + id +
                                    " nicht zu Ende gefuehrt: " + abschluss.error().text());
    } else if (*abschluss == Abschluss::Abgeschlossen) {
      aufraeumen.melde("INFO", "Abgebrochene Wiederherstellung zu Ende gefuehrt: " + id);
    } else if (*abschluss == Abschluss::Zurueckgenommen) {
      aufraeumen.melde("INFO", "Abgebrochene Wiederherstellung zurueckgenommen: " + id);
    }
  }
}

void raeume_veranstaltung_auf(const Datenablage& ablage, const std::string& id, const fs::path& ordner,
                              Aufraeumen& aufraeumen) {
  struct stat vermerk {};
  // Ein Vermerk, der nicht zu Ende kam, braucht seinen Arbeitsordner noch.
  const bool offen = ::lstat((ordner / std::string(WiederherstellungsVermerk)).c_str(), &vermerk) == 0;
  const fs::path sicherungen = ablage.datenordner / SicherungenOrdnername / id;
  // Eine laufende Uebernahme haelt den Ordner geteilt gesperrt: unter dieser Sperre ist keine.
  const intern::Ordnersperre sperre(ordner, intern::Ordnersperre::Art::Exklusiv);
  const auto pfade = veranstaltungs_pfade(ablage, id);
  const std::string uebernahme =
      pfade ? pfade->datenbank.filename().string() + std::string(UebernahmeAnhang) : std::string();
  const auto ist_uebernahme_rest = [&](const std::string& name) {
    return !uebernahme.empty() && (name == uebernahme || name == uebernahme + "-wal" || name == uebernahme + "-shm");
  };
  aufraeumen.in(ordner, [&](const std::string& name, const fs::path& pfad, const struct stat& st) {
    if (ist_temporaerdatei(name, st)) return aufraeumen.verwaist(pfad, st);
    if (S_ISREG(st.st_mode) && ist_uebernahme_rest(name)) return aenderung(st) < aufraeumen.beginn();
    if (S_ISDIR(st.st_mode) && ist_arbeitsordnername(name, WiederherstellungsArbeitsordner)) {
      return !offen && aufraeumen.verwaist(pfad, st);
    }
    if (const auto stempel = begleiter_stempel(name); stempel && S_ISREG(st.st_mode) && !offen) {
      return aenderung(st) < aufraeumen.beginn() && begleiter_gesichert(sicherungen, *stempel, st);
    }
    return false;
  });
}

// Wartet, bis jeder jetzt gesperrte Arbeitsordner der Sicherung frei oder verschwunden
// ist, hoechstens bis zur Frist. Gefragt wird in kurzen Abstaenden: eine Sperre laesst
// sich nicht mit Frist abwarten, und der Fall ist selten.
void warte_auf_arbeitsordner(const fs::path& bereich, std::chrono::milliseconds hoechstens) {
  std::vector<fs::path> gesperrt;
  std::error_code f;
  for (fs::directory_iterator it(bereich, f), ende; !f && it != ende; it.increment(f)) {
    struct stat st {};
    const fs::path pfad = it->path();
    if (::lstat(pfad.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (ist_arbeitsordnername(pfad.filename().string(), ArbeitsordnerPraefix) && !intern::ungesperrt(pfad)) {
      gesperrt.push_back(pfad);
    }
  }
  if (gesperrt.empty()) return;
  intern::halte_an(intern::Haltepunkt::ArbeitsordnerGesperrt);
  const auto frist = std::chrono::steady_clock::now() + hoechstens;
  for (;;) {
    std::erase_if(gesperrt, [](const fs::path& pfad) {
      std::error_code weg;
      return !fs::exists(pfad, weg) || intern::ungesperrt(pfad);
    });
    if (gesperrt.empty() || std::chrono::steady_clock::now() >= frist) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ein Ordner, der nur "veranstaltung.json" haelt (oder nichts): was eine abgebrochene
// Anlage vor ihrem Listeneintrag hinterlaesst.
bool nur_einstellungen(const fs::path& ordner) {
  std::error_code f;
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
    if (it->path().filename() != "veranstaltung.json") return false;
  }
  return !f;
}

}  // namespace

std::vector<fs::path> raeume_beim_start_auf(const Datenablage& ablage, std::chrono::milliseconds sperren_abwarten) {
  Aufraeumen aufraeumen(ablage, ResteText);
  const fs::path veranstaltungen = ablage.datenordner / "veranstaltungen";
  schliesse_ab(ablage, veranstaltungen, aufraeumen);

  aufraeumen.in(ablage.datenordner, [&](const std::string& name, const fs::path& pfad, const struct stat& st) {
    return ist_temporaerdatei(name, st) && aufraeumen.verwaist(pfad, st);
  });
  for (const std::string& id : veranstaltungsordner_ids(veranstaltungen)) {
    raeume_veranstaltung_auf(ablage, id, veranstaltungen / id, aufraeumen);
  }
  {
    // Unter dieser Sperre legt niemand eine Veranstaltung oder einen Arbeitsordner an,
    // ohne ihn schon gesperrt zu haben.
    const intern::Ordnersperre sperre(veranstaltungen, intern::Ordnersperre::Art::Exklusiv);
    const auto liste = intern::ids_im_index(ablage);
    aufraeumen.in(veranstaltungen, [&](const std::string& name, const fs::path& pfad, const struct stat& st) {
      if (ist_temporaerdatei(name, st)) return aufraeumen.verwaist(pfad, st);
      if (!S_ISDIR(st.st_mode)) return false;
      if (ist_arbeitsordnername(name, ImportArbeitsordnerPraefix)) return aufraeumen.verwaist(pfad, st);
      return liste && ist_veranstaltungs_id(name) && !liste->contains(name) && nur_einstellungen(pfad) &&
             aufraeumen.verwaist(pfad, st);
    });
  }
  std::vector<fs::path> entfernt = aufraeumen.ende();
  for (auto& pfad : entferne_sicherungsreste(ablage, sperren_abwarten)) entfernt.push_back(std::move(pfad));
  return entfernt;
}

std::vector<fs::path> entferne_sicherungsreste(const Datenablage& ablage, std::chrono::milliseconds sperren_abwarten) {
  const fs::path bereich = ablage.datenordner / SicherungenOrdnername;
  // Vor dem Durchgang: was danach noch gesperrt ist, gehoert einem lebenden Schreiber.
  if (sperren_abwarten.count() > 0) warte_auf_arbeitsordner(bereich, sperren_abwarten);
  Aufraeumen aufraeumen(ablage);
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
      const bool alt = std::any_of(std::begin(AlteArbeitsordnerPraefixe), std::end(AlteArbeitsordnerPraefixe),
                                   [&](std::string_view praefix) { return ist_arbeitsordnername(name, praefix); });
      return S_ISDIR(st.st_mode) && alt &&
             juengste_aenderung(pfad, st) < aufraeumen.beginn() - AlterRuhezeit && intern::ungesperrt(pfad);
    });
  }
  return aufraeumen.ende();
}

}  // namespace kadu_daten
