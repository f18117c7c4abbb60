#include "kadu-daten/datenbank/datenbank.hpp"

#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/nur_lesend.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/schluessel.hpp"

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <string.h>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Haelt die Schluesselanweisung und loescht sie nach Gebrauch aus dem Speicher.
class Schluesselanweisung {
 public:
  explicit Schluesselanweisung(std::string_view schluessel) {
    text_.reserve(80);
    text_ = "PRAGMA key = \"x'";
    text_.append(schluessel);
    text_ += "'\"";
  }
  ~Schluesselanweisung() { ::explicit_bzero(text_.data(), text_.size()); }
  Schluesselanweisung(const Schluesselanweisung&) = delete;
  Schluesselanweisung& operator=(const Schluesselanweisung&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Einmal je Prozess vor der ersten Verbindung: ohne Speicherstatistik. Sie nimmt bei
// jeder Allokation der Engine eine prozessweite Sperre, um die unter vielen Geraeten
// alle Verbindungen anstanden, auch die, die gerade die Schreibsperre hielt; gelesen
// wird die Statistik nirgends. Lief die Engine schon, bleibt es bei ihrer Einstellung.
void stelle_engine_ein() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

Ergebnis<Verbindung> oeffne_handle(const std::string& name, int flags, const fs::path& pfad) {
  stelle_engine_ein();
  sqlite3* roh = nullptr;
  const int ergebnis = sqlite3_open_v2(name.c_str(), &roh, flags, nullptr);
  if (ergebnis != SQLITE_OK) {
    std::string meldung = roh != nullptr ? sqlite3_errmsg(roh) : sqlite3_errstr(ergebnis);
    if ((ergebnis & 0xff) == SQLITE_CANTOPEN) meldung += ": " + pfad.string();
    sqlite3_close(roh);
    return fehler(DatenFehler::sqlite(ergebnis, std::move(meldung)));
  }
  sqlite3_extended_result_codes(roh, 1);
  sqlite3_busy_timeout(roh, 5000);
  return Verbindung(roh);
}

// Der Dateiname als URI der Engine: "?", "#" und "%" im Pfad werden kodiert.
std::string als_uri(const fs::path& pfad, std::string_view parameter) {
  std::string uri = "file:";
  for (const char c : pfad.native()) {
    if (c == '?' || c == '#' || c == '%') {
      constexpr char Hex[] = "0123456789abcdef";
      uri += '%';
      uri += Hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
      uri += Hex[static_cast<unsigned char>(c) & 0xf];
    } else {
      uri += c;
    }
  }
  uri += '?';
  uri += parameter;
  return uri;
}

// Die einzige Probe des Schluessels: mit falschem Schluessel (oder bei einer
// Datei, die keine Datenbank ist) scheitert schon das Vorbereiten, und zwar mit
// SQLITE_NOTADB. Jeder andere Fehler (volle Platte, Ein-/Ausgabe) ist, was er ist:
// sonst ersetzte jemand wegen einer vollen Platte den Schluessel.
std::optional<DatenFehler> probiere_schluessel(Verbindung& verbindung, const fs::path& pfad) {
  auto anweisung = verbindung.bereite_vor("SELECT count(*) FROM sqlite_master");
  Ergebnis<bool> zeile = anweisung ? anweisung->schritt() : fehler(std::move(anweisung.error()));
  if (zeile && *zeile && anweisung->ganzzahl(0).has_value()) return std::nullopt;
  if (zeile) return DatenFehler::falscher_schluessel();
  // Ein Ein-/Ausgabefehler der Engine kommt als Ungesichert oder als volle Platte an:
  // auch er ist kein Schluessel.
  const auto* engine = std::get_if<SqliteFehler>(&zeile.error().variante());
  if (engine == nullptr) return std::move(zeile.error());
  if ((engine->code & 0xff) == SQLITE_NOTADB) return DatenFehler::falscher_schluessel();
  if (const int nummer = sqlite3_system_errno(verbindung.roh()); nummer != 0) {
    return DatenFehler::datei_errno(nummer, pfad);
  }
  return std::move(zeile.error());
}

DatenFehler ohne_zeile(std::string_view sql) {
  return DatenFehler::sqlite(SQLITE_ERROR, std::string(sql) + " lieferte keine Zeile");
}

}  // namespace

namespace {

enum class Zugriff { Schreiben, NurLesen };

Ergebnis<Verbindung> oeffne(const fs::path& pfad, std::string_view schluessel, Neuanlage neuanlage, Zugriff zugriff) {
  constexpr int Immer = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int flags = zugriff == Zugriff::NurLesen     ? SQLITE_OPEN_READONLY | Immer
                    : neuanlage == Neuanlage::Erlaubt ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | Immer
                                                      : SQLITE_OPEN_READWRITE | Immer;
  // Nur lesend wird der gemeinsame Speicher des WAL nie vergroessert: wo er fehlt,
  // haelt die Engine ihn im Speicher des Prozesses.
  auto verbindung =
      oeffne_handle(zugriff == Zugriff::NurLesen ? als_uri(pfad, std::string(intern::NurLesenParameter) + "=1") : pfad.string(), flags, pfad);
  if (!verbindung) return verbindung;

  (void)verbindung->fuehre_aus("PRAGMA cipher_log_level = NONE");
  {
    const Schluesselanweisung anweisung(schluessel);
    if (auto gesetzt = verbindung->fuehre_aus(anweisung.text()); !gesetzt) {
      return fehler(std::move(gesetzt.error()));
    }
  }
  // Die Schluesselanweisung stellt die Protokollstufe der Engine zurueck; sonst
  // schreibt jede Probe mit falschem Schluessel "hmac check failed" nach stderr.
  (void)verbindung->fuehre_aus("PRAGMA cipher_log_level = NONE");
  if (auto probe = probiere_schluessel(*verbindung, pfad)) return fehler(std::move(*probe));

  {
    // Nur lesend wird nur gefragt: umstellen hiesse schreiben.
    const std::string_view wal = zugriff == Zugriff::Schreiben ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode";
    auto anweisung = verbindung->bereite_vor(wal);
    if (!anweisung) return fehler(std::move(anweisung.error()));
    auto zeile = anweisung->schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    if (!*zeile) return fehler(ohne_zeile(wal));
  }
  if (auto gesetzt = verbindung->fuehre_aus("PRAGMA busy_timeout=5000"); !gesetzt) {
    return fehler(std::move(gesetzt.error()));
  }
  verbindung->setze_schreibreihe(schreibreihe_fuer(pfad));
  // Die Engine dieses Systems ist ohne Fremdschluessel-Pruefung als Vorgabe gebaut;
  // alles Weitere verlaesst sich aber auf sie.
  if (auto gesetzt = verbindung->fuehre_aus("PRAGMA foreign_keys = ON"); !gesetzt) {
    return fehler(std::move(gesetzt.error()));
  }
  return verbindung;
}

bool platte_voll(const DatenFehler& f) {
  const auto* datei = std::get_if<DateiFehler>(&f.variante());
  return datei != nullptr && (datei->code == std::errc::no_space_on_device || datei->code.value() == EDQUOT);
}

}  // namespace

Ergebnis<Verbindung> oeffne_datenbank(const fs::path& pfad, std::string_view schluessel, Neuanlage neuanlage) {
  // Nur 64 Hex-Ziffern kommen in die Schluesselanweisung: kein anderer Text
  // kann so ihr SQL veraendern, und eine solche Datenbank gibt es ohnehin nicht.
  if (!ist_schluessel(schluessel)) return fehler(DatenFehler::falscher_schluessel());

  auto verbindung = oeffne(pfad, schluessel, neuanlage, Zugriff::Schreiben);
  if (verbindung || !platte_voll(verbindung.error())) return verbindung;
  // Auf voller Platte laesst sich der gemeinsame Speicher des WAL nicht anlegen. Lesen
  // geht trotzdem: Riegen ansehen, Datenbanken pruefen. Erst ein Schreiben scheitert,
  // mit dem Fehler der vollen Platte (siehe verbindung.cpp).
  auto lesend = oeffne(pfad, schluessel, Neuanlage::Verboten, Zugriff::NurLesen);
  if (!lesend) return verbindung;
  return lesend;
}

namespace {

struct BeendeBackup {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

}  // namespace

Ergebnis<void> kopiere_datenbank(const fs::path& quelle, const fs::path& ziel, std::string_view quell_schluessel,
                                 std::string_view ziel_schluessel) {
  // Eine fehlende Quelle wuerde sonst als leere Datenbank angelegt, unter
  // Umstaenden mit einem Schluessel, der nur fuer diesen Lauf gilt.
  auto von = oeffne_datenbank(quelle, quell_schluessel, Neuanlage::Verboten);
  if (!von) return fehler(std::move(von.error()));
  auto nach = oeffne_datenbank(ziel, ziel_schluessel);
  if (!nach) return fehler(std::move(nach.error()));

  std::unique_ptr<sqlite3_backup, BeendeBackup> backup(sqlite3_backup_init(nach->roh(), "main", von->roh(), "main"));
  if (!backup) return fehler(nach->letzter_fehler());

  // Alle Seiten in einem Schritt, also in einer Lesetransaktion der Quelle: die Kopie
  // ist der Stand bei ihrem Beginn, und Schreiber daneben (sie schreiben ins WAL)
  // lassen sie nie von vorn beginnen, wie es Schritte in Stuecken bei jedem fremden
  // Festschreiben tun. Nur wer die Sperre gerade nicht hergibt, wird abgewartet.
  for (;;) {
    const int schritt = sqlite3_backup_step(backup.get(), -1);
    if (schritt == SQLITE_DONE) break;
    const int grund = schritt & 0xff;
    if (grund == SQLITE_BUSY || grund == SQLITE_LOCKED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    backup.reset();
    const int code = sqlite3_extended_errcode(nach->roh());
    if (code != SQLITE_OK) return fehler(nach->letzter_fehler());
    return fehler(DatenFehler::sqlite(schritt, sqlite3_errstr(schritt)));
  }
  intern::halte_an(intern::Haltepunkt::DatenbankKopie);
  if (const int ende = sqlite3_backup_finish(backup.release()); ende != SQLITE_OK) return fehler(nach->letzter_fehler());
  // Waehrend der Kopie konnte das WAL der Quelle nicht ueber ihren Stand hinaus in die
  // Datei zurueckgeschrieben werden; das holt ein Checkpoint nach, der niemanden
  // aufhaelt (wer gerade schreibt oder liest, bleibt ungestoert).
  (void)sqlite3_wal_checkpoint_v2(von->roh(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return {};
}

namespace {

enum class Unfertig { Fehler, Migrieren };

Ergebnis<void> pruefe(const fs::path& pfad, std::string_view schluessel, Neuanlage neuanlage, Unfertig unfertig) {
  auto verbindung = oeffne_datenbank(pfad, schluessel, neuanlage);
  if (!verbindung) return fehler(std::move(verbindung.error()));

  {
    constexpr std::string_view sql = "PRAGMA integrity_check";
    auto anweisung = verbindung->bereite_vor(sql);
    if (!anweisung) return fehler(std::move(anweisung.error()));
    auto zeile = anweisung->schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    if (!*zeile) return fehler(ohne_zeile(sql));
    auto ergebnis = anweisung->text(0);
    if (!ergebnis) return fehler(std::move(ergebnis.error()));
    if (*ergebnis != "ok") return fehler(veranstaltungsfehler(NichtKonsistentText));
  }

  auto anweisung = verbindung->bereite_vor("SELECT name FROM sqlite_master WHERE type='table'");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  std::vector<std::string> namen;
  while (true) {
    auto zeile = anweisung->schritt();
    if (!zeile) return fehler(std::move(zeile.error()));
    if (!*zeile) break;
    auto name = anweisung->text(0);
    if (!name) return fehler(std::move(name.error()));
    namen.push_back(std::move(*name));
  }
  for (const std::string_view noetig : {"schueler", "disziplin", "riege", "teilnahme"}) {
    if (std::find(namen.begin(), namen.end(), noetig) != namen.end()) continue;
    if (unfertig == Unfertig::Migrieren) {
      auto version = schema_version(*verbindung);
      if (!version) return fehler(std::move(version.error()));
      if (*version == 0) return {};
    }
    return fehler(veranstaltungsfehler(TabellenFehlenText));
  }
  return {};
}

}  // namespace

Ergebnis<void> pruefe_datenbank(const fs::path& pfad, std::string_view schluessel, Neuanlage neuanlage) {
  return pruefe(pfad, schluessel, neuanlage, Unfertig::Fehler);
}

Ergebnis<void> pruefe_datenbank_vor_migration(const fs::path& pfad, std::string_view schluessel,
                                              Neuanlage neuanlage) {
  return pruefe(pfad, schluessel, neuanlage, Unfertig::Migrieren);
}

bool datenbank_gueltig(const fs::path& pfad, std::string_view schluessel) {
  std::error_code fehlercode;
  (void)fs::status(pfad, fehlercode);
  if (fehlercode) return false;
  return pruefe_datenbank(pfad, schluessel, Neuanlage::Verboten).has_value();
}

fs::path pfad_mit_anhang(const fs::path& pfad, std::string_view anhang) {
  fs::path ergebnis = pfad;
  ergebnis.replace_filename(pfad.filename().string() + std::string(anhang));
  return ergebnis;
}

fs::path verbinde_pfad(const fs::path& pfad, std::string_view dateiname) {
  fs::path ergebnis = pfad;
  ergebnis.replace_filename(fs::path(std::string(dateiname)));
  return ergebnis;
}

std::expected<void, std::error_code> benenne_um(const fs::path& von, const fs::path& nach) {
  std::error_code fehlercode;
  fs::rename(von, nach, fehlercode);
  if (fehlercode) return std::unexpected(fehlercode);
  return {};
}

Ergebnis<void> verschiebe_datei(const fs::path& von, const fs::path& nach) {
  if (benenne_um(von, nach)) return {};
  // Ueber Dateisysteme hinweg: eine vollstaendige, synchronisierte Kopie neben dem
  // Ziel ersetzt es in einem Schritt, nie eine halbe Kopie an seiner Stelle.
  if (auto kopiert = kopiere_atomar(von, nach); !kopiert) return kopiert;
  std::error_code fehlercode;
  fs::remove(von, fehlercode);
  if (fehlercode) return fehler(DatenFehler::datei(fehlercode, von));
  return {};
}

}  // namespace kadu_daten
