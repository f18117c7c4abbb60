#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/verbindungspool.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "kadu-server/anfrage.hpp"
#include "kadu-server/anfragekontext.hpp"
#include "kadu-server/routen.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/schluesselangaben.hpp"
#include "kadu-server/selbsttest.hpp"
#include "kadu-server/sitzung.hpp"
#include "kadu-server/update_pruefung.hpp"
#include "kadu-server/vorschauzustand.hpp"
#include "plattform/schablone/schablone.hpp"

// Der eine Serverzustand des Prozesses: beim Start einmal gebaut, dann von allen
// Anfragen geteilt. Was sich zur Laufzeit aendert, ist eine kleine Klasse mit
// eigener Sperre; die Sperren werden nie ueber Datenbank-, Render- oder
// Dateiaufrufe hinweg gehalten (bis auf die Reihenfolge der Netzwerkaenderungen).
namespace kadu_server {

// "0.38.0", aus der Projektversion.
std::string_view programmversion();

// Ein Wert hinter seiner eigenen Sperre. Jede Operation ist fuer sich atomar; wirft
// eine, gibt die RAII-Sperre frei und der Wert bleibt, wie er vorher war.
template <class T>
class Gesperrt {
 public:
  Gesperrt() = default;
  explicit Gesperrt(T wert) : wert_(std::move(wert)) {}
  Gesperrt(const Gesperrt&) = delete;
  Gesperrt& operator=(const Gesperrt&) = delete;

  T kopie() const {
    std::lock_guard sperre(sperre_);
    return wert_;
  }
  // Was `lesen` aus dem Wert nimmt, ohne ihn ganz zu kopieren.
  template <class Lesen>
  auto lesen(Lesen&& lesen_) const {
    std::lock_guard sperre(sperre_);
    return std::forward<Lesen>(lesen_)(std::as_const(wert_));
  }
  void setzen(T wert) {
    std::lock_guard sperre(sperre_);
    wert_ = std::move(wert);
  }
  // Nimmt den Wert heraus; zurueck bleibt T{}.
  T nehmen() {
    std::lock_guard sperre(sperre_);
    return std::exchange(wert_, T{});
  }

 private:
  mutable std::mutex sperre_;
  T wert_{};
};

// Fehlversuche bei der Netzwerk-PIN je Client; die Sperrlogik gehoert der PIN-Seite.
struct PinFehlversuch {
  std::uint32_t fehlerzahl = 0;
  double gesperrt_bis = 0;  // Sekunden seit `gestartet`
};
class PinFehlversuche {
 public:
  // Liest, aendert und schreibt den Eintrag in einem Zug; nichts im Optional entfernt ihn.
  void aendern(std::string_view client, const std::function<void(std::optional<PinFehlversuch>&)>& aenderung);

 private:
  mutable std::mutex sperre_;
  std::map<std::string, PinFehlversuch, std::less<>> eintraege_;
};

// Was der Abruf der Update-Pruefung liefern kann.
struct AbrufFehler {
  enum class Art { Status, Tls, NichtErreichbar };
  Art art;
  std::uint16_t status = 0;  // bei Status
};
using UpdateAbruf = std::function<std::expected<std::string, AbrufFehler>(std::string_view url)>;

class Zustand {
 public:
  Zustand() = default;
  Zustand(const Zustand&) = delete;
  Zustand& operator=(const Zustand&) = delete;

  // Nach dem Bau unveraendert.
  kadu_daten::Datenablage datenablage;
  // Alle Routen; Router, url_for und die Koerpergrenzen lesen nur hier.
  std::shared_ptr<const Routentabelle> routen;
  std::vector<SelbsttestZeile> selbsttest_beim_start;
  std::string datenbank_hinweis;  // HTML
  std::optional<std::string> cloud_sync_hinweis;
  std::shared_ptr<const kadu_daten::Protokoll> protokoll;
  std::chrono::steady_clock::time_point gestartet = std::chrono::steady_clock::now();
  std::shared_ptr<const schablone::Umgebung> vorlagen_umgebung;
  UpdateAbruf update_abruf;
  // Die eine Update-Pruefung, von allen Anfragen geteilt; Tests setzen vor dem Start eine
  // mit eigener Uhr ein.
  std::unique_ptr<Updatepruefung> update_pruefung = std::make_unique<Updatepruefung>();
  bool datenbank_problem = false;
  // Was der Server vom Schluessel dieses Laufs weiss; den Schluessel selbst haelt die Datenablage.
  struct Schluesselstand {
    // Er gilt nur fuer diesen Lauf: dann darf keine Datenbankdatei entstehen.
    bool nur_fuer_diesen_lauf = false;
    // Er kam beim Start aus KADU_DB_KEY; der Start liest die Variable einmal und nimmt
    // sie danach aus der Umgebung, damit kein Kindprozess sie sieht: spaeter weiss es
    // nur noch dieses Feld, und jede Seite fragt es.
    bool aus_umgebung = false;
  };
  Schluesselstand schluessel;

  // Die Eintraege aendern sich; der Speicher hat seine eigene Sperre.
  std::shared_ptr<sitzung::Sitzungsspeicher> sitzungen = std::make_shared<sitzung::Sitzungsspeicher>();

  // Die Verbindungen der Seiten auf die Datenbanken, ueber Anfragen hinweg behalten;
  // wer eine Datenbankdatei an der Engine vorbei ersetzt oder loescht, vergisst sie hier vorher.
  kadu_daten::Verbindungspool verbindungen;
  // Vor dem Ersetzen oder Loeschen der Dateien einer Veranstaltung: ihre Verbindungen vergessen.
  void vergiss_verbindungen(std::string_view veranstaltungs_id);

  Gesperrt<std::optional<std::string>> startmeldung;
  Gesperrt<std::optional<std::string>> netzwerk_ip;
  // Ermittelt netzwerk_ip neu, wenn eine Seite darum bittet; Tests setzen vor dem
  // Start eine eigene Suche ein.
  std::function<std::optional<std::string>()> netzwerkadresse_finden = kadu_daten::lokale_adresse;
  PinFehlversuche pin_fehlversuche;
  // Die Live-Vorschau des Urkundenlayouts, von allen Geraeten geteilt.
  Vorschauzustand vorschau;
  // Der Zugang anderer Geraete, wie er jetzt gilt: beim Bau aus den Dateien gelesen, danach
  // massgeblich, auch wenn eine Datei nicht geschrieben werden konnte. Sein Schalter
  // (`zugriff` vorhanden) steht auch im Flag, das die Netzwerksperre jeder Anfrage ohne
  // Sperre liest; eine Aenderung setzt beide.
  std::atomic<bool> netzwerkzugriff_erlaubt{false};
  Gesperrt<kadu_daten::Netzwerkzugang> netzwerkzugang;
  // Haelt die Aenderungen am Netzwerkzugang (vom Hauptrechner) in ihrer Reihenfolge,
  // ihre Dateien eingeschlossen: die einzige Sperre hier ueber Dateiaufrufe hinweg.
  std::mutex netzwerk_aenderungen;
  // Welche Datei des Zugangs nicht sicher sagt, was `netzwerkzugang` sagt (ihr Schreiben
  // oder Synchronisieren scheiterte): jede weitere Aenderung und der Nachtrag
  // (netzwerknachtrag.hpp) schreiben sie neu, bis Speicher und Datei uebereinstimmen.
  // Nur unter netzwerk_aenderungen; ob eine offen ist, lesen die Seiten ohne Sperre im Flag.
  struct OffeneNetzwerkdateien {
    bool zugriff = false;
    bool pin = false;
    bool gemeldet = false;  // steht im Protokoll, bis alle wieder stimmen
  };
  OffeneNetzwerkdateien netzwerk_offen;
  std::atomic<bool> netzwerk_ungesichert{false};

  // Die Anlage neuer Datenbankdateien, wie dieser Lauf sie erlaubt.
  kadu_daten::Neuanlage neuanlage() const {
    return schluessel.nur_fuer_diesen_lauf ? kadu_daten::Neuanlage::Verboten : kadu_daten::Neuanlage::Erlaubt;
  }

  // Rendert eine Vorlage mit dem gemeinsamen Kontext der Veranstaltung, den
  // Anfragewerten und den Seitenwerten (die spaeteren gewinnen). Seiten nehmen
  // Seite::rendere.
  schablone::Ergebnis<std::string> rendere(const AnfrageKontext& kontext, const VeranstaltungDerAnfrage& veranstaltung,
                                           std::string_view vorlage, const schablone::Wert& seitenwerte) const;
};

// Ein JSON-Wert als Vorlagenwert: Objekte behalten die Reihenfolge ihrer Schluessel.
schablone::Wert json_als_wert(const kadu_daten::JsonWert& json);

// Eine einmalige Quelle von Flash-Meldungen fuer get_flashed_messages.
using FlashQuelle = std::function<std::vector<sitzung::Flash>()>;
// Die Vorlagenfunktion get_flashed_messages(with_categories=...): nimmt die Quelle
// beim ersten Aufruf und gibt danach immer dieselbe Liste.
schablone::Wert flash_funktion(FlashQuelle quelle);

// Baut den Zustand; scheitert nie (Probleme werden Startmeldung, Datenbankproblem
// oder Hinweis). Nur ein Baufehler der Vorlagen wirft. Ohne Routentabelle gibt es
// nur die der statischen Dateien.
std::shared_ptr<Zustand> baue_zustand(kadu_daten::Datenablage datenablage, const SchluesselAngaben& schluessel,
                                      std::shared_ptr<const Routentabelle> routen = {});

// Oeffnet die Datenbank einer Veranstaltung, bringt das Schema auf den Stand (mit
// Sicherung davor, wenn noetig) und schliesst sie wieder.
kadu_daten::Ergebnis<void> oeffne_datenbank_mit_sicherung(
    const kadu_daten::Datenablage& ablage, std::string_view veranstaltungs_id,
    kadu_daten::Neuanlage neuanlage = kadu_daten::Neuanlage::Erlaubt);

// Der Teil von datenbank_hinweis fuer die Schluesselangaben.
std::string datenbank_hinweis_fuer(const SchluesselAngaben& schluessel);
// Die Warnung fuer einen Datenordner in einem Cloud-Ordner oder mit Konfliktkopien.
std::optional<std::string> cloud_sync_pruefen(const std::filesystem::path& datenordner);

}  // namespace kadu_server
