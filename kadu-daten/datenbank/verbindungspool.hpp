#pragma once

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schreibdienst.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/grundlagen/deskriptor.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Offene Verbindungen auf die Datenbanken der Veranstaltungen, von Anfrage zu Anfrage
// weitergereicht. Eine neue Verbindung kostet das Oeffnen, die Schluesselprobe und das
// Lesen des Schemas, und die erste auf eine Datei liest das ganze WAL ein, um dessen
// Index neu aufzubauen; eine behaltene Verbindung hat all das hinter sich. Was sie
// liest, ist trotzdem immer der Stand der Datei: das stellt die Engine selbst sicher.
//
// Dazu je Datei eine Schreibverbindung, die nur der Schreibdienst des Vorrats nimmt:
// schreibt nur sie, bleibt ihr Seitencache gueltig, waehrend die Engine den der anderen
// nach jedem Festschreiben verwirft.
//
// Ob etwas Festgeschriebenes bestaetigt wird, entscheidet je Datei eine Stelle fuer alle
// ihre Schreiber: das fsync des WAL ueber einen Deskriptor, den der Vorrat offen haelt.
// Der Schreibdienst sichert so nach jedem Stapel, jede Verbindung aus dem Vorrat nach
// jedem eigenen Festschreiben (Formulare, Rueckgaengig, Loeschen, Importe, Riegen).
// Scheitert eines, gilt die Datei als ungesichert: kein Festschreiben auf ihr wird
// bestaetigt (DatenFehlerArt::Ungesichert), bis sie wieder dauerhaft ist; das versucht
// der naechste Auftrag des Schreibdienstes und die naechste Leihe einer Verbindung.
namespace kadu_daten {

class Verbindungspool;

// Eine geliehene Verbindung; sie gehoert nur dem, der sie haelt. Beim Loslassen kommt
// sie zurueck in den Vorrat, wenn sie sauber ist (keine offene Transaktion, keine
// laufende Anweisung, nicht nur lesend geoeffnet, die Datei seither nicht vergessen);
// sonst wird sie geschlossen.
class [[nodiscard]] GelieheneVerbindung {
 public:
  // Die verlassene Huelle gibt nichts zurueck (ein verschobenes optional bliebe belegt).
  GelieheneVerbindung(GelieheneVerbindung&& andere) noexcept
      : pool_(std::exchange(andere.pool_, nullptr)),
        verbindung_(std::move(andere.verbindung_)),
        herkunft_(std::move(andere.herkunft_)) {
    andere.verbindung_.reset();
  }
  GelieheneVerbindung& operator=(GelieheneVerbindung&&) = delete;
  GelieheneVerbindung(const GelieheneVerbindung&) = delete;
  ~GelieheneVerbindung();

  Verbindung& operator*() { return *verbindung_; }
  Verbindung* operator->() { return &*verbindung_; }

 private:
  friend class Verbindungspool;
  struct Herkunft {
    std::string datei;       // der Schluessel des Vorrats
    std::string schluessel;  // nur zum Vergleich, nie ausgegeben
    std::uint64_t geraet = 0;
    std::uint64_t inode = 0;
    std::uint64_t stand = 0;  // vergiss() seit dem Oeffnen zaehlt hoch
    bool behalten = true;     // false: nur lesend geoeffnet (volle Platte) oder neben einer solchen
    bool nur_lesend = false;  // nur lesend geoeffnet: zaehlt in Vorrat::nur_lesend_offen
    bool schreiber = false;   // die Schreibverbindung der Datei
  };
  GelieheneVerbindung(Verbindungspool* pool, Verbindung verbindung, Herkunft herkunft)
      : pool_(pool), verbindung_(std::move(verbindung)), herkunft_(std::move(herkunft)) {}
  Verbindungspool* pool_;
  std::optional<Verbindung> verbindung_;
  Herkunft herkunft_;
};

// Der Vorrat des Servers, je Datei hoechstens `frei_je_datei` freie Verbindungen. Wer
// eine Datei an der Engine vorbei ersetzt, verschiebt oder loescht (auch ihr "-wal"
// oder "-shm"), ruft vorher vergiss: eine offene Verbindung hielte sonst das alte WAL
// fest. Eine ersetzte Datei (anderes Geraet oder anderer Inode) erkennt leihe auch selbst.
class Verbindungspool {
 public:
  static constexpr std::size_t FreiJeDatei = 16;
  explicit Verbindungspool(std::size_t frei_je_datei = FreiJeDatei) : frei_je_datei_(frei_je_datei) {}
  Verbindungspool(const Verbindungspool&) = delete;
  Verbindungspool& operator=(const Verbindungspool&) = delete;

  // Eine freie Verbindung mit demselben Schluessel auf dieselbe Datei, sonst eine neue
  // ueber oeffne_datenbank (dessen Fehler unveraendert). Freie Verbindungen mit einem
  // anderen Schluessel oder auf eine ersetzte Datei werden dabei geschlossen. Ist die
  // Datei ungesichert, versucht die Leihe zuerst, sie wieder dauerhaft zu machen; gelingt
  // es nicht, bekommt sie die Verbindung trotzdem (lesen geht), ihr Festschreiben aber
  // wird nicht bestaetigt.
  Ergebnis<GelieheneVerbindung> leihe(const std::filesystem::path& pfad, std::string_view schluessel,
                                      Neuanlage neuanlage = Neuanlage::Erlaubt);
  // Laesst arbeit mit der Schreibverbindung der Datei laufen, auf dem Thread des
  // Schreibdienstes, der alle Auftraege des Vorrats nacheinander nimmt; kehrt zurueck,
  // wenn arbeit gelaufen ist (eine Ausnahme daraus kommt hier heraus). Die Verbindung
  // gilt nur in arbeit; was arbeit liefert, traegt der Aufrufer selbst heraus. Der
  // Fehler ist der des Oeffnens (wie bei leihe), dann laeuft arbeit nicht. Sperre und
  // Schreibreihe nimmt arbeit wie jede Verbindung: wer selbst einen Schreibplatz haelt,
  // ruft schreibe nicht, sonst wartet der Dienst auf ihn. Was arbeit festschreibt,
  // steht auf der Platte (fsync des WAL), bevor schreibe zurueckkehrt; scheitert das,
  // ist es der Fehler (Art Ungesichert), aber nur fuer eine arbeit, die selbst festschrieb;
  // eine, die nichts schrieb (eine Ablehnung), behaelt ihre Antwort. Bis die Datei wieder
  // dauerhaft ist, laeuft keine arbeit auf ihr: jeder Auftrag bekommt denselben Fehler.
  Ergebnis<void> schreibe(const std::filesystem::path& pfad, std::string_view schluessel, Neuanlage neuanlage,
                          std::move_only_function<void(Verbindung&)> arbeit);
  // Schliesst die freien Verbindungen auf die Datei und ihre Schreibverbindung;
  // geliehene werden bei ihrer Rueckgabe geschlossen statt behalten.
  void vergiss(const std::filesystem::path& pfad);
  std::size_t freie(const std::filesystem::path& pfad) const;
  // Wie viele Auftraege auf den naechsten Stapel des Schreibdienstes warten.
  std::size_t wartende();

 private:
  friend class GelieheneVerbindung;
  struct Frei {
    Verbindung verbindung;
    GelieheneVerbindung::Herkunft herkunft;
  };
  struct Vorrat {
    std::uint64_t stand = 0;
    std::vector<Frei> frei;
    std::optional<Frei> schreiber;
    // Offene, nur lesend geoeffnete Verbindungen: ihren nur lesbaren gemeinsamen Speicher
    // des WAL erbt jede Verbindung, die der Prozess daneben oeffnet, und schreiben kann
    // sie damit nie, auch wenn die Platte wieder Platz hat. Solche werden nicht behalten.
    std::size_t nur_lesend_offen = 0;
  };
  enum class Platz { Vorrat, Schreiber };
  Ergebnis<GelieheneVerbindung> leihe_aus(const std::filesystem::path& pfad, std::string_view schluessel,
                                          Neuanlage neuanlage, Platz platz);
  void zurueck(Verbindung verbindung, GelieheneVerbindung::Herkunft herkunft);
  void nur_lesend_geschlossen(const std::string& datei);
  Schreibdienst& schreibdienst();

  // Das WAL einer Datei, wie alle ihre Schreiber es sichern; alles unter `mutex`: wer
  // nach einem gescheiterten fsync sichert, sieht es, bevor sein eigenes zaehlt.
  struct Walwache {
    std::mutex mutex;
    // Das WAL, offen gehalten, seit die erste Verbindung die Datei oeffnete: Linux meldet
    // einen Fehler beim Zurueckschreiben nur den Deskriptoren, die dabei offen waren, und
    // jedem nur einmal. Ein erst spaeter geoeffneter saehe nichts mehr.
    Deskriptor datei;
    std::uint64_t inode = 0;
    std::uint64_t ordner_inode = 0;  // das WAL, dessen Eintrag im Ordner gesichert ist
    // Ein fsync scheiterte: bis die Datei wieder dauerhaft ist, wird nichts bestaetigt.
    std::optional<std::string> ungesichert;
  };
  // Was der Dienst je Datei weiss; nur auf seinem Thread.
  struct WalStand {
    std::uint64_t festgeschrieben = 0;  // Festschreiben der Schreibverbindung (Commit-Hook)
    std::uint64_t gesichert = 0;        // so viele waren es beim letzten gelungenen fsync
  };
  std::shared_ptr<Walwache> wache(const std::string& datei);
  struct Walfehler {
    std::error_code code;  // der des fsync; EIO, wenn die Datei schon vorher ungesichert war
    std::string ursache;
  };
  // fsync des WAL unter der Sperre der Wache; nichts, oder warum es nicht gesichert ist
  // (dann gilt die Datei als ungesichert, auch wenn sie es vorher schon war).
  static std::optional<Walfehler> sichere_wal(Walwache& wache, const std::filesystem::path& wal);
  // Laesst den Commit-Hook der Schreibverbindung im WalStand der Datei zaehlen.
  static void beobachte(Verbindung& schreiber, WalStand& stand);
  // Nach einem Stapel: fsync des WAL, wenn seit dem letzten etwas festgeschrieben wurde;
  // scheitert es, gilt die Datei als ungesichert und wird gleich wieder dauerhaft gemacht.
  std::error_code sichere(const std::filesystem::path& pfad, std::string_view schluessel, Neuanlage neuanlage);
  // Auf dem Thread des Dienstes: macht eine ungesicherte Datei wieder dauerhaft (siehe
  // dort); nichts, wenn sie es ist oder wird, sonst die Ursache.
  std::optional<std::string> wieder_dauerhaft(const std::filesystem::path& pfad, std::string_view schluessel,
                                              Neuanlage neuanlage);

  std::size_t frei_je_datei_;
  mutable std::mutex mutex_;
  // Vor den Vorraeten: der Commit-Hook ihrer Schreibverbindungen zeigt hinein, und ihre
  // Verbindungen sichern ueber die Wachen.
  std::map<std::string, WalStand> wal_staende_;  // nur auf dem Thread des Schreibdienstes
  std::map<std::string, std::shared_ptr<Walwache>> wachen_;
  std::map<std::string, Vorrat> vorraete_;
  // Zuletzt: endet vor den Vorraeten, in die seine Auftraege Verbindungen zurueckgeben.
  std::unique_ptr<Schreibdienst> dienst_;
};

}  // namespace kadu_daten
